#pragma once
// Small value types for HTTP request and response headers, in the shape the download
// code was written against.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

class QHttpHeader
{
public:
    virtual ~QHttpHeader() = default;

    // Case-insensitive; the first value of the key, or empty text.
    QString value(const QString& key) const;
    bool hasKey(const QString& key) const;
    // Replaces every value of the key with one.
    void setValue(const QString& key, const QString& value);
    void addValue(const QString& key, const QString& value);
    void removeValue(const QString& key);
    QList<QPair<QString, QString>> values() const { return m_values; }

    bool hasContentLength() const { return hasKey(QStringLiteral("content-length")); }
    qint64 contentLength() const;
    bool isValid() const { return m_valid; }

protected:
    QList<QPair<QString, QString>> m_values;
    bool m_valid = false;
};

class QHttpRequestHeader : public QHttpHeader
{
public:
    QHttpRequestHeader() = default;
    QHttpRequestHeader(const QString& method, const QString& path, int major = 1, int minor = 1);
    QString method() const { return m_method; }
    QString path() const { return m_path; }
    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }

private:
    QString m_method;
    QString m_path;
    int m_major = 1;
    int m_minor = 1;
};

class QHttpResponseHeader : public QHttpHeader
{
public:
    QHttpResponseHeader() = default;
    QHttpResponseHeader(int statusCode, const QString& reasonPhrase);
    int statusCode() const { return m_status; }
    QString reasonPhrase() const { return m_reason; }

private:
    int m_status = 0;
    QString m_reason;
};

Q_DECLARE_METATYPE(QHttpResponseHeader)
