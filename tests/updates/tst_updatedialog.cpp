// The language-pack update dialog against the demo installation and a real nginx serving the
// demo download host: checking, the offered rows, installing with the real downloader and
// libarchive, and every way an installation can end early.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "HostTree.h"
#include "NginxServer.h"
#include "ScopedState.h"
#include "ScriptedHttpServer.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/ProxyHandler.h"
#include "registry/ZORVAAppManager.h"
#include "updates/CUpdateDialog.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Builds one "language|update type" string per table row from the first two columns, so a whole
// table compares in one QCOMPARE, e.g. "German|Update".
QStringList rows(const QTableWidget* table)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, 0)->text() + u'|' + table->item(r, 1)->text();
    return out;
}

// Pulls the version out of a status file by plain byte search, not XML parsing: the first
// `key="Version" value="` match wins, and a missing match gives an empty string.
QString statusVersion(const QString& file)
{
    const QByteArray xml = TestFiles::read(file);
    const int at = xml.indexOf("key=\"Version\" value=\"");
    if (at < 0)
        return QString();
    const int start = at + 21;
    return QString::fromUtf8(xml.mid(start, xml.indexOf('"', start) - start));
}

} // namespace

// Drives the real dialog end to end: one nginx serves a host tree rebuilt for each test, and two
// fixed paths can be switched to a scripted server to make them slow or stall.
class TestUpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    // Starts the suite-wide servers and builds the pristine host tree; the whole suite is skipped
    // when nginx is absent.
    void initTestCase();
    // Empties the sandbox before each test; each test that needs the host then calls startHost()
    // itself.
    void init();
    // Tears down per-test state that would otherwise leak into the next test through the
    // downloader singleton or the scripted routes.
    void cleanup();

    // Checks the dialog's static layout and texts before any check runs.
    void form();
    void archiveNameAndAddress_data();
    // Checks archive naming and the pack address from a hand-built entry, with no host.
    void archiveNameAndAddress();
    void checkInstallAndCheckAgain();
    // Feeds the check a catalogue whose codes and URL try to leave the languages folder.
    void hostileHostCatalogue();
    void installEndsEarly_data();
    // Breaks the install at the third pack in six different ways and checks what is left on disk.
    void installEndsEarly();
    void abortedCatalogueReadLetsTheCheckGoOn();
    void failedCatalogueReadEndsTheCheck();
    void noDownloadFolder();
    void connectionOptionsKeepTheStoredProxy();

private:
    // A fresh copy of the host tree, and the demo installation pointing at it. scriptedPath, when
    // given, is handed by nginx to the scripted server for this test.
    void startHost(const QString& scriptedPath = QString());
    // Root of the demo installation inside the sandbox; DemoInstall::run writes it and startHost()
    // wipes it first.
    QString opt() const { return TestSandbox::instance()->root() + QStringLiteral("/opt/ZORVA Technologies"); }
    // Path of a pack file inside the served tree, i.e. below m_www, not a URL.
    QString pack(const QString& product, const QString& name) const
    {
        return m_www + QStringLiteral("/languages/") + product + u'/' + name;
    }

    // nginx hands a path to the scripted server, which answers slowly or stalls, while the path's
    // marker file exists; otherwise it serves the file itself.
    QString marker(const QString& path) const { return m_markers + u'/' + QString(path).replace(u'/', u'_'); }
    // Emits an nginx exact-match location that proxies to the scripted server only while the
    // marker file exists, so one fixed configuration serves both modes. Buffering is off so slow
    // chunks and stalls reach the client as the scripted server sends them. The marker name
    // replaces slashes with underscores, e.g. "/a/b.tar.gz" gives "_a_b.tar.gz".
    QString throughScripted(const QString& path) const
    {
        return QStringLiteral("location = %1 { if (-f \"%2\") { proxy_pass http://127.0.0.1:%3; } "
                              "proxy_buffering off; }\n")
            .arg(path, marker(path))
            .arg(m_scripted.port());
    }
    // What nginx logged since the test's startHost().
    QString hostLog() const { return m_nginx->accessLog().mid(m_logStart); }
    // What the scripted server sends for the file of the host tree below path.
    void serveFromTree(int chunkSize, int chunkDelayMs, qint64 stallAfter = -1);

    // One nginx for the whole suite; its configuration is fixed at start, so only the paths known
    // then can be rerouted.
    std::unique_ptr<NginxServer> m_nginx;
    // Folder nginx serves; replaced by a copy of m_pristine in each startHost().
    QString m_www;
    // Host tree built once in initTestCase() and never changed afterwards.
    QString m_pristine;
    // Folder holding the marker files that switch paths to the scripted server.
    QString m_markers;
    // Length of the nginx access log at startHost(), so hostLog() shows only the current test's
    // requests.
    qsizetype m_logStart = 0;
    // Receives the rerouted paths; its port is written into the nginx configuration, so it must be
    // listening before nginx starts.
    ScriptedHttpServer m_scripted;
};

