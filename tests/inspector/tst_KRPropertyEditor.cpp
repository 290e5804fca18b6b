/*
 * Drives the property inspector through real Qt widgets under Google Test. Each test opens a
 * project from an XML fragment, inspects one object and finds a row by property name and
 * controller kind. It then acts on the row as a user would (typing, clicking, stepping, choosing)
 * and checks the stored attribute, the undo history, golden layout text, focus order, help buttons
 * or pixels. The local helpers are meant to be chained: settle drains the event loop, typeInto
 * commits text with Return, and expectRoundTrip wraps one edit in edit, undo and redo checks.
 * Several tests install a scripted alert service through KRAlertService::setCurrent and reset it
 * at the end, and the last test saves and reopens packages on disk.
 */
#include "InspectorTestSupport.h"
#include "KRTestSupport.h"

#include <inspector/KRItemEditorViewController.h>
#include <widgets/help/KRHelpButtonController.h>

#include <controls/KRPluginLoader.h>
#include <core/KRJSONSerialization.h>
#include <model/KRClassRegistry.h>
#include <model/KRPasteboard.h>
#include <platform/dom/DOMElement.h>
#include <model/KRFunction.h>
#include <model/KRObjectInfo.h>
#include <platform/appkit/KRBinding.h>
#include <platform/foundation/KRNotificationCenter.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUndoManager.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMimeData>
#include <QDir>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace KRInspectorTest;

namespace {

// Runs the event loop twice, so that events posted while the first pass is being handled are also
// delivered before a test reads the model or the undo count.
void settle()
{
    // Closes the automatic undo group of the current event.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Maps a null string to an empty one and leaves any other text as it is, so an absent attribute
// and an empty one compare the same and print the same in a failure message.
QString normal(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// Edit, then undo and redo: the XML attribute follows each step, and the edit is one step
// that the Edit menu names after the property.
void expectRoundTrip(const Fixture &f, const std::shared_ptr<KRObject> &object, const QString &attributeName,
                     const QString &expected, const std::function<void()> &edit)
{
    // Tags each failure below with the attribute name, because one test calls this helper for many
    // properties in a row.
    SCOPED_TRACE(attributeName.toStdString());
    KRUndoManager &undo = f.document->undoManager();
    // Drains events first, so the event that made the row or ran the previous edit has closed its
    // undo group and the baseline count below does not move later.
    settle();
    const QString before = normal(attribute(object, attributeName));
    // Baseline for the "exactly one new step" check: an edit that split into two groups, or
    // recorded nothing, shows up as steps + 2 or steps.
    const int steps = undo.undoCount();
    // For attributeName "value" the Edit menu is expected to read "Undo Change value", and the
    // same title must come back after the redo.
    const QString title = QStringLiteral("Undo Change ") + attributeName;
    // Runs the caller's user action, such as typing into a row or clicking a checkbox, between two
    // settles so its whole effect lands in one group.
    edit();
    settle();
    EXPECT_EQ(normal(attribute(object, attributeName)), expected);
    EXPECT_EQ(undo.undoCount(), steps + 1);
    EXPECT_EQ(undo.undoMenuItemTitle(), title);
    // Undo must bring back the exact earlier value, with a missing attribute and an empty one
    // counting alike through normal.
    undo.undo();
    settle();
    EXPECT_EQ(normal(attribute(object, attributeName)), before);
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo Change ") + attributeName);
    // Redo must write the edited value again and leave the same step, named as before, on top of
    // the undo stack.
    undo.redo();
    settle();
    EXPECT_EQ(normal(attribute(object, attributeName)), expected);
    EXPECT_EQ(undo.undoMenuItemTitle(), title);
}

// Replaces a line edit's whole text the way a user would and commits it with Return.
void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    // Selecting everything first makes the typed keys replace the old value rather than add to it.
    // For example, "12" followed by typing "20px" gives "20px", not "1220px".
    field->selectAll();
    // QTest::keyClicks types nothing for an empty string, so Delete removes the selection and the
    // field is empty when Return commits it.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    // Return ends the edit without a focus change, and the tests read the model right after this
    // call.
    QTest::keyClick(field, Qt::Key_Return);
}

// Builds a separate, never-shown inspector for the object and returns its layout description, one
// line per row, with a final newline. This text is compared with the golden layout files and with
// a shown inspector's layout.
QString layoutOf(const std::shared_ptr<KRObject> &object)
{
    auto inspector = KRCachingViewController::create<KRPropertyEditorViewController>();
    inspector->setObject(object);
    return inspector->layoutDescription().join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Class names of the objects checked against golden layouts; each yields an element "<Name
// id="oName"/>" in the first test. Only the first column of each pair is read here.
const char *const kPalette[][2] = {
    {"KRLabel", ""}, {"KRDiv", ""}, {"KRImage", ""}, {"KRCanvas", ""}, {"KRTable", ""},
    {"KRBluffGraph", ""}, {"KRPhotoSwipe", ""}, {"KRButton", ""}, {"KRTextbox", ""}, {"KRTextArea", ""},
    {"KRCheckbox", ""}, {"KRRadioButton", ""}, {"KRSelect", ""}, {"KRTimer", ""}, {"KRLocalDataSource", ""},
    {"JQMButton", ""}, {"JQMTextbox", ""}, {"JQMTextArea", ""}, {"JQMSelect", ""}, {"JQMSlider", ""},
    {"JQMSlideToggle", ""}, {"JQMRadioButtonGroup", ""}, {"JQMCheckboxGroup", ""}, {"JQMListView", ""},
    {"JQMHeaderToolbar", ""}, {"JQMFooterToolbar", ""}, {"JQMSimplePopup", ""}, {"KRStyleClass", ""},
    {"KRFunction", ""}};

} // namespace

// --- Layout by class

TEST(KRPropertyEditorLayout, EveryPaletteClassMatchesItsGoldenLayoutAndInspectingWritesNothing)
{
    // Makes one element per palette class, such as "<KRLabel id="oKRLabel"/>", so every inspector
    // below works on the same page.
    QString contents;
    for (const auto &entry : kPalette)
        contents += QStringLiteral("<%1 id=\"o%1\"/>").arg(QLatin1String(entry[0]));
    const Fixture f = open(contents);
    ASSERT_TRUE(f.page);
    // Drains creation-time events before the snapshot, so that only what inspecting writes is
    // measured against it.
    settle();
    // Keeps the raw XML bytes and the change count, to show at the end that building inspectors
    // and re-choosing stored values changed nothing.
    const QByteArray xmlBefore = f.document->xmlDocument().xmlData();
    const std::int64_t changes = f.document->undoManager().changeCount();
    for (const auto &entry : kPalette) {
        const QString className = QLatin1String(entry[0]);
        // The id is "o" plus the class name, matching the element built above.
        const auto object = f.object(QStringLiteral("o") + className);
        ASSERT_TRUE(object) << className.toStdString();
        // Each class's layout text must equal its file under inspector/layouts, such as
        // KRLabel.txt for the label.
        krExpectGoldenFile(QStringLiteral(KR_TEST_DATA_DIR "/inspector/layouts/") + className + QStringLiteral(".txt"),
                           layoutOf(object));
    }
    // The page itself has its own golden layout, built the same way.
    krExpectGoldenFile(QStringLiteral(KR_TEST_DATA_DIR "/inspector/layouts/KRPage.txt"), layoutOf(f.page));

    // Choosing what is already stored (a missing value counts as empty) records nothing.
    auto inspector = inspect(f.object(QStringLiteral("oJQMButton")));
    // Choosing the index already shown must not count as an edit.
    auto *theme = row<KRPropertyEditorItemEnumViewController>(*inspector, QStringLiteral("theme"));
    theme->chooseIndex(theme->popupButton()->currentIndex());
    // Index 0 of an event row is its "No Event Handler" entry, which matches the button's absent
    // onClick.
    row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onClick"))->chooseIndex(0);
    // Committing empty text to the icon combo equals its absent value.
    row<KRPropertyEditorItemEnumComboViewController>(*inspector, QStringLiteral("icon"))->commitText(QString());
    // Index 0 of the page list is its empty entry, which matches an absent gotoPage.
    row<KRPropertyEditorItemPageViewController>(*inspector, QStringLiteral("gotoPage"))->chooseIndex(0);
    // typeInto with empty text presses Delete and then Return, committing an empty value.
    typeInto(row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("value"))->textField(), QString());
    // Drains events so that any step these commits might record is closed before the counts are
    // read.
    settle();
    // Checks three views of "nothing written": the undo change count, the document's edited flag
    // and the exact XML bytes.
    EXPECT_EQ(f.document->undoManager().changeCount(), changes);
    EXPECT_FALSE(f.document->isDocumentEdited());
    EXPECT_EQ(f.document->xmlDocument().xmlData(), xmlBefore);
}

TEST(KRPropertyEditorLayout, TextboxRowsAndSectionsFollowTheFixedOrder)
{
    // A text box shows most row kinds and sections, and its visible rows are listed in display
    // order.
    const Fixture f = open(QStringLiteral("<JQMTextbox id=\"t\"/>"));
    auto inspector = inspect(f.object(QStringLiteral("t")));
    QStringList names;
    // Headers are written as "[label]" and property rows by property name. Rows without a
    // property, such as the geometry row or separators, are written by kind name, like "Control"
    // or "HLine".
    for (auto *item : inspector->visiblePropertyEditorItems()) {
        if (auto *header = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(item))
            names << QLatin1Char('[') + header->label()->text() + QLatin1Char(']');
        else if (!item->propertyName().isEmpty())
            names << item->propertyName();
        else
            names << item->kindName();
    }
    // Closed sections show only their headers, which is why "[Background]" is followed directly by
    // the next header.
    EXPECT_EQ(names.join(QLatin1Char(' ')),
              QStringLiteral("[JQMTextbox Properties] id Control styleClass type color boxShadow name disabled label "
                             "placeholder value theme mini maxsize autocapitalize autocorrect HLine [Background] "
                             "[Font & Text] fontFamily fontWeight fontStyle fontSize textShadow textAlign letterSpacing "
                             "lineHeight HLine [Borders & Padding] [Events]"));
    // Counts all items, including the rows of closed sections that the visible list leaves out.
    EXPECT_EQ(inspector->propertyEditorItems().size(), 73u);

    // Help texts by button identifier; none once the object is gone.
    auto *title = inspector->visiblePropertyEditorItems().first();
    EXPECT_EQ(title->helpContent(QStringLiteral("objectHelp_JQMTextbox")),
              KRObjectInfo::sharedInstance().objectHelpHTML(QStringLiteral("JQMTextbox")));
    EXPECT_EQ(title->helpContent(QStringLiteral("helpButton_placeholder")),
              KRObjectInfo::sharedInstance().propertyHelpHTML(QStringLiteral("placeholder"), QStringLiteral("JQMTextbox")));
    // Guards the comparison above from passing just because both sides are empty.
    EXPECT_FALSE(title->helpContent(QStringLiteral("helpButton_placeholder")).isEmpty());
    // An identifier with neither prefix gives a null string.
    EXPECT_EQ(title->helpContent(QStringLiteral("other")), QString());

    // Opening a section shows its rows in place; closing hides exactly them again.
    auto *events = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(inspector->visiblePropertyEditorItems().last());
    ASSERT_TRUE(events);
    const auto before = inspector->visiblePropertyEditorItems();
    // A click on the triangle opens the section in place.
    QTest::mouseClick(events->disclosureButton(), Qt::LeftButton);
    QStringList shown;
    // Collects only the items past the old end; mid(n) drops the n rows that were already shown.
    for (auto *item : inspector->visiblePropertyEditorItems().mid(before.size()))
        shown << item->propertyName();
    // The trailing space comes from one more shown item after onTouchEnd whose property name is
    // empty.
    EXPECT_EQ(shown.join(QLatin1Char(' ')),
              QStringLiteral("onChange onClick onFocus onBlur onTouchStart onTouchMove onTouchEnd "));
    // Checks that the section's last child is really shown, not just listed.
    EXPECT_TRUE(events->childViewControllers().last()->view()->isVisibleTo(inspector->view()));
    QTest::mouseClick(events->disclosureButton(), Qt::LeftButton);
    // Closing must hide exactly what opening added, so the list equals the one before, item for
    // item.
    EXPECT_EQ(inspector->visiblePropertyEditorItems(), before);
}

TEST(KRPropertyEditorLayout, PageIncludesOnlyWithoutAjaxLoadingAndDefaultPropertyTakesFocus)
{
    // An empty page is enough to check the page's own rows.
    const Fixture ajax = open(QString());
    // With ajax page loading on, the page layout has no cssIncludes row.
    ajax.project->setAjaxPageLoading(true);
    EXPECT_FALSE(layoutOf(ajax.page).contains(QLatin1String("cssIncludes")));
    const Fixture plain = open(QStringLiteral("<KRLabel id=\"l\"/>"));
    // The other fixture, left as opened, lists cssIncludes as an MLTable row.
    EXPECT_TRUE(layoutOf(plain.page).contains(QLatin1String("MLTable cssIncludes")));

    auto inspector = inspect(plain.object(QStringLiteral("l")));
    // Activates the window so that focusWidget reports the field that takes focus.
    inspector->view()->activateWindow();
    inspector->editDefaultProperty();
    // Reads the default property from the label instead of naming it, so the test follows whatever
    // property the object reports.
    const QString defaultProperty = plain.object(QStringLiteral("l"))->defaultProperty();
    auto *edited = row<KRPropertyEditorItemStringViewController>(*inspector, defaultProperty);
    ASSERT_TRUE(edited) << defaultProperty.toStdString();
    EXPECT_EQ(inspector->view()->focusWidget(), edited->textField());
    // Tab from the last visible row wraps to row 1 (row 0 is the title).
    auto *table = inspector->propertyTableView();
    const auto &visible = inspector->visiblePropertyEditorItems();
    ASSERT_TRUE(table->attemptToSelectKeyViewFollowingView(visible.last()->view()));
    // Row 1 is the first row after the title.
    EXPECT_EQ(table->rowForView(inspector->view()->focusWidget()), 1);
    // The Tab key leaves a row for the next one; back-Tab from row 1 passes the title row
    // (nothing to focus) and wraps to the last row.
    QTest::keyClick(inspector->view()->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(table->rowForView(inspector->view()->focusWidget()), 2);
    // Puts focus on the id row, which is row 1 as the wrap above shows.
    row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("id"))->textField()->setFocus();
    QTest::keyClick(inspector->view()->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // Finds the expected target of the back-Tab: the last visible row holding a line edit or a
    // combo box. Walking back from the end skips rows without one, such as closed section headers,
    // and stops at 0 at the latest.
    int lastFocusable = int(visible.size()) - 1;
    while (lastFocusable > 0 && !visible[lastFocusable]->view()->findChild<QLineEdit *>() &&
           !visible[lastFocusable]->view()->findChild<QComboBox *>())
        --lastFocusable;
    EXPECT_EQ(table->rowForView(inspector->view()->focusWidget()), lastFocusable);
}

TEST(KRPropertyEditorLayout, PluginPropertiesJoinTheirSectionsAndUnknownPropertiesAreSkipped)
{
    krRegisterCompositeTestClasses();
    // The plug-in classes go into shared registries that outlive one run of this test. They are
    // loaded only the first time, for example when --gtest_repeat runs the test again in the same
    // process.
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        KRPluginLoader loader;
        // Describes a plug-in class with five properties. "caption" has no group, "dial" joins the
        // built-in Background section, and three others form a new Gauge section; "needle" takes
        // its choices from the option list named "needles".
        const QVariantMap gauge{
            {QStringLiteral("className"), QStringLiteral("KRInspectorGauge")},
            {QStringLiteral("superClass"), QStringLiteral("KRPlugin")},
            {QStringLiteral("enumOptions"),
             QVariantMap{{QStringLiteral("needles"), QVariantList{QStringLiteral("thin"), QStringLiteral("Thin"),
                                                                  QStringLiteral("bold"), QStringLiteral("Bold")}}}},
            {QStringLiteral("properties"),
             QVariantList{
                 QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("caption")},
                             {QStringLiteral("propertyType"), QStringLiteral("string")}},
                 QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("dial")},
                             {QStringLiteral("propertyType"), QStringLiteral("color")},
                             {QStringLiteral("group"), QStringLiteral("Background")}},
                 QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("needle")},
                             {QStringLiteral("propertyType"), QStringLiteral("enum")},
                             {QStringLiteral("enumOptions"), QStringLiteral("needles")},
                             {QStringLiteral("group"), QStringLiteral("Gauge")}},
                 QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("limit")},
                             {QStringLiteral("propertyType"), QStringLiteral("number")},
                             {QStringLiteral("group"), QStringLiteral("Gauge")}},
                 QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("notes")},
                             {QStringLiteral("propertyType"), QStringLiteral("multilineString")},
                             {QStringLiteral("group"), QStringLiteral("Gauge")}}}}};
        // Loading the description registers KRInspectorGauge, using a fresh temporary directory.
        ASSERT_TRUE(loader.loadPluginClass(gauge, KRTest::makeTempDir()));
        // The catalogue knows a property that the class itself does not declare.
        QVariantMap ghost = gauge;
        ghost.insert(QStringLiteral("className"), QStringLiteral("KRInspectorGhost"));
        ghost.insert(QStringLiteral("superClass"), QStringLiteral("KRInspectorGauge"));
        ghost.insert(QStringLiteral("properties"),
                     QVariantList{QVariantMap{{QStringLiteral("propertyName"), QStringLiteral("phantom")},
                                              {QStringLiteral("propertyType"), QStringLiteral("string")},
                                              {QStringLiteral("group"), QStringLiteral("Gauge")}}});
        // The ghost is added to KRObjectInfo only, not through the loader. Its class is registered
        // separately below with its superclass and the plug-in flag.
        ASSERT_TRUE(KRObjectInfo::sharedInstance().addPluginObject(ghost, KRTest::makeTempDir()));
        KRObjectClass ghostClass;
        ghostClass.className = QStringLiteral("KRInspectorGhost");
        ghostClass.superclassName = QStringLiteral("KRInspectorGauge");
        ghostClass.plugin = true;
        ASSERT_TRUE(KRClassRegistry::sharedInstance().registerClass(ghostClass));
    }
    // Places one element of each plug-in class on the same page.
    const Fixture f = open(QStringLiteral("<KRInspectorGauge id=\"g\"/><KRInspectorGhost id=\"h\"/>"));
    ASSERT_TRUE(f.object(QStringLiteral("g")));
    // The gauge's rows must match its golden layout, including those that joined Background and
    // those in the new Gauge section.
    krExpectGoldenFile(QStringLiteral(KR_TEST_DATA_DIR "/inspector/layouts/KRInspectorGauge.txt"),
                       layoutOf(f.object(QStringLiteral("g"))));
    ASSERT_TRUE(f.object(QStringLiteral("h")));
    const QString ghostLayout = layoutOf(f.object(QStringLiteral("h")));
    // A property that the catalogue lists but the class does not declare gets no row.
    EXPECT_FALSE(ghostLayout.contains(QLatin1String("phantom")));
    // Inherited rows still come: the gauge's "needle" shows as an Enum row on the ghost too.
    EXPECT_TRUE(ghostLayout.contains(QLatin1String("Enum needle")));

    auto inspector = inspect(f.object(QStringLiteral("g")));
    // The fourth item from the end of all rows is expected to be a header. The test opens it and
    // saves the inspector's picture as "plugin-control".
    auto *gaugeHeader = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(
        inspector->propertyEditorItems()[inspector->propertyEditorItems().size() - 4].get());
    ASSERT_TRUE(gaugeHeader);
    QTest::mouseClick(gaugeHeader->disclosureButton(), Qt::LeftButton);
    screenshot(inspector->view(), QStringLiteral("plugin-control"));
}

