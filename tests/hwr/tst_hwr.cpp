/*
 * Exercises the handwriting catalogue classes on files written into a sandbox folder.
 * CHWRCompatible is valid for its compatibility part as soon as it is constructed, while its
 * language part stays invalid until ReadLanguagesXml is called. CHWRManager builds resource paths,
 * default recognition languages and a process-wide instance on top of the two catalogues. Each
 * slot starts from a sandbox that init resets, writes hwrlanguages.xml, hwrcompatibility.xml and
 * resources/<code> folders through writeFolder, then checks what the readers make of them. The
 * builders in the anonymous namespace produce the XML text, so each case states only the entries
 * it varies.
 */
#include "TestFiles.h"
#include "TestSandbox.h"
#include "hwr/CHWRManager.h"
#include "settings/Preferences.h"

#include <QtTest>

namespace {

// Wraps language entries in an HWRLanguages root whose engineVersion and CharacterSetRes values
// readsBothCatalogues reads back. An empty children array gives a root with no Language elements,
// which brokenCatalogues expects to read successfully yet leave the catalogue invalid.
QByteArray languagesXml(const QByteArray& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HWRLanguages xmlVersion=\"1.0\" engineVersion=\"2.0\" "
           "CharacterSetRes=\"charset.res\">\n" +
           children + "</HWRLanguages>\n";
}

// Builds one Language element whose resource and package names derive from code: en_US gives
// en_US-ak.res, en_US-lk.res and en_US.zip, the names installPathAndBuilders expects under
// resources/en_US/. The ID is copied through as written, so identifierForms can vary its spelling.
QByteArray language(const char* id, const char* code, const char* native = "N")
{
    return QByteArray("<Language ID=\"") + id + "\" Code=\"" + code + "\" EnglishName=\"E\" NativeName=\"" + native +
           "\" AlphabetKnowledgeRes=\"" + code + "-ak.res\" LinguisticKnowledgeRes=\"" + code +
           "-lk.res\" InstallPackage=\"" + code + ".zip\" version=\"2.0.0.1\"/>\n";
}

// The version, URL and LinuxCompatibleList attributes set here are the values readsBothCatalogues
// compares after reading.
QByteArray compatibilityXml(const QByteArray& children)
{
    return "<HWRCompatibility xmlVersion=\"1.0\" version=\"2.0.0.1\" URL=\"http://h\" "
           "LinuxCompatibleList=\"[1.0, 2.0]=v2\">\n" +
           children + "</HWRCompatibility>\n";
}

// One compatibility entry mapping identifier id onto the catalogue language to. Code is fixed to
// x, a plain name, so the mapping is kept; namesThatAreNotPlainAreLeftOut shows that a mapping
// whose code is not plain is dropped.
QByteArray mapping(const char* id, const char* to)
{
    return QByteArray("<Language ID=\"") + id + "\" Code=\"x\" EnglishName=\"E\" NativeName=\"N\" Compatibility=\"" +
           to + "\"/>\n";
}

} // namespace

// Qt Test runs the private slots in declaration order and calls init before each one; a slot with
// a _data twin runs once per row that twin adds.
class TestHwr : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readsBothCatalogues();
    void identifierForms_data();
    void identifierForms();
    void brokenCatalogues_data();
    void brokenCatalogues();
    void installedNeedsAFolder();
    void namesThatAreNotPlainAreLeftOut_data();
    void namesThatAreNotPlainAreLeftOut();
    void oversizedCatalogueIsRefused();
    void findAndShow2User();
    void standardPaths_data();
    void standardPaths();
    void installPathAndBuilders();
    void recoLanguagesAndDefaults_data();
    void recoLanguagesAndDefaults();
    void sortOrder();
    void singletonLifecycle();

private:
    // Every slot points the readers at this folder, and writeFolder fills it.
    QString folder() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/MyScript"); }
    void writeFolder(const QByteArray& languages, const QByteArray& compat, const QStringList& installed);
};

void TestHwr::init()
{
    // Each slot writes its own catalogues, so the sandbox is reset first and every check sees only
    // the files that slot wrote.
    TestSandbox::instance()->reset();
}

