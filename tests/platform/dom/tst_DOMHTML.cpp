/*
 * Tests the HTML side of the DOM: reading markup into a document or into an element's children,
 * and writing it back out through innerHTML, outerHTML and serialize. Most tests build a document
 * with createHTMLDocument, hang elements under its body with makeElement, set markup, and compare
 * what comes back out. Others call DOMHTMLParser directly, to read its Statistics (deepest level,
 * dropped attributes, formatting elements left closed) or the byte offsets of source attribute
 * values, or call DOMHTMLSerializer's escaping helpers on their own. The stress tests build markup
 * by repetition and check two things: that the parser keeps its bounds (maximumDepth,
 * maximumAttributes), and that no text or element within those bounds is lost.
 */
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>
#include <platform/dom/DOMHTMLParser.h>
#include <platform/dom/DOMHTMLSerializer.h>
#include <platform/dom/DOMText.h>

#include "DOMTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Creates the element and appends it to the document's body before returning it, so each call adds
// one more body child that a later serialize of the document includes.
std::shared_ptr<DOMElement> makeElement(const std::shared_ptr<DOMDocument> &doc, const QString &tag)
{
    auto e = doc->createElement(tag);
    doc->body()->appendChild(e);
    return e;
}

// One table row: name is passed to SCOPED_TRACE so a failure names its row, and markup is UTF-8
// text that must come back from innerHTML exactly as written.
struct RoundTrip {
    const char *name;
    const char *markup;
};

// Markup as a page's controls write it; each must come back unchanged from innerHTML.
const RoundTrip kJQueryMobileMarkup[] = {
    {"page",
     "<div data-role=\"page\" id=\"page1\" data-theme=\"a\" style=\"background-color: rgb(238, 238, 238) !important;\">"
     "<div data-role=\"header\" data-position=\"fixed\"><h1>Welcome</h1>"
     "<a href=\"#menu\" data-icon=\"bars\" class=\"ui-btn-left\">Menu</a></div>"
     "<div role=\"main\" class=\"ui-content\"><p>Hello &amp; welcome</p></div>"
     "<div data-role=\"footer\" data-position=\"fixed\"><h4>© 2026</h4></div></div>"},
    {"listview",
     "<ul data-role=\"listview\" data-inset=\"true\" data-filter=\"true\" data-filter-placeholder=\"Search…\">"
     "<li data-role=\"list-divider\">A</li>"
     "<li><a href=\"#detail\"><img src=\"images/a.png\" alt=\"\"><h2>Apples</h2><p>Fresh &lt;today&gt;</p></a></li>"
     "<li data-icon=\"false\"><a href=\"#\">Plain</a><span class=\"ui-li-count\">12</span></li></ul>"},
    {"select",
     "<label for=\"page1_sel\">Choose</label><select name=\"sel\" id=\"page1_sel\" data-native-menu=\"false\">"
     "<option value=\"1\">One</option><option value=\"2\" selected=\"selected\">Two</option>"
     "<option value=\"a|b\">A &amp; B</option></select>"},
    {"flip switch",
     "<div id=\"page1_flip\" data-role=\"none\" style=\"position: absolute; left: 10px; top: 20px;\">"
     "<select name=\"flip\" id=\"_page1_flip_sel\" data-role=\"slider\" disabled=\"disabled\">"
     "<option value=\"off\">Off</option><option value=\"on\">On</option></select></div>"},
    {"check box group",
     "<fieldset data-role=\"controlgroup\" data-type=\"horizontal\"><legend>Pick</legend>"
     "<input type=\"checkbox\" name=\"c\" id=\"page1_c-1\" checked=\"checked\"><label for=\"page1_c-1\">First</label>"
     "<input type=\"checkbox\" name=\"c\" id=\"page1_c-2\"><label for=\"page1_c-2\">Second</label></fieldset>"},
    {"table",
     "<table data-role=\"table\" id=\"t1\" data-mode=\"reflow\" class=\"ui-responsive\"><thead><tr><th>Name</th>"
     "<th data-priority=\"1\">Age</th></tr></thead><tbody><tr><td>Ann</td><td>31</td></tr><tr><td>Bob</td>"
     "<td>&nbsp;</td></tr></tbody></table>"},
    {"navbar and script",
     "<div data-role=\"navbar\"><ul><li><a href=\"#a\" class=\"ui-btn-active\">A</a></li><li><a href=\"#b\">B</a></li>"
     "</ul></div><script type=\"text/javascript\">if (a < b && c > d) { s = \"</p>\"; }</script>"
     "<style>div > p { color: red; }</style><!-- kr: end --><br><hr><input type=\"text\" value=\"&quot;q&quot;\">"},
};

} // namespace

