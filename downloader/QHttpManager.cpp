/*
 * Queues downloads, gives each an id, and runs them one at a time over QHttpWithResume transfers:
 * one per URL scheme, plus a direct one kept under SCHEME_NONE. Queue picks the transfer from the
 * proxy handler when the download is added. The queued DownloadNext signal then starts
 * OnDownloadNext, which hands http and https downloads to the transfer and everything else to
 * OnHandleLocalFile. Both paths end in EndDownload, which emits Done and then either AllDone or
 * the next DownloadNext. Replacing the proxy handler empties the transfer cache, so downloads
 * queued later get transfers built with the new proxies.
 */
#include "downloader/QHttpManager.h"

#include "common/FolderFile.h"
#include "downloader/DownloaderLog.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace QtDownloader {

namespace {

// Transfer objects may be dropped from inside one of their own signals.
void deleteLaterDeleter(QHttpWithResume* transfer)
{
    // Disconnecting first stops every signal of a transfer that is waiting for its deferred
    // deletion.
    transfer->disconnect();
    transfer->deleteLater();
}

} // namespace

bool Error::IsError() const
{
    // Example: code 0 with status 200 or 304 is no error, and 404 is one; status 0, when no header
    // arrived, also counts as no error.
    if (m_code != 0)
        return true;
    if (m_response.statusCode() == 304)
        return false;
    return m_response.statusCode() > 299;
}

QString Error::GetString() const
{
    if (m_code != 0)
        return m_message;
    // For example "HTTP: 404 Not Found".
    return QObject::tr("HTTP: %1 %2").arg(m_response.statusCode()).arg(m_response.reasonPhrase());
}

QHttpManager::QHttpManager(boost::shared_ptr<ProxyHandler> handler) : m_proxyHandler(std::move(handler))
{
    // Static, so the types are registered once per process, however many managers exist.
    static const int registered = qRegisterMetaType<QtDownloader::Error>("QtDownloader::Error") +
                                  qRegisterMetaType<QtDownloader::DownloadID>("QtDownloader::DownloadID");
    Q_UNUSED(registered);
    // The direct transfer exists from the start; TransferFor rebuilds it after a proxy change has
    // cleared the cache.
    m_transfers[ProxyHandler::SCHEME_NONE] = NewTransfer(nullptr);
    // Queued connections run the next step on a later event-loop turn, so Queue returns its id
    // before Started fires, and EndDownload never recurses into the next download.
    connect(this, &QHttpManager::DownloadNext, this, &QHttpManager::OnDownloadNext, Qt::QueuedConnection);
    connect(this, &QHttpManager::HandleLocalFile, this, &QHttpManager::OnHandleLocalFile, Qt::QueuedConnection);
}

QHttpManager::~QHttpManager()
{
    m_queue.clear();
    // Only the link to this manager is cut; the transfer itself is released through its deleter.
    if (m_current.transfer)
        m_current.transfer->disconnect(this);
    m_current = Download();
    m_transfers.clear();
}

boost::shared_ptr<QHttpWithResume> QHttpManager::NewTransfer(const QNetworkProxy* proxy)
{
    boost::shared_ptr<QHttpWithResume> transfer(new QHttpWithResume, &deleteLaterDeleter);
    // No proxy means an explicit NoProxy, so the direct transfer also ignores Qt's
    // application-wide proxy.
    if (proxy)
        transfer->setProxy(*proxy);
    else
        transfer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    transfer->SetInactivityTimeout(m_inactivityTimeoutMs);
    transfer->SetInternetAccessBlocked(m_internetAccessBlocked);
    // Later changes to the blocking reach this transfer through the signal.
    connect(this, &QHttpManager::InternetAccessBlocked, transfer.get(), &QHttpWithResume::SetInternetAccessBlocked);
    return transfer;
}

