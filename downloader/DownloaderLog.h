#pragma once
// Logging category of the downloader module: warnings on by default, debug off.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDownloader)
