// Random fault trials through the real download manager and resumable transfer against a
// scripted host: whatever the host does, a download ends either as a success with a file
// identical to the source, or as a reported failure that leaves under the final name nothing,
// the earlier complete file, or exactly the error body of the last answer (which the manager
// reports as a failure) - never a mix, and never a side file that describes nothing.

#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/QHttpManager.h"

#include <QtTest>

#include <optional>
#include <random>

using namespace QtDownloader;
using Response = ScriptedHttpServer::Response;
using Request = ScriptedHttpServer::Request;

namespace {

enum Fault
{
    None,
    Drop,
    Stall,
    NotFound,
    ServerError,
    RangeNotSatisfiable,
    ExtraBytes,
    WrongRange,
    Compressed,
    ShortBody,
    FaultCount
};

const char* faultName(int fault)
{
    static const char* names[] = {"none", "drop",        "stall",       "404",  "500",
                                  "416",  "extra bytes", "wrong range", "gzip", "short body"};
    return names[fault];
}

} // namespace

class TestFaultTrials : public QObject
{
    Q_OBJECT

private slots:
    void randomFaults();

private:
    Response answer(const Request& r);

    ScriptedHttpServer m_server;
    std::mt19937 m_rng{20261212};
    QByteArray m_source;
    const QByteArray m_etag = "\"v1\"";
    int m_fault = None;
    bool m_redirecting = false;
    QByteArray m_lastErrorBody;
    int m_lastStatus = 0;
};

Response TestFaultTrials::answer(const Request& r)
{
    if (m_redirecting && r.target == "/latest/pack.tar.gz")
        return Response::redirect(302, "/mirror/pack.tar.gz");
    const int size = int(m_source.size());
    auto random = [this](int below) { return below > 0 ? int(m_rng() % unsigned(below)) : 0; };
    Response res;
    if (m_fault == NotFound || m_fault == ServerError) {
        res = Response::error(m_fault == NotFound ? 404 : 500, "Failed");
        res.body = "error page " + QByteArray(random(3000), 'e');
    } else if (m_fault == RangeNotSatisfiable) {
        res = Response::error(416, "Range Not Satisfiable");
        res.body = "no such range";
    } else if (r.header("if-none-match") == m_etag) {
        res = Response::error(304, "Not Modified");
    } else {
        const QByteArray range = r.header("range");
        qint64 from = 0;
        if (range.startsWith("bytes=") && r.header("if-range") == m_etag)
            from = range.mid(6).chopped(1).toLongLong();
        if (from >= size) {
            res = Response::error(416, "Range Not Satisfiable");
        } else if (from > 0 || m_fault == WrongRange) {
            qint64 start = from;
            if (m_fault == WrongRange)
                start = qBound<qint64>(0, from + (random(2) ? 1 : -1) * (1 + random(500)), qint64(size) - 1);
            res = Response::ok(m_source.mid(start));
            res.status = 206;
            res.reason = "Partial Content";
            res.header("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) +
                                            '/' + QByteArray::number(size));
        } else {
            res = Response::ok(m_source);
        }
    }
    res.header("ETag", m_etag);
    const qint64 bodySize = res.body.size();
    switch (m_fault) {
    case Drop:
        res.dropAfter = random(int(bodySize));
        break;
    case Stall:
        res.dropAfter = random(int(bodySize));
        res.stall = true;
        break;
    case ExtraBytes:
        res.contentLength = bodySize;
        res.body += QByteArray(1 + random(2000), 'x');
        break;
    case Compressed:
        res.header("Content-Encoding", "gzip");
        break;
    case ShortBody:
        res.contentLength = bodySize + 1 + random(1000);
        break;
    default:
        break;
    }
    m_lastStatus = res.status;
    m_lastErrorBody = res.body;
    return res;
}

void TestFaultTrials::randomFaults()
{
    QVERIFY(m_server.listen());
    m_server.setHandler([this](const Request& r) { return answer(r); });
    const QString target = TestSandbox::instance()->tempDir() + QStringLiteral("/pack.tar.gz");
    const QString part = target + QStringLiteral(".part");
    const QString state = target + QStringLiteral(".st");

    // A download that never ends is a hang, never one of the expected failures. Only a stalled host
    // should meet the inactivity time-out, never a busy machine; a manager hands its time-out to the
    // transfers it makes, so each attempt gets its own.
    auto download = [&](const QUrl& url) -> std::optional<Error> {
        QHttpManager manager(ProxyHandler::Create(ProxyHandler::other));
        manager.SetInactivityTimeout(m_fault == Stall ? 150 : 60000);
        QSignalSpy done(&manager, &QHttpManager::Done);
        manager.AddDownload(url, target);
        if (!done.wait(30000))
            return std::nullopt;
        return done.first().at(1).value<Error>();
    };

    int successes = 0;
    int failures = 0;
    for (int trial = 0; trial < 200; ++trial) {
        for (const QString& f : {target, part, state})
            QFile::remove(f);
        m_source = QByteArray(2000 + int(m_rng() % 60000), Qt::Uninitialized);
        for (char& c : m_source)
            c = char(m_rng());
        m_redirecting = m_rng() % 3 == 0;
        const QUrl url(
            m_server.url(m_redirecting ? QStringLiteral("/latest/pack.tar.gz") : QStringLiteral("/pack.tar.gz")));
        const int faulty = 1 + int(m_rng() % 5);
        for (int attempt = 0; attempt <= faulty; ++attempt) {
            // The last attempt meets a healthy host and must end with the source.
            m_fault = attempt < faulty ? int(m_rng() % FaultCount) : None;
            m_server.closeAll();
            const std::optional<Error> ended = download(url);
            QVERIFY2(ended, qPrintable(QStringLiteral("trial %1, attempt %2, fault %3: the download never ended")
                                           .arg(trial)
                                           .arg(attempt)
                                           .arg(QLatin1String(faultName(m_fault)))));
            const Error& e = *ended;
            const QByteArray where = QByteArray("trial ") + QByteArray::number(trial) + ", attempt " +
                                     QByteArray::number(attempt) + ", fault " + faultName(m_fault) + ": " +
                                     e.GetString().toUtf8();
            const bool haveTarget = QFileInfo::exists(target);
            if (!e.IsError()) {
                ++successes;
                QVERIFY2(haveTarget, where.constData());
                QVERIFY2(TestFiles::read(target) == m_source, where.constData());
            } else {
                ++failures;
                QVERIFY2(attempt < faulty, where.constData());
                if (haveTarget) {
                    const QByteArray got = TestFiles::read(target);
                    const bool errorBody = m_lastStatus >= 400 && got == m_lastErrorBody;
                    QVERIFY2(got == m_source || errorBody, where.constData());
                }
            }
            // A state file only ever describes data that is there.
            if (QFileInfo::exists(state))
                QVERIFY2(haveTarget || QFileInfo::exists(part), where.constData());
        }
    }
    qInfo("%d successes, %d failures reported", successes, failures);
}

ZR_TEST_GUILESS_MAIN(TestFaultTrials)
#include "tst_faulttrials.moc"
