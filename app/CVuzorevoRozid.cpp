/*
 * Lets the user choose, for each listed product, a display language and a handwriting-recognition
 * language, and starts the language-pack and handwriting updates. ZORVAAppManager holds the
 * product records: LoadApp copies one record into the widgets and SaveApp writes the widgets back,
 * so the shown record is saved on every switch of product and on OK. Each update runs either in a
 * child dialog of this process or, when elevation is needed, in a copy of the program started
 * through Elevate; the lists are then rebuilt from disk. The install dialog's signals fill the
 * handwriting counters and the reboot flag, which quitting and the destructor read.
 */
#include "app/CVuzorevoRozid.h"

#include "app/AppLog.h"
#include "app/ElevatedBoundary.h"
#include "app/QtSingleApplication.h"
#include "common/AtlQt.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/ProxyHandBack.h"
#include "hwr/CHWRManager.h"
#include "hwr/CUpdateDialog2.h"
#include "languages/ZVLocale.h"
#include "platform/ProcessLauncher.h"
#include "registry/ZORVAAppManager.h"
#include "resources/ResourcesInit.h"
#include "updates/CUpdateDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSignalBlocker>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// CHWRManager is set up before the form is filled, because LoadApp reaches PrepareHWR4ListBox,
// which asks CHWRManager for its instance. Each product's manager index is stored as item data,
// since sorted insertion makes the row differ from the index. Empty names are skipped, and of
// names that differ only in case only the first is listed.
CVuzorevoRozid::CVuzorevoRozid(QtSingleApplication* app, QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint), m_pApp(app)
{
    m_currentApp = 0;
    Q_UNUSED(ZrResourcesRegistered());
    CAtlArray<std::uint32_t> langs;
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    CHWRManager::InitInstance(langs);

    ZVLocale::AdjustTitlebarLayoutDirection(this);
    ui.setupUi(this);

    m_pAppManager = new ZORVAAppManager;

    const QStringList names = m_pAppManager->GetApplicationNames();
    for (int i = 0; i < names.size(); ++i) {
        if (!names.at(i).isEmpty())
            SortedInsert(ui.cmbZORVAApp, names.at(i), i, 0);
    }

    // The handwriting update is reached through --updatehwr only.
    ui.btnHWRUpdates->hide();

    m_currentApp = 0;
    // The form is filled for manager index 0 before the size is fixed, so the size hint covers the
    // filled lists.
    LoadApp(0);
    // Longer translations wrap into more lines than the form's size allows for.
    const int w = qMax(width(), sizeHint().width());
    resize(w, qMax(height(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : 0));
    m_hwrSucceeded = 0;
    m_hwrFailed = 0;
    m_rebootRequired = false;

    // These are connected by hand; the on_ slots are connected by name inside setupUi. Connecting
    // rejected makes Escape and closing the window quit as well.
    connect(ui.cmbZORVAApp, &QComboBox::activated, this, &CVuzorevoRozid::AppSelected);
    connect(ui.btnOk, &QPushButton::clicked, this, &CVuzorevoRozid::SaveAndQuit);
    connect(ui.btnCancel, &QPushButton::clicked, this, &CVuzorevoRozid::DiscardAndQuit);
    connect(this, &QDialog::rejected, this, &CVuzorevoRozid::DiscardAndQuit);
}

// The reboot question is asked only if some handwriting install reported that a reboot is needed.
// It comes as the window goes away, after the run's last dialog.
CVuzorevoRozid::~CVuzorevoRozid()
{
    delete m_pAppManager;
    m_pAppManager = nullptr;
    if (m_rebootRequired) {
        const auto answer = QMessageBox::warning(
            this, tr("Handwriting Recognition"),
            tr("Handwriting Recognition need reboot to use the update version.\r\nDo you want to reboot now?"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (answer == QMessageBox::Ok)
            OnRebootMachine();
    }
}

// Walks from start to the first item that sorts after text. With items Alpha and Gamma, inserting
// beta compares greater than Alpha and less than Gamma, so it goes in at row 1. Inserting alpha
// equals Alpha when case is ignored, so it is dropped and the first item's data stays. If no item
// sorts after text, text is appended.
void CVuzorevoRozid::SortedInsert(QComboBox* combo, const QString& text, const QVariant& data, int start)
{
    for (int i = start; i < combo->count(); ++i) {
        const int order = QString::compare(text, combo->itemText(i), Qt::CaseInsensitive);
        if (order == 0)
            return;
        if (order < 0) {
            combo->insertItem(i, QIcon(), text, data);
            return;
        }
    }
    combo->insertItem(combo->count(), QIcon(), text, data);
}

// Copies one product record into the widgets. The handwriting list is rebuilt only for products
// whose handwriting is configurable; for other products the handwriting widgets are disabled and
// left with nothing selected.
void CVuzorevoRozid::LoadApp(int index)
{
    const ZORVAApp app = m_pAppManager->GetApplication(index);
    // The record's state is set below as a whole, not through the box's own handler.
    const QSignalBlocker blocker(ui.chkCurrentLanguage);

    ui.cmbLang->clear();
    for (const Language& language : app.m_languages)
        SortedInsert(ui.cmbLang, language.name, int(language.id), 0);
    // A language id of -1 selects nothing. An id that is not in the list also selects nothing,
    // because findData then returns -1.
    ui.cmbLang->setCurrentIndex(app.m_languageId == -1 ? -1 : ui.cmbLang->findData(app.m_languageId));

    QWidget* const hwWidgets[] = {ui.lblHw, ui.lblHwDesc, ui.imgHw, ui.lblClosestMatch};
    if (app.m_isHWConfigurable) {
        PrepareHWR4ListBox(index);
        for (QWidget* w : hwWidgets)
            w->setEnabled(true);
        ui.chkCurrentLanguage->setEnabled(true);
        ui.cmbHwLang->setEnabled(true);
        // The product has a handwriting id different from its display language: the box is
        // unticked and the list shows that id.
        if (app.m_handwritingId != -1 && app.m_handwritingId != app.m_languageId) {
            ui.chkCurrentLanguage->setChecked(false);
            ui.cmbHwLang->setCurrentIndex(ui.cmbHwLang->findData(app.m_handwritingId));
        } else {
            // For index 0 with no handwriting id, the check box keeps its previous state and the
            // list stays enabled with nothing selected. Every other case ticks the box, so
            // handwriting follows the display language.
            if (!(app.m_handwritingId == -1 && index == 0)) {
                ui.chkCurrentLanguage->setChecked(true);
                ui.cmbHwLang->setEnabled(false);
            }
            ui.cmbHwLang->setCurrentIndex(-1);
        }
    } else {
        for (QWidget* w : hwWidgets)
            w->setEnabled(false);
        ui.chkCurrentLanguage->setEnabled(false);
        ui.chkCurrentLanguage->setChecked(false);
        ui.cmbHwLang->setEnabled(false);
        ui.cmbHwLang->setCurrentIndex(-1);
    }

    // Only index 0 sets the handwriting update button, which the constructor has hidden.
    if (index == 0)
        ui.btnHWRUpdates->setEnabled(app.m_isHWConfigurable);
}

// Reads the widgets back into the record at index, so index must be the product that LoadApp last
// showed. The handwriting id becomes -1 when handwriting is not configurable, the display
// language's id when the box is ticked, and otherwise the listed choice or -1.
void CVuzorevoRozid::SaveApp(int index)
{
    ZORVAApp app = m_pAppManager->GetApplication(index);
    const int langIndex = ui.cmbLang->currentIndex();
    app.m_languageId = langIndex < 0 ? -1 : ui.cmbLang->itemData(langIndex).toInt();
    if (!app.m_isHWConfigurable) {
        app.m_handwritingId = -1;
    } else if (ui.chkCurrentLanguage->isChecked()) {
        app.m_handwritingId = app.m_languageId;
    } else {
        const int hwIndex = ui.cmbHwLang->currentIndex();
        app.m_handwritingId = hwIndex < 0 ? -1 : ui.cmbHwLang->itemData(hwIndex).toInt();
    }
    m_pAppManager->SetApplication(index, app);
}

// Lists, by native name, the recognition languages that the product at index also offers as
// display languages. Ids without a catalogue entry are skipped.
void CVuzorevoRozid::PrepareHWR4ListBox(int index)
{
    CHWRManager* manager = CHWRManager::GetInstance();
    CAtlArray<std::uint32_t> list;
    manager->GetRecoLanguageList(&list, false);
    IntersectHWRLanguage(list, index);
    ui.cmbHwLang->clear();
    for (const std::uint32_t id : list) {
        const CHWRLanguages::ITEM* item = nullptr;
        manager->Catalogues()->FindItem(id, item);
        if (!item)
            continue;
        QString name = item->NativeName.ToQString();
        // Keeps names such as "English (US)" from being reordered in a right-to-left list.
        if (layoutDirection() == Qt::RightToLeft)
            name += QChar(0x200E);
        SortedInsert(ui.cmbHwLang, name, int(id), 0);
    }
}

// Walks from the back so that RemoveAt never shifts an entry not yet visited. It removes each id
// whose low ten bits match those of none of the product's languages; 0x0405 and 0x0805 both reduce
// to 0x005, so either one keeps the other. A negative index leaves the list unchanged.
void CVuzorevoRozid::IntersectHWRLanguage(CAtlArray<std::uint32_t>& list, int index)
{
    if (index < 0)
        return;
    const ZORVAApp app = m_pAppManager->GetApplication(index);
    for (size_t i = list.GetCount(); i-- > 0;) {
        const std::uint32_t primary = list[i] & 0x3FF;
        bool found = false;
        for (const Language& language : app.m_languages)
            found |= (language.id & 0x3FF) == primary;
        if (!found)
            list.RemoveAt(i);
    }
}

// iAppIndex is a row, and its item data gives the manager index. The shown record is saved before
// the next one is loaded, and m_currentApp changes last, so SaveApp always writes the widgets to
// the product they came from.
void CVuzorevoRozid::AppSelected(int iAppIndex)
{
    const int index = ui.cmbZORVAApp->itemData(iAppIndex).toInt();
    SaveApp(m_currentApp);
    LoadApp(index);
    m_currentApp = index;
}

// Save's result is passed on as languageChanged. A non-empty SaveFailure names the file that could
// not be written.
void CVuzorevoRozid::SaveAndQuit()
{
    SaveApp(m_currentApp);
    const bool changed = m_pAppManager->Save();
    const QString failure = m_pAppManager->SaveFailure();
    if (!failure.isEmpty()) {
        // Nothing was saved: say so, and stay open so the user can try again or cancel.
        QMessageBox::critical(this, tr("Language Settings Not Saved"),
                              tr("Your language settings could not be saved to %1. Make sure that this file can be "
                                 "written and that the disk is not full.")
                                  .arg(QDir::toNativeSeparators(failure)),
                              QMessageBox::Ok);
        return;
    }
    // The handwriting notice counts only installs made since the last handwriting dialog opened,
    // because ShowHWRUpdateDialog resets the counters.
    NotifyOtherApplications(changed, m_hwrSucceeded > 0);
    QCoreApplication::quit();
}

// Reached from Cancel, from rejected (Escape, closing the window, or reject() in the update modes)
// and, in the handwriting mode, from accepted. Language edits are dropped here, but a successful
// handwriting install is still announced, since nothing here undoes it.
void CVuzorevoRozid::DiscardAndQuit()
{
    NotifyOtherApplications(false, m_hwrSucceeded >= 1);
    QCoreApplication::quit();
}

// At most one notice is shown; when both settings changed, the language title is used.
void CVuzorevoRozid::NotifyOtherApplications(bool languageChanged, bool handwritingChanged)
{
    if (!languageChanged && !handwritingChanged)
        return;
    const QString title = languageChanged ? tr("Language Updated") : tr("Handwriting Recognition Language Updated");
    QMessageBox::information(nullptr, title,
                             tr("You have updated the program's language settings. Restart your ZORVA products for "
                                "the new language to take affect."),
                             QMessageBox::Ok);
}

// Ticking clears the handwriting choice. Unticking selects the first listed language, or none if
// the list is empty.
void CVuzorevoRozid::on_chkCurrentLanguage_toggled(bool checked)
{
    ui.cmbHwLang->setEnabled(!checked);
    ui.cmbHwLang->setCurrentIndex(checked ? -1 : 0);
}

// If signals were not blocked, unticking would run on_chkCurrentLanguage_toggled(false), which
// selects the first entry in place of the one just picked.
void CVuzorevoRozid::on_cmbHwLang_activated()
{
    // The choice just made stays selected.
    const QSignalBlocker blocker(ui.chkCurrentLanguage);
    ui.chkCurrentLanguage->setChecked(false);
}

// Answers by creating the test file and removing it again, so the result reflects this process's
// rights as the system applies them.
bool CVuzorevoRozid::CanWrite2LanguageFolder(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("priviledge.test"));
    const QByteArray native = QFile::encodeName(path);
    // Made afresh, never through a link someone left under that name: this may run as root.
    ::unlink(native.constData());
    // O_EXCL fails if something has reappeared under the name since the unlink, and O_NOFOLLOW
    // fails on a final link; either failure counts as not writable.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Often only the question whether to elevate; callers warn when it is a failure.
        qCInfo(lcApp) << "cannot write to the language folder:" << path << std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(native.constData());
    return true;
}

// When no elevation is needed, the update dialog runs in this process. Otherwise Elevate returns
// once the copy has ended, and the lists are rebuilt whether or not the copy ran.
void CVuzorevoRozid::on_btnUpdates_clicked()
{
    if (!CQtDownloader2::CanAccessInternet()) {
        QMessageBox::warning(this, tr("Language Installation"),
                             tr("Internet access is disabled by the system administrator."), QMessageBox::Ok,
                             QMessageBox::Ok);
        return;
    }
    if (!ProcessLauncher::NeedsElevation()) {
        ShowLanguageUpdateDialog(this);
        return;
    }
    Elevate({CAtlString(L"--updatelang")});
    LanguagesUpdated();
}

// Returns the first non-empty languages folder among the products from manager index 1 on; index 0
// is never consulted. The result is empty when no product has such a folder.
QString CVuzorevoRozid::LanguageWriteTestFolder() const
{
    QString folder;
    const unsigned int count = m_pAppManager->GetApplicationCount();
    for (unsigned int i = 1; i < count && folder.isEmpty(); ++i)
        folder = m_pAppManager->GetApplication(int(i)).m_languagesFolder;
    return folder;
}

// Returns null, after telling the user, when the folder cannot be written. The dialog is modal but
// shown without blocking, so this returns at once. While the dialog is open it is the activation
// window, so a second start raises it; LanguagesUpdated makes this window the activation window
// again.
CUpdateDialog* CVuzorevoRozid::ShowLanguageUpdateDialog(QWidget* parent)
{
    const QString folder = LanguageWriteTestFolder();

    if (!CanWrite2LanguageFolder(folder)) {
        qCWarning(lcApp) << "the language update cannot write to" << folder;
        QMessageBox::critical(parent, tr("Make Sure this Folder Is Not Write-Protected or Full"),
                              tr("Unable to write to %1.").arg(folder), QMessageBox::Ok, QMessageBox::NoButton);
        return nullptr;
    }
    auto* dialog = new CUpdateDialog(m_pAppManager, parent);
    if (m_pApp)
        m_pApp->setActivationWindow(dialog);
    dialog->setModal(true);
    dialog->show();
    connect(dialog, &CUpdateDialog::LanguagePacksUpdated, this, &CVuzorevoRozid::LanguagesUpdated);
    return dialog;
}

// The copy's command line is the boundary options, then args, then the current locale folder name,
// in the order ElevatedBoundary::CheckArguments expects. For example, with XDG_CONFIG_DIRS set to
// /opt/a:/etc/xdg and args --updatelang, the line is --elevated --system-config /opt/a
// --updatelang followed by the locale name.
void CVuzorevoRozid::Elevate(std::vector<CAtlString> args)
{
    if (ProcessLauncher::NeedsElevation() && ProcessLauncher::ElevationFrontEnd().isEmpty()) {
        // Nothing would run: the update would seem to end at once without a word.
        qCWarning(lcApp) << "no trusted privilege front end found";
        QMessageBox::warning(this, tr("Administrator Rights Required"),
                             tr("The update needs administrator rights, but none of the programs that grant them "
                                "(kdesu, gksudo, sudo or pkexec) was found. Install one of them, or start Vuzorevo "
                                "Rozid as the administrator."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // The copy trusts a machine-wide folder of ours only when root alone can change it.
    std::vector<CAtlString> line{CAtlString(QString::fromLatin1(ElevatedBoundary::kElevatedOption))};
    // Only the first entry of XDG_CONFIG_DIRS is passed. Empty entries are skipped, so ::/opt/a
    // gives /opt/a.
    const QString systemConfig = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts).value(0);
    if (!systemConfig.isEmpty()) {
        line.emplace_back(QString::fromLatin1(ElevatedBoundary::kSystemConfigOption));
        line.emplace_back(systemConfig);
    }
    line.insert(line.end(), args.begin(), args.end());
    // The locale name goes last so that the copy shows its dialogs in this locale; the copy
    // refuses any name that fails its locale-name check.
    line.push_back(QT2ATL(ZVLocale::GetCurrentLocaleDirName(true)));
    ProcessLauncher::Launcher launcher(QCoreApplication::applicationFilePath(), line);
    // While this dialog is hidden the password dialog is the only window: closing it must not
    // end the program (every later dialog would then return at once, and so would this run).
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The update modes never show this dialog: it must not come up as the program quits.
    const bool wasVisible = isVisible();
    hide();
    // Start returns once the copy has ended. At exit the copy writes its proxy line to standard
    // output (see VuzorevoRozidMain), and GetChildOutput hands that line to ProxyHandBack::Store.
    const bool ran = launcher.Start(ProcessLauncher::GetNativeEventLoop(), true);
    // Root never writes our settings file: a proxy chosen in the copy's dialogs is stored here.
    if (QtDownloader::ProxyHandBack::Store(launcher.GetChildOutput()))
        qCInfo(lcApp) << "stored the proxy chosen in the elevated copy";
    if (wasVisible)
        show();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    if (!ran) {
        qCWarning(lcApp) << "the elevated copy did not run:" << QCoreApplication::applicationFilePath();
        // A cancelled password prompt leaves no reason: the user knows.
        if (!launcher.GetError().isEmpty())
            QMessageBox::warning(this, tr("Administrator Rights Required"), launcher.GetError(), QMessageBox::Ok,
                                 QMessageBox::Ok);
    }
}

// Runs after either update path. UpdateAllInstalledLanguages is called before LoadApp, so LoadApp
// reads the records as they are after the update. The selected ids are captured before the lists
// are rebuilt and then selected again by id. When nothing was selected, 0 is looked up, which
// selects nothing unless some entry has id 0.
void CVuzorevoRozid::LanguagesUpdated()
{
    if (m_pApp)
        m_pApp->setActivationWindow(this);
    m_pAppManager->UpdateAllInstalledLanguages();
    const int lang = ui.cmbLang->currentIndex() < 0 ? 0 : ui.cmbLang->currentData().toInt();
    const int hw = ui.cmbHwLang->currentIndex() < 0 ? 0 : ui.cmbHwLang->currentData().toInt();
    LoadApp(m_currentApp);
    ui.cmbLang->setCurrentIndex(ui.cmbLang->findData(lang));
    ui.cmbHwLang->setCurrentIndex(ui.cmbHwLang->findData(hw));
}

// Follows the same pattern as on_btnUpdates_clicked. After an elevated run this window becomes the
// activation window again and the handwriting list is rebuilt.
void CVuzorevoRozid::on_btnHWRUpdates_clicked()
{
    if (!CQtDownloader2::CanAccessInternet()) {
        QMessageBox::warning(this, tr("Handwriting Recognition Update"),
                             tr("Internet access is disabled by the system administrator."), QMessageBox::Ok,
                             QMessageBox::Ok);
        return;
    }
    if (!ProcessLauncher::NeedsElevation()) {
        ShowHWRUpdateDialog(this);
        return;
    }
    Elevate({CAtlString(L"--updatehwr")});
    if (m_pApp)
        m_pApp->setActivationWindow(this);
    // The elevated copy may have installed languages.
    ReloadHWRLanguages();
}

QString CVuzorevoRozid::HWRWriteTestFolder()
{
    CAtlString folder;
    CHWRManager::GetInstance()->GetResourcePath(CAtlString(L"en_US"), folder);
    // Without English resources the test would fail for a folder that is not there; the
    // handwriting folder itself is what an install writes to.
    if (!QFileInfo(folder.ToQString()).isDir())
        folder = CHWRManager::GetInstance()->Catalogues()->folder;
    return folder.ToQString();
}

// Tells the user and returns null when the catalogues are missing, when either of their two
// validity checks fails, or when the write test fails. Each base class's IsValid is called by
// qualified name, so both checks run, not just one override.
CUpdateDialog2* CVuzorevoRozid::ShowHWRUpdateDialog(QWidget* parent)
{
    const CHWRCompatible* catalogues = CHWRManager::GetInstance()->Catalogues();
    if (!catalogues || !catalogues->CHWRCompatible::IsValid() || !catalogues->CHWRLanguages::IsValid()) {
        qCWarning(lcApp) << "invalid handwriting catalogues in"
                         << (catalogues ? catalogues->folder.ToQString() : QString());
        QMessageBox::critical(
            parent, tr("Installation Error"),
            tr("Handwriting Recognition settings files are corrupted. Please reinstall Vuzorevo Rozid."),
            QMessageBox::Ok);
        return nullptr;
    }
    const QString folder = HWRWriteTestFolder();
    if (!CanWrite2LanguageFolder(folder)) {
        qCWarning(lcApp) << "the handwriting update cannot write to" << folder;
        QMessageBox::critical(parent, tr("Make Sure this Folder Is Not Write-Protected or Full"),
                              tr("Unable to write to %1.").arg(folder), QMessageBox::Ok, QMessageBox::NoButton);
        return nullptr;
    }
    // The counts start from zero for each dialog, so the notice and the reload reflect only this
    // dialog's installs.
    m_hwrSucceeded = 0;
    m_hwrFailed = 0;
    auto* dialog = new CUpdateDialog2(parent);
    if (m_pApp)
        m_pApp->setActivationWindow(dialog);
    dialog->setModal(true);
    dialog->show();
    connect(dialog, &CUpdateDialog2::InstallSucceeded, this, &CVuzorevoRozid::HWRInstallSucceeded);
    connect(dialog, &CUpdateDialog2::InstallFailed, this, &CVuzorevoRozid::HWRInstallFailed);
    // HWRFinishDlg makes this window the activation window again and reloads the list only when
    // something installed.
    connect(dialog, &QDialog::finished, this, &CVuzorevoRozid::HWRFinishDlg);
    return dialog;
}

// The chosen id survives the rebuild: -1 stays as no choice, and an id that is no longer listed
// selects nothing.
void CVuzorevoRozid::ReloadHWRLanguages()
{
    // The manager reads the catalogues once; an install changed them on disk.
    CHWRManager::ReleaseInstance();
    // The instance is released first, even for a product whose handwriting list is not shown.
    if (!m_pAppManager->GetApplication(m_currentApp).m_isHWConfigurable)
        return;
    const int hw = ui.cmbHwLang->currentIndex() < 0 ? -1 : ui.cmbHwLang->currentData().toInt();
    PrepareHWR4ListBox(m_currentApp);
    ui.cmbHwLang->setCurrentIndex(hw == -1 ? -1 : ui.cmbHwLang->findData(hw));
}

// Any single install that asks for a reboot sets the flag, which the destructor acts on; later
// installs never clear it.
void CVuzorevoRozid::HWRInstallSucceeded(bool bRebootRequired)
{
    ++m_hwrSucceeded;
    if (bRebootRequired)
        m_rebootRequired = true;
}

void CVuzorevoRozid::HWRInstallFailed(const QString& /*sErrMsg*/)
{
    ++m_hwrFailed;
}

void CVuzorevoRozid::HWRFinishDlg(int /*result*/)
{
    if (m_pApp)
        m_pApp->setActivationWindow(this);
    if (m_hwrSucceeded > 0)
        ReloadHWRLanguages();
}

// Runs from the start-up timer for --updatehwr, and the main window is never shown. Every path
// ends through done or reject, whose accepted or rejected signal reaches DiscardAndQuit and so
// quits the program.
void CVuzorevoRozid::UpdateHWRAndQuit()
{
    // Started without the rights the handwriting folder needs (from the desktop entry, say):
    // run the update in an elevated copy, as the main dialog's button would.
    if (ProcessLauncher::NeedsElevation() && CHWRManager::GetInstance()->Catalogues()->CHWRLanguages::IsValid() &&
        !CanWrite2LanguageFolder(HWRWriteTestFolder())) {
        // Elevation is tried only when the handwriting catalogues are valid. Otherwise
        // ShowHWRUpdateDialog, called below in this process, reports the broken files.
        Elevate({CAtlString(L"--updatehwr")});
        reject();
        return;
    }
    CUpdateDialog2* dialog = ShowHWRUpdateDialog(nullptr);
    if (!dialog) {
        reject();
        return;
    }
    // The main dialog ends with the update dialog's own result.
    connect(dialog, &QDialog::finished, this, &QDialog::done);
    // No OK or Cancel follows in this mode: the end of the run tells of an install, whatever the result.
    connect(this, &QDialog::accepted, this, &CVuzorevoRozid::DiscardAndQuit);
}

// The --updatelang counterpart of UpdateHWRAndQuit: reject() reaches DiscardAndQuit through the
// constructor's connection, which quits the program.
void CVuzorevoRozid::UpdateLanguagesAndQuit()
{
    // Started without the rights the language folders need (from the desktop entry, say):
    // run the update in an elevated copy, as the main dialog's button would.
    if (ProcessLauncher::NeedsElevation() && !CanWrite2LanguageFolder(LanguageWriteTestFolder())) {
        Elevate({CAtlString(L"--updatelang")});
        reject();
        return;
    }
    CUpdateDialog* dialog = ShowLanguageUpdateDialog(nullptr);
    if (!dialog) {
        reject();
        return;
    }
    connect(dialog, &QDialog::finished, this, &QDialog::done);
    // Without a parent nothing else ends it; its end releases the downloader and its folder.
    connect(this, &QObject::destroyed, dialog, [dialog] { delete dialog; });
}

// Called from the start-up timer, before the mode's action, with the folder that Boundary::Apply
// recorded as refused.
void CVuzorevoRozid::WarnUntrustedSystemConfig(const QString& folder)
{
    qCWarning(lcApp) << "elevated copy: the caller's settings folder is not used:" << folder;
    QMessageBox::warning(this, tr("Administrator Rights Required"),
                         tr("The settings folder %1 can be changed by users other than the administrator, so this "
                            "update with administrator rights does not use it.")
                             .arg(QDir::toNativeSeparators(folder)),
                         QMessageBox::Ok, QMessageBox::Ok);
}

void CVuzorevoRozid::OnRebootMachine() {}
