/*
 * Reads the two handwriting catalogues of a folder into maps keyed by hexadecimal ID and answers
 * which recognition language serves a requested one. Each reader loads a size-bounded XML file,
 * clears its map first, and skips elements whose ID does not parse or whose Code (or
 * InstallPackage) is not a plain name. ReadLanguagesXml also sets each entry's install state and
 * resets its show2User mark, so CalculateShow2User must run after it. Find and CalculateShow2User
 * need both maps filled to find anything.
 */
#include "hwr/CHWRLanguages.h"

#include "common/FolderFile.h"
#include "common/TiXmlHelper.h"
#include "common/WinShims.h"
#include "hwr/HwrLog.h"

#include <QByteArray>
#include <QFileInfo>

#include <initializer_list>

#include <tinyxml.h>

namespace {

constexpr std::uint32_t kFallbackLanguage = 0x409;
constexpr qint64 kMaxCatalogueBytes = 16 * 1024 * 1024;

// A missing attribute yields an empty string; present values are converted from UTF-8.
CAtlString ascii(const TiXmlElement* e, const char* name)
{
    const char* value = e->Attribute(name);
    return value ? Utf8ToWide(value) : CAtlString();
}

// The root element of folder/file, or null when the file cannot be read or parsed.
TiXmlElement* loadRoot(const CAtlString& folder, const wchar_t* file, boost::shared_ptr<TiXmlDocument>& doc)
{
    const CAtlString path = CHWRLanguages::StandardPath(folder + L"/" + file);
    const QFileInfo info(path.ToQString());
    if (info.size() > kMaxCatalogueBytes) {
        qCWarning(lcHwr) << "the catalogue" << info.filePath() << "is larger than" << kMaxCatalogueBytes << "bytes";
        return nullptr;
    }
    // The returned root belongs to doc, so the caller must keep doc alive while it uses the
    // element.
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(path, doc) != TiXmlHelper::Success)
        return nullptr;
    return doc->RootElement();
}

// Values that are joined to folders and addresses; an element with anything else is left out.
bool plainNames(const TiXmlElement* e, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const CAtlString value = ascii(e, name);
        // An absent or empty attribute passes; the first non-plain value rejects the whole
        // element.
        if (!value.IsEmpty() && !FolderFile::IsPlainName(value.ToQString())) {
            qCWarning(lcHwr) << "handwriting language" << e->Attribute("ID") << "left out: its" << name
                             << value.ToQString() << "is not a plain name";
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseHwrHex(const char* text, std::uint32_t& value)
{
    if (!text)
        return false;
    // Whitespace and one 0x or 0X prefix are removed, so " 0x40C " parses to 0x40C; an empty or
    // non-hexadecimal rest makes toUInt fail.
    QByteArray t = QByteArray(text).trimmed();
    if (t.startsWith("0x") || t.startsWith("0X"))
        t = t.mid(2);
    bool ok = false;
    value = t.toUInt(&ok, 16);
    return ok;
}

CHWRLanguages::CHWRLanguages(const CAtlString& f) : folder(f) {}

CAtlString CHWRLanguages::StandardPath(const CAtlString& text)
{
    CAtlString out;
    const int n = text.GetLength();
    // Trace of "a///b": the slash at 1 is copied and the one at 2 skipped, then the slash at 3 is
    // copied, giving "a//b"; longer runs are shortened, not fully collapsed.
    for (int i = 0; i < n; ++i) {
        out += text[i];
        if (text[i] == L'/' && i + 1 < n && text[i + 1] == L'/')
            ++i;
    }
    return out;
}

CAtlString CHWRLanguages::StandardUrl(const CAtlString& text)
{
    // Find gives -1 without "://"; that case and schemes of at most two characters return the text
    // unchanged.
    const int scheme = text.Find(L"://");
    if (scheme <= 2)
        return text;
    return text.Left(scheme + 3) + StandardPath(text.Mid(scheme + 3));
}

bool CHWRLanguages::ReadLanguagesXml(const CAtlString& from)
{
    // Cleared first, so a file that cannot be loaded leaves the map empty and IsValid false.
    languages.RemoveAll();
    boost::shared_ptr<TiXmlDocument> doc;
    const TiXmlElement* root = loadRoot(from, L"hwrlanguages.xml", doc);
    if (!root)
        return false;
    xmlVersion = ascii(root, "xmlVersion");
    engineVersion = ascii(root, "engineVersion");
    CharacterSetRes = ascii(root, "CharacterSetRes");
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ITEM item;
        // Elements without a readable identifier cannot be addressed; they are left out.
        if (!ParseHwrHex(e->Attribute("ID"), item.ID) || !plainNames(e, {"Code", "InstallPackage"}))
            continue;
        item.Code = ascii(e, "Code");
        item.EnglishName = ascii(e, "EnglishName");
        item.NativeName = ascii(e, "NativeName");
        item.AlphabetKnowledgeRes = ascii(e, "AlphabetKnowledgeRes");
        item.LinguisticKnowledgeRes = ascii(e, "LinguisticKnowledgeRes");
        item.InstallPackage = ascii(e, "InstallPackage");
        item.version = ascii(e, "version");
        // SetAt replaces an earlier element with the same ID, so the last one in the file wins.
        languages.SetAt(item.ID, item);
    }
    // IDs are gathered first because ForEach hands out const entries. Installation is checked
    // under the constructor's folder, not under from.
    CAtlArray<std::uint32_t> ids;
    languages.ForEach([&ids](std::uint32_t id, const ITEM&) { ids.Add(id); });
    for (const std::uint32_t id : ids)
        GetInstallInfo(folder, *languages.Lookup(id));
    return true;
}

bool CHWRLanguages::IsValid() const
{
    return !xmlVersion.IsEmpty() && !engineVersion.IsEmpty() && !languages.IsEmpty();
}

void CHWRLanguages::GetInstallInfo(const CAtlString& from, ITEM& item) const
{
    // An empty Code tests the resources folder itself; show2User is cleared, so marks are lost on
    // every re-read.
    item.installed = QFileInfo(StandardPath(from + L"/resources/" + item.Code).ToQString()).isDir();
    item.show2User = false;
}

CHWRCompatible::CHWRCompatible(const CAtlString& f) : CHWRLanguages(f)
{
    // Only the compatibility file is read here; the language map stays empty until
    // ReadLanguagesXml.
    ReadCompatibleXml(f);
}

bool CHWRCompatible::ReadCompatibleXml(const CAtlString& from)
{
    compatibles.RemoveAll();
    boost::shared_ptr<TiXmlDocument> doc;
    const TiXmlElement* root = loadRoot(from, L"hwrcompatibility.xml", doc);
    if (!root)
        return false;
    compatXmlVersion = ascii(root, "xmlVersion");
    version = ascii(root, "version");
    LinuxCompatibleList = ascii(root, "LinuxCompatibleList");
    URL = ascii(root, "URL");
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ITEM item;
        if (!ParseHwrHex(e->Attribute("ID"), item.ID) ||
            !ParseHwrHex(e->Attribute("Compatibility"), item.Compatibility) || !plainNames(e, {"Code"}))
            continue;
        item.Code = ascii(e, "Code");
        item.EnglishName = ascii(e, "EnglishName");
        item.NativeName = ascii(e, "NativeName");
        compatibles.SetAt(item.ID, item);
    }
    return true;
}

