/*
 * Drives the CQtDownloader2 singleton against a local scripted HTTP server, and against nginx when
 * it is installed. The cases cover buffer and file downloads, error text, refusing a second
 * download while one runs, and the inactivity limit set against slow but steady responses. They
 * also cover URL lowercasing, the system internet-access setting, the instance's lifetime, and
 * where it places its private download folder. startSyncDownload and startSyncDownloadSaveFile
 * return true on error, so each success is checked with a negation. init prepares the sandbox and
 * server before each test, and cleanup frees the instance so the next getInstance builds a fresh
 * one from the current environment.
 */
#include "HostTree.h"
#include "NginxServer.h"
#include "ScopedState.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "languages/CLanguagePacks.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Response = ScriptedHttpServer::Response;

class TestDownloader2 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadIntoBuffer();
    void errorTextNamesTheCallersUrl();
    void busyRefusesASecondDownload();
    void stallEndsWithTimeout();
    void slowButHealthyCompletes();
    void saveFile();
    void lowercaseUrl_data();
    void lowercaseUrl();
    void internetAccessPolicy_data();
    void internetAccessPolicy();
    void instanceLifecycle();
    void downloadFolderIsPrivate();
    void plantedLinkIsNotFollowed();
    void neverBelowAFolderOthersCanChange_data();
    void neverBelowAFolderOthersCanChange();
    void catalogueFromNginxThroughTheFacade();

private:
    ScriptedHttpServer m_server;
};

void TestDownloader2::init()
{
    TestSandbox::instance()->reset();
    // The server starts listening once and keeps its port across tests. Its connections, request
    // log and handler are reset each time.
    if (!m_server.port())
        QVERIFY(m_server.listen());
    // Dropping connections matters after a stalled response that would otherwise stay open.
    m_server.closeAll();
    m_server.clearRequests();
    m_server.setHandler([](const ScriptedHttpServer::Request& r) {
        // The default handler answers 404 for any target under /missing and echoes the target in
        // the body otherwise.
        if (r.target.startsWith("/missing"))
            return Response::error(404, "Not Found");
        return Response::ok("body of " + r.target);
    });
}

void TestDownloader2::cleanup()
{
    CQtDownloader2::freeInstance();
    // An empty reader undoes InstallCatalogueReader, so later tests do not read catalogues through
    // a freed instance.
    CXmlLanguageParser::SetUrlReader({});
}

void TestDownloader2::downloadIntoBuffer()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    QVERIFY(!d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/doc.xml"))), buffer));
    QCOMPARE(buffer->data(), QByteArray("body of /doc.xml"));
    QVERIFY(!d->IsError());
}

void TestDownloader2::errorTextNamesTheCallersUrl()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    const QUrl url(m_server.url(QStringLiteral("/missing.xml")));
    QVERIFY(d->startSyncDownload(url, boost::shared_ptr<QBuffer>(new QBuffer)));
    // The text quotes the URL as the caller gave it, followed by the server's status line.
    QCOMPARE(d->errorString(),
             QStringLiteral("While downloading %1,\r\nan error occurred: HTTP: 404 Not Found").arg(url.toString()));
}

void TestDownloader2::busyRefusesASecondDownload()
{
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        // Worked numbers: 1000 bytes in 100-byte chunks 30 ms apart take about 300 ms, so the 50
        // ms timer fires while the first download is still waiting.
        Response r = Response::ok(QByteArray(1000, 'x'));
        r.chunkSize = 100;
        r.chunkDelayMs = 30;
        return r;
    });
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    bool inner = false;
    QTimer::singleShot(50, this, [&] {
        inner = d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/second"))),
                                     boost::shared_ptr<QBuffer>(new QBuffer));
    });
    QVERIFY(
        !d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/first"))), boost::shared_ptr<QBuffer>(new QBuffer)));
    // The nested call returns true, an error, and only one request ever reaches the server.
    QVERIFY(inner); // refused at once
    QCOMPARE(m_server.requests().size(), 1);
}

