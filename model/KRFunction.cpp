/*
 * Implements a page's JavaScript event handler as a model object. objectClass registers its three
 * properties and initializeDefaultProperties gives a new function its defaults. setValue tells the
 * owning page when the id changes. functionSource builds the script line that installs the
 * handler, taking the parameter list as written only when isSoundArgumentList accepts it.
 * renamedInItems and renameItemHandlers rewrite handler names inside JSON item lists after a
 * rename, and syntaxErrorForLineNumber looks up stored check results.
 */
#include "KRFunction.h"

#include <core/KRJSONSerialization.h>
#include <core/KRJavaScript.h>

#include <model/KRObjectInfo.h>
#include <model/KRPageBase.h>
#include <platform/foundation/KRNotificationCenter.h>

#include <algorithm>
#include <optional>
#include <string_view>

std::shared_ptr<KRFunction> KRFunction::deletedBy(const KRNotification &notification)
{
    // The deleted object arrives as a KRObjectHandle; the cast gives null when that object is no
    // KRFunction.
    const KRObjectHandle handle = notification.userInfo.value(QStringLiteral("deletedObject")).value<KRObjectHandle>();
    return std::dynamic_pointer_cast<KRFunction>(handle.object);
}

KRObjectClass KRFunction::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("KRFunction");
    c.superclassName = QStringLiteral("KRObject");
    c.idBase = QStringLiteral("function");
    // Only "source" carries adapter options, the XML and DOM text flags; the other two properties
    // carry none.
    c.descriptors = {
        KRPropertyDescriptor(QStringLiteral("source"), QString(), QString(),
                             KRAdapterOptionXMLText | KRAdapterOptionDOMText),
        KRPropertyDescriptor(QStringLiteral("serverFunction"), QString(), QString(), 0),
        KRPropertyDescriptor(QStringLiteral("arguments"), QString(), QString(), 0),
    };
    c.factory = [](const KRObjectInit &init) { return std::make_shared<KRFunction>(init); };
    return c;
}

void KRFunction::initializeDefaultProperties()
{
    KRObject::initializeDefaultProperties();
    // These keys are not "kr_id", so this class's setValue posts nothing for them.
    setValue(QStringLiteral("kr_source"), QStringLiteral("\n\t// Your code here\n"));
    setValue(QStringLiteral("kr_serverFunction"), QStringLiteral("No"));
}

void KRFunction::setValue(const QString &key, const QString &newValue)
{
    // The old id has to be read before the base class stores the new value.
    const QString oldID = kr_id();
    KRObject::setValue(key, newValue);
    // Setting the id while loading renames nothing.
    if (key == QLatin1String("kr_id") && !oldID.isNull() && oldID != newValue) {
        // The sender is the owning page's identity, or null when the function stands on no page.
        const auto p = owningPage();
        KRNotificationCenter::defaultCenter().post(
            KRPageFunctionDidChangeIDNotification, p ? p->identity() : nullptr,
            {{QStringLiteral("oldID"), oldID}, {QStringLiteral("newID"), newValue}});
    }
}

QString KRFunction::functionSource() const
{
    const auto p = page();
    const QString arguments = kr_arguments();
    // Loading gives every page and function an identifier; anything else is quoted, never
    // pasted into the code as it is.
    const auto member = [](const QString &name) {
        // An id such as "tip" becomes ".tip"; one that is no identifier becomes a bracketed quoted
        // string, so it cannot end the expression.
        return KRJavaScript::isValidIdentifier(name) ? QLatin1Char('.') + name
                                                     : QLatin1Char('[') + KRJavaScript::quotedString(name) + QLatin1Char(']');
    };
    // The parameter list goes into the code as it stands: only a sound one.
    const QString parameters = isSoundArgumentList(arguments)
        ? arguments
        : eventArguments(kr_serverFunction() == QLatin1String("Yes"));
    // For page "home", function "tip" and empty arguments this gives
    // "application._pages.home._events.tip = function() {" followed by the source on its own lines
    // and "};".
    return QStringLiteral("application._pages%1._events%2 = function(%3) {\n%4\n};\n")
        .arg(member(p ? p->kr_id() : QString()), member(kr_id()), parameters, kr_source());
}

