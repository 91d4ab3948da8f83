// Both update dialogs against a signed demo host (nginx) with the maker's key installed
// beside the machine-wide settings: what verifies installs, and anything altered after
// signing is refused with one warning and nothing on disk changed.
#include "DialogHelpers.h"
#include "HostTree.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "hwr/CHWRManager.h"
#include "hwr/CHWRPackageInstaller.h"
#include "hwr/CUpdateDialog2.h"
#include "registry/ZORVAAppManager.h"
#include "updates/CUpdateDialog.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/stat.h>

namespace {

QString root()
{
    return TestSandbox::instance()->root();
}

QString opt()
{
    return root() + QStringLiteral("/opt/ZORVA Technologies");
}

// Every file below folder with its contents.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to folder. Directories are recorded as "<dir>", so a folder created or
        // removed also shows up as a difference.
        out[QDir(folder).relativeFilePath(path)] = QFileInfo(path).isDir() ? "<dir>" : TestFiles::read(path);
    }
    return out;
}

// Toggles one bit of the middle byte; for a 1000-byte file that is byte 500. The empty check comes
// first, so the index always exists.
void flipAByte(const QString& path)
{
    QByteArray bytes = TestFiles::read(path);
    QVERIFY2(!bytes.isEmpty(), qPrintable(path));
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    QVERIFY(TestFiles::write(path, bytes));
}

// The warning expected for a file whose signature or checksum does not match, quoted with its full
// URL.
QString refusal(const QString& url)
{
    return QStringLiteral("The update file %1 could not be verified, so it was not installed.").arg(url);
}

// The refused file in the download folder, side files for resuming included.
QStringList keptOf(const QString& url)
{
    // Uses the download folder of the downloader singleton.
    const QDir folder = CQtDownloader2::getInstance(nullptr)->downloadFolder();
    // Matches the file's name followed by anything, so files stored beside it under longer names
    // count too.
    return folder.entryList({QUrl(url).fileName() + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
}

// Everything but the product catalogues, which a verified newer one may replace.
QMap<QString, QByteArray> withoutCatalogues(QMap<QString, QByteArray> files)
{
    // Drops every key ending in "languages.xml", including the handwriting folder's
    // hwrlanguages.xml.
    files.removeIf([](const QMap<QString, QByteArray>::iterator& it) { return it.key().endsWith(u"languages.xml"); });
    return files;
}

} // namespace

// The signing key is made once for the case. Each test gets a freshly built and signed host, a new
// nginx, a demo installation and the maker's public keyring in the machine-wide settings, then
// alters one served file after signing.
class TestSignedUpdates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void packsFromASignedHostInstall();
    void alteredPackIsRefusedAndEarlierPacksStay();
    void alteredCatalogueOffersNothing_data();
    void alteredCatalogueOffersNothing();
    void handwritingFromASignedHostInstalls();
    void alteredHandwritingPackageIsRefused();
    void alteredHandwritingCatalogueIsRefused();

private:
    // Document root for nginx; init rebuilds and re-signs it for every test.
    QString host() const { return root() + QStringLiteral("/host"); }
    QString hwrFolder() const { return opt() + QStringLiteral("/MyScript"); }
    CUpdateDialog2* openHwrDialog();
    static void tickHwr(CUpdateDialog2* dialog, const QString& name);

    // Held by pointer because init must create the server after the sandbox reset has emptied its
    // configuration folder, and cleanup destroys it.
    std::unique_ptr<NginxServer> m_nginx;
    // Key folder used for signing and exporting; stopAgent is called on it at the end of the case.
    QString m_keys;
    // Filled by makeSigningKey; names the key for signing and export.
    QString m_fingerprint;
};

