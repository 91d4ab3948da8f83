// "Update Languages..." of the main dialog as a user meets it: as root the update dialog
// opens and a new language is listed right after the install; as an ordinary user the tool
// runs an elevated copy of itself (through a recording front end here) and reloads the lists.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "HostTree.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/CVuzorevoRozid.h"
#include "downloader/CQtDownloader2.h"
#include "platform/CAuthentication.h"
#include "platform/CPasswordDialog.h"
#include "updates/CUpdateDialog.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kJapanese = QStringLiteral("\u65E5\u672C\u8A9E");

// Front ends are taken from fixed places only; these tests put their stand-ins there, owned
// by the test's own account.
void useFrontEnd(const QString& name, const QString& path)
{
    CAuthentication::FrontEndPaths paths;
    if (name == QLatin1String("kdesu"))
        paths.kdesu << path;
    else if (name == QLatin1String("sudo"))
        paths.sudo << path;
    else if (name == QLatin1String("pkexec"))
        paths.pkexec << path;
    CAuthentication::setFrontEndPaths(paths, ::geteuid());
}

} // namespace

class TestUpdateEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void asRootTheNewLanguageIsListedAfterTheInstall();
    void asUserAnElevatedCopyRunsAndTheListsReload();
    void asUserWithoutAFrontEndNothingRunsSilently();
    void asUserTheUpdateModeElevatesItself();
    void asUserThePasswordDialogDoesNotEndTheProgram();
    void asUserAFailedLaunchSaysSo_data();
    void asUserAFailedLaunchSaysSo();

private:
    QString opt() const { return TestSandbox::instance()->root() + QStringLiteral("/opt/ZORVA Technologies"); }

    NginxServer m_nginx;
    QString m_ownLanguages;
    QByteArray m_path;
};

void TestUpdateEntry::initTestCase()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    m_path = qgetenv("PATH");
    const QString www = TestSandbox::instance()->root() + QStringLiteral("/www");
    QVERIFY(QDir().mkpath(www));
    QVERIFY2(m_nginx.start(www), qPrintable(m_nginx.error()));
    QString error;
    QVERIFY2(HostTree::build(www, HostTree::demoSpec(m_nginx.baseUrl()), &error), qPrintable(error));

    // The tool's own languages, as an installation has them beside the program, asking this
    // host for the tool's catalogue (the search stops when any catalogue cannot be read).
    // Only the run as root searches.
    if (::geteuid() != 0) {
        CQtDownloader2::InstallCatalogueReader();
        return;
    }
    const QString shipped = QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR")) + QStringLiteral("/Languages");
    m_ownLanguages = QCoreApplication::applicationDirPath() + QStringLiteral("/Languages");
    QDir(m_ownLanguages).removeRecursively();
    QDirIterator it(shipped, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        QVERIFY(TestFiles::write(m_ownLanguages + u'/' + QDir(shipped).relativeFilePath(from), TestFiles::read(from)));
    }
    QByteArray catalogue = TestFiles::read(m_ownLanguages + QStringLiteral("/languages.xml"));
    const int start = catalogue.indexOf("URL=\"") + 5;
    QVERIFY(start > 5);
    catalogue.replace(start, catalogue.indexOf('"', start) - start,
                      HostTree::languagesUrl(HostTree::demoSpec(m_nginx.baseUrl())).toUtf8());
    QVERIFY(TestFiles::write(m_ownLanguages + QStringLiteral("/languages.xml"), catalogue));
    CQtDownloader2::InstallCatalogueReader();
}

void TestUpdateEntry::init()
{
    qputenv("PATH", m_path);
    CAuthentication::resetFrontEndPaths();
    TestSandbox::instance()->reset();
    QDir(TestSandbox::instance()->root() + QStringLiteral("/opt")).removeRecursively();
    QString demoError;
    QVERIFY2(DemoInstall::run(TestSandbox::instance()->root(), m_nginx.baseUrl(), &demoError), qPrintable(demoError));
}

void TestUpdateEntry::cleanupTestCase()
{
    if (!m_ownLanguages.isEmpty())
        QDir(m_ownLanguages).removeRecursively();
    qputenv("PATH", m_path);
    CAuthentication::resetFrontEndPaths();
}

