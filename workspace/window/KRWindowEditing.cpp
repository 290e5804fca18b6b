// The project window's keys, edit commands, grid and align commands, and its menu commands with
// their validation.
#include <workspace/window/KRWindowController.h>

#include <codeeditor/CETextMenuController.h>
#include <core/KRRunLogger.h>
#include <ui/KRWindowControllerBase.h>
#include <model/KRDocument.h>
#include <model/KRObject.h>
#include <model/KRPage.h>
#include <model/KRPasteboard.h>
#include <model/KRProject.h>
#include <model/KRWebFolder.h>
#include <platform/appkit/KRColorPanel.h>
#include <platform/webview/KRDesignViewControllerProxy.h>
#include <platform/webview/KRWebView.h>
#include <platform/foundation/KRUndoManager.h>
#include <workspace/KRDesignViewController.h>
#include <workspace/designview/KRPageDesignView.h>
#include <workspace/palette/KRObjectBrowser.h>
#include <workspace/surface/KRDesignCanvas.h>
#include <workspace/panes/KRMasterTabPaneViewController.h>
#include <workspace/panes/KRTabPaneViewController.h>
#include <workspace/panes/KRTabPropertyGroupViewController.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <iterator>

namespace {

using EditCommand = KRWindowControllerBase::EditCommand;

// Gives the normalized slot signature that krWindowFocusTakes looks up in a widget's meta-object
// for each edit command; the final return covers a value that is none of the five cases.
const char *krWindowEditMethod(EditCommand command)
{
    switch (command) {
    case EditCommand::Cut:
        return "cut()";
    case EditCommand::Copy:
        return "copy()";
    case EditCommand::Paste:
        return "paste()";
    case EditCommand::Delete:
        return "del()";
    case EditCommand::SelectAll:
        return "selectAll()";
    }
    return "";
}

// Whether the focused widget, or one of its ancestors in the window, takes the command.
bool krWindowFocusTakes(QWidget *focus, EditCommand command)
{
    // Walks from the focused widget up through its parents. The walk checks the window widget
    // itself and then stops, so a widget in another window is never asked.
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        // Delete counts for the three text widget classes whether or not they declare a del()
        // slot, so Delete is offered in any line or text editor.
        if (command == EditCommand::Delete
            && (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w)))
            return true;
        // Any widget whose meta-object declares the slot, for example copy() on a QLineEdit, takes
        // the command. The slot's name must match the string exactly.
        if (w->metaObject()->indexOfMethod(krWindowEditMethod(command)) >= 0)
            return true;
        // The window itself has just been checked, so the loop ends here.
        if (w->isWindow())
            break;
    }
    // Nothing in the chain up to the window declares the slot, so the menu item for this command
    // stays disabled.
    return false;
}

// Describes one menu entry: the parent menu's name, the identifier that performMenuCommand and
// validateMenuCommand dispatch on, the shown title, an optional shortcut, and whether it shows a
// check mark (off unless set).
struct KRWindowCommand {
    const char *menu;
    const char *identifier;
    const char *title;
    QKeySequence shortcut;
    bool checkable = false;
};

// Names the pasteboard type that holds copied objects. Paste is enabled for the object browser or
// design view only while a non-empty string of this type is on the general pasteboard.
const QString kObjectPboardType = QStringLiteral("KRObjectPboardType");

// Puts the shared colour panel away when it is up (without making one).
void krWindowCloseColourPanel()
{
    // Every press of the window passes here, once for each widget it travels through: the
    // panel is looked for among the shown windows, a few, rather than among every widget of
    // the application (which the list of top-level widgets walks).
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // A window with no native handle is skipped before winId() is called, because winId()
        // would create a platform window for it.
        if (!window->isVisible() || !window->handle())
            continue;
        // Maps the native window back to its widget. Only a visible KRColorPanel is closed, and a
        // panel that is already hidden is left alone.
        if (auto *panel = qobject_cast<KRColorPanel *>(QWidget::find(window->winId())); panel && panel->isVisible())
            panel->close();
    }
}

} // namespace

