#include "hwr/CHWRPackageInstaller.h"

#include "common/FileManipulator.h"
#include "common/FolderFile.h"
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
#include <map>
#include <memory>
#include <vector>

const char* const CHWRPackageInstaller::kOption = "--install-hwr-package";

namespace {

struct StagedFile
{
    QString relative;
    mode_t mode = 0644;
    QString temporary; // written beside the target, renamed over it at the end
};

class Installer
{
public:
    Installer(const QString& staging, const QString& hwrFolder, const QString& serverFolder)
        : m_staging(staging), m_hwrFolder(hwrFolder), m_serverFolder(serverFolder)
    {
    }
    ~Installer()
    {
        discardTemporaries();
        if (!m_succeeded)
            removeCreatedFolders();
    }

    int run();
    QString error() const { return m_error; }

private:
    bool fail(const QString& what);
    bool collect(const QString& relative);
    bool collectLanguages();
    bool loadLocalCatalogue();
    bool insideTarget(const QString& path) const;
    bool makeFolders();
    bool writeTemporary(StagedFile& file);
    bool renameAll();
    bool writeCatalogue();
    void discardTemporaries();
    void removeCreatedFolders();

    QString m_staging;
    QString m_hwrFolder;
    QString m_serverFolder;
    QString m_root; // canonical handwriting folder
    QString m_error;
    QStringList m_folders;
    QStringList m_created; // folders this install made, newest last
    std::vector<StagedFile> m_files;
    bool m_engine = false;
    bool m_succeeded = false;
    boost::shared_ptr<TiXmlDocument> m_server;
    boost::shared_ptr<TiXmlDocument> m_local;
    std::vector<const TiXmlElement*> m_languages; // server entries the package carries
};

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
    const QDir dir(relative.isEmpty() ? m_staging : m_staging + u'/' + relative);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
        const QByteArray native = QFile::encodeName(m_staging + u'/' + rel);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0)
            return fail(QStringLiteral("cannot read %1").arg(rel));
        if (S_ISLNK(st.st_mode))
            return fail(QStringLiteral("the package holds a link: %1").arg(rel));
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            return fail(QStringLiteral("the package holds a special file: %1").arg(rel));
        const QString top = rel.section(u'/', 0, 0);
        if (top != u"resources" && top != u"engine")
            return fail(QStringLiteral("the package holds %1 outside resources/ and engine/").arg(rel));
        if (S_ISDIR(st.st_mode)) {
            m_folders << rel;
            if (!collect(rel))
                return false;
            continue;
        }
        if (rel == top)
            return fail(QStringLiteral("the package holds a file named %1").arg(rel));
        StagedFile file;
        file.relative = rel;
        file.mode = (st.st_mode & 0111) ? 0755 : 0644;
        m_files.push_back(file);
        m_engine |= top == u"engine";
    }
    return true;
}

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
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("the local catalogue %1 is not a plain file").arg(path));
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(CAtlString(path), m_local) != TiXmlHelper::Success ||
        !m_local->RootElement())
        return fail(QStringLiteral("cannot read the local catalogue %1").arg(path));
    return true;
}

bool Installer::insideTarget(const QString& path) const
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == m_root || canonical.startsWith(m_root + u'/'));
}

bool Installer::makeFolders()
{
    // Checked before anything is made, so a refusal leaves no trace.
    for (const QString& rel : std::as_const(m_folders)) {
        const QString path = m_root + u'/' + rel;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // An existing link in the handwriting folder could lead anywhere.
        if (!S_ISDIR(st.st_mode) || !insideTarget(path))
            return fail(QStringLiteral("%1 is not a folder inside %2").arg(path, m_root));
    }
    for (const QString& rel : std::as_const(m_folders)) {
        const QString path = m_root + u'/' + rel;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0755) == 0)
            m_created << path;
        else if (errno != EEXIST)
            return fail(QStringLiteral("cannot create %1").arg(path));
        struct stat st;
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !insideTarget(path))
            return fail(QStringLiteral("%1 is not a folder inside %2").arg(path, m_root));
    }
    return true;
}

