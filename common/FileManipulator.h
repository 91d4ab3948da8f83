#pragma once

#include "common/AtlString.h"
#include "common/ZorvaPath.h"

#include <memory>

class CDirectoryManipulator
{
public:
    // The folder and its missing parents; true when it exists afterwards.
    static bool CreateDirectory(const CZorvaDirectoryPath& folder);
    // The folder and everything below it. Symbolic links are removed, never followed, also
    // when the folder itself is a link. A folder that does not exist counts as removed.
    static bool RemoveDirectoryAndContents(const CZorvaDirectoryPath& folder);
};

class CFileManipulator
{
public:
    // Reads the whole file into a new buffer (one extra NUL byte after the data, so text
    // can be handed to C parsers); returns the data length, or -1 when it cannot be read.
    static long ReadFileIntoBuffer(const CZorvaFilePath& file, std::unique_ptr<unsigned char[]>& buffer);
    static bool ReadAsciiFileIntoAsciiString(const CZorvaFilePath& file, CAtlStringA& text);
};
