/*
 * Drives QHttpWithResume against a scripted local HTTP server, and against nginx where it is
 * installed, to check how a file download keeps, resumes, validates or discards the files kept
 * beside its target. A target path has two side files: ".part" holds the bytes received so far,
 * and ".st" holds three lines: the entity tag, the URL asked for and the total length. Each test
 * seeds these files, installs a handler that scripts the server's answers, then calls ResumeGet or
 * Get. It waits with waitFor for the ResumeRequestFinished that carries the returned id, then
 * checks the files, the reported status and the request headers the server recorded. init resets
 * the sandbox and the server before every test, so no test sees another's files or requests.
 */
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/QHttpManager.h"
#include "downloader/QHttpWithResume.h"

#include <QtTest>

#include <random>

using QtDownloader::QHttpWithResume;
using Response = ScriptedHttpServer::Response;

namespace {

// Holds what one ResumeRequestFinished emission reported: the download id, its error flag and the
// response header, copied out by waitFor so the checks can read them after the spy is gone.
struct Result
{
    int id = 0;
    // True when the downloader reports the download as failed; a 404 answer to a buffer Get still
    // comes with false, as bufferDownloadAndQuery checks.
    bool error = false;
    // The last response header seen; its status may be a redirect, 304, 416 or an error status,
    // not only 200 or 206.
    QHttpResponseHeader response;
};

// Waits for the end of download id into out. False when it did not end in time: a download that never
// ends is a hang, never an expected failure. Ends of any other request are a fault too.
bool waitFor(QHttpWithResume& http, int id, Result& out, int timeoutMs = 10000)
{
    // The spy is created inside this call, after the caller's ResumeGet or Get has already
    // returned the id, so waiting relies on the end not being emitted inside that call, the
    // property endIsAlwaysLater checks.
    QSignalSpy spy(&http, &QHttpWithResume::ResumeRequestFinished);
    // One deadline covers the whole wait, so the repeated 50 ms slices below cannot stretch it.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Only the first recorded emission is examined: a matching id returns it, any other id
        // returns false at once, so a stray end of an earlier request is never silently skipped.
        for (const QList<QVariant>& args : std::as_const(spy)) {
            if (args.at(0).toInt() != id) {
                qWarning("waiting for the end of download %d, saw the end of %d", id, args.at(0).toInt());
                return false;
            }
            // The signal's arguments are the id, the error flag and the response header, in that
            // order.
            out = {id, args.at(1).toBool(), args.at(2).value<QHttpResponseHeader>()};
            return true;
        }
        // Runs the event loop for up to 50 ms so the downloader's sockets and timers make
        // progress; it returns early when a signal arrives.
        spy.wait(50);
    }
    qWarning("download %d did not end within %d ms", id, timeoutMs);
    return false;
}

// Fills a deterministic body of lowercase letters. The i / 13 term shifts the letter every 13
// bytes, so the pattern repeats only every 169 bytes: bytes 0, 1 and 13 are 'a', 'h' and 'o'. A
// resume at a wrong offset shows up as a mismatch unless the offset is a multiple of 169.
QByteArray body(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char('a' + (i * 7 + i / 13) % 26);
    return b;
}

QByteArray stateLine(const QString& target, int line)
{
    return TestFiles::read(target + QStringLiteral(".st")).split('\n').value(line);
}

// Builds a 206 answer with the strong tag "v1" and the given Content-Range, which the callers may
// make disagree with data on purpose.
Response partial(const QByteArray& data, const QByteArray& contentRange)
{
    Response r = Response::ok(data);
    r.status = 206;
    r.reason = "Partial Content";
    return r.header("ETag", "\"v1\"").header("Content-Range", contentRange);
}

} // namespace

// Each private slot is one test; QtTest runs init before every one, and a test with a matching
// _data slot runs once per row. The server and the reference body are shared by all tests.
class TestHttpResume : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstDownloadThenNotModified();
    void resumeAfterBreak();
    void rangeAnsweredWithWholeBody();
    void changedUrlStartsAfresh();
    void redirects_data();
    void redirects();
    void retries416Once_data();
    void retries416Once();
    void shortBodyKeepsPartAndState();
    void stallIsAborted();
    void bufferDownloadAndQuery();
    void failuresBeforeTheNetwork();
    void endIsAlwaysLater();
    void resumeAgainstNginx();
    void errorBodyNeverMixedOrDescribed_data();
    void errorBodyNeverMixedOrDescribed();
    void notModifiedOnlyWhenConditional_data();
    void notModifiedOnlyWhenConditional();
    void rangeThatDoesNotContinueStartsOver_data();
    void rangeThatDoesNotContinueStartsOver();
    void weakTagNeverGuardsARange();
    void compressedAnswerRefused_data();
    void compressedAnswerRefused();
    void resumeAndNotModifiedThroughRedirect();
    void interrupted416KeepsPartIntact_data();
    void interrupted416KeepsPartIntact();
    void rangeWithoutLengthMustFillTheEntity_data();
    void rangeWithoutLengthMustFillTheEntity();
    void notModifiedToUnconditionalBufferGet();
    void abortBeforeStartIsStillReported();
    void stateDoesNotOutliveDroppedPart();
    void resumePast4GiB();
    void fileLargerThan4GiB();

