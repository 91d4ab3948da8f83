// Both update dialogs as a keyboard user, a screen reader and a right-to-left reader meet them:
// the demo installation, the demo download host served by nginx, the real downloader, and
// the tool itself as the handwriting install child.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "HostTree.h"
#include "NginxServer.h"
#include "TestSandbox.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/ProxyDialog.h"
#include "hwr/CHWRManager.h"
#include "hwr/CHWRPackageInstaller.h"
#include "hwr/CUpdateDialog2.h"
#include "registry/ZORVAAppManager.h"
#include "updates/CUpdateDialog.h"

#include <QAccessible>
#include <QtTest>
#include <QtWidgets>

namespace {

// Sets the application's reading direction for one scope, as the Arabic translation does.
class Direction
{
public:
    // The direction in force before is saved before it is changed, so the destructor can put it
    // back; as a scope object it restores even when a QVERIFY returns early from the test.
    explicit Direction(Qt::LayoutDirection direction) : m_saved(QGuiApplication::layoutDirection())
    {
        QApplication::setLayoutDirection(direction);
    }
    ~Direction() { QApplication::setLayoutDirection(m_saved); }

private:
    Qt::LayoutDirection m_saved;
};

// Returns the interface Qt builds for the object, as a screen reader would see it; the result can
// be null, which announcedRows checks for.
QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// "name|description|checked|enabled" as a screen reader gets it from each row's box.
QStringList announcedRows(QTableWidget* table)
{
    QStringList out;
    // A row whose column 0 holds no check box still gives one entry, so the list keeps one line
    // per row and a failed comparison shows which row differs. For example, an unticked, enabled
    // row named "German (Switzerland)" with the description "New Language" gives "German
    // (Switzerland)|New Language|-|enabled".
    for (int r = 0; r < table->rowCount(); ++r) {
        QAccessibleInterface* box = accessible(table->cellWidget(r, 0));
        if (!box || box->role() != QAccessible::CheckBox) {
            out << QStringLiteral("row %1 without a check box").arg(r);
            continue;
        }
        const QAccessible::State state = box->state();
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(box->text(QAccessible::Name), box->text(QAccessible::Description),
                        state.checked ? QStringLiteral("ticked") : QStringLiteral("-"),
                        state.disabled ? QStringLiteral("disabled") : QStringLiteral("enabled"));
    }
    return out;
}

// What the table itself says of its cells.
QString cellText(QTableWidget* table, int row, int column)
{
    // Goes through the table's accessible table interface rather than QTableWidget::item, so it
    // checks what a screen reader receives; it gives an empty string when either the table
    // interface or the cell is missing.
    QAccessibleTableInterface* cells = accessible(table)->tableInterface();
    QAccessibleInterface* cell = cells ? cells->cellAt(row, column) : nullptr;
    return cell ? cell->text(QAccessible::Name) : QString();
}

QWidget* rowBox(QTableWidget* table, const QString& language)
{
    // Matches the language against the item text in column 1 and returns the column 0 widget of
    // the first matching row, or nullptr when no row matches.
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 1)->text() == language)
            return table->cellWidget(r, 0);
    }
    return nullptr;
}

void press(Qt::Key key)
{
    // The key goes to whichever widget has the focus, as a real keypress would; a failed QVERIFY
    // returns only from this helper.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key);
}

// Moves the focus with Tab until it reaches target; fails when it goes round without.
void tabTo(QWidget* target)
{
    // At most 40 presses, stopping as soon as target has the focus; if the tab cycle never reaches
    // it, the QCOMPARE below fails.
    for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);
}

} // namespace

// initTestCase runs once for the whole class; init and cleanup run around each test function, so
// each test gets a fresh demo installation and fresh manager and downloader instances.
class TestUpdateDialogAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonRowsFollowReadingDirection_data();
    void buttonRowsFollowReadingDirection();
    void proxyDialogFollowsReadingDirection();
    void handwritingByKeyboardAndScreenReader();
    void languagePacksByKeyboardAndScreenReader();

private:
    // The XXXXXX is replaced by unique characters; the directory serves as nginx's document root
    // and is removed when the test object is destroyed.
    QTemporaryDir m_host{TestSandbox::instance()->root() + QStringLiteral("/host-XXXXXX")};
    NginxServer m_nginx;
};

