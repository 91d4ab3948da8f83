#pragma once
// Runs a program as another user (root by default) through a privilege front end: kdesu, gksudo,
// sudo (answering its password prompt through CPasswordDialog) or pkexec. Each is taken from its
// fixed system location only, and only when nobody but root can change it: never from the PATH.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

class QProcess;
class QWidget;

class CAuthentication : public QObject
{
    Q_OBJECT

public:
    // Candidate locations of each front end, first trusted one wins.
    struct FrontEndPaths
    {
        QStringList kdesu;
        QStringList gksudo;
        QStringList sudo;
        QStringList pkexec;
    };

    // Kept of the program's standard output.
    static constexpr int kMaxChildOutput = 64 * 1024;
    // How long sudo may stay silent while it authenticates.
    static constexpr int kDefaultSudoStallMs = 60000;
    // How long an unfinished line of sudo's stays alone before it counts as a question.
    static constexpr int kDefaultSudoPromptSettleMs = 1500;

    // parent is used for message boxes and password prompts only; it may live on another thread.
    explicit CAuthentication(QWidget* parent = nullptr);

    // Exit code of the chosen front end, or -1 when none is found, it does not start, or it
    // does not end normally. user empty means root.
    int runElevated(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int runElevated(const QString& path, const QString& user, bool showOutput);

    // The front end runElevated would use ("kdesu", "gksudo", "sudo", "pkexec"), empty when none.
    QString frontEnd();

    bool iskdesuInstalled();
    bool isgksudoInstalled();
    bool issudoInstalled();
    bool ispkexecInstalled();

    // Why the last run failed, for the user; empty after a success and when the user cancelled.
    QString errorString() const { return m_error; }
    bool cancelled() const { return m_cancelled; }
    // The last kMaxChildOutput bytes of the program's standard output, where the front end
    // passes it on (sudo, pkexec).
    QByteArray childOutput() const { return m_output; }

    // One shell word: single-quoted, with ' written as '\''.
    static QString escapeArgument(const QString& text);

    // A regular file owned by root (or alsoTrusted, when not 0), not writable by group or others,
    // in folders that only root (or alsoTrusted) can change; symbolic links are followed and
    // checked the same way.
    static bool isTrustedProgram(const QString& path, uid_t alsoTrusted = 0);
    // The first trusted candidate, or empty.
    static QString trustedFrontEnd(const QStringList& candidates);

    static FrontEndPaths systemFrontEndPaths();
    // For tests: other candidates, and one more owner whose files and folders count as trusted.
    static void setFrontEndPaths(const FrontEndPaths& paths, uid_t alsoTrusted = 0);
    static void resetFrontEndPaths();
    // For tests: the sudo driver's two waits.
    static void setSudoTimeouts(int stallMs, int promptSettleMs);

    int kdesu(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int gksudo(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int sudo(const QString& path, const QStringList& args, const QString& user, bool showOutput);
    int pkexec(const QString& path, const QStringList& args, const QString& user, bool showOutput);

private:
    void reset();
    int runFrontEnd(const QString& name, const QString& program, const QStringList& arguments, bool showOutput,
                    bool captureOutput);
    void keepOutput(const QByteArray& bytes, bool showOutput);
    enum class Answer
    {
        Given,
        Cancelled,
        NotDelivered
    };
    // Answers sudo's password prompt for account.
    Answer answerPassword(int fd, const QString& account, bool warnFirst);
    // Message boxes, the password dialog and the cursor belong to the GUI thread; these run
    // there and return when done, also from a worker thread.
    void setWaitCursor(bool on);
    void onGuiThread(const std::function<void()>& function);
    bool askPassword(const QString& user, QString& password, bool warnFirst);

    QPointer<QWidget> m_parent;
    QString m_error;
    bool m_cancelled = false;
    QByteArray m_output;
};
