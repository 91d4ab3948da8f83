#pragma once
// Small helpers for tests that drive the dialogs the way a user does.

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers every message box with OK and keeps its title and text; other modal windows are
// left alone (or handed to otherDialog, once each).
class MessageLog : public QObject
{
public:
    MessageLog()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                titles << box->windowTitle();
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (modal && otherDialog && modal != m_lastOther) {
                m_lastOther = modal;
                otherDialog(modal);
            }
        });
        m_timer.start(10);
    }
    QStringList titles;
    QStringList texts;
    std::function<void(QWidget*)> otherDialog;

private:
    QTimer m_timer;
    QPointer<QWidget> m_lastOther;
};

// Answers every message box with OK (or the given button) and remembers "title | text".
class MessageBoxes : public QObject
{
public:
    explicit MessageBoxes(QMessageBox::StandardButton button = QMessageBox::Ok) : m_button(button)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen << box->windowTitle() + QStringLiteral(" | ") + box->text();
            if (QAbstractButton* b = box->button(m_button))
                b->click();
            else
                box->reject();
        });
        m_timer.start(20);
    }
    bool contains(const QString& text) const
    {
        for (const QString& s : seen) {
            if (s.contains(text))
                return true;
        }
        return false;
    }
    QStringList seen;

private:
    QMessageBox::StandardButton m_button;
    QTimer m_timer;
};

inline QStringList itemTexts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Picks an entry as a click would: the index changes and activated() follows.
inline void choose(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}
