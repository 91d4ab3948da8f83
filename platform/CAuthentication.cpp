/*
 * Runs a program with administrator rights through the first trusted front end in the order kdesu,
 * gksudo, sudo, pkexec. A candidate path counts only when it resolves, link by link, to a regular
 * file owned by root (or the extra trusted uid) in folders that only such owners can change.
 * kdesu, gksudo and pkexec go through runFrontEnd, which blocks until the child ends. sudo is
 * driven by a local event loop instead: it watches sudo's error channel for a prompt tagged with a
 * random nonce, and asks for the password in a dialog on the GUI thread. The password is then
 * written into a private pipe that is sudo's standard input, while timers watch for stalls, for
 * other questions and for the command starting. Front-end paths and timeouts are process-wide
 * statics; m_error, m_cancelled and m_output belong to the object and are reset at each run.
 */
#include "platform/CAuthentication.h"

#include "platform/CPasswordDialog.h"
#include "platform/PlatformLog.h"
#include "platform/Secrets.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Millisecond limits: how long a front end may take to start, how long sudo may take to start, and
// how long each wait for sudo to end after terminate or kill may last.
constexpr int kFrontEndStartMs = 30000;
constexpr int kSudoStartMs = 10000;
constexpr int kSudoEndMs = 5000;
constexpr int kCommandPollMs = 200;
// What sudo said last, for the message when it fails.
constexpr int kMaxSudoTail = 8 * 1024;

// Guards s_pathsOverridden, s_paths and s_alsoTrusted together; the two timeouts are atomics and
// are read without it.
QMutex s_settingsMutex;
bool s_pathsOverridden = false;
CAuthentication::FrontEndPaths s_paths;
// One uid trusted besides root, used only while paths are overridden; 0 means no extra owner,
// since root is trusted anyway.
uid_t s_alsoTrusted = 0;
std::atomic<int> s_stallMs{CAuthentication::kDefaultSudoStallMs};
std::atomic<int> s_settleMs{CAuthentication::kDefaultSudoPromptSettleMs};

// Hands back a copy taken under the lock. Without an override it gives the system paths and no
// extra trusted owner.
CAuthentication::FrontEndPaths currentPaths(uid_t* alsoTrusted)
{
    QMutexLocker lock(&s_settingsMutex);
    *alsoTrusted = s_pathsOverridden ? s_alsoTrusted : 0;
    return s_pathsOverridden ? s_paths : CAuthentication::systemFrontEndPaths();
}

// which selects one list of FrontEndPaths. The first candidate that passes isTrustedProgram wins;
// none gives an empty string.
QString findFrontEnd(QStringList CAuthentication::FrontEndPaths::*which)
{
    uid_t alsoTrusted = 0;
    const CAuthentication::FrontEndPaths paths = currentPaths(&alsoTrusted);
    for (const QString& candidate : paths.*which) {
        if (CAuthentication::isTrustedProgram(candidate, alsoTrusted))
            return candidate;
    }
    return {};
}

bool trustedOwner(const struct stat& st, uid_t alsoTrusted)
{
    return st.st_uid == 0 || (alsoTrusted != 0 && st.st_uid == alsoTrusted);
}

// Every folder from the root down to folder (a path without links) is one that only a trusted
// owner can change: a folder others may write is fine only when sticky, as /tmp is.
bool trustedFolders(const QByteArray& folder, uid_t alsoTrusted)
{
    // lstat looks at the entry itself, not a link target. A folder passes only if it is a real
    // directory with a trusted owner that the group and others cannot write, unless the sticky bit
    // is set: /tmp with mode 1777 passes.
    auto trusted = [alsoTrusted](const QByteArray& path) {
        struct stat st = {};
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && trustedOwner(st, alsoTrusted) &&
            (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX)))
            return true;
        qCWarning(lcPlatform) << "front end folder may be changed by others:" << path;
        return false;
    };
    // "/usr/bin" is checked as "/", then "/usr", then "/usr/bin". Empty parts from doubled slashes
    // are skipped, and the root case avoids building "//usr".
    QByteArray prefix("/");
    if (!trusted(prefix))
        return false;
    for (const QByteArray& part : folder.split('/')) {
        if (part.isEmpty())
            continue;
        prefix = prefix == "/" ? QByteArray(QByteArray("/") + part) : QByteArray(prefix + '/' + part);
        if (!trusted(prefix))
            return false;
    }
    return true;
}