namespace {
// The Arabic pack and the first product's catalogue are the only paths routed through the scripted
// server; adding one means adding it to the nginx configuration in initTestCase().
const QString kArabicPack = QStringLiteral("/languages/lumipad/arabic_3_1_4.tar.gz");
const QString kLumipadCatalogue = QStringLiteral("/languages/lumipad/languages.xml");
} // namespace

void TestUpdateDialog::initTestCase()
{
    // Every test needs the host except form(), but the skip covers the whole suite.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    CQtDownloader2::InstallCatalogueReader();
    // Listening first gives the port that throughScripted() writes into the nginx configuration
    // two steps later.
    QVERIFY(m_scripted.listen());
    // One host for the suite: its tree is built once and copied afresh for each test.
    const QString root = TestSandbox::instance()->root();
    m_www = root + QStringLiteral("/www");
    m_pristine = root + QStringLiteral("/www-pristine");
    m_markers = root + QStringLiteral("/scripted");
    QVERIFY(QDir().mkpath(m_www) && QDir().mkpath(m_pristine) && QDir().mkpath(m_markers));
    {
        // nginx keeps its configuration and logs in a temporary folder; not the one init() empties.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/nginx")));
        // The environment change lasts only for this block, so only the NginxServer constructor
        // sees the redirected temporary folder.
        const ScopedEnvironment tmp("TMPDIR", QFile::encodeName(root + QStringLiteral("/nginx")));
        m_nginx = std::make_unique<NginxServer>();
    }
    // Both rerouted locations go into the configuration now, because it cannot change while nginx
    // runs.
    QVERIFY2(m_nginx->start(m_www, throughScripted(kArabicPack) + throughScripted(kLumipadCatalogue)),
             qPrintable(m_nginx->error()));
    QString error;
    // The tree is built after nginx starts because its catalogues embed nginx's base URL.
    QVERIFY2(HostTree::build(m_pristine, HostTree::demoSpec(m_nginx->baseUrl()), &error), qPrintable(error));
}

// Makes the scripted server answer every request with the matching file from m_www, read at
// request time so the test's edits to the tree are what gets sent.
void TestUpdateDialog::serveFromTree(int chunkSize, int chunkDelayMs, qint64 stallAfter)
{
    m_scripted.setHandler([this, chunkSize, chunkDelayMs, stallAfter](const ScriptedHttpServer::Request& r) {
        auto response = ScriptedHttpServer::Response::ok(TestFiles::read(m_www + QString::fromUtf8(r.target)));
        // Chunk size and delay pace the body; serveFromTree(16, 100) sends 16 bytes every 100 ms,
        // slow enough for installEndsEarly()'s poller to see the progress.
        response.chunkSize = chunkSize;
        response.chunkDelayMs = chunkDelayMs;
        // A negative stallAfter, the default, sends the whole file; serveFromTree(0, 0, 20) sets
        // dropAfter to 20 bytes and turns stall on.
        if (stallAfter >= 0) {
            response.dropAfter = stallAfter;
            response.stall = true;
        }
        return response;
    });
}

void TestUpdateDialog::init()
{
    // The nginx folder kept out of this reset holds the running server's configuration and logs.
    TestSandbox::instance()->reset();
}

void TestUpdateDialog::cleanup()
{
    // Dropping the downloader singleton makes the next test create a fresh one, without the
    // previous test's time limit or signal connections.
    CQtDownloader2::freeInstance();
    m_scripted.closeAll();
    // Without markers nginx serves every path itself again, so a later test is not rerouted by
    // accident.
    QDir(m_markers).removeRecursively();
}

