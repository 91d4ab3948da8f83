#include "ZipHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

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
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + u'/'));
}

bool writeFile(zip_t* archive, const Entry& entry, const QString& target, QString& error)
{
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, entry.mode);
    if (fd < 0) {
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
        total += zip_uint64_t(n);
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf.data() + done, size_t(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
    }
    ok = ::close(fd) == 0 && ok && total == entry.size;
    if (!ok) {
        ::unlink(native.constData());
        error = tr("Could not unpack %1.").arg(entry.path);
        return false;
    }
    // open() applied the umask; set the archive's permission bits without set-id bits.
    ::chmod(native.constData(), entry.mode);
    return true;
}

} // namespace

bool CZipHelper::UnzipToFolder(const CZorvaFilePath& zipFile, const CZorvaDirectoryPath& folder, CAtlString* error)
{
    QString message;
    auto fail = [&](const QString& text) {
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
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(tr("The archive %1 is damaged.").arg(zipFile.ToQString()));
        Entry e;
        e.index = zip_uint64_t(i);
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        QString name = QString::fromUtf8(st.name);
        name.replace(u'\\', u'/');
        if (!isSafeRelative(name))
            return fail(tr("The archive entry %1 would be unpacked outside the folder.").arg(name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t unixMode = 0;
        if (zip_file_get_external_attributes(archive.get(), e.index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            unixMode = mode_t(attributes >> 16);
        if (name.endsWith(u'/') || S_ISDIR(unixMode)) {
            e.kind = Entry::Directory;
            e.mode = 0755;
        } else if (S_ISLNK(unixMode)) {
            e.kind = Entry::Link;
            if (!readEntry(archive.get(), e.index, PATH_MAX, e.linkTarget))
                return fail(tr("The archive %1 is damaged.").arg(zipFile.ToQString()));
            // A relative target without ".." cannot leave the folder, even through other links.
            if (!isSafeRelative(QString::fromUtf8(e.linkTarget)) || e.linkTarget.contains('\0'))
                return fail(tr("The archive entry %1 would be unpacked outside the folder.").arg(name));
        } else if ((unixMode & 0777) != 0) {
            e.mode = unixMode & 0777;
        }
        e.path = QDir::cleanPath(name);
        entries.push_back(e);
    }

    const QString root = folder.ToQString();
    if (!QDir().mkpath(root))
        return fail(tr("Could not create %1.").arg(root));
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return fail(tr("Could not create %1.").arg(root));

    for (const Entry& e : entries) {
        const QString target = canonicalRoot + u'/' + e.path;
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent) || !isInside(canonicalRoot, parent))
            return fail(tr("Could not create %1.").arg(parent));
        switch (e.kind) {
        case Entry::Directory:
            if (!QDir().mkpath(target) || !isInside(canonicalRoot, target))
                return fail(tr("Could not create %1.").arg(target));
            break;
        case Entry::Link: {
            const QByteArray native = QFile::encodeName(target);
            struct stat st;
            if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
                ::unlink(native.constData());
            if (::symlink(e.linkTarget.constData(), native.constData()) != 0)
                return fail(tr("Could not create %1.").arg(target));
            break;
        }
        case Entry::File:
            if (!writeFile(archive.get(), e, target, message))
                return fail(message);
            break;
        }
    }
    return true;
}
