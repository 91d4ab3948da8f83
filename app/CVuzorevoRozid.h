#pragma once
// The tool's main window: per product (or for all listed products) the display language
// and the handwriting-recognition language.

#include "ui_VuzorevoRozidFrm.h"

#include "common/AtlColl.h"
#include "common/AtlString.h"

#include <QDialog>
#include <QVariant>

#include <cstdint>
#include <vector>

class CUpdateDialog;
class CUpdateDialog2;
class QComboBox;
class QtSingleApplication;
class ZORVAAppManager;

class CVuzorevoRozid : public QDialog
{
    Q_OBJECT

public:
    CVuzorevoRozid(QtSingleApplication* app, QWidget* parent);
    ~CVuzorevoRozid() override;

    // Inserts text in case-insensitive order from start on; an equal text is not inserted.
    static void SortedInsert(QComboBox* combo, const QString& text, const QVariant& data, int start);

    // An elevated copy whose caller named a settings folder that others can change works with the
    // system's own settings instead; this says so, so that an empty or other list is explained.
    void WarnUntrustedSystemConfig(const QString& folder);

public slots:
    void UpdateHWRAndQuit();
    void UpdateLanguagesAndQuit();

private slots:
    void AppSelected(int iAppIndex);
    void SaveAndQuit();
    void DiscardAndQuit();
    // A click, a key or the accessibility toggle; the dialog blocks it for its own changes.
    void on_chkCurrentLanguage_toggled(bool checked);
    void on_cmbHwLang_activated();
    void on_btnUpdates_clicked();
    void LanguagesUpdated();
    void on_btnHWRUpdates_clicked();
    void HWRInstallSucceeded(bool bRebootRequired);
    void HWRInstallFailed(const QString& sErrMsg);
    void HWRFinishDlg(int result);

private:
    void LoadApp(int index);
    void SaveApp(int index);
    void PrepareHWR4ListBox(int index);
    void IntersectHWRLanguage(CAtlArray<std::uint32_t>& list, int index);
    void NotifyOtherApplications(bool languageChanged, bool handwritingChanged);
    void OnRebootMachine();
    CUpdateDialog2* ShowHWRUpdateDialog(QWidget* parent);
    // Where the handwriting update tests that it may write: the English resources, else the folder.
    static QString HWRWriteTestFolder();
    // The folder whose write test decides whether the language packs can be installed.
    QString LanguageWriteTestFolder() const;
    // The handwriting list from the catalogues on disk again, after an install.
    void ReloadHWRLanguages();

    // True when a file can be created in folder (the write test "priviledge.test").
    static bool CanWrite2LanguageFolder(const QString& folder);
    CUpdateDialog* ShowLanguageUpdateDialog(QWidget* parent);
    // Runs this program again with administrator rights and args, hidden until it ends.
    void Elevate(std::vector<CAtlString> args);

    Ui_VuzorevoRozidFrm ui;
    ZORVAAppManager* m_pAppManager = nullptr;
    QtSingleApplication* m_pApp = nullptr;
    int m_currentApp = 0;
    int m_hwrSucceeded = 0;
    int m_hwrFailed = 0;
    bool m_rebootRequired = false;
};
