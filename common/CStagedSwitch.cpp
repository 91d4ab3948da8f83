/*
 * Replaces a set of files inside a folder so that an interrupted replacement can be undone. Open
 * takes an exclusive lock on the folder and rolls back or removes staging folders left by an
 * earlier run. Stage makes a randomly named staging folder with new and old subfolders, and the
 * files to install must be under new before Switch. Switch then plans each entry, keeps the files
 * it replaces in old, writes a journal, renames the staged files into place and flushes; a failure
 * after the journal rolls back from it, and the destructor or the next Open retries when that
 * fails.
 */
#include "common/CStagedSwitch.h"

#include "common/CommonLog.h"
#include "common/UniqueFd.h"

#include <QRandomGenerator>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Null unless set through SetStepHook; Apply reads it once before each file rename.
std::atomic<CStagedSwitch::StepHook> g_stepHook{nullptr};

const char kJournal[] = "journal";
const char kJournalDraft[] = "journal.new";
const char kNew[] = "new";
const char kOld[] = "old";
// A journal is this header, then one record per planned item (its kind letter D, N or F, its name
// and a NUL byte), then E and a newline; RecoverStaging rejects anything else.
const QByteArray kJournalHeader = QByteArrayLiteral("zr-staged-switch 1\n");
// Far above any pack's list of names; a journal beyond it is not ours.
constexpr qint64 kMaxJournalBytes = qint64(64) << 20;