private:
    // The download destination; its side files are this path plus ".part" and ".st". It lives in
    // the sandbox directory that init resets.
    QString target() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/file.bin"); }
    // The first 1000 bytes of m_body kept from an interrupted download of url, with its state.
    void seedPart(const QUrl& url)
    {
        QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), m_body.left(1000)));
        // The state's length 5000 matches m_body and its tag is the "v1" the scripted handlers
        // answer with, so the expected resume is a Range request for bytes=1000- guarded by
        // If-Range "v1".
        QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\n" + url.toEncoded() + "\n5000\n"));
    }
    // One server for all tests; init keeps it listening on the same port and clears its
    // connections and recorded requests, while each test installs its own handler.
    ScriptedHttpServer m_server;
    // The 5000-byte reference content; every state file the tests seed records 5000 as its length.
    QByteArray m_body = body(5000);
};

void TestHttpResume::init()
{
    // Clears the sandbox so no target, part or state file from an earlier test is seen.
    TestSandbox::instance()->reset();
    // Dropping open connections and the request log makes requests().last() and size() count only
    // this test's requests.
    m_server.closeAll();
    m_server.clearRequests();
    // A zero port means the server is not listening yet, so only the first init binds it.
    if (!m_server.port())
        QVERIFY(m_server.listen());
}

void TestHttpResume::firstDownloadThenNotModified()
{
    // The handler answers 304 only to If-None-Match with the stored tag, so a second request that
    // is not conditional would get the whole body again.
    m_server.setHandler([this](const ScriptedHttpServer::Request& r) {
        if (r.header("if-none-match") == "\"v1\"")
            return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
        return Response::ok(m_body).header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    const QUrl url(m_server.url(QStringLiteral("/dir/file.bin")));
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    QCOMPARE(r.response.statusCode(), 200);
    QCOMPARE(TestFiles::read(target()), m_body);
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    // State after a full download: the tag, the URL exactly as encoded, and the byte count.
    QCOMPARE(stateLine(target(), 0), QByteArray("\"v1\""));
    QCOMPARE(stateLine(target(), 1), url.toEncoded());
    QCOMPARE(stateLine(target(), 2), QByteArray("5000"));
    QCOMPARE(m_server.requests().last().header("host"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()).toUtf8());
    // Asking for identity keeps the stored bytes equal to the entity that the ranges and the
    // length describe; compressedAnswerRefused covers a server that ignores it.
    QCOMPARE(m_server.requests().last().header("accept-encoding"), QByteArray("identity"));

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    QCOMPARE(r.response.statusCode(), 304);
    QCOMPARE(m_server.requests().last().header("if-none-match"), QByteArray("\"v1\""));
    // A completed download leaves no part, so the conditional request carries no Range.
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    QCOMPARE(TestFiles::read(target()), m_body);
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
}

void TestHttpResume::resumeAfterBreak()
{
    // A resume is answered only when Range and If-Range with the tag are both present; any other
    // request gets the whole body cut after 1000 bytes, so a resume without If-Range would break
    // again.
    m_server.setHandler([this](const ScriptedHttpServer::Request& r) {
        const QByteArray range = r.header("range");
        if (range.startsWith("bytes=") && r.header("if-range") == "\"v1\"") {
            // Parses "bytes=1000-": mid(6) gives "1000-" and chopped(1) drops the dash, leaving
            // 1000.
            const int from = range.mid(6).chopped(1).toInt();
            Response partial = Response::ok(m_body.mid(from));
            partial.status = 206;
            partial.reason = "Partial Content";
            return partial.header("ETag", "\"v1\"")
                .header("Content-Range", "bytes " + QByteArray::number(from) + "-4999/5000");
        }
        Response whole = Response::ok(m_body).header("ETag", "\"v1\"");
        whole.dropAfter = 1000;
        return whole;
    });
    QHttpWithResume http;
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    // The cut transfer is an error, yet its first 1000 bytes stay in the part with a state beside
    // it, and no target appears.
    QVERIFY(r.error);
    QCOMPARE(TestFiles::read(target() + QStringLiteral(".part")), m_body.left(1000));
    QVERIFY(QFileInfo::exists(target() + QStringLiteral(".st")));
    QVERIFY(!QFileInfo::exists(target()));

    // Started before the resume so every progress report of it is recorded.
    QSignalSpy progress(&http, &QHttpWithResume::ResumeDataReadProgress);
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(m_server.requests().last().header("range"), QByteArray("bytes=1000-"));
    QCOMPARE(m_server.requests().last().header("if-range"), QByteArray("\"v1\""));
    QVERIFY(!progress.isEmpty());
    // Progress counts the kept bytes too: the first report is already past the 1000 in the part,
    // and the last equals the full 5000.
    QVERIFY(progress.first().at(0).toInt() > 1000);
    QCOMPARE(progress.last().at(0).toInt(), 5000);
    QCOMPARE(TestFiles::read(target()), m_body);
}

void TestHttpResume::rangeAnsweredWithWholeBody()
{
    // 700 bytes of X under an old tag. The server ignores the range and sends the whole new entity
    // with 200, so the part must be replaced rather than appended to; appended, the target would
    // be 5700 bytes.
    QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), QByteArray(700, 'X')));
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"old\"\n" + url.toEncoded() + "\n5000\n"));
    m_server.setHandler(
        [this](const ScriptedHttpServer::Request&) { return Response::ok(m_body).header("ETag", "\"new\""); });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    // The Range is still asked for from the part's length.
    QCOMPARE(m_server.requests().last().header("range"), QByteArray("bytes=700-"));
    QCOMPARE(TestFiles::read(target()), m_body);
    // The state now carries the tag of the answer that was kept.
    QCOMPARE(stateLine(target(), 0), QByteArray("\"new\""));
}

