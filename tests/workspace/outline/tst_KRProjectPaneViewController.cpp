// The project outline driven through its source list: groups and badges, selection routing,
// in-place renames with their guards, deletion with undo, menus, drops and drags.

#include "../KRWorkspaceProjectTest.h"
#include "../../model/KRModelTestFixtures.h"
#include "../../model/KRPageTestSupport.h"
#include "../../model/KRWebFolderTestSupport.h"

#include <KRTestSupport.h>
#include <KRWidgetTestSupport.h>

#include <builder/KRProjectSyntaxCheck.h>
#include <ui/KRUIColors.h>
#include <model/KRFunction.h>
#include <model/KRGeneratedFileList.h>
#include <model/KRProjectResource.h>
#include <model/KRWebFolder.h>
#include <platform/foundation/KRNotificationCenter.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUndoManager.h>
#include <widgets/sourcelist/SLSourceList.h>
#include <workspace/outline/KRProjectPaneDataSource.h>
#include <workspace/outline/KRProjectPaneViewController.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The project window as the outline sees it.
class RecordingWindow : public KRProjectPaneDelegate
{
public:
    // Each delegate call is stored as a short string in calls, such as "select alpha", so tests
    // compare the whole sequence against an expected list and can see a routing that should not
    // have happened.
    void projectPaneDidSelectPage(KRProjectPaneViewController *, const std::shared_ptr<KRPage> &page) override
    {
        calls.append(QStringLiteral("select ") + page->kr_id());
    }
    // This records the request and then really deletes the page through its project, so the row
    // leaves the outline and undo can bring it back, as the Delete-key test checks.
    void projectPaneDeletePage(KRProjectPaneViewController *, const std::shared_ptr<KRPage> &page) override
    {
        calls.append(QStringLiteral("delete ") + page->kr_id());
        page->project()->deletePage(page);
    }
    // The answer comes only from openPaths, matched by full path. A test marks a resource as open
    // in a tab by adding its path there, which makes selecting it route an edit and makes rename
    // and delete refuse.
    bool projectPaneResourceIsOpenInTab(KRProjectPaneViewController *, const std::shared_ptr<KRProjectResource> &resource) override
    {
        return openPaths.contains(resource->fullPath());
    }
    void projectPaneEditResource(KRProjectPaneViewController *, const std::shared_ptr<KRProjectResource> &resource) override
    {
        calls.append(QStringLiteral("edit ") + resource->name());
    }
    void showSyntaxErrorsForProjectPane(KRProjectPaneViewController *) override { calls.append(QStringLiteral("errors")); }
    void projectSettingsAction(KRProjectPaneViewController *, QWidget *) override { calls.append(QStringLiteral("settings")); }

    QStringList calls;
    QStringList openPaths;
};

// The fixture opens a project with four pages and a small web folder, then builds a shown outline
// on it. Each test reaches the rows through the source list held in list.
class ProjectOutline : public KRWorkspaceProjectTest
{
protected:
    void SetUp() override
    {
        // Only page2 has an object, the function onShow; setSyntaxErrors puts its findings there.
        // The expected order Zeta, alpha, page10, page2 shows that ids sort character by
        // character: capitals come before small letters, and page10 comes before page2.
        openProject(QStringLiteral("<KRPage id=\"page2\"><KRContents><KRFunction id=\"onShow\">var a</KRFunction>"
                                   "</KRContents></KRPage><KRPage id=\"alpha\"/><KRPage id=\"page10\"/><KRPage id=\"Zeta\"/>"));
        // If openProject failed fatally, project and web are unusable, so the set-up stops here
        // rather than writing into them.
        if (HasFatalFailure())
            return;
        // There are two style sheets with the theme's content so that two theme badges appear. The
        // folder img holds one file to show nesting, and the folder empty is the target that a
        // drop refuses.
        KRTest::writeFile(web + "/style.css", KRWebFolderTest::themeCSS);
        KRTest::writeFile(web + "/other.css", KRWebFolderTest::themeCSS);
        KRTest::writeFile(web + "/app.js", "var x = 1;\n");
        QDir().mkpath(web + "/img");
        KRTest::writeFile(web + "/img/a.png", "png");
        QDir().mkpath(web + "/empty");
        project->setDefaultTheme(QStringLiteral("style"));
        // The files were written after the project opened, so the resources are re-read for the
        // outline to list them.
        project->reloadResources();

        // The pane's delegate is the fixture's window. That window is declared before pane, so it
        // outlives it.
        pane = KRCachingViewController::create<KRProjectPaneViewController>();
        pane->setDelegate(&window);
        pane->didOpenProject(project);
        // The outline is given a size and shown so that rows have on-screen places for the clicks,
        // context menus and rendering the tests perform.
        pane->view()->resize(240, 420);
        pane->view()->show();
        // The pane owns this source list. The pointer is valid only while pane lives.
        list = pane->sourceList();
    }
    void TearDown() override
    {
        // The pane goes first, so the outline lets go of the project before the base class's
        // teardown runs.
        pane.reset();
        KRWorkspaceProjectTest::TearDown();
    }

