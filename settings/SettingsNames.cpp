/*
 * Opens the tool's native-format settings file in a given scope, owned by the caller.
 */
#include "settings/SettingsNames.h"

namespace SettingsNames {

std::unique_ptr<QSettings> openToolSettings(QSettings::Scope scope)
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, scope, organization(), toolApplication());
}

} // namespace SettingsNames