// --- Editing: each row kind round-trips through the model and the undo history

TEST(KRPropertyEditorRows, EveryRowKindEditsOneUndoStep)
{
    // Sets up one object per row kind under test: a button for most rows, a select whose text "a"
    // is its one option line, and a function "handler" for the event row to link to.
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\"/><JQMTextbox id=\"t\"/><KRSelect id=\"s\">a</KRSelect>"
                                          "<KRFunction id=\"handler\" arguments=\"event\">x();</KRFunction>"));
    const auto button = f.object(QStringLiteral("b"));
    auto inspector = inspect(button);

    expectRoundTrip(f, button, QStringLiteral("value"), QStringLiteral("Go"), [&] {
        typeInto(row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("value"))->textField(),
                 QStringLiteral("Go"));
    });
    // The geometry row has no property name of its own; it holds a checkbox and a field for each
    // geometry property.
    auto *geometry = row<KRPropertyEditorItemControlViewController>(*inspector, QString());
    // A new control starts visible, so one click turns visible to "false".
    EXPECT_TRUE(geometry->checkbox(QStringLiteral("visible"))->isChecked());
    expectRoundTrip(f, button, QStringLiteral("visible"), QStringLiteral("false"), [&] {
        QTest::mouseClick(geometry->checkbox(QStringLiteral("visible")), Qt::LeftButton, {}, QPoint(8, 9));
    });
    expectRoundTrip(f, button, QStringLiteral("left"), QStringLiteral("40"), [&] {
        typeInto(row<KRPropertyEditorItemControlViewController>(*inspector, QString())->textField(QStringLiteral("left")),
                 QStringLiteral("40"));
    });
    auto *theme = row<KRPropertyEditorItemEnumViewController>(*inspector, QStringLiteral("theme"));
    // Finds the theme by its stored data "b", not by its shown text.
    const int bIndex = theme->popupButton()->findData(QStringLiteral("b"));
    ASSERT_GE(bIndex, 0);
    expectRoundTrip(f, button, QStringLiteral("theme"), QStringLiteral("b"), [&] { theme->chooseIndex(bIndex); });
    auto *icon = row<KRPropertyEditorItemEnumComboViewController>(*inspector, QStringLiteral("icon"));
    // The icon box is editable, so text not among its choices is stored as typed.
    expectRoundTrip(f, button, QStringLiteral("icon"), QStringLiteral("my-own-icon"),
                    [&] { icon->commitText(QStringLiteral("my-own-icon")); });
    // Tab leaves the editable icon box for a row below; Shift+Tab comes back and leaves it upwards.
    inspector->view()->activateWindow();
    auto *table = inspector->propertyTableView();
    // The table row of the icon row is the reference for the focus moves below.
    const int iconRow = table->rowForView(icon->view());
    icon->popupButton()->setFocus(Qt::TabFocusReason);
    // Focus given to the popup must count as the icon row.
    ASSERT_EQ(table->rowForView(inspector->view()->focusWidget()), iconRow);
    QTest::keyClick(inspector->view()->focusWidget(), Qt::Key_Tab);
    // Tab leaves the row downward instead of staying inside the editable box.
    EXPECT_GT(table->rowForView(inspector->view()->focusWidget()), iconRow);
    QTest::keyClick(inspector->view()->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(table->rowForView(inspector->view()->focusWidget()), iconRow);
    QTest::keyClick(inspector->view()->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_LT(table->rowForView(inspector->view()->focusWidget()), iconRow);
    // The page list holds an empty entry, "(back)", then each page by id, so index 3 is page2.
    auto *page = row<KRPropertyEditorItemPageViewController>(*inspector, QStringLiteral("gotoPage"));
    QStringList pages;
    for (int i = 0; i < page->popupButton()->count(); ++i)
        pages << page->popupButton()->itemText(i);
    EXPECT_EQ(pages, (QStringList{QString(), QStringLiteral("(back)"), QStringLiteral("page1"), QStringLiteral("page2")}));
    expectRoundTrip(f, button, QStringLiteral("gotoPage"), QStringLiteral("page2"), [&] { page->chooseIndex(3); });
    // Deleting a page takes it out of the list at once; a link to it is still shown as it is.
    for (const auto &p : f.project->krPages())
        if (p->kr_id() == QLatin1String("page2"))
            f.project->deletePage(p);
    // page2 leaves the list as soon as the page is gone, checked by data lookup.
    EXPECT_EQ(page->popupButton()->findData(QStringLiteral("page2")), -1);
    // The button still shows and stores "page2": a link to a missing page is kept, not cleared.
    EXPECT_EQ(page->popupButton()->currentText(), QStringLiteral("page2"));
    EXPECT_EQ(attribute(button, QStringLiteral("gotoPage")), QStringLiteral("page2"));
    // Undoing the deletion brings the page back, and its list entry with it.
    f.document->undoManager().undo();
    settle();
    EXPECT_GE(page->popupButton()->findData(QStringLiteral("page2")), 0);
    // The checkbox goes from unchecked to checked and is stored as "true".
    expectRoundTrip(f, button, QStringLiteral("disabled"), QStringLiteral("true"), [&] {
        QTest::mouseClick(row<KRPropertyEditorItemBooleanViewController>(*inspector, QStringLiteral("disabled"))->checkbox(),
                          Qt::LeftButton, {}, QPoint(8, 9));
    });
    // A colour row without a value is folded at 20 pixels.
    auto *colour = row<KRPropertyEditorItemColorViewController>(*inspector, QStringLiteral("color"));
    EXPECT_EQ(colour->viewHeight(), 20);
    // Clicking the default checkbox writes black "#000000", and the row unfolds to 48 pixels.
    expectRoundTrip(f, button, QStringLiteral("color"), QStringLiteral("#000000"),
                    [&] { QTest::mouseClick(colour->defaultCheckbox(), Qt::LeftButton, {}, QPoint(8, 9)); });
    EXPECT_EQ(colour->viewHeight(), 48);
    // Undo goes back to no colour.
    f.document->undoManager().undo();
    settle();
    // Undo emptied the colour: the row folds without writing anything.
    EXPECT_EQ(colour->viewHeight(), 20);
    // Folding on undo records no step, since a new step would have left nothing to redo.
    EXPECT_TRUE(f.document->undoManager().canRedo());
    // Redo sets the colour again, as the round trip left it.
    f.document->undoManager().redo();
    settle();

    // With no onClick, the event row shows "No Event Handler" and lists the page's function
    // "handler" among its choices.
    auto *event = row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onClick"));
    EXPECT_EQ(event->popupButton()->currentText(), QStringLiteral("No Event Handler"));
    EXPECT_GE(event->popupButton()->findText(QStringLiteral("handler")), 0);
    expectRoundTrip(f, button, QStringLiteral("onClick"), QStringLiteral("handler"),
                    [&] { event->chooseIndex(event->popupButton()->findText(QStringLiteral("handler"))); });

    const auto select = f.object(QStringLiteral("s"));
    auto selectInspector = inspect(select);
    // The select's options are a line list. addRow appends a line "(new)", so "a" becomes
    // "a\n(new)" in one undo step.
    auto *options = row<KRPropertyEditorItemMLTableViewController>(*selectInspector, QStringLiteral("options"));
    expectRoundTrip(f, select, QStringLiteral("options"), QStringLiteral("a\n(new)"), [&] { options->addRow(); });
}

TEST(KRPropertyEditorRows, EventRowCreatesNumberedHandlersAndKeepsForeignFunctions)
{
    // The button's onClick names a label, not a function, and onTouchMove names a server function.
    // A function "b_onTouchStart" already exists, so the next handler made for that event needs
    // another name.
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\" onClick=\"l\" onTouchMove=\"serve\"/><KRLabel id=\"l\"/>"
                                          "<KRFunction id=\"b_onTouchStart\" arguments=\"event\"/>"
                                          "<KRFunction id=\"serve\" serverFunction=\"Yes\"/>"));
    const auto button = f.object(QStringLiteral("b"));
    auto inspector = inspect(button);
    // An id naming a label shows "Invalid function" and is kept: showing it writes nothing.
    // Choosing "No Event Handler" clears it, and the entry goes with the invalid id.
    auto *click = row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onClick"));
    // An id that names something other than a function shows as "Invalid function", and the
    // attribute is left as it is.
    EXPECT_EQ(click->popupButton()->currentText(), QStringLiteral("Invalid function"));
    EXPECT_EQ(attribute(button, QStringLiteral("onClick")), QStringLiteral("l"));
    // Re-choosing the shown entry writes nothing.
    click->chooseIndex(click->popupButton()->currentIndex());
    EXPECT_EQ(attribute(button, QStringLiteral("onClick")), QStringLiteral("l"));
    // Index 0, "No Event Handler", clears the attribute.
    click->chooseIndex(0);
    EXPECT_EQ(normal(attribute(button, QStringLiteral("onClick"))), QString());
    // Once cleared, the "Invalid function" entry leaves the list.
    EXPECT_EQ(click->popupButton()->findText(QStringLiteral("Invalid function")), -1);
    // A server function on a client event is shown as it is and never rewritten.
    auto *move = row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onTouchMove"));
    // The server function's name is shown as stored.
    EXPECT_EQ(move->popupButton()->currentText(), QStringLiteral("serve"));
    EXPECT_EQ(attribute(button, QStringLiteral("onTouchMove")), QStringLiteral("serve"));
    // Undoing a link shows "No Event Handler" and writes nothing.
    settle();
    // Clears onTouchMove; the count is taken after the clear is settled.
    move->chooseIndex(0);
    settle();
    const int steps = f.document->undoManager().undoCount();
    f.document->undoManager().undo();
    settle();
    // Undo restores "serve", and the popup shows it.
    EXPECT_EQ(move->popupButton()->currentText(), QStringLiteral("serve"));
    f.document->undoManager().redo();
    settle();
    EXPECT_EQ(move->popupButton()->currentText(), QStringLiteral("No Event Handler"));
    // Undo and redo move along the history without adding to it, so the count matches the one
    // taken after the clear.
    EXPECT_EQ(f.document->undoManager().undoCount(), steps);

    // A delegate that records the id of each function and the key of each HTML text it is asked to
    // open. List and navbar requests are ignored.
    struct Recorder : KRPropertyEditorDelegate {
        QStringList opened;
        void propertyEditorViewEditFunction(KRPropertyEditorViewController *, const std::shared_ptr<KRFunction> &fn) override
        {
            opened << fn->kr_id();
        }
        void propertyEditorViewEditHTML(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &,
                                        const QString &key) override
        {
            opened << key;
        }
        void propertyEditorViewEditListViewItems(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &) override {}
        void propertyEditorViewEditNavbarItems(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &,
                                               const QString &) override {}
    } recorder;
    inspector->setDelegate(&recorder);
    auto *touch = row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onTouchStart"));
    // The action button makes a handler, links it and asks the delegate to open it. Since
    // "b_onTouchStart" is taken, the new one is "b_onTouchStart2".
    QTest::mouseClick(touch->actionButton(), Qt::LeftButton);
    EXPECT_EQ(attribute(button, QStringLiteral("onTouchStart")), QStringLiteral("b_onTouchStart2"));
    EXPECT_EQ(recorder.opened, QStringList{QStringLiteral("b_onTouchStart2")});
    EXPECT_EQ(touch->popupButton()->currentText(), QStringLiteral("b_onTouchStart2"));
    // The other rows list the new function too.
    auto *end = row<KRPropertyEditorItemEventViewController>(*inspector, QStringLiteral("onTouchEnd"));
    // The new function is listed by the other event rows too, without reopening the inspector.
    EXPECT_GE(end->popupButton()->findText(QStringLiteral("b_onTouchStart2")), 0);
}

