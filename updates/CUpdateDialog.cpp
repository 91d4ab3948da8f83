/*
 * Drives the language-pack update dialog: a check asks each product for its available language
 * entries, the table lists them, and Install then downloads and unpacks them one at a time. The
 * action button is rewired between getUpdates and startInstall, so one button first checks and
 * then installs, and endInstall can wire it back to checking. Downloads go through the shared
 * downloader, whose progress, timeout and done signals land in this class. m_file is set only
 * while this dialog's download runs, and each handler ignores signals while it is empty. m_current
 * indexes m_updates across the asynchronous chain, and m_closed stops that chain once the dialog
 * is closed or dismissed.
 */
#include "updates/CUpdateDialog.h"

#include "common/FolderFile.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/DownloadProgress.h"
#include "downloader/ProxyDialog.h"
#include "languages/ZVLocale.h"
#include "registry/ZORVAAppManager.h"
#include "updates/CPackInstaller.h"
#include "updates/UpdatesLog.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString withoutBlanks(QString text)
{
    // Strips only plain spaces, so a product key "My App" lowered to "my app" becomes "myapp" in
    // the pack's URL.
    return text.remove(u' ');
}

} // namespace

CUpdateDialog::CUpdateDialog(ZORVAAppManager* manager, QWidget* parent) : QDialog(parent, Qt::WindowSystemMenuHint)
{
    // Index 0 is the all-products record.
    const unsigned int count = manager ? manager->GetApplicationCount() : 0;
    // Starts at 1 so the all-products record is never searched; with a null manager the count is 0
    // and the list stays empty.
    for (unsigned int i = 1; i < count; ++i)
        m_products.push_back(manager->GetApplication(int(i)));
    for (ZORVAApp& app : m_products) {
        // Search failures of a product go only to the log, tagged with the key captured by value
        // when connecting.
        connect(&app, &ZORVAApp::failed, this,
                [key = app.m_key](const QString& sMsg) { qCWarning(lcUpdates) << "update search of" << key << sMsg; });
    }

    m_downloader = CQtDownloader2::getInstance(this);

    ZVLocale::AdjustTitlebarLayoutDirection(this);
    setWindowTitle(tr("Vuzorevo Rozid"));

    auto* layout = new QVBoxLayout(this);
    m_instruction = new QLabel(tr("To check for updates, click the Check for updates button."), this);
    m_instruction->setObjectName(QStringLiteral("lblInstruction"));
    m_instruction->setWordWrap(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("tblUpdates"));
    m_table->setHorizontalHeaderLabels({tr("Language"), tr("Update type")});
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_nativeNames = new QCheckBox(tr("Show native names"), this);
    m_nativeNames->setObjectName(QStringLiteral("chkNativeNames"));
    // How far the running download has come; shown only while one runs.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgDownload"));
    m_progress->setTextVisible(true);
    m_progress->setAccessibleName(tr("Download progress"));
    m_progress->hide();

    layout->addWidget(m_instruction);
    layout->addWidget(m_status);
    layout->addWidget(m_table);
    layout->addWidget(m_nativeNames);
    layout->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    m_proxyButton = new QPushButton(tr("Connection Options..."), this);
    m_proxyButton->setObjectName(QStringLiteral("btnConnectionOptions"));
    m_proxyButton->setAutoDefault(false);
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("btnClose"));
    m_closeButton->setAutoDefault(false);
    m_actionButton = new QPushButton(tr("Check for updates"), this);
    m_actionButton->setObjectName(QStringLiteral("btnAction"));
    m_actionButton->setDefault(true);
    buttons->addWidget(m_proxyButton);
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_actionButton);
    layout->addLayout(buttons);

    // Toggling native names rebuilds the whole table from m_updates; the int argument of
    // showUpdates is ignored.
    connect(m_nativeNames, &QCheckBox::stateChanged, this, &CUpdateDialog::showUpdates);
    connect(m_proxyButton, &QPushButton::clicked, this, &CUpdateDialog::onProxySetup);
    connect(m_closeButton, &QPushButton::clicked, this, &CUpdateDialog::onClose);
    connect(m_actionButton, &QPushButton::clicked, this, &CUpdateDialog::getUpdates);
}

CUpdateDialog::~CUpdateDialog()
{
    // Releases the download target before the downloader instance is freed.
    m_file.reset();
    CQtDownloader2::freeInstance();
}

