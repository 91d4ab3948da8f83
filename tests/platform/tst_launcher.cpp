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

class FlagMaker : public QObject
{
public:
    explicit FlagMaker(QString path) : m_path(std::move(path))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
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

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<EnvGuard> m_env;
};

void TestLauncher::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QDir().mkpath(bin());
    QDir().mkpath(records());
    m_env = std::make_unique<EnvGuard>();
    m_env->set("PATH", QFile::encodeName(bin()));
    m_env->set("ZR_FAKE_RECORD", QFile::encodeName(records()));
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");
    CAuthentication::setKdeLibexecFolder(m_root->path() + QStringLiteral("/kde4"));
    QVERIFY(TestFiles::write(waitScript(), kWaitForFlag));
}

void TestLauncher::cleanup()
{
    m_env.reset();
    m_root.reset();
    CAuthentication::setKdeLibexecFolder(QStringLiteral("/usr/libexec/kde4"));
    TestSandbox::instance()->reset();
}

void TestLauncher::threadWithLoopWaits_data()
{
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
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (++ticks == 3)
            go.release();
    });
    ticker.start(5);
    QThread* workerThread = nullptr;
    boost::function<bool()> function;
    if (work != 0) {
        function = [&]() -> bool {
            go.acquire(); // only the caller's turning event loop lets the work finish
            workerThread = QThread::currentThread();
            if (work == 3)
                throw std::runtime_error("broken work");
            return work == 1;
        };
    }
    ThreadWithLoop run(ProcessLauncher::GetNativeEventLoop(), function);
    QCOMPARE(run.Run(), result);
    if (work != 0) {
        QVERIFY(ticks >= 3);
        QVERIFY(workerThread && workerThread != QThread::currentThread());
    }
}

void TestLauncher::threadWithLoopWithoutWaiter()
{
    auto gate = std::make_shared<QSemaphore>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        ThreadWithLoop run(Waiter(), [gate, done] {
            gate->acquire();
            done->store(true);
            return true;
        });
        QCOMPARE(run.Run(), false);
    }
    // Run returned while the work was still blocked, and its frame is gone.
    QVERIFY(!done->load());
    gate->release();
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
    QCOMPARE(launcher->GetExitCode(), 0);
    FlagMaker flagMaker(flag());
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
    Launcher launcher(sourceProbe(), QStringList{out(), QStringLiteral("0"), QStringLiteral("a b")});
    QVERIFY(launcher.Start(Waiter()));
    QTRY_VERIFY(readProbe(out()).ran);
    QCOMPARE(readProbe(out()).args, QStringList{QStringLiteral("a b")});

    QVERIFY(QFile::remove(out()));
    QVERIFY(
        ProcessLauncher::LaunchDetached(CZorvaFilePath(sourceProbe()), {CAtlString(out()), CAtlString(L"0")}, false));
    QTRY_VERIFY(readProbe(out()).ran);
}

void TestLauncher::programThatDoesNotStart()
{
    Launcher launcher(m_root->path() + QStringLiteral("/missing"), QStringList());
    QVERIFY(!launcher.Start(Waiter()));
    QVERIFY(!launcher.Start(ProcessLauncher::GetNativeEventLoop()));
}

void TestLauncher::elevatedStart_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("result");
    QTest::newRow("pkexec, success") << "pkexec" << 0 << true;
    QTest::newRow("pkexec, child fails") << "pkexec" << 3 << false;
    QTest::newRow("gksudo, success") << "gksudo" << 0 << true;
    QTest::newRow("no front end") << QString() << 0 << false;
}

