#include "platform/CPasswordDialog.h"

#include "platform/Secrets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

CPasswordDialog::CPasswordDialog(QWidget* parent, const QString& user, const QString& password, bool readOnlyUser,
                                 const QString& title, const QString& caption, const QString& userPrompt,
                                 const QString& passwordPrompt)
    : QDialog(parent)
{
    build();
    if (!user.isEmpty())
        setUser(user);
    if (!password.isEmpty())
        setPassword(password);
    setReadOnlyUser(readOnlyUser);
    if (!title.isEmpty())
        setWindowTitle(title);
    if (!caption.isEmpty())
        setCaption(caption);
    if (!userPrompt.isEmpty())
        setUserPrompt(userPrompt);
    if (!passwordPrompt.isEmpty())
        setPasswordPrompt(passwordPrompt);
}

CPasswordDialog::CPasswordDialog() : QDialog(nullptr)
{
    build();
}

CPasswordDialog::~CPasswordDialog()
{
    // Overwrite the field's copy of the password before the widgets go: text() shares the
    // field's own buffer.
    QString typed = m_password->text();
    Secrets::wipe(typed);
    m_password->clear();
}

void CPasswordDialog::build()
{
    setModal(true);
    setWindowTitle(tr("Authentication"));

    m_caption = new QLabel(tr("Type your user name and password."), this);
    m_caption->setObjectName(QStringLiteral("lblCaption"));
    m_userPrompt = new QLabel(tr("User Name:"), this);
    m_userPrompt->setObjectName(QStringLiteral("lblUser"));
    m_passwordPrompt = new QLabel(tr("Password:"), this);
    m_passwordPrompt->setObjectName(QStringLiteral("lblPassword"));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("txtUser"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_userPrompt->setBuddy(m_user);
    m_passwordPrompt->setBuddy(m_password);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("btnOk"));
    m_ok->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_caption, 0, 1, 1, 3);
    grid->addWidget(m_userPrompt, 1, 0);
    grid->addWidget(m_user, 1, 1, 1, 3);
    grid->addWidget(m_passwordPrompt, 2, 0);
    grid->addWidget(m_password, 2, 1, 1, 3);
    grid->addWidget(m_cancel, 3, 2);
    grid->addWidget(m_ok, 3, 3);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CPasswordDialog::getAuthentication(QWidget* parent, QString& user, QString& password, bool readOnlyUser,
                                        const QString& title, const QString& caption, const QString& userPrompt,
                                        const QString& passwordPrompt)
{
    // A parent that goes during exec() takes the dialog with it.
    QPointer<CPasswordDialog> dialog =
        new CPasswordDialog(parent, user, password, readOnlyUser, title, caption, userPrompt, passwordPrompt);
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    if (accepted) {
        user = dialog->user();
        // A copy of its own: the dialog wipes the field's buffer when it goes.
        const QString typed = dialog->password();
        password = QString(typed.constData(), typed.size());
    }
    // Gone before returning, so the caller holds the only copy of the password and can wipe it.
    delete dialog.data();
    return accepted;
}

QString CPasswordDialog::user() const
{
    return m_user->text();
}

QString CPasswordDialog::password() const
{
    return m_password->text();
}

void CPasswordDialog::setUser(const QString& user)
{
    m_user->setText(user);
}

void CPasswordDialog::setPassword(const QString& password)
{
    // Not shared with the caller's string, which the wipe at the end would reach too.
    m_password->setText(QString(password.constData(), password.size()));
}

bool CPasswordDialog::readOnlyUser() const
{
    return m_user->isReadOnly();
}

void CPasswordDialog::setReadOnlyUser(bool readOnly)
{
    m_user->setReadOnly(readOnly);
    // With the name fixed, typing starts in the password field.
    if (readOnly)
        m_password->setFocus();
}

void CPasswordDialog::setCaption(const QString& caption)
{
    m_caption->setText(caption);
}

void CPasswordDialog::setUserPrompt(const QString& prompt)
{
    m_userPrompt->setText(prompt);
}

void CPasswordDialog::setPasswordPrompt(const QString& prompt)
{
    m_passwordPrompt->setText(prompt);
}
