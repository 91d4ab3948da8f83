// The main dialog on the demo installation, driven as a user would.
#include "DemoInstall.h"
#include "DialogHelpers.h"
#include "ModalCloser.h"
#include "TestFiles.h"
#include "TestSandbox.h"
#include "app/CVuzorevoRozid.h"
#include "registry/ZORVAAppManager.h"
#include "updates/CUpdateDialog.h"

#include <QtTest>
#include <QtWidgets>

#include <unistd.h>

namespace {

// Path of the per-user settings file inside the sandbox's user config folder. Tests compare this
// file byte for byte against a saved copy, and okWhenTheChoicesCannotBeSaved swaps it for a
// directory or strips its write bit.
QString userFile()
{
    return TestSandbox::instance()->userConfigDir() + QStringLiteral("/ZORVA Technologies/Vuzorevo Rozid.conf");
}

} // namespace

// Qt Test runs the private slots in declaration order, and each X_data slot feeds rows to the slot
// named X. initTestCase runs once and init runs before every slot, so each test starts from the
// settings the demo installation left and from left-to-right layout.
class TestMainDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_data();
    void form();
    void productList();
    void productSelection();
    void handwritingBox();
    void productWithoutHandwriting();
    void okWithoutChangeSaysNothing();
    void okSavesAndNotifies();
    void allProductsAtOnce();
    void leavingWithoutSaving_data();
    void leavingWithoutSaving();
    void handwritingInstallNotices();
    void rightToLeftNames();
    void enterMeansOk_data();
    void enterMeansOk();
    void okWhenTheChoicesCannotBeSaved_data();
    void okWhenTheChoicesCannotBeSaved();
    void storedLanguageNoLongerListedIsNoChange();
    void internetAccessDisabled();
    void updateLanguagesAndQuit();
    void updateLanguagesAndQuitWithoutWriteAccess();

private:
    // Bytes of the user settings file right after the demo installation. init writes them back
    // before each test, and tests that must not save compare the file against them.
    QByteArray m_initialChoices;
};

// Builds the demo installation once in the sandbox root and fails with the installer's own error
// text if it reports failure. It then records the settings file it produced; the LanguageID=407
// check confirms a stored choice exists, which productSelection expects to see preselected as item
// data 0x407.
void TestMainDialog::initTestCase()
{
    TestSandbox* sandbox = TestSandbox::instance();
    QString demoError;
    QVERIFY2(DemoInstall::run(sandbox->root(), QString(), &demoError), qPrintable(demoError));
    m_initialChoices = TestFiles::read(userFile());
    QVERIFY(m_initialChoices.contains("LanguageID=407"));
}

