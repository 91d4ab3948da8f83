// Unpacking language packs with the real libarchive: good packs, hostile packs, links left
// in the language folder, modes, bounds and damaged archives.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "common/CStagedSwitch.h"
#include "updates/CPackInstaller.h"

#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Tests CPackInstaller::Install against gzip tar archives. Most archives are built entry by entry
// with libarchive through makeArchive, so hostile names, links, device nodes and odd modes can be
// written exactly; one archive comes from the system tar. Before every row, init lays out a fresh
// sandbox: a language folder, a sibling outside folder holding victim.txt, and a download path for
// the archive. After each install the tests compare the language folder with listTree or tree and
// check that nothing outside changed, so a refused install must leave the folder as it was.
// Process-wide changes (umask, file-size limit, step hook, held lock) are undone before the first
// check that could return early.
struct Entry
{
    QByteArray name;
    // An AE_IF* file type; regular file unless a helper or test changes it.
    int type = AE_IFREG;
    // Permission bits passed to archive_entry_set_perm, including set-user-id, set-group-id and
    // sticky bits when a test wants them.
    int mode = 0644;
    // Body of a regular entry; makeArchive writes it only when it is non-empty and no hard link is
    // set.
    QByteArray data;
    QByteArray symlink;  // target of a symbolic link
    // When set, makeArchive records size 0 and writes no body, whatever data holds.
    QByteArray hardlink; // target of a hard link
};
Q_DECLARE_METATYPE(Entry)

namespace {

// Builds a regular-file entry; with the default mode, only the name and body differ between calls.
Entry file(const QByteArray& name, const QByteArray& data, int mode = 0644)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    return e;
}

// Builds a folder entry, which carries no body.
Entry folder(const QByteArray& name, int mode = 0755)
{
    Entry e;
    e.name = name;
    e.type = AE_IFDIR;
    e.mode = mode;
    return e;
}

// Writes a gzip-compressed tar holding exactly the given entries, hostile ones included.
bool makeArchive(const QString& path, const QList<Entry>& entries)
{
    // pax_restricted writes plain ustar headers where they suffice and adds extended headers only
    // for names or values ustar cannot hold.
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, unsigned(e.type));
        archive_entry_set_perm(entry, unsigned(e.mode));
        // Every entry carries owner and group 4321 rather than the test's own ids.
        archive_entry_set_uid(entry, 4321);
        archive_entry_set_gid(entry, 4321);
        if (!e.symlink.isEmpty())
            archive_entry_set_symlink(entry, e.symlink.constData());
        if (!e.hardlink.isEmpty())
            archive_entry_set_hardlink(entry, e.hardlink.constData());
        // Character devices need a device number in the header; the numbers themselves only have
        // to be valid.
        if (e.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        // Only regular non-link entries declare a size, so folders, links, devices and fifos have
        // no body to read.
        archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.isEmpty() ? e.data.size() : 0);
        // Once any step fails, ok stays false, so later entries get no header; each entry is still
        // freed.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && !e.data.isEmpty() && e.hardlink.isEmpty())
            ok = archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size();
        archive_entry_free(entry);
    }
    // Close runs even after a failure so the file is flushed and the handle released; its result
    // is folded into ok.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Returns sorted paths relative to root. Hidden and System are included so dot-named staging
// folders, broken links and special files also appear. Without FollowSymlinks the iterator lists a
// link but does not descend into it.
QStringList listTree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The rename of the switch numbered g_failAt fails, as one across file systems would.
int g_failAt = -1;
// Passed to CStagedSwitch::SetStepHook: returns false only for the step whose number equals
// g_failAt, and true for every other step.
bool failAtStep(int step)
{
    return step != g_failAt;
}

// Uses lstat, so a link reports its own mode rather than its target's; returns 0 when the path
// cannot be read.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class TestPackInstaller : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void unpacksAPackMadeByTar();
    void hostileArchivesWriteNothing_data();
    void hostileArchivesWriteNothing();
    void linkLeftInTheFolderIsNeverWrittenThrough_data();
    void linkLeftInTheFolderIsNeverWrittenThrough();
    void modesComeFromTheUmask_data();
    void modesComeFromTheUmask();
    void boundsRefuseBeforeWriting_data();
    void boundsRefuseBeforeWriting();
    void damagedArchivesWriteNothing_data();
    void damagedArchivesWriteNothing();
    void failedWriteLeavesEachFileOldOrNew();
    void missingFolderFails();
    void renameFailureLeavesEverythingOld_data();
    void renameFailureLeavesEverythingOld();
    void leftoverStagingFolders_data();
    void leftoverStagingFolders();
    void busyFolderIsRefused();

