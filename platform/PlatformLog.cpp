/*
 * Defines the platform logging category, which shows warnings and worse by default.
 */
#include "platform/PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "zr.platform", QtWarningMsg)
