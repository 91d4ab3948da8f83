#pragma once
// Names that come from documents, and files replaced inside one folder without following
// links: the folder is opened once and everything below happens relative to its descriptor.

#include <QByteArray>
#include <QString>

namespace FolderFile {

// A plain name: letters, digits, '_', '-' and '.', not starting with a dot, not empty. Such a
// name stays inside the folder it is joined to.
bool IsPlainName(const QString& name);

// Replaces folder/name with bytes: a temporary file beside it (created exclusively, never
// through a link), synced, then renamed over the name. The folder itself must not be a link.
// A file already there keeps its mode, less write access for group and others; a new one
// gets 0644 (less the umask). False with the reason in why when anything fails; the
// previous file is then unchanged.
bool Replace(const QString& folder, const QString& name, const QByteArray& bytes, QString* why = nullptr);

// The same for a path: its folder and its file name.
bool ReplacePath(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// The bytes of folder/name (a regular file reached without a link at its last step), at most
// limit bytes; false when it is missing, unreadable or larger than limit.
bool Read(const QString& path, qint64 limit, QByteArray* bytes, QString* why = nullptr);

// Whether path is a regular file that only its owner can change, the owner being root or
// ourselves, in folders nobody else can change: data of the installation, never something
// another user put there.
bool IsTrustedFile(const QString& path);

} // namespace FolderFile
