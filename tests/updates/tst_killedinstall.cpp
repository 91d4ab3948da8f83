// Installs killed with SIGKILL at random moments, the switch included: a language pack and a
// handwriting package of many files over an older installed one, through a child that runs
// the real installers. After each kill the folder, once put right, holds the whole previous
// version or the whole new one, and the next install completes and leaves no staging folder.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "hwr/CHWRPackageInstaller.h"
#include "updates/CPackInstaller.h"

#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKills = 50;
// Slows each rename of the switch so that a good share of the kills land inside it.
constexpr int kStepMicroseconds = 300;
constexpr int kChildTimeoutMs = 30000;

QByteArray content(const char* version, const QString& name, int size)
{
    QByteArray out = QByteArray(version) + ' ' + QFile::encodeName(name) + '\n';
    while (out.size() < size)
        out += out;
    return out.left(size);
}

// A gzip-compressed tar of the folder entries and files, in that order.
bool makeArchive(const QString& path, const QStringList& folders, const QMap<QString, QByteArray>& files)
{
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    archive_entry* entry = archive_entry_new();
    for (const QString& folder : folders) {
        archive_entry_clear(entry);
        archive_entry_set_pathname(entry, QFile::encodeName(folder).constData());
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    }
    for (auto it = files.begin(); ok && it != files.end(); ++it) {
        archive_entry_clear(entry);
        archive_entry_set_pathname(entry, QFile::encodeName(it.key()).constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, it.value().size());
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             archive_write_data(a, it.value().constData(), size_t(it.value().size())) == it.value().size();
    }
    archive_entry_free(entry);
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

bool layOut(const QString& root, const QMap<QString, QByteArray>& files)
{
    if (!QDir(root).removeRecursively() || !QDir().mkpath(root))
        return false;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!TestFiles::write(root + u'/' + it.key(), it.value()))
            return false;
    }
    return true;
}

enum class Version
{
    Old,
    New,
    Mixed
};

// Which version the folder holds as a whole; why names the first file that does not fit.
Version versionOf(const QString& root, const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after,
                  QString* why)
{
    bool old = true;
    bool fresh = true;
    QStringList names = before.keys() + after.keys();
    names.removeDuplicates();
    for (const QString& name : std::as_const(names)) {
        const QString path = root + u'/' + name;
        const bool exists = QFileInfo(path).isFile();
        const QByteArray now = TestFiles::read(path);
        const bool isOld = before.contains(name) ? exists && now == before[name] : !exists;
        const bool isNew = after.contains(name) ? exists && now == after[name] : exists && now == before[name];
        if (!isOld && !isNew) {
            *why = name + QStringLiteral(" is neither version");
            return Version::Mixed;
        }
        if (old && !isOld && why->isEmpty())
            *why = name + QStringLiteral(" is new");
        if (fresh && !isNew && why->isEmpty())
            *why = name + QStringLiteral(" is old");
        old = old && isOld;
        fresh = fresh && isNew;
    }
    return old ? Version::Old : fresh ? Version::New : Version::Mixed;
}

