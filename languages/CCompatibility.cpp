/*
 * Reads which language-pack versions fit one product and catalogue version. A compatibility root
 * picks the matching Product elements and reads the latest-versions document each names below
 * m_baseUrl; that document's LanguagePacks root appends its entries to m_list. Because parse()
 * calls read(), read() pushes the normalized URL on m_chain around the base read, so a self-naming
 * or over-deep chain fails instead of recursing.
 */
#include "languages/CCompatibility.h"

#include "common/FolderFile.h"
#include "languages/LanguagesLog.h"

#include <tinyxml.h>

namespace {

// An absent attribute gives a null QString, which equals empty text, so a Product without Name
// matches only an empty m_product.
QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

CCompatibility::CCompatibility(const QString& product, const CVersion& version, const QUrl& base)
    : m_baseUrl(base), m_product(product), m_version(version)
{
}

bool CCompatibility::read(const QUrl& url)
{
    // Normalizing makes "a/./b.xml" and "a/b.xml" one key, so a loop spelled two ways is still
    // caught.
    const QUrl key = url.adjusted(QUrl::NormalizePathSegments);
    if (m_chain.contains(key) || m_chain.size() >= kMaxChainDepth) {
        qCWarning(lcLanguages) << "Compatibility documents name each other in a loop or too deeply at" << url;
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }
    m_chain.append(key);
    const bool ok = CXmlLanguageParser::read(url);
    // The URL is popped whatever the outcome, so only nesting counts toward the limit, not
    // documents read one after another.
    m_chain.removeLast();
    return ok;
}

bool CCompatibility::parse(TiXmlElement* root)
{
    const QString tag = root ? QString::fromUtf8(root->Value()) : QString();
    if (!root || (tag != u"LanguageCompatibility" && tag != u"LanguagePacks")) {
        m_error = LanguagesTr("Failed to parse XML content.");
        return false;
    }

    if (tag == u"LanguagePacks") {
        for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (!CLanguageEntry::HasPlainNames(child))
                continue;
            // QDir() is the current directory, so each entry's status file is looked for there.
            CLanguageEntry entry{QDir()};
            if (!entry.parse(child)) {
                m_error = entry.m_error;
                return false;
            }
            m_list.append(entry);
        }
        return true;
    }

    bool result = true;
    const QString version = m_version.toQString();
    for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (QString::fromUtf8(child->Value()) != u"Product" || attribute(child, "Name") != m_product)
            continue;
        // The range is compared as plain text, as the host's documents have always been read.
        if (version < attribute(child, "VersionFrom") || attribute(child, "VersionTo") < version)
            continue;
        const TiXmlElement* latest = child->FirstChildElement("LatestVersions");
        if (!latest)
            continue;
        // A name below the catalogue's folder on the host, never an address of its own; any
        // other counts as a document that could not be read.
        if (!FolderFile::IsPlainName(attribute(latest, "FileName"))) {
            qCWarning(lcLanguages) << "latest-versions document" << attribute(latest, "FileName")
                                   << "refused: not a plain name";
            m_error = LanguagesTr("Failed to parse XML content.");
            result = false;
            continue;
        }
        result = read(QUrl(m_baseUrl.toString() + attribute(latest, "FileName")));
    }
    return result;
}
