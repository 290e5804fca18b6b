/*
 * Tests a CSS declaration block through its property API. Each test builds a
 * DOMCSSStyleDeclaration, either alone, as an element's inline style, or as a rule's style. It
 * then sets, removes and parses values, and checks what getPropertyValue, getPropertyPriority and
 * cssText give back. Shorthands are stored as their longhands and are written back as one
 * shorthand only while every longhand is present with one priority. Rejected values leave the
 * declaration unchanged. The element tests check that the style attribute and the inline
 * declaration follow each other both ways, and that a cloned element shares neither with its
 * source.
 */
#include <platform/dom/DOMCSSProperties.h>
#include <platform/dom/DOMCSSRule.h>
#include <platform/dom/DOMCSSStyleDeclaration.h>
#include <platform/dom/DOMCSSStyleSheet.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>

#include "DOMTestSupport.h"

#include <gtest/gtest.h>

TEST(DOMCSSStyleDeclaration, LonghandsKeepOrderAndPriority)
{
    // A fresh declaration is empty, and properties are listed in the order they were first set.
    DOMCSSStyleDeclaration s;
    EXPECT_TRUE(s.setProperty("position", "absolute"));
    // The name is lowercased ("Left" becomes "left") and the value loses its surrounding spaces,
    // as the cssText below shows.
    EXPECT_TRUE(s.setProperty("Left", " 10px "));
    EXPECT_TRUE(s.setProperty("color", "red", "important"));
    EXPECT_EQ(s.cssText(), "position: absolute; left: 10px; color: red !important;");
    EXPECT_EQ(s.getPropertyPriority("color"), "important");
    // item indexes the insertion order: 0 is position, 1 is left, 2 is color.
    EXPECT_EQ(s.item(1), "left");
    // Setting again replaces value and priority in place.
    EXPECT_TRUE(s.setProperty("color", "blue"));
    EXPECT_EQ(s.cssText(), "position: absolute; left: 10px; color: blue;");
    // With no third argument the priority becomes empty; it is not carried over from the earlier
    // call.
    EXPECT_EQ(s.getPropertyPriority("color"), "");
    EXPECT_EQ(s.removeProperty("left"), "10px");
    // removeProperty returns the value it removed, so a second call on the same name finds nothing
    // and gives "".
    EXPECT_EQ(s.removeProperty("left"), "");
    // An empty value removes.
    EXPECT_TRUE(s.setProperty("position", ""));
    // position is gone although setProperty returned true, so an empty value counts as a
    // successful removal.
    EXPECT_EQ(s.cssText(), "color: blue;");
}

// The property tables remember the names asked for last: answers stay right when many names
// come and go, when a name's characters are changed in place, and when names share the place
// where an earlier name lay.
TEST(DOMCSSStyleDeclaration, RememberedNamesNeverAnswerForAnother)
{
    // Shorthands, longhands, a prefixed alias and plain properties mixed together; three rounds
    // make each name come back after all the others have been looked up.
    const QStringList names{"margin", "padding", "border-top", "border", "color", "left", "top", "background",
                            "font", "border-radius", "-webkit-border-radius", "display", "position", "float",
                            "width", "height", "overflow", "text-align", "visibility", "box-sizing"};
    for (int round = 0; round < 3; ++round) {
        for (const QString &literal : names) {
            // Each round asks with a fresh copy of the literal, so the asking string and the
            // literal have different storage.
            QString name = literal;
            name.detach(); // characters of its own, freed and reused between names
            DOMCSSStyleDeclaration s;
            s.setProperty(name, "inherit");
            // The value must be found under the literal, so an answer remembered for an earlier
            // name at the same address would show here as a wrong or empty value.
            EXPECT_EQ(s.getPropertyValue(literal), "inherit") << qPrintable(literal);
            // Whether a name is a shorthand must not depend on which copy of it is asked.
            EXPECT_EQ(DOMCSSProperties::longhands(name) != nullptr, DOMCSSProperties::longhands(literal) != nullptr);
        }
    }
    QString name = QStringLiteral("margin");
    name.detach();
    // margin is a shorthand, so longhands gives a list for it.
    ASSERT_NE(DOMCSSProperties::longhands(name), nullptr);
    name[0] = QLatin1Char('x'); // "xargin", changed where it lies
    // The storage is unchanged but the characters are new, and the answer must follow the
    // characters.
    EXPECT_EQ(DOMCSSProperties::longhands(name), nullptr);
    DOMCSSStyleDeclaration s;
    // After all those lookups, each property must still check its own keywords: "block" is
    // accepted for display but refused for position.
    EXPECT_TRUE(s.setProperty("display", "block"));
    EXPECT_FALSE(s.setProperty("display", "blocky"));
    EXPECT_TRUE(s.setProperty("position", "absolute"));
    EXPECT_FALSE(s.setProperty("position", "block"));
}