boost::shared_ptr<QHttpWithResume> QHttpManager::TransferFor(const QUrl& url)
{
    // A null handler or a bypassed URL always uses the direct transfer.
    if (!m_proxyHandler || m_proxyHandler->ShouldBypass(url)) {
        auto& none = m_transfers[ProxyHandler::SCHEME_NONE];
        if (!none)
            none = NewTransfer(nullptr);
        return none;
    }
    const QString scheme = url.scheme();
    const auto it = m_transfers.find(scheme);
    // One transfer per scheme, built with the proxy GetProxy gives for it: with only a catch-all
    // entry, the first https download creates an "https" transfer using that proxy, and later
    // https downloads reuse it.
    if (it != m_transfers.end() && it->second)
        return it->second;
    const QNetworkProxy proxy = m_proxyHandler->GetProxy(scheme);
    auto transfer = NewTransfer(&proxy);
    m_transfers[scheme] = transfer;
    return transfer;
}

DownloadID QHttpManager::Queue(const QUrl& url, const QString& fileName, boost::shared_ptr<QBuffer> buffer)
{
    QUrl copy = url;
    emit overrideUrl(copy);
    Download download;
    download.id = m_nextId++;
    // The transfer is chosen from the URL as it stands after overrideUrl and fixed now; each
    // queued download holds its own reference, so a later proxy change does not move it.
    download.transfer = TransferFor(copy);
    download.fileName = fileName;
    download.buffer = std::move(buffer);
    download.url = copy;
    m_queue.push_back(download);
    emit DownloadNext();
    return download.id;
}

DownloadID QHttpManager::AddDownload(const QUrl& url, const QString& fileName)
{
    return Queue(url, fileName, {});
}

DownloadID QHttpManager::AddDownload(const QUrl& url, boost::shared_ptr<QBuffer> buffer)
{
    return Queue(url, QString(), std::move(buffer));
}

void QHttpManager::SetProxyHandler(boost::shared_ptr<ProxyHandler> handler)
{
    m_proxyHandler = std::move(handler);
    m_transfers.clear();
}

void QHttpManager::UpdateProxyHandler(boost::shared_ptr<const ProxyHandler> handler)
{
    if (m_proxyHandler)
        *m_proxyHandler = handler;
    m_transfers.clear();
}

void QHttpManager::OnDownloadNext()
{
    if (m_busy || m_queue.empty())
        return;
    m_current = m_queue.front();
    m_queue.pop_front();
    m_busy = true;
    // Entries without a transfer, an id or a destination are dropped without Started or Done.
    if (!m_current.transfer || m_current.id == 0 || (m_current.fileName.isEmpty() && !m_current.buffer)) {
        m_busy = false;
        m_current = Download();
        return;
    }
    emit Started(m_current.id);
    // Non-network addresses are handled on a later event-loop turn, with Started already emitted
    // for them.
    if (!QHttp::IsNetworkScheme(m_current.url)) {
        emit HandleLocalFile();
        return;
    }
    QHttpWithResume* t = m_current.transfer.get();
    // Direct connections forward the transfer's signals synchronously; OnRequestFinished removes
    // them again.
    connect(t, &QHttp::proxyAuthenticationRequired, this, &QHttpManager::ProxyAuthenticationRequired,
            Qt::DirectConnection);
    connect(t, &QHttp::authenticationRequired, this, &QHttpManager::AuthenticationRequired, Qt::DirectConnection);
    connect(t, &QHttpWithResume::ResumeDataReadProgress, this, &QHttpManager::OnDataReadProgress, Qt::DirectConnection);
    connect(t, &QHttpWithResume::ResumeRequestFinished, this, &QHttpManager::OnRequestFinished, Qt::DirectConnection);
    // No file name means a download into the buffer; otherwise ResumeGet writes to the named file.
    m_current.requestId = m_current.fileName.isEmpty() ? t->Get(m_current.url, m_current.buffer)
                                                       : t->ResumeGet(m_current.url, m_current.fileName);
}

