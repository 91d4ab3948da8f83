/*
 * Tests the process launcher. ThreadWithLoop runs work on a worker thread while the caller's
 * native event loop keeps turning. Launcher starts programs from three argument forms, either
 * waited or detached. Elevated starts go through fake front ends written into a per-test bin
 * folder. init builds a fresh temporary root with bin and records folders, sets the environment
 * the fakes use, and writes the flag-waiting script; cleanup releases the environment, then the
 * folder, then resets the front-end paths and the sandbox. Most waited starts run a child that can
 * only end once a timer has made the flag file, which proves the loop kept turning.
 */
#include "FrontEndFakes.h"
#include "TestSandbox.h"
#include "platform/CAuthentication.h"
#include "platform/ProcessLauncher.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace FrontEnds;
using ProcessLauncher::Launcher;
using ProcessLauncher::ThreadWithLoop;
using ProcessLauncher::Waiter;

namespace {

// A child that ends only once the flag file exists, so it can end only if the caller's event
// loop kept turning while it waited: the flag is made by a timer. Usage: sh <script> <flag> <code>
const QByteArray kWaitForFlag = "PATH=\"$PATH:/usr/bin:/bin\"\n"
                                "while [ ! -e \"$1\" ]; do sleep 0.01; done\n"
                                "exit \"$2\"\n";

// Writes the flag file on its third 10 ms tick, about 30 ms after construction, and only if timer
// events are delivered; ticks() lets a test check that at least three ticks ran during a blocking
// call.
class FlagMaker : public QObject
{
public:
    explicit FlagMaker(QString path) : m_path(std::move(path))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // The count goes on rising after 3, but the file is written only at exactly the third
            // tick, so it is written once.
            if (++m_ticks == 3)
                TestFiles::write(m_path, "go");
        });
        m_timer.start(10);
    }
    int ticks() const { return m_ticks; }

private:
    QString m_path;
    QTimer m_timer;
    int m_ticks = 0;
};

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void threadWithLoopWaits_data();
    void threadWithLoopWaits();
    void threadWithLoopWithoutWaiter();
    void startWaits_data();
    void startWaits();
    void startDetached();
    void programThatDoesNotStart();
    void elevatedStart_data();
    void elevatedStart();
    void sudoPromptFromWorkerThread();
    void realSudoThroughLauncher_data();
    void realSudoThroughLauncher();
    void elevationFrontEnd();

private:
    QString bin() const { return m_root->path() + QStringLiteral("/bin"); }
    QString records() const { return m_root->path() + QStringLiteral("/records"); }
    QString out() const { return m_root->path() + QStringLiteral("/probe.out"); }
    QString flag() const { return m_root->path() + QStringLiteral("/flag"); }
    QString waitScript() const { return m_root->path() + QStringLiteral("/wait.sh"); }

    // Recreated in init and reset in cleanup, so every test function gets an empty root with its
    // own bin, records, flag and script.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<EnvGuard> m_env;
};

void TestLauncher::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QDir().mkpath(bin());
    QDir().mkpath(records());
    // Each set() goes through the guard, which cleanup resets before the folder it points into is
    // removed.
    m_env = std::make_unique<EnvGuard>();
    m_env->set("ZR_FAKE_RECORD", QFile::encodeName(records()));
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");
    m_env->set("ZR_FAKE_ACCOUNT", "alice");
    // Front-end lookups now search this bin folder, which stays empty until a test calls
    // writeFake, so "no front end" is the default.
    useFrontEndsIn(bin());
    QVERIFY(TestFiles::write(waitScript(), kWaitForFlag));
}

void TestLauncher::cleanup()
{
    m_env.reset();
    m_root.reset();
    CAuthentication::resetFrontEndPaths();
    TestSandbox::instance()->reset();
}

void TestLauncher::threadWithLoopWaits_data()
{
    // The "no work" row leaves the function empty, and Run must then report false without running
    // anything.
    QTest::addColumn<int>("work"); // 0 none, 1 returns true, 2 returns false, 3 throws
    QTest::addColumn<bool>("result");
    QTest::newRow("true") << 1 << true;
    QTest::newRow("false") << 2 << false;
    QTest::newRow("no work") << 0 << false;
    QTest::newRow("work throws") << 3 << false;
}