    // The outline as shown, folders opened: one entry per row, indented by level, with its
    // badge; rows joined by "|".
    QString rows() const
    {
        // Every folder is expanded so nested files get rows. An entry at level 2 reads "
        // a.png", four spaces for its two levels.
        list->expandAll();
        QStringList shown;
        for (int row = 0; row < list->numberOfRows(); ++row) {
            const SLItem item = list->itemAtRow(row);
            // Group headers such as PAGES are at level 0 and have no indent. A page or top-level
            // resource is at level 1 and gets two spaces.
            QString text = QString(list->levelForRow(row) * 2, QLatin1Char(' '))
                           + pane->dataSource()->objectValue(list, item).toString();
            if (list->itemHasBadge(item))
                text += QStringLiteral(" [") + list->badgeStringForItem(item) + QLatin1Char(']');
            shown.append(text);
        }
        return shown.join(QLatin1Char('|'));
    }
    // The resource rows expected, in the order of the project's list.
    QString resourceRows() const
    {
        // The expected rows are built from the project's own resource list. Only one level of
        // contents is added, which is enough for this fixture, whose deepest file is img/a.png.
        QStringList shown;
        for (const auto &item : project->resources()) {
            QString text = "  " + item->name();
            // The badges are fixed by name: the default theme style.css shows T with a tick, and
            // the other sheet shows only T.
            if (item->name() == "style.css")
                text += " [T\u2713]";
            else if (item->name() == "other.css")
                text += " [T]";
            shown.append(text);
            for (const auto &inside : item->contents())
                shown.append("    " + inside->name());
        }
        return shown.join(QLatin1Char('|'));
    }
    // This returns the first row with that label, or -1 when no row has it; tests use -1 to prove
    // a row is gone.
    int rowOf(const QString &label) const
    {
        list->expandAll();
        for (int row = 0; row < list->numberOfRows(); ++row) {
            if (pane->dataSource()->objectValue(list, list->itemAtRow(row)).toString() == label)
                return row;
        }
        return -1;
    }
    // Types the text into the row's in-place editor and commits it with Return.
    void rename(const QString &label, const QString &text)
    {
        // An ASSERT failing inside this helper only leaves the helper, and the test itself goes
        // on.
        const QModelIndex index = list->indexAtRow(rowOf(label));
        ASSERT_TRUE(index.isValid()) << label.toStdString();
        list->edit(index);
        QLineEdit *editor = nullptr;
        // The last visible line editor in the viewport is taken as the one just opened, so editors
        // that are hidden do not count.
        for (QLineEdit *candidate : list->viewport()->findChildren<QLineEdit *>()) {
            if (candidate->isVisible())
                editor = candidate;
        }
        ASSERT_TRUE(editor) << "no in-place editor for " << label.toStdString();
        // The old text is cleared first, so typing an empty string commits an empty name.
        editor->selectAll();
        editor->del();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor commits on a queued call; a refused name reloads the outline after it.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QMenu *rightClick(const QString &label)
    {
        // The event is sent at the centre of the row with the mouse as its reason, in both
        // viewport and global coordinates.
        const QPoint at = list->visualRect(list->indexAtRow(rowOf(label))).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        // This is the menu the pane built last. A later test compares this pointer to prove that
        // no new menu was made.
        return pane->contextMenu();
    }
    void setSyntaxErrors(const QList<QVariantMap> &errors)
    {
        // The cast to KRFunction gives null for any other object type. In this fixture onShow is
        // always a KRFunction.
        auto function = std::dynamic_pointer_cast<KRFunction>(project->pageForID("page2")->kr_objects().value("onShow"));
        function->setSyntaxErrors(errors);
        // The notification a finished check would send is posted with the document's identity. The
        // outline reacts to it, so it stops updating once it has let go of the model.
        KRNotificationCenter::defaultCenter().post(KRDidPerformSyntaxCheckDocumentNotification, document->identity());
    }

    RecordingWindow window;
    std::unique_ptr<KRProjectPaneViewController> pane;
    // This points to the pane's source list and does not own it.
    SLSourceList *list = nullptr;
};

// This is a single finding. Passing it twice gives the badge 2, so the count is per finding, not
// per distinct finding.
const QVariantMap missingSemicolon{{"line", 3}, {"character", 6}, {"reason", "Missing semicolon."}};

} // namespace

