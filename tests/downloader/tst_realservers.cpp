// Resumed, conditional and refused downloads against Apache, lighttpd and nginx on loopback,
// each with the validators, redirects and encodings it really sends.
#include "RealWebServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/QHttpWithResume.h"

#include <QtNetwork>
#include <QtTest>

#include <random>

using QtDownloader::QHttpWithResume;
using Kind = RealWebServer::Kind;
using Location = RealWebServer::Location;

namespace {

constexpr int kSize = 4 * 1024 * 1024 + 17;

struct Result
{
    bool error = true;
    QHttpResponseHeader response;
};

// Waits for the end of download id into out. False when it did not end in time: a download that never
// ends is a hang, never an expected failure. Ends of any other request are a fault too.
bool waitFor(QHttpWithResume& http, int id, Result& out, int timeoutMs = 30000)
{
    QSignalSpy spy(&http, &QHttpWithResume::ResumeRequestFinished);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QList<QVariant>& args : std::as_const(spy)) {
            if (args.at(0).toInt() != id) {
                qWarning("waiting for the end of download %d, saw the end of %d", id, args.at(0).toInt());
                return false;
            }
            out = {args.at(1).toBool(), args.at(2).value<QHttpResponseHeader>()};
            return true;
        }
        spy.wait(50);
    }
    qWarning("download %d did not end within %d ms", id, timeoutMs);
    return false;
}

// Qt may have taken in much more than was asked for before an abort takes effect (all of the
// file on a busy machine): cut the part where the break was meant to be, as a dropped connection
// would have left it.
void cutPart(const QString& part, qint64 at)
{
    if (QFileInfo(part).size() > at)
        QFile::resize(part, at);
}

// Stops the download after stopAt bytes; false when it did not end at all.
bool interrupted(QHttpWithResume& http, const QUrl& url, const QString& target, int stopAt, Result& out)
{
    const QMetaObject::Connection cut =
        QObject::connect(&http, &QHttpWithResume::ResumeDataReadProgress, &http, [&http, stopAt](int done, int) {
            if (done >= stopAt)
                http.abort();
        });
    const bool ended = waitFor(http, http.ResumeGet(url, target), out);
    QObject::disconnect(cut);
    cutPart(target + QStringLiteral(".part"), stopAt);
    return ended;
}

QByteArray content(int size, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(rng() >> 24);
    return b;
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray stateLine(const QString& target, int line)
{
    return TestFiles::read(target + QStringLiteral(".st")).split('\n').value(line);
}

qint64 partSize(const QString& target)
{
    return QFileInfo(target + QStringLiteral(".part")).size();
}

// The redirect as the server sends it: status and Location, not followed.
QPair<int, QByteArray> redirectOf(const QUrl& url)
{
    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam.head(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QPair<int, QByteArray> answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                        reply->rawHeader("Location")};
    reply->deleteLater();
    return answer;
}

// Whether the server logged a request with exactly these headers and this answer. Lines come
// in the order requests end, and an aborted one may end late: never count on the order.
bool logged(const RealWebServer& server, const RealWebServer::Request& expected)
{
    for (const RealWebServer::Request& r : server.requests()) {
        if (r.method == expected.method && r.path == expected.path && r.range == expected.range &&
            r.ifRange == expected.ifRange && r.ifNoneMatch == expected.ifNoneMatch && r.status == expected.status)
            return true;
    }
    return false;
}

QByteArray logText(const RealWebServer& server)
{
    QByteArray text = "logged:";
    for (const RealWebServer::Request& r : server.requests()) {
        text += "\n  " + r.method + ' ' + r.path + " | Range " + r.range + " | If-Range " + r.ifRange +
                " | If-None-Match " + r.ifNoneMatch + " | " + QByteArray::number(r.status);
    }
    return text;
}

QByteArray gzipped(const QByteArray& data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted(5000))
        return QByteArray();
    gzip.write(data);
    gzip.closeWriteChannel();
    gzip.waitForFinished(30000);
    return gzip.exitCode() == 0 ? gzip.readAllStandardOutput() : QByteArray();
}

} // namespace

