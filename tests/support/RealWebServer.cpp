/*
 * Gives tests one interface over three web servers. The constructor makes a temporary folder, open
 * to others, with a "www" document root, and publish writes files into it. start writes a
 * configuration specific to each server with the /latest-to-/mirror redirect and the shared log
 * format, and requests parses the resulting log. nginx is handed to an NginxServer member, which
 * has its own folder and port; Apache and lighttpd run in m_process, launched through
 * startListeningServer with up to five port attempts. stop ends whichever of them is running.
 */
#include "RealWebServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

const char* const kApache = "/usr/sbin/apache2";
const char* const kApacheModules = "/usr/lib/apache2/modules";
const char* const kLighttpd = "/usr/sbin/lighttpd";

// The same fields from every server: request line, Range, If-Range, If-None-Match, status.
const char* const kLogFormat = "%r|%{Range}i|%{If-Range}i|%{If-None-Match}i|%>s";

// Folders get 0755 and files (kOpenFile) 0644, so an account other than the owner can traverse the
// tree and read the files.
constexpr QFile::Permissions kOpenFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions kOpenFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Apache drops to "nobody" when started as root, so then the served folder and every folder
// above it must be open to others: below /tmp rather than below a private TMPDIR.
QString folderTemplate()
{
    const QString base = runningAsRoot() ? QStringLiteral("/tmp") : QDir::tempPath();
    return base + QStringLiteral("/zr-webserver-XXXXXX");
}

bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A logged "-" stands for an absent header and becomes an empty value, and each escaped quote \"
// turns back into ". For example, a logged If-None-Match of \"abc\" yields "abc" with its quotes.
QByteArray logValue(QByteArray field)
{
    // Apache and lighttpd escape quotes in logged header values.
    field.replace("\\\"", "\"");
    return field == "-" ? QByteArray() : field;
}

} // namespace

// QTemporaryDir makes its folder private to the owner, so the folder and www are opened here;
// under root the folder lies below /tmp (see folderTemplate).
RealWebServer::RealWebServer(Kind kind) : m_kind(kind), m_dir(folderTemplate())
{
    QFile::setPermissions(m_dir.path(), kOpenFolder);
    QDir(m_dir.path()).mkdir(QStringLiteral("www"));
    QFile::setPermissions(documentRoot(), kOpenFolder);
}

RealWebServer::~RealWebServer()
{
    stop();
}

bool RealWebServer::available(Kind kind)
{
    switch (kind) {
    case Kind::Apache:
        // Apache also needs the event MPM module, which is the first module its configuration
        // loads.
        return QFileInfo(QString::fromLatin1(kApache)).isExecutable() &&
               QFileInfo::exists(QString::fromLatin1(kApacheModules) + QStringLiteral("/mod_mpm_event.so"));
    case Kind::Lighttpd:
        return QFileInfo(QString::fromLatin1(kLighttpd)).isExecutable();
    case Kind::Nginx:
        return NginxServer::available();
    }
    return false;
}

QString RealWebServer::name(Kind kind)
{
    switch (kind) {
    case Kind::Apache:
        return QStringLiteral("Apache");
    case Kind::Lighttpd:
        return QStringLiteral("lighttpd");
    case Kind::Nginx:
        return QStringLiteral("nginx");
    }
    return QString();
}

QString RealWebServer::folder() const
{
    return m_dir.path();
}

QString RealWebServer::documentRoot() const
{
    return folder() + QStringLiteral("/www");
}

quint16 RealWebServer::port() const
{
    // nginx picks and reports its own port; Apache and lighttpd use m_port, which each start
    // attempt sets.
    return m_kind == Kind::Nginx ? m_nginx.port() : m_port;
}

QString RealWebServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

bool RealWebServer::publish(const QString& relativePath, const QByteArray& content, const QDateTime& modified)
{
    const QString path = documentRoot() + u'/' + relativePath;
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent))
        return false;
    // Walks up from the file's folder and opens each level down to the document root. For "a/b/f"
    // it opens www/a/b, www/a and www, then stops because www's parent no longer starts with the
    // root path.
    for (QString dir = parent; dir.startsWith(documentRoot()); dir = QFileInfo(dir).path())
        QFile::setPermissions(dir, kOpenFolder);
    QFile f(path);
    // A short write counts as failure, like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    // An invalid modified time means an hour ago; the result is false when the time or the
    // permissions cannot be set.
    const QDateTime when = modified.isValid() ? modified : QDateTime::currentDateTimeUtc().addSecs(-3600);
    return f.setFileTime(when, QFileDevice::FileModificationTime) && f.setPermissions(kOpenFile);
}

