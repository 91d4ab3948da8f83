/*
 * Tests the preference store, which keeps registry-style keys in INI files through QSettings.
 * Scope 0 is machine-wide and scope 1 per-user. The shown calls return status 0 on success and 2
 * for a missing value or a refused file, and writes to a blocked file return PREF_WRITE_FAILED.
 * init resets the sandbox and clears the application identity, so files land under the
 * organisation-wide name in the sandbox's config folders unless a Scoped identity picks a
 * per-application file. Further tests cover key-path spellings, conversions, listing, deleting, an
 * ordinary user's fallback to their own file, and refusing a FIFO, folder or device node in place
 * of the file without hanging.
 */
#include "TestSandbox.h"
#include "settings/AppIdentity.h"
#include "settings/Preferences.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// The domain argument passed to every store call in this file.
const CAtlString kDomain(L"com.zorvatech.Registry");

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, so contains() checks simply fail.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    // Parent folders are made first, so a file can be placed under a sandbox folder that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY returns only from this helper on failure; the caller keeps running.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Runs call on another thread and waits, with the event loop turning, until it ends or 5 s
// pass. Whatever stands at path is then released (a FIFO's other end opened and closed,
// finally the FIFO removed), so that a call that hangs fails the test instead of blocking it.
bool endsInTime(const std::function<void()>& call, const QString& path)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return done.load(); }, 5000);
    const QByteArray native = QFile::encodeName(path);
    // Runs only while the worker is still stuck: each round opens the path for writing and then
    // for reading without blocking, so a worker blocked opening a FIFO finds its other end.
    for (int round = 0; !done; ++round) {
        for (const int mode : {O_WRONLY, O_RDONLY}) {
            const int fd = ::open(native.constData(), mode | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        // After 100 rounds of about 20 ms, roughly 2 s more, the node is unlinked so later opens
        // find nothing to block on.
        if (round == 100)
            ::unlink(native.constData());
        (void)QTest::qWaitFor([&] { return done.load(); }, 20);
    }
    // Joined before returning because the worker refers to done and call by reference.
    worker.join();
    // The result reflects only the first 5 s; the release loop exists just to let the worker end.
    return inTime;
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void keyPathForms_data();
    void keyPathForms();
    void organisationFallback_data();
    void organisationFallback();
    void applicationIdentitySelectsItsOwnFile();
    void statusCodesAndConversions();
    void listAppendsSubKeysThenValues();
    void deleting();
    void writesReachTheFileWithoutEventLoop();
    void corruptFileGivesDefaults();
    void canWriteToDefaultSettingsPath();
    void ordinaryUserFallsBackToOwnFile();
    void nonRegularSettingsFileIsRefused_data();
    void nonRegularSettingsFileIsRefused();
    void unwritableFileIsAFailure_data();
    void unwritableFileIsAFailure();

private:
    // The organisation-wide file in the per-user config folder; machineFile is the same name in
    // the system folder.
    QString userFile() const { return sandbox()->userConfigDir() + QStringLiteral("/ZORVA Technologies.conf"); }
    QString machineFile() const { return sandbox()->systemConfigDir() + QStringLiteral("/ZORVA Technologies.conf"); }
    static TestSandbox* sandbox() { return TestSandbox::instance(); }
};

void TestPreferences::init()
{
    sandbox()->reset();
    AppIdentity::setOrganizationName(QString());
    AppIdentity::setApplicationName(QString());
}

void TestPreferences::keyPathForms_data()
{
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<QString>("readPath");
    const QString plain = QStringLiteral("Software\\ZORVA Technologies\\Vuzorevo Rozid");
    // Four spellings: backslashes, backslashes with leading and trailing separators, forward
    // slashes, and doubled forward separators. Every pair gives 16 rows.
    const QStringList forms = {plain, u'\\' + plain + u'\\',
                               QStringLiteral("Software/ZORVA Technologies/Vuzorevo Rozid"),
                               QStringLiteral("//Software/ZORVA Technologies/Vuzorevo Rozid//")};
    for (const QString& w : forms) {
        for (const QString& r : forms)
            QTest::newRow(qPrintable(w + QStringLiteral(" -> ") + r)) << w << r;
    }
}

void TestPreferences::keyPathForms()
{
    QFETCH(QString, writePath);
    QFETCH(QString, readPath);
    QCOMPARE(WritePreferenceString(1, CAtlString(writePath), CAtlString(L"Path"), CAtlString(L"/opt/z"), kDomain), 0ul);
    unsigned long status = 99;
    const CAtlString value =
        GetPreferenceString(1, CAtlString(readPath), CAtlString(L"Path"), CAtlString(L"default"), &status, kDomain);
    QCOMPARE(status, 0ul);
    QCOMPARE(value.ToQString(), QStringLiteral("/opt/z"));
    // Every spelling normalises to forward slashes with no leading or trailing separator.
    QCOMPARE(ConvertSeparators(CAtlString(readPath)), QStringLiteral("Software/ZORVA Technologies/Vuzorevo Rozid"));
}

void TestPreferences::organisationFallback_data()
{
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<int>("scope");
    // Scope 0 is machine-wide and 1 per-user; each is tried with an empty and a set organisation
    // name.
    for (int scope : {0, 1}) {
        QTest::addRow("empty, scope %d", scope) << QString() << scope;
        QTest::addRow("zorvatech, scope %d", scope) << QStringLiteral("zorvatech") << scope;
    }
}

void TestPreferences::organisationFallback()
{
    QFETCH(QString, organisation);
    QFETCH(int, scope);
    if (scope == 0 && !isRoot() && !QFileInfo(sandbox()->systemConfigDir()).isWritable())
        QSKIP("machine-wide folder not writable");
    // No application identity: Qt 6 would report the executable's name, which must not
    // turn the organisation-wide file into a per-application one.
    AppIdentity::setOrganizationName(organisation);
    // The application name is not empty here even though the identity was cleared, which is the
    // case the comment above guards against.
    QVERIFY(!QCoreApplication::applicationName().isEmpty());
    QCOMPARE(WritePreferenceInt(scope, CAtlString(L"Software\\K"), CAtlString(L"N"), 42, kDomain), 0ul);
    const QString expected = scope == 0 ? machineFile() : userFile();
    QVERIFY2(readFile(expected).contains("N=42"), qPrintable(expected));
    // Neither a per-application folder nor a file named after the organisation may appear beside
    // the expected file.
    QVERIFY(!QFileInfo::exists(QFileInfo(expected).path() + QStringLiteral("/ZORVA Technologies")));
    QVERIFY(!QFileInfo::exists(QFileInfo(expected).path() + QStringLiteral("/zorvatech.conf")));
}

void TestPreferences::applicationIdentitySelectsItsOwnFile()
{
    {
        // The identity lasts until the block ends, as the empty name checked after it shows, and
        // sends writes to the application's own file.
        AppIdentity::Scoped id(QStringLiteral("ZORVA Technologies"), QStringLiteral("Vuzorevo Rozid"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Vuzorevo Rozid"));
        WritePreferenceString(1, CAtlString(L"Lumipad"), CAtlString(L"LanguageID"), CAtlString(L"40c"), kDomain);
    }
    QCOMPARE(AppIdentity::applicationName(), QString());
    QVERIFY(readFile(sandbox()->userConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf"))
                .contains("LanguageID=40c"));
    // The organisation-wide reader does not see the application's own file.
    unsigned long status = 0;
    GetPreferenceString(1, CAtlString(L"Lumipad"), CAtlString(L"LanguageID"), CAtlString(), &status, kDomain);
    // Status 2 means the organisation-wide file has no such value.
    QCOMPARE(status, 2ul);
}

void TestPreferences::statusCodesAndConversions()
{
    unsigned long status = 0;
    QCOMPARE(GetPreferenceString(1, CAtlString(L"A"), CAtlString(L"missing"), CAtlString(L"dflt"), &status, kDomain)
                 .ToQString(),
             QStringLiteral("dflt"));
    QCOMPARE(status, 2ul);
    QCOMPARE(GetPreferenceInt(1, CAtlString(L"A"), CAtlString(L"missing"), 7, &status, kDomain), 7);
    QCOMPARE(status, 2ul);

    WritePreferenceString(1, CAtlString(L"A"), CAtlString(L"text"), CAtlString(L"not a number"), kDomain);
    WritePreferenceString(1, CAtlString(L"A"), CAtlString(L"digits"), CAtlString(L"123"), kDomain);
    WritePreferenceInt(1, CAtlString(L"A"), CAtlString(L"int"), -5, kDomain);
    // Non-numeric text reads as 0 with status 0, not as the default 7; an int written reads back
    // as the text "-5".
    QCOMPARE(GetPreferenceInt(1, CAtlString(L"A"), CAtlString(L"text"), 7, &status, kDomain), 0);
    QCOMPARE(status, 0ul);
    QCOMPARE(GetPreferenceInt(1, CAtlString(L"A"), CAtlString(L"digits"), 7, &status, kDomain), 123);
    QCOMPARE(GetPreferenceString(1, CAtlString(L"A"), CAtlString(L"int"), CAtlString(), &status, kDomain).ToQString(),
             QStringLiteral("-5"));
    QCOMPARE(status, 0ul);
    // A null status pointer is allowed.
    GetPreferenceInt(1, CAtlString(L"A"), CAtlString(L"int"), 0, nullptr, kDomain);
}

void TestPreferences::listAppendsSubKeysThenValues()
{
    const CAtlString key(L"Software\\ZORVA Technologies");
    WritePreferenceString(1, key, CAtlString(L"zValue"), CAtlString(L"1"), kDomain);
    WritePreferenceString(1, key + L"\\Lumipad Software", CAtlString(L"x"), CAtlString(L"1"), kDomain);
    WritePreferenceString(1, key, CAtlString(L"aValue"), CAtlString(L"2"), kDomain);
    WritePreferenceString(1, key + L"\\Vuzorevo Rozid", CAtlString(L"Path"), CAtlString(L"/p"), kDomain);

    CAtlArray<CAtlString> names;
    names.Add(CAtlString(L"kept"));
    // The array already holds "kept": listing appends subkeys first and values after, both in
    // unordered groups, giving 1 + 2 + 2 = 5 names.
    QCOMPARE(ListPreferences(1, key + L"\\", names, kDomain), 0ul);
    QStringList got;
    for (const CAtlString& n : names)
        got << n.ToQString();
    QCOMPARE(got.size(), 5);
    QCOMPARE(got.first(), QStringLiteral("kept"));
    QCOMPARE(QSet<QString>(got.begin() + 1, got.begin() + 3),
             (QSet<QString>{QStringLiteral("Lumipad Software"), QStringLiteral("Vuzorevo Rozid")}));
    QCOMPARE(QSet<QString>(got.begin() + 3, got.end()),
             (QSet<QString>{QStringLiteral("aValue"), QStringLiteral("zValue")}));
}

void TestPreferences::deleting()
{
    // Deleting a value that does not exist reports success.
    QCOMPARE(DeletePreference(1, CAtlString(L"Nowhere"), CAtlString(L"nothing"), kDomain), 0ul);

    WritePreferenceString(1, CAtlString(L"Top\\Sub\\Deep"), CAtlString(L"v"), CAtlString(L"1"), kDomain);
    WritePreferenceString(1, CAtlString(L"Top\\Sub"), CAtlString(L"w"), CAtlString(L"1"), kDomain);
    WritePreferenceString(1, CAtlString(L"Top"), CAtlString(L"keep"), CAtlString(L"1"), kDomain);
    // Deleting one value leaves Deep below it and keep above it in place.
    QCOMPARE(DeletePreference(1, CAtlString(L"Top\\Sub"), CAtlString(L"w"), kDomain), 0ul);
    unsigned long status = 0;
    GetPreferenceString(1, CAtlString(L"Top\\Sub"), CAtlString(L"w"), CAtlString(), &status, kDomain);
    QCOMPARE(status, 2ul);

    // The recursive delete accepts leading and trailing backslashes and removes Sub with
    // everything under it, but not the keep value of its parent.
    QCOMPARE(RecursivePreferenceDelete(1, CAtlString(L"\\Top\\Sub\\"), kDomain), 0ul);
    GetPreferenceString(1, CAtlString(L"Top\\Sub\\Deep"), CAtlString(L"v"), CAtlString(), &status, kDomain);
    QCOMPARE(status, 2ul);
    GetPreferenceString(1, CAtlString(L"Top"), CAtlString(L"keep"), CAtlString(), &status, kDomain);
    QCOMPARE(status, 0ul);
    QVERIFY(!readFile(userFile()).contains("Deep"));
}

void TestPreferences::writesReachTheFileWithoutEventLoop()
{
    // No event loop runs in this test: a deferred deletion would never flush the write.
    WritePreferenceString(1, CAtlString(L"Software\\Flush"), CAtlString(L"Value"), CAtlString(L"on disk"), kDomain);
    QVERIFY(readFile(userFile()).contains("Value=on disk"));
    DeletePreference(1, CAtlString(L"Software\\Flush"), CAtlString(L"Value"), kDomain);
    QVERIFY(!readFile(userFile()).contains("Value=on disk"));
}

void TestPreferences::corruptFileGivesDefaults()
{
    // Deterministic bytes: i = 0 gives 7, i = 1 gives 138, so no run-time randomness is involved.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) % 256);
    writeFile(userFile(), "[Software\n=broken\n\\\\\n" + garbage);
    unsigned long status = 0;
    QCOMPARE(GetPreferenceString(1, CAtlString(L"Software"), CAtlString(L"X"), CAtlString(L"d"), &status, kDomain)
                 .ToQString(),
             QStringLiteral("d"));
    CAtlArray<CAtlString> names;
    // Listing a corrupt file must not fail hard; its result is not checked.
    ListPreferences(1, CAtlString(L"Software"), names, kDomain);

    // An unreadable file behaves as an empty one (only meaningful for an ordinary user).
    if (!isRoot()) {
        // Removing every permission makes the file unreadable for a non-root owner.
        QFile::setPermissions(userFile(), QFile::Permissions());
        QCOMPARE(GetPreferenceInt(1, CAtlString(L"Software"), CAtlString(L"X"), 3, &status, kDomain), 3);
        QCOMPARE(status, 2ul);
    }
}

void TestPreferences::canWriteToDefaultSettingsPath()
{
    if (!isRoot())
        QSKIP("the writable case needs a machine-wide folder the account may write; covered as root");
    // Missing file, writable folder: the probe file is created and removed again.
    QVERIFY(CanWriteToDefaultSettingsPath(nullptr, QStringLiteral("ZORVA Technologies"), QString()));
    // The probe file is removed again, leaving no files in the system folder.
    QCOMPARE(QDir(sandbox()->systemConfigDir()).entryList(QDir::Files).size(), 0);
    writeFile(machineFile(), "[General]\n");
    QVERIFY(CanWriteToDefaultSettingsPath(nullptr, QStringLiteral("ZORVA Technologies"), QString()));
    // With a writable machine folder the scope-0 object points at the machine-wide file itself.
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(0));
    QCOMPARE(settings->fileName(), machineFile());
    QVERIFY(CanWriteToDefaultSettingsPath(settings.get(), QString(), QString()));
    // A folder that does not exist cannot be written.
    QVERIFY(!CanWriteToDefaultSettingsPath(nullptr, QStringLiteral("ZORVA Technologies"),
                                           QStringLiteral("No Such Folder/Deeper")));
}

void TestPreferences::ordinaryUserFallsBackToOwnFile()
{
    if (isRoot())
        QSKIP("root can write the machine-wide file; this runs again as an ordinary user");
    const CAtlString key(L"Software\\ZORVA Technologies\\Vuzorevo Rozid");
    // Spaces are stored as %20 in the INI key, which reads back as the Path value under the key
    // above.
    writeFile(machineFile(), "[Software]\nZORVA%20Technologies\\Vuzorevo%20Rozid\\Path=/opt/machine\n");
    const QByteArray machineBefore = readFile(machineFile());
    // Read-only file and non-writable folder make the machine-wide store unwritable for this
    // account.
    QVERIFY(QFile::setPermissions(machineFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(sandbox()->systemConfigDir(),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    // Since the machine-wide path cannot be written, a scope-0 settings object falls back to user
    // scope.
    QVERIFY(!CanWriteToDefaultSettingsPath(nullptr, QStringLiteral("ZORVA Technologies"), QString()));
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(0));
    QCOMPARE(settings->scope(), QSettings::UserScope);
    settings.reset();

    unsigned long status = 99;
    // A scope-0 read still sees the machine file's value while the user file has none.
    QCOMPARE(GetPreferenceString(0, key, CAtlString(L"Path"), CAtlString(), &status, kDomain).ToQString(),
             QStringLiteral("/opt/machine"));
    QCOMPARE(status, 0ul);

    // The write lands in the user's file, leaves the machine file byte for byte unchanged, and
    // from then on a scope-0 read returns the user's value.
    QCOMPARE(WritePreferenceString(0, key, CAtlString(L"Path"), CAtlString(L"/home/mine"), kDomain), 0ul);
    QCOMPARE(readFile(machineFile()), machineBefore);
    QVERIFY(readFile(userFile()).contains("/home/mine"));
    QCOMPARE(GetPreferenceString(0, key, CAtlString(L"Path"), CAtlString(), &status, kDomain).ToQString(),
             QStringLiteral("/home/mine"));
}

void TestPreferences::nonRegularSettingsFileIsRefused_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("scope");
    // Three kinds at three placements plus the FIFO at the lock file give 10 rows.
    for (const char* kind : {"fifo", "folder", "device"}) {
        QTest::addRow("%s at the per-user file", kind) << QStringLiteral("user") << QString::fromLatin1(kind) << 1;
        QTest::addRow("%s at the machine-wide file, per-user scope", kind)
            << QStringLiteral("machine") << QString::fromLatin1(kind) << 1;
        QTest::addRow("%s at the machine-wide file, machine-wide scope", kind)
            << QStringLiteral("machine") << QString::fromLatin1(kind) << 0;
    }
    QTest::newRow("fifo at the per-user lock file") << QStringLiteral("lock") << QStringLiteral("fifo") << 1;
}

void TestPreferences::nonRegularSettingsFileIsRefused()
{
    QFETCH(QString, where);
    QFETCH(QString, kind);
    QFETCH(int, scope);
    // "machine" picks the system file, "lock" the per-user file's .lock beside it, and anything
    // else the per-user file.
    const QString path = where == u"machine" ? machineFile()
                         : where == u"lock"  ? userFile() + QStringLiteral(".lock")
                                             : userFile();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));
    // A node of its own, never a link to the system's: a store that wrote through the link
    // would replace the system's device with a file.
    else if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
        QSKIP("making a device node needs root");
    // A write that blocks on the FIFO after it is released must not take the process with it.
    std::signal(SIGPIPE, SIG_IGN);

    const CAtlString key(L"Software\\ZORVA Technologies");
    unsigned long status = 99;
    CAtlString text;
    int number = 0;
    unsigned long written = 99;
    unsigned long listed = 99;
    CAtlArray<CAtlString> names;
    // All four calls run in one worker, so a hang in any of them fails the row within about 5 s
    // instead of blocking.
    QVERIFY(endsInTime(
        [&] {
            text = GetPreferenceString(scope, key, CAtlString(L"Path"), CAtlString(L"default"), &status, kDomain);
            number = GetPreferenceInt(scope, key, CAtlString(L"Count"), 7, nullptr, kDomain);
            written = WritePreferenceString(scope, key, CAtlString(L"Path"), CAtlString(L"/opt/z"), kDomain);
            listed = ListPreferences(scope, key, names, kDomain);
        },
        path));
    // Every call must act as if nothing were stored: default text with status 2, default number,
    // status 2 for both write and list, and no names added.
    QCOMPARE(text.ToQString(), QStringLiteral("default"));
    QCOMPARE(status, 2ul);
    QCOMPARE(number, 7);
    QCOMPARE(written, 2ul);
    QCOMPARE(listed, 2ul);
    QCOMPARE(names.GetCount(), size_t(0));
    // For the machine-wide placements the writability check must also end in time and say no.
    if (where == u"machine") {
        bool canWrite = true;
        QVERIFY(endsInTime(
            [&] { canWrite = CanWriteToDefaultSettingsPath(nullptr, QStringLiteral("ZORVA Technologies"), QString()); },
            path));
        QVERIFY(!canWrite);
    }
}

ZR_TEST_GUILESS_MAIN(TestPreferences)
void TestPreferences::unwritableFileIsAFailure_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<int>("operation");
    // A file where the settings folder should be stops root too; a read-only file and a
    // root-owned file stop an ordinary user (the case of a file root once replaced).
    for (const char* blocker : {"file for folder", "read-only", "root-owned"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, write text").arg(QLatin1String(blocker))))
            << QString::fromLatin1(blocker) << 0;
        QTest::newRow(qPrintable(QStringLiteral("%1, write number").arg(QLatin1String(blocker))))
            << QString::fromLatin1(blocker) << 1;
        // Deleting what is not there writes nothing and succeeds.
        if (std::strcmp(blocker, "file for folder") == 0)
            continue;
        QTest::newRow(qPrintable(QStringLiteral("%1, delete").arg(QLatin1String(blocker))))
            << QString::fromLatin1(blocker) << 2;
        QTest::newRow(qPrintable(QStringLiteral("%1, delete key").arg(QLatin1String(blocker))))
            << QString::fromLatin1(blocker) << 3;
    }
}

void TestPreferences::unwritableFileIsAFailure()
{
    QFETCH(QString, blocker);
    QFETCH(int, operation);
    // The identity makes the store use the application's file inside the organisation folder,
    // which the blockers below target.
    AppIdentity::Scoped id(QStringLiteral("ZORVA Technologies"), QStringLiteral("Vuzorevo Rozid"));
    const QString folder = sandbox()->userConfigDir() + QStringLiteral("/ZORVA Technologies");
    const QString file = folder + QStringLiteral("/Vuzorevo Rozid.conf");
    const QByteArray before("[P1]\nLanguageID=40c\nOther=1\n");
    if (blocker == u"file for folder") {
        // A plain file stands where the organisation folder should be, so the settings file cannot
        // be created there.
        writeFile(folder, "not a folder");
    } else {
        if (isRoot())
            QSKIP("root writes read-only and other users' files");
        writeFile(file, before);
        if (blocker == u"read-only") {
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
        } else {
            // The user may still read it; only root can write it.
            const QString rootOwned = QStringLiteral("/etc/hostname");
            if (!QFileInfo(rootOwned).isReadable() || QFileInfo(rootOwned).ownerId() != 0)
                QSKIP("no root-owned readable file to stand in");
            QVERIFY(QFile::remove(file));
            // A link from the settings file to the root-owned file makes it readable but not
            // writable for this account.
            QVERIFY(QFile::link(rootOwned, file));
        }
    }
    const CAtlString key(L"P1");
    // Starts as success, so only the chosen operation's status can turn it into a failure.
    unsigned long status = PREF_SUCCESS;
    // Operations: 0 writes text, 1 writes a number, 2 deletes one value, 3 deletes the key
    // recursively.
    switch (operation) {
    case 0:
        status = WritePreferenceString(1, key, CAtlString(L"LanguageID"), CAtlString(L"407"), kDomain);
        break;
    case 1:
        status = WritePreferenceInt(1, key, CAtlString(L"Number"), 7, kDomain);
        break;
    case 2:
        status = DeletePreference(1, key, CAtlString(L"Other"), kDomain);
        break;
    default:
        status = RecursivePreferenceDelete(1, key, kDomain);
        break;
    }
    // Each of these operations must report PREF_WRITE_FAILED instead of pretending to succeed.
    QCOMPARE(status, PREF_WRITE_FAILED);
    // For the read-only file, the failed operation must also leave its content unchanged.
    if (blocker == u"read-only")
        QCOMPARE(readFile(file), before);
}

#include "tst_preferences.moc"
