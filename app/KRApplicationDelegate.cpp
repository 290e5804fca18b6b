/*
 * Sets up process-wide services once per run, decides what shows at launch, and answers the menu
 * commands that do not depend on the front window. initialize installs SIGPIPE handling, crash
 * reporting, the node runner and, unless deferred to the launch, the web engine profile and
 * plug-in catalogue; applicationDidFinishLaunching then opens queued projects and schedules the
 * gallery. Shared state lives in file-scope statics: the first delegate constructed, the node
 * runner, a crash-reporter override, the deferral flag and replaceable save and open panels. Menu
 * identifiers map to member functions through one table that both dispatch and validation read.
 * Projects are .krproj folders holding project.xml, created from a default copy.
 */
#include "KRApplicationDelegate.h"

#include "KRApplicationDefaults.h"
#include "KRCrashReporterWindowController.h"
#include "KRDocumentController.h"
#include "KRGalleryThumbnails.h"
#include "KRGalleryWindowController.h"
#include "KROpenProjectPanel.h"
#include "KRPreferencesWindowController.h"

#include <builder/KRBuilderSetup.h>
#include <builder/KRProjectBuilder.h>
#include <builder/KRRuntimeServer.h>
#include <controls/KRPluginLoader.h>
#include <core/KRNodeRunner.h>
#include <core/KRRunLogger.h>
#include <ui/KRWindowControllerBase.h>
#include <model/KRDocument.h>
#include <network/KRNewsController.h>
#include <network/NetRuntimeServerSupport.h>
#include <platform/appkit/KRMessageBoxAlertService.h>
#include <platform/appkit/KROpenURL.h>
#include <platform/crash/KRCrashReporter.h>
#include <platform/foundation/KRAlertService.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRUndoManager.h>
#include <platform/foundation/KRUserDefaults.h>
#include <widgets/help/KRActionSchemeHandler.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <csignal>
#include <utility>

namespace {

// Function-local static, built on first use; it stays empty until setSavePanel fills it, and
// runSavePanel falls back to a QFileDialog while it is empty.
KRApplicationDelegate::SavePanel &appSavePanel()
{
    static KRApplicationDelegate::SavePanel panel;
    return panel;
}

// Same pattern as appSavePanel; openDocumentAction falls back to KROpenProjectPanel while this is
// empty.
KRApplicationDelegate::OpenPanel &appOpenPanel()
{
    static KRApplicationDelegate::OpenPanel panel;
    return panel;
}

// Tells the model when the application-wide runtime server answers (again).
class AppNodeRunnerDelegate final : public KRNodeRunnerDelegate
{
public:
    // Passes the port the runner actually started on to KRRuntimeServer; the string overload below
    // is accepted and ignored.
    void nodeRunner(KRNodeRunner *, qint64 startedOnPort) override { KRRuntimeServer::serverDidStart(startedOnPort); }
    void nodeRunner(KRNodeRunner *, const QString &) override {}
};

// Set through setCrashReporter; while null, initialize and sendProblemReportAction use
// KRCrashReporter::sharedReporter().
KRCrashReporter *appCrashReporter = nullptr;
// Set by initialize for WebEngineStart::AtLaunch and taken with std::exchange by whichever of
// applicationDidFinishLaunching and openGalleryAtLaunch runs first, so the deferred start happens
// once.
bool appWebEngineAndCatalogueDeferred = false; // until the launch
// A QPointer, so sharedNodeRunner and the port provider read null instead of a dangling pointer
// once qApp has deleted the runner.
QPointer<KRNodeRunner> appNodeRunner; // the application object owns it
// Only the first delegate constructed is stored here; the destructor clears it only when that same
// delegate goes.
KRApplicationDelegate *appSharedDelegate = nullptr;
// XOR key used by scrambleInspiration; XORing twice with it gives the input back.
constexpr unsigned char appInspirationKey = 0x5A;

// Runs a critical alert modally through whichever alert service is current, blocking until it is
// dismissed.
void appShowError(const QString &message, const QString &informative = {})
{
    KRAlert alert;
    alert.style = KRAlert::Style::Critical;
    alert.messageText = message;
    alert.informativeText = informative;
    KRAlertService::current().runModal(alert);
}

// The commands the application answers whichever window is in front (all of them always
// enabled).
const QHash<QString, void (*)(KRApplicationDelegate &)> &appMenuCommands()
{
    using Delegate = KRApplicationDelegate;
    // Built once on first call. performMenuCommand and validateMenuCommand both read this table,
    // so an identifier listed here is both dispatched and enabled; registerMenuCommands adds the
    // matching menu items under the same identifiers.
    static const QHash<QString, void (*)(Delegate &)> commands{
        {QStringLiteral("newDocument"), [](Delegate &d) { d.newDocument(); }},
        {QStringLiteral("openDocument"), [](Delegate &d) { d.openDocumentAction(); }},
        {QStringLiteral("about"), [](Delegate &d) { d.aboutKorvaneAction(); }},
        {QStringLiteral("inspiration"), [](Delegate &d) { d.inspAction(); }},
        {QStringLiteral("preferences"), [](Delegate &d) { d.orderFrontPrefsPanel(); }},
        {QStringLiteral("welcome"), [](Delegate &d) { d.welcomeAction(); }},
        {QStringLiteral("gallery"), [](Delegate &d) { d.galleryAction(false); }},
        {QStringLiteral("sendProblemReport"), [](Delegate &d) { d.sendProblemReportAction(); }},
        {QStringLiteral("checkUpdates"), [](Delegate &d) { d.checkUpdatesAction(); }},
        {QStringLiteral("newsAccount"), [](Delegate &d) { d.newsAccountAction(); }},
        {QStringLiteral("korvaneSite"), [](Delegate &d) { d.korvaneSiteAction(); }},
        {QStringLiteral("korvaneDocs"), [](Delegate &d) { d.korvaneDocsAction(); }},
        {QStringLiteral("korvaneVersionHistory"), [](Delegate &d) { d.korvaneVersionHistoryAction(); }},
        {QStringLiteral("quit"), [](Delegate &d) { d.terminateAction(); }},
    };
    // Returned by reference to the static, so every caller sees the one table without copying it.
    return commands;
}

} // namespace

