// The download host fixtures every network test builds on: the host tree served by a real
// nginx (answers as real servers give them), and the scripted server for broken answers.
#include "HostTree.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "common/ZipHelper.h"
#include "languages/CCompatibility.h"
#include "languages/CLanguagePacks.h"

#include <QtNetwork>
#include <QtTest>

namespace {

// What one exchange leaves for the checks: status stays 0 when no HTTP status arrived, error
// carries the transport failure, body holds every byte received, even before an error.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    // Keys are lowercased so lookups such as "etag" match whatever case the server sends;
    // QMap::insert replaces, so a repeated header keeps only its last value.
    QMap<QByteArray, QByteArray> headers;
};

// Sends one blocking GET through its own QNetworkAccessManager and waits in a local event loop
// until the reply finishes, whether it succeeds, fails or times out; caller headers are set last
// and can replace the defaults.
Answer fetch(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 5000)
{
    QNetworkAccessManager nam;
    // Redirects are not followed, so a 3xx status and its Location header reach the caller, and a
    // catalogue read through this function fails on any redirect.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // With identity encoding the body bytes are the file's bytes, so Content-Length, Range offsets
    // and body comparisons all refer to the same count; scriptedServer checks that this header is
    // sent.
    request.setRawHeader("Accept-Encoding", "identity");
    // The transfer timeout aborts the reply once no data has flowed for timeoutMs; the stall case
    // passes 300 so it fails quickly rather than waiting the 5000 default.
    request.setTransferTimeout(timeoutMs);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = nam.get(request);
    Answer answer;
    // Data is appended as it arrives, so when the connection drops the bytes read before the error
    // are kept, which the drop and stall cases compare against.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { answer.body += reply->readAll(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Collects whatever was still unread after the last readyRead.
    answer.body += reply->readAll();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    for (const auto& pair : reply->rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    reply->deleteLater();
    return answer;
}

} // namespace

// One nginx over a temporary root serves the tree built in initTestCase to every test;
// scriptedServer brings its own server.
class TestHostContract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void nginxServesTheTreeAsRealServersDo();
    void catalogueDocumentsReadFromTheHost();
    void packsAndHandwritingPackagesUnpack();
    void scriptedServer();

private:
    QString root() const { return m_root.path(); }
    // Served as nginx's root, and removed with the test object.
    QTemporaryDir m_root;
    NginxServer m_nginx;
    // The spec the tree was built from; later tests take the base URL and version folder names
    // from it so they follow the built tree.
    HostTree::Spec m_spec;
};

void TestHostContract::initTestCase()
{
    // A skip here skips every test of the class, scriptedServer included.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    // The server starts before the tree is built because demoSpec takes its base URL, which the
    // tree's documents contain (see the URL attribute checked in
    // packsAndHandwritingPackagesUnpack).
    QVERIFY2(m_nginx.start(root()), qPrintable(m_nginx.error()));
    m_spec = HostTree::demoSpec(m_nginx.baseUrl());
    QString error;
    QVERIFY2(HostTree::build(root(), m_spec, &error), qPrintable(error));
    // Catalogue reads go through fetch: any status but 200, including 0 when no connection was
    // made and any redirect, fails the read with "HTTP: <status>".
    CXmlLanguageParser::SetUrlReader([](const QUrl& url, QIODevice* device, QString* error) {
        const Answer a = fetch(url.toString());
        if (a.status != 200) {
            *error = QStringLiteral("HTTP: %1").arg(a.status);
            return false;
        }
        device->write(a.body);
        return true;
    });
}

void TestHostContract::cleanupTestCase()
{
    m_nginx.stop();
    // The reader is emptied so nothing calls fetch against the stopped server.
    CXmlLanguageParser::SetUrlReader({});
}