QByteArray canonicalFolder(const QByteArray& path)
{
    // "/usr/bin/sudo" gives the folder "/usr/bin", and "/sudo" gives "/". realpath removes links
    // in the folder part, and a folder it cannot resolve yields an empty result.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.constData(), resolved))
        return {};
    return QByteArray(resolved);
}

// The last line of text, without its line break.
QString lastLine(const QString& text)
{
    // Trailing line breaks go first, so "x\nPassword: \n" gives "Password:" after trimming.
    QString line = text;
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line.mid(line.lastIndexOf(QLatin1Char('\n')) + 1).trimmed();
}

// Shown to the user: printable and short.
QString printable(const QString& text, int max)
{
    QString shown;
    for (const QChar c : text) {
        // Checked before appending, so at most max characters are kept, plus an ellipsis.
        // Unprintable characters become spaces, and simplified() then collapses runs of
        // whitespace.
        if (shown.size() >= max) {
            shown += QChar(0x2026);
            break;
        }
        shown += c.isPrint() ? c : QLatin1Char(' ');
    }
    return shown.simplified();
}

// Whether sudo has gone past authentication: it runs the command in a child process, or became
// the command. -1 when this cannot be told (a /proc that hides other processes).
int sudoRunsCommand(qint64 pid)
{
    // The name is taken between the first '(' and the last ')', so a name holding spaces or
    // parentheses stays whole. After ") " come the state and then the parent pid, which is
    // rest.at(1).
    auto parse = [](const QByteArray& stat, QByteArray* comm, qint64* parent) {
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            return false;
        *comm = stat.mid(open + 1, close - open - 1);
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 2)
            return false;
        *parent = rest.at(1).toLongLong();
        return true;
    };
    QFile own(QStringLiteral("/proc/%1/stat").arg(pid));
    QByteArray comm;
    qint64 parent = 0;
    if (!own.open(QIODevice::ReadOnly) || !parse(own.readAll(), &comm, &parent))
        return -1;
    // A process named other than sudo means sudo already replaced itself with the command.
    if (comm != "sudo")
        return 1;
    // Any process whose parent is sudo counts as the command running; when none is found, sudo is
    // still authenticating.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.isEmpty() || !entry.at(0).isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly) && parse(stat.readAll(), &comm, &parent) && parent == pid)
            return 1;
    }
    return 0;
}

// The password into the pipe to sudo. SIGPIPE is held back while writing: a sudo that has gone
// must make this fail, not end the process.
bool writeSecret(int fd, const char* data, qsizetype size)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            // The failed write left a SIGPIPE pending for this thread. Taking it with a zero wait
            // keeps it from being delivered when the old mask returns.
            if (errno == EPIPE) {
                const struct timespec none = {0, 0};
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            break;
        }
        // Partial writes advance through the data until everything is written.
        data += n;
        size -= n;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

int exitCodeOf(const QProcess& process, const QString& program)
{
    // A crash or kill gives -1 rather than a meaningless exit code.
    if (process.exitStatus() != QProcess::NormalExit) {
        qCWarning(lcPlatform) << "privilege front end did not end normally" << program << process.errorString();
        return -1;
    }
    return process.exitCode();
}

bool haveWidgets()
{
    // Only a QApplication, not a bare QCoreApplication, can show dialogs or set a cursor.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kSudoEndMs)) {
        qCWarning(lcPlatform) << "privilege front end did not end when asked; killing it";
        process.kill();
        process.waitForFinished(kSudoEndMs);
    }
}

} // namespace

CAuthentication::CAuthentication(QWidget* parent) : QObject(nullptr), m_parent(parent)
{
    // Qt parents must live in the same thread. From another thread the object stays parentless,
    // but m_parent is still used for dialogs.
    if (parent && parent->thread() == QThread::currentThread())
        setParent(parent);
}