// A function renamed while the rows of its callers are shown (and after other objects' rows
// were shown): every reference follows it, whatever order the rows and the model hear of the
// rename in, and one undo step takes the name and every link back.
TEST(KRPropertyEditorRows, RenamedFunctionKeepsEveryCallerAsOneUndoStep)
{
    // "compute" is referenced in four ways: two attributes, one item in the list's JSON text and
    // one in the footer's navbar JSON attribute. "serve" is a server function for the page part
    // below.
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\" onClick=\"compute\"/>"
                                          "<JQMTextbox id=\"t\" onChange=\"compute\"/>"
                                          "<JQMListView id=\"list\">[{\"title\":\"One\",\"onClick\":\"compute\"}]</JQMListView>"
                                          "<JQMFooterToolbar id=\"footer\" navbarItems='[{\"label\":\"A\",\"onClick\":\"compute\"}]'/>"
                                          "<KRFunction id=\"compute\" arguments=\"event\"/>"
                                          "<KRFunction id=\"serve\" serverFunction=\"Yes\" arguments=\"request, response\"/>"));
    const auto button = f.object(QStringLiteral("b"));
    const auto function = f.object(QStringLiteral("compute"));
    const auto footer = f.object(QStringLiteral("footer"));
    // The button's inspector hears of the rename before the model's links do: it is made
    // before they start following the page's functions.
    auto buttonInspector = inspect(button);
    settle();
    auto functionInspector = inspect(function);
    auto *click = row<KRPropertyEditorItemEventViewController>(*buttonInspector, QStringLiteral("onClick"));
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->popupButton()->currentText(), QStringLiteral("compute"));
    const auto list = f.object(QStringLiteral("list"));
    // Keeps the list's JSON text whole, so undo can be checked to give back exactly this text, not
    // just text that still contains "compute".
    const QString items = list->value(QStringLiteral("kr_items"));

    KRUndoManager &undo = f.document->undoManager();
    const int steps = undo.undoCount();
    // Looks up the id field by object name; if no field has that name, it takes the line edit
    // showing "compute".
    auto *id = functionInspector->view()->findChild<QLineEdit *>(QStringLiteral("id"));
    if (!id)
        for (auto *field : functionInspector->view()->findChildren<QLineEdit *>())
            if (field->text() == QLatin1String("compute"))
                id = field;
    ASSERT_NE(id, nullptr);
    // Renames the function through its own inspector, as a user would.
    typeInto(id, QStringLiteral("calc"));
    settle();
    EXPECT_EQ(function->kr_id(), QStringLiteral("calc"));
    EXPECT_EQ(attribute(button, QStringLiteral("onClick")), QStringLiteral("calc"));
    EXPECT_EQ(attribute(f.object(QStringLiteral("t")), QStringLiteral("onChange")), QStringLiteral("calc"));
    // Looks for the quoted id, "\"calc\"", so that a longer id merely starting with calc would not
    // pass.
    EXPECT_TRUE(list->value(QStringLiteral("kr_items")).contains(QStringLiteral("\"calc\"")));
    EXPECT_TRUE(footer->value(QStringLiteral("kr_navbarItems")).contains(QStringLiteral("\"calc\"")));
    EXPECT_EQ(click->popupButton()->currentText(), QStringLiteral("calc"));
    // The button's row follows the rename instead of showing the old id as invalid.
    EXPECT_EQ(click->popupButton()->findText(QStringLiteral("Invalid function")), -1);
    // The rename and the rewriting of every link make one undo step together.
    EXPECT_EQ(undo.undoCount(), steps + 1);

    // One undo takes back the name and every link.
    undo.undo();
    settle();
    EXPECT_EQ(function->kr_id(), QStringLiteral("compute"));
    EXPECT_EQ(attribute(button, QStringLiteral("onClick")), QStringLiteral("compute"));
    EXPECT_EQ(attribute(f.object(QStringLiteral("t")), QStringLiteral("onChange")), QStringLiteral("compute"));
    EXPECT_EQ(list->value(QStringLiteral("kr_items")), items);
    EXPECT_EQ(click->popupButton()->currentText(), QStringLiteral("compute"));
    EXPECT_TRUE(footer->value(QStringLiteral("kr_navbarItems")).contains(QStringLiteral("\"compute\"")));
    // Redo applies the whole rename again.
    undo.redo();
    settle();
    EXPECT_EQ(attribute(button, QStringLiteral("onClick")), QStringLiteral("calc"));

    // A server function renamed while the page's server event row is shown.
    f.page->setValue(QStringLiteral("kr_onGET"), QStringLiteral("serve"));
    settle();
    auto pageInspector = inspect(f.page);
    auto *get = row<KRPropertyEditorItemEventViewController>(*pageInspector, QStringLiteral("onGET"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->popupButton()->currentText(), QStringLiteral("serve"));
    // This time the rename goes straight to the model, with no inspector field involved.
    std::dynamic_pointer_cast<KRFunction>(f.object(QStringLiteral("serve")))->setKr_id(QStringLiteral("respond"));
    settle();
    // The page's link follows the rename, and its shown row updates.
    EXPECT_EQ(f.page->value(QStringLiteral("kr_onGET")), QStringLiteral("respond"));
    EXPECT_EQ(get->popupButton()->currentText(), QStringLiteral("respond"));
    // The same undo manager takes back the rename and the link together.
    undo.undo();
    settle();
    EXPECT_EQ(f.page->value(QStringLiteral("kr_onGET")), QStringLiteral("serve"));
}

