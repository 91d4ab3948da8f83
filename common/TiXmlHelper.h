#pragma once

#include "AtlString.h"

#include <boost/shared_ptr.hpp>

class TiXmlDocument;

namespace TiXmlHelper {

enum Result
{
    Success = 0,
    FileNotFound = 2, // missing or unreadable file
    InvalidData = 13, // the bytes do not parse as XML
};

// Loads the file and parses it as UTF-8 XML into a new document (replacing whatever doc
// held). 0 on success; on failure doc still holds a document with the parser's error.
int InitializeTiXmlDocumentFromFile(const CAtlString& path, boost::shared_ptr<TiXmlDocument>& doc);

} // namespace TiXmlHelper
