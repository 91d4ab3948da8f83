// The handwriting update dialog end to end: the demo installation, the demo download host
// served by nginx, the real downloader, and the tool itself as the install child.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "HostTree.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSandbox.h"
#include "app/CVuzorevoRozid.h"
#include "downloader/CQtDownloader2.h"
#include "hwr/CHWRManager.h"
#include "hwr/CHWRPackageInstaller.h"
#include "hwr/CUpdateDialog2.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/stat.h>

namespace {

// Root of the demo installation's handwriting folder inside the sandbox; every file check and
// snapshot in these tests is taken below it.
QString hwrFolder()
{
    return TestSandbox::instance()->root() + QStringLiteral("/opt/ZORVA Technologies/MyScript");
}

// Every entry below the handwriting folder with its contents.
QMap<QString, QByteArray> snapshot()
{
    // Tests compare a snapshot from before a failed or cancelled run with one taken after, so any
    // file added, removed or rewritten shows up as a difference.
    return TestFolders::snapshot(hwrFolder());
}

// "Language|Update type|ticked|enabled" per row.
QStringList rows(const CUpdateDialog2* dialog)
{
    // Column 0 holds a checkbox as a cell widget; columns 1 and 2 hold the language name and
    // update type as text items.
    const auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblTasks"));
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        // A row without a checkbox widget gives null here and prints as "-" and "disabled", the
        // same as an unticked, disabled box.
        const auto* check = qobject_cast<QCheckBox*>(table->cellWidget(r, 0));
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(table->item(r, 1)->text(), table->item(r, 2)->text(),
                        check && check->isChecked() ? QStringLiteral("ticked") : QStringLiteral("-"),
                        check && check->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    }
    return out;
}

// Ticks the first row whose name column equals name exactly. It requires an enabled box and
// requires that the click leaves it ticked, so calling it on a row that is already ticked fails. A
// failing QVERIFY or QFAIL returns only from this helper; the calling test keeps running with the
// failure recorded.
void tick(CUpdateDialog2* dialog, const QString& name)
{
    const auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblTasks"));
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 1)->text() == name) {
            auto* check = qobject_cast<QCheckBox*>(table->cellWidget(r, 0));
            QVERIFY(check && check->isEnabled());
            check->click();
            QVERIFY(check->isChecked());
            return;
        }
    }
    // Reached only when no row carries the name.
    QFAIL(qPrintable(QStringLiteral("no row %1").arg(name)));
}

QPushButton* mainButton(CUpdateDialog2* dialog)
{
    return dialog->findChild<QPushButton*>(QStringLiteral("btnMain"));
}

QString instruction(CUpdateDialog2* dialog)
{
    return dialog->findChild<QLabel*>(QStringLiteral("lblInstruction"))->text();
}

// Returns the first visible top-level update dialog. Tests use it where the main dialog creates
// the update dialog itself and no pointer is handed back.
CUpdateDialog2* findUpdateDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<CUpdateDialog2*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Recorded boxes read "title | text"; a successful install run ends with this box.
const QString kAllInstalled = QStringLiteral("Language Installation | All the updates were installed successfully.");

} // namespace

// Uses one nginx host, built once for the whole case, and a fresh demo installation for every
// test. Tests that need a differently shaped host lay out an extra area below the host root and
// point the local compatibility catalogue at that area.
class TestHwrUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkListAndInstallSharedPackage();
    void engineUpdateAsksForRestart_data();
    void engineUpdateAsksForRestart();
    void onlyTheCataloguesAreNewer();
    void untickedUpdatesAreOfferedAgainAfterTheSettingsRow();
    void corruptServerCatalogue_data();
    void corruptServerCatalogue();
    void missingPackage();
    void installChildFails_data();
    void installChildFails();
    void closingDuringDownloadCancelsIt();
    void stalledDownloadTimesOut();
    void brokenLocalCataloguesEndTheUpdateMode();
    void closingDuringInstallKeepsTheWindowResponsive_data();
    void closingDuringInstallKeepsTheWindowResponsive();
    void refusedDownloadSaysWhy();

private:
    // Document root that nginx serves; buildArea writes its areas below it.
    QString hostRoot() const { return m_host.path(); }
    // Lays out another host tree below <area>/ and returns its base URL.
    QString buildArea(const QString& area, HostTree::Spec spec);
    // Rewrites the local compatibility catalogue so that updates come from baseUrl.
    void pointLocalAt(const QString& baseUrl);
    // The dialog has no parent and is shown without blocking. Tests hold it in a QPointer because
    // it is deleted once it closes. cleanup deletes any dialog still left open.
    CUpdateDialog2* openDialog();
    // Presses "Check for updates"; the check runs to its end inside the click.
    void check(CUpdateDialog2* dialog);

    // The XXXXXX suffix becomes a unique name. The folder lives as long as the test object, so the
    // served tree lasts across all the tests.
    QTemporaryDir m_host{TestSandbox::instance()->root() + QStringLiteral("/host-XXXXXX")};
    // Started once in initTestCase and shared by every test, so its access log keeps growing
    // across tests.
    NginxServer m_nginx;
};

