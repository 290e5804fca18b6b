// The output of pages made with design mode off: the script block, the form, the script
// elements, the HTML text and the server page file; and whole builds of a small project.

#include "KRBuildTestProject.h"

#include <KRTestSupport.h>
#include <builder/KRPageOutput.h>
#include <builder/KRProjectBuilder.h>
#include <model/KRClassRegistry.h>
#include <model/KRDocument.h>
#include <model/KRModelAdapter.h>
#include <model/KRObjectInfo.h>
#include <model/KRPage.h>
#include <model/KRProject.h>
#include <model/KRProjectResource.h>
#include <model/KRPropertyDescriptor.h>
#include <platform/dom/DOMCSSStyleSheet.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>
#include <platform/foundation/KRException.h>
#include <core/KRJavaScript.h>
#include <model/KRDesignViewWriter.h>
#include <platform/foundation/KRResources.h>
#include <platform/foundation/KRScriptedAlertService.h>
#include <platform/foundation/KRUserDefaults.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

class KRPageOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registers the object classes the output project uses before any page is opened; the
        // project XML opened at the end of SetUp refers to them.
        KRBuildTest::registerOutputTestClasses();
        // The provider is called whenever a page asks for plugin data, so it reads m_pluginFolder
        // at that time. The folder is assigned below, but before any page is output. Only the
        // class KROutputGauge gets a base folder and the runtime script gauge.js; every other
        // class gets empty data.
        KRPageOutput::setPluginClassDataProvider([this](const KRObjectClass &objectClass) {
            KRPageOutput::PluginClassData data;
            if (objectClass.className == QLatin1String("KROutputGauge")) {
                data.pluginBasePath = m_pluginFolder;
                data.runtimeSource = {QStringLiteral("gauge.js")};
            }
            return data;
        });
        // Refusals such as a rejected resource name go to this scripted service, where tests count
        // them. The service that was current before is kept so TearDown can put it back.
        m_alerts = std::make_shared<KRScriptedAlertService>();
        m_previousAlerts = KRAlertService::setCurrent(m_alerts);
        // Every file for the test goes into a fresh temporary folder: the plugin folder and the
        // package.
        m_folder = KRTest::makeTempDir(QStringLiteral("output"));
        m_pluginFolder = m_folder + QStringLiteral("/Gauge.plugin");
        KRTest::writeFile(m_pluginFolder + QStringLiteral("/gauge.js"), "KRPlugin.define('KROutputGauge', {});\n");
        open(KRBuildTest::outputProjectXML());
    }
    // The provider lambda captures this, so it is cleared here and does not outlive the fixture.
    // The project is released before the document it was created from.
    void TearDown() override
    {
        m_project.reset();
        m_document.reset();
        KRPageOutput::setPluginClassDataProvider({});
        KRAlertService::setCurrent(m_previousAlerts);
    }

    // Writes a package holding a theme sheet, an image and the given project XML, then opens it as
    // a document and creates a project from it. Any ASSERT failure returns early and leaves
    // m_document or m_project unset.
    void open(const QByteArray &xml)
    {
        m_package = m_folder + QStringLiteral("/Test.krproj");
        QDir().mkpath(m_package + QStringLiteral("/kr-web"));
        // The theme refers to images/bg.png relative to the kr-web folder.
        KRTest::writeFile(m_package + QStringLiteral("/kr-web/blue.css"),
                          ".ui-btn {} .ui-body-a { background: url(images/bg.png); } .ui-bar-a {} .ui-shadow {}\n");
        KRTest::writeFile(m_package + QStringLiteral("/kr-web/images/logo.png"), "PNG");
        KRTest::writeFile(m_package + QStringLiteral("/project.xml"), xml);
        auto document = KRDocument::openPackage(m_package);
        ASSERT_TRUE(document.ok()) << document.error().toString().toStdString();
        m_document = document.value();
        // The project is made from the open document, so it has to come after openPackage
        // succeeds.
        auto project = KRProject::create(m_document, true);
        ASSERT_TRUE(project.ok()) << project.error().toString().toStdString();
        m_project = project.value();
    }

    // Finds the KRPage element whose id attribute matches and builds its output. This gives
    // nullptr when no page has that id or when creation fails; the failure is also recorded
    // through EXPECT_TRUE.
    std::unique_ptr<KRPageOutput> outputPage(const QString &id)
    {
        for (const KRXMLNode &element : m_document->xmlDocument().nodesForXPath(QStringLiteral("//KRPages/KRPage"))) {
            if (element.attribute(QStringLiteral("id")) == id) {
                auto page = KRPageOutput::create(element, m_project);
                EXPECT_TRUE(page.ok());
                return page.ok() ? std::move(page).value() : nullptr;
            }
        }
        return nullptr;
    }

    // Replaces the global alert service for the length of one test.
    std::shared_ptr<KRScriptedAlertService> m_alerts;
    // Restored in TearDown so later tests see the service that was current before.
    std::shared_ptr<KRAlertService> m_previousAlerts;
    QString m_folder;
    QString m_package;
    QString m_pluginFolder;
    std::shared_ptr<KRDocument> m_document;
    std::shared_ptr<KRProject> m_project;
};

