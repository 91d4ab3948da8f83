#include "platform/CAuthentication.h"

#include "platform/CPasswordDialog.h"
#include "platform/PlatformLog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

const char kEscapeSet[] = " ~`!#&*()\\|?<>\"';";
const char kPrompt[] = "PASSWORD:";
constexpr int kFrontEndStartMs = 30000;
constexpr int kSudoStartMs = 10000;
constexpr int kSudoEndMs = 5000;

QMutex s_folderMutex;
QString s_kdeLibexecFolder = QStringLiteral("/usr/libexec/kde4");

// Overwrites memory the compiler must not optimise the stores away from.
void wipe(void* data, size_t size)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}

void wipe(QString& text)
{
    // Not shared once the dialog is gone, so data() does not copy.
    if (!text.isEmpty())
        wipe(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        wipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QStringList pathFolders()
{
    return QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The first PATH entry holding name, or empty.
QString locate(const QString& name)
{
    for (const QString& folder : pathFolders()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QStringList environmentOf(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* name : names) {
        if (qEnvironmentVariableIsSet(name))
            list << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    }
    return list;
}

// Without XAUTHORITY, X clients use ~/.Xauthority, which a root child with its own HOME does not see.
QStringList withXAuthority(QStringList list)
{
    if (qEnvironmentVariableIsSet("XAUTHORITY") || !qEnvironmentVariableIsSet("DISPLAY"))
        return list;
    const QString cookie = qEnvironmentVariable("HOME") + QStringLiteral("/.Xauthority");
    if (!qEnvironmentVariableIsEmpty("HOME") && QFileInfo(cookie).isFile())
        list << QStringLiteral("XAUTHORITY=") + cookie;
    return list;
}

// Single-quoted for a shell: ' becomes '\''.
QString shellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int exitCodeOf(const QProcess& process, const QString& program)
{
    if (process.exitStatus() != QProcess::NormalExit) {
        qCWarning(lcPlatform) << "privilege front end did not end normally" << program << process.errorString();
        return -1;
    }
    return process.exitCode();
}

bool haveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

CAuthentication::CAuthentication(QWidget* parent) : QObject(nullptr), m_parent(parent)
{
    if (parent && parent->thread() == QThread::currentThread())
        setParent(parent);
}

int CAuthentication::runElevated(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    if (iskdesuInstalled())
        return kdesu(path, args, user, showOutput);
    if (isgksudoInstalled())
        return gksudo(path, args, user, showOutput);
    if (issudoInstalled())
        return sudo(path, args, user, showOutput);
    if (ispkexecInstalled())
        return pkexec(path, args, user, showOutput);
    qCWarning(lcPlatform) << "no privilege front end (kdesu, gksudo, sudo, pkexec) on the PATH to run" << path;
    return -1;
}

int CAuthentication::runElevated(const QString& path, const QString& user, bool showOutput)
{
    return runElevated(path, QStringList(), user, showOutput);
}

QString CAuthentication::frontEnd()
{
    if (iskdesuInstalled())
        return QStringLiteral("kdesu");
    if (isgksudoInstalled())
        return QStringLiteral("gksudo");
    if (issudoInstalled())
        return QStringLiteral("sudo");
    if (ispkexecInstalled())
        return QStringLiteral("pkexec");
    return {};
}

bool CAuthentication::iskdesuInstalled()
{
    // KDE 4 keeps kdesu outside the PATH. The change stays for later look-ups and children;
    // once is enough.
    const QString folder = kdeLibexecFolder();
    if (!pathFolders().contains(folder))
        qputenv("PATH", qgetenv("PATH") + ':' + QFile::encodeName(folder));
    return isFoundInPath(QStringLiteral("kdesu"));
}

bool CAuthentication::isgksudoInstalled()
{
    return isFoundInPath(QStringLiteral("gksudo"));
}

bool CAuthentication::issudoInstalled()
{
    return isFoundInPath(QStringLiteral("sudo"));
}

bool CAuthentication::ispkexecInstalled()
{
    return isFoundInPath(QStringLiteral("pkexec"));
}

bool CAuthentication::isFoundInPath(const QString& name)
{
    return !locate(name).isEmpty();
}

QString CAuthentication::escapeArgument(const QString& text)
{
    static const QString escapeSet = QString::fromLatin1(kEscapeSet);
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (escapeSet.contains(c))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString CAuthentication::kdeLibexecFolder()
{
    QMutexLocker lock(&s_folderMutex);
    return s_kdeLibexecFolder;
}

void CAuthentication::setKdeLibexecFolder(const QString& folder)
{
    QMutexLocker lock(&s_folderMutex);
    s_kdeLibexecFolder = folder;
}

// The settings folders, so the elevated copy reads the same product definitions and stored
// proxy as its caller, and TMPDIR. HOME is left to the front end: a root child with the
// caller's HOME would leave root-owned files all over it.
QStringList CAuthentication::sudoEnvironment()
{
    // sudo keeps DISPLAY and XAUTHORITY itself.
    return withXAuthority(environmentOf({"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM"}));
}

QStringList CAuthentication::frontEndEnvironment()
{
    // kdesu and gksudo hand the display over themselves.
    return environmentOf({"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM"});
}

QStringList CAuthentication::pkexecEnvironment()
{
    return withXAuthority(
        environmentOf({"DISPLAY", "XAUTHORITY", "XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM"}));
}

int CAuthentication::kdesu(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    QString command = path;
    command.replace(QLatin1Char('\\'), QStringLiteral("\\ "));
    command = QLatin1Char('\'') + command + QLatin1Char('\'');

    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    arguments << QStringLiteral("--");
    // kdesu joins its arguments into one shell command.
    const QStringList environment = frontEndEnvironment();
    if (!environment.isEmpty()) {
        arguments << QStringLiteral("env");
        for (const QString& variable : environment)
            arguments << shellQuote(variable);
    }
    arguments << command << args;
    return runFrontEnd(QStringLiteral("kdesu"), arguments, showOutput);
}

int CAuthentication::gksudo(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    QString command;
    const QStringList environment = frontEndEnvironment();
    if (!environment.isEmpty()) {
        command = QStringLiteral("env ");
        for (const QString& variable : environment)
            command += escapeArgument(variable) + QLatin1Char(' ');
    }
    command += escapeArgument(path);
    for (const QString& arg : args)
        command += QLatin1Char(' ') + escapeArgument(arg);
    arguments << command;
    return runFrontEnd(QStringLiteral("gksudo"), arguments, showOutput);
}

int CAuthentication::pkexec(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("--user") << user;
    // pkexec gives the child a minimal environment without the display.
    const QStringList environment = pkexecEnvironment();
    if (!environment.isEmpty())
        arguments << QStringLiteral("env") << environment;
    arguments << path << args;
    return runFrontEnd(QStringLiteral("pkexec"), arguments, showOutput);
}

int CAuthentication::runFrontEnd(const QString& name, const QStringList& arguments, bool showOutput)
{
    const QString program = locate(name);
    if (program.isEmpty()) {
        qCWarning(lcPlatform) << "privilege front end not found on the PATH" << name;
        return -1;
    }
    QProcess process;
    if (showOutput) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments, QIODevice::ReadOnly);
    } else if (m_output) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments, QIODevice::ReadOnly);
    } else {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments, QIODevice::ReadOnly);
    }
    if (!process.waitForStarted(kFrontEndStartMs)) {
        qCWarning(lcPlatform) << "privilege front end did not start" << program << process.errorString();
        return -1;
    }
    setWaitCursor(true);
    if (m_output) {
        // Drained as it comes, so a talkative child cannot fill memory.
        while (process.state() != QProcess::NotRunning && process.waitForReadyRead(-1))
            keepOutput(process.readAllStandardOutput());
    }
    // A child that ended already makes waitForFinished report false.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(-1);
    if (m_output)
        keepOutput(process.readAllStandardOutput());
    setWaitCursor(false);
    if (!ended) {
        qCWarning(lcPlatform) << "waiting for the privilege front end failed" << program << process.errorString();
        return -1;
    }
    return exitCodeOf(process, program);
}

