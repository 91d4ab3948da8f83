/*
 * Runs each download synchronously through one shared QHttpManager. BeginDownload accepts a call,
 * and PrepareVerification may fetch and check a signed list of SHA-256 digests for the file's
 * folder. The download is then queued on the manager, and WaitForEnd keeps Qt events flowing until
 * AllDone arrives or progress stalls past the time limit. The manager's signals are connected
 * directly, so OnDone and OnDataReadProgress update m_error, m_busy and the stall timer during
 * that wait. Files land in a private folder made at construction and removed by the destructor;
 * one instance lives behind a static pointer.
 */
#include "downloader/CQtDownloader2.h"

#include "common/FileManipulator.h"
#include "downloader/DownloaderLog.h"
#include "downloader/ProxyDialog.h"
#include "languages/CXmlLanguageParser.h"
#include "platform/QtPortWait.h"
#include "settings/SettingsNames.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

#include <unistd.h>
#include <vector>

#include <cerrno>
#include <cstdlib>

using namespace QtDownloader;

// The constructor sets this pointer and the destructor clears it; getInstance creates the object
// when the pointer is null.
CQtDownloader2* CQtDownloader2::m_pQtDownloader2 = nullptr;

namespace {

// A function-local static, so SetDownloadHosts can replace the value and LowercaseUrl reads the
// current pair.
QString& primaryHost()
{
    static QString host = QStringLiteral("downloads.zorvatech.example");
    return host;
}

QString& alternateHost()
{
    static QString host = QStringLiteral("downloads2.zorvatech.example");
    return host;
}

// A folder of ours: made with mode 0700 when missing; an existing one must be a real folder
// (not a link) owned by us. Anyone can create names below a shared /tmp first.
bool ownPrivateFolder(const QString& path)
{
    // mkdir fails with EEXIST whenever any entry already has the name, so the lstat below decides
    // whether that entry is acceptable. Because lstat does not follow links, a link to another
    // folder fails S_ISDIR.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // An existing folder of ours loses its group and other bits: mode 0755 becomes 0700. If chmod
    // fails, the folder is refused.
    return (st.st_mode & 077) == 0 || ::chmod(native.constData(), 0700) == 0;
}

// A buffer that refuses to grow past its limit: the transfer stops at the first refused write.
class BoundedBuffer : public QBuffer
{
public:
    explicit BoundedBuffer(qint64 limit) : m_limit(limit) {}
    bool exceeded() const { return m_exceeded; }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        // pos() + length is where the write would end. With a limit of 100 and 90 bytes already
        // held, a 20-byte write is refused as a whole.
        if (pos() + length > m_limit) {
            m_exceeded = true;
            setErrorString(QStringLiteral("more than %1 bytes").arg(m_limit));
            return -1;
        }
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_limit;
    bool m_exceeded = false;
};

} // namespace

QString CQtDownloader2::CreateDownloadFolder()
{
    // Never below a folder another user could swap, such as a TMPDIR an elevated copy was
    // handed by its caller: root would then download and unpack where that user chooses.
    const QString tempPath = CZorvaDirectoryPath::GetTempDirectoryPath().ToQString();
    // An empty result is taken as an unusable folder; the log line below says that other users can
    // change it.
    QString base = CDirectoryManipulator::TrustedFolderPath(tempPath);
    const bool usualPlace = !base.isEmpty();
    if (!usualPlace) {
        qCInfo(lcDownloader) << "the temporary folder" << tempPath << "can be changed by other users; using /tmp";
        base = CDirectoryManipulator::TrustedFolderPath(QStringLiteral("/tmp"));
    }
    if (base.isEmpty()) {
        qCWarning(lcDownloader) << "no temporary folder that only we can change for the downloads";
        return QString();
    }
    // The fixed three-level path is used only below the usual temporary folder and only if every
    // level passes ownPrivateFolder. Below /tmp the code goes straight to mkdtemp.
    if (usualPlace) {
        CZorvaDirectoryPath path(base);
        bool ok = true;
        for (const QString& part :
             {SettingsNames::organization(), QStringLiteral("ZORVA Vuzorevo Rozid"), QStringLiteral("Downloads")}) {
            path.Append(CAtlString(part));
            if (!ownPrivateFolder(path.ToQString())) {
                ok = false;
                break;
            }
        }
        if (ok)
            return path.ToQString();
    }
    // Someone else holds the usual place, or it is not safe: a fresh private folder instead.
    QByteArray pattern = QFile::encodeName(base) + "/zorva-downloads-XXXXXX";
    // mkdtemp replaces XXXXXX with a unique suffix and creates the folder with mode 0700; it fails
    // rather than reuse an existing name.
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    qCWarning(lcDownloader) << "cannot create a private download folder in" << base;
    return QString();
}

