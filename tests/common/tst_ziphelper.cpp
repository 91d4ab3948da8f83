/*
 * Builds small archives with TestZip, sometimes patches bytes in their ZIP records, and checks
 * CZipHelper::UnzipToFolder against them. The cases cover the normal unpacking of folders, files
 * and links, with modes taken from the umask. Entries or links that would land outside the target
 * are refused before anything is written, and broken archives fail with an error. A failure
 * part-way leaves the target and its surroundings as they were. Declared sizes, entry counts and
 * totals above the limits are refused, and an entry that inflates past its declared size stops.
 * The helpers in the anonymous namespace read and write little-endian fields and list folder trees
 * for these comparisons.
 */
#include "TestSandbox.h"
#include "TestZip.h"
#include "common/ZipHelper.h"

#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

using Item = TestZip::Item;
using Items = TestZip::Items;
using TestZip::makeZip;

// Defaults make a regular file holding "x" with mode 0644, the common case in the tables below.
Item file(const char* name, const char* data = "x", unsigned mode = 0644)
{
    return {name, data, Item::File, mode};
}

// A link keeps its target as the entry's data, with the usual 0777 link mode.
Item linkItem(const char* name, const char* target)
{
    return {name, target, Item::Link, 0777};
}

// Builds the value from the highest byte down, so the bytes 16 00 00 00 at at give 22.
quint32 le32(const QByteArray& data, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

// Writes the lowest byte first: for example, value 300 with bytes 2 writes 2C then 01.
void setLe(QByteArray& data, qsizetype at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Returns an empty array when the file cannot be opened, so a later comparison fails instead of
// the test crashing.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Repeats the central directory record of a one-entry archive: every copy is unpacked from
// the same compressed bytes, so a small archive declares copies times the entry's size.
bool repeatEntry(const QString& path, int copies)
{
    const QByteArray data = readAll(path);
    // The end-of-central-directory record closes the archive, so its signature is searched from
    // the back.
    const qsizetype end = data.lastIndexOf("PK\x05\x06");
    if (end < 0)
        return false;
    // Offset 12 of that record holds the central directory's size and offset 16 holds where it
    // starts.
    const quint32 size = le32(data, end + 12);
    const quint32 offset = le32(data, end + 16);
    const QByteArray record = data.mid(offset, size);
    // Keeps the local headers and data, then the copies, then only the record's fixed 22 bytes, so
    // an archive comment would be dropped.
    QByteArray out = data.left(offset) + record.repeated(copies) + data.mid(end, 22);
    const qsizetype newEnd = out.size() - 22;
    // Offsets 8 and 10 are the entry counts for this disk and in total; they are 16-bit, so copies
    // must stay below 65536.
    setLe(out, newEnd + 8, quint32(copies), 2);
    setLe(out, newEnd + 10, quint32(copies), 2);
    // The directory's start offset is unchanged, so only its size is updated: the record's length
    // times copies.
    setLe(out, newEnd + 12, quint32(record.size() * copies), 4);
    return writeAll(path, out);
}

// Everything below folder, as "path" or "path/" for folders, sorted.
QStringList tree(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The trailing slash tells a folder apart from a file of the same name. A folder that does
        // not exist yields an empty list.
        names << QDir(folder).relativeFilePath(it.filePath()) +
                     (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    names.sort();
    return names;
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // lstat reports a link's own mode, and 07777 keeps the set-id and sticky bits so a test can
    // see they were dropped. A failure returns all ones so no expected mode matches it.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

} // namespace

class TestZipHelper : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSandbox::instance()->reset(); }

    void unpacksFilesFoldersAndLinks();
    void hostileArchivesWriteNothing_data();
    void hostileArchivesWriteNothing();
    void brokenArchives_data();
    void brokenArchives();
    void modesFollowTheUmask_data();
    void modesFollowTheUmask();
    void failureLeavesNothingNew_data();
    void failureLeavesNothingNew();
    void absurdSizesAreRefused_data();
    void absurdSizesAreRefused();
    void entryLongerThanDeclaredStops();

private:
    QString tmp() const { return TestSandbox::instance()->tempDir(); }
    // The folder does not exist before unpacking, which lets the failing tests check that it was
    // never created.
    QString out() const { return tmp() + QStringLiteral("/out"); }
};

void TestZipHelper::unpacksFilesFoldersAndLinks()
{
    const QString zipPath = tmp() + QStringLiteral("/good.zip");
    // One explicit folder entry, a set-uid script, and two relative links, one to a file and one
    // to a folder.
    QVERIFY(makeZip(zipPath, {{"res/", "", Item::Dir, 0755},
                              file("res/en_US.dat", "resource data"),
                              file("bin/tool", "#!/bin/sh\n", 04755),
                              file("lib/libreco.so.1", "ELF"),
                              linkItem("lib/libreco.so", "libreco.so.1"),
                              linkItem("current", "res")}));
    CAtlString error;
    QVERIFY2(CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error),
             qPrintable(error.ToQString()));

    QFile data(out() + QStringLiteral("/res/en_US.dat"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("resource data"));
    const QFileInfo so(out() + QStringLiteral("/lib/libreco.so"));
    QVERIFY(so.isSymLink());
    // The stored target is relative, so it resolves next to the link inside lib.
    QCOMPARE(QFile::symLinkTarget(so.filePath()), out() + QStringLiteral("/lib/libreco.so.1"));
    // Unpacking follows the link to a folder, so the file can be reached through current.
    QVERIFY(QFileInfo(out() + QStringLiteral("/current/en_US.dat")).exists());

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(out() + QStringLiteral("/bin/tool")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755)); // set-id bit dropped

    // Unpacking again over the same folder replaces files and links.
    QVERIFY(CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
}

void TestZipHelper::hostileArchivesWriteNothing_data()
{
    QTest::addColumn<Items>("items");
    // An absolute path into the real temp folder, outside the sandbox's out folder.
    const QByteArray absolute = QFile::encodeName(QDir::tempPath()) + "/evil-absolute";
    QTest::newRow("absolute path") << Items{file("harmless.txt"), {absolute, "x", Item::File, 0644}};
    QTest::newRow("dot-dot") << Items{file("harmless.txt"), file("../evil")};
    // Lexically a/../../evil becomes ../evil, one level above the target.
    QTest::newRow("dot-dot inside") << Items{file("a/../../evil")};
    // A backslash is treated as a separator here, so this climbs out just like ../evil.
    QTest::newRow("backslash dot-dot") << Items{file("..\\evil")};
    // Aimed at a folder of the sandbox: proves the same as "/" without reaching the real system.
    QTest::newRow("absolute link") << Items{linkItem("l", QFile::encodeName(QDir::tempPath()).constData()),
                                            file("l/evil")};
    // The link itself points one level up, and the next entry would be written through it.
    QTest::newRow("dot-dot link") << Items{linkItem("l", "../"), file("l/evil")};
    // a points at the target itself, so b's a/.. resolves to the target's parent even though a/..
    // read as text stays inside.
    QTest::newRow("link through inner link") << Items{linkItem("a", "."), linkItem("b", "a/..")};
}

void TestZipHelper::hostileArchivesWriteNothing()
{
    QFETCH(Items, items);
    const QString zipPath = tmp() + QStringLiteral("/hostile.zip");
    QVERIFY(makeZip(zipPath, items));
    CAtlString error;
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
    // The error must name the cause and not just report a failure.
    QVERIFY(error.ToQString().contains(QStringLiteral("outside the folder")));
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/evil")));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/evil-absolute")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/evil")));
    // The check comes before any writing: not even the harmless entries were unpacked.
    QVERIFY(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
}

void TestZipHelper::brokenArchives_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a zip") << QByteArray("this is not an archive");
    QTest::newRow("empty file") << QByteArray();
    QByteArray cut;
    {
        const QString good = QDir::tempPath() + QStringLiteral("/cut-source.zip");
        makeZip(good, {file("a.txt", "some content to compress, some content to compress")});
        QFile f(good);
        if (f.open(QIODevice::ReadOnly))
            cut = f.readAll();
        QFile::remove(good);
        // Dropping the last 30 bytes removes the whole 22-byte end record, so the archive's
        // directory cannot be found.
        cut.chop(30);
    }
    QTest::newRow("truncated") << cut;
}

