/*
 * Runs the start window that lists recent projects on the left and samples on the right, with a
 * welcome web page that can take the left pane's place. Samples come from the service's
 * "sampleGallery" method and are held process-wide so later windows reuse them, or from the
 * bundled samples folder when no service address is set or the service fails. Opening a sample
 * asks for a destination and checks it with prepareDestination, then copies a bundled package, or
 * downloads a zip to a temporary file, unpacks it and moves its package's contents into the
 * destination before opening it as a document. Layout is manual: layoutViews places every child
 * from the content size on each resize, and setDownloading swaps the lists for the download box.
 * While a download runs the window refuses to close.
 */
#include "KRGalleryWindowController.h"

#include "KRApplicationDelegate.h"
#include "KRDocumentController.h"
#include "KRGalleryItemViewController.h"

#include <builder/KRProjectBuilder.h>
#include <core/KRFileManagerAdditions.h>
#include <core/KRRunLogger.h>
#include <ui/KRMainMenu.h>
#include <core/KRXMLDocument.h>
#include <core/KRXMLNode.h>
#include <core/QZZipArchive.h>
#include <model/KRDocument.h>
#include <network/KRJSONRPC.h>
#include <network/NetHTTPRequest.h>
#include <platform/appkit/KROpenURL.h>
#include <platform/foundation/KRAlertService.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRUserDefaults.h>
#include <widgets/help/KRActionSchemeHandler.h>
#include <widgets/help/KRLinkPolicy.h>
#include <widgets/help/KRPolicyWebPage.h>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cmath>
#include <filesystem>

namespace {

// One held list for the whole process, shared by every gallery window: nullopt means the service
// has not been asked yet, while a held array, even an empty one, is used instead of asking again.
std::optional<QJsonArray> &galleryHeldSamples()
{
    static std::optional<QJsonArray> samples;
    return samples;
}

// The top band holds the title and both captions, the bottom band the notice and buttons; the
// lists fill the height between them.
constexpr int GalleryTopHeight = 88;
constexpr int GalleryBottomHeight = 48;
constexpr int GalleryDividerWidth = 1;

// Blocks until the user dismisses the alert.
void galleryAlert(const QString &message, const QString &informative = {})
{
    KRAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    KRAlertService::current().runModal(alert);
}

// Moves a file or folder of the sample package `root` (canonical), copying across file
// systems (the temporary folder may be a tmpfs) as galleryCopyItem does.
bool galleryMoveItem(const QString &from, const QString &to, const QString &root, QString *why)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A rename is tried first; it fails across file systems, and the move then falls back to a
    // copy followed by removing the source. The removal's outcome does not change the result.
    fs::rename(fs::path(from.toStdString()), fs::path(to.toStdString()), error);
    if (!error)
        return true;
    if (!KRFileManager::copyItemWithin(from, to, root, why))
        return false;
    fs::remove_all(fs::path(from.toStdString()), error);
    return true;
}

// Copies a file or folder of the sample package `root` (canonical); the copy is the user's to
// edit, whatever the original's permissions (the application's own files may be read-only).
// Links are copied only when they lead inside the package, so the copy shares nothing with
// the sample or anything else.
bool galleryCopyItem(const QString &from, const QString &to, const QString &root, QString *why)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!KRFileManager::copyItemWithin(from, to, root, why))
        return false;
    // Each entry gains owner read and write; links are skipped because
    // std::filesystem::permissions follows a link by default and would change what it points at.
    const auto writable = [&error](const fs::path &path) {
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
    };
    writable(fs::path(to.toStdString()));
    // symlink_status, so a top-level link to a folder is not walked as a folder.
    if (fs::is_directory(fs::symlink_status(fs::path(to.toStdString()), error))) {
        // The iterator does not follow directory links by default, and with the error code it
        // stops instead of throwing on a failure.
        for (const auto &entry : fs::recursive_directory_iterator(fs::path(to.toStdString()), error))
            writable(entry.path());
    }
    return true;
}

QLabel *galleryCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(14);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #d8d8d8;"));
    return label;
}

} // namespace

// The divider is centred and the two panes share what is left, so recentWidth, the divider and
// samplesWidth add up to width. Example: width 801, divider 1: half 400.5, dividerX 400,
// recentWidth 400, samplesX 401, samplesWidth 400.
KRGalleryWindowController::Layout KRGalleryWindowController::layoutForWidth(double width, double dividerWidth)
{
    const double half = width / 2;
    Layout layout{};
    layout.dividerX = half - dividerWidth / 2;
    layout.recentWidth = half - dividerWidth / 2;
    layout.samplesX = half + dividerWidth / 2;
    layout.samplesWidth = width - layout.recentWidth - dividerWidth;
    return layout;
}

std::optional<QJsonArray> KRGalleryWindowController::heldSamples()
{
    return galleryHeldSamples();
}

void KRGalleryWindowController::setHeldSamples(std::optional<QJsonArray> samples)
{
    // Setting nullopt makes the next loadSampleTable ask the service again.
    galleryHeldSamples() = std::move(samples);
}

QUrl KRGalleryWindowController::resolveSampleURL(const QString &address)
{
    // The base is the "insecureSiteURL" default: an absolute address replaces it, and a relative
    // one such as "s/a.zip" resolves against its path.
    const QUrl site(KRUserDefaults::sharedInstance().stringValue(QStringLiteral("insecureSiteURL")));
    // Tolerant: an address that is already escaped is not escaped twice.
    return site.resolved(QUrl(address, QUrl::TolerantMode));
}

