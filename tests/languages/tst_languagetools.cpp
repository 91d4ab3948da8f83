/*
 * Exercises the language tools and the locale code, each through a real catalogue on disk. The
 * lookups by identifier, locale code and native name are checked against a master catalogue found
 * through stored preferences, a catalogue in the working directory, and overrides kept separately
 * per component. Installed languages are read from status files, and the system language from the
 * environment, KDE's configuration and stored choices, alongside the per-product settings cache.
 * init gives each test a reset sandbox, its own working directory, cleared overrides and no KDE
 * session, and most tests then call installMaster. main also serves as the probe child that
 * systemLocaleInChild starts with a chosen LANG.
 */
#include "ScopedState.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/CLanguageTools.h"
#include "languages/CZORVALanguageSettingsCache.h"
#include "languages/ZVLocale.h"
#include "settings/AppIdentity.h"
#include "settings/Preferences.h"

#include <QtTest>

namespace {

// The preference domain every write here passes to WritePreferenceString.
const CAtlString kDomain(L"com.zorvatech.Registry");

// English, German with a chosen native name, French with a UTF-8 name, a right-to-left Arabic
// entry, Chinese, and a last entry that reuses German's 0407 with code de_AT, so lookups by
// identifier show which duplicate wins.
QByteArray catalogue(const QByteArray& germanName = "Deutsch")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages URL=\"http://h/\">\n"
           "<English ID=\"1009\" Code=\"en_US\" NativeName=\"English(US)\"/>\n"
           "<German ID=\"0407\" Code=\"de_DE\" NativeName=\"" +
           germanName +
           "\"/>\n"
           "<French ID=\"040C\" Code=\"fr_FR\" NativeName=\"Fran\xC3\xA7"
           "ais\"/>\n"
           "<Arabic ID=\"0401\" Code=\"ar_SA\" NativeName=\"Arabic\" RightToLeft=\"1\"/>\n"
           "<Chinese ID=\"0804\" Code=\"zh_CN\" NativeName=\"Chinese\"/>\n"
           "<German2 ID=\"0407\" Code=\"de_AT\" NativeName=\"Last wins\"/>\n"
           "</Languages>\n";
}

// Stores a product's choice in the native user settings under the names the language code reads
// stored choices from, as GetSystemLanguageID and the settings cache show.
void setUserChoice(const QString& product, const QString& key, const QString& value)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                QStringLiteral("Vuzorevo Rozid"));
    s.setValue(product + u'/' + key, value);
}

} // namespace

class TestLanguageTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void masterCatalogueSearch();
    void lookups_data();
    void lookups();
    void lookupsMatchAScan_data();
    void lookupsMatchAScan();
    void changedCataloguesAreSeen();
    void asciiHex_data();
    void asciiHex();
    void installedLanguages();
    void installedFlagFollowsTheFiles();
    void workingDirectoryAndMasterPrecedence();
    void overridesAreSeparate();
    void systemLocaleNames_data();
    void systemLocaleNames();
    void systemLocaleInChild_data();
    void systemLocaleInChild();
    void systemLanguageId();
    void preferenceIdentityIsRestored();
    void settingsCacheInstances();
    void settingsCacheFlags_data();
    void settingsCacheFlags();

private:
    // The product folder whose Languages/languages.xml serves as the master catalogue.
    QString master() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/tool"); }
    void installMaster(const QByteArray& content = catalogue());
    // init changes the working directory and cleanup puts this one back.
    QString m_oldCwd;
};

void TestLanguageTools::init()
{
    TestSandbox::instance()->reset();
    m_oldCwd = QDir::currentPath();
    QDir().mkpath(TestSandbox::instance()->tempDir() + QStringLiteral("/cwd"));
    // A fresh working directory inside the sandbox, so the working-directory catalogue holds only
    // what this test writes.
    QDir::setCurrent(TestSandbox::instance()->tempDir() + QStringLiteral("/cwd"));
    // Both overrides are cleared here because one test's override would otherwise still apply in
    // the next.
    CLanguageTools::ResetOverrideLanguagesXMLPath();
    ZVLocale::ResetOverrideLanguagesXMLPath();
    // Without a KDE session the system language comes from the locale unless a test sets one.
    qunsetenv("KDE_FULL_SESSION");
}

void TestLanguageTools::cleanup()
{
    QDir::setCurrent(m_oldCwd);
}