private:
    // Writes an older de_DE pack plus de_DE.xml beside it, and an archive that replaces its three
    // files and adds voices folders that have no folder entries of their own.
    void layOutOldPack();
    // Snapshot of the language folder: file bytes, "<dir>" for folders, and "-> target" for links,
    // so equal snapshots mean nothing was written, removed or relinked.
    QMap<QString, QByteArray> tree() const;

    // Sandbox temp directory; the other three paths are built under it in init.
    QString m_root;
    QString m_lang;
    // Sibling of the install tree; its victim.txt must stay "untouched" in every test.
    QString m_outside;
    QString m_archive;
};

void TestPackInstaller::init()
{
    // Resetting the sandbox before every row keeps one row's leftovers out of the next.
    TestSandbox::instance()->reset();
    m_root = TestSandbox::instance()->tempDir();
    m_lang = m_root + QStringLiteral("/opt/Lumipad/Languages");
    m_outside = m_root + QStringLiteral("/outside");
    m_archive = m_root + QStringLiteral("/downloads/pack.tar.gz");
    QVERIFY(QDir().mkpath(m_lang));
    QVERIFY(QDir().mkpath(m_outside));
    QVERIFY(QDir().mkpath(QFileInfo(m_archive).path()));
    // The content "untouched" is what the tests later compare against to prove nothing wrote
    // through a link.
    QVERIFY(TestFiles::write(m_outside + QStringLiteral("/victim.txt"), "untouched"));
}

void TestPackInstaller::unpacksAPackMadeByTar()
{
    // The layout the download host serves, made by the system's tar with the archive's own
    // owner and a group-writable mode.
    const QString staging = m_root + QStringLiteral("/staging");
    QVERIFY(TestFiles::write(staging + QStringLiteral("/de_DE/lumipad.strings"), "\"Pack\" = \"Deutsch\";\n"));
    QVERIFY(TestFiles::write(staging + QStringLiteral("/de_DE/help/readme.txt"), "German pack\n"));
    // The strings file becomes group-writable so the later mode check shows the installer strips
    // that bit rather than copying it.
    QFile::setPermissions(staging + QStringLiteral("/de_DE/lumipad.strings"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    // --owner=4321 stamps a foreign owner into the headers; the stat check below expects the
    // installed file to belong to the running user instead.
    QVERIFY(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), m_archive, QStringLiteral("--owner=4321"),
                                                      QStringLiteral("-C"), staging, QStringLiteral("de_DE")}) == 0);
    // An older pack's file is replaced.
    QVERIFY(TestFiles::write(m_lang + QStringLiteral("/de_DE/lumipad.strings"), "old"));

    CPackInstaller installer;
    // Success here also requires replacing the existing old strings file written just above.
    QVERIFY2(installer.Install(m_archive, m_lang), qPrintable(installer.errorString()));
    QCOMPARE(TestFiles::read(m_lang + QStringLiteral("/de_DE/lumipad.strings")),
             QByteArray("\"Pack\" = \"Deutsch\";\n"));
    QCOMPARE(TestFiles::read(m_lang + QStringLiteral("/de_DE/help/readme.txt")), QByteArray("German pack\n"));
    // Exactly four paths: the tar pack adds nothing beyond its folders and two files.
    QCOMPARE(listTree(m_lang),
             (QStringList{QStringLiteral("de_DE"), QStringLiteral("de_DE/help"),
                          QStringLiteral("de_DE/help/readme.txt"), QStringLiteral("de_DE/lumipad.strings")}));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_lang + QStringLiteral("/de_DE/help/readme.txt")).constData(), &st), 0);
    QCOMPARE(st.st_uid, ::geteuid());
    // Masking with 022 checks only the group and world write bits.
    QCOMPARE(modeOf(m_lang + QStringLiteral("/de_DE/lumipad.strings")) & 022, mode_t(0));
}