// Fills the application's single shared main menu. Every window calls this, so only the first call
// adds anything.
void KRWindowController::registerMenuCommands()
{
    KRMainMenu &menu = KRMainMenu::shared();
    // The presence of the "build" action shows that registration has already run, and a second
    // call returns here without adding duplicates.
    if (menu.action(QStringLiteral("build")))
        return;
    // Turns the UTF-8 literals into QStrings for the menu. By default an entry has no shortcut and
    // no check mark.
    const auto add = [&menu](const char *m, const char *identifier, const char *title, QKeySequence shortcut = {},
                             bool checkable = false) {
        menu.addCommand(QString::fromUtf8(m), QString::fromUtf8(identifier), QString::fromUtf8(title), shortcut, checkable);
    };
    // Used only for the separators; the commands name their parent menu with the literal directly.
    const QString file = QStringLiteral("File");
    add("File", "closeWindow", "Close", QKeySequence::Close);
    add("File", "saveDocument", "Save", QKeySequence::Save);
    add("File", "saveDocumentAs", "Save As…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    add("File", "revertDocument", "Revert to Saved");
    menu.addSeparator(file);
    add("File", "importResource", "Import Resource…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    add("File", "newResource", "New Resource…");
    add("File", "exportProject", "Export as Web Application…", QKeySequence(Qt::CTRL | Qt::Key_E));

    const QString edit = QStringLiteral("Edit");
    add("Edit", "undo", "Undo", QKeySequence::Undo);
    add("Edit", "redo", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    menu.addSeparator(edit);
    add("Edit", "cut", "Cut", QKeySequence::Cut);
    add("Edit", "copy", "Copy", QKeySequence::Copy);
    add("Edit", "paste", "Paste", QKeySequence::Paste);
    add("Edit", "delete", "Delete");
    add("Edit", "selectAll", "Select All", QKeySequence::SelectAll);
    // The settings submenus of the code editors (encoding, line endings, ...) show the settings
    // of the editor that has the focus in the active window when they open.
    const auto addEditorSubmenu = [](QMenu *submenu, const QString &identifier) {
        // Only submenus that the editor controller treats as settings menus get the fill and clear
        // hooks; any other submenu is left as added.
        if (!CETextMenuController::isSettingsMenu(identifier))
            return;
        // The submenu is the connection's context object, so the connection ends when the submenu
        // is destroyed.
        QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, identifier] {
            // The lambda is shared by every window, so it looks up the active window when the menu
            // opens instead of capturing a controller. If the active window is not a KRWindow, the
            // menu is filled with no widget.
            const auto *window = qobject_cast<const KRWindow *>(QApplication::activeWindow());
            CETextMenuController::fillSettingsMenu(identifier, submenu,
                                                   window ? window->controller().focusWidget() : nullptr);
        });
        // What it was filled with acts on one editor: once the choice made in it has been
        // carried out (after the menu hides), it goes, and no other window's menu bar offers it.
        QObject::connect(submenu, &QMenu::aboutToHide, submenu, [submenu] {
            // A zero-delay single shot runs after the triggered action has been handled, so
            // clearing the entries here cannot remove the action before it is carried out.
            QTimer::singleShot(0, submenu, [submenu] { CETextMenuController::fillSettingsMenu({}, submenu, nullptr); });
        });
    };
    // The code editors' commands: find in Edit, the text commands in a Text menu of their own.
    const auto addEditorCommands = [&menu, &addEditorSubmenu](const QString &title, const QList<CEMenuCommand> &commands) {
        for (const CEMenuCommand &command : commands) {
            // A command may name its own parent, such as a submenu added earlier in the same list;
            // otherwise it goes into the menu passed in as the title.
            const QString parent = command.parent.isEmpty() ? title : command.parent;
            // Each command's kind decides whether it becomes a separator, a settings submenu wired
            // up by addEditorSubmenu, or a plain command with its shortcut.
            if (command.kind == CEMenuCommand::Kind::Separator)
                menu.addSeparator(parent);
            else if (command.kind == CEMenuCommand::Kind::Submenu)
                addEditorSubmenu(menu.addSubmenu(parent, command.identifier, command.title), command.identifier);
            else
                menu.addCommand(parent, command.identifier, command.title, command.shortcut);
        }
    };
    // The find commands follow Select All, with a separator between them.
    menu.addSeparator(edit);
    addEditorCommands(edit, CETextMenuController::findCommands());
    menu.addSeparator(edit);
    // The six align commands are enabled only while the design surface has two or more objects
    // selected, as validateMenuCommand checks.
    add("Edit", "alignLeft", "Align Left");
    add("Edit", "alignCenter", "Align Center");
    add("Edit", "alignRight", "Align Right");
    add("Edit", "vAlignTop", "Align Top");
    add("Edit", "vAlignCenter", "Align Middle");
    add("Edit", "vAlignBottom", "Align Bottom");
    // The text commands have no fixed parent here, so they form a "Text" menu unless a command
    // names a parent of its own.
    addEditorCommands(QStringLiteral("Text"), CETextMenuController::textCommands());

    // A checkable toggle: validateMenuCommand sets its check mark from the project's showGrid
    // flag.
    add("View", "showGrid", "Show Grid", QKeySequence(Qt::CTRL | Qt::Key_Apostrophe), true);
    // The submenu's identifier "snapToGrid" serves as the parent name for the four grid entries
    // below.
    menu.addSubmenu(QStringLiteral("View"), QStringLiteral("snapToGrid"), QStringLiteral("Snap to Grid"));
    // These titles carry the grid size. gridAction and the validation read the number before the
    // '-', so "10-Pixel Grid" means 10, and "None" is matched by its exact text. Renaming a title
    // changes the value it sets.
    add("snapToGrid", "snapGridNone", "None", {}, true);
    add("snapToGrid", "snapGrid5", "5-Pixel Grid", {}, true);
    add("snapToGrid", "snapGrid10", "10-Pixel Grid", {}, true);
    add("snapToGrid", "snapGrid20", "20-Pixel Grid", {}, true);
    menu.addSeparator(QStringLiteral("View"));
    add("View", "selectDesignView", "Toggle Design View", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));

    add("Project", "build", "Build", QKeySequence(Qt::CTRL | Qt::Key_B));
    add("Project", "run", "Run", QKeySequence(Qt::CTRL | Qt::Key_R));
    add("Project", "runInBrowser", "Run in Browser", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    menu.addSeparator(QStringLiteral("Project"));
    add("Project", "newPage", "New Page", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    add("Project", "duplicatePage", "Duplicate Page");
    add("Project", "deletePage", "Delete Page…");
    add("Project", "newFunction", "New Function", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    menu.addSeparator(QStringLiteral("Project"));
    add("Project", "projectSettings", "Project Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    add("Project", "news", "News");
}

// --- Predicates

QWidget *KRWindowController::focusWidget() const
{
    // With no focused widget anywhere in the application, no command has a target.
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return nullptr;
    // While the keys walk the menus, the menu bar or an open menu (a window of its own) holds
    // the focus: the commands are about the widget the user works in.
    const bool inMenu = qobject_cast<QMenu *>(focus->window()) && m_window->isActiveWindow();
    // Focus in any other window, such as a dialog or another project window, gives no target.
    if (focus->window() != m_window.get() && !inMenu)
        return nullptr;
    // The widget actually returned is whatever KRMainMenu::workingFocus resolves for this window,
    // not necessarily the raw focus widget.
    return KRMainMenu::workingFocus(m_window.get());
}

// True for the current design web view and for any widget inside it. A null widget, or no current
// view, gives false.
bool KRWindowController::isDesignViewFirstResponder(const QWidget *widget) const
{
    QWidget *view = currentDesignWebView();
    // isAncestorOf stays within one window, so a widget in another window never matches.
    return widget && view && (widget == view || view->isAncestorOf(widget));
}

// Focus anywhere inside the object browser, or inside the design view, makes edit commands act on
// objects rather than on text.
bool KRWindowController::isEditViewSelected(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (qobject_cast<const KRObjectBrowser *>(w))
            return true;
    return isDesignViewFirstResponder(widget);
}

// Returns the master tab pane's selection when there is a pane and the selected object is not a
// page; otherwise it returns null.
std::shared_ptr<KRObject> KRWindowController::editableObject() const
{
    if (!m_masterTabPane)
        return nullptr;
    std::shared_ptr<KRObject> object = m_masterTabPane->selectedObject();
    // A page has no owning page of its own: it is never the object of an edit command.
    if (!object || object->isPage())
        return nullptr;
    return object;
}

// Builds the list that cut, copy, delete and their validation act on. Outside the browser and
// design view the list is always empty.
QList<std::shared_ptr<KRObject>> KRWindowController::editedObjects(const QWidget *focus) const
{
    if (!isEditViewSelected(focus))
        return {};
    // On the page's live view, what is selected there: never an object out of sight.
    if (isDesignViewFirstResponder(focus)) {
        // A missing surface gives an empty list, even when the focus is in the web view.
        KRDesignViewController *surface = currentDesignViewController();
        return surface ? surface->selectedObjects() : QList<std::shared_ptr<KRObject>>();
    }
    // In the object browser the list holds at most one object: the pane's single editable
    // selection.
    if (std::shared_ptr<KRObject> object = editableObject())
        return {object};
    return {};
}

// The selected object's page() counts only when it casts to KRPage. If there is no pane, no
// selection, or the object's page is something else, the shown page is used instead.
std::shared_ptr<KRPage> KRWindowController::pastePage() const
{
    // The page of the selected object, the page itself when that is selected (as it is after
    // a cut); the shown page when nothing is.
    if (std::shared_ptr<KRObject> selected = m_masterTabPane ? m_masterTabPane->selectedObject() : nullptr)
        if (auto page = std::dynamic_pointer_cast<KRPage>(selected->page()))
            return page;
    return currentPage();
}

// --- Keys

bool KRWindowController::wantsKey(const QKeyEvent *event, QWidget *focus) const
{
    // The Ctrl modifier is taken as the command key, so the letter keys below are claimed only
    // with it held.
    const bool command = event->modifiers() & Qt::ControlModifier;
    // Decides whether the window takes a key. The shortcut override and the key press both ask
    // this, so a key that is claimed is always routed, and a key that is not claimed is never
    // routed.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The arrow keys move objects only when the focus is in the design view and a surface
        // exists to move them.
        return currentDesignViewController() && isDesignViewFirstResponder(focus);
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // Modifiers are not checked here, so Shift+Delete and similar keys are taken as well.
        return isEditViewSelected(focus);
    case Qt::Key_Tab:
        // Alt+Tab belongs to the window manager.
        if (event->modifiers() & Qt::AltModifier)
            return false;
        // Ctrl+Tab is claimed only when the shown page has a tab property group to cycle through.
        if (command)
            return m_masterTabPane && m_masterTabPane->currentPageTabPropertyGroupViewController();
        // Without Ctrl, Tab cycles through objects on the design surface; in other widgets it
        // keeps its normal focus-moving behavior.
        return currentDesignViewController() && isDesignViewFirstResponder(focus);
    case Qt::Key_X:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_A:
        // Elsewhere the focused widget (or the menu's shortcut) does the edit, once.
        return command && isEditViewSelected(focus);
    default:
        return false;
    }
}

// Returns true only when the key was handled here, in which case the window's event filter
// consumes it.
bool KRWindowController::routeKeyPress(QKeyEvent *event, QWidget *focus)
{
    // The event filter also passes keys that were never claimed as shortcuts, so the claim is
    // checked again.
    if (!wantsKey(event, focus))
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // arrowKeyEvent checks the surface and focus once more, and its result decides whether the
        // key is consumed.
        return arrowKeyEvent(event->key());
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // This is the same handler the menu's Delete runs, so the key and the menu always behave
        // alike.
        deleteKeyEvent();
        return true;
    case Qt::Key_Tab:
        // Ctrl+Tab switches property tabs, while plain Tab selects the next object on the surface.
        if (event->modifiers() & Qt::ControlModifier)
            controlTabKeyEvent();
        else
            tabKeyEvent();
        return true;
    case Qt::Key_X:
        commandXEvent();
        return true;
    case Qt::Key_C:
        commandCEvent();
        return true;
    case Qt::Key_V:
        commandVEvent();
        return true;
    case Qt::Key_A:
        commandAEvent();
        return true;
    default:
        return false;
    }
}

// Shared by the Delete and Backspace keys and the menu's Delete. Objects are deleted when the
// browser or design view has the focus; otherwise the command goes to the focused text widget.
void KRWindowController::deleteKeyEvent()
{
    QWidget *focus = focusWidget();
    if (isEditViewSelected(focus)) {
        const QList<std::shared_ptr<KRObject>> selection = editedObjects(focus);
        // An empty selection returns before any undo group is opened, so no empty step is added to
        // the undo history.
        if (selection.isEmpty())
            return;
        KRUndoManager &undo = m_document.undoManager();
        // The whole deletion is one undo group, so a single Undo brings back every deleted object
        // across all the pages.
        undo.beginUndoGrouping();
        // The action name is set here only for two or more objects.
        if (selection.size() >= 2)
            undo.setActionName(QStringLiteral("Delete Objects"));
        // Each page's at once: deleted one by one, each told everything that lists the page's
        // objects, and deleting many took time with the square of their number.
        std::vector<std::pair<std::shared_ptr<KRPageBase>, QList<std::shared_ptr<KRObject>>>> byPage;
        for (const auto &object : selection) {
            const auto page = object->owningPage();
            // Objects with no owning page cannot be deleted here and are skipped.
            if (!page)
                continue;
            auto same = std::find_if(byPage.begin(), byPage.end(), [&](const auto &entry) { return entry.first == page; });
            if (same == byPage.end())
                same = byPage.insert(byPage.end(), {page, {}});
            same->second.append(object);
        }
        // Each page removes its whole share in a single call.
        for (const auto &[page, objects] : byPage)
            page->deleteObjects(objects);
        undo.endUndoGrouping();
    } else {
        // The menu's Delete with the focus in a text: the text's own delete.
        KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::Delete);
    }
    // Deleting changes what Cut, Copy and Delete can act on, so the menu's enabled states are
    // worked out again right away.
    KRMainMenu::shared().validate();
}

// Does nothing when there is no master pane, no tab property group for the shown page, or no tab
// pane inside that group.
void KRWindowController::controlTabKeyEvent()
{
    if (!m_masterTabPane)
        return;
    if (KRTabPropertyGroupViewController *group = m_masterTabPane->currentPageTabPropertyGroupViewController())
        if (KRTabPaneViewController *tabPane = group->tabPaneViewController())
            tabPane->nextTab();
}

void KRWindowController::tabKeyEvent()
{
    // The design-view focus is checked again here, because this handler can be reached without
    // going through wantsKey.
    if (KRDesignViewController *surface = currentDesignViewController())
        if (isDesignViewFirstResponder(focusWidget()))
            surface->selectNextObject();
}

bool KRWindowController::arrowKeyEvent(int key)
{
    KRDesignViewController *surface = currentDesignViewController();
    // Returning false leaves the key unhandled, so it goes on to the focused widget.
    if (!surface || !isDesignViewFirstResponder(focusWidget()))
        return false;
    switch (key) {
    case Qt::Key_Up:
        surface->moveObjects(KRDesignViewController::Arrow::Up);
        break;
    case Qt::Key_Down:
        surface->moveObjects(KRDesignViewController::Arrow::Down);
        break;
    case Qt::Key_Left:
        surface->moveObjects(KRDesignViewController::Arrow::Left);
        break;
    // Only the four arrow keys reach this switch, so the default case stands for Right.
    default:
        surface->moveObjects(KRDesignViewController::Arrow::Right);
        break;
    }
    return true;
}

// Runs for both Ctrl+X and the menu's Cut. Outside the edit views, the cut goes to the focused
// text widget.
void KRWindowController::commandXEvent()
{
    QWidget *focus = focusWidget();
    if (!isEditViewSelected(focus)) {
        KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::Cut);
    } else if (const QList<std::shared_ptr<KRObject>> objects = editedObjects(focus); !objects.isEmpty()) {
        // The page of the first object cuts the whole list. If that page is not a KRPage, or the
        // list is empty, nothing is cut.
        if (auto page = std::dynamic_pointer_cast<KRPage>(objects.first()->page()))
            page->cutObjects(objects);
    }
    KRMainMenu::shared().validate();
}

