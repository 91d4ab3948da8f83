/*
 * Runs the privileged half of a handwriting package install. An Installer opens the canonical
 * handwriting folder and lets its CStagedSwitch put right an earlier interrupted change. It then
 * checks the staging tree, matches its resource folders against the server catalogue and reads the
 * local catalogue. Only when every check passes does it ask the switch for a staging area, copy
 * each file in through descriptors that never follow links, and write the merged catalogue. It
 * then hands Switch the folders, the files and the catalogue last. Run, Install and Recover each
 * build one Installer and return its code together with its recorded error text.
 */
#include "hwr/CHWRPackageInstaller.h"

#include "common/CStagedSwitch.h"
#include "common/FileManipulator.h"
#include "common/TiXmlHelper.h"
#include "hwr/CHWRLanguages.h"
#include "hwr/CHWRManager.h"
#include "hwr/CHWRUpdateManager.h"
#include "hwr/HwrLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

const char* const CHWRPackageInstaller::kOption = "--install-hwr-package";
const char* const CHWRPackageInstaller::kStagingPrefix = ".hwr-install-";

namespace {

// The local catalogue's file name, both in the staging area and as the last entry given to Switch;
// collectLanguages and loadLocalCatalogue spell the same name out.
const char kCatalogue[] = "hwrlanguages.xml";

// One regular file of the package, named by its path below the staging folder; collect sets mode
// to 0755 when the source had any execute bit, else 0644.
struct StagedFile
{
    QString relative;
    mode_t mode = 0644;
};

// Holds all state of one install; each step returns through fail, so error() reports the check or
// call that stopped it.
class Installer
{
public:
    // CStagedSwitch gets the staging prefix that the header describes for staging folders inside
    // the handwriting folder.
    Installer(const QString& staging, const QString& hwrFolder, const QString& serverFolder)
        : m_staging(staging), m_hwrFolder(hwrFolder), m_serverFolder(serverFolder),
          m_change(QByteArray(CHWRPackageInstaller::kStagingPrefix))
    {
    }
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    int run();
    bool recover();
    QString error() const { return m_error; }

private:
    bool fail(const QString& what);
    bool openFolder();
    bool collect(const QString& relative);
    bool collectLanguages();
    bool loadLocalCatalogue();
    bool stageFile(const StagedFile& file);
    bool stageCatalogue();

    QString m_staging;
    QString m_hwrFolder;
    QString m_serverFolder;
    QString m_root; // canonical handwriting folder
    QString m_error;
    // Every subfolder below staging, each appended before its contents are walked, so parents come
    // before children when run gives them to Switch.
    QStringList m_folders;
    std::vector<StagedFile> m_files;
    // Set once any file lies below engine/; run then returns InstalledRestartRequired.
    bool m_engine = false;
    // Opened by openFolder and closed by the destructor; -1 means not open.
    int m_rootFd = -1;
    CStagedSwitch m_change; // keeps a descriptor of its own
    // m_languages points into this document, so it must stay loaded until stageCatalogue has
    // copied the entries.
    boost::shared_ptr<TiXmlDocument> m_server;
    boost::shared_ptr<TiXmlDocument> m_local;
    std::vector<const TiXmlElement*> m_languages; // server entries the package carries
};

Installer::~Installer()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

// Only the latest message is kept; returns false so callers can write return fail(...).
bool Installer::fail(const QString& what)
{
    m_error = what;
    qCWarning(lcHwr) << "handwriting package not installed:" << what;
    return false;
}

// Walks the staging folder without following links; only folders and regular files below
// "resources" and "engine" are accepted.
bool Installer::collect(const QString& relative)
{
    // An empty relative means the staging root itself, e.g. "resources/de" lists m_staging +
    // "/resources/de".
    const QDir dir(relative.isEmpty() ? m_staging : m_staging + u'/' + relative);
    // Hidden and system entries are listed so they are judged here rather than skipped; sorting by
    // name keeps the staging order stable.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
        const QByteArray native = QFile::encodeName(m_staging + u'/' + rel);
        struct stat st;
        // lstat, not stat, so a link is seen as a link and never as what it points to.
        if (::lstat(native.constData(), &st) != 0)
            return fail(QStringLiteral("cannot read %1").arg(rel));
        if (S_ISLNK(st.st_mode))
            return fail(QStringLiteral("the package holds a link: %1").arg(rel));
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            return fail(QStringLiteral("the package holds a special file: %1").arg(rel));
        // The first path component, e.g. "resources" for "resources/de/ak.res"; it decides both
        // acceptance and m_engine.
        const QString top = rel.section(u'/', 0, 0);
        if (top != u"resources" && top != u"engine")
            return fail(QStringLiteral("the package holds %1 outside resources/ and engine/").arg(rel));
        if (S_ISDIR(st.st_mode)) {
            m_folders << rel;
            if (!collect(rel))
                return false;
            continue;
        }
        // A plain file at the top named "resources" or "engine" is refused: those two names must
        // be folders.
        if (rel == top)
            return fail(QStringLiteral("the package holds a file named %1").arg(rel));
        StagedFile file;
        file.relative = rel;
        // Only the execute bits carry over; a source mode of 0775 becomes 0755 and 0600 becomes
        // 0644.
        file.mode = (st.st_mode & 0111) ? 0755 : 0644;
        m_files.push_back(file);
        m_engine |= top == u"engine";
    }
    return true;
}

