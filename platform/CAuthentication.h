#pragma once
// Runs a program as another user (root by default) through the privilege front end found on
// the PATH: kdesu, gksudo, sudo (answering its password prompt through CPasswordDialog), or
// pkexec when none of those is installed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QWidget;

class CAuthentication : public QObject
{
    Q_OBJECT

public:
    // parent is used for message boxes and password prompts only; it may live on another thread.
    explicit CAuthentication(QWidget* parent = nullptr);

    // Exit code of the chosen front end, or -1 when none is found, it does not start, or it
    // does not end normally. user empty means root.
    int runElevated(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int runElevated(const QString& path, const QString& user, bool showOutput);

    // Keeps up to limit bytes of what the elevated program writes to its standard output, where
    // the front end passes it on (sudo, pkexec); the rest is read and dropped.
    void setChildOutput(QByteArray* output, int limit);

    // The front end runElevated would use, empty when none is found. Like runElevated, it
    // appends the KDE helper folder to the PATH.
    QString frontEnd();

    bool iskdesuInstalled();
    bool isgksudoInstalled();
    bool issudoInstalled();
    bool ispkexecInstalled();

    static bool isFoundInPath(const QString& name);
    static QString escapeArgument(const QString& text);

    int kdesu(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int gksudo(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int sudo(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int pkexec(const QString& path, const QStringList& args, const QString& user, bool showOutput);

    // Where kdesu lives outside the PATH on KDE 4 systems; tests point it elsewhere.
    static QString kdeLibexecFolder();
    static void setKdeLibexecFolder(const QString& folder);

    // Variables an elevated child needs to see the caller's settings locations and display,
    // as "NAME=value" for those that are set. Front ends reset the environment.
    static QStringList sudoEnvironment();
    static QStringList frontEndEnvironment();
    static QStringList pkexecEnvironment();

private:
    int runFrontEnd(const QString& program, const QStringList& arguments, bool showOutput);
    // Message boxes, the password dialog and the cursor belong to the GUI thread; these run
    // there and return when done, also from a worker thread.
    void setWaitCursor(bool on);
    void onGuiThread(const std::function<void()>& function);
    bool askPassword(const QString& user, QString& password, bool warnFirst);

    void keepOutput(const QByteArray& bytes);

    QPointer<QWidget> m_parent;
    QByteArray* m_output = nullptr;
    int m_outputLimit = 0;
};