int CAuthentication::runElevated(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    // The result is the chosen front end's exit code. With none trusted it is -1 and m_error is
    // set; the sudo path uses 1 for its own start failures instead.
    if (iskdesuInstalled())
        return kdesu(path, args, user, showOutput);
    if (isgksudoInstalled())
        return gksudo(path, args, user, showOutput);
    if (issudoInstalled())
        return sudo(path, args, user, showOutput);
    if (ispkexecInstalled())
        return pkexec(path, args, user, showOutput);
    reset();
    qCWarning(lcPlatform) << "no trusted privilege front end (kdesu, gksudo, sudo, pkexec) to run" << path;
    m_error = tr("The update needs administrator rights, but none of the programs that grant them (kdesu, gksudo, "
                 "sudo or pkexec) was found. Install one of them, or start Vuzorevo Rozid as the administrator.");
    return -1;
}

int CAuthentication::runElevated(const QString& path, const QString& user, bool showOutput)
{
    return runElevated(path, QStringList(), user, showOutput);
}

QString CAuthentication::frontEnd()
{
    if (iskdesuInstalled())
        return QStringLiteral("kdesu");
    if (isgksudoInstalled())
        return QStringLiteral("gksudo");
    if (issudoInstalled())
        return QStringLiteral("sudo");
    if (ispkexecInstalled())
        return QStringLiteral("pkexec");
    return {};
}

bool CAuthentication::iskdesuInstalled()
{
    return !findFrontEnd(&FrontEndPaths::kdesu).isEmpty();
}

bool CAuthentication::isgksudoInstalled()
{
    return !findFrontEnd(&FrontEndPaths::gksudo).isEmpty();
}

bool CAuthentication::issudoInstalled()
{
    return !findFrontEnd(&FrontEndPaths::sudo).isEmpty();
}

bool CAuthentication::ispkexecInstalled()
{
    return !findFrontEnd(&FrontEndPaths::pkexec).isEmpty();
}