// An empty std::function restores the default QFileDialog, since runSavePanel tests the stored
// function before calling it.
void KRApplicationDelegate::setSavePanel(SavePanel panel)
{
    appSavePanel() = std::move(panel);
}

// As with setSavePanel, an empty function brings back KROpenProjectPanel.
void KRApplicationDelegate::setOpenPanel(OpenPanel panel)
{
    appOpenPanel() = std::move(panel);
}

// Turns a proposed name into a free package name in folder. Example: "My/App.krproj" loses its
// suffix, becomes "My App", and is offered as "My App.krproj", or "My App 2.krproj" if that
// exists, then "My App 3.krproj", and so on.
QString KRApplicationDelegate::offeredPackageName(const QString &folder, const QString &name)
{
    static const QString suffix = QStringLiteral(".krproj");
    QString base = name;
    if (base.endsWith(suffix, Qt::CaseInsensitive))
        base.chop(suffix.size());
    // Slashes would make a path and control characters cannot be typed over, so both become
    // spaces; simplified() then collapses runs of spaces and trims the ends.
    for (QChar &c : base) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    base = base.simplified();
    // Leading dots would make the package hidden; they are stripped one at a time with trimming in
    // between, so ". .x" ends as "x".
    while (base.startsWith(QLatin1Char('.')))
        base = base.mid(1).trimmed();
    // File names hold 255 bytes: the name, a number and the suffix.
    while (base.toUtf8().size() > 200) {
        base.chop(1);
        // Chopping one UTF-16 unit can leave the high half of a surrogate pair; that half goes too
        // so no broken character remains.
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    base = base.trimmed();
    // A name that was all dots, spaces or control characters falls back to "Untitled".
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    const QDir dir(folder);
    // The loop has no other exit: n == 1 tries the bare name, then " 2", " 3" are appended before
    // the suffix until a free name turns up.
    for (int n = 1;; ++n) {
        const QString candidate = (n == 1 ? base : QStringLiteral("%1 %2").arg(base).arg(n)) + suffix;
        // A link to nothing takes the name too.
        const QFileInfo there(dir.filePath(candidate));
        // exists() follows links, so isSymLink() is what catches a dangling link here.
        if (!there.exists() && !there.isSymLink())
            return candidate;
    }
}

// The offered name is computed against the documents folder before either panel runs. An injected
// panel gets the folder, the offered name and done; otherwise a QFileDialog that deletes itself on
// close is used, window-modal to parent or application-modal without one. done runs only when a
// file is chosen.
void KRApplicationDelegate::runSavePanel(QWidget *parent, const QString &title, const QString &prompt, const QString &name,
                                         std::function<void(const QString &)> done)
{
    const QString directory = KRPaths::documentsDirectory(); // home when there is no documents folder
    const QString offered = offeredPackageName(directory, name);
    if (appSavePanel()) {
        appSavePanel()(parent, title, prompt, directory, offered, std::move(done));
        return;
    }
    auto *dialog = new QFileDialog(parent, title, directory);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    dialog->setNameFilter(QStringLiteral("Korvane projects (*.krproj)"));
    dialog->setDefaultSuffix(QStringLiteral("krproj"));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // As in Save As: the name ready to be typed over but for its suffix.
    dialog->selectFile(offered);
    // Deferred one event-loop turn so the dialog has built its name field and applied selectFile;
    // when no child named "fileNameEdit" exists, nothing is selected.
    QTimer::singleShot(0, dialog, [dialog, offered] {
        if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            field->setFocus(Qt::OtherFocusReason);
            if (field->text() == offered)
                field->setSelection(0, int(offered.size() - QStringLiteral(".krproj").size()));
        }
    });
    // A chosen path without the ".krproj" ending gets it appended before done sees it, so callers
    // always receive a package path.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done](const QString &path) {
        QString package = path;
        if (!package.endsWith(QLatin1String(".krproj")))
            package += QStringLiteral(".krproj");
        done(package);
    });
    dialog->open();
}

// Guarded by its own static, so a direct call and the deferred call together still run the body
// once.
void KRApplicationDelegate::startWebEngineAndCatalogue()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Every web view shares the default profile. The in-application scheme's handler goes in
    // before the first view exists: installed later, it cuts the views already loaded off the
    // network (design views then could load no library from the runtime server). Making the
    // profile starts the web engine's processes, which takes a good part of a start.
    KRActionSchemeHandler::installIn(QWebEngineProfile::defaultProfile());

    // The project builder is set up before plug-ins load, and both happen here rather than when a
    // project opens.
    setUpProjectBuilder();
    // Plug-in controls join the catalogue before any project opens.
    KRPluginLoader loader;
    loader.loadAllPlugins();
    // A plug-in that fails to load is only logged; the start carries on without it.
    for (const QString &problem : loader.problems())
        qWarning("Plug-in not loaded: %s", qPrintable(problem));
}

