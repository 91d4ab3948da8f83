/*
 * Checks how the registry manager builds its records. Each product group in the machine-scope
 * settings file becomes a record, and the user-scope file supplies that product's language,
 * handwriting and extra-folder choices. Record 0 combines the language-configurable products, and
 * the tool itself also has a record. Each test starts from a reset sandbox that takes its language
 * names from the build's catalogue. addProduct writes a product's folder and settings group before
 * any manager is constructed, because the manager reads the files at construction or on
 * UpdateAllInstalledLanguages. Records are handed out by value and written back through
 * SetApplication and Save.
 */
#include "HostTree.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/CLanguageTools.h"
#include "registry/ZORVAAppManager.h"
#include "settings/Preferences.h"

#include <QtNetwork>
#include <QtTest>

namespace {

// The tool's own "Languages" beside this test (a link to the build's) has German, French
// and Arabic installed besides the default English(US).
const QList<quint32> kToolLanguages = {0x401, 0x407, 0x40C, 0x1009};

// Collects the record's language ids in list order, so the comparisons below check the order as
// well as the members.
QList<quint32> ids(const ZORVAApp& app)
{
    QList<quint32> out;
    for (const Language& l : app.m_languages)
        out << l.id;
    return out;
}

// Machine-scope settings: addProduct writes each product's definition here as a group named by its
// key, and the manager's records follow these groups.
QSettings machineFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
                     QStringLiteral("Vuzorevo Rozid"));
}

// User-scope settings with the same organisation and application names. The per-product choices
// (LanguageID, HandwritingId, numbered extra folders) are stored here, and Save writes them back
// here.
QSettings userFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                     QStringLiteral("Vuzorevo Rozid"));
}

// Path of the file behind userFile() inside the sandbox. unchangedSaveWritesNothing reads it
// directly to compare raw bytes and the modification time.
QString userFilePath()
{
    return TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf");
}

// Blocking URL reader that getUpdates hands to CXmlLanguageParser. It runs a local event loop
// until the reply finishes, then writes the body into device only for status 200. Any other
// status, including 0 when no HTTP answer arrived, fails with "HTTP: <status>" in error.
bool fetchInto(const QUrl& url, QIODevice* device, QString* error)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    // Asks for an uncompressed body so the bytes written to device are the host's file as served,
    // which the byte-for-byte catalogue comparison in getUpdates relies on.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    if (status != 200) {
        *error = QStringLiteral("HTTP: %1").arg(status);
        return false;
    }
    device->write(body);
    return true;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void noProducts();
    void recordsAndChoices();
    void intersectionIgnoresGroupsWithoutChoice();
    void namesAndListsFollowTheFiles();
    void sharedChoice_data();
    void sharedChoice();
    void applyToAllAndSave();
    void unchangedSaveWritesNothing();
    void getUpdates();
    void getUpdatesFailures();

private:
    QString opt() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/opt"); }
    // A product with a languages folder whose catalogue lists German, French and Arabic.
    void addProduct(const QString& key, const QStringList& installed, bool languages = true, bool hw = false,
                    const QString& displayName = QString());
    void writeMaster();
};

// Every test starts from an empty sandbox and the build's catalogue. This also undoes the
// catalogue override made by namesAndListsFollowTheFiles.
void TestRegistry::init()
{
    TestSandbox::instance()->reset();
    writeMaster();
}

void TestRegistry::writeMaster()
{
    // Names come from the master catalogue: the shipped one.
    const QString build = QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR"));
    // ZR_BUILD_DIR has to be set in the environment; if it is unset the path becomes just
    // "/Languages".
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(build + QStringLiteral("/Languages")));
}

void TestRegistry::addProduct(const QString& key, const QStringList& installed, bool languages, bool hw,
                              const QString& displayName)
{
    // Every product gets the same three-language catalogue, which carries no display names. A
    // language counts as installed when its <code>.xml status file exists, whatever that file
    // contains.
    const QString folder = opt() + u'/' + key + QStringLiteral("/Languages");
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"),
                             "<Languages Version=\"3.1.0.1\" URL=\"http://h/\"><German ID=\"0407\" Code=\"de_DE\"/>"
                             "<French ID=\"040C\" Code=\"fr_FR\"/><Arabic ID=\"0401\" Code=\"ar_SA\"/></Languages>"));
    for (const QString& code : installed)
        QVERIFY(TestFiles::write(folder + u'/' + code + QStringLiteral(".xml"), "<Language/>"));
    // The QSettings object writes the group when it is destroyed at the end of this function, so
    // the product is on disk before the caller builds a manager.
    QSettings s = machineFile();
    s.beginGroup(key);
    s.setValue(QStringLiteral("DisplayName"), displayName.isEmpty() ? key : displayName);
    s.setValue(QStringLiteral("LanguagesFolder"), folder);
    s.setValue(QStringLiteral("IsLanguageConfigurable"), languages);
    s.setValue(QStringLiteral("IsHWConfigurable"), hw);
}

