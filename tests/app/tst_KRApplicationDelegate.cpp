/*
 * Tests the application delegate and the helpers around it: default settings and URL joining, the
 * editor font, the inspiration quotes, naming in the open and save panels, and delegate actions
 * run through the shared main menu. The fixture swaps window creation, alerts, URL opening and the
 * save panel for test doubles before it builds a new delegate. Menu commands then record what they
 * would show or open instead of reaching the desktop. Documents live in the shared document
 * controller, so SetUp and TearDown both close them all, and TearDown destroys the delegate before
 * it resets the services. Tests outside the fixture call static helpers and need no delegate.
 */
#include "KRAppTestSupport.h"

#include <app/KRApplicationDefaults.h>
#include <app/KRApplicationDelegate.h>
#include <app/KRDocumentController.h>
#include <app/KRGalleryWindowController.h>
#include <app/KROpenProjectPanel.h>
#include <app/KRPreferencesWindowController.h>
#include <core/KRRunLogger.h>
#include <ui/KRMainMenu.h>
#include <model/KRDocument.h>
#include <model/KRProject.h>
#include <platform/appkit/KROpenURL.h>
#include <platform/foundation/KRException.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUndoManager.h>
#include <platform/foundation/KRUserDefaults.h>

#include <KRTestSupport.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

// Common set-up for tests that drive a live delegate. It owns the delegate and keeps handles to
// the alert and URL doubles, so a test can count what each command showed or opened.
class KRDelegateTest : public ::testing::Test
{
protected:
    // Order matters here. Every double is installed and the defaults are registered before the
    // delegate is constructed, so anything the delegate does from its constructor on goes through
    // the replacements.
    void SetUp() override
    {
        KRAppTest::installTestWindowFactory();
        alerts = KRAppTest::installScriptedAlerts();
        urls = KRAppTest::installURLRecorder();
        KRAppTest::closeAllDocuments();
        KRApplicationDefaults::registerDefaults(KRUserDefaults::sharedInstance());
        // Empties the gallery's held samples so none carry over from an earlier test.
        KRGalleryWindowController::setHeldSamples(QJsonArray());
        KRApplicationDelegate::setSavePanel([this](QWidget *, const QString &, const QString &, const QString &, const QString &,
                                                   std::function<void(const QString &)> done) { done(savePanelAnswer); });
        delegate = std::make_unique<KRApplicationDelegate>();
    }
    // Runs roughly in reverse of SetUp. The delegate is destroyed first, while the save panel and
    // the services it may still use are in place, and only then are they reset with nullptr.
    void TearDown() override
    {
        delegate.reset();
        KRApplicationDelegate::setSavePanel(nullptr);
        KRAppTest::closeAllDocuments();
        KROpenURLService::setCurrent(nullptr);
        KRAlertService::setCurrent(nullptr);
    }
    // Returns a fresh copy of the controller's list on each call, so it shows documents opened or
    // closed since the last call.
    QList<std::shared_ptr<KRDocument>> documents() const { return KRDocumentController::sharedDocumentController().documents(); }

    // Alerts build up over a test unless clear() is called, so tests compare counts taken before
    // and after an action.
    std::shared_ptr<KRScriptedAlertService> alerts;
    // Keeps, in order, every URL a command asked to open.
    std::shared_ptr<KRRecordingOpenURLService> urls;
    // Held by pointer so TearDown can destroy it at a chosen moment.
    std::unique_ptr<KRApplicationDelegate> delegate;
    // Path the save panel hands back. It stays empty unless a test sets it.
    QString savePanelAnswer;
};

} // namespace

