// Downloads from a loopback HTTP server through the download manager and the resumable
// transfer, and prints throughput, this process's CPU time and its peak resident memory.
//   bench_download <url> <target file>               one file
//   bench_download --many <list file> <folder>       every URL of the list, one after another
#include "downloader/QHttpManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

using namespace QtDownloader;

namespace {

struct Job
{
    QUrl url;
    QString target;
};

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<Job> jobs;
    if (argc == 4 && QByteArray(argv[1]) == "--many") {
        QFile list(QString::fromLocal8Bit(argv[2]));
        if (!list.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
        const QString folder = QString::fromLocal8Bit(argv[3]);
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QUrl url = QUrl::fromEncoded(line.trimmed());
            jobs.append({url, folder + u'/' + url.fileName()});
        }
    } else if (argc == 3) {
        jobs.append({QUrl::fromEncoded(argv[1]), QString::fromLocal8Bit(argv[2])});
    } else {
        std::fprintf(stderr, "usage: bench_download <url> <target file> | --many <list file> <folder>\n");
        return 2;
    }
    for (const Job& job : std::as_const(jobs)) {
        for (const char* suffix : {"", ".part", ".st"})
            QFile::remove(job.target + QLatin1String(suffix));
    }

    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    int failures = 0;
    QObject::connect(&manager, &QHttpManager::Done, &app,
                     [&failures](DownloadID, const Error& error) { failures += error.IsError() ? 1 : 0; });
    QObject::connect(&manager, &QHttpManager::AllDone, &app, &QCoreApplication::quit);
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    for (const Job& job : std::as_const(jobs))
        manager.AddDownload(job.url, job.target);
    QCoreApplication::exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    qint64 bytes = 0;
    for (const Job& job : std::as_const(jobs))
        bytes += QFileInfo(job.target).size();
    std::printf("ours: %s %d file(s), %lld bytes in %.2f s = %.1f MB/s, CPU %.2f s, peak RSS %.1f MB\n",
                failures ? "FAILED" : "ok", int(jobs.size()), bytes, seconds, double(bytes) / seconds / 1e6,
                cpuSeconds(after) - cpuSeconds(before), double(after.ru_maxrss) / 1024.0);
    return failures ? 1 : 0;
}
