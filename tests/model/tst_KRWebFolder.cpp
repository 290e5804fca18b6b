/*
 * Exercises a project's web folder through its public calls. These cover listing files into a tree
 * of resources, telling generated and staged files apart, theme lookup and name checks. They also
 * cover imports of files, folders and ZIP archives, creation from templates, renames, deletes and
 * saving edited bytes. Each fixture test gets a fresh temporary package whose web folder SetUp
 * creates. A scripted alert service is installed as current, so each dialog the folder raises is
 * answered from a queue and recorded for the checks. The owner records include lists, the theme,
 * store counts and reload events, and TearDown fails a test that leaves scripted answers unused.
 */
#include <core/KRFileManagerAdditions.h>
#include <core/QZZipArchive.h>
#include <model/KREditableResourceTypes.h>
#include <model/KRGeneratedFileList.h>
#include <model/KRProjectResource.h>
#include <model/KRWebFolder.h>
#include <model/KRWebFolderOwner.h>
#include <platform/foundation/KRPaths.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRScriptedAlertService.h>

#include "../support/KRTestSupport.h"
#include "KRWebFolderTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets GoogleTest print a QString in a failed assertion as quoted text rather than as raw bytes;
// GoogleTest's printer picks this overload for QString values.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using KRWebFolderTest::Owner;
using KRWebFolderTest::marksWork;
using KRWebFolderTest::themeCSS;

// Fixture shared by the web folder tests. Members are destroyed in reverse order, so folder goes
// before owner, and the raw owner pointer given to create() stays valid for the folder's whole
// life.
class WebFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points resource lookups at the source tree, so template paths such as
        // templates/stylesheet.css resolve without an installed build.
        KRResources::setResourcesDirectory(QStringLiteral(KR_SOURCE_DIR "/resources"));
        // Installed as current before the folder exists, so any dialog raised from here on takes
        // its answer from this script and is recorded in shownAlerts().
        alerts = std::make_shared<KRScriptedAlertService>();
        KRAlertService::setCurrent(alerts);
        // The package must be set before create(), because krwebPath() is taken from it on the
        // next line.
        owner.package = KRTest::makeTempDir(QStringLiteral("pkg"));
        folder = KRWebFolder::create(&owner);
        web = folder->krwebPath();
        // The tests write into the web folder directly with KRTest::writeFile, so it has to exist
        // first.
        QDir().mkpath(web);
        // Import sources live in a second temporary folder outside the package, so an import
        // really copies bytes from elsewhere rather than onto themselves.
        outside = KRTest::makeTempDir(QStringLiteral("src"));
    }
    void TearDown() override
    {
        // Catches a test that scripted an answer for a dialog that never appeared, such as an
        // include question that was skipped.
        EXPECT_EQ(alerts->pendingAnswerCount(), 0) << "scripted answers left over";
        // Clears the current service so the next test starts without this test's script or its
        // record.
        KRAlertService::setCurrent(nullptr);
    }

    // Returns the message text of every alert shown so far, in the order shown, so a test can pick
    // one by index.
    QStringList titles() const
    {
        QStringList list;
        for (const KRAlert &alert : alerts->shownAlerts())
            list << alert.messageText;
        return list;
    }
    // Calling resources() lists the folder if it has no list yet; the names are sorted so each
    // comparison does not depend on the listing order.
    QStringList topNames()
    {
        QStringList names;
        for (const auto &resource : folder->resources())
            names << resource->name();
        names.sort();
        return names;
    }
    // Depth-first search of the whole tree for an exact relative path such as "css/site.css"; it
    // returns nullptr when no resource matches, so callers ASSERT on the result before using it.
    std::shared_ptr<KRProjectResource> find(const QString &relativePath)
    {
        // A lambda cannot name itself, so the recursion goes through a std::function that the
        // lambda captures by reference; it is called only after it has been initialised.
        std::function<std::shared_ptr<KRProjectResource>(const QList<std::shared_ptr<KRProjectResource>> &)> walk =
            [&](const auto &list) -> std::shared_ptr<KRProjectResource> {
            for (const auto &resource : list) {
                if (resource->relativePath() == relativePath)
                    return resource;
                if (auto found = walk(resource->contents()))
                    return found;
            }
            return nullptr;
        };
        return walk(folder->resources());
    }
    // Writes the given bytes to a file of that name in the outside folder and returns its full
    // path, ready for addResource or importResource.
    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = outside + QLatin1Char('/') + name;
        KRTest::writeFile(path, bytes);
        return path;
    }
    // Builds a ZIP archive in the outside folder holding each entry name with its bytes. EXPECT is
    // used rather than ASSERT because GoogleTest's ASSERT macros only work in functions returning
    // void.
    QString zip(const QString &name, const QList<QPair<QString, QByteArray>> &entries)
    {
        const QString path = outside + QLatin1Char('/') + name;
        QZZipArchive archive(path);
        EXPECT_TRUE(archive.open());
        for (const auto &[entry, bytes] : entries)
            EXPECT_TRUE(archive.writeData(bytes, entry));
        EXPECT_TRUE(archive.close());
        return path;
    }
    // Leftovers of copies or theme extractions.
    QStringList leftovers()
    {
        // Copies in progress use hidden names starting with a dot, so QDir::Hidden is needed or
        // the pattern would never match them.
        QStringList found = QDir(web).entryList({QStringLiteral(".kr-copy-*")}, QDir::AllEntries | QDir::Hidden);
        // Theme extraction works in the shared temporary directory, so a failed or finished
        // extraction that left its folder behind shows up here.
        found += QDir(KRPaths::temporaryDirectory()).entryList({QStringLiteral("kr-theme-extraction*")}, QDir::AllEntries);
        return found;
    }

    // Stands in for the project: it holds the package path, the theme name, the include lists with
    // their store counters, and the "will"/"did" events of each reload.
    Owner owner;
    std::shared_ptr<KRScriptedAlertService> alerts;
    std::shared_ptr<KRWebFolder> folder;
    // Absolute path of the web folder inside the package.
    QString web;
    // Folder outside the package that holds files and archives to import.
    QString outside;
};

// Dot-named files and folders are left out at every depth: .git and .DS_Store at the top, and
// .hidden.css inside css.
TEST_F(WebFolderTest, ListsTheTreeWithoutDotItems)
{
    KRTest::writeFile(web + QStringLiteral("/app.js"), "12345");
    KRTest::writeFile(web + QStringLiteral("/css/site.css"), "body{}");
    KRTest::writeFile(web + QStringLiteral("/css/.hidden.css"), "x");
    KRTest::writeFile(web + QStringLiteral("/.git/config"), "x");
    KRTest::writeFile(web + QStringLiteral("/.DS_Store"), "x");

    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("app.js"), QStringLiteral("css")}));
    const auto app = find(QStringLiteral("app.js"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->fullPath(), web + QStringLiteral("/app.js"));
    // Five bytes, from "12345"; a folder instead reports no size at all (std::nullopt), not zero.
    EXPECT_EQ(app->fileSize(), 5);
    EXPECT_FALSE(app->isDirectory());
    EXPECT_EQ(app->project(), folder);
    const auto css = find(QStringLiteral("css"));
    ASSERT_TRUE(css);
    EXPECT_TRUE(css->isDirectory());
    EXPECT_EQ(css->fileSize(), std::nullopt);
    ASSERT_EQ(css->contents().size(), 1);
    EXPECT_EQ(css->contents().value(0)->relativePath(), QStringLiteral("css/site.css"));
    EXPECT_EQ(css->contents().value(0)->fullPath(), web + QStringLiteral("/css/site.css"));
}