CQtDownloader2::CQtDownloader2(int timeLimit) : m_timeLimit(timeLimit)
{
    m_pQtDownloader2 = this;
    m_manager.reset(new QHttpManager(ProxyHandler::Create(ProxyHandler::automatic)));
    // With direct connections these slots run inside the manager's emitting call, so m_error and
    // m_busy are already current when WaitForEnd returns.
    connect(m_manager.get(), &QHttpManager::Done, this, &CQtDownloader2::OnDone, Qt::DirectConnection);
    connect(m_manager.get(), &QHttpManager::DataReadProgress, this, &CQtDownloader2::OnDataReadProgress,
            Qt::DirectConnection);
    connect(m_manager.get(), &QHttpManager::AuthenticationRequired, this, &CQtDownloader2::OnAuthenticationRequired,
            Qt::DirectConnection);
    connect(m_manager.get(), &QHttpManager::ProxyAuthenticationRequired, this,
            &CQtDownloader2::OnProxyAuthenticationRequired, Qt::DirectConnection);
    connect(m_manager.get(), &QHttpManager::Started, this, [this] { m_lastProgress.restart(); });
    connect(m_manager.get(), &QHttpManager::AllDone, this, [this] { m_allDone = true; });
    // The internet-access setting is read only here; a later change to it does not reach this
    // instance.
    m_manager->SetInternetAccessBlocked(!CanAccessInternet());
    const QString folder = CreateDownloadFolder();
    // An empty folder name gives a QDir whose path is "." PrepareVerification and the destructor
    // test for that, so they never check signatures in or delete the current directory.
    m_downloadFolder = QDir(folder);
    m_lastProgress.start();
    // Read once: a policy that changed halfway would verify half an update.
    m_policy = CUpdateVerifier::ReadPolicy();
    if (m_policy.mode == CUpdateVerifier::Mode::Unverified)
        qCWarning(lcDownloader) << "no keyring at" << m_policy.keyring << "- downloads are not verified";
    else if (m_policy.mode == CUpdateVerifier::Mode::RefuseAll)
        qCWarning(lcDownloader) << "every download will be refused:" << m_policy.problem;
}

CQtDownloader2::~CQtDownloader2()
{
    m_pQtDownloader2 = nullptr;
    m_manager->disconnect(this);
    m_manager.reset();
    // The empty path and "." are skipped, so a failed folder creation never removes the working
    // directory.
    if (!m_downloadFolder.path().isEmpty() && m_downloadFolder.path() != u".")
        CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(m_downloadFolder.path()));
}

CQtDownloader2* CQtDownloader2::getInstance(QWidget* parent)
{
    // The new object registers itself in m_pQtDownloader2 from its constructor, so the result of
    // new is not kept here. Each call replaces the dialog parent, and getInstance(nullptr) turns
    // off authentication prompts until a later caller passes a widget.
    if (!m_pQtDownloader2)
        new CQtDownloader2(kTimeLimitMs);
    m_pQtDownloader2->m_dialogParent = parent;
    return m_pQtDownloader2;
}

void CQtDownloader2::freeInstance()
{
    delete m_pQtDownloader2;
    m_pQtDownloader2 = nullptr;
}

bool CQtDownloader2::WaitForEnd()
{
    // Reset before waiting, so an AllDone left over from an earlier download cannot end this wait
    // at once.
    m_allDone = false;
    m_lastProgress.restart();
    // The limit counts from the last sign of progress: a stalled download ends, a slow
    // healthy one completes.
    QtPort::WaitWithQtEvents waiter(
        boost::function<bool()>([this] { return !m_allDone && m_lastProgress.elapsed() < m_timeLimit; }));
    waiter.Wait(0);
    // The return value tells completion apart from a stall. With a 20000 ms limit, a transfer that
    // reports progress every second keeps the timer below the limit for as long as it runs.
    return m_allDone;
}

