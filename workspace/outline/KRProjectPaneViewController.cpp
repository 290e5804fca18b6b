/*
 * Builds and drives a project outline pane: a header with a settings button above a source list,
 * which a data source created when a project opens fills with rows. Clicks, selection changes,
 * Return, F2, double clicks and the delete key are routed to the data source item behind the row,
 * which carries out the action. Reloads can be deferred by a counter, and while one runs a flag
 * stops the resulting selection changes from counting as new choices. Renaming or deleting a
 * resource is refused, with a warning alert, while it or anything inside it is open in a tab or
 * has unsaved cached edits. The expected order is construction (which registers the view factory),
 * then awakeFromNib once the view exists, then didOpenProject, and windowWillClose for teardown.
 */
#include "KRProjectPaneViewController.h"

#include "KRProjectPaneDataSource.h"

#include <model/KRDocument.h>
#include <model/KRPage.h>
#include <model/KRProject.h>
#include <model/KRProjectResource.h>
#include <model/KRWebFolder.h>
#include <platform/appkit/KRInterfaceRegistry.h>
#include <platform/foundation/KRAlertService.h>
#include <widgets/sourcelist/SLSourceList.h>
#include <widgets/views/KRBorderedView.h>
#include <widgets/views/KRPaneHeaderView.h>

