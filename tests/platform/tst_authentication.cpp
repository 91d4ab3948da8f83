/*
 * Exercises CAuthentication and CPasswordDialog against fake front ends written into a per-test
 * sandbox. The areas covered are shell quoting, the ownership and mode rules for accepting a
 * program, which of kdesu, gksudo, sudo or pkexec is picked, the exact argument lists each front
 * end receives, sudo's password dialog loop and its timeouts, an optional run of the system's
 * sudo, and the password dialog's layout and wiping. init builds a temporary root with bin, kde4
 * and records folders, sets the fakes' environment and points front-end lookup at those folders.
 * cleanup undoes all of it, including CAuthentication's static paths and sudo timeouts, so each
 * test starts from the same state. captureLog and releaseLog bracket a call whose log lines are
 * then searched for leaked passwords.
 */
#include "FrontEndFakes.h"
#include "TestSandbox.h"
#include "platform/CAuthentication.h"
#include "platform/CPasswordDialog.h"
#include "platform/Secrets.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/stat.h>
#include <unistd.h>

using namespace FrontEnds;

namespace {

// Log lines caught between captureLog and releaseLog. The sudoPrompts and realSudo checks search
// them for passwords, and init empties the list for each test.
QStringList s_messages;
// Non-null exactly while capture is on. releaseLog uses this to tell whether there is a handler to
// put back.
QtMessageHandler s_previousHandler = nullptr;

// Keeps each message, then hands it to the earlier handler so the test's output still shows it. It
// is only installed by captureLog, after s_previousHandler has been set.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    s_messages << message;
    s_previousHandler(type, context, message);
}

} // namespace

// Qt Test runs each private slot as a test function, with init before and cleanup after each one.
// Every name_data slot supplies the rows for the slot of the same name.
class TestAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void escapeArgument_data();
    void escapeArgument();
    void trustedProgram_data();
    void trustedProgram();
    void frontEndChoice_data();
    void frontEndChoice();
    void commandLines_data();
    void commandLines();
    void frontEndThatDoesNotStart();
    void sudoPrompts_data();
    void sudoPrompts();
    void sudoQuestions_data();
    void sudoQuestions();
    void sudoCommandMayRunLongerThanTheStall();
    void realSudo_data();
    void realSudo();
    void passwordDialogLayout_data();
    void passwordDialogLayout();
    void getAuthentication();
    void passwordCopiesAreWiped();

private:
    // These paths are valid only between init and cleanup, because cleanup resets m_root. bin and
    // kde4 hold the fake front ends, and records is where the fakes are told (through
    // ZR_FAKE_RECORD) to leave what they were run with.
    QString bin() const { return m_root->path() + QStringLiteral("/bin"); }
    QString kde() const { return m_root->path() + QStringLiteral("/kde4"); }
    QString records() const { return m_root->path() + QStringLiteral("/records"); }
    QString out() const { return m_root->path() + QStringLiteral("/probe.out"); }
    // Replaces the placeholders used in row data with this run's paths. For example, "did not
    // finish: @ROOT/bin/sudo" becomes the sandbox's own sudo path. The string is taken by value,
    // so the caller's copy stays unexpanded.
    QString expand(QString text) const;
    void captureLog();
    void releaseLog();

    // Owns the sandbox tree. Resetting it removes every file the test wrote.
    std::unique_ptr<QTemporaryDir> m_root;
    // Carries this test's set and unset environment changes. cleanup resets it before the sandbox
    // itself goes.
    std::unique_ptr<EnvGuard> m_env;
};

// The order matters: the sandbox must exist first, because the folders and ZR_FAKE_RECORD are
// derived from it. The account "alice" and the password set here are the values the sudo tests
// later expect in "dialog:alice" and in the fake's refusal message.
void TestAuthentication::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    // Without a valid temporary directory every path helper would point at nothing, so init stops
    // here.
    QVERIFY(m_root->isValid());
    QDir().mkpath(bin());
    QDir().mkpath(kde());
    QDir().mkpath(records());
    m_env = std::make_unique<EnvGuard>();
    m_env->set("ZR_FAKE_RECORD", QFile::encodeName(records()));
    m_env->set("ZR_FAKE_PASSWORD", "open-sesame-42");
    m_env->set("ZR_FAKE_ACCOUNT", "alice");
    // The fake sudo's behaviour variable is cleared, so only sudoQuestions, which sets it, gets
    // anything other than the fake's plain behaviour.
    m_env->unset("ZR_FAKE_SUDO");
    // From here on, the fakes in bin() and kde() are where the tests expect CAuthentication to
    // look. resetFrontEndPaths in cleanup reverses this.
    useFrontEndsIn(bin(), kde());
    s_messages.clear();
}

void TestAuthentication::cleanup()
{
    // Also after a failed check: the next test starts from the same state.
    releaseLog();
    // The "relative" row of trustedProgram changes into the sandbox. The working directory is
    // moved out before that folder is deleted.
    QDir::setCurrent(QDir::rootPath());
    // The environment is restored before the sandbox is removed, matching the order in which init
    // built them.
    m_env.reset();
    m_root.reset();
    CAuthentication::resetFrontEndPaths();
    // sudoQuestions and the stall test shorten both timeouts. Without this reset, later tests
    // would inherit those short values.
    CAuthentication::setSudoTimeouts(CAuthentication::kDefaultSudoStallMs, CAuthentication::kDefaultSudoPromptSettleMs);
    // The sandbox singleton is reset last, after every path into the sandbox has been dropped.
    TestSandbox::instance()->reset();
}