TEST_F(ProjectOutline, ShowsGroupsInOrderWithSortedPagesThemeBadgesAndTheSyntaxErrorGroupOnlyWhileThereAreErrors)
{
    // The trailing "|" lets the next group's header be appended directly.
    const QString pages = "PAGES|  Zeta|  alpha|  page10|  page2|";
    const QString plain = pages + "RESOURCES|" + resourceRows();
    // This checks that the expected string really covers the nested rows, so an empty resourceRows
    // cannot pass by matching an empty outline.
    EXPECT_TRUE(plain.contains("  img|    a.png|")) << plain.toStdString();
    EXPECT_EQ(rows(), plain);

    // The error group sits between PAGES and RESOURCES, with one child whose badge is the number
    // of findings.
    setSyntaxErrors({missingSemicolon, missingSemicolon});
    EXPECT_EQ(rows(), pages + "SYNTAX ERRORS|  JavaScript Syntax Errors [2]|RESOURCES|" + resourceRows());
    // The header's settings button reaches the window.
    pane->projectSettingsButton()->click();
    EXPECT_EQ(window.calls.takeLast(), "settings");
    KRTest::saveScreenshot(*pane->view(), "outline", "project-outline.png");
    // The count sits on the bright error colour (half transparent over the list).
    const QImage image = KRTest::renderWidget(*list->viewport());
    const QRectF badge = list->badgeRectAtRow(rowOf("JavaScript Syntax Errors"));
    // The pixel is taken just inside the badge's left edge, at its middle height.
    const QColor drawn = image.pixel(int(badge.left()) + 3, int(badge.center().y()));
    const QColor error = KRUIColors::brightSyntaxErrorBackgroundColor();
    const QColor base = list->palette().color(QPalette::Base);
    // This blends by the colour's alpha. With alpha 0.5, error red 200 and base red 255, the
    // result is int(100 + 127.5) = 227. A tolerance of 2 covers rounding.
    const auto blend = [&](int over, int under) { return int(over * error.alphaF() + under * (1 - error.alphaF())); };
    EXPECT_NEAR(drawn.red(), blend(error.red(), base.red()), 2);
    EXPECT_NEAR(drawn.green(), blend(error.green(), base.green()), 2);
    EXPECT_NEAR(drawn.blue(), blend(error.blue(), base.blue()), 2);

    // A later check with errors changes only the count; one without removes the group.
    setSyntaxErrors({missingSemicolon});
    EXPECT_EQ(rows(), pages + "SYNTAX ERRORS|  JavaScript Syntax Errors [1]|RESOURCES|" + resourceRows());
    setSyntaxErrors({});
    EXPECT_EQ(rows(), plain);

    // Deleting the function with the findings removes the group; undoing that brings it back.
    setSyntaxErrors({missingSemicolon});
    QCoreApplication::processEvents(); // the deletion is an undo step of its own
    const auto page2 = project->pageForID("page2");
    // Removing the function removes its findings from the outline, even without a new syntax
    // check.
    page2->deleteObjects({page2->kr_objects().value("onShow")});
    EXPECT_EQ(rows(), plain);
    QCoreApplication::processEvents();
    // Undo brings back the same function with its findings still set, so the group returns with
    // the count 1 and no new check.
    document->undoManager().undo();
    EXPECT_EQ(rows(), pages + "SYNTAX ERRORS|  JavaScript Syntax Errors [1]|RESOURCES|" + resourceRows());
    setSyntaxErrors({});

    // Changing the default theme moves the tick.
    project->setDefaultTheme(QStringLiteral("other"));
    // This is a substring match on each line, since only the two badges are checked.
    EXPECT_TRUE(rows().contains("|  other.css [T\u2713]"));
    EXPECT_TRUE(rows().contains("|  style.css [T]"));
}

