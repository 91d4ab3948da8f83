#pragma once
// Asks for a user name and a password.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class CPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    // Empty texts keep the defaults; user and password pre-fill the fields.
    CPasswordDialog(QWidget* parent, const QString& user, const QString& password, bool readOnlyUser,
                    const QString& title, const QString& caption, const QString& userPrompt,
                    const QString& passwordPrompt);
    CPasswordDialog();
    ~CPasswordDialog() override;

    // Modal. On OK copies both fields into user and password and returns true; otherwise
    // leaves them unchanged.
    static bool getAuthentication(QWidget* parent, QString& user, QString& password, bool readOnlyUser,
                                  const QString& title, const QString& caption, const QString& userPrompt,
                                  const QString& passwordPrompt);

    QString user() const;
    QString password() const;
    void setUser(const QString& user);
    void setPassword(const QString& password);
    bool readOnlyUser() const;
    void setReadOnlyUser(bool readOnly);
    void setCaption(const QString& caption);
    void setUserPrompt(const QString& prompt);
    void setPasswordPrompt(const QString& prompt);

private:
    void build();

    QLabel* m_caption = nullptr;
    QLabel* m_userPrompt = nullptr;
    QLabel* m_passwordPrompt = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_ok = nullptr;
};
