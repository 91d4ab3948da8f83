#include "languages/CLanguageTools.h"

#include "common/FolderFile.h"
#include "common/TiXmlHelper.h"
#include "languages/CLanguageEntry.h"
#include "languages/LanguagesLog.h"
#include "languages/ZVLocale.h"
#include "settings/AppIdentity.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSettings>

#include <tinyxml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const CAtlString kDomain(L"com.zorvatech.Registry");

// The bytes of a regular file (links followed); none when it is missing, not a regular file
// or unreadable. Reading never blocks on a pipe or a device put in a catalogue's place.
std::optional<QByteArray> readRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.reserve(qsizetype(st.st_size));
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, qsizetype(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) {
        qCWarning(lcLanguages) << "Could not read the language catalogue" << path;
        return std::nullopt;
    }
    return bytes;
}

QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = name ? element->Attribute(name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The key under which QString::compare(..., Qt::CaseInsensitive) finds two texts equal:
// each UTF-16 unit folded the way that comparison folds it (a low surrogate together with
// the high one before it), so an indexed lookup matches exactly what a scan would.
QString foldedKey(const QString& text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t last = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            out[i] = QChar(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
            last = unit;
            continue;
        }
        char32_t ucs4 = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            ucs4 = QChar::surrogateToUcs4(last, unit);
        last = unit;
        out[i] = QChar(char16_t(QChar::toCaseFolded(ucs4)));
    }
    return out;
}

enum class Match
{
    First,
    Last
};

// A catalogue file as parsed, with its root's children indexed by the case-folded value of
// an attribute (built on the first lookup by that attribute). A file that did not parse is
// kept too, without a document, so it is neither parsed nor reported again until it changes.
class Catalogue
{
public:
    Catalogue(const QByteArray& content, std::shared_ptr<TiXmlDocument> document)
        : m_content(content), m_document(std::move(document))
    {
    }

    const QByteArray& content() const { return m_content; }
    bool parsed() const { return m_document != nullptr; }
    const TiXmlElement* root() const { return m_document->RootElement(); }

    // The first or last child whose keyAttribute equals key ignoring case (an absent
    // attribute counts as empty text).
    const TiXmlElement* find(const char* keyAttribute, const QString& key, Match match)
    {
        const auto slot = std::make_pair(std::string(keyAttribute ? keyAttribute : ""), match);
        auto it = m_indexes.find(slot);
        if (it == m_indexes.end()) {
            Index index;
            for (const TiXmlElement* e = root()->FirstChildElement(); e; e = e->NextSiblingElement()) {
                const QString folded = foldedKey(attribute(e, keyAttribute));
                if (match == Match::Last || !index.contains(folded))
                    index.insert(folded, e);
            }
            it = m_indexes.emplace(slot, std::move(index)).first;
        }
        return it->second.value(foldedKey(key), nullptr);
    }

    // GetLangDescription(id) in this catalogue, looked up once per identifier.
    const CAtlString& description(unsigned int id);

private:
    using Index = QHash<QString, const TiXmlElement*>;
    QByteArray m_content;
    std::shared_ptr<TiXmlDocument> m_document;
    std::map<std::pair<std::string, Match>, Index> m_indexes;
    std::unordered_map<unsigned int, CAtlString> m_descriptions;
};

// Catalogues parsed so far, by path; each is compared with its file before it is used.
std::map<QString, std::shared_ptr<Catalogue>>& parsedCatalogues()
{
    thread_local std::map<QString, std::shared_ptr<Catalogue>> catalogues;
    return catalogues;
}

// The few catalogues a process reads (working directory, master, interface master) fit;
// a process that wanders through many folders starts over rather than growing.
constexpr size_t kMaxParsedCatalogues = 16;

struct ScopeCache
{
    // Each path looked up once per scope: its checked catalogue, null when missing or not XML.
    std::map<QString, std::shared_ptr<Catalogue>> resolved;
    std::optional<CAtlString> masterPath;
    std::optional<QString> localeMasterPath;
    std::optional<QString> workingDirectoryCatalogue;
};

thread_local ScopeCache* t_scope = nullptr;

CAtlString& overrideFolder()
{
    static CAtlString folder;
    return folder;
}

CAtlString& localeOverrideFolder()
{
    static CAtlString folder;
    return folder;
}

