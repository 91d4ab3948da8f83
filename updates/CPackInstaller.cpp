#include "updates/CPackInstaller.h"

#include "common/CStagedSwitch.h"
#include "common/UniqueFd.h"
#include "updates/UpdatesLog.h"

#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

namespace {

struct ReadCloser
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser
{
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;
using Writer = std::unique_ptr<archive, WriteCloser>;

using Fd = UniqueFd;

Reader openArchive(const QString& path, QString* why)
{
    Reader a(archive_read_new());
    if (!a) {
        *why = QStringLiteral("out of memory");
        return nullptr;
    }
    // Only what a language pack is: no other formats or filters to attack.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
        *why = QString::fromLocal8Bit(archive_error_string(a.get()));
        return nullptr;
    }
    return a;
}

// The entry's name relative to the language folder with "." pieces and repeated slashes
// dropped; false for an absolute name or one with a ".." piece.
bool relativeName(const char* raw, QByteArray* out)
{
    out->clear();
    if (!raw || raw[0] == '/')
        return false;
    const QList<QByteArray> parts = QByteArray(raw).split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        if (!out->isEmpty())
            out->append('/');
        out->append(part);
    }
    return true;
}

QString describe(const QByteArray& name)
{
    return QString::fromLocal8Bit(name);
}

QString lastError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

} // namespace

void CPackInstaller::SetLimits(qint64 maxTotalBytes, qint64 maxEntries)
{
    m_maxTotalBytes = maxTotalBytes;
    m_maxEntries = maxEntries;
}

bool CPackInstaller::Fail(const QString& why)
{
    m_error = why;
    qCWarning(lcUpdates) << "language pack refused:" << why;
    return false;
}