// Runs before every test, so a test that saves, stops midway on a failed check, or switches to
// right-to-left layout leaves nothing behind for the next one.
void TestMainDialog::init()
{
    QVERIFY(TestFiles::write(userFile(), m_initialChoices));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// Each row gives a widget's object name, its exact class name and its visible text. An empty text
// means the text is not compared, which covers the combo boxes, frames, image labels and the check
// box.
void TestMainDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::newRow("lblDesc") << "lblDesc"
                             << "QLabel"
                             << "Change the language settings for the following ZORVA programs:";
    QTest::newRow("cmbZORVAApp") << "cmbZORVAApp"
                                 << "QComboBox"
                                 << "";
    QTest::newRow("frame") << "frame"
                           << "QFrame"
                           << "";
    QTest::newRow("lblLang") << "lblLang"
                             << "QLabel"
                             << "Language";
    QTest::newRow("lnLangSeparator") << "lnLangSeparator"
                                     << "QFrame"
                                     << "";
    QTest::newRow("imgLang") << "imgLang"
                             << "QLabel"
                             << "";
    QTest::newRow("lblLangDesc") << "lblLangDesc"
                                 << "QLabel"
                                 << "Select a display language for the program.";
    QTest::newRow("cmbLang") << "cmbLang"
                             << "QComboBox"
                             << "";
    QTest::newRow("btnUpdates") << "btnUpdates"
                                << "QPushButton"
                                << "Update Languages...";
    QTest::newRow("lblHw") << "lblHw"
                           << "QLabel"
                           << "Handwriting Recognition";
    QTest::newRow("lnHwSeparator") << "lnHwSeparator"
                                   << "QFrame"
                                   << "";
    QTest::newRow("imgHw") << "imgHw"
                           << "QLabel"
                           << "";
    QTest::newRow("lblHwDesc") << "lblHwDesc"
                               << "QLabel"
                               << "Select a handwriting recognition language for the program.";
    QTest::newRow("chkCurrentLanguage") << "chkCurrentLanguage"
                                        << "QCheckBox"
                                        << "";
    QTest::newRow("lblClosestMatch") << "lblClosestMatch"
                                     << "QLabel"
                                     << "Use the language above for handwriting recognition. If this language is not "
                                        "available, the program uses the closest match.";
    QTest::newRow("cmbHwLang") << "cmbHwLang"
                               << "QComboBox"
                               << "";
    QTest::newRow("btnHWRUpdates") << "btnHWRUpdates"
                                   << "QPushButton"
                                   << "Update Handwriting...";
    QTest::newRow("btnOk") << "btnOk"
                           << "QPushButton"
                           << "OK";
    QTest::newRow("btnCancel") << "btnCancel"
                               << "QPushButton"
                               << "Cancel";
}

void TestMainDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    // A fresh dialog is built for each row, so the window-level checks on object name, title, icon
    // and minimum size repeat for every row.
    CVuzorevoRozid dialog(nullptr, nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("VuzorevoRozidFrm"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Vuzorevo Rozid"));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.minimumSize(), QSize(308, 216));
    QWidget* widget = dialog.findChild<QWidget*>(name);
    QVERIFY(widget);
    // Compares the exact class name from the meta-object, so a subclass of the expected widget
    // class fails this row.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // The text check covers labels and any QAbstractButton, so it applies to push buttons and the
    // check box alike; rows with empty text skip it.
    if (auto* label = qobject_cast<QLabel*>(widget); label && !text.isEmpty())
        QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !text.isEmpty())
        QCOMPARE(button->text(), text);
    // Both image labels must actually carry a pixmap, not merely exist.
    if (name == u"imgLang" || name == u"imgHw")
        QVERIFY(!qobject_cast<QLabel*>(widget)->pixmap().isNull());
    // isHidden is used rather than isVisible because this dialog is never shown. isVisible would
    // be false for every child, while isHidden is true only for a widget that was explicitly
    // hidden.
    if (name == u"btnHWRUpdates")
        QVERIFY(widget->isHidden());
}

void TestMainDialog::productList()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    auto* products = dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp"));
    // Not configurable products and the organisation's own groups are not listed; of two
    // products with one name only the first is.
    QCOMPARE(itemTexts(products),
             (QStringList{QStringLiteral("-- All Listed Applications --"), QStringLiteral("ZORVA Lumipad"),
                          QStringLiteral("ZORVA Notes"), QStringLiteral("ZORVA Wandel")}));
    // The first entry, which stands for all listed products, carries item data 0.
    QCOMPARE(products->itemData(0).toInt(), 0);
}

