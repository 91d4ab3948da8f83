// The handwriting update planner and the install step, on real catalogue files, real zips
// and the tool's own executable as the install child.
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSandbox.h"
#include "TestZip.h"
#include "common/CStagedSwitch.h"
#include "hwr/CHWRPackageInstaller.h"
#include "hwr/CHWRUpdateManager.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One catalogue entry for languagesXml. A nullptr version leaves the version attribute out. A
// nullptr package means <code>.zip, while an empty string gives an empty InstallPackage.
struct Lang
{
    const char* id;
    const char* code;
    const char* version;
    const char* package = nullptr; // default: <code>.zip
};

// Builds a language catalogue with the given xmlVersion; the planner compares it between the local
// and server copies when deciding on a settings task. Names derive from code: it_IT gives the
// English name E-it_IT, the form plan compares against.
QByteArray languagesXml(const char* xmlVersion, const QList<Lang>& langs)
{
    QByteArray out = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HWRLanguages xmlVersion=\"") +
                     xmlVersion + "\" engineVersion=\"2.0\" CharacterSetRes=\"charset.res\">\n";
    for (const Lang& l : langs) {
        const QByteArray package = l.package ? QByteArray(l.package) : QByteArray(l.code) + ".zip";
        out += QByteArray("  <Language ID=\"") + l.id + "\" Code=\"" + l.code + "\" EnglishName=\"E-" + l.code +
               "\" NativeName=\"N-" + l.code + "\" AlphabetKnowledgeRes=\"" + l.code + "-ak.res\" " +
               "LinguisticKnowledgeRes=\"" + l.code + "-lk.res\" InstallPackage=\"" + package + "\"" +
               (l.version ? QByteArray(" version=\"") + l.version + "\"" : QByteArray()) + "/>\n";
    }
    return out + "</HWRLanguages>\n";
}

QByteArray compatibilityXml(const char* xmlVersion, const char* url, const char* list = "[1.0, 9.0]=v2")
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HWRCompatibility xmlVersion=\"") + xmlVersion +
           "\" version=\"2.1.0.5\" URL=\"" + url + "\" LinuxCompatibleList=\"" + list +
           "\">\n  <Language ID=\"0409\" Code=\"en_US\" EnglishName=\"E\" NativeName=\"N\" Compatibility=\"0409\"/>\n"
           "</HWRCompatibility>\n";
}

using TestFolders::snapshot;
using TestZip::makeZip;

// The rename of the switch numbered g_failAt fails, as one across file systems would.
int g_failAt = -1;
// Step hook for CStagedSwitch: returning false fails that step and every other step proceeds.
// While g_failAt is -1 no step number matches, so nothing fails.
bool failAtStep(int step)
{
    return step != g_failAt;
}


CAtlString A(const QString& text)
{
    return CAtlString(text);
}

} // namespace

// Registers Lang so that QList<Lang> can serve as a QTest data column.
Q_DECLARE_METATYPE(Lang)

class TestHwrPlanner : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void plan_data();
    void plan();
    void stepsOfTheTasks();
    void rightToLeftNames();
    void serverCatalogueTasks();
    void latestCompatibleVersion_data();
    void latestCompatibleVersion();
    void urlBuilders();
    void packageLookups_data();
    void packageLookups();
    void pathHelpers();
    void tarX();
    void settingsTaskKeepsTheLocalLanguageEntries();
    void settingsTaskNeverWritesThroughALink_data();
    void settingsTaskNeverWritesThroughALink();

    void installPlacesFilesAndRecordsLanguages();
    void installWithEngineAsksForRestart();
    void installRefusesAndChangesNothing_data();
    void installRefusesAndChangesNothing();
    void installThroughTheToolItself();
    void renameFailureLeavesEverythingOld_data();
    void renameFailureLeavesEverythingOld();

private:
    QString local() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/MyScript"); }
    // The download folder, where the planner reads the server's catalogues and where package
    // downloads are aimed.
    QString server() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/Downloads"); }
    // Holds the unpacked package contents that Install moves into local().
    QString staging() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/staging"); }
    // A local handwriting folder with English installed and Italian listed only, and a server
    // catalogue offering the two German variants in one package.
    void installFixture();
};

void TestHwrPlanner::init()
{
    // Every slot writes its own local, server and staging files, so the sandbox is reset first.
    TestSandbox::instance()->reset();
}