TEST(DOMHTML, InnerHTMLRoundTripsOfJQueryMobileMarkup)
{
    for (const RoundTrip &row : kJQueryMobileMarkup) {
        SCOPED_TRACE(row.name);
        const auto doc = DOMDocument::createHTMLDocument();
        const auto host = makeElement(doc, "div");
        const QString markup = QString::fromUtf8(row.markup);
        // Exact equality holds only because each row is written as the serializer writes.
        // Attributes are double-quoted. Text escapes &, <, > and the no-break space, attribute
        // values escape &, quotes and the no-break space, and other characters such as © stay raw.
        host->setInnerHTML(markup);
        EXPECT_EQ(host->innerHTML(), markup);
        // And once more through a whole-document serialisation and parse.
        const auto again = DOMDocument::parseHTML(doc->serialize());
        EXPECT_EQ(again->serialize(), doc->serialize());
    }
}

TEST(DOMHTML, FragmentsParseInTheirElementsContext)
{
    const auto doc = DOMDocument::createHTMLDocument();

    // Each element is attached to body before it gets markup, and the markup is read by the rules
    // of that element's tag, so the same rows below give different trees.
    const auto tbody = makeElement(doc, "tbody");
    tbody->setInnerHTML("<tr><td>a</td><td>b</td></tr>");
    EXPECT_EQ(tbody->innerHTML(), "<tr><td>a</td><td>b</td></tr>");

    const auto table = makeElement(doc, "table");
    table->setInnerHTML("<tr><td>a</td></tr>");
    // Rows read in a table context get an implied tbody around them, so the output is longer than
    // the input.
    EXPECT_EQ(table->innerHTML(), "<tbody><tr><td>a</td></tr></tbody>") << "a browser adds the tbody";

    const auto tr = makeElement(doc, "tr");
    tr->setInnerHTML("<td>x</td><th>y</th>");
    EXPECT_EQ(tr->innerHTML(), "<td>x</td><th>y</th>");

    const auto div = makeElement(doc, "div");
    div->setInnerHTML("<tr><td>a</td></tr>");
    // The same rows in a div lose their tr and td tags; only their text survives.
    EXPECT_EQ(div->innerHTML(), "a") << "table parts outside a table are dropped";

    const auto select = makeElement(doc, "select");
    // The second option is never closed; end of input closes it, so both options exist and the
    // serializer writes its end tag.
    select->setInnerHTML("<option value=\"1\">One</option><option>Two");
    EXPECT_EQ(select->innerHTML(), "<option value=\"1\">One</option><option>Two</option>");
    EXPECT_EQ(select->children().size(), 2u);

    const auto script = makeElement(doc, "script");
    // Script content is raw text: only </script> can end it, so the "</div>" inside the string
    // stays text, the whole becomes a single text node, and innerHTML writes it back unescaped.
    script->setInnerHTML("if (a<b) x = \"</div>\" && y;");
    ASSERT_EQ(script->childNodes().size(), 1u);
    EXPECT_TRUE(script->firstChild()->isText());
    EXPECT_EQ(script->textContent(), "if (a<b) x = \"</div>\" && y;");
    EXPECT_EQ(script->innerHTML(), "if (a<b) x = \"</div>\" && y;");

    const auto style = makeElement(doc, "style");
    // Style is raw text too, so the & is kept as is rather than read as the start of a character
    // reference.
    style->setInnerHTML("p > a { content: \"&\"; }");
    EXPECT_EQ(style->textContent(), "p > a { content: \"&\"; }");

    // Setting innerHTML again replaces the div's earlier children. Five nodes result: comment, p,
    // script, text and empty comment. Index 3's &amp; is decoded on reading and encoded again on
    // writing, while the script's < stays raw.
    div->setInnerHTML("<!-- first --><p>x</p><script>var a = 1 < 2;</script>text &amp; more<!---->");
    ASSERT_EQ(div->childNodes().size(), 5u);
    EXPECT_TRUE(div->childNodes()[0]->isComment());
    // Comment text keeps the spaces inside its delimiters.
    EXPECT_EQ(div->childNodes()[0]->textContent(), " first ");
    EXPECT_EQ(div->childNodes()[3]->textContent(), "text & more");
    EXPECT_EQ(div->innerHTML(), "<!-- first --><p>x</p><script>var a = 1 < 2;</script>text &amp; more<!---->");

    const auto title = makeElement(doc, "title");
    // Title references are decoded but its tags are not read, so textContent holds a literal <b>,
    // which innerHTML must escape on the way out.
    title->setInnerHTML("a &amp; <b>b</b>");
    EXPECT_EQ(title->textContent(), "a & <b>b</b>") << "title text is never markup";
    EXPECT_EQ(title->innerHTML(), "a &amp; &lt;b&gt;b&lt;/b&gt;");

    // The mixed-case names viewBox and foreignObject keep their case inside svg, and the p inside
    // foreignObject is read as HTML again.
    div->setInnerHTML("<svg viewBox=\"0 0 10 10\"><foreignObject><p>x</p></foreignObject></svg>");
    EXPECT_EQ(div->innerHTML(), "<svg viewBox=\"0 0 10 10\"><foreignObject><p>x</p></foreignObject></svg>");

    // A div start tag closes an open p, so the div becomes the p's sibling, not its child.
    div->setInnerHTML("<p>unclosed<div>block</div>");
    EXPECT_EQ(div->innerHTML(), "<p>unclosed</p><div>block</div>");

    // Empty markup removes every child.
    div->setInnerHTML("");
    EXPECT_FALSE(div->hasChildNodes());
}