void TestUpdateDialogAccess::initTestCase()
{
    // A skip in initTestCase skips every test function of the class.
    if (!NginxServer::available())
        QSKIP("nginx is not installed");
    QVERIFY(m_host.isValid());
    QVERIFY2(m_nginx.start(m_host.path()), qPrintable(m_nginx.error()));
    QString error;
    // The demo tree's URLs point at the running server's base URL, so it is built only after the
    // server has started.
    QVERIFY2(HostTree::build(m_host.path(), HostTree::demoSpec(m_nginx.baseUrl()), &error), qPrintable(error));
    CQtDownloader2::InstallCatalogueReader();
    // As with a screen reader attached: the accessibility interfaces follow changes as they happen.
    QAccessible::setActive(true);
    // The handwriting dialog installs by running this tool with the installer option as its child
    // process.
    CUpdateDialog2::SetInstallProgram(QStringLiteral(ZR_APP_PATH),
                                      {QString::fromLatin1(CHWRPackageInstaller::kOption)});
}

void TestUpdateDialogAccess::init()
{
    const QString root = TestSandbox::instance()->root();
    // Removes the previous test's installation; removeRecursively also succeeds when the folder
    // does not exist, so the first run passes.
    for (const QString& dir : {QStringLiteral("/opt"), QStringLiteral("/etc-xdg"), QStringLiteral("/home")})
        QVERIFY(QDir(root + dir).removeRecursively());
    QString demoError;
    QVERIFY2(DemoInstall::run(root, m_nginx.baseUrl(), &demoError), qPrintable(demoError));
    CAtlArray<std::uint32_t> langs;
    // The manager is started from the language list gathered after the fresh demo install; cleanup
    // releases it so the next init can start it again.
    CHWRManager::GetWandelInstallLanguage(langs, CAtlString(), CAtlString());
    CHWRManager::InitInstance(langs);
}

void TestUpdateDialogAccess::cleanup()
{
    // Deletes any update dialog still open, for instance after a test failed before closing it, so
    // it is not left modal over the next test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CUpdateDialog2*>(w) || qobject_cast<CUpdateDialog*>(w))
            delete w;
    }
    CHWRManager::ReleaseInstance();
    CQtDownloader2::freeInstance();
}

void TestUpdateDialogAccess::buttonRowsFollowReadingDirection_data()
{
    // Four rows: each of the two dialogs, in each reading direction.
    QTest::addColumn<bool>("handwriting");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("language packs, left to right") << false << false;
    QTest::newRow("language packs, right to left") << false << true;
    QTest::newRow("handwriting, left to right") << true << false;
    QTest::newRow("handwriting, right to left") << true << true;
}

