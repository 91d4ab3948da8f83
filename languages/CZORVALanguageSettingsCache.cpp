/*
 * Reads one product's interface language and handwriting id from the user's native settings store
 * under the product's group. When no language is set, it falls back to the system language.
 * Right-to-left comes from the master catalogue and CJK from the primary-language bits of the id.
 * GetInstance keeps one current cache and builds a new one whenever a different non-empty product
 * name is asked for. Values are re-read only when RefreshCurrentUILanguageCache runs.
 */
#include "languages/CZORVALanguageSettingsCache.h"

#include "languages/CLanguageTools.h"

#include <QSettings>

#include <memory>
#include <vector>

namespace {

// Values are stored as hex text, so "409" reads as 0x409 (1033). A missing or non-hex value gives
// 0, which the caller treats as unset.
int readHexId(const QSettings& settings, const QString& key)
{
    bool ok = false;
    const int id = settings.value(key, 0).toString().toInt(&ok, 16);
    return ok ? id : 0;
}

} // namespace

CZORVALanguageSettingsCache* CZORVALanguageSettingsCache::GetInstance(CAtlString appName)
{
    // Replaced instances stay alive for pointers handed out earlier; the list owns them all.
    static std::vector<std::unique_ptr<CZORVALanguageSettingsCache>> instances;
    static CZORVALanguageSettingsCache* m_pTheOneandOnlyInstance = nullptr;
    // Asking for the current name, or an empty one, returns the existing cache without re-reading
    // settings. Switching back to an earlier name builds another instance instead of reusing the
    // old one.
    if (!m_pTheOneandOnlyInstance || (!appName.IsEmpty() && appName != m_pTheOneandOnlyInstance->m_appName)) {
        instances.push_back(std::make_unique<CZORVALanguageSettingsCache>(appName));
        m_pTheOneandOnlyInstance = instances.back().get();
    }
    return m_pTheOneandOnlyInstance;
}

CZORVALanguageSettingsCache::CZORVALanguageSettingsCache(CAtlString appName)
    : m_appName(appName.IsEmpty() ? CAtlString(L"Lumipad") : appName)
{
    RefreshCurrentUILanguageCache();
}

void CZORVALanguageSettingsCache::RefreshCurrentUILanguageCache()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                       QStringLiteral("Vuzorevo Rozid"));
    settings.beginGroup(m_appName.ToQString());
    m_languageId = readHexId(settings, QStringLiteral("LanguageID"));
    if (m_languageId == 0)
        m_languageId = int(CLanguageTools::GetSystemLanguageID());
    m_handwritingId = readHexId(settings, QStringLiteral("HandwritingId"));

    // Right-to-left as the master catalogue says; CJK by primary language (Chinese,
    // Japanese, Korean).
    m_rightToLeft = CLanguageTools::GetAttributeFromLanguagesXML(unsigned(m_languageId), "RightToLeft") == L"1";
    // The low ten bits of the id select the primary language, e.g. 0x0804 & 0x3FF = 0x04, which
    // counts as CJK.
    const int primary = m_languageId & 0x3FF;
    m_cjk = primary == 0x04 || primary == 0x11 || primary == 0x12;
}

CAtlString CZORVALanguageSettingsCache::GetCurrentUserLanguageLocaleCode()
{
    return CLanguageTools::GetLocaleName(unsigned(m_languageId));
}