#include <functional>
#include <utility>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Matches the resource's own path, or any cached path beneath it as a folder, in its folder's
// modified-resource cache. For resource "css", "css/site.css" matches but "cssold/a.css" does not,
// because the prefix test appends '/'. A resource with no project has no cached edits.
bool projectPaneResourceHasCachedEdits(const std::shared_ptr<KRProjectResource> &resource)
{
    const std::shared_ptr<KRWebFolder> folder = resource->project();
    if (!folder)
        return false;
    const QString path = resource->relativePath();
    for (const QString &edited : folder->modifiedResourceCache().relativePaths()) {
        if (edited == path || edited.startsWith(path + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

// --- Delegate defaults

void KRProjectPaneDelegate::openResourceAction(KRProjectPaneViewController *pane,
                                               const std::shared_ptr<KRProjectResource> &resource)
{
    projectPaneEditResource(pane, resource);
}

void KRProjectPaneDelegate::openResourceWithFinderAction(KRProjectPaneViewController *,
                                                         const std::shared_ptr<KRProjectResource> &resource)
{
    resource->openResourceWithFinder();
}

void KRProjectPaneDelegate::revealResourceInFinderAction(KRProjectPaneViewController *,
                                                         const std::shared_ptr<KRProjectResource> &resource)
{
    resource->revealResourceInFinder();
}

void KRProjectPaneDelegate::deleteResourceAction(KRProjectPaneViewController *pane,
                                                 const std::shared_ptr<KRProjectResource> &resource)
{
    // Going through the pane keeps the open-tab and unsaved-edit checks and the reload that
    // follows a deletion.
    pane->deleteResource(resource);
}

// --- Controller

KRProjectPaneViewController::KRProjectPaneViewController()
{
    Q_INIT_RESOURCE(outline);
    // The factory is registered once under this name and reused by later controllers. It fills
    // m_headerView and m_sourceList on the controller passed as owner, so methods using them need
    // the view built first.
    if (!KRInterfaceRegistry::hasInterface(QStringLiteral("KRProjectPaneView")))
        KRInterfaceRegistry::registerInterface(QStringLiteral("KRProjectPaneView"), [](QObject *owner) -> QWidget * {
            auto *controller = dynamic_cast<KRProjectPaneViewController *>(owner);
            auto *view = new KRBorderedView;
            auto *layout = new QVBoxLayout(view);
            // Room for the pane's own right and bottom borders.
            layout->setContentsMargins(0, 0, 1, 1);
            layout->setSpacing(0);
            controller->m_headerView = new KRPaneHeaderView(view);
            controller->m_sourceList = new SLSourceList(view);
            layout->addWidget(controller->m_headerView);
            layout->addWidget(controller->m_sourceList, 1);
            // Initial size only; the layout gives the list all extra height via stretch 1.
            view->resize(220, 500);
            return view;
        });
}

KRProjectPaneViewController::~KRProjectPaneViewController()
{
    // Detach the list from this controller and its data source before cleaning up, so the list
    // keeps no pointers to either.
    if (m_sourceList) {
        m_sourceList->setDelegate(nullptr);
        m_sourceList->setDataSource(nullptr);
    }
    if (m_dataSource)
        m_dataSource->cleanup();
}

void KRProjectPaneViewController::awakeFromNib()
{
    m_headerView->setLabelText(QStringLiteral("Project"));
    m_headerView->setDrawBottomBorder(true);
    m_headerView->setDrawBackground(true);

    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("projectSettingsButton"));
    button->setAutoRaise(true);
    button->setFixedSize(16, 16);
    button->setIcon(QIcon(QStringLiteral(":/outline/KR-action-gear.png")));
    button->setToolTip(QStringLiteral("Project Settings"));
    button->setAccessibleName(QStringLiteral("Project Settings"));
    m_headerView->setButton(button);
    m_projectSettingsButton = button;

    // Borders are turned on only when the built view is a KRBorderedView.
    if (auto *bordered = qobject_cast<KRBorderedView *>(view())) {
        bordered->setDrawRightBorder(true);
        bordered->setDrawBottomBorder(true);
    }
    // A row is renamed on F2, or on a double click when a double click does nothing else with
    // it (a page's row). A click on the selected row chooses it again (shows the page) and
    // starts no edit.
    m_sourceList->setEditTriggers(QAbstractItemView::EditKeyPressed);
    QObject::connect(m_sourceList, &QAbstractItemView::doubleClicked, this, [this] { sourceListDoubleAction(); });
    QObject::connect(m_sourceList, &SLSourceList::returnKeyPressedOnRow, this,
                     [this](int row) { sourceListReturnAction(row); });
    // A click on the row that is selected already changes no selection: it is routed once the
    // list has taken the press, as a click that selects a row is routed by its selection.
    m_sourceList->viewport()->installEventFilter(this);
    QObject::connect(m_sourceList, &QAbstractItemView::pressed, this, [this](const QModelIndex &index) {
        // std::exchange reads and clears the marker set by eventFilter, so each press is acted on
        // at most once. The row is chosen again only if the pressed row is still the sole
        // selection.
        const int row = std::exchange(m_pressOnSelectedRow, -1);
        if (row >= 0 && m_sourceList->rowForIndex(index) == row && m_sourceList->selectedRowIndexes() == QList<int>{row})
            selectedRowChosen();
    });
    // Deferred to the next event loop turn so the list has its rows; it then scrolls to the first
    // row, if there is one.
    QTimer::singleShot(0, this, [this] {
        if (m_sourceList && m_sourceList->numberOfRows() > 0)
            m_sourceList->scrollTo(m_sourceList->indexAtRow(0));
    });
}

// Relies on awakeFromNib having created the list and the settings button. The data source gets its
// delegate before the list is attached and reloaded.
void KRProjectPaneViewController::didOpenProject(const std::shared_ptr<KRProject> &project)
{
    setProject(project);
    m_dataSource = std::make_unique<KRProjectPaneDataSource>(project);
    m_dataSource->setDelegate(this);
    m_sourceList->setDelegate(this);
    m_sourceList->setDataSource(m_dataSource.get());
    reloadData();
    QObject::connect(m_projectSettingsButton, &QAbstractButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->projectSettingsAction(this, m_projectSettingsButton);
    });
}

void KRProjectPaneViewController::windowWillClose()
{
    // m_didCleanup makes the teardown run only once, even if the window-close path calls this
    // again.
    if (m_didCleanup)
        return;
    m_didCleanup = true;
    // Detaching the list, the button and the data source delegate comes first, then the list is
    // reloaded with no data source, and only then is the data source cleaned up.
    m_sourceList->setDataSource(nullptr);
    m_sourceList->setDelegate(nullptr);
    QObject::disconnect(m_projectSettingsButton, nullptr, this, nullptr);
    if (m_dataSource)
        m_dataSource->setDelegate(nullptr);
    m_sourceList->reloadData();
    if (m_dataSource)
        m_dataSource->cleanup();
}

void KRProjectPaneViewController::reloadData()
{
    // While reloads are deferred, only note that one is wanted; endDeferringReloads carries it
    // out.
    if (m_deferReloads > 0) {
        m_reloadPending = true;
        return;
    }
    if (!m_sourceList)
        return;
    // Reading the tree again keeps the selected rows; that is no new choice to route.
    m_reloading = true;
    m_sourceList->reloadData();
    m_reloading = false;
    if (m_dataSource)
        m_dataSource->forgetRetiredItems();
}

void KRProjectPaneViewController::endDeferringReloads()
{
    // Only the outermost end acts: a count of 2 drops to 1 and returns, while 1 drops to 0 and, if
    // a reload was noted, schedules it.
    if (--m_deferReloads > 0 || !m_reloadPending)
        return;
    m_reloadPending = false;
    // After the list has finished the edit or the drop that is under way.
    QTimer::singleShot(0, this, [this] { reloadData(); });
}

void KRProjectPaneViewController::selectPage(const std::shared_ptr<KRPage> &page)
{
    if (!m_dataSource || !page)
        return;
    // Gives -1 when there is no pages item, the page has no item, or the item has no row in the
    // list.
    const auto findRow = [&]() -> int {
        const auto item = m_dataSource->pagesDataSourceItem()
                               ? m_dataSource->pagesDataSourceItem()->dataSourceItemForPage(page)
                               : nullptr;
        return item ? m_sourceList->rowForItem(item.get()) : -1;
    };
    // Asking for the page that is already the sole selected row changes nothing, so no choice is
    // routed again.
    if (m_currentPage.lock() == page) {
        const int row = findRow();
        if (row >= 0 && m_sourceList->selectedRow() == row && m_sourceList->selectedRowIndexes().size() == 1)
            return;
    }
    m_currentPage = page;
    int row = findRow();
    // A page not yet in the tree gets one reload and a second lookup. If it is still absent, the
    // selection stays as it was, although m_currentPage is already updated.
    if (row < 0) {
        reloadData();
        row = findRow();
        if (row < 0)
            return;
    }
    m_sourceList->selectRowIndexes({row}, false);
}

void KRProjectPaneViewController::selectSyntaxErrorItem()
{
    // Reloading first lets the row lookup see the current syntax-errors item.
    reloadData();
    if (m_dataSource && m_dataSource->syntaxErrorsDataSourceItem()) {
        const int row = m_sourceList->rowForItem(m_dataSource->syntaxErrorsDataSourceItem());
        if (row >= 0)
            m_sourceList->selectRowIndexes({row}, false);
    }
}

bool KRProjectPaneViewController::resourceIsOpenInTab(const std::shared_ptr<KRProjectResource> &resource)
{
    return m_delegate && resource && m_delegate->projectPaneResourceIsOpenInTab(this, resource);
}

bool KRProjectPaneViewController::resourceCanBeRenamedOrDeleted(const std::shared_ptr<KRProjectResource> &resource,
                                                                const QString &verb)
{
    // std::function lets the lambda call itself. It checks the resource, then its contents
    // depth-first, and stops at the first one open in a tab.
    std::function<bool(const std::shared_ptr<KRProjectResource> &)> openSomewhere =
        [&](const std::shared_ptr<KRProjectResource> &item) {
            if (resourceIsOpenInTab(item))
                return true;
            for (const auto &inside : item->contents()) {
                if (openSomewhere(inside))
                    return true;
            }
            return false;
        };
    QString reason;
    // The open-tab check wins, so a resource that is both open and edited shows only the close-tab
    // reason.
    if (openSomewhere(resource))
        reason = QStringLiteral("Close its editor tab first.");
    else if (projectPaneResourceHasCachedEdits(resource))
        reason = QStringLiteral("It has changes that are not saved yet. Save the project first.");
    if (reason.isEmpty())
        return true;
    KRAlert alert;
    alert.style = KRAlert::Style::Warning;
    // For example, name "about.html" with verb "deleted" gives “about.html” can’t be deleted now.
    alert.messageText = QStringLiteral("\u201C%1\u201D can\u2019t be %2 now.").arg(resource->name(), verb);
    alert.informativeText = reason;
    KRAlertService::current().runModal(alert);
    return false;
}

void KRProjectPaneViewController::deleteResource(const std::shared_ptr<KRProjectResource> &resource)
{
    // Nothing happens unless the pane's project is a KRProject and the resource passes the
    // rename/delete checks.
    const auto project = std::dynamic_pointer_cast<KRProject>(this->project());
    if (!project || !resource || !resourceCanBeRenamedOrDeleted(resource, QStringLiteral("deleted")))
        return;
    project->deleteResource(resource);
    reloadData();
}

void KRProjectPaneViewController::selectItemAlone(const void *item)
{
    const int row = m_sourceList->rowForItem(item);
    if (row >= 0)
        m_sourceList->selectRowIndexes({row}, false);
}

QMenu *KRProjectPaneViewController::makeContextMenu()
{
    // Each call replaces and destroys the previous menu, so a returned pointer stays valid only
    // until the next call.
    m_menu = std::make_unique<QMenu>();
    return m_menu.get();
}

std::optional<bool> KRProjectPaneViewController::isGroupAlwaysExpanded(SLSourceList *, SLItem)
{
    // Every group is reported as always expanded, whatever the item.
    return true;
}

QMenu *KRProjectPaneViewController::menuForEvent(SLSourceList *, QContextMenuEvent *event, SLItem item)
{
    // A context menu event comes from the right button or the menu key; Ctrl-click stays a
    // selection gesture.
    if (!m_dataSource || !item)
        return nullptr;
    return KRProjectPaneDataSource::itemFor(item)->menuForEvent(event);
}

std::optional<bool> KRProjectPaneViewController::shouldEditItem(SLSourceList *, SLItem item)
{
    // Yields false, never an empty optional, when there is no data source or item; otherwise the
    // item decides.
    return m_dataSource && item && KRProjectPaneDataSource::itemFor(item)->shouldEditItem();
}

bool KRProjectPaneViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Handles keys on the widget that took focus from a clicked page row. Accepting
    // ShortcutOverride keeps F2 from being taken as a shortcut, and the rename starts only on the
    // KeyPress. It needs exactly one selected row whose item is a page item.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && m_sourceList
        && watched == m_keyboardFromPageRow) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        const QList<int> rows = m_sourceList->selectedRowIndexes();
        SLItem item = rows.size() == 1 ? m_sourceList->itemAtRow(rows.first()) : nullptr;
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier && item
            && dynamic_cast<KRProjectPanePageDataSourceItem *>(KRProjectPaneDataSource::itemFor(item))) {
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                m_sourceList->setFocus(Qt::ShortcutFocusReason);
                m_sourceList->edit(m_sourceList->indexAtRow(rows.first()));
            }
            return true;
        }
    }
    // Runs before the list sees the press. A plain left press on the row that is already the sole
    // selection is recorded; for example, with {3} selected, a press on row 3 gives 3, while
    // Shift-press or a press on row 5 gives -1.
    if (event->type() == QEvent::MouseButtonPress && m_sourceList && watched == m_sourceList->viewport()) {
        const auto *press = static_cast<const QMouseEvent *>(event);
        const int row = m_sourceList->rowForIndex(m_sourceList->indexAt(press->position().toPoint()));
        const bool plain = press->button() == Qt::LeftButton && press->modifiers() == Qt::NoModifier;
        m_pressOnSelectedRow = plain && row >= 0 && m_sourceList->selectedRowIndexes() == QList<int>{row} ? row : -1;
    }
    return KRCachingViewController::eventFilter(watched, event);
}

