// Version numbers as catalogues and handwriting documents write them: the input is two
// texts separated by the first NUL, parsed, printed and compared both ways.
#include "languages/CVersion.h"

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const CVersion a(QString::fromUtf8(split < 0 ? input : input.left(split)));
    const CVersion b(QString::fromUtf8(split < 0 ? QByteArray() : input.mid(split + 1)));
    const CVersion again(a.toQString());
    if (again != a || a.Compare(b) != -b.Compare(a))
        __builtin_trap();
    return 0;
}