KRGalleryWindowController::KRGalleryWindowController(QObject *parent)
    : KRWindowControllerBase(parent)
{
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("KRGalleryWindow"));
    window->setWindowTitle(QStringLiteral("Korvane"));
    // Closing hides the window instead of deleting it, so the controller keeps a valid window
    // until windowClosed has run.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    contentView = new QWidget;
    contentView->setObjectName(QStringLiteral("galleryContent"));
    contentView->setAutoFillBackground(true);
    QPalette palette = contentView->palette();
    palette.setColor(QPalette::Window, QColor(0x2e, 0x30, 0x33));
    contentView->setPalette(palette);
    window->setCentralWidget(contentView);
    setWindow(window);
    // The gallery window gets the shared application menu bar.
    KRMainMenu::shared().createMenuBar(window);

    titleLabel = new QLabel(QStringLiteral("Korvane"), contentView);
    QFont titleFont(QStringLiteral("Helvetica Neue"));
    titleFont.setStyleName(QStringLiteral("Light"));
    titleFont.setWeight(QFont::Light);
    titleFont.setPixelSize(32);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.15);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(QStringLiteral("color: white;"));
    titleLabel->setAlignment(Qt::AlignCenter);

    recentProjectsLabel = galleryCaption(QStringLiteral("Recent Projects"), contentView);
    sampleGalleryLabel = galleryCaption(QStringLiteral("Sample Gallery"), contentView);

    auto makeTable = [this](const QString &name) {
        auto *table = new QListWidget(contentView);
        table->setObjectName(name);
        table->setSpacing(0);
        table->setFrameShape(QFrame::NoFrame);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        table->setStyleSheet(QStringLiteral("QListWidget { background: #f2f2f2; } QListWidget::item { padding: 0px; }"));
        // Selection only moves the highlight between row views; opening takes a double-click or a
        // row's own Open.
        connect(table, &QListWidget::currentRowChanged, this, [this, table](int row) { selectionChanged(table, row); });
        return table;
    };
    recentProjectsTable = makeTable(QStringLiteral("recentProjectsTable"));
    samplesTable = makeTable(QStringLiteral("samplesTable"));
    connect(recentProjectsTable, &QListWidget::itemDoubleClicked, this, [this] { openRecent(); });
    connect(samplesTable, &QListWidget::itemDoubleClicked, this, [this] { openSample(); });

    dividerBox = new QFrame(contentView);
    dividerBox->setAutoFillBackground(true);
    dividerBox->setStyleSheet(QStringLiteral("background: #15171a;"));

    welcomeBox = new QWidget(contentView);
    welcomeBox->setObjectName(QStringLiteral("welcomeBox"));
    // The layout is owned by welcomeBox; the web view joins it only the first time showWelcome
    // runs.
    new QVBoxLayout(welcomeBox);
    welcomeBox->layout()->setContentsMargins(0, 0, 0, 0);
    welcomeBox->setVisible(false);

    samplesLoadingBox = new QWidget(contentView);
    samplesLoadingLabel = new QLabel(samplesLoadingBox);
    samplesLoadingLabel->setObjectName(QStringLiteral("samplesLoadingLabel"));
    samplesLoadingLabel->setStyleSheet(QStringLiteral("color: #d8d8d8;"));
    samplesLoadingLabel->setAlignment(Qt::AlignCenter);
    progressIndicator = new QProgressBar(samplesLoadingBox);
    progressIndicator->setRange(0, 0);
    progressIndicator->setFixedSize(120, 12);
    progressIndicator->setTextVisible(false);
    progressIndicator->setVisible(false);
    // The table stays hidden behind samplesLoadingBox until rows are in; setDownloading uses the
    // box's visibility to know whether rows exist.
    samplesTable->setVisible(false);
    samplesNoticeLabel = new QLabel(contentView);
    samplesNoticeLabel->setObjectName(QStringLiteral("samplesNoticeLabel"));
    samplesNoticeLabel->setTextFormat(Qt::PlainText); // the reason may quote the service
    samplesNoticeLabel->setWordWrap(true);
    samplesNoticeLabel->setStyleSheet(QStringLiteral("color: #d8d8d8;"));
    samplesNoticeLabel->setVisible(false);

    downloadBox = new QWidget(contentView);
    downloadBox->setObjectName(QStringLiteral("downloadBox"));
    downloadProgress = new QProgressBar(downloadBox);
    downloadProgress->setFixedSize(320, 16);
    downloadProgress->setRange(0, 100);
    downloadLabel = new QLabel(QStringLiteral("Downloading sample…"), downloadBox);
    downloadLabel->setStyleSheet(QStringLiteral("color: #d8d8d8;"));
    downloadLabel->setAlignment(Qt::AlignCenter);
    downloadBox->setVisible(false);

    cancelButton = new QPushButton(QStringLiteral("Cancel"), contentView);
    cancelButton->setVisible(false);
    connect(cancelButton, &QPushButton::clicked, this, &KRGalleryWindowController::cancelAction);
    quitButton = new QPushButton(QStringLiteral("Quit"), contentView);
    quitButton->setObjectName(QStringLiteral("quitButton"));
    connect(quitButton, &QPushButton::clicked, this, &KRGalleryWindowController::quitAction);

    // The content view's resizes drive layoutViews; the window's close events go through
    // windowShouldClose.
    contentView->installEventFilter(this);
    window->installEventFilter(this);

    // Recent projects are listed first, so the left pane has rows before the first layout.
    buildRecentProjects();
    showRecentProjects();
    // A project opened or saved under a new name while the gallery is up joins its list, once
    // whatever opened it has returned (a row's own Open may be what opened it).
    connect(&KRDocumentController::sharedDocumentController(), &KRDocumentController::recentDocumentsChanged, this,
            [this] { QTimer::singleShot(0, this, &KRGalleryWindowController::reloadRecentProjects); });

    const QRect available = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                              : QRect(0, 0, 1280, 800);
    // Example: an available area of 1280 by 800 gives a 1024 by 640 window, centred on that area.
    window->resize(int(available.width() * 0.8), int(available.height() * 0.8));
    window->move(available.center() - window->rect().center());
    // Laid out once before any resize event arrives; loadSampleTable comes last, as it may fill
    // the table at once from held or bundled samples.
    layoutViews();
    loadSampleTable();
}