// Pins the HTTP behaviour resuming downloads depend on: an ETag, a Content-Length equal to the
// body, and Range with If-Range.
void TestHostContract::nginxServesTheTreeAsRealServersDo()
{
    const QString url = m_nginx.baseUrl() + QStringLiteral("languages/lumipad/languages.xml");
    const Answer full = fetch(url);
    QCOMPARE(full.status, 200);
    const QByteArray etag = full.headers.value("etag");
    QVERIFY(!etag.isEmpty());
    QCOMPARE(full.headers.value("content-length").toLongLong(), qint64(full.body.size()));

    // Resuming from byte 10 with a matching validator: 206, the body minus its first 10 bytes, and
    // a Content-Range beginning "bytes 10-".
    const Answer rest = fetch(url, {{"Range", "bytes=10-"}, {"If-Range", etag}});
    QCOMPARE(rest.status, 206);
    QCOMPARE(rest.body, full.body.mid(10));
    QVERIFY(rest.headers.value("content-range").startsWith("bytes 10-"));

    // A changed validator: the whole body again.
    QCOMPARE(fetch(url, {{"Range", "bytes=10-"}, {"If-Range", "\"other\""}}).status, 200);
    // A conditional GET with the current validator is answered 304, without a body.
    QCOMPARE(fetch(url, {{"If-None-Match", etag}}).status, 304);
    // A range at or past the end is refused even when If-Range matches.
    const QByteArray past = "bytes=" + QByteArray::number(full.body.size()) + "-";
    QCOMPARE(fetch(url, {{"Range", past}, {"If-Range", etag}}).status, 416);
    QCOMPARE(fetch(m_nginx.baseUrl() + QStringLiteral("languages/nothing.xml")).status, 404);
}

// Both readers fetch through the URL reader installed in initTestCase.
void TestHostContract::catalogueDocumentsReadFromTheHost()
{
    const QString base = HostTree::languagesUrl(m_spec);
    CLanguagePacks remote;
    QVERIFY2(remote.read(QUrl(base + QStringLiteral("lumipad/languages.xml"))), qPrintable(remote.m_error));
    // m_url is expected to be the languages base, not the address the document was fetched from.
    QCOMPARE(remote.m_url, base);
    QCOMPARE(remote.m_version.toQString(), QStringLiteral("3.1.0.9"));
    QCOMPARE(remote.m_list.size(), 5);

    CCompatibility compat(QStringLiteral("ZORVANotes"), CVersion(QStringLiteral("3.2.0.1")), QUrl(base));
    QVERIFY2(compat.read(QUrl(base + QStringLiteral("compatibility.xml"))), qPrintable(compat.m_error));
    QCOMPARE(compat.m_list.size(), 3);
    QCOMPARE(compat.m_list.at(2).m_name, QStringLiteral("Arabic"));
    QCOMPARE(compat.m_list.at(2).m_nativeMessage, QStringLiteral("\u0644\u063A\u0629 \u062C\u062F\u064A\u062F\u0629"));

    // Outside every range: nothing offered.
    CCompatibility old(QStringLiteral("Lumipad"), CVersion(QStringLiteral("2.0")), QUrl(base));
    // A version outside every range is still a successful read, with an empty list.
    QVERIFY(old.read(QUrl(base + QStringLiteral("compatibility.xml"))));
    QVERIFY(old.m_list.isEmpty());
}