QString TestAuthentication::expand(QString text) const
{
    // The substitutions run in this order, so a probe or output path that contains "@ROOT" is not
    // touched by the last replacement.
    text.replace(QStringLiteral("@PROBE"), sourceProbe());
    text.replace(QStringLiteral("@OUT"), out());
    text.replace(QStringLiteral("@ROOT"), m_root->path());
    return text;
}

void TestAuthentication::captureLog()
{
    // This turns on every zr.* category, so debug lines also reach captureMessage. releaseLog
    // clears the rules again with an empty string.
    QLoggingCategory::setFilterRules(QStringLiteral("zr.*=true"));
    s_previousHandler = qInstallMessageHandler(captureMessage);
}

void TestAuthentication::releaseLog()
{
    // Returning when nothing was captured lets cleanup call this after a test has already released
    // the log, without restoring a null handler.
    if (!s_previousHandler)
        return;
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

// Each row holds one word that a shell would otherwise split, expand, glob or run. The "dollar"
// and "backquote" rows would create @ROOT/pwned if the shell evaluated them, and "empty" checks
// that an empty word still stays a word.
void TestAuthentication::escapeArgument_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("plain") << QStringLiteral("/opt/x-y/z_1.2");
    QTest::newRow("single quote") << QStringLiteral("it's");
    QTest::newRow("only quotes") << QStringLiteral("'''");
    QTest::newRow("dollar") << QStringLiteral("$HOME${PATH}$(touch @ROOT/pwned)");
    QTest::newRow("backquote") << QStringLiteral("`touch @ROOT/pwned`");
    QTest::newRow("spaces and tabs") << QStringLiteral("a  b\tc ");
    QTest::newRow("newline") << QStringLiteral("line\nbreak\n");
    QTest::newRow("backslashes") << QStringLiteral("\\ \\\\ \\' \\n");
    QTest::newRow("glob and operators") << QStringLiteral("* ? [a] ; | & < > ( ) ~ # !");
    QTest::newRow("double quotes") << QStringLiteral("\"$x\"");
    QTest::newRow("non-ASCII") << QStringLiteral("Zo\u00eb \u65e5\u672c");
    QTest::newRow("empty") << QString();
}

// All three words are passed to printf '%s\0', so each word comes back NUL-terminated even if it
// contains spaces or newlines. For first, "it's", last the output is "first\0it's\0last\0", which
// splits into four pieces with an empty last one.
void TestAuthentication::escapeArgument()
{
    // A real shell gives back each word unchanged, alone and among others.
    QFETCH(QString, word);
    word = expand(word);
    const QStringList words{QStringLiteral("first"), word, QStringLiteral("last")};
    // The format string is written in single quotes by hand. The backslash-zero reaches printf as
    // the two characters it reads as a NUL.
    QString command = QStringLiteral("printf '%s\\0'");
    for (const QString& w : words)
        command += QLatin1Char(' ') + CAuthentication::escapeArgument(w);
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    QList<QByteArray> back = sh.readAllStandardOutput().split('\0');
    // This removes the empty piece after the final NUL. If a word had been dropped or split, the
    // comparison of the remaining pieces against the words would fail.
    QCOMPARE(back.takeLast(), QByteArray());
    QStringList decoded;
    for (const QByteArray& b : back)
        decoded << QString::fromUtf8(b);
    QCOMPARE(decoded, words);
    // The sandbox is a fresh temporary folder, so the file can only exist if the shell ran the
    // substitution inside a word.
    QVERIFY(!QFileInfo::exists(m_root->path() + QStringLiteral("/pwned")));
}

// Summary of the rows: a program counts only if it is root-owned and not writable by group or
// others, inside root-owned folders that others cannot write unless the sticky bit is set. Links
// are judged by both the link's folder and their target. Folders, missing files and relative paths
// are refused.
void TestAuthentication::trustedProgram_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("root's, 0755") << "plain" << true;
    QTest::newRow("group may write") << "group-writable" << false;
    QTest::newRow("others may write") << "others-writable" << false;
    QTest::newRow("another user's") << "foreign-owner" << false;
    QTest::newRow("in a folder others may write") << "open-folder" << false;
    QTest::newRow("in a sticky folder others may write") << "sticky-folder" << true;
    QTest::newRow("in a folder of another user") << "foreign-folder" << false;
    QTest::newRow("link to root's program") << "link" << true;
    QTest::newRow("link to a program the group may write") << "link-to-writable" << false;
    QTest::newRow("link in a folder others may write") << "link-in-open-folder" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("relative path") << "relative" << false;
}