TEST_F(KRPageOutputTest, ScriptBlockIsExact)
{
    auto page = outputPage(QStringLiteral("page1"));
    ASSERT_TRUE(page);
    page->addFormElement();
    page->addScripts();
    // The text is compared exactly, including its leading newline. Handlers become functions under
    // _events, and controls that name them get a reference, as in name.onClick. The text He said
    // "hi" becomes a JavaScript string with escaped quotes. Calling off before on means that
    // running the block again still leaves only one page-change handler bound.
    EXPECT_EQ(page->userScripts().toStdString(),
              "\n"
              "application._pages.page1 = new KRPage(\"page1\");\n"
              "(function(p) {\n"
              "p._pageURL = \"page1.krml\";\n"
              "application._pages.page1._events.clicked = function(event) {\nreturn 1;\n};\n"
              "application._pages.page1._events.loaded = function(event) {\nvar x = 2;\n};\n"
              "$(document).off('_kr_pagechange', '#page1').on('_kr_pagechange', '#page1', function() {\n"
              "p._load(function(o) {\n"
              "p.onLoad = application._pages.page1._events.loaded;\n"
              "o.name = new KROutputTextbox(\"page1_name\");\n"
              "o.name.text = \"He said \\\"hi\\\"\";\n"
              "o.name.onClick = application._pages.page1._events.clicked;\n"
              "});\n"
              "});\n"
              "})(application._pages.page1);\n");

    // userScripts reads the export mode each time it is called, so the same page object now gives
    // the page address page1.html instead of page1.krml.
    m_project->setExportMode(true);
    EXPECT_TRUE(page->userScripts().contains(QStringLiteral("p._pageURL = \"page1.html\";\n")));
    m_project->setExportMode(false);
}

// page1 holds a form control, so its page div gets a single form child that wraps the content.
// page2 gets no form.
TEST_F(KRPageOutputTest, FormWrapsTheContentOnlyWithAFormControl)
{
    auto page1 = outputPage(QStringLiteral("page1"));
    page1->addFormElement();
    const auto div = page1->pageDivElement();
    ASSERT_EQ(div->childNodes().size(), 1u);
    const auto form = std::dynamic_pointer_cast<DOMElement>(div->firstChild());
    ASSERT_TRUE(form);
    // The form turns off jQuery Mobile's ajax submission and posts to the page; its id is the page
    // id with the prefix _form_.
    EXPECT_TRUE(form->outerHTML().startsWith(QStringLiteral("<form data-ajax=\"false\" method=\"post\" id=\"_form_page1\"><")))
        << form->outerHTML().toStdString();
    EXPECT_TRUE(form->innerHTML().contains(QStringLiteral("id=\"page1_name\"")));

    auto page2 = outputPage(QStringLiteral("page2"));
    page2->addFormElement();
    EXPECT_FALSE(page2->pageDivElement()->outerHTML().contains(QStringLiteral("<form")));
}