int CAuthentication::sudo(const QString& path, const QStringList& args, const QString& user, bool showOutput)
{
    const QString displayUser = user.isEmpty() ? QStringLiteral("root") : user;
    const QString program = locate(QStringLiteral("sudo"));
    if (program.isEmpty()) {
        qCWarning(lcPlatform) << "sudo not found on the PATH";
        return 1;
    }

    QStringList arguments{QStringLiteral("-p"), QString::fromLatin1(kPrompt), QStringLiteral("-S")};
    if (!user.isEmpty())
        arguments << QStringLiteral("-u") << user;
    // sudo resets the environment; assignments before the command are its own way to pass some.
    arguments << sudoEnvironment() << path << args;

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    setWaitCursor(true);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(kSudoStartMs)) {
        qCWarning(lcPlatform) << "sudo did not start" << program << process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished();
        }
        setWaitCursor(false);
        return 1;
    }

    bool firstPrompt = true;
    while (process.state() == QProcess::Running && process.waitForReadyRead(-1)) {
        const QByteArray output = process.readAll();
        keepOutput(output);
        if (showOutput) {
            fwrite(output.constData(), 1, size_t(output.size()), stdout);
            fflush(stdout);
        }
        if (!QString::fromLocal8Bit(output).trimmed().endsWith(QLatin1String(kPrompt)))
            continue;
        QString password;
        if (!askPassword(displayUser, password, !firstPrompt)) {
            // End of input ends a sudo that is reading the password, even one that took the
            // signal just before it began to read; the signal ends one that is not.
            process.closeWriteChannel();
            process.terminate();
            if (!process.waitForFinished(kSudoEndMs)) {
                qCWarning(lcPlatform) << "sudo did not end after the password was refused; killing it";
                process.kill();
            }
            break;
        }
        QByteArray bytes = password.toUtf8();
        wipe(password);
        process.write(bytes);
        wipe(bytes);
        process.write("\n", 1);
        process.waitForBytesWritten(-1);
        firstPrompt = false;
    }
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    setWaitCursor(false);
    return exitCodeOf(process, program);
}