// Each row gives the local catalogue entries and installed folders, the server entries, the
// xmlVersion of each server catalogue (both local ones are 1.0) and the expected tasks in order.
// updateType is 0 for a language not listed locally, 1 for one listed at an equal version but not
// installed, and 2 for a newer version on the server.
void TestHwrPlanner::plan_data()
{
    QTest::addColumn<QList<Lang>>("localLangs");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QList<Lang>>("serverLangs");
    QTest::addColumn<QByteArray>("serverLanguagesXml"); // xmlVersion of the server's catalogues
    QTest::addColumn<QByteArray>("serverCompatibilityXml");
    QTest::addColumn<QStringList>("expected"); // "name/updateType", settings as "settings/<steps>"

    const QList<Lang> english{{"0409", "en_US", "2.0"}};
    QTest::newRow("new") << english << QStringList{QStringLiteral("en_US")} << QList<Lang>{{"0410", "it_IT", "2.0"}}
                         << QByteArray("1.0") << QByteArray("1.0") << QStringList{QStringLiteral("E-it_IT/0")};
    // A different variant of an installed primary language still counts as new.
    QTest::newRow("new although a variant is installed")
        << english << QStringList{QStringLiteral("en_US")} << QList<Lang>{{"0809", "en_GB", "2.0"}} << QByteArray("1.0")
        << QByteArray("1.0") << QStringList{QStringLiteral("E-en_GB/0")};
    QTest::newRow("equal but not installed")
        << QList<Lang>{{"0410", "it_IT", "2.0"}} << QStringList{} << QList<Lang>{{"0410", "it_IT", "2.0"}}
        << QByteArray("1.0") << QByteArray("1.0") << QStringList{QStringLiteral("E-it_IT/1")};
    QTest::newRow("newer on the server") << english << QStringList{QStringLiteral("en_US")}
                                         << QList<Lang>{{"0409", "en_US", "2.0.1"}} << QByteArray("1.0")
                                         << QByteArray("1.0") << QStringList{QStringLiteral("E-en_US/2")};
    QTest::newRow("newer and not installed")
        << QList<Lang>{{"0410", "it_IT", "2.0"}} << QStringList{} << QList<Lang>{{"0410", "it_IT", "2.1"}}
        << QByteArray("1.0") << QByteArray("1.0") << QStringList{QStringLiteral("E-it_IT/2")};
    QTest::newRow("equal and installed: nothing") << english << QStringList{QStringLiteral("en_US")} << english
                                                  << QByteArray("1.0") << QByteArray("1.0") << QStringList{};
    QTest::newRow("older on the server: nothing")
        << QList<Lang>{{"0409", "en_US", "2.0.0.10"}} << QStringList{QStringLiteral("en_US")}
        << QList<Lang>{{"0409", "en_US", "2.0.0.9"}} << QByteArray("1.0") << QByteArray("1.0") << QStringList{};
    QTest::newRow("server version missing: nothing")
        << english << QStringList{QStringLiteral("en_US")} << QList<Lang>{{"0409", "en_US", nullptr}}
        << QByteArray("1.0") << QByteArray("1.0") << QStringList{};
    // Tasks come sorted by primary language, then by identifier: 0x409, then 0x40C before 0x80C.
    QTest::newRow("sorted by primary language, then identifier")
        << english << QStringList{QStringLiteral("en_US")}
        << QList<Lang>{{"080C", "fr_BE", "2.0"}, {"0409", "en_US", "2.1"}, {"040C", "fr_FR", "2.0"}}
        << QByteArray("1.0") << QByteArray("1.0")
        << QStringList{QStringLiteral("E-en_US/2"), QStringLiteral("E-fr_FR/0"), QStringLiteral("E-fr_BE/0")};
    // Neither a package name that climbs out of the download folder nor an empty one produces a
    // task, so only pt_BR is offered.
    QTest::newRow("package name leaving the download folder is skipped")
        << english << QStringList{QStringLiteral("en_US")}
        << QList<Lang>{{"0410", "it_IT", "2.0", "../../it.zip"}, {"0407", "de_DE", "2.0", ""}, {"0416", "pt_BR", "2.0"}}
        << QByteArray("1.0") << QByteArray("1.0") << QStringList{QStringLiteral("E-pt_BR/0")};
    // Each newer server catalogue adds two copy steps to the single settings task, so one newer
    // catalogue gives 2 steps and two give 4. Versions compare numerically, so 2 is newer than
    // 1.0.
    QTest::newRow("only the compatibility catalogue newer: one settings task")
        << english << QStringList{QStringLiteral("en_US")} << english << QByteArray("1.0") << QByteArray("1.1")
        << QStringList{QStringLiteral("handwriting recognition Setting xml/settings/2")};
    QTest::newRow("both catalogues newer, after the languages")
        << english << QStringList{QStringLiteral("en_US")} << QList<Lang>{{"0410", "it_IT", "2.0"}}
        << QByteArray("1.0.1") << QByteArray("2")
        << QStringList{QStringLiteral("E-it_IT/0"), QStringLiteral("handwriting recognition Setting xml/settings/4")};
    // Both server catalogues are no newer than the local ones (0.9 and an equal 1.0), so no
    // settings task appears.
    QTest::newRow("older catalogues on the server: no settings task")
        << english << QStringList{QStringLiteral("en_US")} << english << QByteArray("0.9") << QByteArray("1.0")
        << QStringList{};
}

void TestHwrPlanner::plan()
{
    QFETCH(QList<Lang>, localLangs);
    QFETCH(QStringList, installed);
    QFETCH(QList<Lang>, serverLangs);
    QFETCH(QByteArray, serverLanguagesXml);
    QFETCH(QByteArray, serverCompatibilityXml);
    QFETCH(QStringList, expected);

    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"), languagesXml("1.0", localLangs)));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    for (const QString& code : installed)
        QVERIFY(QDir().mkpath(local() + QStringLiteral("/resources/") + code));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml(serverLanguagesXml.constData(), serverLangs)));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"),
                             compatibilityXml(serverCompatibilityXml.constData(), "http://h")));

    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    CHWRManager localManager(A(local()), langs);
    CHWRUpdateManager planner(&localManager, A(server()), langs);
    CAtlArray<CUpdateTask> tasks;
    // The last argument stays false here; rightToLeftNames shows that true appends a mark to the
    // names of an Arabic entry.
    QVERIFY(planner.GetUpdateTaskByPackage(tasks, A(server()), false));

    QStringList got;
    for (const CUpdateTask& t : tasks) {
        // In every row the settings task comes pre-selected, with updateType Update and its native
        // name equal to its name, while language tasks start unselected.
        if (t.kind == CUpdateTask::KindSettings) {
            QVERIFY(t.selected);
            QCOMPARE(t.updateType, int(CUpdateTask::Update));
            QCOMPARE(t.nativeName, t.name);
            got << t.name.ToQString() + QStringLiteral("/settings/") + QString::number(t.steps.GetCount());
        } else {
            QVERIFY(!t.selected);
            got << t.name.ToQString() + u'/' + QString::number(t.updateType);
        }
    }
    QCOMPARE(got, expected);
}