// The document in a catalogue file's bytes (NUL-terminated, as TinyXML reads them).
std::shared_ptr<TiXmlDocument> parseFile(const QByteArray& text, TiXmlEncoding encoding)
{
    TiXmlBase::SetCondenseWhiteSpace(true);
    auto doc = std::make_shared<TiXmlDocument>();
    // No row and column bookkeeping: nothing reports them, and it is a sixth of the parse.
    doc->SetTabSize(0);
    TiXmlHelper::ParseText(*doc, text.constData(), encoding);
    if (doc->Error() || !doc->RootElement())
        return {};
    // A code names the status file and the translation folder: one that is not a plain
    // name leaves its language out of every lookup.
    TiXmlElement* root = doc->RootElement();
    for (TiXmlElement* e = root->FirstChildElement(); e;) {
        TiXmlElement* next = e->NextSiblingElement();
        const QString code = attribute(e, "Code");
        if (!code.isEmpty() && !FolderFile::IsPlainName(code)) {
            qCWarning(lcLanguages) << "language" << e->Value() << "left out: its Code" << code << "is not a plain name";
            root->RemoveChild(e);
        }
        e = next;
    }
    return doc;
}

// The catalogue at path as it is now: parsed again only when its bytes changed.
std::shared_ptr<Catalogue> readCatalogue(const QString& path)
{
    auto& catalogues = parsedCatalogues();
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) {
        catalogues.erase(path);
        return {};
    }
    const auto it = catalogues.find(path);
    if (it != catalogues.end() && it->second->content() == *bytes)
        return it->second;
    std::shared_ptr<TiXmlDocument> doc = parseFile(*bytes, TIXML_ENCODING_UTF8);
    if (!doc)
        qCWarning(lcLanguages) << "Language catalogue is not readable XML:" << path;
    if (catalogues.size() >= kMaxParsedCatalogues)
        catalogues.clear();
    auto catalogue = std::make_shared<Catalogue>(*bytes, std::move(doc));
    catalogues[path] = catalogue;
    return catalogue;
}

// A parsed catalogue, or null when the file is missing or not XML. Within a read scope each
// path is checked once.
std::shared_ptr<Catalogue> loadCatalogue(const QString& path)
{
    if (path.isEmpty())
        return {};
    if (t_scope) {
        const auto it = t_scope->resolved.find(path);
        if (it != t_scope->resolved.end())
            return it->second;
    }
    std::shared_ptr<Catalogue> catalogue = readCatalogue(path);
    if (catalogue && !catalogue->parsed())
        catalogue.reset();
    if (t_scope)
        t_scope->resolved[path] = catalogue;
    return catalogue;
}

QString workingDirectoryCatalogue()
{
    if (t_scope && t_scope->workingDirectoryCatalogue)
        return *t_scope->workingDirectoryCatalogue;
    const QString path = QDir::current().filePath(QStringLiteral("languages.xml"));
    if (t_scope)
        t_scope->workingDirectoryCatalogue = path;
    return path;
}

// The catalogue form of an identifier: at least four upper-case hexadecimal digits.
QString idText(unsigned int id)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    char16_t buffer[8];
    int n = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned int digit = (id >> shift) & 0xF;
        if (n > 0 || digit != 0 || shift < 16)
            buffer[n++] = digits[digit];
    }
    return QString(reinterpret_cast<const QChar*>(buffer), n);
}

CAtlString formatId(unsigned int id)
{
    return CAtlString(idText(id));
}

// The catalogue CLanguageTools' lookups read: the working directory's, else the master.
std::shared_ptr<Catalogue> lookupCatalogue()
{
    std::shared_ptr<Catalogue> catalogue = loadCatalogue(workingDirectoryCatalogue());
    return catalogue ? catalogue : loadCatalogue(CLanguageTools::GetMasterLanguagesXMLFile().ToQString());
}

const CAtlString& Catalogue::description(unsigned int id)
{
    auto it = m_descriptions.find(id);
    if (it == m_descriptions.end()) {
        const QString key = idText(id);
        const TiXmlElement* e = find("ID", key, Match::Last);
        it = m_descriptions.emplace(id, CAtlString(e ? attribute(e, "NativeName") : key)).first;
    }
    return it->second;
}

// GetLangDescription(id) in a lookup catalogue already found (null: none loads).
CAtlString describe(Catalogue* catalogue, unsigned int id)
{
    return catalogue ? catalogue->description(id) : formatId(id);
}