void TestDownloader2::stallEndsWithTimeout()
{
    m_server.setHandler([](const ScriptedHttpServer::Request&) {
        // The response stops part-way and then stays silent, so only the time limit can end the
        // download.
        Response r = Response::ok(QByteArray(1000, 'x'));
        r.dropAfter = 5;
        r.stall = true;
        return r;
    });
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    d->SetTimeLimit(600);
    QSignalSpy timeouts(d, &CQtDownloader2::timeout);
    QElapsedTimer t;
    t.start();
    QVERIFY(
        d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/stall"))), boost::shared_ptr<QBuffer>(new QBuffer)));
    // Exactly one timeout, after at least the 600 ms limit and well before 5 s.
    QCOMPARE(timeouts.size(), 1);
    QVERIFY(t.elapsed() >= 600);
    QVERIFY(t.elapsed() < 5000);
    // The stalled request is dropped so it cannot outlive this test.
    d->cancelDownload();
}

void TestDownloader2::slowButHealthyCompletes()
{
    // Longer in all than the time limit, but never silent for that long.
    const QByteArray body(2000, 'y');
    m_server.setHandler([&body](const ScriptedHttpServer::Request&) {
        Response r = Response::ok(body);
        // Worked numbers: 20 chunks 80 ms apart take about 1.6 s in all, but no gap comes near the
        // 600 ms limit.
        r.chunkSize = 100;
        r.chunkDelayMs = 80;
        return r;
    });
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    d->SetTimeLimit(600);
    QSignalSpy timeouts(d, &CQtDownloader2::timeout);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    QElapsedTimer t;
    t.start();
    QVERIFY(!d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/slow"))), buffer));
    QVERIFY(t.elapsed() > 1000);
    QCOMPARE(timeouts.size(), 0);
    QCOMPARE(buffer->data(), body);
}

void TestDownloader2::saveFile()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    QSignalSpy done(d, &CQtDownloader2::done);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!d->startSyncDownloadSaveFile(QUrl(m_server.url(QStringLiteral("/packs/german_3_1_9.tar.gz"))), &out));
    QCOMPARE(out.data(), QByteArray("body of /packs/german_3_1_9.tar.gz"));
    QCOMPARE(done.size(), 1);
    // The done signal fires once, and its argument is false for a download without error.
    QCOMPARE(done.first().at(0).toBool(), false);
    // Without a device, the file is saved in the download folder under the URL's last path
    // segment.
    QVERIFY(!d->startSyncDownloadSaveFile(QUrl(m_server.url(QStringLiteral("/packs/other.zip"))), nullptr));
    QCOMPARE(TestFiles::read(d->downloadFolder().filePath(QStringLiteral("other.zip"))),
             QByteArray("body of /packs/other.zip"));

    // A full disk under the caller's file is a failure, not a truncated pack reported as complete.
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered makes the failing write show at once instead of staying in QFile's buffer.
    // /dev/full refuses every write with "no space".
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    done.clear();
    QVERIFY(d->startSyncDownloadSaveFile(QUrl(m_server.url(QStringLiteral("/packs/german_3_1_9.tar.gz"))), &full));
    QCOMPARE(done.first().at(0).toBool(), true);
    QVERIFY2(d->errorString().contains(QStringLiteral("Could not write the downloaded file")),
             qPrintable(d->errorString()));
}

void TestDownloader2::lowercaseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("result");
    // For its own hosts the whole URL is lowercased and the first host is exchanged for the
    // alternate one. Any other host is left as it is and the call returns false.
    QTest::newRow("primary") << "http://Downloads.ZorvaTech.example/Linux/LumiPad/languages.xml" << true
                             << "http://downloads2.zorvatech.example/linux/lumipad/languages.xml";
    QTest::newRow("alternate") << "https://downloads2.zorvatech.example/A.xml" << true
                               << "https://downloads2.zorvatech.example/a.xml";
    QTest::newRow("another host") << "http://example.org/A.xml" << false << "http://example.org/A.xml";
}

void TestDownloader2::lowercaseUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, ours);
    QFETCH(QString, result);
    QUrl u(url);
    QCOMPARE(CQtDownloader2::LowercaseUrl(u), ours);
    QCOMPARE(u.toString(), result);
}

void TestDownloader2::internetAccessPolicy_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("allowed");
    // Every allowed value has the bit for 4 set and every refused one lacks it; with no setting at
    // all, access is allowed.
    for (int v : {4, 5, 6, 7, 12, 15})
        QTest::addRow("%d", v) << QString::number(v) << true;
    for (int v : {0, 1, 2, 3, 8})
        QTest::addRow("%d", v) << QString::number(v) << false;
    QTest::newRow("missing") << QString() << true;
}

void TestDownloader2::internetAccessPolicy()
{
    QFETCH(QString, value);
    QFETCH(bool, allowed);
    // The missing row writes no file, so the defaults apply.
    if (!value.isNull())
        QVERIFY(TestFiles::write(TestSandbox::instance()->systemConfigDir() +
                                     QStringLiteral("/ZORVA Technologies/ZEZ.conf"),
                                 "[General]\nInternetAccess=" + value.toLatin1() + "\n"));
    QCOMPARE(CQtDownloader2::CanAccessInternet(), allowed);
    if (!allowed) {
        CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
        // The refusal is reported as an error without any request reaching the server.
        QVERIFY(
            d->startSyncDownload(QUrl(m_server.url(QStringLiteral("/x"))), boost::shared_ptr<QBuffer>(new QBuffer)));
        QVERIFY(d->errorString().endsWith(QStringLiteral("Internet access is disabled by the system administrator.")));
        QVERIFY(m_server.requests().isEmpty());
    }
}

void TestDownloader2::instanceLifecycle()
{
    CQtDownloader2* first = CQtDownloader2::getInstance(nullptr);
    // getInstance returns the same object until it is freed.
    QCOMPARE(CQtDownloader2::getInstance(nullptr), first);
    const QString folder = first->downloadFolder().path();
    QVERIFY(QFileInfo(folder).isDir());
    CQtDownloader2::freeInstance();
    // Freeing twice must be harmless.
    CQtDownloader2::freeInstance();
    QVERIFY(!QFileInfo::exists(folder)); // partial downloads do not outlive the instance
    CQtDownloader2* second = CQtDownloader2::getInstance(nullptr);
    // A rebuilt instance gets its proxy handler back.
    QVERIFY(second->manager()->GetProxyHandler());
}