QString lastError()
{
    // Reads errno, so it has to run before any other call that could change it; the saved and
    // restored errno values in this file keep that so.
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString describe(const QByteArray& name)
{
    return QString::fromLocal8Bit(name);
}

using Fd = UniqueFd;

void closeFd(int& fd)
{
    // Setting -1 makes a second call a no-op, as happens when RemoveStaging has already closed a
    // descriptor that the destructor closes again.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The pieces of a relative name; false for an absolute name, an empty piece, "." or "..".
bool splitName(const QByteArray& name, QList<QByteArray>* parts)
{
    *parts = name.split('/');
    // parts is filled even when the name fails; "a//b", "/a" (its first piece is empty) and "a/.."
    // all fail.
    if (name.isEmpty())
        return false;
    for (const QByteArray& part : std::as_const(*parts)) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// Opens the first count pieces below rootFd as folders, never through a link; with create,
// what is missing is made (0755 less the umask). -1 with errno set otherwise.
int openPieces(int rootFd, const QList<QByteArray>& parts, qsizetype count, bool create)
{
    // Works on a duplicate so rootFd stays open; each step closes the folder it came from and
    // keeps only the next, and a count of 0 returns just the duplicate.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (qsizetype i = 0; i < count && fd >= 0; ++i) {
        const char* piece = parts.at(i).constData();
        // EEXIST is accepted because the piece may already be there; the openat below still
        // refuses it if it is a link or not a folder.
        if (create && ::mkdirat(fd, piece, 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        const int next = ::openat(fd, piece, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved so that closing the previous folder cannot overwrite the error of openat.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// The folder that holds name below rootFd, and the name's last piece.
int openParent(int rootFd, const QByteArray& name, bool create, QByteArray* base)
{
    QList<QByteArray> parts;
    if (!splitName(name, &parts)) {
        errno = EINVAL;
        return -1;
    }
    *base = parts.last();
    // Opens all pieces but the last: for "a/b/c", base becomes "c" and the result is the folder
    // a/b.
    return openPieces(rootFd, parts, parts.size() - 1, create);
}

// Removes name below parentFd and everything in it, following no link.
bool removeTree(int parentFd, const char* name)
{
    // A name that cannot be opened as a folder, a file or a link refused by O_NOFOLLOW, is
    // unlinked as a plain entry.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return ::unlinkat(parentFd, name, 0) == 0;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Each entry is first unlinked as a file; EISDIR marks a subfolder, which is emptied
        // recursively. A failure is remembered, but the rest is still removed.
        if (::unlinkat(fd, e->d_name, 0) != 0)
            ok = (errno == EISDIR && removeTree(fd, e->d_name)) && ok;
    }
    ::closedir(dir);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

bool writeAll(int fd, const QByteArray& data)
{
    // Retries on EINTR and continues after short writes; a write of 0 counts as failure so the
    // loop cannot spin.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A copy of a regular file where a hard link cannot be made (a file system without them).
bool copyFile(int fromParent, const char* from, int toParent, const char* to)
{
    const Fd in(::openat(fromParent, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_EXCL refuses a target that already exists.
    const Fd out(::openat(toParent, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0)
        return false;
    char chunk[64 * 1024];
    while (true) {
        const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(out.get(), QByteArray::fromRawData(chunk, n)))
            return false;
    }
    // Set again because the mode given at creation is reduced by the umask.
    return ::fchmod(out.get(), st.st_mode & 0777) == 0;
}

bool readJournal(int stagingFd, QByteArray* text)
{
    const Fd fd(::openat(stagingFd, kJournal, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // Refuses a link, a non-regular file or one over the limit; the loop bound below also stops a
    // file that grows while it is being read.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes)
        return false;
    text->clear();
    char chunk[64 * 1024];
    while (text->size() <= kMaxJournalBytes) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(chunk, n);
    }
    return false;
}

} // namespace

void CStagedSwitch::SetStepHook(StepHook hook)
{
    g_stepHook = hook;
}

CStagedSwitch::CStagedSwitch(const QByteArray& prefix) : m_prefix(prefix) {}

CStagedSwitch::~CStagedSwitch()
{
    // A journal still recorded means Switch stopped between WriteJournal and Finish, so it is
    // rolled back here and the journal removed. If either step fails, the staging folder and its
    // journal stay for the next Open to recover; in every other case the staging folder is
    // removed.
    if (m_stagingFd >= 0 && !m_journaled.isEmpty() &&
        !(RollBack(m_stagingFd, m_journaled) && ::unlinkat(m_stagingFd, kJournal, 0) == 0))
        qCWarning(lcCommon) << "cannot undo an unfinished switch; the next install will try again";
    else
        RemoveStaging();
    closeFd(m_newFd);
    closeFd(m_oldFd);
    closeFd(m_stagingFd);
    closeFd(m_folderFd);
}

bool CStagedSwitch::Fail(const QString& why)
{
    // Keeps the reason for the caller and returns false, so callers can end with return Fail.
    m_error = why;
    qCWarning(lcCommon) << "staged switch:" << why;
    return false;
}

bool CStagedSwitch::IsOurStagingName(const char* name) const
{
    const qsizetype length = qsizetype(std::strlen(name));
    // A staging name is the prefix followed by exactly six ASCII letters or digits, as Stage makes
    // them; with a 4-byte prefix only 10-byte names can match.
    if (length != m_prefix.size() + 6 || std::strncmp(name, m_prefix.constData(), size_t(m_prefix.size())) != 0)
        return false;
    for (qsizetype i = m_prefix.size(); i < length; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool CStagedSwitch::Open(int folderFd)
{
    closeFd(m_folderFd);
    // A description of our own: the lock goes with it, whatever the caller does with its own.
    m_folderFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return Fail(QStringLiteral("cannot open the folder: %1").arg(lastError()));
    // Released by the kernel when the holder dies, so a killed install never blocks the next.
    if (::flock(m_folderFd, LOCK_EX | LOCK_NB) != 0)
        return Fail(errno == EWOULDBLOCK ? QStringLiteral("another installation is running in this folder")
                                         : QStringLiteral("cannot lock the folder: %1").arg(lastError()));

    // Names are collected first and handled after closedir, since recovery removes entries from
    // the folder being listed.
    QList<QByteArray> stale;
    {
        // The duplicate shares its file offset with m_folderFd, hence the rewinddir; closedir also
        // closes fd.
        const int fd = ::fcntl(m_folderFd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return Fail(QStringLiteral("cannot list the folder: %1").arg(lastError()));
        }
        ::rewinddir(dir);
        while (const dirent* e = ::readdir(dir)) {
            if (IsOurStagingName(e->d_name))
                stale << QByteArray(e->d_name);
        }
        ::closedir(dir);
    }
    for (const QByteArray& name : std::as_const(stale)) {
        struct stat st;
        // Only what we made: a folder, ours, not a link to one.
        if (::fstatat(m_folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            qCWarning(lcCommon) << "left alone, not a staging folder of ours:" << name;
            continue;
        }
        // A staging folder that cannot be recovered stops Open, so no new switch starts over an
        // unfinished one.
        if (!RecoverStaging(name))
            return false;
    }
    return true;
}

bool CStagedSwitch::RecoverStaging(const QByteArray& name)
{
    const Fd stagingFd(::openat(m_folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (stagingFd.get() < 0)
        return Fail(QStringLiteral("cannot open %1: %2").arg(describe(name), lastError()));
    struct stat st;
    // A journal means files may have been renamed; without one (ENOENT) nothing in the folder was
    // touched and the staging folder only needs removing.
    if (::fstatat(stagingFd.get(), kJournal, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        QByteArray text;
        QList<QByteArray> records;
        if (readJournal(stagingFd.get(), &text) && text.startsWith(kJournalHeader))
            records = text.mid(kJournalHeader.size()).split('\0');
        // A journal holding just the header splits into one empty record, which is not the end
        // marker, so it counts as damaged.
        if (records.isEmpty() || records.last() != "E\n")
            return Fail(QStringLiteral("the journal in %1 is damaged").arg(describe(name)));
        records.removeLast();
        QList<Planned> plan;
        for (const QByteArray& record : std::as_const(records)) {
            QList<QByteArray> parts;
            // Each record must be one kind letter among F, N and D plus a relative name; the plan
            // is rebuilt in the order it was written, which RollBack walks backwards.
            if (record.size() < 2 || !QByteArrayLiteral("FND").contains(record.at(0)) ||
                !splitName(record.mid(1), &parts))
                return Fail(QStringLiteral("the journal in %1 is damaged").arg(describe(name)));
            plan.append({record.mid(1), record.at(0)});
        }
        qCWarning(lcCommon) << "rolling back an unfinished switch in" << name;
        if (!RollBack(stagingFd.get(), plan))
            return false;
        // Done with it: rolling back twice could take files a later install put there.
        if (::unlinkat(stagingFd.get(), kJournal, 0) != 0 || ::fsync(stagingFd.get()) != 0)
            return Fail(QStringLiteral("cannot close the journal in %1: %2").arg(describe(name), lastError()));
    } else if (errno != ENOENT) {
        return Fail(QStringLiteral("cannot examine %1: %2").arg(describe(name), lastError()));
    }
    // Only logged: the switch is undone by now, and a folder left over is found again at the next
    // Open.
    if (!removeTree(m_folderFd, name.constData()))
        qCWarning(lcCommon) << "cannot remove the staging folder" << name << lastError();
    return true;
}

bool CStagedSwitch::Stage()
{
    if (m_folderFd < 0)
        return Fail(QStringLiteral("no folder to stage in"));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // bounded gets 62, leaving out the null at the end of letters; EEXIST tries another name, up
    // to 100 times, while any other error stops.
    for (int attempt = 0; attempt < 100 && m_stagingFd < 0; ++attempt) {
        QByteArray name = m_prefix;
        for (int i = 0; i < 6; ++i)
            name.append(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
        // Mode 0700 limits the staging folder to its owner; Open later recovers only folders owned
        // by the effective user.
        if (::mkdirat(m_folderFd, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return Fail(QStringLiteral("cannot prepare a folder to unpack into: %1").arg(lastError()));
        }
        m_stagingName = name;
        m_stagingFd = ::openat(m_folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_stagingFd < 0)
            return Fail(QStringLiteral("cannot open %1: %2").arg(describe(name), lastError()));
    }
    if (m_stagingFd < 0)
        return Fail(QStringLiteral("cannot find a free name to unpack into"));
    for (const char* sub : {kNew, kOld}) {
        if (::mkdirat(m_stagingFd, sub, 0700) != 0)
            return Fail(QStringLiteral("cannot prepare a folder to unpack into: %1").arg(lastError()));
    }
    m_newFd = ::openat(m_stagingFd, kNew, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    m_oldFd = ::openat(m_stagingFd, kOld, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_newFd < 0 || m_oldFd < 0)
        return Fail(QStringLiteral("cannot open the staging folder: %1").arg(lastError()));
    return true;
}

bool CStagedSwitch::Plan(const QList<Entry>& entries, QList<Planned>* plan)
{
    // Its device is compared with each existing folder, because the renames must stay on one file
    // system.
    struct stat staging;
    if (::fstat(m_stagingFd, &staging) != 0)
        return Fail(QStringLiteral("cannot examine the staging folder: %1").arg(lastError()));
    QSet<QByteArray> seenFolders;
    QSet<QByteArray> seenFiles;
    QSet<QByteArray> missing; // folders the switch makes
    // Folders come first in the plan, parents before children as the prefixes grow, so Apply
    // creates them before renaming files into them, and RollBack, walking backwards, removes files
    // before their folders.
    QList<Planned> folders;
    QList<Planned> files;
    for (const Entry& entry : entries) {
        QList<QByteArray> parts;
        if (!splitName(entry.name, &parts))
            return Fail(QStringLiteral("%1 is not a name inside the folder").arg(describe(entry.name)));
        if (IsOurStagingName(parts.first().constData()))
            return Fail(QStringLiteral("%1 takes the name of a staging folder").arg(describe(entry.name)));
        // For a file, its own last piece is not a folder to check.
        const qsizetype folderPieces = entry.isFolder ? parts.size() : parts.size() - 1;
        QByteArray prefix;
        for (qsizetype i = 0; i < folderPieces; ++i) {
            prefix += (i ? "/" : "") + parts.at(i);
            if (seenFolders.contains(prefix))
                continue;
            seenFolders.insert(prefix);
            struct stat st;
            // The parent of "a/b" is "a"; that of "a" is the empty name, which is never in
            // missing.
            const QByteArray parent = prefix.left(qMax(prefix.lastIndexOf('/'), qsizetype(0)));
            // Below a folder the switch makes nothing exists yet, so no stat is needed: for
            // "a/b.txt" with a missing, the plan becomes D a then N a/b.txt.
            const bool absent =
                missing.contains(parent) ||
                (::fstatat(m_folderFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
            if (absent) {
                missing.insert(prefix);
                folders.append({prefix, 'D'});
                continue;
            }
            if (::fstatat(m_folderFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Fail(QStringLiteral("cannot examine %1: %2").arg(describe(prefix), lastError()));
            if (!S_ISDIR(st.st_mode))
                return Fail(QStringLiteral("%1 on disk is not a folder").arg(describe(prefix)));
            // A rename cannot cross into another file system: found now, before anything moved.
            if (st.st_dev != staging.st_dev)
                return Fail(QStringLiteral("%1 is on another file system").arg(describe(prefix)));
        }
        // A name listed twice is planned once.
        if (entry.isFolder || seenFiles.contains(entry.name))
            continue;
        seenFiles.insert(entry.name);
        struct stat st;
        QByteArray base;
        // Every file must already be a regular file under new, not a link or a folder.
        const Fd staged(openParent(m_newFd, entry.name, false, &base));
        if (staged.get() < 0 || ::fstatat(staged.get(), base.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return Fail(QStringLiteral("%1 was not staged as a file").arg(describe(entry.name)));
        const QByteArray parent = entry.name.left(qMax(entry.name.lastIndexOf('/'), qsizetype(0)));
        // The errno test is reached only when the parent exists and fstatat failed, so errno is
        // still the one fstatat set.
        if (missing.contains(parent) || ::fstatat(m_folderFd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!missing.contains(parent) && errno != ENOENT)
                return Fail(QStringLiteral("cannot examine %1: %2").arg(describe(entry.name), lastError()));
            files.append({entry.name, 'N'});
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return Fail(QStringLiteral("%1 is a folder on disk").arg(describe(entry.name)));
        files.append({entry.name, 'F'});
    }
    *plan = folders + files;
    return true;
}

bool CStagedSwitch::Backup(const QList<Planned>& plan)
{
    for (const Planned& item : plan) {
        // Only files that replace something need a backup; N and D items have no previous version.
        if (item.kind != 'F')
            continue;
        QByteArray base;
        const Fd from(openParent(m_folderFd, item.name, false, &base));
        // Both calls set base to the same last piece; this one creates the subfolders of old as
        // needed.
        const Fd to(openParent(m_oldFd, item.name, true, &base));
        if (from.get() < 0 || to.get() < 0)
            return Fail(QStringLiteral("cannot keep the previous %1: %2").arg(describe(item.name), lastError()));
        // A second name for the previous file: the file itself stays where it is until the switch.
        if (::linkat(from.get(), base.constData(), to.get(), base.constData(), 0) == 0)
            continue;
        // Kept so that a failed copy still reports why the link failed.
        const int saved = errno;
        if (copyFile(from.get(), base.constData(), to.get(), base.constData()))
            continue;
        errno = saved;
        return Fail(QStringLiteral("cannot keep the previous %1: %2").arg(describe(item.name), lastError()));
    }
    return true;
}

bool CStagedSwitch::WriteJournal(int stagingFd, const QList<Planned>& plan)
{
    QByteArray text = kJournalHeader;
    for (const Planned& item : plan)
        text += item.kind + item.name + '\0';
    text += "E\n";
    // Written aside and renamed: a journal is there whole or not at all.
    const Fd fd(
        ::openat(stagingFd, kJournalDraft, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    // The draft is flushed before the rename so the content is on disk before the name appears,
    // and the staging folder is flushed so the rename itself lasts.
    if (fd.get() < 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::renameat(stagingFd, kJournalDraft, stagingFd, kJournal) != 0 || ::fsync(stagingFd) != 0)
        return Fail(QStringLiteral("cannot write the journal: %1").arg(lastError()));
    return true;
}

bool CStagedSwitch::Apply(const QList<Planned>& plan)
{
    // Counts file renames only, from 0; folder items never reach the hook.
    int step = 0;
    for (const Planned& item : plan) {
        if (item.kind == 'D') {
            QByteArray base;
            const Fd parent(openParent(m_folderFd, item.name, false, &base));
            // EEXIST is tolerated so a folder made in the meantime does not fail the switch.
            if (parent.get() < 0 || (::mkdirat(parent.get(), base.constData(), 0755) != 0 && errno != EEXIST))
                return Fail(QStringLiteral("cannot create %1: %2").arg(describe(item.name), lastError()));
            continue;
        }
        QByteArray base;
        const Fd from(openParent(m_newFd, item.name, false, &base));
        // Both calls set base to the same last piece.
        const Fd to(openParent(m_folderFd, item.name, false, &base));
        const StepHook hook = g_stepHook;
        // A hook returning false fails this step as if the rename had failed with EXDEV, leaving
        // the earlier renames for the rollback.
        if (hook && !hook(step)) {
            errno = EXDEV;
            return Fail(QStringLiteral("cannot put %1 in place: %2").arg(describe(item.name), lastError()));
        }
        ++step;
        // Renaming replaces a link left at the file's place, never what it points to.
        if (from.get() < 0 || to.get() < 0 || ::renameat(from.get(), base.constData(), to.get(), base.constData()) != 0)
            return Fail(QStringLiteral("cannot put %1 in place: %2").arg(describe(item.name), lastError()));
    }
    return true;
}

// Puts back what a switch changed. A file still staged was never switched; one switched gets
// its previous version back or, where it was new, is removed. Safe to repeat until the journal is gone.
bool CStagedSwitch::RollBack(int stagingFd, const QList<Planned>& plan)
{
    // Opened from stagingFd rather than taken from the members, so the same code serves a staging
    // folder found by Open.
    const Fd newFd(::openat(stagingFd, kNew, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd oldFd(::openat(stagingFd, kOld, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (newFd.get() < 0 || oldFd.get() < 0)
        return Fail(QStringLiteral("cannot open the staging folder to undo a switch: %1").arg(lastError()));
    // Failures are recorded in ok, but the walk goes on so that as much as possible is put back.
    bool ok = true;
    QSet<QByteArray> flush;
    // Backwards, so files are handled before the folders the switch made for them.
    for (qsizetype i = plan.size(); i-- > 0;) {
        const Planned& item = plan.at(i);
        QByteArray base;
        if (item.kind == 'D') {
            const Fd parent(openParent(m_folderFd, item.name, false, &base));
            // Only while empty: whatever else is in it now is not ours to drop.
            if (parent.get() >= 0)
                ::unlinkat(parent.get(), base.constData(), AT_REMOVEDIR);
            continue;
        }
        struct stat st;
        const Fd staged(openParent(newFd.get(), item.name, false, &base));
        // Still present under new means Apply never renamed it, so its target was never touched.
        if (staged.get() >= 0 && ::fstatat(staged.get(), base.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const Fd target(openParent(m_folderFd, item.name, false, &base));
        if (target.get() < 0) {
            // A new file whose folder is already gone was never placed, or went with that folder.
            if (item.kind == 'N' && (errno == ENOENT || errno == ENOTDIR))
                continue;
            ok = Fail(QStringLiteral("cannot undo %1: %2").arg(describe(item.name), lastError()));
            continue;
        }
        if (item.kind == 'N') {
            if (::unlinkat(target.get(), base.constData(), 0) != 0 && errno != ENOENT)
                ok = Fail(QStringLiteral("cannot remove the new %1: %2").arg(describe(item.name), lastError()));
        } else {
            const Fd kept(openParent(oldFd.get(), item.name, false, &base));
            // No backup left means it was put back already.
            if (kept.get() >= 0 && ::renameat(kept.get(), base.constData(), target.get(), base.constData()) != 0 &&
                errno != ENOENT)
                ok = Fail(QStringLiteral("cannot put back the previous %1: %2").arg(describe(item.name), lastError()));
        }
        // Parents of the touched files are flushed once each after the loop; the root appears as
        // the empty name.
        flush.insert(item.name.left(qMax(item.name.lastIndexOf('/'), qsizetype(0))));
    }
    for (const QByteArray& folder : std::as_const(flush)) {
        // The empty name stands for the folder itself, which is duplicated rather than opened.
        const Fd fd(folder.isEmpty()
                        ? ::fcntl(m_folderFd, F_DUPFD_CLOEXEC, 0)
                        : ::openat(m_folderFd, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0 && ::fsync(fd.get()) != 0)
            qCWarning(lcCommon) << "cannot flush" << folder << lastError();
    }
    return ok;
}

bool CStagedSwitch::Finish(int stagingFd, const QList<Planned>& plan)
{
    // The renames must be on disk before the journal that could undo them goes.
    QSet<QByteArray> flushed;
    for (const Planned& item : plan) {
        const QByteArray parent = item.name.left(qMax(item.name.lastIndexOf('/'), qsizetype(0)));
        // Each distinct parent folder of a file is flushed only once.
        if (item.kind == 'D' || flushed.contains(parent))
            continue;
        flushed.insert(parent);
        QByteArray base;
        const Fd fd(openParent(m_folderFd, item.name, false, &base));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0)
            return Fail(QStringLiteral("cannot flush the folder of %1: %2").arg(describe(item.name), lastError()));
    }
    // The root is flushed too before the journal goes; once the journal is unlinked, no rollback
    // is possible.
    if (::fsync(m_folderFd) != 0 || ::unlinkat(stagingFd, kJournal, 0) != 0 || ::fsync(stagingFd) != 0)
        return Fail(QStringLiteral("cannot complete the switch: %1").arg(lastError()));
    return true;
}

bool CStagedSwitch::Switch(const QList<Entry>& entries)
{
    if (m_stagingFd < 0)
        return Fail(QStringLiteral("nothing staged"));
    QList<Planned> plan;
    if (!Plan(entries, &plan) || !Backup(plan))
        return false;
    // What was unpacked reaches the disk before any previous file can be dropped.
    if (::syncfs(m_newFd) != 0)
        return Fail(QStringLiteral("cannot flush the staged files: %1").arg(lastError()));
    if (!WriteJournal(m_stagingFd, plan))
        return false;
    // Recorded before Apply so that the destructor can still roll back if the switch stays
    // unfinished.
    m_journaled = plan;
    if (!Apply(plan) || !Finish(m_stagingFd, plan)) {
        // Saved because a failing RollBack calls Fail and would overwrite the message of the step
        // that failed first.
        const QString why = m_error;
        // Cleared only when every file is back and the journal is gone; otherwise the destructor
        // tries again.
        if (RollBack(m_stagingFd, plan) && ::unlinkat(m_stagingFd, kJournal, 0) == 0 && ::fsync(m_stagingFd) == 0)
            m_journaled.clear();
        else
            qCWarning(lcCommon) << "the previous files are not all back; the next install puts them back";
        m_error = why;
        return false;
    }
    m_journaled.clear();
    RemoveStaging();
    return true;
}

void CStagedSwitch::RemoveStaging()
{
    if (m_stagingName.isEmpty() || m_folderFd < 0)
        return;
    // The descriptors into the staging folder are closed before its tree is removed.
    closeFd(m_newFd);
    closeFd(m_oldFd);
    closeFd(m_stagingFd);
    if (!removeTree(m_folderFd, m_stagingName.constData()))
        qCWarning(lcCommon) << "cannot remove the staging folder" << m_stagingName << lastError();
    // Clearing the name makes a second call, as from the destructor after Switch, do nothing.
    m_stagingName.clear();
}
