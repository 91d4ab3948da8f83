/*
 * Keeps header fields as an ordered list of name and value pairs searched case-insensitively, and
 * sets validity for requests from the method and for responses from the status.
 */
#include "downloader/QHttpHeader.h"

QString QHttpHeader::value(const QString& key) const
{
    for (const auto& [k, v] : m_values) {
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return QString();
}

bool QHttpHeader::hasKey(const QString& key) const
{
    for (const auto& pair : m_values) {
        if (pair.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void QHttpHeader::setValue(const QString& key, const QString& value)
{
    // Removing and then appending moves the key to the end of the list, behind every other field.
    removeValue(key);
    addValue(key, value);
}

void QHttpHeader::addValue(const QString& key, const QString& value)
{
    m_values.append({key, value});
}

void QHttpHeader::removeValue(const QString& key)
{
    m_values.removeIf(
        [&key](const QPair<QString, QString>& p) { return p.first.compare(key, Qt::CaseInsensitive) == 0; });
}

qint64 QHttpHeader::contentLength() const
{
    // Surrounding spaces are trimmed first; an absent or non-numeric value such as "12a" gives 0.
    return value(QStringLiteral("content-length")).trimmed().toLongLong();
}

QHttpRequestHeader::QHttpRequestHeader(const QString& method, const QString& path, int major, int minor)
    : m_method(method), m_path(path), m_major(major), m_minor(minor)
{
    m_valid = !method.isEmpty();
}

QHttpResponseHeader::QHttpResponseHeader(int statusCode, const QString& reasonPhrase)
    : m_status(statusCode), m_reason(reasonPhrase)
{
    // The default status 0 leaves a response invalid.
    m_valid = statusCode > 0;
}
