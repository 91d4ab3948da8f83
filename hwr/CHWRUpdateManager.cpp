/*
 * Plans and carries out handwriting updates against a downloaded copy of the server catalogues.
 * GetServerXml1 and GetServerXml2 build settings tasks that download first the compatibility
 * catalogue, then the languages catalogue from the version folder the compatibility list picks for
 * the local version. A CHWRUpdateManager built on that download folder then compares its languages
 * with the local manager's in GetUpdateTaskByPackage. That yields one download-and-install task
 * per language to offer, sorted by ID, plus a settings task whose copy steps RunCopyStep turns
 * into catalogue merges. The remaining helpers build URLs, find packages among tasks, copy files
 * and unpack archives.
 */
#include "hwr/CHWRUpdateManager.h"

#include "common/FolderFile.h"
#include "common/TiXmlHelper.h"
#include "common/ZipHelper.h"
#include "common/ZorvaPath.h"
#include "hwr/HwrLog.h"
#include "languages/CVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// Used as both the English and the native name of every settings task built here.
const wchar_t kSettingsTaskName[] = L"handwriting recognition Setting xml";
const wchar_t kCompatibilityXml[] = L"hwrcompatibility.xml";
const wchar_t kLanguagesXml[] = L"hwrlanguages.xml";
// Appended to task names when the interface runs right to left.
const wchar_t kLeftToRightMark = L'\x200E';

// Resets a task to a selected settings update with no steps, so each caller adds its steps to an
// empty list.
void settingsHeader(CUpdateTask& task)
{
    task.kind = CUpdateTask::KindSettings;
    task.updateType = CUpdateTask::Update;
    task.selected = true;
    task.name = kSettingsTaskName;
    task.nativeName = kSettingsTaskName;
    task.steps.RemoveAll();
}

void addStep(CUpdateTask& task, int type, const CAtlString& source, const CAtlString& target)
{
    CUpdateTask::STEP step;
    step.type = type;
    step.source = source;
    step.target = target;
    task.steps.Add(step);
}

// A link in a catalogue's place was not made by us; the settings task leaves it alone.
bool refuseLink(const QString& target)
{
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    qCWarning(lcHwr) << "not writing through the link" << target;
    return true;
}

// The server's catalogue, read for a merge into target (never through a link); false when
// either is unusable.
bool readServerCatalogue(const CAtlString& serverFile, const QString& target, boost::shared_ptr<TiXmlDocument>& doc)
{
    if (refuseLink(target))
        return false;
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(serverFile, doc) != TiXmlHelper::Success || !doc->RootElement()) {
        qCWarning(lcHwr) << "cannot read the server catalogue" << serverFile.ToQString();
        return false;
    }
    return true;
}

// Prints with a two-space indent and hands the bytes to FolderFile::ReplacePath; the reason for a
// failure is only logged.
bool writeCatalogue(const TiXmlDocument& doc, const QString& target)
{
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    doc.Accept(&printer);
    QString why;
    if (!FolderFile::ReplacePath(target, QByteArray(printer.CStr(), qsizetype(printer.Size())), &why)) {
        qCWarning(lcHwr) << "cannot write" << target << why;
        return false;
    }
    return true;
}

} // namespace

// The base reads the catalogues of the download folder; local is the installed manager that
// GetUpdateTaskByPackage dereferences and baseUrl reads.
CHWRUpdateManager::CHWRUpdateManager(CHWRManager* local, const CAtlString& folder,
                                     const CAtlArray<std::uint32_t>& langs)
    : CHWRManager(folder, langs), m_pLocal(local)
{
}

// Only plans the download of the compatibility catalogue into folder; always true.
bool CHWRUpdateManager::GetServerXml1(const CAtlString& localUrl, CUpdateTask& task, const CAtlString& folder)
{
    settingsHeader(task);
    addStep(task, CUpdateTask::StepDownload,
            CHWRLanguages::StandardUrl(localUrl + L"/linux/" + L"/" + kCompatibilityXml),
            folder + L"/" + kCompatibilityXml);
    return true;
}

