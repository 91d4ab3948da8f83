#pragma once
// File and folder paths as the shared code passes them around: backslashes are accepted
// and turned into slashes, and one trailing separator is dropped.

#include "common/AtlString.h"

class CZorvaFilePath
{
public:
    CZorvaFilePath() = default;
    explicit CZorvaFilePath(const CAtlString& path);
    explicit CZorvaFilePath(const QString& path);

    const CAtlString& GetPath() const { return m_path; }
    QString ToQString() const { return m_path.ToQString(); }
    CAtlString GetFileName() const;
    bool IsEmpty() const { return m_path.IsEmpty(); }

    // Something (file, folder or anything else) exists at the path; links are followed.
    bool FileExists() const;
    bool IsDirectory() const;

private:
    CAtlString m_path;
};

class CZorvaDirectoryPath
{
public:
    CZorvaDirectoryPath() = default;
    explicit CZorvaDirectoryPath(const CAtlString& path);
    explicit CZorvaDirectoryPath(const QString& path);

    const CAtlString& GetPath() const { return m_path; }
    QString ToQString() const { return m_path.ToQString(); }
    bool IsEmpty() const { return m_path.IsEmpty(); }

    // Appends one folder or file name (or a relative path) with a single separator.
    CZorvaDirectoryPath& Append(const CAtlString& name);
    CZorvaDirectoryPath Appended(const CAtlString& name) const;
    CZorvaFilePath File(const CAtlString& name) const;

    bool DirectoryExists() const;
    // Creates the folder and its missing parents; true when it exists afterwards.
    bool CreateDirectoryPath() const;

    // The process's temporary folder (TMPDIR, else /tmp).
    static CZorvaDirectoryPath GetTempDirectoryPath();

private:
    CAtlString m_path;
};

CAtlString NormalizeZorvaPath(const CAtlString& path);