void TestLauncher::threadWithLoopWaits()
{
    QFETCH(int, work);
    QFETCH(bool, result);
    QSemaphore go;
    int ticks = 0;
    QTimer ticker;
    // Work blocks on the semaphore until the third tick releases it, so Run can only return after
    // the caller's loop turned at least three times.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (++ticks == 3)
            go.release();
    });
    ticker.start(5);
    QThread* workerThread = nullptr;
    boost::function<bool()> function;
    if (work != 0) {
        // Captures locals by reference; this holds because Run with the native event loop waits
        // for the work to end before returning.
        function = [&]() -> bool {
            go.acquire(); // only the caller's turning event loop lets the work finish
            workerThread = QThread::currentThread();
            if (work == 3)
                throw std::runtime_error("broken work");
            return work == 1;
        };
    }
    // Run returns the work's own result, and false when the work throws or there is none, as the
    // table's rows trace.
    ThreadWithLoop run(ProcessLauncher::GetNativeEventLoop(), function);
    QCOMPARE(run.Run(), result);
    if (work != 0) {
        QVERIFY(ticks >= 3);
        // The recorded thread must differ from this one, so the work really ran on the worker
        // thread.
        QVERIFY(workerThread && workerThread != QThread::currentThread());
    }
}

void TestLauncher::threadWithLoopWithoutWaiter()
{
    // Held in shared pointers because the work outlives this block: with a default Waiter Run does
    // not wait.
    auto gate = std::make_shared<QSemaphore>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        ThreadWithLoop run(Waiter(), [gate, done] {
            gate->acquire();
            done->store(true);
            return true;
        });
        // A default-constructed Waiter makes Run return false at once, while the work is still
        // blocked on the gate.
        QCOMPARE(run.Run(), false);
    }
    // Run returned while the work was still blocked, and its frame is gone.
    QVERIFY(!done->load());
    gate->release();
    // Releasing the gate lets the orphaned worker finish; QTRY_VERIFY polls until it sets the
    // flag.
    QTRY_VERIFY(done->load());
}

void TestLauncher::startWaits_data()
{
    QTest::addColumn<int>("form"); // 0 wide, 1 narrow, 2 Qt texts
    QTest::newRow("wide arguments") << 0;
    QTest::newRow("narrow arguments") << 1;
    QTest::newRow("Qt arguments") << 2;
}

void TestLauncher::startWaits()
{
    QFETCH(int, form);
    std::unique_ptr<Launcher> launcher;
    const QStringList args{waitScript(), flag(), QStringLiteral("7")};
    // Each form passes the same three arguments to /bin/sh: script, flag path and exit code 7.
    if (form == 0) {
        std::vector<CAtlString> wide;
        for (const QString& a : args)
            wide.emplace_back(a);
        launcher = std::make_unique<Launcher>(CAtlString(L"/bin/sh"), wide);
    } else if (form == 1) {
        std::vector<CAtlStringA> narrow;
        for (const QString& a : args)
            narrow.emplace_back(a.toUtf8().toStdString());
        launcher = std::make_unique<Launcher>(QStringLiteral("/bin/sh"), narrow);
    } else {
        launcher = std::make_unique<Launcher>(QStringLiteral("/bin/sh"), args);
    }
    // Before any start the exit code reads 0.
    QCOMPARE(launcher->GetExitCode(), 0);
    FlagMaker flagMaker(flag());
    // The script exits with its second argument, so after the waited start the code is 7, and
    // three ticks prove events ran meanwhile.
    QVERIFY(launcher->Start(ProcessLauncher::GetNativeEventLoop()));
    QVERIFY(flagMaker.ticks() >= 3);
    QCOMPARE(launcher->GetExitCode(), 7);
    // Unelevated both ways.
    QVERIFY(launcher->Start(ProcessLauncher::GetNativeEventLoop(), false));
    QCOMPARE(launcher->GetExitCode(), 7);
}

void TestLauncher::startDetached()
{
    QVERIFY(TestFiles::write(out(), QByteArray()));
    // The probe writes to the out file; only the argument after the first two is expected back,
    // and "a b" must arrive as one argument with its space.
    Launcher launcher(sourceProbe(), QStringList{out(), QStringLiteral("0"), QStringLiteral("a b")});
    // With a default Waiter, Start returns without waiting for the child, hence the polling
    // checks.
    QVERIFY(launcher.Start(Waiter()));
    QTRY_VERIFY(readProbe(out()).ran);
    QCOMPARE(readProbe(out()).args, QStringList{QStringLiteral("a b")});

    // The record is removed first so that "ran" can only come from the detached launch below.
    QVERIFY(QFile::remove(out()));
    QVERIFY(
        ProcessLauncher::LaunchDetached(CZorvaFilePath(sourceProbe()), {CAtlString(out()), CAtlString(L"0")}, false));
    QTRY_VERIFY(readProbe(out()).ran);
}

