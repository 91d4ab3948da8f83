// A language catalogue ("languages.xml") as the host or a product folder may hold it. The
// catalogue's entries read their status files from an empty folder.
#include "common/TiXmlHelper.h"
#include "languages/CLanguagePacks.h"

#include "fuzz/FuzzSupport.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QDir folder(FuzzSupport::scratch());
    QBuffer buffer;
    buffer.setData(FuzzSupport::bytes(data, size));
    buffer.open(QIODevice::ReadOnly);
    CLanguagePacks packs(folder);
    if (packs.read(&buffer)) {
        for (const CLanguageEntry& entry : std::as_const(packs.m_list))
            (void)entry.statusFilePath();
    }
    // The catalogue lister parses local catalogues with the encoding left to detection.
    TiXmlDocument detected;
    TiXmlHelper::ParseText(detected, buffer.data().constData(), TIXML_ENCODING_UNKNOWN);
    return 0;
}
