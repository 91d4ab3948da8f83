// What an elevated copy takes from its caller: the command line, the environment, the
// machine-wide settings folder; and the proxy it hands back. The child-process cases start the
// real tool as root with --elevated (the same boundary sudo and pkexec lead to);
// tests/app/elevated-sudo-test.sh drives it through the real sudo.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/ElevatedBoundary.h"
#include "downloader/ProxyHandBack.h"
#include "downloader/ProxyHandler.h"
#include "platform/ProcessLauncher.h"
#include "settings/Preferences.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using ElevatedBoundary::Arguments;
using ElevatedBoundary::CheckArguments;
using ElevatedBoundary::KeptEnvironment;

namespace {

// ElevatedBoundary works on std strings; toStdString gives UTF-8.
std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

QStringList fromStd(const std::vector<std::string>& list)
{
    QStringList out;
    for (const std::string& s : list)
        out << QString::fromStdString(s);
    return out;
}

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Builds a QStringList from UTF-8 literals, which keeps the long data rows short.
QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << S(item);
    return out;
}

} // namespace

class TestElevatedBoundary : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row.
    void init() { TestSandbox::instance()->reset(); }

    void checkArguments_data();
    void checkArguments();
    void keptEnvironment_data();
    void keptEnvironment();
    void systemConfigOnlyWhenRootAloneCanChangeIt_data();
    void systemConfigOnlyWhenRootAloneCanChangeIt();
    void realCopyRefusesQtOptions_data();
    void realCopyRefusesQtOptions();
    void realCopyRunsWithUmask022AndOwnConfig();
    void realCopySaysWhyItIgnoresTheCallersFolder();
    void handBackParsing_data();
    void handBackParsing();
    void handBackIsStoredInTheUsersOwnFile();
    void copyHandsBackWhatItsDialogsStored();
    void handBackThroughRealSudo();
};

void TestElevatedBoundary::checkArguments_data()
{
    // The data columns: argv includes the program path; refusal is only matched as a substring of
    // the error; kept is argv with --elevated and the --system-config pair taken out; systemConfig
    // is the folder taken.
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("refusal"); // part of the error, empty when accepted
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("systemConfig");

    const QString p = QStringLiteral("/opt/t/VuzorevoRozid");
    // For example, path --elevated --system-config /etc/zr --updatelang de_DE keeps path
    // --updatelang de_DE and takes /etc/zr as the folder.
    QTest::newRow("launcher's line") << QStringList{p} +
                                            L({"--elevated", "--system-config", "/etc/zr", "--updatelang", "de_DE"})
                                     << QString() << QStringList{p} + L({"--updatelang", "de_DE"}) << S("/etc/zr");
    // Without --system-config the folder stays empty; a locale with an @ modifier is accepted.
    QTest::newRow("without folder") << QStringList{p} + L({"--elevated", "--updatehwr", "sr_RS@latin"}) << QString()
                                    << QStringList{p} + L({"--updatehwr", "sr_RS@latin"}) << QString();
    // The install child line has no --elevated, and both of its operands are kept.
    QTest::newRow("install child") << QStringList{p} +
                                          L({"--system-config", "/etc/zr", "--install-hwr-package", "/tmp/a", "/tmp/b"})
                                   << QString() << QStringList{p} + L({"--install-hwr-package", "/tmp/a", "/tmp/b"})
                                   << S("/etc/zr");
    // Qt's own options are refused wherever they stand, here between --updatelang and its locale;
    // the error names the first one met.
    QTest::newRow("plugin path") << QStringList{p} + L({"--elevated", "--updatelang", "-platformpluginpath", "/tmp/x",
                                                        "-platform", "evil", "en_US"})
                                 << S("-platformpluginpath") << QStringList() << QString();
    QTest::newRow("double-dash Qt option")
        << QStringList{p} + L({"--elevated", "--platform", "vnc"}) << S("--platform") << QStringList() << QString();
    QTest::newRow("style") << QStringList{p} + L({"-style", "x", "--updatelang"}) << S("-style") << QStringList()
                           << QString();
    QTest::newRow("reverse") << QStringList{p} + L({"--updatelang", "-reverse"}) << S("-reverse") << QStringList()
                             << QString();
    // Checking does not stop at the first operand: an option after a locale is still refused.
    QTest::newRow("option after a locale")
        << QStringList{p} + L({"en_US", "-session", "x"}) << S("-session") << QStringList() << QString();
    // A relative folder and a missing folder give the same error, which mentions "absolute".
    QTest::newRow("relative system config")
        << QStringList{p} + L({"--system-config", "etc"}) << S("absolute") << QStringList() << QString();
    QTest::newRow("system config without folder")
        << QStringList{p} + L({"--system-config"}) << S("absolute") << QStringList() << QString();
    QTest::newRow("system config twice") << QStringList{p} + L({"--system-config", "/a", "--system-config", "/b"})
                                         << S("twice") << QStringList() << QString();
    // Locale text that holds slashes is refused.
    QTest::newRow("locale with a path") << QStringList{p} + L({"--updatelang", "../../tmp/x"}) << S("not a locale")
                                        << QStringList() << QString();
    // An install operand that starts with a dash is refused.
    QTest::newRow("install operand as option") << QStringList{p} + L({"--install-hwr-package", "-platform", "/tmp/b"})
                                               << S("install operand") << QStringList() << QString();
    // The install option is only accepted as the first argument after the program path.
    QTest::newRow("install child not first")
        << QStringList{p} + L({"--updatelang", "--install-hwr-package", "/a", "/b"}) << S("--install-hwr-package")
        << QStringList() << QString();
}

