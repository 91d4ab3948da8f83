#pragma once

#include "common/AtlString.h"
#include "common/ZorvaPath.h"

#include <QtGlobal>

class CZipHelper
{
public:
    // Unpacks every entry of the archive below folder (created when missing). The archive
    // may come from the network and this may run as root, so the whole archive is checked
    // before anything is written: an entry with an absolute path or a ".." component, a
    // symbolic link whose target is absolute or has a ".." component, or declared sizes
    // beyond the limits below fail the call. Entries are unpacked into a staging folder
    // beside folder and moved into place only when all of them were unpacked, so a failure
    // leaves nothing new behind. An entry that yields more bytes than it declares fails.
    // Set-id bits and group and other write permission are dropped, and the umask applies.
    // On failure error (when given) says why.
    static bool UnzipToFolder(const CZorvaFilePath& zipFile, const CZorvaDirectoryPath& folder,
                              CAtlString* error = nullptr);

    // What one archive may unpack: the sum of its entries' declared sizes, and that sum
    // divided by the size of the archive file (checked above ratioFloor bytes only, so
    // that small archives of very repetitive data still unpack).
    struct Limits
    {
        quint64 maxTotalSize = quint64(4) << 30;
        quint64 maxRatio = 100;
        quint64 ratioFloor = quint64(1) << 20;
        // Empty entries pass the size checks; each still costs a file and an inode.
        quint64 maxEntries = 10000;
    };
    static Limits limits();
    static void setLimits(const Limits& limits);
};