TEST(DOMCSSStyleDeclaration, RejectedValuesChangeNothing)
{
    // One known state is set up first, so every refused call below can be checked against it at
    // the cssText line.
    DOMCSSStyleDeclaration s;
    s.setProperty("display", "block");
    EXPECT_FALSE(s.setProperty("display", "true")) << "a browser rejects a non-keyword for display";
    // Only "important" (or nothing) is a priority, so any other word is refused.
    EXPECT_FALSE(s.setProperty("color", "red", "urgent"));
    // A semicolon in the value would start another declaration, and "!important" inside the value
    // would pose as a priority, so both are refused.
    EXPECT_FALSE(s.setProperty("color", "red; top: 0"));
    EXPECT_FALSE(s.setProperty("color", "red !important"));
    EXPECT_FALSE(s.setProperty("width", "calc(1px"));
    // A font shorthand with only a weight is refused.
    EXPECT_FALSE(s.setProperty("font", "bold")) << "a font needs size and family";
    // margin takes one to four values, so five fail.
    EXPECT_FALSE(s.setProperty("margin", "1px 2px 3px 4px 5px"));
    // border takes at most one width, so "1px 2px solid" fails.
    EXPECT_FALSE(s.setProperty("border", "1px 2px solid"));
    // None of the refused calls above left a trace.
    EXPECT_EQ(s.cssText(), "display: block;");
    // Keywords match in any case, and inherit is taken as well.
    EXPECT_TRUE(s.setProperty("display", "NONE"));
    EXPECT_TRUE(s.setProperty("display", "inherit"));
    // What would run past the declaration where the value is written before its ";": a comment
    // left open, a backslash at the end. A closed comment is read through, whatever it holds.
    EXPECT_FALSE(s.setProperty("background-image", "url(a.png) /*"));
    EXPECT_FALSE(s.setProperty("background-image", "url(a.png) /* *"));
    EXPECT_FALSE(s.setProperty("background-image", "url(a.png) \\"));
    // This comment is closed, so the ";" and "}" inside it are only text.
    EXPECT_TRUE(s.setProperty("background-image", "url(a.png) /* ; } */"));
    // An escaped bracket does not close url(.
    EXPECT_TRUE(s.setProperty("background-image", "url(a\\).png)"));
    // The value is kept exactly as given, escape included.
    EXPECT_EQ(s.cssText(), "display: inherit; background-image: url(a\\).png);");
}

TEST(DOMCSSStyleDeclaration, BackgroundShorthandAndTheTrioSequence)
{
    DOMCSSStyleDeclaration s;
    // The shorthand fills every background longhand; those it does not name read as "initial".
    ASSERT_TRUE(s.setProperty("background", "url(a.png) no-repeat red"));
    EXPECT_EQ(s.getPropertyValue("background-image"), "url(a.png)");
    EXPECT_EQ(s.getPropertyValue("background-repeat"), "no-repeat");
    EXPECT_EQ(s.getPropertyValue("background-color"), "red");
    EXPECT_EQ(s.getPropertyValue("background-position"), "initial");
    // Reading the shorthand skips longhands left at "initial", which gives back the text it was
    // set with.
    EXPECT_EQ(s.getPropertyValue("background"), "url(a.png) no-repeat red");
    // cssText folds the longhands into one shorthand because all of them are present with the same
    // priority.
    EXPECT_EQ(s.cssText(), "background: url(a.png) no-repeat red;");

    // Changing one longhand keeps the shorthand readable, with the new colour in its place.
    s.setProperty("background-color", "blue");
    EXPECT_EQ(s.getPropertyValue("background"), "url(a.png) no-repeat blue");
    s.setProperty("background-position", "center top");
    // The position comes before the repeat, so the shorthand is written in a fixed longhand order,
    // not in the order values were set.
    EXPECT_EQ(s.cssText(), "background: url(a.png) center top no-repeat blue;");

    // One longhand gone: no shorthand any more, the rest stay as longhands.
    s.removeProperty("background-image");
    // With one longhand missing, the shorthand reads as "" while the others stay stored.
    EXPECT_EQ(s.getPropertyValue("background"), "");
    EXPECT_FALSE(s.cssText().contains("background:"));
    EXPECT_TRUE(s.cssText().contains("background-color: blue;"));

    // Removing the shorthand removes every longhand.
    s.removeProperty("background");
    EXPECT_TRUE(s.isEmpty());

    // What the model does to write a colour, then a gradient, then clear it again.
    s.setProperty("background-color", "#ff0000", "important");
    EXPECT_EQ(s.cssText(), "background-color: #ff0000 !important;");
    // These removals clear whatever is there; names that are absent are simply skipped.
    s.removeProperty("background");
    s.removeProperty("background-image");
    s.removeProperty("background-color");
    EXPECT_TRUE(s.isEmpty());
    const QString gradient = "-webkit-linear-gradient(top, #ffffff 0%, #000000 100%)";
    // A single gradient goes into background-image, with the whole shorthand marked important.
    ASSERT_TRUE(s.setProperty("background", gradient, "important"));
    EXPECT_EQ(s.getPropertyValue("background-image"), gradient);
    // The shorthand reports a priority when all its longhands share it.
    EXPECT_EQ(s.getPropertyPriority("background"), "important");
    EXPECT_EQ(s.cssText(), "background: " + gradient + " !important;");
    s.setProperty("background-attachment", "fixed", "important");
    // attachment, set with the same priority, joins the shorthand after the image.
    EXPECT_EQ(s.getPropertyValue("background"), gradient + " fixed");
    // A longhand with another priority breaks the shorthand.
    s.setProperty("background-repeat", "repeat-x");
    // repeat-x has no priority while the others are important, so both the value and the priority
    // of the shorthand read as "".
    EXPECT_EQ(s.getPropertyValue("background"), "");
    EXPECT_EQ(s.getPropertyPriority("background"), "");
}

