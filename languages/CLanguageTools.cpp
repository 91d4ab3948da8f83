#include "CLanguageTools.h"

#include "AppIdentity.h"
#include "CLanguageEntry.h"
#include "FileManipulator.h"
#include "Preferences.h"
#include "TiXmlHelper.h"
#include "ZVLocale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <tinyxml.h>

#include <map>
#include <memory>
#include <optional>

namespace {

const CAtlString kDomain(L"com.zorvatech.Registry");

struct CachedDocument
{
    QDateTime modified;
    qint64 size = -1;
    std::shared_ptr<TiXmlDocument> document;
};

struct ScopeCache
{
    std::map<QString, CachedDocument> documents;
    std::optional<CAtlString> masterPath;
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

std::shared_ptr<TiXmlDocument> parseFile(const QString& path, TiXmlEncoding encoding)
{
    std::unique_ptr<unsigned char[]> buffer;
    if (CFileManipulator::ReadFileIntoBuffer(CZorvaFilePath(path), buffer) < 0)
        return {};
    TiXmlBase::SetCondenseWhiteSpace(true);
    auto doc = std::make_shared<TiXmlDocument>();
    TiXmlHelper::ParseText(*doc, reinterpret_cast<const char*>(buffer.get()), encoding);
    if (doc->Error() || !doc->RootElement())
        return {};
    return doc;
}

// A parsed catalogue, or null when the file is missing or not XML.
std::shared_ptr<TiXmlDocument> loadCatalogue(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    if (t_scope) {
        const auto it = t_scope->documents.find(path);
        if (it != t_scope->documents.end() && it->second.size == info.size() &&
            it->second.modified == info.lastModified())
            return it->second.document;
    }
    auto doc = parseFile(path, TIXML_ENCODING_UTF8);
    if (t_scope && doc)
        t_scope->documents[path] = {info.lastModified(), info.size(), doc};
    return doc;
}

QString attribute(const TiXmlElement* element, const char* name)
{
    const char* value = name ? element->Attribute(name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

QString workingDirectoryCatalogue()
{
    return QDir::current().filePath(QStringLiteral("languages.xml"));
}

CAtlString formatId(unsigned int id)
{
    CAtlString text;
    text.Format(L"%.4X", id);
    return text;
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
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("ZORVA Technologies"),
                             QStringLiteral("Vuzorevo Rozid"));
    auto candidate = [&settings](const QString& key, const QString& suffix) {
        const QString value = settings.value(key).toString();
        return value.isEmpty() ? QString() : value + suffix;
    };
    return firstExisting({candidate(QStringLiteral("Path"), QStringLiteral("/Languages/languages.xml")),
                          candidate(QStringLiteral("Lumipad/LanguagesFolder"), QStringLiteral("/languages.xml")),
                          candidate(QStringLiteral("ZORVA Wandel/LanguagesFolder"), QStringLiteral("/languages.xml"))});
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
    std::shared_ptr<TiXmlDocument> doc = loadCatalogue(workingDirectoryCatalogue());
    if (!doc)
        doc = loadCatalogue(CLanguageTools::GetMasterLanguagesXMLFile().ToQString());
    if (!doc)
        return CAtlString();
    const QString prefix = locale.ToQString() + u'_';
    for (const TiXmlElement* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (attribute(e, "Code").startsWith(prefix, Qt::CaseInsensitive))
            return CAtlString(attribute(e, "ID"));
    }
    return CAtlString();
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
    std::shared_ptr<TiXmlDocument> doc = loadCatalogue(workingDirectoryCatalogue());
    if (!doc)
        doc = loadCatalogue(GetMasterLanguagesXMLFile().ToQString());
    if (!doc)
        return key;
    CAtlString result = key;
    const QString wanted = key.ToQString();
    for (const TiXmlElement* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (attribute(e, keyAttribute).compare(wanted, Qt::CaseInsensitive) == 0)
            result = CAtlString(attribute(e, wantedAttribute));
    }
    return result;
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
    CAtlString base(folder);
    base.Replace(L'\\', L'/');
    const QString languages = base.ToQString() + QStringLiteral("/Languages/");
    const QString catalogue = languages + QStringLiteral("languages.xml");
    if (!QFileInfo::exists(catalogue))
        return;
    const std::shared_ptr<TiXmlDocument> doc = parseFile(catalogue, TIXML_DEFAULT_ENCODING);
    if (!doc)
        return;
    // Each description below looks the identifier up in the master catalogue again.
    LanguageCatalogue::ReadScope scope;
    for (const TiXmlElement* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const unsigned int id = unsigned(ParseHexId(e->Attribute("ID")));
        if (id == 0)
            continue;
        const QString code = attribute(e, "Code");
        LANG_INFO info;
        info.dwLangID = id;
        info.bInstalled = QFileInfo::exists(languages + code + QStringLiteral(".xml")) ? 1 : 0;
        info.csDescription = GetLangDescription(id);
        info.csLocale = CAtlString(code);
        list->Add(info);
    }
}

int CLanguageTools::GetInstalledLanguages(const wchar_t* folder, CAtlArray<LANG_INFO>* list)
{
    if (!list)
        return -1;
    CAtlArray<LANG_INFO> all;
    GetZORVALanguageList(folder, &all);
    list->RemoveAll();
    LANG_INFO english;
    english.dwLangID = kDefaultLanguageId;
    english.bInstalled = 1;
    english.csDescription = CAtlString(L"English(US)");
    english.csLocale = CAtlString(L"en_US");
    list->Add(english);
    for (const LANG_INFO& info : all) {
        if (info.bInstalled)
            list->Add(info);
    }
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
    // Norwegian keeps its country, like the languages listed below.
    if (name == u"no_NO")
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
    std::shared_ptr<TiXmlDocument> doc = loadCatalogue(localeMasterCatalogue());
    if (!doc)
        doc = loadCatalogue(workingDirectoryCatalogue());
    if (!doc)
        return key;
    const QString wanted = key.ToQString();
    for (const TiXmlElement* e = doc->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (attribute(e, keyAttribute).compare(wanted, Qt::CaseInsensitive) == 0)
            return CAtlString(attribute(e, wantedAttribute));
    }
    return CAtlString();
}

CAtlString GetAttributeFromLanguagesXML(unsigned int id, const char* wantedAttribute)
{
    return GetAttributeFromLanguagesXML(formatId(id), "ID", wantedAttribute);
}
