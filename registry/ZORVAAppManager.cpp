/*
 * Builds and maintains the list of product records: record 0 summarises all products, then comes
 * one record per group of the machine-wide settings, then the tool's own record. Initialize reads
 * each group's definition from system-scope settings and the user's language and handwriting
 * choices from user-scope settings. It then lists each record's installed languages and puts the
 * languages common to the participating records into record 0. GetApplication and SetApplication
 * read and write choices: index 0 reads a merged value and writes to every product. Save writes
 * the choices back as hexadecimal text in user scope.
 */
#include "registry/ZORVAAppManager.h"

#include "languages/CLanguageTools.h"
#include "settings/SettingsLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <map>

namespace {

const QString kOrganization = QStringLiteral("ZORVA Technologies");
const QString kApplication = QStringLiteral("Vuzorevo Rozid");

int readHexChoice(const QSettings& settings, const QString& key)
{
    // A missing key yields the default -1, which also parses as -1 in base 16, so "no choice"
    // survives. Stored text "409" gives 0x409, that is 1033.
    const QVariant value = settings.value(key, -1);
    bool ok = false;
    const int id = value.toString().toInt(&ok, 16);
    return ok ? id : 0; // text that is not hexadecimal yields 0
}

// Counts how many participating records list a language, and keeps the first such record's entry
// for the name.
struct MyLanguageRef
{
    int count = 0;
    Language language;
};

} // namespace

ZORVAAppManager::ZORVAAppManager()
{
    Initialize();
}

QString ZORVAAppManager::OwnLanguagesFolder()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString up = exeDir + QStringLiteral("/../Languages/");
    return QFileInfo(up).isDir() ? up : exeDir + QStringLiteral("/Languages/");
}

