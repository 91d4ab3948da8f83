/*
 * Checks the path, directory, file-reading and XML helpers against real files in a sandbox
 * temporary directory that init resets before every slot. Path objects normalise separators and
 * trailing slashes, and CDirectoryManipulator and CFileManipulator act on those paths. TiXmlHelper
 * loads and validates XML through TinyXML, and the XML writer's output is parsed back to show it
 * round-trips. Many rows fix rejection rules: bad UTF-8, wrong encodings, links inside a removed
 * folder, and writer calls made in the wrong order.
 */
#include "TestSandbox.h"
#include "common/FileManipulator.h"
#include "common/TiXmlHelper.h"
#include "common/ZorvaPath.h"
#include "common/ZorvaXMLWriter.h"

#include <QtTest>

#include <tinyxml.h>

#include <unistd.h>

#include <cstring>
#include <memory>

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    // Resetting before each slot gives every test an empty temporary directory, so files left by
    // one test cannot satisfy or break another.
    void init() { TestSandbox::instance()->reset(); }

    void filePath_data();
    void filePath();
    void directoryAppendAndCreate();
    void removeDirectoryNeverFollowsLinks();
    void readFileIntoBuffer();
    void tinyXmlHelper_data();
    void tinyXmlHelper();
    void checkedParseEncodings_data();
    void checkedParseEncodings();
    void xmlWriterStatusFileShape();
    void xmlWriterEscapesAndRefuses();

private:
    QString tmp() const { return TestSandbox::instance()->tempDir(); }
};

void TestFiles::filePath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    // Backslashes become forward slashes, and the file name is whatever follows the last slash.
    QTest::newRow("backslashes") << "a\\b\\c.xml"
                                 << "a/b/c.xml"
                                 << "c.xml";
    // Exactly one trailing slash is removed. With two, one remains, and the name after the last
    // slash is then empty, as the next row shows.
    QTest::newRow("one trailing slash dropped") << "/opt/x/"
                                                << "/opt/x"
                                                << "x";
    QTest::newRow("only one dropped") << "/opt/x//"
                                      << "/opt/x/"
                                      << "";
    // The root path keeps its only slash, so it is never reduced to an empty string.
    QTest::newRow("root stays") << "/"
                                << "/"
                                << "";
    QTest::newRow("bare name") << "languages.xml"
                               << "languages.xml"
                               << "languages.xml";
}

void TestFiles::filePath()
{
    QFETCH(QString, input);
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    const CZorvaFilePath p(input);
    QCOMPARE(p.ToQString(), path);
    QCOMPARE(p.GetFileName().ToQString(), fileName);
}