void TestRegistry::noProducts()
{
    // With no product groups the manager still holds two records: index 0 for all listed
    // applications and index 1 for the tool itself, whose listed name is empty.
    ZORVAAppManager manager;
    QCOMPARE(manager.GetApplicationCount(), 2u);
    QCOMPARE(manager.GetApplicationNames(), (QStringList{QStringLiteral("-- All Listed Applications --"), QString()}));
    const ZORVAApp own = manager.GetApplication(1);
    QCOMPARE(own.m_key, QStringLiteral("Vuzorevo Rozid"));
    QVERIFY(!own.m_isLanguageConfigurable && !own.m_isHWConfigurable);
    QCOMPARE(own.m_languageId, -1);
    // With no product to intersect, the combined record offers exactly the tool's own installed
    // languages, with English(US) last.
    QCOMPARE(ids(manager.GetApplication(0)), kToolLanguages);
    QCOMPARE(manager.GetApplication(0).m_languages.last().name, QStringLiteral("English(US)"));
    // Index 2 is one past the end and must throw rather than return an empty record.
    QVERIFY_THROWS_EXCEPTION(std::exception, manager.GetApplication(2));
}

void TestRegistry::recordsAndChoices()
{
    addProduct(QStringLiteral("Lumipad"), {QStringLiteral("de_DE")}, true, true, QStringLiteral("ZORVA Lumipad"));
    addProduct(QStringLiteral("Scan"), {}, false);
    {
        QSettings s = userFile();
        // Choices are stored as hexadecimal text without a prefix: "40c" reads as 0x40C.
        s.setValue(QStringLiteral("Lumipad/LanguageID"), QStringLiteral("40c"));
        s.setValue(QStringLiteral("Lumipad/HandwritingId"), QStringLiteral("zz"));
        s.setValue(QStringLiteral("Lumipad/LanguagesFolder1"), QStringLiteral("/x/one"));
        s.setValue(QStringLiteral("Lumipad/LanguagesFolder2"), QStringLiteral("/x/two"));
        // There is no folder 3, so reading the numbered folders stops at the gap: 1 and 2 are kept
        // and 4 is ignored, as checked below.
        s.setValue(QStringLiteral("Lumipad/LanguagesFolder4"), QStringLiteral("/x/gap"));
    }
    ZORVAAppManager manager;
    // Two products give four records. Besides the combined record, only the language-configurable
    // product is listed by name (its DisplayName); the other two names are empty.
    QCOMPARE(manager.GetApplicationCount(), 4u);
    QCOMPARE(manager.GetApplicationNames(), (QStringList{QStringLiteral("-- All Listed Applications --"),
                                                         QStringLiteral("ZORVA Lumipad"), QString(), QString()}));
    const ZORVAApp lumipad = manager.GetApplication(QVariant(1));
    QCOMPARE(lumipad.m_key, QStringLiteral("Lumipad"));
    QCOMPARE(lumipad.m_languageId, 0x40C);
    QCOMPARE(lumipad.m_handwritingId, 0); // not hexadecimal
    QCOMPARE(lumipad.m_extraLanguagesFolders, (QStringList{QStringLiteral("/x/one"), QStringLiteral("/x/two")}));
    // The list starts with the default English(US), then the installed German. French and Arabic
    // are in the product's catalogue but have no status file.
    QCOMPARE(ids(lumipad), (QList<quint32>{0x1009, 0x407}));
    // The name comes from the master catalogue set in init, since the product's own catalogue has
    // no names.
    QCOMPARE(lumipad.m_languages.at(1).name, QStringLiteral("Deutsch"));
    // Index 2 has no stored HandwritingId, which reads as -1, whereas unparsable text such as "zz"
    // gives 0.
    QCOMPARE(manager.GetApplication(2).m_handwritingId, -1);
    // The copy is independent of the registry.
    ZORVAApp copy = lumipad;
    copy.m_languageId = 1;
    QCOMPARE(manager.GetApplication(1).m_languageId, 0x40C);
}