// Runs for both Ctrl+C and the menu's Copy, with the same routing as cut. The objects go to the
// pasteboard through the first object's page.
void KRWindowController::commandCEvent()
{
    QWidget *focus = focusWidget();
    if (!isEditViewSelected(focus)) {
        KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::Copy);
    } else if (const QList<std::shared_ptr<KRObject>> objects = editedObjects(focus); !objects.isEmpty()) {
        if (auto page = std::dynamic_pointer_cast<KRPage>(objects.first()->page()))
            page->pasteboardCopyObjects(objects);
    }
    KRMainMenu::shared().validate();
}

// Runs for both Ctrl+V and the menu's Paste.
void KRWindowController::commandVEvent()
{
    QWidget *focus = focusWidget();
    if (!isEditViewSelected(focus)) {
        // A text paste returns at once, before the menu is validated again.
        KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::Paste);
        return;
    }
    // Pasting goes into the selected object's page, or into the shown page when nothing gives one;
    // with no page at all, nothing happens.
    std::shared_ptr<KRPage> page = pastePage();
    if (!page)
        return;
    // pasteObjects returns the objects it created, and they become the new selection.
    const QList<std::shared_ptr<KRObject>> pasted = page->pasteObjects();
    if (!pasted.isEmpty()) {
        // If there is a surface, it selects everything pasted. Otherwise the tab pane selects only
        // the last pasted object, and only when the paste went into the page that is shown.
        if (KRDesignViewController *surface = currentDesignViewController())
            surface->selectObjects(pasted);
        else if (KRTabPaneViewController *tabPane = currentTabPane(); tabPane && page == currentPage())
            tabPane->selectObject(pasted.last());
    }
    KRMainMenu::shared().validate();
}