void TestHwrPlanner::stepsOfTheTasks()
{
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0409", "en_US", "2.0"}})));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    // Only the server's language catalogue is newer (1.1), so the settings task holds a single
    // pair of steps.
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.1", {{"0410", "it_IT", "2.0", "hwr_it.zip"}})));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"),
                             compatibilityXml("1.0", "http://host:8/base/")));
    CAtlArray<std::uint32_t> langs;
    // The local folder is given with a trailing slash, yet the expected paths below contain no
    // doubled slash.
    CHWRManager localManager(A(local() + u'/'), langs);
    CHWRUpdateManager planner(&localManager, A(server()), langs);
    CAtlArray<CUpdateTask> tasks;
    planner.GetUpdateTaskByPackage(tasks, A(server()), false);
    QCOMPARE(tasks.GetCount(), size_t(2));

    const CUpdateTask& italian = tasks[0];
    QCOMPARE(italian.nativeName.ToQString(), QStringLiteral("N-it_IT"));
    QCOMPARE(italian.steps.GetCount(), size_t(2));
    QCOMPARE(italian.steps[0].type, int(CUpdateTask::StepDownload));
    // The packages lie below the server's version, not the catalogue's version folder, at the
    // local catalogue's URL: the server's own URL is never followed.
    QCOMPARE(italian.steps[0].source.ToQString(), QStringLiteral("http://h/linux/2.1.0.5/hwr_it.zip"));
    // The download lands in the server folder under the package's own name. The install step that
    // follows has no source and reuses that target.
    QCOMPARE(italian.steps[0].target.ToQString(), server() + QStringLiteral("/hwr_it.zip"));
    QCOMPARE(italian.steps[1].type, int(CUpdateTask::StepInstall));
    QVERIFY(italian.steps[1].source.IsEmpty());
    QCOMPARE(italian.steps[1].target, italian.steps[0].target);

    const CUpdateTask& settings = tasks[1];
    QCOMPARE(settings.steps.GetCount(), size_t(2));
    const QString localFile = local() + QStringLiteral("/hwrlanguages.xml");
    // The backup comes first: the local catalogue is copied to .bak before the server's copy
    // overwrites it, so the old content is kept beside the new.
    QCOMPARE(settings.steps[0].type, int(CUpdateTask::StepCopy));
    QCOMPARE(settings.steps[0].source.ToQString(), localFile);
    QCOMPARE(settings.steps[0].target.ToQString(), localFile + QStringLiteral(".bak"));
    QCOMPARE(settings.steps[1].source.ToQString(), server() + QStringLiteral("/hwrlanguages.xml"));
    QCOMPARE(settings.steps[1].target.ToQString(), localFile);
}

void TestHwrPlanner::rightToLeftNames()
{
    // An empty local catalogue makes ar_SA a new language and the only task.
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"), languagesXml("1.0", {})));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0401", "ar_SA", "2.0"}})));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    CAtlArray<std::uint32_t> langs;
    CHWRManager localManager(A(local()), langs);
    CHWRUpdateManager planner(&localManager, A(server()), langs);
    CAtlArray<CUpdateTask> tasks;
    planner.GetUpdateTaskByPackage(tasks, A(server()), true);
    QCOMPARE(tasks.GetCount(), size_t(1));
    // With the flag true, both names gain U+200E, the left-to-right mark.
    QCOMPARE(tasks[0].name.ToQString(), QStringLiteral("E-ar_SA\u200E"));
    QCOMPARE(tasks[0].nativeName.ToQString(), QStringLiteral("N-ar_SA\u200E"));
}

void TestHwrPlanner::serverCatalogueTasks()
{
    CUpdateTask first;
    // The first settings task has a single step: download <url>linux/hwrcompatibility.xml into the
    // server folder.
    QVERIFY(CHWRUpdateManager::GetServerXml1(A(QStringLiteral("http://h:1/x/")), first, A(server())));
    QCOMPARE(first.kind, int(CUpdateTask::KindSettings));
    QVERIFY(first.selected);
    QCOMPARE(first.name.ToQString(), QStringLiteral("handwriting recognition Setting xml"));
    QCOMPARE(first.steps.GetCount(), size_t(1));
    QCOMPARE(first.steps[0].source.ToQString(), QStringLiteral("http://h:1/x/linux/hwrcompatibility.xml"));
    QCOMPARE(first.steps[0].target.ToQString(), server() + QStringLiteral("/hwrcompatibility.xml"));

    // Not downloaded yet, then broken: the task is left as it was.
    CUpdateTask second = first;
    // GetServerXml2 reads the server compatibility catalogue that the first step downloaded, so
    // while that file is missing it fails.
    QVERIFY(!CHWRUpdateManager::GetServerXml2(A(QStringLiteral("2.0")), second, A(server()),
                                              A(QStringLiteral("http://l/"))));
    // A truncated catalogue fails the same way, and in both failures step 0 keeps the source
    // GetServerXml1 gave it.
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"), "<HWRCompatibility"));
    QVERIFY(!CHWRUpdateManager::GetServerXml2(A(QStringLiteral("2.0")), second, A(server()),
                                              A(QStringLiteral("http://l/"))));
    QCOMPARE(second.steps[0].source, first.steps[0].source);

    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"),
                             compatibilityXml("1.0", "http://s/", "[1.0, 1.9]=old;[2.0, 2.9]=v2")));
    QVERIFY(CHWRUpdateManager::GetServerXml2(A(QStringLiteral("2.0.0.1")), second, A(server()),
                                             A(QStringLiteral("http://l/"))));
    QCOMPARE(second.steps.GetCount(), size_t(1));
    // The server's folder list, at the local URL (the server's "http://s/" is not followed).
    QCOMPARE(second.steps[0].source.ToQString(), QStringLiteral("http://l/linux/v2/hwrlanguages.xml"));
    QCOMPARE(second.steps[0].target.ToQString(), server() + QStringLiteral("/hwrlanguages.xml"));
    // No sentence for the version: the version itself names the folder.
    QVERIFY(CHWRUpdateManager::GetServerXml2(A(QStringLiteral("3.1")), second, A(server()),
                                             A(QStringLiteral("http://l/"))));
    QCOMPARE(second.steps[0].source.ToQString(), QStringLiteral("http://l/linux/3.1/hwrlanguages.xml"));
}