TEST(DOMHTML, EscapingOfAttributesAndText)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto e = makeElement(doc, "p");
    // Attribute and text escape different sets. In the attribute only &, the double quote and
    // U+00A0 are replaced, leaving < > and ' raw; in text &, <, > and U+00A0 are replaced, leaving
    // both quotes raw.
    e->setAttribute("title", QString::fromUtf8("say \"hi\" & <go> 'now'\u00a0!"));
    e->setTextContent(QString::fromUtf8("a < b & c > d \"q\" 'r'\u00a0é"));
    EXPECT_EQ(e->outerHTML(), QString::fromUtf8("<p title=\"say &quot;hi&quot; &amp; <go> 'now'&nbsp;!\">"
                                                "a &lt; b &amp; c &gt; d \"q\" 'r'&nbsp;é</p>"));
    // Names that would break the markup are refused.
    e->setAttribute("a b", "x");
    e->setAttribute("x\"><script>", "x");
    e->setAttribute("", "x");
    EXPECT_EQ(e->attributes().size(), 1);
    // So are those of parsed markup, where they would come back out unescaped.
    const auto div = makeElement(doc, "div");
    // Parsed names holding a double quote, < or an apostrophe are dropped while reading, leaving
    // only ok; reparsing the div's outerHTML checks they do not come back.
    div->setInnerHTML("<b a\"b=\"1\" c<d=\"2\" x'=\"3\" ok=\"4\">t</b>");
    const auto b = div->firstElementByTagName("b");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->attributes().size(), 1) << b->outerHTML().toStdString();
    EXPECT_EQ(b->getAttribute("ok"), "4");
    EXPECT_EQ(DOMDocument::parseHTML(div->outerHTML())->body()->firstElementByTagName("b")->attributes().size(), 1);
    // Parsing gives back the same values.
    const auto doc2 = DOMDocument::parseHTML(e->outerHTML());
    const auto p = doc2->body()->firstElementByTagName("p");
    EXPECT_EQ(p->getAttribute("title"), e->getAttribute("title"));
    EXPECT_EQ(p->textContent(), e->textContent());
}

TEST(DOMHTML, VoidAndRawTextElements)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto head = doc->head();
    const auto meta = doc->createElement("meta");
    meta->setAttribute("http-equiv", "Content-Type");
    meta->setAttribute("content", "text/html; charset=UTF-8");
    head->appendChild(meta);
    // Names given in upper case are written lower-cased, as the serialized link shows, and
    // getAttribute finds them in any case.
    const auto link = doc->createElement("LINK");
    link->setAttribute("REL", "stylesheet");
    head->appendChild(link);
    const auto style = doc->createElement("style");
    style->setAttribute("type", "text/css");
    // The <, & and > in style text come out unescaped because style is raw text.
    style->setTextContent("a > b { content: \"<&>\"; }");
    head->appendChild(style);
    const auto script = doc->createElement("script");
    // The & in src is escaped in the attribute, and the empty script still gets its end tag,
    // unlike the void meta and link.
    script->setAttribute("src", "a.js?x=1&y=2");
    head->appendChild(script);
    EXPECT_EQ(head->innerHTML(), "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                                 "<link rel=\"stylesheet\"><style type=\"text/css\">a > b { content: \"<&>\"; }</style>"
                                 "<script src=\"a.js?x=1&amp;y=2\"></script>");
    EXPECT_EQ(link->getAttribute("rel"), "stylesheet");
    EXPECT_EQ(link->getAttribute("Rel"), "stylesheet");
    // A missing attribute gives a null QString, while one set to the empty string gives an empty
    // non-null one, so callers can tell absent from empty.
    EXPECT_TRUE(link->getAttribute("href").isNull());
    link->setAttribute("href", "");
    EXPECT_FALSE(link->getAttribute("href").isNull());
    EXPECT_TRUE(link->getAttribute("href").isEmpty());
}

TEST(DOMHTML, WholeDocumentsWithAndWithoutDoctype)
{
    const QString page = "<!DOCTYPE html><html manifest=\"cache.manifest\"><head><title>T</title></head>"
                         "<body><div data-role=\"page\" id=\"p\"></div></body></html>";
    const auto doc = DOMDocument::parseHTML(page);
    EXPECT_EQ(doc->doctype(), "html");
    // The page comes back byte for byte, doctype included; outerHTML of the html element drops
    // just the 15 characters of "<!DOCTYPE html>".
    EXPECT_EQ(doc->serialize(), page);
    EXPECT_EQ(doc->documentElement()->outerHTML(), page.mid(15));

    // Broken markup is repaired as a browser does.
    const auto broken = DOMDocument::parseHTML("<title>x</title><p>one<p>two");
    EXPECT_TRUE(broken->doctype().isEmpty());
    EXPECT_EQ(broken->serialize(), "<html><head><title>x</title></head><body><p>one</p><p>two</p></body></html>");

    // Comments before the html element stay document children.
    const auto commented = DOMDocument::parseHTML("<!-- built --><html><head></head><body></body></html>");
    EXPECT_EQ(commented->serialize(), "<!-- built --><html><head></head><body></body></html>");
}