void TestLanguageTools::installMaster(const QByteArray& content)
{
    QVERIFY(TestFiles::write(master() + QStringLiteral("/Languages/languages.xml"), content));
    // The folder is recorded twice, through the preference API and in system-scope QSettings, so
    // both ways of finding the master reach the same file.
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\Vuzorevo Rozid"), CAtlString(L"Path"),
                          CAtlString(master()), kDomain);
    QSettings tool(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
                   QStringLiteral("Vuzorevo Rozid"));
    tool.setValue(QStringLiteral("Path"), master());
}

void TestLanguageTools::masterCatalogueSearch()
{
    // Nothing installed yet, so no master is found.
    QVERIFY(CLanguageTools::GetMasterLanguagesXMLFile().IsEmpty());
    const QString drivers = TestSandbox::instance()->tempDir() + QStringLiteral("/drivers");
    QVERIFY(TestFiles::write(drivers + QStringLiteral("/Languages/languages.xml"), catalogue()));
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\ZORVA Wandel Drivers\\Install Information"),
                          CAtlString(L"Drivers Directory"), CAtlString(drivers), kDomain);
    // The first location names a folder without a catalogue: the next one that exists wins.
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\Vuzorevo Rozid"), CAtlString(L"Path"),
                          CAtlString(L"/nonexistent"), kDomain);
    // Path names a folder with no catalogue, so the drivers folder's catalogue is the one found.
    QCOMPARE(CLanguageTools::GetMasterLanguagesXMLFile().ToQString(),
             drivers + QStringLiteral("/Languages/languages.xml"));
    // Path now names a folder that holds a catalogue, and it wins over the drivers folder.
    installMaster();
    QCOMPARE(CLanguageTools::GetMasterLanguagesXMLFile().ToQString(),
             master() + QStringLiteral("/Languages/languages.xml"));
    // An override is taken as it is, without looking.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(L"/no/such"));
    // The override folder with "languages.xml" appended, returned even though it does not exist.
    QCOMPARE(CLanguageTools::GetMasterLanguagesXMLFile().ToQString(), QStringLiteral("/no/such/languages.xml"));
    QCOMPARE(CLanguageTools::GetOverridePath().ToQString(), QStringLiteral("/no/such"));
}

void TestLanguageTools::lookups_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    // Arguments are parsed as hexadecimal, so "407" is 0x407; since the de_AT entry comes after
    // German, its locale and description win.
    QTest::newRow("locale of 0407, last match wins") << "locale"
                                                     << "407"
                                                     << "de_AT";
    QTest::newRow("locale of 1009") << "locale"
                                    << "1009"
                                    << "en_US";
    // An unlisted identifier gives its own text, padded to four hex digits: 0x9 becomes "0009".
    QTest::newRow("unlisted id gives its text") << "locale"
                                                << "1234"
                                                << "1234";
    QTest::newRow("short id padded") << "locale"
                                     << "9"
                                     << "0009";
    QTest::newRow("description, last match wins") << "description"
                                                  << "407"
                                                  << "Last wins";
    QTest::newRow("description utf-8") << "description"
                                       << "40c" << QStringLiteral("Fran\u00E7ais");
    // Code lookups ignore case; an unlisted code comes back unchanged.
    QTest::newRow("code ignores case") << "code"
                                       << "DE_de"
                                       << "0407";
    QTest::newRow("unlisted locale comes back") << "code"
                                                << "xx_XX"
                                                << "xx_XX";
    QTest::newRow("id of locale") << "id"
                                  << "ar_SA"
                                  << "401";
    // "de" is no listed code, so it is read as the hex number 0xDE and printed back as "de"; "fr"
    // has no hex reading and gives 0.
    QTest::newRow("id of unlisted locale") << "id"
                                           << "de"
                                           << "de"; // read as hexadecimal 0xDE
    QTest::newRow("id of non-hex locale") << "id"
                                          << "fr"
                                          << "0";
}

void TestLanguageTools::lookups()
{
    QFETCH(QString, what);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    installMaster();
    const unsigned int id = argument.toUInt(nullptr, 16);
    QString got;
    if (what == u"locale")
        got = CLanguageTools::GetLocaleName(id).ToQString();
    else if (what == u"description")
        got = CLanguageTools::GetLangDescription(id).ToQString();
    else if (what == u"code")
        got = CLanguageTools::GetLangCode(CAtlString(argument)).ToQString();
    else
        got = QString::number(CLanguageTools::GetLangId(CAtlString(argument)), 16);
    QCOMPARE(got, expected);
}