// The first-registration table holds 18 keys, from apiURL to WebIconDatabaseEnabled. It leaves out
// insecureSiteURL because that value is derived from the service address. The derived site keeps
// only the scheme, host and port, so credentials, path and query are dropped.
TEST(KRApplicationDefaults, RegistersEveryKeyInOrderAndDerivesTheSiteFromTheService)
{
    const auto table = KRApplicationDefaults::firstRegistration();
    QStringList keys;
    for (const auto &[key, value] : table)
        keys << key;
    EXPECT_EQ(keys.first(), QStringLiteral("apiURL"));
    EXPECT_EQ(keys.last(), QStringLiteral("WebIconDatabaseEnabled"));
    EXPECT_EQ(keys.size(), 18);
    EXPECT_FALSE(keys.contains(QStringLiteral("insecureSiteURL")));

    // Uses a private settings file so the shared defaults stay untouched. Values stored before
    // registration must survive it.
    KRUserDefaults defaults(KRTest::makeTempDir() + QStringLiteral("/k.conf"));
    defaults.setValue(QStringLiteral("apiURL"), QStringLiteral("http://localhost:8080/api.php"));
    defaults.setValue(QStringLiteral("JSMinimize"), false);
    KRApplicationDefaults::registerDefaults(defaults);
    // JSMinimize was stored as false and stays false. Keys never stored, such as
    // JSSyntaxOptionCurly, take their defaults.
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("JSMinimize"))) << "the user's value wins";
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("JSSyntaxOptionCurly")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("TabWidth")), 4);
    // The second registration follows the stored service address.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("insecureSiteURL")), QStringLiteral("http://localhost:8080/"));
    // The site is the service's own host; no address is shipped, and none means no site.
    EXPECT_EQ(KRApplicationDefaults::insecureSiteURL(QStringLiteral("https://me:pw@svc.example:8443/x/api.php?k=1")),
              QStringLiteral("https://svc.example:8443/"));
    // A store with no apiURL gets an empty one and so an empty site. Text that is not an address
    // also yields an empty site.
    KRUserDefaults fresh(KRTest::makeTempDir() + QStringLiteral("/f.conf"));
    KRApplicationDefaults::registerDefaults(fresh);
    EXPECT_EQ(fresh.stringValue(QStringLiteral("apiURL")), QString());
    EXPECT_EQ(fresh.stringValue(QStringLiteral("insecureSiteURL")), QString());
    EXPECT_EQ(KRApplicationDefaults::insecureSiteURL(QStringLiteral("not an address")), QString());

    // Exactly one slash, whether the site ends in one or not.
    EXPECT_EQ(KRApplicationDefaults::joinURL(QStringLiteral("http://localhost"), QStringLiteral("docs?utm_source=app")),
              QStringLiteral("http://localhost/docs?utm_source=app"));
    EXPECT_EQ(KRApplicationDefaults::joinURL(QStringLiteral("http://h/"), QStringLiteral("/feed.xml")), QStringLiteral("http://h/feed.xml"));
}