void TestAuthentication::trustedProgram()
{
    QFETCH(QString, kind);
    QFETCH(bool, trusted);
    // chown to root and to another uid needs root, so an ordinary run skips every row.
    if (geteuid() != 0)
        QSKIP("root lays out root-owned programs");
    // A non-root owner given by number; chown accepts it whether or not an account with that id
    // exists.
    const uid_t other = 4242;
    // A folder chain of root's, as /usr/bin is, below the sandbox.
    const QString base = m_root->path() + QStringLiteral("/trust");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/bin")));
    // The sandbox root is opened to 0755, so that the folders above base are not writable by
    // others. The sandbox check below depends on this.
    QVERIFY(::chmod(QFile::encodeName(m_root->path()).constData(), 0755) == 0);
    const QString good = base + QStringLiteral("/bin/good");
    QVERIFY(TestFiles::write(good, "#!/bin/sh\n"));
    QVERIFY(::chmod(QFile::encodeName(good).constData(), 0755) == 0);
    // Creates base/name owned by the given user and group 0, with the given mode. A failed chown
    // or chmod only warns, and the row then fails on its comparison instead.
    auto folderWith = [&](const QString& name, mode_t mode, uid_t owner) {
        const QString folder = base + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        const QByteArray encoded = QFile::encodeName(folder);
        if (::chown(encoded.constData(), owner, 0) != 0 || ::chmod(encoded.constData(), mode) != 0)
            qWarning() << "could not set up" << folder;
        return folder;
    };
    // Writes a script named "program" into the folder with the given owner and mode. For example,
    // mode 0775 adds group write, which is the group-writable case.
    auto programIn = [&](const QString& folder, mode_t mode, uid_t owner) {
        const QString path = folder + QStringLiteral("/program");
        TestFiles::write(path, "#!/bin/sh\n");
        const QByteArray encoded = QFile::encodeName(path);
        if (::chown(encoded.constData(), owner, 0) != 0 || ::chmod(encoded.constData(), mode) != 0)
            qWarning() << "could not set up" << path;
        return path;
    };

    QString path;
    if (kind == QLatin1String("plain")) {
        path = good;
    } else if (kind == QLatin1String("group-writable")) {
        // Each kind builds one layout under base. Only the plain, sticky-folder and link rows are
        // expected to be accepted.
        path = programIn(folderWith(QStringLiteral("g"), 0755, 0), 0775, 0);
    } else if (kind == QLatin1String("others-writable")) {
        path = programIn(folderWith(QStringLiteral("o"), 0755, 0), 0757, 0);
    } else if (kind == QLatin1String("foreign-owner")) {
        path = programIn(folderWith(QStringLiteral("f"), 0755, 0), 0755, other);
    } else if (kind == QLatin1String("open-folder")) {
        path = programIn(folderWith(QStringLiteral("open"), 0777, 0), 0755, 0);
    } else if (kind == QLatin1String("sticky-folder")) {
        // Mode 01777 is world-writable plus the sticky bit. Per the row data this folder is
        // accepted, while the same folder without the sticky bit ("open") is not.
        path = programIn(folderWith(QStringLiteral("sticky"), 01777, 0), 0755, 0);
    } else if (kind == QLatin1String("foreign-folder")) {
        path = programIn(folderWith(QStringLiteral("theirs"), 0755, other), 0755, 0);
    } else if (kind == QLatin1String("link")) {
        path = base + QStringLiteral("/bin/link");
        // The target is relative, so the link resolves to good in its own folder, bin.
        QVERIFY(QFile::link(QStringLiteral("good"), path));
    } else if (kind == QLatin1String("link-to-writable")) {
        path = base + QStringLiteral("/bin/link");
        // The link itself lies in a root-owned folder; only its target, a group-writable program,
        // makes the row refused.
        QVERIFY(QFile::link(programIn(folderWith(QStringLiteral("g"), 0755, 0), 0775, 0), path));
    } else if (kind == QLatin1String("link-in-open-folder")) {
        path = folderWith(QStringLiteral("open"), 0777, 0) + QStringLiteral("/link");
        QVERIFY(QFile::link(good, path));
    } else if (kind == QLatin1String("folder")) {
        path = base + QStringLiteral("/bin");
    } else if (kind == QLatin1String("missing")) {
        path = base + QStringLiteral("/bin/missing");
    } else if (kind == QLatin1String("relative")) {
        // bin/good exists relative to this directory, so the row is refused only for being
        // relative. cleanup moves the working directory back to / afterwards.
        QDir::setCurrent(base);
        path = QStringLiteral("bin/good");
    }

    // The sandbox itself must pass, or every row would fail for the wrong reason.
    QVERIFY(CAuthentication::isTrustedProgram(good));
    QCOMPARE(CAuthentication::isTrustedProgram(path), trusted);
    // The same rule picks the front end: an untrusted candidate is passed over.
    CAuthentication::FrontEndPaths paths;
    paths.sudo << path << good;
    CAuthentication::setFrontEndPaths(paths);
    QCOMPARE(CAuthentication::trustedFrontEnd(paths.sudo), trusted ? path : good);
}