// Runs its body once per process; later calls return at once whatever start is passed.
void KRApplicationDelegate::initialize(WebEngineStart start)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    KR_LOG(QStringLiteral("**** Begin ****"));
    // With SIGPIPE ignored, writing to a closed pipe or socket reports an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    KRApplicationDefaults::registerDefaults(KRUserDefaults::sharedInstance());
    // Static so the observation token lasts as long as the process instead of going at the end of
    // this call.
    static const KRObservationToken serviceAddress = KRApplicationDefaults::followServiceAddress(KRUserDefaults::sharedInstance());

    KRCrashReporter &reporter = appCrashReporter ? *appCrashReporter : KRCrashReporter::sharedReporter();
    // An unfinished report is recovered first so the loop below can offer it with the others.
    reporter.recoverUnfinishedReport();
    // Every crash left its own report: each not kept for later is offered in turn, the oldest
    // first.
    for (const QString &report : KRCrashReporterWindowController::reportsToOfferAtStart(reporter)) {
        KRCrashReporterWindowController window(reporter);
        window.setOfferedReport(report);
        // Each window runs modally in turn, so the start waits until every offered report has been
        // answered.
        window.runModal();
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers report crashes themselves and own the fault signals.
    const bool capture = false;
#else
    const bool capture = true;
#endif
    QString error;
    if (capture && !reporter.enableCrashReporter(&error))
        qWarning("Warning: Could not enable crash reporter: %s", qPrintable(error));

    // With AtLaunch the web engine and catalogue wait for the launch; any other value starts them
    // now.
    appWebEngineAndCatalogueDeferred = start == WebEngineStart::AtLaunch;
    if (!appWebEngineAndCatalogueDeferred)
        startWebEngineAndCatalogue();
    NetRuntimeServerSupport::install();
    // The runner reports a failed launch through this callback as a modal alert with a single OK
    // button.
    KRNodeRunner::setLaunchFailureAlert([](const QString &message) {
        KRAlert alert;
        alert.messageText = QStringLiteral("Error");
        alert.informativeText = message;
        alert.buttonTitles = {QStringLiteral("OK")};
        KRAlertService::current().runModal(alert);
    });
    // Parented to qApp, so the application object deletes it; appNodeRunner then reads null.
    appNodeRunner = new KRNodeRunner(qApp);
    // Only the requested port; the port the runner ends up on comes from portNumber() and reaches
    // KRRuntimeServer through the delegate.
    appNodeRunner->setRequestedPortNumber(44069);
    // The provider answers -1 when there is no runner.
    KRRuntimeServer::setPortProvider([] { return appNodeRunner ? appNodeRunner->portNumber() : qint64(-1); });
    // Design views that could not load their libraries yet load them once the server answers.
    static AppNodeRunnerDelegate runnerDelegate;
    appNodeRunner->setDelegate(&runnerDelegate);
    // Servers are ended when the application is about to quit, whichever way the quit began.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { KRNodeRunner::endAllServers(); });
    // Started once the event loop runs, not inside initialize, and guarded by the runner as
    // context object, so the lambda never runs if the runner is gone by then.
    QTimer::singleShot(0, appNodeRunner, [] { appNodeRunner->start(); });
}

KRNodeRunner *KRApplicationDelegate::sharedNodeRunner()
{
    return appNodeRunner.data();
}

void KRApplicationDelegate::setCrashReporter(KRCrashReporter *reporter)
{
    appCrashReporter = reporter;
}

KRApplicationDelegate *KRApplicationDelegate::shared()
{
    return appSharedDelegate;
}

// Every delegate connects its signals and becomes the menu's application responder, but only the
// first becomes shared(); registerMenuCommands adds the items only once.
KRApplicationDelegate::KRApplicationDelegate(QObject *parent)
    : QObject(parent)
{
    if (!appSharedDelegate)
        appSharedDelegate = this;
    Q_INIT_RESOURCE(app);
    // Closing the last window does not quit; showLastDocumentClosed brings up the gallery instead,
    // and only terminateAction exits.
    qApp->setQuitOnLastWindowClosed(false);
    connect(&KRDocumentController::sharedDocumentController(), &KRDocumentController::lastDocumentClosed, this,
            &KRApplicationDelegate::showLastDocumentClosed);
    registerMenuCommands();
    KRMainMenu::shared().setApplicationResponder(this);
    connect(&KRDocumentController::sharedDocumentController(), &KRDocumentController::documentOpened, this,
            &KRApplicationDelegate::rebuildOpenRecentMenu);
    connect(&KRDocumentController::sharedDocumentController(), &KRDocumentController::recentDocumentsChanged, this,
            &KRApplicationDelegate::rebuildOpenRecentMenu);
    // The window list is rebuilt each time the Window menu opens, so it never needs updating as
    // windows come and go.
    if (QMenu *menu = windowMenu())
        connect(menu, &QMenu::aboutToShow, this, &KRApplicationDelegate::rebuildWindowList);
    if (QAction *submenu = KRMainMenu::shared().action(QStringLiteral("openRecent")); submenu && submenu->menu())
        connect(submenu->menu(), &QMenu::aboutToShow, this, &KRApplicationDelegate::rebuildOpenRecentMenu);
    // Filled once now so Open Recent holds the stored list before any document opens.
    rebuildOpenRecentMenu();
}

// Each controller pointer may be null, since closing a window drops its controller; deleting null
// does nothing.
KRApplicationDelegate::~KRApplicationDelegate()
{
    delete m_aboutWindowController;
    delete m_galleryWindowController;
    delete m_preferencesWindowController;
    delete m_createHostingAccountWindow;
    // Only the shared delegate clears the global and the menu responder, so a second delegate
    // going away leaves both to the first.
    if (appSharedDelegate == this) {
        appSharedDelegate = nullptr;
        KRMainMenu::shared().setApplicationResponder(nullptr);
    }
}

KRHTMLWindowController *KRApplicationDelegate::aboutWindowController() const
{
    return m_aboutWindowController;
}

KRGalleryWindowController *KRApplicationDelegate::galleryWindowController() const
{
    return m_galleryWindowController;
}

KRPreferencesWindowController *KRApplicationDelegate::preferencesWindowController() const
{
    return m_preferencesWindowController;
}

