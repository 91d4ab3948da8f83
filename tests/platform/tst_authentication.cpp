#include "FrontEndFakes.h"
#include "ScopedState.h"
#include "TestSandbox.h"
#include "platform/CAuthentication.h"
#include "platform/CPasswordDialog.h"

#include <QtTest>
#include <QtWidgets>

#include <unistd.h>

using namespace FrontEnds;

namespace {

QStringList s_messages;
QtMessageHandler s_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    s_messages << message;
    s_previousHandler(type, context, message);
}

} // namespace

class TestAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void escapeArgument_data();
    void escapeArgument();
    void isFoundInPath_data();
    void isFoundInPath();
    void frontEndChoice_data();
    void frontEndChoice();
    void commandLines_data();
    void commandLines();
    void frontEndThatDoesNotStart();
    void sudoPrompts_data();
    void sudoPrompts();
    void realSudo_data();
    void realSudo();
    void passwordDialogLayout_data();
    void passwordDialogLayout();
    void getAuthentication();

private:
    QString bin() const { return m_root->path() + QStringLiteral("/bin"); }
    QString kde() const { return m_root->path() + QStringLiteral("/kde4"); }
    QString records() const { return m_root->path() + QStringLiteral("/records"); }
    QString out() const { return m_root->path() + QStringLiteral("/probe.out"); }
    QString expand(QString text) const;

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<EnvGuard> m_env;
};

void TestAuthentication::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QDir().mkpath(bin());
    QDir().mkpath(kde());
    QDir().mkpath(records());
    m_env = std::make_unique<EnvGuard>();
    m_env->set("PATH", QFile::encodeName(bin()));
    m_env->set("ZR_FAKE_RECORD", QFile::encodeName(records()));
    CAuthentication::setKdeLibexecFolder(kde());
    s_messages.clear();
}

void TestAuthentication::cleanup()
{
    m_env.reset();
    m_root.reset();
    CAuthentication::setKdeLibexecFolder(QStringLiteral("/usr/libexec/kde4"));
    TestSandbox::instance()->reset();
}

QString TestAuthentication::expand(QString text) const
{
    text.replace(QStringLiteral("@PROBE"), sourceProbe());
    text.replace(QStringLiteral("@OUT"), out());
    text.replace(QStringLiteral("@ROOT"), m_root->path());
    return text;
}

void TestAuthentication::escapeArgument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("each of the set") << QStringLiteral(" ~`!#&*()\\|?<>\"';")
                                     << QStringLiteral("\\ \\~\\`\\!\\#\\&\\*\\(\\)\\\\\\|\\?\\<\\>\\\"\\'\\;");
    QTest::newRow("space and semicolon") << QStringLiteral("a b;c") << QStringLiteral("a\\ b\\;c");
    QTest::newRow("left alone") << QStringLiteral("/opt/x-y/z_1.2=$%^{}[]:,@+é")
                                << QStringLiteral("/opt/x-y/z_1.2=$%^{}[]:,@+é");
    QTest::newRow("empty") << QString() << QString();
}

void TestAuthentication::escapeArgument()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(CAuthentication::escapeArgument(text), escaped);
}

void TestAuthentication::isFoundInPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::newRow("second folder") << QStringLiteral("@ROOT/a:@ROOT/b") << true;
    QTest::newRow("empty parts dropped") << QStringLiteral("::@ROOT/b:") << true;
    QTest::newRow("not there") << QStringLiteral("@ROOT/a") << false;
    QTest::newRow("empty PATH") << QString() << false;
    // An empty part is not the current folder.
    QTest::newRow("no current folder") << QStringLiteral(":") << false;
}

void TestAuthentication::isFoundInPath()
{
    QFETCH(QString, path);
    QFETCH(bool, found);
    QVERIFY(TestFiles::write(m_root->path() + QStringLiteral("/b/tool"), "x"));
    QDir().mkpath(m_root->path() + QStringLiteral("/a"));
    const ScopedCurrentFolder inB(m_root->path() + QStringLiteral("/b"));
    QVERIFY(inB.changed());
    m_env->set("PATH", QFile::encodeName(expand(path)));
    QCOMPARE(CAuthentication::isFoundInPath(QStringLiteral("tool")), found);
}

