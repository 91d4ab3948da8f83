/*
 * Defines the downloader category; debug and info stay off unless enabled.
 */
#include "downloader/DownloaderLog.h"

Q_LOGGING_CATEGORY(lcDownloader, "zr.downloader", QtWarningMsg)