void TestPackInstaller::hostileArchivesWriteNothing_data()
{
    QTest::addColumn<QList<Entry>>("hostile");
    // Built from the sandbox directory directly rather than from m_outside, which init fills in
    // for each row.
    const QByteArray outside = QFile::encodeName(TestSandbox::instance()->tempDir() + QStringLiteral("/outside"));

    Entry symlink = file("de_DE/link", {});
    symlink.type = AE_IFLNK;
    symlink.symlink = outside + "/victim.txt";
    Entry hardlink = file("de_DE/hard", {});
    hardlink.hardlink = outside + "/victim.txt";
    Entry relativeHardlink = file("de_DE/hard", {});
    // Read from the language folder, three ".." steps go Languages to Lumipad to opt to the
    // sandbox root, so it names outside/victim.txt.
    relativeHardlink.hardlink = "../../../outside/victim.txt";
    Entry dirLink = file("de_DE/dir", {});
    dirLink.type = AE_IFLNK;
    dirLink.symlink = outside;
    Entry device = file("de_DE/null", {});
    device.type = AE_IFCHR;
    Entry fifo = file("de_DE/fifo", {});
    fifo.type = AE_IFIFO;

    QTest::newRow("symbolic link") << QList<Entry>{symlink};
    QTest::newRow("hard link") << QList<Entry>{hardlink};
    QTest::newRow("relative hard link") << QList<Entry>{relativeHardlink};
    // Same three steps as above: it would land in outside/escaped.txt, which the listTree check of
    // the outside folder catches.
    QTest::newRow("dot-dot") << QList<Entry>{file("../../../outside/escaped.txt", "x")};
    QTest::newRow("dot-dot inside") << QList<Entry>{file("de_DE/../../escaped.txt", "x")};
    QTest::newRow("absolute name") << QList<Entry>{file(outside + "/absolute.txt", "x")};
    QTest::newRow("set-user-id file") << QList<Entry>{file("de_DE/tool", "#!/bin/sh\n", 04755)};
    QTest::newRow("set-group-id folder") << QList<Entry>{folder("de_DE/bin", 02755)};
    // The file entry only escapes if the link entry before it was created and then followed.
    QTest::newRow("link then a file through it") << QList<Entry>{dirLink, file("de_DE/dir/evil.txt", "x")};
    QTest::newRow("device") << QList<Entry>{device};
    QTest::newRow("fifo") << QList<Entry>{fifo};
    // One name used both as a folder and as a file within the pack.
    QTest::newRow("file over its own folder")
        << QList<Entry>{folder("de_DE/x"), file("de_DE/x/y", "y"), file("de_DE/x", "file over folder")};
    // Once de_DE/x is a file, de_DE/x/y cannot be made beneath it.
    QTest::newRow("file then a file below it") << QList<Entry>{file("de_DE/x", "x"), file("de_DE/x/y", "y")};
    QTest::newRow("file then a folder of its name") << QList<Entry>{file("de_DE/x", "x"), folder("de_DE/x")};
    // Taken for an interrupted install's journal at the next install.
    QTest::newRow("a staging folder of its own") << QList<Entry>{
        file(".pack-Ab12Cd/journal", "zr-staged-switch 1\nNde_DE/lumipad.strings"), file(".pack-Ab12Cd/new/x", "x")};
}

void TestPackInstaller::hostileArchivesWriteNothing()
{
    QFETCH(QList<Entry>, hostile);
    // Good entries first: the refusal must come before any of them is written.
    QList<Entry> entries{folder("de_DE"), file("de_DE/lumipad.strings", "good")};
    entries += hostile;
    entries += file("de_DE/after.txt", "after");
    QVERIFY(makeArchive(m_archive, entries));

    CPackInstaller installer;
    QVERIFY(!installer.Install(m_archive, m_lang));
    QVERIFY(!installer.errorString().isEmpty());
    // An empty list means even de_DE was not created: the whole archive is checked before anything
    // lands.
    QCOMPARE(listTree(m_lang), QStringList());
    QCOMPARE(listTree(m_outside), QStringList{QStringLiteral("victim.txt")});
    QCOMPARE(TestFiles::read(m_outside + QStringLiteral("/victim.txt")), QByteArray("untouched"));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/escaped.txt")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/opt/escaped.txt")));
}