KRGalleryWindowController::~KRGalleryWindowController()
{
    // The request's blocks are cleared before cancelling, so none reaches a controller being
    // destroyed; leftover temporary files go as well.
    if (m_downloadingRequest)
        m_downloadingRequest->clearDelegatesAndCancel();
    removeDownloadFiles();
}

QMainWindow *KRGalleryWindowController::mainWindow() const
{
    return qobject_cast<QMainWindow *>(window());
}

KRGalleryItemViewController *KRGalleryWindowController::addPackageRow(QListWidget *table, QList<KRGalleryItemViewController *> &rows,
                                                                      const QString &path)
{
    // The row is named after the package without its final extension: "My Site.krproj" shows as
    // "My Site", "a.b.krproj" as "a.b". preview.png is used only when present.
    KRGalleryItemViewController *row = addRow(table, rows);
    row->setUrl(QUrl::fromLocalFile(path));
    const QString preview = path + QStringLiteral("/preview.png");
    if (QFileInfo(preview).isFile()) {
        row->setImageUrl(QUrl::fromLocalFile(preview));
        row->setImageThumbUrl(QUrl::fromLocalFile(preview));
    }
    row->setProjectName(QFileInfo(path).completeBaseName());
    return row;
}

void KRGalleryWindowController::buildRecentProjects()
{
    const QString home = QDir::homePath();
    // Kept so reloadRecentProjects can tell whether the list changed and map a row back to its
    // path.
    m_recentPaths = KRDocumentController::sharedDocumentController().recentDocumentPaths();
    for (const QString &path : std::as_const(m_recentPaths)) {
        KRGalleryItemViewController *row = addPackageRow(recentProjectsTable, m_recentProjects, path);
        QString description = path;
        // Example: with home "/Users/x", "/Users/x/Sites/a.krproj" shows as "~/Sites/a.krproj",
        // while "/Users/xy/a.krproj" stays whole, as the prefix must end at a slash.
        if (description == home || description.startsWith(home + QLatin1Char('/')))
            description = QLatin1Char('~') + description.mid(home.size());
        row->setProjectDescription(description);
    }
}

void KRGalleryWindowController::reloadRecentProjects()
{
    // An unchanged list leaves the rows and the selection alone.
    if (KRDocumentController::sharedDocumentController().recentDocumentPaths() == m_recentPaths)
        return;
    const int row = recentProjectsTable->currentRow();
    const QString chosen = row >= 0 && row < m_recentPaths.size() ? m_recentPaths.at(row) : QString();
    // Deleted later, not now: a row's openRequested may still be on the stack when the list
    // changes.
    for (KRGalleryItemViewController *each : std::exchange(m_recentProjects, {}))
        each->deleteLater();
    recentProjectsTable->clear();
    buildRecentProjects();
    // The project that was chosen stays chosen, wherever it now is in the list.
    if (const qsizetype again = chosen.isEmpty() ? -1 : m_recentPaths.indexOf(chosen); again >= 0)
        recentProjectsTable->setCurrentRow(int(again));
}

KRGalleryItemViewController *KRGalleryWindowController::addRow(QListWidget *table, QList<KRGalleryItemViewController *> &rows)
{
    // The row is owned by the controller; its row number is its index in `rows`.
    auto *row = new KRGalleryItemViewController(this);
    row->setTableView(table);
    row->setRowNumber(int(rows.size()));
    auto *item = new QListWidgetItem(table);
    item->setSizeHint(QSize(200, KRGalleryItemViewController::RowHeight));
    table->setItemWidget(item, row->view());
    // The table decides which open path a row's Open takes.
    connect(row, &KRGalleryItemViewController::openRequested, this, [this, table] {
        if (table == recentProjectsTable)
            openRecent();
        else
            openSample();
    });
    rows.append(row);
    return row;
}

void KRGalleryWindowController::selectionChanged(QListWidget *table, int row)
{
    // Every highlight is cleared first, so a row of -1 (selection cleared) leaves none.
    const QList<KRGalleryItemViewController *> &rows = table == recentProjectsTable ? m_recentProjects : m_samples;
    for (KRGalleryItemViewController *each : rows)
        each->setSelected(false);
    if (row >= 0 && row < rows.size())
        rows.at(row)->setSelected(true);
}