void TestUpdateDialogAccess::buttonRowsFollowReadingDirection()
{
    QFETCH(bool, handwriting);
    QFETCH(bool, rightToLeft);
    // Held for the whole test function, so the dialog is built and laid out under this direction.
    const Direction direction(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    ZORVAAppManager manager;
    std::unique_ptr<QDialog> dialog;
    if (handwriting)
        dialog = std::make_unique<CUpdateDialog2>(nullptr);
    else
        dialog = std::make_unique<CUpdateDialog>(&manager, nullptr);
    // Closing must not delete the dialog, so that only the unique_ptr deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // The two dialogs name their buttons differently, so the first name is tried, then the second;
    // for example, the proxy button is btnProxy in the handwriting dialog.
    const auto button = [&](const char* a, const char* b) {
        auto* found = dialog->findChild<QPushButton*>(QLatin1String(a));
        return found ? found : dialog->findChild<QPushButton*>(QLatin1String(b));
    };
    QPushButton* proxy = button("btnProxy", "btnConnectionOptions");
    QPushButton* close = button("btnClose", "btnClose");
    QPushButton* action = button("btnMain", "btnAction");
    QVERIFY(proxy && close && action);
    QCOMPARE(proxy->text(), QStringLiteral("Connection Options..."));
    // In reading order: "Connection Options..." first, the action button last, at the far edge.
    QList<int> xs{proxy->x(), close->x(), action->x()};
    if (rightToLeft)
        std::reverse(xs.begin(), xs.end());
    QVERIFY2(std::is_sorted(xs.cbegin(), xs.cend()),
             qPrintable(QStringLiteral("%1 %2 %3").arg(proxy->x()).arg(close->x()).arg(action->x())));
    // The gap between the edge where reading starts and the proxy button. geometry().right() is x
    // plus width minus 1, so with a dialog width of 500 and a proxy button at x 480 that is 10
    // wide, right is 489 and the gap is 11.
    const int nearEdge = rightToLeft ? dialog->width() - proxy->geometry().right() : proxy->x();
    const int farEdge = rightToLeft ? action->x() : dialog->width() - action->geometry().right();
    QVERIFY(nearEdge < 30);
    QVERIFY(farEdge < 30);
    // The rows and the box below them read the same way.
    auto* native = dialog->findChild<QCheckBox*>(QStringLiteral("chkNativeNames"));
    QCOMPARE(native->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // findChild without a name takes the first QTableWidget found in the dialog.
    QCOMPARE(dialog->findChild<QTableWidget*>()->layoutDirection(), native->layoutDirection());
}

void TestUpdateDialogAccess::proxyDialogFollowsReadingDirection()
{
    // The order of the OK/Cancel buttons and of the host row, left to right, in both directions.
    const auto order = [](Qt::LayoutDirection dir) {
        // Each call builds its own dialog inside the Direction scope, so the direction is restored
        // when the lambda returns; "not shown" gives a one-entry list, which fails the size check.
        const Direction direction(dir);
        QtDownloader::ProxyDialog dialog(nullptr);
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog))
            return QStringList{QStringLiteral("not shown")};
        QList<QWidget*> widgets;
        for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons())
            widgets << b;
        // Sorting by x gives the buttons in their order on screen, from left to right.
        std::sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        QStringList out;
        for (QWidget* w : widgets)
            out << static_cast<QAbstractButton*>(w)->text();
        QLabel* host = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Host:"))
                host = label;
        }
        auto* field = dialog.findChildren<QLineEdit*>().value(0);
        // Compares the "Host:" label with the dialog's first line edit; together with the size
        // check of 3, this means exactly two buttons.
        out << (host && field && host->x() < field->x() ? QStringLiteral("label first")
                                                        : QStringLiteral("field first"));
        return out;
    };
    const QStringList ltr = order(Qt::LeftToRight);
    const QStringList rtl = order(Qt::RightToLeft);
    QCOMPARE(ltr.size(), 3);
    QCOMPARE(ltr.at(2), QStringLiteral("label first"));
    // Right to left, the two buttons swap places and the field comes before its label.
    QCOMPARE(rtl, (QStringList{ltr.at(1), ltr.at(0), QStringLiteral("field first")}));
}

void TestUpdateDialogAccess::handwritingByKeyboardAndScreenReader()
{
    MessageLog messages;
    // The QPointer turns null once the dialog is deleted, which the last check waits for.
    QPointer<CUpdateDialog2> dialog = new CUpdateDialog2(nullptr);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    // Modal, as the program opens it.
    dialog->setModal(true);
    dialog->show();
    // The window is made active and awaited, so the key clicks sent to the focus widget reach this
    // dialog.
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    auto* main = dialog->findChild<QPushButton*>(QStringLiteral("btnMain"));
    auto* native = dialog->findChild<QCheckBox*>(QStringLiteral("chkNativeNames"));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblTasks"));
    auto* progress = dialog->findChild<QProgressBar*>(QStringLiteral("prgDownload"));
    QCOMPARE(accessible(progress)->role(), QAccessible::ProgressBar);
    QCOMPARE(accessible(progress)->text(QAccessible::Name), QStringLiteral("Download progress"));
    // Without a value interface, a reader could not report how far the download has got.
    QVERIFY(accessible(progress)->valueInterface());

    // Enter presses the default button: the check.
    QVERIFY(main->isDefault());
    main->setFocus();
    // Return on the focused default button runs the check; afterwards the same button reads
    // "Install".
    press(Qt::Key_Return);
    QCOMPARE(main->text(), QStringLiteral("Install"));
    const QStringList rows{
        QStringLiteral("German|Update|-|enabled"),
        QStringLiteral("German (Switzerland)|New Language|-|enabled"),
        QStringLiteral("German (Austria)|New Language|-|enabled"),
        QStringLiteral("English (US)|Update|-|enabled"),
        QStringLiteral("French|Update|-|enabled"),
        QStringLiteral("Italian|Not installed|-|enabled"),
    };
    QCOMPARE(announcedRows(table), rows);
    QCOMPARE(cellText(table, 1, 1), QStringLiteral("German (Switzerland)"));
    QCOMPARE(cellText(table, 1, 2), QStringLiteral("New Language"));

    // Tab walks the rows from the top, then what lies below them, and comes round.
    QList<QWidget*> expected;
    for (int r = 0; r < table->rowCount(); ++r)
        expected << table->cellWidget(r, 0);
    expected << native << dialog->findChild<QWidget*>(QStringLiteral("btnProxy"))
             << dialog->findChild<QWidget*>(QStringLiteral("btnClose")) << main;
    expected.first()->setFocus();
    QList<QWidget*> walked;
    for (int i = 0; i < expected.size(); ++i) {
        walked << QApplication::focusWidget();
        press(Qt::Key_Tab);
    }
    QCOMPARE(walked, expected);
    QCOMPARE(QApplication::focusWidget(), expected.first());

    // Space ticks and unticks the focused row; the reader hears the new state.
    QWidget* swiss = rowBox(table, QStringLiteral("German (Switzerland)"));
    tabTo(swiss);
    // Three presses tick, untick and tick again, so the row ends ticked and the reader state is
    // checked after each change.
    press(Qt::Key_Space);
    QVERIFY(accessible(swiss)->state().checked);
    press(Qt::Key_Space);
    QVERIFY(!accessible(swiss)->state().checked);
    press(Qt::Key_Space);
    QCOMPARE(announcedRows(table).at(1), QStringLiteral("German (Switzerland)|New Language|ticked|enabled"));

    // Native names by keyboard: the ticks stay and the reader hears the other names.
    tabTo(native);
    press(Qt::Key_Space);
    QVERIFY(native->isChecked());
    // Row 1 is now announced by its native name and keeps its tick.
    QCOMPARE(announcedRows(table).at(1), QStringLiteral("Deutsch (Schweiz)|New Language|ticked|enabled"));

    // Install with Space on the button, close with Escape.
    tabTo(main);
    press(Qt::Key_Space);
    // The install child can take a while, so the success message is awaited for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(messages.texts.contains(QStringLiteral("All the updates were installed successfully.")),
                             30000);
    // Once the message box has closed, the dialog must be the active modal window again, or the
    // Escape would go elsewhere.
    QTRY_COMPARE(QApplication::activeModalWidget(), dialog.data());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    // Waits for the deferred deletion that follows the close.
    QTRY_VERIFY(!dialog);
}

