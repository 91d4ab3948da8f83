// The download host over TLS with a test certificate authority, and documents too large to
// be catalogues, against real nginx servers on loopback.
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "languages/CLanguagePacks.h"

#include <QtTest>

// Fixture with two TLS hosts that serve the same www tree: one whose certificate the test
// authority signs, and one that is self-signed. The keys and certificates are made once in
// initTestCase inside m_work. init points the configured trust back at the authority before every
// test, and cleanup frees the downloader singleton so the next test gets its instance from
// getInstance again.
class TestHostTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void httpsWithTheTrustedAuthority();
    void certificateErrors_data();
    void certificateErrors();
    void httpsNeverRedirectsToHttp();
    void oversizedCatalogueIsRefused();

private:
    // Runs openssl with the work directory as its working directory, so relative names such as
    // ca.pem and server.csr are read and written there. Output and errors are merged so that a
    // failure logs everything openssl said.
    bool openssl(const QStringList& arguments);
    // Writes the system configuration file that names the authority's PEM path under [Updates]
    // TrustedCertificates. An empty pem writes an empty file, which leaves no authority
    // configured.
    void trustAuthority(const QString& pem);
    QString work() const { return m_work.path(); }

    // QTemporaryDir fills in the XXXXXX and removes the directory when the fixture is destroyed.
    QTemporaryDir m_work{TestSandbox::instance()->root() + QStringLiteral("/trust-XXXXXX")};
    NginxServer m_trusted;   // certificate signed by the test authority
    NginxServer m_untrusted; // self-signed
};

bool TestHostTrust::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(work());
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is false both on the 30 second time-out and when openssl cannot start; in
    // either case the exit code is not consulted.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << process.readAll();
        return false;
    }
    return true;
}

void TestHostTrust::trustAuthority(const QString& pem)
{
    const QString conf =
        TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf");
    QVERIFY(TestFiles::write(
        conf, pem.isEmpty() ? QByteArray() : QStringLiteral("[Updates]\nTrustedCertificates=%1\n").arg(pem).toUtf8()));
}

