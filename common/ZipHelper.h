#pragma once

#include "AtlString.h"
#include "ZorvaPath.h"

class CZipHelper
{
public:
    // Unpacks every entry of the archive below folder (created when missing). The archive
    // may come from the network and this may run as root, so the whole archive is checked
    // before anything is written: an entry with an absolute path or a ".." component, or a
    // symbolic link whose target is absolute or has a ".." component, fails the call and
    // nothing is unpacked. Set-id bits are dropped. On failure error (when given) says why.
    static bool UnzipToFolder(const CZorvaFilePath& zipFile, const CZorvaDirectoryPath& folder,
                              CAtlString* error = nullptr);
};
