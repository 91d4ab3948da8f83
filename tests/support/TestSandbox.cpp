/*
 * Points HOME, the XDG config and runtime folders and TMPDIR at folders below one temporary
 * directory for the life of the sandbox, then restores the variables afterwards. The constructor
 * saves the five variables, builds the folders through reset, and only then exports them. The
 * destructor restores the saved values and makes the tree writable again so the temporary
 * directory can remove it. The sandbox most recently constructed is reachable through instance()
 * until it is destroyed.
 */
#include "TestSandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdlib>

namespace {

TestSandbox* s_instance = nullptr;

// These are the variables saved in the constructor and restored in the destructor; any variable
// redirected below must also be listed here to be restored.
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "TMPDIR", "XDG_RUNTIME_DIR"};

void makeWritable(const QString& root)
{
    // The root gets owner permissions first, because the iterator cannot list a folder that lacks
    // read or execute permission.
    QFile::setPermissions(root, QFile::permissions(root) | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOwner);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.nextFileInfo());
        // Links are skipped so that their targets' permissions are left alone.
        if (!fi.isSymLink())
            QFile::setPermissions(fi.filePath(), fi.permissions() | QFile::WriteOwner | QFile::ReadOwner |
                                                     (fi.isDir() ? QFile::ExeOwner : QFile::Permissions()));
    }
}

} // namespace

TestSandbox::TestSandbox() : m_dir(QDir::tempPath() + QStringLiteral("/zr-test-XXXXXX"))
{
    for (const char* name : kVariables)
        m_saved[name] = qgetenv(name);
    reset();
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userConfigDir()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemConfigDir()));
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
    // This is set only when the caller chose no platform, so a run that asks for another platform
    // keeps it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The KDE language setting must not leak in from the machine running the tests.
    qunsetenv("KDE_FULL_SESSION");
    s_instance = this;
}

TestSandbox::~TestSandbox()
{
    s_instance = nullptr;
    for (const auto& [name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
    // Files or folders a test left read-only would otherwise stop QTemporaryDir from removing the
    // tree.
    if (m_dir.isValid())
        makeWritable(m_dir.path());
}

QString TestSandbox::home() const
{
    return root() + QStringLiteral("/home");
}

QString TestSandbox::userConfigDir() const
{
    return root() + QStringLiteral("/home/.config");
}

QString TestSandbox::systemConfigDir() const
{
    return root() + QStringLiteral("/etc-xdg");
}

QString TestSandbox::runtimeDir() const
{
    return root() + QStringLiteral("/runtime");
}

QString TestSandbox::tempDir() const
{
    return root() + QStringLiteral("/tmp");
}

void TestSandbox::reset()
{
    // userConfigDir lies inside home, so clearing home clears it too; it is recreated after the
    // loop.
    for (const QString& dir : {home(), systemConfigDir(), tempDir(), runtimeDir()}) {
        if (QFileInfo::exists(dir)) {
            makeWritable(dir);
            QDir(dir).removeRecursively();
        }
        QDir().mkpath(dir);
    }
    QDir().mkpath(userConfigDir());
    QDir().mkpath(runtimeDir());
    // Owner-only access (0700), the mode the XDG runtime folder is expected to have.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TestSandbox* TestSandbox::instance()
{
    return s_instance;
}
