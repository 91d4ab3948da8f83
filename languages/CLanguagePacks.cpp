/*
 * Parses a catalogue whose root gives a version and a required download URL and whose children
 * become entries that look for their status files in m_dir. Adopt() takes a newer catalogue's
 * parsed data and document text, reprinting that text with this catalogue's URL when the two URLs
 * differ.
 */
#include "languages/CLanguagePacks.h"

#include "common/TiXmlHelper.h"
#include "languages/LanguagesLog.h"

#include <tinyxml.h>

CLanguagePacks::CLanguagePacks(const QDir& dir) : m_dir(dir) {}

bool CLanguagePacks::parse(TiXmlElement* root)
{
    if (!root) {
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    // A missing Version is not an error; only URL is required.
    const char* version = root->Attribute("Version");
    m_version.SetVersion(CAtlString(QString::fromUtf8(version ? version : "")));
    const char* url = root->Attribute("URL");
    m_url = QString::fromUtf8(url ? url : "");
    if (m_url.isEmpty()) {
        m_error = LanguagesTr("The required URL attribute is missing.");
        return false;
    }
    // Pack names can then be appended directly: ".../packs" becomes ".../packs/".
    if (!m_url.endsWith(u'/'))
        m_url += u'/';
    // If a later entry fails, m_list keeps the entries parsed before it.
    m_list.clear();
    for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (!CLanguageEntry::HasPlainNames(child))
            continue;
        CLanguageEntry entry(m_dir);
        if (!entry.parse(child)) {
            m_error = entry.m_error;
            return false;
        }
        m_list.append(entry);
    }
    return true;
}

bool CLanguagePacks::Adopt(const CLanguagePacks& newer)
{
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument doc;
    if (!TiXmlHelper::ParseText(doc, newer.m_content.constData()) || !doc.RootElement()) {
        qCWarning(lcLanguages) << "cannot rewrite the newer catalogue:" << doc.ErrorDesc();
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    if (m_url == newer.m_url) {
        m_content = newer.m_content;
    } else {
        qCInfo(lcLanguages) << "the newer catalogue names the URL" << newer.m_url << "; keeping" << m_url;
        // Reprinting may change the document's layout as well as its URL.
        doc.RootElement()->SetAttribute("URL", m_url.toUtf8().constData());
        TiXmlPrinter printer;
        doc.Accept(&printer);
        m_content = QByteArray(printer.CStr(), qsizetype(printer.Size()));
    }
    m_version = newer.m_version;
    m_list = newer.m_list;
    return true;
}
