#include "languages/CXmlLanguageParser.h"

#include "common/TiXmlHelper.h"
#include "languages/LanguagesLog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <tinyxml.h>

namespace {

CXmlLanguageParser::UrlReader& urlReader()
{
    static CXmlLanguageParser::UrlReader reader;
    return reader;
}

} // namespace

QString LanguagesTr(const char* text)
{
    return QCoreApplication::translate("CXmlLanguageParser", text);
}

void CXmlLanguageParser::SetUrlReader(UrlReader reader)
{
    urlReader() = std::move(reader);
}

bool CXmlLanguageParser::HasUrlReader()
{
    return bool(urlReader());
}

bool CXmlLanguageParser::read(const QUrl& url)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QString error;
    if (!urlReader()) {
        m_error = LanguagesTr("Downloads are not available.");
        return false;
    }
    if (!urlReader()(url, &buffer, &error)) {
        m_error = error;
        return false;
    }
    m_content = buffer.data();
    buffer.close();
    return parseContent();
}

bool CXmlLanguageParser::read(QIODevice* device)
{
    if (!device)
        return false;
    m_content = device->readAll();
    return parseContent();
}

bool CXmlLanguageParser::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = LanguagesTr("Could not open %1.").arg(path);
        return false;
    }
    return read(&file);
}

bool CXmlLanguageParser::write(const QString& path)
{
    // Written beside and renamed: a crash or a full disk leaves the previous file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcLanguages) << "cannot write" << path << file.errorString();
        m_error = LanguagesTr("Could not open %1.").arg(path);
        return false;
    }
    if (!write(static_cast<QIODevice*>(&file))) {
        qCWarning(lcLanguages) << "cannot write" << path << m_error;
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCWarning(lcLanguages) << "cannot save" << path << file.errorString();
        m_error = LanguagesTr("Could not write the content.");
        return false;
    }
    return true;
}

bool CXmlLanguageParser::write(QIODevice* device)
{
    if (!device || device->write(m_content) != m_content.size()) {
        m_error = LanguagesTr("Could not write the content.");
        return false;
    }
    return true;
}

bool CXmlLanguageParser::parseContent()
{
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument doc;
    // TinyXML wants NUL-terminated text; QByteArray always is.
    if (!TiXmlHelper::ParseText(doc, m_content.constData()))
        qCWarning(lcLanguages) << "Could not parse the XML document:" << doc.ErrorDesc();
    return parse(doc.Error() ? nullptr : doc.FirstChildElement());
}
