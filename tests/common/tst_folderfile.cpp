/*
 * Checks the FolderFile helpers inside a sandbox that each test resets first. The cases cover
 * which names count as plain single names, and that replacing a file writes only inside its
 * folder, replacing a planted link instead of writing through it. They also check the mode a
 * replaced file ends up with, that reading stops at a size limit and refuses links, and when a
 * file counts as trusted. Replace takes a folder and a name, ReplacePath takes a full path, and
 * both report a reason through the optional QString pointer.
 */
#include "TestFiles.h"
#include "TestSandbox.h"
#include "common/FolderFile.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestFolderFile : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from an empty sandbox, so paths built from tmp() never see files left by an
    // earlier test.
    void init() { TestSandbox::instance()->reset(); }

    void plainNames_data();
    void plainNames();
    void replaceStaysInTheFolder();
    void replaceRefusesWhatWouldLeaveTheFolder_data();
    void replaceRefusesWhatWouldLeaveTheFolder();
    void replaceKeepsTheModeLessOthersWrite();
    void readStopsAtTheLimit();
    void trustedFiles();

private:
    QString tmp() const { return TestSandbox::instance()->tempDir(); }
};

// Plain names are accepted whether ASCII or not, while empty names, path separators of either
// kind, a leading dot, blanks, NUL and colons are each refused.
void TestFolderFile::plainNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("locale") << "de_DE" << true;
    QTest::newRow("pack name") << "german_3-1.tar.gz" << true;
    QTest::newRow("letters beyond ASCII") << QStringLiteral("fran\u00E7ais") << true;
    // U+10400 takes two UTF-16 units in a QString, so this row shows that a surrogate pair is
    // accepted as a letter and not refused as two odd units.
    QTest::newRow("letters outside the basic plane") << QStringLiteral("\U00010400_d") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("parent") << "../x" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("absolute") << "/abs" << false;
    QTest::newRow("hidden") << ".hidden" << false;
    QTest::newRow("inner slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("blank") << "de DE" << false;
    // The NUL sits inside the string, which QString keeps at length 4, so a check that stops at
    // the first NUL would see only "de".
    QTest::newRow("NUL") << QString(QStringLiteral("de") + QChar(0) + QStringLiteral("x")) << false;
    QTest::newRow("colon") << "c:x" << false;
}

void TestFolderFile::plainNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(FolderFile::IsPlainName(name), plain);
}

void TestFolderFile::replaceStaysInTheFolder()
{
    const QString folder = tmp() + QStringLiteral("/Languages");
    const QString outside = tmp() + QStringLiteral("/outside.xml");
    QVERIFY(TestFiles::write(outside, "untouched"));
    QVERIFY(QDir().mkpath(folder));
    // A link in the file's place is replaced itself; its target is never written.
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/de_DE.xml")));
    QString why;
    // On failure the reason given in why is printed with the test result.
    QVERIFY2(FolderFile::Replace(folder, QStringLiteral("de_DE.xml"), "<Language/>", &why), qPrintable(why));
    QCOMPARE(TestFiles::read(outside), QByteArray("untouched"));
    // The link itself is gone and a regular file now stands at that name.
    QVERIFY(!QFileInfo(folder + QStringLiteral("/de_DE.xml")).isSymLink());
    QCOMPARE(TestFiles::read(folder + QStringLiteral("/de_DE.xml")), QByteArray("<Language/>"));
    // Replaced again: one file, no temporary left beside it.
    QVERIFY(FolderFile::ReplacePath(folder + QStringLiteral("/de_DE.xml"), "<Language></Language>", &why));
    QCOMPARE(TestFiles::read(folder + QStringLiteral("/de_DE.xml")), QByteArray("<Language></Language>"));
    // Hidden and System are listed too, so a leftover temporary with a leading dot or a dangling
    // link would show up as a second entry.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("de_DE.xml")});
}

