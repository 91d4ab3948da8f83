/*
 * Defines the option strings the rest of the tool uses and two scans of the command line.
 * FindLocaleOverride walks the raw argv and returns the first argument that is neither a mode
 * option nor an elevation option. DetectStartMode walks the list of arguments and picks the mode
 * from the first mode option it finds.
 */
#include "app/StartupOptions.h"

#include "app/ElevatedBoundary.h"

#include <cstring>

const char* const kSingleInstanceId = "ZORVAVuzorevoRozid";
const char* const kTranslationProjectName = "VuzorevoRozid";
const char* const kUpdateLangOption = "--updatelang";
const char* const kUpdateHwrOption = "--updatehwr";
const char* const kBumpMessage = "bump";
const char* const kAscendingMessage = "ascending";

QString FindLocaleOverride(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // A null entry ends the scan early, as the end of argv does.
        if (!argv[i])
            break;
        // The elevation options are the launcher's, never a locale.
        if (std::strcmp(argv[i], ElevatedBoundary::kElevatedOption) == 0)
            continue;
        // The folder after kSystemConfigOption is skipped with it, so "prog --system-config
        // /etc/xdg de_DE" yields "de_DE", not "/etc/xdg".
        if (std::strcmp(argv[i], ElevatedBoundary::kSystemConfigOption) == 0) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], kUpdateHwrOption) != 0 && std::strcmp(argv[i], kUpdateLangOption) != 0)
            return QString::fromLatin1(argv[i]);
    }
    return QString();
}

StartMode DetectStartMode(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String(kUpdateHwrOption))
            return StartMode::UpdateHWR;
        if (arguments.at(i) == QLatin1String(kUpdateLangOption))
            return StartMode::UpdateLanguages;
    }
    return StartMode::Interactive;
}
