/*
 * Places a chart on a page: the control's element becomes a wrapper holding one canvas, and in
 * design mode a set-up script queued with the page draws a Bluff chart into that canvas.
 * buildElement builds and attaches the element, enables this class's adapters and creates the
 * children. Only in design mode does it also observe every key, so that a change recreates the
 * canvas and re-queues the script on a later turn. While the shared dragging provider reports a
 * drag, changes schedule no rebuild. One provider serves every instance.
 */
#include "KRBluffGraph.h"

#include <core/KRJavaScript.h>
#include <model/KRPage.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>

#include <QRegularExpression>

namespace {
// A single provider for all graphs, held in a function-local static so it exists before any setter
// runs; it stays empty until setDraggingProvider fills it.
std::function<bool()> &draggingProvider()
{
    static std::function<bool()> provider;
    return provider;
}
} // namespace

KRBluffGraph::KRBluffGraph(const KRObjectInit &init) : KRControl(init) {}

KRBluffGraph::~KRBluffGraph() = default;

// Replaces the provider for every graph at once; with an empty function, rebuilds are never
// skipped for dragging.
void KRBluffGraph::setDraggingProvider(std::function<bool()> provider)
{
    draggingProvider() = std::move(provider);
}

KRObjectClass KRBluffGraph::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("KRBluffGraph");
    c.superclassName = QStringLiteral("KRControl");
    c.idBase = QStringLiteral("graph");
    // Scripts the chart code needs, loaded ahead of the script that designScript builds.
    c.requiredScripts = {QStringLiteral("js-class.js"), QStringLiteral("bluff-src.js")};
    c.descriptors = {
        krDescriptor("title", nullptr, nullptr, KRAdapterOptionJSString),
        krDescriptor("theme", nullptr, nullptr, KRAdapterOptionJSString),
        krDescriptor("type", nullptr, nullptr, KRAdapterOptionJSString),
    };
    c.factory = [](const KRObjectInit &init) { return std::make_shared<KRBluffGraph>(init); };
    return c;
}

void KRBluffGraph::buildElement()
{
    KRControl::buildElement();
    // Adapters for title, theme and type, enabled after the base has built the element and enabled
    // its own.
    enableOwnAdapters(QStringLiteral("KRBluffGraph"));
    appendToParentElement();
    // Children are made here in every mode; only the design-mode observer rebuilds them later.
    createChildren();
    if (!designMode())
        return;
    // The empty key observes every key. The skip test runs when a change arrives, so a change made
    // during a drag is dropped rather than deferred.
    observeForRebuild(
        m_tokens, {QString()}, [](KRControl &self) { static_cast<KRBluffGraph &>(self).createChildren(); },
        [] { return draggingProvider() && draggingProvider()(); });
}

void KRBluffGraph::initializeDefaultProperties()
{
    KRControl::initializeDefaultProperties();
    setValue(QStringLiteral("kr_width"), QStringLiteral("300"));
    setValue(QStringLiteral("kr_height"), QStringLiteral("200"));
}

// Any descriptor that asks for a design view update recreates the canvas and re-queues the script.
void KRBluffGraph::updateDesignView(KRModelAdapter &, const QString &)
{
    createChildren();
}

// Derived from the page id and the object id, so it changes with either; createChildren and
// designScript both call this, which lets the script find the canvas.
QString KRBluffGraph::canvasID() const
{
    return innerElementID(pageID(), kr_id(), QStringLiteral("canvas"));
}

// With type "Pie" and theme "keynote", the script calls new Bluff.Pie(...) and g.theme_keynote().
// A type of "$x" or "a-b" becomes Line, and a theme of "a b" becomes greyscale.
QString KRBluffGraph::designScript() const
{
    // Type and theme become names in code: anything but a plain name falls back to the default.
    static const QRegularExpression themeName(QStringLiteral("^[0-9A-Za-z_]+$"));
    QString type = value(QStringLiteral("kr_type"));
    if (!KRJavaScript::isValidIdentifier(type) || type.startsWith(QLatin1Char('$')))
        type = QStringLiteral("Line");
    QString theme = value(QStringLiteral("kr_theme"));
    if (!themeName.match(theme).hasMatch())
        theme = QStringLiteral("greyscale");
    QString script = QStringLiteral("$(document).ready(function() {\n");
    // The canvas id and the size are quoted, so they stay strings in the script. With the defaults
    // the size is "300x200".
    script += QStringLiteral("var g = new Bluff.%1(%2, %3);\n")
                  .arg(type, KRJavaScript::quotedString(canvasID()),
                       KRJavaScript::quotedString(QStringLiteral("%1x%2").arg(value(QStringLiteral("kr_width")),
                                                                              value(QStringLiteral("kr_height")))));
    script += QStringLiteral("g.title = %1;\n").arg(KRJavaScript::quotedString(value(QStringLiteral("kr_title"))));
    script += QStringLiteral("g.theme_%1();\n").arg(theme);
    script += QStringLiteral("g.set_font(null);");
    script += QStringLiteral("g.data('Apples', [1, 2, 3, 4, 4, 3]);\n");
    script += QStringLiteral("g.draw();\n");
    script += QStringLiteral("});\n");
    return script;
}

// Rebuilds from scratch. It does nothing when there is no element yet or the owner is not a design
// page.
void KRBluffGraph::createChildren()
{
    const auto element = domElement();
    const auto page = designPage();
    if (!element || !page)
        return;
    // Clearing first keeps repeated rebuilds from stacking canvases.
    element->removeAllChildren();
    element->setAttribute(QStringLiteral("class"), QStringLiteral("bluff-wrapper"));
    auto canvas = page->domDocument()->createElement(QStringLiteral("canvas"));
    canvas->setAttribute(QStringLiteral("id"), canvasID());
    element->appendChild(canvas);
    if (!designMode())
        return;
    // Queued with this object as owner; this step runs only in design mode.
    page->queueDesignSetUpScript(shared_from_this(), designScript());
}
