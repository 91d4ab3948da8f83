/*
 * Starts programs either plainly or through CAuthentication, and runs elevated launches on a
 * worker thread while a waiter keeps the caller's event loop turning. Launcher turns its stored
 * path and arguments into Qt forms. With no waiter it starts the program detached; with one it
 * waits on a QProcess; an elevated start goes through LinuxLaunchElevated. LinuxLaunchElevated
 * wraps LaunchElevated in ThreadWithLoop. There the worker and the waiting thread share a
 * SharedRun record: the worker stores the result and clears running under the mutex, then wakes
 * the waiting thread's dispatcher.
 */
#include "platform/ProcessLauncher.h"

#include "platform/CAuthentication.h"
#include "platform/PlatformLog.h"
#include "platform/QtPortWait.h"

#include <QAbstractEventDispatcher>
#include <QProcess>
#include <QThread>

#include <boost/bind/bind.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace ProcessLauncher {

namespace {

// Thirty seconds for a waited-for program to start; past that, Start gives up and leaves
// m_exitCode as it was.
constexpr int kStartMs = 30000;

QStringList toQt(const std::vector<CAtlString>& args)
{
    QStringList list;
    list.reserve(qsizetype(args.size()));
    for (const CAtlString& arg : args)
        list << arg.ToQString();
    return list;
}

// Each narrow argument goes through ToQString, which the header treats as UTF-8.
std::vector<CAtlString> toWide(const std::vector<CAtlStringA>& args)
{
    std::vector<CAtlString> wide;
    wide.reserve(args.size());
    for (const CAtlStringA& arg : args)
        wide.emplace_back(arg.ToQString());
    return wide;
}

std::vector<CAtlString> toWide(const QStringList& args)
{
    std::vector<CAtlString> wide;
    wide.reserve(size_t(args.size()));
    for (const QString& arg : args)
        wide.emplace_back(arg);
    return wide;
}

// What the calling thread and the worker share; the worker may outlive Run().
struct SharedRun
{
    std::mutex mutex;
    // Starts true, so the waiter keeps turning until the worker has finished, whether the work
    // succeeded, failed or threw.
    bool running = true;
    bool result = false;
    // The waiting thread's dispatcher. It stays null without a waiter, because nobody then waits
    // to be woken.
    QAbstractEventDispatcher* wake = nullptr;
};

} // namespace

bool NeedsElevation()
{
    // Uses the effective user id, so a process whose effective id is root needs no front end.
    return geteuid() != 0;
}

Waiter GetNativeEventLoop()
{
    return Waiter(&QtPort::QtEventLoopWaiter);
}

QString ElevationFrontEnd()
{
    // A throwaway CAuthentication, used only to ask which front end it would pick; nothing is run.
    return CAuthentication().frontEnd();
}

Launcher::Launcher(const CAtlString& path, const std::vector<CAtlString>& args) : m_path(path), m_args(args) {}

Launcher::Launcher(const CAtlString& path, const std::vector<CAtlStringA>& args) : m_path(path), m_args(toWide(args)) {}

Launcher::Launcher(const QString& path, const std::vector<CAtlString>& args) : m_path(path), m_args(args) {}

Launcher::Launcher(const QString& path, const std::vector<CAtlStringA>& args) : m_path(path), m_args(toWide(args)) {}

Launcher::Launcher(const QString& path, const QStringList& args) : m_path(path), m_args(toWide(args)) {}

bool Launcher::Start(const Waiter& waiter)
{
    const QString program = m_path.ToQString();
    const QStringList args = toQt(m_args);
    // No waiter: a detached start that keeps no exit code.
    if (waiter.empty()) {
        if (!QProcess::startDetached(program, args)) {
            qCWarning(lcPlatform) << "could not start" << program;
            return false;
        }
        return true;
    }

    QProcess process;
    // Forwarded, so a talkative child cannot fill memory nobody reads.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args, QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartMs)) {
        qCWarning(lcPlatform) << "could not start" << program << process.errorString();
        return false;
    }
    // Each test blocks for at most 1 ms in waitForFinished, so the waiter's loop is barely held
    // up; no per-pass callback is given.
    waiter(
        [&process] {
            process.waitForFinished(1);
            return process.state() != QProcess::NotRunning;
        },
        boost::function<void()>());
    // A crash or kill reports -1 instead of the exit code, so a child killed by a signal gives -1.
    m_exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return true;
}

