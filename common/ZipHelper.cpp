/*
 * Unpacks a zip archive, read with libzip, in two phases. UnzipToFolder first walks every entry
 * into Entry records, rejecting names and link targets that are absolute or hold a ".." component,
 * and checks the summed declared sizes against the process-wide Limits from currentLimits. Only
 * then does it unpack everything into a staging folder beside the destination through unpackAll.
 * It either renames that folder into place or, after canMerge approves the whole tree, moves its
 * contents in with merge.
 */
#include "common/ZipHelper.h"

#include "common/CommonLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One checked archive entry, built before anything is written: index is libzip's entry number,
// size the declared size that writeFile enforces, mode the permission bits a file is created with,
// and linkTarget the bytes a Link points at.
struct Entry
{
    zip_uint64_t index = 0;
    QString path; // relative, cleaned
    enum Kind
    {
        File,
        Directory,
        Link
    } kind = File;
    mode_t mode = 0644;
    zip_uint64_t size = 0;
    QByteArray linkTarget;
};

QString tr(const char* text)
{
    return QCoreApplication::translate("CZipHelper", text);
}

// A relative path without empty, "." or ".." components; empty when unacceptable.
bool isSafeRelative(const QString& path)
{
    // Empty components are skipped by the split, so "a//b/" passes, while a ".." anywhere fails,
    // for example "a/../b".
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString& part : parts) {
        if (part == u"..")
            return false;
    }
    return true;
}

bool readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t limit, QByteArray& out)
{
    // Reads in 4 KiB pieces and fails once the collected bytes exceed limit, so about one piece
    // more than limit is ever held; a read error also fails.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, index, 0), &zip_fclose);
    if (!file)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, qsizetype(n));
        if (zip_uint64_t(out.size()) > limit)
            return false;
    }
}

bool isInside(const QString& canonicalRoot, const QString& path)
{
    // canonicalFilePath resolves links and dots and is empty for a missing path, so a missing path
    // counts as outside; the added '/' keeps "/root2" from matching a root of "/root".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + u'/'));
}

// Folders are created with this mode and files get no more than it; the umask applies on top.
constexpr mode_t kFolderMode = 0755;

// Creates the folders of relative below root, each with kFolderMode; the result must
// resolve inside root.
bool makeFolders(const QString& canonicalRoot, const QString& relative)
{
    // EEXIST is accepted, so an existing folder is reused; the closing stat and isInside reject a
    // result that is not a folder or that resolves outside root through a link.
    QString path = canonicalRoot;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        path += u'/' + part;
        if (::mkdir(QFile::encodeName(path).constData(), kFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           isInside(canonicalRoot, path);
}

bool writeFile(zip_t* archive, const Entry& entry, const QString& target, QString& error)
{
    const QByteArray native = QFile::encodeName(target);
    // The mode is given at creation, so the umask applies; nothing group- or world-writable.
    const mode_t mode = entry.mode & kFolderMode;
    // With the mask, 0777 becomes 0755 and 0664 becomes 0644. O_NOFOLLOW refuses a link at the
    // last step, and O_TRUNC empties a file that an earlier entry with the same path wrote.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        qCWarning(lcCommon) << "Could not create" << target << std::strerror(errno);
        error = tr("Could not create %1.").arg(target);
        return false;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, entry.index, 0), &zip_fclose);
    bool ok = bool(file);
    zip_uint64_t total = 0;
    std::vector<char> buf(1 << 16);
    while (ok) {
        const zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // More data than the entry declares: the declared sizes are what the limits checked.
        if (zip_uint64_t(n) > entry.size - total) {
            qCWarning(lcCommon) << "Archive entry" << entry.path << "holds more than its declared" << entry.size
                                << "bytes";
            ok = false;
            break;
        }
        total += zip_uint64_t(n);
        // write may store fewer bytes than asked, so the loop resumes at done until the piece is
        // written; zero or an error stops it.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf.data() + done, size_t(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    // The close result counts, and total must equal the declared size, so an entry yielding fewer
    // bytes than declared also fails and its partial file is deleted.
    ok = ::close(fd) == 0 && ok && total == entry.size;
    if (!ok) {
        qCWarning(lcCommon) << "Could not unpack archive entry" << entry.path << "to" << target;
        ::unlink(native.constData());
        error = tr("Could not unpack %1.").arg(entry.path);
        return false;
    }
    return true;
}

// Filled from lstat, so a link is reported as existing but never as a folder, even when it points
// at one.
struct Node
{
    bool exists = false;
    bool isFolder = false; // a real folder, not a link to one
};

Node inspect(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISDIR(st.st_mode)};
}

