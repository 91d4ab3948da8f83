#pragma once

#include "common/AtlString.h"

#include <boost/shared_ptr.hpp>

#include <tinyxml.h>

namespace TiXmlHelper {

enum Result
{
    Success = 0,
    FileNotFound = 2, // missing or unreadable file
    InvalidData = 13, // the bytes do not parse as XML
};

// The one way bytes from a file or the network reach TinyXML. TinyXML trusts the lengths
// that UTF-8 lead bytes announce and reads past the end of text that ends inside a
// sequence, so text is checked first: text that must be UTF-8 (asked for, or declared by
// a byte-order mark or the XML declaration) and is not, is refused without parsing, with
// an error set on doc; other text that is not UTF-8 is parsed as the legacy 8-bit text
// TinyXML would take it for. text ends at its first NUL, as TinyXML reads it. Returns
// true when the document parsed without error.
bool ParseText(TiXmlDocument& doc, const char* text, TiXmlEncoding encoding = TIXML_ENCODING_UTF8);

// Whether the NUL-terminated text is well-formed UTF-8: no truncated sequence, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(const char* text);

// Loads the file and parses it as UTF-8 XML into a new document (replacing whatever doc
// held). 0 on success; on failure doc still holds a document with the parser's error.
int InitializeTiXmlDocumentFromFile(const CAtlString& path, boost::shared_ptr<TiXmlDocument>& doc);

} // namespace TiXmlHelper
