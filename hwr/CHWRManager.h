#pragma once
// The process-wide view of the local handwriting-recognition installation: its folder, its
// catalogues, the recognition languages installed and offered, and the paths of the engine
// and resource files.

#include "common/AtlColl.h"
#include "common/AtlString.h"
#include "hwr/CHWRLanguages.h"

#include <cstdint>
#include <memory>

class CHWRManager
{
public:
    CHWRManager(const CAtlString& folder, const CAtlArray<std::uint32_t>& langs);
    virtual ~CHWRManager();
    CHWRManager(const CHWRManager&) = delete;
    CHWRManager& operator=(const CHWRManager&) = delete;

    static void InitInstance(const CAtlArray<std::uint32_t>& langs);
    static void InitInstance(const CAtlString& folder, const CAtlArray<std::uint32_t>& langs);
    static CHWRManager* GetInstance();
    // Drops the singleton, so the next GetInstance reads the catalogues again (after an install).
    static void ReleaseInstance();
    static bool IsInited();
    // "MyScriptPath" of the machine-wide preferences, or the default folder (then false).
    static bool GetInstallPath(CAtlString& folder);
    // Appends the 17 languages installed with the Wandel product; the texts are not used.
    static bool GetWandelInstallLanguage(CAtlArray<std::uint32_t>& langs, const CAtlString&, const CAtlString&);

    // The count of installed (or, with show2UserOnly, offered) recognition languages; a
    // given list is replaced by them, sorted with ComparatorLangID.
    int GetRecoLanguageList(CAtlArray<std::uint32_t>* list, bool show2UserOnly) const;
    // The installed recognition language closest to id; 0x409 when there is none.
    std::uint32_t GetDefaultRecoLanguage(std::uint32_t id) const;
    static bool ComparatorLangID(std::uint32_t a, std::uint32_t b);
    static void SortArray(CAtlArray<std::uint32_t>& list);

    bool GetPackage(CAtlString& out, const CAtlString& name) const;
    bool GetCharSetPath(CAtlString& out) const;
    bool GetCharSetName(CAtlString& out) const;
    bool GetResourcePath(const CAtlString& code, CAtlString& out) const;
    bool GetResourceName(const CAtlString& code, const CAtlString& file, CAtlString& out) const;
    bool GetResourceName(std::uint32_t id, bool linguistic, CAtlString& out) const;
    bool GetEngine(CAtlString& out) const;
    bool GetEngine(bool hwr, CAtlString& out) const;

    // Both catalogues of the folder; never null.
    CHWRCompatible* Catalogues() const { return m_pCompatible.get(); }

    static const CAtlString kDefaultInstallPath;

protected:
    std::unique_ptr<CHWRCompatible> m_pCompatible;

private:
    static CHWRManager* m_instance;
    static CAtlString m_defaultInstallPath;
    static CAtlArray<std::uint32_t> m_defaultWandelLangArray;
};
