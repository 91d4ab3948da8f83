#pragma once
// The dialog in which the user checks the download host for handwriting-recognition updates,
// picks the languages to install and installs them.

#include "hwr/CUpdateTask.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <memory>

class CQtDownloader2;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTemporaryDir;

class CUpdateDialog2 : public QDialog
{
    Q_OBJECT

public:
    explicit CUpdateDialog2(QWidget* parent);
    ~CUpdateDialog2() override;

    // The program that installs one unpacked package and its leading arguments; an empty
    // program restores the default, this executable with CHWRPackageInstaller::kOption.
    static void SetInstallProgram(const QString& program, const QStringList& leadingArguments = {});
    // How long a close waits for a running install to end before it stops it; the window stays
    // responsive meanwhile.
    static void SetInstallGraceMs(int ms);

    const CAtlArray<CUpdateTask>& Tasks() const { return m_tasks; }

public slots:
    void reject() override;

signals:
    void InstallSucceeded(bool bRebootRequired);
    void InstallFailed(const QString& sErrMsg);

private slots:
    void OnDataReadProgress(qint64 done, qint64 total);
    void FinishedDownload(bool bError);
    void DownloadTimedOut();
    void OnProxySetup();
    void OnClose();
    void StartInstall();
    void GetUpdates();
    void ShowNativeName(int);
    void OnFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void OnError(QProcess::ProcessError error);

private:
    void Warning(const QString& text, const QString& title);
    void Information(const QString& text);
    int GetUserSelect();
    bool NextTask(bool first);
    void ProcessTask(size_t index);
    void StartDownload(const CAtlString& url);
    void InstallPackage(const CAtlString& package);
    // The current step is done: the next step, or the end of the task.
    void StepDone();
    void TaskDone();
    // Nothing more runs; the dialog waits to be closed.
    void StopProcessing();
    // True when the outcome counts as installed.
    bool ReportInstallOutcome(int exitCode, QProcess::ExitStatus exitStatus);
    void FinishClose();
    void EndClose();
    void SetWaitCursor(bool on);
    QString DownloadFolder() const;

    QLabel* m_lblInstruction = nullptr;
    QLabel* m_lblStatus = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnMain = nullptr;
    QPushButton* m_btnProxy = nullptr;
    QCheckBox* m_chkNativeNames = nullptr;
    QTableWidget* m_table = nullptr;
    QProgressBar* m_progress = nullptr;
    QElapsedTimer m_downloadTime;
    CQtDownloader2* m_downloader = nullptr;
    CAtlArray<CUpdateTask> m_tasks;
    size_t m_currentTask = 0;
    size_t m_currentStep = 0;
    int m_phase = 0;
    QProcess* m_installer = nullptr;
    int m_successCount = 0;

    bool m_downloaderConnected = false;
    bool m_waitCursor = false;
    // Set while a download of ours runs, so the facade's signals for anyone else's are ignored.
    bool m_awaitingDownload = false;
    // Downloads on the stack: the dialog must outlive them, so a close waits for the last.
    int m_downloadDepth = 0;
    bool m_closeRequested = false;
    bool m_closing = false;
    bool m_installReported = false;
    bool m_installKilled = false;
    std::unique_ptr<QTemporaryDir> m_staging;
};