// Runs for both Ctrl+A and the menu's Select All. With the focus in the object browser it does
// nothing, which matches Select All being disabled there.
void KRWindowController::commandAEvent()
{
    QWidget *focus = focusWidget();
    if (!isEditViewSelected(focus)) {
        KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::SelectAll);
    } else if (isDesignViewFirstResponder(focus)) {
        // If the design view has the focus but there is no surface, Select All falls back to the
        // web view's own select-all.
        if (KRDesignViewController *surface = currentDesignViewController())
            surface->selectAll();
        else
            KRWindowControllerBase::sendEditCommand(m_window.get(), EditCommand::SelectAll);
    }
    KRMainMenu::shared().validate();
}

// --- Pointer

void KRWindowController::designViewMouseDown(quint64 nodeId, bool shift)
{
    // Turns the node id reported by the web view into the element, and then into the object,
    // through the live view's proxy.
    KRDesignViewController *surface = currentDesignViewController();
    KRTabPaneViewController *tabPane = currentTabPane();
    KRPageDesignView *live = tabPane && tabPane->designCanvas() ? tabPane->designCanvas()->designView() : nullptr;
    // Both the surface and the canvas's live design view are needed to resolve the node.
    if (!surface || !live)
        return;
    std::shared_ptr<KRObject> object = surface->objectForElement(live->designViewControllerProxy()->nodeForId(nodeId));
    // A press on an object that is already selected keeps the current selection, so a multiple
    // selection is not reduced to that object. A press on no object changes nothing.
    if (!object || surface->selectedObjects().contains(object))
        return;
    // Shift adds the object to the selection; otherwise it replaces the selection with that one
    // object.
    if (shift)
        surface->addObjectToSelection(object);
    else
        surface->selectObject(object);
}

