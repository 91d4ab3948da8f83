/*
 * Converts text among QString, UTF-8 std::string and CAtlString, and uses QString as the middle
 * step for the two conversions between std::string and CAtlString.
 */
#include "platform/QtPortStrings.h"

#include <cstring>

std::string QtPort::ConvertQStringToStdString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // strlen stops at the first NUL. A QString holding "a", NUL, "b" therefore comes back as the
    // single byte "a", even though utf8 holds three bytes.
    return std::string(utf8.constData(), std::strlen(utf8.constData()));
}

QString QtPort::ConvertStdStringToQString(const std::string& text)
{
    return QString::fromUtf8(text.c_str(), qsizetype(std::strlen(text.c_str())));
}

CAtlString QtPort::ConvertQStringToCAtlString(const QString& text)
{
    return CAtlString(text);
}

QString QtPort::ConvertCAtlStringToQString(const CAtlString& text)
{
    return text.ToQString();
}

CAtlString QtPort::ConvertStdStringToCAtlString(const std::string& text)
{
    return ConvertQStringToCAtlString(ConvertStdStringToQString(text));
}

std::string QtPort::ConvertCAtlStringToStdString(const CAtlString& text)
{
    return ConvertQStringToStdString(ConvertCAtlStringToQString(text));
}
