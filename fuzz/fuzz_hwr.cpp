// The two handwriting catalogues of a folder. The first input byte says where the rest is
// split: the first part becomes "hwrlanguages.xml", the second "hwrcompatibility.xml".
#include "hwr/CHWRLanguages.h"

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString folder = FuzzSupport::scratch();
    if (size == 0)
        return 0;
    const QByteArray rest = FuzzSupport::bytes(data + 1, size - 1);
    const qsizetype split = rest.size() * data[0] / 256;
    if (!FuzzSupport::write(folder + QStringLiteral("/hwrlanguages.xml"), rest.left(split)) ||
        !FuzzSupport::write(folder + QStringLiteral("/hwrcompatibility.xml"), rest.mid(split)))
        return 0;
    const CAtlString where(folder);
    CHWRCompatible compatible(where);
    compatible.ReadLanguagesXml(where);
    (void)compatible.IsValid();
    (void)static_cast<const CHWRLanguages&>(compatible).IsValid();
    CAtlArray<std::uint32_t> ids;
    ids.Add(0x409);
    ids.Add(0x40C);
    compatible.CalculateShow2User(ids, true);
    std::uint32_t hwr = 0;
    compatible.Find(0x40C, hwr);
    const CHWRLanguages::ITEM* item = nullptr;
    compatible.FindItem(hwr, item);
    return 0;
}