void TestSignedUpdates::initTestCase()
{
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    // Both gpg tools are looked up at fixed paths; without them the whole case is skipped.
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/gpg")) || !QFileInfo::exists(QStringLiteral("/usr/bin/gpgv")))
        QSKIP("gpg and gpgv are not installed");
    m_keys = root() + QStringLiteral("/k");
    QString error;
    QVERIFY2(HostTree::makeSigningKey(m_keys, QStringLiteral("Maker"), &m_fingerprint, &error), qPrintable(error));
    // Called once for the whole case.
    CQtDownloader2::InstallCatalogueReader();
}

void TestSignedUpdates::cleanupTestCase()
{
    HostTree::stopAgent(m_keys);
}

void TestSignedUpdates::init()
{
    TestSandbox::instance()->reset();
    // Removes the previous installation and the previous host tree.
    for (const QString& dir : {QStringLiteral("/opt"), QStringLiteral("/host")})
        QVERIFY(QDir(root() + dir).removeRecursively());
    QVERIFY(QDir().mkpath(host()));
    // After the reset, which empties the folder of nginx's configuration and logs.
    m_nginx = std::make_unique<NginxServer>();
    QVERIFY2(m_nginx->start(host()), qPrintable(m_nginx->error()));
    QString error;
    // Signed after building, so every file served is covered, and anything a test changes
    // afterwards no longer matches.
    QVERIFY2(HostTree::build(host(), HostTree::demoSpec(m_nginx->baseUrl()), &error), qPrintable(error));
    QVERIFY2(HostTree::sign(host(), m_keys, m_fingerprint, &error), qPrintable(error));

    QProcess demo;
    // The demo installation runs as a shell script taken from the source tree, given the sandbox
    // root, the build folder and the server URL.
    demo.start(QStringLiteral("sh"),
               {QString::fromLocal8Bit(qgetenv("ZR_SOURCE_DIR")) + QStringLiteral("/scripts/demo-install.sh"), root(),
                QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR")), m_nginx->baseUrl()});
    QVERIFY(demo.waitForFinished(30000));
    QVERIFY2(demo.exitCode() == 0, demo.readAllStandardError().constData());
    // The public keyring is placed in the machine-wide settings folder and made readable to all.
    const QString keyring =
        TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies/trusted.gpg");
    QVERIFY2(HostTree::exportKeyring(m_keys, m_fingerprint, keyring, &error), qPrintable(error));
    QVERIFY(::chmod(QFile::encodeName(keyring).constData(), 0644) == 0);

    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    CHWRManager::InitInstance(langs);
    CHWRManager::ReleaseInstance();
    // Resets the install child to the tool itself with the installer option.
    CUpdateDialog2::SetInstallProgram(QStringLiteral(ZR_APP_PATH),
                                      {QString::fromLatin1(CHWRPackageInstaller::kOption)});
}

void TestSignedUpdates::cleanup()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CUpdateDialog2*>(w))
            delete w;
    }
    CHWRManager::ReleaseInstance();
    // Frees the downloader singleton, so the next test's dialogs start with a new one.
    CQtDownloader2::freeInstance();
    // The server object is destroyed last, after the dialogs that used it are gone.
    m_nginx.reset();
}

CUpdateDialog2* TestSignedUpdates::openHwrDialog()
{
    auto* dialog = new CUpdateDialog2(nullptr);
    dialog->show();
    return dialog;
}

// Unlike tick in the other test file, this does not check that the box ended ticked.
void TestSignedUpdates::tickHwr(CUpdateDialog2* dialog, const QString& name)
{
    const auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblTasks"));
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 1)->text() == name) {
            auto* check = qobject_cast<QCheckBox*>(table->cellWidget(r, 0));
            QVERIFY(check && check->isEnabled());
            check->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row %1").arg(name)));
}

