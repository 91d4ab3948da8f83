#pragma once
// One interactive instance per identifier, user and display. The first process to take
// the lock file is the running instance; later ones find it running and may send it a
// text, which brings its activation window to the front.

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
    QtSingleApplication(const QString& id, int& argc, char** argv);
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

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    void receiveConnection();

    QString m_id;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    bool m_primary = false;
    bool m_activateOnMessage = true;
    QPointer<QWidget> m_activationWindow;
    // Owned here alone, so it closes before the lock is released.
    std::unique_ptr<QLocalServer> m_server;
};
