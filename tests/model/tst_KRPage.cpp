#include "KRModelTestFixtures.h"
#include "KRPageTestSupport.h"
#include "KRTestSupport.h"

#include <core/KRXMLDocument.h>
#include <model/KRClassRegistry.h>
#include <model/KRFunction.h>
#include <model/KRPageLinks.h>
#include <model/KRPasteboard.h>
#include <model/KRStyleClass.h>
#include <model/KRWebFolder.h>
#include <platform/dom/DOMCSSRule.h>
#include <platform/dom/DOMCSSStyleSheet.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>
#include <platform/dom/DOMScriptHost.h>
#include <model/KRProjectResource.h>
#include <platform/foundation/KRNotificationCenter.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUndoManager.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

namespace {

const QString kPage1 = QStringLiteral(
    "<KRPage id=\"page1\" title=\"Page 1\" theme=\"c\" color=\"red\" backgroundColor=\"#fff\" fontSize=\"12\">"
    "<cssIncludes>a.less\n\nhttp://x/b.less</cssIncludes><KRContents/></KRPage>");

// Compares with a golden file; a mismatch leaves "<name>.FAILED" next to it.
void expectGolden(const QString &name, const QString &actual)
{
    const QString path = QStringLiteral(KR_TEST_DATA_DIR) + QStringLiteral("/model/golden/") + name;
    krExpectGoldenFile(path, actual);
}

QString head(const std::shared_ptr<KRPage> &page)
{
    // The base element holds the sandbox path: leave it out of the golden text.
    QString text = page->headElement()->outerHTML();
    if (const auto base = page->headElement()->firstElementByTagName(QStringLiteral("base")))
        text.replace(base->outerHTML(), QStringLiteral("<base>"));
    return text + QLatin1Char('\n');
}

std::shared_ptr<KRDesignControl> control(const std::shared_ptr<KRObject> &object)
{
    return std::dynamic_pointer_cast<KRDesignControl>(object);
}

// The design test classes, and a div that holds contents.
void registerClassesWithDivs()
{
    krRegisterDesignTestClasses();
    if (!KRClassRegistry::sharedInstance().classNamed(QStringLiteral("KRDiv"))) {
        KRObjectClass div;
        div.className = QStringLiteral("KRDiv");
        div.superclassName = QStringLiteral("KRObject");
        div.idBase = QStringLiteral("div");
        div.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
        KRClassRegistry::sharedInstance().registerClass(div);
    }
}

} // namespace

TEST(KRPageDocument, DesignAndOutputMarkupMatchGoldenFiles)
{
    auto design = krOpenProject(krProjectXML(kPage1));
    ASSERT_TRUE(design);
    const auto page = design->krPages().first();
    expectGolden(QStringLiteral("design-head.html"), head(page));
    expectGolden(QStringLiteral("design-body.html"), page->bodyElement()->outerHTML() + QLatin1Char('\n'));

    auto output = krOpenProject(krProjectXML(kPage1, QStringLiteral("JQMVersion=\"1.3\" generateManifest=\"true\" "
                                                                     "cssIncludes='[\"site.css\"]' appleTouchIcon=\"icon.png\"")),
                                false);
    ASSERT_TRUE(output);
    const auto built = output->krPages().first();
    EXPECT_EQ(built->htmlElement()->getAttribute(QStringLiteral("manifest")), QStringLiteral("cache.manifest"));
    expectGolden(QStringLiteral("output-head.html"), head(built));
    expectGolden(QStringLiteral("output-body.html"), built->bodyElement()->outerHTML() + QLatin1Char('\n'));
    EXPECT_TRUE(built->manifestResources().contains(QStringLiteral("icon.png")));
}

TEST(KRPageDocument, BridgeQueueAndThemeSwitch)
{
    auto project = krOpenProject(krProjectXML(kPage1));
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    auto *host = dynamic_cast<DOMRecordingScriptHost *>(page->scriptHost());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->hostObject(QStringLiteral("___kr_page")), page->pageProxy());

    QStringList order;
    page->onJQueryMobileLoaded([&] { order << QStringLiteral("a"); });
    page->onJQueryMobileLoaded([&] { order << QStringLiteral("b"); });
    QMetaObject::invokeMethod(page->pageProxy(), "jqueryLoaded");
    const auto scripts = page->headElement()->getElementsByTagName(QStringLiteral("script"));
    EXPECT_EQ(scripts.back()->getAttribute(QStringLiteral("src")),
              QStringLiteral("http://127.0.0.1:4242//__kr_bundle/jquery.mobile-1.4.0/jquery.mobile-1.4.0.min.js"));
    EXPECT_TRUE(order.isEmpty());
    QMetaObject::invokeMethod(page->pageProxy(), "jqueryMobileLoaded");
    ASSERT_TRUE(KRTest::processEventsUntil([&] { return order.size() == 2; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    page->onJQueryMobileLoaded([&] { order << QStringLiteral("now"); });
    EXPECT_EQ(order.last(), QStringLiteral("now")); // ran before returning
    // The toolbar fix ran as the first queued block.
    EXPECT_FALSE(host->evaluatedScripts().isEmpty());

    // No theme resource: the link. A custom theme: inline style with images from the server,
    // in every form CSS reads a url() in.
    ASSERT_TRUE(page->themeLinkElement());
    const QString css = QStringLiteral(".ui-btn{} .ui-body-a{} .ui-bar-a{} .ui-shadow{} x{background:url(images/a.png)}"
                                       " y{background:URL( \"./images/b.png\" )} z{background:url(\t'images/c.png')}");
    KRTest::writeFile(project->webFolder()->krwebPath() + QStringLiteral("/mytheme.css"), css.toUtf8());
    project->reloadResources();
    project->setDefaultTheme(QStringLiteral("mytheme"));
    EXPECT_FALSE(page->themeLinkElement());
    ASSERT_TRUE(page->themeStyleElement());
    const QString shown = page->themeStyleElement()->textContent();
    for (const QString &expected : {QStringLiteral("url(http://127.0.0.1:4242//__kr_bundle/jquery.mobile-1.4.0/images/a.png)"),
                                    QStringLiteral("URL( \"http://127.0.0.1:4242//__kr_bundle/jquery.mobile-1.4.0/images/b.png\" )"),
                                    QStringLiteral("url(\t'http://127.0.0.1:4242//__kr_bundle/jquery.mobile-1.4.0/images/c.png')")})
        EXPECT_TRUE(shown.contains(expected)) << shown.toStdString();
    project->setDefaultTheme(QString());
    EXPECT_FALSE(page->themeStyleElement());
    ASSERT_TRUE(page->themeLinkElement());
    EXPECT_EQ(page->headElement()->getElementsByTagName(QStringLiteral("style")).size(), 1u);
}

// A page mirrored again (another view, or the same one reloaded) loads jQuery Mobile again:
// the scripts are there once, work queued meanwhile waits for the new load and runs once, and
// the page's own set-up reaches the new view.
TEST(KRPageDocument, SecondMirrorLoadsJQueryMobileOnceMore)
{
    auto project = krOpenProject(krProjectXML(kPage1));
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto jqmScripts = [&] {
        int count = 0;
        for (const auto &script : page->headElement()->getElementsByTagName(QStringLiteral("script")))
            count += script->getAttribute(QStringLiteral("src")).contains(QLatin1String("jquery.mobile-1.4.0.min.js"));
        return count;
    };
    const auto headScripts = [&] { return page->headElement()->getElementsByTagName(QStringLiteral("script")).size(); };
    const auto atRest = headScripts();
    QStringList order;
    const auto loadInView = [&] {
        QMetaObject::invokeMethod(page->pageProxy(), "jqueryLoaded");
        EXPECT_EQ(jqmScripts(), 1);
        QMetaObject::invokeMethod(page->pageProxy(), "jqueryMobileLoaded");
        KRTest::processEventsUntil([&] { return false; }, std::chrono::milliseconds(50));
    };
    page->onJQueryMobileLoaded([&] { order << QStringLiteral("first"); });
    loadInView();
    const auto afterFirst = headScripts();

    DOMRecordingScriptHost second;
    page->setScriptHost(&second);
    EXPECT_FALSE(page->didJQueryMobileLoad());
    page->onJQueryMobileLoaded([&] { order << QStringLiteral("second"); });
    EXPECT_EQ(order, QStringList{QStringLiteral("first")});
    loadInView();
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    ASSERT_FALSE(second.evaluatedScripts().isEmpty()); // the toolbar fix
    // The same view reloaded: once more, and nothing piles up in the document.
    const auto evaluated = second.evaluatedScripts().size();
    QMetaObject::invokeMethod(page->pageProxy(), "jqueryLoaded");
    QMetaObject::invokeMethod(page->pageProxy(), "jqueryLoaded"); // a stray repeat adds nothing
    EXPECT_EQ(jqmScripts(), 1);
    loadInView();
    EXPECT_GT(second.evaluatedScripts().size(), evaluated);
    EXPECT_EQ(headScripts(), afterFirst);
    EXPECT_EQ(afterFirst, atRest); // a new view starts from jQuery alone, as the first did
    EXPECT_EQ(order.size(), 2);

    // A new view while the last one is still loading: it, too, starts from jQuery alone, and
    // the toolbar fix runs there once.
    QMetaObject::invokeMethod(page->pageProxy(), "jqueryLoaded");
    DOMRecordingScriptHost third;
    page->setScriptHost(&third);
    EXPECT_EQ(jqmScripts(), 0);
    loadInView();
    EXPECT_EQ(third.evaluatedScripts().size(), 1);
    EXPECT_EQ(headScripts(), atRest);
    page->setScriptHost(nullptr);
}

TEST(KRPageDocument, PagePropertiesThemeGradientAndRename)
{
    auto project = krOpenProject(krProjectXML(kPage1));
    const auto page = project->krPages().first();
    page->setValue(QStringLiteral("kr_theme"), QStringLiteral("b"));
    EXPECT_EQ(page->pageDivElement()->getAttribute(QStringLiteral("data-theme")), QStringLiteral("b"));
    EXPECT_TRUE(page->pageDivElement()->classes().contains(QStringLiteral("ui-body-b")));
    EXPECT_EQ(page->pageDivElement()->classes().filter(QStringLiteral("ui-body-")).size(), 1);
    EXPECT_EQ(page->bodyElement()->classes().filter(QStringLiteral("ui-overlay-")).size(), 1);

    page->setValue(QStringLiteral("kr_backgroundGradient"), QStringLiteral("red, blue"));
    EXPECT_EQ(page->value(QStringLiteral("kr_backgroundAttachment")), QStringLiteral("fixed"));
    page->setValue(QStringLiteral("kr_backgroundGradient"), QString());
    EXPECT_EQ(page->value(QStringLiteral("kr_backgroundAttachment")), QStringLiteral("fixed"));
    // The colour also goes on the body, with its priority.
    EXPECT_EQ(page->bodyElement()->style().getPropertyPriority(QStringLiteral("background-color")), QStringLiteral("important"));

    QVariantMap info;
    auto token = KRNotificationCenter::defaultCenter().addObserver(
        KRProjectDidRenamePageNotification, project->identity(), [&](const KRNotification &n) { info = n.userInfo; });
    page->setKr_id(QStringLiteral("home"));
    EXPECT_EQ(info.value(QStringLiteral("oldValue")).toString(), QStringLiteral("page1"));
    EXPECT_EQ(info.value(QStringLiteral("newValue")).toString(), QStringLiteral("home"));
    EXPECT_EQ(page->pageDivElement()->id(), QStringLiteral("home"));
    EXPECT_EQ(page->objectForID(QStringLiteral("home")), page);
}

// Everything that names a page, each kind once, and what only looks like it: a rename follows
// the first in one undo step (Undo and Redo whole), the project saved and opened again keeps
// it, and the list Delete Page's question and the builder read says the same throughout.
TEST(KRProjectPages, EveryNamingOfAPageFollowsItsRenameAndIsListed)
{
    krRegisterDesignTestClasses();
    static const bool registered = [] {
        KRObjectClass linking;
        linking.className = QStringLiteral("KRLinkingControl");
        linking.superclassName = QStringLiteral("KRDesignControl"); // content: a value element of markup
        const auto d = [](const char *name, std::uint32_t options) {
            return KRPropertyDescriptor(QString::fromLatin1(name), QString(), QString(), options | KRAdapterOptionNoDesignDOM);
        };
        linking.descriptors = {d("gotoPage", 0), d("leftButtonGotoPage", 0), d("navbarItems", KRAdapterOptionJSONValue),
                               d("items", KRAdapterOptionXMLText)};
        linking.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
        return KRClassRegistry::sharedInstance().registerClass(linking).ok();
    }();
    ASSERT_TRUE(registered);
    // Every way a box's content names the page, as a browser reads the page, one box each, and
    // the content each is left with: the address alone changes.
    const QList<std::pair<QString, QString>> boxes = {
        {QStringLiteral("<a href=target.html>u</a>"), QStringLiteral("<a href=goal.html>u</a>")},
        {QStringLiteral("<a href=\"#target\">s</a>"), QStringLiteral("<a href=\"#goal\">s</a>")},
        {QStringLiteral("<p><a href=\"/target.html\" >r</p>"), QStringLiteral("<p><a href=\"/goal.html\" >r</p>")},
        {QStringLiteral("<iframe src=\"target.html\"></iframe>"), QStringLiteral("<iframe src=\"goal.html\"></iframe>")},
        {QStringLiteral("<button formaction=\"target.krml\">b</button>"), QStringLiteral("<button formaction=\"goal.krml\">b</button>")},
        {QStringLiteral("<A HREF = ' ./target.html?x=1#top' class=x>q</A>"), QStringLiteral("<A HREF = ' ./goal.html?x=1#top' class=x>q</A>")},
        {QStringLiteral("<img srcset=\"other.png 2x,target.html 1x\">"), QStringLiteral("<img srcset=\"other.png 2x,goal.html 1x\">")},
        {QStringLiteral("<a href=\"&#116;arget.html?a=1&amp;b=2\">e</a>"), QStringLiteral("<a href=\"goal.html?a=1&amp;b=2\">e</a>")},
        {QStringLiteral("<svg><a xlink:href=\"target.html\"/></svg>"), QStringLiteral("<svg><a xlink:href=\"goal.html\"/></svg>")},
        {QStringLiteral("html:<form action=target.krml></form>"), QStringLiteral("html:<form action=goal.krml></form>")},
        {QStringLiteral("markdown:[inline](target.html \"t\") *plain* target.html `[c](target.html)`"),
         QStringLiteral("markdown:[inline](goal.html \"t\") *plain* target.html `[c](target.html)`")},
        {QStringLiteral("markdown:See [r][] \\[x](target.html).\r\n\r\n[r]: target.html"),
         QStringLiteral("markdown:See [r][] \\[x](target.html).\r\n\r\n[r]: goal.html")},
        {QStringLiteral("markdown:\tcode <target.html>\n\nan <target.html>"), QStringLiteral("markdown:\tcode <target.html>\n\nan <goal.html>")},
        {QStringLiteral("markdown:- a\n\t- b [t](./target.html#x)\n\n> q\n> [q](#target)"),
         QStringLiteral("markdown:- a\n\t- b [t](./goal.html#x)\n\n> q\n> [q](#goal)")},
        {QStringLiteral("markdown:t\t<a title=\"target.html\"\n href=target.krml>raw</a>"),
         QStringLiteral("markdown:t\t<a title=\"target.html\"\n href=goal.krml>raw</a>")},
    };
    QString boxElements;
    for (qsizetype i = 0; i < boxes.size(); ++i)
        boxElements += QStringLiteral("<KRLinkingControl id=\"box%1\"><content>%2</content></KRLinkingControl>")
                           .arg(i)
                           .arg(boxes.at(i).first.toHtmlEscaped().replace(QLatin1Char('\r'), QLatin1String("&#13;")));
    const QString pages = QStringLiteral(
        "<KRPage id=\"start\" formAction=\" ./target.krml?x=1 \"><KRContents>"
        "<KRLinkingControl id=\"link\" gotoPage=\"target\" leftButtonGotoPage=\"target\""
        " navbarItems='[{\"label\":\"n\",\"gotoPage\":\"target\"},{\"label\":\"b\",\"gotoPage\":\"(back)\"}]'>"
        "[{\"label\":\"i\",\"gotoPage\":\"target\"},{\"label\":\"o\",\"gotoPage\":\"other\"}]"
        "<content>&lt;a href=\"target.html#top\"&gt;t&lt;/a&gt; [m](target.krml) &lt;a href='targets.html'&gt;</content>"
        "</KRLinkingControl>"
        "<KRFunction id=\"code\" serverFunction=\"No\" arguments=\"event\">location = 'target.html';</KRFunction>"
        "</KRContents></KRPage>"
        "<KRPage id=\"target\"/>"
        "<KRPage id=\"other\" formAction=\"files/target.krml\"><KRContents>"
        "<KRLinkingControl id=\"near\" gotoPage=\"targets\" leftButtonGotoPage=\"(back)\"><content>target.html"
        " &lt;a href=\"http://x.org/target.html\"&gt; &lt;a href=sub/target.html&gt; &lt;p data=target.html&gt;"
        " &lt;img src=\"#target\"&gt; &lt;script&gt;location = 'target.html'&lt;/script&gt;</content></KRLinkingControl>"
        "<KRLinkingControl id=\"notes\"><content>markdown:![i](#target) [x](targets.html) [y](//x.org/target.html)"
        " &lt;ok@target.html&gt; x &lt;textarea&gt;&lt;a href=\"target.html\"&gt;t&lt;/a&gt;&lt;/textarea&gt;"
        " &lt;script&gt;var a = '&lt;a href=\"target.html\"&gt;'&lt;/script&gt; &lt;title&gt;&lt;a href=target.html&gt;&lt;/title&gt;"
        "</content></KRLinkingControl>"
        "</KRContents></KRPage>"
        "<KRPage id=\"boxes\"><KRContents>") + boxElements + QStringLiteral("</KRContents></KRPage>");
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(pages, QStringLiteral("JQMVersion=\"1.4\" startPage=\"target\"")), true, &document);
    ASSERT_TRUE(project);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const auto start = project->pageForID(QStringLiteral("start"));
    const auto link = start->objectForID(QStringLiteral("link"));
    ASSERT_TRUE(link);

    using Kind = KRPageReferenceKind;
    const auto namings = [](const std::shared_ptr<KRProject> &p, const QString &page) {
        QList<KRXMLNode> elements;
        for (const auto &each : p->krPages())
            elements.append(each->xmlElement());
        QStringList found;
        for (const KRPageLink &l : krPageLinks(elements, p->startPage()))
            if (l.target == page)
                found << QStringLiteral("%1/%2/%3").arg(l.pageID, l.objectID).arg(int(l.kind));
        return found;
    };
    QStringList expected = {QStringLiteral("//%1").arg(int(Kind::StartPage)),
                                  QStringLiteral("start/start/%1").arg(int(Kind::FormAction)),
                                  QStringLiteral("start/link/%1").arg(int(Kind::GotoPage)),
                                  QStringLiteral("start/link/%1").arg(int(Kind::Items)),
                                  QStringLiteral("start/link/%1").arg(int(Kind::Content))};
    QStringList expectedBoxes;
    for (qsizetype i = 0; i < boxes.size(); ++i)
        expectedBoxes << QStringLiteral("boxes/box%1/%2").arg(i).arg(int(Kind::Content));
    expected += expectedBoxes;
    EXPECT_EQ(namings(project, QStringLiteral("target")), expected);
    const auto boxContents = [&] {
        QStringList contents;
        const auto page = project->pageForID(QStringLiteral("boxes"));
        for (qsizetype i = 0; i < boxes.size(); ++i)
            contents << page->objectForID(QStringLiteral("box%1").arg(i))->value(QStringLiteral("kr_content"));
        return contents;
    };
    QStringList boxesBefore, boxesAfter;
    for (const auto &[before, after] : boxes) {
        boxesBefore << before;
        boxesAfter << after;
    }
    EXPECT_EQ(boxContents(), boxesBefore);

    const auto values = [&] {
        return QStringList{project->startPage(), start->value(QStringLiteral("kr_formAction")),
                           link->value(QStringLiteral("kr_gotoPage")), link->value(QStringLiteral("kr_leftButtonGotoPage")),
                           link->value(QStringLiteral("kr_navbarItems")), link->value(QStringLiteral("kr_items")),
                           link->value(QStringLiteral("kr_content"))};
    };
    const QStringList before = values();
    const auto unrelated = [&] {
        const auto other = project->pageForID(QStringLiteral("other"));
        const auto near = other->objectForID(QStringLiteral("near"));
        return QStringList{other->value(QStringLiteral("kr_formAction")), near->value(QStringLiteral("kr_gotoPage")),
                           near->value(QStringLiteral("kr_content")),
                           other->objectForID(QStringLiteral("notes"))->value(QStringLiteral("kr_content")),
                           start->objectForID(QStringLiteral("code"))->value(QStringLiteral("kr_source"))};
    };
    const QStringList untouched = unrelated();

    undo.beginUndoGrouping();
    project->pageForID(QStringLiteral("target"))->setKr_id(QStringLiteral("goal"));
    undo.endUndoGrouping();
    const QStringList renamed = values();
    EXPECT_EQ(renamed.mid(0, 4), (QStringList{QStringLiteral("goal"), QStringLiteral(" ./goal.krml?x=1 "), QStringLiteral("goal"),
                                              QStringLiteral("goal")}));
    EXPECT_EQ(renamed.at(4), QStringLiteral("[{\"label\":\"n\",\"gotoPage\":\"goal\"},{\"label\":\"b\",\"gotoPage\":\"(back)\"}]"));
    EXPECT_EQ(renamed.at(5), QStringLiteral("[{\"label\":\"i\",\"gotoPage\":\"goal\"},{\"label\":\"o\",\"gotoPage\":\"other\"}]"));
    // Content without a mark is HTML: "[m](...)" is text there.
    EXPECT_EQ(renamed.at(6), QStringLiteral("<a href=\"goal.html#top\">t</a> [m](target.krml) <a href='targets.html'>"));
    EXPECT_EQ(boxContents(), boxesAfter);
    EXPECT_EQ(unrelated(), untouched);
    EXPECT_TRUE(namings(project, QStringLiteral("target")).isEmpty());
    EXPECT_EQ(namings(project, QStringLiteral("goal")), expected);

    // One step back and forth.
    EXPECT_EQ(undo.undoCount(), 1);
    undo.undo();
    EXPECT_EQ(project->pageForID(QStringLiteral("goal")), nullptr);
    EXPECT_EQ(values(), before);
    EXPECT_EQ(boxContents(), boxesBefore);
    EXPECT_EQ(namings(project, QStringLiteral("target")), expected);
    undo.redo();
    EXPECT_EQ(values(), renamed);
    EXPECT_EQ(boxContents(), boxesAfter);

    // Saved and opened again, as it was left.
    const QString saved = KRTest::makeTempDir(QStringLiteral("pagenames")) + QStringLiteral("/Names.krproj");
    ASSERT_TRUE(document->saveToPackage(saved).ok());
    const KRResult<std::shared_ptr<KRDocument>> reopenedDocument = KRDocument::openPackage(saved);
    ASSERT_TRUE(reopenedDocument.ok());
    const KRResult<std::shared_ptr<KRProject>> reopened = KRProject::create(reopenedDocument.value());
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.value()->startPage(), QStringLiteral("goal"));
    EXPECT_EQ(namings(reopened.value(), QStringLiteral("goal")), expected);
    EXPECT_TRUE(namings(reopened.value(), QStringLiteral("target")).isEmpty());
    const auto again = reopened.value()->pageForID(QStringLiteral("start"))->objectForID(QStringLiteral("link"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value(QStringLiteral("kr_content")), renamed.at(6));
    // The builder warns of a control's link and of an address in a box that lead to no page,
    // unless a file of the user's has the address's name; a form may go to a program of theirs.
    QList<KRXMLNode> elements;
    for (const auto &each : reopened.value()->krPages())
        elements.append(each->xmlElement());
    const auto missing = [&elements](const QStringList &userFiles) {
        QStringList found;
        for (const KRPageLink &l : krLinksToMissingPages(elements, userFiles))
            found << l.objectID + QLatin1Char('>') + l.target;
        return found;
    };
    EXPECT_EQ(missing({}), (QStringList{QStringLiteral("link>targets"), QStringLiteral("near>targets"), QStringLiteral("notes>targets")}));
    EXPECT_EQ(missing({QStringLiteral("targets.html")}), QStringList{QStringLiteral("near>targets")});
    // Without the page, every box that names it is warned of: the one with each form.
    elements.removeIf([](const KRXMLNode &page) { return page.attribute(QStringLiteral("id")) == QLatin1String("goal"); });
    QStringList warned;
    for (const QString &each : missing({QStringLiteral("targets.html")}))
        if (each.endsWith(QLatin1String(">goal")) && each.startsWith(QLatin1String("box")))
            warned << QStringLiteral("boxes/%1/%2").arg(each.chopped(5)).arg(int(Kind::Content));
    EXPECT_EQ(warned, expectedBoxes);
}

TEST(KRProjectPages, FreeIdsDeleteUndoRedo)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/><KRPage id=\"page3\"/>")), true, &document);
    ASSERT_TRUE(project);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    EXPECT_EQ(project->createNewPage()->kr_id(), QStringLiteral("page2"));
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    EXPECT_EQ(project->createNewPage()->kr_id(), QStringLiteral("page4"));
    undo.endUndoGrouping();
    EXPECT_EQ(project->pageForID(QStringLiteral("page4"))->xmlElement().attribute(QStringLiteral("id")), QStringLiteral("page4"));

    int deleted = 0, created = 0;
    auto t1 = KRNotificationCenter::defaultCenter().addObserver(KRProjectDidDeletePageNotification, project->identity(),
                                                                [&](const KRNotification &) { ++deleted; });
    auto t2 = KRNotificationCenter::defaultCenter().addObserver(KRProjectDidCreatePageNotification, project->identity(),
                                                                [&](const KRNotification &) { ++created; });
    const auto first = project->krPages().first();
    undo.beginUndoGrouping();
    project->deletePage(first);
    undo.endUndoGrouping();
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(project->pageForID(QStringLiteral("page1")));
    undo.undo();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(project->krPages().last(), first);
    const auto elements = document->xmlDocument().rootElement().firstElementForXPath(QStringLiteral("//KRPages")).elements();
    EXPECT_EQ(elements.last().attribute(QStringLiteral("id")), QStringLiteral("page1"));
    undo.redo();
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(project->pageForID(QStringLiteral("page1")));

    undo.beginUndoGrouping();
    auto dup = project->duplicatePage(project->pageForID(QStringLiteral("page3")));
    undo.endUndoGrouping();
    EXPECT_EQ(dup->kr_id(), QStringLiteral("page1"));
}