void TestLanguageTools::lookupsMatchAScan_data()
{
    QTest::addColumn<QString>("key");
    // Case variants in ASCII and beyond, a trailing space, characters needing surrogate pairs, an
    // empty key and an unlisted one; row names are the UTF-8 hex because some keys are empty or
    // not printable.
    for (const QString& key :
         {QStringLiteral("de_DE"), QStringLiteral("DE_de"), QStringLiteral("de_de "), QStringLiteral("\u03A3\u0399_GR"),
          QStringLiteral("\u03C3\u03B9_gr"), QStringLiteral("\u03C2\u03B9_gr"), QStringLiteral("\u212A_x"),
          QStringLiteral("k_X"), QStringLiteral("STRA\u00DFE"), QStringLiteral("strasse"), QStringLiteral("\u0130_tr"),
          QStringLiteral("i_TR"), QStringLiteral("\U00010400_d"), QStringLiteral("\U00010428_D"), QString(),
          QStringLiteral("xx_XX")})
        QTest::newRow(key.toUtf8().toHex().constData()) << key;
}

// The catalogue lookups against a plain scan of the same file read by another XML reader:
// case folding (also beyond ASCII and in surrogate pairs), an empty or absent key attribute,
// and which of several matches wins.
void TestLanguageTools::lookupsMatchAScan()
{
    QFETCH(QString, key);
    const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages URL=\"http://h/\">"
                               "<A ID=\"0407\" Code=\"de_DE\" NativeName=\"first German\"/>"
                               "<B ID=\"0C07\" Code=\"DE_DE\" NativeName=\"second German\"/>"
                               "<C ID=\"0408\" Code=\"\xCE\xA3\xCE\x99_gr\" NativeName=\"Greek capitals\"/>"
                               "<D ID=\"0409\" Code=\"\xCF\x83\xCE\xB9_GR\" NativeName=\"Greek small\"/>"
                               "<E ID=\"040A\" Code=\"K_x\" NativeName=\"Kay\"/>"
                               "<F ID=\"040B\" Code=\"stra\xC3\x9F"
                               "e\" NativeName=\"sharp s\"/>"
                               "<G ID=\"040C\" Code=\"i_tr\" NativeName=\"dotless\"/>"
                               "<H ID=\"040D\" Code=\"\xF0\x90\x90\x80_D\" NativeName=\"Deseret\"/>"
                               "<I ID=\"040E\" Code=\"\" NativeName=\"empty code\"/>"
                               "<J ID=\"040F\" NativeName=\"no code\"/>"
                               "</Languages>\n";
    installMaster(content);

    QString last = key; // CLanguageTools: the last match, the key itself without one
    QString first;      // the interface variant: the first match, empty text without one
    bool found = false;
    QXmlStreamReader xml(content);
    // Steps into the root element; the loop then visits its children.
    xml.readNextStartElement();
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes attributes = xml.attributes();
        // QString's case-insensitive compare is the reference the product lookups must agree with
        // for every key.
        if (attributes.value(QLatin1String("Code")).toString().compare(key, Qt::CaseInsensitive) == 0) {
            last = attributes.value(QLatin1String("NativeName")).toString();
            if (!found)
                first = last;
            found = true;
        }
        xml.skipCurrentElement();
    }
    QVERIFY(!xml.hasError());
    const CAtlString wide(key);
    // The class variant returns the last match or the key itself; the free function returns the
    // first match or empty text.
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(wide, "Code", "NativeName").ToQString(), last);
    QCOMPARE(GetAttributeFromLanguagesXML(wide, "Code", "NativeName").ToQString(), first);
}

