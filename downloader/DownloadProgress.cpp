/*
 * Shows bytes done of total and the average rate since the start on a progress bar, with sizes in
 * the user's locale; an unknown total makes the bar busy.
 */
#include "downloader/DownloadProgress.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProgressBar>

namespace QtDownloader {

void ShowDownloadProgress(QProgressBar* bar, qint64 done, qint64 total, qint64 elapsedMs)
{
    const QLocale locale;
    const QString rate = locale.formattedDataSize(done * 1000 / qMax<qint64>(1, elapsedMs));
    if (total > 0) {
        // Above INT_MAX both ends are shifted into KiB to fit the bar's ints: 3 GiB becomes
        // 3145728.
        const int shift = total > INT_MAX ? 10 : 0;
        bar->setRange(0, int(total >> shift));
        bar->setValue(int(qMin(done, total) >> shift));
        bar->setFormat(QCoreApplication::translate("CUpdateDialog", "%1 of %2 (%3/s)")
                           .arg(locale.formattedDataSize(done), locale.formattedDataSize(total), rate));
    } else {
        bar->setRange(0, 0);
        bar->setFormat(
            QCoreApplication::translate("CUpdateDialog", "%1 (%2/s)").arg(locale.formattedDataSize(done), rate));
    }
}

} // namespace QtDownloader