// Whatever defaultEditorFont returns must parse as a QFont description. It must name an installed
// family or the system fixed-pitch family, so the editor never asks for a font the machine lacks.
TEST(KRApplicationDefaults, EditorFontIsAnInstalledFontEvenWhenNoneOfTheListedIs)
{
    QFont font;
    ASSERT_TRUE(font.fromString(KRApplicationDefaults::defaultEditorFont()));
    EXPECT_TRUE(QFontDatabase::families().contains(font.family(), Qt::CaseInsensitive)
                || font.family() == QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
        << font.family().toStdString();
    // QFont::pixelSize() returns -1 for a font sized in points, so a positive value shows a pixel
    // size was set.
    EXPECT_GT(font.pixelSize(), 0) << "fonts are sized in pixels";
}

// Scrambles a small JSON list and reads it back, then checks which quote is picked for a time in
// seconds. The index moves on every 300 seconds and wraps by the quote count. With 3 quotes, 299
// gives 0, 300 gives 1, and 900, the third period, wraps back to 0.
TEST(KRApplicationInspiration, QuotationsUnscrambleAndChangeEveryFiveMinutes)
{
    const QByteArray json = R"([["one","A"],["two","B"],["three","C"]])";
    const auto quotes = KRApplicationDelegate::inspirationQuotes(KRApplicationDelegate::scrambleInspiration(json));
    ASSERT_TRUE(quotes);
    EXPECT_EQ(quotes->size(), 3);
    EXPECT_EQ(KRApplicationDelegate::inspirationIndex(299, 3), 0);
    EXPECT_EQ(KRApplicationDelegate::inspirationIndex(300, 3), 1);
    EXPECT_EQ(KRApplicationDelegate::inspirationIndex(900, 3), 0);
    // An empty array, an object and non-JSON text are all refused even after scrambling, so the
    // reader accepts only a non-empty array.
    for (const QByteArray &bad : {QByteArray("[]"), QByteArray("{\"a\":1}"), QByteArray("not json")})
        EXPECT_FALSE(KRApplicationDelegate::inspirationQuotes(KRApplicationDelegate::scrambleInspiration(bad)));
    EXPECT_FALSE(KRApplicationDelegate::inspirationQuotes(json)) << "unscrambled data is not read as plain JSON";

    // Registers the application's compiled-in resources so the :/kr-app path resolves in this test
    // binary.
    Q_INIT_RESOURCE(app);
    QFile shipped(QStringLiteral(":/kr-app/insp.dat"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const auto shippedQuotes = KRApplicationDelegate::inspirationQuotes(shipped.readAll());
    ASSERT_TRUE(shippedQuotes);
    // Every shipped entry must be a two-element array, matching the shape of the test list above.
    for (const QJsonValue &entry : *shippedQuotes)
        EXPECT_EQ(entry.toArray().size(), 2);
}

// File ▸ Open…: a project opens however it is gone into, and any other folder is walked into
// however it is chosen, never opened.
TEST(KROpenProjectPanel, AProjectOpensHoweverItIsGoneIntoAndOtherFoldersAreWalkedInto)
{
    // Cleaned so it compares equal to the cleaned directory() paths below.
    const QString home = QDir::cleanPath(KRTest::makeTempDir(QStringLiteral("open")));
    // Letters is a plain folder that holds a project, and Tips.krproj sits at the top. Each
    // project gets a kr-web folder as a real package would.
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Letters/Notes.krproj/kr-web")));
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Tips.krproj/kr-web")));
    KROpenProjectPanel panel(nullptr, home);
    QSignalSpy chosen(&panel, &QFileDialog::fileSelected);
    panel.show();
    // Key clicks go to the focused widget, so the test waits until the name field really has focus
    // before typing.
    QApplication::setActiveWindow(&panel);
    auto *name = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setFocus();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return name->hasFocus(); }));
    // Typing a plain folder's name and pressing Return moves into that folder. The field is
    // cleared, nothing is selected and the dialog stays open.
    QTest::keyClicks(name, QStringLiteral("Letters"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(QDir::cleanPath(panel.directory().absolutePath()), home + QStringLiteral("/Letters"));
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(panel.isVisible());
    // The same keys on a project's name select the package instead of entering it, giving one
    // fileSelected signal with its full path.
    QTest::keyClicks(name, QStringLiteral("Notes.krproj"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toString(), home + QStringLiteral("/Letters/Notes.krproj"));

    // A double click (or Return) on a project's row: the project, not its inside.
    KROpenProjectPanel again(nullptr, home);
    // A second panel starts again at home, apart from the first panel's navigation.
    QSignalSpy opened(&again, &QFileDialog::fileSelected);
    again.show();
    // Looks up the dialog's own child widgets by object name. The assertion that the view shows
    // the file-system model directly makes an index from files valid for the view.
    auto *view = again.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *files = again.findChild<QFileSystemModel *>();
    ASSERT_TRUE(view && files);
    ASSERT_EQ(view->model(), files);
    const QModelIndex tips = files->index(home + QStringLiteral("/Tips.krproj"));
    ASSERT_TRUE(tips.isValid());
    // Emitting activated stands in for a double click or Return on the row, with no mouse
    // coordinates needed.
    emit view->activated(tips);
    // The selection may arrive through the event loop, so the test waits for the signal instead of
    // checking at once.
    EXPECT_TRUE(KRTest::processEventsUntil([&] { return opened.size() == 1; }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().first().toString(), home + QStringLiteral("/Tips.krproj"));
    // The directory is still home, which shows the panel opened the package rather than walking
    // into it.
    EXPECT_EQ(QDir::cleanPath(again.directory().absolutePath()), home);
}

// The save dialog offers a file name made from any name (a sample's comes from the service):
// in the folder, never out of it or hidden, short enough, and one nothing there has yet.
TEST(KRSavePanel, OffersAFreeFileNameInTheFolderWhateverTheNameGiven)
{
    const QString folder = QDir::cleanPath(KRTest::makeTempDir(QStringLiteral("offered")));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Tips.krproj")));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Tips 2.krproj")));
    // Cafe.krproj is a symbolic link to a path that does not exist. It still counts as taken, so
    // the offer becomes "Cafe 2".
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/Cafe.krproj")));
    const auto offered = [&](const QString &name) { return KRApplicationDelegate::offeredPackageName(folder, name); };
    EXPECT_EQ(offered(QStringLiteral("Showcase")), QStringLiteral("Showcase.krproj"));
    // Tips and Tips 2 both exist, so numbering carries on to the first free number, 3.
    EXPECT_EQ(offered(QStringLiteral("Tips")), QStringLiteral("Tips 3.krproj"));
    EXPECT_EQ(offered(QStringLiteral("Cafe")), QStringLiteral("Cafe 2.krproj"));
    // A name that already ends in the extension does not get it twice.
    EXPECT_EQ(offered(QStringLiteral("Shop.krproj")), QStringLiteral("Shop.krproj"));
    // Separators and dot segments are dropped, and the remaining parts are joined with a space, so
    // "../../etc/passwd" becomes "etc passwd".
    EXPECT_EQ(offered(QStringLiteral("../../etc/passwd")), QStringLiteral("etc passwd.krproj"));
    // A leading dot is removed so the offered package is not hidden.
    EXPECT_EQ(offered(QStringLiteral(".hidden")), QStringLiteral("hidden.krproj"));
    // Newlines, tabs and other control characters each become a single space.
    EXPECT_EQ(offered(QStringLiteral("Line\nbreak\tand\u0001bell")), QStringLiteral("Line break and bell.krproj"));
    // A name left with nothing once spaces, separators and dots are removed falls back to
    // Untitled.
    EXPECT_EQ(offered(QStringLiteral(" /.. ")), QStringLiteral("Untitled.krproj"));
    EXPECT_EQ(offered(QString()), QStringLiteral("Untitled.krproj"));
    // 300 copies of a four-byte character make 1200 UTF-8 bytes. The offer must fit in at most 251
    // bytes and still end in a whole character before the extension.
    const QString longName = offered(QStringLiteral("\U0001F600").repeated(300));
    EXPECT_LE(longName.toUtf8().size(), 255 - 4);
    EXPECT_TRUE(longName.endsWith(QStringLiteral("\U0001F600.krproj"))) << longName.toStdString();
}

TEST_F(KRDelegateTest, SiteStoreAndNewsLinksOpenOutside)
{
    // The site is given without a trailing slash; joinURL supplies the one slash.
    KRUserDefaults::sharedInstance().setValue(QStringLiteral("insecureSiteURL"), QStringLiteral("http://localhost"));
    // Five commands; the first three are checked against exact addresses, and all five are checked
    // for the host.
    const QStringList commands{QStringLiteral("korvaneDocs"), QStringLiteral("korvaneSite"), QStringLiteral("korvaneVersionHistory"),
                               QStringLiteral("checkUpdates"), QStringLiteral("newsAccount")};
    for (const QString &command : commands)
        EXPECT_TRUE(KRMainMenu::shared().perform(command)) << command.toStdString();
    // Each command opens exactly one URL, in the order performed.
    ASSERT_EQ(urls->openedURLs().size(), 5);
    EXPECT_EQ(urls->openedURLs().at(0), QUrl(QStringLiteral("http://localhost/docs?utm_source=app")));
    EXPECT_EQ(urls->openedURLs().at(1), QUrl(QStringLiteral("http://localhost/blog?utm_source=app")));
    EXPECT_EQ(urls->openedURLs().at(2), QUrl(QStringLiteral("http://localhost/blog/version-history.html?utm_source=app")));
    for (const QUrl &url : urls->openedURLs())
        EXPECT_EQ(url.host(), QStringLiteral("localhost")) << url.toString().toStdString();

    // Without a service address no link leads anywhere: each says why instead.
    KRUserDefaults::sharedInstance().setValue(QStringLiteral("insecureSiteURL"), QString());
    // With the site empty, every command still succeeds but opens nothing. The URL count stays at
    // 5 and each command shows one alert, five in all.
    for (const QString &command : commands)
        EXPECT_TRUE(KRMainMenu::shared().perform(command)) << command.toStdString();
    EXPECT_EQ(urls->openedURLs().size(), 5);
    ASSERT_EQ(alerts->shownAlerts().size(), 5);
    EXPECT_EQ(alerts->shownAlerts().first().messageText, QStringLiteral("No service address is set."));
    // Removed so the empty value does not carry into later tests through the shared settings.
    KRUserDefaults::sharedInstance().removeObject(QStringLiteral("insecureSiteURL"));
}

TEST_F(KRDelegateTest, NewProjectCreatesThePackageAndOpensIt)
{
    // The save panel will answer with this path, so the new package is made here.
    savePanelAnswer = KRTest::makeTempDir(QStringLiteral("new")) + QStringLiteral("/Shop.krproj");
    // newDocument asks for a location, builds the package with a kr-web folder and a project.xml,
    // and opens it in a visible window.
    ASSERT_TRUE(KRMainMenu::shared().perform(QStringLiteral("newDocument")));
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents().first()->fileURL(), savePanelAnswer);
    EXPECT_TRUE(QFileInfo(savePanelAnswer + QStringLiteral("/kr-web")).isDir());
    EXPECT_TRUE(QFileInfo(savePanelAnswer + QStringLiteral("/project.xml")).isFile());
    EXPECT_TRUE(KRDocumentController::windowForDocument(*documents().first())->isVisible());

    // A folder of other things is not turned into a project.
    const QString other = KRTest::makeTempDir(QStringLiteral("other"));
    KRTest::writeFile(other + QStringLiteral("/notes.txt"), "mine");
    EXPECT_FALSE(delegate->createAndOpenProject(other));
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/project.xml")));

    // An existing project chosen in the panel is opened as it is, down to its file's permissions.
    const QString existing = KRAppTest::makePackage(KRTest::makeTempDir(QStringLiteral("existing")), QStringLiteral("Kept"));
    const QString projectFile = existing + QStringLiteral("/project.xml");
    const QByteArray content = KRTest::readFile(projectFile);
    // Masks the nine owner, group and other bits, so Qt's extra per-user flags in permissions() do
    // not affect the comparison.
    const QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(projectFile, QFileDevice::ReadOwner));
    EXPECT_TRUE(delegate->createAndOpenProject(existing));
    EXPECT_EQ(QFile::permissions(projectFile) & modeBits, QFileDevice::ReadOwner);
    EXPECT_EQ(KRTest::readFile(projectFile), content);
    QFile::setPermissions(projectFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Nor is a project made inside another, or in a folder inside one (the panel walks into a
    // project's folder given its name), as Export and the gallery refuse them.
    for (const QString &inside : {existing + QStringLiteral("/Kept.krproj"), existing + QStringLiteral("/kr-web/New.krproj")}) {
        // The count taken before each attempt lets the check demand exactly one new alert per
        // refusal.
        const qsizetype shown = alerts->shownAlerts().size();
        EXPECT_FALSE(delegate->createAndOpenProject(inside)) << inside.toStdString();
        ASSERT_EQ(alerts->shownAlerts().size(), shown + 1);
        // Either wording is accepted: one naming the enclosing project, or one saying the chosen
        // path is itself a project.
        EXPECT_TRUE(alerts->shownAlerts().last().informativeText.contains(QStringLiteral("Korvane project \u201C%1\u201D").arg(existing))
                    || alerts->shownAlerts().last().informativeText.contains(QStringLiteral("is a Korvane project")))
            << alerts->shownAlerts().last().informativeText.toStdString();
        // A refusal leaves nothing created at the chosen path.
        EXPECT_FALSE(QFileInfo::exists(inside));
    }
}

TEST_F(KRDelegateTest, BlankProjectOutlivesTheSessionAndFollowsNoLink)
{
    // Kept with the application's data, not in the runtime folder that logging out empties.
    const QString blank = KRApplicationDelegate::blankProjectPath();
    // The blank project must sit under the application support folder and not under the temporary
    // folder.
    EXPECT_TRUE(blank.startsWith(KRPaths::applicationSupportDirectory() + QLatin1Char('/')));
    EXPECT_FALSE(blank.startsWith(KRPaths::temporaryDirectory() + QLatin1Char('/')));
    EXPECT_TRUE(KRDocumentController::isScratchPackage(blank)) << "reopened as the blank project, never as a recent one";

    // Something planted at the blank project's place is neither followed nor opened.
    const QString planted = KRAppTest::makePackage(KRTest::makeTempDir(QStringLiteral("planted")), QStringLiteral("Evil"));
    // Clears the path, then plants a symbolic link there that points at another package.
    QDir(blank).removeRecursively();
    ASSERT_TRUE(QFile::link(planted, blank));
    // newBlankDocument refuses the link, opening no document and showing one alert.
    delegate->newBlankDocument();
    EXPECT_TRUE(documents().isEmpty());
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    // QFile::remove deletes the link itself and leaves the planted package alone.
    QFile::remove(blank);

    // An earlier run's blank project is opened as it is.
    delegate->newBlankDocument();
    ASSERT_EQ(documents().size(), 1);
    // A file written into the blank project must still be there after closing and reopening, so
    // reopening does not recreate the package.
    KRTest::writeFile(blank + QStringLiteral("/kr-web/kept.css"), "kept");
    KRAppTest::closeAllDocuments();
    delegate->newBlankDocument();
    EXPECT_EQ(KRTest::readFile(blank + QStringLiteral("/kr-web/kept.css")), QByteArray("kept"));
    KRAppTest::closeAllDocuments();

    // One an earlier version kept in the runtime folder moves here, with what it holds...
    const QString old = KRPaths::temporaryDirectory() + QStringLiteral("/Untitled.krproj");
    QDir(blank).removeRecursively();
    QDir(old).removeRecursively();
    KRAppTest::makePackage(KRPaths::temporaryDirectory(), QStringLiteral("Untitled"));
    KRTest::writeFile(old + QStringLiteral("/kr-web/work.css"), "work");
    // A relative symbolic link inside the old package; after the move it must still be a link, not
    // a copy of its target.
    ASSERT_TRUE(QFile::link(QStringLiteral("work.css"), old + QStringLiteral("/kr-web/alias.css")));
    // Opening the blank document moves the old package to the new path and opens it from there.
    // The old path no longer exists afterwards.
    delegate->newBlankDocument();
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents().first()->fileURL(), blank);
    EXPECT_EQ(KRTest::readFile(blank + QStringLiteral("/kr-web/work.css")), QByteArray("work"));
    EXPECT_TRUE(QFileInfo(blank + QStringLiteral("/kr-web/alias.css")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(old));
    KRAppTest::closeAllDocuments();
    // ...but never over one kept here already.
    KRAppTest::makePackage(KRPaths::temporaryDirectory(), QStringLiteral("Untitled"));
    EXPECT_FALSE(KRApplicationDelegate::moveBlankProjectOutOfTemporaryFolder());
    EXPECT_TRUE(QFileInfo::exists(old));
    EXPECT_EQ(KRTest::readFile(blank + QStringLiteral("/kr-web/work.css")), QByteArray("work"));
    QDir(old).removeRecursively();
    QDir(blank).removeRecursively();
}

TEST_F(KRDelegateTest, LaunchOpensTheLastProjectWhenAskedElseTheBlankProjectAndTheGallery)
{
    KRUserDefaults &defaults = KRUserDefaults::sharedInstance();
    // Storing the current version as the last one run makes this count as a same-version launch.
    defaults.setValue(QStringLiteral("lastExecutedVersion"), KRDocument::applicationShortVersion());
    const QString last = KRAppTest::makePackage(KRTest::makeTempDir(QStringLiteral("last")), QStringLiteral("Last"));
    // Makes the new package the most recent document.
    KRDocumentController::sharedDocumentController().recentDocuments().noteDocument(last);

    // With openLastProjectOnStartup at its registered default, launch reopens the last project and
    // shows no gallery.
    delegate->openGalleryAtLaunch();
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents().first()->fileURL(), last);
    EXPECT_EQ(delegate->galleryWindowController(), nullptr);

    KRAppTest::closeAllDocuments();
    // With the option off, launch opens the blank project and the gallery. The gallery is in its
    // recent-list mode, and lastExecutedVersion keeps the current version.
    defaults.setValue(QStringLiteral("openLastProjectOnStartup"), false);
    delegate->openGalleryAtLaunch();
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents().first()->fileURL(), KRApplicationDelegate::blankProjectPath());
    ASSERT_NE(delegate->galleryWindowController(), nullptr);
    EXPECT_FALSE(delegate->galleryWindowController()->welcomeMode()) << "same version: the recent list";
    EXPECT_EQ(defaults.stringValue(QStringLiteral("lastExecutedVersion")), KRDocument::applicationShortVersion());
    // Puts the option and the blank project back so later tests start without them.
    defaults.removeObject(QStringLiteral("openLastProjectOnStartup"));
    QDir(KRApplicationDelegate::blankProjectPath()).removeRecursively();
}

