/*
 * Checks CVersion, a version made of numeric components separated by dots. Parse rows give a text
 * with its expected printed form and component count, compare rows give a pair with the expected
 * three-way result, and the constructor test covers the numeric constructors, copying and how
 * Parse and SetVersion differ. Each compare row is checked in both directions and through the
 * operators, so one row also tests that ==, < and >= agree with Compare.
 */
#include "TestSandbox.h"
#include "languages/CVersion.h"

#include <QtTest>

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void compare_data();
    void compare();
    void constructors();
};

void TestVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("components");
    QTest::newRow("four") << "10.0.1234.5"
                          << "10.0.1234.5" << 4;
    // Empty pieces between, before or after dots are dropped rather than read as zero: "1..2."
    // gives the two components 1 and 2 and prints as "1.2".
    QTest::newRow("empty pieces skipped") << "1..2."
                                          << "1.2" << 2;
    QTest::newRow("leading dot") << ".7"
                                 << "7" << 1;
    QTest::newRow("empty") << ""
                           << "" << 0;
    QTest::newRow("only dots") << "..."
                               << "" << 0;
    // A piece keeps its leading digits, so "3a" gives 3; a piece with no digits, such as "beta",
    // still counts as one component, with the value 0.
    QTest::newRow("digits then letters") << "3a.4"
                                         << "3.4" << 2;
    QTest::newRow("no digits") << "beta.1"
                               << "0.1" << 2;
    // Leading blanks and a plus sign are accepted, and a minus sign is kept, so " 2. +3.-1" prints
    // as "2.3.-1".
    QTest::newRow("blanks and sign") << " 2. +3.-1"
                                     << "2.3.-1" << 3;
    // The expected print is "-1" for this value, yet the compare row at the end expects it to sort
    // above 1, so printing and comparing treat the component differently.
    QTest::newRow("large component") << "4294967295"
                                     << "-1" << 1;
}

void TestVersion::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QFETCH(int, components);
    const CVersion v(text);
    QCOMPARE(v.toQString(), printed);
    QCOMPARE(int(v.Components().GetCount()), components);
}

void TestVersion::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("1.0 == 1.0.0") << "1.0"
                                  << "1.0.0" << 0;
    QTest::newRow("1.0 == 1.0.0.0") << "1.0"
                                    << "1.0.0.0" << 0;
    QTest::newRow("1.0.0.1 > 1.0") << "1.0.0.1"
                                   << "1.0" << 1;
    QTest::newRow("1.0 < 1.0.0.1") << "1.0"
                                   << "1.0.0.1" << -1;
    // The empty version is expected to sort below "0", which the zero padding above would not
    // give, so the empty version is not simply padded.
    QTest::newRow("empty < 0") << ""
                               << "0" << -1;
    QTest::newRow("0 > empty") << "0"
                               << "" << 1;
    QTest::newRow("empty == empty") << ""
                                    << "" << 0;
    // Components compare as numbers: 10 is above 9, where comparing the texts would put "10.0"
    // before "9.5".
    QTest::newRow("numeric, not text") << "10.0"
                                       << "9.5" << 1;
    QTest::newRow("first difference decides") << "2.1.9"
                                              << "2.2.0" << -1;
    QTest::newRow("unsigned compare") << "4294967295"
                                      << "1" << 1;
}

void TestVersion::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    const CVersion va(a), vb(b);
    // The expected results are exactly -1, 0 or 1, and swapping the operands must negate the
    // result.
    QCOMPARE(va.Compare(vb), result);
    QCOMPARE(vb.Compare(va), -result);
    QCOMPARE(va == vb, result == 0);
    QCOMPARE(va < vb, result < 0);
    QCOMPARE(va >= vb, result >= 0);
}

void TestVersion::constructors()
{
    QCOMPARE(CVersion(2, 2, 1191, 4).toQString(), QStringLiteral("2.2.1191.4"));
    QCOMPARE(CVersion(3, 0).toQString(), QStringLiteral("3.0"));
    CVersion v(QStringLiteral("1.2"));
    v.Parse(CAtlString(L"3")); // Parse appends
    QCOMPARE(v.toQString(), QStringLiteral("1.2.3"));
    v.SetVersion(CAtlString(L"9")); // SetVersion replaces
    QCOMPARE(v.toQString(), QStringLiteral("9"));
    // The copy must compare equal to the original through operator==.
    const CVersion copy = v;
    QCOMPARE(copy, v);
}

ZR_TEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
