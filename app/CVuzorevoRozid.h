#pragma once
// The tool's main window: per product, the display and handwriting-recognition language.

#include <QDialog>

class QtSingleApplication;

class CVuzorevoRozid : public QDialog
{
    Q_OBJECT

public:
    CVuzorevoRozid(QtSingleApplication* app, QWidget* parent);
    ~CVuzorevoRozid() override;

public slots:
    void UpdateHWRAndQuit();
    void UpdateLanguagesAndQuit();

private slots:
    void SaveAndQuit();
    void DiscardAndQuit();

private:
    QtSingleApplication* m_pApp;
    int m_currentApp = 0;
    int m_hwrSucceeded = 0;
    int m_hwrFailed = 0;
    bool m_rebootRequired = false;
};
