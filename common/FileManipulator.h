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
    // The folder's path with every link resolved, when nobody but root and this process's
    // user can rename or replace anything along it: each folder from "/" down is owned by
    // one of them and is not writable by group or others unless it is sticky (as /tmp is).
    // Empty otherwise, or when the folder does not exist. A process running as root must
    // not work below a folder another user could swap.
    static QString TrustedFolderPath(const QString& folder);
};

class CFileManipulator
{
public:
    // Reads the whole file into a new buffer (one extra NUL byte after the data, so text
    // can be handed to C parsers); returns the data length, or -1 when it cannot be read.
    static long ReadFileIntoBuffer(const CZorvaFilePath& file, std::unique_ptr<unsigned char[]>& buffer);
    static bool ReadAsciiFileIntoAsciiString(const CZorvaFilePath& file, CAtlStringA& text);
};
