#pragma once

#include <platform/dom/DOMNode.h>

#include <QString>

#include <vector>

class DOMDocument;

// HTML parsing as a browser does it (the HTML5 tree-building rules); the one place that knows
// the parser library.
//
// Markup nested deeper than the tree keeps (512 levels) continues beside the deepest element,
// and the parser library never holds much more than that many open elements: its work for each
// tag grows with the elements open, so a page nested hundreds of thousands of levels deep would
// otherwise take minutes.
//
// Likewise a tag keeps its first 256 attributes (the parser library compares each attribute with
// every one before it), the html and body tags, whose attributes the parser gathers on one
// element, keep 256 in all, and the formatting elements of one kind open at once (b, i, a,
// font, ...; the parser compares each new one's attributes with theirs) keep 256 in all. The
// attributes past those bounds are dropped, and the parse says so in the run log, naming the
// line and the tag. A formatting element closed by the element around it is opened again, a
// copy with its attributes, at the next text: once a quarter as many attributes were copied
// as the markup has bytes, those closed stay closed, and the run log says from which line.
// Parsing costs time in proportion to the markup's length.
class DOMHTMLParser
{
public:
    // What one parse did, for those who watch its cost.
    struct Statistics
    {
        int deepestLevel = 0; // the most elements the parser library had open at once
        int droppedAttributes = 0; // attributes dropped past the bounds on attributes
        int formattingLeftClosed = 0; // formatting elements not opened again (see above)
    };

    // Fills an empty document with the parsed page (html, head and body always exist) and
    // records its doctype.
    static void parseDocument(const QString &html, DOMDocument &document, Statistics *statistics = nullptr);
    // The nodes of a fragment parsed as the content of an element named `contextTag`
    // ("tr" for cells, "select" for options, "script" for raw text, ...), owned by `document`.
    static DOMNode::NodeList parseFragment(const QString &html, const QString &contextTag, DOMDocument *document,
                                           Statistics *statistics = nullptr);

    // One attribute of an element of parsed markup, as the markup wrote it.
    struct SourceAttribute
    {
        QString element; // the element's name, lower case
        QString name;    // the attribute's name, lower case ("xlink:href" for the XLink one)
        QString value;   // the value, character references read
        // Where the value's text (inside its quotes) lies in the UTF-8 markup, in bytes; -1 when
        // the attribute has no value, or the markup was past the bounds above and what was
        // parsed is no longer its text.
        qsizetype valueStart = -1;
        qsizetype valueEnd = -1;
    };
    // The attributes of the elements of a fragment parsed as the content of an element named
    // `contextTag`, in the order of the markup, as a browser keeps them (a repeated attribute
    // counts once, the first), each once (an element the parser opens again, a formatting
    // element's copy, adds none). `utf8` is the markup's UTF-8 form, which the positions count in.
    static std::vector<SourceAttribute> sourceAttributes(const QByteArray &utf8, const QString &contextTag);

    // The deepest nesting kept in the tree.
    static constexpr int maximumDepth = 512;
    // The most attributes a tag keeps.
    static constexpr int maximumAttributes = 256;

private:
    class Builder;
};