// A shadow row keeps the default without its colour and numbers; opening it makes them, in
// place and next to the checkbox for Tab.
TEST(KRPropertyEditorRows, AShadowRowMakesItsControlsWhenItOpens)
{
    // A label has no text shadow at first.
    const Fixture f = open(QStringLiteral("<KRLabel id=\"l\"/>"));
    const auto label = f.object(QStringLiteral("l"));
    auto inspector = inspect(label);
    auto *shadow = row<KRPropertyEditorItemTextShadowViewController>(*inspector, QStringLiteral("textShadow"));
    // While folded, the row is 20 pixels high and has no offset control yet (null).
    EXPECT_EQ(shadow->viewHeight(), 20);
    EXPECT_FALSE(shadow->xAxisOffset());
    // Clicking the default checkbox gives the shadow a value and makes its controls.
    QTest::mouseClick(shadow->defaultCheckbox(), Qt::LeftButton, {}, QPoint(8, 9));
    settle();
    // The open row is 128 pixels high.
    EXPECT_EQ(shadow->viewHeight(), 128);
    ASSERT_TRUE(shadow->xAxisOffset() && shadow->colorWell());
    EXPECT_TRUE(shadow->xAxisOffset()->isVisibleTo(inspector->view()));
    EXPECT_EQ(shadow->xAxisOffset()->value(), 2);
    // The starting shadow is written as colour, x offset, y offset and blur: "#AAAAAA 2px 2px
    // 2px".
    EXPECT_EQ(attribute(label, QStringLiteral("textShadow")), QStringLiteral("#AAAAAA 2px 2px 2px"));
    // Tab from the checkbox goes to the colour well, the first of the new controls.
    EXPECT_EQ(shadow->defaultCheckbox()->nextInFocusChain(), shadow->colorWell());
    // Steps the blur, the last number, up once: 2px becomes 3px and the offsets stay.
    shadow->blurRadius()->stepBy(1);
    settle();
    EXPECT_EQ(attribute(label, QStringLiteral("textShadow")), QStringLiteral("#AAAAAA 2px 2px 3px"));
}

TEST(KRPropertyEditorRows, AHelpButtonComesWhereThePointerRestsAndShowsThatRowsHelp)
{
    const Fixture f = open(QStringLiteral("<JQMTextbox id=\"t\"/>"));
    auto inspector = inspect(f.object(QStringLiteral("t")));
    QWidget *panel = inspector->view();
    // Finds a help button by object name, "helpButton_" plus the property name, anywhere under the
    // panel.
    const auto helpButton = [&](const QString &name) {
        return panel->findChild<QToolButton *>(QStringLiteral("helpButton_") + name);
    };
    // Returns the row's help button controller whose button has the given object name, or null.
    // The null is cast so the lambda's two returns share one type.
    const auto controllerOf = [](KRPropertyEditorItemViewController *item, const QString &identifier) {
        for (const auto &controller : item->helpButtonControllers())
            if (controller->helpButton() && controller->helpButton()->objectName() == identifier)
                return controller.get();
        return static_cast<KRHelpButtonController *>(nullptr);
    };
    // A freshly shown inspector has no help button at all.
    EXPECT_TRUE(panel->findChildren<QToolButton *>(QRegularExpression(QStringLiteral("^(helpButton|objectHelp)_"))).isEmpty());

    // Over a row's name: that row's button only, at the row's left, faded in, with its help.
    auto *placeholder = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("placeholder"));
    // The pointer rests on the row's name label.
    QTest::mouseMove(placeholder->label(), QPoint(5, 5));
    // The hovered row has exactly one controller.
    EXPECT_EQ(placeholder->helpButtonControllers().size(), 1u);
    QToolButton *button = helpButton(QStringLiteral("placeholder"));
    ASSERT_TRUE(button);
    // The button is a child of the row view at x 4, y 3, sized 16 by 16 pixels.
    EXPECT_EQ(button->parentWidget(), placeholder->view());
    EXPECT_EQ(button->geometry(), QRect(4, 3, 16, 16));
    EXPECT_TRUE(button->isVisibleTo(panel));
    // The value row's button is not made until the pointer comes there.
    EXPECT_FALSE(helpButton(QStringLiteral("value")));
    KRHelpButtonController *controller = controllerOf(placeholder, button->objectName());
    ASSERT_TRUE(controller);
    // The fade runs on the event loop, so the loop runs for at most two seconds until the opacity
    // reaches ShownOpacity.
    EXPECT_TRUE(KRTest::processEventsUntil(
        [&] { return controller->helpButtonOpacity() == KRHelpButtonController::ShownOpacity; }, std::chrono::seconds(2)));
    // The hovered button's help is that property's help for this class.
    EXPECT_EQ(placeholder->helpContent(button->objectName()),
              KRObjectInfo::sharedInstance().propertyHelpHTML(QStringLiteral("placeholder"), QStringLiteral("JQMTextbox")));

    // Over the spot where a row's button will stand, with no control under the pointer.
    auto *value = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("value"));
    // Point (10, 10) of the value row lies inside the button's place, which spans x 4 to 19 and y
    // 3 to 18.
    QTest::mouseMove(value->view(), QPoint(10, 10));
    ASSERT_TRUE(helpButton(QStringLiteral("value")));
    EXPECT_EQ(helpButton(QStringLiteral("value"))->geometry(), QRect(4, 3, 16, 16));

    // Over one field of the geometry row: that field's button only.
    auto *geometry = row<KRPropertyEditorItemControlViewController>(*inspector, QString());
    ASSERT_TRUE(geometry);
    // Each field of the geometry row has its own button, named after the field's property and made
    // on the geometry row's view.
    QTest::mouseMove(geometry->textField(QStringLiteral("top")), QPoint(3, 3));
    ASSERT_TRUE(helpButton(QStringLiteral("top")));
    EXPECT_FALSE(helpButton(QStringLiteral("left")));
    EXPECT_EQ(helpButton(QStringLiteral("top"))->parentWidget(), geometry->view());

    // The object's own help sits at the title's right.
    auto *title = inspector->visiblePropertyEditorItems().first();
    // x 255 falls inside the object help button's place, which spans x 248 to 263 of the title
    // row.
    QTest::mouseMove(title->view(), QPoint(255, 10));
    QToolButton *objectHelp = panel->findChild<QToolButton *>(QStringLiteral("objectHelp_JQMTextbox"));
    ASSERT_TRUE(objectHelp);
    EXPECT_EQ(objectHelp->geometry(), QRect(248, 3, 16, 16));
}

TEST(KRPropertyEditorRows, TextShadowAndLineListReadAgainAfterUndo)
{
    // Sets up a label with a shadow stored in lowercase hex, and a select with four option lines
    // a, b, c and d split by encoded newlines.
    const Fixture f = open(QStringLiteral("<KRLabel id=\"l\" textShadow=\"#aaaaaa 2px 2px 2px\"/>"
                                          "<KRSelect id=\"s\">a&#10;b&#10;c&#10;d</KRSelect>"));
    const auto label = f.object(QStringLiteral("l"));
    auto inspector = inspect(label);
    auto *shadow = row<KRPropertyEditorItemTextShadowViewController>(*inspector, QStringLiteral("textShadow"));
    // With a value stored, the row opens at once.
    EXPECT_EQ(shadow->viewHeight(), 128);
    // Once the row writes, the colour comes back in uppercase: "#aaaaaa" is stored as "#AAAAAA".
    expectRoundTrip(f, label, QStringLiteral("textShadow"), QStringLiteral("#AAAAAA 3px 2px 2px"),
                    [&] { shadow->xAxisOffset()->stepBy(1); });
    // The round trip ended redone with x offset 3, so this undo goes back to 2.
    f.document->undoManager().undo();
    settle();
    EXPECT_EQ(shadow->xAxisOffset()->value(), 2);
    // The next edit starts from the undone text, not from the stale one.
    shadow->yAxisOffset()->stepBy(1);
    settle();
    EXPECT_EQ(attribute(label, QStringLiteral("textShadow")), QStringLiteral("#AAAAAA 2px 3px 2px"));
    // Clicking the default checkbox again clears the shadow and folds the row, with no settle
    // needed.
    QTest::mouseClick(shadow->defaultCheckbox(), Qt::LeftButton, {}, QPoint(8, 9));
    EXPECT_EQ(normal(attribute(label, QStringLiteral("textShadow"))), QString());
    EXPECT_EQ(shadow->viewHeight(), 20);

    const auto select = f.object(QStringLiteral("s"));
    auto selectInspector = inspect(select);
    auto *options = row<KRPropertyEditorItemMLTableViewController>(*selectInspector, QStringLiteral("options"));
    options->moveRow(0, 3);
    settle();
    EXPECT_EQ(attribute(select, QStringLiteral("options")), QStringLiteral("b\nc\na\nd"));
    // Then moves the last line to the front: b, c, a, d becomes d, b, c, a.
    options->moveRow(3, 0);
    settle();
    EXPECT_EQ(attribute(select, QStringLiteral("options")), QStringLiteral("d\nb\nc\na"));
    // Each move is one step, so two undos give back a, b, c, d, and the table reads its lines
    // again.
    f.document->undoManager().undo();
    f.document->undoManager().undo();
    settle();
    EXPECT_EQ(options->lines(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    // Drops that do not come from this table (another line list, another program) are refused.
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray());
    QDropEvent foreign(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(options->tableView()->viewport(), &foreign);
    EXPECT_EQ(options->lines().size(), 4);
    // The row grows while the table has the focus.
    EXPECT_EQ(options->viewHeight(), 67);
    selectInspector->view()->activateWindow();
    // The window must be active for setFocus to move focus, which the row height follows.
    QApplication::setActiveWindow(selectInspector->view());
    options->tableView()->setFocus();
    // Focus in the table grows the row to 150 pixels; focus on another row shrinks it back.
    EXPECT_EQ(options->viewHeight(), 150);
    row<KRPropertyEditorItemStringViewController>(*selectInspector, QStringLiteral("id"))->textField()->setFocus();
    EXPECT_EQ(options->viewHeight(), 67);

    // Two rows are selected, yet only one line goes: from a, b, c, d only "b" at row 1 is removed,
    // giving a, c, d.
    options->tableView()->item(2)->setSelected(true);
    options->tableView()->item(1)->setSelected(true);
    options->removeRow();
    settle();
    EXPECT_EQ(attribute(select, QStringLiteral("options")), QStringLiteral("a\nc\nd"));
}

TEST(KRPropertyEditorRows, ModelTextStaysInTheCLocaleUnderADecimalCommaLocale)
{
    // Keeps the current default locale so it can be put back at the end. Only EXPECT checks
    // follow, so the restore is always reached.
    const QLocale saved;
    // German uses a decimal comma, so a number formatted for the user would read "0,6".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The label has a fractional opacity and a shadow with a named colour and a fractional x
    // offset.
    const Fixture f = open(QStringLiteral("<KRLabel id=\"l\" opacity=\"0.5\" textShadow=\"red 1.5px 2px 3px\"/>"));
    const auto label = f.object(QStringLiteral("l"));
    auto inspector = inspect(label);
    auto *geometry = row<KRPropertyEditorItemControlViewController>(*inspector, QString());
    // Opacity 0.5 stepped up once is stored as "0.6", with a point.
    QTest::mouseClick(geometry->opacityStepper()->upButton(), Qt::LeftButton);
    EXPECT_EQ(attribute(label, QStringLiteral("opacity")), QStringLiteral("0.6"));
    auto *shadow = row<KRPropertyEditorItemTextShadowViewController>(*inspector, QStringLiteral("textShadow"));
    // The x offset control shows 1 for the stored 1.5.
    EXPECT_EQ(shadow->xAxisOffset()->value(), 1);
    shadow->blurRadius()->stepBy(1);
    // Writing the shadow after a blur step gives the colour as hex and the offset as 1: "red 1.5px
    // 2px 3px" becomes "#FF0000 1px 2px 4px".
    EXPECT_EQ(attribute(label, QStringLiteral("textShadow")), QStringLiteral("#FF0000 1px 2px 4px"));
    QLocale::setDefault(saved);
}

TEST(KRPropertyEditorRows, IdEditsAreValidatedAndARefusedIdIsNotStoredButExplained)
{
    // A scripted alert service collects alerts instead of showing them; it is set back to null at
    // the end.
    const auto alerts = std::make_shared<KRScriptedAlertService>();
    KRAlertService::setCurrent(alerts);
    const Fixture f = open(QStringLiteral("<KRLabel id=\"a\"/><KRLabel id=\"b\"/>"));
    const auto label = f.object(QStringLiteral("a"));
    auto inspector = inspect(label);
    auto *id = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("id"));
    // "b" is the other label's id on the same page.
    typeInto(id->textField(), QStringLiteral("b"));
    EXPECT_EQ(label->kr_id(), QStringLiteral("a"));
    // The field goes back to the stored id.
    EXPECT_EQ(id->textField()->text(), QStringLiteral("a"));
    // The user is told why, once the edit is over.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return !alerts->shownAlerts().isEmpty(); }));
    EXPECT_EQ(alerts->shownAlerts().first().messageText, QStringLiteral("Object id \"b\" already exists on page \"page1\"."));
    // A free id is taken at once, with no further alert.
    typeInto(id->textField(), QStringLiteral("c"));
    EXPECT_EQ(label->kr_id(), QStringLiteral("c"));
    settle();
    // There is still only the one alert, from the refused id.
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    KRAlertService::setCurrent(nullptr);
}

// A field's name (or its id, while it has no name) stands in the built page as written unless
// it would stop the page's libraries: only such a name is warned of, and the warning says what
// no longer finds the field, not that all goes on as before.
TEST(KRPropertyEditorRows, OnlyAFieldNameThatWouldStopThePageIsWarnedOf)
{
    const auto alerts = std::make_shared<KRScriptedAlertService>();
    KRAlertService::setCurrent(alerts);
    // The text box's name starts empty, so its id serves as the field name.
    const Fixture f = open(QStringLiteral("<JQMTextbox id=\"field\"/>"));
    const auto field = f.object(QStringLiteral("field"));
    auto inspector = inspect(field);
    auto *name = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("name"));
    auto *id = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("id"));
    ASSERT_TRUE(name && id);
    // Ordinary form member names and common words are stored as typed. The alert list is checked
    // only once, after the id edit below.
    for (const char *harmless : {"name", "title", "submit", "action", "length", "elements", "id"}) {
        typeInto(name->textField(), QString::fromLatin1(harmless));
        settle();
        EXPECT_EQ(field->value(QStringLiteral("kr_name")), QString::fromLatin1(harmless));
    }
    // Emptying the name makes the id the field name again, and "title" as the id is not warned of
    // either.
    typeInto(name->textField(), QString());
    typeInto(id->textField(), QStringLiteral("title"));
    settle();
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());
    // Each pair is a row and a name that is warned of: "parentNode" typed as the name, and
    // "nodeName" typed as the id while the name is empty. Inside the loop, row is this pair's row,
    // not the helper of the same name.
    for (const auto &[row, breaking] : {std::pair{name, "parentNode"}, std::pair{id, "nodeName"}}) {
        const QString typed = QString::fromLatin1(breaking);
        // Clears the alerts so that first() is this case's alert.
        alerts->clear();
        typeInto(row->textField(), typed);
        ASSERT_TRUE(KRTest::processEventsUntil([&] { return !alerts->shownAlerts().isEmpty(); })) << breaking;
        const KRAlert shown = alerts->shownAlerts().first();
        // The message puts curly quotes around the typed name and names the libraries it concerns.
        EXPECT_EQ(shown.messageText, QStringLiteral("The field name \u201C%1\u201D is that of a member of the page\u2019s form "
                                                    "that jQuery and jQuery Mobile rely on.").arg(typed));
        // The informative text must name the replacement name "kr-name-<typed>", a selector for
        // it, and "$(form).serialize()".
        for (const QString &said : {QStringLiteral("\u201Ckr-name-%1\u201D").arg(typed), QStringLiteral("[name=\"kr-name-%1\"]").arg(typed),
                                    QStringLiteral("$(form).serialize()")})
            EXPECT_TRUE(shown.informativeText.contains(said)) << shown.informativeText.toStdString();
        // Empties the name again so that, in the id case that follows, the id is the field name.
        typeInto(name->textField(), QString());
        settle();
    }
    KRAlertService::setCurrent(nullptr);
}

