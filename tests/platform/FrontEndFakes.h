#pragma once
// Helpers for the elevated-launch tests: recording stand-ins for the privilege front ends, the
// probe program that the launches run, the real sudo set-up of tests/platform/setup-sudo-test.sh,
// and an answerer for the password prompts.

#include "ModalCloser.h"
#include "ScopedState.h"
#include "TestFiles.h"
#include "platform/CAuthentication.h"
#include "platform/CPasswordDialog.h"
#include "platform/Secrets.h"

#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QStringList>

#include <map>
#include <memory>

#include <unistd.h>

namespace FrontEnds {

// Installed by setup-sudo-test.sh: zrtest may run this probe as root through sudo.
inline QString installedProbe()
{
    return QStringLiteral("/usr/local/libexec/zr-tests/elevation-probe");
}

inline QString passwordFile()
{
    return QStringLiteral("/usr/local/libexec/zr-tests/zrtest-password");
}

inline QString sourceProbe()
{
    return qEnvironmentVariable("ZR_SOURCE_DIR") + QStringLiteral("/tests/platform/elevation-probe.sh");
}

// Every fake records its arguments, one per line, to $ZR_FAKE_RECORD/<name>.args, then behaves
// enough like the real program to run the command it was given as the same user. None starts
// another program before it runs the command, as sudo does not while it authenticates.
inline QByteArray fakeBody(const QString& name)
{
    if (name == QLatin1String("kdesu")) // joins the command into one shell line
        return "while [ $# -gt 0 ]; do case \"$1\" in -u) shift 2;; --) shift; break;; *) break;; esac; done\n"
               "eval \"exec $*\"\n";
    if (name == QLatin1String("gksudo")) // one command element for a shell
        return "if [ \"$1\" = -u ]; then shift 2; fi\n"
               "eval \"exec $1\"\n";
    if (name == QLatin1String("pkexec"))
        return "if [ \"$1\" = --user ]; then shift 2; fi\n"
               "exec \"$@\"\n";
    // Prompts like sudo -S on the error channel, with the account $ZR_FAKE_ACCOUNT in place of
    // %p. $ZR_FAKE_SUDO after the right password: "code" asks for a one-time code, "silent"
    // waits without a word, "refuse" declines the command as a narrow rule does; "gone" stops
    // reading before its prompt is answered.
    if (name == QLatin1String("sudo"))
        return "prompt=PASSWORD:\n"
               "while :; do case \"$1\" in -p) prompt=\"$2\"; shift 2;; -u) shift 2;; -S) shift;; --) shift; break;;"
               " *) break;; esac; done\n"
               "prompt=\"${prompt%%%p*}${ZR_FAKE_ACCOUNT}${prompt#*%p}\"\n"
               "if [ \"$ZR_FAKE_SUDO\" = gone ]; then exec 0<&-; printf '%s' \"$prompt\" >&2; exit 1; fi\n"
               "tries=0\n"
               "while [ $tries -lt 3 ]; do\n"
               "    printf '%s' \"$prompt\" >&2\n"
               "    IFS= read -r answer || exit 1\n"
               "    if [ \"$answer\" = \"$ZR_FAKE_PASSWORD\" ]; then\n"
               "        case \"$ZR_FAKE_SUDO\" in\n"
               "        code) printf 'Verification code: ' >&2; IFS= read -r answer; exit 1;;\n"
               "        silent) IFS= read -r answer; exit 1;;\n"
               "        refuse) echo \"Sorry, user $ZR_FAKE_ACCOUNT is not allowed to execute '$1' as root.\" >&2; "
               "exit 1;;\n"
               "        esac\n"
               "        exec env \"$@\"\n"
               "    fi\n"
               "    echo 'Sorry, try again.' >&2\n"
               "    tries=$((tries + 1))\n"
               "done\n"
               "echo 'sudo: 3 incorrect password attempts' >&2\n"
               "exit 1\n";
    return "exit 0\n";
}

inline bool writeFake(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray script = "#!/bin/sh\n"
                              "PATH=\"$PATH:/usr/bin:/bin\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$ZR_FAKE_RECORD/" +
                              name.toUtf8() + ".args\"\n" + fakeBody(name);
    return TestFiles::write(path, script) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Front ends are taken from fixed places only: point those places at folder, where files of
// this test's user count as trusted as root's do.
inline void useFrontEndsIn(const QString& folder, const QString& kdeFolder = QString())
{
    CAuthentication::FrontEndPaths paths;
    paths.kdesu << folder + QStringLiteral("/kdesu");
    if (!kdeFolder.isEmpty())
        paths.kdesu << kdeFolder + QStringLiteral("/kdesu");
    paths.gksudo << folder + QStringLiteral("/gksudo");
    paths.sudo << folder + QStringLiteral("/sudo");
    paths.pkexec << folder + QStringLiteral("/pkexec");
    CAuthentication::setFrontEndPaths(paths, ::geteuid());
}

// Only the system's sudo, trusted as it is installed.
inline void useRealSudo()
{
    CAuthentication::FrontEndPaths paths;
    paths.sudo << QStringLiteral("/usr/bin/sudo");
    CAuthentication::setFrontEndPaths(paths);
}

// The arguments a fake received; empty when it did not run.
inline QStringList recorded(const QString& recordDir, const QString& name)
{
    const QByteArray text = TestFiles::read(recordDir + QLatin1Char('/') + name + QStringLiteral(".args"));
    if (text.isEmpty())
        return {};
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

// What the probe wrote: its effective user, arguments and variables.
struct ProbeRecord
{
    bool ran = false;
    QString euid;
    QStringList args;
    QMap<QString, QString> vars;
};

inline ProbeRecord readProbe(const QString& path)
{
    ProbeRecord record;
    const QByteArray text = TestFiles::read(path);
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("euid")) {
            record.ran = true;
            record.euid = value;
        } else if (key == QLatin1String("arg")) {
            record.args << value;
        } else {
            record.vars.insert(key, value);
        }
    }
    return record;
}

// Sets variables for one test and puts the old values back afterwards.
using EnvGuard = ScopedEnvironment;

// Answers password dialogs with the queued passwords (Cancel once the queue is empty) and
// message boxes with OK, and notes what it saw: "dialog:<user>" or "warning:<title>:<text>".
class PasswordAnswerer
{
public:
    explicit PasswordAnswerer(QStringList passwords) : m_passwords(std::move(passwords))
    {
        m_closer = std::make_unique<ModalCloser>(QMessageBox::Ok, [this](QWidget* modal) { answer(modal); });
        m_closer->setRepeat(true);
        m_closer->arm();
    }
    const QStringList& seen() const { return m_seen; }
    // Whether the process could be dumped while a password dialog was open.
    bool dumpableWhileAsked() const { return m_dumpableWhileAsked; }

private:
    void answer(QWidget* modal)
    {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_seen << QStringLiteral("warning:") + box->windowTitle() + QLatin1Char(':') + box->text();
            return;
        }
        auto* dialog = qobject_cast<CPasswordDialog*>(modal);
        if (!dialog)
            return;
        m_seen << QStringLiteral("dialog:") + dialog->user() +
                      (dialog->readOnlyUser() ? QString() : QStringLiteral("(editable)"));
        m_dumpableWhileAsked = m_dumpableWhileAsked || Secrets::NonDumpableScope::processDumpable();
        if (m_passwords.isEmpty())
            return; // the closer rejects it
        dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(m_passwords.takeFirst());
        dialog->accept();
    }

    QStringList m_passwords;
    QStringList m_seen;
    bool m_dumpableWhileAsked = false;
    std::unique_ptr<ModalCloser> m_closer;
};

} // namespace FrontEnds