void TestElevatedBoundary::checkArguments()
{
    QFETCH(QStringList, argv);
    QFETCH(QString, refusal);
    QFETCH(QStringList, kept);
    QFETCH(QString, systemConfig);
    const Arguments result = CheckArguments(toStd(argv));
    // On a refusal only the error is checked; kept and systemConfig are not compared.
    if (!refusal.isEmpty()) {
        QVERIFY2(QString::fromStdString(result.error).contains(refusal), result.error.c_str());
        return;
    }
    QVERIFY2(result.error.empty(), result.error.c_str());
    QCOMPARE(fromStd(result.kept), kept);
    QCOMPARE(QString::fromStdString(result.systemConfig), systemConfig);
}

void TestElevatedBoundary::keptEnvironment_data()
{
    // The body replaces @ with the sandbox temp folder, so the XAUTHORITY rows point at a real
    // file, a FIFO, a folder, or nothing at all.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("kept");

    QTest::newRow("display") << S("DISPLAY=:0") << true;
    QTest::newRow("display with host and screen") << S("DISPLAY=localhost:10.0") << true;
    // DISPLAY is kept only in the host:display[.screen] form; a path or trailing shell text drops
    // it.
    QTest::newRow("display as a path") << S("DISPLAY=/tmp/.X11-unix/X0") << false;
    QTest::newRow("display with shell text") << S("DISPLAY=:0;touch /tmp/x") << false;
    QTest::newRow("locale") << S("LANG=de_DE.UTF-8") << true;
    QTest::newRow("language list") << S("LANGUAGE=de_DE:en") << true;
    QTest::newRow("locale category") << S("LC_MESSAGES=fr_FR.UTF-8") << true;
    // LC_ variables are kept only for known category names, and only with a locale-like value.
    QTest::newRow("locale as a path") << S("LC_ALL=/tmp/evil") << false;
    QTest::newRow("unknown locale variable") << S("LC_EVIL=C") << false;
    // Variables that pick plugins, settings folders, preloaded libraries, sockets or temporary
    // folders are always dropped.
    QTest::newRow("platform") << S("QT_QPA_PLATFORM=vnc:port=15999") << false;
    QTest::newRow("plugin path") << S("QT_PLUGIN_PATH=/tmp") << false;
    QTest::newRow("machine-wide settings") << S("XDG_CONFIG_DIRS=/tmp") << false;
    QTest::newRow("per-user settings") << S("XDG_CONFIG_HOME=/tmp") << false;
    QTest::newRow("preload") << S("LD_PRELOAD=/tmp/x.so") << false;
    QTest::newRow("wayland") << S("WAYLAND_DISPLAY=wayland-0") << false;
    QTest::newRow("session bus") << S("DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus") << false;
    QTest::newRow("temporary folder") << S("TMPDIR=/tmp/x") << false;
    // XAUTHORITY is kept only when it is absolute and names a regular file.
    QTest::newRow("cookie file of the caller") << S("XAUTHORITY=@file") << true;
    QTest::newRow("cookie as a FIFO") << S("XAUTHORITY=@fifo") << false;
    QTest::newRow("cookie as a folder") << S("XAUTHORITY=@folder") << false;
    QTest::newRow("cookie missing") << S("XAUTHORITY=@missing") << false;
    QTest::newRow("relative cookie") << S("XAUTHORITY=.Xauthority") << false;
}