TEST(DOMCSSStyleDeclaration, BackgroundDetails)
{
    DOMCSSStyleDeclaration s;
    // A keyword given to the shorthand reaches every longhand and is written back as the keyword
    // alone.
    ASSERT_TRUE(s.setProperty("background", "inherit", "important"));
    EXPECT_EQ(s.getPropertyValue("background-color"), "inherit");
    EXPECT_EQ(s.cssText(), "background: inherit !important;");
    // The part after "/" is the size. The tokens spread as: position "10px 20px", size cover,
    // repeat-y, attachment fixed, origin content-box, colour #eee.
    ASSERT_TRUE(s.setProperty("background", "url(x.png) 10px 20px / cover repeat-y fixed content-box #eee"));
    EXPECT_EQ(s.getPropertyValue("background-size"), "cover");
    EXPECT_EQ(s.getPropertyValue("background-position"), "10px 20px");
    EXPECT_EQ(s.getPropertyValue("background-origin"), "content-box");
    EXPECT_EQ(s.getPropertyValue("background"), "url(x.png) 10px 20px / cover repeat-y fixed content-box #eee");
    // With comma-separated layers, each longhand holds one entry per layer joined by ", ". The
    // first layer names no repeat, so it gets "repeat".
    ASSERT_TRUE(s.setProperty("background", "url(a.png), url(b.png) no-repeat white"));
    EXPECT_EQ(s.getPropertyValue("background-image"), "url(a.png), url(b.png)");
    EXPECT_EQ(s.getPropertyValue("background-repeat"), "repeat, no-repeat");
    EXPECT_EQ(s.getPropertyValue("background"), "url(a.png), url(b.png) no-repeat white");
    EXPECT_FALSE(s.setProperty("background", "red, url(b.png)")) << "a colour only in the last layer";
    // "none" is accepted and read back unchanged.
    ASSERT_TRUE(s.setProperty("background", "none"));
    EXPECT_EQ(s.getPropertyValue("background"), "none");
}

TEST(DOMCSSStyleDeclaration, BoxShorthands)
{
    DOMCSSStyleDeclaration s;
    // Two values: the first goes to top and bottom, the second to right and left.
    s.setProperty("padding", "1px 2px");
    EXPECT_EQ(s.getPropertyValue("padding-top"), "1px");
    EXPECT_EQ(s.getPropertyValue("padding-right"), "2px");
    EXPECT_EQ(s.getPropertyValue("padding-bottom"), "1px");
    EXPECT_EQ(s.getPropertyValue("padding-left"), "2px");
    EXPECT_EQ(s.cssText(), "padding: 1px 2px;");
    s.setProperty("padding-left", "5px");
    // With four different sides, all four values are written.
    EXPECT_EQ(s.getPropertyValue("padding"), "1px 2px 1px 5px");
    s.setProperty("padding-left", "2px");
    s.setProperty("padding-bottom", "3px");
    // left equals right again, so the fourth value is dropped: "1px 2px 3px".
    EXPECT_EQ(s.getPropertyValue("padding"), "1px 2px 3px");
    s.removeProperty("padding-top");
    EXPECT_EQ(s.getPropertyValue("padding"), "");
    // Without top, the remaining longhands are written one by one in their stored order.
    EXPECT_EQ(s.cssText(), "padding-right: 2px; padding-bottom: 3px; padding-left: 2px;");
    s.setProperty("padding-top", "0");
    // Once top is back, the shorthand returns, with top's "0" first.
    EXPECT_EQ(s.cssText(), "padding: 0 2px 3px;");
    s.removeProperty("padding");
    EXPECT_TRUE(s.isEmpty());

    s.setProperty("margin", "0 auto");
    s.setProperty("color", "red");
    // margin-top alone is important, so margin cannot be written.
    s.setProperty("margin-top", "4px", "important");
    EXPECT_EQ(s.getPropertyValue("margin"), "");
    // margin-top keeps its place from the expansion even though it was set again later, and color
    // follows the four margin longhands.
    EXPECT_EQ(s.cssText(), "margin-top: 4px !important; margin-right: auto; margin-bottom: 0; margin-left: auto; color: red;");
}

