// Every text the program hands to the translator has an entry in every shipped translation, and
// every entry is still used. The sources are read as they are checked in; the translations go
// through the real ".strings" parser.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/StringsFile.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

using Texts = QMap<QString, QStringList>; // text -> files that pass it to the translator

// Texts that Qt's own widgets ask the translator for (our translator answers every context).
const QStringList kQtOwnTexts{QStringLiteral("OK"), QStringLiteral("Cancel")};

QString sourceDir()
{
    // Every path in these checks is built from the ZR_SOURCE_DIR environment variable, which names
    // the checked-in source tree.
    return QString::fromLocal8Bit(qgetenv("ZR_SOURCE_DIR"));
}

// A C++ string literal's contents with its escapes resolved.
QString unescape(const QString& body)
{
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        // A backslash at the very end of the body has no escape letter after it, so it is kept as
        // an ordinary character.
        if (c != u'\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        // The character after the backslash picks the escape, and i now points at it: for the body
        // a\"b, e is the quote, and the default case appends it, giving a"b.
        const QChar e = body.at(++i);
        switch (e.unicode()) {
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        // At most two hex digits are read after the x, so \x41z gives 'A' followed by 'z'; i then
        // skips the digits it consumed. With no digits, n is 0 and the empty text converts to 0,
        // so a NUL character is appended.
        case 'x': {
            qsizetype n = 0;
            while (i + 1 + n < body.size() && n < 2 && isxdigit(body.at(i + 1 + n).toLatin1()))
                ++n;
            out += QChar(body.mid(i + 1, n).toUShort(nullptr, 16));
            i += n;
            break;
        }
        case 'u':
            out += QChar(body.mid(i + 1, 4).toUShort(nullptr, 16));
            i += 4;
            break;
        default:
            out += e; // \" \\ \'
        }
    }
    return out;
}

// How a text is written in a ".strings" file, for messages a translator can copy.
QString quoted(const QString& text)
{
    QString out = text;
    // Backslashes are doubled first, because doing it after the quotes would also double the
    // backslashes just added before each quote. Example: Say "hi" becomes "Say \"hi\"".
    out.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\t', QStringLiteral("\\t"));
    return u'"' + out + u'"';
}

// The translator calls of C++ code: tr(), the modules' own wrappers, translate() with a context
// and the no-op markers; adjacent literals join into one text.
void scanCpp(const QString& code, const QString& file, Texts& texts)
{
    // Group 1 is a run of one or more double-quoted literals, each of which may be preceded by
    // blanks or newlines, so literals split across lines are captured together; a literal may hold
    // neither a raw newline nor an unescaped quote.
    static const QString literals = QString::fromLatin1("((?:\\s*\"(?:[^\"\\\\\\n]|\\\\.)*\")+)");
    // The \b keeps names such as str or substr from matching. A literal must follow right after
    // the parenthesis, so tr(text) and a declaration like tr(const char* text) do not match. For
    // translate and QT_TRANSLATE_NOOP, the context literal and its comma are skipped, so only the
    // source text is captured.
    static const QRegularExpression call(
        QString::fromLatin1(
            "\\b(?:(?:tr|LanguagesTr|QT_TR_NOOP)\\s*\\(|(?:translate|QT_TRANSLATE_NOOP)\\s*\\(\\s*\"[^\"]*\"\\s*,)") +
        literals);
    // Takes each literal's body without its quotes, so adjacent pieces join into one text.
    static const QRegularExpression piece(QString::fromLatin1("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    for (auto m = call.globalMatch(code); m.hasNext();) {
        QString text;
        for (auto p = piece.globalMatch(m.next().captured(1)); p.hasNext();)
            text += unescape(p.next().captured(1));
        // The same file is listed again for every use; the missing-entry report removes the
        // repeats.
        texts[text] << file;
    }
}

// uic passes every <string> of a form to the translator unless it is marked notr.
void scanUi(const QByteArray& xml, const QString& file, Texts& texts)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"string")
            continue;
        // The attribute is read first because readElementText moves the reader past the element.
        const bool notr = reader.attributes().value(QStringLiteral("notr")) == u"true";
        const QString text = reader.readElementText();
        // Empty strings are not recorded, so an empty <string/> never demands an entry.
        if (!notr && !text.isEmpty())
            texts[text] << file;
    }
    // A malformed form fails the running test; QVERIFY2 returns only from this helper, so the
    // files after it are still scanned.
    QVERIFY2(!reader.hasError(), qPrintable(file + QStringLiteral(": ") + reader.errorString()));
}

