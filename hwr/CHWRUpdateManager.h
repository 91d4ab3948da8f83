#pragma once
// Plans a handwriting-recognition update: the tasks that fetch the server's two catalogues,
// and, once they are in the download folder, one task per new, missing or newer recognition
// language plus one that replaces the local catalogues when the server's are newer. It runs
// nothing; the update dialog carries the tasks out step by step.

#include "hwr/CHWRManager.h"
#include "hwr/CUpdateTask.h"

#include <cstdint>

class CHWRUpdateManager : public CHWRManager
{
public:
    struct UpdateTask4Sort
    {
        std::uint32_t id = 0;
        CUpdateTask task;
    };

    // The server side is read from folder (the download folder); local is not owned.
    CHWRUpdateManager(CHWRManager* local, const CAtlString& folder, const CAtlArray<std::uint32_t>& langs);

    static bool GetServerXml1(const CAtlString& localUrl, CUpdateTask& task, const CAtlString& folder);
    // False, leaving task untouched, when the downloaded hwrcompatibility.xml is invalid. The
    // server catalogue comes from localUrl: the host's own "URL" never decides where from.
    static bool GetServerXml2(const CAtlString& localVersion, CUpdateTask& task, const CAtlString& folder,
                              const CAtlString& localUrl);
    // The folder of the first sentence of list whose range holds version; else version (false).
    static bool FindLatestCompatibleVersion(const CAtlString& version, const CAtlString& list, CAtlString& folder);
    static bool ParseVersionSentence(const CAtlString& sentence, CAtlString& from, CAtlString& to, CAtlString& folder);
    static bool ParseVersionPhrase(const CAtlString& phrase, CAtlString& from, CAtlString& to);

    // Appends the planned tasks, languages first (sorted with ComparatorLangID), then the
    // settings task. Nothing appended means no updates.
    bool GetUpdateTaskByPackage(CAtlArray<CUpdateTask>& tasks, const CAtlString& folder, bool rightToLeft);

    // The URL builders start from the local catalogue's "URL", never the server's.
    bool GetPackageUrl(CAtlString& out, const CAtlString& versionFolder, const CAtlString& packageName) const;
    bool GetEngineUrl(bool hwr, CAtlString& out) const;
    bool GetCharSetNameUrl(CAtlString& out) const;
    // False for an ID the server catalogue does not list.
    bool GetResourceNameUrl(std::uint32_t id, bool linguistic, CAtlString& out) const;

    // The target of the task's first install step; empty when the task is not selected or
    // installs nothing.
    static CAtlString FindPackage(const CUpdateTask& task);
    // Whether one of the first count tasks is selected and installs the package fileName.
    static bool FindPackage(const CAtlArray<CUpdateTask>& tasks, const CAtlString& fileName, size_t count);
    static bool IsFilePathEqual(const CAtlString& a, const CAtlString& b);
    static bool StringEndWith(const CAtlString& text, const CAtlString& suffix, bool ignoreCase);
    // Replaces target through a file written beside it, so a reader never sees half of it.
    // False, changing nothing, when target is a link.
    static bool CopyFile(const CAtlString& source, const CAtlString& target);
    // Replaces the local language catalogue localFile (as CopyFile does) with the server's
    // serverFile, except for the language entries localFile has: those keep their own
    // attributes, their version above all, and entries the server lacks stay too.
    static bool MergeLanguagesXml(const CAtlString& serverFile, const CAtlString& localFile);
    // Replaces the local compatibility catalogue with the server's, keeping the local "URL".
    static bool MergeCompatibilityXml(const CAtlString& serverFile, const CAtlString& localFile);
    // Carries out a StepCopy step: MergeLanguagesXml for a target named hwrlanguages.xml,
    // MergeCompatibilityXml for hwrcompatibility.xml, CopyFile for any other.
    static bool RunCopyStep(const CUpdateTask::STEP& step);
    static bool MkDir(const CAtlString& directory);
    // Creates folder and unzips package into it; entries that would land outside it fail the call.
    static bool TarX(const CAtlString& package, const CAtlString& folder, CAtlString* error = nullptr);

    // A name that stays inside the folder it is joined to (FolderFile::IsPlainName).
    static bool IsPlainFileName(const CAtlString& name);

private:
    CAtlString baseUrl() const;

    CHWRManager* m_pLocal;
};
