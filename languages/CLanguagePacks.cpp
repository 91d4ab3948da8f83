#include "languages/CLanguagePacks.h"

#include <tinyxml.h>

CLanguagePacks::CLanguagePacks(const QDir& dir) : m_dir(dir) {}

bool CLanguagePacks::parse(TiXmlElement* root)
{
    if (!root) {
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    const char* version = root->Attribute("Version");
    m_version.SetVersion(CAtlString(QString::fromUtf8(version ? version : "")));
    const char* url = root->Attribute("URL");
    m_url = QString::fromUtf8(url ? url : "");
    if (m_url.isEmpty()) {
        m_error = LanguagesTr("The required URL attribute is missing.");
        return false;
    }
    if (!m_url.endsWith(u'/'))
        m_url += u'/';
    m_list.clear();
    for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        CLanguageEntry entry(m_dir);
        if (!entry.parse(child)) {
            m_error = entry.m_error;
            return false;
        }
        m_list.append(entry);
    }
    return true;
}