// The list is cached: a file written after the first listing stays invisible until a reload, and
// each reload brings one "will" then one "did" to the owner.
TEST_F(WebFolderTest, ListIsKeptUntilReloaded)
{
    KRTest::writeFile(web + QStringLiteral("/a.js"), "");
    ASSERT_EQ(topNames(), QStringList{QStringLiteral("a.js")});
    KRTest::writeFile(web + QStringLiteral("/b.js"), "");
    EXPECT_EQ(topNames(), QStringList{QStringLiteral("a.js")});
    folder->reloadResources();
    EXPECT_EQ(owner.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("a.js"), QStringLiteral("b.js")}));

    // Read again (as when the window comes to the front) only when what the folder holds
    // changed: a file made, or one changed in place below the top.
    EXPECT_FALSE(folder->reloadIfChanged());
    // A new top-level file makes reloadIfChanged() report true and read the folder again.
    KRTest::writeFile(web + QStringLiteral("/c.js"), "");
    EXPECT_TRUE(folder->reloadIfChanged());
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("a.js"), QStringLiteral("b.js"), QStringLiteral("c.js")}));
    // A file made inside a new subfolder is also seen as a change.
    KRTest::writeFile(web + QStringLiteral("/lib/d.js"), "");
    EXPECT_TRUE(folder->reloadIfChanged());
    // topNames() reads the list again between the checks, so each reloadIfChanged() below compares
    // against the folder as it now stands.
    topNames();
    // Rewriting a file in place below the top counts as a change too.
    KRTest::writeFile(web + QStringLiteral("/lib/d.js"), "changed");
    EXPECT_TRUE(folder->reloadIfChanged());
    topNames();
    EXPECT_FALSE(folder->reloadIfChanged());
    // Once lib exists, folders() holds the web folder itself and lib, in that order.
    EXPECT_EQ(folder->folders(), (QStringList{web, web + QStringLiteral("/lib")}));
}

// A link pointing back up to the web folder is listed but not walked, so the listing cannot
// descend into it without end.
TEST_F(WebFolderTest, LinkToAnAncestorIsNotFollowed)
{
    KRTest::writeFile(web + QStringLiteral("/sub/a.js"), "");
    ASSERT_TRUE(QFile::link(web, web + QStringLiteral("/sub/loop")));
    const auto loop = find(QStringLiteral("sub/loop"));
    ASSERT_TRUE(loop);
    // The looping link is shown as a plain entry with no contents.
    EXPECT_FALSE(loop->isDirectory());
    EXPECT_TRUE(loop->contents().isEmpty());
}

// The build's list alone tells what the build wrote (generated) or copied (staged), while each
// file holds the bytes listed; a mark alone makes nothing the build's (a file the user copied
// from a built project, or a built page the user edited in place keeps it), and a staged folder
// that holds a file of the user's is listed with that file.
TEST_F(WebFolderTest, MarksTellGeneratedAndStagedFilesApart)
{
    // The rest of this test depends on the extended-attribute marks set below.
    SKIP_WITHOUT_MARKS(web);
    KRTest::writeFile(web + QStringLiteral("/index.html"), "");
    KRTest::writeFile(web + QStringLiteral("/lib/jquery.js"), "");
    KRTest::writeFile(web + QStringLiteral("/lib/mine.txt"), "mine");
    KRTest::writeFile(web + QStringLiteral("/only/copied.js"), "");
    KRTest::writeFile(web + QStringLiteral("/blue.css"), themeCSS);
    // Both files hold theme CSS; only __blue.css is put on the build's list, so only blue.css can
    // be offered as a theme.
    KRTest::writeFile(web + QStringLiteral("/__blue.css"), themeCSS);
    KRTest::writeFile(web + QStringLiteral("/mine.js"), "");
    KRTest::writeFile(web + QStringLiteral("/edited.html"), "built");
    KRTest::writeFile(web + QStringLiteral("/marked.html"), "");
    KRGeneratedFileList list;
    // The list records, for each name, the size, modification time and digest the file has now;
    // edited.html is rewritten after the list is written, so it no longer matches.
    for (const char *name : {"index.html", "__blue.css", "edited.html", "lib/jquery.js", "only/copied.js"}) {
        const QString path = web + QLatin1Char('/') + QLatin1String(name);
        // The last field is true just for the names inside a subfolder (lib/jquery.js and
        // only/copied.js).
        list.files.append({QLatin1String(name), QFileInfo(path).size(), KRGeneratedFileList::modifiedMSecs(path),
                           KRGeneratedFileList::digestOfFile(path), QLatin1String(name).contains(QLatin1Char('/'))});
    }
    // lib holds mine.txt, which the build never wrote, so although lib is staged on the list it
    // must not show as staged.
    list.addStaged(QStringLiteral("lib"));
    list.addStaged(QStringLiteral("only"));
    ASSERT_TRUE(list.write(web).ok());
    // After the list is written, edited.html gets new bytes, so its recorded size and digest no
    // longer match and the file counts as the user's again.
    KRTest::writeFile(web + QStringLiteral("/edited.html"), "built, then edited");
    // marked.html gets the generated mark without being on the list, to show that a mark alone
    // does not make a file the build's.
    for (const char *name : {"index.html", "__blue.css", "edited.html", "marked.html"})
        KRFileManager::setExtendedAttributeOfItemAtPath(web + QLatin1Char('/') + QLatin1String(name),
                                                        QString::fromLatin1(KRProjectResource::GeneratedFileMark), QStringLiteral("true"));
    // Every item under lib gets the staged mark, mine.txt included; mine.txt must still read as
    // the user's because the list does not name it.
    KRFileManager::setExtendedAttributesOfAllItemsAtPath(web + QStringLiteral("/lib"),
                                                         QString::fromLatin1(KRProjectResource::StagedFileMark), QStringLiteral("true"));

    EXPECT_TRUE(find(QStringLiteral("index.html"))->isGenerated());
    EXPECT_FALSE(find(QStringLiteral("index.html"))->isStaged());
    EXPECT_FALSE(find(QStringLiteral("lib"))->isStaged()); // it holds a file of the user's
    EXPECT_TRUE(find(QStringLiteral("lib/jquery.js"))->isStaged());
    EXPECT_FALSE(find(QStringLiteral("lib/mine.txt"))->isStaged());
    EXPECT_TRUE(find(QStringLiteral("only"))->isStaged());
    EXPECT_TRUE(find(QStringLiteral("only/copied.js"))->isStaged());
    EXPECT_FALSE(find(QStringLiteral("mine.js"))->isStaged());
    EXPECT_FALSE(find(QStringLiteral("mine.js"))->isGenerated());
    for (const char *name : {"edited.html", "marked.html"}) {
        EXPECT_FALSE(find(QLatin1String(name))->isGenerated()) << name;
        EXPECT_FALSE(find(QLatin1String(name))->isStaged()) << name;
    }

    // The generated processed copy is never offered as a theme.
    EXPECT_EQ(folder->themes(), QStringList{QStringLiteral("blue")});
    EXPECT_EQ(folder->resourceForThemeName(QStringLiteral("blue"))->name(), QStringLiteral("blue.css"));
    // The selected theme is read from the owner by name, without extension, and matched to the
    // top-level blue.css only.
    owner.theme = QStringLiteral("blue");
    EXPECT_TRUE(find(QStringLiteral("blue.css"))->isSelectedTheme());
    EXPECT_FALSE(find(QStringLiteral("__blue.css"))->isSelectedTheme());
}