bool CPackInstaller::Install(const QString& archive, const QString& folder)
{
    m_error.clear();
    const Fd folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0)
        return Fail(
            QStringLiteral("cannot open the folder %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
    // Whatever a killed install left is put right before the folder is examined.
    CStagedSwitch change{QByteArray(kStagingPrefix)};
    if (!change.Open(folderFd.get()))
        return Fail(change.errorString());
    return Check(archive, folderFd.get()) && Extract(archive, &change);
}

bool CPackInstaller::Recover(const QString& folder, QString* error)
{
    CPackInstaller installer;
    const Fd folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CStagedSwitch change{QByteArray(kStagingPrefix)};
    const bool ok =
        folderFd.get() < 0
            ? installer.Fail(
                  QStringLiteral("cannot open the folder %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))))
            : change.Open(folderFd.get()) || installer.Fail(change.errorString());
    if (error)
        *error = installer.errorString();
    return ok;
}

bool CPackInstaller::Check(const QString& path, int folderFd)
{
    QString why;
    const Reader a = openArchive(path, &why);
    if (!a)
        return Fail(QStringLiteral("cannot read %1: %2").arg(path, why));

    qint64 entries = 0;
    qint64 total = 0;
    QSet<QByteArray> folders;
    QSet<QByteArray> files;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        QByteArray name;
        if (!relativeName(archive_entry_pathname(entry), &name))
            return Fail(
                QStringLiteral("%1 leaves the folder").arg(QString::fromLocal8Bit(archive_entry_pathname(entry))));
        // The installer's own working folders are no names for a pack to use.
        if (name.startsWith(kStagingPrefix))
            return Fail(QStringLiteral("%1 takes a name reserved for installing").arg(describe(name)));
        if (++entries > m_maxEntries)
            return Fail(QStringLiteral("more than %1 entries").arg(m_maxEntries));
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return Fail(QStringLiteral("%1 is a link").arg(describe(name)));
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return Fail(QStringLiteral("%1 is neither a file nor a folder").arg(describe(name)));
        if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
            return Fail(QStringLiteral("%1 asks for set-id rights").arg(describe(name)));
        if (name.isEmpty()) {
            if (type != AE_IFDIR)
                return Fail(QStringLiteral("a file in place of the folder itself"));
            continue;
        }
        const qint64 size = type == AE_IFREG ? archive_entry_size(entry) : 0;
        if (size < 0 || size > m_maxTotalBytes - total)
            return Fail(QStringLiteral("more than %1 bytes").arg(m_maxTotalBytes));
        total += size;

        // Within the pack one name is either a file or a folder: unpacking one over the
        // other would fail part-way or drop what was unpacked before.
        for (qsizetype slash = name.indexOf('/'); slash >= 0; slash = name.indexOf('/', slash + 1)) {
            const QByteArray prefix = name.left(slash);
            if (files.contains(prefix))
                return Fail(QStringLiteral("%1 is a file in the pack").arg(describe(prefix)));
            folders.insert(prefix);
        }
        if (type == AE_IFDIR ? files.contains(name) : folders.contains(name))
            return Fail(QStringLiteral("%1 is both a file and a folder in the pack").arg(describe(name)));
        (type == AE_IFDIR ? folders : files).insert(name);

        // What is already in the folder: a link or a file where the entry needs a folder
        // would take the write elsewhere; a folder where a file goes cannot be replaced.
        qsizetype slash = -1;
        while (true) {
            slash = name.indexOf('/', slash + 1);
            const bool last = slash < 0;
            const QByteArray prefix = last ? name : name.left(slash);
            struct stat st;
            if (::fstatat(folderFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    break;
                return Fail(QStringLiteral("cannot examine %1: %2")
                                .arg(describe(prefix), QString::fromLocal8Bit(strerror(errno))));
            }
            if (last && type == AE_IFREG) {
                if (S_ISDIR(st.st_mode))
                    return Fail(QStringLiteral("%1 is a folder on disk").arg(describe(name)));
                break;
            }
            if (!S_ISDIR(st.st_mode))
                return Fail(QStringLiteral("%1 on disk is not a folder").arg(describe(prefix)));
            if (last)
                break;
        }
        // Reading the data through checks the compressed stream too.
        if (archive_read_data_skip(a.get()) != ARCHIVE_OK)
            return Fail(
                QStringLiteral("%1 is damaged: %2").arg(path, QString::fromLocal8Bit(archive_error_string(a.get()))));
    }
    if (r != ARCHIVE_EOF)
        return Fail(
            QStringLiteral("%1 is damaged: %2").arg(path, QString::fromLocal8Bit(archive_error_string(a.get()))));

    struct statvfs fs;
    if (::fstatvfs(folderFd, &fs) == 0 && qint64(fs.f_bavail) * qint64(fs.f_frsize) < total)
        return Fail(QStringLiteral("%1 bytes do not fit on the disk").arg(total));
    return true;
}

bool CPackInstaller::Extract(const QString& path, CStagedSwitch* change)
{
    // Everything is unpacked into a private folder inside the language folder (so on the same
    // file system) and switched in as a whole only then. The leading dot keeps it from being
    // taken for a language.
    if (!change->Stage())
        return Fail(change->errorString());
    const Fd previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<Unpacked> unpacked;
    bool ok;
    // The names are relative, so that links above the language folder (a linked /opt, say)
    // are not held against the pack. libarchive resolves them against the working folder.
    if (previous.get() < 0 || ::fchdir(change->StagingFd()) != 0)
        ok = Fail(QStringLiteral("cannot enter the folder to unpack into: %1").arg(lastError()));
    else
        ok = Unpack(path, &unpacked);
    if (previous.get() >= 0 && ::fchdir(previous.get()) != 0)
        qCWarning(lcUpdates) << "cannot return to the working folder:" << strerror(errno);
    if (!ok)
        return false;
    QList<CStagedSwitch::Entry> entries;
    for (const Unpacked& entry : std::as_const(unpacked))
        entries.append({entry.name, entry.isFolder});
    return change->Switch(entries) || Fail(change->errorString());
}

bool CPackInstaller::Unpack(const QString& path, QList<Unpacked>* unpacked)
{
    QString why;
    const Reader a = openArchive(path, &why);
    if (!a)
        return Fail(QStringLiteral("cannot read %1: %2").arg(path, why));
    const Writer disk(archive_write_disk_new());
    if (!disk)
        return Fail(QStringLiteral("out of memory"));
    // No owners, modes, times, ACLs or attributes from the archive; libarchive's own guards
    // against links, ".." and absolute names stay on behind the check above.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    bool ok = true;
    archive_entry* entry = nullptr;
    int r;
    while (ok && ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
        QByteArray name;
        const auto type = archive_entry_filetype(entry);
        if (!relativeName(archive_entry_pathname(entry), &name) || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            ok = Fail(QStringLiteral("the archive changed while it was unpacked"));
            break;
        }
        if (name.isEmpty())
            continue;
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        archive_entry_acl_clear(entry);
        archive_entry_xattr_clear(entry);
        archive_entry_set_fflags(entry, 0, 0);
        if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
            ok = Fail(QStringLiteral("cannot create %1: %2")
                          .arg(describe(name), QString::fromLocal8Bit(archive_error_string(disk.get()))));
            break;
        }
        unpacked->append({name, type == AE_IFDIR});
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((r = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
                ok = Fail(QStringLiteral("cannot write %1: %2")
                              .arg(describe(name), QString::fromLocal8Bit(archive_error_string(disk.get()))));
                break;
            }
        }
        if (ok && r != ARCHIVE_EOF)
            ok = Fail(QStringLiteral("cannot read %1: %2")
                          .arg(describe(name), QString::fromLocal8Bit(archive_error_string(a.get()))));
        if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK && ok)
            ok = Fail(QStringLiteral("cannot finish %1: %2")
                          .arg(describe(name), QString::fromLocal8Bit(archive_error_string(disk.get()))));
    }
    if (ok && r != ARCHIVE_EOF)
        ok = Fail(QStringLiteral("%1 is damaged: %2").arg(path, QString::fromLocal8Bit(archive_error_string(a.get()))));
    // Closing applies deferred folder settings, still relative to the working folder.
    if (archive_write_close(disk.get()) != ARCHIVE_OK && ok)
        ok = Fail(QStringLiteral("cannot complete the folders: %1")
                      .arg(QString::fromLocal8Bit(archive_error_string(disk.get()))));
    return ok;
}