void TestHwrUpdate::initTestCase()
{
    // Without nginx, skipping initTestCase skips the whole case.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QVERIFY(m_host.isValid());
    // Extra server configuration: every URL below /slow/ is rate-limited to 16k.
    // closingDuringDownloadCancelsIt builds its area under that name so that its download is slow.
    QVERIFY2(m_nginx.start(hostRoot(), QStringLiteral("location /slow/ { limit_rate 16k; }")),
             qPrintable(m_nginx.error()));
    QString error;
    // The demo tree sits at the host root, and its catalogues name the server's own base URL.
    QVERIFY2(HostTree::build(hostRoot(), HostTree::demoSpec(m_nginx.baseUrl()), &error), qPrintable(error));
    // The install child is the tool itself, run with the installer option. Some data rows replace
    // it with /bin/sh, and init puts this back before each test.
    CUpdateDialog2::SetInstallProgram(QStringLiteral(ZR_APP_PATH),
                                      {QString::fromLatin1(CHWRPackageInstaller::kOption)});
}

void TestHwrUpdate::init()
{
    // The sandbox's own reset would empty TMPDIR, where nginx keeps its configuration.
    const QString root = TestSandbox::instance()->root();
    // Only these three sandbox folders are emptied, so TMPDIR and the nginx files in it survive.
    for (const QString& dir : {QStringLiteral("/opt"), QStringLiteral("/etc-xdg"), QStringLiteral("/home")})
        QVERIFY(QDir(root + dir).removeRecursively());
    QString demoError;
    // Lays down a fresh demo installation whose catalogues point at the running server.
    QVERIFY2(DemoInstall::run(root, m_nginx.baseUrl(), &demoError), qPrintable(demoError));
    // The manager is set up from the installed languages and then released again before any dialog
    // opens.
    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    CHWRManager::InitInstance(langs);
    CHWRManager::ReleaseInstance();
    // Undoes any SetInstallProgram that a data-driven test left behind.
    CUpdateDialog2::SetInstallProgram(QStringLiteral(ZR_APP_PATH),
                                      {QString::fromLatin1(CHWRPackageInstaller::kOption)});
}

void TestHwrUpdate::cleanup()
{
    // Deletes every update dialog still open, including those a failed test left behind, so that
    // findUpdateDialog and the box counts in the next test start clean.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CUpdateDialog2*>(w))
            delete w;
    }
    // Released after the dialogs are gone, matching the release that each test does before
    // reopening a dialog.
    CHWRManager::ReleaseInstance();
}

// Example: for area "slow" the base URL is the server's base URL followed by "slow/", and the tree
// is written to hostRoot()/slow. The spec's own baseUrl is replaced, so the catalogues in the area
// point into the area.
QString TestHwrUpdate::buildArea(const QString& area, HostTree::Spec spec)
{
    const QString base = m_nginx.baseUrl() + area + u'/';
    spec.baseUrl = base;
    QString error;
    // A failed build only logs a warning; the test then fails on its own later checks.
    if (!HostTree::build(hostRoot() + u'/' + area, spec, &error))
        qWarning() << error;
    return base;
}

void TestHwrUpdate::pointLocalAt(const QString& baseUrl)
{
    const QString path = hwrFolder() + QStringLiteral("/hwrcompatibility.xml");
    QString text = QString::fromUtf8(TestFiles::read(path));
    // Replaces every URL="..." attribute. chopped(1) drops the trailing slash, so a base ending in
    // "/merge/" is stored as "/merge".
    text.replace(QRegularExpression(QStringLiteral("URL=\"[^\"]*\"")),
                 QStringLiteral("URL=\"%1\"").arg(QString(baseUrl).chopped(1)));
    QVERIFY(TestFiles::write(path, text.toUtf8()));
    // The manager is released once the file on disk has changed.
    CHWRManager::ReleaseInstance();
}

CUpdateDialog2* TestHwrUpdate::openDialog()
{
    auto* dialog = new CUpdateDialog2(nullptr);
    dialog->show();
    return dialog;
}

void TestHwrUpdate::check(CUpdateDialog2* dialog)
{
    // Requires that the dialog is still in check mode, so calling this twice, or calling it after
    // an install, fails.
    QCOMPARE(mainButton(dialog)->text(), QStringLiteral("Check for updates"));
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
}