QString firstExisting(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

// The master catalogue of the tool's own interface, from its machine-wide settings.
QString localeMasterCatalogue()
{
    if (!localeOverrideFolder().IsEmpty())
        return localeOverrideFolder().ToQString() + QStringLiteral("/languages.xml");
    if (t_scope && t_scope->localeMasterPath)
        return *t_scope->localeMasterPath;
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
                             QStringLiteral("Vuzorevo Rozid"));
    auto candidate = [&settings](const QString& key, const QString& suffix) {
        const QString value = settings.value(key).toString();
        return value.isEmpty() ? QString() : value + suffix;
    };
    const QString path =
        firstExisting({candidate(QStringLiteral("Path"), QStringLiteral("/Languages/languages.xml")),
                       candidate(QStringLiteral("Lumipad/LanguagesFolder"), QStringLiteral("/languages.xml")),
                       candidate(QStringLiteral("ZORVA Wandel/LanguagesFolder"), QStringLiteral("/languages.xml"))});
    if (t_scope)
        t_scope->localeMasterPath = path;
    return path;
}

// The catalogue "ID" text of a locale. A locale the catalogue does not list would come back
// as itself and then read as a bogus hexadecimal identifier ("de" as 0xDE); a bare language
// takes the first listed locale of that language instead, anything else gives empty text.
CAtlString LangCodeOfLocale(const CAtlString& locale)
{
    const CAtlString code = CLanguageTools::GetLangCode(locale);
    if (code != locale || locale.IsEmpty())
        return code;
    if (locale.Find(L'_') >= 0)
        return CAtlString();
    const std::shared_ptr<Catalogue> catalogue = lookupCatalogue();
    if (!catalogue)
        return CAtlString();
    const QString prefix = locale.ToQString() + u'_';
    for (const TiXmlElement* e = catalogue->root()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (attribute(e, "Code").startsWith(prefix, Qt::CaseInsensitive))
            return CAtlString(attribute(e, "ID"));
    }
    return CAtlString();
}

struct ListedLanguage
{
    unsigned int id = 0;
    QString code;
    std::string statusFile; // code + ".xml" as the file system spells it
};

// What a product folder's catalogue lists: identifier (0 left out) and code of each element.
struct Listing
{
    QByteArray content;
    bool parsed = false;
    std::vector<ListedLanguage> languages;
};

// Listings are small (an identifier and a code per language); one per product folder.
constexpr size_t kMaxListings = 256;

// The listing of the catalogue at path, parsed once per content of the file; null when it is
// missing or not XML.
std::shared_ptr<const Listing> readListing(const QString& path)
{
    thread_local std::map<QString, std::shared_ptr<const Listing>> listings;
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) {
        listings.erase(path);
        return {};
    }
    const auto it = listings.find(path);
    if (it != listings.end() && it->second->content == *bytes)
        return it->second->parsed ? it->second : nullptr;
    const std::shared_ptr<TiXmlDocument> doc = parseFile(*bytes, TIXML_DEFAULT_ENCODING);
    auto listing = std::make_shared<Listing>();
    listing->content = *bytes;
    listing->parsed = doc != nullptr;
    if (doc) {
        for (const TiXmlElement* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const unsigned int id = unsigned(ParseHexId(e->Attribute("ID")));
            if (id != 0) {
                const QString code = attribute(e, "Code");
                listing->languages.push_back(
                    {id, code, QFile::encodeName(code + QStringLiteral(".xml")).toStdString()});
            }
        }
    } else {
        qCWarning(lcLanguages) << "Language catalogue is not readable XML:" << path;
    }
    if (listings.size() >= kMaxListings)
        listings.clear();
    listings[path] = listing;
    return listing->parsed ? listing : nullptr;
}

// Whether files of one folder exist, from one reading of the folder. Names read there as
// anything but a link are taken as they are; every other name (not found, a link, a type
// the folder does not tell, a name with a slash) is asked of the file system.
class FolderEntries
{
public:
    explicit FolderEntries(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        // A folder that can be read but not searched has entries that cannot be reached.
        DIR* dir = ::access(path.constData(), X_OK) == 0 ? ::opendir(path.constData()) : nullptr;
        if (!dir)
            return;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                m_names.insert(entry->d_name);
        }
        ::closedir(dir);
    }

    bool exists(const std::string& name, const QString& path) const
    {
        return m_names.count(name) != 0 || QFileInfo::exists(path);
    }

private:
    std::unordered_set<std::string> m_names;
};

