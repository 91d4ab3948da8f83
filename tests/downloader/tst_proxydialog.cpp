/*
 * Checks ProxyDialog in two roles: as a widget whose radio choices, four line edits and enabled
 * states depend on the mode it is put in, and as the credential prompt the downloader opens when a
 * proxy or server sends an authentication challenge. The widget tests find children by object
 * name, read state back through the getters, and check what FinalizeProxySettings returns and
 * stores by re-reading with ProxyHandler::Create(automatic). The network tests start a scripted
 * local HTTP server, tinyproxy or nginx, and use ModalCloser to answer or dismiss the modal
 * dialogs that open during a synchronous download. init resets the sandboxed settings before each
 * test and cleanup frees the downloader singleton after it, so stored proxies and remembered
 * credentials do not carry from one test to the next.
 */
#include "ModalCloser.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "Tinyproxy.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/ProxyDialog.h"

#include <QtNetwork>
#include <QtTest>
#include <QtWidgets>

using namespace QtDownloader;
using Response = ScriptedHttpServer::Response;

namespace {

// Returns the three choice buttons, relying on findChildren order: system, no proxy, other.
QList<QRadioButton*> buttons(const ProxyDialog& d)
{
    return d.findChildren<QRadioButton*>(QStringLiteral("proxyradiobutton"));
}

// Returns the four edits in the order host, port, user name, password, which the index-based
// checks and answer depend on.
QList<QLineEdit*> fields(const ProxyDialog& d)
{
    return d.findChildren<QLineEdit*>(QStringLiteral("proxylineedit"));
}

// Fills the user name and password of the dialog that appears and presses OK.
std::function<void(QWidget*)> answer(const QString& user, const QString& password, int* asked = nullptr)
{
    // Captures by value, so the returned callback stays usable after the caller's strings go away;
    // the counter goes up for every window shown, even one that is not a ProxyDialog.
    return [=](QWidget* w) {
        if (asked)
            ++*asked;
        auto* dialog = qobject_cast<ProxyDialog*>(w);
        if (!dialog)
            return;
        const auto edits = fields(*dialog);
        // Indexes 2 and 3 are the user and password edits; index 3 is the one with password echo
        // mode in widgetTree.
        edits.at(2)->setText(user);
        edits.at(3)->setText(password);
        dialog->accept();
    };
}

} // namespace

class TestProxyDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void widgetTree();
    void noProxyHandler();
    void overrideHandler();
    void otherHandler();
    void acceptSystemStoresNothing();
    void acceptOtherStoresHostAndPort();
    void storedProxySurvivesConnectionOptions();
    void passwordRequestMode();
    void proxyAuthentication();
    void serverAuthentication();
    void throughTinyproxyWithBasicAuth();
    void httpsThroughConnectAndCertificateErrors();
};

void TestProxyDialog::init()
{
    TestSandbox::instance()->reset();
}

void TestProxyDialog::cleanup()
{
    CQtDownloader2::freeInstance();
}

void TestProxyDialog::widgetTree()
{
    ProxyDialog d;
    QCOMPARE(d.minimumSize(), QSize(200, 100));
    QCOMPARE(buttons(d).size(), 3);
    QCOMPARE(buttons(d).at(0)->text(), QStringLiteral("Use System settings"));
    QCOMPARE(buttons(d).at(1)->text(), QStringLiteral("No proxy"));
    QCOMPARE(buttons(d).at(2)->text(), QStringLiteral("Use other proxy:"));
    QCOMPARE(fields(d).size(), 4);
    QCOMPARE(fields(d).at(1)->text(), QStringLiteral("0"));
    QCOMPARE(fields(d).at(3)->echoMode(), QLineEdit::Password);
    QVERIFY(d.findChild<QDialogButtonBox*>(QStringLiteral("proxybuttonbox")));
    QVERIFY(!d.findChild<QFrame*>(QStringLiteral("otherproxyframe"))->isEnabled());
    QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
    // The port field mirrors a number, and only numbers fit.
    buttons(d).at(2)->click();
    fields(d).at(1)->clear();
    // The letter is refused and only the digits remain, so the port reads 81.
    QTest::keyClicks(fields(d).at(1), QStringLiteral("x81"));
    QCOMPARE(d.GetProxyPort(), 81);
}