QStringList stagingFolders(const QString& root, const char* prefix)
{
    return QDir(root).entryList({QString::fromLatin1(prefix) + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

bool journalPresent(const QString& root, const char* prefix)
{
    for (const QString& name : stagingFolders(root, prefix)) {
        if (QFileInfo::exists(root + u'/' + name + QStringLiteral("/journal")))
            return true;
    }
    return false;
}

// One install in the child: killed delayMs after it started (after it announced the switch,
// with afterSwitch), or left to finish when delayMs is negative. False with why on a hang.
bool runChild(const QStringList& arguments, int delayMs, bool afterSwitch, int* exitCode, QString* why)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // A leading program name picks another child (the tool itself) than the test's own.
    const bool other = !arguments.isEmpty() && arguments.first().startsWith(u'/');
    child.start(other ? arguments.first() : QStringLiteral(ZR_INSTALL_CHILD), other ? arguments.mid(1) : arguments);
    if (!child.waitForStarted(kChildTimeoutMs)) {
        *why = QStringLiteral("the child did not start: ") + child.errorString();
        return false;
    }
    if (afterSwitch) {
        QDeadlineTimer deadline(kChildTimeoutMs);
        QByteArray out;
        while (!out.contains("switch") && child.state() == QProcess::Running && !deadline.hasExpired()) {
            child.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
            out += child.readAllStandardOutput();
        }
        if (deadline.hasExpired()) {
            *why = QStringLiteral("the child never reached the switch");
            return false;
        }
    }
    const bool finished = child.waitForFinished(delayMs < 0 ? kChildTimeoutMs : delayMs);
    if (!finished && delayMs < 0) {
        *why = QStringLiteral("the child did not finish in time");
        child.kill();
        child.waitForFinished(kChildTimeoutMs);
        return false;
    }
    if (!finished) {
        child.kill();
        if (!child.waitForFinished(kChildTimeoutMs)) {
            *why = QStringLiteral("the killed child did not end");
            return false;
        }
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    if (finished && *exitCode != 0 && !CHWRPackageInstaller::IsRestartRequired(*exitCode))
        *why = QString::fromLocal8Bit(child.readAllStandardError());
    return true;
}

struct Scenario
{
    QString folder;
    const char* prefix = nullptr;
    QMap<QString, QByteArray> before;
    QMap<QString, QByteArray> after;
    std::function<bool()> layOutOld;
    std::function<bool(QString*)> recover;
    std::function<QStringList(int stepMicroseconds)> arguments;
    // The install after a kill, when not the test's own child.
    std::function<QStringList(int kill)> nextInstall;
};

} // namespace

class TestKilledInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packKilledAtRandomMoments();
    void handwritingKilledAtRandomMoments();
    void unwritableFolderMidwayLeavesEverythingOld();

private:
    void killRepeatedly(Scenario& s);
    QString m_root;
    std::unique_ptr<QTemporaryDir> m_memory;
};

void TestKilledInstall::init()
{
    TestSandbox::instance()->reset();
    // Each kill costs a few hundred files written and removed: in memory where the machine
    // has it (the switch behaves the same), else on the sandbox's disk.
    m_memory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/zr-killed-install-XXXXXX"));
    m_root = m_memory->isValid() ? m_memory->path() : TestSandbox::instance()->tempDir();
}

void TestKilledInstall::killRepeatedly(Scenario& s)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "random seed" << seed;
    QRandomGenerator random(seed);
    QString why;
    int code = 0;

    // One whole install first: how long a kill at a random moment may wait, and what "new" is.
    QVERIFY(s.layOutOld());
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(runChild(s.arguments(0), -1, false, &code, &why), qPrintable(why));
    const int wholeMs = qMax(1, int(clock.elapsed()));
    QVERIFY2(code == 0 || CHWRPackageInstaller::IsRestartRequired(code), qPrintable(why));
    why.clear();
    QCOMPARE(versionOf(s.folder, s.before, s.after, &why), Version::New);
    const int switchMs = qMax(1, s.after.size() * kStepMicroseconds / 1000);

    int insideSwitch = 0;
    for (int i = 0; i < kKills; ++i) {
        QVERIFY(s.layOutOld());
        // Every other kill at any moment of an install at full speed (starting, unpacking,
        // keeping the previous files, switching, cleaning up), the others in a slowed switch.
        const bool afterSwitch = i % 2 == 1;
        const int delay = int(random.bounded(afterSwitch ? switchMs : wholeMs));
        QVERIFY2(runChild(s.arguments(afterSwitch ? kStepMicroseconds : 0), delay, afterSwitch, &code, &why),
                 qPrintable(why));
        if (journalPresent(s.folder, s.prefix))
            ++insideSwitch;
        const QString at = QStringLiteral("kill %1 after %2 ms%3: ")
                               .arg(i)
                               .arg(delay)
                               .arg(afterSwitch ? QStringLiteral(" in the switch") : QString());
        // Mostly put right and looked at before the next install; every fourth time the next
        // install has to do it alone.
        if (i % 4 != 3) {
            QVERIFY2(s.recover(&why), qPrintable(at + why));
            why.clear();
            QVERIFY2(versionOf(s.folder, s.before, s.after, &why) != Version::Mixed, qPrintable(at + why));
            QCOMPARE(stagingFolders(s.folder, s.prefix), QStringList());
        }
        QVERIFY2(runChild(s.nextInstall ? s.nextInstall(i) : s.arguments(0), -1, false, &code, &why),
                 qPrintable(at + why));
        QVERIFY2(code == 0 || CHWRPackageInstaller::IsRestartRequired(code), qPrintable(at + why));
        why.clear();
        QVERIFY2(versionOf(s.folder, s.before, s.after, &why) == Version::New, qPrintable(at + why));
        QCOMPARE(stagingFolders(s.folder, s.prefix), QStringList());
    }
    qInfo() << insideSwitch << "of" << kKills << "kills landed in the switch";
    // Otherwise the switch itself went untested.
    QVERIFY2(insideSwitch >= kKills / 10, qPrintable(QStringLiteral("only %1 kills in the switch").arg(insideSwitch)));
}

