// The signed-digest list of a host folder and gpgv's status lines: the input is the list and
// the status text separated by the first NUL. Every accepted line must give a name and a
// 64-digit lower-case digest.
#include "downloader/CUpdateVerifier.h"

#include "fuzz/FuzzSupport.h"

using QtDownloader::CUpdateVerifier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    CUpdateVerifier::Sums sums;
    QString why;
    const bool listed = CUpdateVerifier::ParseSums(split < 0 ? input : input.left(split), &sums, &why);
    if (listed == sums.empty())
        __builtin_trap();
    for (const auto& entry : sums) {
        if (entry.first.isEmpty() || entry.second.size() != 64 || entry.second != entry.second.toLower())
            __builtin_trap();
    }
    // A refusal always says why, an acceptance never does.
    QString reason;
    const bool accepted = CUpdateVerifier::StatusAccepts(split < 0 ? QByteArray() : input.mid(split + 1), &reason);
    if (accepted != reason.isEmpty())
        __builtin_trap();
    return 0;
}
