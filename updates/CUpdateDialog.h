#pragma once
// The language-pack update dialog: asks the download host which new or newer display-language
// packs it offers for every registered product, lists them, and installs them all.

#include "languages/CLanguageEntry.h"
#include "registry/ZORVAApp.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>

#include <deque>
#include <memory>

class CQtDownloader2;
class QCheckBox;
class QFile;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class ZORVAAppManager;

class CUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    CUpdateDialog(ZORVAAppManager* manager, QWidget* parent);
    ~CUpdateDialog() override;

    // "<FileName>_<major>_<minor>_<revision>.tar.gz" of the offered version; missing
    // components count as 0.
    static QString ArchiveName(const CLanguageEntry& entry);
    // The catalogue's URL + the product key in lower case without blanks + "/" + the archive.
    static QUrl PackUrl(const CLanguageEntry& entry);

    // The updates found by the last check, installed ones marked.
    const QList<CLanguageEntry>& Updates() const { return m_updates; }

public slots:
    // Closing the window, Escape and Close all cancel a running download.
    void reject() override;

signals:
    void LanguagePacksUpdated();

private slots:
    void onDataReadProgress(qint64 done, qint64 total);
    void finishedDownload(bool bError);
    void downloadTimedOut();
    void onProxySetup();
    void onClose();
    void startInstall();
    void getUpdates();
    void showUpdates(int);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void downloadUpdate(int index);
    void endInstall(bool success, bool allowNewCheck);
    bool writeStatusFile(CLanguageEntry& entry);
    void information(const QString& text);
    void warning(const QString& text);

    QLabel* m_instruction = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_actionButton = nullptr;
    QPushButton* m_proxyButton = nullptr;
    QList<CLanguageEntry> m_updates;
    int m_current = 0;
    CQtDownloader2* m_downloader = nullptr;
    // The archive being downloaded into the downloader's private folder; set only while
    // one of our downloads runs.
    std::unique_ptr<QFile> m_file;
    QTableWidget* m_table = nullptr;
    QCheckBox* m_nativeNames = nullptr;
    // Stable addresses: the updates found point back at their product.
    std::deque<ZORVAApp> m_products;

    QProgressBar* m_progress = nullptr;
    QElapsedTimer m_downloadTime;
    int m_installedCount = 0;
    bool m_outcomeSeen = false;
    bool m_closed = false;
};