void TestZipHelper::brokenArchives()
{
    QFETCH(QByteArray, content);
    const QString zipPath = tmp() + QStringLiteral("/broken.zip");
    QFile f(zipPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    CAtlString error;
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
    QVERIFY(!error.IsEmpty());
    // A missing archive fails too, and a null error pointer is accepted as "no message wanted".
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(tmp() + QStringLiteral("/missing.zip")),
                                       CZorvaDirectoryPath(out()), nullptr));
}

void TestZipHelper::modesFollowTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("archived");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folder");
    // Worked rows: with umask 0, 0666 still becomes 0644 and 0777 becomes 0755, so group and
    // others never gain write. With umask 077 the same 0666 becomes 0600. The set-uid 04755
    // becomes 0700, losing both the set-id bit and every bit beyond the owner.
    QTest::newRow("umask 0, 0666") << 0 << 0666 << 0644 << 0755;
    QTest::newRow("umask 0, 0777") << 0 << 0777 << 0755 << 0755;
    QTest::newRow("umask 022, 0644") << 022 << 0644 << 0644 << 0755;
    QTest::newRow("umask 077, 0666") << 077 << 0666 << 0600 << 0700;
    QTest::newRow("umask 077, 04755") << 077 << 04755 << 0700 << 0700;
}