void TestPackInstaller::linkLeftInTheFolderIsNeverWrittenThrough_data()
{
    // Relative to the language folder; the link points into the outside folder.
    QTest::addColumn<QString>("linkName");   // below the language folder
    QTest::addColumn<QString>("linkTarget"); // below the outside folder
    QTest::addColumn<bool>("installs");
    // A link where the pack needs a folder: refused before anything is written.
    QTest::newRow("folder") << "de_DE"
                            << "" << false;
    QTest::newRow("nested folder") << "de_DE/help"
                                   << "" << false;
    // A link where the pack puts a file: the link is replaced by the file.
    QTest::newRow("file") << "de_DE/lumipad.strings"
                          << "victim.txt" << true;
}

void TestPackInstaller::linkLeftInTheFolderIsNeverWrittenThrough()
{
    QFETCH(QString, linkName);
    QFETCH(QString, linkTarget);
    QFETCH(bool, installs);
    const QString link = m_lang + u'/' + linkName;
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    // QFile::link makes a symbolic link at link whose target is the outside path.
    QVERIFY(QFile::link(m_outside + u'/' + linkTarget, link));
    QVERIFY(makeArchive(m_archive, {folder("de_DE"), folder("de_DE/help"), file("de_DE/lumipad.strings", "pack"),
                                    file("de_DE/help/readme.txt", "help")}));

    CPackInstaller installer;
    // The file row installs, but the other two rows must fail rather than follow the link.
    QCOMPARE(installer.Install(m_archive, m_lang), installs);
    QCOMPARE(listTree(m_outside), QStringList{QStringLiteral("victim.txt")});
    QCOMPARE(TestFiles::read(m_outside + QStringLiteral("/victim.txt")), QByteArray("untouched"));
    if (installs) {
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(TestFiles::read(link), QByteArray("pack"));
    } else {
        QVERIFY(QFileInfo(link).isSymLink());
        // Either readme.txt never appeared, or it only shows up because de_DE is still the link;
        // the outside listing above has already shown nothing landed there.
        QVERIFY(!QFileInfo::exists(m_lang + QStringLiteral("/de_DE/help/readme.txt")) ||
                QFileInfo(m_lang + QStringLiteral("/de_DE")).isSymLink());
    }
}

void TestPackInstaller::modesComeFromTheUmask_data()
{
    // Applied to the process just around Install, as the umask the installer inherits.
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::newRow("022") << 022 << 0644 << 0755;
    // With 077 the group and world bits go: the 0777 archive file becomes 0600 and the folder
    // 0700.
    QTest::newRow("077") << 077 << 0600 << 0700;
    // Even without a umask nothing becomes group or world writable.
    QTest::newRow("000") << 0 << 0644 << 0755;
}

void TestPackInstaller::modesComeFromTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QVERIFY(makeArchive(m_archive, {folder("de_DE", 0777), file("de_DE/lumipad.strings", "pack", 0777),
                                    file("de_DE/sticky", "x", 01666)}));
    // Restored before the first check so a failing row cannot leave the changed umask for later
    // tests.
    const mode_t previous = ::umask(mode_t(umask));
    CPackInstaller installer;
    const bool ok = installer.Install(m_archive, m_lang);
    ::umask(previous);
    QVERIFY2(ok, qPrintable(installer.errorString()));
    QCOMPARE(int(modeOf(m_lang + QStringLiteral("/de_DE")) & 07777), folderMode);
    QCOMPARE(int(modeOf(m_lang + QStringLiteral("/de_DE/lumipad.strings")) & 07777), fileMode);
    // The sticky file ends with the same mode as an ordinary file; masking with 07777 keeps the
    // special bits in the comparison.
    QCOMPARE(int(modeOf(m_lang + QStringLiteral("/de_DE/sticky")) & 07777), fileMode);
}

void TestPackInstaller::boundsRefuseBeforeWriting_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<qint64>("maxEntries");
    QTest::addColumn<bool>("installs");
    // The pack holds 600 + 500 + 100 = 1200 bytes in four entries (folder plus three files), so
    // these limits are met exactly.
    QTest::newRow("within") << qint64(1200) << qint64(4) << true;
    // One byte under the 1200-byte total.
    QTest::newRow("too many bytes") << qint64(1199) << qint64(4) << false;
    // One entry short of the four the pack holds.
    QTest::newRow("too many entries") << qint64(1200) << qint64(3) << false;
}

