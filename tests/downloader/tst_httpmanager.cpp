/*
 * Drives QHttpManager against a scripted loopback HTTP server and against local files, and checks
 * what each download ends with. Recorder turns the Started, Done and AllDone signals into an
 * ordered list of strings plus a map of results per id, and the tests compare those lists against
 * the expected sequence. init resets the sandbox and the server before each test and installs a
 * default handler that echoes the requested path, so a body shows which path was asked for. The
 * tests cover queue order, Error values, local file rules, refused schemes and redirects, aborts,
 * URL rewriting, proxy changes and blocked internet access.
 */
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/QHttpManager.h"

#include <QtTest>

#include <sys/stat.h>

using namespace QtDownloader;
using Response = ScriptedHttpServer::Response;

namespace {

// Records every signal of a manager as text, in order.
struct Recorder
{
    // One entry per signal: "started ID", "done ID CODE" or "all done".
    QStringList events;
    // Result of each download by id; a second Done for the same id replaces the first.
    QMap<DownloadID, Error> results;

    explicit Recorder(QHttpManager& m)
    {
        QObject::connect(&m, &QHttpManager::Started,
                         [this](DownloadID id) { events << QStringLiteral("started %1").arg(id); });
        QObject::connect(&m, &QHttpManager::Done, [this](DownloadID id, const Error& e) {
            // The code is 0 for an HTTP outcome, even one that is an error, 1 for the manager's
            // own failures and 7 for aborts, as the tests below expect.
            events << QStringLiteral("done %1 %2").arg(id).arg(e.code());
            results.insert(id, e);
        });
        QObject::connect(&m, &QHttpManager::AllDone, [this] { events << QStringLiteral("all done"); });
    }
    // The "all done" count accumulates over the recorder's life, so a test that queues a second
    // batch waits for 2. Polling with qWait keeps the event loop running, so the manager makes
    // progress during the up to 10 seconds of waiting.
    bool waitAllDone(int count = 1)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && events.count(QStringLiteral("all done")) < count)
            QTest::qWait(10);
        return events.count(QStringLiteral("all done")) >= count;
    }
};

// A fresh buffer held by a boost shared_ptr, the form AddDownload takes for in-memory
// destinations.
boost::shared_ptr<QBuffer> newBuffer()
{
    return boost::shared_ptr<QBuffer>(new QBuffer);
}

} // namespace

class TestHttpManager : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void errorValue_data();
    void errorValue();
    void queueRunsOneAtATime();
    void statusesAndProgress();
    void localFiles();
    void untrustedLocalFilesAndOtherSchemesAreRefused_data();
    void untrustedLocalFilesAndOtherSchemesAreRefused();
    void redirectsOnlyToHttp_data();
    void redirectsOnlyToHttp();
    void abortQueuedAndRunning();
    void overrideUrlRewrites();
    void proxyChangeAppliesToLaterDownloads();
    void blockedInternetAccess();
    void proxyChangeWhileRunning();

private:
    QString tmp() const { return TestSandbox::instance()->tempDir(); }
    ScriptedHttpServer m_server;
};

// Listens only while the port is still 0, so one port serves every test. closeAll and
// clearRequests keep connections and requests from an earlier test out of this one's counts.
void TestHttpManager::init()
{
    TestSandbox::instance()->reset();
    m_server.closeAll();
    m_server.clearRequests();
    if (!m_server.port())
        QVERIFY(m_server.listen());
    // Targets starting with /missing get 404; any other target gets 200 with the body "content of
    // " followed by the target.
    m_server.setHandler([](const ScriptedHttpServer::Request& r) {
        if (r.target.startsWith("/missing"))
            return Response::error(404, "Not Found");
        return Response::ok("content of " + r.target);
    });
}

// With code 0 the text is "HTTP: status reason". Statuses 0, 200 and 304 are not errors, while an
// unfollowed 302 and a 404 are. A nonzero code makes the Error report its own message, and code 7
// is an abort.
void TestHttpManager::errorValue_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<bool>("isAbort");
    QTest::addColumn<QString>("text");
    QTest::newRow("no response") << 0 << 0 << false << false << "HTTP: 0 x";
    QTest::newRow("200") << 0 << 200 << false << false << "HTTP: 200 x";
    QTest::newRow("304") << 0 << 304 << false << false << "HTTP: 304 x";
    QTest::newRow("302 not followed") << 0 << 302 << true << false << "HTTP: 302 x";
    QTest::newRow("404") << 0 << 404 << true << false << "HTTP: 404 x";
    QTest::newRow("own failure") << 1 << 200 << true << false << "message";
    QTest::newRow("aborted") << 7 << 0 << true << true << "message";
}