void TestUpdateDialog::startHost(const QString& scriptedPath)
{
    const QString root = TestSandbox::instance()->root();
    // A fresh copy undoes whatever the previous test truncated, removed or rewrote in the served
    // tree.
    QVERIFY(QDir(m_www).removeRecursively());
    QVERIFY(TestFolders::copyTree(m_pristine, m_www));
    // The demo installation is removed before it is rerun so earlier installs do not change what
    // the check finds.
    QDir(root + QStringLiteral("/opt")).removeRecursively();
    QDir(m_markers).removeRecursively();
    QVERIFY(QDir().mkpath(m_markers));
    // The empty marker file is enough; nginx only tests that it exists.
    if (!scriptedPath.isEmpty())
        QVERIFY(TestFiles::write(marker(scriptedPath), QByteArray()));
    // Taken before the demo install, so hostLog() also shows requests made from here on.
    m_logStart = m_nginx->accessLog().size();
    QString demoError;
    QVERIFY2(DemoInstall::run(root, m_nginx->baseUrl(), &demoError), qPrintable(demoError));
}

void TestUpdateDialog::form()
{
    // Built without startHost(), so only layout and texts not taken from the host are checked.
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Vuzorevo Rozid"));
    // The tests rely on findChildren order: label 0 holds the instruction and label 1 the status.
    const auto labels = dialog.findChildren<QLabel*>();
    QCOMPARE(labels.at(0)->text(), QStringLiteral("To check for updates, click the Check for updates button."));
    QVERIFY(labels.at(0)->wordWrap());
    QVERIFY(labels.at(1)->text().isEmpty());
    QVERIFY(labels.at(1)->wordWrap());

    auto* table = dialog.findChild<QTableWidget*>();
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Language"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Update type"));
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(!table->showGrid());
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(table->focusPolicy(), Qt::NoFocus);

    auto* native = dialog.findChild<QCheckBox*>();
    QCOMPARE(native->text(), QStringLiteral("Show native names"));
    QVERIFY(!native->isChecked());

    // The button row, left to right; the action button is the default one.
    auto buttons = dialog.findChildren<QPushButton*>();
    // Buttons are sorted by x only after the window is shown and exposed, because before that
    // their positions are not laid out.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList texts;
    for (QPushButton* b : buttons)
        texts << b->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Connection Options..."), QStringLiteral("Close"),
                                 QStringLiteral("Check for updates")}));
    // After sorting by x, the last button is the rightmost one, the action button.
    QVERIFY(buttons.last()->isDefault());
    QVERIFY(!dialog.findChild<QProgressBar*>()->isVisible());
}

void TestUpdateDialog::archiveNameAndAddress_data()
{
    // Each row gives the entry's file name, its version text and the expected archive name.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");
    QTest::newRow("four components") << "German"
                                     << "10.1.5.42"
                                     << "German_10_1_42.tar.gz";
    // Missing components count as 0 instead of reading past the end.
    QTest::newRow("two components") << "french"
                                    << "3.1"
                                    << "french_3_1_0.tar.gz";
    QTest::newRow("one component") << "arabic"
                                   << "7"
                                   << "arabic_7_0_0.tar.gz";
    QTest::newRow("no version") << "arabic"
                                << ""
                                << "arabic_0_0_0.tar.gz";
    // A fifth component is ignored: "1.2.3.4.5" gives "1_2_4".
    QTest::newRow("five components") << "german1"
                                     << "1.2.3.4.5"
                                     << "german1_1_2_4.tar.gz";
}

void TestUpdateDialog::archiveNameAndAddress()
{
    QFETCH(QString, fileName);
    QFETCH(QString, version);
    QFETCH(QString, name);
    ZORVAApp notes;
    // The product folder in the URL is this key lowercased with its spaces removed.
    notes.m_key = QStringLiteral("ZORVA Notes Lite");
    CLanguageEntry entry;
    entry.m_fileName = fileName;
    entry.m_version = CVersion(version);
    entry.m_app = &notes;
    // The trailing slash matters: the product folder and archive name are appended below it.
    entry.m_baseUrl = QUrl(QStringLiteral("http://host.example/languages/"));
    QCOMPARE(CUpdateDialog::ArchiveName(entry), name);
    QCOMPARE(CUpdateDialog::PackUrl(entry).toString(),
             QStringLiteral("http://host.example/languages/zorvanoteslite/") + name);
}