void KRApplicationDelegate::applicationDidFinishLaunching()
{
    KR_LOG(QString());
    // The gallery's second counts from here: what the start left to the launch runs within it.
    QTimer::singleShot(1000, Qt::PreciseTimer, this, &KRApplicationDelegate::openGalleryAtLaunch);
    if (std::exchange(appWebEngineAndCatalogueDeferred, false))
        startWebEngineAndCatalogue();
    // Takes the queued paths and leaves the member empty, so a second call opens nothing again.
    const QStringList projects = std::exchange(m_projectsToOpenAtLaunch, {});
    m_openedProjectsAtLaunch = !projects.isEmpty();
    // While this is true, openGalleryAtLaunch only marks m_galleryWaitsForProjects, which covers
    // the timer firing from an alert's event loop while a project is still opening.
    m_openingProjectsAtLaunch = true;
    for (const QString &path : projects)
        openRecentDocument(path);
    m_openingProjectsAtLaunch = false;
    // If the gallery asked to open meanwhile, it opens now, with every queued project already
    // tried.
    if (std::exchange(m_galleryWaitsForProjects, false))
        openGalleryAtLaunch();
    KRNewsController::shared().loadRSS();
    // The gallery's pictures are decoded on other threads while the launch waits for it (not
    // when the launch is to reopen the last project instead).
    if (!m_openedProjectsAtLaunch && !KRUserDefaults::sharedInstance().boolValue(QStringLiteral("openLastProjectOnStartup")))
        KRGalleryThumbnails::prefetchRecentProjects();
}

// The runner may already be gone with qApp; the QPointer test skips it then.
void KRApplicationDelegate::applicationWillTerminate()
{
    KR_LOG(QString());
    if (appNodeRunner)
        appNodeRunner->terminate();
}

// Decides the launch windows: projects from the command line alone, or the last project, or a
// blank project with the gallery beside it.
void KRApplicationDelegate::openGalleryAtLaunch()
{
    // Not before the projects asked for are open: the last project would open a second time
    // beside the one still opening, or a blank one and the gallery would come up beside it.
    if (m_openingProjectsAtLaunch) {
        m_galleryWaitsForProjects = true;
        return;
    }
    if (std::exchange(appWebEngineAndCatalogueDeferred, false))
        startWebEngineAndCatalogue();
    KRUserDefaults &defaults = KRUserDefaults::sharedInstance();
    const QString running = KRDocument::applicationShortVersion();
    const QString stored = defaults.stringValue(QStringLiteral("lastExecutedVersion"));
    // The welcome page on the first run and after an update; the recent list otherwise.
    const bool welcome = stored.isEmpty() || KRDocument::compareVersions(running, stored) > 0;
    // Stored before any return below, so the next start compares against this version.
    defaults.setValue(QStringLiteral("lastExecutedVersion"), running);

    KRDocumentController &documents = KRDocumentController::sharedDocumentController();
    // Projects named on the command line are what the user asked to see, also on a first run
    // (Window ▸ Welcome shows the welcome page).
    if (m_openedProjectsAtLaunch && !documents.documents().isEmpty())
        return;
    // A project named on the command line that could not be opened is not replaced by
    // another: the user is told, and the gallery offers the rest.
    if (m_openedProjectsAtLaunch) {
        galleryAction(welcome);
        return;
    }
    // If reopening succeeds on a welcome start, the code goes on: a document is open so no blank
    // one is made, and the gallery shows the welcome page beside it.
    if (documents.documents().isEmpty() && defaults.boolValue(QStringLiteral("openLastProjectOnStartup"))) {
        const QStringList recent = documents.recentDocumentPaths();
        if (!recent.isEmpty() && documents.openDocument(recent.first()) && !welcome)
            return; // the last project is what the user asked to see
    }
    // Reached also when the last project could not be opened or there was none, so a blank project
    // is always open beside the gallery.
    if (documents.documents().isEmpty())
        newBlankDocument();
    galleryAction(welcome);
}

// One gallery controller at a time; its windowClosed signal schedules it for deletion and clears
// the pointer, so the next call builds a new one.
void KRApplicationDelegate::galleryAction(bool welcome)
{
    KR_LOG(QString());
    if (!m_galleryWindowController) {
        m_galleryWindowController = new KRGalleryWindowController(this);
        connect(m_galleryWindowController, &KRGalleryWindowController::windowClosed, this, [this] {
            if (m_galleryWindowController)
                m_galleryWindowController->deleteLater();
            m_galleryWindowController = nullptr;
        });
    }
    // welcome shows the welcome page; otherwise the page only changes when the welcome page is up,
    // and any other page stays as it is.
    if (welcome)
        m_galleryWindowController->showWelcome();
    else if (m_galleryWindowController->welcomeMode())
        m_galleryWindowController->showRecentProjects(); // the Gallery command leads to the recent projects
    // Shown one event-loop turn later; the QPointer skips the call if the gallery was closed and
    // dropped in between.
    QPointer<KRGalleryWindowController> gallery = m_galleryWindowController;
    QTimer::singleShot(0, this, [gallery] {
        if (gallery)
            gallery->showWindow();
    });
}

void KRApplicationDelegate::welcomeAction()
{
    KR_LOG(QString());
    galleryAction(true);
}

void KRApplicationDelegate::showLastDocumentClosed()
{
    KR_LOG(QString());
    // While quitting, closing the last document must not bring the gallery back.
    if (!m_terminating)
        galleryAction(false);
}

