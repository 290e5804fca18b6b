/*
 * Keeps a style's declarations as an ordered list of longhand or unknown properties, each with its
 * value, its !important flag and its table entry. A shorthand is never stored itself: setting it
 * expands into its longhands, reading it composes them back, and removing it removes them.
 * cssText() writes the declarations in stored order and folds complete sets of longhands back into
 * shorthands. Changes made through setProperty(), removeProperty() and setCssText() reach the
 * owner through tell(), while parse() alone reports nothing.
 */
#include "DOMCSSStyleDeclaration.h"

#include <platform/dom/DOMCSSProperties.h>
#include <platform/dom/DOMCompactList.h>
#include <platform/dom/DOMTextWriter.h>

#include <QStringList>
#include <QVarLengthArray>

namespace {

const QString kImportant = QStringLiteral("important");

// Splits declaration text at top-level ";" (outside brackets, quotes and comments).
QStringList splitDeclarations(const QString &text)
{
    // Strings are copied whole, comments are dropped, and brackets are counted, so "a:b;
    // c:url(x;y)" gives "a:b" and " c:url(x;y)". A trailing ";" leaves an empty last piece, which
    // parse() skips.
    QStringList out;
    QString current;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const qsizetype past = DOMCSSProperties::stringOrEscapeEnd(text, i); past != i) {
            current += QStringView(text).sliced(i, past - i);
            i = past - 1;
            continue;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? text.size() : end + 1;
            continue;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char('['))
            ++depth;
        else if ((c == QLatin1Char(')') || c == QLatin1Char(']')) && depth > 0)
            --depth;
        else if (c == QLatin1Char(';') && depth == 0) {
            out.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    out.append(current);
    return out;
}

} // namespace

QString DOMCSSStyleDeclaration::item(int index) const
{
    return index >= 0 && index < length() ? m_properties[index].name : QString();
}

// A name the tables know is found by its entry; any other by its text.
int DOMCSSStyleDeclaration::indexOf(const QString &canonicalName, const DOMCSSProperties::Known *known) const
{
    for (qsizetype i = 0; i < m_properties.size(); ++i) {
        const Property &p = m_properties[i];
        // A known property matches only by its entry and an unknown one only by its text, so the
        // two kinds never match each other.
        if (known ? p.known == known : (!p.known && p.name == canonicalName))
            return int(i);
    }
    return -1;
}

// The shorthand written from its longhands: empty unless all are there with one priority.
QString DOMCSSStyleDeclaration::shorthandValue(const DOMCSSProperties::Known &shorthand) const
{
    QStringList values;
    values.reserve(qsizetype(shorthand.longhands.size()));
    bool important = false;
    for (const DOMCSSProperties::Known *longhand : shorthand.longhands) {
        const int i = indexOf(longhand->name, longhand);
        // A missing longhand, or one whose priority differs from the first longhand's, means there
        // is no shorthand value.
        if (i < 0)
            return {};
        if (values.isEmpty())
            important = m_properties[i].important;
        else if (important != m_properties[i].important)
            return {};
        values.append(m_properties[i].value);
    }
    return DOMCSSProperties::compose(shorthand, values);
}

QString DOMCSSStyleDeclaration::getPropertyValue(const QString &name) const
{
    const DOMCSSProperties::Known *known = nullptr;
    const QString n = DOMCSSProperties::canonicalName(name, &known);
    // A shorthand is not stored, so its value is composed from its longhands and is empty when
    // they are incomplete or mixed in priority.
    if (known && known->isShorthand())
        return shorthandValue(*known);
    const int i = indexOf(n, known);
    return i < 0 ? QString() : m_properties[i].value;
}

QString DOMCSSStyleDeclaration::getPropertyPriority(const QString &name) const
{
    const DOMCSSProperties::Known *known = nullptr;
    const QString n = DOMCSSProperties::canonicalName(name, &known);
    if (known && known->isShorthand()) {
        for (const DOMCSSProperties::Known *longhand : known->longhands) {
            const int i = indexOf(longhand->name, longhand);
            // A shorthand counts as important only when every one of its longhands is present and
            // important.
            if (i < 0 || !m_properties[i].important)
                return {};
        }
        return kImportant;
    }
    const int i = indexOf(n, known);
    return i >= 0 && m_properties[i].important ? kImportant : QString();
}