TEST(DOMHTML, OuterHTMLOfDesignElements)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto div = makeElement(doc, "div");
    div->setAttribute("id", "page1_button1");
    div->setAttribute("data-role", "none");
    // The style property becomes a style attribute written as "name: value;", in its place among
    // the attributes in the order they were set.
    div->style().setProperty("position", "absolute");
    // Apostrophes and parentheses in an attribute value are written as they are; only the & in the
    // link text is escaped.
    div->setAttribute("onclick", "window.___kr_dwc.click_('button1', event)");
    const auto a = doc->createElement("a");
    a->setAttribute("href", "#");
    a->setTextContent("Go & see");
    div->appendChild(a);
    EXPECT_EQ(div->outerHTML(), "<div id=\"page1_button1\" data-role=\"none\" style=\"position: absolute;\" "
                                "onclick=\"window.___kr_dwc.click_('button1', event)\"><a href=\"#\">Go &amp; see</a></div>");
}

TEST(DOMHTML, DeepNestingIsCappedAsInABrowser)
{
    QString html;
    // 5000 divs, none closed. All are created, but the chain from the last div up to the root,
    // itself and the document counted, must be at most 513 nodes long.
    for (int i = 0; i < 5000; ++i)
        html += "<div>";
    html += "x";
    const auto doc = DOMDocument::parseHTML(html);
    const auto divs = doc->getElementsByTagName("div");
    ASSERT_EQ(divs.size(), 5000u);
    int depth = 0;
    for (const DOMNode *n = divs.back().get(); n; n = n->parent())
        ++depth;
    EXPECT_LE(depth, 513);
    // The single text still reaches body, however the divs were flattened.
    EXPECT_EQ(doc->body()->textContent(), "x");
    EXPECT_FALSE(doc->serialize().isEmpty());
}

// Markup nested hundreds of thousands of levels deep (a feed's description, a pasted page)
// once took the parser minutes: its work for each tag grows with the elements it holds open.
// However the nesting is written, it never holds many more than the tree keeps, every element
// is still there and the text stays in its order.
TEST(DOMHTML, FarTooDeepMarkupKeepsTheParserShallow)
{
    // Each shape is one nesting level. open is repeated levels times, each copy followed by a
    // digit unless it holds %2; close is then repeated as often. elementsPerLevel is how many
    // elements one level adds, used for the floor on the element count.
    struct Shape {
        const char *name;
        QString open;
        QString close;
        int elementsPerLevel;
        bool textInOrder = true; // text in a table outside its cells moves before the table
    };
    // 20000 levels lie well past maximumDepth, so every shape forces the parser to bound its
    // nesting.
    const int levels = 20000;
    const Shape shapes[] = {
        {"blocks", "<div class=\"a\">", "</div>", 1},
        {"closed as if empty", "<div/>", "", 1},
        {"inline", "<span><b>", "</b></span>", 2},
        {"unknown", "<x-y>", "</x-y>", 1},
        {"lists", "<ul><li>", "</li></ul>", 2},
        {"tables", "<table><tr><td>", "</td></tr></table>", 1, false},
        {"cells left open by a block", "<div><table><td></div>", "", 2, false},
        {"svg", "<svg><g>", "</g></svg>", 2},
        {"html in svg", "<svg><foreignObject><div>", "", 3},
        {"quoted tags", "<i title='<p>' data-x=\"</i>\">", "</i>", 1},
        {"links around blocks", "<a href=\"#\"><div>", "", 2},
        // Bold closed by the block around it is opened again by the parser at the next text.
        {"formatting closed by blocks", "<div><b id=\"b%1\">%2</div>", "", 1},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        QString html;
        for (int i = 0; i < levels; ++i) {
            // %1 takes the level number and %2 the digit. Level 12 of the last shape gives <div><b
            // id="b12">2</div>; shapes without %2 get the digit appended, so level 12 of blocks
            // gives <div class="a">2.
            const QString level = QString(shape.open).replace("%1", QString::number(i));
            html += level.contains("%2") ? QString(level).replace("%2", QString::number(i % 10))
                                         : level + QString::number(i % 10);
        }
        for (int i = 0; i < levels; ++i)
            html += shape.close;
        const auto doc = DOMDocument::createHTMLDocument();
        DOMHTMLParser::Statistics statistics;
        // parseFragment returns the top-level nodes read in a div context and fills statistics;
        // deepestLevel may exceed the tree's own depth, but never twice maximumDepth.
        const auto nodes = DOMHTMLParser::parseFragment(html, "div", doc.get(), &statistics);
        EXPECT_LE(statistics.deepestLevel, 2 * DOMHTMLParser::maximumDepth);
        // The nodes are moved under a fresh holder so textContent and the walk below see them as
        // one tree.
        auto holder = doc->createElement("div");
        for (const auto &node : nodes)
            holder->appendChild(node);
        QString digits;
        for (int i = 0; i < levels; ++i)
            digits += QString::number(i % 10);
        QString text = holder->textContent();
        // In the table shapes, text outside cells moves before its table, so only the same digits,
        // not their order, can be required: both strings are sorted before comparing.
        if (!shape.textInOrder) {
            std::sort(text.begin(), text.end());
            std::sort(digits.begin(), digits.end());
        }
        EXPECT_TRUE(text == digits) << "text lost or out of order";
        int deepest = 0;
        qsizetype elements = 0;
        // Depth-first walk with an explicit stack of node and depth pairs, so measuring a
        // 20000-level input does not recurse; only element children are counted and pushed.
        std::vector<std::pair<const DOMNode *, int>> walk{{holder.get(), 0}};
        while (!walk.empty()) {
            const auto [node, depth] = walk.back();
            walk.pop_back();
            deepest = std::max(deepest, depth);
            for (const auto &child : node->childNodes()) {
                if (child->isElement()) {
                    ++elements;
                    walk.push_back({child.get(), depth + 1});
                }
            }
        }
        // The holder itself is at depth 0, so its deepest element may lie one level past
        // maximumDepth.
        EXPECT_LE(deepest, DOMHTMLParser::maximumDepth + 1);
        // At least 90% of the elements written must remain; for lists that is 20000 × 2 × 9 / 10 =
        // 36000.
        EXPECT_GE(elements, qsizetype(levels) * shape.elementsPerLevel * 9 / 10);
    }
}

