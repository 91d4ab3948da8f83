/*
 * Keeps one process-wide handwriting manager, built lazily from a folder and language list that
 * InitInstance stores beforehand. The constructor reads both catalogues and marks languages to
 * offer by primary-language match. The instance keeps that state until ReleaseInstance deletes it,
 * so InitInstance after the first GetInstance has no effect until the next release. The other
 * methods pick recognition languages, ordered by ComparatorLangID, or build install paths by
 * joining the catalogue folder with fixed names and collapsing doubled slashes.
 */
#include "hwr/CHWRManager.h"

#include "settings/Preferences.h"

#include <algorithm>
#include <vector>

const CAtlString CHWRManager::kDefaultInstallPath(L"/opt/ZORVA Technologies/MyScript/");
CHWRManager* CHWRManager::m_instance = nullptr;
CAtlString CHWRManager::m_defaultInstallPath;
CAtlArray<std::uint32_t> CHWRManager::m_defaultWandelLangArray;

namespace {

constexpr std::uint32_t kFallbackLanguage = 0x409;

const std::uint32_t kWandelLanguages[] = {0x409, 0x40C, 0x416, 0xC0A, 0x407, 0x42D, 0x403, 0x456, 0x40B,
                                          0x410, 0x41D, 0x414, 0x1C,  0x2F,  0x3,   0x804, 0x419};

} // namespace

CHWRManager::CHWRManager(const CAtlString& folder, const CAtlArray<std::uint32_t>& langs)
    : m_pCompatible(std::make_unique<CHWRCompatible>(folder))
{
    // Reading the language catalogue clears every show2User mark, so the marking must follow it.
    m_pCompatible->ReadLanguagesXml(folder);
    m_pCompatible->CalculateShow2User(langs, true);
}

CHWRManager::~CHWRManager()
{
    // Clears the shared pointer only when this object is the shared instance, so GetInstance
    // builds a new one next time.
    if (m_instance == this)
        m_instance = nullptr;
}

void CHWRManager::InitInstance(const CAtlArray<std::uint32_t>& langs)
{
    CAtlString folder;
    // The lookup's success is ignored; folder is used as the lookup left it.
    GetInstallPath(folder);
    InitInstance(folder, langs);
}

void CHWRManager::InitInstance(const CAtlString& folder, const CAtlArray<std::uint32_t>& langs)
{
    // Only stored; the instance is built from these values at the first GetInstance.
    m_defaultInstallPath = folder;
    m_defaultWandelLangArray.Copy(langs);
}

CHWRManager* CHWRManager::GetInstance()
{
    // Lives until the process ends.
    if (!m_instance)
        m_instance = new CHWRManager(m_defaultInstallPath, m_defaultWandelLangArray);
    return m_instance;
}

void CHWRManager::ReleaseInstance()
{
    // The destructor already clears m_instance; the next GetInstance builds a fresh manager from
    // the stored values.
    delete m_instance;
    m_instance = nullptr;
}

bool CHWRManager::IsInited()
{
    // True only after InitInstance stored a non-empty folder and at least one language.
    return !m_defaultInstallPath.IsEmpty() && !m_defaultWandelLangArray.IsEmpty();
}

bool CHWRManager::GetInstallPath(CAtlString& folder)
{
    unsigned long status = PREF_NOT_FOUND;
    folder = GetPreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\MyScript"), CAtlString(L"MyScriptPath"),
                                 kDefaultInstallPath, &status, CAtlString(L"com.zorvatech.Registry"));
    // True only when the lookup reports success; folder is filled either way.
    return status == PREF_SUCCESS;
}

bool CHWRManager::GetWandelInstallLanguage(CAtlArray<std::uint32_t>& langs, const CAtlString&, const CAtlString&)
{
    // Appends the 17 fixed ids without clearing langs; both names are ignored and the result is
    // always true.
    for (const std::uint32_t id : kWandelLanguages)
        langs.Add(id);
    return true;
}

int CHWRManager::GetRecoLanguageList(CAtlArray<std::uint32_t>* list, bool show2UserOnly) const
{
    CAtlArray<std::uint32_t> selected;
    m_pCompatible->languages.ForEach([&](std::uint32_t id, const CHWRLanguages::ITEM& item) {
        // Offered entries are also installed, since CalculateShow2User marks only installed ones.
        if (show2UserOnly ? item.show2User : item.installed)
            selected.Add(id);
    });
    // list may be null to get only the count; otherwise it is replaced by the sorted selection.
    if (list) {
        list->RemoveAll();
        list->Append(selected);
        SortArray(*list);
    }
    return int(selected.GetCount());
}

