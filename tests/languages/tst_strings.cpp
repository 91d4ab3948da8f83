/*
 * Tests the UTF-16 .strings parser and the three ways translations are loaded from it: the
 * resource manager factory, the QStringsTranslator, and ZVLocale's explicit translator, including
 * its layout direction. Before every test, init rebuilds a sandbox holding a small languages
 * catalogue and points CLanguageTools and ZVLocale at it, so each test starts from the same
 * language list and with no resource manager left from an earlier test. The parse tests turn
 * source text into UTF-16 bytes and compare the parsed key/value list with the expected one. The
 * loading tests write .strings files into per-locale folders under the sandbox before loading
 * them. The last test reads the translations found below the folder named by ZR_BUILD_DIR instead
 * of the sandbox.
 */
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/CLanguageTools.h"
#include "languages/ResourceManager.h"
#include "languages/StringsFile.h"
#include "languages/ZVLocale.h"

#include <QtTest>

#include <random>

using Pairs = QList<QPair<QString, QString>>;

namespace {

// The tests depend on these IDs and codes: 0x40C, 0x407 and 0x401 in the resource manager test
// match the French, German and Arabic entries, and only the Arabic entry carries RightToLeft.
QByteArray masterCatalogue()
{
    return "<Languages URL=\"u\"><German ID=\"0407\" Code=\"de_DE\"/><French ID=\"040C\" Code=\"fr_FR\"/>"
           "<Arabic ID=\"0401\" Code=\"ar_SA\" RightToLeft=\"1\"/><English ID=\"0809\" Code=\"en_GB\"/></Languages>";
}

} // namespace

class TestStrings : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test slot and before each data row, so no test sees files or
    // global language state left by another.
    void init();

    void parse_data();
    void parse();
    void byteOrder();
    void overlongToken();
    void malformedInputNeverCrashes_data();
    void malformedInputNeverCrashes();
    void randomGarbage();
    void resourceManagerTables();
    void translatorAnswersTr();
    void layoutDirection_data();
    void layoutDirection();
    void shippedTranslations_data();
    void shippedTranslations();

private:
    // Each locale gets a subfolder here, named by its code, holding one <project>.strings file per
    // project.
    QString langDir() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/Languages/"); }
};

void TestStrings::init()
{
    TestSandbox::instance()->reset();
    QVERIFY(TestFiles::write(langDir() + QStringLiteral("languages.xml"), masterCatalogue()));
    // Both classes get the sandbox path, so neither one reads a catalogue outside the sandbox.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(langDir()));
    ZVLocale::OverrideLanguagesXMLPath(CAtlString(langDir()));
    // The factory keeps a global manager and language ID between calls, so both are cleared here
    // to make every Initialize in a test start fresh.
    CResourceManagerFactory::FreeResourceManager();
    CResourceManagerFactory::m_GlobalLanguageID = 0;
}