void KRGalleryWindowController::showWelcome()
{
    m_welcomeMode = true;
    // Built once, on the first showWelcome; later calls only switch visibility.
    if (!welcomeWebView) {
        welcomeWebView = new QWebEngineView(welcomeBox);
        auto *page = new KRPolicyWebPage(
            [this](const QUrl &url, QWebEnginePage::NavigationType, bool) { return acceptWelcomeNavigation(url); },
            welcomeWebView);
        page->setBackgroundColor(Qt::transparent);
        KRActionSchemeHandler::installIn(page->profile());
        welcomeWebView->setPage(page);
        // Set after the first load finishes, so the page's own setHtml load stays in the view;
        // from then on links with a host leave for the system browser.
        connect(welcomeWebView, &QWebEngineView::loadFinished, this, [this] { m_openURLsExternally = true; });
        welcomeBox->layout()->addWidget(welcomeWebView);
        QFile file(QStringLiteral(":/kr-app/welcome.html"));
        file.open(QIODevice::ReadOnly);
        // The qrc base URL lets the page's relative resources resolve inside the application's
        // resources.
        welcomeWebView->setHtml(QString::fromUtf8(file.readAll()), QUrl(QStringLiteral("qrc:/kr-app/welcome.html")));
    }
    recentProjectsTable->setVisible(false);
    // During a download the box stays hidden; setDownloading shows it again from m_welcomeMode.
    welcomeBox->setVisible(!m_downloading);
    recentProjectsLabel->setText(QStringLiteral("Welcome"));
}

void KRGalleryWindowController::showRecentProjects()
{
    m_welcomeMode = false;
    welcomeBox->setVisible(false);
    recentProjectsTable->setVisible(!m_downloading);
    recentProjectsLabel->setText(QStringLiteral("Recent Projects"));
}

bool KRGalleryWindowController::acceptWelcomeNavigation(const QUrl &url)
{
    // Every "kr:" link is refused as navigation and handled here: "preferences" opens the
    // preferences panel, "recent" switches the left pane back once the navigation callback has
    // returned, and any other host does nothing.
    if (url.scheme() == QLatin1String("kr")) {
        if (url.host() == QLatin1String("preferences")) {
            if (KRApplicationDelegate *delegate = KRApplicationDelegate::shared())
                delegate->orderFrontPrefsPanel();
        } else if (url.host() == QLatin1String("recent")) {
            QTimer::singleShot(0, this, &KRGalleryWindowController::showRecentProjects);
        }
        return false;
    }
    // Before the first load finishes, and for addresses without a host, the view navigates itself.
    if (m_openURLsExternally && !url.host().isEmpty()) {
        KROpenURLService::current().openURL(url);
        return false;
    }
    return true;
}

bool KRGalleryWindowController::welcomePageHasFocus() const
{
    QWidget *focus = KRMainMenu::workingFocus(window());
    // The focus widget must be the view or inside it, and the view must be shown.
    return welcomeWebView && welcomeWebView->isVisible() && focus
           && (focus == welcomeWebView || welcomeWebView->isAncestorOf(focus));
}

bool KRGalleryWindowController::performMenuCommand(const QString &identifier)
{
    // Only copy and selectAll are taken over while the page has focus; every other command, and
    // these two otherwise, go to the base class.
    if (welcomePageHasFocus()) {
        if (identifier == QLatin1String("copy")) {
            welcomeWebView->triggerPageAction(QWebEnginePage::Copy);
            return true;
        }
        if (identifier == QLatin1String("selectAll")) {
            welcomeWebView->triggerPageAction(QWebEnginePage::SelectAll);
            return true;
        }
    }
    return KRWindowControllerBase::performMenuCommand(identifier);
}

bool KRGalleryWindowController::validateMenuCommand(const QString &identifier, QAction *action)
{
    if (welcomePageHasFocus()) {
        if (identifier == QLatin1String("copy")) {
            // Copy is enabled only while the page has a selection.
            action->setEnabled(welcomeWebView->hasSelection());
            return true;
        }
        if (identifier == QLatin1String("selectAll")) {
            action->setEnabled(true);
            return true;
        }
    }
    return KRWindowControllerBase::validateMenuCommand(identifier, action);
}

void KRGalleryWindowController::loadSampleTable()
{
    // With nothing held, the samples come from the bundle when "apiURL" is blank, otherwise from
    // the service, whose reply comes back into this method once it holds an array.
    if (!galleryHeldSamples()) {
        // No service to ask: the samples that come with the application.
        if (KRUserDefaults::sharedInstance().stringValue(QStringLiteral("apiURL")).trimmed().isEmpty())
            loadBundledSamples();
        else
            downloadSampleGallery();
        return;
    }
    // An entry the service sent malformed (no object, no name or no address as text) would be
    // a blank row with buttons that do nothing: it is left out.
    QList<QJsonObject> entries;
    for (const QJsonValue &value : *galleryHeldSamples()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        const QJsonValue url = entry.value(QStringLiteral("url"));
        // Example: {"name": "Shop", "url": "s.zip"} is kept; {"name": "Shop", "url": " "} or a
        // bare string entry is left out.
        if (!value.isObject() || !name.isString() || name.toString().trimmed().isEmpty() || !url.isString()
            || url.toString().trimmed().isEmpty()) {
            KR_LOG(QStringLiteral("malformed sample left out of the gallery"));
            continue;
        }
        entries.append(entry);
    }
    // An empty array from the service, or one with only malformed entries, falls back to the
    // bundled samples without asking again.
    if (entries.isEmpty()) {
        loadBundledSamples();
        return;
    }
    // Only kept entries are numbered, so row numbers stay consecutive.
    int index = 0;
    for (const QJsonObject &entry : entries) {
        KRGalleryItemViewController *row = addRow(samplesTable, m_samples);
        // An empty address names no picture or tutorial (resolved, it would be the site itself).
        const auto address = [&entry](const QString &key) {
            const QString text = entry.value(key).toString().trimmed();
            return text.isEmpty() ? QUrl() : resolveSampleURL(text);
        };
        // The address was checked non-blank above; a blank picture field gives an empty URL
        // through `address`.
        row->setUrl(resolveSampleURL(entry.value(QStringLiteral("url")).toString()));
        row->setImageUrl(address(QStringLiteral("image")));
        row->setImageThumbUrl(address(QStringLiteral("imageThumb")));
        if (const QUrl tutorial = address(QStringLiteral("tutorial")); !tutorial.isEmpty())
            row->setTutorialUrl(tutorial);
        row->setProjectName(entry.value(QStringLiteral("name")).toString());
        row->setProjectDescription(entry.value(QStringLiteral("description")).toString());
        row->setRowNumber(index++);
        // A missing or non-boolean "isNew" reads as false.
        row->setShowNewBadge(entry.value(QStringLiteral("isNew")).toBool());
    }
    samplesLoadingBox->setVisible(false);
    // Stays hidden if a download started while the list was loading; setDownloading shows it
    // afterwards.
    samplesTable->setVisible(!m_downloading);
}