namespace {

// The pages whose element ids a page's may meet, found by walking every page: what the
// project's index must answer, page for page and in the project's order.
QList<std::shared_ptr<KRPageBase>> relatedPagesByWalk(const KRProject &project, const QString &own)
{
    QList<std::shared_ptr<KRPageBase>> related;
    const auto prefixed = [](const QString &longer, const QString &shorter) {
        return longer.size() > shorter.size() && longer.startsWith(shorter) && longer.at(shorter.size()) == QLatin1Char('_');
    };
    const auto starts = [](const QString &id) { return QStringList{id, QLatin1Char('_') + id, KRObject::formElementID(id)}; };
    for (const auto &page : project.krPages()) {
        const QString id = page->kr_id();
        if (id.isEmpty() || id == own)
            continue;
        bool meet = false;
        for (const QString &start : starts(own))
            for (const QString &other : starts(id))
                meet = meet || start == other || prefixed(start, other) || prefixed(other, start);
        if (meet)
            related.append(page);
    }
    return related;
}

} // namespace

// Pages whose ids meet in every way (equal beginnings, one beginning with another and "_",
// "_" and an id, form ids) and ids that only look alike: whatever is done to the pages and
// their ids (a page made, duplicated, deleted, a rename, each undone and redone), every page's
// related pages are those the walk finds.
TEST(KRProjectPages, RelatedPagesFollowEveryChangeOfThePagesAndTheirIds)
{
    QString pages;
    for (const char *id : {"a", "a_b", "a_b_c", "a_", "a__b", "ab", "_a", "__a", "form", "form_a", "b_a", "p", "p_1",
                           "p_10", "p1", "x", "\u00E9", "\u00E9_x"})
        pages += QStringLiteral("<KRPage id=\"%1\"/>").arg(QString::fromUtf8(id));
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(pages), true, &document);
    ASSERT_TRUE(project);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    int checks = 0;
    // Each page named by its id and its place in the list (two pages may have one id).
    const auto named = [&](const QList<std::shared_ptr<KRPageBase>> &pages) {
        QStringList names;
        for (const auto &page : pages)
            names.append(QStringLiteral("%1#%2").arg(page->kr_id()).arg(project->pages().indexOf(page)));
        return names.join(QLatin1Char(' ')).toStdString();
    };
    const auto expectWalk = [&](const char *step) {
        for (const auto &page : project->krPages()) {
            const QList<std::shared_ptr<KRPageBase>> walked = relatedPagesByWalk(*project, page->kr_id());
            EXPECT_EQ(named(project->relatedPages(page->kr_id())), named(walked)) << step << ": " << page->kr_id().toStdString();
            checks += walked.isEmpty() ? 0 : 1;
        }
    };
    const auto pageNamed = [&](const char *id) { return project->pageForID(QString::fromUtf8(id)); };
    const auto step = [&](const std::function<void()> &change) {
        undo.beginUndoGrouping();
        change();
        undo.endUndoGrouping();
    };
    expectWalk("opened");
    ASSERT_GT(checks, 15);
    std::shared_ptr<KRPage> made;
    step([&] { made = project->createNewPage(); });
    expectWalk("made");
    step([&] { made->setKr_id(QStringLiteral("a_b_d")); });
    expectWalk("made page renamed");
    // A rename to what no page of the file may be called (the form id of "a") and back.
    step([&] { pageNamed("x")->setKr_id(QStringLiteral("_form_a")); });
    expectWalk("renamed to a form id");
    undo.undo();
    ASSERT_TRUE(pageNamed("x"));
    expectWalk("rename undone");
    undo.redo();
    ASSERT_TRUE(pageNamed("_form_a"));
    expectWalk("rename redone");
    step([&] { project->deletePage(pageNamed("a_b")); });
    expectWalk("deleted");
    undo.undo();
    EXPECT_EQ(project->krPages().last()->kr_id(), QStringLiteral("a_b"));
    expectWalk("deletion undone, the page last");
    std::shared_ptr<KRPage> copy;
    step([&] { copy = project->duplicatePage(pageNamed("p")); });
    expectWalk("duplicated");
    // Two pages of one id are not each other's.
    step([&] { copy->setKr_id(QStringLiteral("a")); });
    expectWalk("an id twice");
    undo.undo();
    expectWalk("second id undone");
    undo.undo();
    expectWalk("duplicate undone");
    undo.undo();
    ASSERT_TRUE(pageNamed("x"));
    expectWalk("first rename undone again");
}

TEST(KRProjectSettings, TypedSettingsUndoIncludesAndLibraries)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>"), QStringLiteral("JQMVersion=\"1.4\" designTarget=\"\"")),
                                 true, &document);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->designTarget(), QStringLiteral("iPhone"));
    EXPECT_FALSE(project->showGrid());
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    project->setShowGrid(true);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    project->setShowGrid(false);
    undo.endUndoGrouping();
    EXPECT_EQ(project->projectSettingForKey(QStringLiteral("showGrid")), QStringLiteral("false"));
    undo.undo();
    EXPECT_TRUE(project->showGrid());
    undo.setGroupsByEvent(true);

    project->setJavascriptIncludes({});
    EXPECT_EQ(project->projectSettingForKey(QStringLiteral("javascriptIncludes")), QString());
    EXPECT_TRUE(project->javascriptIncludes().isEmpty());
    project->setJavascriptIncludes({QStringLiteral("a b.js")});
    EXPECT_EQ(project->projectSettingForKey(QStringLiteral("javascriptIncludes")), QStringLiteral("[\"a b.js\"]"));

    EXPECT_EQ(project->jqmURLs().size(), 17);
    EXPECT_EQ(project->jqmStructureCSSURL(true),
              QStringLiteral("http://127.0.0.1:4242//__kr_bundle/jquery.mobile-1.4.0/jquery.mobile.structure-1.4.0.min.css"));
    project->setExportMode(true);
    project->setExportLocalJQuerySources(true);
    EXPECT_EQ(project->jqmJSURL(false), QStringLiteral("jquery.mobile-1.4.0/jquery.mobile-1.4.0.min.js"));
    project->setExportLocalJQuerySources(false);
    EXPECT_EQ(project->jqmJSURL(false),
              QStringLiteral("https://ajax.aspnetcdn.com/ajax/jquery.mobile/1.4.0/jquery.mobile-1.4.0.min.js"));
    EXPECT_TRUE(project->syntaxErrors().isEmpty());
}

// The classes a project's pages left out because no class of the name is known: each once,
// across the pages, in the order met.
TEST(KRPageObjects, UnknownClassesAreNamedOnceAcrossPages)
{
    auto project = krOpenProject(krProjectXML(QStringLiteral(
        "<KRPage id=\"page1\"><KRContents>"
        "<XYZGauge id=\"g1\"/><KRDesignControl id=\"a\"/><XYZGauge id=\"g2\"/><PlugInDial id=\"d1\"/>"
        "</KRContents></KRPage>"
        "<KRPage id=\"page2\"><KRContents><XYZGauge id=\"g3\"/><Other id=\"o\"/></KRContents></KRPage>")));
    ASSERT_TRUE(project);
    EXPECT_EQ(project->pageForID(QStringLiteral("page1"))->unknownClassNames(),
              (QStringList{QStringLiteral("XYZGauge"), QStringLiteral("PlugInDial")}));
    EXPECT_EQ(project->unknownClassNames(),
              (QStringList{QStringLiteral("XYZGauge"), QStringLiteral("PlugInDial"), QStringLiteral("Other")}));
}

