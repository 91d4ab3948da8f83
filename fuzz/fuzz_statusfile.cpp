// A per-language status file ("<Code>.xml" beside the catalogue), read for a catalogue entry
// whose code names it, then written back from what was read.
#include "languages/CLanguageEntry.h"

#include "fuzz/FuzzSupport.h"

#include <QBuffer>

#include <tinyxml.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString folder = FuzzSupport::scratch();
    if (!FuzzSupport::write(folder + QStringLiteral("/xx.xml"), FuzzSupport::bytes(data, size)))
        return 0;
    TiXmlElement element("Xx");
    element.SetAttribute("ID", "0409");
    element.SetAttribute("Code", "xx");
    CLanguageEntry entry{QDir(folder)};
    if (entry.parse(&element)) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        entry.write(&out);
    }
    return 0;
}
