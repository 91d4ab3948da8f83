/*
 * Runs a handwriting-recognition update in three phases kept in m_phase. Phase 0 runs the task
 * from GetServerXml1; phase 1 runs the task from GetServerXml2, which reads the
 * hwrcompatibility.xml left in the download folder; phase 2 plans the language tasks from both
 * catalogues and lists them in a table for the user to tick. ProcessTask runs a task's steps.
 * Downloads and install children are asynchronous and continue in FinishedDownload and OnFinished,
 * which go through StepDone and TaskDone. m_currentTask and m_currentStep are shared by all of
 * these, and setting m_currentTask to the task count halts the run. Closing waits while a download
 * is on the stack or an install child still runs.
 */
#include "hwr/CUpdateDialog2.h"

#include "downloader/CQtDownloader2.h"
#include "downloader/DownloadProgress.h"
#include "downloader/ProxyDialog.h"
#include "hwr/CHWRManager.h"
#include "hwr/CHWRPackageInstaller.h"
#include "hwr/CHWRUpdateManager.h"
#include "hwr/HwrLog.h"
#include "languages/ZVLocale.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <initializer_list>

namespace {

// A function-local static, so the setting outlives any one dialog and is built on first use. Empty
// means InstallPackage runs this application itself with CHWRPackageInstaller::kOption.
QString& installProgram()
{
    static QString program;
    return program;
}

// Placed before the installer's own arguments, but only when installProgram() is set. Otherwise
// InstallPackage replaces them with kOption.
QStringList& installLeadingArguments()
{
    static QStringList arguments;
    return arguments;
}

// How long FinishClose waits for a running install child before killing it. The default of 60000
// ms is one minute.
int& installGraceMs()
{
    static int ms = 60000;
    return ms;
}

} // namespace

// Stored in statics, so it applies to the InstallPackage calls of every dialog created later.
void CUpdateDialog2::SetInstallProgram(const QString& program, const QStringList& leadingArguments)
{
    installProgram() = program;
    installLeadingArguments() = leadingArguments;
}

void CUpdateDialog2::SetInstallGraceMs(int ms)
{
    installGraceMs() = ms;
}

// WA_DeleteOnClose makes done() in EndClose also delete the dialog. The main button starts wired
// to GetUpdates, and phase 2 rewires it to StartInstall.
CUpdateDialog2::CUpdateDialog2(QWidget* parent) : QDialog(parent, Qt::WindowSystemMenuHint)
{
    setWindowTitle(tr("Handwriting Recognition Update"));
    ZVLocale::AdjustTitlebarLayoutDirection(this);
    setAttribute(Qt::WA_DeleteOnClose);

    m_lblInstruction = new QLabel(tr("To check for updates, click the Check for updates button."), this);
    m_lblInstruction->setObjectName(QStringLiteral("lblInstruction"));
    m_lblInstruction->setWordWrap(true);
    m_lblStatus = new QLabel(this);
    m_lblStatus->setObjectName(QStringLiteral("lblStatus"));
    m_lblStatus->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgDownload"));
    m_progress->setTextVisible(true);
    m_progress->setAccessibleName(tr("Download progress"));
    m_progress->hide();
    m_btnClose = new QPushButton(tr("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnMain = new QPushButton(tr("Check for updates"), this);
    m_btnMain->setObjectName(QStringLiteral("btnMain"));
    m_btnMain->setDefault(true);
    m_btnProxy = new QPushButton(tr("Connection Options..."), this);
    m_btnProxy->setObjectName(QStringLiteral("btnProxy"));
    m_chkNativeNames = new QCheckBox(tr("Show native names"), this);
    m_chkNativeNames->setObjectName(QStringLiteral("chkNativeNames"));

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("tblTasks"));
    m_table->setHorizontalHeaderLabels({tr("Select"), tr("Language"), tr("Update type")});
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignJustify);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 48);
    m_table->setColumnWidth(2, 88);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Tab leaves a row's box for the next control instead of moving the table's current cell.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnProxy);
    buttons->addStretch();
    buttons->addWidget(m_btnClose);
    buttons->addWidget(m_btnMain);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_lblInstruction);
    layout->addWidget(m_lblStatus);
    layout->addWidget(m_progress);
    layout->addWidget(m_table);
    layout->addWidget(m_chkNativeNames);
    layout->addLayout(buttons);

    // Paired with freeInstance in the destructor.
    m_downloader = CQtDownloader2::getInstance(this);

    connect(m_chkNativeNames, &QCheckBox::stateChanged, this, &CUpdateDialog2::ShowNativeName);
    connect(m_btnProxy, &QPushButton::clicked, this, &CUpdateDialog2::OnProxySetup);
    connect(m_btnClose, &QPushButton::clicked, this, &CUpdateDialog2::OnClose);
    connect(m_btnMain, &QPushButton::clicked, this, &CUpdateDialog2::GetUpdates);
}