// Changes must be seen even when size and modification time stay the same.
void TestLanguageTools::changedCataloguesAreSeen()
{
    installMaster();
    const QString path = master() + QStringLiteral("/Languages/languages.xml");
    QCOMPARE(CLanguageTools::GetLangDescription(0x40C).ToQString(), QStringLiteral("Fran\u00E7ais"));
    const QDateTime modified = QFileInfo(path).lastModified();

    // Rewritten in place with the same length and, put back, the same modification time.
    QByteArray changed = catalogue();
    // "Fran\xC3\xA7ais" and "Francais!" are both 9 bytes, so the file length is unchanged, as the
    // next line checks.
    changed.replace("Fran\xC3\xA7"
                    "ais",
                    "Francais!");
    QCOMPARE(changed.size(), catalogue().size());
    QVERIFY(TestFiles::write(path, changed));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Puts back the modification time from before the rewrite.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QCOMPARE(CLanguageTools::GetLangDescription(0x40C).ToQString(), QStringLiteral("Francais!"));
    QCOMPARE(GetAttributeFromLanguagesXML(0x40Cu, "NativeName").ToQString(), QStringLiteral("Francais!"));

    // Replaced by a file that does not parse, then removed: no catalogue, the key comes back.
    QVERIFY(TestFiles::write(path, "<Languages><German ID=\"0407\""));
    // No usable catalogue: the description falls back to the identifier as four hex digits.
    QCOMPARE(CLanguageTools::GetLangDescription(0x407).ToQString(), QStringLiteral("0407"));
    QVERIFY(QFile::remove(path));
    QCOMPARE(CLanguageTools::GetLocaleName(0x407).ToQString(), QStringLiteral("0407"));
    QVERIFY(TestFiles::write(path, catalogue("Wieder da")));
    // Looked up by identifier, the de_AT entry still wins; looked up by code, "de_de" matches
    // German regardless of case and finds the new name.
    QCOMPARE(CLanguageTools::GetLangDescription(0x407).ToQString(), QStringLiteral("Last wins"));
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(CAtlString(L"de_de"), "Code", "NativeName").ToQString(),
             QStringLiteral("Wieder da"));

    // One read scope checks each file once: a change shows after it ends.
    {
        // Within the scope each file is checked once, so the 0401 to 0402 rewrite stays unseen
        // until the scope ends.
        LanguageCatalogue::ReadScope scope;
        QCOMPARE(CLanguageTools::GetLangCode(CAtlString(L"ar_SA")).ToQString(), QStringLiteral("0401"));
        QVERIFY(TestFiles::write(path, catalogue().replace("0401", "0402")));
        QCOMPARE(CLanguageTools::GetLangCode(CAtlString(L"ar_SA")).ToQString(), QStringLiteral("0401"));
    }
    QCOMPARE(CLanguageTools::GetLangCode(CAtlString(L"ar_SA")).ToQString(), QStringLiteral("0402"));
}

void TestLanguageTools::asciiHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("value");
    QTest::newRow("0409") << "0409" << 0x409u;
    QTest::newRow("1009") << "1009" << 0x1009u;
    // Any character that is not a hex digit makes the whole value 0, the "0x" prefix included; an
    // empty text is 0 too.
    QTest::newRow("04g9") << "04g9" << 0u;
    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("mixed case") << "aBcD" << 0xABCDu;
    QTest::newRow("prefix is no digit") << "0x409" << 0u;
}

void TestLanguageTools::asciiHex()
{
    QFETCH(QString, text);
    QFETCH(uint, value);
    QCOMPARE(CLanguageTools::AsciiHexToLangID(CAtlString(text)), value);
    // A null pointer also gives 0.
    QCOMPARE(CLanguageTools::AsciiHexToLangID(nullptr), 0u);
}

void TestLanguageTools::installedLanguages()
{
    installMaster();
    const QString product = TestSandbox::instance()->tempDir() + QStringLiteral("/product");
    CAtlArray<LANG_INFO> list;
    // No catalogue: only the default language.
    QCOMPARE(CLanguageTools::GetInstalledLanguages(CAtlString(product), &list), 1);
    QCOMPARE(list[0].dwLangID, 0x1009u);
    QCOMPARE(list[0].csDescription.ToQString(), QStringLiteral("English(US)"));
    QCOMPARE(list[0].csLocale.ToQString(), QStringLiteral("en_US"));
    // A null list is refused with -1.
    QCOMPARE(CLanguageTools::GetInstalledLanguages(CAtlString(product), nullptr), -1);

    // Of the five entries, NoId has no ID and Zero has ID 0; status files exist for all but
    // German.
    QVERIFY(TestFiles::write(product + QStringLiteral("/Languages/languages.xml"),
                             "<L URL=\"u\"><French ID=\"040C\" Code=\"fr_FR\" NativeName=\"not used\"/>"
                             "<NoId Code=\"xx_XX\"/><Zero ID=\"0\" Code=\"yy_YY\"/>"
                             "<English ID=\"1009\" Code=\"en_US\"/><German ID=\"0407\" Code=\"de_DE\"/></L>"));
    for (const char* code : {"fr_FR", "en_US", "xx_XX", "yy_YY"})
        QVERIFY(TestFiles::write(product + QStringLiteral("/Languages/") + QLatin1String(code) + QStringLiteral(".xml"),
                                 "<Language/>"));
    CAtlArray<LANG_INFO> all;
    // The folder is given with a trailing backslash; NoId and Zero are the two left out, and
    // German has no status file.
    CLanguageTools::GetZORVALanguageList(CAtlString(product + QStringLiteral("\\")), &all);
    QCOMPARE(all.GetCount(), size_t(3)); // entries without an identifier are skipped
    QVERIFY(!all[2].bInstalled);

    list.Add(LANG_INFO()); // replaced, not appended to
    // The default entry, then French and English, the listed entries that have status files.
    QCOMPARE(CLanguageTools::GetInstalledLanguages(CAtlString(product), &list), 3);
    QCOMPARE(list[1].dwLangID, 0x40Cu);
    QCOMPARE(list[1].csDescription.ToQString(), QStringLiteral("Fran\u00E7ais")); // from the master
    QCOMPARE(list[1].csLocale.ToQString(), QStringLiteral("fr_FR"));
    // Intended, not a fault: an installed en_US is listed a second time, after the default entry.
    QCOMPARE(list[2].dwLangID, 0x1009u);
}