void TestProxyDialog::noProxyHandler()
{
    ProxyDialog d;
    d.SetConnectionOptionsMode(ProxyHandler::Create(ProxyHandler::no_proxy));
    QCOMPARE(d.windowTitle(), QStringLiteral("Connection Options"));
    QVERIFY(buttons(d).at(1)->isChecked());
    QCOMPARE(d.GetSelectedProxy(), ProxyHandler::no_proxy);
    QVERIFY(!d.findChild<QFrame*>(QStringLiteral("otherproxyframe"))->isEnabled());
    QVERIFY(fields(d).at(0)->text().isEmpty());
}

void TestProxyDialog::overrideHandler()
{
    ProxyDialog d;
    // A handler built from host, port and user counts as an override: the choices, host and port
    // are locked, while the user field stays editable.
    d.SetConnectionOptionsMode(ProxyHandler::Create(QStringLiteral("proxy"), 3128, QStringLiteral("u"), QString()));
    for (QRadioButton* b : buttons(d))
        QVERIFY(!b->isEnabled());
    QVERIFY(!fields(d).at(0)->isEnabled());
    QVERIFY(!fields(d).at(1)->isEnabled());
    QVERIFY(fields(d).at(2)->isEnabled());
    QCOMPARE(fields(d).at(0)->text(), QStringLiteral("proxy"));
    QCOMPARE(d.GetProxyPort(), 3128);
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("proxylabel"))->text(),
             QStringLiteral("You're unable to change these settings because you manually configured a proxy."));
    QVERIFY(!d.findChild<QLabel*>(QStringLiteral("proxylabel"))->isHidden());
    d.SetPassword(QStringLiteral("pw"));
    // The password set on the dialog is carried into the proxy of the finalized handler.
    const auto result = d.FinalizeProxySettings();
    QCOMPARE(result->GetType(), ProxyHandler::override);
    QCOMPARE(result->GetProxy(QStringLiteral("http")).password(), QStringLiteral("pw"));
}

void TestProxyDialog::otherHandler()
{
    ProxyHandler::SaveProxyInformation(QStringLiteral("stored"), 8081);
    ProxyDialog d;
    // With "other", the host and port fields are filled from the stored proxy, not from the
    // handler.
    d.SetConnectionOptionsMode(ProxyHandler::Create(ProxyHandler::other));
    QVERIFY(buttons(d).at(2)->isChecked());
    QVERIFY(d.findChild<QFrame*>(QStringLiteral("otherproxyframe"))->isEnabled());
    QCOMPARE(d.GetProxyHost(), QStringLiteral("stored"));
    QCOMPARE(d.GetProxyPort(), 8081);
}

void TestProxyDialog::acceptSystemStoresNothing()
{
    ProxyHandler::SaveProxyInformation(QStringLiteral("stored"), 8081);
    ProxyDialog d;
    d.SetConnectionOptionsMode(ProxyHandler::Create(ProxyHandler::other));
    buttons(d).at(0)->click();
    QCOMPARE(d.GetSelectedProxy(), ProxyHandler::system);
    // Finalizing with the system choice clears the stored proxy, so the saved "stored" entry no
    // longer appears when settings are read back.
    d.FinalizeProxySettings();
    QCOMPARE(ProxyHandler::Create(ProxyHandler::automatic)->GetType(), ProxyHandler::no_proxy);
}

void TestProxyDialog::acceptOtherStoresHostAndPort()
{
    ProxyDialog d;
    d.SetConnectionOptionsMode(ProxyHandler::Create(ProxyHandler::no_proxy));
    buttons(d).at(2)->click();
    QTest::keyClicks(fields(d).at(0), QStringLiteral("proxy.example"));
    fields(d).at(1)->clear();
    QTest::keyClicks(fields(d).at(1), QStringLiteral("3128"));
    // A user name typed in connection mode is dropped from the result, which the empty user below
    // confirms.
    QTest::keyClicks(fields(d).at(2), QStringLiteral("notkept"));
    const auto handler = d.FinalizeProxySettings();
    const QNetworkProxy proxy = handler->GetProxy(QStringLiteral("http"));
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(proxy.port(), quint16(3128));
    QVERIFY(proxy.user().isEmpty());
    // Finalizing also saves host and port, and the saved proxy serves https as well as http.
    QCOMPARE(ProxyHandler::Create(ProxyHandler::automatic)->GetProxy(QStringLiteral("https")).hostName(),
             QStringLiteral("proxy.example"));
}