QString CUpdateDialog::ArchiveName(const CLanguageEntry& entry)
{
    const CAtlArray<std::uint32_t>& parts = entry.m_version.Components();
    const auto part = [&parts](size_t i) {
        return i < parts.GetCount() ? QString::number(parts[i]) : QStringLiteral("0");
    };
    // Missing version components read as "0": for file name "de" with components 2 and 5 the
    // archive is "de_2_5_0.tar.gz".
    return QStringLiteral("%1_%2_%3_%4%5").arg(entry.m_fileName, part(0), part(1), part(3), QStringLiteral(".tar.gz"));
}

QUrl CUpdateDialog::PackUrl(const CLanguageEntry& entry)
{
    const QString key = entry.m_app ? withoutBlanks(entry.m_app->m_key.toLower()) : QString();
    // The base URL is joined as text, so any separator before the key must already end it; without
    // a product the key is empty.
    return QUrl(entry.m_baseUrl.toString() + key + u'/' + ArchiveName(entry));
}

void CUpdateDialog::showEvent(QShowEvent* event)
{
    // Clears the closed flag so a dialog shown again after a close can search and install anew.
    m_closed = false;
    QDialog::showEvent(event);
}

void CUpdateDialog::getUpdates()
{
    m_actionButton->setEnabled(false);
    m_proxyButton->setEnabled(false);
    m_instruction->setText(tr("check for updates..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_downloader = CQtDownloader2::getInstance(this);

    m_updates.clear();
    // A catalogue that could not be verified is said once, however many reads it ended.
    QString refusal;
    // The lambda holds refusal by reference, so it is disconnected below before refusal leaves
    // scope; only the first message is kept.
    const QMetaObject::Connection refusals =
        connect(m_downloader, &CQtDownloader2::refused, this, [&refusal](const QString& sMsg) {
            if (refusal.isEmpty())
                refusal = sMsg;
        });
    for (ZORVAApp& app : m_products) {
        QList<CLanguageEntry> found;
        const bool goOn = app.GetUpdates(found);
        // A closed dialog asks for nothing more.
        if (!goOn || m_closed) {
            m_updates.clear();
            break;
        }
        m_updates.append(found);
    }
    disconnect(refusals);

    if (!m_updates.isEmpty()) {
        showUpdates(0);
        m_actionButton->setText(tr("Install"));
        // UniqueConnection keeps repeated checks from stacking startInstall connections on the
        // button.
        disconnect(m_actionButton, &QPushButton::clicked, this, &CUpdateDialog::getUpdates);
        connect(m_actionButton, &QPushButton::clicked, this, &CUpdateDialog::startInstall, Qt::UniqueConnection);
        m_instruction->setText(
            tr("The following updates are available.\nClick the Install button to install these updates."));
    } else {
        m_table->setRowCount(0);
        m_instruction->setText(tr("No updates are available."));
    }
    m_status->clear();
    m_current = 0;
    QApplication::restoreOverrideCursor();
    m_actionButton->setEnabled(true);
    m_proxyButton->setEnabled(true);
    // The refusal box opens only after the cursor and buttons are restored, since warning is
    // modal.
    if (!refusal.isEmpty() && !m_closed)
        warning(refusal);
}

void CUpdateDialog::showUpdates(int)
{
    m_table->setRowCount(0);
    QList<const CLanguageEntry*> shown;
    const auto sameName = [](const CLanguageEntry* a, const CLanguageEntry& b) { return a->m_name == b.m_name; };
    // One row per language name: an installed entry replaces any earlier one with its name and
    // moves to the end, while a new one is added only if its name is not listed yet. So both [A
    // new, A installed] and [A installed, A new] show just A as an update.
    for (const CLanguageEntry& entry : std::as_const(m_updates)) {
        if (!entry.m_installed) {
            if (std::none_of(shown.cbegin(), shown.cend(), [&](const CLanguageEntry* e) { return sameName(e, entry); }))
                shown.append(&entry);
            continue;
        }
        shown.removeIf([&](const CLanguageEntry* e) { return sameName(e, entry); });
        shown.append(&entry);
    }

    const bool native = m_nativeNames->isChecked();
    m_table->setRowCount(int(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const CLanguageEntry* entry = shown.at(row);
        auto* name = new QTableWidgetItem(native ? entry->m_nativeName : entry->m_englishName);
        auto* type = new QTableWidgetItem(entry->m_installed ? tr("Update") : tr("New language"));
        name->setFlags(Qt::ItemIsEnabled);
        type->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, type);
    }
    m_table->resizeColumnToContents(0);
}

void CUpdateDialog::startInstall()
{
    m_actionButton->setEnabled(false);
    m_current = 0;
    m_installedCount = 0;
    // UniqueConnection lets a second install run reuse these connections instead of getting each
    // signal twice.
    m_downloader = CQtDownloader2::getInstance(this);
    connect(m_downloader, &CQtDownloader2::dataReadProgress, this, &CUpdateDialog::onDataReadProgress,
            Qt::UniqueConnection);
    connect(m_downloader, &CQtDownloader2::timeout, this, &CUpdateDialog::downloadTimedOut, Qt::UniqueConnection);
    connect(m_downloader, &CQtDownloader2::done, this, &CUpdateDialog::finishedDownload, Qt::UniqueConnection);
    // Only the first pack starts here; finishedDownload queues each following index itself.
    if (!m_updates.isEmpty())
        downloadUpdate(m_current);
}

void CUpdateDialog::downloadUpdate(int index)
{
    const CLanguageEntry& entry = m_updates.at(index);
    const QUrl url = PackUrl(entry);
    m_status->setText(tr("Downloading %1 software language pack...").arg(entry.m_nativeName));

    // Into the downloader's own folder, under the name the downloader gives it: never a
    // predictable name in the shared temporary folder.
    QUrl requested = url;
    CQtDownloader2::LowercaseUrl(requested);
    const QDir folder = m_downloader->downloadFolder();
    const QString fileName = QFileInfo(requested.path()).fileName();
    // A missing, empty or "." folder, or a URL path without a last segment, ends the run before
    // any request; packs installed so far are still announced.
    if (folder.path().isEmpty() || folder.path() == u"." || !folder.exists() || fileName.isEmpty()) {
        const QString shown = folder.filePath(ArchiveName(entry));
        qCWarning(lcUpdates) << "no download folder for" << shown;
        warning(tr("Could not open %1 for writing. Verify that the path exists and that you have write permissions.")
                    .arg(shown));
        if (m_installedCount > 0)
            emit LanguagePacksUpdated();
        return;
    }
    // From here the handlers below treat the download as this dialog's own.
    m_file = std::make_unique<QFile>(folder.filePath(fileName));

    // A 0..0 range shows a busy bar until the first progress report sets real bounds.
    m_progress->setRange(0, 0);
    m_progress->setFormat(QString());
    m_progress->show();
    m_downloadTime.start();
    // Cleared before starting so a result already handled can be told apart from a plain refusal.
    m_outcomeSeen = false;
    // If a done or timeout signal has been handled by the time this returns, m_outcomeSeen is set
    // and m_file is empty, and the refusal branch below is skipped.
    const bool failed = m_downloader->startSyncDownloadSaveFile(url, nullptr);
    if (failed && !m_outcomeSeen && m_file) {
        // Refused without a result: another download holds the downloader.
        qCWarning(lcUpdates) << "the downloader refused" << url;
        m_file.reset();
        m_progress->hide();
        warning(tr("Another download is still running. Try again when it has finished."));
        if (m_installedCount > 0)
            emit LanguagePacksUpdated();
    }
}

void CUpdateDialog::onDataReadProgress(qint64 done, qint64 total)
{
    // Progress after a timeout, or from a download this dialog did not start, is ignored.
    if (!m_file)
        return;
    QtDownloader::ShowDownloadProgress(m_progress, done, total, m_downloadTime.elapsed());
}

void CUpdateDialog::finishedDownload(bool bError)
{
    if (!m_file)
        return;
    m_outcomeSeen = true;
    const QString archive = m_file->fileName();
    m_file.reset();
    m_progress->hide();

    if (bError) {
        qCWarning(lcUpdates) << "download failed:" << m_downloader->errorString();
        // A failed download leaves no partial archive behind.
        QFile::remove(archive);
        if (!m_closed)
            warning(m_downloader->errorString());
        endInstall(false, false);
        return;
    }

    CLanguageEntry& entry = m_updates[m_current];
    const QString folder = entry.m_dir.absolutePath();
    CPackInstaller installer;
    const bool unpacked = installer.Install(archive, folder);
    // The downloaded archive is deleted whether or not it installed.
    QFile::remove(archive);
    if (!unpacked) {
        qCWarning(lcUpdates) << "cannot install" << archive << "in" << folder << installer.errorString();
        warning(tr("Unable to install the language pack in %1.").arg(folder));
        endInstall(false, true);
        return;
    }
    // The pack counts as installed before its status file is written, so a status-file failure
    // still makes endInstall announce it.
    entry.m_installed = true;
    ++m_installedCount;
    if (!entry.m_code.isEmpty() && !writeStatusFile(entry)) {
        warning(entry.m_error);
        endInstall(false, true);
        return;
    }

    // m_current advances only after full success, so a failure leaves it on the pack that failed.
    ++m_current;
    if (m_current >= m_updates.size()) {
        endInstall(true, true);
        return;
    }
    // The next pack starts from the event loop, not from inside this download's stack.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A close while the next step waited in the queue ends the run without another
            // download.
            if (m_closed) {
                endInstall(false, false);
                return;
            }
            downloadUpdate(m_current);
        },
        Qt::QueuedConnection);
}