void TestLauncher::programThatDoesNotStart()
{
    // A program path that does not exist must make Start fail both with and without a waiting
    // loop.
    Launcher launcher(m_root->path() + QStringLiteral("/missing"), QStringList());
    QVERIFY(!launcher.Start(Waiter()));
    QVERIFY(!launcher.Start(ProcessLauncher::GetNativeEventLoop()));
}

void TestLauncher::elevatedStart_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    // Each row gives the front end to fake, the script's exit code, the expected result and text
    // expected in the error; an empty text means no error.
    QTest::newRow("pkexec, success") << "pkexec" << 0 << true << QString();
    QTest::newRow("pkexec, child fails") << "pkexec" << 3 << false << "pkexec ended with code 3.";
    // pkexec's code for a dismissed dialog: the user knows.
    QTest::newRow("pkexec, dialog dismissed") << "pkexec" << 126 << false << QString();
    QTest::newRow("gksudo, success") << "gksudo" << 0 << true << QString();
    // With no fake written, the launch fails and the error names the lack of a granting program.
    QTest::newRow("no front end") << QString() << 0 << false << "none of the programs that grant them";
}

void TestLauncher::elevatedStart()
{
    QFETCH(QString, frontEnd);
    QFETCH(int, exitCode);
    QFETCH(bool, result);
    QFETCH(QString, error);
    if (!frontEnd.isEmpty())
        QVERIFY(writeFake(bin(), frontEnd));
    const std::vector<CAtlString> args{CAtlString(waitScript()), CAtlString(flag()),
                                       CAtlString(QString::number(exitCode))};

    // Through the front end on the worker thread while this thread's loop turns.
    {
        FlagMaker flagMaker(flag());
        QByteArray output;
        QString why;
        // The elevated launch must wait on the worker thread as well: three ticks and an argument
        // record from the fake are checked below.
        QCOMPARE(ProcessLauncher::LinuxLaunchElevated(CZorvaFilePath(QStringLiteral("/bin/sh")), args,
                                                      ProcessLauncher::GetNativeEventLoop(), &output, &why),
                 result);
        if (error.isEmpty())
            QCOMPARE(why, QString());
        else
            QVERIFY2(why.contains(error), qPrintable(why));
        if (!frontEnd.isEmpty()) {
            QVERIFY(flagMaker.ticks() >= 3);
            QCOMPARE(recorded(records(), frontEnd).isEmpty(), false);
        }
    }
    // The flag and the fake's argument record are removed so the launcher half starts from
    // nothing; the "not exists or removed" form tolerates either being absent.
    QVERIFY(!QFile::exists(flag()) || QFile::remove(flag()));
    QVERIFY(!QFile::exists(records() + QLatin1Char('/') + frontEnd + QStringLiteral(".args")) ||
            QFile::remove(records() + QLatin1Char('/') + frontEnd + QStringLiteral(".args")));

    // The launcher: as root the child starts directly, otherwise through the front end.
    FlagMaker flagMaker(flag());
    Launcher launcher(QStringLiteral("/bin/sh"), args);
    const bool started = launcher.Start(ProcessLauncher::GetNativeEventLoop(), true);
    // Without a front end and without root nothing starts, so the timer need not have ticked three
    // times.
    QVERIFY(flagMaker.ticks() >= 3 || (!started && frontEnd.isEmpty()));
    // As root the child runs directly: its exit code comes back and no front end is called.
    if (geteuid() == 0) {
        QVERIFY(started);
        QCOMPARE(launcher.GetExitCode(), exitCode);
        QVERIFY(recorded(records(), frontEnd).isEmpty());
    } else {
        QCOMPARE(started, result);
        QCOMPARE(recorded(records(), frontEnd).isEmpty(), frontEnd.isEmpty());
        // Why, for the main dialog to show.
        QCOMPARE(launcher.GetError().isEmpty(), error.isEmpty());
    }
}