void TestStrings::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pairs>("pairs");
    const Pairs ab{{QStringLiteral("a"), QStringLiteral("b")}};
    QTest::newRow("quoted with = and ;") << "\"a\" = \"b\";\n" << ab;
    QTest::newRow("unquoted around =") << "a=b;" << ab;
    // Whitespace alone separates the key from the value; neither = nor ; is required.
    QTest::newRow("quoted, blanks only") << "\"a\" \"b\"" << ab;
    QTest::newRow("tabs, CR LF") << "\t\"a\"\t=\t\"b\"\r\n" << ab;
    QTest::newRow("separators inside quotes")
        << "\"k = v;\" = \"x y\";" << Pairs{{QStringLiteral("k = v;"), QStringLiteral("x y")}};
    QTest::newRow("escapes") << "\"q\\\"x\" = \"l\\nm\\t\\u00E9\\\\\\r\";"
                             << Pairs{{QStringLiteral("q\"x"), QStringLiteral("l\nm\t\u00E9\\\r")}};
    QTest::newRow("other escape keeps the character")
        << "\"a\" = \"\\q\";" << Pairs{{QStringLiteral("a"), QStringLiteral("q")}};
    // The digits are read as 0, 0, G and 9, with G counted as 0, so the code unit is 0x0009, a
    // tab.
    QTest::newRow("\\u non-hex digit counts as 0")
        << "\"a\" = \"\\u00G9\";" << Pairs{{QStringLiteral("a"), QStringLiteral("\t")}};
    QTest::newRow("line comment") << "// \"x\" = \"y\";\n\"a\" = \"b\";" << ab;
    QTest::newRow("block comment over lines") << "/* \"x\" = \"y\";\n still */ \"a\" = \"b\";" << ab;
    QTest::newRow("slash inside quotes") << "\"a//b\" = \"c/*d*/\";"
                                         << Pairs{{QStringLiteral("a//b"), QStringLiteral("c/*d*/")}};
    // A comment between two quoted pieces does not end the token, so "ab" and "cd" join into one
    // key.
    QTest::newRow("comment joins a token")
        << "\"ab\"/*c*/\"cd\" = \"v\";" << Pairs{{QStringLiteral("abcd"), QStringLiteral("v")}};
    QTest::newRow("quoted and unquoted pieces")
        << "\"ab\"cd = v;" << Pairs{{QStringLiteral("abcd"), QStringLiteral("v")}};
    // Parse keeps duplicates in file order; which one wins is left to the consumers (see the Twice
    // key in resourceManagerTables).
    QTest::newRow("duplicate keys both listed")
        << "a=1;a=2;" << Pairs{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}};
    QTest::newRow("empty value") << "\"a\" = \"\";\n\"c\" = \"d\";"
                                 << Pairs{{QStringLiteral("a"), QStringLiteral("")},
                                          {QStringLiteral("c"), QStringLiteral("d")}};
    // A NUL code unit acts as a separator, like whitespace.
    QTest::newRow("NUL separates") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << ab;
    QTest::newRow("unterminated quote") << "\"a\" = \"b" << ab;
    QTest::newRow("unterminated comment") << "\"a\" = \"b\"; /* never closed" << ab;
    QTest::newRow("key cut off") << "\"a\" = \"b\"; \"c\"" << ab;
    QTest::newRow("escape cut off") << "\"a\" = \"b\\" << ab;
    QTest::newRow("\\u cut off") << "\"a\" = \"b\\u00" << ab;
    QTest::newRow("arabic") << QStringLiteral("\"Cancel\" = \"\u0625\u0644\u063A\u0627\u0621\";")
                            << Pairs{{QStringLiteral("Cancel"), QStringLiteral("\u0625\u0644\u063A\u0627\u0621")}};
    QTest::newRow("empty") << "" << Pairs{};
}

void TestStrings::parse()
{
    QFETCH(QString, text);
    QFETCH(Pairs, pairs);
    // Without the second argument, utf16le is expected to write a byte order mark; byteOrder shows
    // what happens to the first character when it does not.
    QCOMPARE(StringsFile::Parse(TestFiles::utf16le(text)), pairs);
}

void TestStrings::byteOrder()
{
    const QString text = QStringLiteral("\"Cancel\" = \"Abbrechen\";\n\"\u00C9t\u00E9\" = \"Sommer\";");
    const Pairs little = StringsFile::Parse(TestFiles::utf16le(text));
    QCOMPARE(little.size(), 2);
    QCOMPARE(StringsFile::Parse(TestFiles::utf16be(text)), little);
    // Intended, not a fault: without a mark the first character is taken for one and lost.
    QCOMPARE(StringsFile::Parse(TestFiles::utf16le(QStringLiteral("k\"a\"=\"b\";"), false)),
             (Pairs{{QStringLiteral("a"), QStringLiteral("b")}}));
    // With the mark present, the unquoted k is kept and joins the quoted a, giving the key ka.
    QCOMPARE(StringsFile::Parse(TestFiles::utf16le(QStringLiteral("k\"a\"=\"b\";"), true)),
             (Pairs{{QStringLiteral("ka"), QStringLiteral("b")}}));
    // An odd trailing byte is ignored; a big-endian mark with an odd length is not one.
    QCOMPARE(StringsFile::Parse(TestFiles::utf16le(text) + 'x'), little);
    QVERIFY(StringsFile::Parse(TestFiles::utf16be(text) + 'x') != little);
}

// The 20000-character key is cut to kMaxTokenLength. The characters past the limit must not spill
// into the value, so the value still has to come out as v.
void TestStrings::overlongToken()
{
    const QString key(20000, u'k');
    const Pairs pairs = StringsFile::Parse(TestFiles::utf16le(u'"' + key + QStringLiteral("\" = \"v\";")));
    QCOMPARE(pairs.size(), 1);
    QCOMPARE(pairs.first().first.size(), StringsFile::kMaxTokenLength);
    QCOMPARE(pairs.first().second, QStringLiteral("v"));
}