TEST_F(KRDelegateTest, ClosingTheLastProjectWindowShowsTheGalleryAndQuitAsksAboutChanges)
{
    const QString package = KRAppTest::makePackage(KRTest::makeTempDir(QStringLiteral("p")), QStringLiteral("P"));
    ASSERT_TRUE(KRDocumentController::sharedDocumentController().openDocument(package));
    QWidget *window = KRDocumentController::windowForDocument(*documents().first());
    // Closing a window removes its document only after events are processed, so the test waits for
    // the list to empty.
    window->close();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return documents().isEmpty(); }));
    // Once no project window is left, the delegate shows the gallery window.
    ASSERT_TRUE(KRTest::processEventsUntil([&] {
        return delegate->galleryWindowController() && delegate->galleryWindowController()->window()->isVisible();
    }));

    // Quitting with unsaved changes asks first, edited resources alone included; Cancel keeps
    // everything open.
    ASSERT_TRUE(KRDocumentController::sharedDocumentController().openDocument(package));
    // Attaches a project so the document has a resource cache to mark as modified.
    const std::shared_ptr<KRDocument> document = documents().first();
    auto project = KRProject::create(document);
    ASSERT_TRUE(project);
    document->setProject(*project);
    (*project)->modifiedResourceCache().insert(QStringLiteral("app.css"), QByteArray("body{}"));
    // The next alert answers Cancel. terminateAction returns false, meaning the quit is called
    // off.
    alerts->scriptButton(QStringLiteral("Cancel"));
    EXPECT_FALSE(delegate->terminateAction());
    // A modified resource alone, with no undo step, is enough to bring up the alert.
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    (*project)->modifiedResourceCache().clear();

    // Registering an undo step marks the document edited. The next quit attempt asks again, naming
    // the project "P", and Cancel leaves it open.
    document->undoManager().registerUndo(this, [] {});
    ASSERT_TRUE(document->isDocumentEdited());
    alerts->scriptButton(QStringLiteral("Cancel"));
    EXPECT_FALSE(delegate->terminateAction());
    ASSERT_EQ(alerts->shownAlerts().size(), 2);
    EXPECT_TRUE(alerts->shownAlerts().last().messageText.contains(QStringLiteral("“P”")));
    EXPECT_EQ(documents().size(), 1);
}