void TestZipHelper::modesFollowTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, archived);
    QFETCH(int, fileMode);
    QFETCH(int, folder);
    const QString zipPath = tmp() + QStringLiteral("/modes.zip");
    QVERIFY(makeZip(zipPath, {{"open/", "", Item::Dir, 0777},
                              file("open/data", "x", unsigned(archived)),
                              file("deep/er/tool", "y", unsigned(archived))}));
    // The umask is restored before QVERIFY2 can return early, so one failure does not leak a umask
    // into later tests.
    const mode_t before = ::umask(mode_t(umask));
    CAtlString error;
    const bool ok = CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error);
    ::umask(before);
    QVERIFY2(ok, qPrintable(error.ToQString()));
    QCOMPARE(modeOf(out() + QStringLiteral("/open/data")), mode_t(fileMode));
    QCOMPARE(modeOf(out() + QStringLiteral("/deep/er/tool")), mode_t(fileMode));
    // The empty name checks the target itself, and deep and deep/er are created on demand because
    // the archive never lists them as folders.
    for (const char* name : {"", "/open", "/deep", "/deep/er"})
        QCOMPARE(modeOf(out() + QString::fromLatin1(name)), mode_t(folder));
}

void TestZipHelper::failureLeavesNothingNew_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("existing");
    // Each kind of failure runs once into a new folder and once into a folder that already holds
    // files.
    for (const bool existing : {false, true}) {
        const char* where = existing ? "into a folder with files" : "into a new folder";
        QTest::addRow("a file where a folder must go, %s", where) << QStringLiteral("conflict") << existing;
        QTest::addRow("damaged data in the last entry, %s", where) << QStringLiteral("crc") << existing;
        QTest::addRow("a folder where an earlier unpacking left a file, %s", where)
            << QStringLiteral("occupied") << existing;
    }
}