void Installer::removeCreatedFolders()
{
    // Only what is still empty: after a partial rename the new files stay usable.
    for (qsizetype i = m_created.size(); i-- > 0;)
        ::rmdir(QFile::encodeName(m_created.at(i)).constData());
    m_created.clear();
}

bool Installer::writeTemporary(StagedFile& file)
{
    const QString target = m_root + u'/' + file.relative;
    const QFileInfo info(target);
    if (!insideTarget(info.path()))
        return fail(QStringLiteral("%1 would be installed outside %2").arg(file.relative, m_root));
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1 is a folder").arg(target));

    QByteArray pattern = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int out = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out < 0)
        return fail(QStringLiteral("cannot write beside %1").arg(target));
    file.temporary = QFile::decodeName(pattern);

    const int in =
        ::open(QFile::encodeName(m_staging + u'/' + file.relative).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = in >= 0;
    char chunk[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, chunk + done, size_t(n - done));
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    if (in >= 0)
        ::close(in);
    ok = ok && ::fchmod(out, file.mode) == 0 && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (!ok)
        return fail(QStringLiteral("cannot write %1").arg(file.temporary));
    return true;
}

bool Installer::renameAll()
{
    std::map<QString, bool> parents;
    for (StagedFile& file : m_files) {
        const QString target = m_root + u'/' + file.relative;
        if (::rename(QFile::encodeName(file.temporary).constData(), QFile::encodeName(target).constData()) != 0)
            return fail(QStringLiteral("cannot replace %1").arg(target));
        file.temporary.clear();
        parents[QFileInfo(target).path()] = true;
    }
    // The renames themselves survive a power cut only once their folders are on disk.
    for (const auto& parent : parents) {
        const int fd = ::open(QFile::encodeName(parent.first).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

bool Installer::writeCatalogue()
{
    TiXmlElement* root = m_local->RootElement();
    for (const TiXmlElement* entry : m_languages) {
        std::uint32_t id = 0;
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
    const QByteArray text(printer.CStr(), qsizetype(printer.Size()));
    QString why;
    if (!FolderFile::Replace(m_root, QStringLiteral("hwrlanguages.xml"), text, &why))
        return fail(why);
    return true;
}

void Installer::discardTemporaries()
{
    for (StagedFile& file : m_files) {
        if (!file.temporary.isEmpty())
            ::unlink(QFile::encodeName(file.temporary).constData());
        file.temporary.clear();
    }
}

int Installer::run()
{
    // Installed resources are read by every user's programs.
    ::umask(022);
    m_root = QFileInfo(m_hwrFolder).canonicalFilePath();
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir()) {
        fail(QStringLiteral("the handwriting folder %1 does not exist").arg(m_hwrFolder));
        return CHWRPackageInstaller::Failed;
    }
    // Read as root: nobody else may be able to swap anything along the way.
    const QString staging = CDirectoryManipulator::TrustedFolderPath(m_staging);
    if (staging.isEmpty()) {
        fail(QStringLiteral("the staging folder %1 does not exist or other users can change it").arg(m_staging));
        return CHWRPackageInstaller::Failed;
    }
    m_staging = staging;
    if (!collect(QString()) || !collectLanguages() || !loadLocalCatalogue())
        return CHWRPackageInstaller::Failed;
    if (m_files.empty()) {
        fail(QStringLiteral("the package holds no files"));
        return CHWRPackageInstaller::Failed;
    }
    if (!makeFolders())
        return CHWRPackageInstaller::Failed;
    for (StagedFile& file : m_files) {
        if (!writeTemporary(file))
            return CHWRPackageInstaller::Failed;
    }
    if (!renameAll() || !writeCatalogue())
        return CHWRPackageInstaller::Failed;
    m_succeeded = true;
    return m_engine ? CHWRPackageInstaller::InstalledRestartRequired : CHWRPackageInstaller::Installed;
}

} // namespace

QStringList CHWRPackageInstaller::Arguments(const QString& staging, const QString& serverFolder)
{
    return {staging, serverFolder};
}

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