void TestStrings::malformedInputNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("lone little-endian mark") << QByteArray("\xFF\xFE", 2);
    QTest::newRow("lone big-endian mark") << QByteArray("\xFE\xFF", 2);
    QTest::newRow("one byte") << QByteArray("\xFF", 1);
    QTest::newRow("odd length") << QByteArray("\xFF\xFE\x22\x00\x61", 5);
    QTest::newRow("unterminated quote at the very end") << TestFiles::utf16le(QStringLiteral("\""));
    QTest::newRow("backslash at the very end") << TestFiles::utf16le(QStringLiteral("\"\\"));
    QTest::newRow("slash at the very end") << TestFiles::utf16le(QStringLiteral("a=/"));
    QTest::newRow("open comment at the very end") << TestFiles::utf16le(QStringLiteral("/*"));
    QTest::newRow("only separators") << TestFiles::utf16le(QStringLiteral(" ;=\n\t\r"));
    QTest::newRow("lone surrogates") << TestFiles::utf16le(QString(QChar(0xD800)) + QStringLiteral("=") +
                                                           QChar(0xDFFF));
}

void TestStrings::malformedInputNeverCrashes()
{
    QFETCH(QByteArray, bytes);
    const Pairs pairs = StringsFile::Parse(bytes);
    // The main check is that Parse returns at all. The size bound is only a loose sanity limit,
    // since each pair needs at least one input byte.
    QVERIFY(pairs.size() <= bytes.size());
}

void TestStrings::randomGarbage()
{
    // A fixed seed makes every round repeatable, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes(int(rng() % 600), '\0');
        for (char& c : bytes) {
            // Bias towards the characters the tokenizer treats specially.
            static const char special[] = {'"', '\\', '/', '*', '=', ';', '\n', 'u', '0', 'a'};
            // rng() % 3 is non-zero two times in three, so about two thirds of the bytes come from
            // the special set.
            c = rng() % 3 ? special[rng() % sizeof special] : char(rng());
        }
        // Even rounds begin with a little-endian mark, so both the marked and the unmarked paths
        // of the decoder get exercised.
        if (round % 2 == 0 && bytes.size() >= 2)
            bytes[0] = char(0xFF), bytes[1] = char(0xFE);
        QByteArray wide;
        for (char c : bytes)
            wide.append(c).append(rng() % 4 ? '\0' : char(rng()));
        for (const QByteArray& input : {bytes, wide}) {
            // What the translator relies on, whatever the file holds: no empty key, no token past the limit.
            for (const auto& [key, value] : StringsFile::Parse(input)) {
                // The invariants below hold for every pair, whatever the input, which is what lets
                // consumers index by key without further checks.
                QVERIFY(!key.isEmpty());
                QVERIFY(key.size() <= StringsFile::kMaxTokenLength);
                QVERIFY(value.size() <= StringsFile::kMaxTokenLength);
            }
        }
    }
}

