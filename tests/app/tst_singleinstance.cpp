// Starts the real executable (and a small probe built on the same class) as separate
// processes and checks who becomes the running instance and what reaches it.
#include "ScopedState.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/QtSingleApplication.h"

#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Paths of the tool and the probe come from build-time definitions.
const QString kApp = QStringLiteral(ZR_APP_PATH);
const QString kProbe = QStringLiteral(ZR_PROBE_PATH);

// Each child runs offscreen with this process's environment but a fixed DISPLAY (":77" unless one
// is given), so all children compete for the same instance. Stdout is kept apart from stderr so
// waitForLine sees only the reports.
std::unique_ptr<QProcess> start(const QString& program, const QStringList& args, const QString& display = {})
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DISPLAY"), display.isEmpty() ? QStringLiteral(":77") : display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    return p;
}

// Gathers stdout across reads so a line split over two chunks is still found. Returns false once
// the process has ended without printing it, or when timeoutMs runs out.
bool waitForLine(QProcess& p, const QByteArray& line, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        seen += p.readAllStandardOutput();
        if (seen.contains(line))
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    return false;
}

// Asks the process to end, then kills it if it is still running after 5 s.
void stop(QProcess& p)
{
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSandbox::instance()->reset(); }

    void secondInteractiveStartHandsOver();
    void twoStartsAtTheSameMoment();
    void updateModeSendsAscendingAndStillRuns();
    void otherDisplayIsAnotherInstance();
    void staleLockOfDeadProcessIsTakenOver();
    void brokenInstallationStillOpens();
    void hostileLockIsNeverRead_data();
    void hostileLockIsNeverRead();
};

void TestSingleInstance::secondInteractiveStartHandsOver()
{
    // The probe acts as the running instance and prints "listening" once it accepts messages.
    auto probe = start(kProbe, {QStringLiteral("serve")});
    QVERIFY(waitForLine(*probe, "listening"));

    QElapsedTimer timer;
    timer.start();
    // A plain start of the tool must find the probe, pass "bump" and quit with exit code 0.
    auto second = start(kApp, {});
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(waitForLine(*probe, "received bump"));
    // Logged only, for comparing hand-over times.
    qInfo("second start handed over in %lld ms", timer.elapsed());
    // Receiving a message must not end the running instance.
    QCOMPARE(probe->state(), QProcess::Running);
    stop(*probe);

    // The real tool as the running instance answers a later start.
    auto first = start(kApp, {});
    QVERIFY(first->waitForStarted());
    // Ask only once the tool holds the lock: a probe started earlier could take it first.
    const ScopedEnvironment display("DISPLAY", ":77");
    const QString lock = QtSingleApplication::lockFilePathFor(QStringLiteral("ZORVAVuzorevoRozid"));
    const QByteArray pid = QByteArray::number(first->processId());
    // The lock's first line holds the owner's process id; the check waits until it names the tool.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(lock).split('\n').value(0) == pid, 20000);
    auto sender = start(kProbe, {QStringLiteral("send"), QStringLiteral("bump")});
    QVERIFY(sender->waitForFinished(10000));
    const QByteArray out = sender->readAllStandardOutput();
    // The probe reports whether it found a running instance and whether the message went through;
    // on failure its whole output is shown.
    QVERIFY2(out.contains("running=1") && out.contains("sent=1"), out.constData());
    QCOMPARE(first->state(), QProcess::Running);
    stop(*first);
}

void TestSingleInstance::twoStartsAtTheSameMoment()
{
    // Three rounds, since a single pair of simultaneous starts may not hit the race.
    for (int round = 0; round < 3; ++round) {
        auto a = start(kApp, {});
        auto b = start(kApp, {});
        QVERIFY(a->waitForStarted() && b->waitForStarted());
        // Exactly one of them hands over and ends; the other keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 10000);
        QProcess* ended = a->state() == QProcess::NotRunning ? a.get() : b.get();
        QProcess* running = ended == a.get() ? b.get() : a.get();
        QCOMPARE(ended->exitCode(), 0);
        // A short wait so that a late exit of the survivor would still be caught.
        QTest::qWait(300);
        QCOMPARE(running->state(), QProcess::Running);
        stop(*running);
    }
}