QString CAuthentication::escapeArgument(const QString& text)
{
    // Wraps the text in single quotes for a shell and rewrites each quote as '\'': it's becomes
    // 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool CAuthentication::isTrustedProgram(const QString& path, uid_t alsoTrusted)
{
    // A relative path is never trusted, so the search path cannot choose the program.
    QByteArray current = QFile::encodeName(path);
    if (!current.startsWith('/'))
        return false;
    // Each link in the chain is as safe as the folder holding it.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray folder = canonicalFolder(current);
        if (folder.isEmpty() || !trustedFolders(folder, alsoTrusted))
            return false;
        const QByteArray name = current.mid(current.lastIndexOf('/') + 1);
        const QByteArray entry = folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
        struct stat st = {};
        if (::lstat(entry.constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // One byte is left free because readlink neither terminates the text nor reports
            // truncation. An empty or failed read rejects the path.
            const ssize_t n = ::readlink(entry.constData(), target, sizeof(target) - 1);
            if (n <= 0)
                return false;
            const QByteArray link(target, int(n));
            // A relative link target is resolved against the already canonical folder that holds
            // the link.
            current = link.startsWith('/') ? link : QByteArray(folder + '/' + link);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !trustedOwner(st, alsoTrusted) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            qCWarning(lcPlatform) << "front end may be changed by others or is no program:" << entry;
            return false;
        }
        return true;
    }
    return false;
}

QString CAuthentication::trustedFrontEnd(const QStringList& candidates)
{
    uid_t alsoTrusted = 0;
    // Only the extra trusted uid is taken from the settings; the candidates come from the caller.
    currentPaths(&alsoTrusted);
    for (const QString& candidate : candidates) {
        if (isTrustedProgram(candidate, alsoTrusted))
            return candidate;
    }
    return {};
}

CAuthentication::FrontEndPaths CAuthentication::systemFrontEndPaths()
{
    FrontEndPaths paths;
    paths.kdesu =
        QStringList{QStringLiteral("/usr/bin/kdesu"), QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/kf5/kdesu"),
                    QStringLiteral("/usr/lib/kde4/libexec/kdesu"), QStringLiteral("/usr/libexec/kde4/kdesu")};
    paths.gksudo = QStringList{QStringLiteral("/usr/bin/gksudo")};
    paths.sudo = QStringList{QStringLiteral("/usr/bin/sudo")};
    paths.pkexec = QStringList{QStringLiteral("/usr/bin/pkexec")};
    return paths;
}

void CAuthentication::setFrontEndPaths(const FrontEndPaths& paths, uid_t alsoTrusted)
{
    // Replaces the system lists for every later lookup in the process, for all objects, until
    // resetFrontEndPaths.
    QMutexLocker lock(&s_settingsMutex);
    s_pathsOverridden = true;
    s_paths = paths;
    s_alsoTrusted = alsoTrusted;
}

void CAuthentication::resetFrontEndPaths()
{
    QMutexLocker lock(&s_settingsMutex);
    s_pathsOverridden = false;
    s_paths = FrontEndPaths();
    s_alsoTrusted = 0;
}

void CAuthentication::setSudoTimeouts(int stallMs, int promptSettleMs)
{
    // Read when a timer starts, so a change affects the next sudo run or restart.
    s_stallMs = stallMs;
    s_settleMs = promptSettleMs;
}

void CAuthentication::reset()
{
    m_error.clear();
    m_cancelled = false;
    m_output.clear();
}

void CAuthentication::keepOutput(const QByteArray& bytes, bool showOutput)
{
    // Echoes to stdout when asked, and keeps only the last kMaxChildOutput bytes in m_output.
    if (bytes.isEmpty())
        return;
    if (showOutput) {
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        fflush(stdout);
    }
    m_output += bytes;
    if (m_output.size() > kMaxChildOutput)
        m_output.remove(0, m_output.size() - kMaxChildOutput);
}

int CAuthentication::kdesu(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    reset();
    const QString program = findFrontEnd(&FrontEndPaths::kdesu);
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    arguments << QStringLiteral("--");
    // kdesu joins its arguments into one line for a shell.
    arguments << escapeArgument(path);
    for (const QString& arg : args)
        arguments << escapeArgument(arg);
    return runFrontEnd(QStringLiteral("kdesu"), program, arguments, showOutput, false);
}

int CAuthentication::gksudo(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    reset();
    const QString program = findFrontEnd(&FrontEndPaths::gksudo);
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    QString command = escapeArgument(path);
    for (const QString& arg : args)
        command += QLatin1Char(' ') + escapeArgument(arg);
    arguments << command;
    return runFrontEnd(QStringLiteral("gksudo"), program, arguments, showOutput, false);
}

int CAuthentication::pkexec(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    reset();
    const QString program = findFrontEnd(&FrontEndPaths::pkexec);
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("--user") << user;
    // The program itself, so the polkit action for it applies and the prompt names it.
    arguments << path << args;
    return runFrontEnd(QStringLiteral("pkexec"), program, arguments, showOutput, true);
}

int CAuthentication::runFrontEnd(const QString& name, const QString& program, const QStringList& arguments,
                                 bool showOutput, bool captureOutput)
{
    if (program.isEmpty()) {
        qCWarning(lcPlatform) << "no trusted privilege front end" << name;
        m_error = tr("The program that grants administrator rights (%1) could not be started.").arg(name);
        return -1;
    }
    QProcess process;
    // Standard input is always the null device. With capture, stdout is read here and stderr is
    // forwarded or discarded. Without capture, both are forwarded when shown and discarded
    // otherwise. Only pkexec asks for capture.
    process.setStandardInputFile(QProcess::nullDevice());
    if (captureOutput)
        process.setProcessChannelMode(showOutput ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    else if (showOutput)
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    else
        process.setStandardOutputFile(QProcess::nullDevice());
    if (!showOutput)
        process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kFrontEndStartMs)) {
        qCWarning(lcPlatform) << "privilege front end did not start" << program << process.errorString();
        m_error = tr("The program that grants administrator rights (%1) could not be started.").arg(program);
        return -1;
    }
    setWaitCursor(true);
    // Read as it comes, so a talkative child cannot fill memory.
    while (process.state() != QProcess::NotRunning) {
        // A child that closed its output has nothing more to read: no spinning on it.
        if (!captureOutput || !process.waitForReadyRead(-1))
            process.waitForFinished(-1);
        if (captureOutput)
            keepOutput(process.readAllStandardOutput(), showOutput);
    }
    // Whatever arrived after the last wake-up.
    if (captureOutput)
        keepOutput(process.readAllStandardOutput(), showOutput);
    setWaitCursor(false);
    const int code = exitCodeOf(process, program);
    if (process.exitStatus() != QProcess::NormalExit) {
        m_error = tr("The update with administrator rights did not finish: %1 stopped unexpectedly.").arg(program);
    } else if (name == QLatin1String("pkexec") && code == 126) {
        // pkexec's answer when the user dismissed its dialog.
        m_cancelled = true;
    } else if (code != 0) {
        qCWarning(lcPlatform) << "privilege front end ended with" << code << program;
        m_error =
            tr("The update with administrator rights did not finish: %1 ended with code %2.").arg(program).arg(code);
    }
    return code;
}