void TestHwrPlanner::latestCompatibleVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("folder");

    // Each sentence reads [low, high]=folder, with sentences separated by semicolons. A version
    // matches when it lies from low to high inclusive, compared numerically part by part, and the
    // first matching sentence wins. With no match the call returns false and out gets the version
    // itself. Sentences missing a bound, a folder, a range or an equals sign are skipped, and
    // blanks and repeated separators are tolerated.
    QTest::newRow("empty list") << "2.0.0.1"
                                << "" << false << "2.0.0.1";
    QTest::newRow("inside") << "2.5"
                            << "[2.0, 3.0]=v2" << true << "v2";
    QTest::newRow("lower bound included") << "2.0"
                                          << "[2.0, 3.0]=v2" << true << "v2";
    QTest::newRow("upper bound included") << "3.0.0.0"
                                          << "[2.0, 3.0]=v2" << true << "v2";
    QTest::newRow("outside") << "3.0.0.1"
                             << "[2.0, 3.0]=v2" << false << "3.0.0.1";
    // Compared as numbers, 10 lies between 9 and 20; as text, 1.10 would sort before 1.9.
    QTest::newRow("numeric, not text") << "1.10"
                                       << "[1.9, 1.20]=n" << true << "n";
    QTest::newRow("two match: the first wins") << "2.1"
                                               << "[2.0, 2.5]=first;[1.0, 3.0]=second" << true << "first";
    QTest::newRow("the second when the first does not match") << "2.7"
                                                              << "[2.0, 2.5]=a;[1.0, 3.0]=b" << true << "b";
    QTest::newRow("missing upper bound skipped") << "2.1"
                                                 << "[2.0]=a;[1.0, 3.0]=b" << true << "b";
    QTest::newRow("empty folder skipped") << "2.1"
                                          << "[2.0, 3.0]=  ;[1.0, 3.0]=b" << true << "b";
    QTest::newRow("no range skipped") << "2.1"
                                      << "=a;[1.0, 3.0]=b" << true << "b";
    QTest::newRow("no equals sign skipped") << "2.1"
                                            << "[2.0, 3.0] a;[1.0, 3.0]=b" << true << "b";
    QTest::newRow("blanks and empty sentences") << "2.1"
                                                << ";;  [ 2.0 ,  3.0 ]  =  v2  ;" << true << "v2";
    QTest::newRow("separators run together") << "2.1"
                                             << "[[2.0,,, 3.0]]=v2" << true << "v2";
}

void TestHwrPlanner::latestCompatibleVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, list);
    QFETCH(bool, found);
    QFETCH(QString, folder);
    // out is preset so each row proves it is always written: with the folder on success and with
    // the version on failure.
    CAtlString out(QStringLiteral("untouched"));
    QCOMPARE(CHWRUpdateManager::FindLatestCompatibleVersion(A(version), A(list), out), found);
    QCOMPARE(out.ToQString(), folder);
}

void TestHwrPlanner::urlBuilders()
{
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0407", "de_DE", "2.0"}})));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"),
                             compatibilityXml("1.0", "http://elsewhere/")));
    QVERIFY(
        TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "https://h/hwr/")));
    CAtlArray<std::uint32_t> langs;
    CHWRManager localManager(A(local()), langs);
    CHWRUpdateManager planner(&localManager, A(server()), langs);
    CAtlString url;
    QVERIFY(planner.GetPackageUrl(url, A(QStringLiteral("2.1")), A(QStringLiteral("p.zip"))));
    // Packages go under linux/<version>/ and the engine libraries under linux/engine/, while
    // resources and the character set sit under resources/ without linux/.
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/linux/2.1/p.zip"));
    QVERIFY(planner.GetEngineUrl(true, url));
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/linux/engine/libMyScriptHWR.so"));
    QVERIFY(planner.GetEngineUrl(false, url));
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/linux/engine/libMyScriptEngine.so"));
    QVERIFY(planner.GetCharSetNameUrl(url));
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/resources/charset.res"));
    QVERIFY(planner.GetResourceNameUrl(0x407, true, url));
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/resources/de_DE/de_DE-lk.res"));
    QVERIFY(planner.GetResourceNameUrl(0x407, false, url));
    QCOMPARE(url.ToQString(), QStringLiteral("https://h/hwr/resources/de_DE/de_DE-ak.res"));
    // 0x40C is in neither catalogue, so no URL is built.
    QVERIFY(!planner.GetResourceNameUrl(0x40C, false, url));
}

void TestHwrPlanner::packageLookups_data()
{
    // FindPackage over an array looks through the first count tasks, selected ones only, for an
    // install step whose target has exactly the given file name, ignoring case. A count past the
    // end covers every task.
    QTest::addColumn<QStringList>("packages"); // per task: target of its install step, "-" none
    QTest::addColumn<QList<bool>>("selected");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("found");

    const QStringList two{QStringLiteral("/d/hwr_de.zip"), QStringLiteral("/d/hwr_fr.zip")};
    QTest::newRow("same package, any case") << two << QList<bool>{true, true} << "HWR_DE.zip" << 2 << true;
    QTest::newRow("only the first count tasks") << two << QList<bool>{true, true} << "hwr_fr.zip" << 1 << false;
    QTest::newRow("unselected tasks do not count") << two << QList<bool>{false, true} << "hwr_de.zip" << 2 << false;
    QTest::newRow("count past the end") << two << QList<bool>{true, true} << "hwr_fr.zip" << 9 << true;
    QTest::newRow("a task without a package")
        << QStringList{QStringLiteral("-")} << QList<bool>{true} << "x.zip" << 1 << false;
    // A shorter name that merely ends another is a different package.
    QTest::newRow("whole file names only") << two << QList<bool>{true, true} << "de.zip" << 2 << false;
}

void TestHwrPlanner::packageLookups()
{
    QFETCH(QStringList, packages);
    QFETCH(QList<bool>, selected);
    QFETCH(QString, fileName);
    QFETCH(int, count);
    QFETCH(bool, found);
    CAtlArray<CUpdateTask> tasks;
    for (int i = 0; i < packages.size(); ++i) {
        CUpdateTask t;
        t.selected = selected.at(i);
        CUpdateTask::STEP download;
        download.target = A(QStringLiteral("/d/other"));
        t.steps.Add(download);
        if (packages.at(i) != u"-") {
            CUpdateTask::STEP install;
            install.type = CUpdateTask::StepInstall;
            install.target = A(packages.at(i));
            t.steps.Add(install);
        }
        tasks.Add(t);
        // The single-task FindPackage returns the install step's target of a selected task and an
        // empty string otherwise; the download step's target is never returned.
        QCOMPARE(CHWRUpdateManager::FindPackage(t).ToQString(),
                 t.selected && packages.at(i) != u"-" ? packages.at(i) : QString());
    }
    QCOMPARE(CHWRUpdateManager::FindPackage(tasks, A(fileName), size_t(count)), found);
}

