/*
 * Exercises the language catalogue code with its network hook replaced by a table. CLanguagePacks
 * reads a catalogue file into CLanguageEntry items, and each item then reads its own status file
 * from the same folder. CCompatibility fetches a compatibility document through the URL reader
 * hook and follows the matching product entries to latest-version lists. FakeHost stands in for
 * that hook and records each URL asked for. init resets the sandbox and installs a fresh host
 * before every test, so no documents or request counts carry over between tests.
 */
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/CCompatibility.h"
#include "languages/CLanguageEntry.h"
#include "languages/CLanguagePacks.h"

#include <QtTest>

#include <tinyxml.h>

#include <map>

namespace {

// Serves URLs from a table of documents, recording what was asked.
struct FakeHost
{
    // Keyed by the exact URL string as the parser produces it, so a base URL missing its slash
    // would miss its entry.
    std::map<QString, QByteArray> documents;
    // Every requested URL is appended in order, misses included, so tests can count fetches or
    // compare the exact sequence.
    QStringList requests;

    void install()
    {
        // The lambda captures this, so the host must outlive every read made while it is
        // installed; tests that install a local host clear the reader before it goes out of scope.
        CXmlLanguageParser::SetUrlReader([this](const QUrl& url, QIODevice* device, QString* error) {
            requests << url.toString();
            const auto it = documents.find(url.toString());
            if (it == documents.end()) {
                *error = QStringLiteral("HTTP: 404 Not Found");
                return false;
            }
            device->write(it->second);
            return true;
        });
    }
};

// Three entries: German and Arabic are complete, while French has RightToLeft="yes" and no names.
// The URL has no trailing slash, and catalogueFromFile expects read to add one.
const char* const kCatalogue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Languages Version=\"3.1.0.7\" URL=\"http://host.example/languages\">\n"
    "  <German ID=\"0407\" Code=\"de_DE\" FileName=\"german\" EnglishName=\"German\" NativeName=\"Deutsch\"/>\n"
    "  <Arabic ID=\"0401\" Code=\"ar_SA\" FileName=\"arabic\" EnglishName=\"Arabic\" "
    "NativeName=\"&#x627;&#x644;&#x639;&#x631;&#x628;&#x64A;&#x629;\" RightToLeft=\"1\"/>\n"
    "  <French ID=\"040C\" Code=\"fr_FR\" RightToLeft=\"yes\"/>\n"
    "</Languages>\n";

// Writes half of its content, then fails, as a full disk would.
struct HalfWriter : CXmlLanguageParser
{
    // Accepts any element, so only the write behaviour of this subclass matters.
    bool parse(TiXmlElement*) override { return true; }
    using CXmlLanguageParser::write;
    // Declaring this overload alone would hide the base path overload, hence the using line above.
    // For kCatalogue, m_content.size() / 2 bytes are written before the failure is reported. The
    // test then expects the path overload to leave the earlier file untouched.
    bool write(QIODevice* device) override
    {
        device->write(m_content.left(m_content.size() / 2));
        m_error = QStringLiteral("Could not write the content.");
        return false;
    }
};

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void catalogueFromFile();
    void catalogueFailures_data();
    void catalogueFailures();
    void statusFileBytesAndRoundTrip();
    void statusFileRules_data();
    void statusFileRules();
    void hostEntries_data();
    void hostEntries();
    void baseWriteIsByteExact();
    void failedWriteKeepsThePreviousFile();
    void compatibilityRanges_data();
    void compatibilityRanges();
    void compatibilityCollectsEveryMatchingProduct();
    void compatibilityFailures();
    void namesThatAreNotPlainAreLeftOut_data();
    void namesThatAreNotPlainAreLeftOut();
    void adoptingANewerCatalogueKeepsTheLocalUrl();
    void oversizedDocumentsAreRefused();

private:
    // Every test but the last three keeps its files in this subfolder of the sandbox, so folder
    // listings see only what the test wrote.
    QString dir() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/lang"); }
    // install stores this member's address in the global reader, which stays valid because the
    // member itself is only assigned, never moved.
    FakeHost m_host;
};

