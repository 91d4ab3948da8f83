// The main dialog as a screen reader and the keyboard reach it, on the demo installation.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/CVuzorevoRozid.h"

#include <QAccessible>
#include <QtTest>
#include <QtWidgets>

namespace {

// The per-user choices file that the demo installation writes into the sandbox; init writes its
// first contents back before each test, so a choice saved by one test never reaches the next.
QString userFile()
{
    return TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf");
}

// Widgets a keyboard user can tab to, whatever their state.
QList<QWidget*> tabStops(const QWidget& dialog)
{
    // Disabled widgets are kept on purpose: the tab walk below must show that they are skipped.
    QList<QWidget*> out;
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // The TabFocus bit is set for both TabFocus and StrongFocus policies; isVisibleTo judges
        // against the dialog, so hidden parts of it are left out.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dialog))
            out << w;
    }
    return out;
}

// How the handwriting part of the dialog looks: box, list enabled, list selection.
struct HandwritingState
{
    bool checked;
    bool listEnabled;
    int listIndex;
    bool operator==(const HandwritingState& o) const
    {
        return checked == o.checked && listEnabled == o.listEnabled && listIndex == o.listIndex;
    }
};

// QTest finds this overload by argument-dependent lookup and prints it when a QCOMPARE of two
// states fails; the buffer comes from qstrdup because QTest frees it with delete[].
char* toString(const HandwritingState& s)
{
    return qstrdup(QStringLiteral("checked %1, list %2, index %3")
                       .arg(s.checked)
                       .arg(s.listEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                       .arg(s.listIndex)
                       .toLatin1()
                       .constData());
}

HandwritingState handwritingState(const QWidget& dialog)
{
    const auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));
    const auto* list = dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    return {box->isChecked(), list->isEnabled(), list->currentIndex()};
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void controlsNamedAndReachable_data();
    void controlsNamedAndReachable();
    void closestMatchBoxLabelled();
    void toggleActsAsClick_data();
    void toggleActsAsClick();
    void chosenHandwritingSurvivesUncheck();

private:
    QByteArray m_initialChoices;
};

// The demo installation runs once for the whole class; the user file it leaves behind is kept as
// the snapshot that init restores.
void TestAccessibility::initTestCase()
{
    TestSandbox* sandbox = TestSandbox::instance();
    QString demoError;
    QVERIFY2(DemoInstall::run(sandbox->root(), QString(), &demoError), qPrintable(demoError));
    m_initialChoices = TestFiles::read(userFile());
    QVERIFY(!m_initialChoices.isEmpty());
}

// Runs before every test function and every data row.
void TestAccessibility::init()
{
    QVERIFY(TestFiles::write(userFile(), m_initialChoices));
}

void TestAccessibility::controlsNamedAndReachable_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("uncheck");
    // No display language chosen for all products: the list's own text is empty.
    QTest::newRow("all products") << "-- All Listed Applications --" << false;
    // Unchecking the box on this row brings the handwriting list into use, so it must also be
    // named and reachable.
    QTest::newRow("handwriting list in use") << "ZORVA Lumipad" << true;
    QTest::newRow("without handwriting") << "ZORVA Notes" << false;
}

void TestAccessibility::controlsNamedAndReachable()
{
    QFETCH(QString, product);
    QFETCH(bool, uncheck);
    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    // Tab only moves focus in an active window, so the walk below waits for activation first.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* products = dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp"));
    choose(products, product);
    if (uncheck)
        dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"))->click();

    const QList<QWidget*> stops = tabStops(dialog);
    // A count below seven would mean controls are missing from the tab order.
    QVERIFY(stops.size() >= 7);
    for (QWidget* w : stops) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(iface, qPrintable(w->objectName()));
        // The name is trimmed, so a name of only spaces also fails.
        QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
    }
    // The pictures say what they show.
    for (const char* name : {"imgLang", "imgHw"}) {
        // The pictures take no focus, so the loop over tab stops never reaches them.
        QAccessibleInterface* iface =
            QAccessible::queryAccessibleInterface(dialog.findChild<QWidget*>(QLatin1String(name)));
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), name);
    }

    // Tab from the product list visits every enabled control once and comes back.
    products->setFocus();
    // QTRY waits because the focus change can arrive through the event loop.
    QTRY_COMPARE(QApplication::focusWidget(), products);
    QSet<QWidget*> reached;
    QWidget* current = products;
    // Each Tab must move focus somewhere new; the walk ends when focus returns to the product
    // list, or once more distinct widgets have been reached than there are stops.
    do {
        reached.insert(current);
        QTest::keyClick(current, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        QVERIFY(next && next != current);
        current = next;
    } while (current != products && reached.size() <= stops.size());
    // Enabled stops must have been visited and disabled ones must not.
    for (QWidget* w : stops)
        QCOMPARE(reached.contains(w), w->isEnabled());
}