void TestMainDialog::productSelection()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    auto* products = dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp"));
    auto* lang = dialog.findChild<QComboBox*>(QStringLiteral("cmbLang"));
    auto* hw = dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    auto* same = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));

    // All products: languages installed everywhere (and for the tool); no common choice.
    QCOMPARE(itemTexts(lang), (QStringList{QStringLiteral("Deutsch"), QStringLiteral("English(US)")}));
    // Index -1 is the combo box's no-selection state, so nothing is preselected for the whole
    // group.
    QCOMPARE(lang->currentIndex(), -1);

    // Focus plus a Down key moves from the all-products entry to the next product, as keyboard use
    // would.
    products->setFocus();
    QTest::keyClick(products, Qt::Key_Down); // ZORVA Lumipad
    QCOMPARE(products->currentText(), QStringLiteral("ZORVA Lumipad"));
    QCOMPARE(itemTexts(lang), (QStringList{QStringLiteral("Deutsch"), QStringLiteral("English(US)"),
                                           QStringLiteral("Espa\u00F1ol"), QStringLiteral("Fran\u00E7ais"),
                                           QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629")}));
    QCOMPARE(lang->currentText(), QStringLiteral("Deutsch"));
    // The demo's stored LanguageID=407 appears as the preselected entry, and its item data holds
    // the same number as an int.
    QCOMPARE(lang->currentData().toInt(), 0x407);
    // Handwriting equals the display language: the box is checked, the list disabled.
    QVERIFY(same->isChecked());
    QVERIFY(!hw->isEnabled());
    QCOMPARE(hw->currentIndex(), -1);
    // Only recognition languages sharing a primary language with an installed display one.
    QVERIFY(!itemTexts(hw).contains(QStringLiteral("Italiano")));
    QVERIFY(itemTexts(hw).contains(QStringLiteral("Fran\u00E7ais (Canada)")));

    // A choice made here survives switching to another product and back.
    choose(lang, QStringLiteral("Espa\u00F1ol"));
    QTest::keyClick(products, Qt::Key_Down);
    QCOMPARE(products->currentText(), QStringLiteral("ZORVA Notes"));
    // Up returns to the previous product. Español still showing there proves the unsaved pick is
    // kept per product and not reloaded from the settings file.
    QTest::keyClick(products, Qt::Key_Up);
    QCOMPARE(lang->currentText(), QStringLiteral("Espa\u00F1ol"));
}

void TestMainDialog::handwritingBox()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    auto* products = dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp"));
    auto* hw = dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    auto* same = dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"));
    choose(products, QStringLiteral("ZORVA Lumipad"));
    QVERIFY(same->isChecked());

    // QCheckBox toggles only when the press lands on its indicator or label area. A point 5 pixels
    // from the left at half height hits that area, whereas the default centre point of a wide box
    // might miss it.
    QTest::mouseClick(same, Qt::LeftButton, {}, QPoint(5, same->height() / 2));
    QVERIFY(!same->isChecked());
    QVERIFY(hw->isEnabled());
    // Unchecking enables the list and selects its first entry, index 0, instead of leaving it
    // empty.
    QCOMPARE(hw->currentIndex(), 0);

    QTest::mouseClick(same, Qt::LeftButton, {}, QPoint(5, same->height() / 2));
    QVERIFY(same->isChecked());
    QVERIFY(!hw->isEnabled());
    // Checking again clears the selection back to -1, so the next uncheck starts again from index
    // 0.
    QCOMPARE(hw->currentIndex(), -1);

    // Picking a recognition language unchecks the box.
    QTest::mouseClick(same, Qt::LeftButton, {}, QPoint(5, same->height() / 2));
    hw->setFocus();
    QTest::keyClick(hw, Qt::Key_Down);
    QVERIFY(!same->isChecked());
    // setChecked re-ticks the box without a click, and choose then picks a named language. The box
    // still ends unchecked, so choosing by name unchecks it too, not only the key press.
    same->setChecked(true);
    choose(hw, QStringLiteral("Fran\u00E7ais (Canada)"));
    QVERIFY(!same->isChecked());
}

void TestMainDialog::productWithoutHandwriting()
{
    // For a product without handwriting, every handwriting widget is disabled. The check box shows
    // no tick and the list no item, unlike a product whose handwriting equals its display
    // language.
    CVuzorevoRozid dialog(nullptr, nullptr);
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Notes"));
    for (const char* name : {"lblHw", "lblHwDesc", "imgHw", "lblClosestMatch", "chkCurrentLanguage", "cmbHwLang"})
        QVERIFY2(!dialog.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
    QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"))->isChecked());
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"))->currentIndex(), -1);
}

void TestMainDialog::okWithoutChangeSaysNothing()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    // Answers any box for as long as the test runs, so one that should not come fails the test, never hangs it.
    ModalCloser closer(QMessageBox::Ok);
    closer.setRepeat(true);
    closer.arm();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    // Posted events are flushed and the queue processed, so a box raised from a queued call after
    // the click would still appear, be caught by the closer and fail the check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // On failure, the closer's text names the box that came up.
    QVERIFY2(!closer.closed(), qPrintable(closer.text()));
    // Pressing OK with unchanged choices must leave the settings file byte-identical as well as
    // silent.
    QCOMPARE(TestFiles::read(userFile()), m_initialChoices);
}

void TestMainDialog::okSavesAndNotifies()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang")), QStringLiteral("Fran\u00E7ais"));
    auto* hw = dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang"));
    // The box starts checked for this product, so clicking unchecks it and enables the recognition
    // list before choose picks from it.
    dialog.findChild<QCheckBox*>(QStringLiteral("chkCurrentLanguage"))->click();
    choose(hw, QStringLiteral("Fran\u00E7ais (Canada)"));
    ModalCloser closer(QMessageBox::Ok);
    closer.arm();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    // Checked straight after the click without processing events, so the confirmation is shown
    // during OK's own handling.
    QVERIFY(closer.closed());
    QCOMPARE(closer.title(), QStringLiteral("Language Updated"));
    QCOMPARE(closer.text(), QStringLiteral("You have updated the program's language settings. Restart your ZORVA "
                                           "products for the new language to take affect."));
    // A fresh QSettings with the same names and native format reads the file the dialog wrote.
    // Keys are grouped by product, and ids are stored as lower-case hex strings without a prefix,
    // e.g. 40c.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                QStringLiteral("Vuzorevo Rozid"));
    QCOMPARE(s.value(QStringLiteral("Lumipad/LanguageID")).toString(), QStringLiteral("40c"));
    QCOMPARE(s.value(QStringLiteral("Lumipad/HandwritingId")).toString(), QStringLiteral("c0c"));
}

