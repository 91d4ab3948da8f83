/*
 * Defines the logging category that the header declares for the updates module.
 */
#include "updates/UpdatesLog.h"

// Debug and info messages stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcUpdates, "zr.updates", QtWarningMsg)