// --- Grid

void KRWindowController::showGridAction()
{
    // Toggles the project's showGrid flag; without a project, nothing happens.
    if (m_project)
        m_project->setShowGrid(!m_project->showGrid());
}

// Takes a snap menu title. For example, "20-Pixel Grid" gives "20" before the '-', which trims and
// converts to 20. "None" sets 0. Text that is not a number converts to 0.
void KRWindowController::gridAction(const QString &title)
{
    if (!m_project)
        return;
    if (title == QLatin1String("None"))
        m_project->setSnapGrid(0);
    else
        m_project->setSnapGrid(title.section(QLatin1Char('-'), 0, 0).trimmed().toLongLong());
}

// --- Menu commands

bool KRWindowController::performMenuCommand(const QString &identifier)
{
    if (CETextMenuController::isCommand(identifier)) {
        CETextMenuController::perform(identifier, focusWidget());
        return true;
    }
    using Command = void (KRWindowController::*)();
    // The table is built once and shared by every controller; each entry is a member pointer
    // called on this controller.
    static const QHash<QString, Command> commands = {
        {QStringLiteral("importResource"), &KRWindowController::addResourceAction},
        {QStringLiteral("newResource"), &KRWindowController::newResourceAction},
        {QStringLiteral("exportProject"), &KRWindowController::exportProjectAction},
        {QStringLiteral("revertDocument"), &KRWindowController::revertDocumentToSaved},
        {QStringLiteral("cut"), &KRWindowController::commandXEvent},
        {QStringLiteral("copy"), &KRWindowController::commandCEvent},
        {QStringLiteral("paste"), &KRWindowController::commandVEvent},
        {QStringLiteral("delete"), &KRWindowController::deleteKeyEvent},
        {QStringLiteral("selectAll"), &KRWindowController::commandAEvent},
        {QStringLiteral("showGrid"), &KRWindowController::showGridAction},
        {QStringLiteral("selectDesignView"), &KRWindowController::selectDesignViewAction},
        {QStringLiteral("build"), &KRWindowController::projectBuildAction},
        {QStringLiteral("run"), &KRWindowController::projectRunAction},
        {QStringLiteral("runInBrowser"), &KRWindowController::projectRunDefaultBrowserAction},
        {QStringLiteral("newPage"), &KRWindowController::createPageAction},
        {QStringLiteral("duplicatePage"), &KRWindowController::duplicatePageAction},
        {QStringLiteral("newFunction"), &KRWindowController::createFunctionAction},
        {QStringLiteral("projectSettings"), &KRWindowController::projectSettingsAction},
        {QStringLiteral("news"), &KRWindowController::newsAction},
    };
    // value() gives a null member pointer for an identifier that is not in the table, so the code
    // goes on to the cases below.
    if (Command command = commands.value(identifier)) {
        (this->*command)();
        return true;
    }
    if (identifier == QLatin1String("saveDocument")) {
        saveDocument();
    } else if (identifier == QLatin1String("saveDocumentAs")) {
        saveDocumentAs();
    } else if (identifier == QLatin1String("closeWindow")) {
        // Closing goes through KRWindow::closeEvent, which can still refuse if the document should
        // not be closed.
        m_window->close();
    } else if (identifier == QLatin1String("deletePage")) {
        // Always deletes the shown page; validation enables this only while the project has at
        // least two pages.
        deletePage(currentPage());
    } else if (identifier == QLatin1String("undo") || identifier == QLatin1String("redo")) {
        const bool undo = identifier == QLatin1String("undo");
        KRUndoManager &manager = m_document.undoManager();
        // The canUndo and canRedo checks make the command do nothing when there is nothing to undo
        // or redo, for example when it is run by its shortcut.
        if (undo && manager.canUndo())
            manager.undo();
        else if (!undo && manager.canRedo())
            manager.redo();
    } else if (identifier.startsWith(QLatin1String("align")) || identifier.startsWith(QLatin1String("vAlign"))) {
        KRDesignViewController *surface = currentDesignViewController();
        // With no design surface, the align command is taken as handled but does nothing.
        if (!surface)
            return true;
        static const QHash<QString, void (KRDesignViewController::*)()> aligns = {
            {QStringLiteral("alignLeft"), &KRDesignViewController::alignLeft},
            {QStringLiteral("alignCenter"), &KRDesignViewController::alignCenter},
            {QStringLiteral("alignRight"), &KRDesignViewController::alignRight},
            {QStringLiteral("vAlignTop"), &KRDesignViewController::vAlignTop},
            {QStringLiteral("vAlignCenter"), &KRDesignViewController::vAlignCenter},
            {QStringLiteral("vAlignBottom"), &KRDesignViewController::vAlignBottom},
        };
        // Prefix matches outside the six known names do nothing.
        if (auto align = aligns.value(identifier))
            (surface->*align)();
    } else if (identifier.startsWith(QLatin1String("snapGrid"))) {
        // The grid size comes from the action's title, so this depends on the titles given in
        // registerMenuCommands.
        if (QAction *action = KRMainMenu::shared().action(identifier))
            gridAction(action->text());
    } else {
        return false;
    }
    return true;
}