// Appends the languages of folder + "/Languages/languages.xml" to list, only the installed
// ones when asked.
void listFolder(const wchar_t* folder, CAtlArray<LANG_INFO>& list, bool installedOnly)
{
    CAtlString base(folder);
    base.Replace(L'\\', L'/');
    const QString languages = base.ToQString() + QStringLiteral("/Languages/");
    const std::shared_ptr<const Listing> listing = readListing(languages + QStringLiteral("languages.xml"));
    if (!listing)
        return;
    // Each description is GetLangDescription's, from the lookup catalogue found once here.
    LanguageCatalogue::ReadScope scope;
    const std::shared_ptr<Catalogue> names = lookupCatalogue();
    const FolderEntries entries(languages);
    for (const ListedLanguage& language : listing->languages) {
        const bool installed = entries.exists(language.statusFile, languages + language.code + QStringLiteral(".xml"));
        if (installedOnly && !installed)
            continue;
        LANG_INFO info;
        info.dwLangID = language.id;
        info.bInstalled = installed ? 1 : 0;
        info.csDescription = describe(names.get(), language.id);
        info.csLocale = CAtlString(language.code);
        list.Add(info);
    }
}

} // namespace

LanguageCatalogue::ReadScope::ReadScope() : m_owner(t_scope == nullptr)
{
    if (m_owner)
        t_scope = new ScopeCache;
}

LanguageCatalogue::ReadScope::~ReadScope()
{
    if (m_owner) {
        delete t_scope;
        t_scope = nullptr;
    }
}

void LanguageCatalogue::SetLocaleOverrideFolder(const CAtlString& folder)
{
    localeOverrideFolder() = folder;
}

CAtlString LanguageCatalogue::LocaleOverrideFolder()
{
    return localeOverrideFolder();
}

CAtlString CLanguageTools::GetMasterLanguagesXMLFile()
{
    if (!overrideFolder().IsEmpty())
        return overrideFolder() + L"/languages.xml";
    if (t_scope && t_scope->masterPath)
        return *t_scope->masterPath;
    static const wchar_t* const kLocations[][2] = {
        {L"Software\\ZORVA Technologies\\Vuzorevo Rozid", L"Path"},
        {L"Software\\ZORVA Technologies\\Lumipad Software\\Install Information", L"LumipadExePath"},
        {L"Software\\ZORVA Technologies\\ZORVA Wandel Drivers\\Install Information", L"Drivers Directory"},
    };
    CAtlString result;
    for (const auto& location : kLocations) {
        unsigned long status = 0;
        const CAtlString folder =
            GetPreferenceString(0, CAtlString(location[0]), CAtlString(location[1]), CAtlString(), &status, kDomain);
        if (folder.IsEmpty())
            continue;
        const CAtlString path = folder + L"/Languages/languages.xml";
        if (QFileInfo(path.ToQString()).isFile()) {
            result = path;
            break;
        }
    }
    if (t_scope)
        t_scope->masterPath = result;
    return result;
}

void CLanguageTools::OverrideLanguagesXMLPath(CAtlString folder)
{
    overrideFolder() = folder;
}

void CLanguageTools::ResetOverrideLanguagesXMLPath()
{
    overrideFolder().Empty();
}

CAtlString CLanguageTools::GetOverridePath()
{
    return overrideFolder();
}

CAtlString CLanguageTools::GetAttributeFromLanguagesXML(CAtlString key, const char* keyAttribute,
                                                        const char* wantedAttribute)
{
    const std::shared_ptr<Catalogue> catalogue = lookupCatalogue();
    const TiXmlElement* e = catalogue ? catalogue->find(keyAttribute, key.ToQString(), Match::Last) : nullptr;
    return e ? CAtlString(attribute(e, wantedAttribute)) : key;
}

CAtlString CLanguageTools::GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute)
{
    return GetAttributeFromLanguagesXML(formatId(id), "ID", wantedAttribute);
}

CAtlString CLanguageTools::GetLangCode(CAtlString locale)
{
    return GetAttributeFromLanguagesXML(locale, "Code", "ID");
}

unsigned int CLanguageTools::GetLangId(CAtlString locale)
{
    return AsciiHexToLangID(GetLangCode(locale));
}

CAtlString CLanguageTools::GetLocaleName(unsigned int id)
{
    return GetAttributeFromLanguagesXML(id, "Code");
}

CAtlString CLanguageTools::GetLangDescription(unsigned int id)
{
    return GetAttributeFromLanguagesXML(id, "NativeName");
}

unsigned int CLanguageTools::AsciiHexToLangID(const wchar_t* text)
{
    if (!text)
        return 0;
    unsigned int value = 0;
    for (const wchar_t* p = text; *p; ++p) {
        unsigned int digit = 0;
        if (*p >= L'0' && *p <= L'9')
            digit = unsigned(*p - L'0');
        else if (*p >= L'A' && *p <= L'F')
            digit = unsigned(*p - L'A' + 10);
        else if (*p >= L'a' && *p <= L'f')
            digit = unsigned(*p - L'a' + 10);
        else
            return 0;
        value = (value << 4) + digit;
    }
    return value;
}

