// Both samples, and a project with a page its server fills in on GET, built as a file for each
// page and as all pages in one file, walked as a user goes through them: every link, every
// Back, every form, with no page error. In both modes a server page is asked of the server
// however it is reached, and Back goes back in the history there is, to the page before.
#include "E2ESupport.h"

#include <platform/foundation/KRResources.h>

#include <KRTestSupport.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace KRE2E;

namespace {

// A start page that reaches the server page in every way a page is reached, and the server
// page, whose onGET fills in its field; a link and the start page's form go to a plain page.
const char *const kServerPageProject = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<KRProjectDocument appVersion="0.1.0">
<KRProject JQMVersion="1.4" designTarget="iPhone" startPage="start" singlePageDeploy="false"/>
<KRPages>
<KRPage id="start" title="Start" formAction="plain.html" formMethod="get"><KRContents>
<JQMHeaderToolbar id="bar" title="Start" rightButtonLabel="Ask" rightButtonGotoPage="asked"
 navbarItems='[{"label":"Here","active":true},{"label":"Asked","gotoPage":"asked"}]'/>
<JQMListView id="menu" top="120" left="0" width="100%" height="60">[{"label":"Asked","gotoPage":"asked"}]</JQMListView>
<JQMButton id="go" top="200" left="10" width="300" height="50" value="Ask" gotoPage="asked"/>
<KRDiv id="links" top="260" left="10" width="300" height="30">&lt;a id="toPlain" href="plain.html"&gt;Plain&lt;/a&gt; &lt;a id="toAsked" href="asked.krml"&gt;Asked&lt;/a&gt;</KRDiv>
<JQMTextbox id="word" top="300" left="10" width="300" height="70" name="word" label="Word"/>
<JQMButton id="send" top="380" left="10" width="300" height="50" value="Send" onClick="send_onClick"/>
<KRFunction id="send_onClick" arguments="event">$('#_form_start').submit();</KRFunction>
</KRContents></KRPage>
<KRPage id="plain" title="Plain"><KRContents>
<JQMHeaderToolbar id="bar3" title="Plain" leftButtonLabel="Back" leftButtonGotoPage="(back)"/>
</KRContents></KRPage>
<KRPage id="asked" title="Asked" onGET="asked_onGET"><KRContents>
<JQMHeaderToolbar id="bar2" title="Asked" leftButtonLabel="Back" leftButtonGotoPage="(back)"/>
<JQMTextbox id="answer" top="60" left="10" width="300" height="70" name="answer" label="Answer"/>
<KRFunction id="asked_onGET" serverFunction="Yes" arguments="request, response">response.setFormValue('answer', 'from the server');</KRFunction>
</KRContents></KRPage>
</KRPages></KRProjectDocument>
)xml";

// The package `name`: a copy of the sample of that name, or a new one of the project `xml`;
// deployed as all pages in one file or as a file for each page.
QString makePackage(const QString &name, bool oneFile, QByteArray xml = {})
{
    const QString package = KRTest::makeTempDir(name.toLower()) + QLatin1Char('/') + name + QStringLiteral(".krproj");
    const QString sample = KRResources::resourcesDirectory() + QStringLiteral("/samples/") + name + QStringLiteral(".krproj");
    if (xml.isEmpty() && (!copyTree(sample, package) || (xml = KRTest::readFile(package + QStringLiteral("/project.xml"))).isEmpty()))
        return {};
    QDir().mkpath(package + QStringLiteral("/kr-web"));
    xml.replace("singlePageDeploy=\"false\"", oneFile ? "singlePageDeploy=\"true\"" : "singlePageDeploy=\"false\"");
    QFile file(package + QStringLiteral("/project.xml"));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() ? package : QString();
}

// Builds the package; its web folder in `folder`.
void buildProject(const QString &package, QString &folder)
{
    QString failure;
    ASSERT_FALSE(package.isEmpty()) << "the package could not be made";
    ASSERT_FALSE(buildPackage(package, folder, failure).isEmpty()) << failure.toStdString();
}

class Walk
{
public:
    Walk(const QString &folder) : m_server(folder) {}