void TestSignedUpdates::packsFromASignedHostInstall()
{
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    MessageLog messages;
    // The first click checks; Updates() is filled as soon as the click returns. The second click
    // installs.
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(dialog.Updates().size(), 7);
    QVERIFY(messages.texts.isEmpty());
    QTest::mouseClick(action, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts, QStringList{QStringLiteral("All the updates were installed successfully.")});
    QVERIFY(TestFiles::read(opt() + QStringLiteral("/Lumipad/Languages/ar_SA.xml")).contains("value=\"3.1.0.4\""));
    // Every file came with its folder's list and signature, each folder's fetched once.
    const QString log = m_nginx->requestLog();
    QCOMPARE(log.count(QStringLiteral("GET /languages/lumipad/SHA256SUMS HTTP")), 1);
    QCOMPARE(log.count(QStringLiteral("GET /languages/lumipad/SHA256SUMS.gpg HTTP")), 1);
    QCOMPARE(log.count(QStringLiteral("GET /languages/SHA256SUMS HTTP")), 1);
}

void TestSignedUpdates::alteredPackIsRefusedAndEarlierPacksStay()
{
    // Lumipad's packs go in the order German, French, Arabic, Japanese.
    const QString packPath = QStringLiteral("languages/lumipad/arabic_3_1_4.tar.gz");
    // Only Arabic's pack is altered; German and French, before it in the order, still verify.
    flipAByte(host() + u'/' + packPath);
    const QString lumipad = opt() + QStringLiteral("/Lumipad/Languages");
    const QMap<QString, QByteArray> arabicBefore = snapshot(lumipad + QStringLiteral("/ar_SA"));
    const QByteArray arabicStatus = TestFiles::read(lumipad + QStringLiteral("/ar_SA.xml"));

    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    // LanguagePacksUpdated fires once even though the run stopped partway.
    QSignalSpy updated(&dialog, &CUpdateDialog::LanguagePacksUpdated);
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    MessageLog messages;
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(dialog.Updates().size(), 7);
    QTest::mouseClick(action, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts.first(), refusal(m_nginx->baseUrl() + packPath));
    // The status line shows the same refusal as the box.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(), messages.texts.first());

    // What came before stays installed; the refused pack changed nothing and is gone.
    QVERIFY(TestFiles::read(lumipad + QStringLiteral("/de_DE.xml")).contains("value=\"3.1.0.9\""));
    QVERIFY(TestFiles::read(lumipad + QStringLiteral("/fr_FR.xml")).contains("value=\"3.1.0.12\""));
    QCOMPARE(TestFiles::read(lumipad + QStringLiteral("/ar_SA.xml")), arabicStatus);
    QCOMPARE(snapshot(lumipad + QStringLiteral("/ar_SA")), arabicBefore);
    // Japanese, which comes after Arabic, was never reached.
    QVERIFY(!QFileInfo::exists(lumipad + QStringLiteral("/ja_JP.xml")));
    // Neither the refused pack nor any file stored beside it stays in the download folder.
    QCOMPARE(keptOf(m_nginx->baseUrl() + packPath), QStringList());
    QCOMPARE(updated.size(), 1);
    // Nothing more follows, no success message above all.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages.texts.size(), 1);
}

void TestSignedUpdates::alteredCatalogueOffersNothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("listOnly"); // alter SHA256SUMS instead, after signing

    QTest::newRow("product catalogue") << QStringLiteral("languages/lumipad/languages.xml") << false;
    QTest::newRow("compatibility document") << QStringLiteral("languages/compatibility.xml") << false;
    QTest::newRow("latest-versions document") << QStringLiteral("languages/lumipad_latest.xml") << false;
    // Here the catalogue is untouched; only its entry in the signed list is renamed, so the list
    // no longer matches its signature.
    QTest::newRow("SHA256SUMS of the catalogue's folder") << QStringLiteral("languages/lumipad/languages.xml") << true;
}

