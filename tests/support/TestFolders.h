#pragma once
// Whole folders in tests: what a folder holds, to compare before and after, and copies of one.

#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

namespace TestFolders {

// Every entry below folder with its contents; folders show as "<dir>", links as "-> target".
inline QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            out[rel] = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            out[rel] = "<dir>";
        else
            out[rel] = TestFiles::read(path);
    }
    return out;
}

// Copies what is below from into to, which must not exist yet; links stay links. False at the first failure.
inline bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString target = to + u'/' + QDir(from).relativeFilePath(path);
        bool ok = false;
        if (info.isSymLink())
            ok = QFile::link(info.symLinkTarget(), target);
        else if (info.isDir())
            ok = QDir().mkpath(target);
        else
            ok = QFile::copy(path, target);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace TestFolders