// The outline leaves out what the build's list names at every depth, and shows every file of
// the user's, so that a refusal's "rename or move that file" can be done there: a file that only
// carries the build's mark, and a built page edited since (its mark stays).
TEST_F(ProjectOutline, HidesTheBuildsFilesAtEveryDepth)
{
    if (!KRWebFolderTest::marksWork(web))
        GTEST_SKIP() << "the file system refuses user extended attributes";
    const QString mark = QString::fromLatin1(KRProjectResource::GeneratedFileMark);
    // The local list shadows the fixture's source list inside this test only. rowOf still uses the
    // fixture's member.
    KRGeneratedFileList list;
    // All five files carry the build's mark, and all but marked.js are entered in the build's
    // list. Only img/staged.js is entered with its last field true.
    for (const char *name : {"built.js", "img/built.js", "img/staged.js", "edited.html", "marked.js"}) {
        const QString path = web + QLatin1Char('/') + QLatin1String(name);
        KRTest::writeFile(path, "x");
        KRFileManager::setExtendedAttributeOfItemAtPath(path, mark, "true");
        if (QLatin1String(name) != QLatin1String("marked.js"))
            list.files.append({QLatin1String(name), 1, KRGeneratedFileList::modifiedMSecs(path), KRGeneratedFileList::digestOfFile(path),
                               QLatin1String(name) == QLatin1String("img/staged.js")});
    }
    // The folder img is added as staged, on top of the per-file entries.
    list.addStaged(QStringLiteral("img"));
    ASSERT_TRUE(list.write(web).ok());
    // The file is rewritten after the list recorded its time and digest, so it no longer matches
    // its entry. It must be shown, though it is still listed and marked.
    KRTest::writeFile(web + "/edited.html", "edited by hand");
    project->reloadResources();
    // These are the two listed files that are still unchanged, one at the top and one inside img.
    EXPECT_EQ(rowOf("built.js"), -1);
    EXPECT_EQ(rowOf("staged.js"), -1);
    EXPECT_NE(rowOf("a.png"), -1);
    EXPECT_NE(rowOf("edited.html"), -1);
    // The mark alone, without an entry in the list, does not hide a file.
    EXPECT_NE(rowOf("marked.js"), -1);
}