TEST(DOMCSSStyleDeclaration, BorderFamilies)
{
    DOMCSSStyleDeclaration s;
    // border sets twelve longhands: width, style and colour for each of the four sides.
    ASSERT_TRUE(s.setProperty("border", "1px solid black"));
    // length counts longhands, not declarations.
    EXPECT_EQ(s.length(), 12);
    EXPECT_EQ(s.getPropertyValue("border-left-style"), "solid");
    EXPECT_EQ(s.getPropertyValue("border-top"), "1px solid black");
    // border-top and border-width read back because the longhands of each agree.
    EXPECT_EQ(s.getPropertyValue("border-width"), "1px");
    EXPECT_EQ(s.getPropertyValue("border"), "1px solid black");
    EXPECT_EQ(s.cssText(), "border: 1px solid black;");

    s.setProperty("border-top-color", "red");
    EXPECT_EQ(s.getPropertyValue("border"), "");
    // border-color takes the shortest box form: red on top, black for right and left, and black at
    // the bottom as the third value.
    EXPECT_EQ(s.getPropertyValue("border-color"), "red black black");
    // With border unwritable, cssText falls back to the width, style and colour families.
    EXPECT_EQ(s.cssText(), "border-width: 1px; border-style: solid; border-color: red black black;");

    s.setProperty("border-width", "2px");
    s.setProperty("border-color", "green");
    // All sides agree again, so cssText folds everything back into one border.
    EXPECT_EQ(s.cssText(), "border: 2px solid green;");

    // Clearing the family's width leaves the sides' styles and colours.
    s.removeProperty("border-width");
    // Removing border-width removes all four side widths.
    EXPECT_EQ(s.getPropertyValue("border-top-width"), "");
    EXPECT_EQ(s.cssText(), "border-style: solid; border-color: green;");
    s.setProperty("border-top-width", "3px");
    // border-top reads its width from the new longhand, even though the other sides have none.
    EXPECT_EQ(s.getPropertyValue("border-top"), "3px solid green");

    s.removeProperty("border");
    // Removing border removes every remaining border longhand.
    EXPECT_TRUE(s.isEmpty());

    ASSERT_TRUE(s.setProperty("border-bottom", "dashed"));
    // The parts not given read as "initial", so border-bottom reads back as just "dashed".
    EXPECT_EQ(s.getPropertyValue("border-bottom-width"), "initial");
    EXPECT_EQ(s.getPropertyValue("border-bottom"), "dashed");
    EXPECT_EQ(s.cssText(), "border-bottom: dashed;");
    ASSERT_TRUE(s.setProperty("border", "none"));
    // border replaces the border-bottom longhands, so cssText holds only border.
    EXPECT_EQ(s.cssText(), "border: none;");
    // Style and width words in any case; a word twice, or a second width, is no border.
    ASSERT_TRUE(s.setProperty("border", "THICK Dashed #00f"));
    // Each value is stored in the case it was written.
    EXPECT_EQ(s.getPropertyValue("border-right-width"), "THICK");
    EXPECT_EQ(s.getPropertyValue("border-left-style"), "Dashed");
    EXPECT_EQ(s.getPropertyValue("border-bottom-color"), "#00f");
    EXPECT_FALSE(s.setProperty("border", "solid dotted"));
    EXPECT_FALSE(s.setProperty("border", "thin 2px"));
    // Neither refused border changed the stored one.
    EXPECT_EQ(s.cssText(), "border: THICK Dashed #00f;");
    // A calculated width and a colour with spaces inside its brackets are one word each.
    ASSERT_TRUE(s.setProperty("border", "Calc(1px + 1px) solid rgb(0, 0, 0)"));
    EXPECT_EQ(s.getPropertyValue("border-top-width"), "Calc(1px + 1px)");
    EXPECT_EQ(s.getPropertyValue("border-left-color"), "rgb(0, 0, 0)");
    // Sides no longer stored side by side are each found again, not added twice.
    s.removeProperty("border-top-width");
    ASSERT_TRUE(s.setProperty("color", "red"));
    ASSERT_TRUE(s.setProperty("border", "2px dotted blue"));
    EXPECT_EQ(s.getPropertyValue("border"), "2px dotted blue");
    // The eleven remaining border longhands are updated in place and the missing top width is
    // added once; with color that makes 13.
    EXPECT_EQ(s.properties().size(), 13u);
    // Every side's longhand takes its value, and a keyword reaches all twelve.
    const QStringList sideValues{"2px", "dotted", "blue"};
    // A keyword reaches all twelve border longhands and leaves color alone.
    ASSERT_TRUE(s.setProperty("border", "inherit"));
    for (const auto &p : s.properties())
        EXPECT_EQ(p.value, p.name == "color" ? "red" : "inherit") << qPrintable(p.name);
    // expand gives the longhand values without storing them, as width, style, colour for each side
    // in turn; that is why index i % 3 picks the expected value.
    const auto expanded = DOMCSSProperties::expand("border", "2px dotted blue");
    ASSERT_TRUE(expanded);
    ASSERT_EQ(expanded->size(), 12);
    for (qsizetype i = 0; i < 12; ++i)
        EXPECT_EQ(expanded->at(i), sideValues[i % 3]);
    // A keyword expands to one copy for each of margin's four longhands.
    EXPECT_EQ(*DOMCSSProperties::expand("margin", "unset"), QStringList(4, "unset"));
}

