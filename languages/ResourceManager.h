#pragma once
// The process's table of translated interface texts, loaded from ".strings" files, and the
// Qt translator that answers every tr() call from it. Texts are looked up by their English
// source text alone.

#include "common/AtlColl.h"
#include "common/AtlString.h"
#include "common/ZorvaPath.h"

#include <QString>
#include <QTranslator>

#include <memory>

class IZorvaResourceManager
{
public:
    virtual ~IZorvaResourceManager() = default;
    virtual CAtlString GetTranslatedString(const char* text, const char* comment) = 0;
    virtual CAtlString GetTranslatedString(const CAtlString& text, const char* comment) = 0;
    // date as "yyyy-M-d", in the default locale's long format; empty when unreadable.
    virtual CAtlString GetTranslatedDate(const char* date) = 0;
    virtual CAtlString GetUnTranslatedString(CAtlString text) = 0;
};

class CResourceManagerLinux : public IZorvaResourceManager
{
public:
    // Loads folder + <locale of langID> + "/" + name + ".strings". The same language again
    // adds the file's pairs to those loaded; another language starts from empty tables.
    // True when the language folder exists (whether or not a file was loaded).
    bool Initialize(unsigned int langID, const CZorvaDirectoryPath& folder, const CAtlString& name);

    CAtlString GetTranslatedString(const char* text, const char* comment) override;
    CAtlString GetTranslatedString(const CAtlString& text, const char* comment) override;
    CAtlString GetTranslatedDate(const char* date) override;
    CAtlString GetUnTranslatedString(CAtlString text) override;

    CAtlString m_csLocale;
    unsigned int m_langID = 0;
    CZorvaDirectoryPath m_languageDir;
    CAtlMap<CAtlString, CAtlString> m_translated;
    CAtlMap<CAtlString, CAtlString> m_untranslated;

private:
    void loadFile(const QString& path, bool keepTables);
};

class CResourceManagerFactory
{
public:
    static IZorvaResourceManager* GetResourceManager();
    static bool Initialize(unsigned int langID, const CZorvaDirectoryPath& folder, const CAtlString& name);
    static void FreeResourceManager();

    static std::unique_ptr<CResourceManagerLinux> m_pResourceManager;
    static unsigned int m_GlobalLanguageID;
    static CZorvaDirectoryPath m_csLanguageFilesPath;
    static CAtlString m_csProductName;
};

class QStringsTranslator : public QTranslator
{
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    // The last two arguments are ignored.
    bool load(QString locale, const QString& name, const QString& folder, const QString& = QString(),
              const QString& = QString());
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

QString GetTranslatedString(const char* sourceText, const char* comment);