void TestSingleInstance::updateModeSendsAscendingAndStillRuns()
{
    auto probe = start(kProbe, {QStringLiteral("serve")});
    QVERIFY(waitForLine(*probe, "listening"));
    // A start in update mode sends "ascending" to the running instance.
    auto update = start(kApp, {QStringLiteral("--updatelang"), QStringLiteral("de_DE")});
    QVERIFY(waitForLine(*probe, "received ascending"));
    // The update job (its dialog) runs in the new process instead of handing over.
    QVERIFY(!update->waitForFinished(1000));
    QCOMPARE(probe->state(), QProcess::Running);
    stop(*update);
    stop(*probe);
}

void TestSingleInstance::otherDisplayIsAnotherInstance()
{
    // Different displays make different instances, so the sender finds none.
    auto probe = start(kProbe, {QStringLiteral("serve")}, QStringLiteral(":5"));
    QVERIFY(waitForLine(*probe, "listening"));
    auto sender = start(kProbe, {QStringLiteral("send"), QStringLiteral("bump")}, QStringLiteral(":6"));
    QVERIFY(sender->waitForFinished(10000));
    QVERIFY(sender->readAllStandardOutput().contains("running=0"));
    stop(*probe);
}

void TestSingleInstance::staleLockOfDeadProcessIsTakenOver()
{
    auto probe = start(kProbe, {QStringLiteral("serve")});
    QVERIFY(waitForLine(*probe, "listening"));
    probe->kill(); // no clean-up: lock file and socket stay behind
    probe->waitForFinished();
    auto next = start(kProbe, {QStringLiteral("serve")});
    // The new probe must become the instance despite the lock and socket the killed one left.
    QVERIFY(waitForLine(*next, "listening"));
    stop(*next);
}

void TestSingleInstance::brokenInstallationStillOpens()
{
    TestSandbox* sandbox = TestSandbox::instance();
    const QString hwr = sandbox->tempDir() + QStringLiteral("/MyScript");
    // Damaged inputs for files the tool reads at start: truncated XML, binary bytes, a broken
    // settings section, an empty folder, a non-boolean flag and ids that are not hexadecimal text.
    QVERIFY(TestFiles::write(hwr + QStringLiteral("/hwrlanguages.xml"), "<HWRLanguages xmlVersion=\"1\"><Lang"));
    // The length is given because the data holds a NUL byte; 10 covers the three leading bytes and
    // "garbage".
    QVERIFY(TestFiles::write(hwr + QStringLiteral("/hwrcompatibility.xml"), QByteArray("\xFF\xFE\x00garbage", 10)));
    QVERIFY(TestFiles::write(sandbox->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"),
                             "[Software]\nZORVA%20Technologies\\MyScript\\MyScriptPath=" + hwr.toUtf8() +
                                 "\nZORVA%20Technologies\\Vuzorevo%20Rozid\\Path=/nonexistent\n"));
    QVERIFY(TestFiles::write(sandbox->systemConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf"),
                             "[Broken\n=x\n[P1]\nDisplayName=P1\nLanguagesFolder=/nonexistent/Languages\n"
                             "IsLanguageConfigurable=true\nIsHWConfigurable=true\n"
                             "[P2]\nDisplayName=P2\nLanguagesFolder=\nIsLanguageConfigurable=yes\n"));
    QVERIFY(TestFiles::write(sandbox->userConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf"),
                             "[P1]\nLanguageID=not-hex\nHandwritingId=\xFF\xFE\n"));
    // The tool quits after its window's first paint: a clean end means the window opened.
    const ScopedEnvironment quitAfterPaint("ZR_BENCH_EXIT_AFTER_PAINT", "1");
    // Runs once with no argument, once with a locale and once with --help; each run must reach its
    // first paint and exit with 0.
    for (const QString& locale : {QString(), QStringLiteral("ar_SA"), QStringLiteral("--help")}) {
        auto tool = start(kApp, locale.isEmpty() ? QStringList() : QStringList{locale});
        QVERIFY(tool->waitForStarted());
        const bool ended = tool->waitForFinished(60000);
        const QByteArray errors = tool->readAllStandardError();
        // Stopped before the checks, since a failing check returns at once and would leave the
        // process running.
        stop(*tool);
        QVERIFY2(ended, qPrintable(locale + QStringLiteral(": no window within 60 s")));
        QVERIFY2(tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0, errors.constData());
    }
}