TEST(DOMCSSStyleDeclaration, RadiusAndItsPrefixedName)
{
    DOMCSSStyleDeclaration s;
    // The prefixed name is another name for border-radius: both read the same, and cssText writes
    // the unprefixed name.
    ASSERT_TRUE(s.setProperty("-webkit-border-radius", "5px"));
    EXPECT_EQ(s.getPropertyValue("border-radius"), "5px");
    EXPECT_EQ(s.getPropertyValue("-webkit-border-radius"), "5px");
    EXPECT_EQ(s.getPropertyValue("border-top-left-radius"), "5px");
    EXPECT_EQ(s.cssText(), "border-radius: 5px;");
    ASSERT_TRUE(s.setProperty("border-radius", "10px 5px / 20px"));
    // "/" separates horizontal from vertical radii. Top-right takes the second horizontal value,
    // 5px, and the single vertical value, 20px.
    EXPECT_EQ(s.getPropertyValue("border-top-right-radius"), "5px 20px");
    EXPECT_EQ(s.getPropertyValue("border-radius"), "10px 5px / 20px");
    s.setProperty("border-bottom-left-radius", "0");
    // With bottom-left different, both halves are written out in full.
    EXPECT_EQ(s.getPropertyValue("border-radius"), "10px 5px 10px 0 / 20px 20px 20px 0");
    s.removeProperty("-webkit-border-radius");
    // Removing through the prefixed name removes all four corners.
    EXPECT_TRUE(s.isEmpty());
}

TEST(DOMCSSStyleDeclaration, FontAndShadows)
{
    DOMCSSStyleDeclaration s;
    // The font splits into style, weight, size/line-height and the family list; the variant is not
    // given and reads as "normal".
    ASSERT_TRUE(s.setProperty("font", "italic bold 12px/30px Georgia, \"Times New Roman\", serif"));
    EXPECT_EQ(s.getPropertyValue("font-style"), "italic");
    EXPECT_EQ(s.getPropertyValue("font-variant"), "normal");
    EXPECT_EQ(s.getPropertyValue("font-weight"), "bold");
    EXPECT_EQ(s.getPropertyValue("font-size"), "12px");
    EXPECT_EQ(s.getPropertyValue("line-height"), "30px");
    EXPECT_EQ(s.getPropertyValue("font-family"), "Georgia, \"Times New Roman\", serif");
    s.setProperty("font-size", "14px");
    EXPECT_EQ(s.getPropertyValue("font"), "italic bold 14px/30px Georgia, \"Times New Roman\", serif");
    s.removeProperty("font-family");
    // Without a family, the font shorthand reads as "".
    EXPECT_EQ(s.getPropertyValue("font"), "");
    s.removeProperty("font");
    EXPECT_TRUE(s.isEmpty());
    // A size and a family are enough for a font.
    ASSERT_TRUE(s.setProperty("font", "16px Helvetica"));
    EXPECT_EQ(s.cssText(), "font: 16px Helvetica;");

    DOMCSSStyleDeclaration t;
    ASSERT_TRUE(t.setProperty("text-shadow", "0 1px 0 #ffffff"));
    // The prefixed box-shadow is stored and written under its plain name.
    ASSERT_TRUE(t.setProperty("-webkit-box-shadow", "2px 2px 4px rgba(0, 0, 0, 0.5)"));
    EXPECT_EQ(t.getPropertyValue("box-shadow"), "2px 2px 4px rgba(0, 0, 0, 0.5)");
    EXPECT_EQ(t.cssText(), "text-shadow: 0 1px 0 #ffffff; box-shadow: 2px 2px 4px rgba(0, 0, 0, 0.5);");
}

