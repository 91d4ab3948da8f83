#pragma once
// The install step of a handwriting package, run as a child process of the tool (the same
// executable with kOption first): moves the unpacked package from a staging folder into the
// handwriting folder and records its languages in the local catalogue.
//
// A package holds the files as they stand below the handwriting folder: "resources/<Code>/..."
// for each language it carries and, when the engine changes, "engine/...". Nothing else is
// accepted: no links, no special files, nothing outside those two folders.

#include <QString>
#include <QStringList>

class CHWRPackageInstaller
{
public:
    static const char* const kOption; // "--install-hwr-package"
    // Staging folders inside the handwriting folder: the prefix and six letters or digits.
    static const char* const kStagingPrefix;

    enum ExitCode
    {
        Installed = 0,
        Failed = 1,
        Usage = 2,
        InstalledRestartRequired = 3010, // engine files were replaced
    };

    // A POSIX parent sees only the low eight bits of a child's exit code: 3010 arrives as 194.
    static bool IsRestartRequired(int exitCode)
    {
        return exitCode == InstalledRestartRequired || exitCode == (InstalledRestartRequired & 0xFF);
    }

    // The arguments that follow kOption: the unpacked package, and the folder where the
    // server's hwrlanguages.xml lies. The handwriting folder is not among them: the child
    // reads it from the machine-wide preferences, as the dialog did, so whoever may start
    // the tool with administrator rights cannot point its writes elsewhere.
    static QStringList Arguments(const QString& staging, const QString& serverFolder);

    // Runs the install for the arguments that follow kOption; returns the exit code.
    static int Run(const QStringList& arguments, QString* error = nullptr);

    // Installs the package unpacked in staging into hwrFolder; the server catalogue's
    // entries for the languages the package carries then replace (or join) those of the
    // local catalogue. Every file is staged inside the handwriting folder first and the whole
    // package, the local catalogue last, is switched in at once: a refused package, a failure
    // or a kill at any moment (followed by the next install) leaves all old or all new.
    static int Install(const QString& staging, const QString& hwrFolder, const QString& serverFolder,
                       QString* error = nullptr);

    // Puts right what an install killed in hwrFolder left (Install does so itself first).
    static bool Recover(const QString& hwrFolder, QString* error = nullptr);
};
