// Signed digests below the download facade: keys and signatures made with gpg in a throwaway
// home, a host folder served by nginx, and the real gpgv deciding.
#include "HostTree.h"
#include "NginxServer.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/CUpdateVerifier.h"
#include "settings/SettingsNames.h"

#include <QtTest>

#include <sys/stat.h>

using QtDownloader::CUpdateVerifier;

// Tests CUpdateVerifier's digest, SHA256SUMS and gpgv status parsers directly, then
// CQtDownloader2's verification through a real nginx and the real or a fake gpgv. initTestCase
// makes two signing keys once for all tests. init rebuilds and signs the served folder before each
// test and starts a fresh nginx. cleanup frees the downloader singleton and stops nginx, so each
// test meets a new downloader and a log holding only its own requests.
class TestUpdateVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void digests();
    void sumsLines_data();
    void sumsLines();
    void statusLines_data();
    void statusLines();

    void signedFolderVerifies();
    void refused_data();
    void refused();
    void keyringNamedBySetting();
    void withoutKeyringNothingChanges();
    void brokenGpgv_data();
    void brokenGpgv();

private:
    // The served root, wiped and rebuilt by init before each test.
    QString www() const { return TestSandbox::instance()->root() + QStringLiteral("/www"); }
    // The default keyring spot: with a keyring copied here the downloader's policy is Verify
    // (signedFolderVerifies), without one it is Unverified (withoutKeyringNothingChanges).
    QString keyringPath() const
    {
        return TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies/trusted.gpg");
    }
    // Needs m_nginx, which only exists between init and cleanup.
    QUrl url(const QString& path) const { return QUrl(m_nginx->baseUrl() + path); }
    void installKeyring();
    void setPolicy(const QString& key, const QVariant& value);
    // What the download folder holds, side files included.
    static QStringList downloaded();

    // Recreated in every init after the sandbox reset, so requestLog() counts only the current
    // test's requests.
    std::unique_ptr<NginxServer> m_nginx;
    // Holds both key homes and the exported maker.gpg that installKeyring and
    // keyringNamedBySetting use.
    QString m_keys;
    // gpg home of the trusted key, whose public part is exported into maker.gpg.
    QString m_maker;
    // gpg home of a key never exported, so its signatures cannot be checked against the keyring.
    QString m_stranger;
    // Filled by makeSigningKey and passed on to sign and exportKeyring.
    QString m_makerFingerprint;
    QString m_strangerFingerprint;
};

void TestUpdateVerifier::initTestCase()
{
    // Skipping in initTestCase skips every test of the class.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/gpg")) || !QFileInfo::exists(QStringLiteral("/usr/bin/gpgv")))
        QSKIP("gpg and gpgv are not installed");
    m_keys = TestSandbox::instance()->root() + QStringLiteral("/k");
    m_maker = m_keys + QStringLiteral("/m");
    m_stranger = m_keys + QStringLiteral("/s");
    QString error;
    // Keys are made once per run, not per test.
    QVERIFY2(HostTree::makeSigningKey(m_maker, QStringLiteral("Maker"), &m_makerFingerprint, &error),
             qPrintable(error));
    QVERIFY2(HostTree::makeSigningKey(m_stranger, QStringLiteral("Stranger"), &m_strangerFingerprint, &error),
             qPrintable(error));
    // Only the maker's key goes into the keyring file.
    QVERIFY2(HostTree::exportKeyring(m_maker, m_makerFingerprint, m_keys + QStringLiteral("/maker.gpg"), &error),
             qPrintable(error));
}

// Stops the gpg agents that key creation and signing may leave running in the two homes.
void TestUpdateVerifier::cleanupTestCase()
{
    HostTree::stopAgent(m_maker);
    HostTree::stopAgent(m_stranger);
}