// Fields of CSS lengths store a plain number of pixels whether or not "px" was typed (the
// page gets "font-size: 20px", never "20pxpx"), keep percentages, keep line height as CSS,
// and refuse other text with a message, the stored value staying.
TEST(KRPropertyEditorRows, LengthFieldsStoreWhatThePageNeedsAndRefuseOtherText)
{
    // Collects alerts for the refused cases; the service is set back to null at the end.
    const auto alerts = std::make_shared<KRScriptedAlertService>();
    KRAlertService::setCurrent(alerts);
    // fontSize starts at 12, and each refused fontSize keeps whatever the cases before it stored.
    const Fixture f = open(QStringLiteral("<KRLabel id=\"l\" fontSize=\"12\"/>"));
    const auto label = f.object(QStringLiteral("l"));
    auto inspector = inspect(label);
    auto *geometry = row<KRPropertyEditorItemControlViewController>(*inspector, QString());
    // Width, height, top and left are fields of the geometry row rather than rows of their own.
    // Any other property is looked up as a string row.
    const auto field = [&](const QString &name) {
        auto *typed = row<KRPropertyEditorItemStringViewController>(*inspector, name);
        return typed ? typed->textField() : geometry->textField(name);
    };
    struct Case {
        const char *property;
        const char *typed;
        // A null value means the text is refused: the stored value and the field text must stay as
        // before, and an alert must come.
        const char *stored; // null: refused
    };
    // The cases run in order, each starting from what the previous one left. " 18 PX " is trimmed
    // and loses its unit in any letter case, giving "18". "big" comes after "120%", so it must
    // leave "120%". Line height keeps units and keywords as typed.
    const Case cases[] = {
        {"fontSize", "20px", "20"},      {"fontSize", " 18 PX ", "18"},  {"fontSize", "16", "16"},
        {"fontSize", "120%", "120%"},    {"fontSize", "big", nullptr},   {"fontSize", "2em", nullptr},
        {"fontSize", "", ""},            {"letterSpacing", "-1px", "-1"}, {"borderWidth", "2.5px", "2.5"},
        {"borderWidth", "2px 3px", nullptr}, {"lineHeight", "24px", "24px"}, {"lineHeight", "1.5", "1.5"},
        {"lineHeight", "normal", "normal"},  {"lineHeight", "tall", nullptr}, {"width", "100px", "100"},
        {"width", "50%", "50%"},         {"height", "wide", nullptr},   {"top", "10px", "10"},
        {"left", "-4px", "-4"},
    };
    for (const Case &c : cases) {
        const QString property = QString::fromLatin1(c.property);
        // Labels failures with the property and the typed text, such as "fontSize ← 20px".
        SCOPED_TRACE((property + QStringLiteral(" ← ") + QString::fromLatin1(c.typed)).toStdString());
        QLineEdit *edit = field(property);
        ASSERT_NE(edit, nullptr);
        // The value before typing, with a missing attribute read as empty.
        const QString before = normal(attribute(label, property));
        alerts->clear();
        typeInto(edit, QString::fromLatin1(c.typed));
        settle();
        if (c.stored) {
            EXPECT_EQ(normal(attribute(label, property)), QString::fromLatin1(c.stored));
            // The field shows the stored form, such as "20" after typing "20px".
            EXPECT_EQ(edit->text(), QString::fromLatin1(c.stored)) << "the field shows what is stored";
            EXPECT_TRUE(alerts->shownAlerts().isEmpty());
            continue;
        }
        // When the text is refused, the model and the field both keep the old value.
        EXPECT_EQ(normal(attribute(label, property)), before);
        EXPECT_EQ(edit->text(), before);
        ASSERT_TRUE(KRTest::processEventsUntil([&] { return !alerts->shownAlerts().isEmpty(); }));
        // For example, "“big” is not a valid fontSize.", with the property name as written in the
        // table.
        EXPECT_EQ(alerts->shownAlerts().first().messageText,
                  QStringLiteral("\u201C%1\u201D is not a valid %2.").arg(QString::fromLatin1(c.typed), property));
        EXPECT_FALSE(alerts->shownAlerts().first().informativeText.isEmpty());
    }
    // Sets the size back to 20 pixels to check the element built for the page.
    typeInto(field(QStringLiteral("fontSize")), QStringLiteral("20px"));
    settle();
    const auto element = label->domElement();
    ASSERT_TRUE(element);
    // The number stored without a unit gets "px" on the page: "font-size: 20px;".
    EXPECT_TRUE(element->outerHTML().contains(QStringLiteral("font-size: 20px;"))) << element->outerHTML().toStdString();
    KRAlertService::setCurrent(nullptr);
}

// --- Page links follow a renamed page everywhere, as one undo step

TEST(KRPropertyEditorRows, RenamedPageIsFollowedByEveryLinkInOneUndoStep)
{
    // page2 is linked four ways: by an attribute, a list item, the header toolbar's right button
    // and a navbar item. "other" and the second list item link to page1 and must stay unchanged.
    const Fixture f = open(QStringLiteral(
        "<JQMButton id=\"b\" gotoPage=\"page2\"/><JQMButton id=\"other\" gotoPage=\"page1\"/>"
        "<JQMListView id=\"list\">[{\"label\":\"x\",\"gotoPage\":\"page2\"},{\"label\":\"y\",\"gotoPage\":\"page1\"}]</JQMListView>"
        "<JQMHeaderToolbar id=\"bar\" rightButtonGotoPage=\"page2\" navbarItems='[{\"label\":\"n\",\"gotoPage\":\"page2\"}]'/>"));
    ASSERT_TRUE(f.object(QStringLiteral("list")));
    // Finds the page by id among the project's pages.
    std::shared_ptr<KRPage> page2;
    for (const auto &p : f.project->krPages())
        if (p->kr_id() == QLatin1String("page2"))
            page2 = p;
    auto inspector = inspect(f.object(QStringLiteral("b")));
    // Drains events so the rename below is its own undo step.
    settle();
    // Renames through setValue on the page model, not through an inspector.
    page2->setValue(QStringLiteral("kr_id"), QStringLiteral("start"));
    settle();
    EXPECT_EQ(attribute(f.object(QStringLiteral("b")), QStringLiteral("gotoPage")), QStringLiteral("start"));
    EXPECT_EQ(attribute(f.object(QStringLiteral("other")), QStringLiteral("gotoPage")), QStringLiteral("page1"));
    EXPECT_EQ(attribute(f.object(QStringLiteral("bar")), QStringLiteral("rightButtonGotoPage")), QStringLiteral("start"));
    EXPECT_TRUE(f.object(QStringLiteral("list"))->value(QStringLiteral("kr_items")).contains(QLatin1String("\"gotoPage\":\"start\"")));
    EXPECT_TRUE(f.object(QStringLiteral("list"))->value(QStringLiteral("kr_items")).contains(QLatin1String("\"gotoPage\":\"page1\"")));
    // Navbar items are JSON text; the check only looks for the new id in it.
    EXPECT_TRUE(f.object(QStringLiteral("bar"))->value(QStringLiteral("kr_navbarItems")).contains(QLatin1String("start")));
    auto *link = row<KRPropertyEditorItemPageViewController>(*inspector, QStringLiteral("gotoPage"));
    EXPECT_EQ(link->popupButton()->currentText(), QStringLiteral("start"));

    // One undo returns the id and every link.
    f.document->undoManager().undo();
    settle();
    EXPECT_EQ(page2->kr_id(), QStringLiteral("page2"));
    EXPECT_EQ(attribute(f.object(QStringLiteral("b")), QStringLiteral("gotoPage")), QStringLiteral("page2"));
    EXPECT_FALSE(f.object(QStringLiteral("bar"))->value(QStringLiteral("kr_navbarItems")).contains(QLatin1String("start")));
    // The shown button row follows the undo too.
    EXPECT_EQ(link->popupButton()->currentText(), QStringLiteral("page2"));
}