void TestHwrUpdate::checkListAndInstallSharedPackage()
{
    // Records the message boxes shown while it lives, as "title | text" strings in seen.
    MessageBoxes boxes;
    // Created on the heap because deleting it at the end of the test is itself checked for the
    // boxes it shows.
    auto* main = new CVuzorevoRozid(nullptr, nullptr);
    choose(main->findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    auto* hwList = main->findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    // Before the update the handwriting list has German but not the Swiss variant, which the
    // install adds.
    QVERIFY(itemTexts(hwList).contains(QStringLiteral("Deutsch")));
    QVERIFY(!itemTexts(hwList).contains(QStringLiteral("Deutsch (Schweiz)")));
    QSignalSpy mainFinished(main, &QDialog::finished);

    // As "--updatehwr" runs it: the dialog opens by itself and ends the main dialog.
    QVERIFY(QMetaObject::invokeMethod(main, "UpdateHWRAndQuit"));
    QPointer<CUpdateDialog2> dialog = findUpdateDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Handwriting Recognition Update"));
    QCOMPARE(instruction(dialog), QStringLiteral("To check for updates, click the Check for updates button."));
    // Spies are tied to the dialog; they are created before check and install so that they count
    // every emission.
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy failed(dialog.data(), &CUpdateDialog2::InstallFailed);
    QSignalSpy finished(dialog.data(), &QDialog::finished);

    check(dialog);
    QCOMPARE(
        instruction(dialog),
        QStringLiteral("The following updates are available.\nClick the Install button to install these updates."));
    QCOMPARE(mainButton(dialog)->text(), QStringLiteral("Install"));
    QVERIFY(mainButton(dialog)->isEnabled());
    // Six rows in the order the dialog lists them. Swiss and Austrian German are new languages,
    // and Italian is offered although it is not installed.
    const QStringList expected{
        QStringLiteral("German|Update|-|enabled"),
        QStringLiteral("German (Switzerland)|New Language|-|enabled"),
        QStringLiteral("German (Austria)|New Language|-|enabled"),
        QStringLiteral("English (US)|Update|-|enabled"),
        QStringLiteral("French|Update|-|enabled"),
        QStringLiteral("Italian|Not installed|-|enabled"),
    };
    QCOMPARE(rows(dialog), expected);
    // A check that succeeds shows no box.
    QVERIFY(boxes.seen.isEmpty());

    // Nothing ticked: nothing starts.
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    QTRY_VERIFY(
        boxes.contains(QStringLiteral("Handwriting Recognition Update | Please select at least one language.")));
    QVERIFY(mainButton(dialog)->isEnabled());

    // Native names swap in and the ticks stay.
    tick(dialog, QStringLiteral("German (Switzerland)"));
    tick(dialog, QStringLiteral("German (Austria)"));
    auto* native = dialog->findChild<QCheckBox*>(QStringLiteral("chkNativeNames"));
    native->click();
    // Indices 1 and 2 are the Swiss and Austrian rows; the tick set above survives the change of
    // names.
    QCOMPARE(rows(dialog).at(1), QStringLiteral("Deutsch (Schweiz)|New Language|ticked|enabled"));
    QCOMPARE(rows(dialog).at(2), QStringLiteral("Deutsch (\u00D6sterreich)|New Language|ticked|enabled"));
    native->click();
    // Switching back restores the English name and keeps the tick.
    QCOMPARE(rows(dialog).at(2), QStringLiteral("German (Austria)|New Language|ticked|enabled"));

    // Both German variants come from this one package.
    const QString packagePath = QStringLiteral("/linux/2.1.0.5/hwr_de_variants.zip");
    // The count is taken before the install because the shared server's log holds requests from
    // earlier tests.
    const qsizetype requestsBefore = m_nginx.accessLog().count(packagePath);
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.contains(kAllInstalled), 30000);
    // Install stays disabled after a run that succeeded.
    QVERIFY(!mainButton(dialog)->isEnabled());
    // The two languages share one package: downloaded and installed once.
    QCOMPARE(m_nginx.accessLog().count(packagePath), requestsBefore + 1);
    // Two emissions although only one package was installed. The first argument is the restart
    // flag that engineUpdateAsksForRestart sees as true; here no engine came.
    QCOMPARE(succeeded.size(), 2);
    QCOMPARE(succeeded.at(0).at(0).toBool(), false);
    QCOMPARE(failed.size(), 0);
    // Resources of both variants are in place after the single install.
    for (const char* file : {"de_CH/de_CH-ak-cur.res", "de_CH/de_CH-lk-text.res", "de_AT/de_AT-ak-cur.res"})
        QVERIFY2(QFileInfo::exists(hwrFolder() + QStringLiteral("/resources/") + QLatin1String(file)), file);
    // The local language catalogue now lists both new IDs.
    const QByteArray catalogue = TestFiles::read(hwrFolder() + QStringLiteral("/hwrlanguages.xml"));
    QVERIFY(catalogue.contains("ID=\"0807\""));
    QVERIFY(catalogue.contains("ID=\"0C07\""));

    // Close: accepted, since a package was installed; the main dialog ends with it and tells.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    // Accepted because something was installed. The runs below that install nothing close with
    // Rejected.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    // The dialog deletes itself after closing, which sets the QPointer to null.
    QTRY_VERIFY(!dialog);
    QCOMPARE(mainFinished.size(), 1);
    // The main dialog's notice has a title and empty text.
    QTRY_VERIFY(boxes.contains(QStringLiteral("Handwriting Recognition Language Updated | ")));

    // The main dialog offers the new languages.
    QVERIFY(itemTexts(hwList).contains(QStringLiteral("Deutsch (Schweiz)")));
    QVERIFY(itemTexts(hwList).contains(QStringLiteral("Deutsch (\u00D6sterreich)")));
    // Cleared so that only boxes shown while the main dialog is deleted remain.
    boxes.seen.clear();
    delete main;
    QVERIFY(boxes.seen.isEmpty()); // no engine was replaced: no restart question

    // A second check offers the rest, not what was installed.
    CHWRManager::ReleaseInstance();
    dialog = openDialog();
    check(dialog);
    // Indices 0, 3, 4 and 5 are German, English (US), French and Italian; the two German variants
    // just installed are gone.
    QCOMPARE(rows(dialog), (QStringList{expected.at(0), expected.at(3), expected.at(4), expected.at(5)}));
}