void TestUpdateDialogAccess::languagePacksByKeyboardAndScreenReader()
{
    MessageLog messages;
    ZORVAAppManager manager;
    CUpdateDialog dialog(&manager, nullptr);
    // Counts the signal; exactly one emission is expected after the install.
    QSignalSpy updated(&dialog, &CUpdateDialog::LanguagePacksUpdated);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.setModal(true);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("btnAction"));
    auto* native = dialog.findChild<QCheckBox*>(QStringLiteral("chkNativeNames"));
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tblUpdates"));
    auto* progress = dialog.findChild<QProgressBar*>(QStringLiteral("prgDownload"));
    QCOMPARE(accessible(progress)->text(QAccessible::Name), QStringLiteral("Download progress"));

    action->setFocus();
    // Space on the action button runs the check; afterwards its text reads "Install".
    press(Qt::Key_Space);
    QCOMPARE(action->text(), QStringLiteral("Install"));
    QVERIFY(table->rowCount() > 0);
    // Each row's language and update type, as the reader gets them from the table.
    QStringList english;
    for (int r = 0; r < table->rowCount(); ++r) {
        english << cellText(table, r, 0);
        // The accessible name must equal the text shown, and must not be empty.
        QCOMPARE(cellText(table, r, 0), table->item(r, 0)->text());
        QVERIFY(!cellText(table, r, 0).isEmpty());
        const QString type = cellText(table, r, 1);
        // This dialog writes "New language" with a small l, unlike the handwriting dialog's "New
        // Language".
        QVERIFY2(type == QStringLiteral("Update") || type == QStringLiteral("New language"), qPrintable(type));
    }

    tabTo(native);
    press(Qt::Key_Space);
    QStringList nativeNames;
    for (int r = 0; r < table->rowCount(); ++r)
        nativeNames << cellText(table, r, 0);
    // Switching to native names must change at least one row's name.
    QVERIFY(nativeNames != english);

    tabTo(action);
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(messages.texts.contains(QStringLiteral("All the updates were installed successfully.")),
                             30000);
    QCOMPARE(updated.size(), 1);
    QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    // The dialog lives on the stack, so Escape only hides it; it is destroyed when the test
    // function returns.
    QVERIFY(!dialog.isVisible());
}

ZR_TEST_MAIN(TestUpdateDialogAccess)
#include "tst_updatedialogaccess.moc"
