// Catalogue documents written by someone hostile: chains of documents that name each other,
// status files that name themselves, and bytes that are not UTF-8. Read through the real
// chain: files on disk, and the host's documents through the downloader facade from nginx.
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "languages/CCompatibility.h"
#include "languages/CLanguagePacks.h"

#include <QtTest>

namespace {

using Documents = QMap<QString, QByteArray>;

// Builds a compatibility document with one product range, 3.0 to 3.9, whose LatestVersions entry
// names fileName; the name goes in unescaped.
QByteArray compatibilityNaming(const QByteArray& fileName)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguageCompatibility>\n"
           "  <Product Name=\"Lumipad\" VersionFrom=\"3.0\" VersionTo=\"3.9\">\n"
           "    <LatestVersions FileName=\"" +
           fileName + "\"/>\n  </Product>\n</LanguageCompatibility>\n";
}

// A latest-versions document whose German entry's NativeMessage "Neu" is what every successful
// chain must yield.
const QByteArray kLatest =
    "<LanguagePacks><German ID=\"0407\" Version=\"3.1.0.9\" NativeMessage=\"Neu\"/></LanguagePacks>";

// A catalogue of two languages: German, installed through kInstalledGerman, and French, whose
// status file each row provides.
const QByteArray kCatalogue = "<Languages Version=\"3.1\" URL=\"http://host.example/languages\">"
                              "<German ID=\"0407\" Code=\"de_DE\"/><French ID=\"040C\" Code=\"fr_FR\"/></Languages>";

// German's status file: installed, version 3.1.
const QByteArray kInstalledGerman = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Language>"
                                    "<add key=\"Language\" value=\"German\"/><add key=\"ID\" value=\"0407\"/>"
                                    "<add key=\"Installed\" value=\"true\"/><add key=\"Version\" value=\"3.1\"/>"
                                    "</Language>";

} // namespace

class TestHostileDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void compatibilityChains_data();
    void compatibilityChains();
    void statusFilesNamingThemselves_data();
    void statusFilesNamingThemselves();
    void invalidUtf8IsUnparseable_data();
    void invalidUtf8IsUnparseable();

private:
    // The folder nginx serves under languages/, also read directly by the file rows, so both kinds
    // of rows see the same documents.
    QString www() const { return m_www.path() + QStringLiteral("/languages"); }
    // Inside the sandbox, so it is cleared by the reset in init.
    QString languagesDir() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/Languages"); }

    QTemporaryDir m_www;
    NginxServer m_nginx;
};

// nginx starts only when installed; rows that need it skip themselves while the file rows still
// run.
void TestHostileDocuments::initTestCase()
{
    QVERIFY(m_www.isValid());
    if (NginxServer::available())
        QVERIFY2(m_nginx.start(m_www.path()), qPrintable(m_nginx.error()));
}

void TestHostileDocuments::init()
{
    TestSandbox::instance()->reset();
    // Emptied for each row so documents from an earlier row cannot join this row's chain.
    QDir(www()).removeRecursively();
    QVERIFY(QDir().mkpath(www()));
    // Routes the readers' URL reads through the downloader facade, as they are made in the
    // application.
    CQtDownloader2::InstallCatalogueReader();
}

void TestHostileDocuments::cleanup()
{
    // Removes the reader and frees the downloader instance so the next row installs a fresh one.
    CXmlLanguageParser::SetUrlReader({});
    CQtDownloader2::freeInstance();
}

void TestHostileDocuments::cleanupTestCase()
{
    m_nginx.stop();
}