void TestHwrUpdate::engineUpdateAsksForRestart_data()
{
    // Each row gives the install child to use and says whether the engine file should appear
    // afterwards.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("engineInstalled");
    QTest::newRow("the tool, with a package that brings the engine")
        << QStringLiteral(ZR_APP_PATH) << QStringList{QString::fromLatin1(CHWRPackageInstaller::kOption)} << true;
    // The shell child installs nothing. The row shows that the child's exit status alone, not an
    // engine on disk, makes the dialog report a restart. The trailing "sh" becomes $0 for sh -c.
    QTest::newRow("a child that exits with 3010")
        << "/bin/sh" << QStringList{QStringLiteral("-c"), QStringLiteral("exit 3010"), QStringLiteral("sh")} << false;
}

void TestHwrUpdate::engineUpdateAsksForRestart()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, engineInstalled);
    CUpdateDialog2::SetInstallProgram(program, arguments);
    MessageBoxes boxes(QMessageBox::Cancel);
    {
        // A block scope, so the main dialog is destroyed at the closing brace; that is where the
        // restart question is expected.
        CVuzorevoRozid main(nullptr, nullptr);
        QVERIFY(QMetaObject::invokeMethod(&main, "UpdateHWRAndQuit"));
        QPointer<CUpdateDialog2> dialog = findUpdateDialog();
        QVERIFY(dialog);
        QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
        check(dialog);
        tick(dialog, QStringLiteral("English (US)"));
        QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.contains(kAllInstalled), 30000);
        // The English package brings a new engine: the child says a restart is needed.
        QCOMPARE(succeeded.size(), 2);
        QCOMPARE(succeeded.at(0).at(0).toBool(), true);
        // Only the tool row writes the engine library; the shell row leaves it absent, and the
        // read is compared with an empty array.
        QCOMPARE(TestFiles::read(hwrFolder() + QStringLiteral("/engine/libMyScriptHWR.so")),
                 engineInstalled ? QByteArray("recognition library 2.1.0.5\n") : QByteArray());
        dialog->close();
        QTRY_VERIFY(!dialog);
        // Cleared so the check below sees only what the main dialog's destruction shows.
        boxes.seen.clear();
    }
    // The question comes when the main dialog goes; nothing restarts whatever the answer.
    QVERIFY(boxes.contains(QStringLiteral("Handwriting Recognition | Handwriting Recognition need reboot to use the "
                                          "update version.\r\nDo you want to reboot now?")));
}

