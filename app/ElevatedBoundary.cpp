/*
 * Confines a copy of the program that runs as root for another user by filtering its command line
 * and environment before anything else reads them. Boundary::Apply checks the arguments with
 * CheckArguments and keeps only the display, X authority and locale variables that pass
 * KeptEnvironment. It picks the system settings folder with ChooseSystemConfig, then clears the
 * environment and rebuilds it from fixed root values and a fresh private folder for the XDG user
 * folders. The rewritten argument vector lives in the Boundary, whose destructor removes the
 * private folder. IsActive and RefusedSystemConfig report the outcome through two file-level
 * variables.
 */
#include "app/ElevatedBoundary.h"

#include "app/AppLog.h"
#include "common/FileManipulator.h"
#include "hwr/CHWRPackageInstaller.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

extern char** environ;

namespace ElevatedBoundary {

// The caller puts this option first. CheckArguments skips it and leaves it out of the kept
// arguments.
const char* const kElevatedOption = "--elevated";
// Must be followed by an absolute folder, which the caller takes from the first entry of its
// XDG_CONFIG_DIRS.
const char* const kSystemConfigOption = "--system-config";
// Used when no folder is named, or when the named one is refused.
const char* const kDefaultSystemConfig = "/etc/xdg";

namespace {

// The copy's PATH: programs started by name are looked up only in these folders.
const char* const kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// Any address but an autolaunch one: libdbus would otherwise start a session daemon as root
// on the caller's display and leave it running.
const char* const kNoSessionBus = "disabled:";

// Only these locale variables pass KeptEnvironment, and only with values that pass isLocaleValue.
const char* const kLocaleVariables[] = {"LANG",         "LANGUAGE",       "LC_ALL",           "LC_CTYPE",
                                        "LC_MESSAGES",  "LC_NUMERIC",     "LC_TIME",          "LC_COLLATE",
                                        "LC_MONETARY",  "LC_PAPER",       "LC_NAME",          "LC_ADDRESS",
                                        "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// Set only at the end of a successful Apply.
bool s_active = false;
// Set by Apply when a requested folder was replaced by the default, and read through
// RefusedSystemConfig.
QString s_refusedSystemConfig;

// Allows ASCII letters and digits plus the characters in allowed; an empty text passes.
bool onlyCharacters(const std::string& text, const char* allowed)
{
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr(allowed, c))
            return false;
    }
    return true;
}

// A locale name such as "en_US" or "sr_RS@latin": it becomes part of folder names root reads.
bool isLocaleName(const std::string& text)
{
    // A leading dash would read as an option, and a leading dot would allow names such as "..".
    // Since no slash is allowed, the name can never form a path.
    return !text.empty() && text.size() <= 64 && text[0] != '.' && text[0] != '-' && onlyCharacters(text, "_.@-");
}

// "host:0", ":1.0", "unix:2"; never a path or anything a shell or Xlib would read as more.
bool isDisplay(const std::string& text)
{
    // Splits at the last colon. ":1.0" passes with an empty host and the number 1.0; "host:" and
    // "host:.1" fail, as does any slash in the host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size() || text.size() > 255)
        return false;
    const std::string host = text.substr(0, colon);
    const std::string number = text.substr(colon + 1);
    return onlyCharacters(host, ".-_") && number.find_first_not_of("0123456789.") == std::string::npos &&
           number[0] != '.';
}

// An empty value passes.
bool isLocaleValue(const std::string& text)
{
    return text.size() <= 256 && onlyCharacters(text, "_.@:+-");
}

// Accepts only an absolute path to a regular file owned by root or by the caller. stat follows
// links, so a link is judged by its target. With no known caller uid, only root's files pass.
bool isXAuthority(const std::string& path, long callerUid)
{
    if (path.empty() || path[0] != '/' || path.size() > 4096)
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == 0 || (callerUid >= 0 && st.st_uid == uid_t(callerUid));
}

long callerUid()
{
    // SUDO_UID is read before PKEXEC_UID. A value with trailing text, such as 1000x, is skipped,
    // and -1 means none was found. This reads the live environment, so it must run before Apply
    // clears it.
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        char* end = nullptr;
        errno = 0;
        const long uid = std::strtol(value, &end, 10);
        if (errno == 0 && end && *end == '\0' && uid >= 0)
            return uid;
    }
    return -1;
}

std::string rootHome()
{
    // Uses root's home from the password database when that is absolute, else /root.
    const struct passwd* pw = ::getpwuid(0);
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return "/root";
}

// Private folders are named /tmp/zr-elevated-<pid>-XXXXXX, so the owner's process number can be
// read back.
const char* const kPrivatePrefix = "zr-elevated-";