void TestElevatedBoundary::keptEnvironment()
{
    QFETCH(QString, entry);
    QFETCH(bool, kept);
    const QString temp = TestSandbox::instance()->tempDir();
    QVERIFY(TestFiles::write(temp + QStringLiteral("/file"), "cookie"));
    QCOMPARE(::mkfifo(QFile::encodeName(temp + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(temp + QStringLiteral("/folder")));
    entry.replace(u'@', temp + u'/');

    // The current uid is passed along, the same user that owns the files created above.
    const auto result = KeptEnvironment({entry.toStdString()}, long(::getuid()));
    // The result holds name and value pairs; a kept entry must come back unchanged once joined
    // with '='.
    QCOMPARE(result.size(), kept ? size_t(1) : size_t(0));
    if (kept)
        QCOMPARE(QString::fromStdString(result[0].first + '=' + result[0].second), entry);
}

void TestElevatedBoundary::systemConfigOnlyWhenRootAloneCanChangeIt_data()
{
    // The setup column names the change made to the folder before it is requested.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("root's folder") << S("plain") << true;
    QTest::newRow("writable by everybody") << S("0777") << false;
    QTest::newRow("writable by the group") << S("0775") << false;
    QTest::newRow("sticky like /tmp") << S("1777") << true;
    QTest::newRow("another user's folder") << S("foreign") << false;
    // The inner folder stays root's, but its parent belongs to another user, so more than the
    // requested folder itself is judged.
    QTest::newRow("below another user's folder") << S("below foreign") << false;
    // A link to root's folder is accepted, and the result is the link's canonical target.
    QTest::newRow("link to root's folder") << S("link") << true;
    QTest::newRow("missing") << S("missing") << false;
}

void TestElevatedBoundary::systemConfigOnlyWhenRootAloneCanChangeIt()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    const QString base = TestSandbox::instance()->tempDir();
    const QString target = base + QStringLiteral("/config");
    QVERIFY(QDir().mkpath(target));
    // The folder starts at 0755 whatever the umask, so each row changes only what it names.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    QString requested = target;
    const QByteArray native = QFile::encodeName(target);
    // Only root's elevated copy takes any folder from its caller; every other user gets /etc/xdg
    // whatever is asked.
    if (::geteuid() != 0) {
        // Only root's elevated copy takes any folder from its caller.
        QCOMPARE(ElevatedBoundary::ChooseSystemConfig(requested), QStringLiteral("/etc/xdg"));
        return;
    }
    if (setup == u"0777" || setup == u"0775" || setup == u"1777")
        QCOMPARE(::chmod(native.constData(), mode_t(setup.toUInt(nullptr, 8))), 0);
    else if (setup == u"foreign")
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    else if (setup == u"below foreign") {
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        requested = target + QStringLiteral("/inner");
    } else if (setup == u"link") {
        requested = base + QStringLiteral("/link");
        QVERIFY(QFile::link(target, requested));
    } else if (setup == u"missing")
        requested = base + QStringLiteral("/missing");

    const QString chosen = ElevatedBoundary::ChooseSystemConfig(requested);
    // An accepted folder comes back canonical, so it is compared against the target's canonical
    // path; a refusal falls back to /etc/xdg.
    QCOMPARE(chosen, accepted ? QFileInfo(target).canonicalFilePath() : QStringLiteral("/etc/xdg"));
}

void TestElevatedBoundary::realCopyRefusesQtOptions_data()
{
    // The first option of each row is the one the copy's error must name.
    QTest::addColumn<QStringList>("options");
    const QString plugins = QStringLiteral("/nonexistent/plugins");
    QTest::newRow("platform plugin path") << QStringList{S("-platformpluginpath"), plugins, S("-platform"), S("evil")};
    QTest::newRow("platform, double dash") << L({"--platform", "vnc:port=15999"});
    QTest::newRow("style sheet") << L({"-stylesheet", "/nonexistent/x.qss"});
    QTest::newRow("style") << L({"-style", "windows"});
    QTest::newRow("reverse") << L({"-reverse"});
    QTest::newRow("window geometry") << L({"-qwindowgeometry", "1x1"});
    QTest::newRow("session") << L({"-session", "x"});
    QTest::newRow("plugin") << L({"-plugin", "evdevmouse"});
    QTest::newRow("display") << L({"-display", ":9"});
}

void TestElevatedBoundary::realCopyRefusesQtOptions()
{
    if (::geteuid() != 0)
        QSKIP("an elevated copy runs as root");
    QFETCH(QStringList, options);
    QProcess tool;
    // The locale goes after the options, so they sit between --updatelang and its operand.
    tool.start(QStringLiteral(ZR_APP_PATH),
               L({"--elevated", "--updatelang"}) + options + QStringList{QStringLiteral("en_US")});
    // A copy that let an option reach the application would open its dialog and keep running, so a
    // timeout here means the option got through.
    QVERIFY2(tool.waitForFinished(30000), "the copy did not end: the options reached the application object");
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // Exit code 2 is a refusal made before the application starts.
    QCOMPARE(tool.exitCode(), 2);
    const QByteArray err = tool.readAllStandardError();
    const QByteArray expected = QByteArray("refused option \"") + options.first().toUtf8() + '"';
    QVERIFY2(err.contains(expected), err.constData());
}

void TestElevatedBoundary::realCopyRunsWithUmask022AndOwnConfig()
{
    if (::geteuid() != 0)
        QSKIP("an elevated copy runs as root");
    // A dialog copy started with umask 000 and a settings environment of the caller's.
    TestSandbox* sandbox = TestSandbox::instance();
    // A caller's per-user file holding a proxy host; it is compared byte for byte once the copies
    // are done.
    QVERIFY(TestFiles::write(sandbox->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf"),
                             "[Software]\nZORVA%20Technologies\\ProxyInformation\\HttpProxyHost=caller.example\n"));
    // The child inherits the umask of 0 when it is started, and the test's own umask is restored
    // right after.
    const mode_t previous = ::umask(0);
    QProcess tool;
    tool.setWorkingDirectory(sandbox->tempDir());
    tool.start(QStringLiteral(ZR_APP_PATH), QStringList{S("--elevated"), S("--system-config"),
                                                        sandbox->systemConfigDir(), S("--updatelang"), S("en_US")});
    ::umask(previous);
    QVERIFY(tool.waitForStarted());
    // Linux reports the process's umask on the Umask line of this file; the test polls until it
    // reads 0022.
    const QString status = QStringLiteral("/proc/%1/status").arg(tool.processId());
    // The umask is set before anything else; the private folders soon after.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(status).contains("Umask:\t0022"), 20000);
    // The copy's private folder in /tmp carries its process id, which is what lets the next step
    // know whether it was removed.
    const QString leftover = QStringLiteral("zr-elevated-%1-*").arg(tool.processId());
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(QStringLiteral("/tmp")).entryList({leftover}, QDir::Dirs).isEmpty(), 20000);
    // A killed copy gets no chance to clean up, so its folder stays behind.
    tool.kill();
    QVERIFY(tool.waitForFinished(20000));
    // A killed copy leaves its private folder; the next copy removes it.
    QProcess next;
    // The package paths do not exist, so this copy ends on its own; its startup is what clears the
    // leftover folder.
    next.start(QStringLiteral(ZR_APP_PATH),
               QStringList{S("--elevated"), S("--system-config"), sandbox->systemConfigDir(),
                           S("--install-hwr-package"), S("/nonexistent/a"), S("/nonexistent/b")});
    QVERIFY(next.waitForFinished(30000));
    QVERIFY(QDir(QStringLiteral("/tmp")).entryList({leftover}, QDir::Dirs).isEmpty());
    // The caller's per-user file is neither replaced nor touched.
    QCOMPARE(TestFiles::read(sandbox->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf")),
             QByteArray("[Software]\nZORVA%20Technologies\\ProxyInformation\\HttpProxyHost=caller.example\n"));
}

void TestElevatedBoundary::realCopySaysWhyItIgnoresTheCallersFolder()
{
    if (::geteuid() != 0)
        QSKIP("an elevated copy runs as root");
    // A folder anybody could fill with product definitions: the copy works with the system's
    // settings instead and tells the user so before its update starts.
    const QString open = TestSandbox::instance()->tempDir() + QStringLiteral("/open-config");
    QVERIFY(QDir().mkpath(open));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QProcess tool;
    tool.start(QStringLiteral(ZR_APP_PATH),
               QStringList{S("--elevated"), S("--system-config"), open, S("--updatelang"), S("en_US")});
    QVERIFY(tool.waitForStarted());
    QByteArray err;
    // readAllStandardError drains what it returns, so the output is gathered across polls before
    // the folder's path is searched for.
    QTRY_VERIFY_WITH_TIMEOUT((err += tool.readAllStandardError()).contains("the caller's settings folder is not used"),
                             30000);
    QVERIFY2(err.contains(QFile::encodeName(open)), err.constData());
    tool.kill();
    QVERIFY(tool.waitForFinished(20000));
}

void TestElevatedBoundary::handBackParsing_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    const QByteArray tag = QtDownloader::ProxyHandBack::kTag;
    // A well-formed line is the tag, the base64 of the key=value text, and a newline.
    const auto line = [&](const QByteArray& text) {
        QByteArray out = tag;
        out.append(text.toBase64()).append('\n');
        return out;
    };
    // A host of 2000 characters, far longer than any host name.
    QByteArray longHost("HttpProxyHost=");
    longHost.append(QByteArray(2000, 'a')).append("\nHttpProxyPort=1\n");
    QByteArray notBase64 = tag;
    notBase64.append("!!!\n");
    // What Encode writes must come back through Parse unchanged.
    QTest::newRow("written by the copy") << QtDownloader::ProxyHandBack::Encode(QStringLiteral("proxy.lan"), 3128)
                                         << true << S("proxy.lan") << 3128;
    // A password prompt before the line and log text after it are ignored.
    QTest::newRow("among other output") << QByteArray("PASSWORD:\nsome log\n")
                                               .append(line("HttpProxyHost=10.0.0.1\nHttpProxyPort=8080\n"))
                                               .append("more\n")
                                        << true << S("10.0.0.1") << 8080;
    // An empty host with port 0 is valid and means the proxy is switched off.
    QTest::newRow("proxy switched off") << line("HttpProxyHost=\nHttpProxyPort=0\n") << true << S("") << 0;
    // With two tagged lines, the later one wins.
    QTest::newRow("last line counts")
        << line("HttpProxyHost=a\nHttpProxyPort=1\n").append(line("HttpProxyHost=b\nHttpProxyPort=2\n")) << true
        << S("b") << 2;
    QTest::newRow("no line") << QByteArray("nothing here\n") << false << S("") << 0;
    QTest::newRow("not base64") << notBase64 << false << S("") << 0;
    // Only the host and port keys are allowed; any other key, a password among them, refuses the
    // whole line.
    QTest::newRow("unknown key") << line("HttpProxyHost=a\nHttpProxyPort=1\nLanguagesFolder1=/tmp\n") << false << S("")
                                 << 0;
    QTest::newRow("password") << line("HttpProxyHost=a\nHttpProxyPort=1\nPassword=x\n") << false << S("") << 0;
    // Ports above 65535 are refused.
    QTest::newRow("port out of range") << line("HttpProxyHost=a\nHttpProxyPort=70000\n") << false << S("") << 0;
    QTest::newRow("port not a number") << line("HttpProxyHost=a\nHttpProxyPort=80x\n") << false << S("") << 0;
    QTest::newRow("host with a path") << line("HttpProxyHost=a/b\nHttpProxyPort=1\n") << false << S("") << 0;
    // A carriage return inside the host refuses the line.
    QTest::newRow("host with a line break") << line("HttpProxyHost=a\r\nHttpProxyPort=1\n") << false << S("") << 0;
    QTest::newRow("host like an option") << line("HttpProxyHost=-x\nHttpProxyPort=1\n") << false << S("") << 0;
    QTest::newRow("host without port") << line("HttpProxyHost=a\n") << false << S("") << 0;
    QTest::newRow("too long") << line(longHost) << false << S("") << 0;
}