class TestRealServers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resumeAndNotModifiedThroughRedirect_data();
    void resumeAndNotModifiedThroughRedirect();
    void changedFileIsFetchedWhole_data();
    void changedFileIsFetchedWhole();
    void weakTagNeverGuardsARange();
    void forcedCompressionRefused_data();
    void forcedCompressionRefused();
    void facadeResumesAfterCancel();

private:
    QString target() const { return TestSandbox::instance()->tempDir() + QStringLiteral("/pack.bin"); }
    const QByteArray m_content = content(kSize, 20261212);
};

void TestRealServers::init()
{
    TestSandbox::instance()->reset();
}

void TestRealServers::cleanup()
{
    CQtDownloader2::freeInstance();
}

void TestRealServers::resumeAndNotModifiedThroughRedirect_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("location");
    QTest::newRow("Apache, absolute Location") << int(Kind::Apache) << int(Location::Absolute);
    QTest::newRow("lighttpd, relative Location") << int(Kind::Lighttpd) << int(Location::Relative);
    QTest::newRow("lighttpd, path-relative Location") << int(Kind::Lighttpd) << int(Location::PathRelative);
    QTest::newRow("nginx, absolute Location") << int(Kind::Nginx) << int(Location::Absolute);
    QTest::newRow("nginx, relative Location") << int(Kind::Nginx) << int(Location::Relative);
}

// Side files stay with the URL asked for; the chain is followed again and the conditions reach
// the file where it ends.
void TestRealServers::resumeAndNotModifiedThroughRedirect()
{
    QFETCH(int, kind);
    QFETCH(int, location);
    if (!RealWebServer::available(Kind(kind)))
        QSKIP(qPrintable(RealWebServer::name(Kind(kind)) + QStringLiteral(" is not installed")));
    RealWebServer server{Kind(kind)};
    QVERIFY(server.publish(QStringLiteral("mirror/pack.bin"), m_content));
    QVERIFY2(server.start({Location(location), false}), qPrintable(server.error()));
    const QUrl url(server.baseUrl() + QStringLiteral("latest/pack.bin"));

    const QByteArray sent[] = {server.baseUrl().toUtf8() + "mirror/pack.bin", "/mirror/pack.bin", "../mirror/pack.bin"};
    QCOMPARE(redirectOf(url), qMakePair(302, sent[location]));

    QHttpWithResume http;
    std::mt19937 rng(quint32(20261212 + kind * 10 + location));
    const int stopAt = 256 * 1024 + int(rng() % (2 * 1024 * 1024));
    Result r;
    QVERIFY(interrupted(http, url, target(), stopAt, r));
    QVERIFY(r.error);
    const qint64 kept = partSize(target());
    QCOMPARE(kept, qint64(stopAt));
    const QByteArray etag = stateLine(target(), 0);
    QVERIFY2(!etag.isEmpty() && !etag.startsWith("W/"), etag.constData());
    QCOMPARE(stateLine(target(), 1), url.toEncoded());
    QCOMPARE(stateLine(target(), 2), QByteArray::number(kSize));

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 206);
    QCOMPARE(sha256(TestFiles::read(target())), sha256(m_content));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    const QByteArray range = "bytes=" + QByteArray::number(kept) + "-";
    QTRY_VERIFY2(logged(server, {"GET", "/mirror/pack.bin", range, etag, {}, 206}), logText(server).constData());
    QVERIFY2(logged(server, {"GET", "/latest/pack.bin", range, etag, {}, 302}), logText(server).constData());

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 304);
    QTRY_VERIFY2(logged(server, {"GET", "/mirror/pack.bin", {}, {}, etag, 304}), logText(server).constData());
    QCOMPARE(sha256(TestFiles::read(target())), sha256(m_content));
    QCOMPARE(stateLine(target(), 0), etag);
}