bool DOMCSSStyleDeclaration::apply(const QString &n, const DOMCSSProperties::Known *known, const QString &value,
                                   bool important)
{
    if (known && known->isShorthand()) {
        // Longhand i takes value i modulo the list's size, and these values are stored without
        // isValidValue(). An invalid shorthand value stores nothing and gives false.
        const auto values = DOMCSSProperties::expandRepeating(*known, value);
        if (!values)
            return false;
        // Each store() returns the index it used, and the next longhand is tried at the index
        // after it. Replacing longhands that sit in order therefore skips the search, and a miss
        // falls back to indexOf().
        int at = -1;
        for (std::size_t i = 0; i < known->longhands.size(); ++i)
            at = store(known->longhands[i]->name, known->longhands[i], values->at(qsizetype(i) % values->size()), important,
                       at + 1);
        return true;
    }
    // Longhands and unknown names are checked with isValidValue(), and an empty canonical name is
    // refused.
    if (n.isEmpty() || !DOMCSSProperties::isValidValue(known, n, value))
        return false;
    store(n, known, value, important);
    return true;
}

int DOMCSSStyleDeclaration::store(const QString &n, const DOMCSSProperties::Known *known, const QString &value,
                                  bool important, int hint)
{
    // The hint is taken only when the entry there is this same property.
    const bool atHint = known && hint >= 0 && hint < int(m_properties.size()) && m_properties[hint].known == known;
    const int i = atHint ? hint : indexOf(n, known);
    // A new property goes at the end. An existing one keeps its place and takes the new value and
    // priority, so a repeated declaration overrides the earlier one without moving.
    if (i < 0) {
        reserveForOneMore(m_properties);
        m_properties.push_back({n, value, important, known});
        return int(m_properties.size()) - 1;
    }
    Property &p = m_properties[i];
    p.value = value;
    p.important = important;
    return i;
}

bool DOMCSSStyleDeclaration::removeCanonical(const QString &n, const DOMCSSProperties::Known *known)
{
    bool removed = false;
    if (known && known->isShorthand()) {
        for (const DOMCSSProperties::Known *longhand : known->longhands)
            removed = removeCanonical(longhand->name, longhand) || removed;
        return removed;
    }
    const int i = indexOf(n, known);
    if (i < 0)
        return false;
    m_properties.erase(m_properties.begin() + i);
    return true;
}

bool DOMCSSStyleDeclaration::setProperty(const QString &name, const QString &value, const QString &priority)
{
    const QString v = DOMCSSProperties::trimmed(value);
    // An empty or all-white-space value removes the property and still reports success.
    if (v.isEmpty()) {
        removeProperty(name);
        return true;
    }
    const bool important = priority.compare(kImportant, Qt::CaseInsensitive) == 0;
    // The priority must be empty or "important" in any case. Anything else, "!important" included,
    // is refused with no change.
    if (!important && !priority.isEmpty())
        return false;
    const DOMCSSProperties::Known *known = nullptr;
    const QString n = DOMCSSProperties::canonicalName(name, &known);
    if (!apply(n, known, v, important))
        return false;
    // The owner is told the name as it was passed, along with the trimmed value.
    tell(name, v, important ? kImportant : QString());
    return true;
}

QString DOMCSSStyleDeclaration::removeProperty(const QString &name)
{
    const DOMCSSProperties::Known *known = nullptr;
    const QString n = DOMCSSProperties::canonicalName(name, &known);
    // This is read before removal. For a shorthand it is the composed value, which may be empty
    // even when some longhands existed.
    const QString old = getPropertyValue(n);
    // Only an actual removal is reported.
    if (removeCanonical(n, known))
        tell(name, QString(), QString());
    return old;
}