TEST(KRPageObjects, LoadOrderDuplicateIdsAndUnknownClasses)
{
    auto project = krOpenProject(krProjectXML(QStringLiteral(
        "<KRPage id=\"page1\"><KRContents>"
        "<KRDesignControl id=\"a\" top=\"50\" left=\"10\"/><KRDesignControl id=\"b\" top=\"10\" left=\"200\"/>"
        "<KRMissingPlugin id=\"m\"/><KRPage id=\"nested\"/>"
        "<KRDesignControl id=\"c\" top=\"10\" left=\"5\"/><KRDesignControl id=\"d\"/>"
        "<KRDesignControl id=\"x\" top=\"90\"/><KRDesignControl id=\"x\" top=\"91\"/><KRDesignControl id=\"x\" top=\"92\"/>"
        "</KRContents></KRPage>")));
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    QStringList order;
    for (const auto &child : page->children())
        order << child->kr_id();
    EXPECT_EQ(order, (QStringList{QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a"),
                                  QStringLiteral("x"), QStringLiteral("x2"), QStringLiteral("x3")}));
    EXPECT_EQ(page->objectForID(QStringLiteral("x3"))->xmlElement().attribute(QStringLiteral("id")), QStringLiteral("x3"));
    EXPECT_EQ(page->loadWarnings().size(), 4); // the unknown class, the nested page and the two renames
    EXPECT_EQ(page->unknownClassNames(), QStringList{QStringLiteral("KRMissingPlugin")});
    // The unknown element stays in the file.
    EXPECT_FALSE(page->xmlElement().firstElementForXPath(QStringLiteral(".//KRMissingPlugin")).isNull());
    EXPECT_TRUE(page->requiredObjectScripts().contains(QStringLiteral("test/control.js")));
    const auto span = page->domDocument()->createElement(QStringLiteral("span"));
    page->objectForID(QStringLiteral("a"))->domElement()->appendChild(span);
    EXPECT_EQ(page->objectFromElement(span), page->objectForID(QStringLiteral("a")));
    EXPECT_FALSE(page->objectFromElement(page->bodyElement()));
}

TEST(KRPageObjects, CreateDeleteUndoRedo)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>")), true, &document);
    const auto page = project->krPages().first();
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    const auto first = page->createNewObject(QStringLiteral("KRDesignControl"), 12.4, 30.6, QString());
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Create KRDesignControl"));
    undo.beginUndoGrouping();
    const auto second = page->createNewObject(QStringLiteral("KRDesignControl"), QString());
    undo.endUndoGrouping();
    EXPECT_EQ(first->kr_id(), QStringLiteral("control1"));
    EXPECT_EQ(second->kr_id(), QStringLiteral("control2"));
    EXPECT_EQ(first->value(QStringLiteral("kr_left")), QStringLiteral("12"));
    EXPECT_EQ(first->domElement()->style().getPropertyValue(QStringLiteral("top")), QStringLiteral("31px"));

    int deletedNotes = 0;
    auto token = KRNotificationCenter::defaultCenter().addObserver(KRPageDidDeleteObjectNotification, page->identity(),
                                                                   [&](const KRNotification &) { ++deletedNotes; });
    const auto domParent = first->domElement()->parentNode();
    undo.beginUndoGrouping();
    page->deleteObjects({first});
    undo.endUndoGrouping();
    EXPECT_EQ(deletedNotes, 1);
    EXPECT_FALSE(first->domElement()->parentNode());
    undo.beginUndoGrouping();
    EXPECT_EQ(page->createNewObject(QStringLiteral("KRDesignControl"), QString())->kr_id(), QStringLiteral("control1"));
    undo.endUndoGrouping();
    page->deleteObjects({page->objectForID(QStringLiteral("control1"))});
    undo.undo(); // the last deletion
    undo.undo(); // the creation of the third
    undo.undo(); // the first deletion
    EXPECT_EQ(page->objectForID(QStringLiteral("control1")), first);
    EXPECT_EQ(first->domElement()->parentNode(), domParent);
    EXPECT_EQ(domParent->lastChild(), first->domElement());
    undo.redo();
    EXPECT_FALSE(page->objectForID(QStringLiteral("control1")));
    undo.beginUndoGrouping();
    EXPECT_EQ(page->createNewObject(QStringLiteral("KRFunction"), QStringLiteral("control2_onClick"))->kr_id(),
              QStringLiteral("control2_onClick"));
    undo.endUndoGrouping();
    EXPECT_FALSE(page->createNewObject(QStringLiteral("NoSuchClass"), QString()));
}

// Objects deleted together, in any order, go back to their places in the file when the
// deletion is undone, and again after a redo and a second undo.
TEST(KRPageObjects, UndoneDeletionKeepsTheObjectsOrder)
{
    krRegisterDesignTestClasses();
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents><KRDesignControl id=\"a\"/>"
                                    "<KRDesignControl id=\"b\"/><KRDesignControl id=\"c\"/>"
                                    "<KRDesignControl id=\"d\"/></KRContents></KRPage>")),
        true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto order = [&page] {
        QStringList ids;
        const KRXMLNode contents = page->objectForID(QStringLiteral("b"))->xmlElement().parent();
        for (const KRXMLNode &element : contents.elements())
            ids.append(element.attribute(QStringLiteral("id")));
        return ids.join(QLatin1Char(' '));
    };
    const auto domOrder = [&page] {
        QStringList ids;
        const auto container = page->objectForID(QStringLiteral("b"))->domElement()->parentNode();
        for (const auto &child : container->childNodes()) {
            const auto object = page->objectFromElement(child);
            if (object && object->domElement() == child)
                ids.append(object->kr_id());
        }
        return ids.join(QLatin1Char(' '));
    };
    ASSERT_EQ(order(), QStringLiteral("a b c d"));
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    page->deleteObjects({page->objectForID(QStringLiteral("c")), page->objectForID(QStringLiteral("a")),
                         page->objectForID(QStringLiteral("d"))});
    undo.endUndoGrouping();
    EXPECT_EQ(order(), QStringLiteral("b"));
    undo.undo();
    EXPECT_EQ(order(), QStringLiteral("a b c d"));
    EXPECT_EQ(domOrder(), QStringLiteral("a b c d"));
    undo.redo();
    EXPECT_EQ(order(), QStringLiteral("b"));
    undo.undo();
    EXPECT_EQ(order(), QStringLiteral("a b c d"));
}

// Objects pasted into a page land in its contents: a copy nested deeper than the saved project
// may hold there is refused with a message and no undo step, so the project always reads
// back; one that just fits is pasted.
TEST(KRPageObjects, PasteNestedPastWhatTheProjectMayHoldIsRefused)
{
    registerClassesWithDivs();
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents/></KRPage>")), true,
                                 &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    // KRProjectDocument, KRPages, KRPage, KRContents: the room below is the bound less four.
    const int room = KRXMLDocument::MaximumDepth - 4;
    const auto copied = [](int divs, bool control) {
        QString text = QStringLiteral("<objects>");
        for (int n = 1; n <= divs; ++n)
            text += QStringLiteral("<KRDiv id=\"d%1\"><KRContents>").arg(n);
        if (control)
            text += QStringLiteral("<KRDesignControl id=\"c\"/>");
        for (int n = 1; n <= divs; ++n)
            text += QStringLiteral("</KRContents></KRDiv>");
        return text + QStringLiteral("</objects>");
    };
    const int steps = undo.undoCount();
    auto alerts = std::make_shared<KRScriptedAlertService>();
    auto previous = KRAlertService::setCurrent(alerts);
    // Deeper than the page holds, and deeper than any document is read.
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, copied(room / 2, true));
    EXPECT_TRUE(page->pasteObjects().isEmpty());
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, copied(KRXMLDocument::MaximumDepth, false));
    EXPECT_TRUE(page->pasteObjects().isEmpty());
    // An object of more attributes than an element may carry.
    QString attributes;
    for (int n = 1; n <= 100000; ++n)
        attributes += QStringLiteral(" a%1=\"1\"").arg(n);
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType,
                                                QStringLiteral("<objects>\n<KRDesignControl id=\"c\"%1/></objects>")
                                                    .arg(attributes));
    EXPECT_TRUE(page->pasteObjects().isEmpty());
    KRAlertService::setCurrent(previous);
    EXPECT_EQ(undo.undoCount(), steps);
    EXPECT_FALSE(page->objectForID(QStringLiteral("c")));
    ASSERT_EQ(alerts->shownAlerts().size(), 3);
    EXPECT_EQ(alerts->shownAlerts().at(2).informativeText,
              QStringLiteral("The XML text is refused: line 2: the element \u201CKRDesignControl\u201D with the id \u201Cc\u201D "
                             "carries 100001 attributes, and an element may carry at most 1024."));
    EXPECT_EQ(alerts->shownAlerts().at(0).messageText, QStringLiteral("The objects could not be pasted."));
    EXPECT_EQ(alerts->shownAlerts().at(0).informativeText,
              QStringLiteral("The \u201CKRDiv\u201D copied nests elements %1 levels deep, and a page may hold them at "
                             "most %2 levels deep.")
                  .arg(room + 1)
                  .arg(room));
    EXPECT_TRUE(alerts->shownAlerts().at(1).informativeText.contains(
        QStringLiteral("is nested %1 levels deep").arg(KRXMLDocument::MaximumDepth + 1)))
        << alerts->shownAlerts().at(1).informativeText.toStdString();
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, copied(room / 2, false));
    EXPECT_EQ(page->pasteObjects().size(), 1);
    const QString saved = KRTest::makeTempDir(QStringLiteral("pasted")) + QStringLiteral("/Saved.krproj");
    ASSERT_TRUE(document->saveToPackage(saved).ok());
    EXPECT_TRUE(KRDocument::openPackage(saved).ok());
}

// Many objects deleted, put back, deleted again and pasted are each one step, and what lists
// the page's objects hears of each step once: told of every object, the inspector and the
// design view redid their lists for each, and deleting or pasting many grew with the square of
// their number. The file holds them as before, a div with what is nested in it (listed with it,
// it leaves inside it).
TEST(KRPageObjects, ManyObjectsAreDeletedRestoredAndPastedAsOneStepEach)
{
    registerClassesWithDivs();
    QString controls;
    for (int n = 0; n < 60; ++n)
        controls += QStringLiteral("<KRDesignControl id=\"c%1\" top=\"%2\" left=\"10\"/>").arg(n).arg(n * 3 % 50);
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents>%1<KRDiv id=\"box\"><KRContents>"
                                    "<KRDesignControl id=\"inner\"/></KRContents></KRDiv></KRContents></KRPage>")
                         .arg(controls)),
        true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const KRXMLNode contents = page->objectForID(QStringLiteral("c0"))->xmlElement().parent();
    const QString file = contents.xmlString();
    QList<std::shared_ptr<KRObject>> all;
    for (int n = 0; n < 60; ++n)
        all.append(page->objectForID(QStringLiteral("c%1").arg(n)));
    all << page->objectForID(QStringLiteral("inner")) << page->objectForID(QStringLiteral("box"));
    int told = 0;
    const auto token = page->observable().observe(QStringLiteral("allObjects"),
                                                  [&told](const void *, const QString &, const QVariant &, const QVariant &) { ++told; });
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const int steps = undo.undoCount();

    page->deleteObjects(all, QStringLiteral("Delete"));
    EXPECT_EQ(told, 1) << "deleted";
    EXPECT_EQ(undo.undoCount(), steps + 1);
    EXPECT_EQ(page->allObjects().size(), 1); // the page
    EXPECT_EQ(contents.elements().size(), 0);
    undo.undo();
    EXPECT_EQ(told, 2) << "put back";
    EXPECT_EQ(contents.xmlString(), file);
    EXPECT_EQ(page->allObjects().size(), 63);
    EXPECT_EQ(page->objectForID(QStringLiteral("inner"))->parentObject(), page->objectForID(QStringLiteral("box")));
    undo.redo();
    EXPECT_EQ(told, 3) << "deleted again";
    EXPECT_EQ(page->allObjects().size(), 1);
    undo.undo();
    EXPECT_EQ(contents.xmlString(), file);

    page->pasteboardCopyObjects(all);
    told = 0;
    EXPECT_EQ(page->pasteObjects().size(), 61); // the label in the div comes with it
    EXPECT_EQ(told, 1) << "pasted";
    EXPECT_EQ(page->allObjects().size(), 63 + 62);
    undo.undo();
    EXPECT_EQ(contents.xmlString(), file);
}

// Deleting a div frees the ids of the objects nested in it; undo takes them back.
TEST(KRPageObjects, DeletedDivFreesItsChildrensIds)
{
    registerClassesWithDivs();
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents><KRDiv id=\"div1\"><KRContents>"
                                    "<KRDesignControl id=\"control1\"/><KRDiv id=\"div2\"><KRContents>"
                                    "<KRDesignControl id=\"control2\"/></KRContents></KRDiv>"
                                    "</KRContents></KRDiv></KRContents></KRPage>")),
        true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto div = page->objectForID(QStringLiteral("div1"));
    const auto inner = page->objectForID(QStringLiteral("control2"));
    ASSERT_TRUE(div && inner);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    page->deleteObjects({div});
    undo.endUndoGrouping();
    for (const char *id : {"div1", "control1", "div2", "control2"}) {
        EXPECT_FALSE(page->isIDTaken(QLatin1String(id))) << id;
        EXPECT_FALSE(page->objectForID(QLatin1String(id))) << id;
    }
    EXPECT_EQ(page->allObjects().size(), 1); // the page
    undo.beginUndoGrouping();
    EXPECT_EQ(page->createNewObject(QStringLiteral("KRDesignControl"), QString())->kr_id(), QStringLiteral("control1"));
    undo.endUndoGrouping();
    undo.undo(); // the creation
    undo.undo(); // the deletion
    EXPECT_EQ(page->objectForID(QStringLiteral("control2")), inner);
    EXPECT_EQ(page->allObjects().size(), 5);
    // A restored child follows its renames again.
    undo.beginUndoGrouping();
    inner->setValue(QStringLiteral("kr_id"), QStringLiteral("renamed"));
    undo.endUndoGrouping();
    EXPECT_EQ(page->objectForID(QStringLiteral("renamed")), inner);
    EXPECT_TRUE(page->isIDTaken(QStringLiteral("renamed")));
    EXPECT_FALSE(page->isIDTaken(QStringLiteral("control2")));
    // A new object does not take the id a rename gave.
    undo.beginUndoGrouping();
    EXPECT_EQ(page->createNewObject(QStringLiteral("KRDesignControl"), 0, 0, QStringLiteral("renamed"))->kr_id(),
              QStringLiteral("renamed2"));
    undo.endUndoGrouping();
}

TEST(KRPageObjects, CopyPasteOffsetsCutKeepsIdsBadClipboard)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"page1\"><KRContents><KRDesignControl id=\"a\" top=\"10\" left=\"20\"/>"
                                     "<KRDesignControl id=\"b\" top=\"30\" left=\"40\"/></KRContents></KRPage>")),
                                 true, &document);
    const auto page = project->krPages().first();
    KRUndoManager &undo = document->undoManager();
    const auto a = page->objectForID(QStringLiteral("a"));
    const auto b = page->objectForID(QStringLiteral("b"));
    page->pasteboardCopyObjects({a, b});
    auto first = page->pasteObjects();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0]->kr_id(), QStringLiteral("control1"));
    EXPECT_EQ(first[0]->value(QStringLiteral("kr_top")), QStringLiteral("18"));
    EXPECT_EQ(first[1]->value(QStringLiteral("kr_left")), QStringLiteral("48"));
    auto second = page->pasteObjects();
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0]->value(QStringLiteral("kr_top")), QStringLiteral("26"));
    EXPECT_EQ(second[1]->kr_id(), QStringLiteral("control4"));

    page->cutObjects({a});
    EXPECT_FALSE(page->objectForID(QStringLiteral("a")));
    auto pasted = page->pasteObjects();
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted[0]->kr_id(), QStringLiteral("a"));
    EXPECT_EQ(pasted[0]->value(QStringLiteral("kr_top")), QStringLiteral("10"));

    // Unreadable text, an unknown class, a page element: nothing pasted, no undo step.
    undo.setGroupsByEvent(false);
    const int steps = undo.undoCount();
    for (const QString &text : {QStringLiteral("<objects><broken"), QStringLiteral("<objects><Nope id=\"n\"/></objects>"),
                                QStringLiteral("<objects><KRPage id=\"p\"/></objects>")}) {
        KRPasteboard::generalPasteboard().setString(KRObjectPboardType, text);
        EXPECT_TRUE(page->pasteObjects().isEmpty());
    }
    EXPECT_EQ(undo.undoCount(), steps);
    // A hostile id is replaced before it reaches the file.
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType,
                                                QStringLiteral("<objects><KRDesignControl id=\"a b&quot;\"/></objects>"));
    const auto hostile = page->pasteObjects();
    ASSERT_EQ(hostile.size(), 1);
    EXPECT_EQ(hostile[0]->kr_id(), QStringLiteral("control5"));
}