bool CHWRCompatible::IsValid() const
{
    return !version.IsEmpty() && !URL.IsEmpty() && !compatibles.IsEmpty();
}

bool CHWRCompatible::Find(std::uint32_t id, std::uint32_t& hwrId) const
{
    // A listed language serves itself, installed or not; the mapping is tried only after that.
    if (languages.Lookup(id)) {
        hwrId = id;
        return true;
    }
    const ITEM* mapped = compatibles.Lookup(id);
    // A mapping counts only when its target is in the language map; installation is not checked.
    if (mapped && languages.Lookup(mapped->Compatibility)) {
        hwrId = mapped->Compatibility;
        return true;
    }
    // hwrId is set even on failure, so callers must check the result.
    hwrId = kFallbackLanguage;
    return false;
}

void CHWRCompatible::FindItem(std::uint32_t id, const CHWRLanguages::ITEM*& item) const
{
    item = languages.Lookup(id);
}

CHWRLanguages::ITEM* CHWRCompatible::FindItemInner(std::uint32_t id)
{
    return languages.Lookup(id);
}

void CHWRCompatible::CalculateShow2User(const CAtlArray<std::uint32_t>& ids, bool matchPrimary)
{
    for (const std::uint32_t id : ids) {
        // Only the language Find picks is marked, and only when installed; a failed Find marks
        // nothing.
        if (!matchPrimary) {
            std::uint32_t hwrId = 0;
            if (Find(id, hwrId)) {
                CHWRLanguages::ITEM* item = FindItemInner(hwrId);
                if (item && item->installed)
                    item->show2User = true;
            }
            continue;
        }
        const ITEM* mapped = compatibles.Lookup(id);
        // For id 0xC0A with no mapping, primary is 0x00A, so installed entries 0x40A and 0xC0A are
        // both marked.
        const std::uint32_t primary = (mapped ? mapped->Compatibility : id) & 0x3FF;
        CAtlArray<std::uint32_t> keys;
        // Gathered keys always look up successfully, as the map does not change in between.
        languages.ForEach([&](std::uint32_t key, const CHWRLanguages::ITEM&) { keys.Add(key); });
        for (const std::uint32_t key : keys) {
            CHWRLanguages::ITEM* item = FindItemInner(key);
            if (item->installed && (item->ID & 0x3FF) == primary)
                item->show2User = true;
        }
    }
}