void TestAuthentication::frontEndChoice_data()
{
    QTest::addColumn<QStringList>("inPath");
    QTest::addColumn<QStringList>("inKdeFolder");
    QTest::addColumn<bool>("emptyPath");
    QTest::addColumn<QString>("chosen");
    const QStringList all{QStringLiteral("kdesu"), QStringLiteral("gksudo"), QStringLiteral("sudo"),
                          QStringLiteral("pkexec")};
    QTest::newRow("kdesu in the KDE folder beats gksudo on the PATH")
        << all.mid(1) << QStringList{QStringLiteral("kdesu")} << false << QStringLiteral("kdesu");
    QTest::newRow("kdesu first") << all << QStringList() << false << QStringLiteral("kdesu");
    QTest::newRow("gksudo before sudo") << all.mid(1) << QStringList() << false << QStringLiteral("gksudo");
    QTest::newRow("sudo before pkexec") << all.mid(2) << QStringList() << false << QStringLiteral("sudo");
    QTest::newRow("pkexec last") << all.mid(3) << QStringList() << false << QStringLiteral("pkexec");
    QTest::newRow("none") << QStringList() << QStringList() << false << QString();
    QTest::newRow("empty PATH") << all << QStringList() << true << QString();
}

void TestAuthentication::frontEndChoice()
{
    QFETCH(QStringList, inPath);
    QFETCH(QStringList, inKdeFolder);
    QFETCH(bool, emptyPath);
    QFETCH(QString, chosen);
    for (const QString& name : inPath)
        QVERIFY(writeFake(bin(), name));
    for (const QString& name : inKdeFolder)
        QVERIFY(writeFake(kde(), name));
    if (emptyPath)
        m_env->set("PATH", QByteArray());
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");

    CAuthentication authentication;
    QCOMPARE(authentication.frontEnd(), chosen);
    // The KDE folder is appended once, however often the front ends are looked up.
    QCOMPARE(QString::fromLocal8Bit(qgetenv("PATH")).count(kde()), 1);

    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    const int result = authentication.runElevated(sourceProbe(), {out(), QStringLiteral("0")}, QString(), false);
    QCOMPARE(result, chosen.isEmpty() ? -1 : 0);
    QCOMPARE(QString::fromLocal8Bit(qgetenv("PATH")).count(kde()), 1);
    for (const QString& name : inPath + inKdeFolder)
        QCOMPARE(!recorded(records(), name).isEmpty(), name == chosen);
    QCOMPARE(readProbe(out()).ran, !chosen.isEmpty());
}