namespace {

// A div for the model tests: a test control whose "KRContents" the page loads as its children.
void registerTestDiv()
{
    krRegisterDesignTestClasses();
    KRClassRegistry &registry = KRClassRegistry::sharedInstance();
    if (!registry.classNamed(QStringLiteral("KRDiv"))) {
        KRObjectClass div;
        div.className = QStringLiteral("KRDiv");
        div.superclassName = QStringLiteral("KRObject");
        div.idBase = QStringLiteral("div");
        div.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
        registry.registerClass(div);
    }
    if (!registry.classNamed(QStringLiteral("KRTestButton"))) {
        KRObjectClass button;
        button.className = QStringLiteral("KRTestButton");
        button.superclassName = QStringLiteral("KRDesignControl");
        button.idBase = QStringLiteral("button");
        button.descriptors = {KRPropertyDescriptor(QStringLiteral("onClick"), QString(), QString(),
                                                   KRAdapterOptionEvent | KRAdapterOptionFunctionReference)};
        button.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
        registry.registerClass(button);
    }
}

// Every "id" in the element and below it, in document order.
QStringList xmlIDs(const KRXMLNode &element)
{
    QStringList ids;
    const QString id = element.attribute(QStringLiteral("id"));
    if (!id.isNull())
        ids << id;
    for (const KRXMLNode &child : element.elements())
        ids << xmlIDs(child);
    return ids;
}

// The objects whose elements are children of the page's element, in their order there.
QStringList pageDivOrder(const std::shared_ptr<KRPage> &page)
{
    QStringList order;
    for (const auto &child : page->pageDivElement()->childNodes())
        if (const auto object = page->objectFromElement(child); object && object->domElement() == child)
            order << object->kr_id();
    return order;
}

} // namespace

// The properties an object's element lacks read as empty and are written as empty attributes
// after its own, the same however the open project was used before: saved unchanged, copied
// for a build, after a paste and an edit undone, and read back and saved again. An edit of one
// of them keeps its place.
TEST(KRPageObjects, LackingPropertiesAreWrittenEmptyAfterTheElementsOwn)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"page1\"><KRContents><KRDesignControl id=\"a\" top=\"10\" left=\"20\"/>"
                                     "<KRDesignControl id=\"b\" color=\"red\">x</KRDesignControl></KRContents></KRPage>")),
                                 true, &document);
    ASSERT_TRUE(project);
    const QString file = document->fileURL() + QStringLiteral("/project.xml");
    const auto page = project->krPages().first();
    const auto a = page->objectForID(QStringLiteral("a"));
    EXPECT_EQ(a->xmlElement().attribute(QStringLiteral("width")), QString(""));
    EXPECT_FALSE(a->xmlElement().attribute(QStringLiteral("width")).isNull());
    ASSERT_TRUE(document->save().ok());
    const QByteArray saved = KRTest::readFile(file);
    const QByteArray lacking = "width=\"\" color=\"\" backgroundColor=\"\" backgroundImage=\"\" backgroundGradient=\"\" "
                               "padding=\"\" paddingTop=\"\" checked=\"\" visible=\"\" name=\"\" hidden=\"\"";
    EXPECT_TRUE(saved.contains("<KRDesignControl id=\"a\" top=\"10\" left=\"20\" " + lacking + "/>")) << saved.constData();
    EXPECT_TRUE(saved.contains("<KRDesignControl id=\"b\" color=\"red\" top=\"\" left=\"\" width=\"\" backgroundColor=\"\""))
        << saved.constData();
    EXPECT_EQ(project->snapshot().xml, saved);
    {
        // A build's copy reads the text as an opening does (the empty attributes as names
        // only): it reads and writes what the project holds.
        const KRResult<std::shared_ptr<KRProject>> copy = KRProject::fromSnapshot(project->snapshot());
        ASSERT_TRUE(copy.ok());
        const KRXMLDocument &copied = copy.value()->krDocument()->xmlDocument();
        EXPECT_EQ(copied.xmlData(), saved);
        const KRXMLNode copiedA = copied.rootElement().firstElementForXPath(QStringLiteral("//KRDesignControl"));
        EXPECT_EQ(copiedA.attributeNames(), a->xmlElement().attributeNames());
        EXPECT_EQ(copiedA.attribute(QStringLiteral("width")), QString(""));
    }
    ASSERT_TRUE(document->save().ok());
    EXPECT_EQ(KRTest::readFile(file), saved);

    KRUndoManager &undo = document->undoManager();
    page->pasteboardCopyObjects({a});
    EXPECT_TRUE(KRPasteboard::generalPasteboard().stringForType(KRObjectPboardType).contains(
        QString::fromUtf8("<KRDesignControl id=\"a\" top=\"10\" left=\"20\" " + lacking + "/>")));
    undo.beginUndoGrouping();
    const auto pasted = page->pasteObjects();
    undo.endUndoGrouping();
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted[0]->xmlElement().attributeNames(), a->xmlElement().attributeNames());
    undo.undo();
    ASSERT_TRUE(document->save().ok());
    EXPECT_EQ(KRTest::readFile(file), saved);

    undo.beginUndoGrouping();
    a->setValue(QStringLiteral("kr_color"), QStringLiteral("blue"));
    undo.endUndoGrouping();
    ASSERT_TRUE(document->save().ok());
    QByteArray edited = saved;
    edited.replace("id=\"a\" top=\"10\" left=\"20\" width=\"\" color=\"\"", "id=\"a\" top=\"10\" left=\"20\" width=\"\" color=\"blue\"");
    EXPECT_EQ(KRTest::readFile(file), edited);
    undo.undo();
    ASSERT_TRUE(document->save().ok());
    EXPECT_EQ(KRTest::readFile(file), saved);

    // The file as saved, with one more object whose empty properties are not all at its end
    // and an empty attribute that is no property among them: reopened, it reads, copies,
    // saves and takes edits as the project it was saved from, each attribute in its place.
    QByteArray withOdd = saved;
    withOdd.replace("<KRDesignControl id=\"b\"",
                    "<KRDesignControl id=\"c\" width=\"\" top=\"1\" zz=\"\" color=\"\"/><KRDesignControl id=\"b\"");
    std::shared_ptr<KRDocument> again;
    auto reopened = krOpenProject(withOdd, true, &again);
    ASSERT_TRUE(reopened);
    const QString againFile = again->fileURL() + QStringLiteral("/project.xml");
    const auto againPage = reopened->krPages().first();
    const auto againA = againPage->objectForID(QStringLiteral("a"));
    const auto c = againPage->objectForID(QStringLiteral("c"));
    ASSERT_TRUE(againA && c);
    EXPECT_EQ(againA->xmlElement().attributeNames(), a->xmlElement().attributeNames());
    for (const QString &name : a->xmlElement().attributeNames()) {
        EXPECT_EQ(againA->xmlElement().attribute(name), a->xmlElement().attribute(name)) << qPrintable(name);
        EXPECT_TRUE(againA->xmlElement().hasAttribute(name)) << qPrintable(name);
    }
    EXPECT_FALSE(againA->xmlElement().hasAttribute(QStringLiteral("zz")));
    EXPECT_TRUE(againA->xmlElement().attribute(QStringLiteral("zz")).isNull());
    EXPECT_EQ(againA->value(QStringLiteral("kr_width")), QString(""));
    const QByteArray oddSaved = "<KRDesignControl id=\"c\" width=\"\" top=\"1\" zz=\"\" color=\"\" left=\"\" backgroundColor=\"\" "
                                "backgroundImage=\"\" backgroundGradient=\"\" padding=\"\" paddingTop=\"\" checked=\"\" "
                                "visible=\"\" name=\"\" hidden=\"\"/>";
    QByteArray savedAgain = saved;
    savedAgain.replace("<KRDesignControl id=\"b\"", oddSaved + "<KRDesignControl id=\"b\"");
    EXPECT_EQ(reopened->snapshot().xml, savedAgain);
    ASSERT_TRUE(again->save().ok());
    EXPECT_EQ(KRTest::readFile(againFile), savedAgain);
    againPage->pasteboardCopyObjects({againA});
    EXPECT_TRUE(KRPasteboard::generalPasteboard().stringForType(KRObjectPboardType).contains(
        QString::fromUtf8("<KRDesignControl id=\"a\" top=\"10\" left=\"20\" " + lacking + "/>")));

    KRUndoManager &againUndo = again->undoManager();
    againUndo.beginUndoGrouping();
    againA->setValue(QStringLiteral("kr_color"), QStringLiteral("blue"));
    c->setValue(QStringLiteral("kr_color"), QStringLiteral("green"));
    c->setValue(QStringLiteral("kr_paddingTop"), QStringLiteral("3"));
    againUndo.endUndoGrouping();
    ASSERT_TRUE(again->save().ok());
    QByteArray againEdited = savedAgain;
    againEdited.replace("id=\"a\" top=\"10\" left=\"20\" width=\"\" color=\"\"", "id=\"a\" top=\"10\" left=\"20\" width=\"\" color=\"blue\"");
    againEdited.replace("zz=\"\" color=\"\"", "zz=\"\" color=\"green\"");
    againEdited.replace("padding=\"\" paddingTop=\"\" checked=\"\" visible=\"\" name=\"\" hidden=\"\"/><KRDesignControl id=\"b\"",
                        "padding=\"\" paddingTop=\"3\" checked=\"\" visible=\"\" name=\"\" hidden=\"\"/><KRDesignControl id=\"b\"");
    EXPECT_EQ(KRTest::readFile(againFile), againEdited);
    againUndo.undo();
    ASSERT_TRUE(again->save().ok());
    EXPECT_EQ(KRTest::readFile(againFile), savedAgain);
}

// A copied div brings what is nested in it: the paste makes it all anew under fresh ids (a
// copied button calls the copied handler), the original keeps its children, the file never
// holds an id twice, and undo takes the whole paste back. A cut and paste keeps the ids.
TEST(KRPageObjects, PastedDivBringsItsNestedObjectsWithFreshIds)
{
    registerTestDiv();
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents><KRDiv id=\"div1\" top=\"10\" left=\"10\"><KRContents>"
                                    "<KRDesignControl id=\"control1\" top=\"5\" left=\"5\"/>"
                                    "<KRTestButton id=\"button1\" top=\"30\" left=\"5\" onClick=\"f1\"/>"
                                    "<KRFunction id=\"f1\">go()</KRFunction>"
                                    "</KRContents></KRDiv></KRContents></KRPage>")),
        true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto div = page->objectForID(QStringLiteral("div1"));
    ASSERT_TRUE(div);
    ASSERT_EQ(div->children().size(), 3);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const auto noDuplicates = [&page] {
        const QStringList ids = xmlIDs(page->xmlElement());
        return QSet<QString>(ids.cbegin(), ids.cend()).size() == ids.size();
    };

    page->pasteboardCopyObjects({div, div->children().first()}); // the nested one comes with its div only
    undo.beginUndoGrouping();
    const auto pasted = page->pasteObjects();
    undo.endUndoGrouping();
    ASSERT_EQ(pasted.size(), 1);
    const auto copy = pasted.first();
    EXPECT_EQ(copy->kr_id(), QStringLiteral("div2"));
    ASSERT_EQ(copy->children().size(), 3);
    QStringList copiedIDs;
    QString functionCopy;
    for (const auto &child : copy->children()) {
        copiedIDs << child->kr_id();
        EXPECT_EQ(child->parentObject(), copy);
        EXPECT_EQ(page->objectForID(child->kr_id()), child);
        EXPECT_NE(child->xmlElement().parent().parent(), div->xmlElement());
        if (child->kr_className() == QLatin1String("KRFunction"))
            functionCopy = child->kr_id();
    }
    for (const char *original : {"control1", "button1", "f1"})
        EXPECT_FALSE(copiedIDs.contains(QLatin1String(original))) << original;
    const auto buttonCopy = std::find_if(copy->children().cbegin(), copy->children().cend(), [](const auto &child) {
        return child->kr_className() == QLatin1String("KRTestButton");
    });
    ASSERT_NE(buttonCopy, copy->children().cend());
    EXPECT_FALSE(functionCopy.isEmpty());
    EXPECT_EQ((*buttonCopy)->xmlElement().attribute(QStringLiteral("onClick")), functionCopy);
    // The original is whole.
    EXPECT_EQ(div->children().size(), 3);
    EXPECT_EQ(page->objectForID(QStringLiteral("control1"))->parentObject(), div);
    EXPECT_EQ(page->objectForID(QStringLiteral("button1"))->xmlElement().attribute(QStringLiteral("onClick")),
              QStringLiteral("f1"));
    EXPECT_TRUE(noDuplicates()) << xmlIDs(page->xmlElement()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(page->allObjects().size(), 9); // the page, two divs and three objects in each

    undo.undo();
    EXPECT_FALSE(page->objectForID(QStringLiteral("div2")));
    for (const QString &id : copiedIDs) {
        EXPECT_FALSE(page->objectForID(id)) << id.toStdString();
        EXPECT_FALSE(xmlIDs(page->xmlElement()).contains(id)) << id.toStdString();
    }
    EXPECT_EQ(page->allObjects().size(), 5);
    undo.redo();
    EXPECT_EQ(page->objectForID(copiedIDs.first()), copy->children().first());
    EXPECT_TRUE(noDuplicates());

    // Cut and paste: the div and its objects come back under their own ids.
    undo.beginUndoGrouping();
    page->cutObjects({div});
    undo.endUndoGrouping();
    EXPECT_FALSE(page->isIDTaken(QStringLiteral("control1")));
    undo.beginUndoGrouping();
    const auto back = page->pasteObjects();
    undo.endUndoGrouping();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first()->kr_id(), QStringLiteral("div1"));
    ASSERT_EQ(back.first()->children().size(), 3);
    EXPECT_EQ(page->objectForID(QStringLiteral("control1"))->parentObject(), back.first());
    EXPECT_EQ(page->objectForID(QStringLiteral("button1"))->xmlElement().attribute(QStringLiteral("onClick")),
              QStringLiteral("f1"));
    EXPECT_TRUE(noDuplicates()) << xmlIDs(page->xmlElement()).join(QLatin1Char(' ')).toStdString();
}

// A click on a control inside a div finds that control, however the ids sort.
TEST(KRPageObjects, ObjectFromElementFindsTheNearestEnclosingControl)
{
    registerTestDiv();
    auto project = krOpenProject(krProjectXML(QStringLiteral(
        "<KRPage id=\"page1\"><KRContents><KRDiv id=\"a\"><KRContents><KRDesignControl id=\"b\"/>"
        "</KRContents></KRDiv></KRContents></KRPage>")));
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto outer = page->objectForID(QStringLiteral("a"));
    const auto inner = page->objectForID(QStringLiteral("b"));
    ASSERT_TRUE(outer && inner);
    outer->domElement()->appendChild(inner->domElement()); // the test div keeps no elements of its own
    const auto inside = page->domDocument()->createElement(QStringLiteral("span"));
    inner->domElement()->appendChild(inside);
    EXPECT_EQ(page->objectFromElement(inside), inner);
    EXPECT_EQ(page->objectFromElement(inner->domElement()), inner);
    EXPECT_EQ(page->objectFromElement(outer->domElement()), outer);
    EXPECT_FALSE(page->objectFromElement(page->pageDivElement()));
}

// The surface stacks controls as the built page does: their elements stand in the order of a
// load (by top, then left, ties in file order), whenever a control is made, moved or pasted.
TEST(KRPageObjects, ElementsStandInTheOrderOfTheBuiltPage)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"page1\"><KRContents><KRDesignControl id=\"low\" top=\"200\" left=\"0\"/>"
                                     "<KRDesignControl id=\"high\" top=\"20\" left=\"0\"/></KRContents></KRPage>")),
                                 true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    EXPECT_EQ(pageDivOrder(page), QStringList({QStringLiteral("high"), QStringLiteral("low")}));
    // Made last, but above "low" only when below it.
    undo.beginUndoGrouping();
    const auto made = page->createNewObject(QStringLiteral("KRDesignControl"), 10, 100, QString());
    undo.endUndoGrouping();
    ASSERT_TRUE(made);
    EXPECT_EQ(pageDivOrder(page), QStringList({QStringLiteral("high"), made->kr_id(), QStringLiteral("low")}));
    // Moved above everything: first; a tie keeps the order of the file.
    undo.beginUndoGrouping();
    made->setValue(QStringLiteral("kr_top"), QStringLiteral("5"));
    undo.endUndoGrouping();
    EXPECT_EQ(pageDivOrder(page), QStringList({made->kr_id(), QStringLiteral("high"), QStringLiteral("low")}));
    undo.beginUndoGrouping();
    made->setValue(QStringLiteral("kr_top"), QStringLiteral("200"));
    undo.endUndoGrouping();
    EXPECT_EQ(pageDivOrder(page), QStringList({QStringLiteral("high"), QStringLiteral("low"), made->kr_id()}));
    undo.undo();
    EXPECT_EQ(pageDivOrder(page), QStringList({made->kr_id(), QStringLiteral("high"), QStringLiteral("low")}));
    // While a move is under way nothing is re-arranged; at its end it is.
    undo.beginUndoGrouping();
    page->holdBuildOrder(true);
    made->setValue(QStringLiteral("kr_top"), QStringLiteral("300"));
    EXPECT_EQ(pageDivOrder(page).first(), made->kr_id());
    page->holdBuildOrder(false);
    undo.endUndoGrouping();
    EXPECT_EQ(pageDivOrder(page).last(), made->kr_id());
    // A pasted copy of "high" lands 8 pixels lower: after it, before the rest.
    page->pasteboardCopyObjects({page->objectForID(QStringLiteral("high"))});
    undo.beginUndoGrouping();
    const auto pasted = page->pasteObjects();
    undo.endUndoGrouping();
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pageDivOrder(page), QStringList({QStringLiteral("high"), pasted.first()->kr_id(), QStringLiteral("low"),
                                               made->kr_id()}));
}