// Whether a language is installed is its status file's existence as the file system sees it
// at each listing: files, links and folders, and files that appear or go while the catalogue
// stays the same. A code that reaches into a subfolder is no language at all.
void TestLanguageTools::installedFlagFollowsTheFiles()
{
    installMaster();
    const QString product = TestSandbox::instance()->tempDir() + QStringLiteral("/product");
    const QString languages = product + QStringLiteral("/Languages/");
    QVERIFY(TestFiles::write(languages + QStringLiteral("languages.xml"),
                             "<L URL=\"u\"><German ID=\"0407\" Code=\"de_DE\"/><French ID=\"040C\" Code=\"fr_FR\"/>"
                             "<Arabic ID=\"0401\" Code=\"ar_SA\"/><Chinese ID=\"0804\" Code=\"zh_CN\"/>"
                             "<Deeper ID=\"0C07\" Code=\"sub/de_AT\"/><Greek ID=\"0408\" Code=\"el_GR\"/></L>"));
    const QString elsewhere = TestSandbox::instance()->tempDir() + QStringLiteral("/elsewhere.xml");
    QVERIFY(TestFiles::write(elsewhere, "<Language/>"));
    QVERIFY(TestFiles::write(languages + QStringLiteral("de_DE.xml"), "<Language/>"));
    // French's status file is a link to an existing file, Arabic's a link to one that is missing,
    // and Chinese's is a folder.
    QVERIFY(QFile::link(elsewhere, languages + QStringLiteral("fr_FR.xml")));
    QVERIFY(QFile::link(TestSandbox::instance()->tempDir() + QStringLiteral("/missing.xml"),
                        languages + QStringLiteral("ar_SA.xml")));
    QVERIFY(QDir().mkpath(languages + QStringLiteral("zh_CN.xml")));
    // Reached only through the sub/ in a code.
    QVERIFY(TestFiles::write(languages + QStringLiteral("sub/de_AT.xml"), "<Language/>"));

    auto installed = [&product]() {
        CAtlArray<LANG_INFO> list;
        CLanguageTools::GetInstalledLanguages(CAtlString(product), &list);
        QList<quint32> ids;
        for (const LANG_INFO& info : list)
            ids << info.dwLangID;
        return ids;
    };
    // Default, German's file, French's live link and Chinese's folder; Arabic's dangling link and
    // the subfolder code are not counted.
    QCOMPARE(installed(), (QList<quint32>{0x1009, 0x407, 0x40C, 0x804}));
    // A second listing with nothing changed gives the same result.
    QCOMPARE(installed(), (QList<quint32>{0x1009, 0x407, 0x40C, 0x804}));

    // The link's target appears, the German status file goes, Greek is installed.
    QVERIFY(TestFiles::write(TestSandbox::instance()->tempDir() + QStringLiteral("/missing.xml"), "<Language/>"));
    QVERIFY(QFile::remove(languages + QStringLiteral("de_DE.xml")));
    QVERIFY(TestFiles::write(languages + QStringLiteral("el_GR.xml"), "<Language/>"));
    // German's file is gone, Arabic's link now resolves, and Greek has a file.
    QCOMPARE(installed(), (QList<quint32>{0x1009, 0x40C, 0x401, 0x804, 0x408}));
    CAtlArray<LANG_INFO> all;
    // Without a trailing separator the list has five entries: everything but the code reaching
    // into sub/.
    CLanguageTools::GetZORVALanguageList(CAtlString(product), &all);
    QCOMPARE(all.GetCount(), size_t(5));
    QCOMPARE(all[0].bInstalled, 0);
    QCOMPARE(all[1].csDescription.ToQString(), QStringLiteral("Fran\u00E7ais"));
}