// The parser library compares each attribute of a tag with every one before it, the attributes
// of every later html or body tag with those gathered on the first, and a formatting element's
// with those of each alike one open: a single tag of 40,000 attributes once held it nine
// seconds, and 100,000 minutes. However the attributes are written, and wherever the tag
// stands (in a select, past SVG or MathML, unterminated, an end tag), past the bounds they
// are dropped and counted, and the rest of the markup is read as before.
TEST(DOMHTML, TagsOfFarTooManyAttributesKeepTheirFirst)
{
    const int many = 100000;
    const int bound = DOMHTMLParser::maximumAttributes;
    // Writes count attributes, each as ' prefixN="N"'; attributes(2) gives ' a0="0" a1="1"'. With
    // prefix "b5_" the names become b5_0, b5_1 and so on.
    const auto attributes = [](int count, const QString &prefix = QStringLiteral("a")) {
        QString written;
        for (int i = 0; i < count; ++i)
            written += QStringLiteral(" %1%2=\"%2\"").arg(prefix).arg(i);
        return written;
    };
    QString bodies;
    QString formatting;
    for (int i = 0; i < 1000; ++i) {
        // 1000 body tags, each with bound names made distinct by its index prefix. All gather on
        // the first body, which already holds bound, so the other 999 lose all of theirs: 999 ×
        // bound dropped.
        bodies += "<body" + attributes(bound, QStringLiteral("b%1_").arg(i)) + ">" + QString::number(i % 10);
        // 1000 b tags of bound + 1 attributes each, all open at once. The first keeps a0 to
        // a(bound − 1) and loses z, and every later one loses all, so 1000 × (bound + 1) − bound
        // are dropped.
        formatting += "<b" + attributes(bound) + QStringLiteral(" z=\"%1\">").arg(i) + QString::number(i % 10);
    }
    QString digits;
    for (int i = 0; i < 1000; ++i)
        digits += QString::number(i % 10);
    // tag names the element whose attributes, summed over every such element, must total bound;
    // text is the body's textContent, dropped the expected count. document reads the markup as a
    // whole into an empty document instead of as a fragment in context.
    struct Shape {
        const char *name;
        QString markup;
        const char *tag;   // the element that keeps the bound's attributes
        QString text;      // the text of the whole
        int dropped;
        bool document = false;
        const char *context = "div";
    };
    const Shape shapes[] = {
        {"one tag", "<div" + attributes(many) + ">x</div>y", "div", "xy", many - bound},
        {"unquoted, self-closing", "<img" + attributes(many).remove('"') + "/>x", "img", "x", many - bound},
        {"an end tag", "<p>x</p" + attributes(many) + ">y<i" + attributes(bound + 1) + ">z</i>", "i", "xyz",
         many - bound + 1},
        {"unterminated", "<span" + attributes(bound) + ">x</span><span" + attributes(many), "span", "x", many - bound},
        {"a raw-text element", "<textarea" + attributes(many) + "><b a b></textarea>", "textarea", "<b a b>",
         many - bound},
        {"raw text the select ignores", "<select><xmp><option" + attributes(many) + ">x</select>", "option", "x",
         many - bound},
        {"raw text a column group ignores", "<xmp><col" + attributes(many) + ">", "col", "", many - bound, false,
         "colgroup"},
        {"a text area the select ignores", "<textarea><option" + attributes(many) + ">x", "option", "x",
         many - bound, false, "select"},
        {"a select ended by an input", "<select><input><svg><style><div" + attributes(many) + ">x</div></style></svg>",
         "div", "x", many - bound},
        {"a font leaving SVG", "<svg><font color=\"red\"><![CDATA[ ><div" + attributes(many) + ">x</div>]]>", "div",
         "x]]>", many - bound, true},
        {"HTML tags in the SVG of a fragment", "<svg><p><style><div" + attributes(many) + ">x</div></style></svg>",
         "div", "x", many - bound},
        {"MathML whose annotation is no HTML", "<math><annotation-xml><style><div" + attributes(many)
         + ">x</div></style></math>", "div", "x", many - bound},
        {"body tags gathered on one", bodies, "body", digits, 999 * bound, true},
        {"formatting elements open at once", formatting, "b", digits, 1000 * (bound + 1) - bound},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        // create gives an empty document for parseDocument to fill, while createHTMLDocument gives
        // one with a body to take the fragment's nodes.
        const auto doc = shape.document ? DOMDocument::create() : DOMDocument::createHTMLDocument();
        DOMHTMLParser::Statistics statistics;
        if (shape.document) {
            DOMHTMLParser::parseDocument(shape.markup, *doc, &statistics);
        } else {
            for (const auto &node : DOMHTMLParser::parseFragment(shape.markup, shape.context, doc.get(), &statistics))
                doc->body()->appendChild(node);
        }
        // The dropped count must match exactly, and what stays on all elements of the tag must add
        // up to bound. In the end-tag row, the end tag's attributes past the bound count, plus the
        // one extra on i.
        EXPECT_EQ(statistics.droppedAttributes, shape.dropped);
        EXPECT_EQ(doc->body()->textContent(), shape.text);
        const auto elements = doc->getElementsByTagName(shape.tag);
        ASSERT_FALSE(elements.empty());
        qsizetype kept = 0;
        for (const auto &element : elements)
            kept += element->attributes().size();
        EXPECT_EQ(kept, bound);
        // The first ones are kept, in their order.
        const auto &first = elements.front()->attributes();
        ASSERT_FALSE(first.isEmpty());
        // Names end in their index, so the first element's first name ends in 0 and its last in
        // bound − 1, showing the first bound were kept in their order.
        EXPECT_TRUE(first.front().first.endsWith(QStringLiteral("0")));
        EXPECT_TRUE(first.back().first.endsWith(QString::number(bound - 1)));
    }

    // A formatting element closed by the paragraph around it is opened again, a copy with its
    // attributes, in each later one: the copies stop once a quarter as many attributes (or
    // 65,536) were copied as the markup has bytes (before, 20,000 paragraphs made five million).
    // Markup long enough that the quarter, not the floor, is the bound.
    const int paragraphs = 40000;
    // One bold left open in the first paragraph, then 40000 more paragraphs, each of whose text
    // gets a reopened copy of the bold with its attributes.
    const QString reopened = "<p><b" + attributes(bound) + ">x</p>" + QStringLiteral("<p>x</p>").repeated(paragraphs);
    // The 40000 "<p>x</p>" pieces alone are 320000 bytes, a quarter of which is 80000, so the
    // quarter and not 65536 sets copyBound.
    const qsizetype copyBound = std::max<qsizetype>(reopened.toUtf8().size() / 4, 65536);
    ASSERT_GT(copyBound, 65536);
    const auto doc = DOMDocument::createHTMLDocument();
    DOMHTMLParser::Statistics statistics;
    for (const auto &node : DOMHTMLParser::parseFragment(reopened, "div", doc.get(), &statistics))
        doc->body()->appendChild(node);
    EXPECT_EQ(statistics.droppedAttributes, 0);
    // The one bold closed by its paragraph is counted here; none of its attributes were dropped.
    EXPECT_EQ(statistics.formattingLeftClosed, 1);
    EXPECT_EQ(doc->body()->textContent(), QString(paragraphs + 1, QLatin1Char('x')));
    EXPECT_EQ(doc->getElementsByTagName("p").size(), size_t(paragraphs + 1));
    qsizetype copied = -bound; // the first bold's own attributes are no copies
    for (const auto &element : doc->getElementsByTagName("b"))
        copied += element->attributes().size();
    // Copying stops before copyBound would be passed, and once under a full copy's worth of room
    // remains, so the total lies above copyBound − bound and at most copyBound.
    EXPECT_GT(copied, copyBound - bound) << "the copies stopped before their bound";
    EXPECT_LE(copied, copyBound);
}