void TestUpdateDialog::checkInstallAndCheckAgain()
{
    startHost();
    const QString lumipad = opt() + QStringLiteral("/Lumipad/Languages");
    const QString outside = TestSandbox::instance()->root() + QStringLiteral("/outside.txt");
    // Its content is compared at the end to show that nothing was written through the links.
    QVERIFY(TestFiles::write(outside, "untouched"));
    // Links left where the installer writes: a status file, and the archive's old place in
    // the shared temporary folder.
    QVERIFY(QFile::link(outside, lumipad + QStringLiteral("/ja_JP.xml")));
    // The link sits at the temporary-folder path of the first archive installed.
    QVERIFY(QFile::link(outside, QDir::tempPath() + QStringLiteral("/german_3_1_9.tar.gz")));

    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    QSignalSpy updated(&dialog, &CUpdateDialog::LanguagePacksUpdated);
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    auto* table = dialog.findChild<QTableWidget*>();
    auto* instruction = dialog.findChildren<QLabel*>().at(0);
    auto* status = dialog.findChildren<QLabel*>().at(1);
    MessageLog messages;

    // The first click checks; the same button then reads "Install".
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(
        instruction->text(),
        QStringLiteral("The following updates are available.\nClick the Install button to install these updates."));
    QCOMPARE(action->text(), QStringLiteral("Install"));
    QVERIFY(action->isEnabled());
    QVERIFY(status->text().isEmpty());
    // Lumipad: German, French, Arabic updates and Japanese new; Notes Lite: French new;
    // Wandel: German and French updates. One row per language: an update replaces the new
    // language of the same name and goes to the end.
    QCOMPARE(dialog.Updates().size(), 7);
    QCOMPARE(rows(table), (QStringList{QStringLiteral("Arabic|Update"), QStringLiteral("Japanese|New language"),
                                       QStringLiteral("German|Update"), QStringLiteral("French|Update")}));
    // Checking the box switches the first column to native names; the types stay in English.
    dialog.findChild<QCheckBox*>()->click();
    QCOMPARE(rows(table), (QStringList{QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629|Update"),
                                       QStringLiteral("\u65E5\u672C\u8A9E|New language"),
                                       QStringLiteral("Deutsch|Update"), QStringLiteral("Fran\u00E7ais|Update")}));
    QVERIFY(messages.texts.isEmpty());

    // The second click installs all seven packs; the 30 s wait covers real downloads and
    // unpacking.
    QTest::mouseClick(action, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.titles.first(), QStringLiteral("Language Installation"));
    QCOMPARE(messages.texts.first(), QStringLiteral("All the updates were installed successfully."));
    QCOMPARE(status->text(), messages.texts.first());
    QCOMPARE(updated.size(), 1);
    // The action button stays disabled after an install, so a new check needs a new dialog.
    QVERIFY(!action->isEnabled());

    // Unpacked, and each status file records the offered version.
    QVERIFY(TestFiles::read(lumipad + QStringLiteral("/ja_JP/lumipad.strings")).size() > 2);
    QVERIFY(TestFiles::read(lumipad + QStringLiteral("/de_DE/readme.txt")).startsWith("German language pack 3.1.0.9"));
    QCOMPARE(statusVersion(lumipad + QStringLiteral("/de_DE.xml")), QStringLiteral("3.1.0.9"));
    QCOMPARE(statusVersion(lumipad + QStringLiteral("/ja_JP.xml")), QStringLiteral("3.0.0.2"));
    QCOMPARE(statusVersion(lumipad + QStringLiteral("/ar_SA.xml")), QStringLiteral("3.1.0.4"));
    QCOMPARE(statusVersion(opt() + QStringLiteral("/ZORVA Notes Lite/Languages/fr_FR.xml")),
             QStringLiteral("3.1.0.12"));
    QCOMPARE(statusVersion(opt() + QStringLiteral("/ZORVA Wandel/Languages/fr_FR.xml")), QStringLiteral("3.1.0.12"));
    QVERIFY(TestFiles::read(lumipad + QStringLiteral("/ja_JP.xml")).contains("key=\"Installed\" value=\"true\""));
    // Nothing written through the links; no archive left behind.
    QVERIFY(!QFileInfo(lumipad + QStringLiteral("/ja_JP.xml")).isSymLink());
    QCOMPARE(TestFiles::read(outside), QByteArray("untouched"));
    const QDir downloads = CQtDownloader2::getInstance(nullptr)->downloadFolder();
    QCOMPARE(downloads.entryList({QStringLiteral("*.tar.gz")}, QDir::Files), QStringList());
    // The link in the shared temporary folder is still there, and no archive is left beside it.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("*.tar.gz")}, QDir::Files | QDir::System),
             QStringList{QStringLiteral("german_3_1_9.tar.gz")});
    QVERIFY(QFileInfo(QDir::tempPath() + QStringLiteral("/german_3_1_9.tar.gz")).isSymLink());

    // A new search no longer offers what was installed.
    ZORVAAppManager again;
    CUpdateDialog second(&again, nullptr);
    QTest::mouseClick(second.findChild<QPushButton*>(QStringLiteral("btnAction")), Qt::LeftButton);
    QCOMPARE(second.findChildren<QLabel*>().at(0)->text(), QStringLiteral("No updates are available."));
    QCOMPARE(second.findChild<QTableWidget*>()->rowCount(), 0);
    QCOMPARE(second.findChild<QPushButton*>(QStringLiteral("btnAction"))->text(), QStringLiteral("Check for updates"));
}