bool RealWebServer::start(const Options& options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a folder for the server");
        return false;
    }
    if (!available(m_kind)) {
        m_error = QStringLiteral("%1 is not installed").arg(name(m_kind));
        return false;
    }
    // These checks run before anything is written or started, so a combination the chosen server
    // cannot serve fails without side effects.
    if (options.forcedGzip && m_kind != Kind::Nginx) {
        m_error = QStringLiteral("forced compression is set up for nginx only");
        return false;
    }
    switch (m_kind) {
    case Kind::Apache:
        return startApache(options);
    case Kind::Lighttpd:
        return startLighttpd(options);
    case Kind::Nginx:
        break;
    }
    QString config;
    // nginx has no path-relative redirect here. With absolute_redirect off the Location is sent as
    // written, "/mirror/x"; otherwise nginx adds the scheme, host and port.
    if (options.location == Location::PathRelative) {
        m_error = QStringLiteral("nginx is not set up for a path-relative Location");
        return false;
    }
    if (options.location == Location::Relative)
        config += QStringLiteral("absolute_redirect off;\n");
    if (options.forcedGzip)
        config += QStringLiteral("gzip_static always;\n");
    // The regex captures the rest of the path: "/latest/a/b.xml" becomes a 302 to
    // "/mirror/a/b.xml".
    config += QStringLiteral("location ~ ^/latest/(.*)$ { return 302 /mirror/$1; }\n");
    if (!m_nginx.start(documentRoot(), config)) {
        m_error = m_nginx.error();
        return false;
    }
    return true;
}

bool RealWebServer::startApache(const Options& options)
{
    if (options.location != Location::Absolute) {
        // mod_alias makes every Location absolute.
        m_error = QStringLiteral("Apache sends absolute locations only");
        return false;
    }
    const QString dir = folder();
    const QString modules = QString::fromLatin1(kApacheModules);
    // The probed port can be taken before Apache binds it, hence five attempts with a fresh port;
    // after a failed attempt runUntilListening has already stopped the process and set m_error.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QString conf = QStringLiteral("ServerRoot \"%1\"\n"
                                      "LoadModule mpm_event_module %2/mod_mpm_event.so\n"
                                      "LoadModule authz_core_module %2/mod_authz_core.so\n"
                                      "LoadModule alias_module %2/mod_alias.so\n"
                                      "Listen 127.0.0.1:%3\n"
                                      "PidFile \"%1/httpd.pid\"\n"
                                      "ErrorLog \"%1/error.log\"\n"
                                      "DefaultRuntimeDir \"%1\"\n"
                                      "Mutex file:%1\n"
                                      "ServerName localhost\n")
                           .arg(dir, modules)
                           .arg(m_port);
        // Started as root, Apache serves requests as nobody/nogroup, which is why the folder lies
        // below /tmp and is opened to others.
        if (runningAsRoot())
            conf += QStringLiteral("User nobody\nGroup nogroup\n");
        // "Require all granted" on "/" lets every path below the document root be served; the log
        // uses the same field layout as the other servers, so requests parses all three alike.
        conf += QStringLiteral("DocumentRoot \"%1\"\n"
                               "<Directory \"/\">\n  Require all granted\n</Directory>\n"
                               "RedirectMatch 302 ^/latest/(.*)$ /mirror/$1\n"
                               "LogFormat \"%2\" zr\n"
                               "CustomLog \"%3/requests.log\" zr\n")
                    .arg(documentRoot(), QString::fromLatin1(kLogFormat), dir);
        if (!writeText(dir + QStringLiteral("/httpd.conf"), conf)) {
            m_error = QStringLiteral("cannot write the Apache configuration");
            return false;
        }
        // -X: one process in the foreground, stopped with the test.
        if (runUntilListening(QString::fromLatin1(kApache),
                              {QStringLiteral("-X"), QStringLiteral("-f"), dir + QStringLiteral("/httpd.conf")},
                              dir + QStringLiteral("/error.log")))
            return true;
    }
    return false;
}

