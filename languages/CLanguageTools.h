#pragma once
// Lookups between language identifiers and locale codes through the master catalogue,
// the installed languages of a product folder, and the language the user or system wants.
// Every lookup sees the catalogue file as it is now; a parsed catalogue is reused only while
// its file is unchanged.

#include "common/AtlColl.h"
#include "common/AtlString.h"

#include <QString>

#include <cstdint>

struct LANG_INFO
{
    std::uint32_t dwLangID = 0;
    std::int32_t bInstalled = 0;
    CAtlString csDescription;
    CAtlString csLocale;
};

constexpr std::uint32_t kDefaultLanguageId = 0x1009;

class CLanguageTools
{
public:
    static CAtlString GetMasterLanguagesXMLFile();
    static void OverrideLanguagesXMLPath(CAtlString folder);
    static void ResetOverrideLanguagesXMLPath();
    static CAtlString GetOverridePath();

    // wantedAttribute of the (last) catalogue element whose keyAttribute equals key ignoring
    // case; key itself when nothing matches or no catalogue loads.
    static CAtlString GetAttributeFromLanguagesXML(CAtlString key, const char* keyAttribute,
                                                   const char* wantedAttribute);
    static CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute);

    static CAtlString GetLangCode(CAtlString locale);
    static unsigned int GetLangId(CAtlString locale);
    static CAtlString GetLocaleName(unsigned int id);
    static CAtlString GetLangDescription(unsigned int id);
    static unsigned int AsciiHexToLangID(const wchar_t* text);

    // Appends the languages of folder + "/Languages/languages.xml".
    static void GetZORVALanguageList(const wchar_t* folder, CAtlArray<LANG_INFO>* list);
    // Replaces list with the default language and the installed ones; the count, or -1.
    static int GetInstalledLanguages(const wchar_t* folder, CAtlArray<LANG_INFO>* list);
    static unsigned int GetSystemLanguageID();
};

bool GetSystemLocale(QString& locale);
// The locale code GetSystemLocale derives from a system locale name such as "de_DE".
QString SystemLocaleFromName(const QString& systemName);
QString GetSystemLocale();

CAtlString GetPreferenceStringFromVuzorevoRozid(int scope, const CAtlString& key, const CAtlString& valueName,
                                                const CAtlString& defaultText, unsigned long* status);

// The lookup used for the tool's own interface (ZVLocale): master catalogue first, then the
// working directory; the first match wins; a key that matches nothing gives empty text.
CAtlString GetAttributeFromLanguagesXML(CAtlString key, const char* keyAttribute, const char* wantedAttribute);
CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute);

namespace LanguageCatalogue {

// While one exists, which catalogue files the lookups read is decided once and each file is
// checked for changes once, so a run of lookups (listing a folder, loading the registry)
// costs one check per file instead of one per lookup. Scopes nest; the outermost one counts.
class ReadScope
{
public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    bool m_owner;
};

// The ZVLocale variant's override folder (separate from CLanguageTools').
void SetLocaleOverrideFolder(const CAtlString& folder);
CAtlString LocaleOverrideFolder();

} // namespace LanguageCatalogue