// Markup that closes its elements without saying so (paragraphs, list items, rows, options,
// links) is nested no deeper than it reads, however long it runs: none of it is cut short.
TEST(DOMHTML, LongRunsOfImplicitlyClosedElementsAreKeptWhole)
{
    // Each run repeats piece 3000 times and expects its expected form as many times, so no
    // repetition may nest inside the one before or be cut off.
    struct Run {
        const char *name;
        QString piece;
        QString expected;
    };
    const Run runs[] = {
        {"paragraphs", "<p>x", "<p>x</p>"},
        {"list items", "<li>x", "<li>x</li>"},
        {"definitions", "<dt>a<dd>b", "<dt>a</dt><dd>b</dd>"},
        {"links", "<a href=\"#\">x", "<a href=\"#\">x</a>"},
        {"headings", "<h1>a<h2>b", "<h1>a</h1><h2>b</h2>"},
        {"blocks in paragraphs", "<p><div>x</div>", "<p></p><div>x</div>"},
        {"void elements", "<br><img src=\"a\"><input>", "<br><img src=\"a\"><input>"},
        {"comments", "<!--<div>--><div>x</div>", "<!--<div>--><div>x</div>"},
        {"scripts", "<script>'<div>'</script>", "<script>'<div>'</script>"},
        {"empty svg", "<svg><g/></svg>", "<svg><g></g></svg>"},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.name);
        QString html, expected;
        for (int i = 0; i < 3000; ++i) {
            html += run.piece;
            expected += run.expected;
        }
        const auto doc = DOMDocument::createHTMLDocument();
        const auto host = doc->createElement("div");
        host->setInnerHTML(html);
        EXPECT_EQ(host->innerHTML(), expected);
    }
    // In a table context each <tr> and <td> closes the one before, and the whole run gains a
    // single tbody.
    const auto doc = DOMDocument::createHTMLDocument();
    const auto table = doc->createElement("table");
    QString rows, expected;
    for (int i = 0; i < 3000; ++i) {
        rows += "<tr><td>a<td>b";
        expected += "<tr><td>a</td><td>b</td></tr>";
    }
    table->setInnerHTML(rows);
    EXPECT_EQ(table->innerHTML(), "<tbody>" + expected + "</tbody>");
    rows.clear();
    expected.clear();
    for (int i = 0; i < 3000; ++i) {
        // A bold left open in a cell ends with the cell and is not carried into the next row, so
        // each cell holds its own b.
        rows += "<tr><td><b>x</td></tr>";
        expected += "<tr><td><b>x</b></td></tr>";
    }
    table->setInnerHTML(rows);
    EXPECT_EQ(table->innerHTML(), "<tbody>" + expected + "</tbody>") << "bold left open in cells";
    const auto paragraphs = doc->createElement("div");
    QString bold;
    for (int i = 0; i < 3000; ++i)
        bold += "<p><b>x";
    paragraphs->setInnerHTML(bold);
    EXPECT_EQ(paragraphs->getElementsByTagName("p").size(), 3000u) << "bold left open in paragraphs";
    EXPECT_EQ(paragraphs->textContent(), QString("x").repeated(3000));
    // A script's text is text, however many tags it spells.
    const auto script = doc->createElement("script");
    // 1000 repetitions of text spelling div and p tags, all of which the script keeps as text.
    const QString spelled = QString("if (a <div> b) {<p>").repeated(1000);
    script->setInnerHTML(spelled);
    EXPECT_TRUE(script->textContent() == spelled) << "a script's text changed";
    const auto select = doc->createElement("select");
    QString options;
    expected.clear();
    for (int i = 0; i < 3000; ++i) {
        // Each optgroup start tag closes the open option and the optgroup before it.
        options += "<optgroup label=\"g\"><option>a<option>b";
        expected += "<optgroup label=\"g\"><option>a</option><option>b</option></optgroup>";
    }
    select->setInnerHTML(options);
    EXPECT_EQ(select->innerHTML(), expected);
}