void TestHttpResume::changedUrlStartsAfresh()
{
    // A complete target and a part exist, but the state names another URL, so neither may be
    // trusted: the request must carry neither Range nor If-None-Match.
    QVERIFY(TestFiles::write(target(), m_body));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), "partial"));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\nhttp://elsewhere/file.bin\n5000\n"));
    m_server.setHandler(
        [this](const ScriptedHttpServer::Request&) { return Response::ok(m_body).header("ETag", "\"v2\""); });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(QUrl(m_server.url(QStringLiteral("/file.bin"))), target()), r));
    QVERIFY(!r.error);
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    QVERIFY(m_server.requests().last().header("if-none-match").isEmpty());
    QCOMPARE(TestFiles::read(target()), m_body);
}

void TestHttpResume::redirects_data()
{
    // chain is the hop that finally answers 200, loop makes hop 2 send the client back to /hop/1,
    // and requests is how many requests the server must see.
    QTest::addColumn<int>("chain");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("finalStatus");
    QTest::addColumn<int>("requests");
    // Hops 0 to 2 redirect and hop 3 answers: four requests in all.
    QTest::newRow("three hops") << 3 << false << 200 << 4;
    QTest::newRow("ten hops") << 10 << false << 200 << 11;
    // Eleven redirects in a row: ten are followed, and the eleventh 301 is returned as the answer
    // after 11 requests, without the error flag.
    QTest::newRow("eleven hops: the last is not followed") << 11 << false << 301 << 11;
    // Hop 0 goes to 1, hop 1 to 2, then hop 2 back to /hop/1, already visited: the walk stops with
    // that 302 after three requests.
    QTest::newRow("a location seen before") << 5 << true << 302 << 3;
}

void TestHttpResume::redirects()
{
    QFETCH(int, chain);
    QFETCH(bool, loop);
    QFETCH(int, finalStatus);
    QFETCH(int, requests);
    m_server.setHandler([this, chain, loop](const ScriptedHttpServer::Request& r) {
        // mid(5) skips the five characters of "/hop/", so "/hop/7" gives 7.
        const int hop = r.target.mid(5).toInt(); // "/hop/N"
        if (loop && hop == 2)
            return Response::redirect(302, "/hop/1");
        if (hop < chain) {
            // Relative and absolute locations both occur in the wild.
            const QByteArray next = "/hop/" + QByteArray::number(hop + 1);
            // Odd hops answer 302 with a relative location and even hops answer 301 with an
            // absolute URL, so one chain mixes both kinds.
            return Response::redirect(hop % 2 ? 302 : 301,
                                      hop % 2 ? next : m_server.url(QString::fromLatin1(next)).toLatin1());
        }
        return Response::ok(m_body).header("ETag", "\"e\"");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(QUrl(m_server.url(QStringLiteral("/hop/0"))), target()), r));
    QVERIFY(!r.error);
    QCOMPARE(r.response.statusCode(), finalStatus);
    QCOMPARE(m_server.requests().size(), requests);
    if (finalStatus == 200)
        QCOMPARE(TestFiles::read(target()), m_body);
    else
        QVERIFY(!QFileInfo::exists(target())); // a redirect body is never content
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
}

void TestHttpResume::retries416Once_data()
{
    // How many 416 answers come before the full body; only one retry is made, so with two the 416
    // stays the final status.
    QTest::addColumn<int>("count416");
    QTest::addColumn<int>("finalStatus");
    QTest::newRow("one 416, then the file") << 1 << 200;
    QTest::newRow("two 416 in a row") << 2 << 416;
}

void TestHttpResume::retries416Once()
{
    QFETCH(int, count416);
    QFETCH(int, finalStatus);
    // The part already holds all 5000 bytes, so its resume asks for a range starting at the end of
    // the entity, which is what the first 416 answers.
    QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), m_body));
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\n" + url.toEncoded() + "\n5000\n"));
    int answered = 0;
    // answered is captured by reference; the handler only runs while this test waits, so the local
    // outlives every call.
    m_server.setHandler([&](const ScriptedHttpServer::Request&) {
        if (answered++ < count416)
            return Response::error(416, "Range Not Satisfiable");
        return Response::ok(m_body).header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QCOMPARE(r.response.statusCode(), finalStatus);
    // Two requests in both rows: after a second 416 no third attempt is made.
    QCOMPARE(m_server.requests().size(), 2);
    // The retry starts from scratch.
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    if (finalStatus == 200)
        QCOMPARE(TestFiles::read(target()), m_body);
}

void TestHttpResume::shortBodyKeepsPartAndState()
{
    m_server.setHandler([this](const ScriptedHttpServer::Request&) {
        Response r = Response::ok(m_body.left(3000)).header("ETag", "\"v1\"");
        // Content-Length announces 5000 but only 3000 bytes are sent, a short body that must count
        // as a failure.
        r.contentLength = 5000;
        return r;
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(QUrl(m_server.url(QStringLiteral("/f"))), target()), r));
    QVERIFY(r.error);
    // The 3000 bytes received are kept with a state so a later call can resume from them.
    QCOMPARE(TestFiles::read(target() + QStringLiteral(".part")), m_body.left(3000));
    QVERIFY(QFileInfo::exists(target() + QStringLiteral(".st")));
    QVERIFY(!QFileInfo::exists(target()));
}

void TestHttpResume::stallIsAborted()
{
    m_server.setHandler([this](const ScriptedHttpServer::Request&) {
        Response r = Response::ok(m_body).header("ETag", "\"v1\"");
        // The server sends 100 bytes and then, with stall set, sends nothing more, so only the
        // inactivity time-out can end the transfer.
        r.dropAfter = 100;
        r.stall = true;
        return r;
    });
    QHttpWithResume http;
    // 300 ms of silence aborts the transfer; the elapsed bound shows the end came from this
    // time-out and not from waitFor's 10 s.
    http.SetInactivityTimeout(300);
    QElapsedTimer t;
    t.start();
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(QUrl(m_server.url(QStringLiteral("/f"))), target()), r));
    QVERIFY(r.error);
    // A stall reports the Aborted code.
    QCOMPARE(http.GetErrorCode(), int(QHttp::Aborted));
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(TestFiles::read(target() + QStringLiteral(".part")), m_body.left(100));
}