void TestAuthentication::commandLines_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<QString>("user");
    // plain: none of the variables set; override: settings folders, display and platform set;
    // cookie: only DISPLAY, with the X cookie in the home folder.
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    const QStringList simple{QStringLiteral("--updatelang"), QStringLiteral("de_DE")};
    const QStringList tricky{QStringLiteral("a b;c"), QStringLiteral("--updatelang")};
    const QString env = QStringLiteral("XDG_CONFIG_DIRS=@ROOT/etc xdg");
    const QString home = QStringLiteral("XDG_CONFIG_HOME=@ROOT/it's config");
    const QString tmp = QStringLiteral("TMPDIR=@ROOT/tmp");
    const QString qpa = QStringLiteral("QT_QPA_PLATFORM=offscreen");
    auto quoted = [](const QString& s) -> QString { return QLatin1Char('\'') + s + QLatin1Char('\''); };

    QTest::newRow("kdesu") << "kdesu" << QString() << "plain" << simple
                           << QStringList{QStringLiteral("--"),           QStringLiteral("'@PROBE'"),
                                          QStringLiteral("@OUT"),         QStringLiteral("5"),
                                          QStringLiteral("--updatelang"), QStringLiteral("de_DE")};
    QTest::newRow("kdesu as bob") << "kdesu"
                                  << "bob"
                                  << "plain" << simple
                                  << QStringList{QStringLiteral("-u"),           QStringLiteral("bob"),
                                                 QStringLiteral("--"),           QStringLiteral("'@PROBE'"),
                                                 QStringLiteral("@OUT"),         QStringLiteral("5"),
                                                 QStringLiteral("--updatelang"), QStringLiteral("de_DE")};
    QTest::newRow("kdesu with overrides") << "kdesu" << QString() << "override" << simple
                                          << QStringList{QStringLiteral("--"),
                                                         QStringLiteral("env"),
                                                         quoted(env),
                                                         QStringLiteral("'XDG_CONFIG_HOME=@ROOT/it'\\''s config'"),
                                                         quoted(tmp),
                                                         quoted(qpa),
                                                         QStringLiteral("'@PROBE'"),
                                                         QStringLiteral("@OUT"),
                                                         QStringLiteral("5"),
                                                         QStringLiteral("--updatelang"),
                                                         QStringLiteral("de_DE")};

    QTest::newRow("gksudo") << "gksudo" << QString() << "plain" << tricky
                            << QStringList{QStringLiteral("@PROBE @OUT 5 a\\ b\\;c --updatelang")};
    QTest::newRow("gksudo as bob") << "gksudo"
                                   << "bob"
                                   << "plain" << tricky
                                   << QStringList{QStringLiteral("-u"), QStringLiteral("bob"),
                                                  QStringLiteral("@PROBE @OUT 5 a\\ b\\;c --updatelang")};
    QTest::newRow("gksudo with overrides")
        << "gksudo" << QString() << "override" << tricky
        << QStringList{QStringLiteral(
               "env XDG_CONFIG_DIRS=@ROOT/etc\\ xdg XDG_CONFIG_HOME=@ROOT/it\\'s\\ config TMPDIR=@ROOT/tmp "
               "QT_QPA_PLATFORM=offscreen "
               "@PROBE @OUT 5 a\\ b\\;c --updatelang")};

    QTest::newRow("sudo") << "sudo" << QString() << "plain" << tricky
                          << QStringList{QStringLiteral("-p"),     QStringLiteral("PASSWORD:"),   QStringLiteral("-S"),
                                         QStringLiteral("@PROBE"), QStringLiteral("@OUT"),        QStringLiteral("5"),
                                         QStringLiteral("a b;c"),  QStringLiteral("--updatelang")};
    QTest::newRow("sudo as bob") << "sudo"
                                 << "bob"
                                 << "plain" << tricky
                                 << QStringList{QStringLiteral("-p"),    QStringLiteral("PASSWORD:"),
                                                QStringLiteral("-S"),    QStringLiteral("-u"),
                                                QStringLiteral("bob"),   QStringLiteral("@PROBE"),
                                                QStringLiteral("@OUT"),  QStringLiteral("5"),
                                                QStringLiteral("a b;c"), QStringLiteral("--updatelang")};
    QTest::newRow("sudo with overrides") << "sudo" << QString() << "override" << tricky
                                         << QStringList{QStringLiteral("-p"),
                                                        QStringLiteral("PASSWORD:"),
                                                        QStringLiteral("-S"),
                                                        env,
                                                        home,
                                                        tmp,
                                                        qpa,
                                                        QStringLiteral("@PROBE"),
                                                        QStringLiteral("@OUT"),
                                                        QStringLiteral("5"),
                                                        QStringLiteral("a b;c"),
                                                        QStringLiteral("--updatelang")};

    QTest::newRow("pkexec") << "pkexec" << QString() << "plain" << tricky
                            << QStringList{QStringLiteral("@PROBE"), QStringLiteral("@OUT"), QStringLiteral("5"),
                                           QStringLiteral("a b;c"), QStringLiteral("--updatelang")};
    QTest::newRow("pkexec as bob") << "pkexec"
                                   << "bob"
                                   << "plain" << tricky
                                   << QStringList{QStringLiteral("--user"),      QStringLiteral("bob"),
                                                  QStringLiteral("@PROBE"),      QStringLiteral("@OUT"),
                                                  QStringLiteral("5"),           QStringLiteral("a b;c"),
                                                  QStringLiteral("--updatelang")};
    QTest::newRow("pkexec with overrides") << "pkexec" << QString() << "override" << tricky
                                           << QStringList{QStringLiteral("env"),
                                                          QStringLiteral("DISPLAY=:42"),
                                                          QStringLiteral("XAUTHORITY=@ROOT/auth"),
                                                          env,
                                                          home,
                                                          tmp,
                                                          qpa,
                                                          QStringLiteral("@PROBE"),
                                                          QStringLiteral("@OUT"),
                                                          QStringLiteral("5"),
                                                          QStringLiteral("a b;c"),
                                                          QStringLiteral("--updatelang")};
    QTest::newRow("pkexec with the home cookie") << "pkexec" << QString() << "cookie" << tricky
                                                 << QStringList{QStringLiteral("env"),
                                                                QStringLiteral("DISPLAY=:42"),
                                                                QStringLiteral("XAUTHORITY=@ROOT/home/.Xauthority"),
                                                                QStringLiteral("@PROBE"),
                                                                QStringLiteral("@OUT"),
                                                                QStringLiteral("5"),
                                                                QStringLiteral("a b;c"),
                                                                QStringLiteral("--updatelang")};
}

