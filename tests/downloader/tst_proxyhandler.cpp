/*
 * Checks ProxyHandler: building handlers from a type or from text, reading and writing the stored
 * host and port in native settings with a machine-wide file as fallback, parsing "host:port" text,
 * converting type names, and keeping credentials in memory only. Most tests write with
 * SaveProxyInformation, read back with Create(automatic, system or other), and observe the result
 * through GetType, GetProxy and ReduceToOverride. init resets the sandbox so settings written by
 * one test never reach the next.
 */
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/ProxyHandler.h"
#include "settings/AppIdentity.h"

#include <QAuthenticator>
#include <QtTest>

using QtDownloader::ProxyHandler;

// Registering the enum lets QTest use it as a data column and compare it in QCOMPARE.
Q_DECLARE_METATYPE(ProxyHandler::eProxyType)

class TestProxyHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void nothingStoredMeansDirect();
    void storedProxy();
    void storedInOrganisationFile();
    void identityRestored();
    void parseHostString_data();
    void parseHostString();
    void typeTexts_data();
    void typeTexts();
    void textFactory_data();
    void textFactory();
    void credentials();
    void assignment();
};

void TestProxyHandler::init()
{
    TestSandbox::instance()->reset();
}

void TestProxyHandler::nothingStoredMeansDirect()
{
    // Each factory type that reads settings falls back to a direct connection and an empty
    // override string when nothing is stored.
    for (auto type : {ProxyHandler::automatic, ProxyHandler::system, ProxyHandler::other}) {
        const auto handler = ProxyHandler::Create(type);
        QCOMPARE(handler->GetType(), ProxyHandler::no_proxy);
        QCOMPARE(handler->GetProxy(QStringLiteral("http")).type(), QNetworkProxy::NoProxy);
        QVERIFY(handler->ReduceToOverride().isEmpty());
    }
    const auto empty = ProxyHandler::Create(ProxyHandler::no_proxy);
    // A no_proxy handler bypasses every URL; compare the preferences handler in assignment, which
    // never bypasses.
    QVERIFY(empty->ShouldBypass(QUrl(QStringLiteral("http://h/"))));
}

void TestProxyHandler::storedProxy()
{
    ProxyHandler::SaveProxyInformation(QStringLiteral("proxy.example"), 3128);
    // The stored proxy reads as "other" whichever factory asks: the connection dialog ticks
    // its choice from that type and writes back what it shows.
    const auto stored = ProxyHandler::Create(ProxyHandler::automatic);
    QCOMPARE(stored->GetType(), ProxyHandler::other);
    // Lookup by URL gives the same stored HTTP proxy for https, with no user.
    const QNetworkProxy proxy = stored->GetProxy(QUrl(QStringLiteral("https://host/x")));
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(proxy.port(), quint16(3128));
    QVERIFY(proxy.user().isEmpty());
    // ReduceToOverride writes the proxy back as "host:port".
    QCOMPARE(stored->ReduceToOverride(), QStringLiteral("proxy.example:3128"));
    QVERIFY(!stored->ShouldBypass(QUrl(QStringLiteral("http://h/"))));
    QCOMPARE(ProxyHandler::Create(ProxyHandler::system)->GetType(), ProxyHandler::other);
    QCOMPARE(QtDownloader::CreateSystemProxy()->GetType(), ProxyHandler::other);

    // A host without a port: 8080.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"), QString());
    // Removing only the port key leaves a stored host whose port falls back to the default.
    s.remove(ProxyHandler::PROXY_INFORMATION_PATH + QStringLiteral("/HttpProxyPort"));
    s.sync();
    QCOMPARE(ProxyHandler::Create(ProxyHandler::other)->GetProxy(QStringLiteral("http")).port(), quint16(8080));

    // Writing an empty host is how "no stored proxy" is written.
    ProxyHandler::SaveProxyInformation(QString(), 0);
    QCOMPARE(ProxyHandler::Create(ProxyHandler::automatic)->GetType(), ProxyHandler::no_proxy);
}