    bool start(const QString &file, const QString &pageID)
    {
        m_lost = !(m_server.port() > 0 && m_browser.load(m_server.url(file)) && m_browser.waitForPage(pageID));
        return !m_lost;
    }
    // Taps what the selector finds and waits for the page (and its file, when given). A walk
    // that lost its way goes no further: each later step would only wait in vain.
    void to(const QString &selector, const QString &pageID, const QString &file = {})
    {
        if (m_lost)
            return;
        SCOPED_TRACE((selector + QStringLiteral(" → ") + pageID).toStdString());
        tap(selector);
        m_lost = m_lost || !m_browser.waitForPage(pageID, seconds(20));
        EXPECT_FALSE(m_lost) << "the page did not come: " << errors().join(QLatin1Char('\n')).toStdString();
        if (!file.isEmpty()) {
            EXPECT_EQ(m_browser.eval(QStringLiteral("location.pathname")).toString(), QLatin1Char('/') + file);
        }
        clean();
    }
    // Taps what the selector finds, as a finger does.
    void tap(const QString &selector)
    {
        if (m_lost)
            return;
        m_lost = !m_browser.waitFor(QStringLiteral("$('%1:visible').length").arg(selector), seconds(20))
            || !m_browser.eval(QStringLiteral("(function() { var e = $('%1:visible')[0]; if (!e) return false; e.click(); return true; })()")
                                     .arg(selector))
                      .toBool();
        EXPECT_FALSE(m_lost) << "nothing to tap: " << selector.toStdString() << " on "
                             << text(QStringLiteral("location.pathname + ' ' + $.mobile.activePage.attr('id')")).toStdString();
    }
    // Waits until the expression holds.
    void expect(const QString &expression)
    {
        if (m_lost)
            return;
        m_lost = !m_browser.waitFor(expression, seconds(20));
        EXPECT_FALSE(m_lost) << "never came true: " << expression.toStdString();
    }
    void expectText(const QString &script, const QString &expected)
    {
        if (!m_lost) {
            EXPECT_EQ(text(script), expected) << script.toStdString();
        }
    }
    QString text(const QString &script) { return m_browser.eval(script).toString(); }
    void run(const QString &script)
    {
        if (!m_lost)
            m_browser.eval(script);
    }
    QStringList errors() { return m_browser.takeErrors(); }
    void clean() { EXPECT_EQ(errors(), QStringList()) << "page errors"; }

private:
    RuntimeServer m_server;
    Browser m_browser;
    bool m_lost = false;
};

void walkShowcase(Walk &walk)
{
    ASSERT_TRUE(walk.start(QStringLiteral("home.html"), QStringLiteral("home")));
    // The navigation bar, and each page's Back.
    walk.to(QStringLiteral("#home_header1 .ui-navbar li:eq(1) a"), QStringLiteral("forms"));
    walk.to(QStringLiteral("#forms_header2 .ui-btn-left"), QStringLiteral("home"));
    walk.to(QStringLiteral("#home_header1 .ui-navbar li:eq(2) a"), QStringLiteral("media"));
    walk.to(QStringLiteral("#media_header4 .ui-btn-left"), QStringLiteral("home"));
    // The list, the form and its answer from the server, and Back from there.
    walk.to(QStringLiteral("#home_menu li:eq(0) a"), QStringLiteral("forms"));
    walk.run(QStringLiteral("$('#_forms_nameBox_inp').val('Ann & <Bob>')"));
    walk.to(QStringLiteral("#_forms_sendButton_inp"), QStringLiteral("result"), QStringLiteral("result.krml"));
    walk.expectText(QStringLiteral("$('#_result_sentName_inp').val()"), QStringLiteral("Ann & <Bob>"));
    walk.to(QStringLiteral("#result_header3 .ui-btn-left"), QStringLiteral("forms"));
    walk.to(QStringLiteral("#forms_header2 .ui-btn-left"), QStringLiteral("home"));
    walk.to(QStringLiteral("#home_menu li:eq(1) a"), QStringLiteral("media"));
    walk.tap(QStringLiteral("#_media_galleryButton_inp"));
    walk.expect(QStringLiteral("$('.pswp').hasClass('pswp--open')"));
    walk.run(QStringLiteral("application._pages.media.gallery.close()"));
    walk.expect(QStringLiteral("!$('.pswp').hasClass('pswp--open')"));
    walk.to(QStringLiteral("#media_header4 .ui-btn-left"), QStringLiteral("home"));
    walk.to(QStringLiteral("#home_menu li:eq(2) a"), QStringLiteral("details"));
    walk.to(QStringLiteral("#details_header5 .ui-btn-left"), QStringLiteral("home"));
    // A button to a page, and a plain button that goes back.
    walk.to(QStringLiteral("#_home_detailsButton_inp"), QStringLiteral("details"));
    walk.to(QStringLiteral("#details_backButton"), QStringLiteral("home"));
    // The pop-up, from a button and from the header's button.
    for (const QString &opener : {QStringLiteral("#_home_aboutButton_inp"), QStringLiteral("#home_header1 .ui-btn-right")}) {
        SCOPED_TRACE(opener.toStdString());
        walk.tap(opener);
        walk.expect(QStringLiteral("$('.ui-popup-active').text().indexOf('Showcase') >= 0"));
        walk.tap(QStringLiteral(".ui-popup-active a[data-kr-button]"));
        walk.expect(QStringLiteral("!$('.ui-popup-active').length && $.mobile.activePage.attr('id') === 'home'"));
        walk.clean();
    }
}