// About and Inspiration share this one window and only change its content; the window is built on
// first use and after each close.
KRHTMLWindowController *KRApplicationDelegate::ensureAboutWindow()
{
    if (!m_aboutWindowController) {
        m_aboutWindowController = new KRHTMLWindowController(this);
        m_aboutWindowController->setDelegate(this);
        QPointer<KRHTMLWindowController> controller = m_aboutWindowController;
        // Like every window it carries the menu bar, and File ▸ Close (Ctrl+W) closes it; so
        // does Escape, as it closes a panel that only shows something.
        QWidget *window = m_aboutWindowController->window();
        window->layout()->setMenuBar(KRMainMenu::shared().createMenuBar(window));
        // A KRWindowControllerBase child of the controller gives this window the same window
        // commands as the others, which is how File ▸ Close reaches it.
        auto *commands = new KRWindowControllerBase(m_aboutWindowController);
        commands->setWindow(window);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
        connect(escape, &QShortcut::activated, window, &QWidget::close);
        // A closed window takes its controller along; the next command makes a new one.
        m_aboutWindowController->window()->setAttribute(Qt::WA_DeleteOnClose);
        // The window deletes itself on close; this slot then schedules the controller's deletion
        // and clears the member only if it still points at that controller.
        connect(m_aboutWindowController->window(), &QObject::destroyed, this, [this, controller] {
            if (controller)
                controller->deleteLater();
            if (m_aboutWindowController == controller)
                m_aboutWindowController = nullptr;
        });
    }
    return m_aboutWindowController;
}

void KRApplicationDelegate::aboutKorvaneAction()
{
    KR_LOG(QString());
    KRHTMLWindowController *controller = ensureAboutWindow();
    // The template dictionary carries the version into About.html; setHtml is given the qrc URL as
    // base so the page's relative resources resolve.
    const QVariantMap dictionary{{QStringLiteral("KR_VERSION"), KRDocument::applicationShortVersion()}};
    controller->setTemplateDictionary(dictionary);
    controller->window()->setWindowTitle(QStringLiteral("About Korvane"));
    controller->webView()->setHtml(KRHTMLWindowController::readTemplate(QStringLiteral(":/kr-app/About.html"), dictionary),
                                   QUrl(QStringLiteral("qrc:/kr-app/About.html")));
    // orderFront is used instead of show() so a minimised window is restored too.
    KRWindowControllerBase::orderFront(controller->window()); // also out of the minimised state
}

// Returns nullopt for data that is not JSON, not an array or an empty array, so a caller holding a
// value can always index it with a count above zero.
std::optional<QJsonArray> KRApplicationDelegate::inspirationQuotes(const QByteArray &scrambled)
{
    const QJsonDocument document = QJsonDocument::fromJson(scrambleInspiration(scrambled));
    if (!document.isArray() || document.array().isEmpty())
        return std::nullopt;
    return document.array();
}

// XORs every byte with appInspirationKey; the same call both scrambles and unscrambles, and the
// length never changes.
QByteArray KRApplicationDelegate::scrambleInspiration(const QByteArray &data)
{
    QByteArray result = data;
    for (char &c : result)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ appInspirationKey);
    return result;
}

// The index moves on every 300 seconds. Example: 1000 seconds and 3 quotes give 1000 / 300 = 3,
// and 3 % 3 = 0; a count of zero or less gives 0.
int KRApplicationDelegate::inspirationIndex(qint64 secondsSince1970, int count)
{
    return count > 0 ? static_cast<int>((secondsSince1970 / 300) % count) : 0;
}

// A missing resource or data inspirationQuotes rejects ends the command silently; no window opens.
void KRApplicationDelegate::inspAction()
{
    KR_LOG(QString());
    QFile file(QStringLiteral(":/kr-app/insp.dat"));
    const std::optional<QJsonArray> quotes = file.open(QIODevice::ReadOnly) ? inspirationQuotes(file.readAll()) : std::nullopt;
    if (!quotes)
        return;
    // Each entry is read as an array holding the quote then its attribution; an entry that is not
    // an array yields an empty array and so empty strings.
    const QJsonArray entry = quotes->at(inspirationIndex(QDateTime::currentSecsSinceEpoch(), int(quotes->size()))).toArray();
    // Escaped before newlines become <br>, so the inserted breaks are the only markup the quote
    // carries into the page.
    QString quote = entry.at(0).toString().toHtmlEscaped();
    quote.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    const QVariantMap dictionary{{QStringLiteral("quote"), quote},
                                 {QStringLiteral("attribution"), entry.at(1).toString().toHtmlEscaped()}};
    KRHTMLWindowController *controller = ensureAboutWindow();
    controller->setTemplateDictionary(dictionary);
    controller->window()->setWindowTitle(QStringLiteral("Inspiration"));
    controller->webView()->setHtml(KRHTMLWindowController::readTemplate(QStringLiteral(":/kr-app/insp.html"), dictionary),
                                   QUrl(QStringLiteral("qrc:/kr-app/insp.html")));
    KRWindowControllerBase::orderFront(controller->window());
}

// Same lifetime pattern as the gallery: built on demand, scheduled for deletion and forgotten when
// its window closes.
void KRApplicationDelegate::orderFrontPrefsPanel()
{
    KR_LOG(QString());
    if (!m_preferencesWindowController) {
        m_preferencesWindowController = new KRPreferencesWindowController(this);
        connect(m_preferencesWindowController, &KRPreferencesWindowController::windowClosed, this, [this] {
            if (m_preferencesWindowController)
                m_preferencesWindowController->deleteLater();
            m_preferencesWindowController = nullptr;
        });
    }
    m_preferencesWindowController->showWindow();
}

void KRApplicationDelegate::orderFrontCreateHostingAccount()
{
    KR_LOG(QString());
    // Accounts are made on the service's site; the window points there.
    openSiteLink(QStringLiteral("signup?utm_source=app"));
}

void KRApplicationDelegate::sendProblemReportAction()
{
    KR_LOG(QString());
    // Uses the same reporter choice as initialize, so an override set by setCrashReporter applies
    // here as well.
    KRCrashReporterWindowController window(appCrashReporter ? *appCrashReporter : KRCrashReporter::sharedReporter());
    window.enableProblemReportMode();
    window.runModal();
}