void KRProjectPaneViewController::sourceListSelectionDidChange(const KRNotification &)
{
    // m_reloading is set by reloadData while the list rereads the tree.
    if (m_reloading)
        return;
    selectedRowChosen();
}

// Acts only when exactly one row is selected and it has an item; none or several selected rows do
// nothing.
void KRProjectPaneViewController::selectedRowChosen()
{
    if (!m_dataSource)
        return;
    const QList<int> rows = m_sourceList->selectedRowIndexes();
    if (rows.size() != 1)
        return;
    SLItem item = m_sourceList->itemAtRow(rows.first());
    if (!item)
        return;
    const std::shared_ptr<KRProjectPaneDataSourceItem> row = KRProjectPaneDataSource::itemFor(item)->shared_from_this();
    // A row chosen with the keys leaves the keyboard in the outline, so that the next key
    // moves on; the row's editor takes it on Return, or when a page's row is clicked. A click
    // on a file's row keeps it here too, so that Return opens or shows the file, never types
    // into it.
    const bool keepFocus = m_sourceList->hasFocus()
        && (QGuiApplication::mouseButtons() == Qt::NoButton || row->keepsKeyboardWhenClicked());
    row->didSelectItem();
    if (keepFocus && m_sourceList)
        m_sourceList->setFocus(Qt::OtherFocusReason);
    // A page's row clicked gives its design the keyboard; F2 there still renames the row.
    if (m_keyboardFromPageRow)
        m_keyboardFromPageRow->removeEventFilter(this);
    m_keyboardFromPageRow = nullptr;
    QWidget *focus = QApplication::focusWidget();
    // The hook is installed only for a page row whose selection moved focus to another widget.
    if (!keepFocus && focus && focus != m_sourceList && dynamic_cast<KRProjectPanePageDataSourceItem *>(row.get())) {
        m_keyboardFromPageRow = focus;
        focus->installEventFilter(this);
    }
    // Matched by pointer against the data source's syntax-errors item.
    if (row.get() == m_dataSource->syntaxErrorsDataSourceItem() && m_delegate)
        m_delegate->showSyntaxErrorsForProjectPane(this);
}

