#pragma once
// Names shared by every file that reads or writes the maker's settings: the organisation,
// the tool's settings application, the ignored registry domain, and one way to open the
// tool's own settings file for a scope.

#include <QSettings>
#include <QString>

#include <memory>

namespace SettingsNames {

// The organisation whose settings files the maker's products share.
inline QString organization()
{
    return QStringLiteral("ZORVA Technologies");
}

// The settings application under which product definitions and per-user choices live.
inline QString toolApplication()
{
    return QStringLiteral("Vuzorevo Rozid");
}

// The domain argument of the registry-style preferences functions (ignored by the store).
inline const wchar_t* registryDomain()
{
    return L"com.zorvatech.Registry";
}

// The tool's settings file ("ZORVA Technologies/Vuzorevo Rozid.conf") in the given scope.
std::unique_ptr<QSettings> openToolSettings(QSettings::Scope scope);

} // namespace SettingsNames