// Keeps each server entry whose hex ID parses, whose Code is a plain name, and whose
// "resources/<Code>" folder the package holds; others are skipped silently, so a package with no
// such folder (an engine-only one too) fails here.
bool Installer::collectLanguages()
{
    const QString path = m_serverFolder + QStringLiteral("/hwrlanguages.xml");
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(CAtlString(path), m_server) != TiXmlHelper::Success ||
        !m_server->RootElement())
        return fail(QStringLiteral("cannot read the server catalogue %1").arg(path));
    for (const TiXmlElement* e = m_server->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::uint32_t id = 0;
        const char* code = e->Attribute("Code");
        if (!ParseHwrHex(e->Attribute("ID"), id) || !code)
            continue;
        const QString name = QString::fromUtf8(code);
        // Code is joined into a folder path, so only names IsPlainFileName accepts are matched.
        if (!CHWRUpdateManager::IsPlainFileName(CAtlString(name)))
            continue;
        if (m_folders.contains(QStringLiteral("resources/") + name))
            m_languages.push_back(e);
    }
    if (m_languages.empty())
        return fail(QStringLiteral("the package carries no language of the server catalogue"));
    return true;
}

bool Installer::loadLocalCatalogue()
{
    const QString path = m_root + QStringLiteral("/hwrlanguages.xml");
    // Written last, through a file renamed over it: a link there would take that write, as
    // root, wherever it leads.
    struct stat st;
    // A missing file passes this check; any existing non-regular entry, a link included, stops the
    // install before anything is staged.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("the local catalogue %1 is not a plain file").arg(path));
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(CAtlString(path), m_local) != TiXmlHelper::Success ||
        !m_local->RootElement())
        return fail(QStringLiteral("cannot read the local catalogue %1").arg(path));
    return true;
}

