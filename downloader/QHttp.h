#pragma once
// A plain HTTP/1.1 client with the request-id interface the download code was written
// against: requests run one after another, each with its own output device, and report
// started, response header, progress and finished. Built on QNetworkAccessManager, pinned to
// behave like a simple client: no redirects followed, no HTTP/2, no compression, no cache,
// no cookies, and the body streamed to the device as it arrives.

#include "downloader/QHttpHeader.h"

#include <QAuthenticator>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

#include <deque>

class QIODevice;
class QUrl;
class QNetworkAccessManager;
class QNetworkReply;

class QHttp : public QObject
{
    Q_OBJECT

public:
    enum ConnectionMode
    {
        ConnectionModeHttp,
        ConnectionModeHttps,
    };

    // The numbers callers and messages rely on.
    enum Error
    {
        NoError = 0,
        UnknownError = 1,
        HostNotFound = 2,
        ConnectionRefused = 3,
        UnexpectedClose = 4,
        InvalidResponseHeader = 5,
        WrongContentLength = 6,
        Aborted = 7,
        AuthenticationRequiredError = 8,
        ProxyAuthenticationRequiredError = 9,
    };

    // Whether url is fetched over the network (http or https); anything else is not.
    static bool IsNetworkScheme(const QUrl& url);
    // The TLS settings of every https request: the system's certificate authorities, plus
    // those of the PEM file that the machine-wide value Updates/TrustedCertificates names.
    // Certificates are always checked.
    static QSslConfiguration TlsConfiguration();

    explicit QHttp(QObject* parent = nullptr);
    ~QHttp() override;

    int setHost(const QString& host, ConnectionMode mode, quint16 port = 0);
    int setProxy(const QNetworkProxy& proxy);
    // Queues a request; the body goes to `to` (kept by the caller until the request ends).
    int request(const QHttpRequestHeader& header, QIODevice* data = nullptr, QIODevice* to = nullptr);
    // Ends the current request (reported with Aborted) and drops the queued ones.
    void abort();

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    QHttpRequestHeader currentRequest() const;
    int currentId() const;
    bool hasPendingRequests() const { return !m_queue.empty(); }

signals:
    void requestStarted(int id);
    void requestFinished(int id, bool error);
    void responseHeaderReceived(const QHttpResponseHeader& resp);
    void dataReadProgress(int done, int total);
    // The same with 64-bit counts, for files past 2 GiB.
    void dataReadProgress64(qint64 done, qint64 total);
    void done(bool error);
    void sslErrors(const QList<QSslError>& errors);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void authenticationRequired(const QString& hostname, quint16 port, QAuthenticator* authenticator);

private:
    struct Pending
    {
        int id = 0;
        QHttpRequestHeader header;
        QPointer<QIODevice> to;
        QString host;
        ConnectionMode mode = ConnectionModeHttp;
        quint16 port = 0;
    };

    void startNext();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void finishCurrent(Error error, const QString& text);

    QNetworkAccessManager* m_manager;
    QString m_host;
    ConnectionMode m_mode = ConnectionModeHttp;
    quint16 m_port = 0;
    int m_nextId = 1;
    std::deque<Pending> m_queue;
    Pending m_current;
    bool m_running = false;
    QNetworkReply* m_reply = nullptr;
    bool m_discardBody = false;
    qint64 m_received = 0;
    QByteArray m_chunk;
    qint64 m_total = 0;
    bool m_aborting = false;
    Error m_error = NoError;
    QString m_errorString;
};