void TestMainDialog::allProductsAtOnce()
{
    CVuzorevoRozid dialog(nullptr, nullptr);
    // No product is chosen, so the language is set on the all-products entry the dialog starts on.
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang")), QStringLiteral("English(US)"));
    ModalCloser closer(QMessageBox::Ok);
    closer.arm();
    // click() is used instead of a mouse event; OK must behave the same either way.
    dialog.findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    QVERIFY(closer.closed());
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                QStringLiteral("Vuzorevo Rozid"));
    // Four group keys are checked, one more than the product entries in the combo, so saving for
    // all reaches every configurable product.
    for (const char* product : {"Lumipad", "ZORVA Wandel", "ZORVA Notes", "ZORVA Notes Lite"})
        QCOMPARE(s.value(QLatin1String(product) + QStringLiteral("/LanguageID")).toString(), QStringLiteral("1009"));
    // The product that is not listed gets no LanguageID key at all.
    QVERIFY(!s.contains(QStringLiteral("ZORVA Scan Service/LanguageID")));
    // The handwriting id stays 407 while the display id becomes 1009, so saving for all products
    // does not copy the display choice into it.
    QCOMPARE(s.value(QStringLiteral("Lumipad/HandwritingId")).toString(), QStringLiteral("407"));
}

void TestMainDialog::leavingWithoutSaving_data()
{
    // how picks the exit route: 0 presses the Cancel button, 1 presses Escape, 2 calls close() on
    // the window.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestMainDialog::leavingWithoutSaving()
{
    QFETCH(int, how);
    CVuzorevoRozid dialog(nullptr, nullptr);
    // QDialog::closeEvent calls reject only while the dialog is visible, so the window-closed row
    // needs it shown and exposed.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A change is made first, so leaving has unsaved choices that must be dropped without a
    // prompt.
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang")), QStringLiteral("English(US)"));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    ModalCloser closer(QMessageBox::Ok);
    closer.setRepeat(true);
    closer.arm();
    if (how == 0)
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
    else if (how == 1)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Only the Escape and close rows count the signal; each must emit rejected exactly once.
    if (how != 0)
        QCOMPARE(rejected.size(), 1);
    QVERIFY2(!closer.closed(), qPrintable(closer.text()));
    QCOMPARE(TestFiles::read(userFile()), m_initialChoices);
}

void TestMainDialog::handwritingInstallNotices()
{
    {
        // Declared first, so it outlives the dialog and answers the question its destructor asks.
        ModalCloser closer(QMessageBox::Ok);
        CVuzorevoRozid dialog(nullptr, nullptr);
        // invokeMethod returns false when no invokable member with this name and argument type
        // exists, so these checks also pin both slot signatures.
        QVERIFY(QMetaObject::invokeMethod(&dialog, "HWRInstallSucceeded", Q_ARG(bool, true)));
        // A failure reported after a success, with "x" as its message. The cancel below still
        // reports the success, so a later failure does not undo it.
        QVERIFY(QMetaObject::invokeMethod(&dialog, "HWRInstallFailed", Q_ARG(QString, QStringLiteral("x"))));
        // Cancel after a successful install still tells the user, and saves nothing.
        closer.arm();
        dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        QVERIFY(closer.closed());
        QCOMPARE(closer.title(), QStringLiteral("Handwriting Recognition Language Updated"));
        QCOMPARE(TestFiles::read(userFile()), m_initialChoices);
        // The restart question comes when the dialog goes.
        closer.arm();
    }
    // Declared outside the inner block so it can still be read after the dialog's destructor has
    // run; this time it answers with Cancel.
    ModalCloser reboot(QMessageBox::Cancel);
    {
        CVuzorevoRozid dialog(nullptr, nullptr);
        QVERIFY(QMetaObject::invokeMethod(&dialog, "HWRInstallSucceeded", Q_ARG(bool, true)));
        // Only a success is reported and nothing is clicked, so the box checked below comes from
        // the destructor at the closing brace.
        reboot.arm();
    }
    QVERIFY(reboot.closed());
    QCOMPARE(reboot.title(), QStringLiteral("Handwriting Recognition"));
}

void TestMainDialog::rightToLeftNames()
{
    // Set before the dialog is built, because the names are checked right after construction and
    // the product pick.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    CVuzorevoRozid dialog(nullptr, nullptr);
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    const QStringList names = itemTexts(dialog.findChild<QComboBox*>(QStringLiteral("cmbHwLang")));
    QVERIFY(!names.isEmpty());
    // In right-to-left layout, every recognition-language entry must end with the appended
    // character 0x200E. A failing name is printed.
    for (const QString& name : names)
        QVERIFY2(name.endsWith(QChar(0x200E)), qPrintable(name));
    // init resets the direction too, which covers a failed check above that leaves this slot
    // early.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

void TestMainDialog::enterMeansOk_data()
{
    // Each row gives the object name of the widget that holds focus when Return is pressed.
    QTest::addColumn<QString>("focus");
    QTest::newRow("product list") << "cmbZORVAApp";
    QTest::newRow("language list") << "cmbLang";
    QTest::newRow("Update Languages...") << "btnUpdates";
}

void TestMainDialog::enterMeansOk()
{
    QFETCH(QString, focus);
    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // With OK as the default button and the update button not auto-default, Return goes to OK even
    // while the enabled update button has focus.
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("btnOk"))->isDefault());
    QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates"))->autoDefault());
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates"))->isEnabled());
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang")), QStringLiteral("English(US)"));
    QWidget* widget = dialog.findChild<QWidget*>(focus);
    widget->setFocus();
    MessageLog messages;
    QTest::keyClick(widget, Qt::Key_Return);
    // QTRY_COMPARE keeps processing events until the titles match or it times out.
    QTRY_COMPARE(messages.titles, QStringList{QStringLiteral("Language Updated")});
    // No update dialog child exists, so Return did not trigger the update button.
    QVERIFY(!dialog.findChild<CUpdateDialog*>());
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                QStringLiteral("Vuzorevo Rozid"));
    // The all-products save reached this product's key.
    QCOMPARE(s.value(QStringLiteral("Lumipad/LanguageID")).toString(), QStringLiteral("1009"));
}

