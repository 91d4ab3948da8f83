/*
 * Decides whether update downloads can be trusted and checks them. ReadPolicy reads the system
 * settings to choose among no verification, refusing everything, and verification with a keyring
 * whose file and folders only root or this user can change. In verify mode, a folder's digest list
 * is checked by running gpgv in a scratch folder with a minimal environment and an empty home. The
 * signature must pass both gpgv's status lines and its exit code. ParseSums then turns the list
 * into a map from file name to lower-case hex digest, which Sha256 and Sha256File results are
 * compared against.
 */
#include "downloader/CUpdateVerifier.h"

#include "common/FileManipulator.h"
#include "downloader/DownloaderLog.h"
#include "settings/SettingsNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <sys/stat.h>

#include <unistd.h>

#include <memory>
#include <vector>

namespace QtDownloader {

namespace {

// Replaceable through SetGpgvPath; each run reads the current value.
QString& gpgvPath()
{
    static QString path = QStringLiteral("/usr/bin/gpgv");
    return path;
}

int& gpgvTimeLimit()
{
    // Applies separately to starting and to finishing, so one run can last up to twice this value,
    // plus 1000 ms after a kill.
    static int ms = CUpdateVerifier::kGpgvTimeLimitMs;
    return ms;
}

bool isHexDigest(const QByteArray& text)
{
    // Exactly 64 hex digits, the length of a SHA-256 digest in hex. Either case is accepted
    // because ParseSums lowers it.
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

struct MdContextDeleter
{
    // Lets unique_ptr free the OpenSSL digest context on every return path of Sha256File.
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

QString CUpdateVerifier::GpgvPath()
{
    return gpgvPath();
}

void CUpdateVerifier::SetGpgvPath(const QString& path)
{
    gpgvPath() = path;
}

void CUpdateVerifier::SetGpgvTimeLimit(int ms)
{
    gpgvTimeLimit() = ms;
}

CUpdateVerifier::Policy CUpdateVerifier::ReadPolicy()
{
    const auto settings = SettingsNames::openToolSettings(QSettings::SystemScope);
    const QString folder = QFileInfo(settings->fileName()).absolutePath();
    const QString named = settings->value(QStringLiteral("Updates/TrustedKeyring")).toString().trimmed();
    const bool required = settings->value(QStringLiteral("Updates/RequireSignatures"), false).toBool();

    Policy policy;
    // With the settings file at /etc/x/tool.conf, no name gives /etc/x/trusted.gpg. The name
    // keys/k.gpg gives /etc/x/keys/k.gpg, and an absolute name is kept as it is.
    policy.keyring = named.isEmpty() ? folder + QStringLiteral("/trusted.gpg") : QDir(folder).absoluteFilePath(named);
    const bool present = QFileInfo::exists(policy.keyring);
    // A keyring the administrator named but that is not there still means "verify".
    if (!present && named.isEmpty() && !required) {
        policy.mode = Mode::Unverified;
        return policy;
    }
    // From here the keyring must exist: a missing keyring that was named or required refuses
    // everything.
    if (!present) {
        policy.mode = Mode::RefuseAll;
        policy.problem = QStringLiteral("no keyring at %1, yet signatures are required").arg(policy.keyring);
        return policy;
    }
    QString why;
    if (!IsKeyringTrusted(policy.keyring, &why)) {
        policy.mode = Mode::RefuseAll;
        policy.problem = why;
        return policy;
    }
    policy.mode = Mode::Verify;
    return policy;
}

bool CUpdateVerifier::IsKeyringTrusted(const QString& path, QString* why)
{
    // canonicalFilePath resolves links and is empty for a missing file, so the checks apply to the
    // real file.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat st;
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("the keyring %1 is not a readable file").arg(path);
        return false;
    }
    const uid_t us = ::geteuid();
    // The owner must be root or this user, and neither group nor others may write. Mode 0664
    // fails, while 0644 owned by root passes.
    if ((st.st_uid != 0 && st.st_uid != us) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = QStringLiteral("the keyring %1 can be changed by other users (owner %2, mode %3)")
                   .arg(canonical)
                   .arg(st.st_uid)
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    // Whoever can rename entries of a folder on the way can put another keyring there.
    if (CDirectoryManipulator::TrustedFolderPath(QFileInfo(canonical).absolutePath()).isEmpty()) {
        *why = QStringLiteral("a folder above the keyring %1 can be changed by other users").arg(canonical);
        return false;
    }
    return true;
}

bool CUpdateVerifier::ParseSums(const QByteArray& text, Sums* sums, QString* why)
{
    // Cleared first, so a failure leaves sums empty rather than half filled.
    sums->clear();
    Sums result;
    std::map<QString, bool> conflicting;
    int lineNumber = 0;
    for (QByteArray line : text.split('\n')) {
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
        const QByteArray digest = line.left(64);
        // With the fixed 64-character digest, columns 64 and 65 hold the separator and the name
        // starts at column 66, so a name may contain spaces.
        const QByteArray separator = line.mid(64, 2);
        const QByteArray name = line.mid(66);
        if (!isHexDigest(digest) || (separator != "  " && separator != " *") || name.isEmpty()) {
            qCWarning(lcDownloader) << "SHA256SUMS line" << lineNumber << "is not \"<digest>  <name>\"; skipped";
            continue;
        }
        const QString key = QString::fromUtf8(name);
        const QByteArray lower = digest.toLower();
        const auto found = result.find(key);
        // A repeat with the same digest is harmless. Any disagreement drops the name completely,
        // even if a later line matches the first.
        if (found != result.end() && found->second != lower)
            conflicting[key] = true;
        result[key] = lower;
    }
    for (const auto& entry : conflicting) {
        qCWarning(lcDownloader) << "SHA256SUMS lists" << entry.first << "with different digests; not trusted";
        result.erase(entry.first);
    }
    // An empty list fails, and so does one in which every name conflicted.
    if (result.empty()) {
        *why = QStringLiteral("SHA256SUMS lists no file");
        return false;
    }
    *sums = std::move(result);
    return true;
}

bool CUpdateVerifier::StatusAccepts(const QByteArray& status, QString* why)
{
    bool good = false;
    bool valid = false;
    for (const QByteArray& line : status.split('\n')) {
        // Only status lines count; gpgv writes them to standard output because of --status-fd 1.
        if (!line.startsWith("[GNUPG:] "))
            continue;
        const QList<QByteArray> fields = line.mid(9).trimmed().split(' ');
        const QByteArray& keyword = fields.first();
        // Any of these keywords rejects at once, whatever good lines came before it.
        if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "NO_PUBKEY" || keyword == "EXPKEYSIG" ||
            keyword == "REVKEYSIG" || keyword == "EXPSIG") {
            *why = QStringLiteral("gpgv reported %1").arg(QString::fromLatin1(line.mid(9).trimmed()));
            return false;
        }
        if (keyword == "GOODSIG")
            good = true;
        if (keyword == "VALIDSIG") {
            // Field 8 is the digest algorithm: MD5 (1), SHA-1 (2) and RIPEMD-160 (3) are not
            // enough to stand for the signer.
            const int algorithm = fields.size() > 8 ? fields.at(8).toInt() : 0;
            if (algorithm >= 1 && algorithm <= 3) {
                *why = QStringLiteral("the signature uses the weak digest algorithm %1").arg(algorithm);
                return false;
            }
            valid = true;
        }
    }
    // Both GOODSIG and VALIDSIG must appear.
    if (!good || !valid) {
        *why = QStringLiteral("gpgv reported no good signature by a key of the keyring");
        return false;
    }
    return true;
}

bool CUpdateVerifier::VerifySignature(const QString& keyring, const QByteArray& data, const QByteArray& signature,
                                      const QString& workFolder, QString* why)
{
    // Placed below the private download folder. QTemporaryDir removes the scratch folder and all
    // its contents when work goes out of scope, on every return path.
    QTemporaryDir work(workFolder + QStringLiteral("/verify-XXXXXX"));
    if (!work.isValid()) {
        *why = QStringLiteral("cannot create a folder below %1: %2").arg(workFolder, work.errorString());
        return false;
    }
    const QString dataFile = work.filePath(SumsName());
    const QString signatureFile = work.filePath(SignatureName());
    const QString home = work.filePath(QStringLiteral("home"));
    QFile d(dataFile);
    QFile s(signatureFile);
    // Writes both inputs under their fixed names and creates an empty home for --homedir. The
    // flushes make sure gpgv reads complete files.
    if (!d.open(QIODevice::WriteOnly) || d.write(data) != data.size() || !d.flush() || !s.open(QIODevice::WriteOnly) ||
        s.write(signature) != signature.size() || !s.flush() || !QDir().mkdir(home)) {
        *why = QStringLiteral("cannot write the files for gpgv below %1").arg(work.path());
        return false;
    }
    d.close();
    s.close();

    QProcess gpgv;
    // Nothing of ours reaches gpgv: no GNUPGHOME, no options file, no agent.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    gpgv.setProcessEnvironment(environment);
    gpgv.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard input is the null device, so gpgv can never wait for input.
    gpgv.setStandardInputFile(QProcess::nullDevice());
    gpgv.start(gpgvPath(), {QStringLiteral("--homedir"), home, QStringLiteral("--status-fd"), QStringLiteral("1"),
                            QStringLiteral("--keyring"), keyring, signatureFile, dataFile});
    if (!gpgv.waitForStarted(gpgvTimeLimit())) {
        *why = QStringLiteral("cannot run %1: %2").arg(gpgvPath(), gpgv.errorString());
        return false;
    }
    if (!gpgv.waitForFinished(gpgvTimeLimit())) {
        // Killed and briefly waited for, so the process does not outlive the call.
        gpgv.kill();
        gpgv.waitForFinished(1000);
        *why = QStringLiteral("%1 did not finish within %2 ms").arg(gpgvPath()).arg(gpgvTimeLimit());
        return false;
    }
    const QByteArray status = gpgv.readAllStandardOutput();
    const QByteArray messages = gpgv.readAllStandardError().trimmed();
    if (!StatusAccepts(status, why)) {
        // gpgv's own messages are appended on one line to explain the rejection.
        if (!messages.isEmpty())
            *why += QStringLiteral(" (%1)").arg(QString::fromUtf8(messages).replace(u'\n', u' '));
        return false;
    }
    // The status lines decide; an exit code that disagrees with them is a failure too.
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0) {
        *why = QStringLiteral("gpgv ended with %1").arg(gpgv.exitCode());
        return false;
    }
    return true;
}

QByteArray CUpdateVerifier::Sha256(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-step hash. On failure it returns an empty digest, which CheckDigest turns into a
    // refusal.
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return QByteArray();
    // toHex gives 64 lower-case hex characters, the form ParseSums stores.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray CUpdateVerifier::Sha256File(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *why = QStringLiteral("SHA-256 is not available from libcrypto");
        return QByteArray();
    }
    // 1 MiB pieces keep memory use the same for files of any size.
    std::vector<char> chunk(1024 * 1024);
    for (;;) {
        const qint64 n = file.read(chunk.data(), qint64(chunk.size()));
        // read returns -1 on error and 0 at the end of the file; a read error returns an empty
        // digest with the reason.
        if (n < 0) {
            *why = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return QByteArray();
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), size_t(n)) != 1) {
            *why = QStringLiteral("SHA-256 failed");
            return QByteArray();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *why = QStringLiteral("SHA-256 failed");
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

} // namespace QtDownloader
