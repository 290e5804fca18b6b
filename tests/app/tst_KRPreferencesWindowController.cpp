/*
 * Checks the preferences window against a private defaults file, with the application's defaults
 * registered and a scripted alert service that answers dialogs as each test directs. Tests work in
 * two directions: they drive a control and read the stored default, or change the default and read
 * the control back. Other tests check accessibility names, help buttons and their layout, font
 * changes reaching a running editor, and the forgot-password link that follows the service
 * address. The largest share goes to the Devices pane: stored devices that cannot be read, storing
 * on every list change, and removal confirmed or suppressed through scripted alerts.
 */
#include "KRAppTestSupport.h"

#include <app/KRApplicationDefaults.h>
#include <app/KRPreferencesWindowController.h>
#include <codeeditor/CEEditor.h>
#include <codeeditor/CETextView.h>
#include <core/KRPasswordValueTransformer.h>
#include <core/KRRunLogger.h>
#include <model/KRObjectInfo.h>
#include <platform/appkit/KRFontPanel.h>
#include <platform/appkit/KROpenURL.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUserDefaults.h>

#include <KRTestSupport.h>
#include <KRWidgetTestSupport.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class KRPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test writes to its own temporary k.conf, so no setting survives into another test.
        defaults = std::make_unique<KRUserDefaults>(KRTest::makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/k.conf"));
        KRApplicationDefaults::registerDefaults(*defaults);
        // Replaces real dialogs; each test scripts the button an alert answers with and can read
        // back every alert shown.
        alerts = KRAppTest::installScriptedAlerts();
        prefs = std::make_unique<KRPreferencesWindowController>(*defaults, nullptr);
    }
    void TearDown() override
    {
        // The controller is destroyed first, while the scripted alert service is still current,
        // and only then is the service cleared.
        prefs.reset();
        KRAlertService::setCurrent(nullptr);
    }
    // Reads the IDs back from the stored defaults, not from the table, so tests see what was
    // actually saved.
    QStringList storedDeviceIDs() const
    {
        QStringList ids;
        for (const auto &device : KRUserDeviceInformation::storedDevices(*defaults))
            ids << device->deviceID;
        return ids;
    }
    // Removal acts on the selected row; any confirmation alert is answered by whatever button the
    // test scripted.
    void removeRow(int row)
    {
        prefs->devicesTable->selectRow(row);
        prefs->removeDeviceButton->click();
    }

    std::unique_ptr<KRUserDefaults> defaults;
    std::shared_ptr<KRScriptedAlertService> alerts;
    std::unique_ptr<KRPreferencesWindowController> prefs;
};

} // namespace

TEST_F(KRPreferencesTest, TitleFollowsThePaneChosenInTheToolbar)
{
    prefs->showWindow();
    // The title joins a fixed prefix with the selected pane's toolbar text.
    EXPECT_EQ(prefs->window()->windowTitle(), QStringLiteral("Preferences : General"));
    for (QAction *action : prefs->toolbar->actions()) {
        action->trigger();
        EXPECT_EQ(prefs->window()->windowTitle(), QStringLiteral("Preferences : ") + action->text());
        EXPECT_EQ(prefs->selectedPaneLabel(), action->text());
        EXPECT_TRUE(action->isChecked());
    }
    // After an unknown label, Hosting is the pane expected to be selected.
    prefs->selectTabViewItemWithLabel(QStringLiteral("No Such Pane"));
    EXPECT_EQ(prefs->selectedPaneLabel(), QStringLiteral("Hosting"));

    prefs->selectTabViewItemWithLabel(QStringLiteral("JavaScript"));
    KRTest::saveScreenshot(*prefs->window(), QStringLiteral("app"), QStringLiteral("preferences-javascript.png"), {1});
    prefs->selectTabViewItemWithLabel(QStringLiteral("General"));
    KRTest::saveScreenshot(*prefs->window(), QStringLiteral("app"), QStringLiteral("preferences-general.png"), {1});
}

