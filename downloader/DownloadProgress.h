#pragma once
// The progress bar of the update dialogs: done of total and the average rate so far.

#include <QtGlobal>

class QProgressBar;

namespace QtDownloader {

// total 0 means unknown: the bar then only moves. Past 2 GiB the bar counts in KiB.
void ShowDownloadProgress(QProgressBar* bar, qint64 done, qint64 total, qint64 elapsedMs);

} // namespace QtDownloader
