#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class KRError;

// Markdown to HTML for page content: no parser extensions, HTML render flags 0, nesting limit 16.
// Raw HTML in the text passes through unchanged: the text is the user's own page content.
class KRMarkdown
{
public:
    // The HTML fragment for text. Content nested more than 16 levels deep is not read further: its
    // text is kept as it stands, in a paragraph. The time taken grows with the text's length, not
    // faster, whatever its shape. When
    // the text cannot be rendered whole (its UTF-8 form exceeds 16 MiB, or its HTML would pass
    // the renderer's buffer limit or memory runs out) the result is the empty text, a run-log
    // line tells why and *error (when given) is set; never a partial rendering.
    static QString htmlFromMarkdown(const QString &text, KRError *error = nullptr);

    // One address the HTML of a text links to (an href or a src), as the text writes it.
    struct Address
    {
        enum Kind { Link, Image, Autolink, Definition };
        Kind kind = Link;
        QByteArray written;   // backslash escapes kept
        qsizetype start = -1; // its offset in the text's UTF-8 form; -1 when it is not one run of it
    };
    // Raw HTML the text passes through, with the offset in the text's UTF-8 form of each of its
    // bytes (-1 for one the renderer put there).
    struct RawHTML
    {
        QByteArray html;
        QList<qsizetype> offsets;
    };
    struct Reading
    {
        QList<Address> addresses;
        QList<RawHTML> html;
    };
    // What the HTML of the text (given as UTF-8) links to and the raw HTML it holds, in the order
    // of the text, read as htmlFromMarkdown reads it; nothing when it cannot be rendered.
    static Reading read(const QByteArray &utf8);
};