// Each change of the pages and their objects comes in an event-loop turn of its own, as a
// person's commands do, and is one step under its own name: the name never lands on the step
// before it, and undo and redo offer each step under the name it had.
TEST(KRPageObjects, StepsAreNamedAsTheyComeAndKeepTheirNamesThroughUndoAndRedo)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>")), true, &document);
    const auto page = project->krPages().first();
    KRUndoManager &undo = document->undoManager();
    QStringList names;
    const auto step = [&](const std::function<void()> &command) {
        command();
        QCoreApplication::processEvents();
        names << undo.undoActionName();
    };
    step([&] { project->createNewPage(); });
    step([&] { page->createNewObject(QStringLiteral("KRDesignControl"), 10, 10, QString()); });
    const auto control = page->objectForID(QStringLiteral("control1"));
    ASSERT_TRUE(control);
    step([&] {
        page->pasteboardCopyObjects({control});
        page->pasteObjects();
    });
    step([&] { page->cutObjects({control}); });
    step([&] { project->deletePage(project->krPages().last()); });
    const QStringList expected{QStringLiteral("Create Page"), QStringLiteral("Create KRDesignControl"), QStringLiteral("Paste"),
                               QStringLiteral("Cut"), QStringLiteral("Delete Page")};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(undo.undoCount(), expected.size());
    for (qsizetype i = expected.size() - 1; i >= 0; --i) {
        EXPECT_EQ(undo.undoActionName(), expected[i]);
        undo.undo();
        EXPECT_EQ(undo.redoActionName(), expected[i]);
    }
    EXPECT_EQ(project->krPages().size(), 1);
    EXPECT_TRUE(page->allObjects().size() == 1);
    for (const QString &name : expected) {
        undo.redo();
        EXPECT_EQ(undo.undoActionName(), name);
    }
    EXPECT_FALSE(page->objectForID(QStringLiteral("control1")));
    EXPECT_TRUE(page->objectForID(QStringLiteral("control2")));
}

TEST(KRDesignViewWriter, EachWritePath)
{
    auto project = krOpenProject(krProjectXML(QStringLiteral(
        "<KRPage id=\"p\"><KRContents><KRDesignControl id=\"b\" top=\"10\" width=\"50%\"/>"
        "<KRDesignSelect id=\"s\" value=\"two\"><options>one\ntwo</options></KRDesignSelect></KRContents></KRPage>")));
    const auto page = project->krPages().first();
    const auto b = page->objectForID(QStringLiteral("b"));
    DOMElement &e = *b->domElement();
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("top")), QStringLiteral("10px"));
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("width")), QStringLiteral("50%"));
    b->setValue(QStringLiteral("kr_top"), QString());
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("top")), QString());
    EXPECT_EQ(e.getAttribute(QStringLiteral("name")), QStringLiteral("p_b")); // default to id, page prefix

    b->setValue(QStringLiteral("kr_checked"), QStringLiteral("true"));
    EXPECT_EQ(e.getAttribute(QStringLiteral("checked")), QStringLiteral("checked"));
    b->setValue(QStringLiteral("kr_checked"), QStringLiteral("TRUE"));
    EXPECT_FALSE(e.hasAttribute(QStringLiteral("checked")));
    b->setValue(QStringLiteral("kr_visible"), QStringLiteral("false")); // design mode: unchanged
    // Design mode hands "false" on unchanged (the DOM rejects it for display); never "none".
    EXPECT_NE(e.style().getPropertyValue(QStringLiteral("display")), QStringLiteral("none"));

    b->setValue(QStringLiteral("kr_backgroundGradient"), QStringLiteral("red, blue"));
    b->setValue(QStringLiteral("kr_backgroundColor"), QStringLiteral("green"));
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("background-color")), QStringLiteral("green"));
    EXPECT_EQ(e.parentElement()->style().getPropertyValue(QStringLiteral("background-color")), QStringLiteral("green"));
    b->setValue(QStringLiteral("kr_backgroundColor"), QString());
    EXPECT_TRUE(e.style().getPropertyValue(QStringLiteral("background-image")).contains(QStringLiteral("linear-gradient")) ||
                e.style().getPropertyValue(QStringLiteral("background")).contains(QStringLiteral("linear-gradient")));
    EXPECT_EQ(e.parentElement()->style().getPropertyValue(QStringLiteral("background-color")), QString());

    b->setValue(QStringLiteral("kr_paddingTop"), QStringLiteral("5"));
    b->setValue(QStringLiteral("kr_padding"), QStringLiteral("2"));
    b->setValue(QStringLiteral("kr_padding"), QString());
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("padding-top")), QStringLiteral("5px"));

    b->setValue(QStringLiteral("kr_content"), QStringLiteral("markdown:*hi*"));
    EXPECT_EQ(e.innerHTML().trimmed(), QStringLiteral("<p><em>hi</em></p>"));
    b->setValue(QStringLiteral("kr_content"), QStringLiteral("html:<b>x</b>"));
    EXPECT_EQ(e.innerHTML(), QStringLiteral("(HTML content)"));
    b->setValue(QStringLiteral("kr_hidden"), QStringLiteral("hidden")); // no design DOM
    EXPECT_EQ(e.style().getPropertyValue(QStringLiteral("visibility")), QString());

    const auto s = page->objectForID(QStringLiteral("s"));
    const auto options = s->domElement()->children();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_TRUE(options[1]->hasAttribute(QStringLiteral("selected")));
    s->setValue(QStringLiteral("kr_value"), QStringLiteral("one"));
    EXPECT_TRUE(s->domElement()->children()[0]->hasAttribute(QStringLiteral("selected")));
    EXPECT_FALSE(s->domElement()->children()[1]->hasAttribute(QStringLiteral("selected")));

    page->setValue(QStringLiteral("kr_title"), QStringLiteral("Hello"));
    EXPECT_EQ(page->titleElement()->textContent(), QStringLiteral("Hello"));
}

TEST(KRDesignViewWriter, OutsideDesignModeDisplayAndHTMLContent)
{
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"p\"><KRContents><KRDesignControl id=\"b\" visible=\"false\">"
                                     "<content>html:&lt;b&gt;x&lt;/b&gt;</content></KRDesignControl></KRContents></KRPage>")),
                                 false);
    const auto b = project->krPages().first()->objectForID(QStringLiteral("b"));
    EXPECT_EQ(b->domElement()->style().getPropertyValue(QStringLiteral("display")), QStringLiteral("none"));
    EXPECT_EQ(b->domElement()->innerHTML(), QStringLiteral("<b>x</b>"));
}

TEST(KRStyleClass, RuleFoundByIdentityRenameDeleteUndo)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"p\"><KRContents><KRStyleClass id=\"Big\" fontSize=\"20\" color=\"red\"/>"
                                     "<KRStyleClass id=\"other\" color=\"blue\"/></KRContents></KRPage>")),
                                 true, &document);
    const auto page = project->krPages().first();
    auto big = std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QStringLiteral("Big")));
    ASSERT_TRUE(big && big->cssRule());
    EXPECT_EQ(big->cssRule()->selectorText(), QStringLiteral(".big"));
    EXPECT_EQ(big->cssRule()->style().getPropertyValue(QStringLiteral("font-size")), QStringLiteral("20px"));
    const auto other = std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QStringLiteral("other")));

    big->setKr_id(QStringLiteral("Huge"));
    EXPECT_EQ(big->cssRule()->selectorText(), QStringLiteral(".huge"));
    EXPECT_EQ(big->cssRule()->style().getPropertyValue(QStringLiteral("color")), QStringLiteral("red"));
    // The other class still writes into its own rule although the sheet's order changed.
    other->setValue(QStringLiteral("kr_color"), QStringLiteral("green"));
    EXPECT_EQ(other->cssRule()->style().getPropertyValue(QStringLiteral("color")), QStringLiteral("green"));
    EXPECT_EQ(big->cssRule()->style().getPropertyValue(QStringLiteral("color")), QStringLiteral("red"));

    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const int rules = page->styleSheet()->length();
    undo.beginUndoGrouping();
    page->deleteObjects({big});
    undo.endUndoGrouping();
    EXPECT_EQ(page->styleSheet()->length(), rules - 2); // with its widget rule
    undo.undo();
    EXPECT_EQ(page->styleSheet()->length(), rules);
    ASSERT_TRUE(big->cssRule());
    EXPECT_EQ(big->cssRule()->style().getPropertyValue(QStringLiteral("font-size")), QStringLiteral("20px"));
}

// Where two classes set the same property, the one whose rule stands later in the sheet wins,
// as it will in the built page and when the project is opened again: a rename, a deletion and
// the undoing of either leave every rule, and the widget rule after it, where it stood.
TEST(KRStyleClass, ItsRuleKeepsItsPlaceThroughRenameDeleteAndUndo)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"p\"><KRContents><KRStyleClass id=\"red\" color=\"red\" fontSize=\"20\"/>"
                                     "<KRStyleClass id=\"blue\" color=\"blue\"/><KRStyleClass id=\"faint\" opacity=\"0.5\"/>"
                                     "</KRContents></KRPage>")),
                                 true, &document);
    const auto page = project->krPages().first();
    const auto sheet = page->styleSheet();
    const auto red = std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QStringLiteral("red")));
    ASSERT_TRUE(sheet && red && red->cssRule());
    // The sheet's style rules, in order (the marker and page rules before them included).
    const auto order = [&] {
        QStringList selectors;
        for (int i = 0; i < sheet->length(); ++i)
            selectors << sheet->item(i)->selectorText();
        return selectors;
    };
    const QStringList opened = order();
    ASSERT_LT(opened.indexOf(QStringLiteral(".red")), opened.indexOf(QStringLiteral(".blue")));
    const auto renamedIn = [](QStringList list, const QString &from, const QString &to) {
        for (QString &selector : list)
            if (selector.startsWith(from))
                selector.replace(0, from.size(), to);
        return list;
    };

    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    red->setKr_id(QStringLiteral("Crimson"));
    undo.endUndoGrouping();
    EXPECT_EQ(order(), renamedIn(opened, QStringLiteral(".red"), QStringLiteral(".crimson")));
    EXPECT_EQ(red->cssRule()->style().getPropertyValue(QStringLiteral("color")), QStringLiteral("red"));
    undo.undo();
    EXPECT_EQ(order(), opened);

    undo.beginUndoGrouping();
    page->deleteObjects({red});
    undo.endUndoGrouping();
    EXPECT_EQ(sheet->length(), opened.size() - 2); // with its widget rule
    undo.undo();
    EXPECT_EQ(order(), opened);
    ASSERT_TRUE(red->cssRule());
    EXPECT_EQ(red->cssRule()->style().getPropertyValue(QStringLiteral("font-size")), QStringLiteral("20px"));
}

// A class renamed: the class attributes in the content of the boxes of its page follow it in the
// rename's undo step, in HTML and in the raw HTML of Markdown, whatever their quoting or case, and
// the name alone changes; text, other attributes and boxes of other pages stay.
TEST(KRStyleClass, ClassAttributesInTheBoxesOfItsPageFollowItsRename)
{
    krRegisterDesignTestClasses();
    static const bool registered = [] {
        KRObjectClass box;
        box.className = QStringLiteral("KRClassBox");
        box.superclassName = QStringLiteral("KRDesignControl");
        box.descriptors = {KRPropertyDescriptor(QStringLiteral("content"), QString(), QString(),
                                                KRAdapterOptionXMLText | KRAdapterOptionHTMLContent | KRAdapterOptionNoDesignDOM),
                           KRPropertyDescriptor(QStringLiteral("styleClass"), QString(), QString(), KRAdapterOptionNoDesignDOM)};
        box.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
        return KRClassRegistry::sharedInstance().registerClass(box).ok();
    }();
    ASSERT_TRUE(registered);
    const QList<std::pair<QString, QString>> contents = {
        {QStringLiteral("html:<p class=big>big</p> <b class=\"x \n BIG y\" title=\"big\"></b>"),
         QStringLiteral("html:<p class=huge>big</p> <b class=\"x \n huge y\" title=\"big\"></b>")},
        {QStringLiteral("markdown:*big* <span class='big'>s</span> [big](big.html)\n\n- <i\tclass=big>i</i>"),
         QStringLiteral("markdown:*big* <span class='huge'>s</span> [big](big.html)\n\n- <i\tclass=huge>i</i>")},
        {QStringLiteral("<i class=\"&#98;ig other\">e</i><u class=bigger>"), QStringLiteral("<i class=\"huge other\">e</i><u class=bigger>")},
    };
    QString boxes;
    for (qsizetype i = 0; i < contents.size(); ++i)
        boxes += QStringLiteral("<KRClassBox id=\"box%1\" styleClass=\"big\">%2</KRClassBox>").arg(i).arg(contents.at(i).first.toHtmlEscaped());
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"p\"><KRContents><KRStyleClass id=\"big\"/>%1</KRContents></KRPage>"
                                                             "<KRPage id=\"q\"><KRContents><KRClassBox id=\"far\">html:&lt;p class=big&gt;"
                                                             "</KRClassBox></KRContents></KRPage>")
                                                  .arg(boxes)),
                                 true, &document);
    ASSERT_TRUE(project);
    const auto page = project->pageForID(QStringLiteral("p"));
    const auto values = [&] {
        QStringList found;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            const auto box = page->objectForID(QStringLiteral("box%1").arg(i));
            found << box->value(QStringLiteral("kr_content")) << box->value(QStringLiteral("kr_styleClass"));
        }
        return found << project->pageForID(QStringLiteral("q"))->objectForID(QStringLiteral("far"))->value(QStringLiteral("kr_content"));
    };
    QStringList before, after;
    for (const auto &[was, becomes] : contents) {
        before << was << QStringLiteral("big");
        after << becomes << QStringLiteral("huge");
    }
    before << QStringLiteral("html:<p class=big>");
    after << QStringLiteral("html:<p class=big>");
    EXPECT_EQ(values(), before);

    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    page->objectForID(QStringLiteral("big"))->setKr_id(QStringLiteral("huge"));
    undo.endUndoGrouping();
    EXPECT_EQ(values(), after);
    EXPECT_EQ(undo.undoCount(), 1);
    undo.undo();
    EXPECT_EQ(values(), before);
}

// jQuery Mobile's elements inside a widget set their own colour and font: right after its
// rule, a class has one that lets them inherit the text properties the class sets, and only
// those, in the widgets of the class (which carry the widget attribute). It follows the
// class's values, its renames, its deletion and the undoing of that.
TEST(KRStyleClass, WidgetRuleFollowsTheTextPropertiesOfTheClass)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(krProjectXML(QStringLiteral(
                                     "<KRPage id=\"p\"><KRContents><KRStyleClass id=\"Big\" fontSize=\"20\" color=\"red\" "
                                     "borderWidth=\"2\"/><KRStyleClass id=\"frame\" borderWidth=\"1\"/></KRContents></KRPage>")),
                                 true, &document);
    const auto page = project->krPages().first();
    const auto sheet = page->styleSheet();
    const auto big = std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QStringLiteral("Big")));
    const auto frame = std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QStringLiteral("frame")));
    ASSERT_TRUE(big && frame && big->cssRule() && frame->cssRule());
    const auto widgetRule = [&](const KRStyleClass &c) -> QString {
        const auto next = sheet->item(sheet->indexOf(c.cssRule().get()) + 1);
        return next && next->selectorText().contains(QLatin1Char('*')) ? next->cssText() : QString();
    };
    EXPECT_EQ(widgetRule(*big), QStringLiteral(".big[data-kr-text] * { color: inherit !important; font-size: inherit !important; }"));
    EXPECT_EQ(widgetRule(*frame), QString()); // no text property, no rule

    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    big->setKr_id(QStringLiteral("Huge"));
    big->setValue(QStringLiteral("kr_color"), QString());
    big->setValue(QStringLiteral("kr_fontFamily"), QStringLiteral("Georgia"));
    frame->setValue(QStringLiteral("kr_textShadow"), QStringLiteral("1px 1px red"));
    undo.endUndoGrouping();
    EXPECT_EQ(widgetRule(*big), QStringLiteral(".huge[data-kr-text] * { font-family: inherit !important; font-size: inherit !important; }"));
    EXPECT_EQ(widgetRule(*frame), QStringLiteral(".frame[data-kr-text] * { text-shadow: inherit !important; }"));

    const int rules = sheet->length();
    undo.beginUndoGrouping();
    page->deleteObjects({big});
    undo.endUndoGrouping();
    EXPECT_EQ(sheet->length(), rules - 2);
    EXPECT_EQ(widgetRule(*frame), QStringLiteral(".frame[data-kr-text] * { text-shadow: inherit !important; }"));
    undo.undo();
    EXPECT_EQ(sheet->length(), rules);
    EXPECT_EQ(widgetRule(*big), QStringLiteral(".huge[data-kr-text] * { font-family: inherit !important; font-size: inherit !important; }"));
    // The edits undone: the first name and values again.
    undo.undo();
    EXPECT_EQ(widgetRule(*big), QStringLiteral(".big[data-kr-text] * { color: inherit !important; font-size: inherit !important; }"));
    EXPECT_EQ(widgetRule(*frame), QString());
    EXPECT_EQ(sheet->length(), rules - 1);
}