QStringList children(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Whether everything below from can move into to: a folder may only meet a folder (then
// their contents are merged) and anything else may only replace something that is not a folder.
bool canMerge(const QString& from, const QString& to, QString& conflict)
{
    // Checks the whole staged tree before anything moves, so a deep conflict is found while the
    // destination is untouched; a missing target needs no further check.
    for (const QString& name : children(from)) {
        const QString source = from + u'/' + name;
        const QString target = to + u'/' + name;
        const Node staged = inspect(source);
        const Node present = inspect(target);
        if (!present.exists)
            continue;
        // A staged folder "lib" against an existing file or link "lib" conflicts; a staged file
        // against an existing file passes and later replaces it.
        if (staged.isFolder != present.isFolder) {
            conflict = target;
            return false;
        }
        if (staged.isFolder && !canMerge(source, target, conflict))
            return false;
    }
    return true;
}

bool merge(const QString& from, const QString& to, QString& failed)
{
    for (const QString& name : children(from)) {
        const QString source = from + u'/' + name;
        const QString target = to + u'/' + name;
        // canMerge has required an existing target of a staged folder to be a folder, so its
        // contents are merged; anything else is renamed, replacing what is there.
        if (inspect(source).isFolder && inspect(target).exists) {
            if (!merge(source, target, failed))
                return false;
            continue;
        }
        if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
            qCWarning(lcCommon) << "Could not move" << source << "to" << target << std::strerror(errno);
            failed = target;
            return false;
        }
    }
    return true;
}

// A new empty folder beside the destination, named after it.
QString makeStagingFolder(const QString& parent, const QString& name)
{
    // mkdir failing with EEXIST tries a new random name and any other error gives up; after 100
    // clashes an empty path is returned. Destination "/opt/app" gives a name like
    // "/opt/.app.unzip-1a2b3c".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = parent + QStringLiteral("/.") + name + QStringLiteral(".unzip-") +
                             QString::number(QRandomGenerator::global()->generate(), 16);
        if (::mkdir(QFile::encodeName(path).constData(), kFolderMode) == 0)
            return QFileInfo(path).canonicalFilePath();
        if (errno != EEXIST)
            break;
    }
    qCWarning(lcCommon) << "Could not create a staging folder in" << parent << std::strerror(errno);
    return {};
}

CZipHelper::Limits& currentLimits()
{
    // One Limits for the whole process, created with the class defaults on first use; limits and
    // setLimits read and replace it.
    static CZipHelper::Limits limits;
    return limits;
}

// Unpacks the checked entries below the (canonical, empty) staging folder.
bool unpackAll(zip_t* archive, const std::vector<Entry>& entries, const QString& canonicalRoot, QString& message)
{
    for (const Entry& e : entries) {
        const QString target = canonicalRoot + u'/' + e.path;
        const QString parent = QFileInfo(target).path();
        // Parent folders are created before each entry, whether or not the archive also lists them
        // as folder entries.
        if (!makeFolders(canonicalRoot, QFileInfo(e.path).path())) {
            qCWarning(lcCommon) << "Could not create folder" << parent;
            message = tr("Could not create %1.").arg(parent);
            return false;
        }
        switch (e.kind) {
        case Entry::Directory:
            if (!makeFolders(canonicalRoot, e.path)) {
                qCWarning(lcCommon) << "Could not create folder" << target;
                message = tr("Could not create %1.").arg(target);
                return false;
            }
            break;
        case Entry::Link: {
            const QByteArray native = QFile::encodeName(target);
            struct stat st;
            // symlink does not replace an existing path, so a non-folder there is removed first;
            // an existing folder is kept and symlink then fails.
            if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
                ::unlink(native.constData());
            if (::symlink(e.linkTarget.constData(), native.constData()) != 0) {
                qCWarning(lcCommon) << "Could not create link" << target << std::strerror(errno);
                message = tr("Could not create %1.").arg(target);
                return false;
            }
            break;
        }
        case Entry::File:
            if (!writeFile(archive, e, target, message))
                return false;
            break;
        }
    }
    return true;
}

} // namespace

CZipHelper::Limits CZipHelper::limits()
{
    return currentLimits();
}

void CZipHelper::setLimits(const Limits& limits)
{
    currentLimits() = limits;
}