// Runs before each test function and each data row.
void TestCatalogue::init()
{
    TestSandbox::instance()->reset();
    // Assigning a fresh host drops documents and requests left by the previous test.
    m_host = FakeHost();
    // Reinstalling is needed because some tests clear the global reader with SetUrlReader({}).
    m_host.install();
}

void TestCatalogue::catalogueFromFile()
{
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/languages.xml"), kCatalogue));
    CLanguagePacks packs{QDir(dir())};
    QVERIFY2(packs.read(dir() + QStringLiteral("/languages.xml")), qPrintable(packs.m_error));
    // The catalogue's URL gains a trailing slash on read, so file names can be appended directly.
    QCOMPARE(packs.m_url, QStringLiteral("http://host.example/languages/"));
    QCOMPARE(packs.m_version.toQString(), QStringLiteral("3.1.0.7"));
    QCOMPARE(packs.m_list.size(), 3);
    // Entries keep file order, not name order: German, Arabic, French.
    const CLanguageEntry& arabic = packs.m_list.at(1);
    QCOMPARE(arabic.m_name, QStringLiteral("Arabic"));
    // IDs are read as hexadecimal: "0401" becomes 0x401, that is 1025.
    QCOMPARE(arabic.m_id, 0x401);
    QCOMPARE(arabic.m_code, QStringLiteral("ar_SA"));
    // The numeric character references in kCatalogue must arrive as these code points after XML
    // decoding.
    QCOMPARE(arabic.m_nativeName, QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629"));
    QVERIFY(arabic.m_rightToLeft);
    QVERIFY(!packs.m_list.at(2).m_rightToLeft); // only "1" means right-to-left
    // No status files: listed, not installed, no version, and the open failure is kept.
    QVERIFY(!arabic.m_installed);
    QVERIFY(arabic.m_version.IsEmpty());
    // The missing status file is recorded on the entry, yet the catalogue read as a whole still
    // succeeds.
    QVERIFY(arabic.m_error.startsWith(QStringLiteral("Could not open ")));
    // The raw bytes read are kept in m_content.
    QVERIFY(packs.m_content.startsWith("<?xml"));
    QVERIFY(packs.m_list.at(0) != CLanguageEntry());
    QVERIFY(packs.m_list.at(1) < packs.m_list.at(2)); // "Arabic" < "French", by name only
}

void TestCatalogue::catalogueFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("entriesKept");
    // The root element's name is never checked ("L" here); only the URL attribute is required, and
    // no entry remains when it is missing.
    QTest::newRow("no URL") << QByteArray("<L Version=\"1\"><German ID=\"0407\" Code=\"de_DE\"/></L>")
                            << "The required URL attribute is missing." << 0;
    QTest::newRow("empty file") << QByteArray() << "Failed to parse XML content." << 0;
    // The explicit length of 12 keeps the leading NUL bytes, which a C string would cut short.
    QTest::newRow("not XML") << QByteArray("\x00\x01garbage<<<", 12) << "Failed to parse XML content." << 0;
    QTest::newRow("unterminated") << QByteArray("<L URL=\"u\"><German ID=\"0407\" Code=\"de_DE\"/>")
                                  << "Failed to parse XML content." << 0;
    // Entries are parsed in order. German is kept, then <Bad> has an ID but no Code and fails with
    // this message, which covers a missing Code too. <Late> is never reached, so exactly one entry
    // remains.
    QTest::newRow("bad entry stops the parse")
        << QByteArray(
               "<L URL=\"u\"><German ID=\"0407\" Code=\"de_DE\"/><Bad ID=\"0409\"/><Late ID=\"1\" Code=\"x\"/></L>")
        << "Could not find the required ID or version attributes." << 1;
}

void TestCatalogue::catalogueFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, entriesKept);
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/languages.xml"), content));
    CLanguagePacks packs{QDir(dir())};
    QVERIFY(!packs.read(dir() + QStringLiteral("/languages.xml")));
    QCOMPARE(packs.m_error, message);
    QCOMPARE(packs.m_list.size(), entriesKept);

    // Runs in every row, independent of the row's content: a catalogue path that does not exist.
    CLanguagePacks missing{QDir(dir())};
    QVERIFY(!missing.read(dir() + QStringLiteral("/nothing.xml")));
    // The message carries the full path as passed to read.
    QCOMPARE(missing.m_error, QStringLiteral("Could not open %1.").arg(dir() + QStringLiteral("/nothing.xml")));
}