TEST_F(KRPageOutputTest, ScriptElementsInOrder)
{
    auto page1 = outputPage(QStringLiteral("page1"));
    page1->addFormElement();
    page1->addScripts();
    const QString html = page1->pageHTML();
    // Library scripts come before the user's own script. The project's includes follow in the
    // order listed. A .coffee include carries the CoffeeScript type.
    const QStringList expected = {
        QStringLiteral("<script src=\"KRObjects-min.js\"></script>"),
        QStringLiteral("<script src=\"KR-user-scripts.js\"></script>"),
        QStringLiteral("<script src=\"lib/extra.js\"></script>"),
        QStringLiteral("<script src=\"a.js\"></script>"),
        QStringLiteral("<script src=\"b.coffee\" type=\"text/coffeescript\"></script>"),
    };
    // Each expected tag has to be found at or after the position of the one before it. std::max
    // keeps the position from moving back when a tag is not found, since indexOf then gives -1 and
    // the check fails.
    qsizetype at = 0;
    for (const QString &element : expected) {
        const qsizetype found = html.indexOf(element, at);
        EXPECT_GE(found, at) << element.toStdString() << "\n" << html.toStdString();
        at = std::max(at, found);
    }
    // The includes text in the project is "a.js\n\nb.coffee". The blank line between the two names
    // must not produce a script with an empty src.
    EXPECT_EQ(html.count(QStringLiteral("<script src=\"\"")), 0);
    // A page with server scripts ends its div with a script that takes the form state from the
    // server template expression.
    EXPECT_TRUE(html.contains(QStringLiteral("<script>application._pages.page1.form = <%=response._formJSON()%>;\n</script></div>")))
        << html.toStdString();

    // An exported server page is never served through the server: no template expression.
    m_project->setExportMode(true);
    auto exported = outputPage(QStringLiteral("page1"));
    exported->addScripts();
    m_project->setExportMode(false);
    EXPECT_FALSE(exported->pageHTML().contains(QStringLiteral("_formJSON"))) << exported->pageHTML().toStdString();

    // page2 holds the gauge, so the provider set in SetUp supplies its runtime script. The page
    // links it by name, and the file list resolves it against the plugin folder.
    auto page2 = outputPage(QStringLiteral("page2"));
    page2->addScripts();
    EXPECT_EQ(page2->pluginRuntimeScripts(), QStringList{QStringLiteral("gauge.js")});
    EXPECT_EQ(page2->pluginRuntimeScriptFiles(), QStringList{m_pluginFolder + QStringLiteral("/gauge.js")});
    EXPECT_TRUE(page2->pageHTML().contains(QStringLiteral("<script src=\"gauge.js\"></script>")));
    EXPECT_FALSE(page2->pageHTML().contains(QStringLiteral("_formJSON")));
}

