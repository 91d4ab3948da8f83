#pragma once
// What a download must prove before anything reads it: the digest listed for it in its host
// folder's SHA256SUMS, whose detached signature SHA256SUMS.gpg gpgv accepts against a keyring
// only root (or, for an unprivileged copy, we or root) can change. The administrator turns this
// on by placing trusted.gpg beside the machine-wide settings file, naming another keyring with
// Updates/TrustedKeyring, or demanding it with Updates/RequireSignatures=true.

#include <QByteArray>
#include <QString>

#include <map>

namespace QtDownloader {

class CUpdateVerifier
{
public:
    enum class Mode
    {
        Unverified, // no keyring and no policy: downloads are taken as they come
        Verify,     // every file must match a signed SHA256SUMS
        RefuseAll   // verification is demanded but impossible (no usable keyring)
    };

    struct Policy
    {
        Mode mode = Mode::Unverified;
        QString keyring;
        QString problem; // why RefuseAll (for the log)
    };

    // File name -> lower-case hex digest.
    using Sums = std::map<QString, QByteArray>;

    static constexpr int kGpgvTimeLimitMs = 20000;
    static constexpr qint64 kMaxSumsSize = 1024 * 1024;
    static constexpr qint64 kMaxSignatureSize = 64 * 1024;

    static QString SumsName() { return QStringLiteral("SHA256SUMS"); }
    static QString SignatureName() { return QStringLiteral("SHA256SUMS.gpg"); }

    // From the machine-wide settings file of the tool.
    static Policy ReadPolicy();
    // The keyring and every folder above it changeable only by root (or by us when we are not root).
    static bool IsKeyringTrusted(const QString& path, QString* why);
    // "<64 hex><two spaces or space-asterisk><name>" lines, as sha256sum writes them. A name
    // listed twice with different digests is dropped: the list does not say which one holds.
    static bool ParseSums(const QByteArray& text, Sums* sums, QString* why);
    // gpgv's --status-fd output: a GOODSIG and a VALIDSIG, and none of the lines that mean a
    // bad, unknown, expired or revoked signer or a weak digest.
    static bool StatusAccepts(const QByteArray& status, QString* why);
    // Runs gpgv (by absolute path, no shell, a bare environment, a time limit) on the two
    // byte arrays, written to a private folder below workFolder.
    static bool VerifySignature(const QString& keyring, const QByteArray& data, const QByteArray& signature,
                                const QString& workFolder, QString* why);

    // Lower-case hex SHA-256; empty when the file cannot be read.
    static QByteArray Sha256File(const QString& path, QString* why);
    static QByteArray Sha256(const QByteArray& data);

    static QString GpgvPath();
    // Tests point this at a stand-in to see a hang or a crash of gpgv handled.
    static void SetGpgvPath(const QString& path);
    static void SetGpgvTimeLimit(int ms);
};

} // namespace QtDownloader