// Text far longer than the room made at first, and thousands of pieces, come out whole,
// whether written alone or after text already there.
TEST(DOMHTML, LongTextsAndManyPiecesAreWrittenWhole)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto div = doc->createElement("div");
    QString text, inText, inAttribute;
    // One chunk repeated 2000 times in three forms: raw, escaped as text, and escaped as an
    // attribute value, where < and > stay raw and the double quote becomes &quot;.
    for (int i = 0; i < 2000; ++i) {
        text += QStringLiteral("a&b<c>\u00A0\"");
        inText += QStringLiteral("a&amp;b&lt;c&gt;&nbsp;\"");
        inAttribute += QStringLiteral("a&amp;b<c>&nbsp;&quot;");
    }
    div->setAttribute("title", text);
    div->appendChild(doc->createTextNode(text));
    QString expected = "<div title=\"" + inAttribute + "\">" + inText;
    // 500 spans, each with two attributes written in the order they were set.
    for (int i = 0; i < 500; ++i) {
        const auto span = doc->createElement("span");
        span->setAttribute("id", QString::number(i));
        span->setAttribute("class", "c");
        div->appendChild(span);
        expected += QStringLiteral("<span id=\"%1\" class=\"c\"></span>").arg(i);
    }
    expected += "</div>";
    EXPECT_EQ(div->outerHTML(), expected);
    doc->body()->appendChild(div);
    EXPECT_EQ(doc->body()->innerHTML(), expected);
    // serialize wraps the body in html and head with no doctype.
    EXPECT_EQ(doc->serialize(), "<html><head></head><body>" + expected + "</body></html>");

    QString out = QStringLiteral("x");
    // Both helpers append to out and keep what is already there ("x", then "y").
    DOMHTMLSerializer::appendEscapedText(text, out);
    EXPECT_EQ(out, "x" + inText);
    out = QStringLiteral("y");
    DOMHTMLSerializer::appendEscapedAttribute(text, out);
    EXPECT_EQ(out, "y" + inAttribute);
    // A text shared with another, or with room before its characters, is written alone.
    out = QStringLiteral("zz");
    // out gets spare capacity and then shares its data with shared; appending must leave shared as
    // "zz".
    out.reserve(100);
    const QString shared = out;
    DOMHTMLSerializer::appendEscapedText(QStringLiteral("&"), out);
    EXPECT_EQ(out, "zz&amp;");
    EXPECT_EQ(shared, "zz");
    // Removing the first character leaves room before the remaining data; the long append after it
    // must still give "z" followed by the escaped text.
    out.remove(0, 1);
    DOMHTMLSerializer::appendEscapedText(text, out);
    EXPECT_EQ(out, "z&amp;" + inText);
}