TEST_F(KRPageOutputTest, HTMLHasStyleClassesFirstAndRelativeAddresses)
{
    auto page = outputPage(QStringLiteral("page1"));
    // Both the kr-web folder and the package folder are given as file URLs, so the test can check
    // that addresses under either one lose that prefix.
    const QString web = QUrl::fromLocalFile(m_package + QStringLiteral("/kr-web/")).toString();
    const QString package = QUrl::fromLocalFile(m_package + QStringLiteral("/")).toString();
    auto div = page->page()->domDocument()->createElement(QStringLiteral("div"));
    // The unquoted url(...) comes out wrapped in single quotes, like the quoted one.
    div->setAttribute(QStringLiteral("style"), QStringLiteral("background-image: url('%1images/a.png'); border-image: url(%2other/b.png)")
                                                   .arg(web, package));
    page->pageDivElement()->appendChild(div);
    auto text = page->page()->domDocument()->createElement(QStringLiteral("style"));
    // applewebdata addresses lose their scheme and host: h1/img/c.png gives img/c.png, and
    // h2/d.png gives d.png. The h3 address has an empty path, the h4 address has a quote that ends
    // the string early, and the last one has no host; all three stay as written.
    text->setTextContent(QStringLiteral("url('applewebdata://h1/img/c.png') url(applewebdata://h2/d.png) "
                                        "url('applewebdata://h3/') url('applewebdata://h4/e'y) url(applewebdata://nohost)"));
    page->pageDivElement()->appendChild(text);
    const QString html = page->pageHTML();
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE HTML>\n<html")));
    EXPECT_TRUE(html.contains(QStringLiteral("url('images/a.png')"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("url('other/b.png')"))) << html.toStdString();
    // Only complete addresses change.
    EXPECT_TRUE(html.contains(QStringLiteral("url('img/c.png') url('d.png') url('applewebdata://h3/') "
                                             "url('applewebdata://h4/e'y) url(applewebdata://nohost)")))
        << html.toStdString();
    // No absolute file address may be left anywhere in the page.
    EXPECT_FALSE(html.contains(QStringLiteral("file://")));
    const qsizetype style = html.indexOf(QStringLiteral("<style type=\"text/css\">"));
    ASSERT_GE(style, 0);
    // 23 is the length of the opening tag <style type="text/css">, so styleText starts at the
    // first character of the sheet.
    const QString styleText = html.mid(style + 23);
    // The .highlight rules come first in the style element, before the text kr-css-marker.
    EXPECT_TRUE(styleText.startsWith(QStringLiteral(".highlight"))) << styleText.left(200).toStdString();
    EXPECT_LT(styleText.indexOf(QStringLiteral(".highlight")), styleText.indexOf(QStringLiteral("kr-css-marker")));
}

// Addresses change only where the page holds CSS, read as a browser reads it: what the user
// wrote elsewhere (a label's text, a text box's value, a script) stays as written, and in a
// style attribute, a style element and the rules the build puts in, every url() is found
// (any case, blanks and double quotes, escapes) and none in a comment or a string.
TEST_F(KRPageOutputTest, AddressesChangeWhereThePageHoldsCSSReadAsCSS)
{
    auto page = outputPage(QStringLiteral("page1"));
    ASSERT_TRUE(page);
    const QString web = QUrl::fromLocalFile(m_package + QStringLiteral("/kr-web/")).toString();
    // The same two absolute addresses go into a paragraph's text, an input value and a script.
    // None of these is CSS, so all three must come out unchanged.
    const QString written = QStringLiteral("see url(%1a.png) and url('%1a.png')").arg(web);
    DOMDocument &document = *page->page()->domDocument();
    auto label = document.createElement(QStringLiteral("p"));
    label->setTextContent(written);
    auto textbox = document.createElement(QStringLiteral("input"));
    textbox->setAttribute(QStringLiteral("value"), written);
    auto script = document.createElement(QStringLiteral("script"));
    script->setTextContent(QStringLiteral("var s = \"%1\";").arg(written));
    auto styled = document.createElement(QStringLiteral("div"));
    // Written in upper case, with blanks and double quotes, the url is still found and becomes
    // url('b.png'). The escaped apostrophe stays escaped inside single quotes. The url inside the
    // comment is not touched.
    styled->setAttribute(QStringLiteral("style"),
                         QStringLiteral("background: URL( \"%1b.png\" ); border-image: url('%1o\\'k.png') /* url(%1c.png) */")
                             .arg(web));
    auto style = document.createElement(QStringLiteral("style"));
    // Inside the style element, the url after a tab is changed. The url inside the comment and the
    // one inside the content string are not. The escaped u\72 l reads as url and gives url('g
    // h.png'). myurl is not url. In .s, the escape \3c stands in for the start of a closing style
    // tag.
    style->setTextContent(QStringLiteral(".d { background: url(\t'%1d.png' ) } /* url(%1e.png) */ .f:after { content: \"url(%1f.png)\" }"
                                         " .g { background: u\\72 l(%1g\\ h.png) } .i { background: myurl(%1i.png) }"
                                         " .s { background: url(%1\\3c \\/style>s.png) }")
                              .arg(web));
    for (const auto &element : {label, textbox, script, styled, style})
        page->pageDivElement()->appendChild(element);
    // Rules added to the page's own sheet are written out too. .r holds an absolute kr-web
    // address. .t holds a literal closing style tag and no web address.
    const auto sheet = page->page()->styleSheet();
    sheet->insertRule(QStringLiteral(".r { background-image: url(\"%1r.png\") }").arg(web), sheet->length());
    sheet->insertRule(QStringLiteral(".t { background-image: url(\"</style><b>t.png\") }"), sheet->length());

    const QString html = page->pageHTML();
    // The paragraph, the input and the script keep the absolute addresses exactly as the user
    // wrote them.
    EXPECT_TRUE(html.contains(QStringLiteral("<p>%1</p>").arg(written))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("value=\"%1\"").arg(written))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<script>var s = \"%1\";</script>").arg(written))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("style=\"background: url('b.png'); border-image: url('o\\'k.png') /* url(%1c.png) */\"")
                                  .arg(web)))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral(".d { background: url('d.png') } /* url(%1e.png) */ .f:after { content: \"url(%1f.png)\" }"
                                             " .g { background: url('g h.png') } .i { background: myurl(%1i.png) }")
                                  .arg(web)))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("url('r.png')"))) << html.toStdString();
    // An address whose escapes read "</style" stays inside the style element it stands in, made
    // relative or written by the rules as typed.
    EXPECT_TRUE(html.contains(QStringLiteral(".s { background: url('\\3c /style>s.png') }"))) << html.toStdString();
    // The rule .t is written with "<\/style", so the literal tag in its string does not close the
    // element.
    EXPECT_TRUE(html.contains(QStringLiteral("url(\"<\\/style><b>t.png\")"))) << html.toStdString();
    // Exactly two closing style tags means that neither .s nor .t ended a style element early.
    EXPECT_EQ(html.count(QStringLiteral("</style>")), 2) << html.toStdString();
    // The page is written as it stands: what it holds is not changed by the writing.
    EXPECT_EQ(styled->getAttribute(QStringLiteral("style")).count(web), 3);
    // A second call gives the same text, because the first call changed nothing.
    EXPECT_EQ(page->pageHTML(), html);
}