// Makes the folders of a relative name below rootFd, one piece at a time and never through
// a link; the descriptor of the folder that holds the last piece, or -1.
int openStagedParent(int rootFd, const QString& relative, QByteArray* base)
{
    const QList<QByteArray> parts = QFile::encodeName(relative).split('/');
    *base = parts.last();
    // A duplicate so the loop can close each descriptor the same way without closing the caller's.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (qsizetype i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
        int next = -1;
        // EEXIST is accepted because files share folders; the O_DIRECTORY and O_NOFOLLOW open then
        // refuses anything there that is not a real folder.
        if (::mkdirat(fd, parts.at(i).constData(), 0755) == 0 || errno == EEXIST)
            next = ::openat(fd, parts.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Retries on EINTR and treats a zero-byte write as failure, so it cannot spin; size 0 returns true
// at once.
bool writeAll(int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// O_EXCL makes the staged target new: an entry already at that name in the staging area fails the
// install instead of being written through.
bool Installer::stageFile(const StagedFile& file)
{
    QByteArray base;
    const int parent = openStagedParent(m_change.StagingFd(), file.relative, &base);
    const int out = parent < 0 ? -1
                               : ::openat(parent, base.constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode);
    if (parent >= 0)
        ::close(parent);
    if (out < 0)
        return fail(QStringLiteral("cannot stage %1: %2").arg(file.relative, QString::fromLocal8Bit(strerror(errno))));
    const int in =
        ::open(QFile::encodeName(m_staging + u'/' + file.relative).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // If the source cannot be opened, the copy loop is skipped, the target is still closed and the
    // error names only the file.
    bool ok = in >= 0;
    char chunk[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, chunk, size_t(n));
    }
    if (in >= 0)
        ::close(in);
    // fchmod sets the mode whatever the process umask did to the creation mode.
    ok = ok && ::fchmod(out, file.mode) == 0;
    // close always runs and its own failure also fails the file, since a write error may surface
    // only there.
    ok = ::close(out) == 0 && ok;
    if (!ok)
        return fail(QStringLiteral("cannot stage %1").arg(file.relative));
    return true;
}

// The local catalogue with the server's entries for the package's languages, staged to be
// switched in last, with the files it describes.
bool Installer::stageCatalogue()
{
    TiXmlElement* root = m_local->RootElement();
    for (const TiXmlElement* entry : m_languages) {
        std::uint32_t id = 0;
        // This ID already parsed in collectLanguages, so the result is not checked again.
        ParseHwrHex(entry->Attribute("ID"), id);
        TiXmlElement* existing = nullptr;
        for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::uint32_t other = 0;
            if (ParseHwrHex(e->Attribute("ID"), other) && other == id)
                existing = e;
        }
        // The server's entry, version included, is what now lies in the folder.
        if (existing)
            root->ReplaceChild(existing, *entry);
        else
            root->InsertEndChild(*entry);
    }
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    m_local->Accept(&printer);
    const int out =
        ::openat(m_change.StagingFd(), kCatalogue, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0 && writeAll(out, printer.CStr(), printer.Size()) && ::fchmod(out, 0644) == 0;
    // close runs only on an opened descriptor; the message's errno comes from whichever call
    // failed last.
    ok = (out < 0 || ::close(out) == 0) && ok;
    if (!ok)
        return fail(
            QStringLiteral("cannot write the new local catalogue: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    return true;
}

// The canonical path resolves links in the configured folder, and an empty result (no such folder)
// stops the install before any descriptor is opened.
bool Installer::openFolder()
{
    // Installed resources are read by every user's programs.
    ::umask(022);
    m_root = QFileInfo(m_hwrFolder).canonicalFilePath();
    m_rootFd =
        m_root.isEmpty() ? -1 : ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0)
        return fail(QStringLiteral("the handwriting folder %1 does not exist").arg(m_hwrFolder));
    // What a killed install left is put right before the folder is read.
    if (!m_change.Open(m_rootFd))
        return fail(m_change.errorString());
    return true;
}

bool Installer::recover()
{
    return openFolder();
}

// Every check of the package and both catalogues runs before Stage, so a refused package creates
// nothing in the handwriting folder.
int Installer::run()
{
    if (!openFolder())
        return CHWRPackageInstaller::Failed;
    // Read as root: nobody else may be able to swap anything along the way.
    const QString staging = CDirectoryManipulator::TrustedFolderPath(m_staging);
    if (staging.isEmpty()) {
        fail(QStringLiteral("the staging folder %1 does not exist or other users can change it").arg(m_staging));
        return CHWRPackageInstaller::Failed;
    }
    m_staging = staging;
    if (!collect(QString()) || !collectLanguages() || !loadLocalCatalogue())
        return CHWRPackageInstaller::Failed;
    // collectLanguages accepts an empty resources/<Code> folder, so a package of folders alone is
    // caught here.
    if (m_files.empty()) {
        fail(QStringLiteral("the package holds no files"));
        return CHWRPackageInstaller::Failed;
    }
    if (!m_change.Stage()) {
        fail(m_change.errorString());
        return CHWRPackageInstaller::Failed;
    }
    // Folders first, in collect's parent-before-child order, then files, then the catalogue,
    // matching the order the header requires.
    QList<CStagedSwitch::Entry> entries;
    for (const QString& folder : std::as_const(m_folders))
        entries.append({QFile::encodeName(folder), true});
    for (const StagedFile& file : m_files) {
        if (!stageFile(file))
            return CHWRPackageInstaller::Failed;
        entries.append({QFile::encodeName(file.relative), false});
    }
    if (!stageCatalogue())
        return CHWRPackageInstaller::Failed;
    entries.append({QByteArray(kCatalogue), false});
    if (!m_change.Switch(entries)) {
        fail(m_change.errorString());
        return CHWRPackageInstaller::Failed;
    }
    return m_engine ? CHWRPackageInstaller::InstalledRestartRequired : CHWRPackageInstaller::Installed;
}

} // namespace

// The order matches Run, which reads the staging folder at 0 and the server folder at 1.
QStringList CHWRPackageInstaller::Arguments(const QString& staging, const QString& serverFolder)
{
    return {staging, serverFolder};
}

// Exactly two arguments are accepted; the handwriting folder always comes from GetInstallPath,
// whose false result only means the default folder is used.
int CHWRPackageInstaller::Run(const QStringList& arguments, QString* error)
{
    if (arguments.size() != 2) {
        qCWarning(lcHwr) << "install: expected <staging> <server folder>, got" << arguments;
        if (error)
            *error = QStringLiteral("usage: %1 <staging> <server folder>").arg(QString::fromLatin1(kOption));
        return Usage;
    }
    CAtlString folder;
    CHWRManager::GetInstallPath(folder);
    return Install(arguments.at(0), folder.ToQString(), arguments.at(1), error);
}

int CHWRPackageInstaller::Install(const QString& staging, const QString& hwrFolder, const QString& serverFolder,
                                  QString* error)
{
    Installer installer(staging, hwrFolder, serverFolder);
    const int code = installer.run();
    if (error)
        *error = installer.error();
    return code;
}

// Staging and server folders stay empty because recover only opens the folder, where
// CStagedSwitch::Open does the repair.
bool CHWRPackageInstaller::Recover(const QString& hwrFolder, QString* error)
{
    Installer installer(QString(), hwrFolder, QString());
    const bool ok = installer.recover();
    if (error)
        *error = installer.error();
    return ok;
}