// The preferences come back each time they are asked for: after the window was closed (a new
// one), and out of the minimised state; and the window answers the Edit menu.
TEST_F(KRDelegateTest, PreferencesComeBackAndAnswerTheEditMenu)
{
    ASSERT_TRUE(KRMainMenu::shared().perform(QStringLiteral("preferences")));
    // A QPointer turns null when its object is deleted, which lets the test wait for the closed
    // window's controller to go away.
    QPointer<KRPreferencesWindowController> first = delegate->preferencesWindowController();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->window()->isVisible());
    first->window()->close();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return first.isNull(); }));
    // After the close, the delegate no longer hands out the old controller.
    EXPECT_EQ(delegate->preferencesWindowController(), nullptr);

    ASSERT_TRUE(KRMainMenu::shared().perform(QStringLiteral("preferences")));
    KRPreferencesWindowController *prefs = delegate->preferencesWindowController();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->window()->isVisible());
    // Asking again while minimised returns the same controller and brings the window back out of
    // the minimised state.
    prefs->window()->showMinimized();
    ASSERT_TRUE(prefs->window()->windowState() & Qt::WindowMinimized);
    ASSERT_TRUE(KRMainMenu::shared().perform(QStringLiteral("preferences")));
    EXPECT_EQ(delegate->preferencesWindowController(), prefs);
    EXPECT_FALSE(prefs->window()->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(prefs->window()->isVisible());

    // Edit ▸ Copy and Select All reach the focused field.
    KRMainMenu &menu = KRMainMenu::shared();
    // Adds Copy and Select All to the Edit menu under the command names looked up below.
    menu.addCommand(QStringLiteral("Edit"), QStringLiteral("copy"), QStringLiteral("Copy"));
    menu.addCommand(QStringLiteral("Edit"), QStringLiteral("selectAll"), QStringLiteral("Select All"));
    // The active window and the focused field decide which widget the Edit commands reach.
    QApplication::setActiveWindow(prefs->window());
    prefs->selectTabViewItemWithLabel(QStringLiteral("Hosting"));
    prefs->hostingDomain->setText(QStringLiteral("shop.example"));
    prefs->hostingDomain->setFocus();
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return QApplication::focusWidget() == prefs->hostingDomain; }));
    // With no selection, validate() must turn Copy off and leave Select All on.
    prefs->hostingDomain->deselect();
    menu.validate();
    EXPECT_FALSE(menu.action(QStringLiteral("copy"))->isEnabled()) << "nothing selected";
    ASSERT_TRUE(menu.action(QStringLiteral("selectAll"))->isEnabled());
    // Triggering Select All enables Copy without another validate() call. Copy then puts the
    // field's text on the clipboard.
    menu.action(QStringLiteral("selectAll"))->trigger();
    ASSERT_TRUE(menu.action(QStringLiteral("copy"))->isEnabled());
    menu.action(QStringLiteral("copy"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("shop.example"));
}

