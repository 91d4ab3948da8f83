/*
 * Loads a product's ".strings" translation table for one language and answers lookups in both
 * directions. CResourceManagerFactory holds one process-wide manager, drops it whenever the
 * language changes, and records the last language, folder and product name. QStringsTranslator
 * turns a locale into an id and a Languages folder and initializes the factory. translate and the
 * free GetTranslatedString read through the factory's manager, which is created empty on first
 * use.
 */
#include "languages/ResourceManager.h"

#include "common/WinShims.h"
#include "languages/CLanguageTools.h"
#include "languages/StringsFile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>

std::unique_ptr<CResourceManagerLinux> CResourceManagerFactory::m_pResourceManager;
unsigned int CResourceManagerFactory::m_GlobalLanguageID = 0;
CZorvaDirectoryPath CResourceManagerFactory::m_csLanguageFilesPath;
CAtlString CResourceManagerFactory::m_csProductName;

bool CResourceManagerLinux::Initialize(unsigned int langID, const CZorvaDirectoryPath& folder, const CAtlString& name)
{
    // Remembers the previous language so that a reload for the same language merges into the
    // existing tables instead of replacing them.
    const unsigned int previous = m_langID;
    m_langID = langID;
    if (folder.IsEmpty())
        return false;
    m_csLocale = CLanguageTools::GetLocaleName(langID);
    // The folder is joined to the locale as given (callers pass it with a trailing slash).
    m_languageDir = CZorvaDirectoryPath(folder.GetPath() + L"/" + m_csLocale);
    // Success means only that the locale folder exists. The strings file is tried either way, and
    // a missing file leaves the tables as they were.
    const bool ok = m_languageDir.DirectoryExists();
    loadFile(m_languageDir.ToQString() + u'/' + name.ToQString() + QStringLiteral(".strings"), previous == langID);
    return ok;
}

void CResourceManagerLinux::loadFile(const QString& path, bool keepTables)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return;
    // Tables are cleared only after a non-empty file has been read, so a failed load keeps the
    // previous strings.
    if (!keepTables) {
        m_translated.RemoveAll();
        m_untranslated.RemoveAll();
    }
    const auto pairs = StringsFile::Parse(bytes);
    // Both directions are filled, and SetAt overwrites duplicates. If two keys share a
    // translation, the reverse lookup gives the later key.
    for (const auto& [key, value] : pairs) {
        m_translated.SetAt(CAtlString(key), CAtlString(value));
        m_untranslated.SetAt(CAtlString(value), CAtlString(key));
    }
}

CAtlString CResourceManagerLinux::GetTranslatedString(const char* text, const char* comment)
{
    return GetTranslatedString(Utf8ToWide(text), comment);
}

CAtlString CResourceManagerLinux::GetTranslatedString(const CAtlString& text, const char* /*comment*/)
{
    const CAtlString* found = m_translated.Lookup(text);
    // An empty translation counts as missing, so the source text comes back.
    return found && !found->IsEmpty() ? *found : text;
}

CAtlString CResourceManagerLinux::GetTranslatedDate(const char* date)
{
    // Only year-month-day text in the form yyyy-M-d parses; anything else gives empty text. A
    // valid date is written in the default locale's long format.
    const QDate d = QDate::fromString(QString::fromUtf8(date ? date : ""), QStringLiteral("yyyy-M-d"));
    if (!d.isValid())
        return CAtlString();
    return CAtlString(QLocale().toString(d, QLocale::LongFormat));
}

CAtlString CResourceManagerLinux::GetUnTranslatedString(CAtlString text)
{
    const CAtlString* found = m_untranslated.Lookup(text);
    return found && !found->IsEmpty() ? *found : text;
}

IZorvaResourceManager* CResourceManagerFactory::GetResourceManager()
{
    if (!m_pResourceManager)
        m_pResourceManager = std::make_unique<CResourceManagerLinux>();
    return m_pResourceManager.get();
}

bool CResourceManagerFactory::Initialize(unsigned int langID, const CZorvaDirectoryPath& folder, const CAtlString& name)
{
    // A change of language drops the manager so the new one starts with empty tables. The same
    // language reuses the manager, and loadFile then merges into it.
    if (langID != m_GlobalLanguageID)
        m_pResourceManager.reset();
    m_GlobalLanguageID = langID;
    m_csLanguageFilesPath = folder;
    m_csProductName = name;
    GetResourceManager();
    return m_pResourceManager->Initialize(langID, folder, name);
}

void CResourceManagerFactory::FreeResourceManager()
{
    m_pResourceManager.reset();
}

bool QStringsTranslator::load(QString locale, const QString& name, const QString& folder, const QString&,
                              const QString&)
{
    const unsigned int langID = CLanguageTools::GetLangId(CAtlString(locale));
    QString languages = folder;
    // A folder whose path already contains "Languages" (any case) is used as is. Otherwise its
    // Languages subfolder is used when it exists, e.g. /opt/app becomes /opt/app/Languages.
    if (!folder.contains(QStringLiteral("Languages"), Qt::CaseInsensitive)) {
        const QString sub = QDir(folder).filePath(QStringLiteral("Languages"));
        if (QDir(sub).exists())
            languages = sub;
    }
    return CResourceManagerFactory::Initialize(langID, CZorvaDirectoryPath(languages), CAtlString(name));
}

QString QStringsTranslator::translate(const char* /*context*/, const char* sourceText, const char* disambiguation,
                                      int /*n*/) const
{
    return GetTranslatedString(sourceText, disambiguation);
}

QString GetTranslatedString(const char* sourceText, const char* /*comment*/)
{
    // The comment is not passed on, so lookups go by source text alone through the factory's
    // current manager.
    return CResourceManagerFactory::GetResourceManager()->GetTranslatedString(sourceText, nullptr).ToQString();
}