Texts textsInCode()
{
    Texts texts;
    const QDir root(sourceDir());
    // The program's modules; tests, fuzzers and benchmarks show no texts to a user.
    const QStringList modules{QStringLiteral("app"),      QStringLiteral("common"),    QStringLiteral("downloader"),
                              QStringLiteral("hwr"),      QStringLiteral("languages"), QStringLiteral("platform"),
                              QStringLiteral("registry"), QStringLiteral("settings"),  QStringLiteral("updates")};
    for (const QString& module : modules) {
        // Searches each module folder and its subfolders for sources, headers and forms.
        QDirIterator it(root.filePath(module), {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A path relative to the source root, such as app/x.cpp, keeps failure messages short
            // and independent of where the checkout lives.
            const QString file = root.relativeFilePath(path);
            const QByteArray bytes = TestFiles::read(path);
            if (path.endsWith(QStringLiteral(".ui")))
                scanUi(bytes, file, texts);
            else
                scanCpp(QString::fromUtf8(bytes), file, texts);
        }
    }
    return texts;
}

QStringList shippedTranslations()
{
    QStringList out;
    const QDir dir(sourceDir() + QStringLiteral("/resources/Languages/translations"));
    // Only .strings files directly in this folder, sorted by name, so the data rows come in a
    // stable order.
    for (const QString& name : dir.entryList({QStringLiteral("*.strings")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

// The placeholders a text fills in: %1 … %99 and %s.
QStringList placeholders(const QString& text)
{
    // A number may not start with 0, so %0 is not matched, and %123 matches only as %12.
    static const QRegularExpression marker(QStringLiteral("%(?:[1-9][0-9]?|s)"));
    QStringList out;
    for (auto m = marker.globalMatch(text); m.hasNext();)
        out << m.next().captured();
    // Sorting lets a translation put the same placeholders in another order: "%1 of %2" against
    // "%2 von %1" gives equal lists.
    out.sort();
    return out;
}

} // namespace

// Tests the C++ scanner against fixed snippets, then checks each shipped translation against
// everything the scanner finds in the modules.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void extraction_data();
    void extraction();
    void everyTextTranslatedAndEveryEntryUsed_data();
    void everyTextTranslatedAndEveryEntryUsed();
};

void TestTranslations::extraction_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << "x = tr(\"Close\");" << QStringList{QStringLiteral("Close")};
    // The code holds two literals with a newline between them inside one tr call; they join into
    // "\r\nis corrupted.".
    QTest::newRow("escapes and joined literals")
        << "Warning(f + tr(\"\\r\\nis \"\n   \"corrupted.\"), tr(\"Say \\\"hi\\\"\"));"
        << QStringList{QStringLiteral("\r\nis corrupted."), QStringLiteral("Say \"hi\"")};
    QTest::newRow("context and wrappers")
        << "QCoreApplication::translate(\"CUpdateDialog\", \"%1 of %2\"); LanguagesTr(\"Could not open %1.\");"
        << QStringList{QStringLiteral("%1 of %2"), QStringLiteral("Could not open %1.")};
    // Each item here is a near miss (a declaration, functions whose names end in tr, a wrapper
    // that is not scanned, and tr with a variable), so none adds a text.
    QTest::newRow("not translator calls")
        << "QString tr(const char* text); s.substr(\"x\"); str(\"y\"); QStringLiteral(\"z\"); tr(text);"
        << QStringList{};
    QTest::newRow("non-ASCII") << "tr(\"Gr\xC3\xBC\xC3\x9F\\u00e9\")" << QStringList{QStringLiteral("Grüß\u00e9")};
}

void TestTranslations::extraction()
{
    QFETCH(QString, code);
    QFETCH(QStringList, expected);
    Texts texts;
    scanCpp(code, QStringLiteral("x.cpp"), texts);
    // QMap returns its keys sorted, so the expected list is sorted to match.
    QStringList found = texts.keys();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestTranslations::everyTextTranslatedAndEveryEntryUsed_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = shippedTranslations();
    // Requiring at least three files keeps an empty or wrongly placed folder from passing with no
    // rows.
    QVERIFY(files.size() >= 3);
    for (const QString& file : files)
        QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
}

void TestTranslations::everyTextTranslatedAndEveryEntryUsed()
{
    QFETCH(QString, file);
    // Static, so the modules are scanned only once and the result is shared by every data row.
    static const Texts used = textsInCode();
    // A wrong source folder would find no texts and report every entry as stale, so these checks
    // first make sure the scan actually saw the code.
    QVERIFY(used.size() > 50);
    QVERIFY(used.contains(QStringLiteral("Connection Options...")));

    // Shipped as the build writes them: UTF-16 with a byte-order mark.
    const QByteArray source = TestFiles::read(file);
    QVERIFY(!source.isEmpty());
    // The checked-in UTF-8 text is re-encoded before StringsFile::Parse sees it.
    const auto pairs = StringsFile::Parse(TestFiles::utf16le(QString::fromUtf8(source)));
    const QString name = QDir(sourceDir()).relativeFilePath(file);

    QStringList problems;
    QMap<QString, QString> entries;
    for (const auto& [key, value] : pairs) {
        if (entries.contains(key))
            problems << QStringLiteral("duplicate entry %1").arg(quoted(key));
        // For a duplicate key, the later value replaces the earlier one, but each pair is still
        // checked on its own.
        entries.insert(key, value);
        // A blank key may have a blank value. A blank translation of a real text is reported
        // instead of also being checked for placeholders.
        if (value.trimmed().isEmpty() && !key.trimmed().isEmpty())
            problems << QStringLiteral("empty translation of %1").arg(quoted(key));
        else if (placeholders(key) != placeholders(value))
            problems << QStringLiteral("placeholders differ: %1 = %2").arg(quoted(key), quoted(value));
        // OK and Cancel are exempt because Qt's own widgets ask for them.
        if (!used.contains(key) && !kQtOwnTexts.contains(key))
            problems << QStringLiteral("stale entry (nothing uses it): %1").arg(quoted(key));
    }
    for (auto it = used.cbegin(); it != used.cend(); ++it) {
        QStringList where = it.value();
        where.removeDuplicates();
        if (!entries.contains(it.key()))
            problems << QStringLiteral("missing entry: %1 = \"\"; (used in %2)")
                            .arg(quoted(it.key()), where.join(QStringLiteral(", ")));
    }
    if (!problems.isEmpty()) {
        // The same message can come up more than once; for example, a key that appears three times
        // reports "duplicate entry" twice.
        problems.removeDuplicates();
        // All problems go into one failure with one per line, so the whole file can be fixed in
        // one pass.
        QFAIL(qPrintable(QStringLiteral("%1: %2 problem(s)\n  %3")
                             .arg(name)
                             .arg(problems.size())
                             .arg(problems.join(QStringLiteral("\n  ")))));
    }
}

ZR_TEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