// A page may not take an id whose built file ("<id>.html", or "<id>.krml" once it has server
// functions) names a file of the user's, as the folder holds now; the build's own output
// (listed and unchanged) is no obstacle, and a listed file changed since is the user's again,
// as the builder's clean-up sees it, marked or not.
TEST_F(WebFolderTest, PageIdsThatWouldNameAFileOfTheUsersAreRefused)
{
    // The rest of this test depends on the extended-attribute marks set below.
    SKIP_WITHOUT_MARKS(web);
    const QString mark = QString::fromLatin1(KRProjectResource::GeneratedFileMark);
    KRTest::writeFile(web + QStringLiteral("/contact.html"), "my contact page");
    KRTest::writeFile(web + QStringLiteral("/order.krml"), "mine");
    KRTest::writeFile(web + QStringLiteral("/built.html"), "built");
    // Marked but not on the list, so built.html is still the user's file and blocks the id
    // "built".
    KRFileManager::setExtendedAttributeOfItemAtPath(web + QStringLiteral("/built.html"), mark, QStringLiteral("true"));
    KRTest::writeFile(web + QStringLiteral("/listed.html"), "listed");
    KRTest::writeFile(web + QStringLiteral("/changed.html"), "changed");
    KRGeneratedFileList list;
    for (const char *name : {"listed.html", "changed.html"}) {
        const QString path = web + QLatin1Char('/') + QLatin1String(name);
        list.files.append({QLatin1String(name), QFileInfo(path).size(), KRGeneratedFileList::modifiedMSecs(path),
                           KRGeneratedFileList::digestOfFile(path)});
    }
    ASSERT_TRUE(list.write(web).ok());
    // changed.html was listed, then rewritten and marked; its bytes no longer match the list, so
    // it blocks the id "changed" despite the mark.
    KRTest::writeFile(web + QStringLiteral("/changed.html"), "changed by me");
    KRFileManager::setExtendedAttributeOfItemAtPath(web + QStringLiteral("/changed.html"), mark, QStringLiteral("true"));

    // Made by another program since the folder was listed.
    folder->resources();
    KRTest::writeFile(web + QStringLiteral("/later.html"), "made elsewhere");
    // Each id is paired with the file it collides with; the error message must name that exact
    // file: .html for plain pages, .krml for "order".
    for (const auto &[id, file] : {std::pair{"contact", "contact.html"}, {"order", "order.krml"}, {"changed", "changed.html"},
                                   {"built", "built.html"}, {"later", "later.html"}}) {
        const KRResult<void> checked = folder->checkPageFileNames(QLatin1String(id));
        ASSERT_FALSE(checked.ok()) << id;
        EXPECT_TRUE(checked.error().message().contains(QStringLiteral("a file of yours in the web folder is named ")
                                                       + QLatin1String(file)))
            << checked.error().message().toStdString();
    }
    // "listed" names a file the build wrote and that is unchanged, and "fresh" names nothing, so
    // both ids are accepted; the message streamed on failure helps diagnose a wrong refusal.
    for (const char *id : {"listed", "fresh"})
        EXPECT_TRUE(folder->checkPageFileNames(QLatin1String(id)).ok())
            << id << folder->checkPageFileNames(QLatin1String(id)).error().message().toStdString();
}

TEST_F(WebFolderTest, ThemeLookupsUseTopLevelNamesWithoutExtension)
{
    KRTest::writeFile(web + QStringLiteral("/blue.css"), themeCSS);
    KRTest::writeFile(web + QStringLiteral("/site.css"), "body{}");
    KRTest::writeFile(web + QStringLiteral("/css/green.css"), themeCSS);
    // Only top-level stylesheets holding theme CSS count: site.css is not a theme, and green.css
    // is one but sits in a subfolder.
    EXPECT_EQ(folder->themes(), QStringList{QStringLiteral("blue")});
    // Lookup by name resolves a top-level stylesheet even when it is not a theme.
    EXPECT_EQ(folder->resourceForThemeName(QStringLiteral("site"))->name(), QStringLiteral("site.css"));
    // A nested stylesheet is never found by theme name.
    EXPECT_EQ(folder->resourceForThemeName(QStringLiteral("green")), nullptr);
}

TEST_F(WebFolderTest, NewNamesClashOnlyAtTopLevel)
{
    KRTest::writeFile(web + QStringLiteral("/app.js"), "");
    KRTest::writeFile(web + QStringLiteral("/css/site.css"), "");
    // A name clashes only with an existing top-level entry, file or folder.
    EXPECT_FALSE(folder->validateNewResourceName(QStringLiteral("app.js")));
    EXPECT_FALSE(folder->validateNewResourceName(QStringLiteral("css")));
    // site.css exists only inside css, so it is free at the top.
    EXPECT_TRUE(folder->validateNewResourceName(QStringLiteral("site.css")));
    // The comparison is case-sensitive: App.js does not clash with app.js.
    EXPECT_TRUE(folder->validateNewResourceName(QStringLiteral("App.js")));
    // Names that would land outside the web folder or nowhere.
    for (const char *bad : {"", ".", "..", "../evil.js", "css/x.css"})
        EXPECT_FALSE(folder->validateNewResourceName(QLatin1String(bad))) << bad;
}

