/*
 * Keeps file and folder paths in one form, with forward slashes and no trailing slash, and answers
 * existence questions through Qt. Every constructor and Append pass the text through
 * NormalizeZorvaPath, so joins and comparisons see the same shape.
 */
#include "common/ZorvaPath.h"

#include <QDir>
#include <QFileInfo>

CAtlString NormalizeZorvaPath(const CAtlString& path)
{
    CAtlString p = path;
    p.Replace(L'\\', L'/');
    // Only one trailing slash goes, and a lone "/" stays: "a\b/" becomes "a/b".
    if (p.GetLength() > 1 && p[p.GetLength() - 1] == L'/')
        p = p.Left(p.GetLength() - 1);
    return p;
}

CZorvaFilePath::CZorvaFilePath(const CAtlString& path) : m_path(NormalizeZorvaPath(path)) {}

CZorvaFilePath::CZorvaFilePath(const QString& path) : CZorvaFilePath(CAtlString(path)) {}

CAtlString CZorvaFilePath::GetFileName() const
{
    // With no slash ReverseFind gives -1, so the whole path is the name.
    return m_path.Mid(m_path.ReverseFind(L'/') + 1);
}

bool CZorvaFilePath::FileExists() const
{
    return !m_path.IsEmpty() && QFileInfo::exists(ToQString());
}

bool CZorvaFilePath::IsDirectory() const
{
    return !m_path.IsEmpty() && QFileInfo(ToQString()).isDir();
}

CZorvaDirectoryPath::CZorvaDirectoryPath(const CAtlString& path) : m_path(NormalizeZorvaPath(path)) {}

CZorvaDirectoryPath::CZorvaDirectoryPath(const QString& path) : CZorvaDirectoryPath(CAtlString(path)) {}

CZorvaDirectoryPath& CZorvaDirectoryPath::Append(const CAtlString& name)
{
    CAtlString tail = name;
    tail.Replace(L'\\', L'/');
    // Leading slashes are stripped so the name always joins below this folder instead of replacing
    // it: "dir" with "\sub\" becomes "dir/sub".
    while (!tail.IsEmpty() && tail[0] == L'/')
        tail = tail.Mid(1);
    if (tail.IsEmpty())
        return *this;
    if (!m_path.IsEmpty() && m_path[m_path.GetLength() - 1] != L'/')
        m_path += L'/';
    m_path = NormalizeZorvaPath(m_path + tail);
    return *this;
}

CZorvaDirectoryPath CZorvaDirectoryPath::Appended(const CAtlString& name) const
{
    CZorvaDirectoryPath copy(*this);
    copy.Append(name);
    return copy;
}

CZorvaFilePath CZorvaDirectoryPath::File(const CAtlString& name) const
{
    return CZorvaFilePath(Appended(name).GetPath());
}

bool CZorvaDirectoryPath::DirectoryExists() const
{
    return !m_path.IsEmpty() && QFileInfo(ToQString()).isDir();
}

bool CZorvaDirectoryPath::CreateDirectoryPath() const
{
    return !m_path.IsEmpty() && QDir().mkpath(ToQString());
}

CZorvaDirectoryPath CZorvaDirectoryPath::GetTempDirectoryPath()
{
    return CZorvaDirectoryPath(QDir::tempPath());
}
