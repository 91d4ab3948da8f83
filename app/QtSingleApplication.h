#pragma once
// One interactive instance per identifier, user and display. The first process to take
// the lock file is the running instance; later ones find it running and may send it a
// text, which brings its activation window to the front. Lock and socket live in a folder
// only this user can enter, so no other account can block, fake or flood them.

#include <QApplication>
#include <QPointer>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    // Without singleInstance no check is made: the process is never "running" elsewhere and
    // never listens.
    QtSingleApplication(const QString& id, int& argc, char** argv, bool singleInstance = true);
    ~QtSingleApplication() override;

    // Another process with the same identifier runs for this user on this display.
    bool isRunning() const;
    // Delivers message to the running instance, retrying until it listens or timeout (ms) passes.
    bool sendMessage(const QString& message, int timeout = 5000);
    // Starts listening (only in the running instance); with activateOnMessage every message
    // activates the activation window.
    bool initialize(bool activateOnMessage = true);

    void setActivationWindow(QWidget* widget, bool activateOnMessage = true);
    QWidget* activationWindow() const;
    QString id() const { return m_id; }
    // The local socket name derived from identifier, user and display.
    QString serverName() const { return m_serverName; }

    static QString serverNameFor(const QString& id);
    // The folder that holds lock and socket: XDG_RUNTIME_DIR when this user owns it and nobody
    // else may enter it, else a 0700 folder of this user's in the temporary folder. Empty when
    // neither can be had; the check is then skipped.
    static QString privateFolder();
    // Full paths of the lock file and the socket in privateFolder(); empty without one.
    static QString lockFilePathFor(const QString& id);
    static QString socketPathFor(const QString& id);

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    void receiveConnection();

    QString m_id;
    QString m_serverName; // full socket path, empty when no check is made
    std::unique_ptr<QLockFile> m_lock;
    bool m_primary = false;
    bool m_activateOnMessage = true;
    QPointer<QWidget> m_activationWindow;
    // Owned here alone, so it closes before the lock is released.
    std::unique_ptr<QLocalServer> m_server;
};