void TestUpdateVerifier::init()
{
    TestSandbox::instance()->reset();
    // The gpgv path and time limit are static and brokenGpgv changes both, so each test starts
    // from the real program and the default limit again.
    CUpdateVerifier::SetGpgvPath(QStringLiteral("/usr/bin/gpgv"));
    CUpdateVerifier::SetGpgvTimeLimit(CUpdateVerifier::kGpgvTimeLimitMs);
    // removeRecursively also returns true when the folder does not exist yet.
    QVERIFY(QDir(www()).removeRecursively());
    QByteArray pack;
    // Deterministic content of about 20000 numbers, the same in every test.
    for (int i = 0; i < 20000; ++i)
        pack += QByteArray::number(i * 7919) + ' ';
    QVERIFY(TestFiles::write(www() + QStringLiteral("/a/pack.tar.gz"), pack));
    QVERIFY(TestFiles::write(www() + QStringLiteral("/a/catalogue.xml"), "<Languages Version=\"3.1\"/>\n"));
    QString error;
    // Signs after both files of a/ are written, so a/SHA256SUMS and its signature cover them.
    QVERIFY2(HostTree::sign(www(), m_maker, m_makerFingerprint, &error), qPrintable(error));
    // Unsigned: laid out after signing.
    QVERIFY(TestFiles::write(www() + QStringLiteral("/plain/file.xml"), "<plain/>\n"));
    // Started after the sandbox's reset, which empties the folder of nginx's logs.
    m_nginx = std::make_unique<NginxServer>();
    QVERIFY2(m_nginx->start(www()), qPrintable(m_nginx->error()));
}

void TestUpdateVerifier::cleanup()
{
    CQtDownloader2::freeInstance();
    m_nginx.reset();
}

// Puts maker.gpg at the default keyring path with mode 0644; the refused rows loosen that mode to
// check that a writable keyring is rejected.
void TestUpdateVerifier::installKeyring()
{
    QVERIFY(QDir().mkpath(QFileInfo(keyringPath()).path()));
    // QFile::copy does not overwrite, so a keyring left by an earlier step is removed first.
    QFile::remove(keyringPath());
    QVERIFY(QFile::copy(m_keys + QStringLiteral("/maker.gpg"), keyringPath()));
    QVERIFY(::chmod(QFile::encodeName(keyringPath()).constData(), 0644) == 0);
}

// Writes Updates/<key> into system-scope settings and syncs before the downloader is created, then
// checks that the write succeeded.
void TestUpdateVerifier::setPolicy(const QString& key, const QVariant& value)
{
    const auto settings = SettingsNames::openToolSettings(QSettings::SystemScope);
    settings->setValue(QStringLiteral("Updates/") + key, value);
    settings->sync();
    QCOMPARE(settings->status(), QSettings::NoError);
}