void TestCatalogue::statusFileBytesAndRoundTrip()
{
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/languages.xml"), kCatalogue));
    CLanguagePacks packs{QDir(dir())};
    QVERIFY(packs.read(dir() + QStringLiteral("/languages.xml")));
    // A copy, so changing it does not touch packs.
    CLanguageEntry german = packs.m_list.first();
    german.m_installed = true;
    german.m_version = CVersion(QStringLiteral("3.1.0.7"));
    // statusFilePath names the status file after the entry's code inside the catalogue folder,
    // here de_DE.xml.
    QVERIFY(german.write(german.statusFilePath()));
    // Exact bytes: standalone declaration, no whitespace between elements, ID written as four hex
    // digits with its leading zero, and the keys in a fixed order.
    QCOMPARE(TestFiles::read(dir() + QStringLiteral("/de_DE.xml")),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Language>"
                        "<add key=\"Language\" value=\"German\"/><add key=\"ID\" value=\"0407\"/>"
                        "<add key=\"Installed\" value=\"true\"/><add key=\"Version\" value=\"3.1.0.7\"/>"
                        "</Language>"));

    CLanguagePacks again{QDir(dir())};
    QVERIFY(again.read(dir() + QStringLiteral("/languages.xml")));
    QVERIFY(again.m_list.at(0).m_installed);
    QCOMPARE(again.m_list.at(0).m_version.toQString(), QStringLiteral("3.1.0.7"));
    // Arabic still has no status file, so only German picks up the written state.
    QVERIFY(!again.m_list.at(1).m_installed);

    // A name that needs escaping survives the round trip.
    CLanguageEntry odd{QDir(dir())};
    // Built by hand, not from a catalogue; name, code and ID are all the status file uses.
    odd.m_name = QStringLiteral("A&B");
    odd.m_code = QStringLiteral("xx_XX");
    odd.m_id = 0x1009;
    odd.m_installed = true;
    odd.m_version = CVersion(1, 2);
    QVERIFY(odd.write(odd.statusFilePath()));
    // The ampersand is written as an entity, so the file stays well-formed XML.
    QVERIFY(TestFiles::read(odd.statusFilePath()).contains("value=\"A&amp;B\""));
    // A fresh entry with the same identity reads the file back; the name and ID must match what
    // was written, or the status is rejected.
    CLanguageEntry back{QDir(dir())};
    back.m_name = QStringLiteral("A&B");
    back.m_code = QStringLiteral("xx_XX");
    back.m_id = 0x1009;
    QVERIFY(back.read(back.statusFilePath()));
    QVERIFY(back.m_installed);
    // CVersion(1, 2) prints as "1.2", with no padding to four parts.
    QCOMPARE(back.m_version.toQString(), QStringLiteral("1.2"));

    // A null device fails with its own message rather than crashing.
    QVERIFY(!odd.write(static_cast<QIODevice*>(nullptr)));
    QCOMPARE(odd.m_error, QStringLiteral("Could not write XML file data."));
}

