/*
 * Escapes and checks the text that generated JavaScript and CSS selectors are built from.
 * quotedString copies runs of harmless characters whole and escapes the rest one at a time.
 * cssIdentifier escapes an id character by character, and idSelectorLiteral compares its output
 * with the id to choose between a single-quoted literal and quotedString. isValidIdentifier and
 * numberLiteral are independent checks on single values.
 */
#include "KRJavaScript.h"

#include <QRegularExpression>

#include <algorithm>

namespace KRJavaScript {

QString quotedString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    out += QLatin1Char('"');
    const qsizetype n = text.size();
    const QChar *chars = text.constData();
    // Characters that need no escape are copied a run at a time.
    const auto plain = [](char16_t u) {
        // This test fails for exactly the characters the switch below may rewrite, so a plain run
        // can be appended unchanged.
        return u >= 0x20 && u != 0x7f && u != '\\' && u != '"' && u != '/' && u != '<' && u != 0x2028 && u != 0x2029;
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (plain(chars[i].unicode())) {
            qsizetype end = i + 1;
            while (end < n && plain(chars[end].unicode()))
                ++end;
            out.append(chars + i, end - i);
            // The loop's ++i then lands on the first non-plain character: for "ab\n" the run
            // covers 0..1 and i resumes at 2.
            i = end - 1;
            continue;
        }
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        case '/':
            // "</script" (any case) and "<!--" would end or confuse an enclosing script element.
            if (i > 0 && text.at(i - 1) == QLatin1Char('<'))
                out += QLatin1String("\\/");
            else
                out += c;
            break;
        case '<':
            // Near the end, mid returns fewer than four characters, which never equal "<!--". For
            // example, "a<!--" becomes "a\x3C!--".
            if (text.mid(i, 4) == QLatin1String("<!--"))
                out += QLatin1String("\\x3C");
            else
                out += c;
            break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

bool isValidIdentifier(const QString &text)
{
    // A letter, "_" or "$", then letters, digits and "_", checked by hand (it is asked
    // thousands of times per build). Nothing else, not even a final line feed: an id is put
    // into generated scripts as it stands.
    const qsizetype size = text.size();
    if (size == 0)
        return false;
    const auto isLetter = [](char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const char16_t first = text.at(0).unicode();
    if (!isLetter(first) && first != '$')
        return false;
    for (qsizetype i = 1; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isLetter(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

QString numberLiteral(const QString &value)
{
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i).unicode() >= '0' && value.at(i).unicode() <= '9') {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return {};
    qsizetype start = first;
    // At most one "." and then one "-" are taken before the first digit. So ".5" and "-.5" keep
    // their point and sign, and "--5" keeps a single minus.
    if (start > 0 && value.at(start - 1) == QLatin1Char('.'))
        --start;
    if (start > 0 && value.at(start - 1) == QLatin1Char('-'))
        --start;
    // For "-007.50px" the run is "-007.50". Units after the last digit are left out, but text
    // between digits is kept, so "1,5" fails the match below.
    QString run = value.mid(start, last - start + 1);
    static const QRegularExpression re(
        QStringLiteral("^(-?)(\\d*)((?:\\.\\d+)?)([eE][-+]?\\d+)?$"));
    const QRegularExpressionMatch m = re.match(run);
    if (!m.hasMatch())
        return {};
    QString integer = m.captured(2);
    const QString fraction = m.captured(3);
    if (integer.isEmpty() && fraction.isEmpty())
        return {};
    // Leading zeros are dropped but one digit always stays. "007" becomes "7", "000" becomes "0",
    // and ".5" (empty integer part) becomes "0.5" through the next step.
    while (integer.size() > 1 && integer.startsWith(QLatin1Char('0')))
        integer.remove(0, 1);
    if (integer.isEmpty())
        integer = QStringLiteral("0");
    return m.captured(1) + integer + fraction + m.captured(4);
}

QString cssIdentifier(const QString &id)
{
    QString out;
    out.reserve(id.size() + 2);
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t u = id.at(i).unicode();
        const bool digit = u >= '0' && u <= '9';
        // A digit is hex-escaped only as the first character, or as the second after a leading
        // "-", where a CSS identifier may not begin with one.
        const bool leadingDigit = digit && (i == 0 || (i == 1 && id.at(0) == QLatin1Char('-')));
        if (u == 0) {
            out += QChar(0xFFFD);
        } else if (u < 0x20 || u == 0x7f || leadingDigit) {
            // The hex escape is unpadded and ended by a space, so a following hex-looking
            // character is not absorbed: "1a" becomes "\31 a".
            out += QStringLiteral("\\%1 ").arg(uint(u), 0, 16);
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || digit || u == '-' || u == '_' || u >= 0x80) {
            out += QChar(u);
        } else {
            out += QLatin1Char('\\');
            out += QChar(u);
        }
    }
    return out;
}

QString idSelectorLiteral(const QString &id, const QString &rest)
{
    const QString escaped = cssIdentifier(id);
    const QString selector = QLatin1Char('#') + escaped + rest;
    // escaped == id means cssIdentifier changed nothing. The scan then rules out whatever a
    // single-quoted literal could not hold verbatim.
    const bool plain = escaped == id && std::none_of(selector.cbegin(), selector.cend(), [](QChar c) {
        return c == QLatin1Char('\'') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c == QLatin1Char('<')
            || c.unicode() == 0x2028 || c.unicode() == 0x2029;
    });
    // Id "main" with rest " li" gives '#main li'. Id "a.b" is escaped, so its selector goes
    // through quotedString, which doubles the backslash.
    return plain ? QLatin1Char('\'') + selector + QLatin1Char('\'') : quotedString(selector);
}

} // namespace KRJavaScript