void TestAccessibility::closestMatchBoxLabelled()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lblClosestMatch"));
    // The box carries no text of its own, so its accessible name has to come from the label beside
    // it.
    QVERIFY(box->text().isEmpty());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    QCOMPARE(iface->text(QAccessible::Name), label->text());
    // The label beside it is announced as its label.
    bool labelled = false;
    // Each relation pairs an interface with its relation flags; any one of them pointing at the
    // label is enough.
    for (const auto& relation : iface->relations(QAccessible::Label))
        labelled |= relation.first->object() == label;
    QVERIFY(labelled);
}

void TestAccessibility::toggleActsAsClick_data()
{
    QTest::addColumn<bool>("startChecked");
    QTest::newRow("checked to unchecked") << true;
    QTest::newRow("unchecked to checked") << false;
}

void TestAccessibility::toggleActsAsClick()
{
    QFETCH(bool, startChecked);
    // The same start in two dialogs: one toggled by a click, one through the accessibility action.
    auto prepare = [startChecked](CVuzorevoRozid& dialog) {
        choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));
        QVERIFY(box->isChecked());
        if (!startChecked) {
            box->click();
            choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang")), QStringLiteral("Fran\u00E7ais (Canada)"));
            QVERIFY(!box->isChecked());
        }
    };

    // The state after a real mouse click is the reference; its dialog is destroyed before the
    // second one is built.
    HandwritingState byClick{};
    {
        CVuzorevoRozid dialog(nullptr, nullptr);
        prepare(dialog);
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));
        // The click lands five pixels in at mid-height, where the indicator is drawn, because the
        // box has no text to click on.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        byClick = handwritingState(dialog);
        QCOMPARE(byClick.checked, !startChecked);
    }

    CVuzorevoRozid dialog(nullptr, nullptr);
    prepare(dialog);
    QAccessibleInterface* iface =
        QAccessible::queryAccessibleInterface(dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage")));
    QVERIFY(iface && iface->actionInterface());
    const QString toggle = QAccessibleActionInterface::toggleAction();
    QVERIFY(iface->actionInterface()->actionNames().contains(toggle));
    // The accessibility toggle must leave the dialog exactly as the click did.
    iface->actionInterface()->doAction(toggle);
    QCOMPARE(handwritingState(dialog), byClick);
    // Checked: the list is empty and out of use; unchecked: the first language is offered.
    QCOMPARE(byClick, (startChecked ? HandwritingState{false, true, 0} : HandwritingState{true, false, -1}));
}

// The box stays checked while the all-products entry is shown, yet picking a language must uncheck
// it and keep the picked index.
void TestAccessibility::chosenHandwritingSurvivesUncheck()
{
    // For all products the box keeps the state it had, with the list in use: picking a language there unchecks
    // the box without the box's own handler taking the pick back.
    CVuzorevoRozid dialog(nullptr, nullptr);
    auto* products = dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp"));
    auto* list = dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    // The handwriting product is chosen first, so the dialog arrives at all-products from a
    // product whose box was checked.
    choose(products, QStringLiteral("ZORVA Lumipad"));
    choose(products, QStringLiteral("-- All Listed Applications --"));
    QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"))->isChecked());
    QVERIFY(list->isEnabled());
    // At least two entries, so the last one differs from the first at index 0.
    QVERIFY(list->count() >= 2);
    const QString last = list->itemText(list->count() - 1);
    choose(list, last);
    QCOMPARE(handwritingState(dialog), (HandwritingState{false, true, list->count() - 1}));
    QCOMPARE(list->currentText(), last);
}

ZR_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