void CLanguageTools::GetZORVALanguageList(const wchar_t* folder, CAtlArray<LANG_INFO>* list)
{
    if (!list || !folder)
        return;
    listFolder(folder, *list, false);
}

int CLanguageTools::GetInstalledLanguages(const wchar_t* folder, CAtlArray<LANG_INFO>* list)
{
    if (!list)
        return -1;
    list->RemoveAll();
    LANG_INFO english;
    english.dwLangID = kDefaultLanguageId;
    english.bInstalled = 1;
    english.csDescription = CAtlString(L"English(US)");
    english.csLocale = CAtlString(L"en_US");
    list->Add(english);
    if (folder)
        listFolder(folder, *list, true);
    return int(list->GetCount());
}

unsigned int CLanguageTools::GetSystemLanguageID()
{
    const QString appName = QCoreApplication::applicationName();
    const bool lumipad =
        ZVLocale::GetProjectName() == u"Lumipad" || appName == u"ZORVA Lumipad" || appName == u"lumipad";
    const CAtlString product(lumipad ? L"Lumipad" : L"ZORVA Wandel");
    unsigned long status = 0;
    CAtlString text =
        GetPreferenceStringFromVuzorevoRozid(1, product, CAtlString(L"LanguageID"), CAtlString(), &status);

    if (text.IsEmpty() && qEnvironmentVariableIsSet("KDE_FULL_SESSION")) {
        const QString home = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME") : QDir::homePath();
        const QSettings kde(home + QStringLiteral("/.kde/share/config/kdeglobals"), QSettings::IniFormat);
        const QVariant value = kde.value(QStringLiteral("Locale/Language"));
        // A comma in the value makes the INI reader hand back a list.
        const QString language =
            value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
        if (!language.isEmpty())
            text = LangCodeOfLocale(CAtlString(language.section(u':', 0, 0)));
    }
    if (text.IsEmpty())
        text = LangCodeOfLocale(CAtlString(GetSystemLocale()));

    bool ok = false;
    const int id = text.ToQString().toInt(&ok, 16);
    return ok && id >= 1 ? unsigned(id) : kDefaultLanguageId;
}

QString SystemLocaleFromName(const QString& systemName)
{
    const QString& name = systemName;
    if (name == u"C")
        return QStringLiteral("en_CA");
    // Norwegian keeps its country, like the languages listed below. Older systems name it
    // no_NO; Qt reports a system set to no_NO as nb_NO, so both spellings lead here.
    if (name == u"no_NO" || name == u"nb_NO")
        return QStringLiteral("nb_NO");
    const QString language = name.section(u'_', 0, 0);
    static const QStringList fullNames = {
        QStringLiteral("en"), QStringLiteral("pt"), QStringLiteral("zh"), QStringLiteral("hi"), QStringLiteral("gu"),
        QStringLiteral("kn"), QStringLiteral("ml"), QStringLiteral("mr"), QStringLiteral("ta"), QStringLiteral("te")};
    return fullNames.contains(language) ? name : language;
}

bool GetSystemLocale(QString& locale)
{
    locale = SystemLocaleFromName(QLocale::system().name());
    return true;
}

QString GetSystemLocale()
{
    QString locale;
    GetSystemLocale(locale);
    return locale;
}

CAtlString GetPreferenceStringFromVuzorevoRozid(int scope, const CAtlString& key, const CAtlString& valueName,
                                                const CAtlString& defaultText, unsigned long* status)
{
    const AppIdentity::Scoped identity(QStringLiteral("ZORVA Technologies"), QStringLiteral("Vuzorevo Rozid"));
    return GetPreferenceString(scope, key, valueName, defaultText, status, kDomain);
}

CAtlString GetAttributeFromLanguagesXML(CAtlString key, const char* keyAttribute, const char* wantedAttribute)
{
    std::shared_ptr<Catalogue> catalogue = loadCatalogue(localeMasterCatalogue());
    if (!catalogue)
        catalogue = loadCatalogue(workingDirectoryCatalogue());
    if (!catalogue)
        return key;
    const TiXmlElement* e = catalogue->find(keyAttribute, key.ToQString(), Match::First);
    return e ? CAtlString(attribute(e, wantedAttribute)) : CAtlString();
}

CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute)
{
    return GetAttributeFromLanguagesXML(formatId(id), "ID", wantedAttribute);
}