void TestStrings::resourceManagerTables()
{
    QVERIFY(TestFiles::write(langDir() + QStringLiteral("fr_FR/App.strings"),
                             TestFiles::utf16le(QStringLiteral("\"Cancel\" = \"Annuler\";\n\"Twice\" = \"un\";\n"
                                                               "\"Twice\" = \"deux\";\n\"Blank\" = \"\";"))));
    QVERIFY(TestFiles::write(langDir() + QStringLiteral("fr_FR/Other.strings"),
                             TestFiles::utf16le(QStringLiteral("\"Close\" = \"Fermer\";"))));
    QVERIFY(TestFiles::write(langDir() + QStringLiteral("de_DE/App.strings"),
                             TestFiles::utf16le(QStringLiteral("\"Close\" = \"Schlie\u00DFen\";"))));
    const CZorvaDirectoryPath folder(langDir());

    // 0x40C is the French entry, so its fr_FR folder is read for the App project.
    QVERIFY(CResourceManagerFactory::Initialize(0x40C, folder, CAtlString(L"App")));
    IZorvaResourceManager* rm = CResourceManagerFactory::GetResourceManager();
    QCOMPARE(rm->GetTranslatedString("Cancel", nullptr).ToQString(), QStringLiteral("Annuler"));
    // Twice is listed twice in the file; the later value is the one returned.
    QCOMPARE(rm->GetTranslatedString("Twice", nullptr).ToQString(), QStringLiteral("deux"));
    // An empty translation falls back to the source text, just as an unknown one does.
    QCOMPARE(rm->GetTranslatedString("Blank", nullptr).ToQString(), QStringLiteral("Blank"));
    // The comment argument does not change the lookup; an unknown key comes back unchanged.
    QCOMPARE(rm->GetTranslatedString("Unknown text", "comment").ToQString(), QStringLiteral("Unknown text"));
    // Lookup also works in reverse, from a translation back to its source text.
    QCOMPARE(rm->GetUnTranslatedString(CAtlString(L"Annuler")).ToQString(), QStringLiteral("Cancel"));

    // Same language, another project: both files' texts.
    QVERIFY(CResourceManagerFactory::Initialize(0x40C, folder, CAtlString(L"Other")));
    rm = CResourceManagerFactory::GetResourceManager();
    QCOMPARE(rm->GetTranslatedString("Close", nullptr).ToQString(), QStringLiteral("Fermer"));
    QCOMPARE(rm->GetTranslatedString("Cancel", nullptr).ToQString(), QStringLiteral("Annuler"));

    // Another language starts from empty tables.
    QVERIFY(CResourceManagerFactory::Initialize(0x407, folder, CAtlString(L"App")));
    rm = CResourceManagerFactory::GetResourceManager();
    QCOMPARE(rm->GetTranslatedString("Close", nullptr).ToQString(), QStringLiteral("Schlie\u00DFen"));
    QCOMPARE(rm->GetTranslatedString("Cancel", nullptr).ToQString(), QStringLiteral("Cancel"));

    // The result says whether the language folder exists.
    QVERIFY(!CResourceManagerFactory::Initialize(0x401, folder, CAtlString(L"App")));
    QVERIFY(!CResourceManagerFactory::Initialize(0x401, CZorvaDirectoryPath(), CAtlString(L"App")));

    rm = CResourceManagerFactory::GetResourceManager(); // the language change replaced it
    // Only the hyphenated year-first form gives text; the dotted day-first form and a null pointer
    // both give an empty result.
    QVERIFY(!rm->GetTranslatedDate("2024-3-5").IsEmpty());
    QVERIFY(rm->GetTranslatedDate("5.3.2024").IsEmpty());
    QVERIFY(rm->GetTranslatedDate(nullptr).IsEmpty());
}

void TestStrings::translatorAnswersTr()
{
    QVERIFY(TestFiles::write(langDir() + QStringLiteral("de_DE/Tool.strings"),
                             TestFiles::utf16le(QStringLiteral("\"Cancel\" = \"Abbrechen\";"))));
    QStringsTranslator translator;
    // The translator reports itself non-empty before any load, so Qt will consult it once it is
    // installed.
    QVERIFY(!translator.isEmpty());
    // The folder is found below the given one when its name lacks "Languages".
    QVERIFY(translator.load(QStringLiteral("de_DE"), QStringLiteral("Tool"), TestSandbox::instance()->tempDir()));
    {
        QCoreApplication::installTranslator(&translator);
        // QCOMPARE returns from the test when it fails, and the guard still removes the
        // translator, so no later test runs with it installed.
        const auto remove = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        QCOMPARE(QCoreApplication::translate("AnyContext", "Cancel"), QStringLiteral("Abbrechen"));
        // The context and disambiguation are ignored; only the source text is looked up.
        QCOMPARE(QCoreApplication::translate("Other", "Cancel", "disambiguation"), QStringLiteral("Abbrechen"));
        QCOMPARE(QCoreApplication::translate("AnyContext", "Not translated"), QStringLiteral("Not translated"));
    }
    // xx_XX is not in the catalogue, so the load fails.
    QVERIFY(!translator.load(QStringLiteral("xx_XX"), QStringLiteral("Tool"), langDir()));
}

void TestStrings::layoutDirection_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("direction");
    QTest::newRow("arabic") << "ar_SA" << true << int(Qt::RightToLeft);
    QTest::newRow("german") << "de_DE" << true << int(Qt::LeftToRight);
    QTest::newRow("english without folder") << "en_GB" << true << int(Qt::LeftToRight);
    QTest::newRow("unknown locale") << "xx_XX" << false << -1;
}