void TestFiles::directoryAppendAndCreate()
{
    // The trailing backslash is converted and dropped. Append then adds the two segments and
    // normalises the second one's backslashes and trailing slash, giving tmp, then the first
    // segment, then Downloads, with no trailing slash.
    CZorvaDirectoryPath dir(tmp() + QStringLiteral("\\"));
    dir.Append(CAtlString(L"ZORVA Technologies")).Append(CAtlString(L"\\Downloads\\"));
    QCOMPARE(dir.ToQString(), tmp() + QStringLiteral("/ZORVA Technologies/Downloads"));
    // Neither new level exists yet, so CreateDirectory must create both at once.
    QVERIFY(!dir.DirectoryExists());
    QVERIFY(CDirectoryManipulator::CreateDirectory(dir));
    QVERIFY(dir.DirectoryExists());
    // File joins a name onto the directory with a single slash.
    QVERIFY(dir.File(CAtlString(L"x")).ToQString().endsWith(QStringLiteral("/Downloads/x")));
    // The temporary-directory path must equal Qt's own temporary path.
    QCOMPARE(CZorvaDirectoryPath::GetTempDirectoryPath().ToQString(), QDir::tempPath());

    QFile f(dir.ToQString() + QStringLiteral("/file"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const CZorvaFilePath file(f.fileName());
    QVERIFY(file.FileExists());
    QVERIFY(!file.IsDirectory());
    // A file path built from a directory is reported as a directory, while the plain file above is
    // not, so IsDirectory depends on the filesystem rather than on how the path is written.
    QVERIFY(CZorvaFilePath(dir.GetPath()).IsDirectory());
}

void TestFiles::removeDirectoryNeverFollowsLinks()
{
    // Someone else's folder with a file that must survive.
    const QString victim = tmp() + QStringLiteral("/victim");
    QVERIFY(QDir().mkpath(victim));
    QFile keep(victim + QStringLiteral("/keep"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();

    // Our folder holds a link to it, and a link stands in the place of a second folder.
    const QString ours = tmp() + QStringLiteral("/ours");
    QVERIFY(QDir().mkpath(ours + QStringLiteral("/sub")));
    QVERIFY(QFile::link(victim, ours + QStringLiteral("/sub/link")));
    const QString planted = tmp() + QStringLiteral("/planted");
    QVERIFY(QFile::link(victim, planted));

    // Removing ours must delete the link inside it, not descend into victim through it.
    QVERIFY(CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(ours)));
    QVERIFY(!QFileInfo::exists(ours));
    // When the given directory is itself a link, the link goes away, its target is left alone, and
    // the call still reports success.
    QVERIFY(CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(planted)));
    QVERIFY(!QFileInfo(planted).isSymLink());
    // The file in victim surviving both removals shows that neither link was followed.
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/keep")));
    // Nothing there is not a failure.
    QVERIFY(CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(ours)));
}

void TestFiles::readFileIntoBuffer()
{
    const QString path = tmp() + QStringLiteral("/data.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The content contains a NUL, so a reader that stopped at the first NUL would return 2 bytes
    // instead of 5.
    f.write(QByteArray("ab\0cd", 5));
    f.close();

    std::unique_ptr<unsigned char[]> buffer;
    // ReadFileIntoBuffer allocates the buffer itself and returns the byte count as a long.
    QCOMPARE(CFileManipulator::ReadFileIntoBuffer(CZorvaFilePath(path), buffer), 5L);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.get()), 5), QByteArray("ab\0cd", 5));
    // One extra zero byte follows the data, so the buffer can also be read as a C string.
    QCOMPARE(buffer[5], 0);

    CAtlStringA text;
    QVERIFY(CFileManipulator::ReadAsciiFileIntoAsciiString(CZorvaFilePath(path), text));
    // The ASCII reader keeps the embedded NUL as well, giving a length of 5, not 2.
    QCOMPARE(text.GetLength(), 5);
    // A missing file gives -1 and a directory read as a file fails.
    QCOMPARE(CFileManipulator::ReadFileIntoBuffer(CZorvaFilePath(path + QStringLiteral("x")), buffer), -1L);
    QVERIFY(!CFileManipulator::ReadAsciiFileIntoAsciiString(CZorvaFilePath(tmp()), text));
}