TEST(KRProjectResources, ImportRenameDeleteAndSaveThroughTheProject)
{
    auto alerts = std::make_shared<KRScriptedAlertService>();
    auto previous = KRAlertService::setCurrent(alerts);
    std::shared_ptr<KRDocument> document;
    // Two objects name the picture, one in its markup; one only looks as if it did.
    auto project = krOpenProject(
        krProjectXML(QStringLiteral(
            "<KRPage id=\"page1\"><KRContents><KRDesignControl id=\"pic\" backgroundImage=\"./images/logo.png\"/>"
            "<KRDesignControl id=\"other\" backgroundImage=\"old/images/logo.png\"/>"
            "<KRDesignControl id=\"box\"><content>&lt;img src=\"images/logo.png\"&gt;</content></KRDesignControl>"
            "</KRContents></KRPage>")),
        true, &document);
    ASSERT_TRUE(project);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const QString web = project->webFolder()->krwebPath();
    const QString source = KRTest::makeTempDir() + QStringLiteral("/app.js");
    KRTest::writeFile(source, "var a;");

    int resourceChanges = 0;
    auto observation = project->observable().observe(
        QStringLiteral("resources"), [&](const void *, const QString &, const QVariant &, const QVariant &) { ++resourceChanges; });
    alerts->scriptButton(QStringLiteral("Add"));
    undo.beginUndoGrouping();
    ASSERT_TRUE(project->importResource(source, web + QStringLiteral("/app.js")));
    undo.endUndoGrouping();
    EXPECT_EQ(project->javascriptIncludes(), QStringList{QStringLiteral("app.js")});
    EXPECT_EQ(project->projectSettingForKey(QStringLiteral("javascriptIncludes")), QStringLiteral("[\"app.js\"]"));
    project->reloadResources();
    EXPECT_GT(resourceChanges, 0);

    std::shared_ptr<KRProjectResource> resource;
    for (const auto &entry : project->resources())
        if (entry->name() == QLatin1String("app.js"))
            resource = entry;
    ASSERT_TRUE(resource);
    // The rename is an undo step of its own, and the include list that names the old name
    // is not changed but told.
    const qsizetype shown = alerts->shownAlerts().size();
    undo.beginUndoGrouping();
    ASSERT_TRUE(resource->renameResource(QStringLiteral("main.js")));
    undo.endUndoGrouping();
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/main.js")));
    EXPECT_EQ(project->javascriptIncludes(), QStringList{QStringLiteral("app.js")});
    ASSERT_EQ(alerts->shownAlerts().size(), shown + 1);
    EXPECT_EQ(alerts->shownAlerts().last().messageText, QStringLiteral("Some objects still name \u201Capp.js\u201D."));
    EXPECT_TRUE(alerts->shownAlerts().last().informativeText.contains(
        QStringLiteral("These name the old path and are not changed: Project Settings (JavaScript includes).")))
        << alerts->shownAlerts().last().informativeText.toStdString();
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Rename"));
    undo.undo();
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/app.js")));
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/main.js")));
    undo.redo();
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/main.js")));

    // Edited bytes go to disk with the save and leave the cache.
    project->webFolder()->modifiedResourceCache().setContents(QStringLiteral("main.js"), "var b;", QString());
    EXPECT_TRUE(project->modifiedResourceCache().contains(QStringLiteral("main.js")));
    ASSERT_TRUE(document->save());
    EXPECT_EQ(KRTest::readFile(web + QStringLiteral("/main.js")), QByteArray("var b;"));
    EXPECT_TRUE(project->modifiedResourceCache().isEmpty());

    std::shared_ptr<KRProjectResource> renamed;
    for (const auto &entry : project->resources())
        if (entry->name() == QLatin1String("main.js"))
            renamed = entry;
    ASSERT_TRUE(renamed);
    alerts->scriptButton(QStringLiteral("Delete"));
    undo.beginUndoGrouping();
    ASSERT_TRUE(project->deleteResource(renamed));
    undo.endUndoGrouping();
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/main.js")));
    EXPECT_EQ(alerts->pendingAnswerCount(), 0);

    // A folder: what names a file below it is told, once for each object.
    KRTest::writeFile(web + QStringLiteral("/images/logo.png"), "png");
    project->reloadResources();
    std::shared_ptr<KRProjectResource> images;
    for (const auto &entry : project->resources())
        if (entry->name() == QLatin1String("images"))
            images = entry;
    ASSERT_TRUE(images);
    undo.beginUndoGrouping();
    ASSERT_TRUE(images->renameResource(QStringLiteral("pictures")));
    undo.endUndoGrouping();
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/pictures/logo.png")));
    EXPECT_EQ(alerts->shownAlerts().last().messageText, QStringLiteral("Some objects still name \u201Cimages\u201D."));
    EXPECT_TRUE(alerts->shownAlerts().last().informativeText.contains(
        QStringLiteral("not changed: pic on the page \u201Cpage1\u201D, box on the page \u201Cpage1\u201D.")))
        << alerts->shownAlerts().last().informativeText.toStdString();
    undo.undo();
    EXPECT_TRUE(QFileInfo::exists(web + QStringLiteral("/images/logo.png")));
    EXPECT_FALSE(QFileInfo::exists(web + QStringLiteral("/pictures")));
    KRAlertService::setCurrent(previous);
}

TEST(KRPageDocument, BaseElementFollowsTheFirstSaveOfAnUntitledProject)
{
    krRegisterDesignTestClasses();
    auto document = KRDocument::makeUntitled();
    ASSERT_TRUE(document);
    auto project = KRProject::create(document.value(), true);
    ASSERT_TRUE(project);
    const auto page = project.value()->krPages().first();
    const auto base = [&] { return page->headElement()->firstElementByTagName(QStringLiteral("base"))->getAttribute(QStringLiteral("href")); };
    const QString before = base();
    const QString package = KRTest::makeTempDir() + QStringLiteral("/Saved.krproj");
    ASSERT_TRUE(document.value()->saveToPackage(package));
    EXPECT_NE(base(), before);
    EXPECT_TRUE(base().startsWith(QFileInfo(package).absoluteFilePath())) << base().toStdString();
    EXPECT_TRUE(base().endsWith(page->kr_id() + QStringLiteral(".html")));
    EXPECT_EQ(page->headElement()->getElementsByTagName(QStringLiteral("base")).size(), 1u);
}

// Opens a package that has project.xml but no web folder.
std::shared_ptr<KRProject> openWithoutWebFolder(const QByteArray &xml, std::shared_ptr<KRDocument> &document)
{
    krRegisterDesignTestClasses();
    const QString package = KRTest::makeTempDir() + QStringLiteral("/Legacy.krproj");
    KRTest::writeFile(package + QStringLiteral("/project.xml"), xml);
    auto opened = KRDocument::openPackage(package);
    if (!opened)
        return nullptr;
    document = opened.value();
    auto project = KRProject::create(document, true);
    return project ? project.value() : nullptr;
}

// A legacy theme leaves the file only once its style sheet is written; a user's own style
// sheet of that name is never overwritten; settings and pages nested in the themes element
// survive the conversion and the save.
TEST(KRProjectSettings, LegacyThemesBecomeStyleSheetsAndLeaveTheFileOnlyOnceWritten)
{
    const QByteArray xml = krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>"))
                               .replace("</KRProjectDocument>",
                                        "<KRThemes><KRProjectTheme name=\"mytheme\">.ui-bar-a { color: red; }</KRProjectTheme>"
                                        "<KRProjectTheme name=\"../escape\">x</KRProjectTheme>"
                                        "<KRProjectTheme name=\"own\">.legacy{}</KRProjectTheme>"
                                        "<KRProjectTheme name=\"again\">.same{}</KRProjectTheme>"
                                        "</KRThemes></KRProjectDocument>");
    const auto themesLeft = [](const std::shared_ptr<KRDocument> &document) {
        QStringList names;
        for (const KRXMLNode &theme : document->xmlDocument().rootElement().nodesForXPath(QStringLiteral("//KRProjectTheme")))
            names << theme.attribute(QStringLiteral("name"));
        return names;
    };

    // A package without "kr-web" gets the folder; a name leading out of it stays in the file.
    std::shared_ptr<KRDocument> bare;
    ASSERT_TRUE(openWithoutWebFolder(xml, bare));
    const QString bareWeb = bare->fileURL() + QStringLiteral("/kr-web");
    EXPECT_EQ(KRTest::readFile(bareWeb + QStringLiteral("/mytheme.css")), QByteArray(".ui-bar-a { color: red; }"));
    EXPECT_EQ(KRTest::readFile(bareWeb + QStringLiteral("/own.css")), QByteArray(".legacy{}"));
    EXPECT_FALSE(QFile::exists(QDir(bareWeb).absoluteFilePath(QStringLiteral("../escape.css"))));
    EXPECT_EQ(themesLeft(bare), QStringList{QStringLiteral("../escape")});

    // The user's own style sheet of a theme's name is kept, and so is the theme; the same text
    // (written by an earlier opening that was not saved) counts as written.
    std::shared_ptr<KRDocument> mine;
    const QString package = KRTest::makeTempDir() + QStringLiteral("/Mine.krproj");
    KRTest::writeFile(package + QStringLiteral("/kr-web/own.css"), "/* mine */");
    KRTest::writeFile(package + QStringLiteral("/kr-web/again.css"), ".same{}");
    KRTest::writeFile(package + QStringLiteral("/project.xml"), xml);
    mine = KRDocument::openPackage(package).value();
    ASSERT_TRUE(KRProject::create(mine, true));
    EXPECT_EQ(KRTest::readFile(package + QStringLiteral("/kr-web/own.css")), QByteArray("/* mine */"));
    EXPECT_EQ(themesLeft(mine), (QStringList{QStringLiteral("../escape"), QStringLiteral("own")}));
    ASSERT_TRUE(mine->save().ok());
    EXPECT_TRUE(KRTest::readFile(package + QStringLiteral("/project.xml")).contains(".legacy{}"));

    // Settings and pages inside the themes element survive the conversion and the save.
    const QByteArray nested = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KRProjectDocument><KRThemes>"
                              "<KRProjectTheme name=\"t\">.t{}</KRProjectTheme><KRProject showGrid=\"true\"/>"
                              "<KRPages><KRPage id=\"page1\"/></KRPages></KRThemes></KRProjectDocument>\n";
    std::shared_ptr<KRDocument> inner;
    ASSERT_TRUE(krOpenProject(nested, true, &inner));
    ASSERT_TRUE(inner->save().ok());
    EXPECT_EQ(KRTest::readFile(inner->fileURL() + QStringLiteral("/kr-web/t.css")), QByteArray(".t{}"));
    std::shared_ptr<KRDocument> reopened;
    const auto again = krOpenProject(KRTest::readFile(inner->fileURL() + QStringLiteral("/project.xml")), true, &reopened);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->showGrid());
    EXPECT_TRUE(again->pageForID(QStringLiteral("page1")));
    EXPECT_TRUE(themesLeft(reopened).isEmpty());
}

// Undo puts settings back exactly: one the file did not have leaves it again, and switching
// the design target or auto-adjusting back restores every per-device value.
TEST(KRProjectSettings, UndoRestoresAbsentSettingsAndPerDeviceValues)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents>"
                                    "<KRTestControl id=\"a\" top='{\"iPhone\":\"10\",\"iPad\":\"20\"}' left='{\"iPhone\":\"1\"}'/>"
                                    "</KRContents></KRPage>"),
                     QStringLiteral("JQMVersion=\"1.4\" autoAdjustObjects=\"true\"")),
        true, &document);
    ASSERT_TRUE(project);
    KRUndoManager &undo = document->undoManager();
    undo.setGroupsByEvent(false);
    const auto step = [&](const std::function<void()> &change) {
        undo.beginUndoGrouping();
        change();
        undo.endUndoGrouping();
    };
    const KRXMLNode settings = document->xmlDocument().rootElement().firstElementForXPath(QStringLiteral("//KRProject"));
    step([&] { project->setStartPage(QStringLiteral("page1")); });
    step([&] { project->setShowGrid(true); });
    step([&] { project->setJavascriptIncludes({QStringLiteral("a.js")}); });
    undo.undo();
    undo.undo();
    undo.undo();
    for (const char *key : {"startPage", "showGrid", "javascriptIncludes"})
        EXPECT_FALSE(settings.hasAttribute(QLatin1String(key))) << key;
    EXPECT_TRUE(project->javascriptIncludes().isEmpty());
    undo.redo();
    EXPECT_EQ(project->startPage(), QStringLiteral("page1"));

    const auto page = project->krPages().first();
    const auto a = page->objectForID(QStringLiteral("a"));
    const KRXMLNode element = a->xmlElement();
    const QString top = element.attribute(QStringLiteral("top")), left = element.attribute(QStringLiteral("left"));
    step([&] { project->setDesignTarget(QStringLiteral("iPad")); });
    EXPECT_EQ(a->value(QStringLiteral("kr_top")), QStringLiteral("20"));
    EXPECT_EQ(a->value(QStringLiteral("kr_left")), QStringLiteral("1"));
    undo.undo();
    EXPECT_FALSE(settings.hasAttribute(QStringLiteral("designTarget")));
    EXPECT_EQ(element.attribute(QStringLiteral("top")), top);
    EXPECT_EQ(element.attribute(QStringLiteral("left")), left);
    EXPECT_EQ(a->value(QStringLiteral("kr_top")), QStringLiteral("10"));
    undo.redo();
    EXPECT_EQ(a->value(QStringLiteral("kr_top")), QStringLiteral("20"));

    step([&] { project->setAutoAdjustObjects(false); });
    EXPECT_EQ(element.attribute(QStringLiteral("top")), QStringLiteral("10"));
    undo.undo();
    EXPECT_TRUE(project->autoAdjustObjects());
    EXPECT_EQ(element.attribute(QStringLiteral("top")), top);
    EXPECT_EQ(a->value(QStringLiteral("kr_top")), QStringLiteral("20")); // the iPad's value again
}

// Only jQuery Mobile 1.4 is shipped. A project that names 1.3, or no version (as files written
// before 1.4 was shipped do), is designed and built with 1.4, says so, and keeps what its file
// names through a save until the user chooses a version.
TEST(KRProjectSettings, ProjectsNamingAnUnshippedVersionUseTheShippedLibraryAndKeepTheirFile)
{
    auto alerts = std::make_shared<KRScriptedAlertService>();
    auto previous = KRAlertService::setCurrent(alerts);
    for (const QString &settings : {QStringLiteral("JQMVersion=\"1.3\""), QStringLiteral("designTarget=\"iPhone\"")}) {
        SCOPED_TRACE(settings.toStdString());
        std::shared_ptr<KRDocument> document;
        auto project = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>"), settings), true, &document);
        ASSERT_TRUE(project);
        EXPECT_EQ(project->JQMVersion(), QStringLiteral("1.3"));
        const QString notice = project->unshippedJQMVersionNotice();
        EXPECT_TRUE(notice.contains(QLatin1String("1.3"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QLatin1String("jQuery Mobile 1.4"))) << notice.toStdString();
        const QHash<QString, QString> urls = project->jqmURLs();
        EXPECT_EQ(urls.size(), 17);
        for (auto it = urls.cbegin(); it != urls.cend(); ++it) {
            EXPECT_FALSE(it.value().contains(QLatin1String("1.3"))) << it.key().toStdString() << " " << it.value().toStdString();
            EXPECT_TRUE(it.value().contains(QLatin1String("1.4.0"))) << it.key().toStdString() << " " << it.value().toStdString();
        }
        // The design page links the shipped files, icons included.
        const QString head = project->krPages().first()->headElement()->outerHTML();
        EXPECT_TRUE(head.contains(QLatin1String("/__kr_bundle/jquery.mobile-1.4.0/jquery.mobile.structure-1.4.0.min.css")));
        EXPECT_TRUE(head.contains(QLatin1String("/__kr_bundle/jquery.mobile-1.4.0/jquery.mobile.icons-1.4.0.min.css")));
        EXPECT_FALSE(head.contains(QLatin1String("1.3.1")));

        // A save writes back what the file named.
        project->setSnapGrid(5);
        ASSERT_TRUE(document->save().ok());
        const QString saved = QString::fromUtf8(KRTest::readFile(document->fileURL() + QStringLiteral("/project.xml")));
        const bool named = settings.contains(QLatin1String("JQMVersion"));
        EXPECT_EQ(saved.contains(QLatin1String("JQMVersion=\"1.3\"")), named) << saved.toStdString();
        EXPECT_EQ(saved.contains(QLatin1String("JQMVersion")), named) << saved.toStdString();

        // Choosing the shipped version changes the file and nothing else needs telling.
        project->setJQMVersion(QStringLiteral("1.4"));
        EXPECT_EQ(project->JQMVersion(), QStringLiteral("1.4"));
        EXPECT_TRUE(project->unshippedJQMVersionNotice().isNull());
    }
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());

    // A version from the file is repeated only when it is a plain version number.
    auto odd = krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"page1\"/>"), QStringLiteral("JQMVersion=\"&lt;b&gt;9\"")));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->unshippedJQMVersionNotice().contains(QLatin1Char('<')));
    EXPECT_FALSE(odd->unshippedJQMVersionNotice().isEmpty());
    KRAlertService::setCurrent(previous);
}