QStringList KRGalleryWindowController::bundledSamplePaths()
{
    QStringList paths;
    const QDir folder(KRResources::pathForResource(QStringLiteral("samples")));
    // Only folders named "*.krproj" that hold a project.xml count, sorted by name.
    for (const QFileInfo &package : folder.entryInfoList({QStringLiteral("*.krproj")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo(package.filePath() + QStringLiteral("/project.xml")).isFile())
            paths.append(package.absoluteFilePath());
    }
    return paths;
}

void KRGalleryWindowController::loadBundledSamples()
{
    int index = 0;
    for (const QString &path : bundledSamplePaths()) {
        KRGalleryItemViewController *row = addPackageRow(samplesTable, m_samples, path);
        row->setBundled(true);
        // The pages it shows, by their titles.
        QStringList titles;
        // An unreadable project.xml gives no titles; a page without a title is named by its id.
        if (const KRResult<KRXMLDocument> xml = KRXMLDocument::fromFile(path + QStringLiteral("/project.xml")))
            for (const KRXMLNode &page : xml.value().nodesForXPath(QStringLiteral("//KRPages/KRPage"))) {
                const QString title = page.attribute(QStringLiteral("title"));
                titles.append(title.isEmpty() ? page.attribute(QStringLiteral("id")) : title);
            }
        // Example: titles "Home" and "About" give "2 pages: Home, About"; one title gives "1 page:
        // Home"; none gives "0 pages: ".
        row->setProjectDescription(titles.size() == 1 ? QStringLiteral("1 page: %1").arg(titles.first())
                                                      : QStringLiteral("%1 pages: %2").arg(titles.size()).arg(titles.join(QStringLiteral(", "))));
        row->setRowNumber(index++);
    }
    // With no samples the loading box stays up, now showing the message, and the table stays
    // hidden.
    if (m_samples.isEmpty()) {
        samplesLoadingLabel->setText(QStringLiteral("No samples currently available."));
        return;
    }
    samplesLoadingBox->setVisible(false);
    samplesTable->setVisible(!m_downloading);
}

void KRGalleryWindowController::downloadSampleGallery()
{
    // The busy bar shows while the call runs; the reply hides it on every path.
    progressIndicator->setVisible(true);
    samplesLoadingLabel->setText(QString());
    QPointer<KRGalleryWindowController> self(this);
    KRJSONRPC::create()->callMethod(QStringLiteral("sampleGallery"), KRJSONRPC::credentialedArgumentsDictionary(),
                                    [self](const QJsonDocument &reply, const KRError &error) {
        // A window closed before the reply leaves the reply unused and nothing held.
        if (!self)
            return;
        self->progressIndicator->setVisible(false);
        // Whatever the service fails to give, the samples that come with the application are
        // offered instead.
        if (error) {
            qWarning("Error loading samples: %s", qPrintable(error.message()));
            // The notice label shows plain text, so the service's message is not read as markup.
            self->samplesNoticeLabel->setText(QStringLiteral("The service's samples could not be listed: %1").arg(error.message()));
            self->samplesNoticeLabel->setVisible(true);
            self->loadBundledSamples();
            return;
        }
        const QJsonObject object = reply.object();
        // The reply must carry "result": "OK"; otherwise its "errortext" is only logged.
        if (object.value(QStringLiteral("result")).toString() != QLatin1String("OK")) {
            qWarning("Error loading samples: %s", qPrintable(object.value(QStringLiteral("errortext")).toString()));
            self->loadBundledSamples();
            return;
        }
        if (!object.value(QStringLiteral("samples")).isArray()) {
            qWarning("Error loading samples from JSON response.");
            self->loadBundledSamples();
            return;
        }
        // Held for the process before the table is built, so later gallery windows skip the call.
        galleryHeldSamples() = object.value(QStringLiteral("samples")).toArray();
        self->samplesNoticeLabel->setVisible(false);
        self->loadSampleTable();
    });
}

void KRGalleryWindowController::openRecent()
{
    const int row = recentProjectsTable->currentRow();
    // With nothing selected, or a row beyond the list, nothing opens.
    if (row < 0 || row >= m_recentProjects.size())
        return;
    const QString path = m_recentProjects.at(row)->url().toLocalFile();
    const auto opened = KRDocumentController::sharedDocumentController().openDocument(path);
    // Every failure but NewerVersionCode gets an alert here; that one gets none from this method.
    if (!opened) {
        // The gallery stays: the user can pick another project.
        if (opened.error().code() != KRDocument::NewerVersionCode)
            galleryAlert(QStringLiteral("The project “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                         opened.error().message());
        return;
    }
    // Closing goes through the event filter, which lets it through since no download runs.
    window()->close();
}

void KRGalleryWindowController::openSample()
{
    const int row = samplesTable->currentRow();
    // A sample opens only when one is selected and no download runs.
    if (row < 0 || row >= m_samples.size() || m_downloading)
        return;
    // A service sample with a non-web address is refused before the save panel shows.
    if (!m_samples.at(row)->isBundled() && !KRLinkPolicy::isWebAddress(m_samples.at(row)->url())) {
        refuseSampleAddress(m_samples.at(row));
        return;
    }
    m_downloadingSampleViewController = m_samples.at(row);
    QPointer<KRGalleryItemViewController> sample = m_samples.at(row);
    QPointer<KRGalleryWindowController> self(this);
    // The dialog says what it saves and offers the sample's name, which the service gives.
    QString shown = sample->projectName().simplified();
    // Control characters are removed first. Example: a 75-character name keeps its first 59, drops
    // a trailing high surrogate so a pair is never split, is trimmed and gets "…", so at most 60
    // characters show.
    shown.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (shown.size() > 60) {
        shown.truncate(59);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown = shown.trimmed() + QStringLiteral("…");
    }
    const QString title = shown.isEmpty() ? QStringLiteral("Save the Sample As")
                                          : QStringLiteral("Save the Sample “%1” As").arg(shown);
    const QString name = sample->projectName();
    // The panel answers later: both the window and the row may be gone by then, and an empty path
    // means the user cancelled.
    KRApplicationDelegate::runSavePanel(window(), title, QStringLiteral("Save"), name, [self, sample](const QString &path) {
        if (!self || !sample || path.isEmpty())
            return;
        QString package = path;
        // "Shop" becomes "Shop.krproj"; a name already ending so is left alone.
        if (!package.endsWith(QLatin1String(".krproj")))
            package += QStringLiteral(".krproj");
        QString why;
        if (!self->prepareDestination(package, &why)) {
            galleryAlert(QStringLiteral("The sample cannot be saved as “%1”.").arg(QFileInfo(package).fileName()), why);
            return;
        }
        // Set again here, as another openSample may have replaced it while the panel was up.
        self->m_downloadingSampleViewController = sample;
        self->m_downloadDestinationPath = package;
        self->beginDownloadingSample();
    });
}

bool KRGalleryWindowController::prepareDestination(const QString &destination, QString *why) const
{
    const QFileInfo info(destination);
    // Never into another project, or a folder inside one (as the save dialog walks into a
    // project's folder given its name), as an export is not: its files would mix with the
    // project's own.
    if (const QString where = KRProjectBuilder::projectHoldingDescription(QDir::toNativeSeparators(info.absolutePath()));
        !where.isEmpty()) {
        *why = where + QStringLiteral(", and a sample is never saved into a project. Choose a folder outside it.");
        return false;
    }
    // A link is refused even when it leads to a folder, and so is any file in the place.
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        *why = QStringLiteral("Something that is not a project folder is in its place.");
        return false;
    }
    // A missing destination is accepted; installSample creates it.
    if (!info.exists())
        return true;
    if (KRDocumentController::sharedDocumentController().documentForPath(destination)) {
        *why = QStringLiteral("That project is open. Close it first or choose another name.");
        return false;
    }
    // Hidden and system entries count, so a folder holding only dotfiles is not empty. An empty
    // folder or an existing project package passes, and installSample then empties it.
    const bool empty = QDir(destination).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (!empty && !QFileInfo(destination + QStringLiteral("/project.xml")).isFile()) {
        *why = QStringLiteral("The folder is not a project package, and its contents would be lost.");
        return false;
    }
    return true;
}

void KRGalleryWindowController::setDownloading(bool downloading)
{
    // The lists, captions and divider give way to the download box; on return the left pane
    // follows m_welcomeMode, and the samples table shows only if its rows are loaded.
    m_downloading = downloading;
    cancelButton->setVisible(downloading);
    downloadBox->setVisible(downloading);
    dividerBox->setVisible(!downloading);
    recentProjectsLabel->setVisible(!downloading);
    sampleGalleryLabel->setVisible(!downloading);
    samplesTable->setVisible(!downloading && samplesLoadingBox->isHidden());
    recentProjectsTable->setVisible(!downloading && !m_welcomeMode);
    welcomeBox->setVisible(!downloading && m_welcomeMode);
    if (!downloading)
        downloadProgress->setValue(0);
    layoutViews();
}

void KRGalleryWindowController::beginDownloadingSample()
{
    if (!m_downloadingSampleViewController)
        return;
    // A sample that comes with the application is copied, never moved out of its folder.
    if (m_downloadingSampleViewController->isBundled()) {
        // Bundled samples are copied straight away, with no download state shown.
        installSample(m_downloadingSampleViewController->url().toLocalFile(), false);
        return;
    }
    // The service's samples come over the web only: a local address would copy whatever
    // folder it names into the project.
    if (!KRLinkPolicy::isWebAddress(m_downloadingSampleViewController->url())) {
        refuseSampleAddress(m_downloadingSampleViewController);
        return;
    }
    setDownloading(true);
    downloadProgress->setValue(0);
    downloadLabel->setText(QStringLiteral("Downloading “%1”…").arg(m_downloadingSampleViewController->projectName()));
    // A UUID makes each download's temporary file distinct.
    m_downloadTemporaryPath = KRPaths::temporaryDirectory() + QStringLiteral("/Korvane-Sample-")
                              + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto request = NetHTTPRequest::requestWithURL(m_downloadingSampleViewController->url());
    request->setDownloadDestinationPath(m_downloadTemporaryPath);
    // The request enforces a size cap and an overall deadline; either ends in the failed block.
    request->setMaximumResponseSize(MaximumSampleSize);
    request->setTotalDeadlineSeconds(SampleDownloadDeadlineSeconds);
    QPointer<KRGalleryWindowController> self(this);
    // The blocks hold a weak reference, since the request owns its blocks and a strong capture
    // would make it own itself.
    std::weak_ptr<NetHTTPRequest> weak = request;
    request->setBytesReceivedBlock([self](std::uint64_t size, std::uint64_t total) {
        if (self && total > 0)
            self->downloadProgress->setValue(int(std::min<std::uint64_t>(100, size * 100 / total)));
    });
    request->setFailedBlock([self, weak] {
        auto failed = weak.lock();
        if (!self)
            return;
        QString why = failed ? failed->error().message() : QString();
        if (failed && failed->error().code() == NetHTTPRequest::ResponseTooLargeErrorType)
            why = QStringLiteral("The sample is larger than %1 MB and was refused.").arg(MaximumSampleSize >> 20);
        else if (failed && failed->error().code() == NetHTTPRequest::RequestTimedOutErrorType)
            why = QStringLiteral("The download did not finish in time.");
        self->failDownload(QStringLiteral("The sample could not be downloaded."), why);
    });
    request->setCompletionBlock([self, weak] {
        auto finished = weak.lock();
        if (!self)
            return;
        // A completed request with a status of 400 or above is still a failure, and its body is
        // never unpacked.
        if (finished && finished->responseStatusCode() >= 400) {
            self->failDownload(QStringLiteral("The sample could not be downloaded."),
                               QStringLiteral("The server answered with status %1.").arg(finished->responseStatusCode()));
            return;
        }
        self->downloadComplete();
    });
    // Held so cancelAction and the destructor can stop it.
    m_downloadingRequest = request;
    request->startAsynchronous();
}

void KRGalleryWindowController::refuseSampleAddress(KRGalleryItemViewController *sample)
{
    // The address is shown fully encoded and cut to 200 characters.
    galleryAlert(QStringLiteral("The sample cannot be downloaded."),
                 QStringLiteral("Its address, “%1”, is not a web address: samples are only downloaded over http or https.")
                     .arg(sample->url().toString(QUrl::FullyEncoded).left(200)));
}

void KRGalleryWindowController::removeDownloadFiles()
{
    // Both paths are cleared afterwards, so a second call does nothing.
    if (!m_downloadTemporaryPath.isEmpty())
        QFile::remove(m_downloadTemporaryPath);
    if (!m_unzipTemporaryPath.isEmpty())
        QDir(m_unzipTemporaryPath).removeRecursively();
    m_downloadTemporaryPath.clear();
    m_unzipTemporaryPath.clear();
}

void KRGalleryWindowController::failDownload(const QString &message, const QString &informative)
{
    // The files are removed before the alert, and the download view stays until the alert is
    // dismissed.
    m_downloadingRequest.reset();
    removeDownloadFiles();
    galleryAlert(message, informative);
    setDownloading(false);
}

void KRGalleryWindowController::downloadComplete()
{
    m_downloadingRequest.reset();
    m_unzipTemporaryPath = KRPaths::temporaryDirectory() + QStringLiteral("/Korvane-Unzipped-Sample-")
                           + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The unpacked folder gets its own unique name and is removed by removeDownloadFiles.
    if (!QZZipArchive::unzipFileAtPath(m_downloadTemporaryPath, m_unzipTemporaryPath)) {
        failDownload(QStringLiteral("The sample could not be unpacked."));
        return;
    }
    QString package;
    const QFileInfoList entries = QDir(m_unzipTemporaryPath).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The first entry by name whose name ends in "krproj" and that is a real folder is the
        // package; links and files with that ending are passed over.
        if (entry.fileName().endsWith(QLatin1String("krproj")) && entry.isDir() && !entry.isSymLink()) {
            package = entry.absoluteFilePath();
            break;
        }
    }
    if (package.isEmpty()) {
        failDownload(QStringLiteral("The sample contains no project."));
        return;
    }
    // Moved, not copied: the unpacked folder is temporary.
    installSample(package, true);
}

void KRGalleryWindowController::installSample(const QString &package, bool move)
{
    // A copy never goes into the sample itself, nor around it: emptying the destination
    // would delete what is to be copied.
    const QString source = QFileInfo(package).canonicalFilePath();
    const QString canonical = KRFileManager::canonicalPathAllowingMissing(m_downloadDestinationPath);
    // A move comes from the temporary unpack folder, so it skips this check.
    if (!move && (KRFileManager::isSameOrInside(canonical, source) || KRFileManager::isSameOrInside(source, canonical))) {
        failDownload(QStringLiteral("The sample cannot be saved as “%1”.").arg(QFileInfo(m_downloadDestinationPath).fileName()),
                     QStringLiteral("That is the sample itself. Choose another folder."));
        return;
    }
    // Checked again: the folder may have changed while the sample downloaded.
    QString why;
    if (!prepareDestination(m_downloadDestinationPath, &why)) {
        failDownload(QStringLiteral("The sample cannot be saved as “%1”.").arg(QFileInfo(m_downloadDestinationPath).fileName()), why);
        return;
    }
    QDir destination(m_downloadDestinationPath);
    // Links are removed, not followed; the first entry that cannot be removed stops the install
    // with the folder partly emptied.
    if (destination.exists()) {
        for (const QFileInfo &item : destination.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            const bool removed = item.isDir() && !item.isSymLink() ? QDir(item.absoluteFilePath()).removeRecursively()
                                                                   : QFile::remove(item.absoluteFilePath());
            if (!removed) {
                failDownload(QStringLiteral("“%1” could not be removed.").arg(item.fileName()));
                return;
            }
        }
    } else if (!QDir().mkpath(m_downloadDestinationPath)) {
        failDownload(QStringLiteral("The folder “%1” could not be created.").arg(m_downloadDestinationPath));
        return;
    }
    // The package's contents go into the destination, not the package folder itself, so the name
    // the user chose is kept; the canonical source is the root the copy and move helpers receive.
    for (const QFileInfo &item : QDir(package).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString target = m_downloadDestinationPath + QLatin1Char('/') + item.fileName();
        if (!(move ? galleryMoveItem(item.absoluteFilePath(), target, source, &why)
                   : galleryCopyItem(item.absoluteFilePath(), target, source, &why))) {
            failDownload(QStringLiteral("“%1” could not be %2 into the project.")
                             .arg(item.fileName(), move ? QStringLiteral("moved") : QStringLiteral("copied")),
                         why);
            return;
        }
    }
    // Temporary files go before the project opens; for a bundled sample there are none.
    removeDownloadFiles();
    const auto opened = KRDocumentController::sharedDocumentController().openDocument(m_downloadDestinationPath);
    if (!opened) {
        // When opening fails, the copied files stay in the destination.
        failDownload(QStringLiteral("The sample could not be opened."), opened.error().message());
        return;
    }
    // Clearing the flag directly, not through setDownloading, lets windowShouldClose accept the
    // close while the download view stays up; the close itself waits for the event loop.
    m_downloading = false;
    QTimer::singleShot(0, window(), &QWidget::close);
}

void KRGalleryWindowController::cancelAction()
{
    // Delegates are cleared before cancelling, so neither the failed nor the completion block
    // reports the cancel.
    if (m_downloadingRequest) {
        m_downloadingRequest->clearDelegatesAndCancel();
        m_downloadingRequest.reset();
    }
    removeDownloadFiles();
    setDownloading(false);
}

void KRGalleryWindowController::quitAction()
{
    if (KRApplicationDelegate *delegate = KRApplicationDelegate::shared())
        delegate->terminateAction();
    else
        QCoreApplication::quit();
}

bool KRGalleryWindowController::windowShouldClose()
{
    // The window cannot close while a sample downloads or installs.
    if (m_downloading)
        return false;
    // Nothing else on screen: closing the gallery ends the application.
    if (!KRDocumentController::sharedDocumentController().hasVisibleWindows())
        QTimer::singleShot(0, this, &KRGalleryWindowController::quitAction);
    return true;
}

bool KRGalleryWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == contentView && event->type() == QEvent::Resize)
        layoutViews();
    if (watched == window() && event->type() == QEvent::Close) {
        if (!windowShouldClose()) {
            event->ignore();
            return true;
        }
        // windowClosed runs after the close has completed, not inside the event.
        QTimer::singleShot(0, this, &KRGalleryWindowController::windowClosed);
    }
    return KRWindowControllerBase::eventFilter(watched, event);
}