void TestAuthentication::commandLines()
{
    QFETCH(QString, frontEnd);
    QFETCH(QString, user);
    QFETCH(QString, environment);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QVERIFY2(!sourceProbe().contains(QLatin1Char(' ')), "the expected command lines assume a plain path");
    QVERIFY(writeFake(bin(), frontEnd));
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");
    for (const char* name :
         {"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM", "DISPLAY", "XAUTHORITY", "HOME"})
        m_env->unset(name);
    if (environment == QLatin1String("override")) {
        QDir().mkpath(m_root->path() + QStringLiteral("/etc xdg"));
        m_env->set("XDG_CONFIG_DIRS", QFile::encodeName(m_root->path() + QStringLiteral("/etc xdg")));
        m_env->set("XDG_CONFIG_HOME", QFile::encodeName(m_root->path() + QStringLiteral("/it's config")));
        m_env->set("TMPDIR", QFile::encodeName(m_root->path() + QStringLiteral("/tmp")));
        m_env->set("QT_QPA_PLATFORM", "offscreen");
        m_env->set("DISPLAY", ":42");
        m_env->set("XAUTHORITY", QFile::encodeName(m_root->path() + QStringLiteral("/auth")));
    } else if (environment == QLatin1String("cookie")) {
        QVERIFY(TestFiles::write(m_root->path() + QStringLiteral("/home/.Xauthority"), "cookie"));
        m_env->set("HOME", QFile::encodeName(m_root->path() + QStringLiteral("/home")));
        m_env->set("DISPLAY", ":42");
    }
    for (QString& e : expected)
        e = expand(e);

    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    CAuthentication authentication;
    const int result =
        authentication.runElevated(sourceProbe(), QStringList{out(), QStringLiteral("5")} + args, user, false);
    QCOMPARE(recorded(records(), frontEnd), expected);
    // The command reached the program intact, with the exit code handed back.
    QCOMPARE(result, 5);
    const ProbeRecord probe = readProbe(out());
    QVERIFY(probe.ran);
    if (frontEnd != QLatin1String("kdesu")) // kdesu makes one shell line of the arguments
        QCOMPARE(probe.args, args);
    if (environment == QLatin1String("override")) {
        // Through each front end's quoting and back.
        QCOMPARE(probe.vars.value(QStringLiteral("XDG_CONFIG_DIRS")), m_root->path() + QStringLiteral("/etc xdg"));
        QCOMPARE(probe.vars.value(QStringLiteral("XDG_CONFIG_HOME")), m_root->path() + QStringLiteral("/it's config"));
    }
    QCOMPARE(answerer.seen(),
             frontEnd == QLatin1String("sudo")
                 ? QStringList{QStringLiteral("dialog:") + (user.isEmpty() ? QStringLiteral("root") : user)}
                 : QStringList());
}

void TestAuthentication::frontEndThatDoesNotStart()
{
    // Found on the PATH but not executable: the launch fails instead of reporting success.
    for (const QString& name : {QStringLiteral("pkexec"), QStringLiteral("sudo")}) {
        QVERIFY(TestFiles::write(bin() + QLatin1Char('/') + name, "#!/bin/sh\nexit 0\n"));
        CAuthentication authentication;
        QCOMPARE(authentication.runElevated(sourceProbe(), {out(), QStringLiteral("0")}, QString(), false),
                 name == QLatin1String("sudo") ? 1 : -1);
    }
}

void TestAuthentication::sudoPrompts_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<int>("prompts");

    QTest::newRow("right at once") << QStringList{QStringLiteral("open-sesame-42")} << true << 1;
    QTest::newRow("wrong, then right") << QStringList{QStringLiteral("wrong-guess-1"), QStringLiteral("open-sesame-42")}
                                       << true << 2;
    QTest::newRow("cancel") << QStringList() << false << 1;
    QTest::newRow("wrong three times") << QStringList{QStringLiteral("wrong-guess-1"), QStringLiteral("wrong-guess-2"),
                                                      QStringLiteral("wrong-guess-3")}
                                       << false << 3;
}