void TestDownloader2::downloadFolderIsPrivate()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    // The folder lies two levels below the temp path, and both the top level and the Downloads
    // folder must be 0700 and owned by the effective user. lstat makes sure neither is a link.
    QCOMPARE(d->downloadFolder().path(),
             QDir::tempPath() + QStringLiteral("/ZORVA Technologies/ZORVA Vuzorevo Rozid/Downloads"));
    for (const QString& p :
         QStringList{QDir::tempPath() + QStringLiteral("/ZORVA Technologies"), d->downloadFolder().path()}) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(p).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
    }
}

void TestDownloader2::plantedLinkIsNotFollowed()
{
    // Another user got there first and put a link where our folder belongs.
    const QString victim = TestSandbox::instance()->root() + QStringLiteral("/victim");
    QVERIFY(TestFiles::write(victim + QStringLiteral("/ZORVA Vuzorevo Rozid/Downloads/keep.txt"), "precious"));
    // The link stands where the top folder of the download path belongs.
    QVERIFY(QFile::link(victim, QDir::tempPath() + QStringLiteral("/ZORVA Technologies")));
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    const QString folder = d->downloadFolder().path();
    // The instance chooses another folder, and neither its path nor its resolved path leads into
    // victim.
    QVERIFY(!folder.startsWith(victim));
    QVERIFY(!QFileInfo(folder).canonicalFilePath().startsWith(victim));
    QVERIFY(!d->startSyncDownloadSaveFile(QUrl(m_server.url(QStringLiteral("/keep.txt"))), nullptr));
    CQtDownloader2::freeInstance();
    QCOMPARE(TestFiles::read(victim + QStringLiteral("/ZORVA Vuzorevo Rozid/Downloads/keep.txt")),
             QByteArray("precious"));
    // The planted link is left where it is.
    QVERIFY(QFileInfo(QDir::tempPath() + QStringLiteral("/ZORVA Technologies")).isSymLink());
}

void TestDownloader2::neverBelowAFolderOthersCanChange_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("usable");
    // Only the folder above TMPDIR varies. One that the group or everyone may change without the
    // sticky bit is refused, a sticky one is used, and so is one owned by the user alone.
    QTest::newRow("writable by everyone") << 0777 << false << false;
    QTest::newRow("writable by the group") << 0770 << false << false;
    QTest::newRow("sticky, as /tmp") << 01777 << false << true;
    QTest::newRow("ours alone") << 0700 << false << true;
    // As an elevated copy that was handed its caller's TMPDIR.
    QTest::newRow("another user's") << 0755 << true << false;
}

void TestDownloader2::neverBelowAFolderOthersCanChange()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, usable);
    // chown to another account needs root, so that row is skipped otherwise.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const QString shared = TestSandbox::instance()->root() + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/tmp")));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
    QString folder;
    {
        // TMPDIR points into shared while a fresh instance picks its folder.
        const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(shared + QStringLiteral("/tmp")));
        CQtDownloader2::freeInstance();
        folder = CQtDownloader2::getInstance(nullptr)->downloadFolder().path();
    }
    QVERIFY(!folder.isEmpty());
    // A refused parent means the folder is placed somewhere else, but it must still exist, be
    // private and be owned by the user.
    QCOMPARE(folder.startsWith(shared + u'/'), usable);
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
    CQtDownloader2::freeInstance();
    // Freeing the instance removes whichever folder it chose.
    QVERIFY(!QFileInfo::exists(folder));
}

void TestDownloader2::catalogueFromNginxThroughTheFacade()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QTemporaryDir www(TestSandbox::instance()->root() + QStringLiteral("/www-XXXXXX"));
    NginxServer nginx;
    QVERIFY2(nginx.start(www.path()), qPrintable(nginx.error()));
    const HostTree::Spec spec = HostTree::demoSpec(nginx.baseUrl());
    QString error;
    // Builds the demo catalogue tree in the folder that nginx serves.
    QVERIFY2(HostTree::build(www.path(), spec, &error), qPrintable(error));
    // From here on CLanguagePacks reads its catalogue through the downloader.
    CQtDownloader2::InstallCatalogueReader();
    CLanguagePacks packs;
    QVERIFY2(packs.read(QUrl(HostTree::languagesUrl(spec) + QStringLiteral("lumipad/languages.xml"))),
             qPrintable(packs.m_error));
    // The demo catalogue lists five packs.
    QCOMPARE(packs.m_list.size(), 5);
    CLanguagePacks missing;
    QVERIFY(!missing.read(QUrl(HostTree::languagesUrl(spec) + QStringLiteral("nothing/languages.xml"))));
    // The downloader's HTTP error text reaches the reader's m_error.
    QVERIFY(missing.m_error.contains(QStringLiteral("HTTP: 404 Not Found")));
}

ZR_TEST_MAIN(TestDownloader2)
#include "tst_downloader2.moc"