void TestLanguageTools::workingDirectoryAndMasterPrecedence()
{
    installMaster();
    // For the class variant a catalogue in the working directory takes precedence over the master;
    // the free function below still reads the master.
    QVERIFY(TestFiles::write(QDir::current().filePath(QStringLiteral("languages.xml")), catalogue("Cwd German")));
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("Cwd German"));
    QCOMPARE(GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("Deutsch"));
    // The interface variant takes the first match and gives nothing for an unknown key.
    QCOMPARE(GetAttributeFromLanguagesXML(0x407u, "NativeName").ToQString(), QStringLiteral("Deutsch"));
    QVERIFY(GetAttributeFromLanguagesXML(CAtlString(L"xx_XX"), "Code", "ID").IsEmpty());

    // A changed file is seen by the next call.
    QVERIFY(TestFiles::write(QDir::current().filePath(QStringLiteral("languages.xml")),
                             catalogue("Changed German and longer")));
    // The de_AT entry still wins by identifier, and the longer rewrite is seen by code.
    QCOMPARE(CLanguageTools::GetLangDescription(0x407).ToQString(), QStringLiteral("Last wins"));
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("Changed German and longer"));
}

void TestLanguageTools::overridesAreSeparate()
{
    const QString a = TestSandbox::instance()->tempDir() + QStringLiteral("/a");
    const QString b = TestSandbox::instance()->tempDir() + QStringLiteral("/b");
    QVERIFY(TestFiles::write(a + QStringLiteral("/languages.xml"), catalogue("From A")));
    QVERIFY(TestFiles::write(b + QStringLiteral("/languages.xml"), catalogue("From B")));
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(a));
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("From A"));
    // No catalogue for the interface lookup: the key comes back.
    QCOMPARE(GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("de_DE"));
    // This override reaches only the free function; the class variant keeps reading folder a.
    ZVLocale::OverrideLanguagesXMLPath(CAtlString(b));
    QCOMPARE(GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("From B"));
    QCOMPARE(CLanguageTools::GetAttributeFromLanguagesXML(CAtlString(L"de_DE"), "Code", "NativeName").ToQString(),
             QStringLiteral("From A"));
    CLanguageTools::ResetOverrideLanguagesXMLPath();
    // With its override cleared and no master or working-directory catalogue, the class variant
    // returns the key.
    QCOMPARE(CLanguageTools::GetLangCode(CAtlString(L"de_DE")).ToQString(), QStringLiteral("de_DE"));
}

void TestLanguageTools::systemLocaleNames_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("locale");
    // Per the rows, C becomes en_CA, no_NO becomes nb_NO, some names keep their country and others
    // are cut to the bare language.
    QTest::newRow("C") << "C"
                       << "en_CA";
    QTest::newRow("no_NO") << "no_NO"
                           << "nb_NO";
    QTest::newRow("nb_NO") << "nb_NO"
                           << "nb_NO";
    QTest::newRow("nn_NO") << "nn_NO"
                           << "nn";
    QTest::newRow("pt_BR") << "pt_BR"
                           << "pt_BR";
    QTest::newRow("de_AT") << "de_AT"
                           << "de";
    QTest::newRow("te_IN") << "te_IN"
                           << "te_IN";
    QTest::newRow("en_GB") << "en_GB"
                           << "en_GB";
    QTest::newRow("zh_TW") << "zh_TW"
                           << "zh_TW";
    QTest::newRow("fr_CA") << "fr_CA"
                           << "fr";
}

void TestLanguageTools::systemLocaleNames()
{
    QFETCH(QString, system);
    QFETCH(QString, locale);
    QCOMPARE(SystemLocaleFromName(system), locale);
}

void TestLanguageTools::systemLanguageId()
{
    installMaster();
    // Nothing stored, no KDE: the system locale. Test machines run with the C locale or a
    // listed English one, both of which end at the default.
    const QString system = GetSystemLocale();
    // Checked only on the two locales whose expected result is known.
    if (system == u"en_CA" || system == u"en_US")
        QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x1009u);

    // KDE's language list: the first entry counts; a bare language takes its listed locale.
    const ScopedEnvironment kde("KDE_FULL_SESSION", "true");
    const QString kdeglobals = TestSandbox::instance()->home() + QStringLiteral("/.kde/share/config/kdeglobals");
    // Only the first entry of the list counts: "fr" has no country and takes French's listed
    // locale fr_FR, which is 0x40C.
    QVERIFY(TestFiles::write(kdeglobals, "[Locale]\nLanguage=fr:de_DE\n"));
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x40Cu);
    QVERIFY(TestFiles::write(kdeglobals, "[Locale]\nLanguage=ar_SA:en_US\n"));
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x401u);
    // A language the catalogue does not know at all falls back to the default.
    QVERIFY(TestFiles::write(kdeglobals, "[Locale]\nLanguage=kw_GB\n"));
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x1009u);

    // A stored choice wins over everything.
    setUserChoice(QStringLiteral("ZORVA Wandel"), QStringLiteral("LanguageID"), QStringLiteral("40c"));
    // A stored "40c" overrides the KDE setting.
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x40Cu);
    // A stored 0 gives the default 0x1009, not 0.
    setUserChoice(QStringLiteral("ZORVA Wandel"), QStringLiteral("LanguageID"), QStringLiteral("0"));
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x1009u);
    // With a project name set, that project's stored choice is read instead; the guard clears the
    // name afterwards.
    ZVLocale::SetProjectName(QStringLiteral("Lumipad"));
    const auto restoreProject = qScopeGuard([] { ZVLocale::SetProjectName(QString()); });
    setUserChoice(QStringLiteral("Lumipad"), QStringLiteral("LanguageID"), QStringLiteral("407"));
    QCOMPARE(CLanguageTools::GetSystemLanguageID(), 0x407u);
}

