#pragma once
// Single HTTP GET requests into a buffer or a file. File downloads go to "<target>.part"
// with the server's ETag, the URL and the expected length in "<target>.st", so that an
// interrupted download continues with Range/If-Range and a finished one is re-checked with
// If-None-Match. Follows at most 10 redirects, retries one 416 from scratch, checks the
// length, and aborts after a time without data. Every end of a download is reported from
// the event loop, under the id the download was first issued with.

#include "QHttp.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <boost/shared_ptr.hpp>

namespace QtDownloader {

class QHttpWithResume : public QHttp
{
    Q_OBJECT

public:
    struct ManagedId
    {
        int id = 0;
        boost::shared_ptr<QIODevice> outputDevice;
        boost::shared_ptr<QFile> partFile;
        QString target;
        boost::shared_ptr<QBuffer> buffer;
        QHttpResponseHeader response;
        QString redirectLocation;
        QUrl url;
        int retries416 = 0;
        QStringList visitedLocations;
        bool notModified = false;
    };

    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr int kRedirectLimit = 10;

    explicit QHttpWithResume(QObject* parent = nullptr);
    ~QHttpWithResume() override;

    int Get(const QUrl& url, boost::shared_ptr<QBuffer> buffer);
    int ResumeGet(const QUrl& url, const QString& fileName);
    void HandleRedirects(bool follow);

    int GetErrorCode() const;
    QString GetErrorString() const;
    void SetErrorString(const QString& text);
    void ResetErrorStatus();

    // Time without data after which a request is aborted (30000 ms unless a test says otherwise).
    void SetInactivityTimeout(int ms);
    // Byte counters for transfer rates (bytes of the current request, of the last interval).
    qint64 BytesDone() const { return m_bytesDone; }
    qint64 IntervalBytes() const { return m_intervalBytes; }
    qint64 IntervalElapsedMs() const { return m_intervalTime.elapsed(); }
    qint64 AverageElapsedMs() const { return m_averageTime.elapsed(); }

    static QString GetUrlPath(const QUrl& url);
    static int GetPort(const QUrl& url);

public slots:
    void SetInternetAccessBlocked(bool blocked);

signals:
    void ResumeDataReadProgress(int done, int total);
    void ResumeRequestFinished(int id, bool error, const QHttpResponseHeader& resp);
    void DelayedResumeRequestFinished(int id, bool error, const QHttpResponseHeader& resp);

private slots:
    void resetIntervalCounter();
    void onTimeout();
    void httpDataReadProgress(int done, int total);
    void httpRequestStarted(int id);
    void httpRequestFinished(int id, bool error);
    void httpResponseHeaderReceived(const QHttpResponseHeader& resp);
    void onSslErrors(const QList<QSslError>& errors);

private:
    void SetHost(const QUrl& url);
    QHttpRequestHeader BuildHeader(const QUrl& url) const;
    int Fail(const QString& text);
    // Sends the request into the record's output device and keeps the record under its id.
    int Issue(const QHttpRequestHeader& header, ManagedId managed);

    bool m_internetAccessBlocked = false;
    QMap<int, ManagedId> m_managed;
    qint64 m_resumeOffset = 0;
    qint64 m_bytesDone = 0;
    qint64 m_intervalBytes = 0;
    qint64 m_intervalStartBytes = 0;
    QElapsedTimer m_intervalTime;
    QElapsedTimer m_averageTime;
    QTimer m_intervalTimer;
    QTimer m_timeoutTimer;
    int m_redirectLimit = kRedirectLimit;
    QString m_errorString;
    int m_nextFailureId = -1;
};

} // namespace QtDownloader