void TestUpdateEntry::asRootTheNewLanguageIsListedAfterTheInstall()
{
    if (::geteuid() != 0)
        QSKIP("an ordinary user updates through an elevated copy");
    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    auto* lang = dialog.findChild<QComboBox*>(QStringLiteral("cmbLang"));
    QVERIFY(!itemTexts(lang).contains(kJapanese));
    QCOMPARE(lang->currentText(), QStringLiteral("Deutsch"));

    // Root needs no elevation: the update dialog opens at once, modal, over the main dialog.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
    auto* update = dialog.findChild<CUpdateDialog*>();
    QVERIFY(update);
    QVERIFY(update->isVisible());
    QVERIFY(update->isModal());
    MessageLog messages;
    auto* action = update->findChild<QPushButton*>(QStringLiteral("btnAction"));
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(action->text(), QStringLiteral("Install"));
    QTest::mouseClick(action, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts,
                              QStringList{QStringLiteral("All the updates were installed successfully.")}, 30000);

    // Listed without a restart; the selection is kept.
    QVERIFY(itemTexts(lang).contains(kJapanese));
    QCOMPARE(lang->currentText(), QStringLiteral("Deutsch"));
    QTest::mouseClick(update->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    QVERIFY(!update->isVisible());
    QVERIFY(dialog.isVisible());
}

void TestUpdateEntry::asUserAnElevatedCopyRunsAndTheListsReload()
{
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    // A front end that records how it was called and, standing in for the elevated copy,
    // installs Japanese for Lumipad; it waits for the test to let it end.
    const QString bin = TestSandbox::instance()->root() + QStringLiteral("/bin");
    const QString record = TestSandbox::instance()->root() + QStringLiteral("/kdesu-args");
    const QString release = TestSandbox::instance()->root() + QStringLiteral("/release");
    const QString status = opt() + QStringLiteral("/Lumipad/Languages/ja_JP.xml");
    QVERIFY(::mkfifo(QFile::encodeName(release).constData(), 0600) == 0);
    QVERIFY(TestFiles::write(
        bin + QStringLiteral("/kdesu"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                       "printf '%s' '<Language><add key=\"ID\" value=\"0411\"/><add key=\"Installed\" value=\"true\"/>"
                       "<add key=\"Version\" value=\"3.0.0.2\"/></Language>' > '%2'\n"
                       "/bin/mv '%1.tmp' '%1'\nread line < '%3'\n")
            .arg(record, status, release)
            .toUtf8()));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/kdesu"), QFile::ReadOwner | QFile::ExeOwner));
    useFrontEnd(QStringLiteral("kdesu"), bin + QStringLiteral("/kdesu"));

    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    auto* lang = dialog.findChild<QComboBox*>(QStringLiteral("cmbLang"));
    QVERIFY(!itemTexts(lang).contains(kJapanese));

    // While the copy runs the main dialog is hidden and its event loop keeps turning.
    bool hiddenWhileRunning = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!QFileInfo::exists(record))
            return;
        watch.stop();
        hiddenWhileRunning = !dialog.isVisible();
        // Opening blocks until the front end reads: it is already on its way there.
        TestFiles::write(release, "go\n");
    });
    watch.start(10);
    MessageLog messages;
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
    QVERIFY(hiddenWhileRunning);
    QVERIFY(dialog.isVisible());
    QVERIFY(messages.texts.isEmpty());

    // kdesu hands its words to a shell: each one quoted.
    const QStringList args = QString::fromUtf8(TestFiles::read(record)).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(args.contains(QStringLiteral("'--updatelang'")), qPrintable(args.join(u' ')));
    QVERIFY(args.contains(QLatin1Char('\'') + QCoreApplication::applicationFilePath() + QLatin1Char('\'')));
    // The child starts with this interface language.
    QVERIFY(args.last() != QStringLiteral("'--updatelang'"));
    QVERIFY(args.last().size() > 2);
    // The lists come back with what the copy installed.
    QVERIFY(itemTexts(lang).contains(kJapanese));
    QCOMPARE(lang->currentText(), QStringLiteral("Deutsch"));
}

void TestUpdateEntry::asUserWithoutAFrontEndNothingRunsSilently()
{
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    CAuthentication::setFrontEndPaths(CAuthentication::FrontEndPaths());
    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    MessageLog messages;
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
    QCOMPARE(messages.titles, QStringList{QStringLiteral("Administrator Rights Required")});
    QVERIFY(messages.texts.first().contains(QStringLiteral("pkexec")));
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.findChild<CUpdateDialog*>());
}

// The desktop entry's "Update Languages" action starts "--updatelang" as the user: without
// the rights the language folder needs, the run hands the job to an elevated copy.
void TestUpdateEntry::asUserTheUpdateModeElevatesItself()
{
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    const QString bin = TestSandbox::instance()->root() + QStringLiteral("/bin-elevate");
    const QString record = TestSandbox::instance()->root() + QStringLiteral("/elevate-args");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(TestFiles::write(
        bin + QStringLiteral("/kdesu"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8()));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/kdesu"), QFile::ReadOwner | QFile::ExeOwner));
    useFrontEnd(QStringLiteral("kdesu"), bin + QStringLiteral("/kdesu"));
    const QString folder = opt() + QStringLiteral("/Lumipad/Languages");
    QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
    QVERIFY(TestFiles::write(folder, "not a folder"));
    const auto restore = qScopeGuard([folder] {
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".away"), folder);
    });

    CVuzorevoRozid dialog(nullptr, nullptr);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    MessageLog messages;
    dialog.UpdateLanguagesAndQuit();
    QVERIFY2(TestFiles::read(record).contains("'--updatelang'\n"), TestFiles::read(record).constData());
    QVERIFY(messages.titles.isEmpty());
    QCOMPARE(rejected.size(), 1);
}