// What the builder writes into a selector or a CSS string stays the one thing it names: a page
// "$forms" gets an escaped selector (jQuery refuses "#$forms"), and an address holding an
// apostrophe stays inside its quotes, in the design view's value and in the page written.
TEST_F(KRPageOutputTest, IdsInSelectorsAndAddressesInCSSAreEscaped)
{
    // A leading $ is escaped with a backslash so the selector reads it as part of the identifier.
    EXPECT_EQ(KRJavaScript::cssIdentifier(QStringLiteral("$hdr")), QStringLiteral("\\$hdr"));
    EXPECT_EQ(KRJavaScript::cssIdentifier(QStringLiteral("1a b\n")), QStringLiteral("\\31 a\\ b\\a "));
    EXPECT_EQ(KRJavaScript::idSelectorLiteral(QStringLiteral("page1"), QStringLiteral(" li")), QStringLiteral("'#page1 li'"));
    // The id with $ gives a double-quoted JavaScript literal. Its backslash is doubled, so the
    // selector text is #_home_\$hdr_nb. The plain id page1 gives a single-quoted literal with "
    // li" appended.
    EXPECT_EQ(KRJavaScript::idSelectorLiteral(QStringLiteral("_home_$hdr_nb")), QStringLiteral("\"#_home_\\\\$hdr_nb\""));
    // The apostrophe becomes \', each double quote becomes \", the backslash becomes \\, and the
    // newline becomes \a followed by a space, all inside url('...').
    EXPECT_EQ(KRDesignViewWriter::cssURL(QStringLiteral("pics/o'k \"1\"\\\n.png")),
              QStringLiteral("url('pics/o\\'k \\\"1\\\"\\\\\\a .png')"));

    QByteArray xml = KRBuildTest::outputProjectXML();
    // The page is renamed in the XML before the package is reopened, so every id, selector and
    // event name is derived from $forms.
    xml.replace("<KRPage id=\"page1\"", "<KRPage id=\"$forms\"");
    // The current project and document are released before open rewrites project.xml in the same
    // package.
    m_project.reset();
    m_document.reset();
    open(xml);
    auto page = outputPage(QStringLiteral("$forms"));
    ASSERT_TRUE(page);
    page->addFormElement();
    page->addScripts();
    // Both the off and the on call name the page through the escaped selector literal.
    EXPECT_TRUE(page->userScripts().contains(
        QStringLiteral("$(document).off('_kr_pagechange', \"#\\\\$forms\").on('_kr_pagechange', \"#\\\\$forms\", function() {\n")))
        << page->userScripts().toStdString();

    const QString web = QUrl::fromLocalFile(m_package + QStringLiteral("/kr-web/")).toString();
    auto div = page->page()->domDocument()->createElement(QStringLiteral("div"));
    // cssURL escapes the apostrophe in the design view's value. After the address is made
    // relative, the page still holds url('pics/o\'k.png') in one piece.
    div->setAttribute(QStringLiteral("style"),
                      QStringLiteral("background-image: %1").arg(KRDesignViewWriter::cssURL(web + QStringLiteral("pics/o'k.png"))));
    page->pageDivElement()->appendChild(div);
    const QString html = page->pageHTML();
    EXPECT_TRUE(html.contains(QStringLiteral("url('pics/o\\'k.png')"))) << html.toStdString();
}

// Once every style element is removed, pageHTML cannot find the place for the sheet. It throws
// InternalInconsistency, and the reason quotes the HTML, starting from its doctype.
TEST_F(KRPageOutputTest, MissingStyleElementRaises)
{
    auto page = outputPage(QStringLiteral("page2"));
    for (const auto &style : page->page()->domDocument()->getElementsByTagName(QStringLiteral("style")))
        style->parentNode()->removeChild(style);
    try {
        page->pageHTML();
        FAIL() << "no exception";
    } catch (const KRException &exception) {
        EXPECT_EQ(exception.name(), KRExceptionName::InternalInconsistency);
        EXPECT_TRUE(exception.reason().startsWith(QStringLiteral("style element not found in HTML source: <!DOCTYPE HTML>")));
    }
}