void TestFolderFile::replaceRefusesWhatWouldLeaveTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folderIsLink");
    QTest::newRow("parent") << "../escaped.xml" << false;
    QTest::newRow("absolute") << (tmp() + QStringLiteral("/escaped.xml")) << false;
    QTest::newRow("hidden") << ".escaped.xml" << false;
    QTest::newRow("folder is a link") << "escaped.xml" << true;
}

void TestFolderFile::replaceRefusesWhatWouldLeaveTheFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, folderIsLink);
    const QString real = tmp() + QStringLiteral("/real");
    QVERIFY(QDir().mkpath(real));
    QString folder = tmp() + QStringLiteral("/Languages");
    // With a linked folder even a plain name must be refused, because the folder path resolves to
    // real.
    if (folderIsLink)
        QVERIFY(QFile::link(real, folder));
    else
        QVERIFY(QDir().mkpath(folder));
    QString why;
    QVERIFY(!FolderFile::Replace(folder, name, "x", &why));
    QVERIFY(!why.isEmpty());
    // None of the refused names may leave a file behind: not beside the sandbox folder, not in
    // real, and real stays empty.
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/escaped.xml")));
    QVERIFY(!QFileInfo::exists(real + QStringLiteral("/escaped.xml")));
    QCOMPARE(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestFolderFile::replaceKeepsTheModeLessOthersWrite()
{
    const QString path = tmp() + QStringLiteral("/catalogue.xml");
    QVERIFY(TestFiles::write(path, "old"));
    // Worked numbers: an existing 0666 file comes back 0644 after replacement, so the write bits
    // beyond the owner are cleared.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    QVERIFY(FolderFile::ReplacePath(path, "new"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0644);
    // A 0600 file stays 0600, so replacing never widens a mode.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QVERIFY(FolderFile::ReplacePath(path, "newer"));
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(TestFiles::read(path), QByteArray("newer"));
}

void TestFolderFile::readStopsAtTheLimit()
{
    const QString path = tmp() + QStringLiteral("/big.xml");
    // The file is 1025 bytes: a limit of 1024 fails and leaves the output buffer as it was, while
    // a limit of exactly 1025 succeeds, so the limit is inclusive.
    QVERIFY(TestFiles::write(path, QByteArray(1025, 'x')));
    QByteArray bytes("kept");
    QString why;
    QVERIFY(!FolderFile::Read(path, 1024, &bytes, &why));
    QCOMPARE(bytes, QByteArray("kept"));
    QVERIFY(FolderFile::Read(path, 1025, &bytes, &why));
    QCOMPARE(bytes.size(), 1025);
    QVERIFY(QFile::link(path, tmp() + QStringLiteral("/link.xml")));
    // A link is refused even though its target fits well within the limit.
    QVERIFY(!FolderFile::Read(tmp() + QStringLiteral("/link.xml"), 4096, &bytes, &why));
}

void TestFolderFile::trustedFiles()
{
    const QString path = tmp() + QStringLiteral("/trusted/ca.pem");
    QVERIFY(TestFiles::write(path, "pem"));
    // The folder's mode is set explicitly so the result does not depend on the umask the folder
    // was created under.
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755) == 0);
    QVERIFY(FolderFile::IsTrustedFile(path));
    // A group-writable file (0664) and then a folder anyone may write to (0777) each make the file
    // untrusted, and a missing file is never trusted.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
    QVERIFY(!FolderFile::IsTrustedFile(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0777) == 0);
    QVERIFY(!FolderFile::IsTrustedFile(path));
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755) == 0);
    QVERIFY(!FolderFile::IsTrustedFile(tmp() + QStringLiteral("/trusted/missing.pem")));
    // Only root may give a file to another account, so this case runs only with an effective uid
    // of 0.
    if (::geteuid() == 0) {
        // Owned by another account: that account could change it.
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        QVERIFY(!FolderFile::IsTrustedFile(path));
    }
}

ZR_TEST_GUILESS_MAIN(TestFolderFile)
#include "tst_folderfile.moc"
