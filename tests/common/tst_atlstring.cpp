/*
 * Exercises the Windows-style string, array and map types and the helpers that convert between
 * them and Qt strings. Each slot builds values through the CAtlString family, runs one operation
 * and compares the result as a QString, so ToQString and the QT2ATL/ATL2QT helpers are relied on
 * wherever they appear. The cases fix edge behaviour: empty or delimiter-only input to Tokenize,
 * replacements that are not rescanned, case-insensitive comparison beyond ASCII, long Format
 * output, invalid UTF-8, embedded NULs, and out-of-range indexes that throw.
 */
#include "TestSandbox.h"
#include "common/AtlColl.h"
#include "common/AtlQt.h"
#include "common/AtlString.h"
#include "common/WinShims.h"
#include "platform/QtPortStrings.h"

#include <QtTest>

class TestAtlString : public QObject
{
    Q_OBJECT

private slots:
    void tokenize_data();
    void tokenize();
    void replaceTrimCompare();
    void format();
    void qstringRoundTrip_data();
    void qstringRoundTrip();
    void utf8ToWide_data();
    void utf8ToWide();
    void multiByteToWideCharSizes();
    void qtPortStopsAtNul();
    void arraysThrowPastTheEnd();
    void mapOverwritesAndWalks();
};

void TestAtlString::tokenize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiters");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("dots") << "10.0.1234.5"
                          << "."
                          << QStringList{QStringLiteral("10"), QStringLiteral("0"), QStringLiteral("1234"),
                                         QStringLiteral("5")};
    // Runs of delimiters, including leading and trailing ones, produce no empty tokens.
    QTest::newRow("empty tokens skipped") << "..1..2."
                                          << "." << QStringList{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("several delimiters") << "a, b;;c"
                                        << ",; "
                                        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // With no token at all, the first Tokenize call already sets pos to -1, so the loop body never
    // runs.
    QTest::newRow("only delimiters") << "..."
                                     << "." << QStringList{};
    QTest::newRow("empty text") << ""
                                << "." << QStringList{};
    QTest::newRow("no delimiter found") << "abc"
                                        << "." << QStringList{QStringLiteral("abc")};
}

void TestAtlString::tokenize()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiters);
    QFETCH(QStringList, tokens);
    const CAtlString s(text);
    const CAtlString d(delimiters);
    QStringList got;
    int pos = 0;
    // Tokenize is called once more after the last token; that call sets pos to -1, which ends the
    // loop before its return value is used. For "..1..2." the calls return "1", then "2", and then
    // pos becomes -1.
    for (CAtlString t = s.Tokenize(d, pos); pos >= 0; t = s.Tokenize(d, pos)) {
        got << t.ToQString();
        // Guards against a Tokenize that never sets pos negative, which would otherwise loop
        // forever.
        QVERIFY(got.size() < 100);
    }
    QCOMPARE(got, tokens);
    QCOMPARE(pos, -1);
}

void TestAtlString::replaceTrimCompare()
{
    CAtlString s(L"Software\\ZORVA Technologies\\Vuzorevo Rozid\\");
    // Replace returns the number of replacements made: the three backslashes in the path give 3.
    QCOMPARE(s.Replace(L"\\", L"/"), 3);
    QCOMPARE(s.ToQString(), QStringLiteral("Software/ZORVA Technologies/Vuzorevo Rozid/"));
    // An empty search text matches nothing, leaves the string unchanged and returns 0.
    QCOMPARE(s.Replace(L"", L"x"), 0);

    CAtlString aa(L"aaa");
    QCOMPARE(aa.Replace(L"a", L"aa"), 3); // replacement text is not scanned again
    QCOMPARE(aa.ToQString(), QStringLiteral("aaaaaa"));

    CAtlString padded(L" \t value \r\n");
    // Trim strips spaces, tabs, carriage returns and line feeds from both ends; a string of blanks
    // alone trims down to empty.
    QCOMPARE(padded.Trim().ToQString(), QStringLiteral("value"));
    CAtlString blanks(L"   ");
    QVERIFY(blanks.Trim().IsEmpty());

    // Compare is case-sensitive, and uppercase A orders before lowercase a, so the result is -1.
    QCOMPARE(CAtlString(L"Abc").Compare(L"abc"), -1);
    QCOMPARE(CAtlString(L"Abc").CompareNoCase(L"aBC"), 0);
    // CompareNoCase has to fold the case of accented Latin letters too, not only ASCII.
    QCOMPARE(CAtlString(L"\u00C9t\u00E9").CompareNoCase(L"\u00E9T\u00C9"), 0);
    // CompareNoCase folds case before ordering, so a is below B and the result is -1, whereas a
    // case-sensitive ordering would put B first.
    QCOMPARE(CAtlString(L"a").CompareNoCase(L"B"), -1);
    QVERIFY(CAtlString(L"x") == L"x");
    QVERIFY(CAtlString(L"x") != CAtlString(L"y"));
}