void TestZipHelper::failureLeavesNothingNew()
{
    QFETCH(QString, kind);
    QFETCH(bool, existing);
    const QString zipPath = tmp() + QStringLiteral("/failing.zip");
    const Items good = {file("res/en_US.dat", "resource data"), file("bin/tool", "#!/bin/sh\n", 0755),
                        linkItem("current", "res")};
    if (kind == u"conflict") {
        // late is unpacked as a file, and then late/inner needs it to be a folder.
        QVERIFY(makeZip(zipPath, good + Items{file("late", "x"), file("late/inner", "y")}));
    } else if (kind == u"crc") {
        // The entry's bytes are kept as they are, so the text can be found in the archive.
        // Changing one of them leaves the recorded CRC wrong, which only shows when the last entry
        // is read.
        QVERIFY(makeZip(zipPath, good + Items{file("last.dat", "the last entry's bytes, stored as they are")}, true));
        QByteArray data = readAll(zipPath);
        const qsizetype at = data.lastIndexOf("the last entry's bytes");
        QVERIFY(at > 0);
        data[at] = 'T';
        QVERIFY(writeAll(zipPath, data));
    } else {
        // The archive wants keep to be a folder, while the seeded target holds a file named keep.
        QVERIFY(makeZip(zipPath, good + Items{file("keep/inner", "y")}));
    }
    // The occupied case always seeds the target, because its conflict needs the file keep to be
    // there.
    if (existing || kind == u"occupied") {
        QVERIFY(QDir().mkpath(out() + QStringLiteral("/res")));
        QVERIFY(writeAll(out() + QStringLiteral("/res/old.dat"), "old"));
        QVERIFY(writeAll(out() + QStringLiteral("/keep"), "a file, not a folder"));
    }
    const QStringList before = tree(out());
    // Listing the sandbox beside out catches any working folder that a failed unpack leaves next
    // to the target.
    const QStringList besideBefore = QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    CAtlString error;
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
    QVERIFY(!error.IsEmpty());
    // The tree must match exactly: nothing added, nothing removed, and old files kept with their
    // content.
    QCOMPARE(tree(out()), before);
    QCOMPARE(QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), besideBefore);
    if (!before.isEmpty())
        QCOMPARE(readAll(out() + QStringLiteral("/res/old.dat")), QByteArray("old"));
}

void TestZipHelper::absurdSizesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("10 MiB of zeros") << QStringLiteral("zeros") << false;
    QTest::newRow("one entry unpacked 300 times") << QStringLiteral("repeated") << false;
    QTest::newRow("more in total than allowed") << QStringLiteral("total") << false;
    QTest::newRow("more entries than allowed, all empty") << QStringLiteral("entries") << false;
    QTest::newRow("within the limits") << QStringLiteral("fits") << true;
}