// Reads the compatibility catalogue the first task downloaded into folder and gives false when it
// is invalid, so no languages download is planned.
bool CHWRUpdateManager::GetServerXml2(const CAtlString& localVersion, CUpdateTask& task, const CAtlString& folder,
                                      const CAtlString& localUrl)
{
    const CHWRCompatible server(folder);
    if (!server.IsValid()) {
        qCWarning(lcHwr) << "invalid server catalogue" << kCompatibilityXml << "in" << folder.ToQString();
        return false;
    }
    settingsHeader(task);
    CAtlString versionFolder;
    // The result is ignored: with no matching range the folder falls back to localVersion itself.
    FindLatestCompatibleVersion(localVersion, server.LinuxCompatibleList, versionFolder);
    addStep(task, CUpdateTask::StepDownload,
            CHWRLanguages::StandardUrl(localUrl + L"/linux/" + L"/" + versionFolder + L"/" + kLanguagesXml),
            folder + L"/" + kLanguagesXml);
    return true;
}

// list holds sentences separated by ';', each like "[from, to]=folder"; the first whose inclusive
// range holds version wins, as CVersion orders them. Example: "[1.0, 2.0]=v2;[2.1, 3.0]=v3" with
// 2.5 gives "v3" and true.
bool CHWRUpdateManager::FindLatestCompatibleVersion(const CAtlString& version, const CAtlString& list,
                                                    CAtlString& folder)
{
    const CVersion current(version);
    int pos = 0;
    for (CAtlString sentence = list.Tokenize(L";", pos); pos >= 0; sentence = list.Tokenize(L";", pos)) {
        CAtlString from, to, target;
        if (!ParseVersionSentence(sentence, from, to, target))
            continue;
        if (CVersion(from) <= current && current <= CVersion(to)) {
            folder = target;
            return true;
        }
    }
    folder = version;
    return false;
}

// A missing '=' or one at the start is refused; text after a second '=' is dropped, so "[1.0,
// 2.0]=v2=x" gives folder "v2"; a blank folder is refused.
bool CHWRUpdateManager::ParseVersionSentence(const CAtlString& sentence, CAtlString& from, CAtlString& to,
                                             CAtlString& folder)
{
    const int equals = sentence.Find(L'=');
    if (equals <= 0)
        return false;
    const CAtlString phrase = sentence.Left(equals);
    CAtlString rest = sentence.Mid(equals + 1);
    const int next = rest.Find(L'=');
    if (next >= 0)
        rest = rest.Left(next);
    rest.Trim();
    if (rest.IsEmpty() || !ParseVersionPhrase(phrase, from, to))
        return false;
    folder = rest;
    return true;
}

// Splits on '[', ',', ' ' and ']', taking the first two tokens; "[1.0]" yields one and is refused,
// and any third token is ignored.
bool CHWRUpdateManager::ParseVersionPhrase(const CAtlString& phrase, CAtlString& from, CAtlString& to)
{
    int pos = 0;
    const CAtlString lower = phrase.Tokenize(L"[, ]", pos);
    const CAtlString upper = phrase.Tokenize(L"[, ]", pos);
    if (lower.IsEmpty() || upper.IsEmpty())
        return false;
    from = lower;
    to = upper;
    return true;
}