void TestPackInstaller::boundsRefuseBeforeWriting()
{
    QFETCH(qint64, maxBytes);
    QFETCH(qint64, maxEntries);
    QFETCH(bool, installs);
    QVERIFY(makeArchive(m_archive, {folder("de_DE"), file("de_DE/a", QByteArray(600, 'a')),
                                    file("de_DE/b", QByteArray(500, 'b')), file("de_DE/c", QByteArray(100, 'c'))}));
    CPackInstaller installer;
    installer.SetLimits(maxBytes, maxEntries);
    QCOMPARE(installer.Install(m_archive, m_lang), installs);
    // On success listTree shows de_DE and its three files; on refusal nothing at all.
    QCOMPARE(listTree(m_lang).size(), installs ? 4 : 0);
}

void TestPackInstaller::damagedArchivesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("truncated") << QByteArray("truncated");
    QTest::newRow("corrupted") << QByteArray("corrupted");
    QTest::newRow("not an archive") << QByteArray("html");
    QTest::newRow("empty file") << QByteArray("empty");
}

void TestPackInstaller::damagedArchivesWriteNothing()
{
    QFETCH(QByteArray, how);
    // Incompressible content, so that damage lands in the later entries.
    QByteArray noise;
    // The bytes vary enough that gzip cannot shrink them much, so two thirds into the compressed
    // file falls inside the noise entry.
    for (int i = 0; i < 200000; ++i)
        noise.append(char((i * 7919 + (i >> 3) * 31) & 0xFF));
    QVERIFY(makeArchive(m_archive, {folder("de_DE"), file("de_DE/first.txt", "first"), file("de_DE/noise", noise)}));
    QByteArray bytes = TestFiles::read(m_archive);
    if (how == "truncated")
        bytes.truncate(bytes.size() * 2 / 3);
    else if (how == "corrupted")
        bytes[bytes.size() * 2 / 3] = char(bytes.at(bytes.size() * 2 / 3) ^ 0x55);
    else if (how == "html")
        bytes = "<html><body>404 Not Found</body></html>";
    else
        bytes.clear();
    QVERIFY(TestFiles::write(m_archive, bytes));

    CPackInstaller installer;
    QVERIFY(!installer.Install(m_archive, m_lang));
    // first.txt decodes fine before the damage, yet must not appear: the archive must be read to
    // the end before anything is written.
    QCOMPARE(listTree(m_lang), QStringList());
}

void TestPackInstaller::failedWriteLeavesEachFileOldOrNew()
{
    // The disk fills up (here: a file-size limit) while the pack replaces an older one.
    const QMap<QString, QByteArray> before{{QStringLiteral("de_DE/lumipad.strings"), "\"Pack\" = \"old\";\n"},
                                           {QStringLiteral("de_DE/help/readme.txt"), "old help\n"}};
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY(TestFiles::write(m_lang + u'/' + it.key(), it.value()));
    QByteArray big;
    for (int i = 0; i < 100000; ++i)
        big.append(char('a' + i % 26));
    const QMap<QString, QByteArray> after{{QStringLiteral("de_DE/help/readme.txt"), "new help\n"},
                                          {QStringLiteral("de_DE/lumipad.strings"), big},
                                          {QStringLiteral("de_DE/new.strings"), "new\n"}};
    QVERIFY(makeArchive(m_archive, {folder("de_DE"), folder("de_DE/help"),
                                    file("de_DE/help/readme.txt", after[QStringLiteral("de_DE/help/readme.txt")]),
                                    file("de_DE/lumipad.strings", big),
                                    file("de_DE/new.strings", after[QStringLiteral("de_DE/new.strings")])}));

    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers only the soft limit, so the saved values can be put back afterwards.
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CPackInstaller installer;
    const bool ok = installer.Install(m_archive, m_lang);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!ok);

    // Any other path, for example a temporary file, counts as left behind.
    const QStringList allowed{QStringLiteral("de_DE"), QStringLiteral("de_DE/help"),
                              QStringLiteral("de_DE/help/readme.txt"), QStringLiteral("de_DE/lumipad.strings"),
                              QStringLiteral("de_DE/new.strings")};
    const QStringList tree = listTree(m_lang);
    for (const QString& name : tree)
        QVERIFY2(allowed.contains(name), qPrintable(QStringLiteral("left behind: ") + name));
    for (const QString& name : allowed) {
        const QString path = m_lang + u'/' + name;
        if (name == QStringLiteral("de_DE") || name == QStringLiteral("de_DE/help")) {
            QVERIFY(QFileInfo(path).isDir());
            continue;
        }
        const QByteArray now = TestFiles::read(path);
        // "Old" for new.strings means it does not exist, since the older pack had no such file.
        const bool isOld = before.contains(name) ? now == before[name] : !QFileInfo::exists(path);
        // Mixing is allowed across files, but each single file must be whole: previous bytes or
        // the pack's bytes.
        const bool isNew = QFileInfo::exists(path) && now == after[name];
        QVERIFY2(isOld || isNew, qPrintable(name + QStringLiteral(" is neither the previous nor the new file")));
    }
}