void TestAuthentication::sudoPrompts()
{
    QFETCH(QStringList, passwords);
    QFETCH(bool, ran);
    QFETCH(int, prompts);
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");
    ScopedMessageHandler capture(captureMessage, QStringLiteral("zr.*=true"));
    s_previousHandler = capture.previous();

    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer(passwords);
    CAuthentication authentication;
    // showOutput prints sudo's output to our standard output: catch it in a file.
    const QString shown = m_root->path() + QStringLiteral("/shown.txt");
    fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    QVERIFY(freopen(QFile::encodeName(shown).constData(), "w", stdout));
    const int result = authentication.sudo(sourceProbe(), {out(), QStringLiteral("0")}, QString(), true);
    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    const QString shownText = QString::fromUtf8(TestFiles::read(shown));
    QCOMPARE(shownText.count(QStringLiteral("PASSWORD:")), prompts);

    capture.restore();
    QCOMPARE(readProbe(out()).ran, ran);
    if (ran)
        QCOMPARE(result, 0);
    else
        QVERIFY(result != 0); // cancelled or refused: never success

    QStringList expected;
    for (int i = 0; i < prompts; ++i) {
        if (i > 0)
            expected << QStringLiteral("warning:Authentication:Incorrect password. Please try again.");
        expected << QStringLiteral("dialog:root");
    }
    QCOMPARE(answerer.seen(), expected);
    // The password travels on the child's input only.
    const QString trail = recorded(records(), QStringLiteral("sudo")).join(QLatin1Char('\n')) +
                          s_messages.join(QLatin1Char('\n')) + QString::fromUtf8(TestFiles::read(out())) + shownText;
    for (const QString& password : passwords + QStringList{QStringLiteral("open-sesame-42")})
        QVERIFY2(!trail.contains(password), qPrintable(password));
}

void TestAuthentication::realSudo_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("seen");
    const QString dialog = QStringLiteral("dialog:root");
    const QString warning = QStringLiteral("warning:Authentication:Incorrect password. Please try again.");
    QTest::newRow("right password") << QStringList{QStringLiteral("@PW")} << 4 << QStringList{dialog};
    QTest::newRow("wrong, then right") << QStringList{QStringLiteral("wrong-password"), QStringLiteral("@PW")} << 4
                                       << QStringList{dialog, warning, dialog};
    // sudo ends with its own failure code when the prompt is cancelled.
    QTest::newRow("cancel") << QStringList() << 1 << QStringList{dialog};
}

void TestAuthentication::realSudo()
{
    QFETCH(QStringList, passwords);
    QFETCH(int, expected);
    QFETCH(QStringList, seen);
    if (geteuid() == 0)
        QSKIP("runs as the ordinary test account (the _as_user test)");
    QFile passwordSource(passwordFile());
    if (!QFileInfo::exists(installedProbe()) || !passwordSource.open(QIODevice::ReadOnly))
        QSKIP("no sudo set-up for the test account (tests/platform/setup-sudo-test.sh)");
    const QString password = QString::fromUtf8(passwordSource.readAll()).trimmed();
    for (QString& p : passwords)
        p.replace(QStringLiteral("@PW"), password);
    // Only the real sudo on the PATH.
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/sudo"), bin() + QStringLiteral("/sudo")));
    QVERIFY(TestFiles::write(out(), QByteArray()));
    ScopedMessageHandler capture(captureMessage, QStringLiteral("zr.*=true"));
    s_previousHandler = capture.previous();

    PasswordAnswerer answerer(passwords);
    CAuthentication authentication;
    const int result = authentication.runElevated(installedProbe(), {out(), QStringLiteral("4"), QStringLiteral("x y")},
                                                  QString(), false);

    capture.restore();
    QCOMPARE(answerer.seen(), seen);
    QCOMPARE(result, expected);
    const ProbeRecord probe = readProbe(out());
    QCOMPARE(probe.ran, expected == 4);
    if (probe.ran) {
        QCOMPARE(probe.euid, QStringLiteral("0"));
        QCOMPARE(probe.args, QStringList{QStringLiteral("x y")});
        // The elevated child sees the caller's settings and temporary folders.
        QCOMPARE(probe.vars.value(QStringLiteral("XDG_CONFIG_DIRS")), qEnvironmentVariable("XDG_CONFIG_DIRS"));
        QCOMPARE(probe.vars.value(QStringLiteral("TMPDIR")), qEnvironmentVariable("TMPDIR"));
        QCOMPARE(probe.vars.value(QStringLiteral("XDG_CONFIG_HOME")), qEnvironmentVariable("XDG_CONFIG_HOME"));
        // Not the caller's home: root files there would lock the user out of them.
        QVERIFY(probe.vars.value(QStringLiteral("HOME")) != qEnvironmentVariable("HOME"));
    }
    QVERIFY(!s_messages.join(QLatin1Char('\n')).contains(password));
}