void CAuthentication::setChildOutput(QByteArray* output, int limit)
{
    m_output = output;
    m_outputLimit = limit;
}

void CAuthentication::keepOutput(const QByteArray& bytes)
{
    if (!m_output || m_output->size() >= m_outputLimit)
        return;
    m_output->append(bytes.left(m_outputLimit - m_output->size()));
}

bool CAuthentication::askPassword(const QString& user, QString& password, bool warnFirst)
{
    if (!haveWidgets()) {
        qCWarning(lcPlatform) << "no GUI to ask for the password of" << user;
        return false;
    }
    bool answered = false;
    QPointer<QWidget> parent = m_parent;
    onGuiThread([&] {
        // The wait cursor would cover the dialog.
        const bool hadCursor = QApplication::overrideCursor() != nullptr;
        if (hadCursor)
            QApplication::restoreOverrideCursor();
        if (warnFirst)
            QMessageBox::warning(parent, tr("Authentication"), tr("Incorrect password. Please try again."),
                                 QMessageBox::Ok);
        QString name = user;
        answered = CPasswordDialog::getAuthentication(parent, name, password, true, QString(), QString(), QString(),
                                                      QString());
        if (hadCursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    return answered;
}

void CAuthentication::setWaitCursor(bool on)
{
    if (!haveWidgets())
        return;
    onGuiThread([on] {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

void CAuthentication::onGuiThread(const std::function<void()>& function)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        function();
    else
        QMetaObject::invokeMethod(app, function, Qt::BlockingQueuedConnection);
}