void TestHttpResume::bufferDownloadAndQuery()
{
    m_server.setHandler([this](const ScriptedHttpServer::Request& r) {
        // Only /doc.xml exists; every other target is a 404.
        return r.target == "/doc.xml" ? Response::ok("<doc/>") : Response::error(404, "Not Found");
    });
    QHttpWithResume http;
    // The buffer starts with content that must be replaced, not appended to.
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    buffer->setData("old content");
    Result r;
    QVERIFY(waitFor(http, http.Get(QUrl(m_server.url(QStringLiteral("/doc.xml?user=x&token=y"))), buffer), r));
    QVERIFY(!r.error);
    // The URL carries a query, yet the target the server recorded must be the bare path.
    QCOMPARE(m_server.requests().last().target, QByteArray("/doc.xml"));
    QCOMPARE(buffer->data(), QByteArray("<doc/>"));
    // A status is an answer, not a transport failure.
    QVERIFY(waitFor(http, http.Get(QUrl(m_server.url(QStringLiteral("/missing"))), buffer), r));
    QVERIFY(!r.error);
    QCOMPARE(r.response.statusCode(), 404);
}

void TestHttpResume::failuresBeforeTheNetwork()
{
    QHttpWithResume http;
    // With access blocked, ResumeGet fails before any request and returns -1 instead of an id.
    http.SetInternetAccessBlocked(true);
    const int first = http.ResumeGet(QUrl(m_server.url(QStringLiteral("/f"))), target());
    QCOMPARE(first, -1);
    Result r;
    // Even the failure with id -1 ends through ResumeRequestFinished, later, so waitFor can catch
    // it.
    QVERIFY(waitFor(http, first, r));
    QVERIFY(r.error);
    QCOMPARE(http.GetErrorString(), QStringLiteral("Internet access is disabled by the system administrator."));
    QCOMPARE(http.GetErrorCode(), 1);
    // Get fails the same way but returns -2.
    QCOMPARE(http.Get(QUrl(m_server.url(QStringLiteral("/f"))), boost::shared_ptr<QBuffer>(new QBuffer)), -2);
    http.SetInternetAccessBlocked(false);
    const QString unwritable = TestSandbox::instance()->tempDir() + QStringLiteral("/no/such/dir/file");
    // The part file cannot be created in a missing directory, so the call fails with -3 and the
    // error string names the .part path.
    const int third = http.ResumeGet(QUrl(m_server.url(QStringLiteral("/f"))), unwritable);
    QCOMPARE(third, -3);
    QCOMPARE(http.GetErrorString(),
             QStringLiteral("Unable to open %1 for writing.").arg(unwritable + QStringLiteral(".part")));
    // None of the three failures reached the server.
    QVERIFY(m_server.requests().isEmpty());
}

void TestHttpResume::endIsAlwaysLater()
{
    QHttpWithResume http;
    http.SetInternetAccessBlocked(true);
    QSignalSpy spy(&http, &QHttpWithResume::ResumeRequestFinished);
    http.ResumeGet(QUrl(m_server.url(QStringLiteral("/f"))), target());
    QCOMPARE(spy.size(), 0); // never inside the caller's call
    // The end then arrives from the event loop.
    QVERIFY(spy.wait(10000));
}

void TestHttpResume::resumeAgainstNginx()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QTemporaryDir www;
    // 12 MiB and 17 bytes; only its SHA-256 is kept for the comparisons.
    const QByteArray source = body(12 * 1024 * 1024 + 17);
    QVERIFY(TestFiles::write(www.filePath(QStringLiteral("pack.tar.gz")), source));
    const QByteArray expected = QCryptographicHash::hash(source, QCryptographicHash::Sha256);
    NginxServer nginx;
    QVERIFY2(nginx.start(www.path()), qPrintable(nginx.error()));
    const QUrl url(nginx.baseUrl() + QStringLiteral("pack.tar.gz"));
    // A fixed seed gives the same cut points on every run.
    std::mt19937 rng(20261212);
    for (int trial = 0; trial < 15; ++trial) {
        // Each trial starts with no target, part or state, and a new downloader.
        for (const char* suffix : {"", ".part", ".st"})
            QFile::remove(target() + QLatin1String(suffix));
        QHttpWithResume http;
        // Interrupt at a random point, as a dropped connection would.
        const int stopAt = int(rng() % source.size());
        QMetaObject::Connection cut =
            connect(&http, &QHttpWithResume::ResumeDataReadProgress, &http, [&http, stopAt](int done, int) {
                if (done >= stopAt)
                    http.abort();
            });
        Result r;
        QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
        // Disconnected so the resume below runs without being aborted.
        disconnect(cut);
        const qint64 partSize = QFileInfo(target() + QStringLiteral(".part")).size();
        // If the transfer finished before the abort took hold, the file must be complete and
        // correct, and the trial ends here.
        if (!r.error) {
            QCOMPARE(QCryptographicHash::hash(TestFiles::read(target()), QCryptographicHash::Sha256), expected);
            continue;
        }
        QVERIFY(partSize >= 0);
        qInfo("trial %d: stopped at %d, %lld bytes kept", trial, stopAt, partSize);
        // An empty part is a plain request answered 200; any part strictly between empty and full
        // must resume with 206.
        QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
        QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
        // A part that already holds everything is refused (416) and fetched again whole.
        QCOMPARE(r.response.statusCode(), partSize > 0 && partSize < source.size() ? 206 : 200);
        QCOMPARE(QCryptographicHash::hash(TestFiles::read(target()), QCryptographicHash::Sha256), expected);
        // And once more: unchanged, so 304 and the same file.
        QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
        QCOMPARE(r.response.statusCode(), 304);
        QCOMPARE(QCryptographicHash::hash(TestFiles::read(target()), QCryptographicHash::Sha256), expected);
    }
}