void KRProjectPaneViewController::sourceListDeleteKeyPressedOnRows(const KRNotification &notification)
{
    // Only the first listed row is acted on; an empty list or no data source does nothing.
    const QVariantList rows = notification.userInfo.value(QStringLiteral("rows")).toList();
    if (!m_dataSource || rows.isEmpty())
        return;
    if (SLItem item = m_sourceList->itemAtRow(rows.first().toInt()))
        KRProjectPaneDataSource::itemFor(item)->shared_from_this()->deleteKeyPressedOnItem();
}

void KRProjectPaneViewController::sourceListReturnAction(int row)
{
    if (!m_dataSource)
        return;
    if (SLItem item = m_sourceList->itemAtRow(row))
        KRProjectPaneDataSource::itemFor(item)->shared_from_this()->returnKeyPressedOnItem();
}

void KRProjectPaneViewController::sourceListDoubleAction()
{
    const QList<int> rows = m_sourceList->selectedRowIndexes();
    if (!m_dataSource || rows.isEmpty())
        return;
    SLItem item = m_sourceList->itemAtRow(rows.first());
    if (!item)
        return;
    const std::shared_ptr<KRProjectPaneDataSourceItem> row = KRProjectPaneDataSource::itemFor(item)->shared_from_this();
    // A double click with a single page row selected starts an inline rename; otherwise the first
    // selected row's doubleAction runs.
    if (rows.size() == 1 && dynamic_cast<KRProjectPanePageDataSourceItem *>(row.get()))
        m_sourceList->edit(m_sourceList->indexAtRow(rows.first()));
    else
        row->doubleAction();
}