void TestPackInstaller::missingFolderFails()
{
    QVERIFY(makeArchive(m_archive, {file("de_DE/x", "x")}));
    CPackInstaller installer;
    QVERIFY(!installer.Install(m_archive, m_root + QStringLiteral("/no/such/folder")));
    // The installer must not create the missing install folder or any of its parents.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/no")));
}

void TestPackInstaller::layOutOldPack()
{
    QVERIFY(TestFiles::write(m_lang + QStringLiteral("/de_DE/lumipad.strings"), "old strings"));
    QVERIFY(TestFiles::write(m_lang + QStringLiteral("/de_DE/help/readme.txt"), "old help"));
    QVERIFY(TestFiles::write(m_lang + QStringLiteral("/de_DE/help/index.txt"), "old index"));
    QVERIFY(TestFiles::write(m_lang + QStringLiteral("/de_DE.xml"), "status"));
    QVERIFY(makeArchive(m_archive,
                        {folder("de_DE"), file("de_DE/lumipad.strings", "new strings"),
                         file("de_DE/help/readme.txt", "new help"), file("de_DE/help/index.txt", "new index"),
                         file("de_DE/voices/a.dat", "new voice a"), file("de_DE/voices/deep/b.dat", "new voice b")}));
}

QMap<QString, QByteArray> TestPackInstaller::tree() const
{
    QMap<QString, QByteArray> out;
    for (const QString& name : listTree(m_lang)) {
        const QFileInfo info(m_lang + u'/' + name);
        out[name] = info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget())
                    : info.isDir()   ? QByteArray("<dir>")
                                     : TestFiles::read(info.filePath());
    }
    return out;
}

void TestPackInstaller::renameFailureLeavesEverythingOld_data()
{
    QTest::addColumn<int>("failAt");
    // Step numbers come from CStagedSwitch; these rows fail the first, a middle and a later
    // rename.
    QTest::newRow("first rename") << 0;
    QTest::newRow("midway, after replacing files") << 2;
    QTest::newRow("last rename, new folders made") << 4;
}

void TestPackInstaller::renameFailureLeavesEverythingOld()
{
    QFETCH(int, failAt);
    layOutOldPack();
    const QMap<QString, QByteArray> before = tree();
    g_failAt = failAt;
    // From here each switch step asks failAtStep whether it may proceed.
    CStagedSwitch::SetStepHook(failAtStep);
    CPackInstaller installer;
    const bool ok = installer.Install(m_archive, m_lang);
    // Cleared before the checks so a failed check cannot leave the hook in place for later tests.
    CStagedSwitch::SetStepHook(nullptr);
    QVERIFY(!ok);
    QVERIFY2(installer.errorString().contains(QStringLiteral("cannot put")), qPrintable(installer.errorString()));
    // Equal snapshots prove that renames done before the failing one were undone, including new
    // folders such as voices.
    QCOMPARE(tree(), before);

    // The next attempt, the failure gone, installs the whole pack.
    QVERIFY2(installer.Install(m_archive, m_lang), qPrintable(installer.errorString()));
    QCOMPARE(TestFiles::read(m_lang + QStringLiteral("/de_DE/help/index.txt")), QByteArray("new index"));
    QCOMPARE(TestFiles::read(m_lang + QStringLiteral("/de_DE/voices/deep/b.dat")), QByteArray("new voice b"));
}