TEST_F(WebFolderTest, ImportingAScriptAsksForTheIncludeList)
{
    // The scripted answer is consumed by the include question that adding a .js file raises.
    alerts->scriptButton(QStringLiteral("Add"));
    ASSERT_TRUE(folder->importResource(source(QStringLiteral("app.js"), "var a;"), web + QStringLiteral("/app.js")));
    // Answering "Add" appends the file's name to the owner's JavaScript include list.
    EXPECT_EQ(owner.js, QStringList{QStringLiteral("app.js")});
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    const KRAlert &alert = alerts->shownAlerts().value(0);
    EXPECT_EQ(alert.messageText, QStringLiteral("Add to javascriptIncludes?"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Adding JavaScript source 'app.js' to project. Also add to the project's 'javascriptIncludes' property?"));
    EXPECT_EQ(alert.buttonTitles, (QStringList{QStringLiteral("Add"), QStringLiteral("Skip")}));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/app.js")), QByteArray("var a;"));

    alerts->scriptButton(QStringLiteral("Skip"));
    // The question is asked for "more.JS" as well, so the extension is matched without regard to
    // case; answering "Skip" leaves the list as it was.
    ASSERT_TRUE(folder->addResource(source(QStringLiteral("more.JS"), "")));
    EXPECT_EQ(owner.js, QStringList{QStringLiteral("app.js")});
    EXPECT_EQ(titles().value(1), QStringLiteral("Add to javascriptIncludes?"));
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/more.JS")));
    // Importing scripts never touches the CSS include list.
    EXPECT_TRUE(owner.css.isEmpty());
}

TEST_F(WebFolderTest, ImportingAStylesheetAsksUnlessItIsATheme)
{
    alerts->scriptButton(QStringLiteral("Add"));
    // Answering "Add" appends the stylesheet's name to the CSS include list.
    ASSERT_TRUE(folder->addResource(source(QStringLiteral("site.css"), "body{}")));
    EXPECT_EQ(owner.css, QStringList{QStringLiteral("site.css")});
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(alerts->shownAlerts().value(0).messageText, QStringLiteral("Add to cssIncludes?"));
    EXPECT_EQ(alerts->shownAlerts().value(0).informativeText,
              QStringLiteral("Adding Cascading Style Sheet 'site.css' to project. Also add to the project's 'cssIncludes' property?"));

    // No answer is scripted for this import: a stylesheet holding theme CSS raises no include
    // question, so the alert count stays at one.
    ASSERT_TRUE(folder->addResource(source(QStringLiteral("blue.css"), themeCSS)));
    EXPECT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(owner.css, QStringList{QStringLiteral("site.css")});
    EXPECT_EQ(folder->themes(), QStringList{QStringLiteral("blue")});
}

TEST_F(WebFolderTest, ZipWithThemeOffersExtraction)
{
    // themes/blue.css with a matching themes/blue.min.css is the pair that makes the archive count
    // as a theme archive; index.html and the image are other entries.
    const QString archive = zip(QStringLiteral("theme.zip"),
                                {{QStringLiteral("index.html"), "<html>"},
                                 {QStringLiteral("themes/blue.css"), themeCSS},
                                 {QStringLiteral("themes/blue.min.css"), themeCSS},
                                 {QStringLiteral("themes/images/x.png"), "png"}});
    // The archive is imported into a subfolder so the test can see where the extracted theme
    // lands.
    QDir().mkpath(web + QStringLiteral("/css"));
    // The answer picks extraction over importing the whole archive.
    alerts->scriptButton(QStringLiteral("Extract Theme"));
    ASSERT_TRUE(folder->importResource(archive, web + QStringLiteral("/css/theme.zip")));

    ASSERT_EQ(alerts->shownAlerts().size(), 1); // no include question: the file is a theme
    const KRAlert &alert = alerts->shownAlerts().value(0);
    EXPECT_EQ(alert.messageText, QStringLiteral("Extract jQuery Mobile Theme?"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("This ZIP archive appears to contain the jQuery Mobile Theme CSS file 'themes/blue.css'. Would you like Korvane to extract the theme CSS file, or import the entire ZIP archive?"));
    EXPECT_EQ(alert.buttonTitles, (QStringList{QStringLiteral("Extract Theme"), QStringLiteral("Import ZIP Archive")}));
    // The theme file lands next to the archive's intended destination, in css, under its own entry
    // name.
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/css/blue.css")), themeCSS);
    // With extraction chosen, the archive itself is not kept.
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/css/theme.zip")));
    // Extraction also selects the theme by name, without extension, and adds nothing to
    // cssIncludes.
    EXPECT_EQ(owner.theme, QStringLiteral("blue"));
    EXPECT_TRUE(owner.css.isEmpty());
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(WebFolderTest, ZipThemeDeclinedImportsTheArchive)
{
    const QString archive = zip(QStringLiteral("theme.zip"),
                                {{QStringLiteral("themes/blue.css"), themeCSS},
                                 {QStringLiteral("themes/blue.min.css"), themeCSS}});
    // Declining extraction imports the archive as one file, byte for byte.
    alerts->scriptButton(QStringLiteral("Import ZIP Archive"));
    ASSERT_TRUE(folder->addResource(archive));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/theme.zip")), KRTest::readFile(archive));
    EXPECT_EQ(topNames(), QStringList{QStringLiteral("theme.zip")});
    EXPECT_EQ(owner.theme, QString());
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(WebFolderTest, ZipWithoutThemePairOrUnreadableIsImportedWhole)
{
    // A theme stylesheet without its .min.css partner is not offered for extraction.
    const QString single = zip(QStringLiteral("single.zip"), {{QStringLiteral("themes/blue.css"), themeCSS}});
    ASSERT_TRUE(folder->addResource(single));
    // Bytes that begin with a ZIP local header signature but cannot be read as an archive are
    // imported as a plain file.
    const QString broken = source(QStringLiteral("broken.zip"), "PK\x03\x04 nothing");
    ASSERT_TRUE(folder->addResource(broken));
    // The pair is there, but the stylesheet is no theme: nothing to offer.
    const QString fake = zip(QStringLiteral("fake.zip"), {{QStringLiteral("themes/red.css"), "body{}"},
                                                          {QStringLiteral("themes/red.min.css"), "body{}"}});
    ASSERT_TRUE(folder->addResource(fake));
    // None of the three archives raised a question or an error.
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("broken.zip"), QStringLiteral("fake.zip"), QStringLiteral("single.zip")}));
    EXPECT_EQ(owner.theme, QString());
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(WebFolderTest, ZipThemeEntryEscapingTheFolderIsNotExtracted)
{
    // Entries whose names climb out of the extraction folder are never offered or written.
    const QString archive = zip(QStringLiteral("evil.zip"),
                                {{QStringLiteral("../themes/evil.css"), themeCSS},
                                 {QStringLiteral("../themes/evil.min.css"), themeCSS}});
    ASSERT_TRUE(folder->addResource(archive));
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());
    // The path an escaping entry would reach from the temporary directory stays empty.
    EXPECT_FALSE(QFileInfo::exists(KRPaths::temporaryDirectory() + QStringLiteral("/themes/evil.css")));
    EXPECT_EQ(topNames(), QStringList{QStringLiteral("evil.zip")});
    EXPECT_EQ(leftovers(), QStringList());
}

// An archive whose theme entry would unpack far beyond its size is refused with an error:
// neither the theme nor the archive lands in the project.
TEST_F(WebFolderTest, ZipThemeThatUnpacksTooFarIsRefused)
{
    QByteArray huge = themeCSS;
    // 8 << 20 is 8,388,608 spaces, which compress to very little, so the entry would expand far
    // beyond the archive's size.
    huge += QByteArray(8 << 20, ' ');
    const QString archive = zip(QStringLiteral("bomb.zip"), {{QStringLiteral("themes/blue.css"), huge},
                                                             {QStringLiteral("themes/blue.min.css"), themeCSS}});
    // Refused outright, so false comes back, with one critical alert naming the archive and
    // nothing added to the project.
    EXPECT_FALSE(folder->addResource(archive));
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(alerts->shownAlerts().value(0).style, KRAlert::Style::Critical);
    EXPECT_TRUE(alerts->shownAlerts().value(0).messageText.contains(QStringLiteral("bomb.zip")))
        << alerts->shownAlerts().value(0).messageText.toStdString();
    EXPECT_EQ(topNames(), QStringList());
    EXPECT_EQ(owner.theme, QString());
    EXPECT_EQ(leftovers(), QStringList());
}

// An archive of more entries than an import may take is refused with an error, without
// working through them all on the importing thread.
TEST_F(WebFolderTest, ZipOfTooManyEntriesIsRefused)
{
    QStringList names;
    // The loop runs from 0 through MaximumEntryCount inclusive, so the archive holds exactly one
    // entry more than the limit.
    for (qint64 i = 0; i <= QZZipArchive::MaximumEntryCount; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    // The archive bytes come from a helper and are written as a plain file into the outside
    // folder.
    const QString archive = source(QStringLiteral("crowd.zip"), KRTest::zipOfEmptyFiles(names));
    // Refused with one critical alert that names the archive and mentions its entries; nothing is
    // added.
    EXPECT_FALSE(folder->addResource(archive));
    ASSERT_EQ(alerts->shownAlerts().size(), 1);
    EXPECT_EQ(alerts->shownAlerts().value(0).style, KRAlert::Style::Critical);
    EXPECT_TRUE(alerts->shownAlerts().value(0).messageText.contains(QStringLiteral("crowd.zip")))
        << alerts->shownAlerts().value(0).messageText.toStdString();
    EXPECT_TRUE(alerts->shownAlerts().value(0).messageText.contains(QStringLiteral("entries")))
        << alerts->shownAlerts().value(0).messageText.toStdString();
    EXPECT_EQ(topNames(), QStringList());
    EXPECT_EQ(leftovers(), QStringList());
}

// A name is one line: a line break would start an entry of its own in the cache manifest and
// the list of generated files.
TEST_F(WebFolderTest, NamesWithLineBreaksOrControlCharactersAreRefused)
{
    KRTest::writeFile(web + QStringLiteral("/a.css"), "x");
    // Names with an LF, a CR, a tab, a Unicode line separator (U+2028) or DEL (0x7F) are refused.
    for (const QString &name : {QStringLiteral("x.png\nNETWORK:\n*"), QStringLiteral("x\r.png"), QStringLiteral("tab\t.png"),
                                QStringLiteral("x\u2028.png"), QStringLiteral("del\x7f.png")}) {
        SCOPED_TRACE(name.toStdString());
        // The same name is refused by the static check, by the new-name check, and by create and
        // rename.
        EXPECT_FALSE(KRWebFolder::isPlainFileName(name));
        EXPECT_FALSE(folder->validateNewResourceName(name));
        EXPECT_FALSE(folder->createResource(name, QStringLiteral("templates/stylesheet.css")));
        // Each rename is tried on the same a.css, which must keep its name through every attempt.
        EXPECT_FALSE(find(QStringLiteral("a.css"))->renameResource(name));
    }
    // Letters outside ASCII and spaces are allowed in a plain name.
    EXPECT_TRUE(KRWebFolder::isPlainFileName(QStringLiteral("caf\u00e9 menu.png")));
    EXPECT_EQ(topNames(), QStringList{QStringLiteral("a.css")});
}

TEST_F(WebFolderTest, FailedImportChangesNothing)
{
    KRTest::writeFile(web + QStringLiteral("/app.js"), "original");
    // Importing onto an existing name fails with one critical alert saying it already exists; the
    // existing file keeps its bytes and no include question is asked.
    EXPECT_FALSE(folder->addResource(source(QStringLiteral("app.js"), "replacement")));
    ASSERT_EQ(alerts->shownAlerts().size(), 1); // the error, no include question
    EXPECT_EQ(alerts->shownAlerts().value(0).style, KRAlert::Style::Critical);
    EXPECT_TRUE(alerts->shownAlerts().value(0).messageText.contains(QStringLiteral("already exists")));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/app.js")), QByteArray("original"));
    EXPECT_TRUE(owner.js.isEmpty());

    // The record is cleared so the next count covers only this import.
    alerts->clear();
    // A source that does not exist raises one alert.
    EXPECT_FALSE(folder->importResource(outside + QStringLiteral("/missing.css"), web + QStringLiteral("/missing.css")));
    EXPECT_EQ(alerts->shownAlerts().size(), 1);

    // A theme archive whose copy fails sets no theme.
    KRTest::writeFile(web + QStringLiteral("/blue.css"), "mine");
    const QString archive = zip(QStringLiteral("theme.zip"), {{QStringLiteral("themes/blue.css"), themeCSS},
                                                              {QStringLiteral("themes/blue.min.css"), themeCSS}});
    alerts->clear();
    alerts->scriptButton(QStringLiteral("Extract Theme"));
    // The failed extraction leaves no theme set, keeps the user's blue.css, and leaves no
    // temporary copy behind.
    EXPECT_FALSE(folder->addResource(archive));
    EXPECT_EQ(owner.theme, QString());
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/blue.css")), QByteArray("mine"));
    EXPECT_EQ(leftovers(), QStringList());
    // After these three failures only the two files the test wrote remain.
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("app.js"), QStringLiteral("blue.css")}));
}