std::uint32_t CHWRManager::GetDefaultRecoLanguage(std::uint32_t id) const
{
    const CHWRCompatible& c = *m_pCompatible;
    // Both overloads are named because CHWRCompatible::IsValid hides the base one; either
    // catalogue being invalid returns the fallback.
    if (!c.CHWRCompatible::IsValid() || !c.CHWRLanguages::IsValid())
        return kFallbackLanguage;
    std::uint32_t hwrId = 0;
    if (c.Find(id, hwrId)) {
        const CHWRLanguages::ITEM* item = nullptr;
        c.FindItem(hwrId, item);
        // A chosen language whose resources are missing falls through to the primary-language
        // search.
        if (item && item->installed)
            return hwrId;
    }
    const CHWRCompatible::ITEM* mapped = c.compatibles.Lookup(id);
    // For 0x80A with no mapping and installed 0xC0A and 0x40A, primary is 0x00A; sorting puts
    // 0x40A first, so it is returned.
    const std::uint32_t primary = (mapped ? mapped->Compatibility : id) & 0x3FF;
    // A fixed order (by ComparatorLangID) so the same variant is chosen on every run.
    CAtlArray<std::uint32_t> ids;
    c.languages.ForEach([&](std::uint32_t key, const CHWRLanguages::ITEM& item) {
        if (item.installed && (key & 0x3FF) == primary)
            ids.Add(key);
    });
    if (ids.IsEmpty())
        return kFallbackLanguage;
    SortArray(ids);
    return ids[0];
}

bool CHWRManager::ComparatorLangID(std::uint32_t a, std::uint32_t b)
{
    // Only the low 16 bits take part; ids differing above them tie and keep their input order
    // under stable_sort.
    const std::uint16_t x = std::uint16_t(a);
    const std::uint16_t y = std::uint16_t(b);
    // 0x40C sorts before 0x416 (0x00C against 0x016), and 0x40A before 0xC0A, which tie on 0x00A.
    if ((x & 0x3FF) != (y & 0x3FF))
        return (x & 0x3FF) < (y & 0x3FF);
    return x < y;
}

void CHWRManager::SortArray(CAtlArray<std::uint32_t>& list)
{
    std::vector<std::uint32_t> v(list.begin(), list.end());
    std::stable_sort(v.begin(), v.end(), &CHWRManager::ComparatorLangID);
    list.RemoveAll();
    for (const std::uint32_t id : v)
        list.Add(id);
}

bool CHWRManager::GetPackage(CAtlString& out, const CAtlString& name) const
{
    // StandardPath removes the doubled slash when the folder already ends in "/", as the default
    // install path does.
    out = CHWRLanguages::StandardPath(m_pCompatible->folder + L"/" + name);
    return true;
}

bool CHWRManager::GetCharSetPath(CAtlString& out) const
{
    out = CHWRLanguages::StandardPath(m_pCompatible->folder + L"/resources/");
    return true;
}

bool CHWRManager::GetCharSetName(CAtlString& out) const
{
    CAtlString path;
    GetCharSetPath(path);
    // An empty CharacterSetRes yields just the resources folder; like the other path getters this
    // always returns true.
    out = CHWRLanguages::StandardPath(path + m_pCompatible->CharacterSetRes);
    return true;
}

bool CHWRManager::GetResourcePath(const CAtlString& code, CAtlString& out) const
{
    out = CHWRLanguages::StandardPath(m_pCompatible->folder + L"/resources/" + code + L"/");
    return true;
}

bool CHWRManager::GetResourceName(const CAtlString& code, const CAtlString& file, CAtlString& out) const
{
    CAtlString path;
    GetResourcePath(code, path);
    out = CHWRLanguages::StandardPath(path + file);
    return true;
}

bool CHWRManager::GetResourceName(std::uint32_t id, bool linguistic, CAtlString& out) const
{
    const CHWRLanguages::ITEM* item = nullptr;
    m_pCompatible->FindItem(id, item);
    // Only an exact catalogue entry counts; no compatibility mapping is applied here.
    if (!item)
        return false;
    return GetResourceName(item->Code, linguistic ? item->LinguisticKnowledgeRes : item->AlphabetKnowledgeRes, out);
}

bool CHWRManager::GetEngine(CAtlString& out) const
{
    out = CHWRLanguages::StandardPath(m_pCompatible->folder + L"/engine/");
    return true;
}

bool CHWRManager::GetEngine(bool hwr, CAtlString& out) const
{
    CAtlString path;
    GetEngine(path);
    out = CHWRLanguages::StandardPath(path + (hwr ? L"libMyScriptHWR.so" : L"libMyScriptEngine.so"));
    return true;
}