bool CUpdateDialog::writeStatusFile(CLanguageEntry& entry)
{
    const QString path = entry.statusFilePath();
    QBuffer buffer;
    // Serialised into memory first, so a failed serialisation leaves the status file on disk as it
    // was.
    buffer.open(QIODevice::WriteOnly);
    if (!entry.write(static_cast<QIODevice*>(&buffer))) {
        qCWarning(lcUpdates) << "cannot write the status file" << path << entry.m_error;
        return false;
    }
    // Relative to the languages folder and never through a link found there.
    QString why;
    // The file is named by the entry's code plus ".xml"; the user's error message names
    // statusFilePath instead.
    if (!FolderFile::Replace(entry.m_dir.absolutePath(), entry.m_code + QStringLiteral(".xml"), buffer.data(), &why)) {
        qCWarning(lcUpdates) << "cannot save the status file" << path << why;
        entry.m_error = tr("Could not open %1.").arg(path);
        return false;
    }
    return true;
}

void CUpdateDialog::endInstall(bool success, bool allowNewCheck)
{
    m_progress->hide();
    if (success) {
        m_status->clear();
        information(tr("All the updates were installed successfully."));
        // After full success the button stays disabled: nothing is left to install from this list.
        m_actionButton->setEnabled(false);
        emit LanguagePacksUpdated();
    } else if (m_installedCount > 0) {
        // The packs installed before the failure are there: the lists should show them.
        emit LanguagePacksUpdated();
    }
    if (allowNewCheck) {
        // Returns the button to checking, so the next click searches again instead of reinstalling
        // the old list.
        disconnect(m_actionButton, &QPushButton::clicked, this, &CUpdateDialog::startInstall);
        connect(m_actionButton, &QPushButton::clicked, this, &CUpdateDialog::getUpdates, Qt::UniqueConnection);
    }
}

