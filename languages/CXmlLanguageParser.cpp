/*
 * Loads a catalogue document's bytes from a URL through a replaceable fetch function, from a
 * device, or from a file, and refuses documents over kMaxDocumentBytes. The bytes are kept in
 * m_content, parsed with TinyXML, and the root element is handed to the subclass's parse. Reading
 * a path opens the file and defers to the device read. Both writes emit m_content unchanged; the
 * path variant fills a memory buffer and saves it through FolderFile::ReplacePath. Most failures
 * leave a translated message in m_error, but a null device on read does not.
 */
#include "languages/CXmlLanguageParser.h"

#include "common/FolderFile.h"
#include "common/TiXmlHelper.h"
#include "languages/LanguagesLog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <tinyxml.h>

namespace {

// Built on first call; an empty function means no fetcher has been installed, which HasUrlReader
// and read(url) test.
CXmlLanguageParser::UrlReader& urlReader()
{
    static CXmlLanguageParser::UrlReader reader;
    return reader;
}

} // namespace

QString LanguagesTr(const char* text)
{
    return QCoreApplication::translate("CXmlLanguageParser", text);
}

void CXmlLanguageParser::SetUrlReader(UrlReader reader)
{
    urlReader() = std::move(reader);
}

bool CXmlLanguageParser::HasUrlReader()
{
    return bool(urlReader());
}

bool CXmlLanguageParser::read(const QUrl& url)
{
    // The fetcher writes into this in-memory buffer, opened for reading and writing as UrlReader
    // expects.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QString error;
    if (!urlReader()) {
        m_error = LanguagesTr("Downloads are not available.");
        return false;
    }
    if (!urlReader()(url, &buffer, &error)) {
        m_error = error;
        return false;
    }
    // The cap is checked only after the whole download is in memory, and an oversized document is
    // reported as a parse failure.
    if (buffer.size() > kMaxDocumentBytes) {
        qCWarning(lcLanguages) << "the document at" << url.toDisplayString(QUrl::RemoveUserInfo) << "is larger than"
                               << kMaxDocumentBytes << "bytes";
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    m_content = buffer.data();
    buffer.close();
    return parseContent();
}

bool CXmlLanguageParser::read(QIODevice* device)
{
    if (!device)
        return false;
    // Reading one byte past the cap tells an exactly full document apart from a larger one without
    // holding more than cap + 1 bytes.
    const QByteArray bytes = device->read(kMaxDocumentBytes + 1);
    if (bytes.size() > kMaxDocumentBytes) {
        qCWarning(lcLanguages) << "a document is larger than" << kMaxDocumentBytes << "bytes";
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    m_content = bytes;
    return parseContent();
}

bool CXmlLanguageParser::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = LanguagesTr("Could not open %1.").arg(path);
        return false;
    }
    return read(&file);
}

bool CXmlLanguageParser::write(const QString& path)
{
    // Written beside and renamed inside the folder, never through a link: a crash or a full
    // disk leaves the previous file whole, and a link planted in the folder leads nowhere.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!write(static_cast<QIODevice*>(&buffer))) {
        qCWarning(lcLanguages) << "cannot write" << path << m_error;
        return false;
    }
    QString why;
    if (!FolderFile::ReplacePath(path, buffer.data(), &why)) {
        qCWarning(lcLanguages) << "cannot save" << path << why;
        m_error = LanguagesTr("Could not open %1.").arg(path);
        return false;
    }
    return true;
}

bool CXmlLanguageParser::write(QIODevice* device)
{
    // A null device and a short write both count as failure.
    if (!device || device->write(m_content) != m_content.size()) {
        m_error = LanguagesTr("Could not write the content.");
        return false;
    }
    return true;
}

bool CXmlLanguageParser::parseContent()
{
    // Whitespace condensing is a TinyXML global setting, so it also applies to other TinyXML
    // parses in the process.
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument doc;
    // TinyXML wants NUL-terminated text; QByteArray always is.
    if (!TiXmlHelper::ParseText(doc, m_content.constData()))
        qCWarning(lcLanguages) << "Could not parse the XML document:" << doc.ErrorDesc();
    // A parse error only warns; the subclass is still called, with a null element, and its result
    // becomes the result of read.
    return parse(doc.Error() ? nullptr : doc.FirstChildElement());
}