TEST_F(KRPageOutputTest, ServerPageFileKeepsEveryTextThroughCDATA)
{
    auto page = outputPage(QStringLiteral("page1"));
    // page1 declares a server handler, onGET="serve"; page2 declares none.
    EXPECT_TRUE(page->serverScriptsEnabled());
    EXPECT_FALSE(outputPage(QStringLiteral("page2"))->serverScriptsEnabled());
    page->addFormElement();
    page->addScripts();
    const QString krml = page->pageKRML();
    // The page file must be well-formed XML: a krml root holding a pageMap, the html and the
    // events, in that order.
    auto parsed = KRXMLDocument::fromData(krml.toUtf8());
    ASSERT_TRUE(parsed.ok()) << krml.toStdString();
    const KRXMLNode root = parsed.value().rootElement();
    EXPECT_EQ(root.name().toStdString(), "krml");
    QStringList names;
    for (const KRXMLNode &child : root.elements())
        names.append(child.name());
    EXPECT_EQ(names, (QStringList{QStringLiteral("pageMap"), QStringLiteral("html"), QStringLiteral("events")}));
    // The map names page1 by its .krml file, because it has a server handler, and page2 by its
    // .html file.
    EXPECT_EQ(root.firstElementForName(QStringLiteral("pageMap")).stringValue().toStdString(),
              "{\"page1\":\"page1.krml\",\"page2\":\"page2.html\"}");
    EXPECT_EQ(root.firstElementForName(QStringLiteral("html")).stringValue(), page->pageHTML());
    const auto events = root.firstElementForName(QStringLiteral("events")).elements();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().attribute(QStringLiteral("id")).toStdString(), "onGET");
    // Parsing gives the handler text back exactly, even though it holds "]]>", the sequence that
    // would otherwise end a CDATA section.
    EXPECT_EQ(events.first().stringValue().toStdString(), "response.write(\"a]]>b\");");
    // The server function is not in the browser's script.
    EXPECT_FALSE(page->userScripts().contains(QStringLiteral("_events.serve")));
}

// The project has server scripts while any page declares onGET or onPOST. Removing the only
// handler turns them off.
TEST_F(KRPageOutputTest, ProjectHasServerScriptsWhenAnyPageHasAHandler)
{
    EXPECT_TRUE(m_project->serverScriptsEnabled());
    QByteArray xml = KRBuildTest::outputProjectXML();
    xml.replace("onGET=\"serve\"", "onPOST=\"serve\"");
    open(xml);
    EXPECT_TRUE(m_project->serverScriptsEnabled());
    xml.replace("onPOST=\"serve\"", "");
    open(xml);
    EXPECT_FALSE(m_project->serverScriptsEnabled());
}

TEST_F(KRPageOutputTest, ResourcesNeverTakeTheNameOfAFileTheBuildWrites)
{
    const QString web = m_package + QStringLiteral("/kr-web/");
    // These are the names the build writes at the top of kr-web. Each page reserves both its .html
    // name and its .krml name.
    for (const char *name : {"KR-user-scripts.js", "cache.manifest", "KR-sitemap.xml", "robots.txt", "KRObjects-min.js",
                             ".kr-generated", "page1.html", "page2.krml"})
        EXPECT_FALSE(m_project->validateNewResourceName(QLatin1String(name))) << name;
    // No page3 exists, so page3.html is free.
    EXPECT_TRUE(m_project->validateNewResourceName(QStringLiteral("page3.html")));

    const QString source = m_folder + QStringLiteral("/robots.txt");
    KRTest::writeFile(source, "User-agent: *\n");
    // An import, a create and the rename below are each refused with one alert, and no file is
    // written or moved.
    EXPECT_FALSE(m_project->importResource(source, web + QStringLiteral("robots.txt")));
    EXPECT_FALSE(m_project->createResource(QStringLiteral("page1.krml"), QStringLiteral("nothing")));
    EXPECT_FALSE(QFile::exists(web + QStringLiteral("robots.txt")));
    m_project->reloadResources();
    std::shared_ptr<KRProjectResource> theme, logo;
    // logo is the first entry of the images folder, which is images/logo.png.
    for (const auto &resource : m_project->resources()) {
        if (resource->name() == QLatin1String("blue.css"))
            theme = resource;
        else if (resource->name() == QLatin1String("images"))
            logo = resource->contents().value(0);
    }
    ASSERT_TRUE(theme && logo);
    EXPECT_FALSE(theme->renameResource(QStringLiteral("page2.html")));
    EXPECT_TRUE(QFile::exists(web + QStringLiteral("blue.css")));
    // Three alerts, one for each of the three refusals above, and each tells why.
    ASSERT_EQ(m_alerts->shownAlerts().size(), 3);
    for (const KRAlert &alert : m_alerts->shownAlerts())
        EXPECT_TRUE(alert.messageText.contains(QStringLiteral("the next build would replace it")))
            << alert.messageText.toStdString();
    // Below the top of the web folder no build writes: the name is free there.
    EXPECT_TRUE(logo->renameResource(QStringLiteral("robots.txt")));
    EXPECT_TRUE(QFile::exists(web + QStringLiteral("images/robots.txt")));
}

// onGET names a function the page does not have, so it gives no event. onPOST names the existing
// page function clicked, so it gives one.
TEST_F(KRPageOutputTest, UnknownHandlerNameGivesNoEvent)
{
    QByteArray xml = KRBuildTest::outputProjectXML();
    xml.replace("onGET=\"serve\"", "onGET=\"nowhere\" onPOST=\"clicked\"");
    open(xml);
    auto page = outputPage(QStringLiteral("page1"));
    const auto parsed = KRXMLDocument::fromData(page->pageKRML().toUtf8());
    ASSERT_TRUE(parsed.ok());
    const auto events = parsed.value().rootElement().firstElementForName(QStringLiteral("events")).elements();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().attribute(QStringLiteral("id")).toStdString(), "onPOST");
}