// A folder comes in with its links that lead inside it, leading inside the copy; links that
// lead out of it (back to the original, or anywhere) stay behind.
TEST_F(WebFolderTest, ImportsAFolderWithItsContents)
{
    KRTest::writeFile(outside + QStringLiteral("/images/a.png"), "a");
    KRTest::writeFile(outside + QStringLiteral("/images/icons/b.png"), "b");
    KRTest::writeFile(outside + QStringLiteral("/secret.txt"), "secret");
    // A relative link pointing inside the imported folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("../a.png"), outside + QStringLiteral("/images/icons/a-link.png")));
    // An absolute link pointing to a file outside the imported folder.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), outside + QStringLiteral("/images/secret.txt")));
    ASSERT_TRUE(folder->addResource(outside + QStringLiteral("/images")));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/images/icons/b.png")), QByteArray("b"));
    ASSERT_TRUE(find(QStringLiteral("images/icons/b.png")));
    // The inner link in the copy resolves inside the copy, not back to the source.
    EXPECT_EQ(QFileInfo(web + QStringLiteral("/images/icons/a-link.png")).symLinkTarget(), web + QStringLiteral("/images/a.png"));
    EXPECT_FALSE(QFileInfo(web + QStringLiteral("/images/secret.txt")).isSymLink());
    // The outward link is neither copied as a link nor replaced by the file it pointed to.
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/images/secret.txt")));
    // Into itself: refused, nothing left.
    alerts->clear();
    // Copying a folder into a folder inside itself is refused, and neither the target nor a
    // temporary copy is left.
    EXPECT_FALSE(folder->importResource(web + QStringLiteral("/images"), web + QStringLiteral("/images/icons/copy")));
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/images/icons/copy")));
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(WebFolderTest, CreatesAResourceFromEveryShippedTemplate)
{
    int index = 0;
    // One resource is created from each template the app ships.
    for (const KREditableResourceType &type : KREditableResourceTypes::shared().templates()) {
        // The index makes each name unique, such as new0.css, and the extension comes from the
        // first listed for the type.
        const QString name = QStringLiteral("new%1.%2").arg(index++).arg(type.extensions.value(0));
        // Only .css and .js files raise the include question; other templates would leave a
        // scripted answer unused, which TearDown would catch.
        if (type.extensions.value(0) == QLatin1String("css") || type.extensions.value(0) == QLatin1String("js"))
            alerts->scriptButton(QStringLiteral("Skip"));
        owner.events.clear();
        ASSERT_TRUE(folder->createResource(name, type.templateFile)) << name.toStdString();
        // The new file holds the template's bytes unchanged.
        EXPECT_EQ(KRTest::readFile(web + QLatin1Char('/') + name),
                  KRTest::readFile(KRResources::pathForResource(type.templateFile)));
        EXPECT_EQ(owner.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));
        // Once created, the name is taken at the top level.
        EXPECT_FALSE(folder->validateNewResourceName(name));
    }
    // At least three templates must ship, so the loop is not vacuous.
    EXPECT_GE(index, 3);
    // Each include question was answered "Skip", so both lists stay empty.
    EXPECT_TRUE(owner.js.isEmpty());
    EXPECT_TRUE(owner.css.isEmpty());
}

TEST_F(WebFolderTest, CreateRefusesUnsafeNamesAndMissingTemplates)
{
    // A name that climbs out of the package is refused before anything is written.
    EXPECT_FALSE(folder->createResource(QStringLiteral("../../evil.css"), QStringLiteral("templates/stylesheet.css")));
    EXPECT_FALSE(QFileInfo::exists(owner.package + QStringLiteral("/../evil.css")));
    // A template path that resolves to nothing is refused too; each failure raises one alert, two
    // in all.
    EXPECT_FALSE(folder->createResource(QStringLiteral("x.css"), QStringLiteral("templates/none.css")));
    EXPECT_EQ(alerts->shownAlerts().size(), 2);
    EXPECT_TRUE(topNames().isEmpty());
}