// Hidden and system entries are listed too, so side files such as a part count as kept.
QStringList TestUpdateVerifier::downloaded()
{
    const QDir folder = CQtDownloader2::getInstance(nullptr)->downloadFolder();
    return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void TestUpdateVerifier::digests()
{
    // SHA-256 of "abc", a standard test value.
    QCOMPARE(CUpdateVerifier::Sha256("abc"),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QString empty = TestSandbox::instance()->tempDir() + QStringLiteral("/empty");
    QVERIFY(TestFiles::write(empty, QByteArray()));
    QString why;
    // An empty file gives the digest of empty input, not an empty result.
    QCOMPARE(CUpdateVerifier::Sha256File(empty, &why),
             QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // A missing file gives an empty digest and a reason in why.
    QVERIFY(CUpdateVerifier::Sha256File(empty + QStringLiteral(".missing"), &why).isEmpty());
    QVERIFY(!why.isEmpty());
}

void TestUpdateVerifier::sumsLines_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each entry is compared as name plus the first 8 digits, enough to tell the a and b digests
    // apart.
    QTest::addColumn<QStringList>("entries"); // "name=first 8 hex digits"

    const QByteArray a(64, 'a');
    const QByteArray b(64, 'b');
    // Two spaces mark text mode, a space and '*' binary mode; the '*' is not part of the name.
    QTest::newRow("text and binary mode")
        << QByteArray(a + "  x.xml\n" + b + " *y.zip\n")
        << QStringList{QStringLiteral("x.xml=aaaaaaaa"), QStringLiteral("y.zip=bbbbbbbb")};
    // Upper-case digits come out lower-case, as the expected "aaaaaaaa" shows.
    QTest::newRow("CRLF, blank lines, upper-case digits")
        << QByteArray("\r\n" + a.toUpper() + "  x.xml\r\n\n") << QStringList{QStringLiteral("x.xml=aaaaaaaa")};
    // Rejected in turn: 63 digits, a single space without '*', non-hex digits, an empty name; only
    // good.xml survives.
    QTest::newRow("malformed lines skipped")
        << QByteArray(a.left(63) + "  short.xml\n" + a + " one-space.xml\n" + QByteArray(64, 'g') + "  nothex\n" + a +
                      "  \n" + b + "  good.xml\n")
        << QStringList{QStringLiteral("good.xml=bbbbbbbb")};
    // x.xml is listed with two different digests and is dropped; y.xml is listed twice with the
    // same digest and kept once.
    QTest::newRow("conflicting duplicate dropped")
        << QByteArray(a + "  x.xml\n" + b + "  x.xml\n" + a + "  y.xml\n" + a + "  y.xml\n")
        << QStringList{QStringLiteral("y.xml=aaaaaaaa")};
    QTest::newRow("name with blanks kept whole")
        << QByteArray(a + "  two  words.xml\n") << QStringList{QStringLiteral("two  words.xml=aaaaaaaa")};
    // With nothing listed, ParseSums must return false.
    QTest::newRow("nothing listed") << QByteArray("\n\n") << QStringList();
    QTest::newRow("not a list at all") << QByteArray("<html>404</html>") << QStringList();
}

void TestUpdateVerifier::sumsLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, entries);
    CUpdateVerifier::Sums sums;
    QString why;
    // ParseSums succeeds exactly when at least one entry was taken.
    QCOMPARE(CUpdateVerifier::ParseSums(text, &sums, &why), !entries.isEmpty());
    QStringList got;
    for (const auto& entry : sums)
        got << entry.first + u'=' + QString::fromLatin1(entry.second.left(8));
    QCOMPARE(got, entries);
}

void TestUpdateVerifier::statusLines_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("accepted");

    // GOODSIG and VALIDSIG together are the minimum for acceptance.
    const QByteArray good = "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123456789ABCDEF Maker <m@example.invalid>\n";
    const QByteArray valid = "[GNUPG:] VALIDSIG F00D 2026-12-13 1781000000 0 4 0 22 10 00 F00D\n";
    QTest::newRow("good and valid") << QByteArray(good + valid) << true;
    QTest::newRow("good without valid") << good << false;
    QTest::newRow("valid without good") << valid << false;
    QTest::newRow("nothing") << QByteArray() << false;
    // Each of these words rejects the output even after a good and valid pair.
    for (const char* bad : {"BADSIG 0123 Maker", "ERRSIG 0123 22 10 00 1781000000 9 -", "NO_PUBKEY 0123",
                            "EXPKEYSIG 0123 Maker", "REVKEYSIG 0123 Maker", "EXPSIG 0123 Maker"}) {
        QTest::newRow(bad) << QByteArray(good + valid + "[GNUPG:] " + bad + '\n') << false;
    }
    // Differs from the accepted VALIDSIG line only in the hash field, 2 instead of 10, and is
    // rejected.
    QTest::newRow("SHA-1 signature") << QByteArray(good +
                                                   "[GNUPG:] VALIDSIG F00D 2026-12-13 1781000000 0 4 0 22 2 00 F00D\n")
                                     << false;
    // Status words count only at the start of a line.
    QTest::newRow("status words only inside other text")
        << QByteArray("gpgv: [GNUPG:] GOODSIG 0123 x\nx [GNUPG:] " + valid) << false;
}

void TestUpdateVerifier::statusLines()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, accepted);
    QString why;
    QCOMPARE(CUpdateVerifier::StatusAccepts(status, &why), accepted);
    // A reason is given exactly when the output is rejected.
    QCOMPARE(why.isEmpty(), accepted);
}

