/*
 * Checks the startup code's command-line handling, its build identification strings and its
 * compiled-in icons through data-driven Qt Test slots. In the arguments case, each row's list gets
 * a fixed program name put in front. The same list then goes to FindLocaleOverride as a
 * NUL-terminated argv built from Latin-1 copies, and to DetectStartMode as a QStringList, so both
 * parsers are checked on identical input. The icon case requires the resources to be registered
 * before any image is loaded.
 */
#include "TestSandbox.h"
#include "app/BuildInfo.h"
#include "app/StartupOptions.h"
#include "resources/ResourcesInit.h"

#include <QtTest>

#include <vector>

// Registers StartMode with Qt's meta-type system so it can be a column type in QTest::addColumn
// and be read back with QFETCH.
Q_DECLARE_METATYPE(StartMode)

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void buildIdentification();
    void compiledInIcons_data();
    void compiledInIcons();
};

void TestStartup::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<StartMode>("mode");
    QTest::addColumn<QString>("locale");
    QTest::newRow("none") << QStringList{} << StartMode::Interactive << QString();
    // A single argument that is not an option becomes the locale override and leaves the mode
    // interactive.
    QTest::newRow("locale only") << QStringList{QStringLiteral("de_DE")} << StartMode::Interactive << "de_DE";
    // When both update options appear, the first one decides the mode, as this row and the next
    // show; neither option is taken as the locale, so the expected locale is empty.
    QTest::newRow("hwr then lang") << QStringList{QStringLiteral("--updatehwr"), QStringLiteral("--updatelang")}
                                   << StartMode::UpdateHWR << QString();
    QTest::newRow("lang then hwr") << QStringList{QStringLiteral("--updatelang"), QStringLiteral("--updatehwr")}
                                   << StartMode::UpdateLanguages << QString();
    QTest::newRow("locale before option") << QStringList{QStringLiteral("fr_FR"), QStringLiteral("--updatelang")}
                                          << StartMode::UpdateLanguages << "fr_FR";
    QTest::newRow("locale after option") << QStringList{QStringLiteral("--updatelang"), QStringLiteral("fr_FR")}
                                         << StartMode::UpdateLanguages << "fr_FR";
    // Only the first argument that is not an option becomes the locale; the second is ignored.
    QTest::newRow("two locales") << QStringList{QStringLiteral("ar_SA"), QStringLiteral("de_DE")}
                                 << StartMode::Interactive << "ar_SA";
    // Option matching is case-sensitive: a capitalised spelling is not recognised, so it becomes
    // the locale and the mode stays interactive.
    QTest::newRow("capitals are no option")
        << QStringList{QStringLiteral("--UPDATELANG")} << StartMode::Interactive << "--UPDATELANG";
    // The elevated command line: the launcher's options and their folder are never the locale.
    QTest::newRow("elevation options") << QStringList{QStringLiteral("--elevated"), QStringLiteral("--system-config"),
                                                      QStringLiteral("/etc/xdg"), QStringLiteral("--updatelang"),
                                                      QStringLiteral("de_DE")}
                                       << StartMode::UpdateLanguages << "de_DE";
    // An unrecognised argument that looks like an option is still taken as the locale if it comes
    // first, while the later update option still sets the mode.
    QTest::newRow("help becomes locale") << QStringList{QStringLiteral("--help"), QStringLiteral("--updatehwr")}
                                         << StartMode::UpdateHWR << "--help";
}

void TestStartup::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(StartMode, mode);
    QFETCH(QString, locale);
    // argv[0] is the program name, so a fixed one is put first; FindLocaleOverride has to skip it
    // rather than treat it as a locale.
    QStringList full = QStringList{QStringLiteral("VuzorevoRozid")} + args;
    // Holds the Latin-1 copies that the argv pointers point into, so it must stay alive until both
    // calls below have returned.
    std::vector<QByteArray> bytes;
    for (const QString& a : full)
        bytes.push_back(a.toLatin1());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // The terminating null pointer mirrors a real argv, where argv[argc] is null; the argc passed
    // below does not count it.
    argv.push_back(nullptr);
    QCOMPARE(FindLocaleOverride(int(full.size()), argv.data()), locale);
    QCOMPARE(DetectStartMode(full), mode);
}

void TestStartup::buildIdentification()
{
    // What release tooling reads from the binary: the build date inside its markers, and version numbers
    // that agree with the package built from the same tree.
    QCOMPARE(QByteArray(buildString()), "[:built " + QByteArray(buildDate()) + ":]");
    QCOMPARE(QByteArray(buildDate()), QByteArray("21:40:36 Sep 11 2012"));
    QCOMPARE(QByteArray(buildVersionNumber()), QByteArray(ZR_PROJECT_VERSION));
    const QList<QByteArray> parts = QByteArray(buildVersionNumber()).split('.');
    // applicationVersion must equal the first two dot-separated fields of the full version: for
    // 3.1.7 the parts are 3, 1 and 7, and the expected value is 3.1. QList::value returns an empty
    // array for a missing index, so a version with no dot, such as 5, is compared against "5.".
    QCOMPARE(QByteArray(applicationVersion()), parts.value(0) + '.' + parts.value(1));
}

void TestStartup::compiledInIcons_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("language") << ":/Resources/language.png";
    QTest::newRow("handwriting") << ":/Resources/handwriting.png";
}

void TestStartup::compiledInIcons()
{
    QFETCH(QString, path);
    // Fails early when the compiled-in resources are not registered, since QImage would otherwise
    // only report a null image without saying why.
    QVERIFY(ZrResourcesRegistered());
    const QImage image(path);
    QVERIFY(!image.isNull());
    // Each icon must be exactly 32 by 32 pixels and carry an alpha channel.
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
}

ZR_TEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