void KRApplicationDelegate::checkUpdatesAction()
{
    openSiteLink(QStringLiteral("download?utm_source=app"));
}

void KRApplicationDelegate::newsAccountAction()
{
    openSiteLink(QStringLiteral("news?utm_source=app"));
}

// The path is joined onto the service address stored under "insecureSiteURL"; with no address set
// an error alert runs and nothing opens.
void KRApplicationDelegate::openSiteLink(const QString &path)
{
    const QString site = KRUserDefaults::sharedInstance().stringValue(QStringLiteral("insecureSiteURL"));
    if (site.isEmpty()) {
        appShowError(QStringLiteral("No service address is set."),
                     QStringLiteral("The site belongs to the hosting service. Enter its address under Service "
                                    "address in the Hosting preferences."));
        return;
    }
    KROpenURLService::current().openURL(QUrl(KRApplicationDefaults::joinURL(site, path)));
}

void KRApplicationDelegate::korvaneSiteAction()
{
    openSiteLink(QStringLiteral("blog?utm_source=app"));
}

void KRApplicationDelegate::korvaneDocsAction()
{
    openSiteLink(QStringLiteral("docs?utm_source=app"));
}

void KRApplicationDelegate::korvaneVersionHistoryAction()
{
    openSiteLink(QStringLiteral("blog/version-history.html?utm_source=app"));
}

QString KRApplicationDelegate::blankProjectPath()
{
    // A fixed path, so every blank project lands in the same package and later calls reopen it.
    return KRPaths::applicationSupportDirectory() + QStringLiteral("/Untitled.krproj");
}