void QHttpManager::OnHandleLocalFile()
{
    // A queued call that arrives while nothing runs does nothing.
    if (!m_busy)
        return;
    Error result;
    const QString source = m_current.url.toLocalFile();
    const QString shown = m_current.url.toDisplayString(QUrl::RemoveUserInfo);
    if (m_current.url.scheme() != u"file") {
        qCWarning(lcDownloader) << "refused the address" << shown << ": only http and https are downloaded";
        result = Error(QHttp::UnknownError,
                       tr("The address %1 was not downloaded: only http and https addresses are.").arg(shown));
    } else if (QFileInfo::exists(source) && !FolderFile::IsTrustedFile(source)) {
        qCWarning(lcDownloader) << "refused the local file" << source << ": others than its owner can change it";
        result =
            Error(QHttp::UnknownError,
                  tr("The local file %1 was not read: users other than the administrator can change it.").arg(source));
    } else if (!m_current.fileName.isEmpty()) {
        const QFileInfo from(source);
        const QFileInfo to(m_current.fileName);
        // The same file needs no copy, and removing the target must never remove the source.
        const bool same = from.exists() && to.exists() && from.canonicalFilePath() == to.canonicalFilePath();
        if (!same) {
            // QFile::copy never overwrites, so the old target is removed first.
            QFile::remove(m_current.fileName);
            if (!QFile::copy(source, m_current.fileName)) {
                qCWarning(lcDownloader) << "cannot copy" << source << "to" << m_current.fileName;
                result = Error(QHttp::UnknownError, tr("Unable to open %1 for writing.").arg(m_current.fileName));
            }
        }
    } else {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcDownloader) << "cannot read" << source << file.errorString();
            result = Error(QHttp::UnknownError, tr("Unable to open source file for reading."));
        } else {
            QBuffer* buffer = m_current.buffer.get();
            // The buffer is emptied and reopened so earlier content never mixes with the file's;
            // after the write, its position is left at the end.
            buffer->close();
            buffer->setData(QByteArray());
            buffer->open(QIODevice::ReadWrite);
            const QByteArray data = file.readAll();
            if (buffer->write(data) < data.size())
                result = Error(QHttp::UnknownError, tr("Unable to open source file for reading."));
        }
    }
    EndDownload(result);
}

void QHttpManager::OnRequestFinished(int id, bool error, const QHttpResponseHeader& resp)
{
    if (!m_busy)
        return;
    // A finish for another request id is ignored unless it reports an error; an error ends the
    // current download anyway.
    if (!error && id != m_current.requestId)
        return;
    QHttpWithResume* t = m_current.transfer.get();
    t->disconnect(this);
    // The response header travels with the code, so Error::IsError can judge the HTTP status; the
    // transfer's text is kept only with a non-zero code.
    EndDownload(Error(t->GetErrorCode(), t->GetErrorCode() ? t->GetErrorString() : QString(), resp));
}

void QHttpManager::EndDownload(const Error& result)
{
    // m_busy and m_current are cleared before Done, so its slots may queue new downloads.
    m_busy = false;
    const DownloadID id = m_current.id;
    m_current = Download();
    emit Done(id, result);
    if (m_queue.empty())
        emit AllDone();
    else
        emit DownloadNext();
}

void QHttpManager::OnDataReadProgress(int done, int total)
{
    const QHttpWithResume* t = m_current.transfer.get();
    if (!t)
        return;
    // Bytes per second, divided before multiplying: 50000 bytes in 200 ms gives 250 * 1000 =
    // 250000, while 999 bytes in 1000 ms gives 0. The floor of 1 ms avoids a division by zero.
    const qint64 rate = t->IntervalBytes() / qMax<qint64>(1, t->IntervalElapsedMs()) * 1000;
    const qint64 average = t->BytesDone() / qMax<qint64>(1, t->AverageElapsedMs()) * 1000;
    emit DataReadProgress(m_current.id, done, total, int(qMin<qint64>(rate, INT_MAX)),
                          int(qMin<qint64>(average, INT_MAX)));
}

void QHttpManager::Abort()
{
    const std::deque<Download> cancelled = std::move(m_queue);
    m_queue.clear();
    // Each cancelled download still gets a Started and Done pair, so listeners see every id end.
    for (const Download& d : cancelled) {
        emit Started(d.id);
        emit Done(d.id, Error(QHttp::Aborted, tr("Canceled")));
    }
    if (m_busy && m_current.transfer) {
        boost::shared_ptr<QHttpWithResume> transfer = m_current.transfer;
        // The current transfer is aborted on a later event-loop turn, and the lambda's copy of the
        // pointer keeps it alive until then.
        QTimer::singleShot(0, transfer.get(), [transfer] { transfer->abort(); });
    }
}

void QHttpManager::SetInternetAccessBlocked(bool block)
{
    // Stored for transfers made later, and passed to the existing ones.
    m_internetAccessBlocked = block;
    emit InternetAccessBlocked(block);
}

} // namespace QtDownloader
