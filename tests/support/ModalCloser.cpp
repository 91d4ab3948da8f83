/*
 * A 20 ms timer polls for the application's active modal widget. arm resets the state and starts
 * the timer; poll records the title and any message-box text, lets the handler act first, then
 * clicks the chosen standard button or else rejects or closes the widget.
 */
#include "ModalCloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

ModalCloser::ModalCloser(int button, std::function<void(QWidget*)> handler, QObject* parent)
    : QObject(parent), m_button(button), m_handler(std::move(handler))
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalCloser::poll);
}

void ModalCloser::arm(int timeoutMs)
{
    m_closed = false;
    // Counts empty polls: 5000 ms gives 251 ticks of 20 ms, and the +1 still allows one poll when
    // the timeout is below 20 ms.
    m_remaining = timeoutMs / 20 + 1;
    m_timer.start();
}

void ModalCloser::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        if (!m_repeat && --m_remaining <= 0)
            m_timer.stop();
        return;
    }
    // In repeat mode the timer keeps running and the countdown is ignored, so every later modal
    // widget is answered too.
    if (!m_repeat)
        m_timer.stop();
    m_closed = true;
    m_title = modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        m_text = box->text();
    if (m_handler) {
        m_handler(modal);
        if (!modal->isVisible())
            return; // the handler answered it
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (m_button != 0) {
            if (QAbstractButton* b = box->button(QMessageBox::StandardButton(m_button))) {
                b->click();
                return;
            }
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}
