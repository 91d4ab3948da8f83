#pragma once
// The ".strings" translation file format: UTF-16 text of quoted key/value pairs.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace StringsFile {

constexpr int kMaxTokenLength = 10239;

// The pairs of a file's bytes, in file order (a later duplicate is listed again). Any input
// is accepted: malformed text ends the current token at the end of the data.
QList<QPair<QString, QString>> Parse(const QByteArray& bytes);

} // namespace StringsFile
