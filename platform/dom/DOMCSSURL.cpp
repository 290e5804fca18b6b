#include "DOMCSSURL.h"

#include <platform/dom/DOMCSSProperties.h>

namespace {

bool isWhiteSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}

// What a name is made of besides escapes: letters, digits, "-", "_" and every character past ASCII.
bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_'
        || u >= 0x80;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// A character that makes an unquoted address no address.
bool isNonPrintable(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// A backslash that begins an escape: one not followed by a line break or the end.
bool isValidEscape(QStringView css, qsizetype i)
{
    return css.at(i) == u'\\' && i + 1 < css.size() && !isLineBreak(css.at(i + 1));
}

qsizetype commentEnd(QStringView css, qsizetype open)
{
    const qsizetype end = css.indexOf(QLatin1StringView("*/"), open + 2);
    return end < 0 ? css.size() : end + 2;
}

qsizetype skipWhiteSpace(QStringView css, qsizetype i)
{
    while (i < css.size() && isWhiteSpace(css.at(i)))
        ++i;
    return i;
}

// Reads the argument of a url() whose name begins at `name` and whose "(" is just before
// `open`; gives it to `visit` when CSS reads it as an address. Gives the index reading goes
// on from.
qsizetype readURL(QStringView css, qsizetype name, qsizetype open, const std::function<void(const DOMCSSURL &)> &visit)
{
    const qsizetype n = css.size();
    const qsizetype at = skipWhiteSpace(css, open);
    if (at < n && (css.at(at) == u'"' || css.at(at) == u'\'')) {
        bool unclosed = false;
        const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(css, at, &unclosed);
        if (unclosed)
            return past;
        qsizetype close = skipWhiteSpace(css, past);
        while (close + 1 < n && css.at(close) == u'/' && css.at(close + 1) == u'*')
            close = skipWhiteSpace(css, commentEnd(css, close));
        if (close >= n || css.at(close) != u')')
            return past; // more than an address: the string is read through, the rest as CSS
        visit({name, close + 1, at + 1, past - 1, true});
        return close + 1;
    }
    qsizetype k = at;
    while (k < n) {
        const QChar c = css.at(k);
        if (c == u')') {
            visit({name, k + 1, at, k, false});
            return k + 1;
        }
        if (isWhiteSpace(c)) {
            const qsizetype addressEnd = k;
            k = skipWhiteSpace(css, k);
            if (k < n && css.at(k) != u')')
                break;
            visit({name, std::min(k + 1, n), at, addressEnd, false});
            return std::min(k + 1, n);
        }
        if (c == u'"' || c == u'\'' || c == u'(' || isNonPrintable(c) || (c == u'\\' && !isValidEscape(css, k)))
            break;
        k = c == u'\\' ? DOMCSSProperties::stringOrEscapeEnd(css, k) : k + 1;
    }
    if (k >= n) {
        visit({name, n, at, n, false}); // the text's end closes the url()
        return n;
    }
    // No address: what is left of it up to ")" is read through.
    while (k < n && css.at(k) != u')')
        k = isValidEscape(css, k) ? DOMCSSProperties::stringOrEscapeEnd(css, k) : k + 1;
    return std::min(k + 1, n);
}

} // namespace

void DOMCSSURL::forEach(QStringView css, const std::function<void(const DOMCSSURL &)> &visit)
{
    const qsizetype n = css.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = css.at(i);
        if (c == u'/' && i + 1 < n && css.at(i + 1) == u'*') {
            i = commentEnd(css, i);
            continue;
        }
        if (c == u'"' || c == u'\'') {
            i = DOMCSSProperties::stringOrEscapeEnd(css, i);
            continue;
        }
        // A word, read whole: a name, a number with its unit, a hash ("#url") or an at-keyword.
        const bool hashOrAt = c == u'#' || c == u'@';
        if (!hashOrAt && !isNameCharacter(c) && !isValidEscape(css, i)) {
            ++i;
            continue;
        }
        const qsizetype word = i;
        if (hashOrAt)
            ++i;
        char16_t name[4]; // the first four characters, ASCII lower case: enough to tell "url"
        int length = 0;
        const auto add = [&](QStringView characters) {
            for (const QChar character : characters) {
                if (length < 4)
                    name[length++] = character.unicode() >= u'A' && character.unicode() <= u'Z'
                        ? char16_t(character.unicode() + 32) : character.unicode();
            }
        };
        while (i < n) {
            if (isNameCharacter(css.at(i))) {
                add(css.sliced(i, 1));
                ++i;
            } else if (isValidEscape(css, i)) {
                const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(css, i);
                add(addressValue(css.sliced(i, past - i)));
                i = past;
            } else {
                break;
            }
        }
        if (!hashOrAt && length == 3 && QStringView(name, 3) == u"url" && i < n && css.at(i) == u'(')
            i = readURL(css, word, i + 1, visit);
    }
}

QString DOMCSSURL::addressValue(QStringView written)
{
    if (!written.contains(u'\\'))
        return written.toString();
    const qsizetype n = written.size();
    QString value;
    value.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const QChar c = written.at(i);
        if (c != u'\\') {
            value += c;
            ++i;
        } else if (i + 1 >= n) {
            ++i; // a backslash at the end stands for nothing
        } else if (isLineBreak(written.at(i + 1))) {
            i += written.sliced(i + 1).startsWith(u"\r\n") ? 3 : 2;
        } else if (isHexDigit(written.at(i + 1))) {
            const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(written, i);
            char32_t code = 0;
            for (qsizetype k = i + 1; k < past && isHexDigit(written.at(k)); ++k) {
                const char16_t digit = written.at(k).unicode();
                code = code * 16 + (digit <= u'9' ? digit - u'0' : (digit | 0x20) - u'a' + 10);
            }
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                code = 0xFFFD;
            value += QString::fromUcs4(&code, 1);
            i = past;
        } else {
            const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(written, i);
            value += written.sliced(i + 1, past - i - 1);
            i = past;
        }
    }
    return value;
}

bool DOMCSSURL::mayHoldURL(QStringView css)
{
    if (css.contains(u'\\'))
        return true;
    // From bracket to bracket, which Qt finds many characters at a time.
    for (qsizetype at = css.indexOf(u'('); at >= 0; at = css.indexOf(u'(', at + 1)) {
        if (at >= 3 && css.sliced(at - 3, 3).compare(QLatin1StringView("url"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