void TestMainDialog::okWhenTheChoicesCannotBeSaved_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a folder in its place") << "folder";
    QTest::newRow("read-only file") << "read-only";
}

void TestMainDialog::okWhenTheChoicesCannotBeSaved()
{
    QFETCH(QString, how);
    // root ignores permission bits, so the read-only row could not make the write fail and is
    // skipped.
    if (how == u"read-only" && ::geteuid() == 0)
        QSKIP("root writes read-only files");
    if (how == u"folder") {
        QVERIFY(QFile::remove(userFile()));
        // A directory now stands at the file's exact path.
        QVERIFY(QDir().mkpath(userFile()));
    } else {
        QVERIFY(QFile::setPermissions(userFile(), QFile::ReadOwner));
    }
    // Runs on every exit from here, including failed checks, and undoes both setups.
    // removeRecursively returns without harm when no such directory exists, and setPermissions
    // gives the owner read and write again.
    const auto restore = qScopeGuard([] {
        QDir(userFile()).removeRecursively();
        QFile::setPermissions(userFile(), QFile::ReadOwner | QFile::WriteOwner);
        // Qt keeps the unsaved values for the file in memory; write them out once it can.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZORVA Technologies"),
                  QStringLiteral("Vuzorevo Rozid"))
            .sync();
    });
    // The reference is taken after the setup, so the comparison below checks that the failed save
    // did not touch it.
    const QByteArray before = TestFiles::read(userFile());

    CVuzorevoRozid dialog(nullptr, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang")), QStringLiteral("Fran\u00E7ais"));
    // Records each message box shown from here on, by title and text.
    MessageLog messages;
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    QTRY_COMPARE(messages.titles, QStringList{QStringLiteral("Language Settings Not Saved")});
    QCOMPARE(messages.texts.first(), QStringLiteral("Your language settings could not be saved to %1. Make sure that "
                                                    "this file can be written and that the disk is not full.")
                                         .arg(userFile()));
    // The stored bytes are unchanged, and the error box quotes the file's full path.
    QCOMPARE(TestFiles::read(userFile()), before);
    // Still open: the user can try again or cancel.
    QVERIFY(dialog.isVisible());
}