// SetWaitCursor(false) pops the override cursor only if this dialog pushed one. Resetting
// m_staging removes a staging folder that is still left.
CUpdateDialog2::~CUpdateDialog2()
{
    SetWaitCursor(false);
    m_staging.reset();
    CQtDownloader2::freeInstance();
}

QString CUpdateDialog2::DownloadFolder() const
{
    return m_downloader->downloadFolder().path();
}

void CUpdateDialog2::Warning(const QString& text, const QString& title)
{
    m_lblStatus->setText(text);
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

void CUpdateDialog2::Information(const QString& text)
{
    m_lblStatus->setText(text);
    QMessageBox::information(this, tr("Language Installation"), text, QMessageBox::Ok);
}

// Qt stacks override cursors, so m_waitCursor keeps pushes and pops balanced: two calls with true
// still need only one restore.
void CUpdateDialog2::SetWaitCursor(bool on)
{
    if (on == m_waitCursor)
        return;
    m_waitCursor = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Ignores progress that comes when no download of ours is awaited, for example after a timeout or
// a close.
void CUpdateDialog2::OnDataReadProgress(qint64 done, qint64 total)
{
    if (!m_awaitingDownload)
        return;
    QtDownloader::ShowDownloadProgress(m_progress, done, total, m_downloadTime.elapsed());
}

// Clearing m_awaitingDownload first makes FinishedDownload ignore a later done() from the same
// transfer. The index check covers a halted run, where m_currentTask equals the count.
void CUpdateDialog2::DownloadTimedOut()
{
    if (!m_awaitingDownload)
        return;
    m_awaitingDownload = false;
    m_progress->hide();
    // The facade gives up waiting but leaves the transfer running; nothing follows it now.
    m_downloader->cancelDownload();
    if (m_closeRequested)
        return;
    const QString name = m_currentTask < m_tasks.GetCount() ? m_tasks[m_currentTask].name.ToQString() : QString();
    qCWarning(lcHwr) << "download timed out for" << name;
    SetWaitCursor(false);
    Warning(tr("The download of %1 timed out.  ").arg(name), tr("Language Installation"));
    StopProcessing();
}

void CUpdateDialog2::OnProxySetup()
{
    QtDownloader::ProxyDialog dialog(this);
    dialog.SetConnectionOptionsMode(m_downloader->manager()->GetProxyHandler());
    if (dialog.exec() == QDialog::Accepted)
        m_downloader->manager()->UpdateProxyHandler(dialog.FinalizeProxySettings());
}

// Called by the button in phase 0, and again by TaskDone after each catalogue task ends. Phase 2
// never goes back to 0, so a later click plans again from the catalogues already downloaded.
void CUpdateDialog2::GetUpdates()
{
    const QString folder = DownloadFolder();
    CHWRManager* local = CHWRManager::GetInstance();
    if (m_phase == 0) {
        m_btnMain->setEnabled(false);
        m_btnProxy->setEnabled(false);
        m_lblInstruction->setText(tr("check for updates..."));
        SetWaitCursor(true);
        CUpdateTask task;
        // The result is not checked: the task is run as it was filled.
        CHWRUpdateManager::GetServerXml1(local->Catalogues()->URL, task, CAtlString(folder));
        m_tasks.RemoveAll();
        m_tasks.Add(task);
        m_currentTask = 0;
        m_currentStep = 0;
        // The flag connects the downloader signals only once, since each duplicate connection
        // would deliver done() again and run a step twice.
        if (!m_downloaderConnected) {
            m_downloaderConnected = true;
            connect(m_downloader, &CQtDownloader2::dataReadProgress, this, &CUpdateDialog2::OnDataReadProgress);
            connect(m_downloader, &CQtDownloader2::timeout, this, &CUpdateDialog2::DownloadTimedOut);
            connect(m_downloader, &CQtDownloader2::done, this, &CUpdateDialog2::FinishedDownload);
        }
        // Runs until the task's first download step; the chain then continues in FinishedDownload.
        ProcessTask(0);
        return;
    }
    if (m_phase == 1) {
        CUpdateTask task;
        if (!CHWRUpdateManager::GetServerXml2(local->Catalogues()->version, task, CAtlString(folder),
                                              local->Catalogues()->URL)) {
            SetWaitCursor(false);
            Warning(folder + QStringLiteral("/hwrcompatibility.xml") + tr("\r\nis corrupted."), tr("Download Error"));
            StopProcessing();
            return;
        }
        m_tasks.RemoveAll();
        m_tasks.Add(task);
        m_currentTask = 0;
        m_currentStep = 0;
        ProcessTask(0);
        return;
    }

    // Phase 2. The manager lives only in this block and reads the server side from the download
    // folder.
    m_tasks.RemoveAll();
    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    {
        CHWRUpdateManager manager(local, CAtlString(folder), langs);
        const CHWRCompatible& server = *manager.Catalogues();
        // The qualified calls check each base's own IsValid, so both the compatibility part and
        // the language part must be valid.
        if (!server.CHWRCompatible::IsValid() || !server.CHWRLanguages::IsValid()) {
            qCWarning(lcHwr) << "invalid server catalogues in" << folder;
            SetWaitCursor(false);
            Warning(folder + QStringLiteral("/hwrlanguages.xml") + tr("\r\nis corrupted."), tr("Download Error"));
            StopProcessing();
            return;
        }
        manager.GetUpdateTaskByPackage(m_tasks, CAtlString(folder),
                                       QGuiApplication::layoutDirection() == Qt::RightToLeft);
    }
    // When the list is empty, the button stays wired to GetUpdates with its text unchanged.
    if (m_tasks.IsEmpty()) {
        m_table->setRowCount(0);
        m_lblInstruction->setText(tr("No updates are available."));
        m_lblStatus->clear();
    } else {
        ShowNativeName(0);
        m_btnMain->setText(tr("Install"));
        disconnect(m_btnMain, &QPushButton::clicked, this, &CUpdateDialog2::GetUpdates);
        connect(m_btnMain, &QPushButton::clicked, this, &CUpdateDialog2::StartInstall);
        m_lblInstruction->setText(
            tr("The following updates are available.\nClick the Install button to install these updates."));
        m_lblStatus->clear();
    }
    // Leaves no task current: FinishedDownload and ProcessTask treat an index equal to the count
    // as idle.
    m_currentTask = m_tasks.GetCount();
    SetWaitCursor(false);
    m_btnMain->setEnabled(true);
    m_btnProxy->setEnabled(true);
}

// Rebuilds every row from m_tasks. It first reads the ticks back, so switching to native names
// keeps the user's choices. The int argument from stateChanged is ignored.
void CUpdateDialog2::ShowNativeName(int)
{
    if (m_table->rowCount() > 0)
        GetUserSelect();
    m_table->setRowCount(0);
    const bool native = m_chkNativeNames->isChecked();
    QList<QWidget*> checks;
    for (size_t i = 0; i < m_tasks.GetCount(); ++i) {
        const CUpdateTask& task = m_tasks[i];
        const int row = int(i);
        m_table->insertRow(row);
        const QString name = (native ? task.nativeName : task.name).ToQString();
        auto* check = new QCheckBox(m_table);
        check->setObjectName(QStringLiteral("chkSelect"));
        check->setChecked(task.selected);
        // Only language tasks can be ticked by the user. The settings task keeps the selection it
        // was planned with.
        check->setEnabled(task.kind == CUpdateTask::KindLanguage);
        m_table->setCellWidget(row, 0, check);
        m_table->setItem(row, 1, new QTableWidgetItem(name));
        QString type;
        // Any update type other than NotInstalled or Update is shown as a new language.
        switch (task.updateType) {
        case CUpdateTask::NotInstalled:
            type = tr("Not installed");
            break;
        case CUpdateTask::Update:
            type = tr("Update");
            break;
        default:
            type = tr("New Language");
            break;
        }
        m_table->setItem(row, 2, new QTableWidgetItem(type));
        // The box has no text of its own: a screen reader announces the row through it.
        check->setAccessibleName(name);
        check->setAccessibleDescription(type);
        checks << check;
    }
    // Keyboard order follows the window from top to bottom: the rows, then what is below them.
    checks << m_chkNativeNames << m_btnProxy << m_btnClose << m_btnMain;
    // Chains the widgets pairwise, each one's Tab leading to the next.
    for (int i = 1; i < checks.size(); ++i)
        QWidget::setTabOrder(checks.at(i - 1), checks.at(i));
    // Names on one line where they fit; the last column takes what is left.
    m_table->resizeColumnToContents(1);
}

// Copies each row's tick into selected and returns the number of ticked rows. A cell without a
// QCheckBox counts as unticked, and tasks past the last row keep their flag.
int CUpdateDialog2::GetUserSelect()
{
    int count = 0;
    for (size_t i = 0; i < m_tasks.GetCount() && int(i) < m_table->rowCount(); ++i) {
        const auto* check = qobject_cast<QCheckBox*>(m_table->cellWidget(int(i), 0));
        m_tasks[i].selected = check && check->isChecked();
        count += m_tasks[i].selected ? 1 : 0;
    }
    return count;
}

// Once at least one row is ticked, it locks the controls and moves to the first selected task. The
// QProcess is created on first use and reused for every later install.
void CUpdateDialog2::StartInstall()
{
    if (GetUserSelect() == 0) {
        QMessageBox::warning(this, tr("Handwriting Recognition Update"), tr("Please select at least one language."),
                             QMessageBox::Ok);
        return;
    }
    m_btnMain->setEnabled(false);
    // The ticks were read; changing them now would change nothing.
    m_table->setEnabled(false);
    m_chkNativeNames->setEnabled(false);
    NextTask(true);
    if (!m_installer) {
        m_installer = new QProcess(this);
        connect(m_installer, &QProcess::finished, this, &CUpdateDialog2::OnFinished);
        connect(m_installer, &QProcess::errorOccurred, this, &CUpdateDialog2::OnError);
    }
    ProcessTask(m_currentTask);
}

// Moves m_currentTask to the next selected task that needs running and returns false, with the
// index at the count, when none is left. A task whose package file name an earlier selected task
// already installs is skipped: if tasks 1 and 3 both install a.zip, task 3 is passed over. A task
// that installs nothing is always taken. With first, task 0 is taken at once if it is selected,
// since nothing comes before it.
bool CUpdateDialog2::NextTask(bool first)
{
    const size_t count = m_tasks.GetCount();
    if (first) {
        m_currentTask = 0;
        m_currentStep = 0;
        if (count > 0 && m_tasks[0].selected)
            return true;
    }
    while (m_currentTask < count) {
        ++m_currentTask;
        m_currentStep = 0;
        if (m_currentTask >= count)
            break;
        const CUpdateTask& task = m_tasks[m_currentTask];
        if (!task.selected)
            continue;
        const CAtlString package = CHWRUpdateManager::FindPackage(task);
        if (package.IsEmpty())
            return true;
        const CAtlString fileName(QFileInfo(package.ToQString()).fileName());
        if (CHWRUpdateManager::FindPackage(m_tasks, fileName, m_currentTask)) {
            qCDebug(lcHwr).noquote()
                << tr("\r\n%s has been installed already\r\n").replace(QStringLiteral("%s"), fileName.ToQString());
            continue;
        }
        return true;
    }
    return false;
}

// Runs the copy and mkdir steps in line from m_currentStep onward, and returns at the first
// download or install step, whose callback later goes on through StepDone. An index at or past the
// count does nothing, which is how a halted run stays halted.
void CUpdateDialog2::ProcessTask(size_t index)
{
    if (index >= m_tasks.GetCount())
        return;
    m_lblStatus->setText(tr("Processing %1 ...").arg(m_tasks[index].name.ToQString()));
    while (m_currentStep < m_tasks[index].steps.GetCount()) {
        // The step is copied, so it does not depend on m_tasks staying unchanged while the calls
        // below run.
        const CUpdateTask::STEP step = m_tasks[index].steps[m_currentStep];
        switch (step.type) {
        case CUpdateTask::StepDownload:
            // FinishedDownload goes on from here.
            StartDownload(step.source);
            return;
        case CUpdateTask::StepCopy:
            if (!CHWRUpdateManager::RunCopyStep(step)) {
                Warning(tr("Could not open %1 for writing. Verify that the path exists and that you have write "
                           "permissions.")
                            .arg(step.target.ToQString()),
                        tr("Language Installation"));
                StopProcessing();
                return;
            }
            break;
        case CUpdateTask::StepMkDir:
            if (!CHWRUpdateManager::MkDir(step.target)) {
                Warning(tr("Could not create %1.").arg(step.target.ToQString()), tr("Language Installation"));
                StopProcessing();
                return;
            }
            break;
        case CUpdateTask::StepInstall:
            // OnFinished goes on from here.
            InstallPackage(step.target);
            return;
        default:
            break;
        }
        ++m_currentStep;
    }
    TaskDone();
}

// startSyncDownloadSaveFile can deliver done() or timeout() before it returns, so
// FinishedDownload, and through it later steps, may already have run here. That can nest further
// StartDownload calls, which m_downloadDepth counts.
void CUpdateDialog2::StartDownload(const CAtlString& url)
{
    m_progress->setRange(0, 0);
    m_progress->setFormat(QString());
    m_progress->show();
    m_downloadTime.start();
    m_awaitingDownload = true;
    ++m_downloadDepth;
    // The result is treated as failed-or-not. It is only acted on when neither signal came.
    const bool failed = m_downloader->startSyncDownloadSaveFile(QUrl(url.ToQString()), nullptr);
    --m_downloadDepth;
    if (m_awaitingDownload) {
        // Neither done() nor timeout() came: the facade refused to start.
        m_awaitingDownload = false;
        m_progress->hide();
        if (failed && !m_closeRequested) {
            qCWarning(lcHwr) << "the downloader refused" << url.ToQString();
            SetWaitCursor(false);
            // The facade's error text still tells of the download before: say why nothing started.
            Warning(tr("Another download is still running. Try again when it has finished."),
                    tr("Language Installation"));
            StopProcessing();
        }
    }
    // A close asked for during the call is finished only by the outermost call, once nothing of
    // ours is left on the stack.
    if (m_downloadDepth == 0 && m_closeRequested && !m_closing)
        FinishClose();
}

// Once a download succeeds, it copies the file the facade saved to the step's target. Nothing is
// copied when both name the same file. A failed download, a halted run or a close only stops the
// chain.
void CUpdateDialog2::FinishedDownload(bool bError)
{
    if (!m_awaitingDownload)
        return;
    m_awaitingDownload = false;
    m_progress->hide();
    if (m_closeRequested)
        return;
    if (bError) {
        qCWarning(lcHwr) << "download failed:" << m_downloader->errorString();
        SetWaitCursor(false);
        Warning(m_downloader->errorString(), tr("Language Installation"));
        StopProcessing();
        return;
    }
    // After StopProcessing there is no current task to go on with.
    if (m_currentTask >= m_tasks.GetCount())
        return;
    const CUpdateTask& task = m_tasks[m_currentTask];
    // Only a download step has a saved file to move. Any other step just moves on.
    if (m_currentStep < task.steps.GetCount() && task.steps[m_currentStep].type == CUpdateTask::StepDownload) {
        const CUpdateTask::STEP step = task.steps[m_currentStep];
        // The facade names the file after the path it requested, which it may have rewritten.
        QUrl requested(step.source.ToQString());
        CQtDownloader2::LowercaseUrl(requested);
        // The saved file is the download folder plus the file name of the request path after
        // LowercaseUrl rewrites it. For example, a request ending in /pkg/a.zip is looked for as
        // <folder>/a.zip after that rewrite.
        const QString saved = DownloadFolder() + u'/' + QFileInfo(requested.path()).fileName();
        const QString target = step.target.ToQString();
        const bool same = CHWRUpdateManager::IsFilePathEqual(CAtlString(saved), step.target) &&
                          QFileInfo(saved).absoluteFilePath() == QFileInfo(target).absoluteFilePath();
        if (!same && !CHWRUpdateManager::CopyFile(CAtlString(saved), step.target)) {
            SetWaitCursor(false);
            Warning(tr("Could not open %1 for writing. Verify that the path exists and that you have write "
                       "permissions.")
                        .arg(target),
                    tr("Language Installation"));
            StopProcessing();
            return;
        }
    }
    StepDone();
}

// Goes on with the same task if it has steps left; otherwise ends the task.
void CUpdateDialog2::StepDone()
{
    ++m_currentStep;
    if (m_currentTask < m_tasks.GetCount() && m_currentStep < m_tasks[m_currentTask].steps.GetCount()) {
        ProcessTask(m_currentTask);
        return;
    }
    TaskDone();
}

// The two catalogue phases chain into GetUpdates, so both downloads and the planning run from one
// click. In phase 2 it either starts the next selected task or reports that everything finished.
void CUpdateDialog2::TaskDone()
{
    if (m_phase == 0) {
        m_phase = 1;
        GetUpdates();
        return;
    }
    if (m_phase == 1) {
        m_phase = 2;
        GetUpdates();
        return;
    }
    if (NextTask(false)) {
        m_currentStep = 0;
        ProcessTask(m_currentTask);
        return;
    }
    m_lblInstruction->clear();
    Information(tr("All the updates were installed successfully."));
    m_btnMain->setEnabled(false);
    disconnect(m_btnMain, &QPushButton::clicked, this, &CUpdateDialog2::StartInstall);
    connect(m_btnMain, &QPushButton::clicked, this, &CUpdateDialog2::GetUpdates);
    // Sent once at the end with false, on top of the signal ReportInstallOutcome sends for each
    // package.
    emit InstallSucceeded(false);
}

// Marks the run as halted. Later callbacks see m_currentTask at or past the count and do nothing
// more.
void CUpdateDialog2::StopProcessing()
{
    m_currentTask = m_tasks.GetCount();
    SetWaitCursor(false);
}

// Unzips the package into a new staging folder, then starts the install child with the staging
// folder and the download folder. The staging folder is kept until the outcome is reported, since
// the child reads from it.
void CUpdateDialog2::InstallPackage(const CAtlString& package)
{
    const QString folder = DownloadFolder();
    // Below the facade's folder, which only this user can enter.
    m_staging = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/hwr-install-XXXXXX"));
    CAtlString why;
    if (!m_staging->isValid() || !CHWRUpdateManager::TarX(package, CAtlString(m_staging->path()), &why)) {
        qCWarning(lcHwr) << "cannot stage" << package.ToQString() << why.ToQString();
        m_staging.reset();
        const QString text = tr("An error occurred. Start the installation again.");
        emit InstallFailed(text);
        Warning(why.IsEmpty() ? text : text + u'\n' + why.ToQString(), tr("Language Installation"));
        StopProcessing();
        return;
    }
    // A program set through SetInstallProgram takes the place of this application and kOption.
    QString program = installProgram();
    QStringList arguments = installLeadingArguments();
    if (program.isEmpty()) {
        program = QCoreApplication::applicationFilePath();
        arguments = {QString::fromLatin1(CHWRPackageInstaller::kOption)};
    }
    arguments << CHWRPackageInstaller::Arguments(m_staging->path(), folder);
    // Reset for each child, so only the first of OnFinished, OnError or EndClose reports it.
    m_installReported = false;
    m_installer->start(program, arguments);
}

// Counts as success a normal exit with Installed, or with a code IsRestartRequired accepts.
// m_successCount later decides the dialog's result.
bool CUpdateDialog2::ReportInstallOutcome(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_installReported = true;
    m_staging.reset();
    const bool restart = CHWRPackageInstaller::IsRestartRequired(exitCode);
    if (exitStatus == QProcess::NormalExit && (exitCode == CHWRPackageInstaller::Installed || restart)) {
        ++m_successCount;
        emit InstallSucceeded(restart);
        return true;
    }
    qCWarning(lcHwr) << "install child failed with" << exitCode << exitStatus
                     << QString::fromLocal8Bit(m_installer->readAllStandardError()).trimmed();
    emit InstallFailed(
        tr("The installation didn't succeed (exit code %1). Start the installation again.").arg(exitCode));
    return false;
}

// Skips a finished() that OnError already reported, as happens after a crash.
void CUpdateDialog2::OnFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_installReported)
        return;
    if (ReportInstallOutcome(exitCode, exitStatus)) {
        StepDone();
        return;
    }
    Warning(tr("The installation didn't succeed (exit code %1). Start the installation again.").arg(exitCode),
            tr("Language Installation"));
    StopProcessing();
}