// Sets the enabled state, and where relevant the check mark or title, of the action with this
// identifier. Returns false for identifiers it does not handle.
bool KRWindowController::validateMenuCommand(const QString &identifier, QAction *action)
{
    // These commands depend only on whether a project is loaded.
    static const QSet<QString> always = {
        QStringLiteral("closeWindow"), QStringLiteral("saveDocument"), QStringLiteral("saveDocumentAs"),
        QStringLiteral("newResource"), QStringLiteral("exportProject"), QStringLiteral("selectDesignView"),
        QStringLiteral("build"), QStringLiteral("run"), QStringLiteral("runInBrowser"), QStringLiteral("newPage"),
        QStringLiteral("duplicatePage"), QStringLiteral("newFunction"), QStringLiteral("projectSettings"),
        QStringLiteral("news"),
    };
    if (always.contains(identifier)) {
        action->setEnabled(m_project != nullptr);
        return true;
    }
    QWidget *focus = focusWidget();
    // Editor commands and settings menus are enabled according to the widget that has the focus,
    // so an editor in another window never enables them.
    if (CETextMenuController::isCommand(identifier)) {
        // Only the editor that has the focus (its text, or for find its find bar).
        action->setEnabled(CETextMenuController::validate(identifier, focus));
    } else if (CETextMenuController::isSettingsMenu(identifier)) {
        action->setEnabled(CETextMenuController::validateSettingsMenu(identifier, focus));
    } else if (identifier == QLatin1String("importResource")) {
        // Importing needs the document to have been saved to a file.
        action->setEnabled(!m_document.fileURL().isEmpty());
    } else if (identifier == QLatin1String("revertDocument")) {
        action->setEnabled(!m_document.fileURL().isEmpty() && hasUnsavedChanges());
    } else if (identifier == QLatin1String("deletePage")) {
        // At least two pages are required, so the project's last page cannot be deleted.
        action->setEnabled(m_project && m_project->krPages().size() >= 2);
    } else if (identifier == QLatin1String("undo") || identifier == QLatin1String("redo")) {
        const KRUndoManager &manager = m_document.undoManager();
        const bool undo = identifier == QLatin1String("undo");
        action->setEnabled(undo ? manager.canUndo() : manager.canRedo());
        // The title shows the undo manager's description of the action that would be undone or
        // redone.
        action->setText(undo ? manager.undoMenuItemTitle() : manager.redoMenuItemTitle());
    } else if (identifier == QLatin1String("cut") || identifier == QLatin1String("copy")
               || identifier == QLatin1String("delete")) {
        const EditCommand command = identifier == QLatin1String("cut")    ? EditCommand::Cut
                                    : identifier == QLatin1String("copy") ? EditCommand::Copy
                                                                          : EditCommand::Delete;
        // Enabled exactly when the command has something to act on.
        action->setEnabled(isEditViewSelected(focus) ? !editedObjects(focus).isEmpty() : krWindowFocusTakes(focus, command));
    } else if (identifier == QLatin1String("paste")) {
        // Object paste needs a target page and object data on the pasteboard. Text paste needs a
        // focused widget with a paste() slot.
        action->setEnabled(isEditViewSelected(focus)
                               ? pastePage() && !KRPasteboard::generalPasteboard().stringForType(kObjectPboardType).isEmpty()
                               : krWindowFocusTakes(focus, EditCommand::Paste));
    } else if (identifier == QLatin1String("selectAll")) {
        // The object browser has no select-all of its own.
        action->setEnabled(isEditViewSelected(focus) ? isDesignViewFirstResponder(focus)
                                                     : krWindowFocusTakes(focus, EditCommand::SelectAll));
    } else if (identifier.startsWith(QLatin1String("align")) || identifier.startsWith(QLatin1String("vAlign"))) {
        KRDesignViewController *surface = currentDesignViewController();
        // Aligning objects needs at least two of them selected.
        action->setEnabled(surface && surface->selectedObjects().size() >= 2);
    } else if (identifier.startsWith(QLatin1String("snapGrid"))) {
        // Without a project, the grid is 0, so "None" shows as checked while the items are
        // disabled.
        const qint64 grid = m_project ? m_project->snapGrid() : 0;
        action->setEnabled(m_project != nullptr);
        // "None" is checked for a grid of 0 or 1, so a 1-pixel grid also shows as None. Each other
        // item is checked when the number in its title equals the grid; for example, a grid of 10
        // checks "10-Pixel Grid".
        if (action->text() == QLatin1String("None"))
            action->setChecked(grid < 2);
        else
            action->setChecked(action->text().section(QLatin1Char('-'), 0, 0).trimmed().toLongLong() == grid);
    } else if (identifier == QLatin1String("showGrid")) {
        // Show Grid is available only while snapping is on, meaning the grid is at least 1.
        action->setEnabled(m_project && m_project->snapGrid() >= 1);
        action->setChecked(m_project && m_project->showGrid());
    } else {
        return false;
    }
    return true;
}