void TestMainDialog::storedLanguageNoLongerListedIsNoChange()
{
    // Japanese is not installed for Lumipad, so the list shows no choice.
    QVERIFY(TestFiles::write(userFile(), "[Lumipad]\nLanguageID=411\nHandwritingId=407\n"));
    // The reference bytes hold the hand-written content above, not the demo's.
    const QByteArray before = TestFiles::read(userFile());
    CVuzorevoRozid dialog(nullptr, nullptr);
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Lumipad"));
    QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("cmbLang"))->currentIndex(), -1);
    // A product without handwriting whose stored handwriting choice shows as none.
    choose(dialog.findChild<QComboBox*>(QStringLiteral("cmbZORVAApp")), QStringLiteral("ZORVA Notes"));
    MessageLog messages;
    // OK after only viewing: the unlisted stored id shown as no choice, and the product without
    // handwriting shown as none, count as no change, so no box appears and nothing is written.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    // Lets a box raised by a queued call appear before the log is checked.
    QCoreApplication::processEvents();
    QVERIFY(messages.titles.isEmpty());
    QCOMPARE(TestFiles::read(userFile()), before);
}

void TestMainDialog::internetAccessDisabled()
{
    // Writes a system-wide policy file in the sandbox's system config folder, and the guard
    // removes it on every exit so later tests do not see it.
    const QString policy = TestSandbox::instance()->systemConfigDir() + QStringLiteral("/ZORVA Technologies/ZEZ.conf");
    QVERIFY(TestFiles::write(policy, "[General]\nInternetAccess=3\n"));
    const auto restore = qScopeGuard([policy] { QFile::remove(policy); });
    CVuzorevoRozid dialog(nullptr, nullptr);
    MessageLog messages;
    // With the policy in place, the update button reports it in a box and creates no update
    // dialog.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnUpdates")), Qt::LeftButton);
    QCOMPARE(messages.titles, QStringList{QStringLiteral("Language Installation")});
    QCOMPARE(messages.texts, QStringList{QStringLiteral("Internet access is disabled by the system administrator.")});
    QVERIFY(!dialog.findChild<CUpdateDialog*>());
}