// Assistive tools (and the desktop suite) find a field by its name: every field of every pane
// is named by its label, also one that stands in a row beside its help button or a button.
TEST_F(KRPreferencesTest, EveryFieldIsNamedByItsLabel)
{
    QStringList names, unnamed;
    // Only four field kinds count: line edits, combo boxes, spin boxes and tables.
    for (QWidget *field : prefs->window()->findChildren<QWidget *>()) {
        if (!qobject_cast<QLineEdit *>(field) && !qobject_cast<QComboBox *>(field) && !qobject_cast<QAbstractSpinBox *>(field)
            && !qobject_cast<QTableWidget *>(field))
            continue;
        // Spin boxes and combo boxes contain their own line edit; that inner editor is named
        // through its parent, so it is skipped.
        if (qobject_cast<QAbstractSpinBox *>(field->parentWidget()) || qobject_cast<QComboBox *>(field->parentWidget()))
            continue; // the text part of a spin box or combo box
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        (name.isEmpty() ? unnamed : names) << (name.isEmpty() ? field->objectName() : name);
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
    // Spot-checks names, including fields that share a row with a help button or another button.
    for (const char *name : {"Email", "Password", "Domain", "Service address", "Editor font", "Tab width", "Devices"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name << " among " << names.join(QStringLiteral(", ")).toStdString();
}

TEST_F(KRPreferencesTest, EveryControlWritesItsDefaultAndFollowsIt)
{
    prefs->showWindow();
    // Check boxes, both ways.
    for (auto it = prefs->checkBoxes.cbegin(); it != prefs->checkBoxes.cend(); ++it) {
        QCheckBox *box = it.value();
        // checkBoxes maps each default key to its box; the loop proves both directions: a click
        // writes the default, and a stored value moves the box.
        const bool before = defaults->boolValue(it.key());
        EXPECT_EQ(box->isChecked(), before) << it.key().toStdString();
        box->click();
        EXPECT_EQ(defaults->boolValue(it.key()), !before) << it.key().toStdString();
        defaults->setValue(it.key(), before);
        EXPECT_EQ(box->isChecked(), before) << it.key().toStdString();
    }
    EXPECT_TRUE(prefs->checkBoxes.contains(QStringLiteral("openLastProjectOnStartup")));
    // Thirteen boxes in all, so a control that was added or dropped is noticed.
    EXPECT_EQ(prefs->checkBoxes.size(), 13);

    prefs->tabWidthField->setValue(7);
    EXPECT_EQ(defaults->integerValue(QStringLiteral("TabWidth")), 7);

    prefs->editModesPopupMenu->setCurrentIndex(1);
    // setCurrentIndex emits no activated signal, so the test emits it to stand for a user's
    // choice; index 1 stores HTML.
    emit prefs->editModesPopupMenu->activated(1);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("defaultDIVEditMode")), QStringLiteral("HTML"));

    // Entries are looked up by their stored value, not by position, since the list is sorted by
    // description.
    const int plain = prefs->designViewBackgroundPopup->findData(QStringLiteral("KR-design-background-plain"));
    ASSERT_GE(plain, 0);
    prefs->designViewBackgroundPopup->setCurrentIndex(plain);
    emit prefs->designViewBackgroundPopup->activated(plain);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("designViewBackground")), QStringLiteral("KR-design-background-plain"));

    // The password is stored enciphered and shown plain.
    prefs->selectTabViewItemWithLabel(QStringLiteral("Hosting"));
    prefs->hostingPassword->setText(QStringLiteral("s3cret"));
    // setText does not emit editingFinished, so it is emitted to commit the field as leaving it
    // would.
    emit prefs->hostingPassword->editingFinished();
    const QString stored = defaults->stringValue(QStringLiteral("hostingPassword"));
    EXPECT_NE(stored, QStringLiteral("s3cret"));
    // The stored string differs from the plain text, and the transformer turns it back into the
    // password.
    EXPECT_EQ(KRPasswordValueTransformer().transformedValue(stored), QStringLiteral("s3cret"));
    EXPECT_TRUE(prefs->hostingValuesDidChange());
    // The domain names the site's address: a host name, or nothing.
    prefs->hostingDomain->setText(QStringLiteral("my-shop"));
    emit prefs->hostingDomain->editingFinished();
    EXPECT_EQ(defaults->stringValue(QStringLiteral("hostingDomain")), QStringLiteral("my-shop"));
    // The space and ampersand make this no host name: the stored value stays my-shop and the field
    // shows it again.
    prefs->hostingDomain->setText(QStringLiteral("my shop&co"));
    emit prefs->hostingDomain->editingFinished();
    EXPECT_EQ(defaults->stringValue(QStringLiteral("hostingDomain")), QStringLiteral("my-shop"));
    EXPECT_EQ(prefs->hostingDomain->text(), QStringLiteral("my-shop"));
    // The refusal alert may appear only after events are processed, so the test waits for it.
    EXPECT_TRUE(KRTest::processEventsUntil([&] {
        return !alerts->shownAlerts().isEmpty()
            && alerts->shownAlerts().last().messageText.startsWith(QStringLiteral("The domain must be a host name"));
    }));

    // The service address, and the site address registered from it, follow at once; an
    // address that is none is refused.
    const KRObservationToken following = KRApplicationDefaults::followServiceAddress(*defaults);
    prefs->serviceAddressField->setText(QStringLiteral("http://localhost:9000/api.php"));
    emit prefs->serviceAddressField->editingFinished();
    EXPECT_EQ(defaults->stringValue(QStringLiteral("apiURL")), QStringLiteral("http://localhost:9000/api.php"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("insecureSiteURL")), QStringLiteral("http://localhost:9000/"));
    // A string that is no address is refused, and the previous apiURL stays.
    prefs->serviceAddressField->setText(QStringLiteral("not an address"));
    emit prefs->serviceAddressField->editingFinished();
    EXPECT_EQ(defaults->stringValue(QStringLiteral("apiURL")), QStringLiteral("http://localhost:9000/api.php"));
    // An empty address is no service at all, and no site.
    prefs->serviceAddressField->setText(QString());
    emit prefs->serviceAddressField->editingFinished();
    EXPECT_EQ(defaults->stringValue(QStringLiteral("apiURL")), QString());
    EXPECT_EQ(defaults->stringValue(QStringLiteral("insecureSiteURL")), QString());
}

