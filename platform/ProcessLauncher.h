#pragma once
// Starts a program, optionally with administrator rights through a privilege front end, and
// lets the caller keep its event loop turning until the program ends.

#include "common/AtlString.h"
#include "common/ZorvaPath.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <boost/function.hpp>

#include <vector>

namespace ProcessLauncher {

// Returns only once stillRunning() has turned false; eachPass, when set, runs before every test.
// An empty waiter means: do not wait.
using Waiter = boost::function<void(boost::function<bool()> stillRunning, boost::function<void()> eachPass)>;

// True when the process does not run as root.
bool NeedsElevation();
// A waiter that runs the Qt event loop of the calling thread while it waits.
Waiter GetNativeEventLoop();
// The privilege front end that an elevated launch would use: "kdesu", "gksudo", "sudo" or
// "pkexec"; empty when none is installed where it belongs (an elevated launch then fails).
QString ElevationFrontEnd();

class Launcher
{
public:
    // Narrow arguments are UTF-8.
    Launcher(const CAtlString& path, const std::vector<CAtlString>& args);
    Launcher(const CAtlString& path, const std::vector<CAtlStringA>& args);
    Launcher(const QString& path, const std::vector<CAtlString>& args);
    Launcher(const QString& path, const std::vector<CAtlStringA>& args);
    Launcher(const QString& path, const QStringList& args);

    // Unelevated. Without a waiter the program is started detached; with one, the call
    // returns when the program has ended and its exit code is kept.
    bool Start(const Waiter& waiter);
    // Through a privilege front end unless the process already runs as root.
    bool StartElevated(const Waiter& waiter);
    bool Start(const Waiter& waiter, bool elevated);
    bool Start(bool elevated);

    // Exit code of the last run that was waited for unelevated; 0 until then.
    int GetExitCode() const { return m_exitCode; }
    // After a failed elevated run: why, for the user; empty when the user cancelled.
    QString GetError() const { return m_error; }
    // After an elevated run: the program's standard output where the front end passes it on.
    const QByteArray& GetChildOutput() const { return m_childOutput; }
    const CZorvaFilePath& GetPath() const { return m_path; }
    const std::vector<CAtlString>& GetArguments() const { return m_args; }

private:
    CZorvaFilePath m_path;
    std::vector<CAtlString> m_args;
    int m_exitCode = 0;
    QString m_error;
    QByteArray m_childOutput;
};

// Runs LaunchElevated on a worker thread while waiter keeps the calling thread busy.
bool LinuxLaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, const Waiter& waiter);
// The same, handing back what LaunchElevated does; both stay untouched without a waiter.
bool LinuxLaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, const Waiter& waiter,
                         QByteArray* childOutput, QString* error);
// Runs the program through the privilege front end on the calling thread; true when the
// front end reports success (exit code 0).
bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args);
// childOutput: the program's standard output (the last 64 KiB), empty where the front end does
// not pass it on. error: why the launch failed, for the user; empty on success or a cancel.
bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, QByteArray* childOutput);
bool LaunchElevated(const CZorvaFilePath& path, const std::vector<CAtlString>& args, QByteArray* childOutput,
                    QString* error);
bool LaunchDetached(const CZorvaFilePath& path, const std::vector<CAtlString>& args, bool elevated);

// Runs work on one worker thread. With a waiter, Run returns the work's result once it has
// finished; without one, Run returns false at once and the work runs on by itself.
class ThreadWithLoop
{
public:
    ThreadWithLoop(Waiter waiter, boost::function<bool()> work);
    bool Run();

private:
    Waiter m_waiter;
    boost::function<bool()> m_work;
};

} // namespace ProcessLauncher