void TestHttpManager::errorValue()
{
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(bool, isError);
    QFETCH(bool, isAbort);
    QFETCH(QString, text);
    // A message is passed only when the code is nonzero, so the HTTP rows show the status text.
    const Error e(code, code ? QStringLiteral("message") : QString(), QHttpResponseHeader(status, QStringLiteral("x")));
    QCOMPARE(e.IsError(), isError);
    QCOMPARE(e.IsAbort(), isAbort);
    QCOMPARE(e.GetString(), text);
    // A default-constructed Error counts as success.
    QVERIFY(!Error().IsError());
}

void TestHttpManager::queueRunsOneAtATime()
{
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    // Ids are handed out consecutively, so b is a + 1.
    const DownloadID a = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/a"))), tmp() + QStringLiteral("/a"));
    const DownloadID b = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/b"))), newBuffer());
    QCOMPARE(b, a + 1);
    QVERIFY(rec.events.isEmpty()); // nothing starts inside the caller's call
    QVERIFY(rec.waitAllDone());
    // The second download starts only after the first reports Done, and AllDone comes once, after
    // both.
    QCOMPARE(rec.events, (QStringList{QStringLiteral("started %1").arg(a), QStringLiteral("done %1 0").arg(a),
                                      QStringLiteral("started %1").arg(b), QStringLiteral("done %1 0").arg(b),
                                      QStringLiteral("all done")}));
    QCOMPARE(TestFiles::read(tmp() + QStringLiteral("/a")), QByteArray("content of /a"));
    QVERIFY(!manager.IsBusy());
}

void TestHttpManager::statusesAndProgress()
{
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    QSignalSpy progress(&manager, &QHttpManager::DataReadProgress);
    const DownloadID id = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/missing"))), newBuffer());
    QVERIFY(rec.waitAllDone());
    const Error e = rec.results.value(id);
    // A 404 still has code 0; IsError alone marks it, and the text is built from the status and
    // reason.
    QCOMPARE(e.code(), 0);
    QVERIFY(e.IsError());
    QCOMPARE(e.GetString(), QStringLiteral("HTTP: 404 Not Found"));
    QVERIFY(!progress.isEmpty());
    // The first progress signal carries the download's id as its first argument.
    QCOMPARE(progress.first().at(0).value<DownloadID>(), id);
}

void TestHttpManager::localFiles()
{
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    const QString source = tmp() + QStringLiteral("/source.xml");
    QVERIFY(TestFiles::write(source, "<local/>"));
    auto buffer = newBuffer();
    const DownloadID toBuffer = manager.AddDownload(QUrl::fromLocalFile(source), buffer);
    // Five local downloads: into a buffer, into another file in the same folder, onto the source
    // itself, from a missing file, and into a folder that does not exist.
    const DownloadID sameFolder = manager.AddDownload(QUrl::fromLocalFile(source), tmp() + QStringLiteral("/copy.xml"));
    const DownloadID itself = manager.AddDownload(QUrl::fromLocalFile(source), source);
    const DownloadID missing = manager.AddDownload(QUrl::fromLocalFile(tmp() + QStringLiteral("/none")), newBuffer());
    const DownloadID unwritable =
        manager.AddDownload(QUrl::fromLocalFile(source), tmp() + QStringLiteral("/no/such/dir/copy.xml"));
    QVERIFY(rec.waitAllDone());
    QCOMPARE(buffer->data(), QByteArray("<local/>"));
    QVERIFY(!rec.results.value(toBuffer).IsError());
    QCOMPARE(TestFiles::read(tmp() + QStringLiteral("/copy.xml")), QByteArray("<local/>")); // two files, one folder
    QVERIFY(!rec.results.value(sameFolder).IsError());
    // Copying a file onto itself is reported as success.
    QVERIFY(!rec.results.value(itself).IsError());
    QCOMPARE(TestFiles::read(source), QByteArray("<local/>")); // never removed
    // Local failures use code 1 with the manager's own message.
    QCOMPARE(rec.results.value(missing).code(), 1);
    QCOMPARE(rec.results.value(missing).GetString(), QStringLiteral("Unable to open source file for reading."));
    QCOMPARE(rec.results.value(unwritable).code(), 1);
    // File URLs never reach the HTTP server.
    QVERIFY(m_server.requests().isEmpty());
}

void TestHttpManager::untrustedLocalFilesAndOtherSchemesAreRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    const QString file = tmp() + QStringLiteral("/source.xml");
    // Mode 0666 lets other users write the source, which is refused; the message names the local
    // path.
    QTest::newRow("file others can write") << QUrl::fromLocalFile(file).toString() << 0666
                                           << QStringLiteral("The local file %1 was not read: users other than "
                                                             "the administrator can change it.")
                                                  .arg(file);
    // The scheme rows keep the file at 0644, so only the scheme decides the refusal.
    QTest::newRow("ftp") << "ftp://127.0.0.1/source.xml" << 0644
                         << "The address ftp://127.0.0.1/source.xml was not downloaded: only http and https "
                            "addresses are.";
    QTest::newRow("data") << "data:,hello" << 0644
                          << "The address data:,hello was not downloaded: only http and https addresses are.";
}

