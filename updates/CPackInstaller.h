#pragma once
// Unpacks a language-pack archive (a gzip-compressed tar) into a language folder, in process.
// The whole archive is read and checked before anything is written: only plain files and
// folders with relative names that stay inside the folder, within a size and count bound.
// Owners, set-id bits and the archive's modes are never restored; files get 0644 and
// folders 0755, less the umask. The pack is unpacked aside and switched in as a whole: a
// failure, or a kill at any moment followed by the next install, leaves every file of the
// pack the previous one or every file the new one.

#include <QByteArray>
#include <QList>
#include <QString>

class CStagedSwitch;

class CPackInstaller
{
public:
    // Far above any language pack, far below what fills a disk.
    static constexpr qint64 kDefaultMaxTotalBytes = qint64(1) << 30;
    static constexpr qint64 kDefaultMaxEntries = 100000;

    // Staging folders in a language folder: the prefix and six letters or digits.
    static constexpr const char* kStagingPrefix = ".pack-";

    // True when every entry of archive was unpacked into folder (which must exist).
    bool Install(const QString& archive, const QString& folder);
    // Puts right what an install killed in folder left (Install does so itself first).
    static bool Recover(const QString& folder, QString* error = nullptr);
    // Why the last Install failed (for the log, not for the user).
    QString errorString() const { return m_error; }

    void SetLimits(qint64 maxTotalBytes, qint64 maxEntries);

private:
    struct Unpacked
    {
        QByteArray name; // relative to the language folder
        bool isFolder = false;
    };

    bool Check(const QString& archive, int folderFd);
    bool Extract(const QString& archive, CStagedSwitch* change);
    bool Unpack(const QString& archive, QList<Unpacked>* unpacked);
    bool Fail(const QString& why);

    QString m_error;
    qint64 m_maxTotalBytes = kDefaultMaxTotalBytes;
    qint64 m_maxEntries = kDefaultMaxEntries;
};