bool KRFunction::isSoundArgumentList(const QString &text)
{
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // all_of is true on an empty range, so "" as well as "  \t" counts as no parameters.
    if (std::all_of(text.cbegin(), text.cend(), isBlank))
        return true; // no parameters
    // The count runs before any split, so an overlong list is refused without splitting it.
    if (hasTooManyArguments(text))
        return false;
    for (const QString &part : text.split(QLatin1Char(','))) {
        qsizetype start = 0, end = part.size();
        // Only spaces and tabs are trimmed; any other whitespace stays in the name and goes to the
        // identifier check.
        while (start < end && isBlank(part.at(start)))
            ++start;
        while (end > start && isBlank(part.at(end - 1)))
            --end;
        const QString name = part.mid(start, end - start);
        if (!KRJavaScript::isValidIdentifier(name) || KRObjectInfo::sharedInstance().isJavaScriptReservedWord(name))
            return false;
    }
    return true;
}

KRResult<void> KRFunction::validateArgumentList(const QString &text)
{
    if (isSoundArgumentList(text))
        return {};
    // Both refusals share domain "Korvane" and code 101; only the message tells an overlong list
    // from a malformed one.
    if (hasTooManyArguments(text))
        return KRError(QStringLiteral("Korvane"), 101,
                       QStringLiteral("A function takes at most %1 parameters.").arg(MaximumArgumentCount));
    return KRError(QStringLiteral("Korvane"), 101,
                   QStringLiteral("\u201C%1\u201D is no parameter list a function can take: name its parameters as "
                                  "JavaScript identifiers apart by commas (\u201Cevent\u201D, \u201Ca, b\u201D), none of "
                                  "them a reserved word; default values, \u201C...rest\u201D and patterns such as "
                                  "\u201C{a, b}\u201D cannot be used.")
                       .arg(text.size() > 80 ? text.left(80) + QChar(0x2026) : text));
}

bool KRFunction::hasTooManyArguments(const QString &text)
{
    // n commas separate n + 1 names, so 65534 commas mean 65535 names, one more than allowed.
    return text.count(QLatin1Char(',')) >= MaximumArgumentCount;
}

QString KRFunction::eventArguments(bool serverFunction)
{
    return serverFunction ? QStringLiteral("request, response") : QStringLiteral("event");
}

QString KRFunction::renamedInItems(const QString &text, const QHash<QString, QString> &renamed)
{
    // A null QString tells the caller that nothing changed, so it keeps the original text.
    if (renamed.isEmpty() || !text.trimmed().startsWith(QLatin1Char('[')))
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Malformed JSON gives no value, and JSON that is no array is refused as well.
    std::optional<nlohmann::ordered_json> items = KRJSONSerialization::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!items || !items->is_array())
        return {};
    // The text is written again only when a handler changed; ordered_json keeps each item's keys
    // in their order.
    return renameItemHandlers(*items, renamed) ? KRJSONSerialization::storableText(*items) : QString();
}

bool KRFunction::renameItemHandlers(nlohmann::ordered_json &items, const QHash<QString, QString> &renamed)
{
    const std::string key = itemHandlerKey().toStdString();
    bool changed = false;
    for (nlohmann::ordered_json &item : items) {
        // Items that are not objects, or that lack the key or hold a non-string there, are left
        // alone.
        const auto handler = item.is_object() ? item.find(key) : item.end();
        if (handler == item.end() || !handler->is_string())
            continue;
        // Only exact names match: {"onClick":"old"} with old mapped to new becomes
        // {"onClick":"new"}.
        const auto to = renamed.constFind(QString::fromStdString(handler->get<std::string>()));
        if (to != renamed.cend()) {
            *handler = to.value().toStdString();
            changed = true;
        }
    }
    return changed;
}

QVariantMap KRFunction::syntaxErrorForLineNumber(int line) const
{
    for (const QVariantMap &error : m_syntaxErrors) {
        // The value goes through a string, is trimmed and then read with toInt; text that is not a
        // number reads as 0.
        if (error.value(QStringLiteral("line")).toString().trimmed().toInt() == line)
            return error;
    }
    return {};
}