TEST_F(ProjectOutline, RoutesSingleSelectionsAndDoubleClicksToTheWindow)
{
    list->selectRowIndexes({rowOf("alpha")}, false);
    EXPECT_EQ(window.calls, QStringList{"select alpha"});

    // A closed resource opens only on a double click; an open one comes forward on selection.
    window.calls.clear();
    // A closed resource routes nothing on selection alone.
    list->selectRowIndexes({rowOf("app.js")}, false);
    EXPECT_TRUE(window.calls.isEmpty());
    window.openPaths = {resource("style.css")->fullPath()};
    window.calls.clear();
    list->selectRowIndexes({rowOf("style.css")}, false);
    EXPECT_EQ(window.calls, QStringList{"edit style.css"});

    // Several rows selected route nothing.
    window.calls.clear();
    // More than one row is selected, so nothing is sent to the window.
    list->selectRowIndexes({rowOf("alpha"), rowOf("page10")}, false);
    EXPECT_TRUE(window.calls.isEmpty());

    setSyntaxErrors({missingSemicolon});
    pane->selectSyntaxErrorItem();
    EXPECT_EQ(window.calls, QStringList{"errors"});

    // A page made elsewhere is selected, which shows its tab.
    window.calls.clear();
    const auto made = project->createNewPage();
    // The new page becomes the only selected row and the window is asked to show it.
    EXPECT_EQ(list->selectedRowIndexes(), QList<int>{rowOf(made->kr_id())});
    EXPECT_EQ(window.calls, QStringList{"select " + made->kr_id()});

    // A plain click on the row that is selected already chooses it again: the window shows
    // the page (and inspects it), an open file comes forward, the errors show. A click with
    // Ctrl held is none.
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
        // The click lands at the centre of the row's visual rect in viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(list->indexAtRow(row)).center());
    };
    list->selectRowIndexes({rowOf("alpha")}, false);
    window.calls.clear();
    clickRow(rowOf("alpha"));
    EXPECT_EQ(window.calls, QStringList{"select alpha"});
    list->selectRowIndexes({rowOf("style.css")}, false);
    window.calls.clear();
    clickRow(rowOf("style.css"));
    EXPECT_EQ(window.calls, QStringList{"edit style.css"});
    pane->selectSyntaxErrorItem();
    window.calls.clear();
    // The error entry has no fixed label of its own, so its row is found from the data source's
    // item.
    clickRow(list->rowForItem(pane->dataSource()->syntaxErrorsDataSourceItem()));
    EXPECT_EQ(window.calls, QStringList{"errors"});
    list->selectRowIndexes({rowOf("alpha")}, false);
    window.calls.clear();
    // A Ctrl click on the selected row is a selection gesture and sends nothing.
    clickRow(rowOf("alpha"), Qt::ControlModifier);
    EXPECT_TRUE(window.calls.isEmpty()) << window.calls.join(", ").toStdString();

    window.calls.clear();
    const QPoint appRow = list->visualRect(list->indexAtRow(rowOf("app.js"))).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, appRow);
    // The first click selects a closed file and so routes nothing. Only the double click opens it,
    // giving exactly one edit.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, appRow);
    EXPECT_EQ(window.calls, QStringList{"edit app.js"});
}

TEST_F(ProjectOutline, RenamesPagesInPlaceAndRefusesInvalidIDs)
{
    // Committing the unchanged name is not a rename and raises no alert.
    rename("alpha", "alpha");
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());

    rename("alpha", "page10");
    // The clash with an existing page id is refused with one alert. The page keeps its id and its
    // row.
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_TRUE(project->pageForID("alpha"));
    EXPECT_NE(rowOf("alpha"), -1);

    rename("alpha", "beta");
    EXPECT_TRUE(project->pageForID("beta"));
    // The renamed page takes beta's place in the order. Beta happens to sort where alpha did.
    EXPECT_TRUE(rows().startsWith("PAGES|  Zeta|  beta|  page10|  page2|"));
    document->undoManager().undo();
    EXPECT_TRUE(project->pageForID("alpha"));
    EXPECT_NE(rowOf("alpha"), -1);

    // A renamed page moves to its place in the order at once, here and when renamed elsewhere
    // (the inspector), and back with undo; it stays selected.
    rename("alpha", "page3");
    // page3 sorts after page2 under the character-by-character order.
    EXPECT_TRUE(rows().startsWith("PAGES|  Zeta|  page10|  page2|  page3|RESOURCES|")) << rows().toStdString();
    list->selectRowIndexes({rowOf("page3")}, false);
    // This renames through the page's value, as another editor would. The outline re-sorts: Aa
    // comes first because A comes before Z.
    project->pageForID("page3")->setValue(QStringLiteral("kr_id"), QStringLiteral("Aa"));
    EXPECT_TRUE(rows().startsWith("PAGES|  Aa|  Zeta|  page10|  page2|RESOURCES|")) << rows().toStdString();
    // Selection follows the page to its new row.
    EXPECT_EQ(list->selectedRowIndexes(), QList<int>{rowOf("Aa")});
    document->undoManager().undo();
    EXPECT_TRUE(rows().startsWith("PAGES|  Zeta|  page10|  page2|  page3|RESOURCES|")) << rows().toStdString();
}