void TestRegistry::intersectionIgnoresGroupsWithoutChoice()
{
    addProduct(QStringLiteral("A"), {QStringLiteral("de_DE"), QStringLiteral("fr_FR")});
    addProduct(QStringLiteral("B"), {QStringLiteral("de_DE"), QStringLiteral("ar_SA")}, true, true);
    addProduct(QStringLiteral("NotConfigurable"), {}, false);
    // Registry-style values of the organisation appear as a "Software" group of their own.
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\MyScript"), CAtlString(L"MyScriptPath"),
                          CAtlString(L"/opt/x"), CAtlString(L"com.zorvatech.Registry"));
    QVERIFY(TestFiles::read(TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"))
                .contains("[Software]"));
    ZORVAAppManager manager;
    // The count is six: three product groups, the organisation-wide "Software" group (visible
    // through QSettings' fallback to the organisation file), the combined record and the tool's
    // record.
    QCOMPARE(manager.GetApplicationCount(), 6u);
    const ZORVAApp all = manager.GetApplication(0);
    // The intersection of A {0x1009, 0x407, 0x40C} and B {0x1009, 0x407, 0x401} is {0x407,
    // 0x1009}. The non-configurable product, which has no installed language, would have removed
    // German had it counted.
    QCOMPARE(ids(all), (QList<quint32>{0x407, 0x1009}));
    // Handwriting is configurable for all as soon as one counted product, here B, allows it.
    QVERIFY(all.m_isHWConfigurable);

    // A language missing from the tool's own folder is not common to all.
    addProduct(QStringLiteral("C"), {QStringLiteral("de_DE")});
    // A temporary QSettings removes B and writes the change when it is destroyed at the end of the
    // statement, before the next manager is built.
    QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
              QStringLiteral("Vuzorevo Rozid"))
        .remove(QStringLiteral("B"));
    // A new manager is built because the earlier one took its records from the files as they were
    // at its construction.
    ZORVAAppManager again;
    QCOMPARE(ids(again.GetApplication(0)), (QList<quint32>{0x407, 0x1009}));
    // With B gone, neither remaining product allows handwriting.
    QVERIFY(!again.GetApplication(0).m_isHWConfigurable);
}

// Names come from the master catalogue, the default language's too (the listing itself gives
// it a fixed name); a re-read sees changed catalogues and status files without a new registry.
void TestRegistry::namesAndListsFollowTheFiles()
{
    const QString masterFolder = opt() + QStringLiteral("/master");
    // The French name is UTF-8 split into two literals, because "\xA7a" would be read as a single
    // hex escape.
    const QByteArray master = "<Languages URL=\"http://h/\">"
                              "<English ID=\"1009\" Code=\"en_US\" NativeName=\"English (United States)\"/>"
                              "<German ID=\"0407\" Code=\"de_DE\" NativeName=\"Deutsch\"/>"
                              "<French ID=\"040C\" Code=\"fr_FR\" NativeName=\"Fran\xC3\xA7"
                              "ais\"/>"
                              "<Arabic ID=\"0401\" Code=\"ar_SA\" NativeName=\"Arabic\"/></Languages>";
    QVERIFY(TestFiles::write(masterFolder + QStringLiteral("/languages.xml"), master));
    // Points the names at this test's own catalogue; init restores the build's catalogue for the
    // next test.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(masterFolder));
    addProduct(QStringLiteral("A"), {QStringLiteral("de_DE")});
    addProduct(QStringLiteral("B"), {QStringLiteral("de_DE"), QStringLiteral("fr_FR")});
    auto names = [](const ZORVAApp& app) {
        QStringList out;
        for (const Language& l : app.m_languages)
            out << l.name;
        return out;
    };

    ZORVAAppManager manager;
    // A product's list begins with English, named by the master's NativeName rather than the fixed
    // English(US).
    QCOMPARE(names(manager.GetApplication(1)),
             (QStringList{QStringLiteral("English (United States)"), QStringLiteral("Deutsch")}));
    QCOMPARE(ids(manager.GetApplication(0)), (QList<quint32>{0x407, 0x1009}));

    // The same length, so only the content tells the master changed.
    QVERIFY(TestFiles::write(masterFolder + QStringLiteral("/languages.xml"),
                             QByteArray(master).replace("Deutsch", "DEUTSCH")));
    QVERIFY(TestFiles::write(opt() + QStringLiteral("/A/Languages/fr_FR.xml"), "<Language/>"));
    // Re-reads catalogues and status files in place: German's new name and A's newly installed
    // French both show without a new manager.
    manager.UpdateAllInstalledLanguages();
    QCOMPARE(names(manager.GetApplication(1)),
             (QStringList{QStringLiteral("English (United States)"), QStringLiteral("DEUTSCH"),
                          QStringLiteral("Fran\u00E7ais")}));
    // French is now common to A and B, so it joins the combined list, with English still last.
    QCOMPARE(ids(manager.GetApplication(0)), (QList<quint32>{0x407, 0x40C, 0x1009}));
    QCOMPARE(names(manager.GetApplication(0)).last(), QStringLiteral("English (United States)"));
}