void TestAuthentication::passwordDialogLayout_data()
{
    QTest::addColumn<bool>("custom");
    QTest::newRow("defaults") << false;
    QTest::newRow("given texts") << true;
}

void TestAuthentication::passwordDialogLayout()
{
    QFETCH(bool, custom);
    std::unique_ptr<CPasswordDialog> dialog;
    if (custom)
        dialog = std::make_unique<CPasswordDialog>(nullptr, QStringLiteral("ann"), QStringLiteral("secret"), true,
                                                   QStringLiteral("Title"), QStringLiteral("Caption"),
                                                   QStringLiteral("Who:"), QStringLiteral("Key:"));
    else
        dialog = std::make_unique<CPasswordDialog>();
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), custom ? QStringLiteral("Title") : QStringLiteral("Authentication"));

    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    QVERIFY(grid);
    auto at = [grid](int row, int column) -> QWidget* {
        QLayoutItem* item = grid->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    };
    auto text = [&at](int row, int column) { return qobject_cast<QLabel*>(at(row, column))->text(); };
    QVERIFY(!at(0, 0));
    QCOMPARE(text(0, 1), custom ? QStringLiteral("Caption") : QStringLiteral("Type your user name and password."));
    QCOMPARE(text(1, 0), custom ? QStringLiteral("Who:") : QStringLiteral("User Name:"));
    QCOMPARE(text(2, 0), custom ? QStringLiteral("Key:") : QStringLiteral("Password:"));
    auto* user = qobject_cast<QLineEdit*>(at(1, 1));
    auto* password = qobject_cast<QLineEdit*>(at(2, 1));
    QVERIFY(user && password);
    QCOMPARE(at(1, 3), user); // spans columns 1 to 3
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(user->text(), custom ? QStringLiteral("ann") : QString());
    QCOMPARE(password->text(), custom ? QStringLiteral("secret") : QString());
    QCOMPARE(user->isReadOnly(), custom);
    QCOMPARE(dialog->readOnlyUser(), custom);
    auto* cancel = qobject_cast<QPushButton*>(at(3, 2));
    auto* ok = qobject_cast<QPushButton*>(at(3, 3));
    QVERIFY(cancel && ok);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());

    dialog->setCaption(QStringLiteral("c"));
    dialog->setUserPrompt(QStringLiteral("u"));
    dialog->setPasswordPrompt(QStringLiteral("p"));
    dialog->setUser(QStringLiteral("zed"));
    dialog->setPassword(QStringLiteral("k"));
    dialog->setReadOnlyUser(!custom);
    QCOMPARE(text(0, 1), QStringLiteral("c"));
    QCOMPARE(text(1, 0), QStringLiteral("u"));
    QCOMPARE(text(2, 0), QStringLiteral("p"));
    QCOMPARE(dialog->user(), QStringLiteral("zed"));
    QCOMPARE(dialog->password(), QStringLiteral("k"));
    QCOMPARE(dialog->readOnlyUser(), !custom);

    // Enter in the password field means OK; the cancel button rejects.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(accepted.count(), 1);
    dialog->show();
    cancel->click();
    QCOMPARE(rejected.count(), 1);
}

void TestAuthentication::getAuthentication()
{
    QString user = QStringLiteral("root");
    QString password = QStringLiteral("before");
    {
        ModalCloser cancel;
        cancel.arm();
        QVERIFY(!CPasswordDialog::getAuthentication(nullptr, user, password, true, {}, {}, {}, {}));
        QVERIFY(cancel.closed());
    }
    QCOMPARE(user, QStringLiteral("root"));
    QCOMPARE(password, QStringLiteral("before"));

    ModalCloser ok(0, [](QWidget* modal) {
        auto* dialog = qobject_cast<CPasswordDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->user(), QStringLiteral("root"));
        QCOMPARE(dialog->password(), QStringLiteral("before"));
        dialog->setUser(QStringLiteral("admin"));
        dialog->setPassword(QStringLiteral("after"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    ok.arm();
    QVERIFY(CPasswordDialog::getAuthentication(nullptr, user, password, false, {}, {}, {}, {}));
    QVERIFY(ok.closed());
    QCOMPARE(user, QStringLiteral("admin"));
    QCOMPARE(password, QStringLiteral("after"));
}

ZR_TEST_MAIN(TestAuthentication)
#include "tst_authentication.moc"