bool CQtDownloader2::BeginDownload(const QUrl& url, QUrl& requested)
{
    requested = url;
    LowercaseUrl(requested);
    // A refused call leaves the running download's URL: its error text and log name that one.
    if (m_busy || m_manager->IsBusy())
        return false;
    // The error text names the URL the caller gave, not the rewritten one.
    m_url = url;
    // m_busy stays set until OnDone or the caller's early return clears it. m_refused and m_error
    // describe only the newest download.
    m_busy = true;
    m_refused = false;
    m_error = Error();
    return true;
}

CQtDownloader2::Outcome CQtDownloader2::FetchIntoBuffer(const QUrl& url, qint64 limit, QByteArray* data, Error* error)
{
    // A plain QBuffer; the size limit is enforced by the progress handler below instead.
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    m_error = Error();
    m_busy = true;
    // Errors and logs name what is fetched now; the caller's file comes back afterwards.
    const QUrl callers = m_url;
    m_url = url;
    // A host that sends without end is stopped, not held in memory.
    bool tooLarge = false;
    // Connected directly, so the check runs while data arrives. With a limit of 4096, a reported
    // total of 5000 aborts the transfer as soon as that total is reported.
    const QMetaObject::Connection watch = connect(
        m_manager.get(), &QHttpManager::DataReadProgress, this,
        [this, limit, &tooLarge](DownloadID, int done, int total, int, int) {
            if (!tooLarge && (qint64(done) > limit || qint64(total) > limit)) {
                tooLarge = true;
                m_manager->Abort();
            }
        },
        Qt::DirectConnection);
    m_id = m_manager->AddDownload(url, buffer);
    const bool ended = WaitForEnd();
    // Disconnected before returning because the lambda refers to the local tooLarge.
    disconnect(watch);
    m_url = callers;
    // An aborted transfer is reported as TooLarge, whatever WaitForEnd returned.
    if (tooLarge) {
        qCWarning(lcDownloader) << "stopped" << url.toDisplayString(QUrl::RemoveUserInfo) << "at more than" << limit
                                << "bytes";
        m_busy = true;
        return Outcome::TooLarge;
    }
    if (!ended) {
        qCWarning(lcDownloader) << "no progress for" << m_timeLimit << "ms, giving up on"
                                << url.toDisplayString(QUrl::RemoveUserInfo);
        emit timeout();
        return Outcome::TimedOut;
    }
    m_busy = true;
    *error = m_error;
    *data = buffer->data();
    // Failed means only a download error. The partial data and the error still reach the caller
    // through the out parameters.
    return m_error.IsError() ? Outcome::Failed : Outcome::Ok;
}

void CQtDownloader2::Refuse(const QString& reason)
{
    // Marks the download refused and stores an error, so IsError() is true and errorString()
    // switches to the text about an unverified file.
    qCWarning(lcDownloader) << "refused" << m_url.toDisplayString(QUrl::RemoveUserInfo) << "as unverified:" << reason;
    m_refused = true;
    m_error = Error(QHttp::UnknownError, reason);
    emit refused(errorString());
}