void TestFiles::tinyXmlHelper_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("rootValue");
    // Each row is written to a file and loaded. result is 0 on success or a TiXmlHelper error
    // code, and rootValue is the decoded X attribute of the root element.
    QTest::newRow("utf8 attribute") << QByteArray("<L X=\"\xC3\xA9\"><a/></L>") << 0 << QStringLiteral("\u00E9");
    QTest::newRow("with declaration") << QByteArray("<?xml version=\"1.0\"?>\n<L X=\"1\"/>") << 0 << "1";
    QTest::newRow("unterminated") << QByteArray("<L X=\"1\"><a>") << int(TiXmlHelper::InvalidData) << "";
    QTest::newRow("empty") << QByteArray() << int(TiXmlHelper::InvalidData) << "";
    // The explicit length of 5 keeps the leading NUL, where the C-string constructor would stop.
    QTest::newRow("binary") << QByteArray("\x00\xFF\xFE<<", 5) << int(TiXmlHelper::InvalidData) << "";
    // A UTF-8 byte-order mark is accepted, and the four-byte sequence decodes to one character
    // outside the Basic Multilingual Plane.
    QTest::newRow("byte-order mark, four-byte sequence")
        << QByteArray("\xEF\xBB\xBF<L X=\"\xF0\x9F\x98\x80\"/>") << 0 << QStringLiteral("\U0001F600");
    // TinyXML skips the length a lead byte announces, over the terminating NUL and beyond.
    QTest::newRow("truncated at the end") << QByteArray("<a>\xF0\x90") << int(TiXmlHelper::InvalidData) << "";
    // The explicit length of 11 keeps the NULs inside the content, so the lead byte announces more
    // bytes than come before the NUL.
    QTest::newRow("truncated before a NUL")
        << QByteArray("<a>\xF0\0\0\0</a>", 11) << int(TiXmlHelper::InvalidData) << "";
    // This row and the next two require rejection of an overlong encoding, an encoded surrogate
    // and a code point above U+10FFFF.
    QTest::newRow("overlong") << QByteArray("<L X=\"\xC0\xAF\"/>") << int(TiXmlHelper::InvalidData) << "";
    QTest::newRow("surrogate") << QByteArray("<L X=\"\xED\xB0\x80\"/>") << int(TiXmlHelper::InvalidData) << "";
    QTest::newRow("beyond U+10FFFF") << QByteArray("<L X=\"\xF4\x90\x80\x80\"/>") << int(TiXmlHelper::InvalidData)
                                     << "";
}

void TestFiles::tinyXmlHelper()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QString, rootValue);
    const QString path = tmp() + QStringLiteral("/doc.xml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    boost::shared_ptr<TiXmlDocument> doc;
    QCOMPARE(TiXmlHelper::InitializeTiXmlDocumentFromFile(CAtlString(path), doc), result);
    // Even on failure the helper leaves a document object behind, so doc is non-null for every
    // row.
    QVERIFY(doc);
    if (result == 0)
        QCOMPARE(QString::fromUtf8(doc->RootElement()->Attribute("X")), rootValue);
    // A path that does not exist gives FileNotFound, which is distinct from InvalidData.
    QCOMPARE(TiXmlHelper::InitializeTiXmlDocumentFromFile(CAtlString(path + QStringLiteral(".none")), doc),
             int(TiXmlHelper::FileNotFound));
}

void TestFiles::checkedParseEncodings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("value");
    const int utf8 = TIXML_ENCODING_UTF8;
    const int detect = TIXML_ENCODING_UNKNOWN;
    // Each row gives the encoding passed to ParseText, whether parsing must succeed, and the raw
    // bytes expected in attribute X, which keep the input bytes unconverted.
    QTest::newRow("utf-8") << QByteArray("<L X=\"\xC3\xA9\"/>") << utf8 << true << QByteArray("\xC3\xA9");
    QTest::newRow("utf-8 detected") << QByteArray("<L X=\"\xC3\xA9\"/>") << detect << true << QByteArray("\xC3\xA9");
    // When UTF-8 is required, a lone byte that is not valid UTF-8 fails the parse.
    QTest::newRow("latin-1 where utf-8 is wanted") << QByteArray("<L X=\"\xE9\"/>") << utf8 << false << QByteArray();
    // Text that never claims to be UTF-8 is 8-bit text, byte for byte.
    QTest::newRow("latin-1 undeclared") << QByteArray("<L X=\"\xE9\"/>") << detect << true << QByteArray("\xE9");
    QTest::newRow("latin-1 declared") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><L X=\"\xE9\"/>")
                                      << detect << true << QByteArray("\xE9");
    // A declaration naming utf-8 makes the same byte invalid.
    QTest::newRow("latin-1 declared as utf-8")
        << QByteArray("<?xml version='1.0' encoding='utf-8'?><L X=\"\xE9\"/>") << detect << false << QByteArray();
    // A declaration without an encoding is treated like a UTF-8 document, so the byte is rejected.
    QTest::newRow("latin-1, declaration without encoding")
        << QByteArray("<?xml version=\"1.0\"?><L X=\"\xE9\"/>") << detect << false << QByteArray();
    // A byte-order mark also commits the text to UTF-8.
    QTest::newRow("latin-1 after a byte-order mark")
        << QByteArray("\xEF\xBB\xBF<L X=\"\xE9\"/>") << detect << false << QByteArray();
    QTest::newRow("truncated, undeclared") << QByteArray("<L X=\"1\">\xF0") << detect << false << QByteArray();
}

