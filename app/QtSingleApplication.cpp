#include "app/QtSingleApplication.h"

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

#include <unistd.h>

namespace {

QString displayName()
{
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        display = qgetenv("WAYLAND_DISPLAY");
    return QString::fromLocal8Bit(display);
}

} // namespace

QString QtSingleApplication::serverNameFor(const QString& id)
{
    const QString key = id + u'\n' + QString::number(::getuid()) + u'\n' + displayName();
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    QString prefix = id;
    prefix.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    return QStringLiteral("qtsingleapp-") + prefix.left(32) + u'-' + QString::fromLatin1(hash);
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_id(id), m_serverName(serverNameFor(id))
{
    // Creating the lock file is atomic, so of two starts at the same moment exactly one
    // wins; a lock left by a process that died is recognised as stale and taken over.
    m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(m_serverName + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
}

QtSingleApplication::~QtSingleApplication()
{
    m_server.reset();
    if (m_primary)
        m_lock->unlock();
}

bool QtSingleApplication::isRunning() const
{
    return !m_primary;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    if (m_primary)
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
    if (!m_primary || m_server)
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