void TestHttpManager::untrustedLocalFilesAndOtherSchemesAreRefused()
{
    QFETCH(QString, address);
    QFETCH(int, mode);
    QFETCH(QString, message);
    const QString source = tmp() + QStringLiteral("/source.xml");
    QVERIFY(TestFiles::write(source, "<local/>"));
    // Permissions are first cleared, then chmod sets the row's exact octal mode.
    QVERIFY(QFile::setPermissions(source, QFileDevice::Permissions()));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), mode_t(mode)) == 0);
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    auto buffer = newBuffer();
    const DownloadID toBuffer = manager.AddDownload(QUrl(address), buffer);
    const DownloadID toFile = manager.AddDownload(QUrl(address), tmp() + QStringLiteral("/copy.xml"));
    QVERIFY(rec.waitAllDone());
    // A buffer destination and a file destination are refused with the same message, without
    // creating copy.xml or sending any request.
    for (const DownloadID id : {toBuffer, toFile}) {
        QVERIFY(rec.results.value(id).IsError());
        QCOMPARE(rec.results.value(id).GetString(), message);
    }
    QVERIFY(buffer->data().isEmpty());
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/copy.xml")));
    QVERIFY(m_server.requests().isEmpty());
}

void TestHttpManager::redirectsOnlyToHttp_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("shown");
    const QString local = tmp() + QStringLiteral("/secret.xml");
    // For file URLs, the shown text is the URL's string form, not its encoded bytes.
    QTest::newRow("file") << QUrl::fromLocalFile(local).toEncoded() << QUrl::fromLocalFile(local).toString();
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x.xml") << QStringLiteral("ftp://127.0.0.1/x.xml");
}

void TestHttpManager::redirectsOnlyToHttp()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, shown);
    // The secret exists, so following the file redirect would put its content into the buffer or
    // into b.xml.
    QVERIFY(TestFiles::write(tmp() + QStringLiteral("/secret.xml"), "<secret/>"));
    m_server.setHandler([location](const ScriptedHttpServer::Request&) { return Response::redirect(302, location); });
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    auto buffer = newBuffer();
    const DownloadID toBuffer = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/a.xml"))), buffer);
    const DownloadID toFile =
        manager.AddDownload(QUrl(m_server.url(QStringLiteral("/b.xml"))), tmp() + QStringLiteral("/b.xml"));
    QVERIFY(rec.waitAllDone());
    for (const DownloadID id : {toBuffer, toFile}) {
        QVERIFY(rec.results.value(id).IsError());
        QCOMPARE(rec.results.value(id).GetString(),
                 QStringLiteral("The server redirected the download to %1; the download was refused.").arg(shown));
    }
    QVERIFY(!buffer->data().contains("secret"));
    QVERIFY(!TestFiles::read(tmp() + QStringLiteral("/b.xml")).contains("secret"));
    // One request per download shows that neither redirect was followed.
    QCOMPARE(m_server.requests().size(), 2);
}

void TestHttpManager::abortQueuedAndRunning()
{
    // The server sends 10 bytes and then stalls, so /slow stays running until the abort.
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        Response r = Response::ok(QByteArray(1000, 'x'));
        r.dropAfter = 10;
        r.stall = true;
        return r;
    });
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    const DownloadID running = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/slow"))), newBuffer());
    // Waits until /slow has reached the server, so it is the running download when the two others
    // are queued.
    QTRY_COMPARE(m_server.requests().size(), 1);
    const DownloadID q1 = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/q1"))), newBuffer());
    const DownloadID q2 = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/q2"))), newBuffer());
    manager.Abort();
    // Checked right after Abort, without waiting: each queued download gets a Started and a Done
    // with code 7. mid(1) skips the running download's Started.
    QCOMPARE(rec.events.mid(1),
             (QStringList{QStringLiteral("started %1").arg(q1), QStringLiteral("done %1 7").arg(q1),
                          QStringLiteral("started %1").arg(q2), QStringLiteral("done %1 7").arg(q2)}));
    QCOMPARE(rec.results.value(q1).GetString(), QStringLiteral("Canceled"));
    QVERIFY(rec.waitAllDone());
    // The running download ends only after the queued ones, at index 5, and AllDone follows it.
    QCOMPARE(rec.events.mid(5), (QStringList{QStringLiteral("done %1 7").arg(running), QStringLiteral("all done")}));
    QVERIFY(rec.results.value(running).IsAbort());
    // The queued downloads never sent a request.
    QCOMPARE(m_server.requests().size(), 1);
}