// For each server language: absent locally gives NewLanguage, an older local version gives Update,
// an equal or newer but uninstalled one gives NotInstalled, otherwise nothing. Tasks start
// unselected. folder is where the downloaded catalogues lie. m_pLocal must not be null.
bool CHWRUpdateManager::GetUpdateTaskByPackage(CAtlArray<CUpdateTask>& tasks, const CAtlString& folder,
                                               bool rightToLeft)
{
    const CHWRCompatible& server = *m_pCompatible;
    const CHWRCompatible& local = *m_pLocal->Catalogues();

    std::vector<UpdateTask4Sort> found;
    server.languages.ForEach([&](std::uint32_t id, const CHWRLanguages::ITEM& item) {
        const CHWRLanguages::ITEM* mine = local.languages.Lookup(id);
        int updateType = CUpdateTask::NewLanguage;
        if (!mine) {
            qCDebug(lcHwr) << "new language" << item.Code.ToQString();
        } else if (CVersion(mine->version) < CVersion(item.version)) {
            updateType = CUpdateTask::Update;
        } else if (!mine->installed) {
            updateType = CUpdateTask::NotInstalled;
        } else {
            return;
        }
        // The package name is joined to the download folder; a name that could leave it is
        // not downloaded at all.
        if (!IsPlainFileName(item.InstallPackage)) {
            qCWarning(lcHwr) << "server language" << item.Code.ToQString() << "names no usable install package"
                             << item.InstallPackage.ToQString();
            return;
        }
        UpdateTask4Sort entry;
        entry.id = id;
        CUpdateTask& task = entry.task;
        task.kind = CUpdateTask::KindLanguage;
        task.updateType = updateType;
        task.selected = false;
        task.name = item.EnglishName;
        task.nativeName = item.NativeName;
        if (rightToLeft) {
            task.name += kLeftToRightMark;
            task.nativeName += kLeftToRightMark;
        }
        // The URL uses the server catalogue's version folder; the install step has no source and
        // names the downloaded package, which FindPackage later looks for.
        CAtlString url, package;
        GetPackageUrl(url, server.version, item.InstallPackage);
        GetPackage(package, item.InstallPackage);
        addStep(task, CUpdateTask::StepDownload, url, package);
        addStep(task, CUpdateTask::StepInstall, CAtlString(), package);
        found.push_back(entry);
    });
    // Stable, so languages that ComparatorLangID ranks alike keep the order ForEach gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const UpdateTask4Sort& a, const UpdateTask4Sort& b) { return ComparatorLangID(a.id, b.id); });
    for (const UpdateTask4Sort& entry : found)
        tasks.Add(entry.task);

    // The settings task appears only when a local catalogue version is older, and copies only the
    // catalogues that are.
    const bool languagesNewer = CVersion(local.xmlVersion) < CVersion(server.xmlVersion);
    const bool compatibilityNewer = CVersion(local.compatXmlVersion) < CVersion(server.compatXmlVersion);
    if (languagesNewer || compatibilityNewer) {
        CUpdateTask task;
        settingsHeader(task);
        const struct
        {
            const wchar_t* file;
            bool newer;
        } catalogues[] = {{kLanguagesXml, languagesNewer}, {kCompatibilityXml, compatibilityNewer}};
        for (const auto& c : catalogues) {
            if (!c.newer)
                continue;
            const CAtlString localFile = CHWRLanguages::StandardPath(local.folder + L"/" + c.file);
            // The backup comes first so the local catalogue is saved before the merge copy
            // replaces it.
            addStep(task, CUpdateTask::StepCopy, localFile, localFile + L".bak");
            addStep(task, CUpdateTask::StepCopy, CHWRLanguages::StandardPath(folder + L"/" + c.file), localFile);
        }
        tasks.Add(task);
    }
    return true;
}

// Downloads use the local compatibility catalogue's URL, not the server copy's; with no local
// manager it is empty.
CAtlString CHWRUpdateManager::baseUrl() const
{
    const CHWRCompatible* local = m_pLocal ? m_pLocal->Catalogues() : nullptr;
    return local ? local->URL : CAtlString();
}

bool CHWRUpdateManager::GetPackageUrl(CAtlString& out, const CAtlString& versionFolder,
                                      const CAtlString& packageName) const
{
    out = CHWRLanguages::StandardUrl(baseUrl() + L"/linux/" + L"/" + versionFolder + L"/" + packageName);
    return true;
}

// The flag picks one of two fixed engine library names.
bool CHWRUpdateManager::GetEngineUrl(bool hwr, CAtlString& out) const
{
    out = CHWRLanguages::StandardUrl(baseUrl() + L"/linux/" + L"/engine/" +
                                     (hwr ? L"libMyScriptHWR.so" : L"libMyScriptEngine.so"));
    return true;
}

// The character-set resource is named by the server catalogue but fetched from the local base URL.
bool CHWRUpdateManager::GetCharSetNameUrl(CAtlString& out) const
{
    out = CHWRLanguages::StandardUrl(baseUrl() + L"/resources/" + m_pCompatible->CharacterSetRes);
    return true;
}

// False when the server catalogue has no entry for id, since FindItem leaves item null.
bool CHWRUpdateManager::GetResourceNameUrl(std::uint32_t id, bool linguistic, CAtlString& out) const
{
    const CHWRLanguages::ITEM* item = nullptr;
    m_pCompatible->FindItem(id, item);
    if (!item)
        return false;
    out = CHWRLanguages::StandardUrl(baseUrl() + L"/resources/" + item->Code + L"/" +
                                     (linguistic ? item->LinguisticKnowledgeRes : item->AlphabetKnowledgeRes));
    return true;
}