void TestHostileDocuments::compatibilityChains_data()
{
    QTest::addColumn<bool>("overHttp");
    QTest::addColumn<Documents>("documents");
    QTest::addColumn<bool>("ok");

    // compatibility.xml names c0.xml, and each ci.xml names c(i+1).xml up to c30.xml, which does
    // not exist: 31 documents, no name repeated, so no check for repeats can stop it and the nginx
    // rows count how far it went.
    Documents endless;
    for (int i = 0; i < 30; ++i)
        endless[QStringLiteral("c%1.xml").arg(i)] = compatibilityNaming("c" + QByteArray::number(i + 1) + ".xml");
    endless[QStringLiteral("compatibility.xml")] = compatibilityNaming("c0.xml");

    // The four loops and endless chains must fail; the two chains that end in latest versions,
    // directly or through a second compatibility document, must succeed. The dot-segment row
    // requires "./compatibility.xml" to be seen as the same document.
    const QList<std::tuple<const char*, Documents, bool>> rows = {
        {"names itself", {{QStringLiteral("compatibility.xml"), compatibilityNaming("compatibility.xml")}}, false},
        {"names itself through a dot segment",
         {{QStringLiteral("compatibility.xml"), compatibilityNaming("./compatibility.xml")}},
         false},
        {"two documents name each other",
         {{QStringLiteral("compatibility.xml"), compatibilityNaming("other.xml")},
          {QStringLiteral("other.xml"), compatibilityNaming("compatibility.xml")}},
         false},
        {"an endless chain of new names", endless, false},
        {"latest versions",
         {{QStringLiteral("compatibility.xml"), compatibilityNaming("latest.xml")},
          {QStringLiteral("latest.xml"), kLatest}},
         true},
        {"latest versions behind a second compatibility document",
         {{QStringLiteral("compatibility.xml"), compatibilityNaming("other.xml")},
          {QStringLiteral("other.xml"), compatibilityNaming("latest.xml")},
          {QStringLiteral("latest.xml"), kLatest}},
         true},
    };
    // Every row runs twice, from files and over nginx, with the row name prefixed to tell them
    // apart.
    for (const bool overHttp : {false, true}) {
        for (const auto& [name, documents, ok] : rows)
            QTest::addRow("%s %s", overHttp ? "nginx:" : "file:", name) << overHttp << documents << ok;
    }
}

void TestHostileDocuments::compatibilityChains()
{
    QFETCH(bool, overHttp);
    QFETCH(Documents, documents);
    QFETCH(bool, ok);
    if (overHttp && !NginxServer::available())
        QSKIP("nginx is not installed");
    for (auto it = documents.cbegin(); it != documents.cend(); ++it)
        QVERIFY(TestFiles::write(www() + u'/' + it.key(), it.value()));

    // The log before this row, so that only this row's requests are counted, one per line.
    const QString logBefore = overHttp ? m_nginx.requestLog() : QString();
    const QUrl base =
        overHttp ? QUrl(m_nginx.baseUrl() + QStringLiteral("languages/")) : QUrl::fromLocalFile(www() + u'/');
    CCompatibility compat(QStringLiteral("Lumipad"), CVersion(QStringLiteral("3.2")), base);
    // File rows read a local path; nginx rows read a URL through the facade.
    const bool read = overHttp ? compat.read(QUrl(base.toString() + QStringLiteral("compatibility.xml")))
                               : compat.read(www() + QStringLiteral("/compatibility.xml"));
    QCOMPARE(read, ok);
    if (ok) {
        QCOMPARE(compat.m_list.size(), 1);
        QCOMPARE(compat.m_list.first().m_nativeMessage, QStringLiteral("Neu"));
    } else {
        // Every failing chain reports the generic parse error and offers nothing.
        QCOMPARE(compat.m_error, QStringLiteral("Failed to parse XML content."));
        QVERIFY(compat.m_list.isEmpty());
    }
    if (overHttp) {
        // Example: the endless chain would take 31 requests to reach its missing end; the count
        // must stay at or below kMaxChainDepth.
        const qsizetype requests = m_nginx.requestLog().mid(logBefore.size()).count(u'\n');
        QVERIFY2(requests <= CCompatibility::kMaxChainDepth, qPrintable(QString::number(requests)));
    }
}

// A status file is found as <Code>.xml; here the French one's root carries a Code that names
// itself or another status file.
void TestHostileDocuments::statusFilesNamingThemselves_data()
{
    QTest::addColumn<Documents>("statusFiles");
    QTest::newRow("names itself") << Documents{{QStringLiteral("fr_FR.xml"), "<Evil ID=\"040C\" Code=\"fr_FR\"/>"}};
    QTest::newRow("two name each other") << Documents{{QStringLiteral("fr_FR.xml"), "<X ID=\"040C\" Code=\"xx_XX\"/>"},
                                                      {QStringLiteral("xx_XX.xml"), "<Y ID=\"040C\" Code=\"fr_FR\"/>"}};
    // fr_FR.xml names s0, and each si.xml names s(i+1), up to the missing s30.xml.
    Documents endless;
    endless[QStringLiteral("fr_FR.xml")] = "<S ID=\"040C\" Code=\"s0\"/>";
    for (int i = 0; i < 30; ++i)
        endless[QStringLiteral("s%1.xml").arg(i)] = "<S ID=\"040C\" Code=\"s" + QByteArray::number(i + 1) + "\"/>";
    QTest::newRow("an endless chain of new names") << endless;
}