// --- Pictures

TEST(KRPropertyEditorScreens, LabelListViewAndToolbar)
{
    // Sets up a label with colour, geometry and shadow, an empty list view, and a header toolbar
    // with two navbar items, the first marked active.
    const Fixture f = open(QStringLiteral("<KRLabel id=\"label1\" color=\"#3366cc\" left=\"20\" top=\"40\" width=\"120\" "
                                          "height=\"24\" textShadow=\"#aaaaaa 2px 2px 2px\">Hello</KRLabel>"
                                          "<JQMListView id=\"list1\"/><JQMHeaderToolbar id=\"header1\" title=\"Start\" "
                                          "navbarItems='[{\"label\":\"Home\",\"gotoPage\":\"page1\",\"active\":1},"
                                          "{\"label\":\"About\",\"gotoPage\":\"page2\",\"icon\":\"info\"}]'/>"));
    for (const char *id : {"label1", "list1", "header1"}) {
        auto inspector = inspect(f.object(QLatin1String(id)));
        // Drains events so the inspector is laid out before it is grabbed.
        QCoreApplication::processEvents();
        const QImage image = inspector->view()->grab().toImage();
        // The title header's bold text sits on the background near the top left.
        bool ink = false;
        // Scans row y = 11 from x 4 to 149 for a pixel darker than grey 110, stopping at the first
        // hit.
        for (int x = 4; x < 150 && !ink; ++x)
            ink = qGray(image.pixel(x, 11)) < 110;
        EXPECT_TRUE(ink) << id;
        screenshot(inspector->view(), QStringLiteral("inspector-") + QLatin1String(id));
    }
    auto navbar = KRCachingViewController::create<KRNavbarItemEditorViewController>();
    // Sets the property name first, then the object whose value it shows.
    navbar->setPropertyName(QStringLiteral("kr_navbarItems"));
    navbar->setObject(f.object(QStringLiteral("header1")));
    navbar->view()->resize(760, 200);
    navbar->view()->show();
    QCoreApplication::processEvents();
    // Row 1 of the table is the second navbar item, "About", in the label column.
    EXPECT_EQ(navbar->tableView()->item(1, navbar->column(QStringLiteral("label")))->text(), QStringLiteral("About"));
    screenshot(navbar->view(), QStringLiteral("toolbar-navbar-editor"));
}

TEST(KRPropertyEditorRows, ContentRowsDescribeTheirTextAndOpenTheMatchingEditor)
{
    // The div's content starts with "markdown:", and the function has the body "x();".
    const Fixture f = open(QStringLiteral("<KRDiv id=\"d\">markdown:# Hi</KRDiv><JQMListView id=\"list\"/>"
                                          "<JQMFooterToolbar id=\"bar\"/><KRFunction id=\"fn\">x();</KRFunction>"));
    // A delegate that writes each request as "<kind> <id>", plus the key where one is passed, so
    // the order and keys can be compared at the end.
    struct Requests : KRPropertyEditorDelegate {
        QStringList seen;
        void propertyEditorViewEditFunction(KRPropertyEditorViewController *, const std::shared_ptr<KRFunction> &fn) override
        {
            seen << QStringLiteral("function ") + fn->kr_id();
        }
        void propertyEditorViewEditHTML(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &object,
                                        const QString &key) override
        {
            seen << QStringLiteral("html ") + object->kr_id() + QLatin1Char(' ') + key;
        }
        void propertyEditorViewEditListViewItems(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &list) override
        {
            seen << QStringLiteral("items ") + list->kr_id();
        }
        void propertyEditorViewEditNavbarItems(KRPropertyEditorViewController *, const std::shared_ptr<KRObject> &bar,
                                               const QString &key) override
        {
            seen << QStringLiteral("navbar ") + bar->kr_id() + QLatin1Char(' ') + key;
        }
    } requests;
    // Each case names an object, its content row, and the summary shown in place of the text.
    const struct {
        const char *id, *property, *shown;
    } cases[] = {{"d", "content", "(Markdown)"}, {"list", "items", "(items)"}, {"bar", "navbarItems", "(items)"},
                 {"fn", "source", "(JavaScript)"}};
    for (const auto &c : cases) {
        auto inspector = inspect(f.object(QLatin1String(c.id)));
        inspector->setDelegate(&requests);
        auto *content = row<KRPropertyEditorItemContentViewController>(*inspector, QLatin1String(c.property));
        ASSERT_TRUE(content) << c.id;
        EXPECT_EQ(content->textField()->text(), QLatin1String(c.shown));
        // Clicking the edit button is what makes the delegate call.
        QTest::mouseClick(content->editButton(), Qt::LeftButton);
    }
    // The HTML and navbar requests pass the model key with its "kr_" prefix, such as "kr_content"
    // for the row "content".
    EXPECT_EQ(requests.seen, (QStringList{QStringLiteral("html d kr_content"), QStringLiteral("items list"),
                                          QStringLiteral("navbar bar kr_navbarItems"), QStringLiteral("function fn")}));
    // Changed content is described again at once.
    auto inspector = inspect(f.object(QStringLiteral("d")));
    // HTML content replaces the markdown text, and the summary updates without settling.
    f.object(QStringLiteral("d"))->setValue(QStringLiteral("kr_content"), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(row<KRPropertyEditorItemContentViewController>(*inspector, QStringLiteral("content"))->textField()->text(),
              QStringLiteral("(HTML)"));
}

TEST(KRPropertyEditorRows, MultilineTextGrowsWhileEditedAndStoresWhenLeft)
{
    const Fixture f = open(QStringLiteral("<KRLabel id=\"l\"/>"));
    const auto label = f.object(QStringLiteral("l"));
    auto inspector = inspect(label);
    // A multiline row made by hand for the label's styleClass. As a local named row it hides the
    // helper of that name, so the helper is called with its namespace below.
    auto row = KRCachingViewController::create<KRPropertyEditorItemMultilineStringViewController>();
    row->setTargetObject(label);
    row->setPropertyName(QStringLiteral("styleClass"));
    // Parented to the inspector's view so that moving focus to the id field keeps both in the same
    // window.
    row->view()->setParent(inspector->view());
    row->view()->show();
    // The row is 26 pixels high while unfocused.
    EXPECT_EQ(row->viewHeight(), 26);
    expectRoundTrip(f, label, QStringLiteral("styleClass"), QStringLiteral("a\nb"), [&] {
        row->textView()->setFocus();
        // Focus grows the row to 125 pixels before any text changes.
        EXPECT_EQ(row->viewHeight(), 125);
        row->textView()->setPlainText(QStringLiteral("a\nb"));
        // Moving focus away is what stores the text, so the round trip sees one step.
        KRInspectorTest::row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("id"))->textField()->setFocus();
    });
    // The row is back at 26 pixels and shows the stored two lines.
    EXPECT_EQ(row->viewHeight(), 26);
    EXPECT_EQ(row->textView()->toPlainText(), QStringLiteral("a\nb"));
    // Takes the row out of the inspector's view again, so Qt does not delete it as a child when
    // that view is destroyed.
    row->view()->setParent(nullptr);
}

// An inspector shows without making the rows of its closed sections; they come in their places
// once it has been drawn (or as soon as anything asks for the rows), and then work as any other.
TEST(KRPropertyEditorLayout, ClosedSectionsRowsComeOnceDrawnAndWorkAsTheOthers)
{
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\"/>"));
    const auto button = f.object(QStringLiteral("b"));
    auto inspector = inspect(button);
    // Lists the rows made so far as "<kind> <property>", such as "String borderWidth".
    const auto made = [&] {
        QStringList names;
        for (const auto &item : inspector->madeRows())
            names << item->kindName() + QLatin1Char(' ') + item->propertyName();
        return names;
    };
    // Borders & Padding starts closed, so its rows are not made yet; Font & Text starts open, and
    // its rows are.
    EXPECT_FALSE(made().contains(QStringLiteral("String borderWidth"))) << "the closed sections wait";
    EXPECT_TRUE(made().contains(QStringLiteral("Enum fontFamily"))) << "open sections are made at once";
    // Runs the event loop until drawing has made the closed sections' rows.
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return made().contains(QStringLiteral("String borderWidth")); }))
        << "drawing the inspector brings them";
    // In the places a complete build gives them.
    EXPECT_EQ(inspector->layoutDescription().join(QLatin1Char('\n')) + QLatin1Char('\n'), layoutOf(button));

    // Starts from the first made row, then takes the header labelled "Borders & Padding".
    auto *borders = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(inspector->madeRows()[0].get());
    for (const auto &item : inspector->madeRows())
        if (auto *header = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(item.get());
            header && header->label()->text() == QLatin1String("Borders & Padding"))
            borders = header;
    // Opening the section shows rows that were made while it was closed.
    QTest::mouseClick(borders->disclosureButton(), Qt::LeftButton);
    auto *width = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("borderWidth"));
    ASSERT_TRUE(width);
    EXPECT_TRUE(width->view()->isVisibleTo(inspector->view()));
    // A row made late edits as one undo step, like any other.
    expectRoundTrip(f, button, QStringLiteral("borderWidth"), QStringLiteral("3"), [&] { typeInto(width->textField(), "3"); });

    // Asked for before any drawing, every row is there at once.
    auto fresh = KRCachingViewController::create<KRPropertyEditorViewController>();
    fresh->setObject(button);
    EXPECT_TRUE(row<KRPropertyEditorItemStringViewController>(*fresh, QStringLiteral("borderWidth")));
}

// A number's row steps it with its arrows; the row of a text has none, and its field takes
// their room.
TEST(KRPropertyEditorRows, NumberRowsStepAndTextRowsHaveTheirFieldWide)
{
    // A table with rows = 2 gives a number row ("rows") and a text row ("id").
    const Fixture f = open(QStringLiteral("<KRTable id=\"t\" rows=\"2\"/>"));
    const auto table = f.object(QStringLiteral("t"));
    auto inspector = inspect(table);
    auto *rows = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("rows"));
    auto *id = row<KRPropertyEditorItemStringViewController>(*inspector, QStringLiteral("id"));
    ASSERT_TRUE(rows && id);
    // A text row has no stepper, and its field is 134 pixels wide.
    EXPECT_FALSE(id->stepper());
    EXPECT_EQ(id->textField()->width(), 134);
    ASSERT_TRUE(rows->stepper());
    EXPECT_TRUE(rows->stepper()->isVisibleTo(rows->view()));
    // The number field ends to the left of its stepper.
    EXPECT_LT(rows->textField()->geometry().right(), rows->stepper()->geometry().left());
    // The up arrow steps 2 to 3 as one undo step.
    expectRoundTrip(f, table, QStringLiteral("rows"), QStringLiteral("3"),
                    [&] { QTest::mouseClick(rows->stepper()->upButton(), Qt::LeftButton); });
}

// The table's scroll bar looks as a plain one in the same state, also after a scroll and in
// another window's palette.
TEST(KRPropertyEditorLayout, TheScrollBarLooksAsAPlainOne)
{
    // A photo gallery has enough rows to need a scroll bar once the view is 300 by 240.
    const Fixture f = open(QStringLiteral("<KRPhotoSwipe id=\"g\">a.png</KRPhotoSwipe>"));
    auto inspector = inspect(f.object(QStringLiteral("g")));
    inspector->view()->resize(300, 240);
    // Makes and lays out all rows so the bar has a range.
    inspector->propertyEditorItems();
    QCoreApplication::processEvents();
    QScrollBar *bar = inspector->propertyTableView()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0);
    // In the same window, away from the pointer.
    QScrollBar plain(Qt::Vertical, inspector->view());
    plain.move(120, 0);
    plain.show();
    // Copies the size, range, page step, value and palette of the table's bar, then compares both
    // grabbed images pixel for pixel.
    const auto same = [&] {
        plain.resize(bar->size());
        plain.setRange(bar->minimum(), bar->maximum());
        plain.setPageStep(bar->pageStep());
        plain.setValue(bar->value());
        plain.setPalette(bar->palette());
        return bar->grab().toImage() == plain.grab().toImage();
    };
    EXPECT_TRUE(same());
    // Scrolls halfway, so the thumb moves on both bars.
    bar->setValue(bar->maximum() / 2);
    EXPECT_TRUE(same()) << "scrolled";
    // A second grab with nothing changed must still look the same.
    EXPECT_TRUE(same()) << "drawn again";
    // Both bars are disabled.
    bar->setEnabled(false);
    plain.setEnabled(false);
    EXPECT_TRUE(same()) << "disabled";
}

