#pragma once
// What an elevated copy of the tool (root started by a privilege front end on behalf of
// another user) takes from its caller. It runs before any Qt object exists: the command line
// keeps the tool's own options only, the environment is rebuilt from a short fixed list, the
// umask is 022, per-user configuration lives in a private folder that is removed at exit (or by
// the next copy when this one was killed), and machine-wide configuration comes from a
// root-only folder.

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace ElevatedBoundary {

extern const char* const kElevatedOption;      // "--elevated"
extern const char* const kSystemConfigOption;  // "--system-config"
extern const char* const kDefaultSystemConfig; // "/etc/xdg"

using Environment = std::vector<std::pair<std::string, std::string>>;

// Effective uid 0 and either a front end's mark in the environment (SUDO_UID, PKEXEC_UID) or
// kElevatedOption among the arguments. A root shell starting the tool plainly is not one.
bool IsElevatedCopy(int argc, char** argv);

struct Arguments
{
    std::vector<std::string> kept; // program name first, without the boundary's own options
    std::string systemConfig;      // the folder kSystemConfigOption named, or empty
    std::string error;             // why the command line is refused; empty when accepted
};

// The command line of an elevated copy: the program name, kElevatedOption, kSystemConfigOption
// with an absolute folder, "--updatelang", "--updatehwr" and a locale name; or the install
// child's option first with plain operands after it. Anything else that starts with '-' (Qt's
// own options above all) is refused.
Arguments CheckArguments(const std::vector<std::string>& argv);

// The variables an elevated copy keeps from environ ("NAME=value" entries), checked: the X
// display and its cookie file, the locale. XAUTHORITY only names a regular file owned by the
// caller (callerUid, -1 when unknown) or by root.
Environment KeptEnvironment(const std::vector<std::string>& environ, long callerUid);

// The machine-wide settings folder to use: requested when every folder on its path belongs to
// root and nobody else can change it (canonical form), else kDefaultSystemConfig.
QString ChooseSystemConfig(const QString& requested);

// True in the process once Apply has succeeded.
bool IsActive();

// The folder the caller named with kSystemConfigOption when Apply refused it (so the user can be
// told why the copy sees another installation); empty otherwise.
QString RefusedSystemConfig();

// Applies the boundary to the process; owns the private folder and removes it when destroyed.
class Boundary
{
public:
    Boundary() = default;
    ~Boundary();
    Boundary(const Boundary&) = delete;
    Boundary& operator=(const Boundary&) = delete;

    // False with a reason when the command line is refused or the private folder cannot be made.
    bool Apply(int argc, char** argv, std::string* error);

    // The checked command line for the application object; valid while this object lives.
    int& argc() { return m_argc; }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    int m_argc = 0;
    std::string m_privateFolder;
};

} // namespace ElevatedBoundary