void TestProxyHandler::storedInOrganisationFile()
{
    const auto restoreIdentity = qScopeGuard([] {
        AppIdentity::setApplicationName(QString());
        AppIdentity::setOrganizationName(QString());
    });
    AppIdentity::setApplicationName(QStringLiteral("Vuzorevo Rozid"));
    AppIdentity::setOrganizationName(QStringLiteral("ZORVA Technologies"));
    ProxyHandler::SaveProxyInformation(QStringLiteral("p"), 1);
    const QByteArray file =
        TestFiles::read(TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf"));
    QVERIFY(file.contains("HttpProxyHost=p"));
    QVERIFY(file.contains("HttpProxyPort=1"));
    // The machine-wide file of the organisation supplies a host the user did not set.
    QVERIFY(QFile::remove(TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf")));
    QVERIFY(TestFiles::write(TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"),
                             "[Software]\nZORVA%20Technologies\\ProxyInformation\\HttpProxyHost=corp\n"));
    QCOMPARE(ProxyHandler::Create(ProxyHandler::automatic)->GetProxy(QStringLiteral("http")).hostName(),
             QStringLiteral("corp"));
}

void TestProxyHandler::identityRestored()
{
    // The guard restores the identity even when a check fails and returns early.
    const auto restoreIdentity = qScopeGuard([] {
        AppIdentity::setApplicationName(QString());
        AppIdentity::setOrganizationName(QString());
        AppIdentity::setOrganizationDomain(QString());
    });
    AppIdentity::setApplicationName(QStringLiteral("App"));
    AppIdentity::setOrganizationName(QStringLiteral("Org"));
    AppIdentity::setOrganizationDomain(QStringLiteral("org.example"));
    {
        // While the object is alive, the application and organisation identity reads as empty; its
        // destruction restores the values set above.
        QtDownloader::LibPreferenceHack hack;
        QVERIFY(AppIdentity::applicationName().isEmpty());
        QVERIFY(AppIdentity::organizationName().isEmpty());
        QVERIFY(QCoreApplication::organizationDomain().isEmpty());
    }
    // The checks mix AppIdentity and QCoreApplication getters, so both have to show the restored
    // values.
    QCOMPARE(AppIdentity::applicationName(), QStringLiteral("App"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Org"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("org.example"));
}

void TestProxyHandler::parseHostString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "proxy.example:3128" << true << "proxy.example" << 3128;
    // Text that does not split into exactly two non-empty parts, or that has an empty host,
    // returns false and leaves both outputs untouched, which the "untouched" and -7 markers
    // detect.
    QTest::newRow("no colon") << "proxy.example" << false << "untouched" << -7;
    QTest::newRow("two colons") << "a:1:2" << false << "untouched" << -7;
    QTest::newRow("nothing before the colon") << ":3128" << false << "untouched" << -7;
    // A port that is not numeric still returns false, but the host has already been written and
    // the port set to 0.
    QTest::newRow("port not numeric") << "proxy:http" << false << "proxy" << 0;
    // Empty parts between colons are dropped, so this parses like "proxy:8080".
    QTest::newRow("empty parts dropped") << "proxy::8080" << true << "proxy" << 8080;
}

void TestProxyHandler::parseHostString()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Marker values that show whether the parser wrote to the outputs.
    QString gotHost = QStringLiteral("untouched");
    int gotPort = -7;
    QCOMPARE(QtDownloader::ParseHostString(text, gotHost, gotPort), ok);
    QCOMPARE(gotHost, host);
    QCOMPARE(gotPort, port);
}

void TestProxyHandler::typeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ProxyHandler::eProxyType>("type");
    QTest::newRow("unknown") << "unknown" << ProxyHandler::unknown;
    QTest::newRow("system") << "system" << ProxyHandler::system;
    QTest::newRow("other") << "other" << ProxyHandler::other;
    QTest::newRow("override") << "override" << ProxyHandler::override;
    QTest::newRow("no_proxy") << "no_proxy" << ProxyHandler::no_proxy;
    QTest::newRow("auto") << "auto" << ProxyHandler::automatic;
}

void TestProxyHandler::typeTexts()
{
    QFETCH(QString, text);
    QFETCH(ProxyHandler::eProxyType, type);
    QCOMPARE(ProxyHandler::ConvertType(text), type);
    QCOMPARE(ProxyHandler::ConvertType(type), text);
    // Matching is case-sensitive: upper-case text gives unknown, which only matches the row whose
    // type is unknown.
    QCOMPARE(ProxyHandler::ConvertType(text.toUpper()), text == u"unknown" ? type : ProxyHandler::unknown);
    QCOMPARE(ProxyHandler::ConvertType(QStringLiteral("Auto")), ProxyHandler::unknown);
}

void TestProxyHandler::textFactory_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("hostString");
    QTest::addColumn<ProxyHandler::eProxyType>("resultType");
    QTest::addColumn<QString>("proxyHost");
    // With valid "host:port" text, override and other both build an override that holds the given
    // user and password.
    QTest::newRow("override with host") << "override"
                                        << "p:1" << ProxyHandler::override << "p";
    // Override text without a port cannot build a proxy and falls back to no_proxy.
    QTest::newRow("override without host") << "override"
                                           << "p" << ProxyHandler::no_proxy << "";
    QTest::newRow("other with host") << "other"
                                     << "p:1" << ProxyHandler::override << "p";
    // Other and auto with empty or invalid text fall back to the stored proxy, which reads back as
    // "other".
    QTest::newRow("other without host: stored") << "other"
                                                << "" << ProxyHandler::other << "stored";
    QTest::newRow("auto without host: stored") << "auto"
                                               << "bad" << ProxyHandler::other << "stored";
    // The system type ignores the given text and reads the stored proxy.
    QTest::newRow("system ignores the host") << "system"
                                             << "p:1" << ProxyHandler::other << "stored";
    QTest::newRow("no_proxy") << "no_proxy"
                              << "p:1" << ProxyHandler::no_proxy << "";
    // Type text that does not match exactly, such as "Auto", gives no_proxy.
    QTest::newRow("unknown text") << "Auto"
                                  << "p:1" << ProxyHandler::no_proxy << "";
}

void TestProxyHandler::textFactory()
{
    QFETCH(QString, type);
    QFETCH(QString, hostString);
    QFETCH(ProxyHandler::eProxyType, resultType);
    QFETCH(QString, proxyHost);
    // Every row saves this proxy first, so "stored" shows whenever the text is not used.
    ProxyHandler::SaveProxyInformation(QStringLiteral("stored"), 8000);
    const auto handler = ProxyHandler::Create(type, hostString, QStringLiteral("u"), QStringLiteral("pw"));
    QCOMPARE(handler->GetType(), resultType);
    QCOMPARE(handler->GetProxy(QStringLiteral("http")).hostName(), proxyHost);
    if (resultType == ProxyHandler::override) {
        QCOMPARE(handler->GetProxy(QStringLiteral("http")).user(), QStringLiteral("u"));
        QCOMPARE(handler->GetProxy(QStringLiteral("http")).password(), QStringLiteral("pw"));
        QCOMPARE(handler->ReduceToOverride(), QStringLiteral("p:1"));
    }
    // The three-argument form takes only "host:port"; its proxy serves other schemes, and without
    // a port it gives no_proxy.
    QCOMPARE(ProxyHandler::Create(QStringLiteral("p:2"), QString(), QString())->GetProxy(QStringLiteral("ftp")).port(),
             quint16(2));
    QCOMPARE(ProxyHandler::Create(QStringLiteral("p"), QString(), QString())->GetType(), ProxyHandler::no_proxy);
}

void TestProxyHandler::credentials()
{
    ProxyHandler::SaveProxyInformation(QStringLiteral("proxy"), 3128);
    const auto handler = ProxyHandler::Create(ProxyHandler::automatic);
    QAuthenticator auth;
    auth.setUser(QStringLiteral("alice"));
    auth.setPassword(QStringLiteral("secret"));
    // Credentials are applied only when the given proxy matches the handler's host; the same port
    // on another host is ignored.
    handler->UpdateCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("other"), 3128), &auth);
    QVERIFY(handler->GetProxy(QStringLiteral("http")).user().isEmpty()); // another proxy
    // A null authenticator leaves the credentials unchanged.
    handler->UpdateCredentials(handler->GetProxy(QStringLiteral("http")), nullptr);
    QVERIFY(handler->GetProxy(QStringLiteral("http")).user().isEmpty());
    handler->UpdateCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128), &auth);
    // Credentials for the matching proxy apply to every scheme.
    for (const char* scheme : {"http", "https", "ftp"}) {
        QCOMPARE(handler->GetProxy(QLatin1String(scheme)).user(), QStringLiteral("alice"));
        QCOMPARE(handler->GetProxy(QLatin1String(scheme)).password(), QStringLiteral("secret"));
    }
    // Never stored.
    QVERIFY(!TestFiles::read(TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf"))
                 .contains("secret"));
}

void TestProxyHandler::assignment()
{
    const auto target = ProxyHandler::Create(QStringLiteral("a:1"), QString(), QString());
    *target = ProxyHandler::Create(QStringLiteral("b:2"), QString(), QString());
    QCOMPARE(target->GetProxy(QStringLiteral("http")).hostName(), QStringLiteral("b"));
    *target = boost::shared_ptr<const ProxyHandler>();
    QCOMPARE(target->GetType(), ProxyHandler::no_proxy);
    QCOMPARE(target->GetProxy(QStringLiteral("http")).type(), QNetworkProxy::NoProxy);
    // The dynamic class stays: a preferences handler never bypasses.
    QVERIFY(!target->ShouldBypass(QUrl(QStringLiteral("http://h/"))));
    ProxyHandler::SaveProxyInformation(QStringLiteral("stored"), 9);
    // LoadProxy re-reads the stored settings into the same object, so the port saved just above
    // appears.
    target->LoadProxy(ProxyHandler::other);
    QCOMPARE(target->GetProxy(QStringLiteral("http")).port(), quint16(9));
}

ZR_TEST_GUILESS_MAIN(TestProxyHandler)
#include "tst_proxyhandler.moc"
