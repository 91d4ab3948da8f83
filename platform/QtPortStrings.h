#pragma once
// Conversions between the three string types in use: QString, UTF-8 std::string and CAtlString.

#include "common/AtlString.h"

#include <QString>

#include <string>

namespace QtPort {

// UTF-8 bytes of the text, up to the first NUL.
std::string ConvertQStringToStdString(const QString& text);
// The string up to its first NUL, decoded as UTF-8.
QString ConvertStdStringToQString(const std::string& text);
CAtlString ConvertQStringToCAtlString(const QString& text);
QString ConvertCAtlStringToQString(const CAtlString& text);
CAtlString ConvertStdStringToCAtlString(const std::string& text);
std::string ConvertCAtlStringToStdString(const CAtlString& text);

} // namespace QtPort