void TestUpdateDialog::hostileHostCatalogue()
{
    startHost();
    const QString root = TestSandbox::instance()->root();
    const QString lumipad = opt() + QStringLiteral("/Lumipad/Languages");
    const QString hostFile = m_www + QStringLiteral("/languages/lumipad/languages.xml");
    // Codes that are paths, and a URL elsewhere (nothing is served there).
    QByteArray hostile = TestFiles::read(hostFile);
    // The catalogue's base URL as it appears in the file; its presence is checked first so the
    // replacement below cannot silently do nothing.
    const QByteArray localUrl = QByteArray("URL=\"") + m_nginx->baseUrl().toUtf8() + "languages/\"";
    QVERIFY(hostile.contains(localUrl));
    const QByteArray root8 = QFile::encodeName(root);
    // The base URL is pointed at a file: URL below the sandbox, where no evil folder exists.
    hostile.replace(localUrl, QByteArray(QByteArray("URL=\"file://") + root8 + "/evil/\""));
    // Three codes are swapped for a relative escape, an absolute path and a dot-leading name; the
    // rest of the catalogue is unchanged.
    hostile.replace("Code=\"ja_JP\"", "Code=\"../../../escaped\"");
    hostile.replace("Code=\"ar_SA\"", QByteArray(QByteArray("Code=\"") + root8 + "/abs\""));
    hostile.replace("Code=\"de_DE\"", "Code=\".hidden\"");
    QVERIFY(TestFiles::write(hostFile, hostile));
    // The local copy is saved first to prove later that the check replaced it.
    const QByteArray localBefore = TestFiles::read(lumipad + QStringLiteral("/languages.xml"));
    QVERIFY(localBefore.contains(localUrl));

    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    MessageLog messages;
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    QTest::mouseClick(action, Qt::LeftButton);
    // Each offered entry has either an empty code or one without slashes, no leading dot, and an
    // http base URL.
    QVERIFY(!dialog.Updates().isEmpty());
    for (const CLanguageEntry& e : dialog.Updates()) {
        QVERIFY2(e.m_code.isEmpty() || !e.m_code.contains(u'/'), qPrintable(e.m_code));
        QVERIFY2(!e.m_code.startsWith(u'.'), qPrintable(e.m_code));
        QCOMPARE(e.m_baseUrl.scheme(), QStringLiteral("http"));
    }
    // The host's newer catalogue was stored, at the local URL and without the hostile codes.
    const QByteArray stored = TestFiles::read(lumipad + QStringLiteral("/languages.xml"));
    // The stored catalogue changed, still carries the local URL and has no file: reference.
    QVERIFY(stored != localBefore);
    QVERIFY2(stored.contains(localUrl), stored.constData());
    QVERIFY(!stored.contains("file:"));

    // The install still succeeds for what is left once the hostile entries are set aside.
    QTest::mouseClick(action, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(messages.texts.size(), 1, 30000);
    QCOMPARE(messages.texts.first(), QStringLiteral("All the updates were installed successfully."));
    // Nothing was written outside the languages folder, nor hidden in it.
    const QStringList escaped = {root + QStringLiteral("/escaped.xml"), opt() + QStringLiteral("/escaped.xml"),
                                 root + QStringLiteral("/abs.xml"), lumipad + QStringLiteral("/.hidden.xml")};
    for (const QString& path : escaped)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/evil")));
    // The Hidden filter makes entries starting with a dot visible, so the empty list proves there
    // are none.
    QCOMPARE(QDir(lumipad).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden), QStringList());
}