// Writes both catalogues, then creates resources/<code> for each code in installed. A language
// counts as installed only when that folder exists as a directory, as installedNeedsAFolder shows.
void TestHwr::writeFolder(const QByteArray& languages, const QByteArray& compat, const QStringList& installed)
{
    QVERIFY(TestFiles::write(folder() + QStringLiteral("/hwrlanguages.xml"), languages));
    QVERIFY(TestFiles::write(folder() + QStringLiteral("/hwrcompatibility.xml"), compat));
    for (const QString& code : installed)
        QVERIFY(QDir().mkpath(folder() + QStringLiteral("/resources/") + code));
}

void TestHwr::readsBothCatalogues()
{
    // The second de_DE entry reuses ID 0407 with another native name. The reader keeps one item
    // per identifier and the later entry replaces the earlier one, so two languages remain and
    // 0x407 reads Later wins. Only en_US gets a resources folder.
    writeFolder(languagesXml(language("0409", "en_US") + language("0407", "de_DE", "Deutsch") +
                             language("0407", "de_DE", "Later wins")),
                compatibilityXml(mapping("1009", "0409") + mapping("0807", "0407")), {QStringLiteral("en_US")});
    CHWRCompatible c{CAtlString(folder())};
    QVERIFY(c.IsValid());
    // Until ReadLanguagesXml runs, the two IsValid checks disagree: the compatibility part is
    // already valid, the language part is not.
    QVERIFY(!c.CHWRLanguages::IsValid()); // language part not read yet
    QVERIFY(c.ReadLanguagesXml(CAtlString(folder())));
    QVERIFY(c.CHWRLanguages::IsValid());
    // Three entries but only two distinct identifiers, so the duplicate does not raise the count.
    QCOMPARE(c.languages.GetCount(), size_t(2));
    QCOMPARE(c.engineVersion.ToQString(), QStringLiteral("2.0"));
    QCOMPARE(c.CharacterSetRes.ToQString(), QStringLiteral("charset.res"));
    QCOMPARE(c.version.ToQString(), QStringLiteral("2.0.0.1"));
    QCOMPARE(c.URL.ToQString(), QStringLiteral("http://h"));
    QCOMPARE(c.LinuxCompatibleList.ToQString(), QStringLiteral("[1.0, 2.0]=v2"));
    const CHWRLanguages::ITEM* de = nullptr;
    c.FindItem(0x407, de);
    QVERIFY(de);
    QCOMPARE(de->NativeName.ToQString(), QStringLiteral("Later wins"));
    QVERIFY(!de->installed);
    const CHWRLanguages::ITEM* en = nullptr;
    c.FindItem(0x409, en);
    // en_US is installed because its folder exists, but show2User stays false until
    // CalculateShow2User marks it.
    QVERIFY(en && en->installed && !en->show2User);
    // The mapping written as 1009 to 0409 is stored under key 0x1009 with the number 0x409 as its
    // target.
    QCOMPARE(c.compatibles.Lookup(0x1009)->Compatibility, 0x409u);
}

void TestHwr::identifierForms_data()
{
    // Three spellings of one identifier; each must parse as hexadecimal 0x409 in both catalogues.
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("0409") << QByteArray("0409");
    QTest::newRow("409") << QByteArray("409");
    QTest::newRow("0x409") << QByteArray("0x409");
}

void TestHwr::identifierForms()
{
    QFETCH(QByteArray, id);
    // The same spelling serves as both source and target of the mapping, so both maps must hold
    // key 0x409.
    writeFolder(languagesXml(language(id.constData(), "en_US")),
                compatibilityXml(mapping(id.constData(), id.constData())), {});
    CHWRCompatible c{CAtlString(folder())};
    c.ReadLanguagesXml(CAtlString(folder()));
    QVERIFY(c.languages.Lookup(0x409));
    QVERIFY(c.compatibles.Lookup(0x409));
}

void TestHwr::brokenCatalogues_data()
{
    // reads is what ReadLanguagesXml must return. In every row the language map stays empty and
    // neither part is valid. A root with no children and an entry whose ID is not hexadecimal both
    // parse, yet neither yields a language.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("reads");
    QTest::newRow("root without children") << languagesXml("") << true;
    QTest::newRow("unterminated") << QByteArray("<HWRLanguages xmlVersion=\"1\"><Language ID=\"0409\"") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("binary") << QByteArray("\x01\x02\xFF\x00", 4) << false;
    // zz is not hexadecimal, so only that entry is dropped; the read as a whole still succeeds.
    QTest::newRow("identifier not hexadecimal") << languagesXml("<Language ID=\"zz\" Code=\"x\"/>") << true;
}