void TestAuthentication::frontEndChoice_data()
{
    // installed go into bin(), inKdeFolder into kde(), and onPathOnly into a folder placed on
    // PATH. untrusted names installed fakes that are then made group-writable.
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("inKdeFolder");
    QTest::addColumn<QStringList>("onPathOnly");
    QTest::addColumn<QStringList>("untrusted");
    QTest::addColumn<QString>("chosen");
    // Listed in preference order. all.mid(n) drops the first n entries; for example, all.mid(2) is
    // sudo and pkexec.
    const QStringList all{QStringLiteral("kdesu"), QStringLiteral("gksudo"), QStringLiteral("sudo"),
                          QStringLiteral("pkexec")};
    const QStringList none;
    // gksudo, sudo and pkexec are in bin, but kdesu only in the KDE folder, and kdesu is still
    // chosen.
    QTest::newRow("kdesu in the KDE folder beats gksudo")
        << all.mid(1) << QStringList{QStringLiteral("kdesu")} << none << none << QStringLiteral("kdesu");
    QTest::newRow("kdesu first") << all << none << none << none << QStringLiteral("kdesu");
    QTest::newRow("gksudo before sudo") << all.mid(1) << none << none << none << QStringLiteral("gksudo");
    QTest::newRow("sudo before pkexec") << all.mid(2) << none << none << none << QStringLiteral("sudo");
    QTest::newRow("pkexec last") << all.mid(3) << none << none << none << QStringLiteral("pkexec");
    QTest::newRow("none") << none << none << none << none << QString();
    // Every front end exists, but only in a folder on PATH, so none is chosen.
    QTest::newRow("never from the PATH") << none << none << all << none << QString();
    // With sudo made group-writable it is passed over, and the next in the order, pkexec, is
    // picked.
    QTest::newRow("a sudo the group could change is passed over")
        << all.mid(2) << none << none << QStringList{QStringLiteral("sudo")} << QStringLiteral("pkexec");
}

void TestAuthentication::frontEndChoice()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, inKdeFolder);
    QFETCH(QStringList, onPathOnly);
    QFETCH(QStringList, untrusted);
    QFETCH(QString, chosen);
    for (const QString& name : installed)
        QVERIFY(writeFake(bin(), name));
    for (const QString& name : inKdeFolder)
        QVERIFY(writeFake(kde(), name));
    const QString pathFolder = m_root->path() + QStringLiteral("/on-path");
    QDir().mkpath(pathFolder);
    for (const QString& name : onPathOnly)
        QVERIFY(writeFake(pathFolder, name));
    // The fake folder comes first on PATH, so any lookup through PATH would find these fakes
    // before the system's programs.
    m_env->set("PATH", QFile::encodeName(pathFolder) + ":/usr/bin:/bin");
    for (const QString& name : untrusted)
        QVERIFY(::chmod(QFile::encodeName(bin() + QLatin1Char('/') + name).constData(), 0770) == 0);

    CAuthentication authentication;
    QCOMPARE(authentication.frontEnd(), chosen);
    QVERIFY(TestFiles::write(out(), QByteArray()));
    // The answerer's list holds the passwords for successive dialogs, here one correct one.
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    // The probe is given its output file and the exit code to use, 0 here. With no front end the
    // call returns -1 and sets an error.
    const int result = authentication.runElevated(sourceProbe(), {out(), QStringLiteral("0")}, QString(), false);
    QCOMPARE(result, chosen.isEmpty() ? -1 : 0);
    QCOMPARE(authentication.errorString().isEmpty(), !chosen.isEmpty());
    // Each fake leaves a record when it runs, so only the chosen one may have one. This also holds
    // for fakes that exist only on PATH.
    for (const QString& name : installed + inKdeFolder + onPathOnly)
        QCOMPARE(!recorded(records(), name).isEmpty(), name == chosen);
    QCOMPARE(readProbe(out()).ran, !chosen.isEmpty());
}

// Each row gives the argument list the fake front end should record, with @PROBE and @OUT expanded
// before the comparison. The probe exits with 5, its second argument.
void TestAuthentication::commandLines_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("expected");

    // What a shell would take apart, in the arguments; the probe exits with 5.
    const QStringList args{QStringLiteral("it's"), QStringLiteral("$HOME"), QStringLiteral("`id`"),
                           QStringLiteral("a b;c"), QStringLiteral("back\\slash")};
    // Single-quoting turns an embedded quote into '\'' between two quoted parts, so "it's" becomes
    // 'it'\''s'. Everything else, including $, backquotes and backslashes, stays literal inside
    // the quotes.
    const QStringList quoted{QStringLiteral("'@OUT'"),       QStringLiteral("'5'"),    QStringLiteral("'it'\\''s'"),
                             QStringLiteral("'$HOME'"),      QStringLiteral("'`id`'"), QStringLiteral("'a b;c'"),
                             QStringLiteral("'back\\slash'")};
    const QStringList plain = QStringList{QStringLiteral("@OUT"), QStringLiteral("5")} + args;

    // kdesu makes one shell line of its arguments, gksudo takes one: every word quoted.
    QTest::newRow("kdesu") << "kdesu" << QString()
                           << QStringList{QStringLiteral("--"), QStringLiteral("'@PROBE'")} + quoted;
    QTest::newRow("kdesu as bob") << "kdesu"
                                  << "bob"
                                  << QStringList{QStringLiteral("-u"), QStringLiteral("bob"), QStringLiteral("--"),
                                                 QStringLiteral("'@PROBE'")} +
                                         quoted;
    // gksudo takes the whole command as one argument, so the quoted words are joined with spaces.
    QTest::newRow("gksudo") << "gksudo" << QString()
                            << QStringList{QStringLiteral("'@PROBE' ") + quoted.join(QLatin1Char(' '))};
    QTest::newRow("gksudo as bob") << "gksudo"
                                   << "bob"
                                   << QStringList{QStringLiteral("-u"), QStringLiteral("bob"),
                                                  QStringLiteral("'@PROBE' ") + quoted.join(QLatin1Char(' '))};
    // @PROMPT is never expanded: commandLines puts sudo's actual prompt at index 1 in its place,
    // because the prompt differs on each run.
    const QStringList sudoHead{QStringLiteral("-p"), QStringLiteral("@PROMPT"), QStringLiteral("-S")};
    QTest::newRow("sudo") << "sudo" << QString()
                          << sudoHead + QStringList{QStringLiteral("--"), QStringLiteral("@PROBE")} + plain;
    QTest::newRow("sudo as bob") << "sudo"
                                 << "bob"
                                 << sudoHead +
                                        QStringList{QStringLiteral("-u"), QStringLiteral("bob"), QStringLiteral("--"),
                                                    QStringLiteral("@PROBE")} +
                                        plain;
    // The program itself, so a polkit action can name it.
    QTest::newRow("pkexec") << "pkexec" << QString() << QStringList{QStringLiteral("@PROBE")} + plain;
    QTest::newRow("pkexec as bob") << "pkexec"
                                   << "bob"
                                   << QStringList{QStringLiteral("--user"), QStringLiteral("bob"),
                                                  QStringLiteral("@PROBE")} +
                                          plain;
}