// The target of the first install step of a selected task; empty for an unselected task or one
// without such a step.
CAtlString CHWRUpdateManager::FindPackage(const CUpdateTask& task)
{
    if (!task.selected)
        return CAtlString();
    for (const CUpdateTask::STEP& step : task.steps) {
        if (step.type == CUpdateTask::StepInstall)
            return step.target;
    }
    return CAtlString();
}

// count is capped at the number of tasks. Example: package "/tmp/hwr_de.zip" (15 characters) and
// fileName "hwr_de.zip" (10) give before = 4, a '/', so it matches; equal lengths give -1 and also
// match.
bool CHWRUpdateManager::FindPackage(const CAtlArray<CUpdateTask>& tasks, const CAtlString& fileName, size_t count)
{
    count = std::min(count, tasks.GetCount());
    for (size_t i = 0; i < count; ++i) {
        const CAtlString package = FindPackage(tasks[i]);
        // The whole file name must match: "de.zip" is not the package "hwr_de.zip".
        if (package.IsEmpty() || !StringEndWith(package, fileName, true))
            continue;
        const int before = package.GetLength() - fileName.GetLength() - 1;
        if (before < 0 || package[before] == L'/' || package[before] == L'\\')
            return true;
    }
    return false;
}

// Drops every separator and then compares without case, so "A/b.xml" and "a\B.xml" are equal.
bool CHWRUpdateManager::IsFilePathEqual(const CAtlString& a, const CAtlString& b)
{
    CAtlString x = a;
    CAtlString y = b;
    for (CAtlString* s : {&x, &y}) {
        s->Replace(L"/", L"");
        s->Replace(L"\\", L"");
    }
    return x.CompareNoCase(y) == 0;
}

// An empty suffix always matches.
bool CHWRUpdateManager::StringEndWith(const CAtlString& text, const CAtlString& suffix, bool ignoreCase)
{
    if (suffix.GetLength() > text.GetLength())
        return false;
    const CAtlString end = text.Right(suffix.GetLength());
    return ignoreCase ? end.CompareNoCase(suffix) == 0 : end.Compare(suffix) == 0;
}

// Refuses a link target, reads the whole source into memory and replaces the target through
// FolderFile::ReplacePath; each failure is logged and gives false.
bool CHWRUpdateManager::CopyFile(const CAtlString& source, const CAtlString& target)
{
    if (refuseLink(target.ToQString()))
        return false;
    QFile in(source.ToQString());
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcHwr) << "cannot read" << in.fileName() << in.errorString();
        return false;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFile::NoError) {
        qCWarning(lcHwr) << "cannot read" << in.fileName() << in.errorString();
        return false;
    }
    QString why;
    if (!FolderFile::ReplacePath(target.ToQString(), bytes, &why)) {
        qCWarning(lcHwr) << "cannot copy" << in.fileName() << "to" << target.ToQString() << why;
        return false;
    }
    return true;
}

// Starts from the server catalogue, puts the local entry in place of each server entry with the
// same ID, then appends local IDs the server no longer lists. Server entries without a parsable ID
// stay as they are. With an unreadable local catalogue the server's is written unchanged.
bool CHWRUpdateManager::MergeLanguagesXml(const CAtlString& serverFile, const CAtlString& localFile)
{
    const QString target = localFile.ToQString();
    boost::shared_ptr<TiXmlDocument> merged;
    if (!readServerCatalogue(serverFile, target, merged))
        return false;
    boost::shared_ptr<TiXmlDocument> local;
    std::map<std::uint32_t, const TiXmlElement*> mine; // the last entry of an ID counts, as when reading
    const bool localRead =
        TiXmlHelper::InitializeTiXmlDocumentFromFile(localFile, local) == TiXmlHelper::Success && local->RootElement();
    if (localRead) {
        for (const TiXmlElement* e = local->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::uint32_t id = 0;
            if (ParseHwrHex(e->Attribute("ID"), id))
                mine[id] = e;
        }
    } else {
        qCWarning(lcHwr) << "the local catalogue" << target << "is unreadable; the server's replaces it";
    }

    // A local entry records the version whose files lie in the folder (the install child has
    // already recorded what this run installed), so it stays; the planner compares it with
    // the server's to offer what is still out of date.
    TiXmlElement* root = merged->RootElement();
    std::set<std::uint32_t> listed;
    // next is taken first because ReplaceChild removes e from the list.
    for (TiXmlElement* e = root->FirstChildElement(); e;) {
        TiXmlElement* next = e->NextSiblingElement();
        std::uint32_t id = 0;
        if (ParseHwrHex(e->Attribute("ID"), id)) {
            listed.insert(id);
            if (const auto it = mine.find(id); it != mine.end())
                root->ReplaceChild(e, *it->second);
        }
        e = next;
    }
    // Languages the server no longer lists may still be installed.
    if (localRead) {
        for (const TiXmlElement* e = local->RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::uint32_t id = 0;
            // mine.at(id) == e appends a duplicated ID once, as its last entry; at cannot fail
            // because every parsed ID went into mine.
            if (ParseHwrHex(e->Attribute("ID"), id) && !listed.count(id) && mine.at(id) == e)
                root->InsertEndChild(*e);
        }
    }

    return writeCatalogue(*merged, target);
}