void TestHwr::brokenCatalogues()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, reads);
    // The same bytes go into both catalogues. Even the well-formed rows have an HWRLanguages root
    // in the compatibility file, so the compatibility part is invalid in every row as well.
    writeFolder(content, content, {});
    CHWRCompatible c{CAtlString(folder())};
    QCOMPARE(c.ReadLanguagesXml(CAtlString(folder())), reads);
    QVERIFY(c.languages.IsEmpty());
    QVERIFY(!c.CHWRLanguages::IsValid());
    QVERIFY(!c.IsValid());
    // A folder that does not exist: the read fails and the compatibility part is invalid.
    CHWRCompatible missing{CAtlString(folder() + QStringLiteral("/nothing"))};
    QVERIFY(!missing.ReadLanguagesXml(CAtlString(folder() + QStringLiteral("/nothing"))));
    QVERIFY(!missing.IsValid());
}

void TestHwr::installedNeedsAFolder()
{
    writeFolder(languagesXml(language("0409", "en_US") + language("0407", "de_DE")), compatibilityXml(""), {});
    // A plain file named like the de_DE resource folder does not make de_DE installed; only a
    // directory does.
    QVERIFY(TestFiles::write(folder() + QStringLiteral("/resources/de_DE"), "a file, not a folder"));
    QVERIFY(QDir().mkpath(folder() + QStringLiteral("/resources/en_US")));
    CHWRCompatible c{CAtlString(folder())};
    c.ReadLanguagesXml(CAtlString(folder()));
    QVERIFY(c.languages.Lookup(0x409)->installed);
    QVERIFY(!c.languages.Lookup(0x407)->installed);
}

void TestHwr::namesThatAreNotPlainAreLeftOut_data()
{
    // Each row puts one name that is not plain into the French entry: a code or a package name
    // with a parent step, an absolute path, a leading dot or a backslash. French must then be
    // absent, while English, whose names are plain, still loads.
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("package");
    QTest::newRow("code parent") << QByteArray("../../x") << QByteArray("p.zip");
    QTest::newRow("code absolute") << QByteArray("/abs") << QByteArray("p.zip");
    QTest::newRow("code hidden") << QByteArray(".hidden") << QByteArray("p.zip");
    QTest::newRow("package parent") << QByteArray("fr_FR") << QByteArray("../p.zip");
    QTest::newRow("package absolute") << QByteArray("fr_FR") << QByteArray("/tmp/p.zip");
    QTest::newRow("package backslash") << QByteArray("fr_FR") << QByteArray("..\\p.zip");
}

void TestHwr::namesThatAreNotPlainAreLeftOut()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, package);
    // The entry is built by hand so that only code and package vary. The package rows keep the
    // plain code fr_FR and spoil only the package name.
    const QByteArray hostile = "<Language ID=\"040C\" Code=\"" + code +
                               "\" EnglishName=\"E\" NativeName=\"N\" "
                               "InstallPackage=\"" +
                               package + "\" version=\"2.0.0.1\"/>\n";
    // The mapping carries the same code as the row. In package rows the code is fr_FR, so the
    // mapping survives even though the language entry is dropped.
    const QByteArray hostileMapping = "<Language ID=\"0C0C\" Code=\"" + code + "\" Compatibility=\"040C\"/>\n";
    writeFolder(languagesXml(language("0409", "en_US") + hostile),
                compatibilityXml(mapping("1009", "0409") + hostileMapping), {});
    CHWRCompatible c{CAtlString(folder())};
    // The read as a whole still succeeds; only the entry with the bad name is left out.
    QVERIFY(c.ReadLanguagesXml(CAtlString(folder())));
    QVERIFY(c.languages.Lookup(0x409));
    QVERIFY(!c.languages.Lookup(0x40C));
    QVERIFY(c.compatibles.Lookup(0x1009));
    // A mapping carries a code too; only one whose code is a plain name is kept.
    QCOMPARE(bool(c.compatibles.Lookup(0xC0C)), code == "fr_FR");
}