void TestAuthentication::commandLines()
{
    QFETCH(QString, frontEnd);
    QFETCH(QString, user);
    QFETCH(QStringList, expected);
    // The expected kdesu and gksudo lines wrap the probe path in plain single quotes. A path that
    // itself held a quote would be escaped differently.
    QVERIFY2(!sourceProbe().contains(QLatin1Char('\'')), "the expected command lines assume a path without quotes");
    QVERIFY(writeFake(bin(), frontEnd));
    // Variables a caller has set are not handed on by the command line.
    m_env->set("XDG_CONFIG_DIRS", QFile::encodeName(m_root->path() + QStringLiteral("/etc xdg")));
    m_env->set("XDG_CONFIG_HOME", QFile::encodeName(m_root->path() + QStringLiteral("/config")));
    m_env->set("QT_QPA_PLATFORM", "offscreen");
    const QStringList args{QStringLiteral("it's"), QStringLiteral("$HOME"), QStringLiteral("`id`"),
                           QStringLiteral("a b;c"), QStringLiteral("back\\slash")};

    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    CAuthentication authentication;
    const int result =
        authentication.runElevated(sourceProbe(), QStringList{out(), QStringLiteral("5")} + args, user, false);
    const QStringList recordedArgs = recorded(records(), frontEnd);
    for (QString& e : expected)
        e = expand(e);
    // After -p, sudo's prompt must contain %p, which sudo replaces with the account name, and must
    // be longer than 16 characters. Once it passes those checks it is copied into the expected
    // list, so the rest of the list is compared exactly.
    if (frontEnd == QLatin1String("sudo")) {
        // A prompt of its own each time, with sudo's %p for the account.
        const QString prompt = recordedArgs.value(1);
        QVERIFY2(prompt.contains(QStringLiteral("%p")) && prompt.size() > 16, qPrintable(prompt));
        expected[1] = prompt;
    }
    QCOMPARE(recordedArgs, expected);
    for (const QString& word : recordedArgs)
        QVERIFY2(!word.contains(QStringLiteral("XDG_")) && word != QLatin1String("env"), qPrintable(word));
    // Through each front end's shell, if any, and back: the exit code and every word intact.
    QCOMPARE(result, 5);
    const ProbeRecord probe = readProbe(out());
    QVERIFY(probe.ran);
    QCOMPARE(probe.args, args);
    // Only sudo needs the application's own dialog; the other fakes ask for nothing here.
    QCOMPARE(answerer.seen(),
             frontEnd == QLatin1String("sudo") ? QStringList{QStringLiteral("dialog:alice")} : QStringList());
    // A non-zero exit is reported in errorString even though the command ran, with the code named
    // in the text.
    QVERIFY2(authentication.errorString().contains(QStringLiteral("code 5")), qPrintable(authentication.errorString()));
    // sudo and pkexec pass the program's output on; kdesu and gksudo do not.
    const bool passesOutput = frontEnd == QLatin1String("sudo") || frontEnd == QLatin1String("pkexec");
    // The probe prints its effective uid. Since these are fakes, that is the test's own euid, not
    // 0.
    QCOMPARE(authentication.childOutput(),
             passesOutput ? QByteArray("probe-output: euid ") + QByteArray::number(geteuid()) + '\n' : QByteArray());
}

void TestAuthentication::frontEndThatDoesNotStart()
{
    // Where it belongs and trusted, but not a program that runs: the launch fails with a reason.
    for (const QString& name : {QStringLiteral("pkexec"), QStringLiteral("sudo")}) {
        // Only the file's content is written; no mode is set here. The file is still found in bin
        // and passes the ownership check. sudo's failure returns 1 and pkexec's returns -1, and
        // both errors say the program could not be started.
        QVERIFY(TestFiles::write(bin() + QLatin1Char('/') + name, "#!/bin/sh\nexit 0\n"));
        CAuthentication authentication;
        QCOMPARE(authentication.runElevated(sourceProbe(), {out(), QStringLiteral("0")}, QString(), false),
                 name == QLatin1String("sudo") ? 1 : -1);
        QVERIFY2(authentication.errorString().contains(QStringLiteral("could not be started")),
                 qPrintable(authentication.errorString()));
        // The file is removed, so the next iteration meets only its own front end.
        QVERIFY(QFile::remove(bin() + QLatin1Char('/') + name));
    }
}