void TestCatalogue::statusFileRules_data()
{
    QTest::addColumn<int>("entryId");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("version");
    // Each row appends its own keys and closes the element.
    const QByteArray head = "<?xml version=\"1.0\"?><Language>";
    QTest::newRow("matching")
        << 0x407
        << head + "<add key=\"Language\" value=\"German\"/><add key=\"ID\" value=\"0407\"/>"
                  "<add key=\"Installed\" value=\"true\"/><add key=\"Version\" value=\"2.0\"/></Language>"
        << true << "2.0";
    // The status ID 0409 differs from the entry's 0x407, so the whole file is rejected and
    // Installed is not taken.
    QTest::newRow("other ID rejects") << 0x407
                                      << head +
                                             "<add key=\"ID\" value=\"0409\"/><add key=\"Installed\" value=\"true\"/>"
                                             "<add key=\"Version\" value=\"2.0\"/></Language>"
                                      << false << "";
    // Installed comes before the mismatching ID, yet the result is still not installed, and the
    // Version after the ID is never read.
    QTest::newRow("rejection stops reading")
        << 0x407
        << head + "<add key=\"Installed\" value=\"true\"/><add key=\"ID\" value=\"0409\"/>"
                  "<add key=\"Version\" value=\"2.0\"/></Language>"
        << false << "";
    // The file has no ID key, and a name mismatch is ignored when the catalogue entry has a
    // nonzero ID.
    QTest::newRow("other name ignored with an ID") << 0x407
                                                   << head + "<add key=\"Language\" value=\"Deutsch\"/>"
                                                             "<add key=\"Installed\" value=\"true\"/></Language>"
                                                   << true << "";
    // With ID 0, the name is the only identity, so "Deutsch" against "German" rejects.
    QTest::newRow("other name rejects without ID") << 0
                                                   << head + "<add key=\"Language\" value=\"Deutsch\"/>"
                                                             "<add key=\"Installed\" value=\"true\"/></Language>"
                                                   << false << "";
    // Only the exact lower-case "true" counts.
    QTest::newRow("Installed must be true")
        << 0x407 << head + "<add key=\"Installed\" value=\"TRUE\"/></Language>" << false << "";
    // An add element with no key at all is skipped like an unknown key.
    QTest::newRow("unknown keys ignored") << 0x407
                                          << head + "<add key=\"Colour\" value=\"blue\"/><add/>"
                                                    "<add key=\"Installed\" value=\"true\"/></Language>"
                                          << true << "";
    QTest::newRow("empty Language") << 0x407 << head + "</Language>" << false << "";
    QTest::newRow("unparsable") << 0x407 << QByteArray("<Language><add") << false << "";
}

void TestCatalogue::statusFileRules()
{
    QFETCH(int, entryId);
    QFETCH(QByteArray, status);
    QFETCH(bool, installed);
    QFETCH(QString, version);
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/de_DE.xml"), status));
    // QByteArray::number(entryId, 16) gives "407" with no leading zero and "0" for zero; both read
    // back as the same hex ID.
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/languages.xml"), QByteArray("<L URL=\"u\"><German ID=\"") +
                                                                           QByteArray::number(entryId, 16) +
                                                                           "\" Code=\"de_DE\"/></L>"));
    CLanguagePacks packs{QDir(dir())};
    QVERIFY(packs.read(dir() + QStringLiteral("/languages.xml")));
    QCOMPARE(packs.m_list.size(), 1);
    QCOMPARE(packs.m_list.first().m_installed, installed);
    QCOMPARE(packs.m_list.first().m_version.toQString(), version);
}

void TestCatalogue::hostEntries_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("complete") << QByteArray("<German ID=\"0407\" Version=\"3.1.0.9\" EnglishMessage=\"Fixes\" "
                                            "NativeMessage=\"Korrekturen\"/>")
                              << true << "";
    // Unlike catalogue entries, host entries need a Version attribute.
    QTest::newRow("no version") << QByteArray("<German ID=\"0407\"/>") << false
                                << "Could not find the required ID or version attributes.";
    // A version of only separators counts as missing.
    QTest::newRow("empty version") << QByteArray("<German ID=\"0407\" Version=\"...\"/>") << false
                                   << "Could not find the required ID or version attributes.";
}

void TestCatalogue::hostEntries()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // An empty version and URL are enough, because read(QIODevice*) parses the given bytes without
    // fetching anything.
    CCompatibility latest(QStringLiteral("Lumipad"), CVersion(), QUrl());
    QBuffer buffer;
    // Host lists use a LanguagePacks root with the version-bearing entries directly under it.
    buffer.setData("<LanguagePacks>" + element + "</LanguagePacks>");
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(latest.read(&buffer), ok);
    QCOMPARE(latest.m_error, message);
    if (ok) {
        QCOMPARE(latest.m_list.size(), 1);
        QCOMPARE(latest.m_list.first().m_version.toQString(), QStringLiteral("3.1.0.9"));
        QCOMPARE(latest.m_list.first().m_nativeMessage, QStringLiteral("Korrekturen"));
        // Host entries carry no Code; the code comes only from the local catalogue.
        QVERIFY(latest.m_list.first().m_code.isEmpty());
    }
}