void TestElevatedBoundary::handBackParsing()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Sentinel values: a refusal must leave both outputs as they were.
    QString parsedHost = QStringLiteral("untouched");
    int parsedPort = -7;
    QCOMPARE(QtDownloader::ProxyHandBack::Parse(output, &parsedHost, &parsedPort), valid);
    if (valid) {
        QCOMPARE(parsedHost, host);
        QCOMPARE(parsedPort, port);
    } else {
        QCOMPARE(parsedHost, QStringLiteral("untouched"));
        QCOMPARE(parsedPort, -7);
    }
}

void TestElevatedBoundary::handBackIsStoredInTheUsersOwnFile()
{
    // The unprivileged side stores what the copy printed, in its own file, as its own user.
    const QString file = TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf");
    const QByteArray output =
        QByteArray("PASSWORD:\n").append(QtDownloader::ProxyHandBack::Encode(QStringLiteral("proxy.lan"), 3128));
    // Store picks the tagged line out of the mixed output and writes it to this user's own file;
    // the stat below checks the file's owner.
    QVERIFY(QtDownloader::ProxyHandBack::Store(output));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_uid, ::getuid());
    const QByteArray text = TestFiles::read(file);
    QVERIFY2(text.contains("HttpProxyHost=proxy.lan") && text.contains("HttpProxyPort=3128"), text.constData());

    // A file it cannot write is a failure, not a silent success.
    if (::geteuid() != 0) {
        // Root ignores file modes, so the read-only case can only be tested as an ordinary user.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
        // The second Store must report failure, and the first value must still be in the file.
        QVERIFY(!QtDownloader::ProxyHandBack::Store(QtDownloader::ProxyHandBack::Encode(QStringLiteral("b"), 1)));
        QVERIFY(TestFiles::read(file).contains("HttpProxyHost=proxy.lan"));
    }
}

