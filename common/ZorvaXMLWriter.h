#pragma once
// A small forward-only XML writer that builds the document in memory.

#include "common/AtlString.h"

#include <memory>

class IZORVAXMLWriter
{
public:
    virtual ~IZORVAXMLWriter() = default;

    // <?xml version="1.0" encoding="UTF-8"?>, with standalone="yes" when asked.
    virtual bool WriteStartDocument(bool standalone) = 0;
    virtual bool WriteStartElement(const CAtlString& name) = 0;
    // Only valid directly after WriteStartElement or another attribute.
    virtual bool WriteAttributeString(const CAtlString& name, const CAtlString& value) = 0;
    virtual bool WriteString(const CAtlString& text) = 0;
    // An element without content is closed as an empty element ("/>").
    virtual bool WriteEndElement() = 0;
    // Closes every element still open.
    virtual bool WriteEndDocument() = 0;
    // The document so far, UTF-8 encoded.
    virtual CAtlStringA GetXMLString() const = 0;

    // Null only when the writer cannot be created.
    static std::unique_ptr<IZORVAXMLWriter> CreateZORVAXMLWriterOnString();
};

// Escapes &, <, >, " and ' and writes control characters that XML 1.0 cannot hold as nothing.
CAtlString EscapeXmlText(const CAtlString& text);