void TestHwrUpdate::onlyTheCataloguesAreNewer()
{
    HostTree::Spec spec = HostTree::demoSpec(QString());
    spec.handwriting.compatibilityXmlVersion = QStringLiteral("1.1");
    spec.handwriting.languages = {{QStringLiteral("0409"), QStringLiteral("en_US"), QStringLiteral("English (US)"),
                                   QStringLiteral("English (US)"), QStringLiteral("2.0.0.1"),
                                   QStringLiteral("hwr_en_us.zip")}};
    // The area is called "settings"; base is the URL that ends in "settings/".
    const QString base = buildArea(QStringLiteral("settings"), spec);
    pointLocalAt(base);
    // The host names another place for everything after its compatibility catalogue; the
    // local URL stays where updates come from, and stays in the stored catalogue.
    const QString served = hostRoot() + QStringLiteral("/settings/linux/hwrcompatibility.xml");
    // The served catalogue is rewritten after the build so that its URL points to a file: location
    // below the host root.
    QString hostile = QString::fromUtf8(TestFiles::read(served));
    hostile.replace(QRegularExpression(QStringLiteral("URL=\"[^\"]*\"")),
                    QStringLiteral("URL=\"file://%1/evil\"").arg(hostRoot()));
    QVERIFY(TestFiles::write(served, hostile.toUtf8()));
    const QString local = hwrFolder() + QStringLiteral("/hwrcompatibility.xml");
    // The local catalogue before the update, later compared with the .bak copy.
    const QByteArray before = TestFiles::read(local);

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    check(dialog);
    // The settings row alone, ticked and disabled, so the user cannot untick it.
    QCOMPARE(rows(dialog), QStringList{QStringLiteral("handwriting recognition Setting xml|Update|ticked|disabled")});
    // Nothing to tick, and Install goes ahead.
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    QTRY_VERIFY(boxes.contains(kAllInstalled));
    // Exactly one box, the success box.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(succeeded.size(), 1);
    // The previous local catalogue is kept beside the new one as .bak.
    QCOMPARE(TestFiles::read(local + QStringLiteral(".bak")), before);
    const QByteArray stored = TestFiles::read(local);
    // The stored catalogue carries the new version but keeps the local URL without its slash, as
    // pointLocalAt wrote it; no file: URL gets in.
    QVERIFY2(stored.contains("xmlVersion=\"1.1\""), stored.constData());
    QVERIFY2(stored.contains(QByteArray(QByteArray("URL=\"") + base.chopped(1).toUtf8() + '"')), stored.constData());
    QVERIFY(!stored.contains("file:"));
    dialog->close();
    // Rejected here, since no language package was installed.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TestHwrUpdate::untickedUpdatesAreOfferedAgainAfterTheSettingsRow()
{
    HostTree::Spec spec = HostTree::demoSpec(QString());
    // A newer language catalogue on the host adds the settings row to the ordinary offers.
    spec.handwriting.languagesXmlVersion = QStringLiteral("1.1");
    pointLocalAt(buildArea(QStringLiteral("merge"), spec));

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    check(dialog);
    const QStringList first = rows(dialog);
    // Six language rows, with the settings row last.
    QCOMPARE(first.size(), 7);
    QCOMPARE(first.last(), QStringLiteral("handwriting recognition Setting xml|Update|ticked|disabled"));
    tick(dialog, QStringLiteral("German (Switzerland)"));
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.contains(kAllInstalled), 30000);
    dialog->close();
    QTRY_VERIFY(!dialog);

    // The updates left unticked, nothing installed in this run, and no settings row.
    CHWRManager::ReleaseInstance();
    dialog = openDialog();
    check(dialog);
    // Of the first seven rows, index 1 (installed), index 2 (a new language left unticked) and
    // index 6 (settings, now current) are gone. German, English (US), French and Italian stay.
    QCOMPARE(rows(dialog), (QStringList{first.at(0), first.at(3), first.at(4), first.at(5)}));
    // Installed here and not on the server: still listed.
    QVERIFY(TestFiles::read(hwrFolder() + QStringLiteral("/hwrlanguages.xml")).contains("Code=\"en_GB\""));
}

void TestHwrUpdate::corruptServerCatalogue_data()
{
    // Paths relative to the area; one row per catalogue the check downloads.
    QTest::addColumn<QString>("file");
    QTest::newRow("compatibility catalogue") << "linux/hwrcompatibility.xml";
    QTest::newRow("language catalogue") << "linux/v2/hwrlanguages.xml";
}