void TestPackInstaller::leftoverStagingFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("installs");
    // Same name form as the installer's staging folders: ".pack-" and six letters or digits.
    QTest::newRow("killed before the switch") << ".pack-Ab12Cd"
                                              << "unpacked" << true << true;
    // journal.new holds only the start of a journal, which the expectations treat as never
    // written, so the folder is removed like one killed before the switch.
    QTest::newRow("killed while writing the journal") << ".pack-Jn00Dr"
                                                      << "draft journal" << true << true;
    // The journal is complete but its step line cannot be acted on, so the install stops and names
    // the journal in its error.
    QTest::newRow("damaged journal: refused, kept") << ".pack-Qw12Er"
                                                    << "damaged journal" << false << false;
    QTest::newRow("a link with our name") << ".pack-Ln12Kk"
                                          << "link" << false << true;
    QTest::newRow("a file with our name") << ".pack-Fi12Le"
                                          << "file" << false << true;
    // Three characters after ".pack-" instead of six, so it is left alone and the install goes
    // ahead.
    QTest::newRow("name too short") << ".pack-abc"
                                    << "unpacked" << false << true;
    // Seven characters instead of six.
    QTest::newRow("name too long") << ".pack-abcdefg"
                                   << "unpacked" << false << true;
    QTest::newRow("name with a dot") << ".pack-abc.de"
                                     << "unpacked" << false << true;
    // Has the right name form, but is owned by another user.
    QTest::newRow("someone else's") << ".pack-Ot12Hr"
                                    << "foreign" << false << true;
}

void TestPackInstaller::leftoverStagingFolders()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QFETCH(bool, installs);
    layOutOldPack();
    const QString left = m_lang + u'/' + name;
    if (kind == u"link") {
        // A link named like a staging folder, pointing at the outside folder; it must be neither
        // followed nor removed.
        QVERIFY(QFile::link(m_outside, left));
    } else if (kind == u"file") {
        QVERIFY(TestFiles::write(left, "a file"));
    } else {
        QVERIFY(TestFiles::write(left + QStringLiteral("/new/de_DE/lumipad.strings"), "half unpacked"));
        // A staging layout with new and old subfolders and no journal unless the kind adds one.
        QVERIFY(QDir().mkpath(left + QStringLiteral("/old")));
        if (kind == u"draft journal")
            QVERIFY(TestFiles::write(left + QStringLiteral("/journal.new"), "zr-staged-"));
        if (kind == u"damaged journal")
            QVERIFY(TestFiles::write(left + QStringLiteral("/journal"), "zr-staged-switch 1\nFde_DE/x"));
        if (kind == u"foreign") {
            // Changing the owner needs root; other users skip the row.
            if (::geteuid() != 0)
                QSKIP("needs root to give the folder away");
            QCOMPARE(::lchown(QFile::encodeName(left).constData(), 65534, 65534), 0);
        }
    }
    QMap<QString, QByteArray> before = tree();

    CPackInstaller installer;
    QCOMPARE(installer.Install(m_archive, m_lang), installs);
    // The extra isSymLink check also counts a dangling link as still present.
    QCOMPARE(QFileInfo::exists(left) || QFileInfo(left).isSymLink(), !removed);
    QCOMPARE(listTree(m_outside), QStringList{QStringLiteral("victim.txt")});
    if (installs) {
        QCOMPARE(TestFiles::read(m_lang + QStringLiteral("/de_DE/lumipad.strings")), QByteArray("new strings"));
    } else {
        QVERIFY2(installer.errorString().contains(QStringLiteral("journal")), qPrintable(installer.errorString()));
        // A refused install must leave even the other leftovers in place.
        QCOMPARE(tree(), before);
    }
    const QStringList staging =
        QDir(m_lang).entryList({QStringLiteral(".pack-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    QCOMPARE(staging, removed ? QStringList() : QStringList{name});
}

void TestPackInstaller::busyFolderIsRefused()
{
    layOutOldPack();
    const QMap<QString, QByteArray> before = tree();
    // What a running install holds; the kernel lets it go when that install dies.
    const int held = ::open(QFile::encodeName(m_lang).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // LOCK_NB makes the lock fail at once rather than wait; this process now holds the folder.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    CPackInstaller installer;
    const bool ok = installer.Install(m_archive, m_lang);
    ::close(held);
    QVERIFY(!ok);
    QVERIFY2(installer.errorString().contains(QStringLiteral("another installation")),
             qPrintable(installer.errorString()));
    QCOMPARE(tree(), before);
    // With the lock gone, the same installer succeeds, so the refusal left nothing behind that
    // blocks a later install.
    QVERIFY2(installer.Install(m_archive, m_lang), qPrintable(installer.errorString()));
}

ZR_TEST_GUILESS_MAIN(TestPackInstaller)
#include "tst_packinstaller.moc"