CQtDownloader2::Outcome CQtDownloader2::PrepareVerification(const QUrl& requested, const CUpdateVerifier::Sums** sums)
{
    *sums = nullptr;
    // Without a keyring every download passes with sums left null. RefuseAll turns every call away
    // with the policy's reason.
    if (m_policy.mode == CUpdateVerifier::Mode::Unverified) {
        qCInfo(lcDownloader) << "not verified (no keyring):" << requested.toDisplayString(QUrl::RemoveUserInfo);
        return Outcome::Ok;
    }
    if (m_policy.mode == CUpdateVerifier::Mode::RefuseAll) {
        Refuse(m_policy.problem);
        return Outcome::Failed;
    }

    const QUrl folder = requested.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString key = folder.toString();
    auto found = m_folderSums.find(key);
    if (found == m_folderSums.end()) {
        FolderSums entry;
        QByteArray list;
        QByteArray signature;
        Error error;
        // Exactly these names: the host's lower-case rewriting is for the maker's own paths.
        const QUrl listUrl = folder.resolved(QUrl(CUpdateVerifier::SumsName()));
        const QUrl signatureUrl = folder.resolved(QUrl(CUpdateVerifier::SignatureName()));
        // The signature is fetched only when the list arrived, and each fetch has its own size
        // limit.
        Outcome outcome = FetchIntoBuffer(listUrl, CUpdateVerifier::kMaxSumsSize, &list, &error);
        if (outcome == Outcome::Ok)
            outcome = FetchIntoBuffer(signatureUrl, CUpdateVerifier::kMaxSignatureSize, &signature, &error);
        // A time-out is passed on without being cached, so the next download from the folder tries
        // again.
        if (outcome == Outcome::TimedOut)
            return outcome;
        if (outcome == Outcome::Failed && (error.IsAbort() || error.response().statusCode() == 0)) {
            // Cancelled, or the host could not be reached: a download error like any other,
            // and worth another try.
            m_error = error;
            return Outcome::Failed;
        }
        // From here on every result is cached, good or bad. A folder whose list failed over HTTP,
        // was too large or had a rejected signature is refused for this instance's whole life
        // without being fetched again.
        QString why;
        const QString work = m_downloadFolder.path();
        if (outcome == Outcome::Failed)
            entry.problem = QStringLiteral("cannot fetch the signed digests of %1: %2").arg(key, error.GetString());
        else if (outcome == Outcome::TooLarge || list.size() > CUpdateVerifier::kMaxSumsSize ||
                 signature.size() > CUpdateVerifier::kMaxSignatureSize)
            entry.problem = QStringLiteral("the signed digests of %1 are too large").arg(key);
        else if (work.isEmpty() || work == u"." || !m_downloadFolder.exists())
            entry.problem = QStringLiteral("no private folder to check the signature of %1 in").arg(key);
        else if (!CUpdateVerifier::VerifySignature(m_policy.keyring, list, signature, work, &why))
            entry.problem = QStringLiteral("the signature of %1 was not accepted: %2").arg(listUrl.toString(), why);
        else if (!CUpdateVerifier::ParseSums(list, &entry.sums, &why))
            entry.problem = QStringLiteral("%1: %2").arg(listUrl.toString(), why);
        else
            entry.verified = true;
        found = m_folderSums.emplace(key, std::move(entry)).first;
    }
    // A failure from the cache refuses again with the same stored problem.
    if (!found->second.verified) {
        Refuse(found->second.problem);
        return Outcome::Failed;
    }
    *sums = &found->second.sums;
    // The pointer points into m_folderSums, which only ever gains entries, so it stays valid while
    // the instance lives.
    return Outcome::Ok;
}

bool CQtDownloader2::CheckDigest(const QUrl& requested, const CUpdateVerifier::Sums& sums, const QByteArray& digest,
                                 const QString& why)
{
    // Only the file name is looked up, since the list covers one folder. It is taken from
    // requested, the URL actually fetched.
    const QString name = QFileInfo(requested.path()).fileName();
    const auto listed = sums.find(name);
    if (listed == sums.end()) {
        Refuse(QStringLiteral("%1 is not listed in the signed digests of its folder").arg(name));
        return false;
    }
    // An empty digest means hashing failed. why then carries Sha256File's reason; for data held in
    // memory it is empty.
    if (digest.isEmpty()) {
        Refuse(why);
        return false;
    }
    // Both sides are lower-case hex: Sha256 returns toHex output and ParseSums lowers the listed
    // digests, so a byte comparison is enough.
    if (digest != listed->second) {
        Refuse(QStringLiteral("the SHA-256 digest of %1 is %2, the signed one %3")
                   .arg(name, QString::fromLatin1(digest), QString::fromLatin1(listed->second)));
        return false;
    }
    return true;
}

