// The floor for the start-up benchmark: a bare Qt dialog with three 100-item combo boxes,
// which paints once and quits, as the tool does with ZR_BENCH_EXIT_AFTER_PAINT=1.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class QuitAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    for (int c = 0; c < 3; ++c) {
        auto* combo = new QComboBox(&dialog);
        for (int i = 0; i < 100; ++i)
            combo->addItem(QStringLiteral("Language %1").arg(i), i);
        layout->addWidget(combo);
    }
    dialog.installEventFilter(new QuitAfterFirstPaint(&dialog));
    QTimer::singleShot(0, &dialog, &QWidget::show);
    return QApplication::exec();
}
