#include "common/FolderFile.h"

#include "common/CommonLog.h"
#include "common/FileManipulator.h"
#include "common/UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = UniqueFd;

bool fail(QString* why, const QString& text)
{
    qCWarning(lcCommon) << text;
    if (why)
        *why = text;
    return false;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

QByteArray temporaryName(const QByteArray& name)
{
    static std::random_device device;
    static std::mt19937_64 generator(device());
    return '.' + name + '.' + QByteArray::number(quint64(generator()), 36) + ".tmp";
}

} // namespace

bool FolderFile::IsPlainName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'.'))
        return false;
    // By code point: a letter outside the basic plane is two UTF-16 units.
    for (const char32_t c : name.toUcs4()) {
        if (!(QChar::isLetterOrNumber(c) || c == U'_' || c == U'-' || c == U'.'))
            return false;
    }
    return true;
}

bool FolderFile::Replace(const QString& folder, const QString& name, const QByteArray& bytes, QString* why)
{
    const QString shown = folder + u'/' + name;
    if (!IsPlainName(name))
        return fail(why, QStringLiteral("not a plain file name: %1").arg(shown));
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return fail(why, QStringLiteral("cannot open the folder %1: %2").arg(folder, errnoText()));
    const QByteArray target = QFile::encodeName(name);

    mode_t mode = 0644;
    struct stat st;
    if (::fstatat(dir.get(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link or a folder in the file's place was not put there by us; renaming over a
        // link replaces the link, never its target, so only a folder stops us.
        if (S_ISDIR(st.st_mode))
            return fail(why, QStringLiteral("%1 is a folder").arg(shown));
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 0755;
    }

    QByteArray temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = temporaryName(target);
        raw = ::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST)
            break;
    }
    if (raw < 0)
        return fail(why, QStringLiteral("cannot create a file beside %1: %2").arg(shown, errnoText()));
    const Fd out(raw);
    // The mode asked for at creation is cut by the umask; an existing file keeps its own.
    bool ok = writeAll(out.get(), bytes) && (mode == 0644 || ::fchmod(out.get(), mode) == 0) && ::fsync(out.get()) == 0;
    if (ok)
        ok = ::renameat(dir.get(), temporary.constData(), dir.get(), target.constData()) == 0;
    if (!ok) {
        const QString reason = errnoText();
        ::unlinkat(dir.get(), temporary.constData(), 0);
        return fail(why, QStringLiteral("cannot replace %1: %2").arg(shown, reason));
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(dir.get());
    return true;
}

bool FolderFile::ReplacePath(const QString& path, const QByteArray& bytes, QString* why)
{
    const QFileInfo info(path);
    return Replace(info.absolutePath(), info.fileName(), bytes, why);
}

bool FolderFile::Read(const QString& path, qint64 limit, QByteArray* bytes, QString* why)
{
    const Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(why, QStringLiteral("cannot open %1: %2").arg(path, errnoText()));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(why, QStringLiteral("%1 is not a regular file").arg(path));
    if (st.st_size > limit)
        return fail(why, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(why, QStringLiteral("cannot read %1: %2").arg(path, errnoText()));
        if (n == 0)
            break;
        if (data.size() + n > limit)
            return fail(why, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit));
        data.append(chunk, qsizetype(n));
    }
    *bytes = data;
    return true;
}

bool FolderFile::IsTrustedFile(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || CDirectoryManipulator::TrustedFolderPath(QFileInfo(canonical).path()).isEmpty())
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