void CUpdateDialog::downloadTimedOut()
{
    if (!m_file)
        return;
    // A later done signal for this download now finds m_file empty and is ignored.
    m_outcomeSeen = true;
    // The download goes on in the download manager; whatever it brings is not installed.
    m_file.reset();
    m_progress->hide();
    // With m_current past the list the message carries an empty name.
    const QString name = m_current < m_updates.size() ? m_updates.at(m_current).m_nativeName : QString();
    qCWarning(lcUpdates) << "the download of" << name << "timed out";
    if (!m_closed)
        warning(tr("The download of %1 timed out.  ").arg(name));
    if (m_installedCount > 0)
        emit LanguagePacksUpdated();
}

void CUpdateDialog::onProxySetup()
{
    m_downloader = CQtDownloader2::getInstance(this);
    const auto manager = m_downloader->manager();
    QtDownloader::ProxyDialog dialog(this);
    dialog.SetConnectionOptionsMode(manager->GetProxyHandler());
    // Proxy settings change only when the dialog is accepted.
    if (dialog.exec() == QDialog::Accepted)
        manager->UpdateProxyHandler(dialog.FinalizeProxySettings());
}

void CUpdateDialog::onClose()
{
    // Set before cancelling, so any handler reached afterwards skips its download-failure message.
    m_closed = true;
    if (CQtDownloader2* downloader = CQtDownloader2::getInstance(this))
        downloader->cancelDownload();
    close();
}

void CUpdateDialog::reject()
{
    // Escape and the window's close button end here; like onClose it sets m_closed so the search
    // loop and a queued next download stop.
    m_closed = true;
    CQtDownloader2::getInstance(this)->cancelDownload();
    QDialog::reject();
}

void CUpdateDialog::information(const QString& text)
{
    QMessageBox::information(this, tr("Language Installation"), text, QMessageBox::Ok);
    // The text stays in the status label after the box is dismissed.
    m_status->setText(text);
}

void CUpdateDialog::warning(const QString& text)
{
    QMessageBox::warning(this, tr("Language Installation"), text, QMessageBox::Ok);
    m_status->setText(text);
}
