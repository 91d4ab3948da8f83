#pragma once
// Single HTTP GET requests into a buffer or a file. File downloads go to "<target>.part"
// with the server's ETag, the URL and the expected length in "<target>.st", so that an
// interrupted download continues with Range/If-Range and a finished one is re-checked with
// If-None-Match. Follows at most 10 redirects, retries one 416 from scratch, checks the
// length, and aborts after a time without data. Every end of a download is reported from
// the event loop, under the id the download was first issued with.
//
// The side files stay keyed by the URL the caller asked for: a redirect chain is followed
// again on every request, and the conditional headers go to wherever it ends. A file under
// the target name is either the whole entity the state file describes, or an error body with
// no state file; a 206 is appended only when its Content-Range continues the part file.

#include "downloader/QHttp.h"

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
        // Where the current hop of the request went (url, or a redirect location).
        QUrl requestUrl;
        // Conditional headers of a file download, sent again on every hop.
        QList<QPair<QString, QString>> conditions;
        bool conditional = false;  // If-None-Match was sent
        qint64 expectedLength = 0; // from the state file; 0 when unknown
        bool startOver = false;    // issue again from scratch when this hop ends
        int restarts = 0;          // from-scratch restarts after a 206 that did not fit
        bool selfAborted = false;  // ended by this object, not by the caller
        QString refusal;           // why the answer was refused; empty when it was not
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
    // Byte counts for the int progress signals: scaled down together past 2 GiB, so that
    // done never exceeds total and a finished download ends at done == total.
    static void ScaleProgress(qint64 done, qint64 total, int& scaledDone, int& scaledTotal);

public slots:
    void SetInternetAccessBlocked(bool blocked);

signals:
    void ResumeDataReadProgress(int done, int total);
    void ResumeRequestFinished(int id, bool error, const QHttpResponseHeader& resp);
    void DelayedResumeRequestFinished(int id, bool error, const QHttpResponseHeader& resp);

private slots:
    void resetIntervalCounter();
    void onTimeout();
    void httpDataReadProgress(qint64 done, qint64 total);
    void httpRequestStarted(int id);
    void httpRequestFinished(int id, bool error);
    void httpResponseHeaderReceived(const QHttpResponseHeader& resp);
    void onSslErrors(const QList<QSslError>& errors);

private:
    void SetHost(const QUrl& url);
    QHttpRequestHeader BuildHeader(const QUrl& url) const;
    int Fail(const QString& text);
    // Sends the record's request to its current URL and keeps the record under the new id.
    int Issue(ManagedId managed);
    // The part file again from nothing, with no state file and no target.
    bool DiscardSideFiles(ManagedId& record);
    // Ends the current hop at once; the record tells httpRequestFinished what to do next.
    void Refuse(ManagedId& record, const QString& text);
    void OnHeader200(ManagedId& record, const QHttpResponseHeader& resp);
    void OnHeader206(ManagedId& record, const QHttpResponseHeader& resp);
    void OnHeaderOther(ManagedId& record);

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