// Private folders of copies that were killed (their process number is in the name): root's
// own folders, removed without following any link.
void removeStalePrivateFolders()
{
    DIR* tmp = ::opendir("/tmp");
    if (!tmp)
        return;
    const size_t prefixLength = std::strlen(kPrivatePrefix);
    while (const struct dirent* entry = ::readdir(tmp)) {
        if (std::strncmp(entry->d_name, kPrivatePrefix, prefixLength) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefixLength, &end, 10);
        // Signal 0 only probes. A folder is taken only when the probe fails with ESRCH, so a live
        // owner, or one this process may not signal, keeps its folder. For zr-elevated-4711-aB3xYz
        // the number read is 4711 and parsing stops at the dash.
        if (pid <= 0 || !end || *end != '-' || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        const std::string path = std::string("/tmp/") + entry->d_name;
        struct stat st;
        // lstat never follows a link; only a directory owned by root with no group or other
        // permission bits qualifies.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0)
            continue;
        CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(QFile::decodeName(path.c_str())));
    }
    ::closedir(tmp);
}

// mkdir fails when the name already exists, so an existing entry is never taken over; the caller
// reads errno.
bool makePrivateFolder(const std::string& base, const char* name, std::string* made)
{
    const std::string path = base + '/' + name;
    if (::mkdir(path.c_str(), 0700) != 0)
        return false;
    *made = path;
    return true;
}

} // namespace

// A copy is recognised only when the effective uid is root and either sudo or pkexec left the
// caller's uid or the command line carries the elevated option. Root starting the program
// directly, with neither, is not a copy.
bool IsElevatedCopy(int argc, char** argv)
{
    if (::geteuid() != 0)
        return false;
    for (const char* mark : {"SUDO_UID", "PKEXEC_UID"}) {
        const char* value = std::getenv(mark);
        if (value && *value)
            return true;
    }
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], kElevatedOption) == 0)
            return true;
    }
    return false;
}

// Trace: prog --elevated --system-config /etc/xdg --updatehwr de_DE keeps prog --updatehwr de_DE
// and records /etc/xdg. The first refused argument stops the scan with error set, and kept is then
// partial.
Arguments CheckArguments(const std::vector<std::string>& argv)
{
    Arguments result;
    if (argv.empty()) {
        result.error = "no program name";
        return result;
    }
    result.kept.push_back(argv[0]);
    size_t i = 1;
    // The boundary's own options lead; the caller puts them first.
    for (; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg == kElevatedOption)
            continue;
        if (arg != kSystemConfigOption)
            break;
        if (!result.systemConfig.empty()) {
            result.error = std::string(kSystemConfigOption) + " given twice";
            return result;
        }
        if (i + 1 >= argv.size() || argv[i + 1].empty() || argv[i + 1][0] != '/') {
            result.error = std::string(kSystemConfigOption) + " needs an absolute folder";
            return result;
        }
        result.systemConfig = argv[++i];
    }
    // The installer option counts only directly after the boundary options, and every argument
    // after it must then be an absolute path.
    const bool installChild = i < argv.size() && argv[i] == CHWRPackageInstaller::kOption;
    if (installChild)
        result.kept.push_back(argv[i++]);
    for (; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (installChild) {
            // The child's operands are folders the dialog made: absolute paths.
            if (arg.empty() || arg[0] != '/') {
                result.error = "refused install operand \"" + arg + "\"";
                return result;
            }
        } else if (arg == "--updatelang" || arg == "--updatehwr") {
            // Mode options; DetectStartMode picks the first.
        } else if (!arg.empty() && arg[0] == '-') {
            result.error = "refused option \"" + arg + "\" (an elevated copy takes only its own options)";
            return result;
        } else if (!isLocaleName(arg)) {
            result.error = "refused argument \"" + arg + "\" (not a locale name)";
            return result;
        }
        result.kept.push_back(arg);
    }
    return result;
}

// For each name the first acceptable entry wins, and later duplicates are dropped silently.
// Entries with no equals sign and all other variables are dropped; only a refused DISPLAY or
// XAUTHORITY is logged.
Environment KeptEnvironment(const std::vector<std::string>& environ, long callerUid)
{
    Environment kept;
    for (const std::string& entry : environ) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        bool keep = false;
        if (name == "DISPLAY")
            keep = isDisplay(value);
        else if (name == "XAUTHORITY")
            keep = isXAuthority(value, callerUid);
        else if (std::find(std::begin(kLocaleVariables), std::end(kLocaleVariables), name) !=
                 std::end(kLocaleVariables))
            keep = isLocaleValue(value);
        if (keep && std::none_of(kept.begin(), kept.end(), [&](const auto& v) { return v.first == name; }))
            kept.emplace_back(name, value);
        else if (!keep && (name == "DISPLAY" || name == "XAUTHORITY"))
            qCWarning(lcApp) << "elevated copy: dropped" << QString::fromStdString(name);
    }
    return kept;
}