void TestRegistry::sharedChoice_data()
{
    // Each row gives the ids stored for P1 and P2 (a null string stores none) and the id the
    // combined record must show, where -1 means no shared choice.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("shared");
    QTest::newRow("409 and 409") << "409"
                                 << "409" << 0x409;
    QTest::newRow("409 and 40c") << "409"
                                 << "40c" << -1;
    QTest::newRow("none, then 409") << QString() << "409" << 0x409;
    QTest::newRow("409, then none") << "409" << QString() << -1;
}

void TestRegistry::sharedChoice()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, shared);
    addProduct(QStringLiteral("P1"), {}, true, true);
    addProduct(QStringLiteral("P2"), {}, true, true);
    addProduct(QStringLiteral("P3"), {}, false); // no choice: never counts
    {
        QSettings s = userFile();
        if (!first.isNull()) {
            s.setValue(QStringLiteral("P1/LanguageID"), first);
            s.setValue(QStringLiteral("P1/HandwritingId"), first);
        }
        if (!second.isNull()) {
            s.setValue(QStringLiteral("P2/LanguageID"), second);
            s.setValue(QStringLiteral("P2/HandwritingId"), second);
        }
        // A choice on the non-configurable P3 that differs from the others must not break a shared
        // value.
        s.setValue(QStringLiteral("P3/LanguageID"), QStringLiteral("411"));
    }
    ZORVAAppManager manager;
    // The same string is stored for language and handwriting, so one expected value checks both
    // fields of the combined record.
    QCOMPARE(manager.GetApplication(0).m_languageId, shared);
    QCOMPARE(manager.GetApplication(0).m_handwritingId, shared);
}

void TestRegistry::applyToAllAndSave()
{
    addProduct(QStringLiteral("P1"), {}, true, true);
    addProduct(QStringLiteral("P2"), {}, true, false);
    {
        QSettings s = userFile();
        s.setValue(QStringLiteral("P1/HandwritingId"), QStringLiteral("40c"));
    }
    ZORVAAppManager manager;
    ZORVAApp all = manager.GetApplication(0);
    // A choice set on record 0 is copied to each product record.
    all.m_languageId = 0x407;
    all.m_handwritingId = -1;
    manager.SetApplication(0, all);
    QCOMPARE(manager.GetApplication(1).m_languageId, 0x407);
    QCOMPARE(manager.GetApplication(2).m_languageId, 0x407);
    QCOMPARE(manager.GetApplication(1).m_handwritingId, 0x40C); // -1 leaves it as it was
    // Save reports true when it wrote something. Ids are written to the user file as lowercase
    // hexadecimal without a prefix.
    QVERIFY(manager.Save());
    QSettings s = userFile();
    QCOMPARE(s.value(QStringLiteral("P1/LanguageID")).toString(), QStringLiteral("407"));
    QCOMPARE(s.value(QStringLiteral("P2/LanguageID")).toString(), QStringLiteral("407"));
    QCOMPARE(s.value(QStringLiteral("P1/HandwritingId")).toString(), QStringLiteral("40c"));
    QVERIFY(!s.contains(QStringLiteral("P2/HandwritingId"))); // not handwriting-configurable
    // The tool's own record is not written as a group of the user file.
    QVERIFY(!s.childGroups().contains(QStringLiteral("Vuzorevo Rozid")));

    ZORVAApp one = manager.GetApplication(1);
    one.m_languageId = 0xC0A;
    // A single-record change goes through SetApplication with that record's index, and 0xC0A is
    // saved as "c0a".
    manager.SetApplication(1, one);
    QVERIFY(manager.Save());
    QCOMPARE(userFile().value(QStringLiteral("P1/LanguageID")).toString(), QStringLiteral("c0a"));
}