void TestHostTrust::initTestCase()
{
    // Skips the whole test case, not a single test, when either tool is missing.
    if (!NginxServer::available() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("nginx or openssl is not installed");
    QVERIFY(m_work.isValid());
    // Options shared by every key request: P-256 keys, and -nodes so the keys are not encrypted
    // and nginx can load them without a passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The authority's certificate needs CA:TRUE and keyCertSign to count as an issuer when the
    // server certificate is checked against it.
    QVERIFY(openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=Test Authority"),
                                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}));
    QVERIFY(
        openssl(QStringList{QStringLiteral("req")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                            QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}));
    QVERIFY(TestFiles::write(work() + QStringLiteral("/server.ext"), "subjectAltName=IP:127.0.0.1\n"));
    // -CAcreateserial also writes ca.srl into the work directory.
    QVERIFY(openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-extfile"), QStringLiteral("server.ext")}));
    // The self-signed certificate carries the same subjectAltName, so the only thing it lacks is a
    // chain to a trusted authority.
    QVERIFY(openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("self.key"), QStringLiteral("-out"),
                                QStringLiteral("self.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                QStringLiteral("subjectAltName=IP:127.0.0.1")}));

    const QString www = work() + QStringLiteral("/www");
    QVERIFY(TestFiles::write(www + QStringLiteral("/secure.xml"), "<secure/>"));
    // Well-formed, and larger than any catalogue may be.
    QByteArray big = "<Languages Version=\"9\" URL=\"http://127.0.0.1/\">";
    // Adds 20 * 1024 * 1024 = 20971520 spaces, so the document stays well-formed while it is about
    // 20 MiB long.
    big.append(QByteArray(20 * 1024 * 1024, ' '));
    big.append("</Languages>");
    QVERIFY(TestFiles::write(www + QStringLiteral("/big/languages.xml"), big));
    // Two exact-match locations: /down answers 302 to plain http on port 1, and /same answers 302
    // with a relative path that stays on the same https host.
    QVERIFY2(m_trusted.startTls(www, work() + QStringLiteral("/server.pem"), work() + QStringLiteral("/server.key"),
                                QStringLiteral("location = /down { return 302 http://127.0.0.1:1/secure.xml; }"
                                               "location = /same { return 302 /secure.xml; }")),
             qPrintable(m_trusted.error()));
    QVERIFY2(m_untrusted.startTls(www, work() + QStringLiteral("/self.pem"), work() + QStringLiteral("/self.key")),
             qPrintable(m_untrusted.error()));
    CQtDownloader2::InstallCatalogueReader();
}

void TestHostTrust::init()
{
    // certificateErrors rewrites the configuration, so each test starts again trusting the
    // generated ca.pem.
    trustAuthority(work() + QStringLiteral("/ca.pem"));
}

void TestHostTrust::cleanup()
{
    CQtDownloader2::freeInstance();
}

void TestHostTrust::httpsWithTheTrustedAuthority()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    // startSyncDownload returns true when the download fails, as certificateErrors shows, so the
    // negation expects success and prints the error otherwise.
    QVERIFY2(!d->startSyncDownload(QUrl(m_trusted.baseUrl() + QStringLiteral("secure.xml")), buffer),
             qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("<secure/>"));
    // A redirect that stays on https is followed.
    QVERIFY2(!d->startSyncDownload(QUrl(m_trusted.baseUrl() + QStringLiteral("same")), buffer),
             qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("<secure/>"));
}

void TestHostTrust::certificateErrors_data()
{
    QTest::addColumn<bool>("signedHost");
    QTest::addColumn<QString>("authority");
    // Rows: the right authority with a host it did not sign, a signed host with no authority
    // configured, and the right authority in a file that others can write.
    QTest::newRow("self-signed host") << false << "ca.pem";
    QTest::newRow("authority not configured") << true << "";
    QTest::newRow("authority file others can change") << true << "loose.pem";
}

void TestHostTrust::certificateErrors()
{
    QFETCH(bool, signedHost);
    QFETCH(QString, authority);
    // QFile::copy does not overwrite an existing file, so a second run accepts that loose.pem is
    // already there.
    if (authority == u"loose.pem") {
        QVERIFY(QFile::copy(work() + QStringLiteral("/ca.pem"), work() + QStringLiteral("/loose.pem")) ||
                QFileInfo::exists(work() + QStringLiteral("/loose.pem")));
        // Owner read/write plus read and write for others, which makes the authority file one that
        // other users can change.
        QVERIFY(QFile::setPermissions(work() + QStringLiteral("/loose.pem"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther));
    }
    // An empty authority makes trustAuthority write an empty configuration.
    trustAuthority(authority.isEmpty() ? QString() : work() + u'/' + authority);
    const NginxServer& host = signedHost ? m_trusted : m_untrusted;
    const QUrl url(host.baseUrl() + QStringLiteral("secure.xml"));
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    QVERIFY(d->startSyncDownload(url, buffer));
    const QString message = d->errorString();
    // The message names the host and port that could not be verified.
    QVERIFY2(
        message.contains(QStringLiteral("The certificate of 127.0.0.1:%1 could not be verified: ").arg(host.port())),
        qPrintable(message));
    QVERIFY(buffer->data().isEmpty());
    // Nothing went over plain http instead (the host only speaks TLS, so any try would be logged as 400).
    QVERIFY2(!host.accessLog().contains(QStringLiteral("\" 400 ")), qPrintable(host.accessLog()));
}

void TestHostTrust::httpsNeverRedirectsToHttp()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    QVERIFY(d->startSyncDownload(QUrl(m_trusted.baseUrl() + QStringLiteral("down")), buffer));
    QVERIFY2(d->errorString().contains(QStringLiteral(
                 "The server redirected the download to http://127.0.0.1:1/secure.xml; the download was refused.")),
             qPrintable(d->errorString()));
    QVERIFY(!buffer->data().contains("secure"));
}

void TestHostTrust::oversizedCatalogueIsRefused()
{
    CLanguagePacks packs;
    // read is expected to fail. The parse error text is reported, and neither the raw content nor
    // the list keeps anything from the 20 MiB document.
    QVERIFY(!packs.read(QUrl(m_trusted.baseUrl() + QStringLiteral("big/languages.xml"))));
    QCOMPARE(packs.m_error, QStringLiteral("Failed to parse XML content."));
    QVERIFY(packs.m_content.isEmpty());
    QVERIFY(packs.m_list.isEmpty());
}

ZR_TEST_GUILESS_MAIN(TestHostTrust)
#include "tst_hosttrust.moc"