// A section's disclosure triangle looks as a tool button whose style sheet takes its border and
// background away, closed and open.
TEST(KRPropertyEditorLayout, TheDisclosureTriangleLooksAsABareToolButton)
{
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\"/>"));
    auto inspector = inspect(f.object(QStringLiteral("b")));
    // Collects headers whose triangle is shown; at least two are required.
    std::vector<KRPropertyEditorItemHeaderViewController *> headers;
    for (const auto &item : inspector->propertyEditorItems())
        if (auto *header = dynamic_cast<KRPropertyEditorItemHeaderViewController *>(item.get());
            header && !header->disclosureButton()->isHidden())
            headers.push_back(header);
    ASSERT_GE(headers.size(), 2u);
    for (KRPropertyEditorItemHeaderViewController *header : headers) {
        // Side by side on the header, each as the header shows it.
        QToolButton *triangle = header->disclosureButton();
        // A checkable, auto-raised tool button with no focus and a style sheet removing border and
        // background, as a child of the same header view.
        QToolButton bare(header->view());
        bare.setCheckable(true);
        bare.setAutoRaise(true);
        bare.setFocusPolicy(Qt::NoFocus);
        bare.setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        // Placed 180 pixels right of the triangle and the same size, so both grabs come from the
        // same header background.
        bare.setGeometry(triangle->geometry().translated(180, 0));
        bare.setChecked(triangle->isChecked());
        bare.setArrowType(triangle->arrowType());
        bare.show();
        // The two regions of the header must match exactly.
        EXPECT_EQ(header->view()->grab(triangle->geometry()).toImage(), header->view()->grab(bare.geometry()).toImage())
            << qPrintable(header->label()->text());
    }
}

// A row's name keeps a picture of its text: through every change of what it is drawn from, it
// looks as a plain label with the same settings does (to a step of antialiasing).
TEST(KRPropertyEditorLayout, ARowsNameLooksAsAPlainLabelThroughEveryChange)
{
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\"/>"));
    auto inspector = inspect(f.object(QStringLiteral("b")));
    inspector->view()->resize(300, 400);
    inspector->view()->show();
    // The label of the id row is the name under test.
    QLabel *name = nullptr;
    for (const auto &item : inspector->propertyEditorItems())
        if (auto *typed = dynamic_cast<KRPropertyEditorItemTypedViewController *>(item.get());
            typed && typed->propertyName() == QLatin1String("id"))
            name = typed->label();
    ASSERT_TRUE(name);
    ASSERT_FALSE(name->text().isEmpty());
    // A plain label with the same parent, so both are drawn on the same background.
    QLabel plain(name->parentWidget());
    // Copies every setting from the name to the plain label and grabs both as ARGB32. It then
    // takes the largest difference in any red, green or blue value; up to 2 passes, and a size
    // mismatch fails at once.
    const auto alike = [&] {
        plain.setText(name->text());
        plain.setFont(name->font());
        plain.setPalette(name->palette());
        plain.setAlignment(name->alignment());
        plain.setEnabled(name->isEnabled());
        plain.resize(name->size());
        const QImage a = name->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage b = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (a.size() != b.size())
            return false;
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        return worst <= 2;
    };
    // The first picture, used below to show that a text change redraws the name.
    const QImage first = name->grab().toImage();
    EXPECT_TRUE(alike());
    EXPECT_TRUE(alike()) << "drawn again";
    name->setText(QStringLiteral("identifier"));
    // The name's picture changes with its text, so a stale picture would not pass.
    EXPECT_NE(name->grab().toImage(), first);
    EXPECT_TRUE(alike()) << "new text";
    QFont font = name->font();
    font.setPixelSize(13);
    name->setFont(font);
    EXPECT_TRUE(alike()) << "larger";
    QPalette colours = name->palette();
    colours.setColor(QPalette::WindowText, Qt::red);
    name->setPalette(colours);
    EXPECT_TRUE(alike()) << "red";
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_TRUE(alike()) << "to the left";
    name->setEnabled(false);
    EXPECT_TRUE(alike()) << "disabled";
    name->resize(name->width() + 30, name->height());
    EXPECT_TRUE(alike()) << "wider";
    // Markup text is drawn the way a QLabel draws it, here in bold.
    name->setText(QStringLiteral("<b>rich</b>"));
    EXPECT_TRUE(alike()) << "rich text, drawn as a label draws it";
}