void TestRealServers::changedFileIsFetchedWhole_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("Apache") << int(Kind::Apache);
    QTest::newRow("lighttpd") << int(Kind::Lighttpd);
    QTest::newRow("nginx") << int(Kind::Nginx);
}

// A file replaced between the break and the resume, at the same size: the server's tag no
// longer matches If-Range, the whole new file comes and nothing of the old part stays.
void TestRealServers::changedFileIsFetchedWhole()
{
    QFETCH(int, kind);
    if (!RealWebServer::available(Kind(kind)))
        QSKIP(qPrintable(RealWebServer::name(Kind(kind)) + QStringLiteral(" is not installed")));
    RealWebServer server{Kind(kind)};
    QVERIFY(server.publish(QStringLiteral("mirror/pack.bin"), m_content));
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QUrl url(server.baseUrl() + QStringLiteral("latest/pack.bin"));

    QHttpWithResume http;
    Result r;
    QVERIFY(interrupted(http, url, target(), 1024 * 1024, r));
    QVERIFY(r.error);
    QCOMPARE(partSize(target()), 1024 * 1024);
    const QByteArray oldTag = stateLine(target(), 0);

    const QByteArray replacement = content(kSize, 7);
    QVERIFY(
        server.publish(QStringLiteral("mirror/pack.bin"), replacement, QDateTime::currentDateTimeUtc().addSecs(-1800)));
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 200);
    QCOMPARE(sha256(TestFiles::read(target())), sha256(replacement));
    QVERIFY(stateLine(target(), 0) != oldTag);
    QTRY_VERIFY2(logged(server, {"GET", "/mirror/pack.bin", "bytes=1048576-", oldTag, {}, 200}),
                 logText(server).constData());
}

// Apache calls its tag weak while a file may still change within the same second. Such a tag
// may not guard a range: the part is dropped and the file comes whole, with no If-Range.
void TestRealServers::weakTagNeverGuardsARange()
{
    if (!RealWebServer::available(Kind::Apache))
        QSKIP("Apache is not installed");
    RealWebServer server{Kind::Apache};
    // A modification time ahead of the clock keeps the tag weak however slow the machine.
    QVERIFY(
        server.publish(QStringLiteral("mirror/pack.bin"), m_content, QDateTime::currentDateTimeUtc().addSecs(3600)));
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QUrl url(server.baseUrl() + QStringLiteral("mirror/pack.bin"));

    QHttpWithResume http;
    Result r;
    QVERIFY(interrupted(http, url, target(), 1024 * 1024, r));
    QVERIFY(r.error);
    const QByteArray weak = stateLine(target(), 0);
    QVERIFY2(weak.startsWith("W/\""), weak.constData());
    QCOMPARE(partSize(target()), 1024 * 1024);

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 200);
    QCOMPARE(sha256(TestFiles::read(target())), sha256(m_content));
    QTRY_COMPARE(server.requests().size(), 2);
    for (const RealWebServer::Request& request : server.requests())
        QVERIFY2(request.range.isEmpty() && request.ifRange.isEmpty(), logText(server).constData());

    // If-None-Match compares weakly, so the weak tag still confirms the file.
    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY2(!r.error, qPrintable(http.GetErrorString()));
    QCOMPARE(r.response.statusCode(), 304);
    QTRY_VERIFY2(logged(server, {"GET", "/mirror/pack.bin", {}, {}, stateLine(target(), 0), 304}),
                 logText(server).constData());
    QCOMPARE(sha256(TestFiles::read(target())), sha256(m_content));
}

void TestRealServers::forcedCompressionRefused_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("first download") << QString();
    QTest::newRow("after a break") << QStringLiteral("break");
    QTest::newRow("after a complete download") << QStringLiteral("complete");
}