bool CQtDownloader2::startSyncDownload(const QUrl& url, boost::shared_ptr<QBuffer> buffer)
{
    QUrl requested;
    // A refused call reports failure but leaves m_busy and m_error to the download that is still
    // running.
    if (!BeginDownload(url, requested))
        return true;
    const CUpdateVerifier::Sums* sums = nullptr;
    const Outcome prepared = PrepareVerification(requested, &sums);
    // Both Failed and TimedOut end here without a download; PrepareVerification never returns
    // TooLarge.
    if (prepared != Outcome::Ok) {
        m_busy = false;
        return true;
    }
    m_id = m_manager->AddDownload(requested, buffer);
    if (WaitForEnd()) {
        m_busy = false;
        // The digest is checked only after an error-free download with verification in force. A
        // mismatch leaves the error set by Refuse, so the return value below is true.
        if (!m_error.IsError() && sums && !CheckDigest(requested, *sums, CUpdateVerifier::Sha256(buffer->data()), {})) {
            // Nobody reads what was refused.
            buffer->buffer().clear();
            // The seek keeps the read position inside the buffer, which is now empty.
            if (buffer->isOpen())
                buffer->seek(0);
        }
        return m_error.IsError();
    }
    m_busy = false;
    qCWarning(lcDownloader) << "no progress for" << m_timeLimit << "ms, giving up on"
                            << url.toDisplayString(QUrl::RemoveUserInfo);
    emit timeout();
    return true;
}

bool CQtDownloader2::startSyncDownloadSaveFile(const QUrl& url, QIODevice* out)
{
    QUrl requested;
    if (!BeginDownload(url, requested))
        return true;
    // The file is named after the last segment of the rewritten path, inside the private folder.
    // Any file of that name is removed first, so nothing left over can be read as this download.
    const QString fileName = m_downloadFolder.filePath(QFileInfo(requested.path()).fileName());
    QFile::remove(fileName);
    const CUpdateVerifier::Sums* sums = nullptr;
    const Outcome prepared = PrepareVerification(requested, &sums);
    if (prepared == Outcome::TimedOut) {
        m_busy = false;
        return true;
    }
    if (prepared == Outcome::Failed) {
        m_busy = false;
        // Unlike a time-out, a refusal also emits done(true); refused() was already emitted by
        // Refuse.
        emit done(true);
        return true;
    }
    m_id = m_manager->AddDownload(requested, fileName);
    if (!WaitForEnd()) {
        m_busy = false;
        qCWarning(lcDownloader) << "no progress for" << m_timeLimit << "ms, giving up on"
                                << url.toDisplayString(QUrl::RemoveUserInfo);
        emit timeout();
        return true;
    }
    // Sha256File reads the saved file in pieces. Its reason for an empty digest becomes the
    // refusal text.
    if (!m_error.IsError() && sums) {
        QString why;
        const QByteArray digest = CUpdateVerifier::Sha256File(fileName, &why);
        if (!CheckDigest(requested, *sums, digest, why)) {
            // Not kept in any form, not even as a part to resume from.
            for (const char* suffix : {"", ".part", ".st"})
                QFile::remove(fileName + QLatin1String(suffix));
        }
    }
    // After a refusal m_error is set, so nothing is copied to out.
    if (!m_error.IsError() && out) {
        // In pieces: a language pack need not fit in memory. A short write (a full disk) is a
        // failure, never a truncated file reported as complete.
        QFile file(fileName);
        bool copied = file.open(QIODevice::ReadOnly);
        std::vector<char> chunk(64 * 1024);
        // read returns 0 at the end of the file and -1 on error. n > 0 turns -1 into a failure,
        // and out->write must take all n bytes.
        for (qint64 n; copied && (n = file.read(chunk.data(), qint64(chunk.size()))) != 0;)
            copied = n > 0 && out->write(chunk.data(), n) == n;
        if (!copied) {
            // Names the side that failed: the file's error when reading broke, otherwise out's.
            const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : out->errorString();
            m_error =
                Error(QHttp::UnknownError, tr("Could not write the downloaded file %1: %2").arg(fileName, reason));
            qCWarning(lcDownloader) << "copy of" << fileName << "failed:" << reason;
        }
    }
    m_busy = false;
    emit done(m_error.IsError());
    return m_error.IsError();
}