// What the update dialogs do: Connection Options on the facade's own handler, then OK.
void TestProxyDialog::storedProxySurvivesConnectionOptions()
{
    ProxyHandler::SaveProxyInformation(QStringLiteral("proxy.example"), 3128);
    const auto handler = CQtDownloader2::getInstance(nullptr)->manager()->GetProxyHandler();
    ProxyDialog d;
    d.SetConnectionOptionsMode(handler);
    QVERIFY(buttons(d).at(2)->isChecked());
    QCOMPARE(fields(d).at(0)->text(), QStringLiteral("proxy.example"));
    QCOMPARE(fields(d).at(1)->text(), QStringLiteral("3128"));
    // The dialog is accepted before finalizing, in the same order the update dialogs use;
    // unchanged fields must write back the same host and port.
    d.accept();
    CQtDownloader2::getInstance(nullptr)->manager()->UpdateProxyHandler(d.FinalizeProxySettings());
    const auto stored = ProxyHandler::Create(ProxyHandler::automatic);
    QCOMPARE(stored->GetProxy(QStringLiteral("http")).hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(stored->GetProxy(QStringLiteral("http")).port(), quint16(3128));
}

void TestProxyDialog::passwordRequestMode()
{
    ProxyDialog d;
    d.SetPasswordRequestMode(QStringLiteral("host"), 8080, QString());
    QCOMPARE(d.windowTitle(), QStringLiteral("Authentication Required"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("proxylabel"))->text(),
             QStringLiteral("Type your user name and password."));
    // The realm label is shown only when a realm is given, as the second dialog checks.
    QVERIFY(d.findChild<QLabel*>(QStringLiteral("realmlabel"))->isHidden());
    for (QRadioButton* b : buttons(d))
        QVERIFY(b->isHidden());
    QVERIFY(!fields(d).at(0)->isEnabled());
    QCOMPARE(fields(d).at(0)->text(), QStringLiteral("host"));
    ProxyDialog withRealm;
    withRealm.SetPasswordRequestMode(QStringLiteral("host"), 80, QStringLiteral("Downloads"));
    QVERIFY(!withRealm.findChild<QLabel*>(QStringLiteral("realmlabel"))->isHidden());
}

void TestProxyDialog::proxyAuthentication()
{
    const auto handler = ProxyHandler::Create(QStringLiteral("proxy"), 3128, QString(), QString());
    const QNetworkProxy proxy = handler->GetProxy(QStringLiteral("http"));
    QAuthenticator auth;
    {
        // Closing without an answer leaves the authenticator empty; the block ends this closer
        // before the next one is armed.
        ModalCloser cancel;
        cancel.arm();
        ProxyDialog::HandleProxyAuthentication(nullptr, handler, proxy, &auth);
        QVERIFY(cancel.closed());
        QVERIFY(auth.user().isEmpty());
    }
    ModalCloser ok(0, answer(QStringLiteral("alice"), QStringLiteral("s3cret")));
    ok.arm();
    ProxyDialog::HandleProxyAuthentication(nullptr, handler, proxy, &auth);
    QCOMPARE(auth.user(), QStringLiteral("alice"));
    QCOMPARE(auth.password(), QStringLiteral("s3cret"));
    // The handler remembers the answer for its proxy, so other schemes get the same user.
    QCOMPARE(handler->GetProxy(QStringLiteral("https")).user(), QStringLiteral("alice"));
}

void TestProxyDialog::serverAuthentication()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const ScriptedHttpServer::Request& r) {
        // Each request without the expected Basic credentials gets a 401 with a realm, which
        // starts the authentication prompt.
        if (r.header("authorization") == "Basic " + QByteArray("bob:pw").toBase64())
            return Response::ok("secret document");
        return Response::error(401, "Unauthorized").header("WWW-Authenticate", "Basic realm=\"Downloads\"");
    });
    QWidget parent;
    // No parent: nobody is asked, the download fails.
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    // startSyncDownload returns true when the download fails, so QVERIFY expects the failure here
    // and the later checks negate it.
    QVERIFY(d->startSyncDownload(QUrl(server.url(QStringLiteral("/doc"))), buffer));
    // Freeing the singleton lets the next getInstance take a parent widget.
    CQtDownloader2::freeInstance();

    d = CQtDownloader2::getInstance(&parent);
    ModalCloser ok(0, answer(QStringLiteral("bob"), QStringLiteral("pw")));
    ok.arm();
    // The prompt is answered with the credentials the server accepts, so the retried request
    // succeeds.
    QVERIFY2(!d->startSyncDownload(QUrl(server.url(QStringLiteral("/doc"))), buffer), qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("secret document"));
}