void TestCatalogue::baseWriteIsByteExact()
{
    // The trailing comment and CRLF would not survive a re-serialisation, so the comparison shows
    // write emits the stored bytes unchanged.
    const QByteArray odd = QByteArray(kCatalogue) + "\n<!-- trailing -->\r\n";
    QVERIFY(TestFiles::write(dir() + QStringLiteral("/languages.xml"), odd));
    CLanguagePacks packs{QDir(dir())};
    QVERIFY(packs.read(dir() + QStringLiteral("/languages.xml")));
    QVERIFY(packs.write(dir() + QStringLiteral("/copy.xml")));
    QCOMPARE(TestFiles::read(dir() + QStringLiteral("/copy.xml")), odd);
    // Writing to a null device fails with the generic content message.
    QVERIFY(!packs.write(static_cast<QIODevice*>(nullptr)));
    QCOMPARE(packs.m_error, QStringLiteral("Could not write the content."));
    QVERIFY(!packs.read(static_cast<QIODevice*>(nullptr)));
    // A path inside a folder that does not exist fails at open time.
    QVERIFY(!packs.write(dir() + QStringLiteral("/no/such/folder/x.xml")));
    QVERIFY(packs.m_error.startsWith(QStringLiteral("Could not open ")));
}

void TestCatalogue::failedWriteKeepsThePreviousFile()
{
    const QString path = dir() + QStringLiteral("/languages.xml");
    QVERIFY(TestFiles::write(path, kCatalogue));
    HalfWriter writer;
    // Only the version differs from the file on disk, so any partial overwrite would change the
    // bytes compared below.
    writer.m_content = QByteArray(kCatalogue).replace("3.1.0.7", "3.2.0.0");
    // The path overload is expected to log this warning; QTest fails the test if the expected
    // message never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
    QVERIFY(!writer.write(path));
    QCOMPARE(TestFiles::read(path), QByteArray(kCatalogue));
    // No temporary or partial file may be left next to the original.
    QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList{QStringLiteral("languages.xml")});
}

void TestCatalogue::compatibilityRanges_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("matches");
    QTest::newRow("inside") << "10.0"
                            << "10.9"
                            << "10.5.1" << true;
    // Bounds are compared as text: "9.9" sorts after "10.9" character by character, so it falls
    // outside the range.
    QTest::newRow("text order: 9.9 sorts after 10.9") << "10.0"
                                                      << "10.9"
                                                      << "9.9" << false;
    QTest::newRow("bounds inclusive") << "10.0"
                                      << "10.9"
                                      << "10.9" << true;
    // A null QString omits the attribute entirely, leaving no lower bound.
    QTest::newRow("no lower bound") << QString() << "10.9"
                                    << "1.0" << true;
    // A missing VersionTo excludes the product instead of leaving the range open.
    QTest::newRow("no upper bound excludes") << "1.0" << QString() << "1.5" << false;
}

void TestCatalogue::compatibilityRanges()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, version);
    QFETCH(bool, matches);
    QString product = QStringLiteral("<Product Name=\"Lumipad\"");
    // isNull, not isEmpty, decides whether the attribute is written at all.
    if (!from.isNull())
        product += QStringLiteral(" VersionFrom=\"%1\"").arg(from);
    if (!to.isNull())
        product += QStringLiteral(" VersionTo=\"%1\"").arg(to);
    product += QStringLiteral("><LatestVersions FileName=\"lumipad_latest.xml\"/></Product>");
    // LatestVersions file names are resolved against the base URL given to the constructor, so
    // both documents sit under the same prefix.
    m_host.documents[QStringLiteral("http://host.example/languages/compatibility.xml")] =
        "<LanguageCompatibility>" + product.toUtf8() + "</LanguageCompatibility>";
    m_host.documents[QStringLiteral("http://host.example/languages/lumipad_latest.xml")] =
        "<LanguagePacks><German ID=\"0407\" Version=\"3.1.0.9\"/></LanguagePacks>";

    CCompatibility compat(QStringLiteral("Lumipad"), CVersion(version),
                          QUrl(QStringLiteral("http://host.example/languages/")));
    QVERIFY(compat.read(QUrl(QStringLiteral("http://host.example/languages/compatibility.xml"))));
    QCOMPARE(compat.m_list.size(), matches ? 1 : 0);
    // A match costs one more fetch for the latest-versions list; a miss fetches only the
    // compatibility document.
    QCOMPARE(m_host.requests.size(), matches ? 2 : 1);
}