// The hostile status files spoil only their own entry: the read succeeds, German stays installed
// at 3.1, and French is not installed, has no version and carries the entry error.
void TestHostileDocuments::statusFilesNamingThemselves()
{
    QFETCH(Documents, statusFiles);
    QVERIFY(TestFiles::write(languagesDir() + QStringLiteral("/languages.xml"), kCatalogue));
    QVERIFY(TestFiles::write(languagesDir() + QStringLiteral("/de_DE.xml"), kInstalledGerman));
    for (auto it = statusFiles.cbegin(); it != statusFiles.cend(); ++it)
        QVERIFY(TestFiles::write(languagesDir() + u'/' + it.key(), it.value()));

    CLanguagePacks packs{QDir(languagesDir())};
    QVERIFY2(packs.read(languagesDir() + QStringLiteral("/languages.xml")), qPrintable(packs.m_error));
    QCOMPARE(packs.m_list.size(), 2);
    const CLanguageEntry& german = packs.m_list.at(0);
    QVERIFY(german.m_installed);
    QCOMPARE(german.m_version.toQString(), QStringLiteral("3.1"));
    const CLanguageEntry& french = packs.m_list.at(1);
    QVERIFY(!french.m_installed);
    QVERIFY(french.m_version.IsEmpty());
    QCOMPARE(french.m_error, QStringLiteral("Could not parse the language entry."));
}

// Each row is one malformed byte sequence, named by its row, that is spliced into attribute values
// below.
void TestHostileDocuments::invalidUtf8IsUnparseable_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("lone continuation byte") << QByteArray("\x80");
    QTest::newRow("five-byte lead") << QByteArray("\xF8\x88\x80\x80\x80");
    QTest::newRow("cut short by the next byte") << QByteArray("\xE4\xB8");
}

void TestHostileDocuments::invalidUtf8IsUnparseable()
{
    QFETCH(QByteArray, bad);

    // A catalogue: the whole document is refused.
    const QString catalogue = languagesDir() + QStringLiteral("/languages.xml");
    // Bad bytes in one NativeName make the whole catalogue fail to parse.
    QVERIFY(
        TestFiles::write(catalogue, "<Languages URL=\"http://h/\"><German ID=\"0407\" Code=\"de_DE\" NativeName=\"" +
                                        bad + "\"/></Languages>"));
    CLanguagePacks packs{QDir(languagesDir())};
    QVERIFY(!packs.read(catalogue));
    QCOMPARE(packs.m_error, QStringLiteral("Failed to parse XML content."));

    // A status file: unreadable, so the language is not installed.
    QVERIFY(TestFiles::write(catalogue, kCatalogue));
    // Bad bytes inside the version value of German's status file: the catalogue still reads, but
    // German is not installed and carries the entry error.
    QByteArray status = kInstalledGerman;
    status.replace("value=\"3.1\"", QByteArray("value=\"3.1" + bad + "\""));
    QVERIFY(TestFiles::write(languagesDir() + QStringLiteral("/de_DE.xml"), status));
    QVERIFY(packs.read(catalogue));
    QVERIFY(!packs.m_list.at(0).m_installed);
    QCOMPARE(packs.m_list.at(0).m_error, QStringLiteral("Could not parse the language entry."));

    // The host's documents, through the facade from nginx.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    // The same bytes in latest.xml, reached through compatibility.xml over nginx, fail the whole
    // chain with the parse error and an empty list.
    QVERIFY(TestFiles::write(www() + QStringLiteral("/compatibility.xml"), compatibilityNaming("latest.xml")));
    QVERIFY(TestFiles::write(www() + QStringLiteral("/latest.xml"),
                             QByteArray(kLatest).replace("Neu", QByteArray("Neu" + bad))));
    const QUrl base(m_nginx.baseUrl() + QStringLiteral("languages/"));
    CCompatibility compat(QStringLiteral("Lumipad"), CVersion(QStringLiteral("3.2")), base);
    QVERIFY(!compat.read(QUrl(base.toString() + QStringLiteral("compatibility.xml"))));
    QCOMPARE(compat.m_error, QStringLiteral("Failed to parse XML content."));
    QVERIFY(compat.m_list.isEmpty());
}

ZR_TEST_GUILESS_MAIN(TestHostileDocuments)
#include "tst_hostiledocuments.moc"
