#pragma once
// Answers the next modal dialog (message box or any QDialog) that appears, from a timer,
// so a test never waits for a person.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

class ModalCloser : public QObject
{
    Q_OBJECT

public:
    // With a standard-button role: that button of a message box is clicked; otherwise
    // the dialog is rejected. handler, when given, is called with the dialog first and may
    // answer it itself (accept or close it).
    explicit ModalCloser(int button = 0, std::function<void(QWidget*)> handler = {}, QObject* parent = nullptr);

    // Polls until a modal widget appears (or timeoutMs passes) and closes it once.
    void arm(int timeoutMs = 5000);
    // Keep answering every modal widget that appears until the closer goes.
    void setRepeat(bool repeat) { m_repeat = repeat; }
    bool closed() const { return m_closed; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }

private:
    void poll();

    int m_button;
    std::function<void(QWidget*)> m_handler;
    QTimer m_timer;
    int m_remaining = 0;
    bool m_closed = false;
    bool m_repeat = false;
    QString m_title;
    QString m_text;
};