TEST(DOMCSSStyleDeclaration, ParsingDeclarationText)
{
    DOMCSSStyleDeclaration s;
    // In this text the ";" inside the comment, in url('a;b.png') and in "x;y" splits nothing.
    // "bogus" has no colon, "top:" has no value and display: true is not a keyword, so all three
    // are dropped. "!IMPORTANT" counts in any case.
    s.setCssText("color: red; /* note; */ background: url('a;b.png') ; bogus ; width:10px !IMPORTANT; top: ; "
                 "content: \"x;y\"; display: true");
    EXPECT_EQ(s.getPropertyValue("background-image"), "url('a;b.png')");
    EXPECT_EQ(s.getPropertyPriority("width"), "important");
    EXPECT_EQ(s.getPropertyValue("content"), "\"x;y\"");
    EXPECT_EQ(s.getPropertyValue("display"), "");
    EXPECT_EQ(s.cssText(), "color: red; background: url('a;b.png'); width: 10px !important; content: \"x;y\";");
    // The "!" inside url() belongs to the value, "! important" with a space still sets the
    // priority, and "!imp" is no priority, so top is dropped entirely.
    s.setCssText("background-image: url(a!b.png); color: red ! important; top: 1px !imp");
    EXPECT_EQ(s.cssText(), "background-image: url(a!b.png); color: red !important;");
}

// Strings in values are read as CSS reads them: a backslash takes the next character with it,
// so an escaped quote never ends a string and a comma or semicolon inside one parts nothing. A
// picture "o'k.png" written as url('pics/o\'k.png') is kept by a longhand, by the background
// shorthand's layers, by declaration text and by a rule; a string a line break cuts is refused.
TEST(DOMCSSStyleDeclaration, EscapedQuotesStayInsideTheirStrings)
{
    // Raw strings keep each backslash as written.
    const QString single = R"(url('pics/o\'k.png'))";
    const QString dbl = R"(url("pics/\"a\", b.png"))";
    DOMCSSStyleDeclaration s;
    ASSERT_TRUE(s.setProperty("background-image", single));
    EXPECT_EQ(s.getPropertyValue("background-image"), single);
    // Two layers; the comma inside dbl's quoted string does not start a third.
    ASSERT_TRUE(s.setProperty("background", dbl + ", " + single + " no-repeat red"));
    EXPECT_EQ(s.getPropertyValue("background-image"), dbl + ", " + single);
    EXPECT_EQ(s.getPropertyValue("background-repeat"), "repeat, no-repeat");
    EXPECT_EQ(s.getPropertyValue("background-color"), "red");
    EXPECT_EQ(s.getPropertyValue("background"), dbl + ", " + single + " no-repeat red");
    // An unquoted url keeps its escaped quote and escaped space.
    ASSERT_TRUE(s.setProperty("background-image", R"(url(pics/o\'k\ 1.png))"));
    EXPECT_EQ(s.getPropertyValue("background-image"), R"(url(pics/o\'k\ 1.png))");

    const QString families = R"("Bob\"s, Font", 'It\'s; one', serif)";
    ASSERT_TRUE(s.setProperty("font-family", families));
    EXPECT_EQ(s.getPropertyValue("font-family"), families);
    // splitTopLevel splits only at commas outside strings, so the quoted comma in the first family
    // leaves three parts.
    EXPECT_EQ(DOMCSSProperties::splitTopLevel(families, ',').size(), 3);
    // An escaped backslash does not escape the quote after it, so both strings close.
    ASSERT_TRUE(s.setProperty("content", R"('a\\' "b\\")"));
    EXPECT_EQ(s.getPropertyValue("content"), R"('a\\' "b\\")");
    EXPECT_FALSE(s.setProperty("content", "\"a\nb\"")) << "a line break ends a string before its quote";
    EXPECT_FALSE(s.setProperty("content", R"('a\')")) << "the quote is escaped: the string never ends";

    // None of the semicolons inside escaped strings end a declaration, so top is still read.
    s.setCssText(R"(background-image: url('o\';k.png'); color: red; content: "x\";y"; top: 1px)");
    EXPECT_EQ(s.getPropertyValue("background-image"), R"(url('o\';k.png'))");
    EXPECT_EQ(s.getPropertyValue("content"), R"("x\";y")");
    EXPECT_EQ(s.getPropertyValue("top"), "1px");

    const auto doc = DOMDocument::createHTMLDocument();
    const auto style = doc->createElement("style");
    // Braces inside the selector's string and the url's string neither open nor close a rule.
    style->setTextContent(R"(a[title='}\'{'] { background: url("o\"}.png") red } b { color: red })");
    doc->head()->appendChild(style);
    // Once the style element is in the head, its text is parsed into a sheet of rules.
    const auto sheet = style->sheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->length(), 2);
    EXPECT_EQ(sheet->item(0)->selectorText(), R"(a[title='}\'{'])");
    EXPECT_EQ(sheet->item(0)->style().getPropertyValue("background-image"), R"(url("o\"}.png"))");
    EXPECT_EQ(sheet->item(1)->style().getPropertyValue("color"), "red");
}

