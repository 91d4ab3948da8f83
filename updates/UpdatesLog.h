#pragma once
// Logging category of the updates module: warnings on by default, debug off.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
