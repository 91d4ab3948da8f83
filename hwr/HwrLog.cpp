/*
 * Defines the lcHwr logging category, enabled from warnings upward by default.
 */
#include "hwr/HwrLog.h"

Q_LOGGING_CATEGORY(lcHwr, "zr.hwr", QtWarningMsg)