// The reported chain: an interrupted download, then an error answer. The error body must
// replace the target exactly, and nothing may describe it, so the next request is unconditional.
void TestHttpResume::errorBodyNeverMixedOrDescribed_data()
{
    // status is the error answered to the resume; errorBody is shorter than, longer than, or empty
    // next to the 1000-byte part.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("errorBody");
    QTest::newRow("404 shorter than the part") << 404 << QByteArray("<h1>gone</h1>");
    QTest::newRow("500 longer than the part") << 500 << QByteArray(1500, 'E');
    QTest::newRow("403 empty") << 403 << QByteArray();
}

void TestHttpResume::errorBodyNeverMixedOrDescribed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, errorBody);
    int round = 0;
    // round counts every request: the first breaks after 1000 bytes, the second answers the error,
    // and later ones play a host that confirms any conditional request with 304.
    m_server.setHandler([&](const ScriptedHttpServer::Request& r) {
        ++round;
        if (round == 1) {
            Response whole = Response::ok(m_body).header("ETag", "\"v1\"");
            whole.dropAfter = 1000;
            return whole;
        }
        if (round == 2) {
            Response e = Response::error(status, "Failed");
            e.body = errorBody;
            return e;
        }
        // A host that would confirm anything conditional.
        if (!r.header("if-none-match").isEmpty())
            return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
        return Response::ok(m_body).header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    const QUrl url(m_server.url(QStringLiteral("/pack.tar.gz")));
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    QCOMPARE(QFileInfo(target() + QStringLiteral(".part")).size(), 1000);

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    // The error status is reported as the answer and its body becomes the target byte for byte; in
    // the 403 row the target must read back empty.
    QCOMPARE(r.response.statusCode(), status);
    QCOMPARE(TestFiles::read(target()), errorBody);
    // No state and no part remain, so nothing describes the error body.
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".st")));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    // With no state left, the third request is unconditional, so the 304-happy handler must send
    // the full body.
    QVERIFY(m_server.requests().last().header("if-none-match").isEmpty());
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    QCOMPARE(r.response.statusCode(), 200);
    QCOMPARE(TestFiles::read(target()), m_body);
}

void TestHttpResume::notModifiedOnlyWhenConditional_data()
{
    // keepState leaves a state naming this URL but no target beside it.
    QTest::addColumn<bool>("keepState");
    QTest::newRow("nothing here at all") << false;
    QTest::newRow("state file left without its target") << true;
}

void TestHttpResume::notModifiedOnlyWhenConditional()
{
    QFETCH(bool, keepState);
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    if (keepState)
        QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\n" + url.toEncoded() + "\n5000\n"));
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        // The server answers 304 to everything, even unconditional requests.
        return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    // A 304 with no target to confirm is an error, and the request must not carry If-None-Match
    // even when a stale state exists; afterwards the state is removed too.
    QVERIFY(r.error);
    QVERIFY(m_server.requests().last().header("if-none-match").isEmpty());
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".st")));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
}

void TestHttpResume::rangeThatDoesNotContinueStartsOver_data()
{
    // Each Content-Range fails to continue the 1000-byte part: a wrong start, another total, an
    // end before 4999, an unknown total, none at all, or a malformed value.
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("from");
    // from is where the sent slice of the body really begins.
    QTest::newRow("starts at 0") << QByteArray("bytes 0-4999/5000") << 0;
    QTest::newRow("starts past the part") << QByteArray("bytes 1200-4999/5000") << 1200;
    QTest::newRow("another total") << QByteArray("bytes 1000-5999/6000") << 1000;
    QTest::newRow("stops short of the end") << QByteArray("bytes 1000-2999/5000") << 1000;
    QTest::newRow("unknown total") << QByteArray("bytes 1000-4999/*") << 1000;
    QTest::newRow("missing") << QByteArray() << 1000;
    QTest::newRow("garbage") << QByteArray("bytes=1000-") << 1000;
}

void TestHttpResume::rangeThatDoesNotContinueStartsOver()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(int, from);
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), m_body.left(1000)));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\n" + url.toEncoded() + "\n5000\n"));
    bool alwaysBad = false;
    // Ranged requests, or every request once alwaysBad is set, get 4000 bytes starting at from,
    // labelled with the row's Content-Range.
    m_server.setHandler([&](const ScriptedHttpServer::Request& r) {
        if (!r.header("range").isEmpty() || alwaysBad) {
            Response partial = Response::ok(m_body.mid(from, 4000));
            partial.status = 206;
            partial.reason = "Partial Content";
            if (!contentRange.isEmpty())
                partial.header("Content-Range", contentRange);
            return partial.header("ETag", "\"v1\"");
        }
        return Response::ok(m_body).header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    // The bad 206 is refused and the download restarts once, without Range, taking the full 200
    // body: two requests.
    QCOMPARE(m_server.requests().size(), 2);
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    QCOMPARE(TestFiles::read(target()), m_body);

    // A host that answers every request with the same wrong range: refused, nothing appended.
    QFile::remove(target());
    QFile::remove(target() + QStringLiteral(".st"));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".part"), m_body.left(1000)));
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v1\"\n" + url.toEncoded() + "\n5000\n"));
    // Now even the unranged retry gets the bad 206, so the download must fail and leave no target,
    // part or state.
    alwaysBad = true;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".st")));
}