void TestUpdateDialog::installEndsEarly_data()
{
    // how picks the failure; message is the single message expected, or a null string when none is
    // expected.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message"); // %1 the Lumipad language folder, %2 the base URL
    QTest::newRow("broken archive") << "broken"
                                    << "Unable to install the language pack in %1.";
    QTest::newRow("hostile archive") << "hostile"
                                     << "Unable to install the language pack in %1.";
    // The 404 text joins the full pack URL and the HTTP status with "\r\n".
    QTest::newRow("404") << "404"
                         << "While downloading %2languages/lumipad/arabic_3_1_4.tar.gz,\r\nan error occurred: "
                            "HTTP: 404 Not Found";
    // The time-out text ends in two spaces, and the pack is named by its native name.
    QTest::newRow("time-out") << "stall"
                              << "The download of \u0627\u0644\u0639\u0631\u0628\u064A\u0629 timed out.  ";
    // Closing the dialog mid-download shows no message at all.
    QTest::newRow("closed dialog") << "close" << QString();
    QTest::newRow("status file cannot be written") << "status"
                                                   << "Could not open %1/ar_SA.xml.";
}

void TestUpdateDialog::installEndsEarly()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    // The third pack (Lumipad's Arabic) is the one that fails.
    const QString arabic = kArabicPack;
    // Only the stall and close cases write the marker that routes the Arabic pack through the
    // scripted server.
    startHost(how == u"stall" || how == u"close" ? arabic : QString());
    // The stall case sends 20 bytes and stops, so the downloader's time limit ends the transfer.
    if (how == u"stall")
        serveFromTree(0, 0, 20);
    else if (how == u"close")
        serveFromTree(16, 100);
    const QString lumipad = opt() + QStringLiteral("/Lumipad/Languages");
    // Half an archive downloads fine but fails to unpack.
    if (how == u"broken") {
        QByteArray bytes = TestFiles::read(m_www + arabic);
        bytes.truncate(bytes.size() / 2);
        QVERIFY(TestFiles::write(m_www + arabic, bytes));
    } else if (how == u"hostile") {
        // The archive holds a real readme and a symbolic link to a file outside the languages
        // folder, packed with the system tar.
        const QString staging = TestSandbox::instance()->root() + QStringLiteral("/staging");
        QVERIFY(TestFiles::write(staging + QStringLiteral("/ar_SA/readme.txt"), "x"));
        QVERIFY(TestFiles::write(TestSandbox::instance()->root() + QStringLiteral("/passwd"), "root:x:0:0"));
        QVERIFY(QFile::link(TestSandbox::instance()->root() + QStringLiteral("/passwd"),
                            staging + QStringLiteral("/ar_SA/passwd")));
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), m_www + arabic, QStringLiteral("-C"),
                                                           staging, QStringLiteral("ar_SA")}),
                 0);
    } else if (how == u"404") {
        // Removing the file makes nginx answer 404 for the pack.
        QVERIFY(QFile::remove(m_www + arabic));
    } else if (how == u"status") {
        // A directory at the status file's path makes opening it for writing fail after the pack
        // is unpacked.
        QVERIFY(QFile::remove(lumipad + QStringLiteral("/ar_SA.xml")));
        QVERIFY(QDir().mkpath(lumipad + QStringLiteral("/ar_SA.xml")));
    }
    // Snapshot of the Arabic status file, compared byte for byte at the end.
    const QByteArray arabicStatus = TestFiles::read(lumipad + QStringLiteral("/ar_SA.xml"));

    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    if (how == u"stall")
        CQtDownloader2::getInstance(&dialog)->SetTimeLimit(300);
    QSignalSpy updated(&dialog, &CUpdateDialog::LanguagePacksUpdated);
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    auto* progress = dialog.findChild<QProgressBar*>();
    auto* status = dialog.findChildren<QLabel*>().at(1);
    MessageLog messages;
    QTest::mouseClick(action, Qt::LeftButton);
    // The first click checks; seven packs are offered, the Arabic one third.
    QCOMPARE(dialog.Updates().size(), 7);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The slow pack is downloaded inside a nested event loop: watch it from a timer.
    QTimer poller;
    QString progressText;
    QString statusText;
    if (how == u"close") {
        // The poller waits until the progress format shows a byte count and the status names the
        // Arabic pack, records both, then clicks Close during the download.
        connect(&poller, &QTimer::timeout, this, [&] {
            if (!progress->isVisible() || !progress->format().contains(QStringLiteral(" of ")) ||
                !status->text().contains(QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629")))
                return;
            poller.stop();
            progressText = progress->format();
            statusText = status->text();
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        });
        poller.start(20);
    }
    QTest::mouseClick(action, Qt::LeftButton);
    // LanguagePacksUpdated is expected once even when the install fails or is closed, so one wait
    // covers every case.
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 20000);
    // Lets events queued by the ending run before anything is checked.
    QCoreApplication::processEvents();
    if (how == u"close") {
        // The recorded progress format has the form "... bytes of ... (.../s)".
        QVERIFY2(progressText.contains(QStringLiteral(" bytes of ")), qPrintable(progressText));
        QVERIFY(progressText.endsWith(QStringLiteral("/s)")));
        QCOMPARE(statusText, QStringLiteral("Downloading \u0627\u0644\u0639\u0631\u0628\u064A\u0629 software "
                                            "language pack..."));
        QVERIFY(!dialog.isVisible());
        QVERIFY(messages.texts.isEmpty());
    } else {
        // One message, never the success one.
        message.replace(QStringLiteral("%1"), lumipad).replace(QStringLiteral("%2"), m_nginx->baseUrl());
        QCOMPARE(messages.texts, QStringList{message});
        QCOMPARE(messages.titles, QStringList{QStringLiteral("Language Installation")});
        QCOMPARE(status->text(), messages.texts.first());
    }
    QVERIFY(!action->isEnabled());
    QVERIFY(!progress->isVisible());
    // The packs installed before stay, with their status files; the failed one is untouched
    // and the installation went no further.
    QCOMPARE(statusVersion(lumipad + QStringLiteral("/de_DE.xml")), QStringLiteral("3.1.0.9"));
    QCOMPARE(statusVersion(lumipad + QStringLiteral("/fr_FR.xml")), QStringLiteral("3.1.0.12"));
    QVERIFY(QFileInfo::exists(lumipad + QStringLiteral("/fr_FR/readme.txt")));
    QCOMPARE(TestFiles::read(lumipad + QStringLiteral("/ar_SA.xml")), arabicStatus);
    // Only the status case had unpacked the pack before failing, so only there does its readme
    // exist.
    QCOMPARE(QFileInfo::exists(lumipad + QStringLiteral("/ar_SA/readme.txt")), how == u"status");
    // The archive's link to the outside file was never created in the languages folder.
    QVERIFY(!QFileInfo::exists(lumipad + QStringLiteral("/ar_SA/passwd")));
    QVERIFY(!QFileInfo::exists(lumipad + QStringLiteral("/ja_JP.xml")));
    // The Japanese pack, fourth in order, was never even requested from the host.
    QVERIFY(!hostLog().contains(QStringLiteral("japanese_3_0_2")));
}

