/*
 * Defines the languages logging category, which shows warnings and above by default.
 */
#include "languages/LanguagesLog.h"

Q_LOGGING_CATEGORY(lcLanguages, "zr.languages", QtWarningMsg)