void TestSingleInstance::hostileLockIsNeverRead_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("what");
    // The shared temporary folder is where any local user could put something; a runtime
    // folder others may write is no better; our own folder may hold a leftover.
    QTest::newRow("FIFO in the temporary folder") << QStringLiteral("temp") << QStringLiteral("fifo");
    QTest::newRow("garbage in the temporary folder") << QStringLiteral("temp") << QStringLiteral("garbage");
    QTest::newRow("FIFO in a shared runtime folder") << QStringLiteral("shared runtime") << QStringLiteral("fifo");
    QTest::newRow("garbage in a shared runtime folder")
        << QStringLiteral("shared runtime") << QStringLiteral("garbage");
    QTest::newRow("FIFO in our own folder") << QStringLiteral("own") << QStringLiteral("fifo");
    QTest::newRow("garbage in our own folder") << QStringLiteral("own") << QStringLiteral("garbage");
}

void TestSingleInstance::hostileLockIsNeverRead()
{
    QFETCH(QString, where);
    QFETCH(QString, what);
    ScopedEnvironment environment("DISPLAY", ":77");
    const QString id = QStringLiteral("ZORVAVuzorevoRozid");
    // The lock name is computed after DISPLAY is set, so it matches what the children see.
    const QString name = QtSingleApplication::serverNameFor(id) + QStringLiteral(".lock");
    const QString sharedRuntime = TestSandbox::instance()->root() + QStringLiteral("/shared-runtime");
    QString hostile;
    if (where == u"temp") {
        hostile = QDir::temp().filePath(name);
    } else if (where == u"shared runtime") {
        QVERIFY(QDir().mkpath(sharedRuntime));
        // Makes the folder world-writable, like a runtime folder any user may write.
        QCOMPARE(::chmod(QFile::encodeName(sharedRuntime).constData(), 0777), 0);
        // The variable reaches the tool too, since start copies this process's environment.
        environment.set("XDG_RUNTIME_DIR", QFile::encodeName(sharedRuntime));
        hostile = sharedRuntime + u'/' + name;
    } else {
        hostile = QtSingleApplication::lockFilePathFor(id);
    }
    QVERIFY(!hostile.isEmpty());
    QFile::remove(hostile); // the row before may have left one
    if (what == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(hostile).constData(), 0666), 0);
    } else {
        // A large file that is not a lock: 64 KiB of 'x'.
        QVERIFY(TestFiles::write(hostile, QByteArray(64 * 1024, 'x')));
        // Old enough not to be a lock that is just being written.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        QFile file(hostile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Computed after the environment changes, so it is where the tool itself puts its lock.
    const QString lock = QtSingleApplication::lockFilePathFor(id);
    auto tool = start(kApp, {});
    QVERIFY(tool->waitForStarted());
    const QByteArray pid = QByteArray::number(tool->processId());
    // The tool becomes the running instance in a folder of its own, at once. (Reading the
    // FIFO here would block this test, so only a regular file is read.)
    const auto holder = [&lock] {
        // lstat does not follow links, and anything other than a regular file counts as no holder.
        struct stat st;
        if (::lstat(QFile::encodeName(lock).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return QByteArray();
        return TestFiles::read(lock).split('\n').value(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(holder() == pid, 20000);
    QCOMPARE(tool->state(), QProcess::Running);
    // Except in the own-folder rows, the tool must use a folder other than the one holding the
    // planted file.
    if (where != u"own")
        QVERIFY(QFileInfo(lock).path() != QFileInfo(hostile).path());
    stop(*tool);
}

ZR_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