bool CZipHelper::UnzipToFolder(const CZorvaFilePath& zipFile, const CZorvaDirectoryPath& folder, CAtlString* error)
{
    QString message;
    // Logs both paths, reports through error when given, and returns false, so each check can
    // write return fail(...).
    auto fail = [&](const QString& text) {
        qCWarning(lcCommon) << "Could not unzip" << zipFile.ToQString() << "into" << folder.ToQString() << ":" << text;
        if (error)
            *error = CAtlString(text);
        return false;
    };

    int zerr = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(zipFile.ToQString()).constData(), ZIP_RDONLY, &zerr), &zip_discard);
    if (!archive)
        return fail(tr("Could not open the archive %1.").arg(zipFile.ToQString()));

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || quint64(count) > currentLimits().maxEntries)
        return fail(tr("The archive %1 would unpack to more than it may.").arg(zipFile.ToQString()));
    std::vector<Entry> entries;
    zip_uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(tr("The archive %1 is damaged.").arg(zipFile.ToQString()));
        Entry e;
        e.index = zip_uint64_t(i);
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // The sum saturates at the largest value instead of wrapping, so a huge declared size
        // still fails the total check.
        declared = e.size > std::numeric_limits<zip_uint64_t>::max() - declared
                       ? std::numeric_limits<zip_uint64_t>::max()
                       : declared + e.size;
        QString name = QString::fromUtf8(st.name);
        // Backslashes become slashes before the check, so a name like "..\x" is caught as a ".."
        // component.
        name.replace(u'\\', u'/');
        if (!isSafeRelative(name))
            return fail(tr("The archive entry %1 would be unpacked outside the folder.").arg(name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t unixMode = 0;
        // Unix attributes keep the stat mode in the upper 16 bits; from other systems no mode is
        // taken, and the entry is a file unless its name ends with '/'.
        if (zip_file_get_external_attributes(archive.get(), e.index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            unixMode = mode_t(attributes >> 16);
        if (name.endsWith(u'/') || S_ISDIR(unixMode)) {
            e.kind = Entry::Directory;
            e.mode = kFolderMode;
        } else if (S_ISLNK(unixMode)) {
            e.kind = Entry::Link;
            if (!readEntry(archive.get(), e.index, PATH_MAX, e.linkTarget))
                return fail(tr("The archive %1 is damaged.").arg(zipFile.ToQString()));
            // A relative target without ".." cannot leave the folder, even through other links.
            if (!isSafeRelative(QString::fromUtf8(e.linkTarget)) || e.linkTarget.contains('\0'))
                return fail(tr("The archive entry %1 would be unpacked outside the folder.").arg(name));
        } else if ((unixMode & 0777) != 0) {
            // Only the nine permission bits are kept, so set-id and sticky bits never reach
            // writeFile; a zero leaves the default 0644.
            e.mode = unixMode & 0777;
        }
        // cleanPath folds "." and repeated slashes, so "a/./b//c" is stored as "a/b/c", and a
        // folder's trailing slash is dropped.
        e.path = QDir::cleanPath(name);
        entries.push_back(e);
    }

    // The declared sizes bound what is written, so bounding them bounds the whole unpacking.
    const Limits limits = currentLimits();
    const quint64 archiveSize = quint64(std::max<qint64>(QFileInfo(zipFile.ToQString()).size(), 1));
    // The archive size is at least 1, so the division cannot be by zero. With the defaults, a 1
    // MiB archive declaring 200 MiB is above ratioFloor with ratio 200, not below 100, and fails;
    // a 1 KiB archive declaring 512 KiB stays under ratioFloor and passes.
    if (declared > limits.maxTotalSize || (declared > limits.ratioFloor && declared / archiveSize >= limits.maxRatio))
        return fail(tr("The archive %1 would unpack to more than it may.").arg(zipFile.ToQString()));

    // Unpack beside the destination (same file system, so moving is renaming), into a
    // folder that follows the destination when that is a link.
    const QString root = QDir::cleanPath(QDir::current().absoluteFilePath(folder.ToQString()));
    const Node rootNode = inspect(root);
    QString destination;
    // An existing destination is followed to its canonical folder, so unpacking lands where a link
    // points; for a missing one the parent is created and the name is joined below its canonical
    // path.
    if (rootNode.exists) {
        destination = QFileInfo(root).canonicalFilePath();
        if (destination.isEmpty() || !QFileInfo(destination).isDir())
            return fail(tr("Could not create %1.").arg(root));
    } else {
        const QString parent = QFileInfo(root).path();
        if (!QDir().mkpath(parent) || QFileInfo(parent).canonicalFilePath().isEmpty())
            return fail(tr("Could not create %1.").arg(root));
        destination = QFileInfo(parent).canonicalFilePath() + u'/' + QFileInfo(root).fileName();
    }
    const QString staging = makeStagingFolder(QFileInfo(destination).path(), QFileInfo(destination).fileName());
    if (staging.isEmpty())
        return fail(tr("Could not create %1.").arg(root));
    const auto discardStaging = [&] { QDir(staging).removeRecursively(); };

    if (!unpackAll(archive.get(), entries, staging, message)) {
        discardStaging();
        return fail(message);
    }
    // A still missing destination takes the whole staging folder in one rename, so nothing partial
    // appears under its name.
    if (!inspect(destination).exists) {
        if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(destination).constData()) != 0) {
            discardStaging();
            return fail(tr("Could not create %1.").arg(destination));
        }
        return true;
    }
    QString conflict;
    if (!canMerge(staging, destination, conflict)) {
        discardStaging();
        return fail(tr("Could not create %1.").arg(conflict));
    }
    const bool merged = merge(staging, destination, conflict);
    discardStaging();
    if (!merged)
        return fail(tr("Could not create %1.").arg(conflict));
    return true;
}