TEST_F(KRPreferencesTest, TheRunningEditorFollowsTheFontAndTabWidth)
{
    QWidget host;
    host.resize(300, 200);
    // The editor reads the same defaults, so a stored font change reaches it while it runs.
    CEEditor editor(defaults.get());
    editor.embedInView(&host);
    host.show();

    QFont chosen = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    chosen.setPixelSize(21);
    prefs->changeFont(chosen);
    EXPECT_EQ(KRApplicationDefaults::editorFont(*defaults).pixelSize(), 21);
    EXPECT_EQ(editor.textView()->font().pixelSize(), 21);
    // The font field ends with the pixel size, here " 21".
    EXPECT_TRUE(prefs->editorFontField->text().endsWith(QStringLiteral(" 21"))) << prefs->editorFontField->text().toStdString();

    // Select… hands the font panel to the preferences: a font picked there is the editor's.
    prefs->editorFontSelectButton->click();
    QFont picked = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Size 17 chosen in points in the panel arrives in the editor as 17 pixels.
    picked.setPointSize(17); // the panel speaks points; the preference keeps the number as pixels
    KRFontPanel::shared().fontDialog()->setCurrentFont(picked);
    EXPECT_EQ(editor.textView()->font().pixelSize(), 17);
    // Detaches the shared panel so that later tests' font picks do not reach this controller.
    KRFontPanel::shared().clearTarget();
    KRFontPanel::shared().fontDialog()->hide();

    // A font dialog that reports no font stores a fixed-width one rather than nothing.
    prefs->changeFont(QFont(QString()));
    EXPECT_FALSE(KRApplicationDefaults::editorFont(*defaults).family().isEmpty());
    EXPECT_EQ(KRApplicationDefaults::editorFont(*defaults).pixelSize(), 14);
}

TEST_F(KRPreferencesTest, EveryHelpButtonHasHelp)
{
    QStringList keys;
    for (QToolButton *button : prefs->window()->findChildren<QToolButton *>()) {
        // Help buttons are named "help-" followed by the help key; mid(5) drops that
        // five-character prefix.
        if (button->objectName().startsWith(QLatin1String("help-")))
            keys << button->objectName().mid(5);
    }
    // Twelve help buttons in all, each with non-empty help HTML.
    EXPECT_EQ(keys.size(), 12);
    for (const QString &key : keys)
        EXPECT_FALSE(KRObjectInfo::sharedInstance().otherHelpHTML(key).isEmpty()) << key.toStdString();
}

