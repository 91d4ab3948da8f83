#pragma once
// The two handwriting-recognition catalogues of one folder: "hwrlanguages.xml" (the
// recognition languages the engine supports) and "hwrcompatibility.xml" (which recognition
// language serves another language, and where and how updates are found).

#include "common/AtlColl.h"
#include "common/AtlString.h"

#include <cstdint>

class CHWRLanguages
{
public:
    struct ITEM
    {
        std::uint32_t ID = 0;
        CAtlString Code;
        CAtlString EnglishName;
        CAtlString NativeName;
        CAtlString AlphabetKnowledgeRes;
        CAtlString LinguisticKnowledgeRes;
        CAtlString InstallPackage;
        CAtlString version;
        bool installed = false;
        bool show2User = false;
    };

    explicit CHWRLanguages(const CAtlString& folder);
    virtual ~CHWRLanguages() = default;

    bool ReadLanguagesXml(const CAtlString& folder);
    bool IsValid() const;
    void GetInstallInfo(const CAtlString& folder, ITEM& item) const;

    // Every "//" becomes "/" in one left-to-right pass.
    static CAtlString StandardPath(const CAtlString& text);
    // As StandardPath, behind an unchanged "scheme://".
    static CAtlString StandardUrl(const CAtlString& text);

    CAtlString xmlVersion;
    CAtlString engineVersion;
    CAtlString CharacterSetRes;
    CAtlMap<std::uint32_t, ITEM> languages;
    CAtlString folder;
};

class CHWRCompatible : public CHWRLanguages
{
public:
    struct ITEM
    {
        std::uint32_t ID = 0;
        CAtlString Code;
        CAtlString EnglishName;
        CAtlString NativeName;
        std::uint32_t Compatibility = 0;
    };

    // Reads "hwrcompatibility.xml" of folder; the language part stays empty until
    // ReadLanguagesXml is called.
    explicit CHWRCompatible(const CAtlString& folder);

    bool ReadCompatibleXml(const CAtlString& folder);
    bool IsValid() const;
    // The recognition language serving id: itself, or its compatibility mapping; else 0x409.
    bool Find(std::uint32_t id, std::uint32_t& hwrId) const;
    // The language entry whose key is exactly id, or null (no mapping applied).
    void FindItem(std::uint32_t id, const CHWRLanguages::ITEM*& item) const;
    CHWRLanguages::ITEM* FindItemInner(std::uint32_t id);
    // Marks languages to offer; never clears a mark.
    void CalculateShow2User(const CAtlArray<std::uint32_t>& ids, bool matchPrimary);

    CAtlString compatXmlVersion; // "xmlVersion" of hwrcompatibility.xml
    CAtlString version;
    CAtlString LinuxCompatibleList;
    CAtlString URL;
    CAtlMap<std::uint32_t, ITEM> compatibles;
};

// A hexadecimal attribute, with or without "0x"; false when missing or not hexadecimal.
bool ParseHwrHex(const char* text, std::uint32_t& value);