void TestHostContract::packsAndHandwritingPackagesUnpack()
{
    QCOMPARE(HostTree::packName(QStringLiteral("german"), QStringLiteral("3.1.0.9")),
             QStringLiteral("german_3_1_9.tar.gz"));
    const Answer pack = fetch(HostTree::languagesUrl(m_spec) + QStringLiteral("zorvanotes/") +
                              HostTree::packName(QStringLiteral("arabic"), QStringLiteral("3.1.0.4")));
    QCOMPARE(pack.status, 200);
    QTemporaryDir out;
    // The pack is written to disk and unpacked with the system tar, which must be on the path.
    QVERIFY(TestFiles::write(out.filePath(QStringLiteral("pack.tar.gz")), pack.body));
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-zxf"), out.filePath(QStringLiteral("pack.tar.gz")), QStringLiteral("-C"), out.path()});
    QVERIFY(tar.waitForFinished());
    QCOMPARE(tar.exitCode(), 0);
    QVERIFY(QFileInfo::exists(out.filePath(QStringLiteral("ar_SA/zorvanotes.strings"))));

    const Answer hwrCompat = fetch(m_nginx.baseUrl() + QStringLiteral("linux/hwrcompatibility.xml"));
    QCOMPARE(hwrCompat.status, 200);
    // The handwriting compatibility document maps a version range to the v2 folder and carries the
    // base URL without its trailing slash.
    QVERIFY(hwrCompat.body.contains("LinuxCompatibleList=\"[1.0.0.0, 2.9.9.9]=v2\""));
    QVERIFY(hwrCompat.body.contains(QStringLiteral("URL=\"%1\"").arg(m_nginx.baseUrl().chopped(1)).toUtf8()));
    QCOMPARE(fetch(m_nginx.baseUrl() + QStringLiteral("linux/v2/hwrlanguages.xml")).status, 200);
    // The zip's folder is the spec's server version, so the path follows whatever the tree was
    // built with.
    const Answer zip = fetch(m_nginx.baseUrl() + QStringLiteral("linux/") + m_spec.handwriting.serverVersion +
                             QStringLiteral("/hwr_de_de.zip"));
    QCOMPARE(zip.status, 200);
    QVERIFY(TestFiles::write(out.filePath(QStringLiteral("de.zip")), zip.body));
    CAtlString error;
    // Unpacked with the product's own zip helper, not an external tool.
    QVERIFY2(CZipHelper::UnzipToFolder(CZorvaFilePath(out.filePath(QStringLiteral("de.zip"))),
                                       CZorvaDirectoryPath(out.filePath(QStringLiteral("hwr"))), &error),
             qPrintable(error.ToQString()));
    QVERIFY(QFileInfo::exists(out.filePath(QStringLiteral("hwr/resources/de_DE/de_DE-ak-cur.res"))));
}

// Each target scripts one broken answer; any other target gets 100 bytes with an ETag.
void TestHostContract::scriptedServer()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body(100, 'x');
    server.setHandler([&](const ScriptedHttpServer::Request& r) {
        using Response = ScriptedHttpServer::Response;
        if (r.target == "/redirect")
            return Response::redirect(302, "/final");
        if (r.target == "/drop") {
            // The connection is closed after 10 body bytes: fetch reports an error and keeps those
            // 10 bytes.
            Response d = Response::ok(body);
            d.dropAfter = 10;
            return d;
        }
        if (r.target == "/stall") {
            // After 5 bytes the server sends nothing more but keeps the connection open, so only
            // the transfer timeout ends the request.
            Response s = Response::ok(body);
            s.dropAfter = 5;
            s.stall = true;
            return s;
        }
        if (r.target == "/short") {
            Response s = Response::ok(body);
            // A Content-Length of 200 for a 100-byte body: all 100 bytes arrive, then the short
            // end is an error.
            s.contentLength = 200;
            return s;
        }
        return Response::ok(body).header("ETag", "\"v1\"");
    });

    const Answer redirect = fetch(server.url(QStringLiteral("/redirect")), {{"Range", "bytes=5-"}});
    QCOMPARE(redirect.status, 302);
    QCOMPARE(redirect.headers.value("location"), QByteArray("/final"));
    QCOMPARE(server.requests().last().header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toUtf8());
    QCOMPARE(server.requests().last().header("range"), QByteArray("bytes=5-"));
    QCOMPARE(server.requests().last().header("accept-encoding"), QByteArray("identity"));

    const Answer dropped = fetch(server.url(QStringLiteral("/drop")));
    QVERIFY(dropped.error != QNetworkReply::NoError);
    QCOMPARE(dropped.body, body.left(10));

    const Answer cut = fetch(server.url(QStringLiteral("/short")));
    QVERIFY(cut.error != QNetworkReply::NoError);
    QCOMPARE(cut.body, body);

    QElapsedTimer timer;
    timer.start();
    // 300 ms without data ends the stalled transfer.
    const Answer stalled = fetch(server.url(QStringLiteral("/stall")), {}, 300);
    QVERIFY(stalled.error != QNetworkReply::NoError);
    QCOMPARE(stalled.body, body.left(5));
    // Closes the connection the stall case left open before the last request.
    server.closeAll();

    QCOMPARE(fetch(server.url(QStringLiteral("/x"))).headers.value("etag"), QByteArray("\"v1\""));
    // Five requests: redirect, drop, short, stall and /x; /final is never asked for because
    // redirects are not followed.
    QCOMPARE(server.requests().size(), 5);
}

ZR_TEST_GUILESS_MAIN(TestHostContract)
#include "tst_hostcontract.moc"
