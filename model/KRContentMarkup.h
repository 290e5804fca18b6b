#pragma once

#include <QList>
#include <QString>

// A box's content read as a browser reads the page it is on: "markdown:" content as the HTML
// its Markdown renders (a link as an a element's href, an image as an img's src, the raw HTML
// it holds as it stands), "html:" or unmarked content as HTML, with the HTML parser. Every place
// counts in the content's UTF-8 form, so that a caller rewrites what it finds there and leaves
// the rest of the content byte for byte.
namespace KRContentMarkup {

// One attribute of an element of the content, in the order of the content.
struct Attribute
{
    QString element; // lower case
    QString name;    // lower case
    QString value;   // character references and escapes read
    // Where the value is written (inside its quotes), when it is one run of the content.
    qsizetype start = -1;
    qsizetype end = -1;
    // Whether the written text is the value itself (no reference or escape in it): a part of it
    // may then be rewritten in place. Otherwise only an attribute's whole value may be, as HTML.
    bool asRead = false;
    bool fromMarkdown = false; // a Markdown link's address, not an attribute the content writes
};

QList<Attribute> attributes(const QString &content);

// A rewrite: the bytes [start, end) of the content's UTF-8 form become text.
struct Rewrite
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

// The content with the rewrites made, the rest byte for byte; one that overlaps another (a place
// read twice) is made once.
QString rewritten(const QString &content, QList<Rewrite> rewrites);

// The value as an attribute's text: "&", quotes and angle brackets as references.
QString attributeText(const QString &value);

} // namespace KRContentMarkup