QString CQtDownloader2::errorString() const
{
    // A refusal outranks the stored error text, and the URL is shown without user information.
    if (m_refused)
        return tr("The update file %1 could not be verified, so it was not installed.")
            .arg(m_url.toDisplayString(QUrl::RemoveUserInfo));
    return tr("While downloading %1,\r\nan error occurred: %2").arg(m_url.toString(), m_error.GetString());
}

void CQtDownloader2::cancelDownload()
{
    m_manager->Abort();
}

// Runs inside the wait through the direct connection. A result without error is stored too, which
// clears an earlier error.
void CQtDownloader2::OnDone(DownloadID /*id*/, const Error& error)
{
    if (error.IsError())
        qCWarning(lcDownloader) << "download of" << m_url.toDisplayString(QUrl::RemoveUserInfo)
                                << "failed:" << error.GetString();
    m_error = error;
    m_busy = false;
}

void CQtDownloader2::OnDataReadProgress(DownloadID /*id*/, int done, int total, int /*transferRate*/,
                                        int /*averageTransferRate*/)
{
    // Every progress report restarts the stall timer that WaitForEnd compares with m_timeLimit.
    m_lastProgress.restart();
    emit dataReadProgress(done, total);
}

void CQtDownloader2::OnAuthenticationRequired(const QString& hostname, quint16 port, QAuthenticator* authenticator)
{
    // Without a parent nobody is asked, and the request ends with the authentication error.
    if (m_dialogParent)
        ProxyDialog::HandleHttpAuthentication(m_dialogParent, hostname, port, authenticator);
}

void CQtDownloader2::OnProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    if (m_dialogParent)
        ProxyDialog::HandleProxyAuthentication(m_dialogParent, m_manager->GetProxyHandler(), proxy, authenticator);
}

bool CQtDownloader2::CanAccessInternet()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, SettingsNames::organization(),
                             QStringLiteral("ZEZ"));
    const int value = settings.value(QStringLiteral("InternetAccess"), 15).toInt();
    // When the setting is missing, the default 15 allows access. Otherwise the value must have the
    // 4 bit set: 6 allows access and 3 does not.
    return value == 15 || (value & 4) != 0;
}

void CQtDownloader2::SetDownloadHosts(const QString& primary, const QString& alternate)
{
    primaryHost() = primary;
    alternateHost() = alternate;
}

QString CQtDownloader2::PrimaryHost()
{
    return primaryHost();
}

QString CQtDownloader2::AlternateHost()
{
    return alternateHost();
}

bool CQtDownloader2::LowercaseUrl(QUrl& url)
{
    const QString host = url.host();
    const bool primary = host.compare(primaryHost(), Qt::CaseInsensitive) == 0;
    const bool alternate = host.compare(alternateHost(), Qt::CaseInsensitive) == 0;
    if (!primary && !alternate)
        return false;
    if (primary)
        url.setHost(alternateHost());
    const QString path = url.path();
    if (path != path.toLower())
        url.setPath(path.toLower());
    return true;
}

void CQtDownloader2::InstallCatalogueReader()
{
    CXmlLanguageParser::SetUrlReader([](const QUrl& url, QIODevice* device, QString* error) {
        // Each read goes through the shared instance with no dialog parent, so catalogue reads
        // never prompt for credentials.
        CQtDownloader2* downloader = getInstance(nullptr);
        auto bounded = new BoundedBuffer(CXmlLanguageParser::kMaxDocumentBytes);
        // The shared_ptr owns the BoundedBuffer, and the raw pointer stays valid for asking
        // exceeded() afterwards.
        auto buffer = boost::shared_ptr<QBuffer>(bounded);
        buffer->open(QIODevice::ReadWrite);
        if (downloader->startSyncDownload(url, buffer)) {
            // An oversized document is reported to the parser as unparsable content rather than as
            // a download error.
            if (bounded->exceeded()) {
                qCWarning(lcDownloader) << "refused" << url.toDisplayString(QUrl::RemoveUserInfo) << ": larger than"
                                        << CXmlLanguageParser::kMaxDocumentBytes << "bytes";
                *error = LanguagesTr("Failed to parse XML content.");
            } else {
                *error = downloader->errorString();
            }
            return false;
        }
        // Copies the whole document to the caller's device and rewinds it, so the parser reads
        // from the start.
        device->write(buffer->data());
        device->seek(0);
        return true;
    });
}