void TestAuthentication::sudoPrompts_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("error");

    // prompts counts the dialogs shown. A wrong password adds a warning followed by another
    // dialog.
    QTest::newRow("right at once") << QStringList{QStringLiteral("open-sesame-42")} << true << 1 << QString();
    QTest::newRow("wrong, then right") << QStringList{QStringLiteral("wrong-guess-1"), QStringLiteral("open-sesame-42")}
                                       << true << 2 << QString();
    // The user knows: no warning.
    QTest::newRow("cancel") << QStringList() << false << 1 << QString();
    // After three wrong answers sudo gives up, and its message is passed on in errorString.
    QTest::newRow("wrong three times") << QStringList{QStringLiteral("wrong-guess-1"), QStringLiteral("wrong-guess-2"),
                                                      QStringLiteral("wrong-guess-3")}
                                       << false << 3 << QStringLiteral("3 incorrect password attempts");
}

void TestAuthentication::sudoPrompts()
{
    QFETCH(QStringList, passwords);
    QFETCH(bool, ran);
    QFETCH(int, prompts);
    QFETCH(QString, error);
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    captureLog();

    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer(passwords);
    CAuthentication authentication;
    // showOutput prints sudo's output to our standard output: catch it in a file.
    const QString shown = m_root->path() + QStringLiteral("/shown.txt");
    // stdout is flushed before the switch, so earlier buffered output does not end up in the file.
    fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    // freopen sends stdout to the file. The dup saved above lets dup2 put the original descriptor
    // back on STDOUT_FILENO afterwards.
    QVERIFY(freopen(QFile::encodeName(shown).constData(), "w", stdout));
    const int result = authentication.sudo(sourceProbe(), {out(), QStringLiteral("0")}, QString(), true);
    // This flush must come before dup2, or text printed during the call could be written to the
    // restored terminal instead of the file.
    fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    // Released right after the call, so the captured lines cover exactly this launch.
    releaseLog();
    const QString shownText = QString::fromUtf8(TestFiles::read(shown));

    QCOMPARE(readProbe(out()).ran, ran);
    if (ran) {
        QCOMPARE(result, 0);
        // The command's own output, handed back.
        QCOMPARE(authentication.childOutput(),
                 QByteArray("probe-output: euid ") + QByteArray::number(geteuid()) + '\n');
    } else {
        QVERIFY(result != 0); // cancelled or refused: never success
    }
    QCOMPARE(authentication.cancelled(), passwords.isEmpty());
    if (error.isEmpty())
        QCOMPARE(authentication.errorString(), QString());
    else
        QVERIFY2(authentication.errorString().contains(error), qPrintable(authentication.errorString()));

    // The dialog names the account from sudo's own prompt.
    QStringList expected;
    // For three prompts the expected sequence is dialog, warning, dialog, warning, dialog.
    for (int i = 0; i < prompts; ++i) {
        if (i > 0)
            expected << QStringLiteral("warning:Authentication:Incorrect password. Please try again.");
        expected << QStringLiteral("dialog:alice");
    }
    QCOMPARE(answerer.seen(), expected);
    // Not dumpable while a password was held, and as before afterwards.
    QVERIFY(!answerer.dumpableWhileAsked());
    QVERIFY(Secrets::NonDumpableScope::processDumpable());
    // The password travels on the child's input only.
    const QString trail = recorded(records(), QStringLiteral("sudo")).join(QLatin1Char('\n')) +
                          s_messages.join(QLatin1Char('\n')) + QString::fromUtf8(TestFiles::read(out())) + shownText +
                          authentication.errorString() + QString::fromUtf8(authentication.childOutput());
    for (const QString& password : passwords + QStringList{QStringLiteral("open-sesame-42")})
        QVERIFY2(!trail.contains(password), qPrintable(password));
}

void TestAuthentication::sudoQuestions_data()
{
    // Each behaviour is handed to the fake sudo through ZR_FAKE_SUDO. The error column is matched
    // as a substring after expand fills in @ROOT and @PROBE.
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("error");
    QTest::newRow("asks for a one-time code")
        << "code"
        << "sudo asked for something other than the password (\"Verification code:\")";
    QTest::newRow("says nothing more") << "silent"
                                       << "sudo gave no answer for 1 seconds";
    // Writing into a pipe nobody reads fails; it must not end this process.
    QTest::newRow("gone before the answer") << "gone"
                                            << "did not finish: @ROOT/bin/sudo stopped unexpectedly.";
    // The launch fails with code 1, and sudo's last line of output is quoted in the error.
    QTest::newRow("refuses the command") << "refuse"
                                         << "ended with code 1.\n\nIts last message was: Sorry, user alice is not "
                                            "allowed to execute '@PROBE' as root.";
}

void TestAuthentication::sudoQuestions()
{
    // Whatever sudo does after the password, the launch ends and says why.
    QFETCH(QString, behaviour);
    QFETCH(QString, error);
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    m_env->set("ZR_FAKE_SUDO", behaviour.toUtf8());
    // The short stall and settle times keep the silent row brief. cleanup puts the defaults back.
    CAuthentication::setSudoTimeouts(400, 100);
    QVERIFY(TestFiles::write(out(), QByteArray()));
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    CAuthentication authentication;
    const int result = authentication.sudo(sourceProbe(), {out(), QStringLiteral("0")}, QString(), false);
    QVERIFY(result != 0);
    QVERIFY(!readProbe(out()).ran);
    // None of these is a cancel: the password was given, and sudo then failed in its own way.
    QVERIFY(!authentication.cancelled());
    QVERIFY2(authentication.errorString().contains(expand(error)), qPrintable(authentication.errorString()));
    // A single dialog is shown, because none of these behaviours counts as a wrong password that
    // would bring another one.
    QCOMPARE(answerer.seen(), QStringList{QStringLiteral("dialog:alice")});
}