void TestZipHelper::absurdSizesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    const QString zipPath = tmp() + QStringLiteral("/large.zip");
    // 2 MiB of random bytes hardly compress, so each copy really needs about 2 MiB to unpack.
    QByteArray noise(2 << 20, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char(QRandomGenerator::global()->generate());
    const CZipHelper::Limits defaults = CZipHelper::limits();
    // The guard restores the default limits even when a QVERIFY returns early.
    const auto restoreLimits = qScopeGuard([defaults] { CZipHelper::setLimits(defaults); });
    CZipHelper::Limits lowered = defaults;
    // Worked numbers: two noise entries make 4 MiB, which exceeds the lowered 3 MiB, while noise
    // plus 1 MiB is exactly 3 MiB and is accepted, so the total limit is inclusive.
    lowered.maxTotalSize = 3 << 20;
    if (kind == u"zeros") {
        // 10 MiB of zeros compress to very little, and this case runs under the default limits.
        QVERIFY(makeZip(zipPath, {file("a.txt"), {"zeros.bin", QByteArray(10 << 20, '\0'), Item::File, 0644}}));
    } else if (kind == u"repeated") {
        QVERIFY(makeZip(zipPath, {{"ones.bin", QByteArray(1 << 20, '1'), Item::File, 0644}}));
        // 300 directory records share one 1 MiB entry, so a small archive declares 300 MiB.
        QVERIFY(repeatEntry(zipPath, 300));
    } else if (kind == u"entries") {
        Items many;
        // The loop runs from 0 to maxEntries inclusive, giving one entry more than allowed.
        for (quint64 i = 0; i <= defaults.maxEntries; ++i)
            many.push_back({QByteArray("e") + QByteArray::number(i), QByteArray(), Item::File, 0644});
        QVERIFY(makeZip(zipPath, many));
    } else if (kind == u"total") {
        CZipHelper::setLimits(lowered);
        QVERIFY(makeZip(zipPath, {{"a.bin", noise, Item::File, 0644}, {"b.bin", noise, Item::File, 0644}}));
    } else {
        CZipHelper::setLimits(lowered);
        QVERIFY(makeZip(
            zipPath, {{"a.bin", noise, Item::File, 0644}, {"small.txt", QByteArray(1 << 20, 'z'), Item::File, 0644}}));
    }
    CAtlString error;
    const bool unpacked = CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error);
    QCOMPARE(unpacked, ok);
    if (!ok) {
        QVERIFY(error.ToQString().contains(QStringLiteral("more than it may")));
        // A refusal happens before anything is written, so out is never created.
        QVERIFY(!QFileInfo::exists(out()));
    } else {
        QCOMPARE(readAll(out() + QStringLiteral("/a.bin")), noise);
    }
}

void TestZipHelper::entryLongerThanDeclaredStops()
{
    // 64 MiB of zeros that declare 100 KiB: small enough in ratio, so only the bytes written
    // can show it. A child process with an 8 MiB file-size limit would be killed by writing on.
    const QString zipPath = tmp() + QStringLiteral("/liar.zip");
    QVERIFY(makeZip(zipPath, {file("first.txt", "fine"), {"liar.bin", QByteArray(64 << 20, '\0'), Item::File, 0644}}));
    {
        // The first entry must keep its true size: patch only the second one's headers.
        QByteArray data = readAll(zipPath);
        // The local header's fixed part is 30 bytes with the name right after it, so its signature
        // lies within the 40 bytes before liar.bin.
        const qsizetype local = data.indexOf("PK\x03\x04", data.indexOf("liar.bin") - 40);
        // The last occurrence of first.txt is in its central record, so the next central signature
        // after it belongs to liar.bin.
        const qsizetype central = data.indexOf("PK\x01\x02", data.lastIndexOf("first.txt"));
        QVERIFY(local > 0 && central > 0);
        // Both headers now declare 102400 uncompressed bytes: offset 22 in the local header and
        // offset 24 in the central record.
        setLe(data, local + 22, 100 << 10, 4);
        setLe(data, central + 24, 100 << 10, 4);
        QVERIFY(writeAll(zipPath, data));
    }
    // A child process is used so the file-size limit, and a kill it may cause, never reach the
    // test process.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const rlimit limit{8 << 20, 8 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // With the default action, writing past the limit would end the child with SIGXFSZ instead
        // of a failed write.
        std::signal(SIGXFSZ, SIG_DFL);
        const bool unpacked = CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), nullptr);
        ::_exit(unpacked ? 0 : 1);
    }
    int status = 0;
    // The child is polled without blocking for up to 60 seconds, so the event loop keeps running
    // meanwhile.
    const bool ended = QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000);
    // A child that never ends is killed and reaped, so it leaves no zombie behind.
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    QVERIFY(ended);
    // A signal here would mean the unpacking wrote past 8 MiB, and the message names that signal.
    QVERIFY2(WIFEXITED(status), WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "stopped");
    // Exit status 1 means UnzipToFolder stopped by itself and reported failure.
    QCOMPARE(WEXITSTATUS(status), 1);
    QVERIFY(!QFileInfo::exists(out()));
}

ZR_TEST_GUILESS_MAIN(TestZipHelper)
#include "tst_ziphelper.moc"