// Returns the folder as TrustedFolderPath gives it. Returns /etc/xdg when nothing is requested,
// when the process is not root, or when TrustedFolderPath returns empty.
QString ChooseSystemConfig(const QString& requested)
{
    const QString fallback = QString::fromLatin1(kDefaultSystemConfig);
    if (requested.isEmpty())
        return fallback;
    // TrustedFolderPath also accepts folders of the process's own user, which is root here.
    const QString trusted = ::geteuid() == 0 ? CDirectoryManipulator::TrustedFolderPath(requested) : QString();
    if (trusted.isEmpty()) {
        qCWarning(lcApp) << "elevated copy: refused" << QString::fromLatin1(kSystemConfigOption) << requested
                         << "(not a folder that only root can change); using" << fallback;
        return fallback;
    }
    return trusted;
}

bool IsActive()
{
    return s_active;
}

QString RefusedSystemConfig()
{
    return s_refusedSystemConfig;
}

// The order matters: the arguments are checked before anything changes, the environment is copied
// and the caller uid read before clearenv, and the new argv is built last. On failure error holds
// the reason; a private folder that was already made stays recorded, so the destructor removes it.
bool Boundary::Apply(int argc, char** argv, std::string* error)
{
    std::vector<std::string> given;
    for (int i = 0; i < argc && argv[i]; ++i)
        given.emplace_back(argv[i]);
    Arguments arguments = CheckArguments(given);
    if (!arguments.error.empty()) {
        *error = arguments.error;
        return false;
    }

    // Files root creates from here on are never writable by anyone else, whatever the caller's umask.
    ::umask(022);

    std::vector<std::string> current;
    for (char** e = environ; e && *e; ++e)
        current.emplace_back(*e);
    const Environment kept = KeptEnvironment(current, callerUid());
    const QString requested = QString::fromStdString(arguments.systemConfig);
    const QString systemConfig = ChooseSystemConfig(requested);
    // Only a real replacement is recorded: a request for /etc/xdg/ cleans to the default and
    // raises no warning.
    if (!requested.isEmpty() && systemConfig == QString::fromLatin1(kDefaultSystemConfig) &&
        QDir::cleanPath(requested) != systemConfig)
        s_refusedSystemConfig = requested;

    ::clearenv();
    for (const auto& variable : kept)
        ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
    // Without a kept DISPLAY the copy runs on Qt's offscreen platform, so no window can appear.
    const bool haveDisplay = std::any_of(kept.begin(), kept.end(), [](const auto& v) { return v.first == "DISPLAY"; });
    ::setenv("PATH", kSystemPath, 1);
    const std::string home = rootHome();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USER", "root", 1);
    ::setenv("LOGNAME", "root", 1);
    ::setenv("QT_QPA_PLATFORM", haveDisplay ? "xcb" : "offscreen", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
    ::setenv("XDG_CONFIG_DIRS", QFile::encodeName(systemConfig).constData(), 1);

    // Stale folders are removed before this copy makes its own, so the new folder is never among
    // them.
    removeStalePrivateFolders();
    // mkdtemp replaces the six X characters and creates the folder with mode 0700.
    std::string pattern = std::string("/tmp/") + kPrivatePrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        *error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return false;
    }
    m_privateFolder = pattern;
    std::string config, runtime, cache, data;
    if (!makePrivateFolder(m_privateFolder, "config", &config) ||
        !makePrivateFolder(m_privateFolder, "runtime", &runtime) ||
        !makePrivateFolder(m_privateFolder, "cache", &cache) || !makePrivateFolder(m_privateFolder, "data", &data)) {
        *error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return false;
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    // m_argv points into the strings of m_arguments, so neither may change after this. The vector
    // ends with a null pointer, which m_argc does not count, and the Boundary must outlive every
    // user of argv().
    m_arguments = std::move(arguments.kept);
    m_argv.clear();
    for (std::string& arg : m_arguments)
        m_argv.push_back(arg.data());
    m_argv.push_back(nullptr);
    m_argc = int(m_arguments.size());
    s_active = true;
    return true;
}

// Removes the private folder whenever Apply made one, including when a later step of Apply failed.
Boundary::~Boundary()
{
    if (m_privateFolder.empty())
        return;
    // Only root can enter it; links inside are removed, never followed.
    CDirectoryManipulator::RemoveDirectoryAndContents(CZorvaDirectoryPath(QFile::decodeName(m_privateFolder.c_str())));
}

} // namespace ElevatedBoundary
