/*
 * Splits style sheet text into rules and keeps each one: a style rule holds a simplified selector
 * and a parsed declaration block, while an at-rule holds its text as written. parseRules() walks
 * the text once, using blockEnd() to find where each block closes and
 * DOMCSSProperties::stringOrEscapeEnd() to step over strings and escapes. Selector edits and
 * declaration changes are passed on to the owning sheet when there is one.
 */
#include "DOMCSSRule.h"

#include <platform/dom/DOMCSSProperties.h>
#include <platform/dom/DOMCSSStyleSheet.h>

namespace {

QString simplifySelector(const QString &selector)
{
    // Collapses runs of white space to one blank and trims both ends, so "a\n  b" becomes "a b".
    return selector.simplified();
}

// Index just after the block that opens at `open` ("{"), honouring strings and comments;
// the text's length when the block is not closed (a browser closes it at the end).
qsizetype blockEnd(const QString &text, qsizetype open)
{
    // Depth starts at zero and the brace at `open` makes it one. For "{a{b}}" at 0, the inner "}"
    // leaves depth 1 and the last brings it to 0, returning 6.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(text, i); past != i) {
            // The loop's ++i then lands just past the string or escape.
            i = past - 1;
        } else if (c == QLatin1Char('/') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            // Landing on the comment's closing "/" lets ++i step past it. An unclosed comment runs
            // to the end, which leaves the block unclosed too.
            i = end < 0 ? text.size() : end + 1;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

} // namespace

DOMCSSRule::DOMCSSRule(Type type, const QString &selectorOrText)
    : m_type(type)
{
    // A style rule keeps a simplified selector; any other rule keeps its whole text, trimmed.
    if (type == Type::Style)
        m_selector = simplifySelector(selectorOrText);
    else
        m_text = selectorOrText.trimmed();
}

void DOMCSSRule::setSelectorText(const QString &selector)
{
    const QString s = simplifySelector(selector);
    // An empty selector or one holding a brace is ignored: nothing changes and the sheet is not
    // told.
    if (m_type != Type::Style || s.isEmpty() || s.contains(QLatin1Char('{')) || s.contains(QLatin1Char('}')))
        return;
    m_selector = s;
    if (m_sheet)
        m_sheet->ruleDidChange(this, QStringLiteral("selectorText"), s, QString());
}

QString DOMCSSRule::cssText() const
{
    if (m_type != Type::Style)
        return m_text;
    const QString declarations = m_style.cssText();
    // For selector "p" this gives "p { }" with no declarations and "p { color: red; }" with one.
    return declarations.isEmpty() ? m_selector + QStringLiteral(" { }")
                                  : m_selector + QStringLiteral(" { ") + declarations + QStringLiteral(" }");
}

void DOMCSSRule::styleDeclarationDidChange(const QString &name, const QString &value, const QString &priority)
{
    if (m_sheet)
        m_sheet->ruleDidChange(this, name, value, priority);
}

std::vector<std::shared_ptr<DOMCSSRule>> DOMCSSRule::parseRules(const QString &text)
{
    std::vector<std::shared_ptr<DOMCSSRule>> rules;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            // Comments between rules are skipped whole, and an unclosed one ends the parse.
            i = end < 0 ? n : end + 2;
            continue;
        }
        // HTML comment markers at top level are skipped, keeping the rules between them.
        if (text.mid(i, 4) == QLatin1String("<!--")) {
            i += 4;
            continue;
        }
        if (text.mid(i, 3) == QLatin1String("-->")) {
            i += 3;
            continue;
        }
        // The prelude runs to the first top-level "{" (or ";" for an at-rule without block).
        qsizetype j = i;
        bool atRule = c == QLatin1Char('@');
        while (j < n) {
            const QChar d = text.at(j);
            if (const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(text, j); past != j) {
                // There is no ++j here because `past` already points after the string or escape,
                // so a "{" inside quotes never ends the prelude.
                j = past;
                continue;
            }
            if (d == QLatin1Char('{') || (atRule && d == QLatin1Char(';'))) {
                break;
            } else if (d == QLatin1Char('}')) {
                break; // a stray closing brace ends a broken prelude
            }
            ++j;
        }
        // Reaching the end without "{" or ";" drops the trailing prelude, and nothing follows it.
        if (j >= n)
            break; // a prelude without block is dropped
        if (text.at(j) == QLatin1Char('}')) {
            // The broken prelude and its brace are skipped, so "a } p{...}" keeps only the p rule.
            i = j + 1;
            continue;
        }
        if (atRule && text.at(j) == QLatin1Char(';')) {
            // The statement keeps its ";", as in "@import url(x.css);".
            rules.push_back(std::make_shared<DOMCSSRule>(Type::Other, text.mid(i, j + 1 - i)));
            i = j + 1;
            continue;
        }
        const qsizetype end = blockEnd(text, j);
        if (atRule) {
            rules.push_back(std::make_shared<DOMCSSRule>(Type::Other, text.mid(i, end - i)));
        } else {
            const QString selector = text.mid(i, j - i);
            // A block with nothing in front of it is dropped together with its body.
            if (!selector.trimmed().isEmpty()) {
                auto rule = std::make_shared<DOMCSSRule>(Type::Style, selector);
                // The body leaves out both braces: for "a{x:1}" with j = 1 and end = 6 it is
                // "x:1". An unclosed block ends at the text's end and has no brace to drop.
                const qsizetype bodyEnd = end > j && text.at(end - 1) == QLatin1Char('}') ? end - 1 : end;
                rule->m_style.parse(text.mid(j + 1, bodyEnd - j - 1));
                rules.push_back(std::move(rule));
            }
        }
        i = end;
    }
    return rules;
}