void walkTipCalculator(Walk &walk)
{
    ASSERT_TRUE(walk.start(QStringLiteral("tips.html"), QStringLiteral("tips")));
    walk.run(QStringLiteral("$('#_tips_bill_inp').val('40').trigger('change')"));
    walk.expect(QStringLiteral("$('#tips_total').text() === 'Total: 46.00'"));
    walk.tap(QStringLiteral("#_tips_computeButton_inp"));
    walk.clean();
}

void walkServerPage(Walk &walk)
{
    for (const QString &way : {QStringLiteral("#start_menu li:eq(0) a"), QStringLiteral("#start_bar .ui-navbar li:eq(1) a"),
                               QStringLiteral("#start_bar .ui-btn-right"), QStringLiteral("#_start_go_inp"), QStringLiteral("#toAsked")}) {
        SCOPED_TRACE(way.toStdString());
        ASSERT_TRUE(walk.start(QStringLiteral("start.html"), QStringLiteral("start")));
        walk.to(way, QStringLiteral("asked"), QStringLiteral("asked.krml"));
        walk.expectText(QStringLiteral("$('#_asked_answer_inp').val()"), QStringLiteral("from the server"));
        walk.to(QStringLiteral("#asked_bar2 .ui-btn-left"), QStringLiteral("start"), QStringLiteral("start.html"));
    }
    for (const QString &way : {QStringLiteral("#toPlain"), QStringLiteral("#_start_send_inp")}) {
        SCOPED_TRACE(way.toStdString());
        ASSERT_TRUE(walk.start(QStringLiteral("start.html"), QStringLiteral("start")));
        walk.to(way, QStringLiteral("plain"));
        walk.to(QStringLiteral("#plain_bar3 .ui-btn-left"), QStringLiteral("start"), QStringLiteral("start.html"));
    }
}

} // namespace

TEST(DeployModes, EveryLinkBackAndFormWorksAsSeparateFilesAndAsOneFile)
{
    if (!webLibrariesStaged())
        GTEST_SKIP() << "web libraries or the runtime not staged (build stage_web_libs and runtime_js)";
    for (const bool oneFile : {false, true}) {
        SCOPED_TRACE(oneFile ? "all pages in one file" : "a file for each page");
        QString folder;
        {
            SCOPED_TRACE("Showcase");
            ASSERT_NO_FATAL_FAILURE(buildProject(makePackage(QStringLiteral("Showcase"), oneFile), folder));
            EXPECT_EQ(QFile::exists(folder + QStringLiteral("/forms.html")), !oneFile);
            Walk walk(folder);
            walkShowcase(walk);
        }
        {
            SCOPED_TRACE("TipCalculator");
            ASSERT_NO_FATAL_FAILURE(buildProject(makePackage(QStringLiteral("TipCalculator"), oneFile), folder));
            Walk walk(folder);
            walkTipCalculator(walk);
        }
        {
            SCOPED_TRACE("a page filled in on GET");
            ASSERT_NO_FATAL_FAILURE(buildProject(makePackage(QStringLiteral("Asked"), oneFile, kServerPageProject), folder));
            Walk walk(folder);
            walkServerPage(walk);
        }
    }
}