// FailedToStart has no finished() after it. A crash is reported here, and the flag then makes
// OnFinished skip the finished() that follows.
void CUpdateDialog2::OnError(QProcess::ProcessError error)
{
    // Other errors are followed by finished(), or are not fatal.
    if (m_installReported || (error != QProcess::FailedToStart && error != QProcess::Crashed))
        return;
    m_installReported = true;
    m_staging.reset();
    qCWarning(lcHwr) << "install child:" << error << m_installer->errorString();
    const QString text = tr("An error occurred. Start the installation again.");
    emit InstallFailed(text);
    Warning(text, tr("Language Installation"));
    StopProcessing();
}

// Escape and the window's close button go through OnClose, so the same waiting applies to them.
void CUpdateDialog2::reject()
{
    OnClose();
}

// m_closing stops a second close once FinishClose has begun.
void CUpdateDialog2::OnClose()
{
    if (m_closing)
        return;
    m_closeRequested = true;
    m_downloader->cancelDownload();
    // A download of ours is still on the stack; the dialog closes when it returns.
    if (m_downloadDepth > 0)
        return;
    FinishClose();
}

// With an install child still running, it swaps the child's finished() from OnFinished to
// EndClose. It disables the controls and arms a timer that kills the child after installGraceMs().
// Otherwise it closes at once.
void CUpdateDialog2::FinishClose()
{
    m_closing = true;
    if (m_installer && m_installer->state() != QProcess::NotRunning) {
        // Stopping an install half-way would leave a package partly in place: the window stays
        // responsive, says why it is still there, and closes when the child ends.
        disconnect(m_installer, nullptr, this, nullptr);
        connect(m_installer, &QProcess::finished, this, &CUpdateDialog2::EndClose);
        m_lblStatus->setText(tr("The installation is finishing. This window closes when it is done."));
        for (QWidget* w : std::initializer_list<QWidget*>{m_btnMain, m_btnProxy, m_btnClose, m_table, m_chkNativeNames})
            w->setEnabled(false);
        SetWaitCursor(true);
        // The dialog is the timer's context, so the lambda does not run once the dialog is gone.
        QTimer::singleShot(installGraceMs(), this, [this] {
            if (!m_installer || m_installer->state() == QProcess::NotRunning)
                return;
            qCWarning(lcHwr) << "stopping an install that did not end";
            // Tells EndClose that a killed child's exit is not an install outcome.
            m_installKilled = true;
            m_installer->kill();
        });
        return;
    }
    EndClose();
}

// Reports a child that ended after the close was asked for, unless it was already reported or was
// killed. It then closes with Accepted if any install succeeded; WA_DeleteOnClose then deletes the
// dialog.
void CUpdateDialog2::EndClose()
{
    if (m_installer) {
        disconnect(m_installer, nullptr, this, nullptr);
        // It ended after the close: still tell whoever counts installs.
        if (m_staging && !m_installReported && !m_installKilled)
            ReportInstallOutcome(m_installer->exitCode(), m_installer->exitStatus());
    }
    m_staging.reset();
    SetWaitCursor(false);
    done(m_successCount != 0 ? QDialog::Accepted : QDialog::Rejected);
}