void TestUpdateVerifier::signedFolderVerifies()
{
    installKeyring();
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    QCOMPARE(d->verificationPolicy().mode, CUpdateVerifier::Mode::Verify);

    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    // startSyncDownload returns false on success; errorString explains a true result.
    QVERIFY2(!d->startSyncDownload(url(QStringLiteral("a/catalogue.xml")), buffer), qPrintable(d->errorString()));
    QCOMPARE(buffer->data(), TestFiles::read(www() + QStringLiteral("/a/catalogue.xml")));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QSignalSpy done(d, &CQtDownloader2::done);
    QVERIFY2(!d->startSyncDownloadSaveFile(url(QStringLiteral("a/pack.tar.gz")), &out), qPrintable(d->errorString()));
    QCOMPARE(out.data(), TestFiles::read(www() + QStringLiteral("/a/pack.tar.gz")));
    // done is emitted once, with false for no error.
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QVERIFY(!d->WasRefused());

    // The folder's list and signature are fetched once for both files.
    const QString log = m_nginx->requestLog();
    // A second file from the same folder reuses the verified list instead of fetching it again.
    QCOMPARE(log.count(QStringLiteral("GET /a/SHA256SUMS HTTP")), 1);
    QCOMPARE(log.count(QStringLiteral("GET /a/SHA256SUMS.gpg HTTP")), 1);
}

void TestUpdateVerifier::refused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("file");

    // Both files take every mutation: pack.tar.gz goes through the save-to-file path,
    // catalogue.xml through the buffer path.
    for (const char* file : {"pack.tar.gz", "catalogue.xml"}) {
        QTest::addRow("%s altered after signing", file) << QStringLiteral("alter") << QString::fromLatin1(file);
        QTest::addRow("%s: SHA256SUMS altered after signing", file)
            << QStringLiteral("alter list") << QString::fromLatin1(file);
        QTest::addRow("%s: signed by a key outside the keyring", file)
            << QStringLiteral("stranger") << QString::fromLatin1(file);
    }
    QTest::newRow("no SHA256SUMS") << QStringLiteral("no list") << QStringLiteral("pack.tar.gz");
    QTest::newRow("no SHA256SUMS.gpg") << QStringLiteral("no signature") << QStringLiteral("pack.tar.gz");
    QTest::newRow("SHA256SUMS without end") << QStringLiteral("huge list") << QStringLiteral("pack.tar.gz");
    QTest::newRow("signature not OpenPGP") << QStringLiteral("garbage signature") << QStringLiteral("pack.tar.gz");
    QTest::newRow("file not listed") << QStringLiteral("unlisted") << QStringLiteral("extra.bin");
    QTest::newRow("keyring others can write") << QStringLiteral("keyring 0666") << QStringLiteral("pack.tar.gz");
    QTest::newRow("keyring in a folder others can write")
        << QStringLiteral("folder 0777") << QStringLiteral("pack.tar.gz");
    QTest::newRow("signatures required, no keyring") << QStringLiteral("require") << QStringLiteral("pack.tar.gz");
    QTest::newRow("named keyring missing") << QStringLiteral("named missing") << QStringLiteral("catalogue.xml");
}