// Unsaved edits follow a renamed file, and the files below a renamed folder; a name that
// only starts like the folder's keeps its own.
TEST_F(WebFolderTest, RenameReloadsAndCarriesEditedBytes)
{
    KRTest::writeFile(web + QStringLiteral("/a.css"), "disk");
    KRTest::writeFile(web + QStringLiteral("/b.css"), "other");
    KRTest::writeFile(web + QStringLiteral("/js/deep/app.js"), "disk js");
    KRTest::writeFile(web + QStringLiteral("/jsx.js"), "disk jsx");
    // Edits not yet saved are kept under each file's relative path, along with the encoding name.
    KRProjectResourceCache &cache = folder->modifiedResourceCache();
    cache.setContents(QStringLiteral("a.css"), "edited", QStringLiteral("ISO-8859-1"));
    cache.setContents(QStringLiteral("js/deep/app.js"), "edited js", QString());
    cache.setContents(QStringLiteral("jsx.js"), "edited jsx", QString());
    const auto a = find(QStringLiteral("a.css"));
    owner.events.clear();
    // A rename reloads the list, so the owner sees one will/did pair.
    ASSERT_TRUE(a->renameResource(QStringLiteral("c.css")));
    EXPECT_EQ(owner.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("b.css"), QStringLiteral("c.css"), QStringLiteral("js"), QStringLiteral("jsx.js")}));
    // The edited bytes and their encoding now live under the new name, and the old key is gone.
    EXPECT_EQ(cache.contents(QStringLiteral("c.css")), QByteArray("edited"));
    EXPECT_EQ(cache.encoding(QStringLiteral("c.css")), QStringLiteral("ISO-8859-1"));
    EXPECT_FALSE(cache.contains(QStringLiteral("a.css")));
    // The inner folder is renamed first, then its parent, so js/deep/app.js moves in two steps to
    // scripts/lib/app.js.
    ASSERT_TRUE(find(QStringLiteral("js/deep"))->renameResource(QStringLiteral("lib")));
    ASSERT_TRUE(find(QStringLiteral("js"))->renameResource(QStringLiteral("scripts")));
    // jsx.js shares the leading "js" with the folder but is not below it, so its key is left
    // alone.
    EXPECT_EQ(cache.relativePaths(), (QStringList{QStringLiteral("c.css"), QStringLiteral("jsx.js"), QStringLiteral("scripts/lib/app.js")}));
    // The next save writes them under the new names.
    const auto written = folder->writeModifiedResources(web);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/scripts/lib/app.js")), QByteArray("edited js"));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/c.css")), QByteArray("edited"));
    // Tells the folder the written files were saved, which is expected to drop them from the
    // cache.
    folder->didSaveModifiedResources(*written);

    // Onto an existing name: refused, shown, not reloaded.
    const auto c = find(QStringLiteral("c.css"));
    owner.events.clear();
    // Both fail with one alert each, leave the owner without reload events, and leave both files'
    // bytes as they were.
    EXPECT_FALSE(c->renameResource(QStringLiteral("b.css")));
    EXPECT_FALSE(c->renameResource(QStringLiteral("../b.css")));
    EXPECT_EQ(alerts->shownAlerts().size(), 2);
    EXPECT_TRUE(owner.events.isEmpty());
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/b.css")), QByteArray("other"));
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/c.css")), QByteArray("edited"));
}

TEST_F(WebFolderTest, DeleteAsksPerIncludeEntry)
{
    KRTest::writeFile(web + QStringLiteral("/app.js"), "");
    // app.js appears twice in the list, so two remove questions are asked, one per entry.
    owner.js = {QStringLiteral("app.js"), QStringLiteral("other.js"), QStringLiteral("app.js")};
    owner.css = {QStringLiteral("site.css")};
    // Answers in order: confirm the delete, remove the first include entry, keep the second.
    alerts->scriptButton(QStringLiteral("Delete"));
    alerts->scriptButton(QStringLiteral("Remove"));
    alerts->scriptButton(QStringLiteral("Don't Remove"));
    ASSERT_TRUE(folder->deleteResource(find(QStringLiteral("app.js"))));

    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/app.js")));
    EXPECT_TRUE(topNames().isEmpty());
    // Only the first app.js entry is dropped; the other entries keep their order.
    EXPECT_EQ(owner.js, (QStringList{QStringLiteral("other.js"), QStringLiteral("app.js")}));
    // site.css has nothing to do with app.js and raises no question.
    EXPECT_EQ(owner.css, QStringList{QStringLiteral("site.css")});
    // Both lists are stored back even when nothing was dropped.
    EXPECT_EQ(owner.jsStores, 1);
    EXPECT_EQ(owner.cssStores, 1);
    ASSERT_EQ(alerts->shownAlerts().size(), 3);
    EXPECT_EQ(alerts->shownAlerts().value(0).messageText, QStringLiteral("Delete Project Resource"));
    EXPECT_EQ(alerts->shownAlerts().value(0).informativeText,
              QStringLiteral("Do you wish to delete the project resource \"app.js\"?  This will remove the resource from this project, and delete the file from disk."));
    EXPECT_EQ(alerts->shownAlerts().value(0).buttonTitles, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    // The destructive flag keeps Return from confirming the delete.
    EXPECT_TRUE(alerts->shownAlerts().value(0).destructive) << "Return must not delete the file";
    EXPECT_EQ(alerts->shownAlerts().value(1).messageText, QStringLiteral("Remove JavaScript Include"));
    EXPECT_EQ(alerts->shownAlerts().value(1).informativeText,
              QStringLiteral("The resource \"app.js\" is also present in the project's javascriptIncludes property.  Remove it?"));
    EXPECT_EQ(alerts->shownAlerts().value(1).buttonTitles, (QStringList{QStringLiteral("Remove"), QStringLiteral("Don't Remove")}));
}

TEST_F(WebFolderTest, DeleteOfANestedStylesheetCleansTheCssList)
{
    KRTest::writeFile(web + QStringLiteral("/css/site.css"), "");
    // The include entry holds the relative path, so a stylesheet in a subfolder is matched by
    // "css/site.css".
    owner.css = {QStringLiteral("css/site.css")};
    alerts->scriptButton(QStringLiteral("Delete"));
    alerts->scriptButton(QStringLiteral("Remove"));
    ASSERT_TRUE(folder->deleteResource(find(QStringLiteral("css/site.css"))));
    EXPECT_TRUE(owner.css.isEmpty());
    // For a stylesheet the second question names CSS includes and the cssIncludes property.
    EXPECT_EQ(titles().value(1), QStringLiteral("Remove CSS Include"));
    EXPECT_EQ(alerts->shownAlerts().value(1).informativeText,
              QStringLiteral("The resource \"css/site.css\" is also present in the project's cssIncludes property.  Remove it?"));
}

TEST_F(WebFolderTest, DeleteCancelledLeavesEverything)
{
    KRTest::writeFile(web + QStringLiteral("/app.js"), "");
    owner.js = {QStringLiteral("app.js")};
    // Cancelling the first question ends the delete before any include question.
    alerts->scriptButton(QStringLiteral("Cancel"));
    EXPECT_FALSE(folder->deleteResource(find(QStringLiteral("app.js"))));
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/app.js")));
    // Nothing is stored back, and no reload happens.
    EXPECT_EQ(owner.jsStores, 0);
    EXPECT_TRUE(owner.events.isEmpty());
}

TEST_F(WebFolderTest, EditedBytesOfADeletedFileDoNotReturn)
{
    KRTest::writeFile(web + QStringLiteral("/css/a.css"), "old");
    folder->modifiedResourceCache().setContents(QStringLiteral("css/a.css"), "edited", QString());
    alerts->scriptButton(QStringLiteral("Delete"));
    // Deleting the folder also drops the cached edits of each file below it.
    ASSERT_TRUE(folder->deleteResource(find(QStringLiteral("css"))));
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/css")));
    EXPECT_TRUE(folder->modifiedResourceCache().isEmpty());

    // A new file at the same path shows and saves its own text.
    KRTest::writeFile(web + QStringLiteral("/css/a.css"), "new");
    folder->reloadResources();
    // The text comes from disk, not from the edits dropped with the deleted folder.
    EXPECT_EQ(find(QStringLiteral("css/a.css"))->stringContents(), QStringLiteral("new"));
    const auto written = folder->writeModifiedResources(web);
    ASSERT_TRUE(written.ok());
    // Nothing was pending, so the save writes no file and the new bytes stay.
    EXPECT_TRUE(written->isEmpty());
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/css/a.css")), QByteArray("new"));
}

TEST_F(WebFolderTest, SavingWritesEditedResourcesAndForgetsThem)
{
    KRTest::writeFile(web + QStringLiteral("/css/blue.css"), "body{}");
    KRTest::writeFile(web + QStringLiteral("/app.js"), "unchanged");
    // Read before the save, so the check below can tell whether marks are supported here.
    const bool marks = marksWork(web);
    // The file on disk is not a theme before the save.
    ASSERT_FALSE(KRProjectResource::fileIsJQMTheme(web + QStringLiteral("/css/blue.css")));
    // The edited text starts with a byte that is not valid UTF-8, while the rest is theme CSS, and
    // is kept with the ISO-8859-1 encoding name.
    folder->modifiedResourceCache().setContents(QStringLiteral("css/blue.css"), "/* caf\xe9 */ " + themeCSS,
                                                QStringLiteral("ISO-8859-1"));

    const auto written = folder->writeModifiedResources(web);
    ASSERT_TRUE(written.ok()) << written.error().toString().toStdString();
    // Only the edited resource is written; app.js was never edited and stays unchanged.
    EXPECT_EQ(*written, QStringList{QStringLiteral("css/blue.css")});
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/css/blue.css")), "/* caf\xe9 */ " + themeCSS);
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/app.js")), QByteArray("unchanged"));
    // Where marks work, the save leaves no theme mark on the file.
    if (marks) {
        EXPECT_EQ(KRFileManager::extendedAttributeOfItemAtPath(web + QStringLiteral("/css/blue.css"),
                                                               QString::fromLatin1(KRProjectResource::IsThemeMark)),
                  QString());
    }
    // The next theme test reads the saved text.
    EXPECT_FALSE(KRProjectResource::fileIsJQMTheme(web + QStringLiteral("/css/blue.css"))); // Latin-1 is not UTF-8

    // Reported saved, the entries leave the cache.
    folder->didSaveModifiedResources(*written);
    EXPECT_TRUE(folder->modifiedResourceCache().isEmpty());
}

TEST_F(WebFolderTest, SavingReportsAWriteFailure)
{
    KRTest::writeFile(web + QStringLiteral("/a.css"), "");
    folder->modifiedResourceCache().setContents(QStringLiteral("a.css"), "edited", QString());
    (void)folder->resources();
    // The destination folder does not exist, so the write fails.
    const auto written = folder->writeModifiedResources(outside + QStringLiteral("/no/such/folder"));
    ASSERT_FALSE(written.ok());
    // Failure carries the WriteFailed code, and the edit stays in the cache.
    EXPECT_EQ(written.error().code(), KRWebFolder::WriteFailed);
    EXPECT_TRUE(folder->modifiedResourceCache().contains(QStringLiteral("a.css")));
}

TEST(UntitledWebFolder, EachUntitledProjectGetsAFreshFolderOfItsOwn)
{
    // The owners are declared outside the inner block so they outlive both folders made in it.
    Owner first, second;
    QString firstPath;
    {
        auto a = KRWebFolder::create(&first);
        auto b = KRWebFolder::create(&second);
        firstPath = a->krwebPath();
        const QString secondPath = b->krwebPath();
        // Without a package each folder gets a temporary folder of its own, and asking again
        // returns the same path.
        EXPECT_NE(firstPath, secondPath);
        EXPECT_EQ(a->krwebPath(), firstPath); // remembered
        for (const QString &path : {firstPath, secondPath}) {
            EXPECT_TRUE(QFileInfo(path).isDir());
            // The slash is appended so that a sibling folder merely sharing the prefix would not
            // pass.
            EXPECT_TRUE(path.startsWith(KRPaths::temporaryDirectory() + QLatin1Char('/'))) << path.toStdString();
        }
        // The URL ends in a slash, so relative links resolve inside the folder.
        EXPECT_EQ(a->krwebURL(), QUrl::fromLocalFile(firstPath + QLatin1Char('/')));

        KRTest::writeFile(firstPath + QStringLiteral("/mine.js"), "");
        EXPECT_EQ(a->resources().size(), 1);
        // The second project sees nothing of the file written into the first one's folder.
        EXPECT_TRUE(b->resources().isEmpty());

        // Once saved, the package's folder is the web folder.
        first.package = QStringLiteral("/somewhere/My.krproj/");
        EXPECT_EQ(a->krwebPath(), QStringLiteral("/somewhere/My.krproj/kr-web"));
        EXPECT_EQ(a->temporaryWebFolderPath(), firstPath);
    }
    // Closing the project removes its temporary folder.
    EXPECT_FALSE(QFileInfo::exists(firstPath));
}

} // namespace

