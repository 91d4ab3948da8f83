#include "settings/Preferences.h"

#include "settings/AppIdentity.h"
#include "settings/SettingsLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

const CAtlString DefaultOrganizationName(L"ZORVA Technologies");

namespace {

QString organization()
{
    const QString org = AppIdentity::organizationName();
    if (org.isEmpty() || org == u"zorvatech")
        return DefaultOrganizationName.ToQString();
    return org;
}

// Every write is flushed before the object goes: a deferred deletion would never run
// once the event loop has stopped, and the value would be lost.
std::unique_ptr<QSettings> openForWrite(int scope)
{
    return std::unique_ptr<QSettings>(CreateQSettingsObject(scope));
}

// The write's status: a file that cannot be written (read-only, another user's, a full disk)
// is a failure the caller hears of, not a value that silently never arrives.
unsigned long finishWrite(std::unique_ptr<QSettings>& settings)
{
    settings->sync();
    const bool written = settings->status() == QSettings::NoError;
    if (!written)
        qCWarning(lcSettings) << "Could not write the settings file" << settings->fileName();
    settings.reset();
    return written ? PREF_SUCCESS : PREF_WRITE_FAILED;
}

// Every file a settings object of the scope reads, in Qt's search order, and the lock file
// Qt takes beside each before writing it.
QStringList searchedFiles(QSettings::Scope scope, const QString& org, const QString& app)
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // The first folder is the user's own; machine-wide objects read only the others.
    if (scope == QSettings::SystemScope && !folders.isEmpty())
        folders.removeFirst();
    QStringList files;
    for (const QString& folder : std::as_const(folders)) {
        if (!app.isEmpty())
            files << folder + u'/' + org + u'/' + app + QStringLiteral(".conf");
        files << folder + u'/' + org + QStringLiteral(".conf");
    }
    const qsizetype count = files.size();
    for (qsizetype i = 0; i < count; ++i)
        files << files.at(i) + QStringLiteral(".lock");
    return files;
}

// QSettings opens and reads whatever stands at a settings path: a FIFO blocks it for good
// and a device may never end. Only regular files (or nothing) are acceptable.
bool onlyRegularFiles(const QStringList& files)
{
    for (const QString& file : files) {
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            qCWarning(lcSettings) << "Refusing a settings path that is not a regular file:" << file;
            return false;
        }
    }
    return true;
}

QString fullKey(const CAtlString& keyPath, const CAtlString& valueName)
{
    const QString path = ConvertSeparators(keyPath);
    return path.isEmpty() ? valueName.ToQString() : path + u'/' + valueName.ToQString();
}

} // namespace

QString ConvertSeparators(CAtlString keyPath)
{
    QString path = keyPath.ToQString();
    path.replace(u'\\', u'/');
    qsizetype first = 0;
    while (first < path.size() && path.at(first) == u'/')
        ++first;
    qsizetype last = path.size();
    while (last > first && path.at(last - 1) == u'/')
        --last;
    return path.mid(first, last - first);
}

QSettings* CreateQSettingsObject(int scope)
{
    const QString org = organization();
    const QString app = AppIdentity::applicationName();
    // A per-user object reads the machine-wide files too, so those are checked either way.
    if (!onlyRegularFiles(searchedFiles(scope == 0 ? QSettings::SystemScope : QSettings::UserScope, org, app)))
        return nullptr;
    if (scope == 0) {
        auto* settings = new QSettings(QSettings::NativeFormat, QSettings::SystemScope, org, app);
        if (settings->isWritable())
            return settings;
        delete settings;
    }
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, org, app);
}

CAtlString GetPreferenceString(int scope, CAtlString keyPath, CAtlString valueName, CAtlString defaultText,
                               unsigned long* status, CAtlString /*domain*/)
{
    const std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings) {
        if (status)
            *status = PREF_NOT_FOUND;
        return defaultText;
    }
    const QString key = fullKey(keyPath, valueName);
    const bool present = settings->contains(key);
    if (status)
        *status = present ? PREF_SUCCESS : PREF_NOT_FOUND;
    return CAtlString(settings->value(key, defaultText.ToQString()).toString());
}

int GetPreferenceInt(int scope, CAtlString keyPath, CAtlString valueName, int defaultValue, unsigned long* status,
                     CAtlString /*domain*/)
{
    const std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings) {
        if (status)
            *status = PREF_NOT_FOUND;
        return defaultValue;
    }
    const QString key = fullKey(keyPath, valueName);
    const bool present = settings->contains(key);
    if (status)
        *status = present ? PREF_SUCCESS : PREF_NOT_FOUND;
    return settings->value(key, defaultValue).toInt();
}

unsigned long WritePreferenceString(int scope, CAtlString keyPath, CAtlString valueName, CAtlString text,
                                    CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    if (!settings)
        return PREF_NOT_FOUND;
    settings->setValue(fullKey(keyPath, valueName), text.ToQString());
    return finishWrite(settings);
}

unsigned long WritePreferenceInt(int scope, CAtlString keyPath, CAtlString valueName, int value, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    if (!settings)
        return PREF_NOT_FOUND;
    settings->setValue(fullKey(keyPath, valueName), value);
    return finishWrite(settings);
}

unsigned long DeletePreference(int scope, CAtlString keyPath, CAtlString valueName, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    if (!settings)
        return PREF_NOT_FOUND;
    settings->remove(fullKey(keyPath, valueName));
    return finishWrite(settings);
}

unsigned long RecursivePreferenceDelete(int scope, CAtlString keyPath, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    if (!settings)
        return PREF_NOT_FOUND;
    const QString path = ConvertSeparators(keyPath);
    // An empty path would mean "everything"; the registry has no such key to delete.
    if (!path.isEmpty())
        settings->remove(path);
    return finishWrite(settings);
}

unsigned long ListPreferences(int scope, CAtlString keyPath, CAtlArray<CAtlString>& names, CAtlString /*domain*/)
{
    const std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings)
        return PREF_NOT_FOUND;
    const QString path = ConvertSeparators(keyPath);
    if (!path.isEmpty())
        settings->beginGroup(path);
    const QStringList groups = settings->childGroups();
    for (const QString& group : groups)
        names.Add(CAtlString(group));
    const QStringList keys = settings->childKeys();
    for (const QString& key : keys)
        names.Add(CAtlString(key));
    return PREF_SUCCESS;
}

bool CanWriteToDefaultSettingsPath(QSettings* settings, const QString& organization, const QString& application)
{
    QString file;
    if (settings) {
        file = settings->fileName();
    } else {
        // Where Qt puts the machine-wide file (/etc/xdg unless XDG_CONFIG_DIRS says otherwise),
        // found without a settings object: making one would read whatever stands there.
        const QString org = organization.isEmpty() ? QStringLiteral("Unknown Organization") : organization;
        const QStringList files = searchedFiles(QSettings::SystemScope, org, application);
        if (files.isEmpty())
            return false;
        file = files.first();
    }
    const QByteArray native = QFile::encodeName(file);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        qCWarning(lcSettings) << "The machine-wide settings path is not a regular file:" << file;
        return false;
    }
    if (QFileInfo::exists(file) && ::access(native.constData(), R_OK | W_OK) == 0)
        return true;

    const qsizetype slash = file.lastIndexOf(u'/');
    QByteArray probePath = QFile::encodeName(file.left(slash + 1));
    const std::time_t now = std::time(nullptr);
    probePath += std::ctime(&now);
    const int fd = ::open(probePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probePath.constData());
    return true;
}