void TestHttpManager::overrideUrlRewrites()
{
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    // The slot receives the URL by reference and rewrites host, port and path before the request
    // is made, so the .invalid host is never contacted.
    connect(&manager, &QHttpManager::overrideUrl, this, [this](QUrl& url) {
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server.port());
        url.setPath(url.path().toLower());
    });
    Recorder rec(manager);
    auto buffer = newBuffer();
    manager.AddDownload(QUrl(QStringLiteral("http://downloads.zorvatech.invalid/Lang/File.XML")), buffer);
    QVERIFY(rec.waitAllDone());
    // The server sees the lower-cased path.
    QCOMPARE(m_server.requests().last().target, QByteArray("/lang/file.xml"));
    QCOMPARE(buffer->data(), QByteArray("content of /lang/file.xml"));
}

void TestHttpManager::proxyChangeAppliesToLaterDownloads()
{
    ScriptedHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const ScriptedHttpServer::Request& r) { return Response::ok("via proxy " + r.target); });
    // With this proxy handler, requests go to the scripted proxy, whose handler echoes the request
    // target.
    QHttpManager manager(ProxyHandler::Create(QStringLiteral("127.0.0.1"), proxy.port(), QString(), QString()));
    Recorder rec(manager);
    auto viaProxy = newBuffer();
    manager.AddDownload(QUrl(QStringLiteral("http://host.invalid/x.xml")), viaProxy);
    QVERIFY(rec.waitAllDone());
    QVERIFY2(viaProxy->data().startsWith("via proxy http://host.invalid"), viaProxy->data().constData());

    manager.UpdateProxyHandler(ProxyHandler::Create(ProxyHandler::no_proxy));
    QCOMPARE(manager.GetProxyHandler()->GetType(), ProxyHandler::no_proxy);
    auto direct = newBuffer();
    manager.AddDownload(QUrl(m_server.url(QStringLiteral("/direct"))), direct);
    // Two, because the "all done" count includes the first batch.
    QVERIFY(rec.waitAllDone(2));
    QCOMPARE(direct->data(), QByteArray("content of /direct"));
    // After the change, the proxy still has only its first request.
    QCOMPARE(proxy.requests().size(), 1);
}

void TestHttpManager::blockedInternetAccess()
{
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    manager.SetInternetAccessBlocked(true);
    Recorder rec(manager);
    const DownloadID id = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/a"))), newBuffer());
    QVERIFY(rec.waitAllDone());
    // A blocked download fails with code 1 and the administrator message, without sending a
    // request.
    QCOMPARE(rec.results.value(id).code(), 1);
    QCOMPARE(rec.results.value(id).GetString(),
             QStringLiteral("Internet access is disabled by the system administrator."));
    QVERIFY(m_server.requests().isEmpty());
    manager.SetInternetAccessBlocked(false);
    const DownloadID next = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/a"))), newBuffer());
    QVERIFY(rec.waitAllDone(2));
    QVERIFY(!rec.results.value(next).IsError());
}

void TestHttpManager::proxyChangeWhileRunning()
{
    m_server.setHandler([](const ScriptedHttpServer::Request& r) {
        Response slow = Response::ok(QByteArray(2000, 'z'));
        if (r.target == "/slow") {
            // About 10 chunks of 200 bytes, 20 ms apart, keep /slow running for at least 180 ms,
            // so the proxy change lands while it is active; /queued is answered at once.
            slow.chunkSize = 200;
            slow.chunkDelayMs = 20;
        }
        return slow;
    });
    QHttpManager manager(ProxyHandler::Create(ProxyHandler::no_proxy));
    Recorder rec(manager);
    auto running = newBuffer();
    auto queued = newBuffer();
    const DownloadID a = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/slow"))), running);
    const DownloadID b = manager.AddDownload(QUrl(m_server.url(QStringLiteral("/queued"))), queued);
    // Waits until the manager reports a running download.
    QTRY_VERIFY(manager.IsBusy());
    // The transfer objects of both downloads outlive the change.
    manager.UpdateProxyHandler(ProxyHandler::Create(ProxyHandler::no_proxy));
    manager.SetProxyHandler(ProxyHandler::Create(ProxyHandler::no_proxy));
    QVERIFY(rec.waitAllDone());
    QVERIFY(!rec.results.value(a).IsError());
    QVERIFY(!rec.results.value(b).IsError());
    // Both downloads still deliver all 2000 bytes after the handler is replaced twice.
    QCOMPARE(running->data().size(), 2000);
    QCOMPARE(queued->data().size(), 2000);
}

ZR_TEST_GUILESS_MAIN(TestHttpManager)
#include "tst_httpmanager.moc"