// Unlike runFrontEnd, this path returns 1, not -1, when sudo cannot be found or started.
int CAuthentication::sudo(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    reset();
    const QString fallbackAccount = user.isEmpty() ? QStringLiteral("root") : user;
    const QString program = findFrontEnd(&FrontEndPaths::sudo);
    if (program.isEmpty()) {
        qCWarning(lcPlatform) << "no trusted sudo";
        m_error =
            tr("The program that grants administrator rights (%1) could not be started.").arg(QStringLiteral("sudo"));
        return 1;
    }

    // A prompt nobody else prints, carrying the account whose password sudo wants (%p).
    const QString nonce = QString::number(QRandomGenerator::system()->generate64(), 16);
    const QString open = QStringLiteral("[zr-sudo-") + nonce + QLatin1Char(']');
    const QString close = QStringLiteral("[/zr-sudo-") + nonce + QLatin1Char(']');
    QStringList arguments{QStringLiteral("-p"), open + QStringLiteral("%p") + close, QStringLiteral("-S")};
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    // After "--", the path and arguments go as separate argv entries, so no shell quoting is
    // needed.
    arguments << QStringLiteral("--") << path << args;

    // sudo reads the password from a pipe of ours, not from QProcess's write buffer.
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends from leaking into children. dup2 in the child gives sudo a copy of
    // the read end as stdin without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        qCWarning(lcPlatform) << "no pipe for sudo's input:" << strerror(errno);
        m_error = tr("The program that grants administrator rights (%1) could not be started.").arg(program);
        return 1;
    }
    const int readEnd = pipeFds[0];
    int writeEnd = pipeFds[1];
    auto closeWriteEnd = [&writeEnd] {
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
    };

    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child before exec, replacing the null-device stdin set just above.
    process.setChildProcessModifier([readEnd] { ::dup2(readEnd, STDIN_FILENO); });
    setWaitCursor(true);
    process.start(program, arguments, QIODevice::ReadOnly);
    const bool started = process.waitForStarted(kSudoStartMs);
    ::close(readEnd);
    if (!started) {
        qCWarning(lcPlatform) << "sudo did not start" << program << process.errorString();
        closeWriteEnd();
        endProcess(process);
        setWaitCursor(false);
        m_error = tr("The program that grants administrator rights (%1) could not be started.").arg(program);
        return 1;
    }

    // said holds sudo's words since the last prompt was answered. busy blocks re-entry while the
    // dialog is open, and any prompt after the first means the previous password was refused.
    QByteArray said;
    bool commandRuns = false;
    bool busy = false;
    bool firstPrompt = true;
    QString failure;
    QEventLoop loop;
    // stall fires when sudo says nothing for s_stallMs before the command runs. settle fires when
    // an unfinished line other than the prompt waits s_settleMs. poll checks /proc for the
    // command.
    QTimer stall;
    QTimer settle;
    QTimer poll;
    stall.setSingleShot(true);
    settle.setSingleShot(true);
    auto stopWatching = [&] {
        stall.stop();
        settle.stop();
        poll.stop();
    };
    auto abort = [&](const QString& why) {
        failure = why;
        stopWatching();
        loop.quit();
    };

    // A std::function so that it can post a call to itself after a dialog.
    std::function<void()> readSudo = [&] {
        if (busy)
            return;
        const QByteArray bytes = process.readAllStandardError();
        if (bytes.isEmpty())
            return;
        if (showOutput) {
            fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            fflush(stdout);
        }
        said += bytes;
        if (said.size() > kMaxSudoTail)
            said.remove(0, said.size() - kMaxSudoTail);
        const QString text = QString::fromLocal8Bit(said);
        // With nonce 1f, "[zr-sudo-1f]alice[/zr-sudo-1f]" yields alice. An empty account falls
        // back to the requested user, or root.
        if (text.trimmed().endsWith(close)) {
            const qsizetype at = text.lastIndexOf(open);
            QString account = at < 0 ? QString() : text.mid(at + open.size());
            account.truncate(account.lastIndexOf(close));
            account = printable(account, 64);
            // What sudo said up to its question has been answered; what it says next matters.
            said.clear();
            stopWatching();
            busy = true;
            const Answer answer = answerPassword(writeEnd, account.isEmpty() ? fallbackAccount : account, !firstPrompt);
            busy = false;
            firstPrompt = false;
            if (answer == Answer::Cancelled) {
                m_cancelled = true;
                loop.quit();
                return;
            }
            if (answer == Answer::NotDelivered) {
                abort(tr("The update with administrator rights did not finish: %1 stopped unexpectedly.").arg(program));
                return;
            }
            // Timing starts again for the wait on the next prompt or on the command, unless the
            // command already runs.
            if (!commandRuns) {
                stall.start(s_stallMs);
                poll.start(kCommandPollMs);
            }
            // Whatever came while the dialog was open.
            QTimer::singleShot(0, &loop, [&readSudo] { readSudo(); });
            return;
        }
        // Once the command runs, its error output is only echoed and kept as a tail, never timed.
        if (commandRuns)
            return;
        stall.start(s_stallMs);
        // Text that ends without a newline looks like a question waiting for input; a finished
        // line cancels that suspicion.
        if (!text.endsWith(QLatin1Char('\n')) && !lastLine(text).isEmpty())
            settle.start(s_settleMs);
        else
            settle.stop();
    };

    connect(&process, &QProcess::readyReadStandardError, &loop, [&readSudo] { readSudo(); });
    connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        keepOutput(process.readAllStandardOutput(), showOutput);
        // Only the command writes there; sudo's own words go to the error channel.
        commandRuns = true;
        stopWatching();
    });
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    connect(&stall, &QTimer::timeout, &loop, [&] {
        qCWarning(lcPlatform) << "sudo made no progress for" << s_stallMs << "ms";
        // Seconds are rounded up: 2500 ms is reported as 3.
        abort(tr("sudo gave no answer for %1 seconds, so the update was stopped.").arg((s_stallMs + 999) / 1000));
    });
    connect(&settle, &QTimer::timeout, &loop, [&] {
        const QString question = printable(lastLine(QString::fromLocal8Bit(said)), 200);
        qCWarning(lcPlatform) << "sudo asked something other than the password:" << question;
        abort(tr("sudo asked for something other than the password (\"%1\"), which Vuzorevo Rozid cannot "
                 "answer. Start Vuzorevo Rozid as the administrator, or set up sudo to ask for the password only.")
                  .arg(question));
    });
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (process.state() != QProcess::Running)
            return;
        const int runs = sudoRunsCommand(process.processId());
        // 0 means sudo is still authenticating, so polling goes on; 1 or an unknown answer stops
        // all timing.
        if (runs == 0)
            return;
        if (runs < 0)
            qCWarning(lcPlatform) << "cannot tell whether sudo has started the command; not timing it";
        commandRuns = true;
        stopWatching();
    });
    stall.start(s_stallMs);
    poll.start(kCommandPollMs);
    // sudo may already have ended before the loop could start.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    stopWatching();
    // End of input ends a sudo that is reading; the signal one that is not.
    closeWriteEnd();
    // After a failure or cancel, sudo gets kSudoEndMs/5 (1000 ms) to leave before being ended. A
    // running command is waited for without limit.
    if (!failure.isEmpty() || m_cancelled) {
        if (!process.waitForFinished(kSudoEndMs / 5))
            endProcess(process);
    } else if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    keepOutput(process.readAllStandardOutput(), showOutput);
    said += process.readAllStandardError();
    setWaitCursor(false);

    const int code = exitCodeOf(process, program);
    // A cancel or failure never reports success: an exit code of 0 becomes 1.
    if (m_cancelled)
        return code == 0 ? 1 : code;
    if (!failure.isEmpty()) {
        m_error = failure;
        return code == 0 ? 1 : code;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        m_error = tr("The update with administrator rights did not finish: %1 stopped unexpectedly.").arg(program);
    else if (code != 0)
        m_error =
            tr("The update with administrator rights did not finish: %1 ended with code %2.").arg(program).arg(code);
    // sudo's last line, up to 300 characters, is added to any error to explain it.
    const QString lastWords = printable(lastLine(QString::fromLocal8Bit(said)), 300);
    if (!m_error.isEmpty() && !lastWords.isEmpty())
        m_error += QStringLiteral("\n\n") + tr("Its last message was: %1").arg(lastWords);
    if (!m_error.isEmpty())
        qCWarning(lcPlatform) << "sudo failed with" << code << "after" << lastWords;
    return code;
}

