/*
 * Builds a modal dialog for choosing how downloads reach the network and for asking a proxy or web
 * server for credentials. Three radio buttons pick the proxy type, and a frame holds host, port,
 * user name and password edits. Each edit's textChanged feeds a member field, and the getters and
 * FinalizeProxySettings read those fields rather than the widgets. SetConnectionOptionsMode and
 * SetPasswordRequestMode reconfigure the same widgets for their two uses. The static handlers run
 * such a dialog and copy accepted credentials into the QAuthenticator.
 */
#include "downloader/ProxyDialog.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace QtDownloader {

// With no flags given, the window gets a title bar, a system menu and a close button only.
ProxyDialog::ProxyDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags ? flags
                            : Qt::WindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                              Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint))
{
    // Every setter dereferences the widget pointers, so InitUI must run before any of them.
    InitUI();
}

ProxyDialog::~ProxyDialog() = default;

void ProxyDialog::InitUI()
{
    setMinimumSize(200, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(9, 9, 9, 9);

    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName(QStringLiteral("proxylabel"));
    m_infoLabel->setWordWrap(true);
    // Both labels start hidden; SetInfoText and the password request mode show them when they get
    // text.
    m_infoLabel->hide();
    layout->addWidget(m_infoLabel);
    m_realmLabel = new QLabel(this);
    m_realmLabel->setObjectName(QStringLiteral("realmlabel"));
    m_realmLabel->setWordWrap(true);
    m_realmLabel->hide();
    layout->addWidget(m_realmLabel);

    m_systemButton = new QRadioButton(tr("Use System settings"), this);
    m_noProxyButton = new QRadioButton(tr("No proxy"), this);
    m_otherButton = new QRadioButton(tr("Use other proxy:"), this);
    for (QRadioButton* b : {m_systemButton, m_noProxyButton, m_otherButton}) {
        b->setObjectName(QStringLiteral("proxyradiobutton"));
        layout->addWidget(b);
    }
    // Each slot records a type only when its button turns on, so the off toggle of the previously
    // checked button changes nothing.
    connect(m_systemButton, &QRadioButton::toggled, this, &ProxyDialog::SelectSystemProxy);
    connect(m_noProxyButton, &QRadioButton::toggled, this, &ProxyDialog::SelectNoProxy);
    connect(m_otherButton, &QRadioButton::toggled, this, &ProxyDialog::SelectOtherProxy);

    layout->addSpacing(5);
    m_otherFrame = new QFrame(this);
    m_otherFrame->setObjectName(QStringLiteral("otherproxyframe"));
    m_otherFrame->setFrameShape(QFrame::NoFrame);
    m_otherFrame->setEnabled(false);
    // The frame follows the other button; the two modes below also enable or disable it directly.
    connect(m_otherButton, &QRadioButton::toggled, m_otherFrame, &QFrame::setEnabled);
    layout->addWidget(m_otherFrame);
    layout->addSpacing(5);

    auto* grid = new QGridLayout(m_otherFrame);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    // Creates an edit in the frame, stores it in the given member through the reference and
    // returns it, so creation fits inside addWidget or setBuddy.
    auto edit = [this](QLineEdit*& field) {
        field = new QLineEdit(m_otherFrame);
        field->setObjectName(QStringLiteral("proxylineedit"));
        return field;
    };
    grid->addWidget(new QLabel(tr("Host:"), m_otherFrame), 0, 0);
    grid->addWidget(edit(m_hostEdit), 0, 1);
    auto* colon = new QLabel(QStringLiteral(":"), m_otherFrame);
    QFont bold = colon->font();
    bold.setWeight(QFont::Bold);
    colon->setFont(bold);
    colon->setAlignment(Qt::AlignCenter);
    grid->addWidget(colon, 0, 2);
    grid->addWidget(edit(m_portEdit), 0, 3);
    m_portEdit->setMaximumWidth(50);
    m_portEdit->setValidator(new QIntValidator(0, 65535, m_portEdit));
    // Set before the textChanged connections exist, so it does not pass through OnSetProxyPort;
    // m_proxyPort is already 0.
    m_portEdit->setText(QStringLiteral("0"));
    auto* userLabel = new QLabel(tr("User name:"), m_otherFrame);
    userLabel->setBuddy(edit(m_userEdit));
    grid->addWidget(userLabel, 1, 0);
    grid->addWidget(m_userEdit, 1, 1, 1, 3);
    auto* passwordLabel = new QLabel(tr("Password:"), m_otherFrame);
    passwordLabel->setBuddy(edit(m_passwordEdit));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passwordLabel, 2, 0);
    grid->addWidget(m_passwordEdit, 2, 1, 1, 3);
    // The public setters only change the edits' text; these connections carry that text into the
    // fields the getters return.
    connect(m_hostEdit, &QLineEdit::textChanged, this, &ProxyDialog::OnSetProxyHost);
    connect(m_portEdit, &QLineEdit::textChanged, this, &ProxyDialog::OnSetProxyPort);
    connect(m_userEdit, &QLineEdit::textChanged, this, &ProxyDialog::OnSetUsername);
    connect(m_passwordEdit, &QLineEdit::textChanged, this, &ProxyDialog::OnSetPassword);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("proxybuttonbox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ProxyDialog::SetInfoText(QString text)
{
    m_infoLabel->setText(text);
    m_infoLabel->setVisible(!text.isEmpty());
}

void ProxyDialog::SetSelectedProxy(ProxyHandler::eProxyType proxy)
{
    switch (proxy) {
    case ProxyHandler::system:
        m_systemButton->setChecked(true);
        break;
    case ProxyHandler::other:
        m_otherButton->setChecked(true);
        break;
    case ProxyHandler::no_proxy:
        m_noProxyButton->setChecked(true);
        break;
    default:
        // Unknown or override leaves no button checked. An auto-exclusive button refuses to be
        // unchecked, so exclusivity is switched off around each setChecked(false). Since no
        // toggled-on slot fires, the type is stored directly.
        for (QRadioButton* b : {m_systemButton, m_noProxyButton, m_otherButton}) {
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
        m_selectedProxy = proxy;
        break;
    }
}

void ProxyDialog::SetProxyHost(QString host)
{
    m_hostEdit->setText(host);
}

void ProxyDialog::SetUsername(QString name)
{
    m_userEdit->setText(name);
}

void ProxyDialog::SetPassword(QString password)
{
    m_passwordEdit->setText(password);
}

void ProxyDialog::SetProxyPort(int port)
{
    // The number goes into the edit and comes back to m_proxyPort through OnSetProxyPort.
    m_portEdit->setText(QString::number(port));
}

void ProxyDialog::SelectSystemProxy(bool on)
{
    if (on)
        m_selectedProxy = ProxyHandler::system;
}

void ProxyDialog::SelectNoProxy(bool on)
{
    if (on)
        m_selectedProxy = ProxyHandler::no_proxy;
}

void ProxyDialog::SelectOtherProxy(bool on)
{
    if (on)
        m_selectedProxy = ProxyHandler::other;
}

void ProxyDialog::OnSetSelectedProxy(ProxyHandler::eProxyType proxy)
{
    m_selectedProxy = proxy;
}

void ProxyDialog::OnSetProxyHost(QString host)
{
    m_proxyHost = host;
}

void ProxyDialog::OnSetUsername(QString name)
{
    m_username = name;
}

void ProxyDialog::OnSetPassword(QString password)
{
    m_password = password;
}

void ProxyDialog::OnSetProxyPort(QString port)
{
    bool ok = false;
    const int value = port.toInt(&ok, 10);
    // Empty or non-numeric text gives 0: "" gives 0, "8080" gives 8080.
    m_proxyPort = ok ? value : 0;
}

void ProxyDialog::FillFrom(const QNetworkProxy& proxy)
{
    SetProxyHost(proxy.hostName());
    SetProxyPort(proxy.port());
    SetUsername(proxy.user());
    SetPassword(proxy.password());
}

void ProxyDialog::SetConnectionOptionsMode(boost::shared_ptr<const ProxyHandler> handler)
{
    // A title set by the caller is kept.
    if (windowTitle().isEmpty())
        setWindowTitle(tr("Connection Options"));
    m_hostEdit->setEnabled(true);
    m_portEdit->setEnabled(true);
    // Checking the other button below enables the frame again through the toggled connection when
    // the button changes state.
    m_otherFrame->setEnabled(false);
    m_realmLabel->clear();
    m_realmLabel->hide();
    // Without a handler the radio selection stays as it was.
    if (!handler)
        return;
    SetSelectedProxy(handler->GetType());
    if (handler->GetType() == ProxyHandler::other) {
        // Only the other and override types fill the edits; system and no_proxy leave them as they
        // are.
        FillFrom(handler->GetProxy(ProxyHandler::SCHEME_ALL));
    } else if (handler->GetType() == ProxyHandler::override) {
        // Override checks no button and is stored by SetSelectedProxy's default branch. Here the
        // type choice, host and port are locked, while the enabled frame leaves user name and
        // password editable.
        for (QRadioButton* b : {m_systemButton, m_noProxyButton, m_otherButton})
            b->setEnabled(false);
        m_hostEdit->setEnabled(false);
        m_portEdit->setEnabled(false);
        m_otherFrame->setEnabled(true);
        // Info text the caller set beforehand takes precedence.
        if (m_infoLabel->text().isEmpty())
            SetInfoText(tr("You're unable to change these settings because you manually configured a proxy."));
        FillFrom(handler->GetProxy(ProxyHandler::SCHEME_ALL));
    }
}

void ProxyDialog::SetPasswordRequestMode(const QString& host, int port, const QString& realm)
{
    SetProxyHost(host);
    SetProxyPort(port);
    // In a password request only the credentials can change: the type buttons are hidden and host
    // and port are read-only, while m_selectedProxy stays whatever it was.
    for (QRadioButton* b : {m_systemButton, m_noProxyButton, m_otherButton})
        b->hide();
    m_hostEdit->setEnabled(false);
    m_portEdit->setEnabled(false);
    m_otherFrame->setEnabled(true);
    if (m_infoLabel->text().isEmpty())
        SetInfoText(QObject::tr("Type your user name and password."));
    if (windowTitle().isEmpty())
        setWindowTitle(tr("Authentication Required"));
    m_realmLabel->setText(realm);
    m_realmLabel->setVisible(!realm.isEmpty());
}

boost::shared_ptr<ProxyHandler> ProxyDialog::FinalizeProxySettings()
{
    // Override builds a handler from all four entered values. Other stores only host and port and
    // builds a handler of that type. Every other type clears the stored host and port first.
    switch (m_selectedProxy) {
    case ProxyHandler::override:
        return ProxyHandler::Create(m_proxyHost, m_proxyPort, m_username, m_password);
    case ProxyHandler::other:
        ProxyHandler::SaveProxyInformation(m_proxyHost, m_proxyPort);
        return ProxyHandler::Create(ProxyHandler::other);
    default:
        ProxyHandler::SaveProxyInformation(QString(), 0);
        return ProxyHandler::Create(m_selectedProxy);
    }
}

void ProxyDialog::HandleProxyAuthentication(QWidget* parent, boost::shared_ptr<ProxyHandler> handler,
                                            const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    // Nothing changes when there is no authenticator or the dialog is cancelled.
    if (!authenticator)
        return;
    QString user = authenticator->user();
    QString password = authenticator->password();
    // When the authenticator has no user yet, both the user name and the password come from the
    // proxy instead.
    if (user.isEmpty()) {
        user = proxy.user();
        password = proxy.password();
    }
    ProxyDialog dialog(parent);
    dialog.SetPasswordRequestMode(proxy.hostName(), proxy.port(), authenticator->realm());
    dialog.SetUsername(user);
    dialog.SetPassword(password);
    if (dialog.exec() != QDialog::Accepted)
        return;
    authenticator->setUser(dialog.GetUsername());
    authenticator->setPassword(dialog.GetPassword());
    if (handler)
        handler->UpdateCredentials(proxy, authenticator);
}

void ProxyDialog::HandleHttpAuthentication(QWidget* parent, const QString& hostname, quint16 port,
                                           QAuthenticator* authenticator)
{
    if (!authenticator)
        return;
    // Same flow as the proxy case, but without the fallback to the proxy's credentials and without
    // a handler to update.
    ProxyDialog dialog(parent);
    dialog.SetPasswordRequestMode(hostname, port, authenticator->realm());
    dialog.SetUsername(authenticator->user());
    dialog.SetPassword(authenticator->password());
    if (dialog.exec() != QDialog::Accepted)
        return;
    authenticator->setUser(dialog.GetUsername());
    authenticator->setPassword(dialog.GetPassword());
}

} // namespace QtDownloader