// Reading a preference must leave the application identity as it was: the organization name and
// the empty application name both survive the read.
void TestLanguageTools::preferenceIdentityIsRestored()
{
    AppIdentity::setOrganizationName(QStringLiteral("Someone"));
    const auto restoreIdentity = qScopeGuard([] { AppIdentity::setOrganizationName(QString()); });
    AppIdentity::setApplicationName(QString());
    setUserChoice(QStringLiteral("Lumipad"), QStringLiteral("LanguageID"), QStringLiteral("40c"));
    // Starts at 9 so the check below shows the read stored 0.
    unsigned long status = 9;
    QCOMPARE(GetPreferenceStringFromVuzorevoRozid(1, CAtlString(L"Lumipad"), CAtlString(L"LanguageID"), CAtlString(),
                                                  &status)
                 .ToQString(),
             QStringLiteral("40c"));
    QCOMPARE(status, 0ul);
    QCOMPARE(AppIdentity::organizationName(), QStringLiteral("Someone"));
    QVERIFY(AppIdentity::applicationName().isEmpty());
}

void TestLanguageTools::settingsCacheInstances()
{
    installMaster();
    setUserChoice(QStringLiteral("Lumipad"), QStringLiteral("LanguageID"), QStringLiteral("40c"));
    setUserChoice(QStringLiteral("Lumipad"), QStringLiteral("HandwritingId"), QStringLiteral("407"));
    // An empty name is resolved to the stored product's name, as appName shows.
    CZORVALanguageSettingsCache* first = CZORVALanguageSettingsCache::GetInstance(CAtlString());
    QCOMPARE(first->appName().ToQString(), QStringLiteral("Lumipad"));
    QCOMPARE(first->GetCurrentUserLanguageID(), 0x40C);
    QCOMPARE(first->handwritingId(), 0x407);
    QCOMPARE(first->GetCurrentUserLanguageLocaleCode().ToQString(), QStringLiteral("fr_FR"));
    // The same name returns the same instance.
    QCOMPARE(CZORVALanguageSettingsCache::GetInstance(CAtlString()), first);

    CZORVALanguageSettingsCache* b = CZORVALanguageSettingsCache::GetInstance(CAtlString(L"Product B"));
    QVERIFY(b != first);
    QCOMPARE(CZORVALanguageSettingsCache::GetInstance(CAtlString(L"Product B")), b);
    // After B is asked for, an empty name returns B: the empty name follows the instance last
    // requested by name.
    QCOMPARE(CZORVALanguageSettingsCache::GetInstance(CAtlString()), b);
    // Nothing stored for B: the system language; no handwriting choice stays 0.
    QCOMPARE(b->GetCurrentUserLanguageID(), int(CLanguageTools::GetSystemLanguageID()));
    QCOMPARE(b->handwritingId(), 0);
    QCOMPARE(first->appName().ToQString(), QStringLiteral("Lumipad")); // still valid, old product

    // A later choice is seen only after a refresh.
    setUserChoice(QStringLiteral("Product B"), QStringLiteral("LanguageID"), QStringLiteral("401"));
    // The cache keeps the value it read; only a refresh reads the new choice.
    QVERIFY(b->GetCurrentUserLanguageID() != 0x401);
    b->RefreshCurrentUILanguageCache();
    QCOMPARE(b->GetCurrentUserLanguageID(), 0x401);
}

void TestLanguageTools::settingsCacheFlags_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<bool>("cjk");
    QTest::newRow("arabic") << "401" << true << false;
    QTest::newRow("chinese") << "804" << false << true;
    // 411 is not in the catalogue and still counts as CJK, while the right-to-left flag comes from
    // the catalogue's RightToLeft attribute.
    QTest::newRow("japanese, unlisted") << "411" << false << true;
    QTest::newRow("german") << "407" << false << false;
    // A stored value with no hex reading sets neither flag.
    QTest::newRow("not hexadecimal") << "zz" << false << false;
}

