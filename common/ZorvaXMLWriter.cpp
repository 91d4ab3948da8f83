/*
 * Builds an XML document in memory, one call at a time. WriteStartElement leaves its start tag
 * open for attributes until text, a child element or the element's end closes it. A stack of open
 * element names lets WriteEndElement and WriteEndDocument close elements from the innermost
 * outward. Names are checked, text and attribute values go through EscapeXmlText, and the result
 * is handed out as UTF-8.
 */
#include "common/ZorvaXMLWriter.h"

#include <vector>

namespace {

// Rejects the empty name and any name that holds a space, a control character or one of < > & " '
// = /, since any of these would break the tag. For example, "a b" fails and "item" passes.
bool isValidName(const CAtlString& name)
{
    if (name.IsEmpty())
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const wchar_t c = name[i];
        if (c <= L' ' || c == L'<' || c == L'>' || c == L'&' || c == L'"' || c == L'\'' || c == L'=' || c == L'/')
            return false;
    }
    return true;
}

class CStringXmlWriter final : public IZORVAXMLWriter
{
public:
    bool WriteStartDocument(bool standalone) override
    {
        // A writer takes only one declaration; a second call returns false and writes nothing.
        if (m_started)
            return false;
        m_started = true;
        m_text += L"<?xml version=\"1.0\" encoding=\"UTF-8\"";
        if (standalone)
            m_text += L" standalone=\"yes\"";
        m_text += L"?>";
        return true;
    }

    bool WriteStartElement(const CAtlString& name) override
    {
        if (!isValidName(name))
            return false;
        // A parent's start tag that is still waiting for attributes is finished with ">" before
        // the child's tag begins.
        closeStartTag();
        m_text += L"<";
        m_text += name;
        m_open.push_back(name);
        m_inStartTag = true;
        return true;
    }

    bool WriteAttributeString(const CAtlString& name, const CAtlString& value) override
    {
        // Attributes are accepted only while the start tag is still open, so after text or a child
        // element they return false.
        if (!m_inStartTag || !isValidName(name))
            return false;
        m_text += L" ";
        m_text += name;
        m_text += L"=\"";
        m_text += EscapeXmlText(value);
        m_text += L"\"";
        return true;
    }

    bool WriteString(const CAtlString& text) override
    {
        if (m_open.empty())
            return false;
        closeStartTag();
        m_text += EscapeXmlText(text);
        return true;
    }

    bool WriteEndElement() override
    {
        if (m_open.empty())
            return false;
        // With nothing written since the start tag, element a is closed as "<a/>"; after even an
        // empty WriteString it is closed as "<a></a>".
        if (m_inStartTag) {
            m_text += L"/>";
            m_inStartTag = false;
        } else {
            m_text += L"</";
            m_text += m_open.back();
            m_text += L">";
        }
        m_open.pop_back();
        return true;
    }

    bool WriteEndDocument() override
    {
        // Closes from the innermost element outward: with a and b open and b's start tag still
        // open, this writes "/>" and then "</a>".
        while (!m_open.empty())
            WriteEndElement();
        return true;
    }

    CAtlStringA GetXMLString() const override { return CAtlStringA(m_text.ToQString().toStdString()); }

private:
    void closeStartTag()
    {
        if (m_inStartTag) {
            m_text += L">";
            m_inStartTag = false;
        }
    }

    CAtlString m_text;
    std::vector<CAtlString> m_open;
    bool m_started = false;
    bool m_inStartTag = false;
};

} // namespace

std::unique_ptr<IZORVAXMLWriter> IZORVAXMLWriter::CreateZORVAXMLWriterOnString()
{
    return std::make_unique<CStringXmlWriter>();
}

CAtlString EscapeXmlText(const CAtlString& text)
{
    CAtlString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        case L'\'':
            out += L"&apos;";
            break;
        // Tab, newline and carriage return become character references, so they survive in
        // attribute values, where XML parsers turn literal ones into spaces.
        case L'\t':
            out += L"&#9;";
            break;
        case L'\n':
            out += L"&#10;";
            break;
        case L'\r':
            out += L"&#13;";
            break;
        default:
            // The remaining characters below 0x20, the values 0xD800 to 0xDFFF, 0xFFFE and 0xFFFF
            // are left out of the output.
            if (c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF)
                out += c;
        }
    }
    return out;
}
