#include "app/QtSingleApplication.h"

#include "app/AppLog.h"
#include "common/FileManipulator.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

QString displayName()
{
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        display = qgetenv("WAYLAND_DISPLAY");
    return QString::fromLocal8Bit(display);
}

// A folder of ours that nobody else can enter (no link in its place).
bool isPrivateFolder(const QString& folder)
{
    struct stat st;
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// QLockFile reads whatever stands at its path, and keeps a lock whose holder it cannot read
// for ever. Only a small regular file of ours naming a process is left for it; anything else
// in our own folder is a leftover and goes.
void clearUnusableLock(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return;
    bool usable = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 4096;
    if (usable) {
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        char buffer[64] = {};
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
        if (fd >= 0)
            ::close(fd);
        const QByteArray first = QByteArray(buffer, n > 0 ? qsizetype(n) : 0).split('\n').value(0);
        bool ok = false;
        // A lock just made may not hold its process number yet.
        const bool fresh = std::time(nullptr) - st.st_mtime < 5;
        usable = (first.toLongLong(&ok) > 0 && ok) || fresh;
    }
    if (usable)
        return;
    qCWarning(lcApp) << "removing an unusable single-instance lock" << path;
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        qCWarning(lcApp) << "cannot remove" << path << std::strerror(errno);
}

} // namespace

QString QtSingleApplication::privateFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(u'/') && isPrivateFolder(runtime))
        return runtime;
    const QString temp = CDirectoryManipulator::TrustedFolderPath(QDir::tempPath());
    if (temp.isEmpty()) {
        qCWarning(lcApp) << "no private folder for the single-instance lock: the temporary folder can be swapped";
        return QString();
    }
    const QString folder = temp + QStringLiteral("/zr-runtime-") + QString::number(::geteuid());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcApp) << "cannot make" << folder << std::strerror(errno);
        return QString();
    }
    if (!isPrivateFolder(folder)) {
        qCWarning(lcApp) << "refusing" << folder << "for the single-instance lock: not a private folder of ours";
        return QString();
    }
    return folder;
}

QString QtSingleApplication::lockFilePathFor(const QString& id)
{
    const QString socket = socketPathFor(id);
    return socket.isEmpty() ? QString() : socket + QStringLiteral(".lock");
}

QString QtSingleApplication::socketPathFor(const QString& id)
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + serverNameFor(id);
}

QString QtSingleApplication::serverNameFor(const QString& id)
{
    const QString key = id + u'\n' + QString::number(::getuid()) + u'\n' + displayName();
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    QString prefix = id;
    prefix.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    return QStringLiteral("qtsingleapp-") + prefix.left(32) + u'-' + QString::fromLatin1(hash);
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv, bool singleInstance)
    : QApplication(argc, argv), m_id(id)
{
    if (singleInstance)
        m_serverName = socketPathFor(id);
    if (m_serverName.isEmpty()) {
        m_primary = true;
        return;
    }
    // Creating the lock file is atomic, so of two starts at the same moment exactly one
    // wins; a lock left by a process that died is recognised as stale and taken over.
    const QString lockPath = m_serverName + QStringLiteral(".lock");
    clearUnusableLock(lockPath);
    m_lock = std::make_unique<QLockFile>(lockPath);
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
}

QtSingleApplication::~QtSingleApplication()
{
    m_server.reset();
    if (m_primary && m_lock)
        m_lock->unlock();
}

bool QtSingleApplication::isRunning() const
{
    return !m_primary;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    if (m_primary || m_serverName.isEmpty())
        return false;
    QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The running instance may still be starting and not listen yet.
    for (;;) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << message;
    socket.write(payload);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    // Wait for the acknowledgement so the message is not lost when this process exits at once.
    const bool acknowledged = socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    socket.disconnectFromServer();
    return acknowledged;
}

bool QtSingleApplication::initialize(bool activateOnMessage)
{
    m_activateOnMessage = activateOnMessage;
    if (!m_primary || m_server || m_serverName.isEmpty())
        return m_server != nullptr;
    // We hold the lock, so a socket file still there belongs to a process that died.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &QtSingleApplication::receiveConnection);
    return true;
}

void QtSingleApplication::receiveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QString message;
            in >> message;
            if (!in.commitTransaction())
                return; // wait for the rest
            socket->write("\x06", 1);
            socket->flush();
            emit messageReceived(message);
            if (m_activateOnMessage)
                activateWindow();
        });
    }
}

void QtSingleApplication::setActivationWindow(QWidget* widget, bool activateOnMessage)
{
    m_activationWindow = widget;
    m_activateOnMessage = activateOnMessage;
}

QWidget* QtSingleApplication::activationWindow() const
{
    return m_activationWindow;
}

void QtSingleApplication::activateWindow()
{
    if (!m_activationWindow)
        return;
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}
