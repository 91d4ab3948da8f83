#pragma once
// The one object through which the tool downloads: synchronous downloads into memory or a
// private download folder, under the administrator's internet-access policy, with the
// maker's download hosts rewritten to the alternate host.

#include "downloader/CUpdateVerifier.h"
#include "downloader/QHttpManager.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <boost/shared_ptr.hpp>

#include <map>

class QWidget;

class CQtDownloader2 : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTimeLimitMs = 20000;

    static CQtDownloader2* getInstance(QWidget* parent);
    static void freeInstance();

    // True on failure.
    bool startSyncDownload(const QUrl& url, boost::shared_ptr<QBuffer> buffer);
    bool startSyncDownloadSaveFile(const QUrl& url, QIODevice* out);
    QString errorString() const;
    bool IsError() const { return m_error.IsError(); }
    // The last download was refused because it could not be verified (errorString() says so).
    bool WasRefused() const { return m_refused; }
    const QtDownloader::CUpdateVerifier::Policy& verificationPolicy() const { return m_policy; }

    static bool CanAccessInternet();
    // Rewrites a URL of the maker's primary host to the alternate one, path in lower case;
    // true when the URL is on one of the two hosts.
    static bool LowercaseUrl(QUrl& url);
    static void SetDownloadHosts(const QString& primary, const QString& alternate);
    static QString PrimaryHost();
    static QString AlternateHost();

    // Makes CXmlLanguageParser::read(QUrl) download through this facade.
    static void InstallCatalogueReader();

    QDir downloadFolder() const { return m_downloadFolder; }
    boost::shared_ptr<QtDownloader::QHttpManager> manager() const { return m_manager; }
    // The longest stretch without any sign of progress before a wait gives up.
    void SetTimeLimit(int ms) { m_timeLimit = ms; }

public slots:
    void cancelDownload();

signals:
    void dataReadProgress(int done, int total);
    void timeout();
    void done(bool error = false);
    // A download was refused as unverified; text names the file for the user.
    void refused(const QString& text);

protected slots:
    void OnDone(QtDownloader::DownloadID id, const QtDownloader::Error& error);
    void OnDataReadProgress(QtDownloader::DownloadID id, int done, int total, int transferRate,
                            int averageTransferRate);
    void OnAuthenticationRequired(const QString& hostname, quint16 port, QAuthenticator* authenticator);
    void OnProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private:
    explicit CQtDownloader2(int timeLimit);
    ~CQtDownloader2() override;

    // Stores the URL for the error text and rewrites it; false (refused) while busy.
    bool BeginDownload(const QUrl& url, QUrl& requested);
    // Runs the queued download to its end; false when the time limit ran out.
    bool WaitForEnd();
    enum class Outcome
    {
        Ok,
        Failed,   // m_error says why
        TimedOut, // timeout() was emitted
        TooLarge  // more than the limit came; the transfer was stopped
    };
    // The signed list of digests for the folder of requested (cached per folder); sums is
    // null when no verification is in force.
    Outcome PrepareVerification(const QUrl& requested, const QtDownloader::CUpdateVerifier::Sums** sums);
    // A file of the folder against the list; false after Refuse().
    bool CheckDigest(const QUrl& requested, const QtDownloader::CUpdateVerifier::Sums& sums, const QByteArray& digest,
                     const QString& why);
    void Refuse(const QString& reason);
    Outcome FetchIntoBuffer(const QUrl& url, qint64 limit, QByteArray* data, QtDownloader::Error* error);

    struct FolderSums
    {
        bool verified = false;
        QString problem;
        QtDownloader::CUpdateVerifier::Sums sums;
    };
    static QString CreateDownloadFolder();

    QDir m_downloadFolder;
    QUrl m_url;
    boost::shared_ptr<QtDownloader::QHttpManager> m_manager;
    QtDownloader::DownloadID m_id = 0;
    QtDownloader::Error m_error;
    int m_timeLimit;
    bool m_busy = false;
    bool m_allDone = false;
    QElapsedTimer m_lastProgress;
    QWidget* m_dialogParent = nullptr;
    QtDownloader::CUpdateVerifier::Policy m_policy;
    std::map<QString, FolderSums> m_folderSums;
    bool m_refused = false;

    static CQtDownloader2* m_pQtDownloader2;
};