TEST(DOMCSSStyleDeclaration, InlineStyleAndStyleAttributeStayInStep)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto e = doc->createElement("div");
    e->setAttribute("id", "x");
    e->setAttribute("style", "color: red; margin: 0");
    // Setting the attribute parses it into the inline declaration, with margin spread over its
    // longhands.
    EXPECT_EQ(e->style().getPropertyValue("margin-top"), "0");
    e->style().setProperty("width", "10px");
    // Changing the declaration rewrites the attribute from cssText, with margin kept as a
    // shorthand.
    EXPECT_EQ(e->getAttribute("style"), "color: red; margin: 0; width: 10px;");
    e->setAttribute("style", "top: 1px");
    // A new attribute value replaces the whole declaration.
    EXPECT_EQ(e->style().cssText(), "top: 1px;");
    EXPECT_EQ(e->style().getPropertyValue("color"), "");
    e->removeAttribute("style");
    EXPECT_TRUE(e->style().isEmpty());
    EXPECT_FALSE(e->hasAttribute("style"));

    // The first inline property adds the attribute at the end; removing the last keeps it empty.
    e->setAttribute("title", "t");
    e->style().setProperty("position", "absolute");
    // The style attribute goes after id and title.
    EXPECT_EQ(e->outerHTML(), "<div id=\"x\" title=\"t\" style=\"position: absolute;\"></div>");
    e->style().removeProperty("position");
    // Removing the only property leaves the attribute in place with an empty value.
    EXPECT_EQ(e->outerHTML(), "<div id=\"x\" title=\"t\" style=\"\"></div>");

    // A parsed page's style attribute reads into the declaration.
    const auto page = DOMDocument::parseHTML("<div id='p' style='background: inherit !important; padding: 4px'></div>");
    const auto p = page->getElementById("p");
    EXPECT_EQ(p->style().getPropertyValue("padding-left"), "4px");
    EXPECT_EQ(p->style().getPropertyPriority("background"), "important");
    p->style().setProperty("padding-left", "0");
    // Changing padding-left turns "4px" into the four-value form; background keeps its priority.
    EXPECT_EQ(p->getAttribute("style"), "background: inherit !important; padding: 4px 4px 4px 0;");
}

// Custom properties keep their case and stand apart from each other and from the names the
// property tables know; a shorthand checks the keywords of the longhands it sets; mixed
// priorities keep a shorthand from being read or written.
TEST(DOMCSSStyleDeclaration, CustomAndUnknownNamesBesideKnownOnes)
{
    DOMCSSStyleDeclaration s;
    // Names starting "--" keep their case, so these are two separate properties.
    EXPECT_TRUE(s.setProperty("--Margin", "4px"));
    EXPECT_TRUE(s.setProperty("--margin", "5px"));
    EXPECT_TRUE(s.setProperty("margin-top", "1px"));
    // A name the tables do not know is still stored.
    EXPECT_TRUE(s.setProperty("x-unknown", "a"));
    EXPECT_EQ(s.getPropertyValue("--Margin"), "4px");
    EXPECT_EQ(s.getPropertyValue("--margin"), "5px");
    EXPECT_EQ(s.getPropertyValue("margin"), "") << "three of its longhands are missing";
    EXPECT_TRUE(s.setProperty("margin", "2px"));
    // Setting margin replaces margin-top in place and adds the other three after x-unknown.
    // cssText writes the shorthand where its first longhand stands.
    EXPECT_EQ(s.cssText(), "--Margin: 4px; --margin: 5px; margin: 2px; x-unknown: a;");

    // Each word of border-style is checked against the style keywords.
    EXPECT_FALSE(s.setProperty("border-style", "solid bogus"));
    EXPECT_TRUE(s.setProperty("border-style", "solid dashed"));
    EXPECT_EQ(s.getPropertyValue("border-right-style"), "dashed");
    EXPECT_EQ(s.getPropertyValue("border-style"), "solid dashed");

    EXPECT_TRUE(s.setProperty("margin-left", "3px", "important"));
    EXPECT_EQ(s.getPropertyValue("margin"), "");
    EXPECT_EQ(s.getPropertyPriority("margin"), "");
    // With margin unwritable, its longhands appear in stored order, and border-style stays one
    // family entry.
    EXPECT_EQ(s.cssText(), "--Margin: 4px; --margin: 5px; margin-top: 2px; x-unknown: a; margin-right: 2px; "
                           "margin-bottom: 2px; margin-left: 3px !important; border-style: solid dashed;");
    EXPECT_EQ(s.removeProperty("--MARGIN"), "") << "custom names keep their case";
    EXPECT_EQ(s.removeProperty("--Margin"), "4px");
    // margin reads as "" because of its mixed priorities, yet all four longhands are removed.
    EXPECT_EQ(s.removeProperty("margin"), "");
    EXPECT_EQ(s.cssText(), "--margin: 5px; x-unknown: a; border-style: solid dashed;");

    // Keywords in any case, also where lowering takes a letter out of ASCII's range.
    EXPECT_TRUE(s.setProperty("display", "Inline-BLOCK"));
    EXPECT_TRUE(s.setProperty("display", QStringLiteral("bloc") + QChar(0x212A))) << "the Kelvin sign lowers to k";
    // After lowering, the whole word must match a keyword, so "blocks" and "bloc" fail.
    EXPECT_FALSE(s.setProperty("display", "blocks"));
    EXPECT_FALSE(s.setProperty("display", "bloc"));
    EXPECT_TRUE(s.setProperty("position", "ABSOLUTE"));
    // Unset counts in any case, but nothing longer than it does.
    EXPECT_TRUE(s.setProperty("position", "Unset"));
    EXPECT_FALSE(s.setProperty("position", "unsets"));
}