void TestCatalogue::compatibilityCollectsEveryMatchingProduct()
{
    // Only the first and last products contribute. The lower-case name shows names are compared
    // with case, the Other element shows only Product elements count, and the Product without
    // LatestVersions adds nothing.
    m_host.documents[QStringLiteral("http://h/compatibility.xml")] =
        "<LanguageCompatibility>"
        "<Product Name=\"Lumipad\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"a.xml\"/></Product>"
        "<Product Name=\"lumipad\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"case.xml\"/></Product>"
        "<Other Name=\"Lumipad\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"tag.xml\"/></Other>"
        "<Product Name=\"Lumipad\" VersionFrom=\"1\" VersionTo=\"9\"/>"
        "<Product Name=\"Lumipad\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"b.xml\"/></Product>"
        "</LanguageCompatibility>";
    m_host.documents[QStringLiteral("http://h/a.xml")] =
        "<LanguagePacks><German ID=\"0407\" Version=\"2.0\"/></LanguagePacks>";
    m_host.documents[QStringLiteral("http://h/b.xml")] =
        "<LanguagePacks><French ID=\"040C\" Version=\"2.1\"/></LanguagePacks>";
    CCompatibility compat(QStringLiteral("Lumipad"), CVersion(QStringLiteral("5.0")),
                          QUrl(QStringLiteral("http://h/")));
    QVERIFY(compat.read(QUrl(QStringLiteral("http://h/compatibility.xml"))));
    // Entries from every matching product are appended in document order: German from a.xml, then
    // French from b.xml.
    QCOMPARE(compat.m_list.size(), 2);
    QCOMPARE(compat.m_list.at(0).m_name, QStringLiteral("German"));
    QCOMPARE(compat.m_list.at(1).m_name, QStringLiteral("French"));
}

void TestCatalogue::compatibilityFailures()
{
    // The last read decides the result.
    m_host.documents[QStringLiteral("http://h/compatibility.xml")] =
        "<LanguageCompatibility>"
        "<Product Name=\"P\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"missing.xml\"/></Product>"
        "</LanguageCompatibility>";
    // Version 2 lies inside 1..9, so missing.xml is requested and answers with the host's 404.
    CCompatibility compat(QStringLiteral("P"), CVersion(QStringLiteral("2")), QUrl(QStringLiteral("http://h/")));
    QVERIFY(!compat.read(QUrl(QStringLiteral("http://h/compatibility.xml"))));
    // The reader's error text becomes m_error unchanged.
    QCOMPARE(compat.m_error, QStringLiteral("HTTP: 404 Not Found"));

    // A document whose root is not the expected element is reported as a parse failure.
    m_host.documents[QStringLiteral("http://h/wrongroot.xml")] = "<Something/>";
    CCompatibility wrong(QStringLiteral("P"), CVersion(), QUrl(QStringLiteral("http://h/")));
    QVERIFY(!wrong.read(QUrl(QStringLiteral("http://h/wrongroot.xml"))));
    QCOMPARE(wrong.m_error, QStringLiteral("Failed to parse XML content."));

    // With no reader installed, fetching a URL must fail and set some error message; init installs
    // a reader again before the next test.
    CXmlLanguageParser::SetUrlReader({});
    CLanguagePacks packs;
    QVERIFY(!packs.read(QUrl(QStringLiteral("http://h/x.xml"))));
    QVERIFY(!packs.m_error.isEmpty());
}