void TestHwr::oversizedCatalogueIsRefused()
{
    QByteArray big = languagesXml(language("0409", "en_US"));
    // Inserts 16 MiB of spaces before the first Language element, which keeps the XML well formed.
    // The reader still refuses the file, so the refusal comes from the file's size, not from its
    // content.
    big.insert(big.indexOf("<Language"), QByteArray(16 * 1024 * 1024, ' '));
    writeFolder(big, compatibilityXml(mapping("1009", "0409")), {});
    CHWRCompatible c{CAtlString(folder())};
    // The compatibility catalogue is small and written separately, so it still reads as valid.
    QVERIFY(c.IsValid());
    QVERIFY(!c.ReadLanguagesXml(CAtlString(folder())));
    QVERIFY(c.languages.IsEmpty());
}

void TestHwr::findAndShow2User()
{
    // Four French variants plus English and German. fr_CH is listed but not installed, and 0416
    // maps to 0816, which the catalogue lacks.
    writeFolder(languagesXml(language("0409", "en_US") + language("040C", "fr_FR") + language("080C", "fr_BE") +
                             language("0C0C", "fr_CA") + language("100C", "fr_CH") + language("0407", "de_DE")),
                compatibilityXml(mapping("1009", "0409") + mapping("0416", "0816") + mapping("0807", "0407")),
                {QStringLiteral("en_US"), QStringLiteral("fr_FR"), QStringLiteral("fr_BE"), QStringLiteral("fr_CA"),
                 QStringLiteral("de_DE")});
    CHWRCompatible c{CAtlString(folder())};
    c.ReadLanguagesXml(CAtlString(folder()));
    std::uint32_t hwr = 0;
    QVERIFY(c.Find(0x40C, hwr));
    QCOMPARE(hwr, 0x40Cu);
    // 0x1009 is not in the catalogue but is mapped, so Find resolves it through the compatibility
    // map to 0x409.
    QVERIFY(c.Find(0x1009, hwr));
    QCOMPARE(hwr, 0x409u);
    QVERIFY(!c.Find(0x416, hwr)); // mapped to a language the catalogue lacks
    QCOMPARE(hwr, 0x409u);
    QVERIFY(!c.Find(0x411, hwr));
    QCOMPARE(hwr, 0x409u);

    CAtlArray<std::uint32_t> ids;
    ids.Add(0x40C);
    // Asking for 0x40C with true marks every installed language that shares its primary language
    // 0x0C: fr_FR, fr_BE and fr_CA. fr_CH is listed but has no resources folder.
    c.CalculateShow2User(ids, true);
    for (std::uint32_t id : {0x40Cu, 0x80Cu, 0xC0Cu})
        QVERIFY2(c.languages.Lookup(id)->show2User, qPrintable(QString::number(id, 16)));
    QVERIFY(!c.languages.Lookup(0x100C)->show2User); // not installed
    QVERIFY(!c.languages.Lookup(0x407)->show2User);

    CAtlArray<std::uint32_t> swiss;
    swiss.Add(0x807);
    // 0x807 is absent from the catalogue but maps to 0x407, which gets marked. The call only adds
    // marks and keeps those from the previous call.
    c.CalculateShow2User(swiss, false);
    QVERIFY(c.languages.Lookup(0x407)->show2User);
    QVERIFY(c.languages.Lookup(0x40C)->show2User); // never cleared
}

void TestHwr::standardPaths_data()
{
    // StandardPath replaces each pair of slashes with one in a single left-to-right pass, so
    // /a///b becomes /a//b and the // after a scheme is folded too. StandardUrl changes text only
    // when it starts with a scheme such as http before ://, and then folds only the doubles after
    // it. A two-letter scheme like ab is too short, and text without a scheme is left unchanged.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    QTest::newRow("double") << "/a//b"
                            << "/a/b"
                            << "/a//b";
    QTest::newRow("triple in one pass") << "/a///b"
                                        << "/a//b"
                                        << "/a///b";
    QTest::newRow("url") << "http://h//linux//hwr.xml"
                         << "http:/h/linux/hwr.xml"
                         << "http://h/linux/hwr.xml";
    QTest::newRow("scheme too short") << "ab://x//y"
                                      << "ab:/x/y"
                                      << "ab://x//y";
    QTest::newRow("no scheme") << "h//x"
                               << "h/x"
                               << "h//x";
}

void TestHwr::standardPaths()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QString, url);
    QCOMPARE(CHWRLanguages::StandardPath(CAtlString(text)).ToQString(), path);
    QCOMPARE(CHWRLanguages::StandardUrl(CAtlString(text)).ToQString(), url);
}