QString DOMCSSStyleDeclaration::cssText() const
{
    if (m_properties.empty())
        return {};
    // The declarations to write are collected first and the text made at its final size:
    // every element's style is written out this way.
    struct Written
    {
        const QString *name;
        const QString *value;
        bool important;
        QString composed; // a shorthand's value
    };
    QVarLengthArray<Written, 8> written;
    // Each written declaration marks at least its own property done, so there are never more
    // entries than properties. This reserve therefore keeps emplace_back from reallocating, which
    // would leave `value` pointing into a moved element.
    written.reserve(m_properties.size()); // no moves: `value` may point at `composed`
    QVarLengthArray<bool, 16> done(m_properties.size(), false);
    for (qsizetype i = 0; i < m_properties.size(); ++i) {
        if (done[i])
            continue;
        const Property &p = m_properties[i];
        bool isWritten = false;
        if (p.known) {
            // Shorthands are tried with those of more longhands first. One is usable only when
            // every longhand is present, not yet written and of this property's priority, and it
            // is then written at the position of the first of its longhands met.
            for (const DOMCSSProperties::Known *shorthand : p.known->shorthands) {
                bool usable = true;
                for (const DOMCSSProperties::Known *longhand : shorthand->longhands) {
                    const int k = indexOf(longhand->name, longhand);
                    if (k < 0 || done[k] || m_properties[k].important != p.important) {
                        usable = false;
                        break;
                    }
                }
                if (!usable)
                    continue;
                QString value = shorthandValue(*shorthand);
                // compose() may still reject these values, in which case the next shorthand is
                // tried and, at last, the longhand is written alone.
                if (value.isEmpty())
                    continue;
                Written &w = written.emplace_back(Written{&shorthand->name, nullptr, p.important, std::move(value)});
                w.value = &w.composed;
                for (const DOMCSSProperties::Known *longhand : shorthand->longhands)
                    done[indexOf(longhand->name, longhand)] = true;
                isWritten = true;
                break;
            }
        }
        if (!isWritten) {
            written.push_back(Written{&p.name, &p.value, p.important, QString()});
            done[i] = true;
        }
    }

    const QLatin1String separator(": "), importantSuffix(" !important");
    // This counts one blank between each pair, and for each declaration its name, ": ", value,
    // optional " !important" and ";". For example, "color: red;" is 5 + 2 + 3 + 1 = 11.
    qsizetype total = qsizetype(written.size()) - 1; // the blanks between declarations
    for (const Written &w : written)
        total += w.name->size() + separator.size() + w.value->size() + (w.important ? importantSuffix.size() : 0) + 1;
    QString out;
    out.reserve(total);
    {
        // The writer lives in its own block so that its lifetime ends before `out` is returned.
        DOMTextWriter writer(out);
        for (qsizetype i = 0; i < written.size(); ++i) {
            const Written &w = written[i];
            if (i > 0)
                writer.append(QLatin1Char(' '));
            writer.append(*w.name);
            writer.append(separator);
            writer.append(*w.value);
            if (w.important)
                writer.append(importantSuffix);
            writer.append(QLatin1Char(';'));
        }
    }
    return out;
}

void DOMCSSStyleDeclaration::parse(const QString &text)
{
    m_properties.clear();
    // Empty text leaves no properties and frees the list's spare room.
    if (text.isEmpty()) {
        m_properties.squeeze();
        return;
    }
    const QStringList declarations = splitDeclarations(text);
    m_properties.reserve(declarations.size());
    for (const QString &declaration : declarations) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        // A piece without a colon, or with nothing before its colon, is skipped.
        if (colon <= 0)
            continue;
        QString value = declaration.mid(colon + 1).trimmed();
        bool important = false;
        const qsizetype bang = value.lastIndexOf(QLatin1Char('!'));
        // The last "!" starts the priority when what follows it trims to "important" in any case,
        // so "red ! IMPORTANT" gives the value "red", marked important.
        if (bang >= 0 && value.mid(bang + 1).trimmed().compare(kImportant, Qt::CaseInsensitive) == 0) {
            important = true;
            value = value.left(bang).trimmed();
        }
        // A declaration with only a priority, such as "color: !important", is dropped.
        if (value.isEmpty())
            continue;
        const DOMCSSProperties::Known *known = nullptr;
        const QString n = DOMCSSProperties::canonicalName(declaration.left(colon), &known);
        // Invalid declarations are dropped silently, and a repeated property keeps its first
        // position with the later value.
        apply(n, known, value, important);
    }
    m_properties.squeeze(); // a style is mostly parsed once and kept: no spare room
}

void DOMCSSStyleDeclaration::setCssText(const QString &text)
{
    parse(text);
    // A single notification covers the whole text, and it carries the rewritten cssText rather
    // than the text that was given.
    tell(QStringLiteral("cssText"), cssText(), QString());
}

void DOMCSSStyleDeclaration::tell(const QString &name, const QString &value, const QString &priority)
{
    // Without an owner, changes go unreported.
    if (m_owner)
        m_owner->styleDeclarationDidChange(name, value, priority);
}