void TestUpdateVerifier::refused()
{
    QFETCH(QString, how);
    QFETCH(QString, file);
    const QString folder = www() + QStringLiteral("/a/");
    // These two rows need no keyring at the default spot: one requires signatures without it, the
    // other names a keyring elsewhere.
    if (how != u"require" && how != u"named missing")
        installKeyring();
    QString error;
    if (how == u"alter") {
        QByteArray bytes = TestFiles::read(folder + file);
        // Flips the lowest bit of the middle byte and keeps the size, so only the digest can
        // notice.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        QVERIFY(TestFiles::write(folder + file, bytes));
    } else if (how == u"alter list") {
        // The new file's true digest, listed after signing.
        QVERIFY(TestFiles::write(folder + file, "replaced"));
        QByteArray list = TestFiles::read(folder + QStringLiteral("SHA256SUMS"));
        // The signed list changes, so its old signature no longer matches it.
        list += CUpdateVerifier::Sha256("replaced") + "  " + file.toUtf8() + '\n';
        QVERIFY(TestFiles::write(folder + QStringLiteral("SHA256SUMS"), list));
    } else if (how == u"stranger") {
        // Re-signing the tree replaces the maker's signature with one from a key outside the
        // keyring.
        QVERIFY2(HostTree::sign(www(), m_stranger, m_strangerFingerprint, &error), qPrintable(error));
    } else if (how == u"no list") {
        QVERIFY(QFile::remove(folder + QStringLiteral("SHA256SUMS")));
    } else if (how == u"no signature") {
        QVERIFY(QFile::remove(folder + QStringLiteral("SHA256SUMS.gpg")));
    } else if (how == u"huge list") {
        // 8 MiB of newlines with no entry in them.
        QVERIFY(TestFiles::write(folder + QStringLiteral("SHA256SUMS"), QByteArray(8 * 1024 * 1024, '\n')));
    } else if (how == u"garbage signature") {
        QVERIFY(TestFiles::write(folder + QStringLiteral("SHA256SUMS.gpg"), "-----BEGIN nothing-----\n"));
    } else if (how == u"unlisted") {
        // Written after signing, so the list has no line for it.
        QVERIFY(TestFiles::write(folder + file, "not in the list"));
    } else if (how == u"keyring 0666") {
        QVERIFY(::chmod(QFile::encodeName(keyringPath()).constData(), 0666) == 0);
    } else if (how == u"folder 0777") {
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(keyringPath()).path()).constData(), 0777) == 0);
    } else if (how == u"require") {
        setPolicy(QStringLiteral("RequireSignatures"), true);
    } else if (how == u"named missing") {
        // A named keyring replaces the default one even when the named file does not exist.
        setPolicy(QStringLiteral("TrustedKeyring"), QString(m_keys + QStringLiteral("/nowhere.gpg")));
    }

    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    QSignalSpy refusedSpy(d, &CQtDownloader2::refused);
    QSignalSpy done(d, &CQtDownloader2::done);
    const QUrl address = url(QStringLiteral("a/") + file);
    const QString expected =
        QStringLiteral("The update file %1 could not be verified, so it was not installed.").arg(address.toString());
    // Files ending in .gz or .bin are saved to a file; the rest go to a buffer.
    const bool intoFile = file.endsWith(u".gz") || file.endsWith(u".bin");
    if (intoFile) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // A true result means the download failed; nothing reaches the output device.
        QVERIFY(d->startSyncDownloadSaveFile(address, &out));
        QVERIFY(out.data().isEmpty());
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        // Nothing kept, not even a part to resume from.
        QCOMPARE(downloaded(), QStringList());
    } else {
        auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
        buffer->open(QIODevice::ReadWrite);
        QVERIFY(d->startSyncDownload(address, buffer));
        QVERIFY(buffer->data().isEmpty());
    }
    // Both paths must end in the same refusal, with the same message through errorString and the
    // refused signal.
    QVERIFY(d->WasRefused());
    QCOMPARE(d->errorString(), expected);
    QCOMPARE(refusedSpy.size(), 1);
    QCOMPARE(refusedSpy.at(0).at(0).toString(), expected);

    // Refused again from the cache: the folder's list is not fetched a second time.
    const qsizetype listRequests = m_nginx->requestLog().count(QStringLiteral("GET /a/SHA256SUMS HTTP"));
    // A third request for the same file is refused without fetching the list, as the unchanged
    // count shows.
    QVERIFY(d->startSyncDownload(address, boost::shared_ptr<QBuffer>(new QBuffer)));
    QVERIFY(d->WasRefused());
    QCOMPARE(m_nginx->requestLog().count(QStringLiteral("GET /a/SHA256SUMS HTTP")), listRequests);
}