void TestHwrUpdate::corruptServerCatalogue()
{
    QFETCH(QString, file);
    // Each row gets its own area, for example "corrupt-compatibility-catalogue", so the file
    // altered in one row never reaches the other.
    const QString area = QStringLiteral("corrupt-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    pointLocalAt(buildArea(area, HostTree::demoSpec(QString())));
    // A truncated document overwrites the served file after the build.
    QVERIFY(TestFiles::write(hostRoot() + u'/' + area + u'/' + file, "<HWRLanguages xmlVersion=\"1.0\"><Lang"));

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    check(dialog);
    // Exactly one box; the check stops there.
    QTRY_COMPARE(boxes.seen.size(), 1);
    const QString name = QFileInfo(file).fileName();
    // The message names the downloaded copy's path in the sandbox temp folder, which ends in the
    // file's own name.
    QVERIFY2(boxes.seen.at(0).startsWith(QStringLiteral("Download Error | ") + TestSandbox::instance()->tempDir()),
             qPrintable(boxes.seen.at(0)));
    QVERIFY2(boxes.seen.at(0).endsWith(u'/' + name + QStringLiteral("\r\nis corrupted.")),
             qPrintable(boxes.seen.at(0)));
    // After the failure the table is empty, Install is disabled and the busy cursor is gone.
    QCOMPARE(rows(dialog), QStringList());
    QVERIFY(!mainButton(dialog)->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void TestHwrUpdate::missingPackage()
{
    pointLocalAt(buildArea(QStringLiteral("missing"), HostTree::demoSpec(QString())));
    // Italian's package is removed, so the server answers 404 for it.
    QVERIFY(QFile::remove(hostRoot() + QStringLiteral("/missing/linux/2.1.0.5/hwr_it_it.zip")));
    const QMap<QString, QByteArray> before = snapshot();

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    check(dialog);
    tick(dialog, QStringLiteral("Italian"));
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    // The 404 ends the run with one box that names the package and the HTTP status.
    QTRY_COMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen.at(0).startsWith(QStringLiteral("Language Installation | While downloading ")),
             qPrintable(boxes.seen.at(0)));
    QVERIFY2(boxes.seen.at(0).contains(QStringLiteral("hwr_it_it.zip,\r\nan error occurred: HTTP: 404")),
             qPrintable(boxes.seen.at(0)));
    QCOMPARE(succeeded.size(), 0);
    // The handwriting folder is unchanged after the failed download.
    QCOMPARE(snapshot(), before);
    dialog->close();
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TestHwrUpdate::installChildFails_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Exit codes 1 and 2 are reported with their code.
    QTest::newRow("exits with 1") << "/bin/sh"
                                  << QStringList{QStringLiteral("-c"), QStringLiteral("exit 1"), QStringLiteral("sh")}
                                  << "The installation didn't succeed (exit code 1). Start the installation again.";
    QTest::newRow("exits with 2") << "/bin/sh"
                                  << QStringList{QStringLiteral("-c"), QStringLiteral("exit 2"), QStringLiteral("sh")}
                                  << "The installation didn't succeed (exit code 2). Start the installation again.";
    // The shell sends SIGSEGV to itself through $$; a crash and a program that cannot start share
    // the generic message.
    QTest::newRow("crashes") << "/bin/sh"
                             << QStringList{QStringLiteral("-c"), QStringLiteral("kill -SEGV $$"), QStringLiteral("sh")}
                             << "An error occurred. Start the installation again.";
    QTest::newRow("cannot start") << "/nonexistent/installer" << QStringList{}
                                  << "An error occurred. Start the installation again.";
}

void TestHwrUpdate::installChildFails()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CUpdateDialog2::SetInstallProgram(program, arguments);
    const QMap<QString, QByteArray> before = snapshot();
    // The counter is taken before the run; the shared server's log holds earlier tests' requests.
    const qsizetype frenchBefore = m_nginx.accessLog().count(QStringLiteral("hwr_fr_fr.zip"));

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy failed(dialog.data(), &CUpdateDialog2::InstallFailed);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    check(dialog);
    tick(dialog, QStringLiteral("German"));
    tick(dialog, QStringLiteral("French"));
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    // Up to 20 s for German to download and its child to fail.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    // The signal carries the same text that the box then shows under the title "Language
    // Installation".
    QCOMPARE(failed.at(0).at(0).toString(), message);
    QTRY_COMPARE(boxes.seen, QStringList{QStringLiteral("Language Installation | ") + message});
    // Processing stops at the failure: French is not attempted, nothing counts as installed.
    QCOMPARE(succeeded.size(), 0);
    QCOMPARE(m_nginx.accessLog().count(QStringLiteral("hwr_fr_fr.zip")), frenchBefore);
    // German was downloaded and its child ran, yet the folder is unchanged.
    QCOMPARE(snapshot(), before);
    dialog->close();
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TestHwrUpdate::closingDuringDownloadCancelsIt()
{
    // The area is named "slow", so its URLs fall under the /slow/ location that initTestCase
    // rate-limits. 4 << 20 = 4 194 304 bytes at 16 384 bytes/s takes 256 s.
    pointLocalAt(buildArea(QStringLiteral("slow"), HostTree::demoSpec(QString())));
    // A package of 4 MB at 16 kB/s would take minutes.
    QByteArray big(4 << 20, '\0');
    // Fills the zero buffer with a varying byte pattern before it replaces Italian's package.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    QVERIFY(TestFiles::write(hostRoot() + QStringLiteral("/slow/linux/2.1.0.5/hwr_it_it.zip"), big));
    const QMap<QString, QByteArray> before = snapshot();

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    check(dialog);
    tick(dialog, QStringLiteral("Italian"));
    auto* progress = dialog->findChild<QProgressBar*>(QStringLiteral("prgDownload"));
    // Times the whole run, to show that closing the dialog ended the download long before its 256
    // s.
    QElapsedTimer clock;
    clock.start();
    // The click returns only once the download ends; close the dialog while it runs.
    QTimer::singleShot(0, dialog, [&] {
        QTRY_VERIFY(progress->isVisible() && progress->value() > 0);
        QCOMPARE(progress->maximum(), big.size());
        QVERIFY(progress->text().contains(QStringLiteral(" of ")));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QTRY_VERIFY(!dialog);
    QVERIFY2(clock.elapsed() < 20000, "the download was not cancelled");
    QCOMPARE(succeeded.size(), 0);
    // A cancel caused by closing shows no box at all.
    QCOMPARE(boxes.seen, QStringList());
    QCOMPARE(snapshot(), before);
    // The downloader and its folder went with the dialog.
    QVERIFY(!QFileInfo::exists(TestSandbox::instance()->tempDir() +
                               QStringLiteral("/ZORVA Technologies/ZORVA Vuzorevo Rozid/Downloads")));
}

void TestHwrUpdate::stalledDownloadTimesOut()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    // Every request gets the same scripted response: a body of 1000 'x' with dropAfter 10 and
    // stall set.
    server.setHandler([](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response r = ScriptedHttpServer::Response::ok(QByteArray(1000, 'x'));
        r.dropAfter = 10;
        r.stall = true;
        return r;
    });
    // The local catalogue points at this server, so the first download of the check, the settings
    // catalogue, meets the scripted response.
    pointLocalAt(server.url(QStringLiteral("/")));

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    // The time limit is set on the downloader for this dialog before the check starts.
    CQtDownloader2::getInstance(dialog)->SetTimeLimit(300);
    check(dialog);
    QTRY_COMPARE(boxes.seen.size(), 1);
    // The text ends in two spaces.
    QCOMPARE(boxes.seen.at(0), QStringLiteral("Language Installation | The download of handwriting recognition "
                                              "Setting xml timed out.  "));
    // The busy cursor is restored after the timeout too.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    dialog->close();
    QTRY_VERIFY(!dialog);
    // Drops the connections that the stalled responses still hold.
    server.closeAll();
}

void TestHwrUpdate::brokenLocalCataloguesEndTheUpdateMode()
{
    // A well-formed but empty language catalogue.
    QVERIFY(TestFiles::write(hwrFolder() + QStringLiteral("/hwrlanguages.xml"), "<HWRLanguages xmlVersion=\"1.0\"/>"));
    MessageBoxes boxes;
    CVuzorevoRozid main(nullptr, nullptr);
    QSignalSpy rejected(&main, &QDialog::rejected);
    QVERIFY(QMetaObject::invokeMethod(&main, "UpdateHWRAndQuit"));
    // The main dialog is rejected inside the call, and no update dialog was opened.
    QCOMPARE(rejected.size(), 1);
    QVERIFY(!findUpdateDialog());
    QCOMPARE(boxes.seen,
             QStringList{QStringLiteral("Installation Error | Handwriting Recognition settings files are corrupted. "
                                        "Please reinstall Vuzorevo Rozid.")});
}

void TestHwrUpdate::closingDuringInstallKeepsTheWindowResponsive_data()
{
    QTest::addColumn<bool>("childEnds");
    QTest::addColumn<int>("result");
    // When the child ends within the grace time the dialog closes Accepted; when it hangs past the
    // grace time it closes Rejected.
    QTest::newRow("the install ends") << true << int(QDialog::Accepted);
    QTest::newRow("the install hangs past the grace time") << false << int(QDialog::Rejected);
}

void TestHwrUpdate::closingDuringInstallKeepsTheWindowResponsive()
{
    QFETCH(bool, childEnds);
    QFETCH(int, result);
    // An install child that says it has started and then waits for the test to let it end.
    const QString started = TestSandbox::instance()->root() + QStringLiteral("/install-started");
    const QString release = TestSandbox::instance()->root() + QStringLiteral("/install-release");
    QFile::remove(started);
    QFile::remove(release);
    // Reading a FIFO blocks until someone writes to it, so the child waits exactly until the test
    // writes.
    QVERIFY(::mkfifo(QFile::encodeName(release).constData(), 0600) == 0);
    // The child touches the marker, then blocks on the FIFO until released.
    CUpdateDialog2::SetInstallProgram(QStringLiteral("/bin/sh"),
                                      {QStringLiteral("-c"),
                                       QStringLiteral("touch '%1'; read line < '%2'").arg(started, release),
                                       QStringLiteral("sh")});
    // Long enough never to matter when the child ends; short for the row where it hangs.
    CUpdateDialog2::SetInstallGraceMs(childEnds ? 60000 : 300);
    // Restores the grace time on every way out of the test, including an early return from a
    // failed check.
    const auto restore = qScopeGuard([] { CUpdateDialog2::SetInstallGraceMs(60000); });

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    check(dialog);
    tick(dialog, QStringLiteral("French"));
    QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
    // The marker proves the child is running before Close is pressed.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 20000);

    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btnClose"));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(close, Qt::LeftButton);
    // The click returned at once: nothing waited for the child on this thread.
    QVERIFY2(clock.elapsed() < 2000, "the close waited for the install");
    // The dialog stays open until the child is done, and it explains why.
    QVERIFY(dialog->isVisible());
    QCOMPARE(finished.size(), 0);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
             QStringLiteral("The installation is finishing. This window closes when it is done."));
    // All five controls are disabled while the dialog waits for the child.
    for (const char* name : {"btnClose", "btnMain", "btnProxy", "tblTasks", "chkNativeNames"})
        QVERIFY2(!dialog->findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
    // Escape or the window's close box again changes nothing.
    dialog->close();
    QVERIFY(dialog->isVisible());

    // The event loop keeps turning meanwhile.
    QTimer timer;
    QSignalSpy ticks(&timer, &QTimer::timeout);
    timer.start(10);
    // Returns true at the first tick, proving events are still being processed while the child
    // runs.
    QVERIFY(ticks.wait(5000));
    // Only the row where the child ends releases it: writing to the FIFO completes read and the
    // shell exits. In the other row the 300 ms grace time runs out first.
    if (childEnds) {
        QCOMPARE(finished.size(), 0);
        QVERIFY(TestFiles::write(release, "go\n"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    // Accepted when the child ended, Rejected when the grace time ran out.
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QCOMPARE(succeeded.size(), childEnds ? 1 : 0);
    QTRY_VERIFY(!dialog);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(boxes.seen, QStringList());
}

// The facade runs one download at a time; a second is refused without a result of its own.
void TestHwrUpdate::refusedDownloadSaysWhy()
{
    ScriptedHttpServer stalled;
    QVERIFY(stalled.listen());
    // Same stalling response as in stalledDownloadTimesOut, so the download of /other.zip keeps
    // the downloader busy.
    stalled.setHandler([](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response r = ScriptedHttpServer::Response::ok(QByteArray(1000, 'x'));
        r.dropAfter = 10;
        r.stall = true;
        return r;
    });

    MessageBoxes boxes;
    QPointer<CUpdateDialog2> dialog = openDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    // The check succeeds: the facade's last result is "200 OK".
    check(dialog);
    tick(dialog, QStringLiteral("Italian"));
    // The same downloader the dialog uses.
    CQtDownloader2* downloader = CQtDownloader2::getInstance(dialog);
    bool other = false;
    // The outer timer starts a synchronous download of /other.zip that blocks in its own loop. The
    // inner timer, queued first, runs inside that loop: it presses Install while the download
    // holds the downloader, then cancels the download so the synchronous call returns.
    QTimer::singleShot(0, dialog, [&] {
        // Install is pressed while someone else's download holds the facade.
        QTimer::singleShot(0, dialog, [&] {
            QTest::mouseClick(mainButton(dialog), Qt::LeftButton);
            downloader->cancelDownload();
        });
        other = downloader->startSyncDownloadSaveFile(QUrl(stalled.url(QStringLiteral("/other.zip"))), nullptr);
    });
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 20000);
    QCOMPARE(boxes.seen.at(0), QStringLiteral("Language Installation | Another download is still running. Try again "
                                              "when it has finished."));
    // The cancelled synchronous call returned true.
    QTRY_VERIFY(other);
    // The refused call did not relabel the download that held the facade.
    QVERIFY2(downloader->errorString().contains(QStringLiteral("/other.zip")), qPrintable(downloader->errorString()));
    QCOMPARE(succeeded.size(), 0);
    // The refused Install left no busy cursor behind.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    dialog->close();
    QTRY_VERIFY(!dialog);
    stalled.closeAll();
}

ZR_TEST_MAIN(TestHwrUpdate)
#include "tst_hwrupdate.moc"