// nginx with "gzip_static always" answers gzip whatever the request accepts. Compressed bytes
// under the plain name would be confirmed by every later conditional request: refused, and
// nothing of the answer is kept.
void TestRealServers::forcedCompressionRefused()
{
    QFETCH(QString, before);
    if (!RealWebServer::available(Kind::Nginx))
        QSKIP("nginx is not installed");
    const QByteArray compressed = gzipped(m_content);
    QVERIFY(!compressed.isEmpty());
    RealWebServer server{Kind::Nginx};
    QVERIFY(server.publish(QStringLiteral("pack.bin"), m_content));
    QVERIFY2(server.start({Location::Absolute, true}), qPrintable(server.error()));
    const QUrl url(server.baseUrl() + QStringLiteral("pack.bin"));

    QHttpWithResume http;
    Result r;
    // Until the compressed copy appears, the plain file is served.
    if (before == u"break") {
        QVERIFY(interrupted(http, url, target(), 1024 * 1024, r));
        QVERIFY(r.error);
        QVERIFY(partSize(target()) > 0);
    } else if (before == u"complete") {
        QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
        QVERIFY(!r.error);
    }
    const QByteArray state = TestFiles::read(target() + QStringLiteral(".st"));
    QVERIFY(server.publish(QStringLiteral("pack.bin.gz"), compressed));

    QVERIFY(waitFor(http, http.ResumeGet(url, target()), r));
    QVERIFY(r.error);
    QCOMPARE(r.response.value(QStringLiteral("Content-Encoding")), QStringLiteral("gzip"));
    QCOMPARE(http.GetErrorString(),
             QStringLiteral("The server sent the file with the content encoding \"gzip\"; the download was refused."));
    QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".part")));
    if (before == u"complete") {
        // The earlier file and its description stay as they were.
        QCOMPARE(sha256(TestFiles::read(target())), sha256(m_content));
        QCOMPARE(TestFiles::read(target() + QStringLiteral(".st")), state);
    } else {
        QVERIFY(!QFileInfo::exists(target()));
        QVERIFY(!QFileInfo::exists(target() + QStringLiteral(".st")));
    }
}

// The user's road: the facade's download is cancelled, and the next one of the same file picks
// up the part behind lighttpd's relative redirect.
void TestRealServers::facadeResumesAfterCancel()
{
    if (!RealWebServer::available(Kind::Lighttpd))
        QSKIP("lighttpd is not installed");
    RealWebServer server{Kind::Lighttpd};
    QVERIFY(server.publish(QStringLiteral("mirror/pack.bin"), m_content));
    QVERIFY2(server.start({Location::Relative, false}), qPrintable(server.error()));
    const QUrl url(server.baseUrl() + QStringLiteral("latest/pack.bin"));

    CQtDownloader2* downloader = CQtDownloader2::getInstance(nullptr);
    bool cancel = true;
    connect(downloader, &CQtDownloader2::dataReadProgress, this, [&](int done, int) {
        if (cancel && done >= 512 * 1024) {
            cancel = false;
            downloader->cancelDownload();
        }
    });
    QBuffer first;
    first.open(QIODevice::WriteOnly);
    const QString part = downloader->downloadFolder().filePath(QStringLiteral("pack.bin.part"));
    if (!downloader->startSyncDownloadSaveFile(url, &first)) {
        // On a busy machine the rest can arrive before the cancel takes effect: leave what a
        // cancel leaves, a part and its state file.
        QVERIFY(QFile::rename(downloader->downloadFolder().filePath(QStringLiteral("pack.bin")), part));
    } else {
        QVERIFY(first.data().isEmpty());
    }
    QVERIFY(!cancel);
    cutPart(part, 512 * 1024);

    QBuffer second;
    second.open(QIODevice::WriteOnly);
    QVERIFY2(!downloader->startSyncDownloadSaveFile(url, &second), qPrintable(downloader->errorString()));
    QCOMPARE(sha256(second.data()), sha256(m_content));
    const QByteArray etag = stateLine(downloader->downloadFolder().filePath(QStringLiteral("pack.bin")), 0);
    QTRY_VERIFY2(logged(server, {"GET", "/mirror/pack.bin", "bytes=524288-", etag, {}, 206}),
                 logText(server).constData());
}

ZR_TEST_MAIN(TestRealServers)
#include "tst_realservers.moc"