void TestLanguageTools::settingsCacheFlags()
{
    QFETCH(QString, stored);
    QFETCH(bool, rtl);
    QFETCH(bool, cjk);
    installMaster();
    setUserChoice(QStringLiteral("Flags"), QStringLiteral("LanguageID"), stored);
    // Built directly rather than through GetInstance, so no shared instance is touched.
    CZORVALanguageSettingsCache cache(CAtlString(L"Flags"));
    QCOMPARE(cache.IsUIRightToLeft(), rtl);
    QCOMPARE(cache.IsCJKLanguage(), cjk);
}

void TestLanguageTools::systemLocaleInChild_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("locale");        // GetSystemLocale, also the locale folder without the cache
    QTest::addColumn<QString>("catalogueCode"); // the locale folder through the settings cache
    QTest::addColumn<QString>("id");            // GetSystemLanguageID
    QTest::newRow("no_NO") << "no_NO.UTF-8"
                           << "nb_NO"
                           << "nb_NO"
                           << "414";
    QTest::newRow("no") << "no"
                        << "nb_NO"
                        << "nb_NO"
                        << "414";
    QTest::newRow("nb_NO") << "nb_NO.UTF-8"
                           << "nb_NO"
                           << "nb_NO"
                           << "414";
    // Example: LANG nn_NO gives the bare "nn" as the system locale, while the settings cache maps
    // it to the catalogue code nn_NO and the identifier 0x814.
    QTest::newRow("nn_NO, bare language") << "nn_NO.UTF-8"
                                          << "nn"
                                          << "nn_NO"
                                          << "814";
    QTest::newRow("de_AT") << "de_AT.UTF-8"
                           << "de"
                           << "de_DE"
                           << "407";
    QTest::newRow("pt_BR") << "pt_BR.UTF-8"
                           << "pt_BR"
                           << "pt_BR"
                           << "416";
    // The C locale is en_CA, which the cache maps to the catalogue's en_US.
    QTest::newRow("C") << "C"
                       << "en_CA"
                       << "en_US"
                       << "1009";
}

// The system locale is read once per process, from the environment: a child started with
// LANG set reports what the whole chain (Qt, the locale name rule, the catalogue) makes of it,
// whether or not the machine has that locale.
void TestLanguageTools::systemLocaleInChild()
{
    QFETCH(QString, lang);
    QFETCH(QString, locale);
    QFETCH(QString, catalogueCode);
    QFETCH(QString, id);
    installMaster("<Languages URL=\"http://h/\">"
                  "<English ID=\"1009\" Code=\"en_US\" NativeName=\"English(US)\"/>"
                  "<German ID=\"0407\" Code=\"de_DE\" NativeName=\"Deutsch\"/>"
                  "<Norwegian ID=\"0414\" Code=\"nb_NO\" NativeName=\"Norsk (bokm\xC3\xA5l)\"/>"
                  "<Nynorsk ID=\"0814\" Code=\"nn_NO\" NativeName=\"Norsk (nynorsk)\"/>"
                  "<Portuguese ID=\"0416\" Code=\"pt_BR\" NativeName=\"Portugu\xC3\xAAs\"/></Languages>");
    // LC_* and LANGUAGE are removed so LANG alone decides the child's locale.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith(QStringLiteral("LC_")))
            env.remove(name);
    }
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LANG"), lang);
    QProcess child;
    child.setProcessEnvironment(env);
    // The child is this same executable, which main turns into the probe when given this flag.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--system-locale-probe")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Expected: the locale twice, the catalogue code, then the identifier in lowercase hex as
    // printf's %x writes it.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u' '),
             (QStringList{locale, locale, catalogueCode, id}));
}

// Handles the probe flag before any test setup, so the child prints its four values and exits 0
// without running tests.
int main(int argc, char** argv)
{
    // The child of systemLocaleInChild: in the caller's sandbox, with the caller's LANG.
    if (argc > 1 && qstrcmp(argv[1], "--system-locale-probe") == 0) {
        QCoreApplication app(argc, argv);
        // Order: the system locale, the locale folder without the settings cache, the folder
        // through the cache, then the system language identifier.
        std::printf("%s %s %s %x\n", qPrintable(GetSystemLocale()),
                    qPrintable(ZVLocale::GetCurrentLocaleDirName(false)),
                    qPrintable(ZVLocale::GetCurrentLocaleDirName(true)), CLanguageTools::GetSystemLanguageID());
        return 0;
    }
    // The sandbox lives for the whole run, and each test resets it in init.
    TestSandbox sandbox;
    QApplication app(argc, argv);
    TestLanguageTools tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_languagetools.moc"