void TestKilledInstall::packKilledAtRandomMoments()
{
    const QString root = m_root;
    Scenario s;
    s.folder = root + QStringLiteral("/Languages");
    s.prefix = CPackInstaller::kStagingPrefix;
    const QString archive = root + QStringLiteral("/downloads/German.tar.gz");
    // Replaced files in two folders, new ones in a folder the pack brings, one the pack leaves alone.
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("de_DE/%1/s%2.strings")
                                 .arg(i < 160 ? QStringLiteral("strings") : QStringLiteral("help"))
                                 .arg(i, 3, 10, QLatin1Char('0'));
        s.before[name] = content("old", name, 1500);
        s.after[name] = content("new", name, 2000);
    }
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("de_DE/voices/v%1.dat").arg(i, 2, 10, QLatin1Char('0'));
        s.after[name] = content("new", name, 2000);
    }
    s.before[QStringLiteral("de_DE/legacy.txt")] = "not in the pack\n";
    QVERIFY(QDir().mkpath(QFileInfo(archive).path()));
    QVERIFY(makeArchive(archive,
                        {QStringLiteral("de_DE"), QStringLiteral("de_DE/strings"), QStringLiteral("de_DE/help"),
                         QStringLiteral("de_DE/voices")},
                        s.after));

    s.layOutOld = [&s] { return layOut(s.folder, s.before); };
    s.recover = [&s](QString* why) { return CPackInstaller::Recover(s.folder, why); };
    s.arguments = [&s, archive](int step) {
        return QStringList{QStringLiteral("pack"), archive, s.folder, QString::number(step)};
    };
    killRepeatedly(s);
}

void TestKilledInstall::handwritingKilledAtRandomMoments()
{
    const QString root = m_root;
    Scenario s;
    s.folder = root + QStringLiteral("/MyScript");
    s.prefix = CHWRPackageInstaller::kStagingPrefix;
    const QString package = root + QStringLiteral("/staging");
    const QString server = root + QStringLiteral("/Downloads");
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HWRLanguages xmlVersion=\"1.0\" "
                            "engineVersion=\"2.0\" CharacterSetRes=\"charset.res\">\n";
    const auto language = [](const char* id, const char* code, const char* version) -> QByteArray {
        return QByteArray("  <Language ID=\"") + id + "\" Code=\"" + code + "\" EnglishName=\"E-" + code +
               "\" NativeName=\"N-" + code + "\" AlphabetKnowledgeRes=\"" + code +
               "-ak.res\" LinguisticKnowledgeRes=\"" + code + "-lk.res\" InstallPackage=\"de.zip\" version=\"" +
               version + "\"/>\n";
    };
    const QString catalogue = QStringLiteral("hwrlanguages.xml");
    s.before[catalogue] = head + language("0807", "de_CH", "1.0") + "</HWRLanguages>\n";
    QMap<QString, QByteArray> unpacked;
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("resources/de_CH/r%1.res").arg(i, 3, 10, QLatin1Char('0'));
        s.before[name] = content("old", name, 1500);
        unpacked[name] = content("new", name, 2000);
    }
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("resources/de_AT/r%1.res").arg(i, 2, 10, QLatin1Char('0'));
        unpacked[name] = content("new", name, 2000);
    }
    s.before[QStringLiteral("engine/libengine.so")] = "old engine";
    unpacked[QStringLiteral("engine/libengine.so")] = "new engine";
    QVERIFY(layOut(package, unpacked));
    QVERIFY(TestFiles::write(server + u'/' + catalogue, head + language("0807", "de_CH", "2.0") +
                                                            language("0C07", "de_AT", "2.0") + "</HWRLanguages>\n"));
    s.after = unpacked;

    s.layOutOld = [&s] { return layOut(s.folder, s.before); };
    s.recover = [&s](QString* why) { return CHWRPackageInstaller::Recover(s.folder, why); };
    s.arguments = [&s, package, server](int step) {
        return QStringList{QStringLiteral("hwr"), package, s.folder, server, QString::number(step)};
    };
    // Every other install after a kill is the tool's own install child, as the update dialog
    // starts it; it takes the handwriting folder from the machine-wide preferences.
    QVERIFY(TestFiles::write(TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"),
                             "[Software]\nZORVA%20Technologies\\MyScript\\MyScriptPath=" + QFile::encodeName(s.folder) +
                                 "/\n"));
    s.nextInstall = [&s, package, server](int kill) {
        if (kill % 2 == 0)
            return s.arguments(0);
        return QStringList{QStringLiteral(ZR_APP_PATH), QString::fromLatin1(CHWRPackageInstaller::kOption)} +
               CHWRPackageInstaller::Arguments(package, server);
    };
    // The new local catalogue is what a whole install writes: taken from one.
    QVERIFY(s.layOutOld());
    QString why;
    int code = 0;
    QVERIFY2(runChild(s.arguments(0), -1, false, &code, &why), qPrintable(why));
    QVERIFY2(CHWRPackageInstaller::IsRestartRequired(code), qPrintable(why));
    s.after[catalogue] = TestFiles::read(s.folder + u'/' + catalogue);
    QVERIFY(s.after[catalogue].contains("de_AT"));
    QVERIFY(s.after[catalogue] != s.before[catalogue]);
    killRepeatedly(s);
}