TEST_F(KRPreferencesTest, HelpButtonsStandByTheirSettingsAndForgotPasswordOpensTheServicesPage)
{
    prefs->window()->show();
    prefs->selectTabViewItemWithLabel(QStringLiteral("JavaScript"));
    // Shows the window and processes events so that layout has given each widget its final
    // geometry before positions are compared.
    QApplication::processEvents();
    const QList<std::pair<QString, QString>> pairs{{QStringLiteral("jsCheckSyntax"), QStringLiteral("JSCheckSyntax")},
                                                   {QStringLiteral("jsMinimize"), QStringLiteral("JSMinimize")},
                                                   {QStringLiteral("jsPlusplus"), QStringLiteral("JSSyntaxOptionPlusplus")}};
    for (const auto &[help, key] : pairs) {
        auto *button = prefs->window()->findChild<QToolButton *>(QStringLiteral("help-") + help);
        ASSERT_NE(button, nullptr) << help.toStdString();
        QCheckBox *box = prefs->checkBoxes.value(key);
        const QRect boxFrame(box->mapTo(prefs->window(), QPoint(0, 0)), box->size());
        const QPoint buttonCenter = button->mapTo(prefs->window(), button->rect().center());
        // The button's centre must lie right of the box's left edge and within the box's vertical
        // span, meaning it stands in the same row.
        EXPECT_GT(buttonCenter.x(), boxFrame.left()) << help.toStdString();
        EXPECT_TRUE(buttonCenter.y() >= boxFrame.top() && buttonCenter.y() <= boxFrame.bottom())
            << help.toStdString() << " stands off its setting's row";
    }

    auto urls = std::make_shared<KRRecordingOpenURLService>();
    // A recording URL service captures opened links instead of launching a browser; the previous
    // service is restored at the end.
    const auto previous = KROpenURLService::setCurrent(urls);
    const KRObservationToken following = KRApplicationDefaults::followServiceAddress(*defaults);
    defaults->setValue(QStringLiteral("apiURL"), QStringLiteral("http://localhost:9000/api.php"));
    EXPECT_FALSE(prefs->forgotPasswordButton->isHidden());
    prefs->forgotPasswordButton->click();
    ASSERT_EQ(urls->openedURLs().size(), 1);
    EXPECT_EQ(urls->openedURLs().first(), QUrl(QStringLiteral("http://localhost:9000/password?utm_source=app")));
    // No service, no page: the button goes.
    defaults->setValue(QStringLiteral("apiURL"), QString());
    EXPECT_TRUE(prefs->forgotPasswordButton->isHidden());
    // Calling the action directly while no service is set opens nothing either.
    prefs->forgotPasswordAction();
    EXPECT_EQ(urls->openedURLs().size(), 1);
    KROpenURLService::setCurrent(previous);
}

TEST_F(KRPreferencesTest, UnknownBackgroundShowsTheFirstEntryWithoutStoringIt)
{
    defaults->setValue(QStringLiteral("designViewBackground"), QStringLiteral("gone"));
    KRPreferencesWindowController fresh(*defaults, nullptr);
    const QList<QVariantMap> entries = fresh.designViewBackgroundContents();
    ASSERT_FALSE(entries.isEmpty());
    // The background entries are sorted by description, and the first of them is shown when the
    // stored value matches none.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(QStringLiteral("description")).toString() < b.value(QStringLiteral("description")).toString();
    }));
    EXPECT_EQ(fresh.designViewBackground(), entries.first());
    EXPECT_EQ(fresh.designViewBackgroundPopup->currentIndex(), 0);
    // Showing the fallback entry does not overwrite the unknown stored value.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("designViewBackground")), QStringLiteral("gone"));
    // Setting a value that is no entry is ignored and stores nothing.
    fresh.setDesignViewBackground(QStringLiteral("not an entry"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("designViewBackground")), QStringLiteral("gone"));
}