bool Launcher::StartElevated(const Waiter& waiter)
{
    // Cleared first so an earlier run's output or error cannot survive this one; the plain path
    // below leaves both empty.
    m_error.clear();
    m_childOutput.clear();
    if (!NeedsElevation())
        return Start(waiter);
    // The elevated path never sets m_exitCode; success is the front end's exit code 0.
    return LinuxLaunchElevated(m_path, m_args, waiter, &m_childOutput, &m_error);
}

bool Launcher::Start(const Waiter& waiter, bool elevated)
{
    return elevated ? StartElevated(waiter) : Start(waiter);
}

bool Launcher::Start(bool elevated)
{
    // Without a waiter, an elevated start that needs a front end runs unattended and returns false
    // at once.
    return Start(Waiter(), elevated);
}

bool LinuxLaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, const Waiter& waiter)
{
    return LinuxLaunchElevated(path, args, waiter, nullptr, nullptr);
}

bool LinuxLaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, const Waiter& waiter,
                         QByteArray* childOutput, QString* error)
{
    // Owned jointly: without a waiter the worker outlives this call.
    auto results = std::make_shared<std::pair<QByteArray, QString>>();
    // Path and arguments are captured by value, so the worker does not depend on the caller's
    // stack.
    const bool launched = ThreadWithLoop(waiter, [path, args, results] {
                              return LaunchElevated(path, args, &results->first, &results->second);
                          }).Run();
    // Without a waiter, the worker may still be writing results, so they are not read; launched is
    // false here.
    if (waiter.empty())
        return launched;
    if (childOutput)
        *childOutput = results->first;
    if (error)
        *error = results->second;
    return launched;
}

bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args)
{
    return LaunchElevated(path, args, nullptr, nullptr);
}

bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, QByteArray* childOutput)
{
    return LaunchElevated(path, args, childOutput, nullptr);
}

bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, QByteArray* childOutput,
                    QString* error)
{
    CAuthentication authentication;
    // An empty user means root; success means the front end exited with 0.
    const bool succeeded = authentication.runElevated(path.ToQString(), toQt(args), QString(), false) == 0;
    if (childOutput)
        *childOutput = authentication.childOutput();
    if (error)
        *error = authentication.errorString();
    // Only unexplained failures are logged: a cancel or a failure with a reason is reported
    // through the outputs.
    if (!succeeded && !authentication.cancelled() && authentication.errorString().isEmpty())
        qCWarning(lcPlatform) << "elevated launch failed without a reason" << path.ToQString();
    return succeeded;
}

bool LaunchDetached(const CZorvaFilePath& path, const std::vector<CAtlString>& args, bool elevated)
{
    return Launcher(path.GetPath(), args).Start(elevated);
}

ThreadWithLoop::ThreadWithLoop(Waiter waiter, boost::function<bool()> work)
    : m_waiter(std::move(waiter)), m_work(std::move(work))
{
}

bool ThreadWithLoop::Run()
{
    // Shared, so a worker left running without a waiter keeps the record alive after Run returns.
    auto shared = std::make_shared<SharedRun>();
    if (!m_waiter.empty())
        shared->wake = QAbstractEventDispatcher::instance();

    // Copied so the thread's lambda does not reach into this object, which may be gone before a
    // detached worker ends.
    boost::function<bool()> work = m_work;
    // A QThread rather than a bare thread: the work starts processes, and QProcess needs an
    // event dispatcher on its thread.
    QThread* thread = QThread::create([shared, work] {
        // An exception becomes a false result, and running is still cleared below, so the waiter
        // cannot wait forever.
        bool result = false;
        try {
            if (!work.empty())
                result = work();
        } catch (const std::exception& e) {
            qCWarning(lcPlatform) << "elevated launch failed with an exception" << e.what();
        } catch (...) {
            qCWarning(lcPlatform) << "elevated launch failed with an exception";
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = result;
        shared->running = false;
        // The waiting thread may be blocked for more events; no need to let it sleep on.
        if (shared->wake)
            shared->wake->wakeUp();
    });

    if (m_waiter.empty()) {
        // The detached thread deletes itself once it finishes.
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        // False whatever the work later returns.
        return false;
    }

    // The thread is deleted on return or throw, always after wait().
    std::unique_ptr<QThread> owned(thread);
    owned->start();
    try {
        m_waiter(
            [shared] {
                std::lock_guard<std::mutex> lock(shared->mutex);
                return shared->running;
            },
            boost::function<void()>());
    } catch (...) {
        // The worker is joined even when the waiter throws, since destroying a running QThread is
        // fatal in Qt.
        owned->wait();
        throw;
    }
    owned->wait();
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Read under the lock, though the worker has finished by now.
    return shared->result;
}

} // namespace ProcessLauncher