void TestLauncher::sudoPromptFromWorkerThread()
{
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    QVERIFY(TestFiles::write(out(), QByteArray()));
    // The answerer gives its answers in order: the first, wrong one brings the warning and a
    // second dialog, and the second answer is accepted.
    PasswordAnswerer answerer({QStringLiteral("wrong-guess-1"), QStringLiteral("open-sesame-42")});
    QVERIFY(ProcessLauncher::LinuxLaunchElevated(CZorvaFilePath(sourceProbe()), {CAtlString(out()), CAtlString(L"0")},
                                                 ProcessLauncher::GetNativeEventLoop()));
    // Each dialog carries the account name set in init.
    QCOMPARE(answerer.seen(),
             (QStringList{QStringLiteral("dialog:alice"),
                          QStringLiteral("warning:Authentication:Incorrect password. Please try again."),
                          QStringLiteral("dialog:alice")}));
    QVERIFY(readProbe(out()).ran);
    // The wait cursor went up and came down on this thread.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestLauncher::realSudoThroughLauncher_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::newRow("password given") << "probe" << true << true << QString();
    QTest::newRow("cancelled") << "probe" << false << false << QString();
    QTest::newRow("a program the rule does not name")
        << "copy" << true << false << "Its last message was: Sorry, user zrtest is not allowed to execute";
    // The tool as built here, which the rule names: it runs as root and, with this option and no
    // package, ends at once with its usage line.
    QTest::newRow("the tool itself") << "tool" << true << false << "usage: --install-hwr-package";
}

void TestLauncher::realSudoThroughLauncher()
{
    QFETCH(QString, program);
    QFETCH(bool, answer);
    QFETCH(bool, result);
    QFETCH(QString, error);
    // The real sudo rule is set up for an ordinary account, so a root run would not exercise it.
    if (geteuid() == 0)
        QSKIP("runs as the ordinary test account (the _as_user test)");
    QFile passwordSource(passwordFile());
    if (!QFileInfo::exists(installedProbe()) || !passwordSource.open(QIODevice::ReadOnly))
        QSKIP("no sudo set-up for the test account (tests/platform/setup-sudo-test.sh)");
    // Trimmed so a trailing newline in the file is not sent as part of the password.
    const QString password = QString::fromUtf8(passwordSource.readAll()).trimmed();
    useRealSudo();
    QVERIFY(TestFiles::write(out(), QByteArray()));

    QString path = installedProbe();
    QStringList args{out(), QStringLiteral("0"), QStringLiteral("--updatelang")};
    // "copy" is the same probe at a path the rule does not name; "tool" is the built program,
    // located through ZR_BUILD_DIR, run with an option that makes it fail.
    if (program == QLatin1String("copy")) {
        path = m_root->path() + QStringLiteral("/elevation-probe");
        QVERIFY(QFile::copy(installedProbe(), path));
    } else if (program == QLatin1String("tool")) {
        path = qEnvironmentVariable("ZR_BUILD_DIR") + QStringLiteral("/bin/VuzorevoRozid");
        QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
        args = {QStringLiteral("--install-hwr-package")};
    }
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    // An empty answer list makes the dialog cancel.
    PasswordAnswerer answerer(answer ? QStringList{password} : QStringList());
    Launcher launcher(path, args);
    QCOMPARE(launcher.Start(ProcessLauncher::GetNativeEventLoop(), true), result);
    QVERIFY(ticks > 0);
    // Exactly one password dialog, for the test account, appears in every row, including the
    // failing ones.
    QCOMPARE(answerer.seen(), QStringList{QStringLiteral("dialog:zrtest")});
    QVERIFY2(launcher.GetError().contains(error), qPrintable(launcher.GetError()));
    QCOMPARE(launcher.GetError().isEmpty(), error.isEmpty());
    // Whatever sudo's output holds, the error text handed back must not contain the password.
    QVERIFY(!launcher.GetError().contains(password));
    const ProbeRecord probe = readProbe(out());
    // Only the probe, with the password given, leaves a record; the tool and the copy never write
    // to the out file.
    QCOMPARE(probe.ran, program == QLatin1String("probe") && answer);
    if (probe.ran) {
        QCOMPARE(probe.euid, QStringLiteral("0"));
        QCOMPARE(probe.args, QStringList{QStringLiteral("--updatelang")});
        // The root program's standard output, handed back through sudo.
        QCOMPARE(launcher.GetChildOutput(), QByteArray("probe-output: euid 0\n"));
    }
}

void TestLauncher::elevationFrontEnd()
{
    // The bin folder starts empty, so nothing is found; once both fakes exist, sudo is chosen over
    // pkexec.
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QString());
    QVERIFY(writeFake(bin(), QStringLiteral("pkexec")));
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QStringLiteral("pkexec"));
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QStringLiteral("sudo"));
}

ZR_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