void TestUpdateDialog::abortedCatalogueReadLetsTheCheckGoOn()
{
    // Lumipad's catalogue stalls and is cancelled while it is being read.
    startHost(kLumipadCatalogue);
    // The catalogue sends 20 bytes and then stalls, which keeps the read in progress until it is
    // cancelled.
    serveFromTree(0, 0, 20);
    // Connects once to the downloader's read-progress signal and cancels at the first report. The
    // connection is shared with the slot so it can disconnect itself first, so a later read is
    // never cancelled.
    const auto cancelFirstRead = [this] {
        CQtDownloader2* downloader = CQtDownloader2::getInstance(nullptr);
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(downloader->manager().get(), &QtDownloader::QHttpManager::DataReadProgress, this,
                              [downloader, connection] {
                                  QObject::disconnect(*connection);
                                  downloader->cancelDownload();
                              });
    };

    // The product record itself: the cancelled read is reported, and the search goes on.
    ZORVAApp lumipad;
    lumipad.m_key = QStringLiteral("Lumipad");
    lumipad.m_languagesFolder = opt() + QStringLiteral("/Lumipad/Languages");
    QSignalSpy failures(&lumipad, &ZORVAApp::failed);
    cancelFirstRead();
    QList<CLanguageEntry> found;
    // GetUpdates still returns true on a cancelled read; it finds nothing and emits failed once.
    QVERIFY(lumipad.GetUpdates(found));
    QVERIFY(found.isEmpty());
    QCOMPARE(failures.size(), 1);
    const QString text = failures.first().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("While downloading ") + m_nginx->baseUrl() +
                             QStringLiteral("languages/lumipad/languages.xml,\r\nan error occurred: ")),
             qPrintable(text));
    // The dialog half needs a fresh downloader, and cancelFirstRead() connects to it anew.
    CQtDownloader2::freeInstance();

    // Through the dialog: Lumipad offers nothing now, the others still do.
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    cancelFirstRead();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnAction")), Qt::LeftButton);
    QCOMPARE(
        dialog.findChildren<QLabel*>().at(0)->text(),
        QStringLiteral("The following updates are available.\nClick the Install button to install these updates."));
    // Only the German and French updates from the other products remain; the cancelled product
    // contributes no row.
    QCOMPARE(rows(dialog.findChild<QTableWidget*>()),
             (QStringList{QStringLiteral("German|Update"), QStringLiteral("French|Update")}));
    for (const CLanguageEntry& e : dialog.Updates())
        QVERIFY(e.m_app->m_key != u"Lumipad");
}