// A design element is built one attribute and one property at a time, well past the room its
// lists start with; a copy of it shares nothing that a change of either could reach.
TEST(DOMCSSStyleDeclaration, ElementsBuiltPieceByPieceAndTheirCopies)
{
    const auto doc = DOMDocument::createHTMLDocument();
    const auto e = doc->createElement("div");
    QString expectedAttributes;
    // Twenty attributes are added one at a time.
    for (int i = 0; i < 20; ++i) {
        e->setAttribute(QStringLiteral("data-a%1").arg(i), QString::number(i));
        expectedAttributes += QStringLiteral(" data-a%1=\"%1\"").arg(i);
    }
    QString expectedStyle;
    const QStringList names{"position", "top", "left", "width", "height", "z-index", "color", "font-size",
                            "font-weight", "text-align", "line-height", "opacity", "display"};
    const QStringList values{"absolute", "1px", "2px", "3px", "4px", "5", "red", "12px", "bold", "center", "2",
                             "0.5", "block"};
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Thirteen plain properties, so cssText lists them in the order they were set.
        ASSERT_TRUE(e->style().setProperty(names[i], values[i]));
        expectedStyle += (expectedStyle.isEmpty() ? "" : " ") + names[i] + ": " + values[i] + ";";
    }
    e->removeAttribute("data-a3");
    expectedAttributes.remove(" data-a3=\"3\"");
    // Removing a middle attribute keeps the others in order, and style comes last because it was
    // added after data-a19.
    ASSERT_EQ(e->outerHTML(), "<div" + expectedAttributes + " style=\"" + expectedStyle + "\"></div>");
    // Nineteen data attributes plus style.
    ASSERT_EQ(e->attributes().size(), 20);
    EXPECT_EQ(e->style().length(), names.size());

    // The copy changes alone, and so does the original after it.
    const auto copy = std::static_pointer_cast<DOMElement>(e->cloneNode(false));
    const QString before = e->outerHTML();
    copy->setAttribute("data-a0", "changed");
    copy->style().setProperty("color", "blue");
    copy->style().setProperty("margin", "1px 2px");
    copy->removeAttribute("data-a19");
    // Nothing done to the copy reaches the original.
    EXPECT_EQ(e->outerHTML(), before);
    EXPECT_EQ(copy->getAttribute("data-a0"), "changed");
    EXPECT_EQ(copy->style().getPropertyValue("margin"), "1px 2px");
    e->setAttribute("data-a1", "again");
    // Nor does a later change to the original reach the copy.
    EXPECT_EQ(copy->getAttribute("data-a1"), "1");
    // The copy's attribute follows its own declaration: color changed in place, margin added at
    // the end.
    EXPECT_EQ(copy->getAttribute("style"), QString(expectedStyle).replace("color: red", "color: blue")
                                               + " margin: 1px 2px;");

    // Parsed text whose shorthands give more longhands than it has declarations.
    e->setAttribute("style", "margin: 0; padding: 1px 2px; border: 1px solid red; color: green");
    // Four declarations give 4 + 4 + 12 + 1 = 21 longhands.
    EXPECT_EQ(e->style().length(), 4 + 4 + 12 + 1);
    // Every family is complete, so cssText folds them back into the text as it was set.
    EXPECT_EQ(e->style().cssText(), "margin: 0; padding: 1px 2px; border: 1px solid red; color: green;");
}