void TestSignedUpdates::alteredCatalogueOffersNothing()
{
    QFETCH(QString, file);
    QFETCH(bool, listOnly);
    if (listOnly) {
        // The list sits in the same folder as the catalogue.
        const QString list = QFileInfo(host() + u'/' + file).path() + QStringLiteral("/SHA256SUMS");
        QVERIFY(TestFiles::write(list, TestFiles::read(list).replace("  languages.xml", "  language5.xml")));
    } else {
        flipAByte(host() + u'/' + file);
    }
    const QMap<QString, QByteArray> before = snapshot(opt());

    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    MessageLog messages;
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnAction")), Qt::LeftButton);
    // Refused during the check; the box is already there when the click returns.
    QCOMPARE(messages.texts.size(), 1);
    QCOMPARE(messages.texts.first(), refusal(m_nginx->baseUrl() + file));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblInstruction"))->text(),
             QStringLiteral("No updates are available."));
    QVERIFY(dialog.Updates().isEmpty());
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("btnAction"))->text(), QStringLiteral("Check for updates"));
    // No status file or pack changed; the refused catalogue did not replace the local one.
    QCOMPARE(withoutCatalogues(snapshot(opt())), withoutCatalogues(before));
    // For the two rows about the product catalogue, the local copy that withoutCatalogues left out
    // is compared on its own.
    if (file.endsWith(u"/languages.xml")) {
        const QString local = opt() + QStringLiteral("/Lumipad/Languages/languages.xml");
        QCOMPARE(TestFiles::read(local), before.value(QStringLiteral("Lumipad/Languages/languages.xml")));
    }
}

void TestSignedUpdates::handwritingFromASignedHostInstalls()
{
    MessageLog messages;
    QPointer<CUpdateDialog2> dialog = openHwrDialog();
    // The first click checks, and the button turns into Install.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
    QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("btnMain"))->text(), QStringLiteral("Install"));
    QVERIFY(messages.texts.isEmpty());
    tickHwr(dialog, QStringLiteral("Italian"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts, QStringList{QStringLiteral("All the updates were installed successfully.")});
    QVERIFY(QFileInfo::exists(hwrFolder() + QStringLiteral("/resources/it_IT/it_IT-ak-cur.res")));
}

void TestSignedUpdates::alteredHandwritingPackageIsRefused()
{
    const QString package = QStringLiteral("linux/2.1.0.5/hwr_it_it.zip");
    flipAByte(host() + u'/' + package);
    // Taken after the change on the host and before the dialog opens.
    const QMap<QString, QByteArray> before = snapshot(hwrFolder());

    MessageLog messages;
    QPointer<CUpdateDialog2> dialog = openHwrDialog();
    QSignalSpy succeeded(dialog.data(), &CUpdateDialog2::InstallSucceeded);
    // Check first; the tampered package is downloaded only at Install.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
    tickHwr(dialog, QStringLiteral("Italian"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts.first(), refusal(m_nginx->baseUrl() + package));
    QCOMPARE(succeeded.size(), 0);
    // The handwriting folder is unchanged, and nothing of the package stays in the download
    // folder.
    QCOMPARE(snapshot(hwrFolder()), before);
    QCOMPARE(keptOf(m_nginx->baseUrl() + package), QStringList());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages.texts.size(), 1);
}

void TestSignedUpdates::alteredHandwritingCatalogueIsRefused()
{
    const QString catalogue = QStringLiteral("linux/hwrcompatibility.xml");
    flipAByte(host() + u'/' + catalogue);
    const QMap<QString, QByteArray> before = snapshot(hwrFolder());

    MessageLog messages;
    QPointer<CUpdateDialog2> dialog = openHwrDialog();
    // The altered compatibility catalogue is refused during the check, so the table stays empty.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts.first(), refusal(m_nginx->baseUrl() + catalogue));
    QCOMPARE(dialog->findChild<QTableWidget*>(QStringLiteral("tblTasks"))->rowCount(), 0);
    QCOMPARE(snapshot(hwrFolder()), before);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages.texts.size(), 1);
}

ZR_TEST_MAIN(TestSignedUpdates)
#include "tst_signedupdates.moc"
