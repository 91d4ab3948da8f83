#pragma once
// A real nginx serving a folder on a free loopback port, for the length of a test.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class NginxServer
{
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    static bool available();

    // Serves root; false with the reason in error(). extraServerConfig goes into the server block.
    bool start(const QString& root, const QString& extraServerConfig = QString());
    // The same over TLS with the given certificate and key (PEM files).
    bool startTls(const QString& root, const QString& certificate, const QString& key,
                  const QString& extraServerConfig = QString());
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>/" ("https" with TLS)
    QString error() const { return m_error; }
    QString accessLog() const;
    // One line per request: "<request line>|<Range>|<If-Range>|<If-None-Match>|<status>", "-" for none.
    QString requestLog() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
    QString m_error;
};

// Starts program and waits (up to 5 s) until something listens on the loopback port; false
// with the reason (what the program printed) in error otherwise.
bool startListeningServer(QProcess& process, const QString& program, const QStringList& arguments, quint16 port,
                          QString* error);