void TestStrings::layoutDirection()
{
    QFETCH(QString, locale);
    QFETCH(bool, loaded);
    QFETCH(int, direction);
    // Only ar_SA and de_DE get a folder; the en_GB row checks that English still loads without
    // one.
    for (const char* code : {"ar_SA", "de_DE"})
        QVERIFY(TestFiles::write(langDir() + QLatin1String(code) + QStringLiteral("/Tool.strings"),
                                 TestFiles::utf16le(QStringLiteral("\"OK\" = \"ok\";"))));
    // The direction is reset before loading, so a value left by the previous row cannot make this
    // row pass.
    QApplication::setLayoutDirection(Qt::LayoutDirectionAuto);
    ZVLocale::OverrideLocale(locale);
    // The guard clears the locale override, the installed translator and the direction, even when
    // a check fails first.
    const auto restore = qScopeGuard([] {
        ZVLocale::OverrideLocale(QString());
        QCoreApplication::removeTranslator(&ZVLocale::Translator());
        QApplication::setLayoutDirection(Qt::LayoutDirectionAuto);
    });
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QCOMPARE(ZVLocale::LoadExplicitTranslator(QStringLiteral("Tool"), langDir(), *app, true), loaded);
    // A direction of -1 marks rows where the direction is not checked.
    if (direction >= 0)
        QCOMPARE(int(QApplication::layoutDirection()), direction);
    // An empty project name must not load, except under an English locale, where a load may
    // succeed.
    QVERIFY(!ZVLocale::LoadExplicitTranslator(QString(), langDir(), *app, true) || locale.startsWith(u"en"));
}

void TestStrings::shippedTranslations_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("de_DE") << "de_DE"
                           << "Abbrechen";
    QTest::newRow("fr_FR") << "fr_FR"
                           << "Annuler";
    QTest::newRow("ar_SA") << "ar_SA" << QStringLiteral("\u0625\u0644\u063A\u0627\u0621");
}

void TestStrings::shippedTranslations()
{
    QFETCH(QString, locale);
    QFETCH(QString, cancel);
    // The shipped files are expected under the folder named by ZR_BUILD_DIR; the check below fails
    // early if the catalogue is not there.
    const QString shipped = QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR")) + QStringLiteral("/Languages/");
    QVERIFY(QFileInfo::exists(shipped + QStringLiteral("languages.xml")));
    // The catalogue paths are pointed at the shipped folder, so locale codes are resolved from the
    // real catalogue and not from the sandbox one.
    CLanguageTools::OverrideLanguagesXMLPath(CAtlString(shipped));
    ZVLocale::OverrideLanguagesXMLPath(CAtlString(shipped));
    ZVLocale::OverrideLocale(locale);
    const auto restore = qScopeGuard([] {
        ZVLocale::OverrideLocale(QString());
        QCoreApplication::removeTranslator(&ZVLocale::Translator());
        QApplication::setLayoutDirection(Qt::LayoutDirectionAuto);
    });
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QVERIFY(ZVLocale::LoadExplicitTranslator(QStringLiteral("VuzorevoRozid"), shipped, *app, true));
    // The lookup ignores the context, so the context string only has to be a valid one.
    QCOMPARE(QCoreApplication::translate("CVuzorevoRozid", "Cancel"), cancel);
    // Only the Arabic locale should flip the application to right-to-left.
    QCOMPARE(QApplication::layoutDirection(), locale == u"ar_SA" ? Qt::RightToLeft : Qt::LeftToRight);

    // Every translation covers the same texts as the German one, none left empty, and the
    // language is recorded as installed beside the catalogue.
    const auto reference = StringsFile::Parse(TestFiles::read(shipped + QStringLiteral("de_DE/VuzorevoRozid.strings")));
    const auto pairs = StringsFile::Parse(TestFiles::read(shipped + locale + QStringLiteral("/VuzorevoRozid.strings")));
    QSet<QString> keys, referenceKeys;
    for (const auto& p : pairs) {
        keys << p.first;
        // QVERIFY2 prints the key whose translation is empty.
        QVERIFY2(!p.second.isEmpty(), qPrintable(p.first));
        // Placeholders survive translation.
        for (const char* marker : {"%1", "%2", "%s"})
            QCOMPARE(p.second.contains(QLatin1String(marker)), p.first.contains(QLatin1String(marker)));
    }
    for (const auto& p : reference)
        referenceKeys << p.first;
    // Every locale is compared with the German file, so the German file's keys decide what counts
    // as complete.
    QCOMPARE(keys, referenceKeys);
    // The lower bound catches a reference file that parsed to almost nothing, which would make the
    // key comparison above meaningless.
    QVERIFY(keys.size() > 60);
    // The per-locale .xml file beside the catalogue must record the language as installed.
    QVERIFY(TestFiles::read(shipped + locale + QStringLiteral(".xml")).contains("key=\"Installed\" value=\"true\""));
}

ZR_TEST_MAIN(TestStrings)
#include "tst_strings.moc"