// A row's text fields and check boxes keep pictures of their frames: in every state they look
// as plain ones in the application's style do (to a step of antialiasing).
TEST(KRPropertyEditorLayout, ARowsFieldsAndCheckBoxesLookAsPlainOnes)
{
    const Fixture f = open(QStringLiteral("<JQMButton id=\"b\"/>"));
    auto inspector = inspect(f.object(QStringLiteral("b")));
    inspector->view()->resize(300, 400);
    inspector->view()->show();
    // Makes and lays out all rows before searching.
    inspector->propertyEditorItems();
    QCoreApplication::processEvents();
    QLineEdit *field = nullptr;
    QCheckBox *box = nullptr;
    // Takes the first visible line edit and check box whose style is not the application's, that
    // is, ones drawn in the rows' own style.
    for (QLineEdit *candidate : inspector->view()->findChildren<QLineEdit *>())
        if (!field && candidate->isVisible() && candidate->style() != QApplication::style())
            field = candidate;
    for (QCheckBox *candidate : inspector->view()->findChildren<QCheckBox *>())
        if (!box && candidate->isVisible() && candidate->style() != QApplication::style())
            box = candidate;
    ASSERT_TRUE(field) << "a field in the row style";
    ASSERT_TRUE(box) << "a check box in the row style";
    // Grabs both widgets as ARGB32 and allows a difference of up to 2 in any colour channel;
    // different sizes fail.
    const auto alike = [](QWidget *a, QWidget *b) {
        const QImage x = a->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage y = b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (x.size() != y.size())
            return false;
        int worst = 0;
        for (int row = 0; row < x.height(); ++row)
            for (int column = 0; column < x.width(); ++column) {
                const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        return worst <= 2;
    };
    // Plain widgets in the same parents as the row's, drawn by the application style.
    QLineEdit plainField(field->parentWidget());
    QCheckBox plainBox(box->parentWidget());
    // Copies text, font, palette, enabled state, read-only or check state, and size, then compares
    // each pair.
    const auto same = [&] {
        plainField.setText(field->text());
        plainField.setFont(field->font());
        plainField.setPalette(field->palette());
        plainField.setEnabled(field->isEnabled());
        plainField.setReadOnly(field->isReadOnly());
        plainField.resize(field->size());
        plainBox.setText(box->text());
        plainBox.setFont(box->font());
        plainBox.setPalette(box->palette());
        plainBox.setEnabled(box->isEnabled());
        plainBox.setCheckState(box->checkState());
        plainBox.resize(box->size());
        return alike(field, &plainField) && alike(box, &plainBox);
    };
    EXPECT_TRUE(same());
    EXPECT_TRUE(same()) << "drawn again";
    field->setText(QStringLiteral("123"));
    // Makes the box tristate so it can show the partial state set below.
    box->setTristate(true);
    box->setCheckState(box->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    EXPECT_TRUE(same()) << "new text, the other check state";
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(same()) << "partly checked";
    field->setReadOnly(true);
    EXPECT_TRUE(same()) << "read only";
    QPalette colours = field->palette();
    // Base is the field's background, and Window is the box's surroundings.
    colours.setColor(QPalette::Base, QColor(255, 240, 200));
    colours.setColor(QPalette::Window, QColor(200, 220, 255));
    field->setPalette(colours);
    box->setPalette(colours);
    EXPECT_TRUE(same()) << "other colours";
    field->setEnabled(false);
    box->setEnabled(false);
    EXPECT_TRUE(same()) << "disabled";
    // The sizes differ from before, so the grabs cover new frames.
    field->resize(field->width() + 25, field->height() + 4);
    box->resize(box->width() + 10, box->height());
    EXPECT_TRUE(same()) << "larger";
}

// Every way the user's text reaches a project's file, each crossed with every kind of character
// the file cannot hold as it is: the project saves, opens again, and holds each value with the
// character left out (a control), replaced by U+FFFD (the others), or, in JSON that the
// application rewrites (item lists, after a page rename or the item editor), as the escape that
// reads back as the very character. The user is told where a value changed; a paste of text the
// reader refuses says why nothing was pasted.
TEST(KRPropertyEditorRows, TextOfEveryCharacterSavesAndOpensAgain)
{
    krRegisterCompositeTestClasses();
    // A plug-in folder holding one class whose string default mixes letters with two C0 controls
    // and two noncharacters, written as JSON escapes: a, U+0001, b, U+000B, c, U+FFFE, d, U+FFFF,
    // e.
    const QString folder = KRTest::makeTempDir(QStringLiteral("defaults-plugin"));
    QDir().mkpath(folder + QStringLiteral("/Defaults.krplugin"));
    KRTest::writeFile(folder + QStringLiteral("/Defaults.krplugin/krplugin.json"),
                      R"({"classes":[{"className":"KRTextDefaults","superClass":"KRPlugin","properties":[
                          {"propertyName":"caption","propertyType":"string","defaultValue":"a\u0001b\u000bc\ufffed\uffffe"}]}]})");
    KRPluginLoader loader;
    loader.loadPluginsInDirectory(folder);
    // Exactly one class must load; otherwise the loader's problems are printed.
    ASSERT_EQ(loader.loadedClasses(), QStringList{QStringLiteral("KRTextDefaults")}) << loader.problems().join(u'\n').toStdString();

    // Code units that XML 1.0 cannot carry as characters: two C0 controls, the noncharacters
    // U+FFFE and U+FFFF, and a lone high and a lone low surrogate.
    const QList<char16_t> unstorable{0x0001, 0x000B, 0xFFFE, 0xFFFF, 0xD800, 0xDC00};
    for (const char16_t unit : unstorable) {
        const QChar c(unit);
        // Four lowercase hex digits, such as "000b" for 0x000B. They are used in the JSON escape
        // and, uppercased, in the expected paste error.
        const QString hex = QStringLiteral("%1").arg(int(unit), 4, 16, QLatin1Char('0'));
        SCOPED_TRACE(hex.toStdString());
        // The item list holds the character as the six-character escape a user can type.
        const Fixture f = open(QStringLiteral(
            "<KRLabel id=\"tip\">Tip: 0.00</KRLabel><KRFunction id=\"compute\" serverFunction=\"No\" arguments=\"\"/>"
            "<JQMListView id=\"list\">[{\"label\":\"Forms \\u%1\",\"gotoPage\":\"page2\"}]</JQMListView>"
            "<JQMHeaderToolbar id=\"bar\" navbarItems='[{\"label\":\"Home\",\"gotoPage\":\"page2\"}]'/>").arg(hex));
        ASSERT_TRUE(f.page);
        QStringList told;
        // Collects the message of every replacement notice for this document; the token is kept
        // for the whole iteration.
        const KRObservationToken telling = KRNotificationCenter::defaultCenter().addObserver(
            KRDocumentDidReplaceCharactersNotification, f.document->identity(),
            [&told](const KRNotification &n) { told << n.userInfo.value(QStringLiteral("message")).toString(); });
        const QString typed = QStringLiteral("Tip ") + c + QStringLiteral(" due");
        const auto tip = f.object(QStringLiteral("tip"));
        // Four writes, each with the character in the middle of the value, each expected to bring
        // one notice.
        tip->setValue(QStringLiteral("kr_value"), typed);                              // element text
        tip->setValue(QStringLiteral("kr_fontSize"), QStringLiteral("2") + c + QStringLiteral("0px")); // attribute
        f.page->setValue(QStringLiteral("kr_title"), QStringLiteral("Page ") + c);    // page title
        f.object(QStringLiteral("compute"))->setValue(QStringLiteral("kr_source"), QStringLiteral("var a = '") + c + QStringLiteral("';"));
        EXPECT_EQ(told.size(), 4);
        // The first notice names the property without its "kr_" prefix, then the class, the id and
        // the page.
        EXPECT_TRUE(told.value(0).contains(QStringLiteral("\u201Cvalue\u201D of the KRLabel \u201Ctip\u201D on the page \u201Cpage1\u201D")))
            << told.value(0).toStdString();
        // The objects hold, and the inspector shows, what the file will.
        const QString kept = unit < 0x20 ? QString() : QString(QChar(QChar::ReplacementCharacter));
        EXPECT_EQ(tip->value(QStringLiteral("kr_value")), QStringLiteral("Tip ") + kept + QStringLiteral(" due"));
        EXPECT_EQ(f.page->value(QStringLiteral("kr_title")), QStringLiteral("Page ") + kept);
        {
            // A short-lived inspector, none of whose fields may show the raw character.
            const auto shown = inspect(tip);
            shown->propertyEditorItems();
            for (const QLineEdit *field : shown->view()->findChildren<QLineEdit *>())
                EXPECT_FALSE(field->text().contains(c)) << field->text().toStdString();
        }
        // JSON the application writes keeps the character as its escape: an include list, and a
        // per-device value, which keeps half of a surrogate pair as U+FFFD only (the user told).
        const bool half = QChar::isSurrogate(unit);
        f.project->setJavascriptIncludes({QStringLiteral("a") + c + QStringLiteral(".js")});
        // After reopening, the background image is read as a JSON object with an "iPhone" entry.
        f.project->setAutoAdjustObjects(true);
        f.page->setValue(QStringLiteral("kr_backgroundImage"), QStringLiteral("bg") + c + QStringLiteral(".png"));
        // Only a lone surrogate brings a fifth notice.
        EXPECT_EQ(told.size(), half ? 5 : 4);
        // The page the list and the bar go to is renamed: both item lists are written anew.
        for (const auto &page : f.project->krPages())
            if (page->kr_id() == QLatin1String("page2"))
                page->setValue(QStringLiteral("kr_id"), QStringLiteral("start"));
        // The item editor stores what the user typed into an item.
        auto editor = KRCachingViewController::create<KRNavbarItemEditorViewController>();
        editor->setPropertyName(QStringLiteral("kr_navbarItems"));
        editor->setObject(f.object(QStringLiteral("bar")));
        // Sets item 0's label the way the item editor does when the user types it.
        editor->setObjectValue(0, QStringLiteral("label"), QStringLiteral("Home ") + c);
        // A plug-in's default, and a copy of the label pasted.
        ASSERT_TRUE(f.page->createNewObject(QStringLiteral("KRTextDefaults"), 10, 10, QStringLiteral("defaults")));
        // Copies and pastes the tip label, giving a second label with the same text.
        f.page->pasteboardCopyObjects({tip});
        ASSERT_EQ(f.page->pasteObjects().size(), 1);
        // Text of the character itself, pasted from elsewhere, is refused, saying why.
        auto alerts = std::make_shared<KRScriptedAlertService>();
        // setCurrent returns the service it replaces, which is put back right after the paste.
        const auto previous = KRAlertService::setCurrent(alerts);
        // Raw text with the character inside an element, as another program could put it on the
        // pasteboard.
        KRPasteboard::generalPasteboard().setString(
            KRObjectPboardType, QStringLiteral("<objects><KRLabel id=\"raw\">a") + c + QStringLiteral("</KRLabel></objects>"));
        // The reader refuses the text, and nothing is pasted.
        EXPECT_TRUE(f.page->pasteObjects().isEmpty());
        KRAlertService::setCurrent(previous);
        ASSERT_EQ(alerts->shownAlerts().size(), 1);
        EXPECT_EQ(alerts->shownAlerts().at(0).messageText, QStringLiteral("The objects could not be pasted."));
        EXPECT_TRUE(alerts->shownAlerts().at(0).informativeText.contains(QStringLiteral("U+%1 on line 1").arg(hex.toUpper())))
            << alerts->shownAlerts().at(0).informativeText.toStdString();

        // Copied text that declares an encoding is the characters it is, decoded once.
        KRPasteboard::generalPasteboard().setString(
            KRObjectPboardType, QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                               "<objects><KRLabel id=\"latin\">caf\u00E9</KRLabel></objects>"));
        // The declared ISO-8859-1 is applied to text that is already Unicode, so "café" must
        // arrive as four characters, not decoded a second time.
        const QList<std::shared_ptr<KRObject>> latin = f.page->pasteObjects();
        ASSERT_EQ(latin.size(), 1);
        EXPECT_EQ(latin.first()->value(QStringLiteral("kr_value")), QStringLiteral("caf\u00E9"));

        // Saves to a fresh temporary package and opens it again from disk.
        const QString saved = KRTest::makeTempDir(QStringLiteral("unstorable")) + QStringLiteral("/Text.krproj");
        ASSERT_TRUE(f.document->saveToPackage(saved).ok());
        const KRResult<std::shared_ptr<KRDocument>> reopened = KRDocument::openPackage(saved);
        ASSERT_TRUE(reopened.ok()) << reopened.error().message().toStdString();
        const KRXMLDocument xml = reopened.value()->xmlDocument();
        // Returns the first node's string value for an XPath, or an empty string when nothing
        // matches.
        const auto first = [&xml](const QString &path) {
            const QList<KRXMLNode> nodes = xml.nodesForXPath(path);
            return nodes.isEmpty() ? QString() : nodes.first().stringValue();
        };
        EXPECT_EQ(first(QStringLiteral("//KRLabel[@id='tip']")), QStringLiteral("Tip ") + kept + QStringLiteral(" due"));
        EXPECT_EQ(first(QStringLiteral("//KRLabel[@id='tip']/@fontSize")), QStringLiteral("2") + kept + QStringLiteral("0px"));
        EXPECT_EQ(first(QStringLiteral("//KRPage[@id='page1']/@title")), QStringLiteral("Page ") + kept);
        EXPECT_EQ(first(QStringLiteral("//KRFunction[@id='compute']")), QStringLiteral("var a = '") + kept + QStringLiteral("';"));
        // The pasted copy of tip, that is, any KRLabel other than tip and latin, since the raw
        // paste was refused.
        EXPECT_EQ(first(QStringLiteral("//KRLabel[@id!='tip' and @id!='latin']")), QStringLiteral("Tip ") + kept + QStringLiteral(" due"));
        EXPECT_EQ(first(QStringLiteral("//KRTextDefaults/@caption")), QStringLiteral("abc\uFFFDd\uFFFDe"));
        // JSON keeps the very character, as its escape.
        const auto items = [&](const QString &path) {
            const KRResult<QJsonDocument> json = KRJSONSerialization::readDocument(first(path).toUtf8());
            return json ? json.value().array().at(0).toObject() : QJsonObject();
        };
        // The page rename rewrote the list's text, yet its label comes back as the very character.
        EXPECT_EQ(items(QStringLiteral("//JQMListView")).value(QStringLiteral("label")).toString(), QStringLiteral("Forms ") + c);
        // The rename reached the list's gotoPage.
        EXPECT_EQ(items(QStringLiteral("//JQMListView")).value(QStringLiteral("gotoPage")).toString(), QStringLiteral("start"));
        EXPECT_EQ(items(QStringLiteral("//JQMHeaderToolbar/@navbarItems")).value(QStringLiteral("label")).toString(), QStringLiteral("Home ") + c);
        const KRResult<QJsonDocument> includes = KRJSONSerialization::readDocument(first(QStringLiteral("//KRProject/@javascriptIncludes")).toUtf8());
        EXPECT_EQ(includes ? includes.value().array().at(0).toString() : QString(), QStringLiteral("a") + c + QStringLiteral(".js"));
        const KRResult<QJsonDocument> perDevice = KRJSONSerialization::readDocument(first(QStringLiteral("//KRPage[@id='page1']/@backgroundImage")).toUtf8());
        // For lone surrogates the per-device value holds U+FFFD; for the other units it holds the
        // character itself.
        EXPECT_EQ(perDevice ? perDevice.value().object().value(QStringLiteral("iPhone")).toString() : QString(),
                  QStringLiteral("bg") + (half ? QChar(QChar::ReplacementCharacter) : c) + QStringLiteral(".png"));
    }

    // Characters a file holds as they are stay exactly as given, at the start of a value too
    // (U+FEFF there is no byte-order mark), and nobody is told of a change: a pair of surrogates,
    // NEL, LINE SEPARATOR, a noncharacter.
    for (const QString &legal : {QStringLiteral("\U0001F600"), QStringLiteral("\u0085"), QStringLiteral("\u2028"),
                                 QStringLiteral("\uFDD0"), QStringLiteral("\uFEFF")}) {
        // Labels failures by code point in hex, such as "1f600" for the emoji stored as a
        // surrogate pair.
        SCOPED_TRACE(QString::number(legal.toUcs4().value(0), 16).toStdString());
        const Fixture f = open(QStringLiteral("<KRLabel id=\"tip\">Tip</KRLabel>"));
        ASSERT_TRUE(f.page);
        // Counts the notices; none may come.
        int told = 0;
        const KRObservationToken telling = KRNotificationCenter::defaultCenter().addObserver(
            KRDocumentDidReplaceCharactersNotification, f.document->identity(), [&told](const KRNotification &) { ++told; });
        const auto tip = f.object(QStringLiteral("tip"));
        // Each value starts with the character, which also covers U+FEFF at the very start of
        // text.
        tip->setValue(QStringLiteral("kr_value"), legal + QStringLiteral(" due"));
        tip->setValue(QStringLiteral("kr_fontSize"), legal + QStringLiteral("20px"));
        f.page->setValue(QStringLiteral("kr_title"), legal + QStringLiteral("Page"));
        // Here the project's CSS includes carry the character.
        f.project->setCssIncludes({legal + QStringLiteral(".css")});
        f.project->setAutoAdjustObjects(true);
        f.page->setValue(QStringLiteral("kr_backgroundImage"), legal + QStringLiteral("bg.png"));
        EXPECT_EQ(told, 0);
        EXPECT_EQ(tip->value(QStringLiteral("kr_value")), legal + QStringLiteral(" due"));
        const QString saved = KRTest::makeTempDir(QStringLiteral("storable")) + QStringLiteral("/Text.krproj");
        ASSERT_TRUE(f.document->saveToPackage(saved).ok());
        const KRResult<std::shared_ptr<KRDocument>> reopened = KRDocument::openPackage(saved);
        ASSERT_TRUE(reopened.ok()) << reopened.error().message().toStdString();
        // Reads the reopened document through a project model, so values are compared as the model
        // gives them.
        const KRResult<std::shared_ptr<KRProject>> project = KRProject::create(reopened.value(), true);
        ASSERT_TRUE(project.ok());
        const auto page = project.value()->pageForID(QStringLiteral("page1"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->objectForID(QStringLiteral("tip"))->value(QStringLiteral("kr_value")), legal + QStringLiteral(" due"));
        EXPECT_EQ(page->objectForID(QStringLiteral("tip"))->value(QStringLiteral("kr_fontSize")), legal + QStringLiteral("20px"));
        EXPECT_EQ(page->value(QStringLiteral("kr_title")), legal + QStringLiteral("Page"));
        EXPECT_EQ(page->value(QStringLiteral("kr_backgroundImage")), legal + QStringLiteral("bg.png"));
        // All five kinds come back unchanged. This includes U+FDD0, a noncharacter that XML 1.0
        // allows, unlike U+FFFE.
        EXPECT_EQ(project.value()->cssIncludes(), QStringList{legal + QStringLiteral(".css")});
    }
}
