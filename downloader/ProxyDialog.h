/*
 * Declares the proxy and credentials dialog. Public slots write into the widgets, private slots
 * copy widget text back into the fields, and the inline getters return those fields. A value set
 * by code and a value typed by the user therefore reach the getters the same way.
 */
#pragma once
// The connection options (system settings, no proxy, or a proxy entered by hand) and the
// user-name and password request of a proxy or web server during a download.

#include "downloader/ProxyHandler.h"

#include <QDialog>

#include <boost/shared_ptr.hpp>

class QAuthenticator;
class QFrame;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace QtDownloader {

class ProxyDialog : public QDialog
{
    Q_OBJECT

public:
    // An empty flags value stands for the dialog's own default window flags.
    explicit ProxyDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ProxyDialog() override;

    QString GetProxyHost() const { return m_proxyHost; }
    int GetProxyPort() const { return m_proxyPort; }
    QString GetUsername() const { return m_username; }
    QString GetPassword() const { return m_password; }
    ProxyHandler::eProxyType GetSelectedProxy() const { return m_selectedProxy; }

    // Sets the widgets up for choosing a proxy type from the given handler's current one; a null
    // handler only resets them.
    void SetConnectionOptionsMode(boost::shared_ptr<const ProxyHandler> handler);
    // Sets the widgets up to ask for a user name and password for host and port, showing the realm
    // when one is given.
    void SetPasswordRequestMode(const QString& host, int port, const QString& realm);
    // After an accepted dialog: the handler for the choice (storing it where it is stored).
    boost::shared_ptr<ProxyHandler> FinalizeProxySettings();

    // Each opens a modal dialog and writes the accepted user name and password into authenticator;
    // a null authenticator or a cancel leaves it unchanged.
    static void HandleProxyAuthentication(QWidget* parent, boost::shared_ptr<ProxyHandler> handler,
                                          const QNetworkProxy& proxy, QAuthenticator* authenticator);
    static void HandleHttpAuthentication(QWidget* parent, const QString& hostname, quint16 port,
                                         QAuthenticator* authenticator);

public slots:
    void SetInfoText(QString text);
    void SetSelectedProxy(QtDownloader::ProxyHandler::eProxyType proxy);
    void SetProxyHost(QString host);
    void SetUsername(QString name);
    void SetPassword(QString password);
    void SetProxyPort(int port);

private slots:
    void SelectSystemProxy(bool on);
    void SelectNoProxy(bool on);
    void SelectOtherProxy(bool on);
    void OnSetSelectedProxy(QtDownloader::ProxyHandler::eProxyType proxy);
    void OnSetProxyHost(QString host);
    void OnSetUsername(QString name);
    void OnSetPassword(QString password);
    void OnSetProxyPort(QString port);

private:
    void InitUI();
    void FillFrom(const QNetworkProxy& proxy);

    QString m_proxyHost;
    QString m_username;
    QString m_password;
    // Stays unknown until a button turns on or SetSelectedProxy is called.
    ProxyHandler::eProxyType m_selectedProxy = ProxyHandler::unknown;
    int m_proxyPort = 0;
    QLineEdit* m_hostEdit = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QLineEdit* m_userEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QRadioButton* m_systemButton = nullptr;
    QRadioButton* m_noProxyButton = nullptr;
    QRadioButton* m_otherButton = nullptr;
    QLabel* m_infoLabel = nullptr;
    QLabel* m_realmLabel = nullptr;
    QFrame* m_otherFrame = nullptr;
};

} // namespace QtDownloader
