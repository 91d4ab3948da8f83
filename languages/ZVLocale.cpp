/*
 * Keeps the interface's locale override and project name in one function-local State, and the
 * single QStringsTranslator in Translator(). Loading a translation first picks the locale: the
 * override, else the cached user choice, else the system locale. It then loads the file through
 * the translator, installs the translator in the application, and sets the layout direction from
 * the language catalogue's RightToLeft attribute. The XML override calls only forward to
 * LanguageCatalogue.
 */
#include "languages/ZVLocale.h"

#include "languages/CLanguageTools.h"
#include "languages/CZORVALanguageSettingsCache.h"
#include "languages/ResourceManager.h"

#include <QApplication>
#include <QDir>

namespace {

struct State
{
    QString localeOverride;
    QString projectName;
};

State& state()
{
    // Created on first use and kept for the life of the process. A non-empty override wins over
    // every other locale source.
    static State s;
    return s;
}

bool InstallTranslator(const QString& locale, const QString& name, const QString& folder, QApplication& application,
                       QStringsTranslator& translator)
{
    // An empty name fails before any file is looked at.
    if (name.isEmpty())
        return false;
    if (!translator.load(locale, name, folder, QString(), QString()))
        return false;
    // Installing the same translator again only moves it to the front.
    QCoreApplication::installTranslator(&translator);
    Q_UNUSED(application);
    return true;
}

} // namespace

QStringsTranslator& ZVLocale::Translator()
{
    static QStringsTranslator translator;
    return translator;
}

void ZVLocale::OverrideLocale(const QString& locale)
{
    state().localeOverride = locale;
}

QString ZVLocale::GetLocaleOverride()
{
    return state().localeOverride;
}

QString ZVLocale::GetCurrentLocaleDirName(bool useCache)
{
    if (!state().localeOverride.isEmpty())
        return state().localeOverride;
    if (useCache)
        return CZORVALanguageSettingsCache::GetInstance(CAtlString())->GetCurrentUserLanguageLocaleCode().ToQString();
    return GetSystemLocale();
}

bool ZVLocale::LoadDefaultTranslator(const QString& name, QApplication& application, bool useCache)
{
    QDir dir(QCoreApplication::applicationDirPath());
    if (!dir.exists())
        return false;
    // When the executable's folder holds no "Languages", its parent is used without checking that
    // one exists there. The folder passed on always ends in a slash.
    if (!dir.exists(QStringLiteral("Languages")) && !dir.cdUp())
        return false;
    return LoadExplicitTranslator(name, dir.absolutePath() + QStringLiteral("/Languages/"), application, useCache);
}

bool ZVLocale::LoadExplicitTranslator(const QString& name, const QString& folder, QApplication& application,
                                      bool useCache)
{
    // The language choice, the translation and the layout direction all look into the same
    // catalogues: find and check them once.
    LanguageCatalogue::ReadScope scope;
    const QString locale = GetCurrentLocaleDirName(useCache);
    if (InstallTranslator(locale, name, folder, application, Translator())) {
        // Only the value "1" turns the layout right-to-left; anything else gives left-to-right.
        const bool rtl = ::GetAttributeFromLanguagesXML(CAtlString(locale), "Code", "RightToLeft") == L"1";
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        return true;
    }
    // English needs no translation: a locale starting with "en", such as "en_GB", counts as loaded
    // even when no file was found.
    if (locale.startsWith(QStringLiteral("en"))) {
        QApplication::setLayoutDirection(Qt::LeftToRight);
        return true;
    }
    return false;
}

void ZVLocale::AdjustTitlebarLayoutDirection(QWidget* /*widget*/) {}

QString ZVLocale::GetProjectName()
{
    return state().projectName;
}

void ZVLocale::SetProjectName(const QString& name)
{
    state().projectName = name;
}

void ZVLocale::OverrideLanguagesXMLPath(const CAtlString& folder)
{
    LanguageCatalogue::SetLocaleOverrideFolder(folder);
}

void ZVLocale::ResetOverrideLanguagesXMLPath()
{
    LanguageCatalogue::SetLocaleOverrideFolder(CAtlString());
}

CAtlString ZVLocale::GetOverridePath()
{
    return LanguageCatalogue::LocaleOverrideFolder();
}