void TestAuthentication::sudoCommandMayRunLongerThanTheStall()
{
    // The stall rule is for sudo's questions: once the command runs, it may take its time
    // without a word.
    QVERIFY(writeFake(bin(), QStringLiteral("sudo")));
    // The stall is 300 ms, while the command stays silent for about 1500 ms, five times longer.
    CAuthentication::setSudoTimeouts(300, 100);
    const QString script = m_root->path() + QStringLiteral("/quiet.sh");
    const QString flag = m_root->path() + QStringLiteral("/flag");
    // The script polls for the file named by its first argument every 50 ms and exits 0 once it
    // appears.
    QVERIFY(TestFiles::write(script, "while [ ! -e \"$1\" ]; do sleep 0.05; done\nexit 0\n"));
    // The flag is written from the Qt event loop, so the call below can only finish if sudo()
    // keeps processing events while it waits for the command.
    QTimer::singleShot(1500, this, [flag] { TestFiles::write(flag, "go"); });
    PasswordAnswerer answerer({QStringLiteral("open-sesame-42")});
    CAuthentication authentication;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(authentication.sudo(QStringLiteral("/bin/sh"), {script, flag}, QString(), false), 0);
    // The threshold of 1400 ms, rather than 1500, allows for timer slack; finishing any earlier
    // would mean the command ended without the flag.
    QVERIFY(clock.elapsed() >= 1400);
    QCOMPARE(authentication.errorString(), QString());
}

void TestAuthentication::realSudo_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("error");
    // sudo asks for zrtest's own password, and the dialog says so.
    const QString dialog = QStringLiteral("dialog:zrtest");
    const QString warning = QStringLiteral("warning:Authentication:Incorrect password. Please try again.");
    // 4 is the probe's exit code, since its second argument is "4". Both the cancel row and the
    // refused row end with 1.
    QTest::newRow("right password") << QStringList{QStringLiteral("@PW")} << true << 4 << QStringList{dialog}
                                    << QString();
    QTest::newRow("wrong, then right") << QStringList{QStringLiteral("wrong-password"), QStringLiteral("@PW")} << true
                                       << 4 << QStringList{dialog, warning, dialog} << QString();
    QTest::newRow("cancel") << QStringList() << true << 1 << QStringList{dialog} << QString();
    QTest::newRow("a command the rule does not allow")
        << QStringList{QStringLiteral("@PW")} << false << 1 << QStringList{dialog}
        << QStringLiteral("Sorry, user zrtest is not allowed to execute");
}

void TestAuthentication::realSudo()
{
    QFETCH(QStringList, passwords);
    QFETCH(bool, allowed);
    QFETCH(int, expected);
    QFETCH(QStringList, seen);
    QFETCH(QString, error);
    if (geteuid() == 0)
        QSKIP("runs as the ordinary test account (the _as_user test)");
    // The row is skipped unless the installed probe exists and the password file can be read.
    QFile passwordSource(passwordFile());
    if (!QFileInfo::exists(installedProbe()) || !passwordSource.open(QIODevice::ReadOnly))
        QSKIP("no sudo set-up for the test account (tests/platform/setup-sudo-test.sh)");
    // trimmed() drops the trailing newline a password file usually ends with.
    const QString password = QString::fromUtf8(passwordSource.readAll()).trimmed();
    for (QString& p : passwords)
        p.replace(QStringLiteral("@PW"), password);
    useRealSudo();
    QVERIFY(TestFiles::write(out(), QByteArray()));
    // Set here, dropped by sudo: nothing is passed on the command line.
    m_env->set("XDG_CONFIG_HOME", QFile::encodeName(m_root->path() + QStringLiteral("/config")));
    captureLog();

    // The rule names the installed probe; a copy elsewhere is another command.
    QString program = installedProbe();
    // Copying the probe elsewhere makes a command that the sudo rule does not name, so sudo
    // refuses it after accepting the password.
    if (!allowed) {
        program = m_root->path() + QStringLiteral("/elevation-probe");
        QVERIFY(QFile::copy(installedProbe(), program));
    }
    PasswordAnswerer answerer(passwords);
    CAuthentication authentication;
    // "x y" checks that a word containing a space arrives as one argument.
    const int result =
        authentication.runElevated(program, {out(), QStringLiteral("4"), QStringLiteral("x y")}, QString(), false);

    releaseLog();
    QCOMPARE(answerer.seen(), seen);
    QCOMPARE(result, expected);
    QCOMPARE(authentication.cancelled(), passwords.isEmpty());
    const ProbeRecord probe = readProbe(out());
    // The probe runs only on the paths that return its exit code 4. Cancel and refusal give 1 and
    // leave the output file empty.
    QCOMPARE(probe.ran, expected == 4);
    if (probe.ran) {
        QCOMPARE(probe.euid, QStringLiteral("0"));
        QCOMPARE(probe.args, QStringList{QStringLiteral("x y")});
        QVERIFY(!probe.vars.contains(QStringLiteral("XDG_CONFIG_HOME")));
        QCOMPARE(authentication.childOutput(), QByteArray("probe-output: euid 0\n"));
        QVERIFY2(authentication.errorString().contains(QStringLiteral("code 4")),
                 qPrintable(authentication.errorString()));
    } else if (!error.isEmpty()) {
        QVERIFY2(authentication.errorString().contains(error), qPrintable(authentication.errorString()));
    } else {
        QCOMPARE(authentication.errorString(), QString());
    }
    // Neither the captured log nor the error text may contain the real password.
    QVERIFY(!s_messages.join(QLatin1Char('\n')).contains(password));
    QVERIFY(!authentication.errorString().contains(password));
}

