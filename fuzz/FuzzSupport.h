#pragma once
// Shared pieces of the fuzz targets: a private scratch folder for the run and whole-file writes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// A folder of its own for the whole run, removed when the process ends.
inline QString scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zr-fuzz-XXXXXX"));
    return dir.path();
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline bool write(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace FuzzSupport