// Pieces larger than the parser's memory blocks (a long text, a long attribute) and many
// small ones (thousands of elements) read back exactly as they were written, in documents
// and in fragments.
TEST(DOMHTML, LargeDocumentsReadBackAsWritten)
{
    const auto doc = DOMDocument::createHTMLDocument();
    QString text;
    // Each chunk is 9 characters, including € beyond Latin-1, so the title and the text each run
    // to 270000 characters.
    for (int i = 0; i < 30000; ++i)
        text += QStringLiteral("a&b<c>\u00A0\u20AC\"");
    const auto div = doc->createElement("div");
    div->setAttribute("title", text);
    div->appendChild(doc->createTextNode(text));
    for (int i = 0; i < 3000; ++i) {
        const auto span = doc->createElement("span");
        span->setAttribute("id", QString::number(i));
        // Attribute names cycle through data-n0 to data-n6, and values run from 0 to 49 x's, so
        // every fiftieth span has an empty value.
        span->setAttribute(QStringLiteral("data-n%1").arg(i % 7), QString(i % 50, QLatin1Char('x')));
        span->appendChild(doc->createTextNode(QString::number(i)));
        div->appendChild(span);
    }
    doc->body()->appendChild(div);
    const QString written = doc->serialize();

    const auto read = DOMDocument::parseHTML(written);
    // Reading the output back and writing it again must give the same string.
    EXPECT_EQ(read->serialize(), written);
    const auto first = std::dynamic_pointer_cast<DOMElement>(read->body()->firstChild());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getAttribute("title"), text);
    EXPECT_EQ(read->getElementsByTagName("span").size(), 3000u);

    // The same children read as a fragment in a section must write out identically.
    const auto piece = read->createElement("section");
    piece->setInnerHTML(div->innerHTML());
    EXPECT_EQ(piece->innerHTML(), div->innerHTML());
}

// The attributes of a fragment with where their values are written: inside the quotes, in
// bytes of the UTF-8 markup, references read in the value but not in the place; the first of a
// repeated attribute; no place once the markup had to be bounded.
TEST(DOMHTML, SourceAttributesSayWhereTheirValuesAreWritten)
{
    // One unquoted value; an upper-case tag and attribute with spaces round = and a reference in a
    // single-quoted value; a repeated href; a prefixed attribute in svg; a valueless one. The
    // two-byte é makes later offsets differ from character counts.
    const QByteArray markup("<p id=a>é <A HREF = 'x&amp;y' href=no data-v=\"q\">t</A><svg><a xlink:href=\"s\"/></svg><br hidden>");
    QStringList read;
    for (const DOMHTMLParser::SourceAttribute &a : DOMHTMLParser::sourceAttributes(markup, QStringLiteral("div"))) {
        // valueStart and valueEnd are byte offsets into markup around the value as written, quotes
        // excluded; -1 means no place, printed here as "-".
        const QByteArray written = a.valueStart >= 0 ? markup.mid(a.valueStart, a.valueEnd - a.valueStart) : QByteArray("-");
        read << QStringLiteral("%1 %2=%3 [%4]").arg(a.element, a.name, a.value, QString::fromUtf8(written));
    }
    // Names and the element are lower-cased and the second href is absent. The value x&y is
    // decoded while the written slice keeps &amp;, and hidden has an empty value and no place.
    EXPECT_EQ(read, (QStringList{QStringLiteral("p id=a [a]"), QStringLiteral("a href=x&y [x&amp;y]"), QStringLiteral("a data-v=q [q]"),
                                 QStringLiteral("a xlink:href=s [s]"), QStringLiteral("br hidden= [-]")}));

    // maximumDepth + 2 divs put the a past the depth bound: its attribute is still reported with
    // its value, but without a place.
    QByteArray deep;
    for (int i = 0; i <= DOMHTMLParser::maximumDepth + 1; ++i)
        deep += "<div>";
    deep += "<a href=x>";
    const auto bounded = DOMHTMLParser::sourceAttributes(deep, QStringLiteral("div"));
    ASSERT_EQ(bounded.size(), 1u);
    EXPECT_EQ(bounded.front().value, QStringLiteral("x"));
    EXPECT_EQ(bounded.front().valueStart, -1);
}