TEST_F(ProjectOutline, RenamesResourcesOnlyWithPlainNamesAndNeverUnderAnOpenEditorOrUnsavedEdits)
{
    // These are the refused names: empty, ".", "..", a name that climbs out of the folder, and one
    // with a folder part. Each gives exactly one alert.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../app.js"),
                               QStringLiteral("img/b.js")}) {
        alerts->clear();
        rename("app.js", bad);
        EXPECT_EQ(alerts->shownAlerts().size(), 1) << bad.toStdString();
        EXPECT_TRUE(QFile::exists(web + "/app.js")) << bad.toStdString();
        EXPECT_NE(rowOf("app.js"), -1);
    }
    alerts->clear();
    // The unchanged name is accepted silently.
    rename("app.js", "app.js");
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());

    // Open in a tab, or with edits waiting in the project's cache: the file stays put.
    window.openPaths = {resource("app.js")->fullPath()};
    rename("app.js", "main.js");
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_TRUE(QFile::exists(web + "/app.js"));
    window.openPaths.clear();
    // An unsaved edit to a file inside img blocks renaming the folder itself. The entry is removed
    // afterwards so it cannot block the later rename.
    project->webFolder()->modifiedResourceCache().setContents("img/a.png", "edited", "UTF-8");
    alerts->clear();
    rename("img", "pictures");
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_TRUE(QFileInfo(web + "/img").isDir());
    project->webFolder()->modifiedResourceCache().remove("img/a.png");

    rename("app.js", "main.js");
    EXPECT_TRUE(QFile::exists(web + "/main.js"));
    EXPECT_FALSE(QFile::exists(web + "/app.js"));
    EXPECT_NE(rowOf("main.js"), -1);
    EXPECT_EQ(rowOf("app.js"), -1);
}

TEST_F(ProjectOutline, DeletesWithTheDeleteKeyUndoablyAndGuardsOpenResources)
{
    list->selectRowIndexes({rowOf("page10")}, false);
    // The page's deletion goes through the delegate, which records it and deletes the page.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(window.calls.last(), "delete page10");
    EXPECT_EQ(rowOf("page10"), -1);
    document->undoManager().undo();
    EXPECT_NE(rowOf("page10"), -1);

    window.openPaths = {resource("app.js")->fullPath()};
    list->selectRowIndexes({rowOf("app.js")}, false);
    alerts->clear();
    QTest::keyClick(list, Qt::Key_Delete);
    // A resource open in a tab is not deleted. The user gets one alert instead.
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_TRUE(QFile::exists(web + "/app.js"));

    // Closed again: the project asks (the first answer confirms) and the file goes.
    window.openPaths.clear();
    alerts->clear();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_FALSE(alerts->shownAlerts().isEmpty());
    EXPECT_FALSE(QFile::exists(web + "/app.js"));
    EXPECT_EQ(rowOf("app.js"), -1);
}

TEST_F(ProjectOutline, OpensContextMenusOnRightClickWithTheDesktopsTitles)
{
    QMenu *menu = rightClick("app.js");
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    // These are the titles in menu order, with "-" for each separator.
    EXPECT_EQ(titles, (QStringList{"Open Resource", "-", "Open With Default Application", "Show in File Manager",
                                   "Delete Resource"}));
    // Right-clicking also selects the row it hit.
    EXPECT_EQ(list->selectedRowIndexes(), QList<int>{rowOf("app.js")});
    menu->actions().first()->trigger();
    EXPECT_EQ(window.calls.last(), "edit app.js");
    menu->close();

    window.openPaths = {resource("app.js")->fullPath()};
    menu = rightClick("app.js");
    // The last item, Delete Resource, is disabled while the file is open in a tab.
    EXPECT_FALSE(menu->actions().last()->isEnabled());
    menu->close();

    menu = rightClick("page2");
    // A page's menu holds a single action.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Delete Page");
    menu->actions().first()->trigger();
    EXPECT_EQ(window.calls.last(), "delete page2");
    menu->close();

    // Ctrl-click is a selection gesture here, never a menu.
    const QMenu *before = pane->contextMenu();
    list->selectRowIndexes({rowOf("alpha")}, false);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->indexAtRow(rowOf("Zeta"))).center());
    // The same menu pointer as before shows that no menu was built for the Ctrl click.
    EXPECT_EQ(pane->contextMenu(), before);
    EXPECT_EQ(list->selectedRowIndexes().size(), 2);
}

