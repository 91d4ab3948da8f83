// The ".strings" reader: any bytes, as a translation file would hold them.
#include "languages/StringsFile.h"

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto pairs = StringsFile::Parse(FuzzSupport::bytes(data, size));
    qsizetype total = 0;
    for (const auto& [key, value] : pairs)
        total += key.size() + value.size();
    return total < 0;
}
