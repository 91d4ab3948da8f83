#pragma once
// A first-in, first-out queue of downloads into files or buffers, run one at a time on the
// GUI thread through resumable transfer objects chosen per URL scheme and proxy.

#include "downloader/ProxyHandler.h"
#include "downloader/QHttpHeader.h"
#include "downloader/QHttpWithResume.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

#include <boost/shared_ptr.hpp>

#include <deque>
#include <map>

namespace QtDownloader {

using DownloadID = quint32;

class Error
{
public:
    Error() = default;
    Error(int code, const QString& message) : m_code(code), m_message(message) {}
    Error(int code, const QString& message, const QHttpResponseHeader& response)
        : m_code(code), m_message(message), m_response(response)
    {
    }

    // A transport failure, or an answer of 300 and above other than 304.
    bool IsError() const;
    bool IsAbort() const { return m_code == QHttp::Aborted; }
    // The message, or "HTTP: <status> <reason>" for an answer.
    QString GetString() const;

    int code() const { return m_code; }
    QString message() const { return m_message; }
    const QHttpResponseHeader& response() const { return m_response; }

private:
    int m_code = 0;
    QString m_message;
    QHttpResponseHeader m_response;
};

class QHttpManager : public QObject
{
    Q_OBJECT

public:
    struct Download
    {
        DownloadID id = 0;
        int requestId = -1;
        // Shared, so a proxy change cannot destroy the object a queued or running download uses.
        boost::shared_ptr<QHttpWithResume> transfer;
        QString fileName;
        boost::shared_ptr<QBuffer> buffer;
        QUrl url;
    };

    explicit QHttpManager(boost::shared_ptr<ProxyHandler> handler);
    ~QHttpManager() override;

    DownloadID AddDownload(const QUrl& url, const QString& fileName);
    DownloadID AddDownload(const QUrl& url, boost::shared_ptr<QBuffer> buffer);
    void SetProxyHandler(boost::shared_ptr<ProxyHandler> handler);
    void UpdateProxyHandler(boost::shared_ptr<const ProxyHandler> handler);
    boost::shared_ptr<ProxyHandler> GetProxyHandler() const { return m_proxyHandler; }
    bool IsBusy() const { return m_busy; }

    // Inactivity time-out of the transfer objects created from now on (tests shorten it).
    void SetInactivityTimeout(int ms) { m_inactivityTimeoutMs = ms; }

public slots:
    void Abort();
    void SetInternetAccessBlocked(bool block);

signals:
    void Started(QtDownloader::DownloadID id);
    void Done(QtDownloader::DownloadID id, QtDownloader::Error error);
    void AllDone();
    void DataReadProgress(QtDownloader::DownloadID id, int done, int total, int transferRate, int averageTransferRate);
    void ProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void AuthenticationRequired(const QString& hostname, quint16 port, QAuthenticator* authenticator);
    void DownloadNext();
    void HandleLocalFile();
    void InternetAccessBlocked(bool blocked);
    void overrideUrl(QUrl& url);

private slots:
    void OnDownloadNext();
    void OnHandleLocalFile();
    void OnDataReadProgress(int done, int total);
    void OnRequestFinished(int id, bool error, const QHttpResponseHeader& resp);

private:
    DownloadID Queue(const QUrl& url, const QString& fileName, boost::shared_ptr<QBuffer> buffer);
    boost::shared_ptr<QHttpWithResume> TransferFor(const QUrl& url);
    boost::shared_ptr<QHttpWithResume> NewTransfer(const QNetworkProxy* proxy);
    void EndDownload(const Error& result);

    bool m_internetAccessBlocked = false;
    DownloadID m_nextId = 1;
    std::map<QString, boost::shared_ptr<QHttpWithResume>> m_transfers;
    boost::shared_ptr<ProxyHandler> m_proxyHandler;
    std::deque<Download> m_queue;
    Download m_current;
    bool m_busy = false;
    int m_inactivityTimeoutMs = QHttpWithResume::kDefaultTimeoutMs;
};

} // namespace QtDownloader

Q_DECLARE_METATYPE(QtDownloader::Error)