TEST_F(ProjectOutline, TakesDroppedFilesIntoSavedProjectsAndFoldersWithContentsAndDragsPathsOut)
{
    const QString outside = KRTest::makeTempDir("drop");
    KRTest::writeFile(outside + "/new.js", "var n;");
    KRTest::writeFile(outside + "/a.png", "other");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(outside + "/new.js")});
    KRProjectPaneDataSource *source = pane->dataSource();
    const SLItem resources = source->resourcesDataSourceItem();

    // Dropping on the RESOURCES header copies into the top of the web folder. The child index -1
    // means the drop is onto the item itself.
    ASSERT_EQ(source->validateDrop(list, &files, resources, -1), Qt::CopyAction);
    EXPECT_TRUE(*source->acceptDrop(list, &files, resources, -1));
    // The outline is refreshed after the drop, so events are processed before the rows are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(KRTest::readFile(web + "/new.js"), "var n;");
    EXPECT_NE(rowOf("new.js"), -1);

    // Folders: an empty one refuses; one with contents copies and reports a clash, then goes on.
    EXPECT_EQ(source->validateDrop(list, &files, list->itemAtRow(rowOf("empty")), -1), Qt::IgnoreAction);
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(outside + "/a.png"), QUrl::fromLocalFile(outside + "/new.js")});
    const SLItem img = list->itemAtRow(rowOf("img"));
    ASSERT_EQ(source->validateDrop(list, &two, img, -1), Qt::CopyAction);
    alerts->clear();
    EXPECT_TRUE(*source->acceptDrop(list, &two, img, -1));
    QCoreApplication::processEvents();
    // The clash with the existing img/a.png gives one alert and keeps the old file ("png"). The
    // other dropped file is still copied.
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(KRTest::readFile(web + "/img/a.png"), "png");
    EXPECT_EQ(KRTest::readFile(web + "/img/new.js"), "var n;");

    // Dragging out writes the files' paths, of resource rows only; such a drag is refused back.
    QMimeData out;
    // Page rows alone write nothing. In a mix, only the resource rows' file paths are written.
    EXPECT_FALSE(*source->writeItems(list, {list->itemAtRow(rowOf("alpha"))}, &out));
    EXPECT_TRUE(*source->writeItems(list, {list->itemAtRow(rowOf("alpha")), list->itemAtRow(rowOf("style.css"))}, &out));
    EXPECT_EQ(out.urls(), QList<QUrl>{QUrl::fromLocalFile(resource("style.css")->fullPath())});
    // A drag that came from this outline is not taken back as a drop.
    EXPECT_EQ(source->validateDrop(list, &out, resources, -1), Qt::IgnoreAction);
}