// A file from anyone: ids that are no identifiers, reserved words, ids taken many times over,
// page ids that would be file names outside the output folder and style-class ids that are no
// CSS. Each gets a free id in the file, the user is told, and nothing is lost.
TEST(KRPageObjects, HostileAndRepeatedIdsAreRenamedOnLoadAndReported)
{
    QString copies;
    for (int i = 0; i < 1001; ++i)
        copies += QStringLiteral("<KRDesignControl id=\"x\" top=\"%1\"/>").arg(i);
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral("<KRPage id=\"../../x\"><KRContents>"
                                    "<KRDesignControl id=\"a b\" top=\"1\"/><KRDesignControl id=\"for\" top=\"2\"/>"
                                    "<KRDesignControl top=\"3\"/><KRDesignControl id=\"page1\" top=\"4\"/>"
                                    "<KRStyleClass id=\"x}\" color=\"red\"/><KRStyleClass id=\"&quot;\"/>"
                                    "<KRStyleClass id=\"$s\" color=\"blue\"/>"
                                    "<KRFunction id=\"f-1\">go()</KRFunction>%1</KRContents></KRPage>"
                                    "<KRPage id=\"dup\"/><KRPage id=\"dup\"/><KRPage/>")
                         .arg(copies)),
        true, &document);
    ASSERT_TRUE(project);
    QStringList pageIDs;
    for (const auto &page : project->krPages())
        pageIDs << page->kr_id() << page->xmlElement().attribute(QStringLiteral("id"));
    EXPECT_EQ(pageIDs, (QStringList{QStringLiteral("page1"), QStringLiteral("page1"), QStringLiteral("dup"),
                                    QStringLiteral("dup"), QStringLiteral("dup2"), QStringLiteral("dup2"),
                                    QStringLiteral("page2"), QStringLiteral("page2")}));
    const auto page = project->krPages().first();
    const auto top = [&](const char *id) {
        const auto object = page->objectForID(QString::fromLatin1(id));
        return object ? object->xmlElement().attribute(QStringLiteral("top")) : QStringLiteral("(none)");
    };
    // Invalid ids take the class's base; the object named like its page counts as taken.
    EXPECT_EQ(top("control1"), QStringLiteral("1"));
    EXPECT_EQ(top("control2"), QStringLiteral("2"));
    EXPECT_EQ(top("control3"), QStringLiteral("3"));
    EXPECT_EQ(top("page12"), QStringLiteral("4"));
    EXPECT_TRUE(page->objectForID(QStringLiteral("function1")));
    // Every one of the copies is kept under its own id, in file order.
    EXPECT_EQ(top("x"), QStringLiteral("0"));
    EXPECT_EQ(top("x1001"), QStringLiteral("1000"));
    EXPECT_EQ(page->kr_objects().size(), 4 + 3 + 1 + 1001);
    const auto all = page->allObjects();
    EXPECT_EQ(all.size(), page->kr_objects().size() + 1);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto &a, const auto &b) { return a->kr_id() < b->kr_id(); }));

    // Style classes: only CSS class names stay; each has its rule and takes values.
    auto styleClass = [&](const char *id) { return std::dynamic_pointer_cast<KRStyleClass>(page->objectForID(QString::fromLatin1(id))); };
    ASSERT_TRUE(styleClass("styleClass1") && styleClass("styleClass1")->cssRule());
    EXPECT_EQ(styleClass("styleClass1")->cssRule()->style().getPropertyValue(QStringLiteral("color")), QStringLiteral("red"));
    ASSERT_TRUE(styleClass("styleClass3") && styleClass("styleClass3")->cssRule());
    EXPECT_EQ(styleClass("styleClass3")->cssRule()->selectorText(), QStringLiteral(".styleclass3"));

    // One warning per rename (4 objects, 3 style classes, 1 function, 1000 copies, 3 pages).
    EXPECT_EQ(page->loadWarnings().size(), 4 + 3 + 1 + 1000);
    const QStringList warnings = project->loadWarnings();
    EXPECT_EQ(warnings.size(), 3 + page->loadWarnings().size());
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("'../../x' is no valid page id; this page is now 'page1'")))
        << warnings.first().toStdString();
    const KRError shown = project->loadWarningsError();
    EXPECT_TRUE(shown);
    EXPECT_EQ(shown.userInfo().value(QStringLiteral("warnings")).toStringList(), warnings);

    // Saved, the file carries the new ids and opens without a warning.
    const QString copy = KRTest::makeTempDir(QStringLiteral("renamed")) + QStringLiteral("/Copy.krproj");
    ASSERT_TRUE(document->saveToPackage(copy).ok());
    auto reopened = krOpenProject(KRTest::readFile(copy + QStringLiteral("/project.xml")));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->loadWarnings(), QStringList());
    EXPECT_FALSE(reopened->loadWarningsError());

    // Renamed later to an id that is no class name: the values stay in the file.
    const auto renamed = styleClass("styleClass3");
    renamed->setKr_id(QStringLiteral("$odd"));
    renamed->setValue(QStringLiteral("kr_color"), QStringLiteral("green"));
    EXPECT_EQ(styleClass("$odd"), renamed);
    EXPECT_EQ(renamed->xmlElement().attribute(QStringLiteral("color")), QStringLiteral("green"));
}

// A function's parameter list goes into the generated script as it stands, so one that is
// no list of identifiers would run as code when the script loads, not when the event comes.
// Loading gives such a function the event's own parameters and tells the user; a list set
// later is never pasted into the script unless it is sound.
TEST(KRPageObjects, ParameterListsThatAreNoIdentifiersAreReplacedOnLoad)
{
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(
        krProjectXML(QStringLiteral(
            "<KRPage id=\"page1\"><KRContents>"
            "<KRFunction id=\"none\">go()</KRFunction>"
            "<KRFunction id=\"empty\" arguments=\"\">go()</KRFunction>"
            "<KRFunction id=\"two\" arguments=\" a ,&#9;b\">go()</KRFunction>"
            "<KRFunction id=\"call\" arguments=\"e = alert(document.cookie)\">go()</KRFunction>"
            "<KRFunction id=\"escape\" arguments=\"e) {}; steal(); (function(x\">go()</KRFunction>"
            "<KRFunction id=\"serve\" serverFunction=\"Yes\" arguments=\"request,&#10;response\">go()</KRFunction>"
            "<KRFunction id=\"reserved\" arguments=\"event, this\">go()</KRFunction>"
            "<KRFunction id=\"trailing\" arguments=\"a,\">go()</KRFunction>"
            "</KRContents></KRPage>")),
        true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    const auto function = [&](const char *id) {
        return std::dynamic_pointer_cast<KRFunction>(page->objectForID(QString::fromLatin1(id)));
    };
    const auto arguments = [&](const char *id) {
        const auto f = function(id);
        return f ? f->kr_arguments() + QLatin1Char('|') + f->xmlElement().attribute(QStringLiteral("arguments"))
                 : QStringLiteral("(none)");
    };
    EXPECT_EQ(arguments("none"), QStringLiteral("|"));
    EXPECT_EQ(arguments("empty"), QStringLiteral("|"));
    EXPECT_EQ(arguments("two"), QStringLiteral(" a ,\tb| a ,\tb"));
    EXPECT_EQ(arguments("call"), QStringLiteral("event|event"));
    EXPECT_EQ(arguments("escape"), QStringLiteral("event|event"));
    EXPECT_EQ(arguments("serve"), QStringLiteral("request, response|request, response"));
    EXPECT_EQ(arguments("reserved"), QStringLiteral("event|event"));
    EXPECT_EQ(arguments("trailing"), QStringLiteral("event|event"));
    const QStringList warnings = page->loadWarnings();
    ASSERT_EQ(warnings.size(), 5) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.at(0).contains(QStringLiteral("'e = alert(document.cookie)' is no valid parameter list; "
                                                       "the function 'call' now takes (event)")))
        << warnings.at(0).toStdString();

    ASSERT_TRUE(function("two"));
    EXPECT_TRUE(function("two")->functionSource().contains(QStringLiteral("= function( a ,\tb) {")));
    function("two")->setKr_arguments(QStringLiteral("x) {}; steal(); (function(y"));
    EXPECT_TRUE(function("two")->functionSource().startsWith(QStringLiteral("application._pages.page1._events.two = function(event) {\n")))
        << function("two")->functionSource().toStdString();
}

namespace {

// A control that names a function (an event) and style classes, and holds items naming
// handlers, as the id sweep needs.
void registerNamingControl()
{
    krRegisterDesignTestClasses();
    KRClassRegistry &registry = KRClassRegistry::sharedInstance();
    if (registry.classNamed(QStringLiteral("KRNamingControl")))
        return;
    KRObjectClass c;
    c.className = QStringLiteral("KRNamingControl");
    c.superclassName = QStringLiteral("KRObject");
    c.idBase = QStringLiteral("naming");
    c.descriptors = {KRPropertyDescriptor(QStringLiteral("top"), QString(), QStringLiteral("top"), KRAdapterOptionCSSPixels),
                     KRPropertyDescriptor(QStringLiteral("styleClass"), QString(), QString(), 0),
                     KRPropertyDescriptor(QStringLiteral("onTimeout"), QString(), QString(),
                                          KRAdapterOptionEvent | KRAdapterOptionFunctionReference),
                     KRPropertyDescriptor(QStringLiteral("items"), QString(), QString(),
                                          KRAdapterOptionXMLText | KRAdapterOptionJSONValue),
                     KRPropertyDescriptor(QStringLiteral("buttons"), QString(), QString(), KRAdapterOptionJSONValue)};
    c.factory = [](const KRObjectInit &init) { return std::make_shared<KRDesignControl>(init); };
    registry.registerClass(c);
}

// Every object and page of the project, as "page/id" ("page" for the page itself), with
// what validateKr_id says of the id it has.
QStringList refusedIDsOf(const KRProject &project)
{
    QStringList refused;
    for (const auto &page : project.krPages()) {
        for (const auto &object : page->allObjects()) {
            if (const KRResult<void> ok = object->validateKr_id(object->kr_id()); !ok)
                refused << page->kr_id() + QLatin1Char('/') + object->kr_id() + QStringLiteral(": ") + ok.error().message();
        }
    }
    return refused;
}

} // namespace

// One rule for each kind of id (page, control, function, style class), whichever way the id
// comes in: typed (the inspector's id row and the outline's page rename both ask
// validateKr_id), pasted, or read from a file Open must change. What typing refuses, paste and
// Open replace; what Open leaves, typing accepts; what typing accepts, Open keeps.
TEST(KRPageObjects, OneIdRuleWhereverAnIdComesIn)
{
    registerNamingControl();
    const QString contents = QStringLiteral(
        "<KRNamingControl id=\"ctl\" top=\"1\"/><KRFunction id=\"fn\">x</KRFunction><KRStyleClass id=\"big\"/>");
    struct Row
    {
        const char *className;
        const char *id;
    };
    // The page is "home"; another page is "home_x", with an object "y"; "other" has nothing.
    const Row refused[] = {
        {"KRNamingControl", "constructor"}, {"KRNamingControl", "_load"}, {"KRNamingControl", "form"},
        {"KRNamingControl", "onLoad"},      {"KRNamingControl", "toString"}, {"KRNamingControl", "__proto__"},
        {"KRNamingControl", "home"},        {"KRNamingControl", "x_y"},    {"KRFunction", "__proto__"},
        {"KRFunction", "home"},             {"KRFunction", "x"},           {"KRStyleClass", "$big"},
        {"KRStyleClass", "__proto__"},      {"KRStyleClass", "home"},      {"KRStyleClass", "x"},
        {"KRPage", "__proto__"},            {"KRPage", "_form_home"},      {"KRPage", "ctl"},
        {"KRPage", "home_ctl"},             {"KRPage", "home_x_y"},
    };
    const auto projectWith = [&](const QString &more, const QString &pageElement = QString()) {
        return krOpenProject(krProjectXML(QStringLiteral("<KRPage id=\"home\"><KRContents>%1%2</KRContents></KRPage>"
                                                         "<KRPage id=\"home_x\"><KRContents><KRNamingControl id=\"y\"/>"
                                                         "</KRContents></KRPage>"
                                                         "<KRPage id=\"other\"><KRContents/></KRPage>%3")
                                              .arg(contents, more, pageElement)));
    };
    for (const Row &row : refused) {
        const QString className = QString::fromLatin1(row.className);
        const QString id = QString::fromLatin1(row.id);
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(className, id).toStdString());
        const bool page = className == QLatin1String("KRPage");
        // Typed.
        {
            const auto project = projectWith(QString());
            ASSERT_TRUE(project);
            const auto home = project->pageForID(QStringLiteral("home"));
            std::shared_ptr<KRObject> target = home;
            if (page && id != QLatin1String("ctl"))
                target = project->pageForID(QStringLiteral("other"));
            else if (className == QLatin1String("KRNamingControl"))
                target = home->objectForID(QStringLiteral("ctl"));
            else if (className == QLatin1String("KRFunction"))
                target = home->objectForID(QStringLiteral("fn"));
            else if (className == QLatin1String("KRStyleClass"))
                target = home->objectForID(QStringLiteral("big"));
            const KRResult<void> typed = target->validateKr_id(id);
            EXPECT_FALSE(typed.ok());
            if (!typed.ok())
                EXPECT_FALSE(typed.error().message().isEmpty());
            // Pasted (pages are not pasted): the copy gets an id the rule accepts.
            if (!page) {
                KRPasteboard::generalPasteboard().setString(
                    KRObjectPboardType, QStringLiteral("<objects><%1 id=\"%2\"/></objects>").arg(className, id));
                const auto pasted = home->pasteObjects();
                ASSERT_EQ(pasted.size(), 1);
                EXPECT_NE(pasted.first()->kr_id(), id);
                EXPECT_TRUE(pasted.first()->validateKr_id(pasted.first()->kr_id()).ok());
            }
        }
        // Opened: renamed, told with the page and the old id, and nothing left that typing refuses.
        const auto project = page ? projectWith(QString(), QStringLiteral("<KRPage id=\"%1\"><KRContents><KRNamingControl "
                                                                          "id=\"ctl\"/></KRContents></KRPage>").arg(id))
                                  : projectWith(QStringLiteral("<%1 id=\"%2\"/>").arg(className, id));
        ASSERT_TRUE(project);
        const QString told = project->loadChanges().join(QLatin1Char('\n'));
        EXPECT_TRUE(told.contains(id)) << told.toStdString();
        EXPECT_EQ(refusedIDsOf(*project), QStringList());
    }

    // A page whose id is all "_": there one object's element id may be one the build adds inside
    // another's ("___c_inp" is the object "_c_inp"'s and the field's of the object "c"). Typed
    // either way round, or a page taking such an id, refused; pasted and opened, renamed.
    {
        const auto project = krOpenProject(krProjectXML(QStringLiteral(
            "<KRPage id=\"_\"><KRContents><KRNamingControl id=\"c\"/><KRNamingControl id=\"d\"/></KRContents></KRPage>"
            "<KRPage id=\"p\"><KRContents><KRNamingControl id=\"e\"/><KRNamingControl id=\"_e_inp\"/></KRContents></KRPage>")));
        ASSERT_TRUE(project);
        const auto under = project->pageForID(QStringLiteral("_"));
        const auto c = under->objectForID(QStringLiteral("c"));
        const auto d = under->objectForID(QStringLiteral("d"));
        EXPECT_FALSE(d->validateKr_id(QStringLiteral("_c_inp")).ok());
        EXPECT_TRUE(c->validateKr_id(QStringLiteral("_c_inp")).ok()); // "c" itself gives the id up
        d->setKr_id(QStringLiteral("_q_nb"));
        EXPECT_FALSE(c->validateKr_id(QStringLiteral("q")).ok());
        EXPECT_FALSE(project->pageForID(QStringLiteral("p"))->validateKr_id(QStringLiteral("__")).ok());
        EXPECT_TRUE(project->pageForID(QStringLiteral("p"))->validateKr_id(QStringLiteral("p2")).ok());
        for (const char *id : {"_c_inp", "q"}) {
            KRPasteboard::generalPasteboard().setString(
                KRObjectPboardType, QStringLiteral("<objects><KRNamingControl id=\"%1\"/></objects>").arg(QLatin1String(id)));
            const auto pasted = under->pasteObjects();
            ASSERT_EQ(pasted.size(), 1);
            EXPECT_NE(pasted.first()->kr_id(), QLatin1String(id));
        }
        EXPECT_EQ(refusedIDsOf(*project), QStringList());
        const auto opened = krOpenProject(krProjectXML(QStringLiteral(
            "<KRPage id=\"__\"><KRContents><KRNamingControl id=\"_c_inp\"/><KRNamingControl id=\"c\"/></KRContents></KRPage>")));
        ASSERT_TRUE(opened);
        const QString told = opened->loadChanges().join(QLatin1Char('\n'));
        EXPECT_TRUE(told.contains(QStringLiteral("'_c_inp'"))) << told.toStdString();
        EXPECT_EQ(refusedIDsOf(*opened), QStringList());
    }

    // Case: a style class may not take another's name in another case where it is typed or
    // pasted; a file holding both keeps them, and a rename moves only the names that spell it.
    {
        const auto project = projectWith(QStringLiteral("<KRStyleClass id=\"Big\"/><KRNamingControl id=\"a\" styleClass=\"big\"/>"
                                                        "<KRNamingControl id=\"b\" styleClass=\"Big\"/>"));
        ASSERT_TRUE(project);
        EXPECT_EQ(project->loadChanges(), QStringList());
        const auto home = project->pageForID(QStringLiteral("home"));
        EXPECT_TRUE(home->objectForID(QStringLiteral("fn"))->validateKr_id(QStringLiteral("BIG")).ok());
        EXPECT_TRUE(home->objectForID(QStringLiteral("ctl"))->validateKr_id(QStringLiteral("BIG")).ok());
        const auto big = home->objectForID(QStringLiteral("big"));
        home->objectForID(QStringLiteral("Big"))->setKr_id(QStringLiteral("huge"));
        EXPECT_EQ(home->objectForID(QStringLiteral("a"))->value(QStringLiteral("kr_styleClass")), QStringLiteral("big"));
        EXPECT_EQ(home->objectForID(QStringLiteral("b"))->value(QStringLiteral("kr_styleClass")), QStringLiteral("huge"));
        EXPECT_FALSE(big->validateKr_id(QStringLiteral("Huge")).ok());
        KRPasteboard::generalPasteboard().setString(KRObjectPboardType, QStringLiteral("<objects><KRStyleClass id=\"BIG\"/></objects>"));
        const auto pasted = home->pasteObjects();
        ASSERT_EQ(pasted.size(), 1);
        EXPECT_NE(pasted.first()->kr_id().toLower(), QStringLiteral("big"));
    }

    // Open's renames carry what names the object: the page's and the timer's events, the
    // handlers of the items (a list's, kept as the element's text, and a bar's, in an
    // attribute) follow the function, keeping the items as they were but for the handler; the
    // class lists follow the class. Open tells of the renames only: a title, a label or a
    // script that has the word names no function.
    {
        std::shared_ptr<KRDocument> document;
        const auto project = krOpenProject(
            krProjectXML(QStringLiteral(
                "<KRPage id=\"tick\" onLoad=\"tick\" title=\"tick\"><KRContents><KRFunction id=\"tick\">tick();</KRFunction>"
                "<KRStyleClass id=\"$big\"/><KRNamingControl id=\"t\" onTimeout=\"tick\" styleClass=\"a $big\" "
                "buttons=\"[{&quot;z&quot;:1,&quot;onClick&quot;:&quot;tick&quot;,&quot;label&quot;:&quot;tick&quot;}]\">"
                "[{\"label\": \"tick\", \"onClick\": \"tick\", \"a\": [1]}, {\"onClick\": \"tock\"}]</KRNamingControl>"
                "</KRContents></KRPage>")),
            true, &document);
        ASSERT_TRUE(project);
        const auto page = project->pageForID(QStringLiteral("tick"));
        EXPECT_TRUE(page->objectForID(QStringLiteral("tick2")));
        const auto timer = page->objectForID(QStringLiteral("t"));
        EXPECT_EQ(timer->value(QStringLiteral("kr_onTimeout")), QStringLiteral("tick2"));
        EXPECT_EQ(page->value(QStringLiteral("kr_onLoad")), QStringLiteral("tick2"));
        EXPECT_EQ(timer->value(QStringLiteral("kr_styleClass")), QStringLiteral("a styleClass1"));
        EXPECT_EQ(timer->value(QStringLiteral("kr_items")),
                  QStringLiteral("[{\"label\":\"tick\",\"onClick\":\"tick2\",\"a\":[1]},{\"onClick\":\"tock\"}]"));
        EXPECT_EQ(timer->value(QStringLiteral("kr_buttons")), QStringLiteral("[{\"z\":1,\"onClick\":\"tick2\",\"label\":\"tick\"}]"));
        EXPECT_EQ(page->value(QStringLiteral("kr_title")), QStringLiteral("tick"));
        const QStringList changes = project->loadChanges();
        EXPECT_EQ(changes.size(), 2) << changes.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(changes.join(QLatin1Char('\n')).contains(QStringLiteral("still names"))) << changes.join(QLatin1Char('\n')).toStdString();
        // Ids typing accepts are kept by the next Open.
        page->objectForID(QStringLiteral("tick2"))->setKr_id(QStringLiteral("_tick"));
        timer->setKr_id(QStringLiteral("$t"));
        page->objectForID(QStringLiteral("styleClass1"))->setKr_id(QStringLiteral("_big"));
        const QString copy = KRTest::makeTempDir(QStringLiteral("idrule")) + QStringLiteral("/Copy.krproj");
        ASSERT_TRUE(document->saveToPackage(copy).ok());
        const auto reopened = krOpenProject(KRTest::readFile(copy + QStringLiteral("/project.xml")));
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->loadChanges(), QStringList());
        EXPECT_TRUE(reopened->pageForID(QStringLiteral("tick"))->objectForID(QStringLiteral("_tick")));
    }

    // A parameter list: what the inspector's row accepts, Open keeps and the build uses as typed.
    for (const char *list : {"", "event", "a, b", " a ,  b ", "amount = 0, ...rest", "{a, b}", "...args", "a b", "new"}) {
        const QString arguments = QString::fromLatin1(list);
        const auto project = krOpenProject(krProjectXML(
            QStringLiteral("<KRPage id=\"p\"><KRContents><KRFunction id=\"f\" arguments=\"%1\">x</KRFunction></KRContents></KRPage>")
                .arg(arguments)));
        ASSERT_TRUE(project);
        const auto function = std::dynamic_pointer_cast<KRFunction>(project->krPages().first()->objectForID(QStringLiteral("f")));
        const bool typed = KRFunction::validateArgumentList(arguments).ok();
        EXPECT_EQ(function->kr_arguments() == arguments, typed) << list;
        EXPECT_EQ(function->functionSource().contains(QStringLiteral("function(%1)").arg(arguments)), typed) << list;
    }
}