// A real rename failure part-way through the switch: an ordinary account installs a pack whose
// last file goes into a folder it may not write to. Everything replaced before it comes back.
void TestKilledInstall::unwritableFolderMidwayLeavesEverythingOld()
{
    const passwd* account = ::getpwnam("zrtest");
    if (::geteuid() != 0 || !account || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        QSKIP("needs root and the ordinary account zrtest");
    if (!m_memory->isValid())
        QSKIP("needs a folder the ordinary account can reach");
    QTemporaryDir top(m_root + QStringLiteral("/user-XXXXXX"));
    QVERIFY(top.isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_root).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const QString folder = top.path() + QStringLiteral("/Languages");
    const QString archive = top.path() + QStringLiteral("/German.tar.gz");
    const QMap<QString, QByteArray> before{{QStringLiteral("de_DE/a.strings"), "old a"},
                                           {QStringLiteral("de_DE/help/h.txt"), "old h"},
                                           {QStringLiteral("de_DE/zz/last.txt"), "old last"}};
    QMap<QString, QByteArray> after{{QStringLiteral("de_DE/a.strings"), "new a"},
                                    {QStringLiteral("de_DE/help/h.txt"), "new h"},
                                    {QStringLiteral("de_DE/new/n.txt"), "new n"},
                                    {QStringLiteral("de_DE/zz/last.txt"), "new last"}};
    QVERIFY(layOut(folder, before));
    QVERIFY(makeArchive(archive, {QStringLiteral("de_DE")}, after));
    QCOMPARE(
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("zrtest:"), folder, archive}),
        0);
    QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/de_DE/zz")).constData(), 0555), 0);

    QProcess child;
    child.start(QStringLiteral("runuser"),
                {QStringLiteral("-u"), QStringLiteral("zrtest"), QStringLiteral("--"), QStringLiteral(ZR_INSTALL_CHILD),
                 QStringLiteral("pack"), archive, folder, QStringLiteral("0")});
    QVERIFY(child.waitForFinished(kChildTimeoutMs));
    const QByteArray error = child.readAllStandardError();
    QCOMPARE(child.exitCode(), 1);
    QVERIFY2(error.contains("cannot put de_DE/zz/last.txt in place"), error.constData());
    QString why;
    QVERIFY2(versionOf(folder, before, after, &why) == Version::Old, qPrintable(why));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/de_DE/new")));
    QCOMPARE(stagingFolders(folder, CPackInstaller::kStagingPrefix), QStringList());
}

ZR_TEST_GUILESS_MAIN(TestKilledInstall)
#include "tst_killedinstall.moc"
