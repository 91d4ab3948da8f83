#pragma once
// Apache 2.4, lighttpd 1.4 or nginx serving a folder of its own on a free loopback port for the
// length of a test: started by hand in the foreground with a generated configuration, never as
// a system service. Each one answers "/latest/<name>" with a 302 to "/mirror/<name>" and logs
// every request with the headers that a resumed or conditional download sends.

#include "NginxServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class RealWebServer
{
public:
    enum class Kind
    {
        Apache,
        Lighttpd,
        Nginx,
    };

    // The form of the redirect's Location header.
    enum class Location
    {
        Absolute,     // "http://127.0.0.1:<port>/mirror/<name>" (all three)
        Relative,     // "/mirror/<name>" (lighttpd; nginx with absolute_redirect off)
        PathRelative, // "../mirror/<name>" (lighttpd)
    };

    struct Options
    {
        Location location = Location::Absolute;
        // nginx's "gzip_static always": "<name>.gz", where there is one, answers for "<name>"
        // with Content-Encoding gzip whatever the request accepts.
        bool forcedGzip = false;
    };

    // One logged request; header values are empty when the request had none.
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray range;
        QByteArray ifRange;
        QByteArray ifNoneMatch;
        int status = 0;
    };

    explicit RealWebServer(Kind kind);
    ~RealWebServer();
    RealWebServer(const RealWebServer&) = delete;
    RealWebServer& operator=(const RealWebServer&) = delete;

    static bool available(Kind kind);
    static QString name(Kind kind);

    // False with the reason in error().
    bool start() { return start(Options()); }
    bool start(const Options& options);
    void stop();

    Kind kind() const { return m_kind; }
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>/"
    QString error() const { return m_error; }

    // The served folder; readable by the account the server drops to.
    QString documentRoot() const;
    // Writes a file below the served folder with the given modification time (by default an hour
    // ago, so that no server takes it for one still being written).
    bool publish(const QString& relativePath, const QByteArray& content, const QDateTime& modified = {});
    // What the server has logged so far, oldest first (a line may come a moment after its answer).
    QList<Request> requests() const;

private:
    bool startApache(const Options& options);
    bool startLighttpd(const Options& options);
    bool runUntilListening(const QString& program, const QStringList& arguments, const QString& errorLog);
    QString folder() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    QProcess m_process;
    NginxServer m_nginx;
    quint16 m_port = 0;
    QString m_error;
};