void TestHwr::installPathAndBuilders()
{
    CAtlString path;
    // With no preference stored, GetInstallPath returns false yet still fills path with the
    // built-in default folder.
    QVERIFY(!CHWRManager::GetInstallPath(path));
    QCOMPARE(path.ToQString(), QStringLiteral("/opt/ZORVA Technologies/MyScript/"));
    // Once the folder is stored under the path preference, GetInstallPath returns it exactly as
    // stored, trailing slash included.
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\MyScript"), CAtlString(L"MyScriptPath"),
                          CAtlString(folder() + u'/'), CAtlString(L"com.zorvatech.Registry"));
    QVERIFY(CHWRManager::GetInstallPath(path));
    QCOMPARE(path.ToQString(), folder() + u'/');

    writeFolder(languagesXml(language("0409", "en_US")), compatibilityXml(mapping("0409", "0409")), {});
    CAtlArray<std::uint32_t> langs;
    // langs is empty here. The manager reads both catalogues from path, which the lookups below
    // rely on.
    CHWRManager manager(path, langs);
    CAtlString out;
    // A resource folder is <install>/resources/<code>/, with no doubled slash even though path
    // already ends in one.
    QVERIFY(manager.GetResourcePath(CAtlString(L"en_US"), out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/resources/en_US/"));
    // true picks the -lk.res resource and false the -ak.res resource; both come from the
    // language's entry and sit inside its resource folder.
    QVERIFY(manager.GetResourceName(0x409, true, out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/resources/en_US/en_US-lk.res"));
    QVERIFY(manager.GetResourceName(0x409, false, out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/resources/en_US/en_US-ak.res"));
    // A failed lookup must leave out as it was, so out is preset to a marker first.
    out = CAtlString(L"untouched");
    QVERIFY(!manager.GetResourceName(0x411, true, out));
    QCOMPARE(out.ToQString(), QStringLiteral("untouched"));
    QVERIFY(manager.GetCharSetName(out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/resources/charset.res"));
    // true and false pick the two engine libraries, both under engine/.
    QVERIFY(manager.GetEngine(true, out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/engine/libMyScriptHWR.so"));
    QVERIFY(manager.GetEngine(false, out));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/engine/libMyScriptEngine.so"));
    // Packages sit directly in the install folder, not under resources.
    QVERIFY(manager.GetPackage(out, CAtlString(L"en.zip")));
    QCOMPARE(out.ToQString(), folder() + QStringLiteral("/en.zip"));
}

void TestHwr::recoLanguagesAndDefaults_data()
{
    // asked is the identifier requested and expected what GetDefaultRecoLanguage returns for the
    // catalogue below. It returns asked itself when installed, else an installed variant of the
    // same primary language, else an installed variant of the mapped language, else 0x409, even
    // though en_US is not installed here.
    QTest::addColumn<uint>("asked");
    QTest::addColumn<uint>("expected");
    QTest::newRow("installed itself") << 0x407u << 0x407u;
    // fr_BE is not listed, and of the two installed French variants, 0x40C and 0xC0C, 0x40C is
    // returned.
    QTest::newRow("another variant of the language") << 0x80Cu << 0x40Cu;
    QTest::newRow("mapped language") << 0x1009u << 0x809u; // en_US not installed, en_GB is
    QTest::newRow("nothing of the language") << 0x411u << 0x409u;
}

void TestHwr::recoLanguagesAndDefaults()
{
    QFETCH(uint, asked);
    QFETCH(uint, expected);
    // en_US is listed but not installed; five of the six listed languages have resources folders.
    writeFolder(languagesXml(language("0409", "en_US") + language("0809", "en_GB") + language("040C", "fr_FR") +
                             language("0C0C", "fr_CA") + language("0407", "de_DE") + language("0410", "it_IT")),
                compatibilityXml(mapping("1009", "0409") + mapping("0407", "0407")),
                {QStringLiteral("en_GB"), QStringLiteral("fr_FR"), QStringLiteral("fr_CA"), QStringLiteral("de_DE"),
                 QStringLiteral("it_IT")});
    CAtlArray<std::uint32_t> wandel;
    // With two empty strings the list has 17 entries, the first 0x409 and the last 0x419.
    CHWRManager::GetWandelInstallLanguage(wandel, CAtlString(), CAtlString());
    QCOMPARE(wandel.GetCount(), size_t(17));
    QCOMPARE(wandel[0], 0x409u);
    QCOMPARE(wandel[16], 0x419u);
    CHWRManager manager(CAtlString(folder()), wandel);
    QCOMPARE(manager.GetDefaultRecoLanguage(asked), std::uint32_t(expected));

    // nullptr asks only for the count: the five installed languages.
    QCOMPARE(manager.GetRecoLanguageList(nullptr, false), 5);
    CAtlArray<std::uint32_t> list;
    // The 0xFFFF placeholder is gone afterwards and the count is five, so the call replaces the
    // list's contents rather than appending to them.
    list.Add(0xFFFF);
    QCOMPARE(manager.GetRecoLanguageList(&list, false), 5);
    QCOMPARE(list.GetCount(), size_t(5));
    QCOMPARE(list[0], 0x407u); // sorted: de (0x07), en (0x09), fr (0x0C) ...
    // Offered to the user: installed languages sharing a primary language with Wandel's.
    QCOMPARE(manager.GetRecoLanguageList(&list, true), 5);
}

void TestHwr::sortOrder()
{
    CAtlArray<std::uint32_t> list;
    for (std::uint32_t id : {0x80Cu, 0x409u, 0x40Cu, 0x809u})
        list.Add(id);
    // Sorts by primary language first and by the whole identifier second: 0x409 and 0x809 (primary
    // 0x09) come before 0x40C and 0x80C (primary 0x0C).
    CHWRManager::SortArray(list);
    QCOMPARE((std::vector<std::uint32_t>(list.begin(), list.end())),
             (std::vector<std::uint32_t>{0x409, 0x809, 0x40C, 0x80C}));
    // A strict less-than: equal identifiers compare false.
    QVERIFY(!CHWRManager::ComparatorLangID(0x409, 0x409));
    // 0x10409 cut to 16 bits is 0x409, which sorts before 0x809 even though the full value is
    // larger.
    QVERIFY(CHWRManager::ComparatorLangID(0x10409, 0x809)); // compared as 16-bit values
}

void TestHwr::singletonLifecycle()
{
    writeFolder(languagesXml(language("0409", "en_US")), compatibilityXml(mapping("0409", "0409")),
                {QStringLiteral("en_US")});
    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    // The singleton must start empty. The scope guard releases it even when a check below returns
    // early, so no later slot inherits it.
    QVERIFY(!CHWRManager::IsInited());
    const auto release = qScopeGuard([] { CHWRManager::ReleaseInstance(); });
    CHWRManager::InitInstance(CAtlString(folder()), langs);
    QVERIFY(CHWRManager::IsInited());
    CHWRManager* instance = CHWRManager::GetInstance();
    // Repeated GetInstance calls return the same object.
    QCOMPARE(CHWRManager::GetInstance(), instance);
    QVERIFY(instance->Catalogues()->IsValid());
    {
        CHWRManager other(CAtlString(), langs); // an empty folder: invalid catalogues
        QVERIFY(!other.Catalogues()->IsValid());
        QVERIFY(!other.Catalogues()->CHWRLanguages::IsValid());
        // With no catalogue at all, the default recognition language still falls back to 0x409.
        QCOMPARE(other.GetDefaultRecoLanguage(0x407), 0x409u);
    }
    // A separately constructed manager, destroyed at the end of its block, neither replaces nor
    // clears the singleton.
    QCOMPARE(CHWRManager::GetInstance(), instance);
    // A later InitInstance does not touch the existing instance.
    const QString empty = TestSandbox::instance()->tempDir() + QStringLiteral("/elsewhere");
    CHWRManager::InitInstance(CAtlString(empty), langs);
    QCOMPARE(CHWRManager::GetInstance(), instance);
    QVERIFY(instance->Catalogues()->IsValid());
    // Once deleted, the next instance is built afresh from the latest folder, never the dead one.
    delete instance;
    // The last folder given to InitInstance was elsewhere, which holds no catalogues, so the
    // freshly built instance is invalid.
    QVERIFY(!CHWRManager::GetInstance()->Catalogues()->IsValid());
    // An instance already exists, so this call builds nothing and only records the folder. After
    // ReleaseInstance, the next GetInstance builds from that folder, whose catalogues are valid.
    CHWRManager::InitInstance(CAtlString(folder()), langs);
    CHWRManager::ReleaseInstance();
    QVERIFY(CHWRManager::GetInstance()->Catalogues()->IsValid());
}

ZR_TEST_GUILESS_MAIN(TestHwr)
#include "tst_hwr.moc"
