#pragma once
// Logging category of the app module: warnings on by default, debug off.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