void TestHttpResume::weakTagNeverGuardsARange()
{
    // The first request gets the whole body under a weak tag, cut at 1000 bytes; later ones get
    // 304 for a matching weak If-None-Match and the whole body otherwise.
    int round = 0;
    m_server.setHandler([&](const ScriptedHttpServer::Request& r) {
        if (++round == 1) {
            Response whole = Response::ok(m_body).header("ETag", "W/\"v1\"");
            whole.dropAfter = 1000;
            return whole;
        }
        if (r.header("if-none-match") == "W/\"v1\"")
            return Response::error(304, "Not Modified").header("ETag", "W/\"v1\"");
        return Response::ok(m_body).header("ETag", "W/\"v1\"");
    });
    QHttpWithResume http;
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    // A weak tag cannot validate byte ranges, so the second call sends neither If-Range nor Range
    // and fetches everything again.
    QVERIFY(m_server.requests().last().header("if-range").isEmpty());
    QVERIFY(m_server.requests().last().header("range").isEmpty());
    QCOMPARE(TestFiles::read(target()), m_body);
    // A weak tag may still ask whether the whole file changed.
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QCOMPARE(r.response.statusCode(), 304);
    QVERIFY(!r.error);
    QCOMPARE(TestFiles::read(target()), m_body);
}

void TestHttpResume::compressedAnswerRefused_data()
{
    // earlierFile seeds a complete target and its state under tag "v0".
    QTest::addColumn<bool>("earlierFile");
    QTest::newRow("first download") << false;
    QTest::newRow("a complete file was here") << true;
}

void TestHttpResume::compressedAnswerRefused()
{
    QFETCH(bool, earlierFile);
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    if (earlierFile) {
        QVERIFY(TestFiles::write(target(), m_body));
        QVERIFY(TestFiles::write(target() + QStringLiteral(".st"), "\"v0\"\n" + url.toEncoded() + "\n5000\n"));
    }
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        // A gzip-encoded 200 despite the identity request; its 800 bytes must not become the file.
        return Response::ok(QByteArray(800, 'z')).header("ETag", "\"gz\"").header("Content-Encoding", "gzip");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    // The error string names the encoding.
    QVERIFY2(http.GetErrorString().contains(QStringLiteral("gzip")), qPrintable(http.GetErrorString()));
    // No part is left from the refused body.
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    if (earlierFile) {
        // The verified file and what describes it stay as they were.
        QCOMPARE(TestFiles::read(target()), m_body);
        QCOMPARE(stateLine(target(), 0), QByteArray("\"v0\""));
    } else {
        QVERIFY(!QFileInfo::exists(target()));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".st")));
    }
}

// Behind a redirect (a mirror director, a CDN) the side files stay with the URL asked for,
// so an interrupted download resumes at the end of the chain and an unchanged one is a 304.
void TestHttpResume::resumeAndNotModifiedThroughRedirect()
{
    // round counts only requests that reach the mirror: the first is cut at 1000 bytes, and later
    // ones answer 304 or a range as the headers ask.
    int round = 0;
    m_server.setHandler([&](const ScriptedHttpServer::Request& r) {
        // /latest/file.bin always redirects, so every call goes through the redirect.
        if (r.target == "/latest/file.bin")
            return Response::redirect(302, "/mirror/file.bin");
        ++round;
        if (r.header("if-none-match") == "\"v1\"")
            return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
        const QByteArray range = r.header("range");
        if (range.startsWith("bytes=") && r.header("if-range") == "\"v1\"") {
            const int from = range.mid(6).chopped(1).toInt();
            Response partial = Response::ok(m_body.mid(from));
            partial.status = 206;
            partial.reason = "Partial Content";
            return partial.header("ETag", "\"v1\"")
                .header("Content-Range", "bytes " + QByteArray::number(from) + "-4999/5000");
        }
        Response whole = Response::ok(m_body).header("ETag", "\"v1\"");
        if (round == 1)
            whole.dropAfter = 1000;
        return whole;
    });
    QHttpWithResume http;
    const QUrl url(m_server.url(QStringLiteral("/latest/file.bin")));
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    QCOMPARE(stateLine(target(), 1), url.toEncoded());

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 206);
    // The resume request was made to the mirror, with Range taken from the kept part.
    QCOMPARE(m_server.requests().last().target, QByteArray("/mirror/file.bin"));
    QCOMPARE(m_server.requests().last().header("range"), QByteArray("bytes=1000-"));
    QCOMPARE(TestFiles::read(target()), m_body);

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(!r.error);
    QCOMPARE(r.response.statusCode(), 304);
    QCOMPARE(TestFiles::read(target()), m_body);
}

// A 416 whose body is cut off (dropped connection, or the inactivity time-out) must not leave
// its body written over the start of the kept part.
void TestHttpResume::interrupted416KeepsPartIntact_data()
{
    // callerAborts chooses whether the inactivity time-out or the caller's abort ends the 416
    // response.
    QTest::addColumn<bool>("callerAborts");
    QTest::newRow("416 body stalls: inactivity time-out") << false;
    QTest::newRow("caller aborts while the 416 body arrives") << true;
}