// Writes the server catalogue with the local URL attribute put in; a local catalogue that is
// unreadable or has an empty URL leaves the file untouched and gives false.
bool CHWRUpdateManager::MergeCompatibilityXml(const CAtlString& serverFile, const CAtlString& localFile)
{
    const QString target = localFile.ToQString();
    boost::shared_ptr<TiXmlDocument> merged;
    if (!readServerCatalogue(serverFile, target, merged))
        return false;
    // Where later updates come from stays the administrator's choice: a local catalogue that
    // cannot say where is not replaced by one from the host.
    boost::shared_ptr<TiXmlDocument> local;
    const char* url = nullptr;
    if (TiXmlHelper::InitializeTiXmlDocumentFromFile(localFile, local) == TiXmlHelper::Success && local->RootElement())
        url = local->RootElement()->Attribute("URL");
    if (!url || !*url) {
        qCWarning(lcHwr) << "the local catalogue" << target << "names no URL; not replacing it";
        return false;
    }
    merged->RootElement()->SetAttribute("URL", url);
    return writeCatalogue(*merged, target);
}

// Dispatches on the target's file name: the two catalogues are merged, anything else such as
// "hwrlanguages.xml.bak" is a plain copy.
bool CHWRUpdateManager::RunCopyStep(const CUpdateTask::STEP& step)
{
    const QString name = QFileInfo(step.target.ToQString()).fileName();
    if (name == CAtlString(kLanguagesXml).ToQString())
        return MergeLanguagesXml(step.source, step.target);
    if (name == CAtlString(kCompatibilityXml).ToQString())
        return MergeCompatibilityXml(step.source, step.target);
    return CopyFile(step.source, step.target);
}

bool CHWRUpdateManager::MkDir(const CAtlString& directory)
{
    // mkpath also creates missing parents and succeeds when the folder already exists.
    if (QDir().mkpath(directory.ToQString()))
        return true;
    qCWarning(lcHwr) << "cannot create the folder" << directory.ToQString();
    return false;
}

// Creates folder, then unzips package into it through CZipHelper; on either failure error receives
// the reason when given.
bool CHWRUpdateManager::TarX(const CAtlString& package, const CAtlString& folder, CAtlString* error)
{
    const CZorvaDirectoryPath target(folder);
    if (!target.CreateDirectoryPath()) {
        qCWarning(lcHwr) << "cannot create the folder" << folder.ToQString();
        if (error)
            *error = CAtlString(QStringLiteral("Could not create %1.").arg(folder.ToQString()));
        return false;
    }
    CAtlString why;
    if (!CZipHelper::UnzipToFolder(CZorvaFilePath(package), target, &why)) {
        qCWarning(lcHwr) << "cannot unpack" << package.ToQString() << "into" << folder.ToQString() << why.ToQString();
        if (error)
            *error = why;
        return false;
    }
    return true;
}

// Defers to FolderFile::IsPlainName, the same test the install child applies to Codes.
bool CHWRUpdateManager::IsPlainFileName(const CAtlString& name)
{
    return FolderFile::IsPlainName(name.ToQString());
}
