#include "common/FileManipulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool CDirectoryManipulator::CreateDirectory(const CZorvaDirectoryPath& folder)
{
    return folder.CreateDirectoryPath();
}

bool CDirectoryManipulator::RemoveDirectoryAndContents(const CZorvaDirectoryPath& folder)
{
    if (folder.IsEmpty())
        return false;
    const QByteArray native = QFile::encodeName(folder.ToQString());
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    // A link in the folder's place: removing through it would empty someone else's folder.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;
    // QDir::removeRecursively deletes links inside the tree without descending into them.
    return QDir(folder.ToQString()).removeRecursively();
}

QString CDirectoryManipulator::TrustedFolderPath(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(u'/'))
        return QString();
    const uid_t us = ::geteuid();
    QString path = canonical;
    for (;;) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QString();
        const bool trustedOwner = st.st_uid == 0 || st.st_uid == us;
        const bool othersMayRename = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
        if (!trustedOwner || othersMayRename)
            return QString();
        if (path == u"/")
            return canonical;
        const int slash = path.lastIndexOf(u'/');
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
}

long CFileManipulator::ReadFileIntoBuffer(const CZorvaFilePath& file, std::unique_ptr<unsigned char[]>& buffer)
{
    QFile f(file.ToQString());
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read to the end rather than trusting size(): special files report 0.
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return -1;
    buffer.reset(new unsigned char[size_t(data.size()) + 1]);
    std::memcpy(buffer.get(), data.constData(), size_t(data.size()));
    buffer[size_t(data.size())] = 0;
    return long(data.size());
}

bool CFileManipulator::ReadAsciiFileIntoAsciiString(const CZorvaFilePath& file, CAtlStringA& text)
{
    std::unique_ptr<unsigned char[]> buffer;
    const long length = ReadFileIntoBuffer(file, buffer);
    if (length < 0)
        return false;
    text = CAtlStringA(reinterpret_cast<const char*>(buffer.get()), int(length));
    return true;
}
