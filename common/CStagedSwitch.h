#pragma once
// Replaces a set of files below one folder all at once, as far as anyone can tell after a
// failure or a kill: the new files are put together in a staging folder inside that folder,
// the previous ones are kept there as backups (hard links), and a journal written before the
// first rename lets the next install put every previous file back when a switch did not
// finish. The switch is complete when its journal is gone.
//
// Everything below the folder is reached through folder descriptors, one name at a time;
// no link is ever followed, and a link found at a file's place is replaced, not written through.

#include <QByteArray>
#include <QList>
#include <QString>

class CStagedSwitch
{
public:
    struct Entry
    {
        QByteArray name; // relative to the folder, '/' between pieces
        bool isFolder = false;
    };

    // Called before each rename of a switch with its number (0 for the first); returning
    // false makes that rename fail as a cross-device rename would. For tests only.
    using StepHook = bool (*)(int step);
    static void SetStepHook(StepHook hook);

    // prefix starts the staging folders' names (a leading dot keeps them out of listings);
    // six letters or digits follow it.
    explicit CStagedSwitch(const QByteArray& prefix);
    // A switch not completed is rolled back and the staging folder removed.
    ~CStagedSwitch();
    CStagedSwitch(const CStagedSwitch&) = delete;
    CStagedSwitch& operator=(const CStagedSwitch&) = delete;

    // Holds the folder against other installs for the life of this object, then puts right
    // what an earlier install that was killed left in it: an unfinished switch is rolled
    // back and staging folders of ours are removed. False when the folder is busy or an
    // unfinished switch cannot be rolled back (installing over it would mix two versions).
    bool Open(int folderFd);

    // Makes the staging folder. The new files go below StagingFd() as they will stand below
    // the folder; only regular files and folders are switched.
    bool Stage();
    int StagingFd() const { return m_newFd; }

    // Puts every entry in place, the files in the given order (a status file goes last); a
    // name given twice moves once. Folders the entries need are created. On failure every
    // file is the previous one again (or absent, where there was none).
    bool Switch(const QList<Entry>& entries);

    QString errorString() const { return m_error; }

private:
    struct Planned
    {
        QByteArray name;
        char kind; // 'F' replaces a file, 'N' is a new file, 'D' a folder this switch makes
    };

    bool Fail(const QString& why);
    bool IsOurStagingName(const char* name) const;
    bool RecoverStaging(const QByteArray& name);
    bool Plan(const QList<Entry>& entries, QList<Planned>* plan);
    bool Backup(const QList<Planned>& plan);
    bool WriteJournal(int stagingFd, const QList<Planned>& plan);
    bool Apply(const QList<Planned>& plan);
    bool Finish(int stagingFd, const QList<Planned>& plan);
    bool RollBack(int stagingFd, const QList<Planned>& plan);
    void RemoveStaging();

    QByteArray m_prefix;
    QString m_error;
    int m_folderFd = -1;  // our own description of the folder: it holds the lock
    int m_stagingFd = -1; // the staging folder: "new", "old" and the journal
    int m_newFd = -1;
    int m_oldFd = -1;
    QByteArray m_stagingName;
    QList<Planned> m_journaled; // what a switch in progress would have to undo
};