void TestAtlString::format()
{
    CAtlString id;
    // %.4X pads the hexadecimal value with zeros to at least four digits: 0x409 becomes 0409,
    // while 0x1009 already has four.
    id.Format(L"%.4X", 0x409u);
    QCOMPARE(id.ToQString(), QStringLiteral("0409"));
    id.Format(L"%.4X", 0x1009u);
    QCOMPARE(id.ToQString(), QStringLiteral("1009"));
    id.Format(L"%x", 0x40Cu);
    QCOMPARE(id.ToQString(), QStringLiteral("40c"));

    CAtlString longText;
    const std::wstring big(5000, L'z');
    longText.Format(L"[%ls]", big.c_str());
    // 5000 characters plus the two brackets give 5002, so Format's output must not be limited to a
    // small fixed buffer.
    QCOMPARE(longText.GetLength(), 5002);

    CAtlStringA narrow;
    narrow.Format("%s_%d", "en", 3);
    QCOMPARE(narrow.ToQString(), QStringLiteral("en_3"));
}

void TestAtlString::qstringRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("English(US)");
    QTest::newRow("arabic") << QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629");
    QTest::newRow("outside BMP") << QStringLiteral("\U0001F600 smile");
    QTest::newRow("empty") << QString();
}

void TestAtlString::qstringRoundTrip()
{
    QFETCH(QString, text);
    // Each row goes through three routes: the QT2ATL/ATL2QT macros, a detour through std::string
    // with the QtPort helpers, and the narrow CAtlStringA. Every route must return the exact text,
    // including a character outside the Basic Multilingual Plane and the empty string.
    const CAtlString wide = QT2ATL(text);
    QCOMPARE(ATL2QT(wide), text);
    QCOMPARE(QtPort::ConvertCAtlStringToQString(
                 QtPort::ConvertStdStringToCAtlString(QtPort::ConvertQStringToStdString(text))),
             text);
    QCOMPARE(CAtlStringA(text).ToQString(), text);
}

void TestAtlString::utf8ToWide_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("two-byte") << QByteArray("\xC3\xA9t\xC3\xA9") << QStringLiteral("\u00E9t\u00E9");
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral("\U0001F600");
    // Invalid or cut-off UTF-8 becomes U+FFFD instead of being dropped, and decoding carries on
    // after it.
    QTest::newRow("invalid byte") << QByteArray("a\xFFz") << QStringLiteral("a\uFFFDz");
    QTest::newRow("cut sequence") << QByteArray("a\xC3") << QStringLiteral("a\uFFFD");
}

void TestAtlString::utf8ToWide()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    // The length is passed explicitly, so the input does not need a terminating NUL.
    QCOMPARE(Utf8ToWide(utf8.constData(), int(utf8.size())).ToQString(), expected);
}