void KRGalleryWindowController::layoutViews()
{
    // Example: content 801 by 600 gives listHeight 600 − 88 − 48 = 464; the recent list covers x 0
    // to 399, the divider sits at x 400, and the samples list starts at x 401 with width 400.
    const int width = contentView->width();
    const int height = contentView->height();
    const Layout layout = layoutForWidth(width, GalleryDividerWidth);
    const int listTop = GalleryTopHeight;
    // A content area shorter than the 136 pixels of the two bands gives zero-height lists, never
    // negative ones.
    const int listHeight = std::max(0, height - GalleryTopHeight - GalleryBottomHeight);
    titleLabel->setGeometry(0, 8, width, 44);
    recentProjectsLabel->setGeometry(16, 58, int(layout.recentWidth) - 16, 24);
    sampleGalleryLabel->setGeometry(int(std::lround(layout.samplesX)) + 16, 58, int(layout.samplesWidth) - 16, 24);
    const QRect recent(0, listTop, int(std::lround(layout.recentWidth)), listHeight);
    const QRect samples(int(std::lround(layout.samplesX)), listTop, width - int(std::lround(layout.samplesX)), listHeight);
    recentProjectsTable->setGeometry(recent);
    welcomeBox->setGeometry(recent);
    dividerBox->setGeometry(int(layout.dividerX), listTop, GalleryDividerWidth, listHeight);
    samplesTable->setGeometry(samples);
    samplesLoadingBox->setGeometry(samples);
    // Centred in samplesLoadingBox's own coordinates, as the indicator is its child.
    progressIndicator->move((samples.width() - progressIndicator->width()) / 2, (samples.height() - progressIndicator->height()) / 2);
    samplesLoadingLabel->setGeometry(0, samples.height() / 2 + 24, samples.width(), 24);
    downloadBox->setGeometry(0, listTop, width, listHeight);
    downloadProgress->move((width - downloadProgress->width()) / 2, (listHeight - downloadProgress->height()) / 2);
    downloadLabel->setGeometry(0, listHeight / 2 + 24, width, 24);
    // Quit sits 96 pixels from the right edge and Cancel 88 pixels left of it, e.g. x 705 and 617
    // at width 801; the notice stops 216 pixels short of the right edge to leave room for both.
    quitButton->setGeometry(width - 96, height - 38, 80, 28);
    samplesNoticeLabel->setGeometry(16, height - GalleryBottomHeight + 2, std::max(0, width - 216), GalleryBottomHeight - 4);
    cancelButton->setGeometry(width - 184, height - 38, 80, 28);
}