void TestHttpResume::interrupted416KeepsPartIntact()
{
    QFETCH(bool, callerAborts);
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    seedPart(url);
    int round = 0;
    m_server.setHandler([&](const ScriptedHttpServer::Request& r) {
        if (++round == 1) {
            // The 416 announces 600 body bytes, sends 300 bytes of X and then stalls.
            Response e = Response::error(416, "Range Not Satisfiable");
            e.body = QByteArray(300, 'X');
            e.contentLength = 600;
            e.dropAfter = 300;
            e.stall = true;
            return e;
        }
        const QByteArray range = r.header("range");
        if (range.startsWith("bytes=") && r.header("if-range") == "\"v1\"") {
            const int from = range.mid(6).chopped(1).toInt();
            return partial(m_body.mid(from), "bytes " + QByteArray::number(from) + "-4999/5000");
        }
        return Response::ok(m_body).header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    // 500 ms of silence ends the stalled 416 body.
    http.SetInactivityTimeout(500);
    QMetaObject::Connection cut;
    if (callerAborts)
        cut = connect(&http, &QHttpWithResume::ResumeDataReadProgress, &http, [&http] { http.abort(); });
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    disconnect(cut);
    // The part as the interrupted 416 left it, read before the next call can change it.
    const QByteArray part = TestFiles::read(target() + QStringLiteral(".part"));

    // Whether a state still describes that part.
    const bool stateAfter416 = QFileInfo::exists(target() + QStringLiteral(".st"));
    // The second call may resume or start over; if it reports success, the target must be exactly
    // the body.
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    if (!r.error)
        QVERIFY2(TestFiles::read(target()) == m_body, "a wrong file was reported as complete");
    // Kept as it was, or no longer described by a state file: never continued with the 416 body in it.
    QVERIFY2(part == m_body.left(part.size()) || !stateAfter416, "416 body written over the kept part");
}

// Content-Range gives the entity's length even when Content-Length is missing.
void TestHttpResume::rangeWithoutLengthMustFillTheEntity_data()
{
    // Each body disagrees with the 4000 bytes that Content-Range bytes 1000-4999/5000 requires:
    // 2000 bytes, 4005 bytes, or none.
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("body shorter than the range") << m_body.mid(1000, 2000);
    QTest::newRow("body longer than the range") << m_body.mid(1000) + "EXTRA";
    QTest::newRow("connection closed right after the headers") << QByteArray();
}

void TestHttpResume::rangeWithoutLengthMustFillTheEntity()
{
    QFETCH(QByteArray, sent);
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    seedPart(url);
    m_server.setHandler([&](const ScriptedHttpServer::Request&) {
        Response r = partial(sent, "bytes 1000-4999/5000");
        r.contentLength = -2; // no Content-Length: the body ends when the server closes
        return r;
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QCOMPARE(m_server.requests().last().header("range"), QByteArray("bytes=1000-"));
    // The size comparison gives a clearer failure message when success was wrongly reported.
    if (!r.error)
        QCOMPARE(QFileInfo(target()).size(), qint64(5000));
    // Every row must fail, since no body fills the entity.
    QVERIFY2(r.error, "success reported for a file of the wrong length");
}

// A buffer download is never conditional, so a 304 cannot confirm anything.
void TestHttpResume::notModifiedToUnconditionalBufferGet()
{
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    Result r;
    QVERIFY(waitFor(http, http.Get(QUrl(m_server.url(QStringLiteral("/doc.xml"))), buffer), r));
    QVERIFY(m_server.requests().last().header("if-none-match").isEmpty());
    QCOMPARE(r.response.statusCode(), 304);
    // The 304 carries no body, so the buffer stays empty.
    QVERIFY(buffer->data().isEmpty());
    // What the manager (and the facade above it) make of it.
    const QtDownloader::Error asSeenByManager(http.GetErrorCode(), QString(), r.response);
    // Passes when either the downloader's flag or that error value marks the empty 304 as a
    // failure.
    QVERIFY2(r.error || asSeenByManager.IsError(), "an empty document was reported as a successful download");
}

void TestHttpResume::abortBeforeStartIsStillReported()
{
    m_server.setHandler([this](const ScriptedHttpServer::Request&) { return Response::ok(m_body); });
    QHttpWithResume http;
    // abort is called right after ResumeGet, before the event loop has run.
    const int id = http.ResumeGet(QUrl(m_server.url(QStringLiteral("/file.bin"))), target());
    http.abort();
    Result r;
    // The id ResumeGet returned must still end through ResumeRequestFinished, with the error flag
    // set.
    QVERIFY2(waitFor(http, id, r), "the download was never reported as ended");
    QVERIFY(r.error);
}

// A 304 to a Range request drops the part; the state file describes nothing then.
void TestHttpResume::stateDoesNotOutliveDroppedPart()
{
    const QUrl url(m_server.url(QStringLiteral("/file.bin")));
    // A 1000-byte part under tag "v1": the resume is conditional, and the server answers 304.
    seedPart(url);
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        return Response::error(304, "Not Modified").header("ETag", "\"v1\"");
    });
    QHttpWithResume http;
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    // This 304 confirms no file, so it is an error, and part, target and state must all be gone.
    QVERIFY(r.error);
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY2(!QFileInfo::exists(target() + QStringLiteral(".st")), "state file left without its data");
}

// Offsets, counts and the length check past 4 GiB, through nginx and the real transfer: a sparse part
// just below the limit is resumed past it, so only about a mebibyte crosses loopback.
void TestHttpResume::resumePast4GiB()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QTemporaryDir www;
    // 4 GiB plus 4099 bytes: the total and the offsets past the line need more than 32 bits.
    const qint64 size = 4LL * 1024 * 1024 * 1024 + 4099;
    // 1 MiB short of 4 GiB is kept, so the resume moves 1048576 + 4099 = 1052675 bytes.
    const qint64 kept = 4LL * 1024 * 1024 * 1024 - 1024 * 1024;
    // Marks the resumed bytes must land on: across the 4 GiB line and at the very end.
    const qint64 acrossLimit = 4LL * 1024 * 1024 * 1024 - 5;
    // The 12-byte mark written at 4 GiB minus 5 spans the boundary, with 7 of its bytes past it.
    const QByteArray mark("past-32-bits");
    // A fixed modification time makes nginx's tag predictable for the state file.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        QFile sparse(www.filePath(QStringLiteral("big.bin")));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // resize makes the file sparse: only the marks are written, the rest reads as zeros.
        QVERIFY(sparse.resize(size));
        QVERIFY(sparse.seek(acrossLimit) && sparse.write(mark) == mark.size());
        QVERIFY(sparse.seek(size - mark.size()) && sparse.write(mark) == mark.size());
        QVERIFY(sparse.flush() && sparse.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    {
        QFile part(target() + QStringLiteral(".part"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        // The part is the kept length of zeros, which matches the sparse source below the first
        // mark.
        QVERIFY(part.resize(kept));
    }
    NginxServer nginx;
    QVERIFY2(nginx.start(www.path()), qPrintable(nginx.error()));
    const QUrl url(nginx.baseUrl() + QStringLiteral("big.bin"));
    // nginx's strong tag: modification time and length in hex.
    const QByteArray etag =
        "\"" + QByteArray::number(modified.toSecsSinceEpoch(), 16) + '-' + QByteArray::number(size, 16) + '"';
    // State: the tag, the URL, and the total size in decimal.
    QVERIFY(TestFiles::write(target() + QStringLiteral(".st"),
                             etag + '\n' + url.toEncoded() + '\n' + QByteArray::number(size) + '\n'));

    QHttpWithResume http;
    QSignalSpy progress(&http, &QHttpWithResume::ResumeDataReadProgress);
    int backwards = 0;
    int previous = -1;
    // Counts any report that goes backwards or exceeds its total.
    connect(&http, &QHttpWithResume::ResumeDataReadProgress, this, [&](int done, int total) {
        backwards += done < previous || done > total;
        previous = done;
        // Started over from the beginning: stop rather than stream 4 GiB.
        if (http.BytesDone() > size - kept)
            http.abort();
    });
    Result r;
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r, 60000));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 206);
    // Only the resumed bytes were transferred.
    QCOMPARE(http.BytesDone(), size - kept);
    // QTRY retries until nginx's log shows the Range from the kept length together with the
    // If-Range tag, each between bars.
    QTRY_VERIFY2(nginx.requestLog().contains(QStringLiteral("|bytes=%1-|%2|").arg(kept).arg(QLatin1String(etag))),
                 qPrintable(nginx.requestLog()));
    QCOMPARE(stateLine(target(), 2), QByteArray::number(size));
    QCOMPARE(backwards, 0);
    QVERIFY(!progress.isEmpty());
    // The final report's done equals its total.
    QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());

    // The finished target must have the full size and both marks at their offsets.
    QFile done(target());
    QVERIFY(done.open(QIODevice::ReadOnly));
    QCOMPARE(done.size(), size);
    QVERIFY(done.seek(acrossLimit));
    QCOMPARE(done.read(mark.size()), mark);
    QVERIFY(done.seek(size - mark.size()));
    QCOMPARE(done.read(mark.size()), mark);
}