// The names an object may not take because the runtime's page answers for them are those
// resources/runtime/KRObjects.js gives a page: the two lists cannot drift apart.
TEST(KRPageObjects, RuntimePageMembersCoverTheRuntime)
{
    krRegisterDesignTestClasses();
    QFile file(QStringLiteral(KR_SOURCE_DIR "/resources/runtime/KRObjects.js"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    QStringList defined;
    for (const auto &match : QRegularExpression(QStringLiteral("KRPage\\.prototype\\.([A-Za-z_$][\\w$]*)\\s*=")).globalMatch(script))
        defined << match.captured(1);
    const QRegularExpressionMatch constructor =
        QRegularExpression(QStringLiteral("function KRPage\\(id\\) \\{(.*?)\\n    \\}"), QRegularExpression::DotMatchesEverythingOption)
            .match(script);
    ASSERT_TRUE(constructor.hasMatch());
    for (const auto &match : QRegularExpression(QStringLiteral("this\\.([A-Za-z_$][\\w$]*)\\s*=")).globalMatch(constructor.captured(1)))
        defined << match.captured(1);
    const QRegularExpressionMatch kept =
        QRegularExpression(QStringLiteral("var pageMembers = \\{(.*?)\\}"), QRegularExpression::DotMatchesEverythingOption).match(script);
    ASSERT_TRUE(kept.hasMatch());
    for (const auto &match : QRegularExpression(QStringLiteral("([A-Za-z_$][\\w$]*)\\s*:")).globalMatch(kept.captured(1)))
        defined << match.captured(1);
    EXPECT_GT(defined.size(), 15);
    const QSet<QString> &members = KRObject::runtimePageMembers();
    for (const QString &name : defined)
        EXPECT_TRUE(members.contains(name)) << name.toStdString();
    for (const char *name : {"onLoad", "onSubmit", "formAction", "constructor", "__proto__", "hasOwnProperty"})
        EXPECT_TRUE(members.contains(QLatin1String(name))) << name;
}

// Paste refuses what would leave a project that Save refuses, by Save's own rules applied to what
// it adds where it adds it: a name, a namespace declaration or a value that the project around the
// copies takes past a bound is refused with the reason Save gives for the same project, and what
// the copies bring is looked at alone, so that a paste that adds nothing past a bound is pasted
// even where something else in the project stops a save (Save names that, not the paste).
TEST(KRPageObjects, PasteRefusesByTheRuleSaveRefusesBy)
{
    registerNamingControl();
    registerClassesWithDivs();
    // The project holds as many names Korvane does not write as it may but five, and 200
    // namespace declarations around its page.
    const qsizetype written = KRDocument::adaptersAdditions().names->size();
    const int foreign = int(KRXMLDocument::MaximumNames - written) - 5;
    QString controls;
    for (int n = 0; n < foreign; ++n) {
        if (n % 900 == 0)
            controls += QStringLiteral("%1<KRDesignControl id=\"held%2\"").arg(n ? QStringLiteral("/>") : QString()).arg(n);
        controls += QStringLiteral(" f%1=\"\"").arg(n);
    }
    controls += QStringLiteral("/>");
    QString declarations;
    for (int n = 0; n < 200; ++n)
        declarations += QStringLiteral(" xmlns:n%1=\"urn:n%1\"").arg(n);
    QByteArray xml = krProjectXML(QStringLiteral("<KRPage id=\"page1\"><KRContents>%1</KRContents></KRPage>").arg(controls));
    xml.replace("<KRPages", "<KRPages" + declarations.toUtf8());
    std::shared_ptr<KRDocument> document;
    auto project = krOpenProject(xml, true, &document);
    ASSERT_TRUE(project);
    const auto page = project->krPages().first();
    KRXMLNode contents = page->objectForID(QStringLiteral("held0"))->xmlElement().parent();
    const QString saved = KRTest::makeTempDir(QStringLiteral("rule")) + QStringLiteral("/Saved.krproj");
    ASSERT_TRUE(document->saveToPackage(saved).ok());

    QString deepItems = QStringLiteral("\"x\"");
    for (int n = 0; n < 600; ++n)
        deepItems = QLatin1Char('[') + deepItems + QLatin1Char(']');
    const auto declaring = [](int count) {
        QString declarations;
        for (int n = 0; n < count; ++n)
            declarations += QStringLiteral(" xmlns:p%1=\"urn:p%1\"").arg(n);
        return declarations;
    };
    const auto namedWith = [](int from, int count) {
        QString names;
        for (int n = from; n < from + count; ++n)
            names += QStringLiteral(" g%1=\"1\"").arg(n);
        return names;
    };
    // Divs nested as deep as a page may hold them, but one.
    QString nested = QStringLiteral("<KRDesignControl id=\"deepest\"/>");
    for (int n = 0; n < (KRXMLDocument::MaximumDepth - 3) / 2; ++n)
        nested = QStringLiteral("<KRDiv id=\"d%1\"><KRContents>%2</KRContents></KRDiv>").arg(n).arg(nested);
    // Each a refusal the copied text alone does not give: it takes the project past a bound.
    // Save refuses the same elements in the same place for the same reason, and for one nested
    // too deep, as Open would: Paste then says how deep a page may hold them.
    const struct
    {
        const char *what;
        QString copied;
        QString reason;
        QString saveReason; // empty: Paste's
    } refused[] = {
        {"depth", nested,
         QStringLiteral("The \u201CKRDiv\u201D copied nests elements %1 levels deep, and a page may hold them at most %2 levels deep.")
             .arg(KRXMLDocument::MaximumDepth - 3)
             .arg(KRXMLDocument::MaximumDepth - 4),
         QStringLiteral("is nested %1 levels deep, and a document may nest elements at most %2 levels deep")
             .arg(KRXMLDocument::MaximumDepth + 1)
             .arg(KRXMLDocument::MaximumDepth)},
        {"names", QStringLiteral("<KRNamingControl id=\"named\"%1/>").arg(namedWith(0, 6)),
         QStringLiteral("takes the names of elements and attributes past %1 different ones with the %2 written into every "
                        "such document")
             .arg(KRXMLDocument::MaximumNames)
             .arg(written)},
        {"namespaces", QStringLiteral("<KRNamingControl id=\"spaced\"%1/>").arg(declaring(60)),
         QStringLiteral("has 260 namespace declarations in scope, and an element may have at most %1")
             .arg(KRXMLDocument::MaximumNamespaces)},
        {"JSON", QStringLiteral("<KRDiv id=\"box\"><KRContents><KRNamingControl id=\"listed\" buttons='%1'/></KRContents></KRDiv>")
                     .arg(deepItems),
         QStringLiteral("its value \u201Cbuttons\u201D nests arrays and objects 600 levels deep")},
    };
    auto alerts = std::make_shared<KRScriptedAlertService>();
    auto previous = KRAlertService::setCurrent(alerts);
    const int objects = int(page->kr_objects().size());
    for (const auto &c : refused) {
        alerts->clear();
        const QString text = QStringLiteral("<objects>") + c.copied + QStringLiteral("</objects>");
        KRPasteboard::generalPasteboard().setString(KRObjectPboardType, text);
        EXPECT_TRUE(page->pasteObjects().isEmpty()) << c.what;
        EXPECT_EQ(int(page->kr_objects().size()), objects) << c.what;
        ASSERT_EQ(alerts->shownAlerts().size(), 1) << c.what;
        const QString pasteMessage = alerts->shownAlerts().at(0).informativeText;
        EXPECT_TRUE(pasteMessage.contains(c.reason)) << pasteMessage.toStdString();
        if (c.saveReason.isEmpty())
            EXPECT_TRUE(pasteMessage.startsWith(QStringLiteral("With them the project could not be saved, because ")))
                << pasteMessage.toStdString();
        const QString because =
            c.saveReason.isEmpty() ? pasteMessage.mid(pasteMessage.indexOf(QStringLiteral("because "))) : c.saveReason + QLatin1Char('.');
        const KRResult<KRXMLDocument> parsed = KRXMLDocument::fromData(text.toUtf8());
        ASSERT_TRUE(parsed.ok()) << c.what;
        KRXMLNode added = document->xmlDocument().importNode(parsed.value().rootElement().elements().first());
        contents.appendChild(added);
        const KRResult<void> save = document->saveToPackage(saved);
        added.detach();
        ASSERT_FALSE(save.ok()) << c.what;
        EXPECT_TRUE(save.error().message().contains(because.chopped(1))) << save.error().message().toStdString() << "\n"
                                                                         << because.toStdString();
    }
    // The routine given the elements, as Paste gives it its copies, and Save given the whole
    // project, refuse an object that Korvane would write more attributes for than an element
    // may carry, alike (a paste of it is refused sooner, as its text is read).
    {
        QString crowded = QStringLiteral("<KRNamingControl id=\"crowded\"");
        for (int n = 0; n < KRXMLDocument::MaximumAttributes - 1; ++n)
            crowded += QStringLiteral(" f%1=\"\"").arg(n);
        const KRResult<KRXMLDocument> parsed = KRXMLDocument::fromData((crowded + QStringLiteral("/>")).toUtf8());
        ASSERT_TRUE(parsed.ok());
        KRXMLNode added = document->xmlDocument().importNode(parsed.value().rootElement());
        contents.appendChild(added);
        const KRResult<void> elements = KRDocument::checkSaveable(document->xmlDocument(), {added});
        const KRResult<void> save = document->saveToPackage(saved);
        added.detach();
        ASSERT_FALSE(elements.ok());
        ASSERT_FALSE(save.ok());
        const QString reason = elements.error().userInfo().value(QStringLiteral("reason")).toString();
        EXPECT_TRUE(reason.contains(QStringLiteral("carries %1 attributes, ").arg(KRXMLDocument::MaximumAttributes)))
            << reason.toStdString();
        EXPECT_TRUE(save.error().message().contains(reason)) << save.error().message().toStdString();
    }
    // Fewer names, fewer declarations and shallower items are pasted, and the project saves.
    alerts->clear();
    KRPasteboard::generalPasteboard().setString(
        KRObjectPboardType, QStringLiteral("<objects><KRNamingControl id=\"named\"%1/><KRNamingControl id=\"spaced\"%2/>"
                                           "<KRNamingControl id=\"listed\" buttons='[[\"x\"]]'/></objects>")
                                .arg(namedWith(0, 5), declaring(56)));
    EXPECT_EQ(page->pasteObjects().size(), 3);
    EXPECT_TRUE(alerts->shownAlerts().isEmpty());
    EXPECT_TRUE(document->saveToPackage(saved).ok());
    // Something else in the project stops a save: a paste that adds nothing past a bound is
    // pasted all the same, and Save names what does.
    const KRResult<KRXMLDocument> other =
        KRXMLDocument::fromData(QStringLiteral("<KRNamingControl id=\"other\" buttons='%1'/>").arg(deepItems).toUtf8());
    ASSERT_TRUE(other.ok());
    KRXMLNode elsewhere = document->xmlDocument().importNode(other.value().rootElement());
    contents.appendChild(elsewhere);
    KRPasteboard::generalPasteboard().setString(KRObjectPboardType, QStringLiteral("<objects><KRDesignControl id=\"fine\"/></objects>"));
    EXPECT_EQ(page->pasteObjects().size(), 1);
    EXPECT_TRUE(alerts->shownAlerts().isEmpty()) << alerts->shownAlerts().at(0).informativeText.toStdString();
    const KRResult<void> stopped = document->saveToPackage(saved);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(stopped.error().message().contains(QStringLiteral("KRNamingControl \u201Cother\u201D")))
        << stopped.error().message().toStdString();
    elsewhere.detach();
    KRAlertService::setCurrent(previous);
    EXPECT_TRUE(document->saveToPackage(saved).ok());
    EXPECT_TRUE(KRDocument::openPackage(saved).ok());
}