void TestHwrPlanner::pathHelpers()
{
    // Path comparison treats backslashes as slashes, folds doubled slashes and ignores case.
    QVERIFY(CHWRUpdateManager::IsFilePathEqual(A(QStringLiteral("/a//B/c.zip")), A(QStringLiteral("\\a\\b\\C.ZIP"))));
    QVERIFY(!CHWRUpdateManager::IsFilePathEqual(A(QStringLiteral("/a/b.zip")), A(QStringLiteral("/a/c.zip"))));
    // The third argument makes the suffix match ignore case; a suffix longer than the text never
    // matches, and an empty suffix always does.
    QVERIFY(CHWRUpdateManager::StringEndWith(A(QStringLiteral("abc.ZIP")), A(QStringLiteral(".zip")), true));
    QVERIFY(!CHWRUpdateManager::StringEndWith(A(QStringLiteral("abc.ZIP")), A(QStringLiteral(".zip")), false));
    QVERIFY(!CHWRUpdateManager::StringEndWith(A(QStringLiteral("ab")), A(QStringLiteral("xab")), true));
    QVERIFY(CHWRUpdateManager::StringEndWith(A(QStringLiteral("ab")), CAtlString(), false));

    const QString dir = TestSandbox::instance()->tempDir() + QStringLiteral("/a/b/c");
    // MkDir creates every missing parent of a/b/c as well.
    QVERIFY(CHWRUpdateManager::MkDir(A(dir)));
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(TestFiles::write(dir + QStringLiteral("/src"), "new contents"));
    QVERIFY(TestFiles::write(dir + QStringLiteral("/dst"), "old contents that are longer"));
    // The copy replaces the target's content completely, so the longer old text leaves no tail
    // behind.
    QVERIFY(CHWRUpdateManager::CopyFile(A(dir + QStringLiteral("/src")), A(dir + QStringLiteral("/dst"))));
    QCOMPARE(TestFiles::read(dir + QStringLiteral("/dst")), QByteArray("new contents"));
    // A missing source fails and leaves the target as it was; a missing target folder fails too
    // and is not created.
    QVERIFY(!CHWRUpdateManager::CopyFile(A(dir + QStringLiteral("/missing")), A(dir + QStringLiteral("/dst"))));
    QCOMPARE(TestFiles::read(dir + QStringLiteral("/dst")), QByteArray("new contents"));
    QVERIFY(!CHWRUpdateManager::CopyFile(A(dir + QStringLiteral("/src")), A(dir + QStringLiteral("/no/such/dst"))));
}

void TestHwrPlanner::tarX()
{
    const QString zip = TestSandbox::instance()->tempDir() + QStringLiteral("/p.zip");
    QVERIFY(makeZip(zip, {{"resources/de_CH/a.res", "A"}, {"engine/libMyScriptHWR.so", "E"}}));
    const QString out = staging() + QStringLiteral("/made/by/tarx");
    // The output folder made/by/tarx does not exist beforehand; TarX creates it along with the
    // entries' folders.
    QVERIFY(CHWRUpdateManager::TarX(A(zip), A(out)));
    QCOMPARE(TestFiles::read(out + QStringLiteral("/resources/de_CH/a.res")), QByteArray("A"));
    QCOMPARE(TestFiles::read(out + QStringLiteral("/engine/libMyScriptHWR.so")), QByteArray("E"));

    // An entry that climbs out: nothing at all is unpacked.
    const QString evil = TestSandbox::instance()->tempDir() + QStringLiteral("/evil.zip");
    QVERIFY(makeZip(evil, {{"resources/de_CH/a.res", "A"}, {"../../escaped.txt", "X"}}));
    CAtlString why;
    // why receives a message on refusal. Not even the harmless first entry is unpacked, so the
    // entries are checked before anything is written.
    QVERIFY(!CHWRUpdateManager::TarX(A(evil), A(staging() + QStringLiteral("/evil")), &why));
    QVERIFY(!why.IsEmpty());
    QVERIFY(!QFileInfo::exists(staging() + QStringLiteral("/evil/resources")));
    QVERIFY(!QFileInfo::exists(TestSandbox::instance()->tempDir() + QStringLiteral("/escaped.txt")));
    QVERIFY(!CHWRUpdateManager::TarX(A(zip + QStringLiteral(".missing")), A(staging() + QStringLiteral("/m"))));
}

namespace {

// The tasks a check would offer for the local folder against the download folder.
QStringList planned(const QString& local, const QString& server, CAtlArray<CUpdateTask>* tasks = nullptr)
{
    // Builds a fresh manager and planner on every call, so each call rereads the files on disk.
    // Tasks are named settings or name/updateType, and copied out when the caller asks for them.
    CAtlArray<std::uint32_t> langs;
    CHWRManager mine(A(local), langs);
    CHWRUpdateManager planner(&mine, A(server), langs);
    CAtlArray<CUpdateTask> all;
    planner.GetUpdateTaskByPackage(all, A(server), false);
    QStringList names;
    for (const CUpdateTask& t : all)
        names << (t.kind == CUpdateTask::KindSettings ? QStringLiteral("settings")
                                                      : t.name.ToQString() + u'/' + QString::number(t.updateType));
    if (tasks)
        tasks->Copy(all);
    return names;
}

// Runs the copy steps of the settings task as the dialog does; false at the first failure.
bool runSettingsTask(const CAtlArray<CUpdateTask>& tasks)
{
    // Steps run in order, so the backup copy comes before the overwrite. A non-copy step or any
    // copy RunCopyStep refuses stops the run with false.
    for (const CUpdateTask& t : tasks) {
        if (t.kind != CUpdateTask::KindSettings)
            continue;
        for (const CUpdateTask::STEP& s : t.steps) {
            if (s.type != CUpdateTask::StepCopy || !CHWRUpdateManager::RunCopyStep(s))
                return false;
        }
    }
    return true;
}

} // namespace