void TestUpdateVerifier::keyringNamedBySetting()
{
    // Elsewhere than beside the settings file; a keyring there would not count.
    setPolicy(QStringLiteral("TrustedKeyring"), QString(m_keys + QStringLiteral("/maker.gpg")));
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    // The setting names the keyring path that verificationPolicy() reports.
    QCOMPARE(d->verificationPolicy().keyring, m_keys + QStringLiteral("/maker.gpg"));
    QVERIFY2(!d->startSyncDownload(url(QStringLiteral("a/catalogue.xml")), boost::shared_ptr<QBuffer>(new QBuffer)),
             qPrintable(d->errorString()));
    // And an unsigned folder is refused under it.
    QVERIFY(d->startSyncDownload(url(QStringLiteral("plain/file.xml")), boost::shared_ptr<QBuffer>(new QBuffer)));
    // plain/ has no SHA256SUMS, so a keyring in force refuses it.
    QVERIFY(d->WasRefused());
}

void TestUpdateVerifier::withoutKeyringNothingChanges()
{
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    // No keyring was installed in this test, so nothing is verified.
    QCOMPARE(d->verificationPolicy().mode, CUpdateVerifier::Mode::Unverified);
    auto buffer = boost::shared_ptr<QBuffer>(new QBuffer);
    buffer->open(QIODevice::ReadWrite);
    QVERIFY(!d->startSyncDownload(url(QStringLiteral("plain/file.xml")), buffer));
    QCOMPARE(buffer->data(), QByteArray("<plain/>\n"));
    // A signed folder whose file was altered is taken as it comes too: nothing is checked.
    QVERIFY(TestFiles::write(www() + QStringLiteral("/a/pack.tar.gz"), "altered"));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(!d->startSyncDownloadSaveFile(url(QStringLiteral("a/pack.tar.gz")), &out));
    QCOMPARE(out.data(), QByteArray("altered"));
    QVERIFY(!d->WasRefused());
    // In Unverified mode no SHA256SUMS is fetched at all.
    QVERIFY(!m_nginx->requestLog().contains(QStringLiteral("SHA256SUMS")));
}

void TestUpdateVerifier::brokenGpgv_data()
{
    // An empty script means no file at the program path.
    QTest::addColumn<QByteArray>("script"); // empty: no program there at all

    QTest::newRow("missing") << QByteArray();
    QTest::newRow("hangs") << QByteArray("#!/bin/sh\nexec sleep 60\n");
    // Says the right words but fails: the exit code must agree.
    QTest::newRow("good words, failure exit") << QByteArray(
        "#!/bin/sh\necho '[GNUPG:] GOODSIG 01 x'\necho '[GNUPG:] VALIDSIG F 2026 1 0 4 0 22 10 00 F'\nexit 1\n");
    // The script kills itself with SIGSEGV, so gpgv ends by a crash instead of exiting.
    QTest::newRow("crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n");
}

void TestUpdateVerifier::brokenGpgv()
{
    QFETCH(QByteArray, script);
    installKeyring();
    const QString program = TestSandbox::instance()->root() + QStringLiteral("/k/fake-gpgv");
    // Clears the program left by an earlier row, so the "missing" row really finds nothing.
    QFile::remove(program);
    if (!script.isEmpty()) {
        QVERIFY(TestFiles::write(program, script));
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
    }
    CUpdateVerifier::SetGpgvPath(program);
    // The "hangs" script sleeps for 60 s, so only this 300 ms limit can end it before the 10 s
    // check below.
    CUpdateVerifier::SetGpgvTimeLimit(300);
    CQtDownloader2* d = CQtDownloader2::getInstance(nullptr);
    QElapsedTimer timer;
    timer.start();
    // Each broken gpgv must end in refusal, never in acceptance.
    QVERIFY(d->startSyncDownload(url(QStringLiteral("a/catalogue.xml")), boost::shared_ptr<QBuffer>(new QBuffer)));
    QVERIFY(d->WasRefused());
    QVERIFY2(timer.elapsed() < 10000, "the time limit did not stop gpgv");
}

ZR_TEST_GUILESS_MAIN(TestUpdateVerifier)
#include "tst_updateverifier.moc"