void TestRegistry::unchangedSaveWritesNothing()
{
    addProduct(QStringLiteral("P1"), {QStringLiteral("de_DE")});
    {
        QSettings s = userFile();
        s.setValue(QStringLiteral("P1/LanguageID"), QStringLiteral("407"));
    }
    // Raw bytes and modification time are taken before the manager exists, so any rewrite, even
    // with identical content, would show.
    const QByteArray before = TestFiles::read(userFilePath());
    const QDateTime modified = QFileInfo(userFilePath()).lastModified();
    ZORVAAppManager manager;
    ZORVAApp same = manager.GetApplication(1);
    // Setting an unchanged record back must not mark it as changed.
    manager.SetApplication(1, same);
    // The same language for all products: only the tool's own record would change.
    ZORVAApp all = manager.GetApplication(0);
    QCOMPARE(all.m_languageId, 0x407);
    manager.SetApplication(0, all);
    // Save returns false when it has nothing to write, and the file keeps both its bytes and its
    // timestamp.
    QVERIFY(!manager.Save());
    QCOMPARE(TestFiles::read(userFilePath()), before);
    QCOMPARE(QFileInfo(userFilePath()).lastModified(), modified);
}

void TestRegistry::getUpdates()
{
    // Needs a real HTTP server; without one the test is skipped rather than failed.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QTemporaryDir www;
    NginxServer nginx;
    QVERIFY2(nginx.start(www.path()), qPrintable(nginx.error()));
    const HostTree::Spec spec = HostTree::demoSpec(nginx.baseUrl());
    QString error;
    QVERIFY2(HostTree::build(www.path(), spec, &error), qPrintable(error));
    // Routes the parser's URL reads through fetchInto. The guard resets the reader even when a
    // check returns early.
    CXmlLanguageParser::SetUrlReader(&fetchInto);
    const auto restoreReader = qScopeGuard([] { CXmlLanguageParser::SetUrlReader({}); });

    // ZORVA Notes: German installed at the offered version, French older, Arabic missing;
    // two extra language folders.
    const QString folder = opt() + QStringLiteral("/Notes/Languages");
    // The local catalogue points at the host tree's URL, so its entries are checked against what
    // the host offers.
    const QByteArray local = "<Languages Version=\"3.2.0.1\" URL=\"" + HostTree::languagesUrl(spec).toUtf8() +
                             "\"><German ID=\"0407\" Code=\"de_DE\" FileName=\"german\"/>"
                             "<French ID=\"040C\" Code=\"fr_FR\" FileName=\"french\"/>"
                             "<Arabic ID=\"0401\" Code=\"ar_SA\" FileName=\"arabic\"/></Languages>";
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"), local));
    QVERIFY(TestFiles::write(folder + QStringLiteral("/de_DE.xml"),
                             "<Language><add key=\"ID\" value=\"0407\"/><add key=\"Installed\" value=\"true\"/>"
                             "<add key=\"Version\" value=\"3.1.0.9\"/></Language>"));
    QVERIFY(TestFiles::write(folder + QStringLiteral("/fr_FR.xml"),
                             "<Language><add key=\"ID\" value=\"040C\"/><add key=\"Installed\" value=\"true\"/>"
                             "<add key=\"Version\" value=\"3.1.0.2\"/></Language>"));
    // A record built by hand rather than taken from the registry, with a main folder and two extra
    // folders.
    ZORVAApp notes;
    notes.m_key = QStringLiteral("ZORVA Notes");
    notes.m_languagesFolder = folder;
    notes.m_extraLanguagesFolders = {QStringLiteral("/x/templates"), QStringLiteral("/x/help")};
    QSignalSpy failures(&notes, &ZORVAApp::failed);
    QList<CLanguageEntry> updates;
    QVERIFY(notes.GetUpdates(updates));
    QCOMPARE(failures.size(), 0);
    QCOMPARE(updates.size(), 6); // French and Arabic, each for three folders
    QCOMPARE(updates.at(0).m_name, QStringLiteral("French"));
    // The version is the host's, not the one in the local status file.
    QCOMPARE(updates.at(0).m_version.toQString(), QStringLiteral("3.1.0.12"));
    QCOMPARE(updates.at(0).m_code, QStringLiteral("fr_FR"));
    QCOMPARE(updates.at(0).m_app, &notes);
    QCOMPARE(updates.at(0).m_baseUrl.toString(), HostTree::languagesUrl(spec));
    // Entries 4 and 5 are Arabic for the two extra folders; their file names carry the folder's
    // number.
    QCOMPARE(updates.at(4).m_fileName, QStringLiteral("arabic1"));
    QCOMPARE(updates.at(5).m_fileName, QStringLiteral("arabic2"));
    // An extra-folder entry has no language code, and its directory is that folder.
    QVERIFY(updates.at(5).m_code.isEmpty());
    QCOMPARE(updates.at(5).m_dir.path(), QStringLiteral("/x/help"));
    QCOMPARE(updates.at(5).m_nativeMessage, QStringLiteral("\u0644\u063A\u0629 \u062C\u062F\u064A\u062F\u0629"));

    // An older local catalogue is replaced by the host's, byte for byte.
    const QString lumipadFolder = opt() + QStringLiteral("/Lumipad/Languages");
    // This catalogue's version is older than the host's, so GetUpdates fetches the host's and
    // writes it over this one.
    QVERIFY(TestFiles::write(lumipadFolder + QStringLiteral("/languages.xml"),
                             "<Languages Version=\"3.1.0.1\" URL=\"" + HostTree::languagesUrl(spec).toUtf8() +
                                 "\"><German ID=\"0407\" Code=\"de_DE\" FileName=\"german\"/></Languages>"));
    ZORVAApp lumipad;
    lumipad.m_key = QStringLiteral("Lumipad");
    lumipad.m_languagesFolder = lumipadFolder;
    updates.clear();
    QVERIFY(lumipad.GetUpdates(updates));
    // Compared with the file as served, which works because fetchInto asks for an uncompressed
    // body.
    QCOMPARE(TestFiles::read(lumipadFolder + QStringLiteral("/languages.xml")),
             TestFiles::read(www.path() + QStringLiteral("/languages/lumipad/languages.xml")));
    // Five updates, more than the one language in the old local catalogue, so they are counted
    // from the host catalogue that replaced it.
    QCOMPARE(updates.size(), 5);
}