// The server's newer catalogue must not make the local one claim versions whose files are
// not there: what was not updated is offered again, what was installed in the run is not.
void TestHwrPlanner::settingsTaskKeepsTheLocalLanguageEntries()
{
    installFixture();
    // Adds fr_CA as installed; the server does not know it.
    QVERIFY(TestFiles::write(
        local() + QStringLiteral("/hwrlanguages.xml"),
        languagesXml("1.0", {{"0409", "en_US", "2.0"}, {"0410", "it_IT", "2.0"}, {"0C0C", "fr_CA", "2.0"}})));
    QVERIFY(QDir().mkpath(local() + QStringLiteral("/resources/fr_CA")));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.1", {{"0409", "en_US", "2.1"},
                                                  {"0807", "de_CH", "2.1.0.5", "de.zip"},
                                                  {"0C07", "de_AT", "2.1.0.5", "de.zip"},
                                                  {"0410", "it_IT", "2.0"},
                                                  {"0C0A", "es_ES", "2.0"}})));
    // The server names another place; the stored catalogue keeps the local one.
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"),
                             compatibilityXml("1.1", "file:///elsewhere")));

    CAtlArray<CUpdateTask> tasks;
    // The order groups tasks by primary language: German 0x07, English 0x09, Spanish 0x0A, Italian
    // 0x10, with settings last. en_US is newer on the server (2) and it_IT is listed at an equal
    // version but not installed (1).
    QCOMPARE(planned(local(), server(), &tasks),
             (QStringList{QStringLiteral("E-de_CH/0"), QStringLiteral("E-de_AT/0"), QStringLiteral("E-en_US/2"),
                          QStringLiteral("E-es_ES/0"), QStringLiteral("E-it_IT/1"), QStringLiteral("settings")}));
    // German (Switzerland) ticked, English left; the settings row is always ticked.
    QCOMPARE(CHWRPackageInstaller::Install(staging(), local(), server()), int(CHWRPackageInstaller::Installed));
    // The catalogue as Install left it, with both German entries recorded, is what the backup must
    // hold afterwards.
    const QByteArray installed = TestFiles::read(local() + QStringLiteral("/hwrlanguages.xml"));
    QVERIFY(runSettingsTask(tasks));

    QCOMPARE(TestFiles::read(local() + QStringLiteral("/hwrlanguages.xml.bak")), installed);
    // Read straight from the folder, the compatibility part takes the server's xmlVersion and
    // version but keeps the local URL.
    const CHWRCompatible stored{A(local())};
    QCOMPARE(stored.compatXmlVersion.ToQString(), QStringLiteral("1.1"));
    QCOMPARE(stored.version.ToQString(), QStringLiteral("2.1.0.5"));
    QCOMPARE(stored.URL.ToQString(), QStringLiteral("http://h"));
    // English stays at the version of its files; Spanish came in, listed but not installed.
    QCOMPARE(planned(local(), server()),
             (QStringList{QStringLiteral("E-en_US/2"), QStringLiteral("E-es_ES/1"), QStringLiteral("E-it_IT/1")}));
    CAtlArray<std::uint32_t> langs;
    CHWRManager after(A(local()), langs);
    // The language catalogue now carries the server's xmlVersion as well, which is why the second
    // plan above offers no settings task.
    QCOMPARE(after.Catalogues()->xmlVersion.ToQString(), QStringLiteral("1.1"));
    // Installed here, unknown to the server: still listed.
    const CHWRLanguages::ITEM* canadian = nullptr;
    after.Catalogues()->FindItem(0xC0C, canadian);
    QVERIFY(canadian);
    QVERIFY(canadian->installed);
    QCOMPARE(canadian->version.ToQString(), QStringLiteral("2.0"));
}

void TestHwrPlanner::settingsTaskNeverWritesThroughALink_data()
{
    // Each row turns one file of the local folder into a symbolic link into outside. For an
    // existing catalogue, the real file is moved out and is still read through the link. A backup
    // link points at a separate file, or at nothing when dangling.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("language catalogue") << "hwrlanguages.xml" << false;
    QTest::newRow("compatibility catalogue") << "hwrcompatibility.xml" << false;
    QTest::newRow("language catalogue backup") << "hwrlanguages.xml.bak" << false;
    QTest::newRow("compatibility catalogue backup, dangling") << "hwrcompatibility.xml.bak" << true;
}

void TestHwrPlanner::settingsTaskNeverWritesThroughALink()
{
    QFETCH(QString, file);
    QFETCH(bool, dangling);
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0409", "en_US", "2.0"}})));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    QVERIFY(QDir().mkpath(local() + QStringLiteral("/resources/en_US")));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.1", {{"0409", "en_US", "2.0"}})));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.1", "http://h")));
    const QString outside = TestSandbox::instance()->tempDir() + QStringLiteral("/outside");
    const QString victim = outside + QStringLiteral("/victim.conf");
    const QString link = local() + u'/' + file;
    QVERIFY(QDir().mkpath(outside));
    if (QFileInfo::exists(link)) // a catalogue itself lies outside, read through the link
        QVERIFY(QFile::rename(link, victim));
    else if (!dangling)
        QVERIFY(TestFiles::write(victim, "<policy>\n  <allow own=\"none\"/>\n</policy>\n"));
    QVERIFY(QFile::link(victim, link));
    const QMap<QString, QByteArray> before = snapshot(outside);

    CAtlArray<CUpdateTask> tasks;
    // Both server catalogues are newer (1.1) and the one language is equal and installed, so
    // settings is the only task.
    QCOMPARE(planned(local(), server(), &tasks), QStringList{QStringLiteral("settings")});
    // The settings task must fail and leave every file under outside unchanged, and the link must
    // still be a link rather than replaced by a regular file.
    QVERIFY(!runSettingsTask(tasks));
    QCOMPARE(snapshot(outside), before);
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestHwrPlanner::installFixture()
{
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0409", "en_US", "2.0"}, {"0410", "it_IT", "2.0"}})));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    // en_US has one old resource file and the engine one old library, so the checks can tell
    // whether either was touched.
    QVERIFY(TestFiles::write(local() + QStringLiteral("/resources/en_US/en_US-ak.res"), "old english"));
    QVERIFY(TestFiles::write(local() + QStringLiteral("/engine/libMyScriptHWR.so"), "old engine"));
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrlanguages.xml"),
                             languagesXml("1.0", {{"0409", "en_US", "2.1"},
                                                  {"0807", "de_CH", "2.1.0.5", "de.zip"},
                                                  {"0C07", "de_AT", "2.1.0.5", "de.zip"},
                                                  {"0410", "it_IT", "2.0"}})));
    // The staging folder holds what that package would unpack to: three German resource files and
    // no engine.
    QVERIFY(TestFiles::write(staging() + QStringLiteral("/resources/de_CH/de_CH-ak.res"), "swiss alphabet"));
    QVERIFY(TestFiles::write(staging() + QStringLiteral("/resources/de_CH/de_CH-lk.res"), "swiss words"));
    QVERIFY(TestFiles::write(staging() + QStringLiteral("/resources/de_AT/de_AT-ak.res"), "austrian alphabet"));
}