// One name check for every way a resource gets a name: typed in the New Resource sheet, a
// rename, a file imported under its own name, a theme extracted from an archive. A name the
// list would never show (hidden), or that is not one line, is refused everywhere alike.
TEST_F(WebFolderTest, OneNameCheckForCreateRenameImportAndExtractedThemes)
{
    KRTest::writeFile(web + QStringLiteral("/a.css"), "x");
    // 252 characters plus ".css" make 256 bytes, one over the limit; 251 plus four make 255 and
    // pass.
    const QString longName = QString(252, QLatin1Char('x')) + QStringLiteral(".css"); // 256 bytes
    // Refused: empty, "." and "..", hidden, either slash, LF, the Unicode paragraph separator
    // (U+2029), and the 256-byte name.
    const QStringList refused = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".hidden.css"),
                                 QStringLiteral("a/b.css"), QStringLiteral("a\\b.css"), QStringLiteral("x\n.css"),
                                 QStringLiteral("x\u2029.css"), longName};
    for (const QString &name : refused) {
        SCOPED_TRACE(name.toStdString());
        const KRResult<void> checked = KRWebFolder::checkFileName(name);
        ASSERT_FALSE(checked.ok());
        // Every refusal carries the InvalidName code and a message.
        EXPECT_EQ(checked.error().code(), KRWebFolder::InvalidName);
        EXPECT_FALSE(checked.error().message().isEmpty());
        EXPECT_FALSE(folder->validateNewResourceName(name));
        // Create and rename each raise one alert, and the last one repeats the check's own
        // message.
        const qsizetype before = alerts->shownAlerts().size();
        EXPECT_FALSE(folder->createResource(name, QStringLiteral("templates/stylesheet.css")));
        EXPECT_FALSE(find(QStringLiteral("a.css"))->renameResource(name));
        EXPECT_EQ(alerts->shownAlerts().size(), before + 2);
        EXPECT_EQ(alerts->shownAlerts().last().messageText, checked.error().message());
    }
    EXPECT_TRUE(KRWebFolder::checkFileName(QString(251, QLatin1Char('x')) + QStringLiteral(".css")).ok());
    EXPECT_TRUE(KRWebFolder::checkFileName(QStringLiteral("caf\u00e9 menu.png")).ok());
    // The limit counts UTF-8 bytes: 127 two-byte characters plus ".css" make 258 bytes, refused
    // although only 131 characters.
    EXPECT_FALSE(KRWebFolder::checkFileName(QString(127, QChar(0x00e9)) + QStringLiteral(".css")).ok()); // 258 bytes

    // The names of what the libraries need, the object runtime and the jQuery folders an export
    // with the local jQuery files adds, are refused saying why; another name in such a folder is free.
    for (const QString &name : {QStringLiteral("KRObjects-min.js"), QStringLiteral("jquery-1.9.0"),
                                QStringLiteral("jquery.mobile-1.4.0")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(folder->validateNewResourceName(name));
        const qsizetype before = alerts->shownAlerts().size();
        EXPECT_FALSE(folder->createResource(name, QStringLiteral("templates/stylesheet.css")));
        EXPECT_FALSE(find(QStringLiteral("a.css"))->renameResource(name));
        ASSERT_EQ(alerts->shownAlerts().size(), before + 2);
        EXPECT_TRUE(alerts->shownAlerts().last().messageText.contains(QStringLiteral("the project\u2019s libraries")))
            << alerts->shownAlerts().last().messageText.toStdString();
    }
    // Inside a reserved jQuery folder only the library's own file names are reserved; another name
    // there is free.
    EXPECT_TRUE(KRWebFolder::isReservedName(QStringLiteral("jquery-1.9.0/jquery.min.js"), nullptr));
    EXPECT_FALSE(KRWebFolder::isReservedName(QStringLiteral("jquery-1.9.0/mine.js"), nullptr));

    // A file of the disk imported under its own hidden name.
    const qsizetype before = alerts->shownAlerts().size();
    // A source file with a hidden name is refused, with one alert.
    EXPECT_FALSE(folder->addResource(source(QStringLiteral(".hidden.css"), "body{}")));
    EXPECT_EQ(alerts->shownAlerts().size(), before + 1);
    // A theme whose name in the archive holds a line break, and a hidden one: extracted,
    // they would carry the name into the web folder; they are refused, and nothing is left.
    for (const QString &entry : {QStringLiteral("themes/blue\nNETWORK.css"), QStringLiteral("themes/.blue.css")}) {
        SCOPED_TRACE(entry.toStdString());
        // The partner name is the entry's name without its extension, plus ".min.css", so each
        // pair keeps the shape a theme needs.
        const QString minified = KRProjectResource::deletingPathExtension(entry) + QStringLiteral(".min.css");
        const QString archive = zip(QStringLiteral("theme.zip"), {{entry, themeCSS}, {minified, themeCSS}});
        alerts->scriptButton(QStringLiteral("Extract Theme"));
        EXPECT_FALSE(folder->importResource(archive, web + QStringLiteral("/theme.zip")));
        EXPECT_TRUE(alerts->shownAlerts().last().messageText.contains(QStringLiteral("not a valid file name")))
            << alerts->shownAlerts().last().messageText.toStdString();
        // Removed so the next pass writes theme.zip anew.
        QFile::remove(archive);
    }
    EXPECT_TRUE(owner.theme.isEmpty());
    // Nothing is left in the web folder but a.css, hidden and system entries included.
    EXPECT_EQ(QDir(web).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("a.css")});
}