void TestFiles::checkedParseEncodings()
{
    QFETCH(QByteArray, content);
    QFETCH(int, encoding);
    QFETCH(bool, ok);
    QFETCH(QByteArray, value);
    // Exactly as long as the text, so that reading past its end is caught by the sanitizers.
    std::unique_ptr<char[]> text(new char[size_t(content.size()) + 1]);
    // Copies the terminating NUL too, so ParseText receives a C string.
    std::memcpy(text.get(), content.constData(), size_t(content.size()) + 1);
    TiXmlDocument doc;
    QCOMPARE(TiXmlHelper::ParseText(doc, text.get(), TiXmlEncoding(encoding)), ok);
    // ParseText's return value must agree with the document's own error flag.
    QCOMPARE(doc.Error(), !ok);
    if (ok)
        QCOMPARE(QByteArray(doc.RootElement()->Attribute("X")), value);
}

void TestFiles::xmlWriterStatusFileShape()
{
    auto writer = IZORVAXMLWriter::CreateZORVAXMLWriterOnString();
    QVERIFY(writer);
    // The true argument requests standalone="yes" in the declaration, as the expected output
    // shows.
    QVERIFY(writer->WriteStartDocument(true));
    QVERIFY(writer->WriteStartElement(CAtlString(L"Language")));
    QVERIFY(writer->WriteStartElement(CAtlString(L"add")));
    QVERIFY(writer->WriteAttributeString(CAtlString(L"key"), CAtlString(L"Language")));
    QVERIFY(writer->WriteAttributeString(CAtlString(L"value"), CAtlString(L"Fran\u00E7ais")));
    QVERIFY(writer->WriteEndElement());
    QVERIFY(writer->WriteEndDocument());
    // An element that has only attributes is closed as an empty-element tag, and non-ASCII text is
    // written as UTF-8 bytes. The literal is split so that the hex escape does not swallow the
    // letters after it.
    QCOMPARE(QByteArray(writer->GetXMLString().GetString()),
             QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                        "<Language><add key=\"Language\" value=\"Fran\xC3\xA7"
                        "ais\"/></Language>"));
}

void TestFiles::xmlWriterEscapesAndRefuses()
{
    auto writer = IZORVAXMLWriter::CreateZORVAXMLWriterOnString();
    writer->WriteStartElement(CAtlString(L"r"));
    // All five XML special characters are escaped in attribute values, and the \x01 control
    // character is dropped, as the expected output shows.
    QVERIFY(writer->WriteAttributeString(CAtlString(L"v"), CAtlString(L"<a & \"b\" 'c'>\x01")));
    // WriteString closes the open start tag, which is why the attribute after it is refused.
    QVERIFY(writer->WriteString(CAtlString(L"x<y")));
    QVERIFY(!writer->WriteAttributeString(CAtlString(L"late"), CAtlString(L"1"))); // start tag already closed
    // An element name containing a space is refused.
    QVERIFY(!writer->WriteStartElement(CAtlString(L"bad name")));
    writer->WriteEndDocument();
    // WriteEndDocument has already closed r, so no element is left to end.
    QVERIFY(!writer->WriteEndElement());
    const QByteArray xml(writer->GetXMLString().GetString());
    QCOMPARE(xml, QByteArray("<r v=\"&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;\">x&lt;y</r>"));

    // What the writer produced parses back to the same value.
    TiXmlDocument doc;
    // Passing UTF-8 explicitly parses the writer's bytes exactly as they stand.
    doc.Parse(xml.constData(), nullptr, TIXML_ENCODING_UTF8);
    QVERIFY(!doc.Error());
    // The parsed value has no \x01, confirming that the writer removed the character rather than
    // escaping it.
    QCOMPARE(QByteArray(doc.RootElement()->Attribute("v")), QByteArray("<a & \"b\" 'c'>"));
}

ZR_TEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