bool RealWebServer::startLighttpd(const Options& options)
{
    const QString dir = folder();
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QString target;
        // Only the Absolute target contains the port, so it is rebuilt with each attempt's port.
        switch (options.location) {
        case Location::Absolute:
            target = QStringLiteral("http://127.0.0.1:%1/mirror/$1").arg(m_port);
            break;
        case Location::Relative:
            target = QStringLiteral("/mirror/$1");
            break;
        case Location::PathRelative:
            target = QStringLiteral("../mirror/$1");
            break;
        }
        const QString conf =
            QStringLiteral("server.document-root = \"%1\"\n"
                           "server.port = %2\n"
                           "server.bind = \"127.0.0.1\"\n"
                           "server.errorlog = \"%3/error.log\"\n"
                           "server.modules += (\"mod_redirect\", \"mod_accesslog\")\n"
                           // Without a content type of its own lighttpd answers with neither ETag nor
                           // Last-Modified, so nothing could be resumed or confirmed.
                           "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
                           // A file rewritten by a test is seen at once, not after the stat cache expires.
                           "server.stat-cache-engine = \"disable\"\n"
                           // Written to a file the log lags seconds behind; through a pipe it does not.
                           "accesslog.filename = \"|/bin/cat >> '%3/requests.log'\"\n"
                           "accesslog.format = \"%4\"\n"
                           "url.redirect = (\"^/latest/(.*)$\" => \"%5\")\n"
                           "url.redirect-code = 302\n")
                .arg(documentRoot())
                .arg(m_port)
                .arg(dir, QString::fromLatin1(kLogFormat), target);
        if (!writeText(dir + QStringLiteral("/lighttpd.conf"), conf)) {
            m_error = QStringLiteral("cannot write the lighttpd configuration");
            return false;
        }
        // On failure the process has been stopped and m_error holds this attempt's reason, and the
        // loop tries another port.
        if (!runUntilListening(QString::fromLatin1(kLighttpd),
                               {QStringLiteral("-D"), QStringLiteral("-f"), dir + QStringLiteral("/lighttpd.conf")},
                               dir + QStringLiteral("/error.log")))
            continue;
        // The logger opens its file in a process of its own; once it has, removing the folder
        // cannot race with it.
        QDeadlineTimer deadline(5000);
        // Polls every 5 ms for up to 5 s; true is returned even if the log file has not appeared
        // by then.
        while (!QFileInfo::exists(dir + QStringLiteral("/requests.log")) && !deadline.hasExpired())
            QThread::msleep(5);
        return true;
    }
    return false;
}

// Adds the server's own error.log to what the program printed, then stops the process so the next
// attempt can start m_process again.
bool RealWebServer::runUntilListening(const QString& program, const QStringList& arguments, const QString& errorLog)
{
    if (startListeningServer(m_process, program, arguments, m_port, &m_error))
        return true;
    m_error += readText(errorLog);
    stop();
    return false;
}

void RealWebServer::stop()
{
    // Both are stopped because either may be running; each stop leaves a process that is not
    // running alone.
    m_nginx.stop();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QList<RealWebServer::Request> RealWebServer::requests() const
{
    const QString text =
        m_kind == Kind::Nginx ? m_nginx.requestLog() : readText(folder() + QStringLiteral("/requests.log"));
    QList<Request> list;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // The request line cannot hold a '|' unescaped; the header values are taken from the end.
        QList<QByteArray> fields = line.toUtf8().split('|');
        // A line with fewer than five fields is skipped.
        if (fields.size() < 5)
            continue;
        Request r;
        r.status = fields.takeLast().trimmed().toInt();
        r.ifNoneMatch = logValue(fields.takeLast());
        r.ifRange = logValue(fields.takeLast());
        r.range = logValue(fields.takeLast());
        // The request line splits on spaces into method, path and protocol; value() yields an
        // empty array for a missing part.
        const QList<QByteArray> request = fields.join('|').split(' ');
        r.method = request.value(0);
        r.path = request.value(1);
        list.append(r);
    }
    return list;
}
