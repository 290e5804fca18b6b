#pragma once

#include <QString>
#include <QStringView>

#include <functional>

// One url() of CSS text, read as a browser reads it: the function's name in any case, escapes
// in it read ("u\72l("), at the start of a word ("myurl(" and "3url(" are no url()), white
// space around the address, the address quoted (a CSS string) or not; none in a comment or a
// string. Every reader of the addresses in CSS text goes through forEach.
struct DOMCSSURL
{
    qsizetype start = 0; // the function's name
    qsizetype end = 0; // just past its ")" (the text's end for an unquoted address the text ends)
    // The address as it is written: the string's text inside its quotes, or the unquoted
    // address without the white space around it.
    qsizetype addressStart = 0;
    qsizetype addressEnd = 0;
    bool quoted = false;

    QStringView writtenAddress(QStringView css) const { return css.sliced(addressStart, addressEnd - addressStart); }

    // Calls `visit` for each url() of the text in order. A url() that CSS does not read as one
    // address (an unclosed string, a string followed by more than ")", a quote, bracket or
    // blank inside an unquoted address) is skipped, and what it holds is no url() of its own.
    static void forEach(QStringView css, const std::function<void(const DOMCSSURL &)> &visit);
    // The address a written one stands for, its escapes read ("o\'k" is "o'k", "\31 " is "1",
    // an escaped line break inside a string is none).
    static QString addressValue(QStringView written);
    // False when the text holds no url() for certain (no "url(" in any case, no backslash):
    // a quick look that spares most texts the reading.
    static bool mayHoldURL(QStringView css);
};