CAuthentication::Answer CAuthentication::answerPassword(int fd, const QString& account, bool warnFirst)
{
    // No core dump and no attaching by the same user while a copy exists.
    Secrets::NonDumpableScope notDumpable;
    QString password;
    if (!askPassword(account, password, warnFirst)) {
        Secrets::wipe(password);
        return Answer::Cancelled;
    }
    QByteArray bytes = password.toUtf8();
    Secrets::wipe(password);
    // A closed pipe (fd < 0) counts as not delivered. The password is sent with a newline, which
    // ends sudo's read.
    const bool written = fd >= 0 && writeSecret(fd, bytes.constData(), bytes.size()) && writeSecret(fd, "\n", 1);
    Secrets::wipe(bytes);
    if (!written) {
        // sudo went away while the dialog was open.
        qCWarning(lcPlatform) << "could not hand the password to sudo:" << strerror(errno);
        return Answer::NotDelivered;
    }
    return Answer::Given;
}

bool CAuthentication::askPassword(const QString& user, QString& password, bool warnFirst)
{
    // Without a GUI the request counts as cancelled.
    if (!haveWidgets()) {
        qCWarning(lcPlatform) << "no GUI to ask for the password of" << user;
        return false;
    }
    bool answered = false;
    // A QPointer, so a parent deleted meanwhile becomes null instead of dangling.
    QPointer<QWidget> parent = m_parent;
    onGuiThread([&] {
        // The wait cursor would cover the dialog.
        const bool hadCursor = QApplication::overrideCursor() != nullptr;
        if (hadCursor)
            QApplication::restoreOverrideCursor();
        if (warnFirst)
            QMessageBox::warning(parent, tr("Authentication"), tr("Incorrect password. Please try again."),
                                 QMessageBox::Ok);
        QString name = user;
        answered = CPasswordDialog::getAuthentication(parent, name, password, true, QString(), QString(), QString(),
                                                      QString());
        if (hadCursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    return answered;
}

void CAuthentication::setWaitCursor(bool on)
{
    if (!haveWidgets())
        return;
    onGuiThread([on] {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

void CAuthentication::onGuiThread(const std::function<void()>& function)
{
    QCoreApplication* app = QCoreApplication::instance();
    // From another thread the call goes to the application's thread and blocks until it has run.
    // That blocking keeps the reference captures of the callers valid.
    if (!app || app->thread() == QThread::currentThread())
        function();
    else
        QMetaObject::invokeMethod(app, function, Qt::BlockingQueuedConnection);
}