void TestAtlString::multiByteToWideCharSizes()
{
    // NUL-terminated source: the NUL is counted and written.
    QCOMPARE(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    wchar_t out[3] = {1, 1, 1};
    // With a source length of -1 the terminating NUL is converted too: three slots hold h, one
    // decoded character and the NUL, and the count includes all three.
    QCOMPARE(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, out, 3), 3);
    QCOMPARE(int(out[1]), 0xE9);
    QCOMPARE(int(out[2]), 0);
    // Too small a buffer, an unsupported code page and a null source give 0.
    QCOMPARE(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
    // A code page other than CP_UTF8, here 1252, returns 0.
    QCOMPARE(MultiByteToWideChar(1252, 0, "abc", 3, out, 3), 0);
    QCOMPARE(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, out, 3), 0);
}

void TestAtlString::qtPortStopsAtNul()
{
    const std::string withNul("ab\0cd", 5);
    // The QtPort conversions end at the first NUL: of five bytes only "ab" survives, and QString
    // to std::string stops in the same way.
    QCOMPARE(QtPort::ConvertStdStringToQString(withNul), QStringLiteral("ab"));
    QCOMPARE(QtPort::ConvertQStringToStdString(QString::fromUtf8("x\0y", 3)), std::string("x"));
}

void TestAtlString::arraysThrowPastTheEnd()
{
    CAtlArray<int> a;
    // Add returns the zero-based index of the new element.
    QCOMPARE(a.Add(7), size_t(0));
    QCOMPARE(a.Add(8), size_t(1));
    QCOMPARE(a[1], 8);
    // Indexing one past the end throws a std::exception.
    QVERIFY_THROWS_EXCEPTION(std::exception, a[2]);
    QVERIFY_THROWS_EXCEPTION(std::exception, a.GetAt(5));
    // RemoveAt shifts the later elements down, so 8 moves to index 0.
    a.RemoveAt(0);
    QCOMPARE(a.GetCount(), size_t(1));
    QCOMPARE(a[0], 8);

    CSimpleArray<CAtlString> s;
    s.Add(CAtlString(L"x"));
    // Find returns the index of the first equal element, or -1 when none matches.
    QCOMPARE(s.Find(CAtlString(L"x")), 0);
    QCOMPARE(s.Find(CAtlString(L"y")), -1);
    QVERIFY_THROWS_EXCEPTION(std::exception, s[1]);
    // A negative index on CSimpleArray throws as well.
    QVERIFY_THROWS_EXCEPTION(std::exception, s[-1]);

    const CAtlString text(L"ab");
    // GetAt on a string throws at an index equal to its length, so the terminator cannot be
    // reached through it.
    QVERIFY_THROWS_EXCEPTION(std::exception, text.GetAt(2));
}

void TestAtlString::mapOverwritesAndWalks()
{
    CAtlMap<CAtlString, CAtlString> map;
    map.SetAt(CAtlString(L"k"), CAtlString(L"v1"));
    // SetAt on an existing key replaces the value instead of adding a second entry. Keys are
    // case-sensitive, so K is a separate key and the count is 2.
    map.SetAt(CAtlString(L"k"), CAtlString(L"v2"));
    map.SetAt(CAtlString(L"K"), CAtlString(L"upper"));
    QCOMPARE(map.GetCount(), size_t(2));
    CAtlString value;
    QVERIFY(map.Lookup(CAtlString(L"k"), value));
    QCOMPARE(value.ToQString(), QStringLiteral("v2"));
    QVERIFY(!map.Lookup(CAtlString(L"missing"), value));
    // The one-argument Lookup only reports whether the key exists.
    QVERIFY(!map.Lookup(CAtlString(L"missing")));

    QStringList seen;
    map.ForEach([&](const CAtlString& k, const CAtlString& v) { seen << k.ToQString() + u'=' + v.ToQString(); });
    // The test does not fix the order in which ForEach visits entries, so they are sorted before
    // comparing.
    seen.sort();
    QCOMPARE(seen, (QStringList{QStringLiteral("K=upper"), QStringLiteral("k=v2")}));
}

ZR_TEST_GUILESS_MAIN(TestAtlString)
#include "tst_atlstring.moc"
