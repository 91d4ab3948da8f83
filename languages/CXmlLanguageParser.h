#pragma once
// Base of the language catalogue documents: reads raw bytes from a file, a device or the
// download host, keeps them, and lets the subclass interpret the root element.

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;
class QUrl;
class TiXmlElement;

class CXmlLanguageParser
{
public:
    // Fetches url into device (open for reading and writing); true on success, else false
    // with the reason in error. The downloader module installs the real one.
    using UrlReader = std::function<bool(const QUrl& url, QIODevice* device, QString* error)>;
    static void SetUrlReader(UrlReader reader);
    static bool HasUrlReader();

    // No document is larger: a bigger one is refused before more of it is held in memory.
    static constexpr qint64 kMaxDocumentBytes = 16 * 1024 * 1024;

    CXmlLanguageParser() = default;
    CXmlLanguageParser(const CXmlLanguageParser&) = default;
    CXmlLanguageParser& operator=(const CXmlLanguageParser&) = default;
    virtual ~CXmlLanguageParser() = default;

    virtual bool read(const QUrl& url);
    virtual bool read(QIODevice* device);
    virtual bool read(const QString& path);
    virtual bool write(const QString& path);
    // Writes m_content unchanged.
    virtual bool write(QIODevice* device);
    virtual bool parse(TiXmlElement* element) = 0;

    QString m_error;
    QByteArray m_content;

protected:
    // Parses m_content as UTF-8 XML (whitespace condensed) and hands its root to parse().
    bool parseContent();
};

// Translation in the context the catalogue classes share.
QString LanguagesTr(const char* text);