void TestElevatedBoundary::copyHandsBackWhatItsDialogsStored()
{
    // What the proxy dialog stores during a run is what the copy prints at its end.
    QVERIFY(QtDownloader::ProxyHandler::SaveProxyInformation(QStringLiteral("proxy.corp"), 8080));
    const QByteArray line = QtDownloader::ProxyHandBack::PendingLine();
    QVERIFY(line.endsWith('\n'));
    QString host;
    int port = 0;
    QVERIFY(QtDownloader::ProxyHandBack::Parse(line, &host, &port));
    QCOMPARE(host, QStringLiteral("proxy.corp"));
    QCOMPARE(port, 8080);
    // The host never appears in clear text because the line carries base64.
    QVERIFY(!line.contains("proxy.corp")); // encoded, one line
    // Clearing the proxy still gives a line, one with an empty host.
    QVERIFY(QtDownloader::ProxyHandler::SaveProxyInformation(QString(), 0));
    QVERIFY(QtDownloader::ProxyHandBack::Parse(QtDownloader::ProxyHandBack::PendingLine(), &host, &port));
    QCOMPARE(host, QString());
}

void TestElevatedBoundary::handBackThroughRealSudo()
{
    // The caller's side through the real sudo: a root-owned probe prints what a copy prints,
    // the launcher keeps it, and this ordinary user stores it in a file that stays its own.
    if (::geteuid() == 0)
        QSKIP("the caller is an ordinary user (the _as_user run)");
    const QString probe = QStringLiteral("/usr/local/libexec/zr-tests/boundary/handback-probe");
    QProcess check;
    // With -n sudo never prompts, and -l with a command exits 0 only when this user may run that
    // command.
    check.start(QStringLiteral("/usr/bin/sudo"), {QStringLiteral("-n"), QStringLiteral("-l"), probe});
    if (!QFileInfo(probe).isExecutable() || !check.waitForFinished(30000) || check.exitCode() != 0)
        QSKIP("tests/platform/setup-sudo-test.sh has not prepared the probe");
    QByteArray output;
    // The launcher runs the probe through sudo and collects what it prints into output.
    QVERIFY(ProcessLauncher::LaunchElevated(CZorvaFilePath(probe), {}, &output));
    QVERIFY2(output.contains(QtDownloader::ProxyHandBack::kTag), output.constData());
    QVERIFY(QtDownloader::ProxyHandBack::Store(output));
    const QString file = TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf");
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The file belongs to the calling user, not to root, even though the values came from a
    // process run as root.
    QCOMPARE(st.st_uid, ::getuid());
    const QByteArray text = TestFiles::read(file);
    QVERIFY2(text.contains("HttpProxyHost=proxy.lan") && text.contains("HttpProxyPort=3128"), text.constData());
}

ZR_TEST_GUILESS_MAIN(TestElevatedBoundary)
#include "tst_elevatedboundary.moc"