void TestHwrPlanner::installPlacesFilesAndRecordsLanguages()
{
    installFixture();
    QString error;
    QCOMPARE(CHWRPackageInstaller::Install(staging(), local(), server(), &error), int(CHWRPackageInstaller::Installed));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(TestFiles::read(local() + QStringLiteral("/resources/de_CH/de_CH-lk.res")), QByteArray("swiss words"));
    QCOMPARE(TestFiles::read(local() + QStringLiteral("/resources/de_AT/de_AT-ak.res")),
             QByteArray("austrian alphabet"));
    // The package carries nothing for English, so its old resource stays.
    QCOMPARE(TestFiles::read(local() + QStringLiteral("/resources/en_US/en_US-ak.res")), QByteArray("old english"));
    // Readable by every user's programs, and nothing left beside the files.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(local() + QStringLiteral("/resources/de_CH/de_CH-lk.res")).constData(), &st), 0);
    // Permissions are exactly 0644, owner read-write and everyone else read-only.
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
    QCOMPARE(QDir(local() + QStringLiteral("/resources/de_CH")).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Both languages the package carries are recorded with the server's version; the others stay.
    CAtlArray<std::uint32_t> langs;
    CHWRManager after(A(local()), langs);
    const CHWRCompatible& c = *after.Catalogues();
    QVERIFY(c.CHWRLanguages::IsValid());
    // en_US and it_IT from before, plus the two German variants.
    QCOMPARE(c.languages.GetCount(), size_t(4));
    for (const std::uint32_t id : {0x807u, 0xC07u}) {
        const CHWRLanguages::ITEM* item = nullptr;
        c.FindItem(id, item);
        QVERIFY(item);
        QVERIFY(item->installed);
        // Each German entry takes the server's version and package name.
        QCOMPARE(item->version.ToQString(), QStringLiteral("2.1.0.5"));
        QCOMPARE(item->InstallPackage.ToQString(), QStringLiteral("de.zip"));
    }
    const CHWRLanguages::ITEM* english = nullptr;
    c.FindItem(0x409, english);
    QVERIFY(english);
    QCOMPARE(english->version.ToQString(), QStringLiteral("2.0"));

    // A second plan against the same server offers neither of them again.
    QVERIFY(TestFiles::write(server() + QStringLiteral("/hwrcompatibility.xml"), compatibilityXml("1.0", "http://h")));
    // Plans with the same manager that was used for the checks above.
    CHWRUpdateManager planner(&after, A(server()), langs);
    CAtlArray<CUpdateTask> tasks;
    planner.GetUpdateTaskByPackage(tasks, A(server()), false);
    QStringList names;
    for (const CUpdateTask& t : tasks)
        names << t.name.ToQString();
    // Only the names are compared: en_US, still newer on the server, and it_IT, still listed but
    // not installed.
    QCOMPARE(names, (QStringList{QStringLiteral("E-en_US"), QStringLiteral("E-it_IT")}));
}

void TestHwrPlanner::installWithEngineAsksForRestart()
{
    installFixture();
    // A staged engine library makes the result ask for a restart, and the old library is replaced.
    QVERIFY(TestFiles::write(staging() + QStringLiteral("/engine/libMyScriptHWR.so"), "new engine"));
    QCOMPARE(CHWRPackageInstaller::Install(staging(), local(), server()),
             int(CHWRPackageInstaller::InstalledRestartRequired));
    QCOMPARE(TestFiles::read(local() + QStringLiteral("/engine/libMyScriptHWR.so")), QByteArray("new engine"));
}

void TestHwrPlanner::installRefusesAndChangesNothing_data()
{
    QTest::addColumn<QString>("what");
    // Each row spoils one thing in the otherwise good fixture, and Install must then refuse.
    QTest::newRow("link in the package") << "link";
    QTest::newRow("file outside resources and engine") << "catalogue";
    QTest::newRow("other top folder") << "other";
    QTest::newRow("special file") << "fifo";
    QTest::newRow("target folder is a link leading out") << "linked target";
    QTest::newRow("local catalogue is a link leading out") << "linked catalogue";
    QTest::newRow("no language of the server catalogue") << "no language";
    QTest::newRow("local catalogue unreadable") << "broken local";
    QTest::newRow("server catalogue missing") << "no server";
    QTest::newRow("handwriting folder missing") << "no folder";
    QTest::newRow("staging folder others can change") << "shared staging";
}

void TestHwrPlanner::installRefusesAndChangesNothing()
{
    QFETCH(QString, what);
    installFixture();
    const QString outside = TestSandbox::instance()->tempDir() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    QString hwr = local();
    if (what == u"link") {
        QVERIFY(TestFiles::write(outside + QStringLiteral("/hostname"), "victim"));
        // A staged resource that is a link to a file outside.
        QVERIFY(
            QFile::link(outside + QStringLiteral("/hostname"), staging() + QStringLiteral("/resources/de_CH/zz.res")));
    } else if (what == u"catalogue") {
        // A catalogue at the top of staging, outside resources and engine.
        QVERIFY(TestFiles::write(staging() + QStringLiteral("/hwrlanguages.xml"), "<HWRLanguages/>"));
    } else if (what == u"other") {
        QVERIFY(TestFiles::write(staging() + QStringLiteral("/bin/tool"), "#!/bin/sh"));
    } else if (what == u"fifo") {
        // A FIFO among the staged resources.
        QCOMPARE(::mkfifo(QFile::encodeName(staging() + QStringLiteral("/resources/de_CH/pipe")).constData(), 0600), 0);
    } else if (what == u"linked target") {
        // The local target folder de_CH is a link to outside.
        QVERIFY(QFile::link(outside, local() + QStringLiteral("/resources/de_CH")));
    } else if (what == u"linked catalogue") {
        // The local catalogue is moved out and reached through a link.
        QVERIFY(QFile::rename(local() + QStringLiteral("/hwrlanguages.xml"),
                              outside + QStringLiteral("/hwrlanguages.xml")));
        QVERIFY(
            QFile::link(outside + QStringLiteral("/hwrlanguages.xml"), local() + QStringLiteral("/hwrlanguages.xml")));
    } else if (what == u"no language") {
        // The staged resources name only a language the server catalogue lacks.
        QVERIFY(QDir(staging() + QStringLiteral("/resources/de_CH")).removeRecursively());
        QVERIFY(QDir(staging() + QStringLiteral("/resources/de_AT")).removeRecursively());
        QVERIFY(TestFiles::write(staging() + QStringLiteral("/resources/xx_XX/x.res"), "x"));
    } else if (what == u"broken local") {
        QVERIFY(TestFiles::write(local() + QStringLiteral("/hwrlanguages.xml"), "<HWRLanguages><Language"));
    } else if (what == u"no server") {
        QVERIFY(QFile::remove(server() + QStringLiteral("/hwrlanguages.xml")));
    } else if (what == u"no folder") {
        hwr = local() + QStringLiteral("/nowhere");
    } else if (what == u"shared staging") {
        // Makes the staging folder writable by everyone (mode 0777).
        QCOMPARE(::chmod(QFile::encodeName(staging()).constData(), 0777), 0);
    }
    // Both snapshots must match after the failure, so Install must refuse before changing
    // anything, either locally or outside.
    const QMap<QString, QByteArray> before = snapshot(local());
    const QMap<QString, QByteArray> outsideBefore = snapshot(outside);
    QString error;
    QCOMPARE(CHWRPackageInstaller::Install(staging(), hwr, server(), &error), int(CHWRPackageInstaller::Failed));
    QVERIFY(!error.isEmpty());
    QCOMPARE(snapshot(local()), before);
    QCOMPARE(snapshot(outside), outsideBefore);
}

void TestHwrPlanner::installThroughTheToolItself()
{
    installFixture();
    // The child takes the handwriting folder from the machine-wide preferences, never from its arguments.
    QVERIFY(TestFiles::write(TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"),
                             "[Software]\nZORVA%20Technologies\\MyScript\\MyScriptPath=" + QFile::encodeName(local()) +
                                 "/\n"));
    QProcess tool;
    // Starts the application binary with the installer option, followed by the arguments that
    // Arguments builds from staging and server.
    tool.start(QStringLiteral(ZR_APP_PATH), QStringList{QString::fromLatin1(CHWRPackageInstaller::kOption)} +
                                                CHWRPackageInstaller::Arguments(staging(), server()));
    // Waits up to 30 seconds; on a non-zero exit, the child's error output is shown.
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    // de_AT appearing in the folder named by the preference file shows that the child installed
    // there.
    QVERIFY(QFileInfo(local() + QStringLiteral("/resources/de_AT")).isDir());

    // A handwriting folder in the arguments is refused as such, and nothing is taken for a locale.
    tool.start(QStringLiteral(ZR_APP_PATH),
               QStringList{QString::fromLatin1(CHWRPackageInstaller::kOption), staging(), local(), server()});
    QVERIFY(tool.waitForFinished(30000));
    // Three paths given directly instead of what Arguments builds make the child exit with the
    // Usage code.
    QCOMPARE(tool.exitCode(), int(CHWRPackageInstaller::Usage));
}

void TestHwrPlanner::renameFailureLeavesEverythingOld_data()
{
    // Step numbers follow the order given in the slot: 0 is the engine, 1 to 3 the German
    // resources, and 4 the local catalogue after every file.
    QTest::addColumn<int>("failAt");
    QTest::newRow("first file") << 0;
    QTest::newRow("midway") << 2;
    QTest::newRow("the local catalogue, after every file") << 4;
}

void TestHwrPlanner::renameFailureLeavesEverythingOld()
{
    QFETCH(int, failAt);
    installFixture();
    // Files replaced and new ones: engine, then the three German resources, then the catalogue.
    QVERIFY(TestFiles::write(staging() + QStringLiteral("/engine/libMyScriptHWR.so"), "new engine"));
    const QMap<QString, QByteArray> before = snapshot(local());
    g_failAt = failAt;
    // The hook is installed just for this Install and cleared right after, so the second Install
    // below runs with every step allowed.
    CStagedSwitch::SetStepHook(failAtStep);
    QString error;
    const int code = CHWRPackageInstaller::Install(staging(), local(), server(), &error);
    CStagedSwitch::SetStepHook(nullptr);
    QCOMPARE(code, int(CHWRPackageInstaller::Failed));
    // The error names the file that could not be put in place.
    QVERIFY2(error.contains(QStringLiteral("cannot put")), qPrintable(error));
    // The whole local folder matches the snapshot even when the failing step came after others, so
    // steps already taken are undone.
    QCOMPARE(snapshot(local()), before);

    // Installing again from the same staging folder succeeds, so the failed run left staging
    // usable.
    QCOMPARE(CHWRPackageInstaller::Install(staging(), local(), server(), &error),
             int(CHWRPackageInstaller::InstalledRestartRequired));
    QCOMPARE(TestFiles::read(local() + QStringLiteral("/engine/libMyScriptHWR.so")), QByteArray("new engine"));
    QVERIFY(TestFiles::read(local() + QStringLiteral("/hwrlanguages.xml")).contains("de_AT"));
}

ZR_TEST_GUILESS_MAIN(TestHwrPlanner)
#include "tst_hwrplanner.moc"
