/*
 * Runs nginx from a generated configuration in its own temporary folder, in the foreground and
 * without a master process, so the QProcess that started it is the server and stopping that
 * process ends it. start picks a loopback port, writes nginx.conf, launches nginx and waits until
 * the port accepts connections, retrying with a new port when that fails. startTls goes through
 * the same path with the ssl listen flag and certificate lines added. The access and request logs
 * are read back from the same folder.
 */
#include "NginxServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

const char* const kNginx = "/usr/sbin/nginx";

// Binding port 0 lets the system choose a free port, which is released again when probe goes out
// of scope; returns 0 when nothing could be bound.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::available()
{
    return QFileInfo(QString::fromLatin1(kNginx)).isExecutable();
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString NginxServer::accessLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("access.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString NginxServer::requestLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("requests.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool startListeningServer(QProcess& process, const QString& program, const QStringList& arguments, quint16 port,
                          QString* error)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        *error = process.errorString();
        return false;
    }
    // Readiness means a TCP connect succeeds, tried about every 220 ms (200 ms connect wait plus
    // 20 ms sleep) for up to 5 s; the loop ends early if the process exits.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(20);
    }
    // Gives an exiting process a moment to finish, so its merged stdout and stderr can be read as
    // the error.
    process.waitForFinished(1000);
    *error = QString::fromLocal8Bit(process.readAll());
    return false;
}

bool NginxServer::start(const QString& root, const QString& extraServerConfig)
{
    if (!available()) {
        m_error = QStringLiteral("nginx is not installed");
        return false;
    }
    const QString dir = m_dir.path();
    // A port can be taken between the probe and nginx's bind; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QString conf;
        // Under root the configuration names root as the user, so nginx keeps the account that
        // owns the temporary folder.
        if (::geteuid() == 0)
            conf += QStringLiteral("user root;\n");
        // The placeholders fill in order: %1 the temporary folder for pid, logs and temp paths, %2
        // the port, then %3 the served root, %4 the extra server lines and %5 " ssl" for TLS.
        // requests.log uses the pipe-separated format described for requestLog, and escape=none
        // logs header values raw.
        conf += QStringLiteral(
                    "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                    "error_log %1/error.log info;\n"
                    "events { worker_connections 128; }\n"
                    "http {\n"
                    "  access_log %1/access.log;\n"
                    "  log_format zr_requests escape=none "
                    "'$request|$http_range|$http_if_range|$http_if_none_match|$status';\n"
                    "  access_log %1/requests.log zr_requests;\n"
                    "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
                    "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                    "  types { application/xml xml; application/gzip gz; application/zip zip; }\n"
                    "  default_type application/octet-stream;\n"
                    "  sendfile on;\n  etag on;\n  keepalive_timeout 30;\n"
                    "  server {\n    listen 127.0.0.1:%2%5;\n    root \"%3\";\n    %4\n    location / { }\n  }\n"
                    "}\n")
                    .arg(dir)
                    .arg(m_port)
                    .arg(root, extraServerConfig, m_tls ? QStringLiteral(" ssl") : QString());
        QFile f(dir + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        f.write(conf.toUtf8());
        f.close();

        if (startListeningServer(m_process, QString::fromLatin1(kNginx),
                                 {QStringLiteral("-p"), dir, QStringLiteral("-e"), dir + QStringLiteral("/error.log"),
                                  QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")},
                                 m_port, &m_error))
            return true;
        // Ends a process that started but never listened, so the next attempt can reuse m_process.
        stop();
    }
    // After five failed attempts m_error holds the reason from the last attempt.
    return false;
}

bool NginxServer::startTls(const QString& root, const QString& certificate, const QString& key,
                           const QString& extraServerConfig)
{
    // m_tls stays set after this call, so baseUrl reports https from then on.
    m_tls = true;
    return start(root, QStringLiteral("ssl_certificate \"%1\"; ssl_certificate_key \"%2\"; %3")
                           .arg(certificate, key, extraServerConfig));
}

void NginxServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks the process to exit first and kills it only if it is still running after 5 s.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}
