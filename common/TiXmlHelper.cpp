#include "common/TiXmlHelper.h"

#include "common/CommonLog.h"
#include "common/FileManipulator.h"

#include <QByteArray>

#include <cstring>
#include <memory>

namespace {

// Whether the text announces itself as UTF-8, so that TinyXML would switch to UTF-8 while
// parsing: a byte-order mark, or a leading XML declaration without an encoding or with UTF-8.
bool declaresUtf8(const char* text)
{
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        return true;
    const QByteArray head = QByteArray(text, qsizetype(qstrnlen(text, 512))).trimmed();
    if (!head.startsWith("<?xml"))
        return false;
    const qsizetype end = head.indexOf("?>");
    const QByteArray declaration = head.left(end < 0 ? head.size() : end).toLower();
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    qsizetype open = at;
    while (open < declaration.size() && declaration.at(open) != '"' && declaration.at(open) != '\'')
        ++open;
    if (open >= declaration.size())
        return true;
    const qsizetype close = declaration.indexOf(declaration.at(open), open + 1);
    const QByteArray value = declaration.mid(open + 1, close < 0 ? -1 : close - open - 1);
    return value.isEmpty() || value == "utf-8" || value == "utf8";
}

} // namespace

bool TiXmlHelper::IsValidUtf8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false; // a continuation byte without a lead, or a lead of five bytes or more
        }
        // A NUL is not a continuation byte, so a sequence cut short by the end stops here.
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

bool TiXmlHelper::ParseText(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding)
{
    if (!text)
        text = "";
    if (!IsValidUtf8(text)) {
        if (encoding == TIXML_ENCODING_UTF8 || (encoding == TIXML_ENCODING_UNKNOWN && declaresUtf8(text))) {
            qCWarning(lcCommon) << "Refusing XML that is not valid UTF-8 in"
                                << (*doc.Value() ? doc.Value() : "data read into memory");
            doc.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, encoding);
            return false;
        }
        // Undeclared 8-bit text: never let TinyXML switch to UTF-8 halfway through it.
        encoding = TIXML_ENCODING_LEGACY;
    }
    doc.Parse(text, nullptr, encoding);
    return !doc.Error();
}

int TiXmlHelper::InitializeTiXmlDocumentFromFile(const CAtlString& path, boost::shared_ptr<TiXmlDocument>& doc)
{
    doc.reset(new TiXmlDocument(path.ToQString().toStdString()));
    std::unique_ptr<unsigned char[]> buffer;
    const long length = CFileManipulator::ReadFileIntoBuffer(CZorvaFilePath(path), buffer);
    if (length < 0) {
        qCWarning(lcCommon) << "Could not read XML file" << path.ToQString();
        return FileNotFound;
    }
    // The buffer is NUL-terminated; a NUL inside the data simply ends the document early.
    if (!ParseText(*doc, reinterpret_cast<const char*>(buffer.get())) || !doc->RootElement()) {
        qCWarning(lcCommon) << "Could not parse XML file" << path.ToQString() << doc->ErrorDesc();
        return InvalidData;
    }
    return Success;
}