void ZORVAAppManager::Initialize()
{
    // Every product's listing reads the same master catalogue: check it once for all.
    LanguageCatalogue::ReadScope scope;
    // Rebuilding clears the change flag and every record. The all-products record is added first
    // so that it sits at index 0.
    m_changed = false;
    m_apps.RemoveAll();
    ZORVAApp all;
    ResetAllApps(&all, true);
    m_apps.Add(all);

    QSettings definitions(QSettings::NativeFormat, QSettings::SystemScope, kOrganization, kApplication);
    QSettings choices(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
    const QStringList groups = definitions.childGroups();
    for (const QString& group : groups) {
        ZORVAApp app;
        app.m_key = group;
        definitions.beginGroup(group);
        app.m_languagesFolder = definitions.value(QStringLiteral("LanguagesFolder")).toString();
        app.m_isLanguageConfigurable = definitions.value(QStringLiteral("IsLanguageConfigurable"), false).toBool();
        app.m_isHWConfigurable = definitions.value(QStringLiteral("IsHWConfigurable"), false).toBool();
        app.m_displayName = definitions.value(QStringLiteral("DisplayName")).toString();
        definitions.endGroup();

        choices.beginGroup(group);
        app.m_languageId = readHexChoice(choices, QStringLiteral("LanguageID"));
        app.m_handwritingId = readHexChoice(choices, QStringLiteral("HandwritingId"));
        // Extra folders are read as LanguagesFolder1, LanguagesFolder2 and so on, up to the first
        // missing number. If only 1 and 3 exist, only folder 1 is read.
        for (int i = 1;; ++i) {
            const QVariant extra = choices.value(QStringLiteral("LanguagesFolder%1").arg(i));
            if (!extra.isValid())
                break;
            app.m_extraLanguagesFolders.append(extra.toString());
        }
        choices.endGroup();

        UpdateInstalledLanguages(app);
        m_apps.Add(app);
    }

    // The tool's own record is added last; UpdateInstalledLanguagesIntersection treats the last
    // index as this record.
    ZORVAApp own;
    own.m_key = kApplication;
    own.m_displayName = kApplication;
    own.m_languagesFolder = OwnLanguagesFolder();
    UpdateInstalledLanguages(own);
    m_apps.Add(own);

    UpdateInstalledLanguagesIntersection();
}

unsigned int ZORVAAppManager::GetApplicationCount() const
{
    return unsigned(m_apps.GetCount());
}

QStringList ZORVAAppManager::GetApplicationNames() const
{
    QStringList names;
    for (const ZORVAApp& app : m_apps)
        names << (app.m_isLanguageConfigurable ? app.m_displayName : QString());
    return names;
}

ZORVAApp ZORVAAppManager::GetApplication(QVariant index)
{
    const int i = index.toInt();
    if (i == 0) {
        int language = -1;
        int handwriting = -1;
        bool languageSeen = false;
        bool handwritingSeen = false;
        // Record 0 shows a language only when the language-configurable products agree. Ids 0x409,
        // 0x409 give 0x409, while 0x409 then 0x407 give -1, and -1 stays even if a later product
        // has 0x409 again. Handwriting is merged the same way over the products that are also
        // handwriting-configurable. The result is stored into record 0 so that the returned copy
        // carries it.
        for (size_t r = 1; r < m_apps.GetCount(); ++r) {
            const ZORVAApp& app = m_apps[r];
            if (!app.m_isLanguageConfigurable)
                continue;
            if (app.m_languageId != language) {
                if (!languageSeen) {
                    language = app.m_languageId;
                    languageSeen = true;
                } else {
                    language = -1;
                }
            }
            if (app.m_isHWConfigurable && app.m_handwritingId != handwriting) {
                if (!handwritingSeen) {
                    handwriting = app.m_handwritingId;
                    handwritingSeen = true;
                } else {
                    handwriting = -1;
                }
            }
        }
        m_apps[0].m_languageId = language;
        m_apps[0].m_handwritingId = handwriting;
    }
    return m_apps[size_t(i)];
}

void ZORVAAppManager::SetApplication(int index, ZORVAApp& app)
{
    if (index > 0) {
        ZORVAApp& stored = m_apps[size_t(index)];
        // Save never writes "no choice" (a stored language the product no longer lists shows
        // as none): only a value that Save writes is a change.
        if (app.m_languageId != stored.m_languageId) {
            stored.m_languageId = app.m_languageId;
            m_changed |= app.m_languageId != -1 && stored.m_isLanguageConfigurable;
        }
        if (app.m_handwritingId != stored.m_handwritingId) {
            stored.m_handwritingId = app.m_handwritingId;
            m_changed |= app.m_handwritingId != -1 && stored.m_isHWConfigurable;
        }
        return;
    }
    // An index of 0 or below spreads the values over every record after 0. A -1 in app leaves that
    // choice of each record untouched.
    for (size_t r = 1; r < m_apps.GetCount(); ++r) {
        ZORVAApp& stored = m_apps[r];
        // Only a change that Save writes counts: the tool's own record and products without
        // a choice take the value too, but must not make an unchanged OK report an update.
        if (app.m_languageId != -1 && app.m_languageId != stored.m_languageId) {
            stored.m_languageId = app.m_languageId;
            m_changed |= stored.m_isLanguageConfigurable;
        }
        if (app.m_handwritingId != -1 && app.m_handwritingId != stored.m_handwritingId) {
            stored.m_handwritingId = app.m_handwritingId;
            m_changed |= stored.m_isHWConfigurable;
        }
    }
}

bool ZORVAAppManager::Save()
{
    m_saveFailure.clear();
    if (!m_changed)
        return false;
    QSettings choices(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
    for (size_t r = 1; r < m_apps.GetCount(); ++r) {
        const ZORVAApp& app = m_apps[r];
        choices.beginGroup(app.m_key);
        // Only chosen values of configurable products are written, so other stored values stay as
        // they were. A language id of 1033 is stored as "409".
        if (app.m_isLanguageConfigurable && app.m_languageId != -1)
            choices.setValue(QStringLiteral("LanguageID"), QString::number(unsigned(app.m_languageId), 16));
        if (app.m_isHWConfigurable && app.m_handwritingId != -1)
            choices.setValue(QStringLiteral("HandwritingId"), QString::number(unsigned(app.m_handwritingId), 16));
        choices.endGroup();
    }
    // sync flushes the writes now, so status reports whether they actually reached the file.
    choices.sync();
    if (choices.status() != QSettings::NoError) {
        // A read-only file, a folder in its place or a full disk: nothing was saved.
        m_saveFailure = choices.fileName();
        qCWarning(lcSettings) << "cannot save the language choices to" << m_saveFailure << "status" << choices.status();
        return false;
    }
    return true;
}

void ZORVAAppManager::ResetAllApps(ZORVAApp* app, bool full)
{
    // With full false, the key, name, folder and configurable flag are kept; only the fields the
    // intersection recomputes are reset.
    if (full) {
        app->m_key.clear();
        app->m_displayName = tr("-- All Listed Applications --");
        app->m_languagesFolder.clear();
        app->m_isLanguageConfigurable = true;
    }
    app->m_isHWConfigurable = false;
    app->m_handwritingId = -1;
    app->m_languages.clear();
}

void ZORVAAppManager::UpdateInstalledLanguages(ZORVAApp& app)
{
    app.m_languages.clear();
    LanguageCatalogue::ReadScope scope;
    CAtlArray<LANG_INFO> list;
    if (app.m_languagesFolder.isEmpty()) {
        // No folder: only the default language.
        CLanguageTools::GetInstalledLanguages(nullptr, &list);
    } else {
        // The listing takes the folder's parent: "/opt/p/Languages/" is cleaned to
        // "/opt/p/Languages", whose absolutePath is "/opt/p".
        const QString parent = QFileInfo(QDir::cleanPath(app.m_languagesFolder)).absolutePath();
        CLanguageTools::GetInstalledLanguages(CAtlString(parent), &list);
    }
    // The listing already looked each catalogue language's name up; only the default
    // language it puts first carries a fixed name instead of the catalogue's.
    for (size_t i = 0; i < list.GetCount(); ++i) {
        const LANG_INFO& info = list[i];
        if (!info.bInstalled)
            continue;
        const CAtlString name = i == 0 ? CLanguageTools::GetLangDescription(info.dwLangID) : info.csDescription;
        app.m_languages.append({name.ToQString(), info.dwLangID});
    }
}

void ZORVAAppManager::UpdateInstalledLanguagesIntersection()
{
    ZORVAApp& all = m_apps[0];
    ResetAllApps(&all, false);
    std::map<quint32, MyLanguageRef> refs;
    int counted = 0;
    const size_t last = m_apps.GetCount() - 1;
    // last is the tool's own record, which always takes part even though it is not marked
    // language-configurable.
    for (size_t r = 1; r < m_apps.GetCount(); ++r) {
        const ZORVAApp& app = m_apps[r];
        // Groups that offer no language choice (such as the organisation's "Software" group)
        // would shrink the common list to the default language; only the configurable
        // products and the tool itself take part.
        const bool takesPart = app.m_isLanguageConfigurable || r == last;
        if (takesPart)
            ++counted;
        for (const Language& language : app.m_languages) {
            if (takesPart) {
                MyLanguageRef& ref = refs[language.id];
                // The first participating record to list a language supplies its name; later ones
                // only raise the count.
                if (ref.count++ == 0)
                    ref.language = language;
            }
            // Record 0 offers handwriting when any record that lists at least one language is
            // handwriting-configurable, whether or not that record takes part.
            if (app.m_isHWConfigurable)
                all.m_isHWConfigurable = true;
        }
    }
    for (const auto& [id, ref] : refs) {
        // A language is kept only if every participating record lists it. With three taking part,
        // a language listed by all three is kept and one listed by two is dropped. The map keeps
        // the result ordered by id.
        if (ref.count >= counted)
            all.m_languages.append(ref.language);
    }
}

void ZORVAAppManager::UpdateAllInstalledLanguages()
{
    LanguageCatalogue::ReadScope scope;
    // Record 0 is skipped here; its list comes only from the intersection.
    for (size_t r = 1; r < m_apps.GetCount(); ++r)
        UpdateInstalledLanguages(m_apps[r]);
    UpdateInstalledLanguagesIntersection();
}