TEST_F(KRPageOutputTest, BuildsTheProject)
{
    // The same device map goes to the builder and to dumpFolder, so the listing can be compared
    // with the stored references.
    const QString deviceMap = KRObjectInfo::sharedInstance().deviceInformationJSON();
    // The resources folder is made once for the whole test process and reused on later calls.
    static const QString resources = KRBuildTest::makeResourcesFolder();
    const QString web = m_package + QStringLiteral("/kr-web");
    struct Row
    {
        const char *reference;
        bool singlePage;
        bool exportMode;
    };
    // Each row builds the same project in one mode and compares the folder listing with its own
    // reference file.
    for (const Row &row : {Row{"build-project.txt", false, false}, Row{"build-project-single-page.txt", true, false},
                           Row{"build-project-export.txt", false, true}}) {
        SCOPED_TRACE(row.reference);
        m_project->setSinglePageDeploy(row.singlePage);
        // The resources directory is set only around the build and cleared afterwards, so no other
        // test sees it.
        KRResources::setResourcesDirectory(resources);
        KRProjectBuilder builder(m_project);
        builder.setExportMode(row.exportMode);
        builder.setDeviceInformationJSON(deviceMap);
        auto built = builder.build();
        KRResources::setResourcesDirectory(QString());
        ASSERT_TRUE(built.ok()) << built.error().toString().toStdString();
        // build returns the path of the index page, which is page2.html in every mode.
        EXPECT_EQ(built.value().toStdString(), (web + QStringLiteral("/page2.html")).toStdString());
        EXPECT_EQ(m_project->indexPage().toStdString(), "page2.html");
        // The export mode set on the builder does not stay on the project after the build.
        EXPECT_FALSE(m_project->exportMode());
        EXPECT_TRUE(m_alerts->shownAlerts().isEmpty());
        QString listing = KRBuildTest::dumpFolder(web, deviceMap);
        // The temporary package path is replaced by a placeholder, so the reference files do not
        // depend on where the test runs.
        listing.replace(m_package, QStringLiteral("{{package}}"));
        KRBuildTest::expectMatchesReference(listing, QString::fromLatin1(row.reference));
    }
}

