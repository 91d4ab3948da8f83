#include "Preferences.h"

#include "AppIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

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

void finishWrite(std::unique_ptr<QSettings>& settings)
{
    settings->sync();
    settings.reset();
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
    settings->setValue(fullKey(keyPath, valueName), text.ToQString());
    finishWrite(settings);
    return PREF_SUCCESS;
}

unsigned long WritePreferenceInt(int scope, CAtlString keyPath, CAtlString valueName, int value, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    settings->setValue(fullKey(keyPath, valueName), value);
    finishWrite(settings);
    return PREF_SUCCESS;
}

unsigned long DeletePreference(int scope, CAtlString keyPath, CAtlString valueName, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    settings->remove(fullKey(keyPath, valueName));
    finishWrite(settings);
    return PREF_SUCCESS;
}

unsigned long RecursivePreferenceDelete(int scope, CAtlString keyPath, CAtlString /*domain*/)
{
    auto settings = openForWrite(scope);
    const QString path = ConvertSeparators(keyPath);
    // An empty path would mean "everything"; the registry has no such key to delete.
    if (!path.isEmpty())
        settings->remove(path);
    finishWrite(settings);
    return PREF_SUCCESS;
}

unsigned long ListPreferences(int scope, CAtlString keyPath, CAtlArray<CAtlString>& names, CAtlString /*domain*/)
{
    const std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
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
        // Where Qt puts the machine-wide file (/etc/xdg unless XDG_CONFIG_DIRS says otherwise).
        const QSettings probe(QSettings::NativeFormat, QSettings::SystemScope, organization, application);
        file = probe.fileName();
    }
    const QByteArray native = QFile::encodeName(file);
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