// The main dialog is hidden while the elevated copy runs, so the password dialog is the only
// window: closing it must not end the running program (the next prompt, and the main dialog
// after the update, would be gone).
void TestUpdateEntry::asUserThePasswordDialogDoesNotEndTheProgram()
{
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    const QString bin = TestSandbox::instance()->root() + QStringLiteral("/bin-sudo");
    const QString record = TestSandbox::instance()->root() + QStringLiteral("/sudo-args");
    QVERIFY(QDir().mkpath(bin));
    // Asks with the prompt it is given, as sudo -S does, until it reads the right password, then
    // stands in for the copy.
    QVERIFY(TestFiles::write(bin + QStringLiteral("/sudo"),
                             QStringLiteral("#!/bin/sh\nprompt=\"$2\"\n"
                                            "while :; do printf '%s' \"$prompt\" >&2; read pw || exit 1\n"
                                            "[ \"$pw\" = right-one ] && break; echo 'Sorry, try again.' >&2; done\n"
                                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n")
                                 .arg(record)
                                 .toUtf8()));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/sudo"), QFile::ReadOwner | QFile::ExeOwner));
    useFrontEnd(QStringLiteral("sudo"), bin + QStringLiteral("/sudo"));

    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList answers{QStringLiteral("wrong-one"), QStringLiteral("right-one")};
    QStringList seen;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (auto* password = qobject_cast<CPasswordDialog*>(modal); password && !answers.isEmpty()) {
            seen << QStringLiteral("password");
            password->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(answers.takeFirst());
            password->accept();
        }
    });
    answerer.start(10);

    // Run by the application's own loop, as in the program: only then does a last closed window end it.
    bool stillRunning = false;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
        // A quit that the click set off is handled before this.
        QTimer::singleShot(0, &dialog, [&] {
            stillRunning = true;
            QCoreApplication::exit(0);
        });
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(stillRunning);
    QVERIFY(dialog.isVisible());
    QCOMPARE(seen, QStringList({QStringLiteral("password"), QStringLiteral("Incorrect password. Please try again."),
                                QStringLiteral("password")}));
    QVERIFY2(TestFiles::read(record).contains("--updatelang\n"), TestFiles::read(record).constData());
}

void TestUpdateEntry::asUserAFailedLaunchSaysSo_data()
{
    QTest::addColumn<QString>("frontEnd");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("said");
    // A narrow rule: sudo takes the password, then declines the command.
    QTest::newRow("sudo refuses the command")
        << "sudo"
        << "printf '%s' \"$2\" >&2; read pw; echo \"Sorry, user $(id -un) is not allowed to execute this.\" >&2; "
           "exit 1"
        << "is not allowed to execute this.";
    QTest::newRow("the front end crashes") << "pkexec"
                                           << "kill -SEGV $$"
                                           << "stopped unexpectedly";
    QTest::newRow("the front end refuses") << "pkexec"
                                           << "exit 127"
                                           << "ended with code 127";
    // The real sudo with the test account's rule, which does not name this program.
    QTest::newRow("the real sudo refuses the command") << "real sudo" << QString() << "is not allowed to execute";
}

// The main dialog comes back and says why, whatever stopped the elevated copy from running.
void TestUpdateEntry::asUserAFailedLaunchSaysSo()
{
    QFETCH(QString, frontEnd);
    QFETCH(QString, script);
    QFETCH(QString, said);
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    QString password = QStringLiteral("any");
    if (frontEnd == QLatin1String("real sudo")) {
        QFile source(QStringLiteral("/usr/local/libexec/zr-tests/zrtest-password"));
        if (!source.open(QIODevice::ReadOnly))
            QSKIP("no sudo set-up for the test account (tests/platform/setup-sudo-test.sh)");
        password = QString::fromUtf8(source.readAll()).trimmed();
        CAuthentication::FrontEndPaths paths;
        paths.sudo << QStringLiteral("/usr/bin/sudo");
        CAuthentication::setFrontEndPaths(paths);
    } else {
        const QString path = TestSandbox::instance()->root() + QStringLiteral("/bin-failing/") + frontEnd;
        QFile::remove(path);
        QVERIFY(TestFiles::write(path, QStringLiteral("#!/bin/sh\n%1\n").arg(script).toUtf8()));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
        useFrontEnd(frontEnd, path);
    }

    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Answers the password prompt, and notes each warning with whether the main dialog was back.
    QStringList titles;
    QStringList texts;
    bool visibleAtTheWarning = false;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            titles << box->windowTitle();
            texts << box->text();
            visibleAtTheWarning = dialog.isVisible();
            box->button(QMessageBox::Ok)->click();
        } else if (auto* prompt = qobject_cast<CPasswordDialog*>(modal)) {
            prompt->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(password);
            prompt->accept();
        }
    });
    answerer.start(10);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
    QCOMPARE(titles, QStringList{QStringLiteral("Administrator Rights Required")});
    QVERIFY2(texts.first().contains(said), qPrintable(texts.first()));
    QVERIFY(!texts.first().contains(password));
    QVERIFY(dialog.isVisible());
    QVERIFY(visibleAtTheWarning);
}

ZR_TEST_MAIN(TestUpdateEntry)
#include "tst_updateentry.moc"