// The whole 4 GiB stream, for the long run only (ctest label "long"). The part file is a link to
// /dev/null, so nothing is stored, while every count and the length check still run.
void TestHttpResume::fileLargerThan4GiB()
{
    // Runs only when ZR_LONG_TESTS is set in the environment.
    if (!qEnvironmentVariableIsSet("ZR_LONG_TESTS"))
        QSKIP("streams 4 GiB: runs with ctest --preset long");
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QTemporaryDir www;
    // 4 GiB plus 4099 bytes, all zeros since nothing is written after resize.
    const qint64 size = 4LL * 1024 * 1024 * 1024 + 4099;
    {
        QFile sparse(www.filePath(QStringLiteral("big.bin")));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(size));
    }
    NginxServer nginx;
    QVERIFY2(nginx.start(www.path()), qPrintable(nginx.error()));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), target() + QStringLiteral(".part")));
    QHttpWithResume http;
    QSignalSpy progress(&http, &QHttpWithResume::ResumeDataReadProgress);
    int backwards = 0;
    int previous = -1;
    connect(&http, &QHttpWithResume::ResumeDataReadProgress, this, [&](int done, int total) {
        backwards += done < previous || done > total;
        previous = done;
    });
    Result r;
    // Allows 900 s for the whole stream, against 60 s for the resume test.
    QVERIFY(waitFor(http, http.ResumeGet(QUrl(nginx.baseUrl() + QStringLiteral("big.bin")), target()), r, 900000));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    // Every byte was counted, well past the 32-bit range.
    QCOMPARE(http.BytesDone(), size);
    // The state records the full size only after the length check passed.
    QCOMPARE(stateLine(target(), 2), QByteArray::number(size));
    QCOMPARE(backwards, 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
}

ZR_TEST_GUILESS_MAIN(TestHttpResume)
#include "tst_httpresume.moc"
