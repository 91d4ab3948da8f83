// "--updatelang" and "--updatehwr" run through the program's own entry point as an ordinary user:
// the job goes to an elevated copy (a recording front end here) and the program quits without
// the main dialog, never shown in these modes, ever becoming visible.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/AppMain.h"
#include "platform/CAuthentication.h"

#include <QtTest>
#include <QtWidgets>

#include <cstdlib>
#include <unistd.h>

namespace {

int g_mainDialogShows = 0;
int g_mainDialogEvents = 0;

// Installed on every application object as it is made (the entry point makes its own).
class ShowCounter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->inherits("CVuzorevoRozid")) {
            ++g_mainDialogEvents;
            if (event->type() == QEvent::Show)
                ++g_mainDialogShows;
        }
        return false;
    }
};

void watchNewApplication()
{
    qApp->installEventFilter(new ShowCounter(qApp));
}

int run(const QString& command)
{
    return std::system(QFile::encodeName(command).constData());
}

} // namespace

class TestUpdateModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainDialogNeverShows_data();
    void mainDialogNeverShows();
    void cleanup();

private:
    QString root() const { return TestSandbox::instance()->root(); }
};

void TestUpdateModes::initTestCase()
{
    if (::geteuid() == 0)
        QSKIP("root runs the update itself");
    qAddPreRoutine(watchNewApplication);
}

void TestUpdateModes::cleanup()
{
    CAuthentication::resetFrontEndPaths();
    run(QStringLiteral("chmod -R u+w '%1/opt' 2>/dev/null").arg(root()));
}

void TestUpdateModes::mainDialogNeverShows_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("languages") << "--updatelang";
    QTest::newRow("handwriting") << "--updatehwr";
}

void TestUpdateModes::mainDialogNeverShows()
{
    QFETCH(QString, mode);
    const QString source = QString::fromLocal8Bit(qgetenv("ZR_SOURCE_DIR"));
    const QString build = QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR"));
    run(QStringLiteral("rm -rf '%1/opt'").arg(root()));
    QCOMPARE(run(QStringLiteral("sh '%1/scripts/demo-install.sh' '%2' '%3' >/dev/null").arg(source, root(), build)), 0);
    // Installed for another account, as a real installation is: this user cannot write there.
    QCOMPARE(run(QStringLiteral("chmod -R a-w '%1/opt'").arg(root())), 0);

    // A stand-in for pkexec, which hands the copy its arguments as they are; front ends are
    // taken from fixed places only, so it is put there through the launcher's test hook.
    const QString bin = root() + QStringLiteral("/bin-") + QString::fromLatin1(QTest::currentDataTag());
    const QString record = bin + QStringLiteral("/args");
    QVERIFY(TestFiles::write(
        bin + QStringLiteral("/pkexec"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8()));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/pkexec"), QFile::ReadOwner | QFile::ExeOwner));
    CAuthentication::FrontEndPaths paths;
    paths.pkexec << bin + QStringLiteral("/pkexec");
    CAuthentication::setFrontEndPaths(paths, ::geteuid());

    g_mainDialogShows = 0;
    g_mainDialogEvents = 0;
    QByteArray program = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    QByteArray option = mode.toLatin1();
    char* argv[] = {program.data(), option.data(), nullptr};
    QCOMPARE(VuzorevoRozidMain(2, argv), 0);

    // The copy was asked to do the job, and the program ended without a window of its own.
    QVERIFY2(TestFiles::read(record).contains(QByteArray(option + '\n')), TestFiles::read(record).constData());
    // The filter did see the main dialog.
    QVERIFY(g_mainDialogEvents > 0);
    QCOMPARE(g_mainDialogShows, 0);
}

ZR_TEST_MAIN_NOAPP(TestUpdateModes)
#include "tst_updatemodes.moc"