// --- The window

KRWindow::KRWindow(KRWindowController &controller) : m_controller(controller)
{
    // The filter is installed on the application, so presses and keys reach it for every widget
    // before the widget handles them. The destructor removes it again.
    qApp->installEventFilter(this);
}

KRWindow::~KRWindow()
{
    qApp->removeEventFilter(this);
}

bool KRWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Every event in the application passes through this filter, so all but the four relevant
    // types are let through at once.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::MouseButtonPress
        && type != KRWebViewPressEvent::eventType())
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Each window's filter sees the events of every window, so only widgets inside this one are
    // handled.
    if (!widget || widget->window() != this)
        return false;
    // A press is seen once for each widget it travels through. The press is never consumed, so the
    // click still does its normal work.
    if (type == QEvent::MouseButtonPress) {
        // A click anywhere in the window puts the colour panel away.
        krWindowCloseColourPanel();
        return false;
    }
    // The pointer press from the design web view comes as a custom event type, with the node id of
    // the element under the pointer.
    if (type == KRWebViewPressEvent::eventType()) {
        // The shown page's view reports the press with the topmost node under the pointer,
        // before the page's own handlers hear of it.
        auto *press = static_cast<KRWebViewPressEvent *>(event);
        // Presses in any other web view are ignored; none of them are consumed.
        if (widget == m_controller.currentDesignWebView())
            m_controller.designViewMouseDown(press->nodeId(), press->modifiers() & Qt::ShiftModifier);
        return false;
    }
    // Only ShortcutOverride and KeyPress are left at this point, and both are QKeyEvents.
    auto *key = static_cast<QKeyEvent *>(event);
    QWidget *focus = QApplication::focusWidget();
    // Keys are judged by the application's focus widget, which can differ from the watched object
    // the event is passing through.
    if (!focus || focus->window() != this)
        return false;
    // In Qt, accepting a ShortcutOverride stops any shortcut from firing and sends the key on as a
    // normal key press.
    if (type == QEvent::ShortcutOverride) {
        // Claimed keys come back as key presses to the focused widget and are routed there;
        // no shortcut runs for them.
        if (m_controller.wantsKey(key, focus)) {
            key->accept();
            return true;
        }
        return false;
    }
    // A routed key press returns true, which stops the focused widget from also getting it.
    return m_controller.routeKeyPress(key, focus);
}

