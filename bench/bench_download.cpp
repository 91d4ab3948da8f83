// Downloads from a loopback HTTP server through the download manager and the resumable
// transfer, and prints throughput, this process's CPU time and its peak resident memory.
//   bench_download <url> <target file>               one file
//   bench_download --many <list file> <folder>       every URL of the list, one after another
// With "--verify <keyring>" first, the download is checked as the facade checks it: the
// SHA256SUMS of the first URL's folder and its signature are fetched and checked with gpgv,
// and every downloaded file's SHA-256 must match its line.
#include "downloader/CUpdateVerifier.h"
#include "downloader/QHttpManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

using namespace QtDownloader;

namespace {

// One transfer: the URL to fetch and the file it is written to. With --many, the target is the
// folder followed by the URL's file name.
struct Job
{
    QUrl url;
    QString target;
};

// Adds user and system CPU time of one getrusage snapshot, in seconds. For example, 1.2 s user
// plus 0.3 s system gives 1.5. Main reports the after value minus the before value.
double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString keyring;
    // "--verify" and its keyring are consumed by moving argv past them. The checks below then see
    // the same argc (3 or 4) as they would without it. Requiring argc > 3 ensures at least one
    // argument follows the keyring.
    if (argc > 3 && QByteArray(argv[1]) == "--verify") {
        keyring = QString::fromLocal8Bit(argv[2]);
        argc -= 2;
        argv += 2;
    }
    QList<Job> jobs;
    if (argc == 4 && QByteArray(argv[1]) == "--many") {
        QFile list(QString::fromLocal8Bit(argv[2]));
        if (!list.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 2;
        }
        const QString folder = QString::fromLocal8Bit(argv[3]);
        // Blank lines are skipped. Two URLs that end in the same file name share one target.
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
    // The target and its .part and .st files from an earlier run are removed, so no run starts
    // from what a previous one left.
    for (const Job& job : std::as_const(jobs)) {
        for (const char* suffix : {"", ".part", ".st"})
            QFile::remove(job.target + QLatin1String(suffix));
    }

    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    int failures = 0;
    // Each Done signal with an error counts as one failure. AllDone ends the event loop, which is
    // why exec runs once for the sums and once for the files.
    QObject::connect(&manager, &QHttpManager::Done, &app,
                     [&failures](DownloadID, const Error& error) { failures += error.IsError() ? 1 : 0; });
    QObject::connect(&manager, &QHttpManager::AllDone, &app, &QCoreApplication::quit);
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    CUpdateVerifier::Sums sums;
    auto list = boost::shared_ptr<QBuffer>(new QBuffer);
    auto signature = boost::shared_ptr<QBuffer>(new QBuffer);
    // The sums list and its signature go into memory buffers. They come only from the first URL's
    // folder. The timer is already running, so their fetch and the signature check count toward
    // the reported seconds.
    if (!keyring.isEmpty() && !jobs.isEmpty()) {
        const QUrl folder = jobs.first().url.adjusted(QUrl::RemoveFilename);
        manager.AddDownload(folder.resolved(QUrl(CUpdateVerifier::SumsName())), list);
        manager.AddDownload(folder.resolved(QUrl(CUpdateVerifier::SignatureName())), signature);
        QCoreApplication::exec();
        QString why;
        const QString work = QFileInfo(jobs.first().target).absolutePath();
        if (!CUpdateVerifier::VerifySignature(keyring, list->data(), signature->data(), work, &why) ||
            !CUpdateVerifier::ParseSums(list->data(), &sums, &why)) {
            std::fprintf(stderr, "not verified: %s\n", qPrintable(why));
            return 1;
        }
    }
    for (const Job& job : std::as_const(jobs))
        manager.AddDownload(job.url, job.target);
    QCoreApplication::exec();
    // Each file is looked up in the sums by its URL's file name. A file that is not listed, or
    // whose digest differs, adds one failure even when its download succeeded.
    if (!keyring.isEmpty()) {
        for (const Job& job : std::as_const(jobs)) {
            QString why;
            const auto listed = sums.find(job.url.fileName());
            if (listed == sums.end() || CUpdateVerifier::Sha256File(job.target, &why) != listed->second) {
                std::fprintf(stderr, "digest mismatch: %s %s\n", qPrintable(job.target), qPrintable(why));
                ++failures;
            }
        }
    }
    // Throughput is bytes on disk over wall-clock seconds, in decimal megabytes: 50,000,000 bytes
    // in 2.00 s prints 25.0 MB/s. Peak RSS is ru_maxrss divided by 1024, which gives megabytes
    // when ru_maxrss is in kilobytes, as on Linux.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    qint64 bytes = 0;
    for (const Job& job : std::as_const(jobs))
        bytes += QFileInfo(job.target).size();
    std::printf("ours%s: %s %d file(s), %lld bytes in %.2f s = %.1f MB/s, CPU %.2f s, peak RSS %.1f MB\n",
                keyring.isEmpty() ? "" : " (verified)", failures ? "FAILED" : "ok", int(jobs.size()), bytes, seconds, double(bytes) / seconds / 1e6,
                cpuSeconds(after) - cpuSeconds(before), double(after.ru_maxrss) / 1024.0);
    // The exit status is 1 when any download or digest failed, and 0 otherwise. Usage and list
    // errors returned 2 earlier.
    return failures ? 1 : 0;
}