void TestRegistry::getUpdatesFailures()
{
    // The guard is made before the stub is installed, so the default reader comes back however the
    // test ends.
    const auto restoreReader = qScopeGuard([] { CXmlLanguageParser::SetUrlReader({}); });
    // The stub fails host catalogues under an "aborted" folder with "Request Aborted", answers any
    // other catalogue with an empty one and gives every other URL a 404.
    CXmlLanguageParser::SetUrlReader([](const QUrl& url, QIODevice* device, QString* error) {
        if (url.path().endsWith(QStringLiteral("aborted/languages.xml"))) {
            *error = QStringLiteral("Request Aborted");
            return false;
        }
        if (url.path().endsWith(QStringLiteral("/languages.xml"))) {
            device->write("<Languages Version=\"1\" URL=\"http://h/\"/>");
            return true;
        }
        *error = QStringLiteral("HTTP: 404 Not Found");
        return false;
    });
    QList<CLanguageEntry> updates;
    ZORVAApp app;
    QSignalSpy failures(&app, &ZORVAApp::failed);

    // A missing folder: reported, go on.
    app.m_languagesFolder = opt() + QStringLiteral("/missing");
    QVERIFY(app.GetUpdates(updates));
    // The failed signal carries the message as its first argument, while GetUpdates itself still
    // returns true.
    QCOMPARE(failures.last().at(0).toString(),
             QStringLiteral("Could not open %1.").arg(opt() + QStringLiteral("/missing/languages.xml")));

    // An unreadable local catalogue: reported, go on.
    const QString folder = opt() + QStringLiteral("/P/Languages");
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"), "not xml"));
    app.m_languagesFolder = folder;
    QVERIFY(app.GetUpdates(updates));
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("Failed to parse XML content."));

    // An aborted host read goes on; any other host failure stops the collection.
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"), "<Languages URL=\"http://h/\"/>"));
    // The key selects the host path the stub matches, so "Aborted" makes the catalogue read fail
    // as aborted, and the call still returns true.
    app.m_key = QStringLiteral("Aborted");
    QVERIFY(app.GetUpdates(updates));
    app.m_key = QStringLiteral("Fine");
    QVERIFY(!app.GetUpdates(updates)); // compatibility.xml is missing
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("HTTP: 404 Not Found"));
    // None of the calls, failing or not, has added an entry.
    QVERIFY(updates.isEmpty());
}

ZR_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"