TEST_F(ProjectOutline, CopiesDroppedFoldersWithoutFollowingLinksOrCopyingAFolderIntoItself)
{
    const QString outside = KRTest::makeTempDir("dropfolder");
    KRTest::writeFile(outside + "/secret.txt", "outside the project");
    QDir().mkpath(outside + "/pack");
    KRTest::writeFile(outside + "/pack/x.txt", "x");
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", outside + "/pack/secret"));
    QDir().mkpath(outside + "/bundle");
    KRTest::writeFile(outside + "/bundle/y.txt", "y");
    KRProjectPaneDataSource *source = pane->dataSource();

    // A folder's address may end in "/": the copy still takes the folder's own name.
    QMimeData pack;
    // The trailing "/" does not change the copy's name: it still arrives as pack.
    pack.setUrls({QUrl::fromLocalFile(outside + "/pack/")});
    const SLItem img = list->itemAtRow(rowOf("img"));
    alerts->clear();
    EXPECT_TRUE(*source->acceptDrop(list, &pack, img, -1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());
    EXPECT_EQ(KRTest::readFile(web + "/img/pack/x.txt"), "x");
    // The link stays a link: the file it points at is not copied into the project.
    EXPECT_TRUE(QFileInfo(web + "/img/pack/secret").isSymLink());
    QMimeData bundle;
    bundle.setUrls({QUrl::fromLocalFile(outside + "/bundle/")});
    // A folder dropped on RESOURCES arrives at the top of the web folder.
    EXPECT_TRUE(*source->acceptDrop(list, &bundle, source->resourcesDataSourceItem(), -1));
    QCoreApplication::processEvents();
    EXPECT_EQ(KRTest::readFile(web + "/bundle/y.txt"), "y");
    // Dropped on the outline outside its rows: into the resources, as onto RESOURCES.
    QDir().mkpath(outside + "/loose");
    KRTest::writeFile(outside + "/loose/z.txt", "z");
    QMimeData loose;
    loose.setUrls({QUrl::fromLocalFile(outside + "/loose")});
    // A null item means the drop point is outside any row. Even with the child index 2, the copy
    // lands at the web folder's top.
    ASSERT_EQ(source->validateDrop(list, &loose, nullptr, -1), Qt::CopyAction);
    EXPECT_TRUE(*source->acceptDrop(list, &loose, nullptr, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(KRTest::readFile(web + "/loose/z.txt"), "z");
    EXPECT_NE(rowOf("loose"), -1);

    // A folder dropped onto itself is refused with an alert, and nothing is copied.
    QMimeData itself;
    itself.setUrls({QUrl::fromLocalFile(web + "/img")});
    alerts->clear();
    // The drop is still accepted, but the only result is an alert, and no nested copy appears.
    EXPECT_TRUE(*source->acceptDrop(list, &itself, list->itemAtRow(rowOf("img")), -1));
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(web + "/img/img"));
}

// An untitled project has never been saved. Both validation and acceptance refuse, whether the
// drop is onto RESOURCES or outside the rows.
TEST_F(ProjectOutline, RefusesDropsIntoAProjectThatWasNeverSaved)
{
    auto untitled = KRDocument::makeUntitled();
    ASSERT_TRUE(untitled.ok());
    auto fresh = KRProject::create(untitled.value());
    ASSERT_TRUE(fresh.ok());
    // This second pane has no delegate and is used only for its data source.
    auto other = KRCachingViewController::create<KRProjectPaneViewController>();
    other->didOpenProject(fresh.value());
    const QString outside = KRTest::makeTempDir("drop");
    KRTest::writeFile(outside + "/new.js", "var n;");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(outside + "/new.js")});
    KRProjectPaneDataSource *source = other->dataSource();
    EXPECT_EQ(source->validateDrop(other->sourceList(), &files, source->resourcesDataSourceItem(), -1), Qt::IgnoreAction);
    EXPECT_FALSE(*source->acceptDrop(other->sourceList(), &files, source->resourcesDataSourceItem(), -1));
    EXPECT_EQ(source->validateDrop(other->sourceList(), &files, nullptr, -1), Qt::IgnoreAction);
    EXPECT_FALSE(*source->acceptDrop(other->sourceList(), &files, nullptr, -1));
}

TEST_F(ProjectOutline, LetsGoOfTheModelWhenTheWindowCloses)
{
    // After this, the outline holds no rows.
    pane->windowWillClose();
    EXPECT_EQ(list->numberOfRows(), 0);
    // In the routing test, a new page was selected and reported to the window. Here it neither
    // appears nor reaches the window, and neither does a posted syntax check.
    project->createNewPage();
    setSyntaxErrors({missingSemicolon});
    EXPECT_EQ(list->numberOfRows(), 0);
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST(ProjectOutlineImages, LoadFromTheComponentsResources)
{
    auto pane = KRCachingViewController::create<KRProjectPaneViewController>();
    // Each name is a path in Qt's resource system. A null QImage means the image is missing there
    // or cannot be read.
    for (const char *name : {":/outline/KR-object-icon-page-proj-pane.png", ":/outline/KR-action-gear.png"})
        EXPECT_FALSE(QImage(QString::fromLatin1(name)).isNull()) << name;
}
