// Downloads one large file from a loopback HTTP server with the resumable transfer and
// prints the throughput and this process's peak resident memory.
//   bench_download <url> <target file>
#include "QHttpWithResume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download <url> <target file>\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[2]);
    for (const char* suffix : {"", ".part", ".st"})
        QFile::remove(target + QLatin1String(suffix));
    QtDownloader::QHttpWithResume http;
    bool failed = true;
    QObject::connect(&http, &QtDownloader::QHttpWithResume::ResumeRequestFinished, &app,
                     [&failed](int, bool error, const QHttpResponseHeader&) {
                         failed = error;
                         QCoreApplication::quit();
                     });
    QElapsedTimer timer;
    timer.start();
    http.ResumeGet(QUrl(QString::fromLocal8Bit(argv[1])), target);
    QCoreApplication::exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 size = QFileInfo(target).size();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ours: %s %lld bytes in %.2f s = %.1f MB/s, peak RSS %.1f MB\n", failed ? "FAILED" : "ok", size,
                seconds, double(size) / seconds / 1e6, double(usage.ru_maxrss) / 1024.0);
    return failed ? 1 : 0;
}