void TestProxyDialog::throughTinyproxyWithBasicAuth()
{
    Tinyproxy proxy;
    if (!proxy.start())
        QSKIP("tinyproxy is not available");
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.setHandler(
        [](const ScriptedHttpServer::Request& r) { return Response::ok("behind the proxy " + r.target); });
    ProxyHandler::SaveProxyInformation(QStringLiteral("127.0.0.1"), proxy.port);

    QWidget parent;
    CQtDownloader2* d = CQtDownloader2::getInstance(&parent);
    int asked = 0;
    ModalCloser ok(0, answer(QStringLiteral("alice"), QStringLiteral("s3cret"), &asked));
    ok.arm();
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    QVERIFY2(!d->startSyncDownload(QUrl(server.url(QStringLiteral("/one"))), buffer), qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("behind the proxy /one"));
    // Exactly one prompt: the proxy challenged once and the answer was accepted.
    QCOMPARE(asked, 1);

    // A fresh transfer object carries the remembered credentials: nobody is asked again.
    d->manager()->UpdateProxyHandler(d->manager()->GetProxyHandler());
    ModalCloser again(0, answer(QStringLiteral("x"), QStringLiteral("y"), &asked));
    // Any prompt here would raise asked to 2.
    again.arm(1000);
    QVERIFY2(!d->startSyncDownload(QUrl(server.url(QStringLiteral("/two"))), buffer), qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("behind the proxy /two"));
    QCOMPARE(asked, 1);

    // A wrong password: the proxy keeps refusing and the download fails.
    CQtDownloader2::freeInstance();
    d = CQtDownloader2::getInstance(&parent);
    int prompts = 0;
    // The first prompt gets a wrong password, the next one is cancelled.
    ModalCloser wrong(0, [&prompts](QWidget* w) {
        if (++prompts == 1)
            answer(QStringLiteral("alice"), QStringLiteral("wrong"))(w);
    });
    // Repeating lets the closer handle the second prompt after the wrong password is refused.
    wrong.setRepeat(true);
    wrong.arm();
    QVERIFY(d->startSyncDownload(QUrl(server.url(QStringLiteral("/three"))), buffer));
    // Two prompts show that a refused answer leads to a new prompt; cancelling that one ends the
    // download as failed.
    QCOMPARE(prompts, 2);
}

void TestProxyDialog::httpsThroughConnectAndCertificateErrors()
{
    if (!NginxServer::available() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("nginx or openssl is not installed");
    QTemporaryDir dir(TestSandbox::instance()->root() + QStringLiteral("/tls-XXXXXX"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("www/secure.xml")), "<secure/>"));
    NginxServer nginx;
    QVERIFY2(nginx.startTls(dir.filePath(QStringLiteral("www")), cert, key), qPrintable(nginx.error()));
    const QUrl url(nginx.baseUrl() + QStringLiteral("secure.xml"));

    // A certificate nobody vouches for ends the download with the first certificate error.
    {
        QHttpWithResume http;
        QSignalSpy finished(&http, &QHttpWithResume::ResumeRequestFinished);
        http.Get(url, boost::shared_ptr<QBuffer>(new QBuffer));
        QVERIFY(finished.wait(10000));
        // The second argument of the finished signal is true on error; error code 1 and a message
        // mentioning a self-signed certificate show that the first certificate error ended the
        // transfer.
        QVERIFY(finished.first().at(1).toBool());
        QCOMPARE(http.GetErrorCode(), 1);
        QVERIFY2(http.GetErrorString().contains(QStringLiteral("self"), Qt::CaseInsensitive),
                 qPrintable(http.GetErrorString()));
    }

    // Trusted, through the authenticating proxy with CONNECT.
    Tinyproxy proxy;
    if (!proxy.start())
        QSKIP("tinyproxy is not available");
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = saved;
    trusted.addCaCertificates(QSslCertificate::fromPath(cert));
    // Trust comes from adding the certificate to the process-wide default TLS configuration.
    QSslConfiguration::setDefaultConfiguration(trusted);
    ProxyHandler::SaveProxyInformation(QStringLiteral("127.0.0.1"), proxy.port);
    QWidget parent;
    CQtDownloader2* d = CQtDownloader2::getInstance(&parent);
    ModalCloser ok(0, answer(QStringLiteral("alice"), QStringLiteral("s3cret")));
    ok.arm();
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    const bool failed = d->startSyncDownload(url, buffer);
    // The default is restored before any check, because a failing QVERIFY returns at once and
    // would otherwise leave the changed configuration for later tests.
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY2(!failed, qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), QByteArray("<secure/>"));
    // The closer must have answered a proxy prompt, showing that the HTTPS request went through
    // the authenticating proxy with CONNECT.
    QVERIFY(ok.closed());
}

ZR_TEST_MAIN(TestProxyDialog)
#include "tst_proxydialog.moc"
