#include "TiXmlHelper.h"

#include "FileManipulator.h"

#include <tinyxml.h>

#include <memory>

int TiXmlHelper::InitializeTiXmlDocumentFromFile(const CAtlString& path, boost::shared_ptr<TiXmlDocument>& doc)
{
    doc.reset(new TiXmlDocument(path.ToQString().toStdString()));
    std::unique_ptr<unsigned char[]> buffer;
    const long length = CFileManipulator::ReadFileIntoBuffer(CZorvaFilePath(path), buffer);
    if (length < 0)
        return FileNotFound;
    // The buffer is NUL-terminated; a NUL inside the data simply ends the document early.
    doc->Parse(reinterpret_cast<const char*>(buffer.get()), nullptr, TIXML_ENCODING_UTF8);
    if (doc->Error() || !doc->RootElement())
        return InvalidData;
    return Success;
}