// A project.xml that holds no project is refused as it is read: the user sees why, and no
// window and no recent entry pretend it opened.
// One process holds every window: a project that fails to open, whether the opening says why
// or throws (out of memory, a fault in a control's set-up), is reported as not opened and
// leaves the open project and its window as they were.
TEST_F(KRDelegateTest, AProjectThatFailsToOpenLeavesTheOpenOnesAsTheyWere)
{
    const QString folder = KRTest::makeTempDir(QStringLiteral("failing"));
    const QString kept = KRAppTest::makePackage(folder, QStringLiteral("Kept"));
    // A first project is opened so the test can check that it survives the failed openings.
    delegate->openRecentDocument(kept);
    ASSERT_EQ(documents().size(), 1);
    const std::shared_ptr<KRDocument> open = documents().first();
    QWidget *window = KRDocumentController::windowForDocument(*open);
    ASSERT_TRUE(window && window->isVisible());
    const QString failing = KRAppTest::makePackage(folder, QStringLiteral("Failing"));
    // Runs the same check for a KRException and for std::bad_alloc, both thrown by the replacement
    // opener.
    for (const char *how : {"KRException", "bad_alloc"}) {
        SCOPED_TRACE(how);
        alerts->clear();
        // The controller opens packages through this function. The replacement throws instead of
        // returning a result.
        KRDocumentController::setProjectOpener([how](const QString &) -> KRResult<std::shared_ptr<KRDocument>> {
            if (std::strcmp(how, "bad_alloc") == 0)
                throw std::bad_alloc();
            throw KRException(QStringLiteral("KRObjectException"), QStringLiteral("a control could not be set up"));
        });
        delegate->openRecentDocument(failing);
        // Reset before the assertions, so a failing ASSERT, which returns from the test, cannot
        // leave the throwing opener installed.
        KRDocumentController::setProjectOpener(nullptr);
        // Each failure gives exactly one alert naming the package file, with a reason, and the
        // first document and its window stay as they were.
        ASSERT_EQ(alerts->shownAlerts().size(), 1);
        EXPECT_EQ(alerts->shownAlerts().first().messageText, QStringLiteral("The project “Failing.krproj” could not be opened."));
        ASSERT_EQ(documents().size(), 1);
        EXPECT_EQ(documents().first(), open);
        EXPECT_FALSE(alerts->shownAlerts().first().informativeText.isEmpty());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(KRDelegateTest, AFileThatHoldsNoProjectShowsItsErrorOnly)
{
    const QString folder = KRTest::makeTempDir(QStringLiteral("bad"));
    struct Case {
        QString name;
        QByteArray xml;
        QString why;
    };
    // Two ways to hold no project: the wrong root element, and the right root with neither
    // settings nor pages.
    const QList<Case> cases{
        {QStringLiteral("Page"), "<?xml version=\"1.0\"?>\n<html appVersion=\"0.1.0\"><KRProject/><KRPages/></html>\n",
         QStringLiteral("root element is “html”")},
        {QStringLiteral("Empty"), "<?xml version=\"1.0\"?>\n<KRProjectDocument appVersion=\"0.1.0\"/>\n",
         QStringLiteral("no project settings or no pages")},
    };
    for (const Case &bad : cases) {
        SCOPED_TRACE(bad.name.toStdString());
        alerts->clear();
        const QString package = KRAppTest::makePackage(folder, bad.name);
        // Overwrites the project.xml that makePackage wrote with the bad content.
        KRTest::writeFile(package + QStringLiteral("/project.xml"), bad.xml);
        delegate->openRecentDocument(package);
        ASSERT_EQ(alerts->shownAlerts().size(), 1);
        EXPECT_EQ(alerts->shownAlerts().first().messageText,
                  QStringLiteral("The project “%1.krproj” could not be opened.").arg(bad.name));
        EXPECT_TRUE(alerts->shownAlerts().first().informativeText.contains(bad.why))
            << alerts->shownAlerts().first().informativeText.toStdString();
        // The run log keeps the path and the reason once the alert is gone.
        KRRunLogger::sharedInstance().flush();
        QFile log(KRRunLogger::sharedInstance().logURL());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The logged reason must be the same text as the alert's informative text.
        EXPECT_TRUE(QString::fromUtf8(log.readAll())
                        .contains(QStringLiteral("Refused to open %1: %2").arg(package, alerts->shownAlerts().first().informativeText)));
        EXPECT_TRUE(documents().isEmpty());
        // No visible top-level window may carry the refused project's name in its title.
        for (QWidget *window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible() && window->windowTitle().contains(bad.name)) << window->windowTitle().toStdString();
        // A refused file adds no recent entry, and the check expects the recent list to be empty.
        EXPECT_TRUE(KRDocumentController::sharedDocumentController().recentDocuments().paths().isEmpty());
    }
}