// Both rows check the same grid. "given texts" passes every constructor argument, and "defaults"
// passes none.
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
    // The arguments are parent, user, password, read-only user, title, caption, user prompt and
    // password prompt, as the checks below confirm.
    if (custom)
        dialog = std::make_unique<CPasswordDialog>(nullptr, QStringLiteral("ann"), QStringLiteral("secret"), true,
                                                   QStringLiteral("Title"), QStringLiteral("Caption"),
                                                   QStringLiteral("Who:"), QStringLiteral("Key:"));
    else
        dialog = std::make_unique<CPasswordDialog>();
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), custom ? QStringLiteral("Title") : QStringLiteral("Authentication"));

    // The expected grid is: the caption at row 0, column 1 with column 0 empty; label and field
    // pairs on rows 1 and 2; Cancel at row 3, column 2 and OK at row 3, column 3.
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    QVERIFY(grid);
    auto at = [grid](int row, int column) -> QWidget* {
        QLayoutItem* item = grid->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    };
    // This assumes a QLabel at that cell. An empty cell would dereference null and crash instead
    // of failing the check.
    auto text = [&at](int row, int column) { return qobject_cast<QLabel*>(at(row, column))->text(); };
    QVERIFY(!at(0, 0));
    QCOMPARE(text(0, 1), custom ? QStringLiteral("Caption") : QStringLiteral("Type your user name and password."));
    QCOMPARE(text(1, 0), custom ? QStringLiteral("Who:") : QStringLiteral("User Name:"));
    QCOMPARE(text(2, 0), custom ? QStringLiteral("Key:") : QStringLiteral("Password:"));
    auto* user = qobject_cast<QLineEdit*>(at(1, 1));
    auto* password = qobject_cast<QLineEdit*>(at(2, 1));
    QVERIFY(user && password);
    // The user field spans columns 1 to 3, so itemAtPosition returns the same widget for column 3.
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
    // The read-only flag is flipped to the other state, so each row tests the setter in a
    // different direction.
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
    // Return in the password field accepts through the default OK button. The accept hides the
    // dialog, so it is shown again before Cancel is clicked.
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
        // When the dialog is cancelled the call returns false, and user and password keep the
        // values passed in.
        QVERIFY(!CPasswordDialog::getAuthentication(nullptr, user, password, true, {}, {}, {}, {}));
        QVERIFY(cancel.closed());
    }
    QCOMPARE(user, QStringLiteral("root"));
    QCOMPARE(password, QStringLiteral("before"));

    // The callback gets the modal dialog and checks that it shows the values passed in. It then
    // changes both and presses OK by its object name.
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
    // When OK is pressed the call returns true and writes the edited values back through the
    // references.
    QVERIFY(CPasswordDialog::getAuthentication(nullptr, user, password, false, {}, {}, {}, {}));
    QVERIFY(ok.closed());
    QCOMPARE(user, QStringLiteral("admin"));
    QCOMPARE(password, QStringLiteral("after"));
}

void TestAuthentication::passwordCopiesAreWiped()
{
    // The dialog overwrites the field's own buffer when it goes: a string still sharing that
    // buffer shows it. Typed, so the field holds a buffer of its own as it does for a user.
    QString sharedWithField;
    {
        CPasswordDialog dialog;
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword")), QStringLiteral("hunter2"));
        // Copying the string shares the field's buffer instead of duplicating it. The field was
        // typed into, so that buffer belongs to the field and not to a literal.
        sharedWithField = dialog.password();
        QCOMPARE(sharedWithField, QStringLiteral("hunter2"));
    }
    // Seven NULs, one for each character of "hunter2": the dialog zeroed the buffer that
    // sharedWithField still refers to.
    QCOMPARE(sharedWithField, QString(7, QChar(0)));

    // A wipe reaches every sharer of a buffer and leaves literals alone.
    QByteArray bytes = QByteArray("pass") + "word";
    const QByteArray bytesSharer = bytes;
    Secrets::wipe(bytes);
    QVERIFY(bytes.isEmpty());
    // The variable passed to wipe is left empty, while the other holder still sees the old buffer,
    // now eight zero bytes.
    QCOMPARE(bytesSharer, QByteArray(8, '\0'));
    QString literal = QStringLiteral("literal");
    // A QStringLiteral's data is static and not owned by the string, so wipe can only empty the
    // variable. The literal still reads "literal" afterwards.
    Secrets::wipe(literal);
    QVERIFY(literal.isEmpty());
    QCOMPARE(QStringLiteral("literal"), QString::fromLatin1("literal"));
}

// The test class is declared in this .cpp with Q_OBJECT, so the moc output for it is included
// right after this line.
ZR_TEST_MAIN(TestAuthentication)
#include "tst_authentication.moc"