void TestCatalogue::namesThatAreNotPlainAreLeftOut_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    const QString absolute = TestSandbox::instance()->tempDir() + QStringLiteral("/abs");
    // Four rows per attribute, eight in all. The absolute path stays inside the sandbox, so
    // nothing is written outside it even if accepted.
    for (const char* attribute : {"Code", "FileName"}) {
        QTest::addRow("%s parent", attribute) << attribute << "../outside";
        QTest::addRow("%s absolute", attribute) << attribute << absolute;
        QTest::addRow("%s hidden", attribute) << attribute << ".hidden";
        QTest::addRow("%s backslash", attribute) << attribute << "..\\outside";
    }
}

void TestCatalogue::namesThatAreNotPlainAreLeftOut()
{
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    const QString root = TestSandbox::instance()->tempDir();
    const QString folder = root + QStringLiteral("/product/Languages");
    QVERIFY(QDir().mkpath(folder));
    // Only one attribute carries the tested value; the other stays plain. Escaping keeps the
    // catalogue well-formed XML.
    const QString hostile = attribute == u"Code"
                                ? QStringLiteral("Code=\"%1\" FileName=\"evil\"").arg(value.toHtmlEscaped())
                                : QStringLiteral("Code=\"xx_XX\" FileName=\"%1\"").arg(value.toHtmlEscaped());
    const QByteArray catalogue = QStringLiteral("<Languages Version=\"3\" URL=\"http://h/\">"
                                                "<Evil ID=\"0409\" %1/>"
                                                "<German ID=\"0407\" Code=\"de_DE\" FileName=\"german\"/>"
                                                "</Languages>")
                                     .arg(hostile)
                                     .toUtf8();
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"), catalogue));

    CLanguagePacks packs{QDir(folder)};
    QVERIFY2(packs.read(folder + QStringLiteral("/languages.xml")), qPrintable(packs.m_error));
    // The rejected entry is dropped, yet the read still succeeds, unlike an entry missing its ID
    // or Code, which stops the parse.
    QCOMPARE(packs.m_list.size(), 1);
    QCOMPARE(packs.m_list.first().m_code, QStringLiteral("de_DE"));

    // The entry on its own refuses too, so no status file is ever named by it.
    TiXmlDocument doc;
    doc.Parse(catalogue.constData());
    CLanguageEntry entry{QDir(folder)};
    // FirstChildElement is the <Evil> entry, and parse refuses it.
    QVERIFY(!entry.parse(doc.RootElement()->FirstChildElement()));

    // Status files of what was listed stay in the folder.
    for (CLanguageEntry& listed : packs.m_list) {
        listed.m_installed = true;
        QVERIFY(listed.write(listed.statusFilePath()));
    }
    // QDir::Hidden is included so a file named ".hidden" would show up.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("de_DE.xml"), QStringLiteral("languages.xml")}));
    // Nothing may appear beside the product folder, which would happen if a name with a parent
    // component were followed.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("product")});

    // A host's latest-versions entry and the document name itself follow the same rule.
    FakeHost host;
    // The first product names a parent-relative file and must be skipped without a fetch; the
    // second names a plain file.
    host.documents[QStringLiteral("http://h/compatibility.xml")] =
        "<LanguageCompatibility><Product Name=\"P\" VersionFrom=\"1\" VersionTo=\"9\">"
        "<LatestVersions FileName=\"../latest.xml\"/></Product>"
        "<Product Name=\"P\" VersionFrom=\"1\" VersionTo=\"9\"><LatestVersions FileName=\"latest.xml\"/></Product>"
        "</LanguageCompatibility>";
    // The latest list repeats the tested attribute on a host entry, which must be dropped while
    // German is kept.
    host.documents[QStringLiteral("http://h/latest.xml")] =
        QStringLiteral("<LanguagePacks><Evil ID=\"0409\" Version=\"4\" %1=\"%2\"/><German ID=\"0407\" Version=\"4\"/>"
                       "</LanguagePacks>")
            .arg(attribute, value.toHtmlEscaped())
            .toUtf8();
    // Replaces the reader installed by init, so m_host sees none of these requests.
    host.install();
    CCompatibility compatibility(QStringLiteral("P"), CVersion(QStringLiteral("3")), QUrl(QStringLiteral("http://h/")));
    QVERIFY2(compatibility.read(QUrl(QStringLiteral("http://h/compatibility.xml"))), qPrintable(compatibility.m_error));
    // Exactly two fetches: the parent-relative file name was never requested.
    QCOMPARE(host.requests,
             (QStringList{QStringLiteral("http://h/compatibility.xml"), QStringLiteral("http://h/latest.xml")}));
    QCOMPARE(compatibility.m_list.size(), 1);
    QCOMPARE(compatibility.m_list.first().m_name, QStringLiteral("German"));
    // Cleared before the local host is destroyed, since the reader holds its address.
    CXmlLanguageParser::SetUrlReader({});
}