// Stored devices the reader refuses (nested too deep, unreadable, no list) are not shown as
// none without a word: the Devices pane says why above its empty table, and the run log names
// the setting; a device added then replaces them and the notice goes.
TEST_F(KRPreferencesTest, DevicesThatCannotBeReadAreSaidToBeSo)
{
    // Three bad inputs: 600 nested empty lists, truncated JSON, and a single object where a list
    // is expected.
    const QString deep = QString(600, QLatin1Char('[')) + QString(600, QLatin1Char(']'));
    for (const QString &stored : {deep, QStringLiteral("[{\"deviceID\":"), QStringLiteral("{\"deviceID\":\"tab\"}")}) {
        SCOPED_TRACE(stored.left(20).toStdString());
        defaults->setValue(KRUserDeviceInformation::UserDevicesKey, stored);
        KRPreferencesWindowController fresh(*defaults, nullptr);
        fresh.selectTabViewItemWithLabel(QStringLiteral("Devices"));
        // Unreadable devices show as an empty table with a notice above it, not as a silent empty
        // list.
        EXPECT_EQ(fresh.devicesTable->rowCount(), 0);
        const KRResult<QList<std::shared_ptr<KRUserDeviceInformation>>> read = KRUserDeviceInformation::readStoredDevices(*defaults);
        ASSERT_FALSE(read);
        EXPECT_FALSE(fresh.devicesNoticeLabel->isHidden());
        EXPECT_EQ(fresh.devicesNoticeLabel->text(), QStringLiteral("The devices stored in the settings could not be read. %1 Adding or "
                                                                   "changing a device here replaces them.")
                                                        .arg(read.error().message()));
        // Flushed first so that the file holds the line just logged.
        KRRunLogger::sharedInstance().flush();
        QFile log(KRRunLogger::sharedInstance().logURL());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("The devices in the setting userDevices of %1 could not be read. %2")
                                                                  .arg(defaults->filePath(), read.error().message())));
        // Adding a device replaces the unreadable value with a fresh list holding only device1,
        // and the notice goes.
        fresh.addDeviceButton->click();
        EXPECT_TRUE(fresh.devicesNoticeLabel->isHidden());
        EXPECT_EQ(storedDeviceIDs(), QStringList{QStringLiteral("device1")});
    }
    // A list read as it is stored says nothing.
    EXPECT_TRUE(prefs->devicesNoticeLabel->isHidden());
}

TEST_F(KRPreferencesTest, DevicesAreStoredAsSoonAsTheListChanges)
{
    prefs->selectTabViewItemWithLabel(QStringLiteral("Devices"));
    for (int i = 0; i < 3; ++i)
        prefs->addDeviceButton->click();
    // Stored at once, although no record was edited.
    EXPECT_EQ(storedDeviceIDs(), (QStringList{QStringLiteral("device1"), QStringLiteral("device2"), QStringLiteral("device3")}));
    // Column 2 of a new device holds its default width, 320.
    EXPECT_EQ(prefs->devicesTable->item(0, 2)->text(), QStringLiteral("320"));

    alerts->scriptButton(QStringLiteral("Remove Device"));
    // With Remove Device scripted, removing row 1 drops device2; the next add takes the freed ID
    // device2 and places it at the end.
    removeRow(1);
    prefs->addDeviceButton->click();
    EXPECT_EQ(storedDeviceIDs(), (QStringList{QStringLiteral("device1"), QStringLiteral("device3"), QStringLiteral("device2")}));

    // An edit of a record is stored; a refused value goes back to the record.
    prefs->devicesTable->item(0, 1)->setText(QStringLiteral("Tablet"));
    EXPECT_EQ(KRUserDeviceInformation::storedDevices(*defaults).first()->name, QStringLiteral("Tablet"));
    // A non-numeric width is refused; after event processing the cell shows the stored 320 again.
    prefs->devicesTable->item(0, 2)->setText(QStringLiteral("wide"));
    QCoreApplication::processEvents();
    EXPECT_EQ(prefs->devicesTable->item(0, 2)->text(), QStringLiteral("320"));
    KRTest::saveScreenshot(*prefs->window(), QStringLiteral("app"), QStringLiteral("preferences-devices.png"), {1});

    // Keeping the device with the box ticked: it stays, and the next removal asks nothing.
    alerts->scriptButton(QStringLiteral("Keep Device"));
    // Keep Device with the suppression box ticked leaves the device, and later removals go ahead
    // without asking.
    alerts->scriptSuppressionChecked(true);
    removeRow(0);
    EXPECT_EQ(storedDeviceIDs().size(), 3);
    const qsizetype asked = alerts->shownAlerts().size();
    removeRow(0);
    removeRow(0);
    removeRow(0);
    EXPECT_EQ(alerts->shownAlerts().size(), asked);
    // Three further removals empty the list, and an empty list deletes the setting rather than
    // storing [].
    EXPECT_FALSE(defaults->hasStoredValue(KRUserDeviceInformation::UserDevicesKey)) << "an empty list removes the key";
}