void KRWindow::closeEvent(QCloseEvent *event)
{
    // m_closing skips the question; otherwise shouldCloseDocument can refuse, and the window then
    // stays open.
    if (!m_controller.m_closing && !m_controller.shouldCloseDocument()) {
        event->ignore();
        return;
    }
    event->accept();
    // This is emitted only once the close has been accepted.
    emit m_controller.windowDidClose();
}

void KRWindow::changeEvent(QEvent *event)
{
    // The base class handles the change first. Only activation counts here, and only when this
    // window is the one that became active.
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_controller.windowBecameActive();
}

// --- Controller glue

void KRWindowController::windowBecameActive()
{
    krWindowCloseColourPanel();
    // Another program may have changed the web folder meanwhile.
    refreshWebFolder();
    // The enabled states in the shared menu bar are worked out again for this window.
    KRMainMenu::shared().validate();
}

// Runs when the window becomes active and when the debounce timer fires.
void KRWindowController::refreshWebFolder()
{
    const std::shared_ptr<KRWebFolder> folder = m_project ? m_project->webFolder() : nullptr;
    if (!folder)
        return;
    folder->reloadIfChanged();
    // The reload can change which folders exist, so the watched set is synchronized again.
    watchWebFolder();
}

// Keeps the file-system watcher's directories equal to the web folder's current folder list. The
// watcher and timer are created on first use and owned by the controller.
void KRWindowController::watchWebFolder()
{
    const std::shared_ptr<KRWebFolder> folder = m_project ? m_project->webFolder() : nullptr;
    if (!folder)
        return;
    if (!m_webFolderWatcher) {
        m_webFolderWatcher = new QFileSystemWatcher(this);
        m_webFolderTimer = new QTimer(this);
        m_webFolderTimer->setSingleShot(true);
        // Each change restarts the single-shot timer, so a burst of writes triggers one refresh
        // 250 ms after the last change.
        m_webFolderTimer->setInterval(250); // a program writing several files is read once
        connect(m_webFolderTimer, &QTimer::timeout, this, &KRWindowController::refreshWebFolder);
        // qOverload picks the start() overload that takes no arguments.
        connect(m_webFolderWatcher, &QFileSystemWatcher::directoryChanged, m_webFolderTimer, qOverload<>(&QTimer::start));
    }
    const QStringList wanted = folder->folders();
    const QStringList watched = m_webFolderWatcher->directories();
    // Returns the paths that are not in others, in their original order. For example, watched [a,
    // b] and wanted [b, c] remove [a] and add [c].
    const auto outside = [](const QStringList &paths, const QStringList &others) {
        QStringList found;
        std::copy_if(paths.cbegin(), paths.cend(), std::back_inserter(found),
                     [&others](const QString &path) { return !others.contains(path); });
        return found;
    };
    // Only the differences are removed or added, so folders that are still wanted stay watched
    // without interruption.
    if (const QStringList gone = outside(watched, wanted); !gone.isEmpty())
        m_webFolderWatcher->removePaths(gone);
    if (const QStringList added = outside(wanted, watched); !added.isEmpty())
        m_webFolderWatcher->addPaths(added);
}

// Reports the close of the device browser's window. The event is always passed on and never
// consumed.
bool KRWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_deviceBrowser && watched == m_deviceBrowser->window())
        deviceBrowserWindowClosed();
    return QObject::eventFilter(watched, event);
}