void TestCatalogue::adoptingANewerCatalogueKeepsTheLocalUrl()
{
    const QString folder = TestSandbox::instance()->tempDir();
    QVERIFY(TestFiles::write(folder + QStringLiteral("/languages.xml"), kCatalogue));
    CLanguagePacks local{QDir(folder)};
    QVERIFY(local.read(folder + QStringLiteral("/languages.xml")));
    // The newer catalogue points to a file URL in another folder.
    const QString elsewhere = QStringLiteral("file://") + folder + QStringLiteral("/evil/");
    CLanguagePacks newer{QDir(folder)};
    newer.m_content = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<Languages Version=\"3.2\" URL=\"%1\"><Japanese ID=\"0411\" Code=\"ja_JP\"/>"
                                     "</Languages>")
                          .arg(elsewhere)
                          .toUtf8();
    QBuffer bytes(&newer.m_content);
    QVERIFY(bytes.open(QIODevice::ReadOnly));
    QVERIFY(newer.read(&bytes));
    // Read on its own, the newer catalogue keeps its own URL.
    QCOMPARE(newer.m_url, elsewhere);

    // Adopt takes the newer version and entry list but keeps this catalogue's URL.
    QVERIFY(local.Adopt(newer));
    QCOMPARE(local.m_url, QStringLiteral("http://host.example/languages/"));
    QCOMPARE(local.m_version.toQString(), QStringLiteral("3.2"));
    QCOMPARE(local.m_list.size(), 1);
    // write emits m_content, so Adopt must also rebuild the stored bytes, or the newer URL would
    // reach the file.
    QVERIFY(local.write(folder + QStringLiteral("/languages.xml")));

    // Read back, the stored catalogue has the host's languages at the local address.
    CLanguagePacks stored{QDir(folder)};
    QVERIFY(stored.read(folder + QStringLiteral("/languages.xml")));
    QCOMPARE(stored.m_url, QStringLiteral("http://host.example/languages/"));
    QCOMPARE(stored.m_version.toQString(), QStringLiteral("3.2"));
    QCOMPARE(stored.m_list.size(), 1);
    QCOMPARE(stored.m_list.first().m_code, QStringLiteral("ja_JP"));
    // The newer catalogue's file URL never reaches disk.
    QVERIFY(!stored.m_content.contains("file:"));
}

void TestCatalogue::oversizedDocumentsAreRefused()
{
    // The spaces alone reach kMaxDocumentBytes, so with the tags the document is over the limit.
    QByteArray big = "<Languages Version=\"1\" URL=\"http://h/\">";
    big.append(QByteArray(CXmlLanguageParser::kMaxDocumentBytes, ' '));
    big.append("</Languages>");
    QBuffer device(&big);
    QVERIFY(device.open(QIODevice::ReadOnly));
    CLanguagePacks packs;
    QVERIFY(!packs.read(&device));
    // An oversized document is reported as a parse failure, with no separate message.
    QCOMPARE(packs.m_error, QStringLiteral("Failed to parse XML content."));
    // The refused bytes are not kept in m_content.
    QVERIFY(packs.m_content.isEmpty());
}

ZR_TEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