// Every address a build writes names the file on disk when a browser reads it: each page's
// scripts, style sheets and manifest, and each line of the cache manifest, resolved against
// the page's own address. Names holding "?", "#", "%", spaces, quotes or "<" fetched another
// file or none ("a%41.png" fetched "aA.png").
TEST_F(KRPageOutputTest, EveryAddressNamesItsFile)
{
    // Each name would fetch the wrong file if written as it stands. a%41 would decode to aA, ?
    // would start a query, # a fragment, and c:d would read as the scheme c. Quotes, <, & and the
    // non-ASCII letters are in the list as well.
    const QStringList scripts = {QStringLiteral("lib/a%41.js"), QStringLiteral("q?x=1.js"), QStringLiteral("h#1.js"),
                                 QStringLiteral("say \"hi\" <b> & 'bye'.js"), QStringLiteral("c:d.js"),
                                 QStringLiteral("\u00e9t\u00e9 100%.coffee")};
    const QStringList stylesheets = {QStringLiteral("st%2Fyle #2.css"), QStringLiteral("w?.css")};
    const QStringList files = {QStringLiteral("images/b%20c.png"), QStringLiteral("images/d?.png"),
                               QStringLiteral("e#f.png"), QStringLiteral("%zz.png")};
    QByteArray xml = KRBuildTest::outputProjectXML();
    // Checks that the fixture holds these includes, so the replace below really changes the
    // project.
    const QByteArray includes = "<javascriptIncludes>a.js\n\nb.coffee</javascriptIncludes>";
    ASSERT_TRUE(xml.contains(includes));
    // The names go into XML text, so &, < and the quotes are escaped there. The build must write
    // the unescaped names back out.
    QString replacement = QStringLiteral("<javascriptIncludes>%1</javascriptIncludes><cssIncludes>%2</cssIncludes>")
                              .arg(scripts.join(QLatin1Char('\n')).toHtmlEscaped(), stylesheets.join(QLatin1Char('\n')).toHtmlEscaped());
    xml.replace(includes, replacement.toUtf8());
    // Without a server handler, page1 is written as page1.html, which the test reads below.
    xml.replace(" onGET=\"serve\"", ""); // a plain page file in a build too
    m_project.reset();
    m_document.reset();
    open(xml);
    const QString web = m_package + QStringLiteral("/kr-web");
    // Every named file is created on disk, including lib/extra.js, which the fixture already
    // includes, so an address that resolves to any other file shows up as not found.
    for (const QString &name : scripts + stylesheets + files + QStringList{QStringLiteral("lib/extra.js")})
        KRTest::writeFile(web + QLatin1Char('/') + name, "x");

    static const QString resources = KRBuildTest::makeResourcesFolder();
    // What an address names: a file of the web folder, or nothing for an address elsewhere.
    const auto fileOf = [&](const QUrl &base, const QString &address) -> std::optional<QString> {
        const QUrl url = base.resolved(QUrl(address));
        if (url.scheme() != QLatin1String("file"))
            return std::nullopt;
        if (url.hasQuery() || url.hasFragment())
            return url.toString().toStdString().empty() ? QString() : QStringLiteral("(query or fragment) ") + url.toString();
        return QDir::cleanPath(url.toLocalFile());
    };
    // The same checks run on a normal build and on an export.
    for (const bool exportMode : {false, true}) {
        SCOPED_TRACE(exportMode ? "export" : "build");
        KRResources::setResourcesDirectory(resources);
        KRProjectBuilder builder(m_project);
        builder.setExportMode(exportMode);
        auto built = builder.build();
        KRResources::setResourcesDirectory(QString());
        ASSERT_TRUE(built.ok()) << built.error().toString().toStdString();

        QFile pageFile(web + QStringLiteral("/page1.html"));
        ASSERT_TRUE(pageFile.open(QIODevice::ReadOnly));
        const QUrl pageURL = QUrl::fromLocalFile(web + QStringLiteral("/page1.html"));
        const auto document = DOMDocument::parseHTML(QString::fromUtf8(pageFile.readAll()), pageURL);
        QSet<QString> linked;
        // Every linked local address must name an existing file. Each one found is collected so it
        // can be compared with the manifest.
        const auto take = [&](const QString &address) {
            const std::optional<QString> file = fileOf(pageURL, address);
            if (!file || address.startsWith(QLatin1String("/__kr_bundle/")))
                return; // a library elsewhere, or served by the local server
            EXPECT_TRUE(QFileInfo(*file).isFile()) << address.toStdString() << " -> " << file->toStdString();
            linked.insert(*file);
        };
        for (const auto &script : document->getElementsByTagName(QStringLiteral("script"))) {
            if (script->hasAttribute(QStringLiteral("src")))
                take(script->getAttribute(QStringLiteral("src")));
        }
        for (const auto &link : document->getElementsByTagName(QStringLiteral("link")))
            take(link->getAttribute(QStringLiteral("href")));
        for (const auto &html : document->getElementsByTagName(QStringLiteral("html")))
            take(html->getAttribute(QStringLiteral("manifest")));
        // Every script and style sheet, and the manifest named by the html element, must be
        // reached by some link on the page.
        for (const QString &name : scripts + stylesheets + QStringList{QStringLiteral("cache.manifest")})
            EXPECT_TRUE(linked.contains(web + QLatin1Char('/') + name)) << name.toStdString();

        QFile manifestFile(web + QStringLiteral("/cache.manifest"));
        ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
        const QUrl manifestURL = QUrl::fromLocalFile(web + QStringLiteral("/cache.manifest"));
        // Blank lines are dropped. The first remaining line must be the manifest header, and every
        // later line is an address.
        QStringList lines = QString::fromUtf8(manifestFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.takeFirst().toStdString(), "CACHE MANIFEST");
        QSet<QString> listed;
        for (const QString &line : std::as_const(lines)) {
            // Each line is resolved against the manifest's own address, as a browser resolves it.
            const std::optional<QString> file = fileOf(manifestURL, line);
            if (!file || line.startsWith(QLatin1String("/__kr_bundle/")))
                continue;
            EXPECT_TRUE(QFileInfo(*file).isFile()) << line.toStdString() << " -> " << file->toStdString();
            listed.insert(*file);
        }
        // The manifest also has to list the image files, which the page itself never links.
        for (const QString &name : scripts + stylesheets + files)
            EXPECT_TRUE(listed.contains(web + QLatin1Char('/') + name)) << name.toStdString();
        // What the page links, the manifest lists alike.
        for (const QString &file : std::as_const(linked)) {
            // Everything the page links, apart from the manifest itself, must also be listed in
            // the manifest.
            if (!file.endsWith(QLatin1String("/cache.manifest")))
                EXPECT_TRUE(listed.contains(file)) << file.toStdString();
        }
    }
}

} // namespace
