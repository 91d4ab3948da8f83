#pragma once

#include <QString>
#include <QStringList>

extern const char* const kSingleInstanceId;       // "ZORVAVuzorevoRozid"
extern const char* const kTranslationProjectName; // "VuzorevoRozid"
extern const char* const kUpdateLangOption;       // "--updatelang"
extern const char* const kUpdateHwrOption;        // "--updatehwr"
extern const char* const kBumpMessage;            // "bump"
extern const char* const kAscendingMessage;       // "ascending"
constexpr int kSendMessageTimeoutMs = 5000;

enum class StartMode
{
    Interactive,
    UpdateLanguages,
    UpdateHWR,
};

// The first raw argument after the program name that is neither mode option nor one of the
// elevation options (with its folder), as Latin-1 text; empty when there is none.
QString FindLocaleOverride(int argc, char** argv);
// Only the first of the two options counts; arguments[0] is the program.
StartMode DetectStartMode(const QStringList& arguments);