void TestLauncher::elevatedStart()
{
    QFETCH(QString, frontEnd);
    QFETCH(int, exitCode);
    QFETCH(bool, result);
    if (!frontEnd.isEmpty())
        QVERIFY(writeFake(bin(), frontEnd));
    const std::vector<CAtlString> args{CAtlString(waitScript()), CAtlString(flag()),
                                       CAtlString(QString::number(exitCode))};

    // Through the front end on the worker thread while this thread's loop turns.
    {
        FlagMaker flagMaker(flag());
        QCOMPARE(ProcessLauncher::LinuxLaunchElevated(CZorvaFilePath(QStringLiteral("/bin/sh")), args,
                                                      ProcessLauncher::GetNativeEventLoop()),
                 result);
        if (!frontEnd.isEmpty()) {
            QVERIFY(flagMaker.ticks() >= 3);
            QCOMPARE(recorded(records(), frontEnd).isEmpty(), false);
        }
    }
    QVERIFY(!QFile::exists(flag()) || QFile::remove(flag()));
    QVERIFY(!QFile::exists(records() + QLatin1Char('/') + frontEnd + QStringLiteral(".args")) ||
            QFile::remove(records() + QLatin1Char('/') + frontEnd + QStringLiteral(".args")));

    // The launcher: as root the child starts directly, otherwise through the front end.
    FlagMaker flagMaker(flag());
    Launcher launcher(QStringLiteral("/bin/sh"), args);
    const bool started = launcher.Start(ProcessLauncher::GetNativeEventLoop(), true);
    QVERIFY(flagMaker.ticks() >= 3 || (!started && frontEnd.isEmpty()));
    if (geteuid() == 0) {
        QVERIFY(started);
        QCOMPARE(launcher.GetExitCode(), exitCode);
        QVERIFY(recorded(records(), frontEnd).isEmpty());
    } else {
        QCOMPARE(started, result);
        QCOMPARE(recorded(records(), frontEnd).isEmpty(), frontEnd.isEmpty());
    }
}

void TestLauncher::sudoPromptFromWorkerThread()
{
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer({QStringLiteral("wrong-guess-1"), QStringLiteral("open-sesame-42")});
    QVERIFY(ProcessLauncher::LinuxLaunchElevated(CZorvaFilePath(sourceProbe()), {CAtlString(out()), CAtlString(L"0")},
                                                 ProcessLauncher::GetNativeEventLoop()));
    QCOMPARE(answerer.seen(),
             (QStringList{QStringLiteral("dialog:root"),
                          QStringLiteral("warning:Authentication:Incorrect password. Please try again."),
                          QStringLiteral("dialog:root")}));
    QVERIFY(readProbe(out()).ran);
    // The wait cursor went up and came down on this thread.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestLauncher::realSudoThroughLauncher_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("password given") << true;
    QTest::newRow("cancelled") << false;
}

void TestLauncher::realSudoThroughLauncher()
{
    QFETCH(bool, answer);
    if (geteuid() == 0)
        QSKIP("runs as the ordinary test account (the _as_user test)");
    QFile passwordSource(passwordFile());
    if (!QFileInfo::exists(installedProbe()) || !passwordSource.open(QIODevice::ReadOnly))
        QSKIP("no sudo set-up for the test account (tests/platform/setup-sudo-test.sh)");
    const QString password = QString::fromUtf8(passwordSource.readAll()).trimmed();
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/sudo"), bin() + QStringLiteral("/sudo")));
    QVERIFY(TestFiles::write(out(), QByteArray()));

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    PasswordAnswerer answerer(answer ? QStringList{password} : QStringList());
    Launcher launcher(installedProbe(), QStringList{out(), QStringLiteral("0"), QStringLiteral("--updatelang")});
    QCOMPARE(launcher.Start(ProcessLauncher::GetNativeEventLoop(), true), answer);
    QVERIFY(ticks > 0);
    QCOMPARE(answerer.seen(), QStringList{QStringLiteral("dialog:root")});
    const ProbeRecord probe = readProbe(out());
    QCOMPARE(probe.ran, answer);
    if (answer) {
        QCOMPARE(probe.euid, QStringLiteral("0"));
        QCOMPARE(probe.args, QStringList{QStringLiteral("--updatelang")});
    }
}

void TestLauncher::elevationFrontEnd()
{
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QString());
    QVERIFY(writeFake(bin(), QStringLiteral("pkexec")));
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QStringLiteral("pkexec"));
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    QCOMPARE(ProcessLauncher::ElevationFrontEnd(), QStringLiteral("sudo"));
}

ZR_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