// A file or folder whose name is not UTF-8 (as old archives carry them) can be reached by no
// resource path: the listing leaves it out and names it, as it does a pipe, so the window
// tells the user rather than hide it.
TEST_F(WebFolderTest, NamesThatAreNotUTF8AreSkippedAndNamed)
{
    KRTest::writeFile(web + QStringLiteral("/site.css"), "body{}");
    // Raw byte paths are used because a QString path cannot carry bytes that are not valid UTF-8.
    const QByteArray raw = QFile::encodeName(web);
    ASSERT_EQ(::mkdir(raw + "/d\xfcr", 0755), 0);
    QDir().mkpath(web + QStringLiteral("/css"));
    // A file at the top and one in css, both with names that are not valid UTF-8, made through
    // POSIX calls.
    for (const QByteArray &path : {raw + "/caf\xe9.png", raw + "/css/n\xf6tes.css"}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    folder->reloadResources();
    // A skipped folder is left out with its contents, and css keeps only what it can name.
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("css"), QStringLiteral("site.css")}));
    EXPECT_TRUE(find(QStringLiteral("css"))->contents().isEmpty());
    QStringList skipped = folder->skippedFiles();
    skipped.sort();
    // Each message gives the path from kr-web/ with each bad byte shown as an upper-case \x
    // escape.
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("kr-web/caf\\xE9.png has a name that is not UTF-8; it is skipped"),
                                    QStringLiteral("kr-web/css/n\\xF6tes.css has a name that is not UTF-8; it is skipped"),
                                    QStringLiteral("kr-web/d\\xFCr has a name that is not UTF-8; it is skipped")}));

    // A folder imported from elsewhere brings such a file along, and its sparse file stays
    // sparse: nothing is left out on the way, nor written out in full.
    const QByteArray outside = QFile::encodeName(KRTest::makeTempDir(QStringLiteral("archive")) + QStringLiteral("/old"));
    ASSERT_EQ(::mkdir(outside, 0755), 0);
    for (const QByteArray &name : {QByteArray("/r\xe9sum\xe9.txt"), QByteArray("/empty.bin")}) {
        const int fd = ::open((outside + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (name == "/empty.bin")
            ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        else
            ASSERT_EQ(::write(fd, "cv", 2), 2);
        ::close(fd);
    }
    // The folder is copied in, non-UTF-8 name included.
    ASSERT_TRUE(folder->importResource(QFile::decodeName(outside), web + QStringLiteral("/old")));
    struct stat status{};
    // The copy keeps the raw byte name and the two bytes written.
    ASSERT_EQ(::stat(raw + "/old/r\xe9sum\xe9.txt", &status), 0) << "the file whose name is not UTF-8 was left out";
    EXPECT_EQ(status.st_size, 2);
    ASSERT_EQ(::stat(raw + "/old/empty.bin", &status), 0);
    EXPECT_EQ(status.st_size, off_t(1) << 30);
    // st_blocks counts 512-byte units; under 1 MiB allocated for a 1 GiB file means the holes
    // stayed holes.
    EXPECT_LT(qint64(status.st_blocks) * 512, qint64(1) << 20) << "the holes were written out";
}

// A pipe, or a link to a device, in the web folder is never read: the listing leaves it out
// and says so, and the theme scan and the reads of a resource's text end at once.
TEST_F(WebFolderTest, PipesAndDevicesAreSkippedWithAWarning)
{
    KRTest::writeFile(web + QStringLiteral("/site.css"), "body{}");
    KRTest::writeFile(web + QStringLiteral("/blue.css"), themeCSS);
    // Reading /dev/zero never ends, so theme.css must not be read.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), web + QStringLiteral("/theme.css")));
    QDir().mkpath(web + QStringLiteral("/css"));
    // A pipe with no writer: opening it for reading would block, so it must never be opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(web + QStringLiteral("/css/feed.css")).constData(), 0600), 0);
    // A relative link to the pipe, one level up.
    ASSERT_TRUE(QFile::link(QStringLiteral("css/feed.css"), web + QStringLiteral("/feed-link.css")));

    // The device link, the pipe and the link to it are all left out; css stays listed, with no
    // contents.
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("blue.css"), QStringLiteral("css"), QStringLiteral("site.css")}));
    QStringList skipped = folder->skippedFiles();
    skipped.sort();
    // Each message says what kind of item it is, and notes when the item is reached through a
    // link.
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("kr-web/css/feed.css is a pipe, not a regular file; it is skipped"),
                                    QStringLiteral("kr-web/feed-link.css is a link to a pipe, not a regular file; it is skipped"),
                                    QStringLiteral("kr-web/theme.css is a link to a device, not a regular file; it is skipped")}));
    // The theme scan finds blue only and returns rather than hanging on theme.css.
    EXPECT_EQ(folder->themes(), QStringList{QStringLiteral("blue")});
    EXPECT_TRUE(find(QStringLiteral("css"))->contents().isEmpty());
    // Asked directly (an import's destination, say), the theme test reads nothing of them.
    EXPECT_FALSE(KRProjectResource::fileIsJQMTheme(web + QStringLiteral("/theme.css")));
    EXPECT_FALSE(KRProjectResource::fileIsJQMTheme(web + QStringLiteral("/css/feed.css")));
    // Nor is one imported: the copy ends at once with the reason, and nothing is left.
    const qsizetype before = alerts->shownAlerts().size();
    // Importing the pipe fails with one alert that names the reason, and no copy.css is left.
    EXPECT_FALSE(folder->importResource(web + QStringLiteral("/css/feed.css"), web + QStringLiteral("/copy.css")));
    ASSERT_EQ(alerts->shownAlerts().size(), before + 1);
    EXPECT_TRUE(alerts->shownAlerts().last().messageText.contains(QStringLiteral("a pipe")))
        << alerts->shownAlerts().last().messageText.toStdString();
    EXPECT_FALSE(QFileInfo(web + QStringLiteral("/copy.css")).exists());

    // The expectations below hold only if the listing that topNames() triggers sees the removals
    // made after this reload.
    folder->reloadResources();
    QFile::remove(web + QStringLiteral("/theme.css"));
    QFile::remove(web + QStringLiteral("/feed-link.css"));
    QFile::remove(web + QStringLiteral("/css/feed.css"));
    EXPECT_EQ(topNames(), (QStringList{QStringLiteral("blue.css"), QStringLiteral("css"), QStringLiteral("site.css")}));
    // With the special items gone, nothing is reported as skipped.
    EXPECT_TRUE(folder->skippedFiles().isEmpty());
}