void TestUpdateDialog::failedCatalogueReadEndsTheCheck()
{
    startHost();
    // A 404 on the last product's catalogue ends the whole check.
    QVERIFY(QFile::remove(m_www + QStringLiteral("/languages/zorvawandel/languages.xml")));
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnAction")), Qt::LeftButton);
    // Wandel comes last: what Lumipad and Notes Lite offered is dropped too.
    QCOMPARE(dialog.findChildren<QLabel*>().at(0)->text(), QStringLiteral("No updates are available."));
    QVERIFY(dialog.Updates().isEmpty());
    QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("btnAction"))->text(), QStringLiteral("Check for updates"));
}

void TestUpdateDialog::noDownloadFolder()
{
    startHost();
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    // The check creates the downloader whose folder is removed before the install.
    QTest::mouseClick(action, Qt::LeftButton);
    const QDir folder = CQtDownloader2::getInstance(&dialog)->downloadFolder();
    QVERIFY(QDir(folder).removeRecursively());
    MessageLog messages;
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(messages.texts,
             QStringList{QStringLiteral("Could not open %1 for writing. Verify that the path exists and "
                                        "that you have write permissions.")
                             .arg(folder.filePath(QStringLiteral("german_3_1_9.tar.gz")))});
    QVERIFY(!action->isEnabled());
    // The failure happens before any pack is requested.
    QVERIFY(!hostLog().contains(QStringLiteral(".tar.gz")));
    // The status file still shows the version the demo installation wrote.
    QCOMPARE(statusVersion(opt() + QStringLiteral("/Lumipad/Languages/de_DE.xml")), QStringLiteral("3.1.0.1"));
}

void TestUpdateDialog::connectionOptionsKeepTheStoredProxy()
{
    // The stored proxy must survive opening the options and pressing OK.
    QtDownloader::ProxyHandler::SaveProxyInformation(QStringLiteral("proxy.example"), 3128);
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    MessageLog messages;
    bool otherChecked = false;
    // MessageLog hands the options dialog to this callback, which notes whether the other-proxy
    // choice is checked and presses OK without changing anything.
    messages.otherDialog = [&](QWidget* w) {
        for (auto* radio : w->findChildren<QRadioButton*>()) {
            if (radio->text() == u"Use other proxy:")
                otherChecked = radio->isChecked();
        }
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnConnectionOptions")), Qt::LeftButton);
    QVERIFY(otherChecked);
    // The automatic handler reads the stored settings, so the proxy is checked as stored and as
    // the downloader uses it.
    const auto stored = QtDownloader::ProxyHandler::Create(QtDownloader::ProxyHandler::automatic);
    QCOMPARE(stored->GetProxy(QStringLiteral("http")).hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(stored->GetProxy(QStringLiteral("http")).port(), quint16(3128));
    const auto used = CQtDownloader2::getInstance(nullptr)->manager()->GetProxyHandler();
    QCOMPARE(used->GetProxy(QStringLiteral("http")).hostName(), QStringLiteral("proxy.example"));
}

ZR_TEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