namespace {

// Copies a folder's contents into an existing folder; links are copied as links, never
// followed.
bool appCopyFolder(const QString &from, const QString &to)
{
    // Hidden and system entries are included; the recursion stops at the first failure and leaves
    // a partial copy for the caller to remove.
    const QDir source(from);
    const QFileInfoList entries = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            if (!QFile::link(entry.symLinkTarget(), target))
                return false;
        } else if (entry.isDir()) {
            // mkdir fails if the target exists, so the destination must not already hold a folder
            // of that name.
            if (!QDir().mkdir(target) || !appCopyFolder(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns true only when a blank project actually moved; every early return leaves both places
// untouched.
bool KRApplicationDelegate::moveBlankProjectOutOfTemporaryFolder()
{
    const QString temporary = KRPaths::temporaryDirectory();
    if (temporary.isEmpty())
        return false;
    const QString old = temporary + QStringLiteral("/Untitled.krproj");
    const QFileInfo package(old);
    // Only a real folder, not a link, that holds a project.xml file counts as a blank project
    // worth moving.
    if (package.isSymLink() || !package.isDir() || !QFileInfo(old + QStringLiteral("/project.xml")).isFile())
        return false;
    const QString now = blankProjectPath();
    const QFileInfo place(now);
    // One kept there already is the one the user works on: the old one stays where it is.
    if (place.exists() || place.isSymLink())
        return false;
    // A rename is tried first since it is atomic; it fails across file systems, and only then does
    // the copy path run.
    if (!QDir().rename(old, now)) {
        // The temporary folder is on another file system: a copy beside the new place, renamed
        // into it once complete; the old one goes after.
        const QString staging = now + QStringLiteral(".kr-moving");
        // Clears what an earlier interrupted copy may have left so mkdir below can succeed.
        QDir(staging).removeRecursively();
        // If any step fails the staging copy is removed and the old project stays where it was, so
        // no half-copied package takes the new path.
        if (!QDir().mkdir(staging) || !appCopyFolder(old, staging) || !QDir().rename(staging, now)) {
            QDir(staging).removeRecursively();
            KR_LOG(QStringLiteral("The blank project could not be moved from %1 to %2").arg(old, now));
            return false;
        }
        // The old folder is removed only after the complete copy has been renamed into place.
        QDir(old).removeRecursively();
    }
    KR_LOG(QStringLiteral("The blank project moved from %1 to %2").arg(old, now));
    return true;
}

// Creates the package if needed and opens it; returns false after an alert on any refusal or
// failed open.
bool KRApplicationDelegate::createAndOpenProject(const QString &packagePath)
{
    const QFileInfo package(packagePath);
    // Never inside another project (the dialog walks into a project's folder given its name).
    if (const QString where = KRProjectBuilder::projectHoldingDescription(QDir::toNativeSeparators(package.absolutePath()));
        !where.isEmpty()) {
        appShowError(QStringLiteral("The project \u201C%1\u201D could not be created.").arg(package.fileName()),
                     where + QStringLiteral(", and a project is never created inside another. Choose a folder outside it."));
        return false;
    }
    if (package.isSymLink() || (package.exists() && !package.isDir())) {
        appShowError(QStringLiteral("The project “%1” could not be created.").arg(package.fileName()),
                     QStringLiteral("Something that is not a project folder is in its place."));
        return false;
    }
    // An existing folder is reused only when it already holds project.xml or is empty.
    if (package.isDir() && !QFileInfo(packagePath + QStringLiteral("/project.xml")).isFile()
        && !QDir(packagePath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        appShowError(QStringLiteral("The project “%1” could not be created.").arg(package.fileName()),
                     QStringLiteral("The folder is not empty and holds no project."));
        return false;
    }
    QDir().mkpath(packagePath + QStringLiteral("/kr-web"));
    // An existing project.xml stays as it is (its permissions too); a fresh copy of the
    // read-only resource is made writable.
    const QString projectFile = packagePath + QStringLiteral("/project.xml");
    // QFile::copy fails when project.xml already exists, so only a fresh copy gets its permissions
    // set: owner read and write, group and others read.
    if (QFile::copy(KRResources::pathForResource(QStringLiteral("DefaultProject.xml")), projectFile))
        QFile::setPermissions(projectFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther);
    const auto opened = KRDocumentController::sharedDocumentController().openDocument(packagePath);
    if (!opened) {
        // An open refused with NewerVersionCode shows no alert here; any other error shows its
        // message.
        if (opened.error().code() != KRDocument::NewerVersionCode)
            appShowError(opened.error().message());
        return false;
    }
    return true;
}

// The QPointer lets the panel outlive the delegate; a cancelled or empty path does nothing.
void KRApplicationDelegate::newDocument()
{
    KR_LOG(QString());
    QPointer<KRApplicationDelegate> self(this);
    runSavePanel(nullptr, QStringLiteral("Create"), QStringLiteral("Create"), QStringLiteral("Untitled"),
                 [self](const QString &path) {
                     if (self && !path.isEmpty() && self->createAndOpenProject(path))
                         self->closeStartWindows(path);
                 });
}

// Closes the gallery, then every window of the blank project untouched since it opened, unless the
// project just opened is the blank one itself.
void KRApplicationDelegate::closeStartWindows(const QString &opened)
{
    if (m_galleryWindowController && m_galleryWindowController->window())
        m_galleryWindowController->window()->close();
    // Paths are compared after cleanPath so "a//b" and "a/b/" match the same package.
    const QString blank = QDir::cleanPath(blankProjectPath());
    if (QDir::cleanPath(opened) == blank)
        return;
    for (const auto &document : KRDocumentController::sharedDocumentController().documents()) {
        // Only one nothing was done in since it opened: a change, even saved or undone, keeps it.
        const KRUndoManager &undo = document->undoManager();
        if (QDir::cleanPath(document->fileURL()) != blank || document->isDocumentEdited() || undo.canUndo()
            || undo.canRedo())
            continue;
        if (QWidget *window = KRDocumentController::windowForDocument(*document))
            window->close();
    }
}

// Any blank project left in the temporary folder moves to the fixed path first, so it is reopened
// instead of a fresh one being made.
void KRApplicationDelegate::newBlankDocument()
{
    KR_LOG(QString());
    moveBlankProjectOutOfTemporaryFolder();
    createAndOpenProject(blankProjectPath());
}

// An injected open panel receives the documents folder and done; otherwise KROpenProjectPanel is
// shown without a parent and deletes itself when closed.
void KRApplicationDelegate::openDocumentAction()
{
    QPointer<KRApplicationDelegate> self(this);
    auto done = [self](const QString &path) {
        if (self && !path.isEmpty())
            self->openRecentDocument(path);
    };
    if (appOpenPanel()) {
        appOpenPanel()(nullptr, KRPaths::documentsDirectory(), done);
        return;
    }
    auto *dialog = new KROpenProjectPanel(nullptr, KRPaths::documentsDirectory());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, done);
    dialog->open();
}

void KRApplicationDelegate::openRecentDocument(const QString &path)
{
    // A package that is not there any more is said to be gone by the document controller,
    // which drops it from the recent projects.
    const auto opened = KRDocumentController::sharedDocumentController().openDocument(path);
    // As in createAndOpenProject, NewerVersionCode gets no alert here; other failures name the
    // package and give the controller's message.
    if (!opened && opened.error().code() != KRDocument::NewerVersionCode)
        appShowError(QStringLiteral("The project “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                     opened.error().message());
}

// Ignored while terminating. Given paths, each is opened; given none, the first visible document
// window comes to the front, or the gallery opens if there is none.
void KRApplicationDelegate::openProjectsFromAnotherStart(const QStringList &packagePaths)
{
    KR_LOG(packagePaths.join(QStringLiteral(", ")));
    if (m_terminating)
        return;
    for (const QString &path : packagePaths)
        openRecentDocument(path);
    if (!packagePaths.isEmpty())
        return;
    for (const auto &document : KRDocumentController::sharedDocumentController().documents()) {
        if (QWidget *window = KRDocumentController::windowForDocument(*document); window && window->isVisible()) {
            KRWindowControllerBase::orderFront(window);
            return;
        }
    }
    galleryAction(false);
}

// Returns false when the quit is postponed or the user cancels while reviewing unsaved documents;
// true only once exit has been requested.
bool KRApplicationDelegate::terminateAction()
{
    // A question still open (one a window other than the front one asked, say) is answered
    // with its harmless choice first; the quit goes on once its event loop has unwound, since
    // quitting from inside it would end it without an answer.
    if (KRMessageBoxAlertService::cancelOpenQuestions()) {
        // The retry runs after the current event loop has unwound and may postpone itself again
        // while questions remain open.
        QTimer::singleShot(0, this, [this] { terminateAction(); });
        return false;
    }
    if (!KRDocumentController::sharedDocumentController().reviewUnsavedDocuments())
        return false;
    // Set before applicationWillTerminate and exit, so documents closing from here on do not bring
    // the gallery back.
    m_terminating = true;
    applicationWillTerminate();
    // Every question has been asked: the windows go without being asked to close (quit()
    // would ask each one again).
    QCoreApplication::exit(0);
    return true;
}

void KRApplicationDelegate::htmlWindowControllerSelectAction(KRHTMLWindowController *, const QString &action)
{
    // Only the "preferences" action is handled; any other is ignored.
    if (action == QLatin1String("preferences"))
        orderFrontPrefsPanel();
}

bool KRApplicationDelegate::performMenuCommand(const QString &identifier)
{
    // Unknown identifiers return false and nothing runs.
    const auto command = appMenuCommands().constFind(identifier);
    if (command == appMenuCommands().constEnd())
        return false;
    command.value()(*this);
    return true;
}

bool KRApplicationDelegate::validateMenuCommand(const QString &identifier, QAction *action)
{
    if (!appMenuCommands().contains(identifier))
        return false;
    // Every known command is enabled; a null action is allowed and only the known or unknown
    // answer is given.
    if (action)
        action->setEnabled(true);
    return true;
}

// Runs its body once: an existing "newDocument" action means the commands are already in place.
// windowCommands is called between the two File separators.
void KRApplicationDelegate::registerMenuCommands(const std::function<void()> &windowCommands)
{
    KRMainMenu &menu = KRMainMenu::shared();
    if (menu.action(QStringLiteral("newDocument")))
        return;
    const QString file = QStringLiteral("File");
    menu.addCommand(file, QStringLiteral("newDocument"), QStringLiteral("New Project…"), QKeySequence::New);
    menu.addCommand(file, QStringLiteral("openDocument"), QStringLiteral("Open…"), QKeySequence::Open);
    menu.addSubmenu(file, QStringLiteral("openRecent"), QStringLiteral("Open Recent"));
    menu.addSeparator(file);
    if (windowCommands)
        windowCommands();
    menu.addSeparator(file);
    menu.addCommand(file, QStringLiteral("quit"), QStringLiteral("Quit"), QKeySequence::Quit);
    menu.addSeparator(QStringLiteral("Edit"));
    menu.addCommand(QStringLiteral("Edit"), QStringLiteral("preferences"), QStringLiteral("Preferences…"), QKeySequence::Preferences);
    const QString window = QStringLiteral("Window");
    menu.addCommand(window, QStringLiteral("gallery"), QStringLiteral("Gallery"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    menu.addCommand(window, QStringLiteral("welcome"), QStringLiteral("Welcome"));
    const QString help = QStringLiteral("Help");
    menu.addCommand(help, QStringLiteral("korvaneDocs"), QStringLiteral("Korvane Documentation"), QKeySequence::HelpContents);
    menu.addCommand(help, QStringLiteral("korvaneSite"), QStringLiteral("Korvane Blog"));
    menu.addCommand(help, QStringLiteral("korvaneVersionHistory"), QStringLiteral("Version History"));
    menu.addCommand(help, QStringLiteral("newsAccount"), QStringLiteral("Follow Korvane News"));
    menu.addSeparator(help);
    menu.addCommand(help, QStringLiteral("sendProblemReport"), QStringLiteral("Send Problem Report…"));
    menu.addCommand(help, QStringLiteral("checkUpdates"), QStringLiteral("Check for Updates…"));
    menu.addSeparator(help);
    menu.addCommand(help, QStringLiteral("inspiration"), QStringLiteral("Inspiration"));
    menu.addCommand(help, QStringLiteral("about"), QStringLiteral("About Korvane"));
}

QMenu *KRApplicationDelegate::windowMenu()
{
    // The shared Window menu holds the Gallery command.
    QAction *gallery = KRMainMenu::shared().action(QStringLiteral("gallery"));
    // The Window menu is found as the parent of the Gallery action; with no commands registered
    // this is null and the callers do nothing.
    return gallery ? qobject_cast<QMenu *>(gallery->parent()) : nullptr;
}

void KRApplicationDelegate::rebuildWindowList()
{
    QMenu *menu = windowMenu();
    if (!menu)
        return;
    // Actions added last time are removed and scheduled for deletion rather than deleted at once,
    // since this runs from the menu's aboutToShow.
    for (QAction *old : std::exchange(m_windowListActions, {})) {
        menu->removeAction(old);
        old->deleteLater();
    }
    QList<QWidget *> windows;
    for (const auto &document : KRDocumentController::sharedDocumentController().documents()) {
        if (QWidget *window = KRDocumentController::windowForDocument(*document); window && window->isVisible())
            windows.append(window);
    }
    // No separator is added when no document window is visible.
    if (windows.isEmpty())
        return;
    QWidget *active = QApplication::activeWindow();
    m_windowListActions.append(menu->addSeparator());
    for (QWidget *window : windows) {
        QString title = window->windowTitle();
        // "[*]" is Qt's placeholder for the modified marker in window titles and would otherwise
        // show in the menu.
        title.remove(QStringLiteral("[*]"));
        auto *item = new QAction(title, menu);
        item->setCheckable(true);
        item->setChecked(window == active);
        QPointer<QWidget> target = window;
        // The QPointer skips the action if its window has gone since the menu was built.
        connect(item, &QAction::triggered, this, [target] {
            if (target)
                KRWindowControllerBase::orderFront(target);
        });
        menu->addAction(item);
        m_windowListActions.append(item);
    }
}

void KRApplicationDelegate::rebuildOpenRecentMenu()
{
    QAction *submenu = KRMainMenu::shared().action(QStringLiteral("openRecent"));
    QMenu *recent = submenu ? submenu->menu() : nullptr;
    if (!recent)
        return;
    // QMenu::clear deletes the actions the menu owns, and with them the connections to the old
    // paths.
    recent->clear();
    for (const QString &path : KRDocumentController::sharedDocumentController().recentDocumentPaths()) {
        // Titled by completeBaseName, so "/a/My App.krproj" shows as "My App"; the full path goes
        // into the tooltip.
        QAction *item = recent->addAction(QFileInfo(path).completeBaseName());
        item->setToolTip(path);
        connect(item, &QAction::triggered, this, [this, path] { openRecentDocument(path); });
    }
    if (!recent->isEmpty()) {
        recent->addSeparator();
        // Clearing empties the controller's recent list and rebuilds at once, which leaves the
        // menu empty and without this item.
        connect(recent->addAction(QStringLiteral("Clear Menu")), &QAction::triggered, this, [this] {
            KRDocumentController::sharedDocumentController().recentDocuments().clear();
            rebuildOpenRecentMenu();
        });
    }
}