void TestMainDialog::updateLanguagesAndQuit()
{
    // As "--updatelang" starts it: the main dialog stays hidden, the update dialog has no
    // parent, and closing it ends the run.
    CVuzorevoRozid dialog(nullptr, nullptr);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // QPointer turns null if the update dialog is deleted, which the final check depends on.
    QPointer<CUpdateDialog> update;
    {
        // UpdateLanguagesAndQuit returns with the update dialog still visible, so the dialog is
        // not run in a blocking loop here.
        dialog.UpdateLanguagesAndQuit();
        // Having no parent, the update dialog is found among the top-level widgets, and only a
        // visible one is taken.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CUpdateDialog*>(w); d && d->isVisible())
                update = d;
        }
    }
    QVERIFY(update);
    QVERIFY(!update->parent());
    QVERIFY(update->isModal());
    QVERIFY(!dialog.isVisible());
    // Closing the update dialog finishes the hidden main dialog with a rejected result, once for
    // each signal.
    QTest::mouseClick(update->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(rejected.size(), 1);
    QVERIFY(update); // lives as long as the main dialog
}

void TestMainDialog::updateLanguagesAndQuitWithoutWriteAccess()
{
    // The folder the write test uses: the first product's languages folder.
    QString folder;
    {
        ZORVAAppManager manager;
        // Index 0 is skipped, and the loop stops at the first application with a non-empty
        // languages folder.
        for (unsigned int i = 1; i < manager.GetApplicationCount() && folder.isEmpty(); ++i)
            folder = manager.GetApplication(int(i)).m_languagesFolder;
    }
    QVERIFY(!folder.isEmpty());
    // A file in place of the folder: not writable, even for root.
    QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
    QVERIFY(TestFiles::write(folder, "not a folder"));
    // The file is deleted first, because the rename back needs the path free.
    const auto restore = qScopeGuard([folder] {
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".away"), folder);
    });

    CVuzorevoRozid dialog(nullptr, nullptr);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    MessageLog messages;
    // Write access is checked before any update dialog opens: the failure box names the folder,
    // and the main dialog is rejected once.
    dialog.UpdateLanguagesAndQuit();
    QCOMPARE(messages.titles, QStringList{QStringLiteral("Make Sure this Folder Is Not Write-Protected or Full")});
    QCOMPARE(messages.texts, QStringList{QStringLiteral("Unable to write to %1.").arg(folder)});
    QCOMPARE(rejected.size(), 1);
    // The write check leaves no file behind at that path.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/priviledge.test")));
}

// The generated moc file is included after this because the Q_OBJECT class is declared in this
// .cpp rather than in a header.
ZR_TEST_MAIN(TestMainDialog)
#include "tst_maindialog.moc"
