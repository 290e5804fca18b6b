#pragma once

#include <model/KRObject.h>
#include <model/KRObjectClass.h>

#include <QHash>
#include <QList>
#include <QVariantMap>

#include <nlohmann/json_fwd.hpp>

struct KRNotification;

// A JavaScript event handler of a page: its body ("source", stored as the element's own
// text), its parameter list, whether it runs on the server ("Yes"/"No") and the syntax
// errors the last check found.
class KRFunction : public KRObject
{
public:
    using KRObject::KRObject;

    // The registry's record of the class ("KRFunction", id base "function").
    static KRObjectClass objectClass();
    // The function a KRPageDidDeleteObjectNotification tells of; null for any other object,
    // whose deletion changes nothing that follows the page's functions.
    static std::shared_ptr<KRFunction> deletedBy(const KRNotification &notification);

    QString defaultProperty() const override { return QStringLiteral("source"); }
    bool hasJSInstanceVariable() const override { return false; }
    static QString domElementName() { return {}; }

    void initializeDefaultProperties() override;
    // Posts KRPageFunctionDidChangeIDNotification after an id change.
    void setValue(const QString &key, const QString &value) override;

    QString kr_source() const { return value(QStringLiteral("kr_source")); }
    QString kr_arguments() const { return value(QStringLiteral("kr_arguments")); }
    QString kr_serverFunction() const { return value(QStringLiteral("kr_serverFunction")); }
    void setKr_source(const QString &text) { setValue(QStringLiteral("kr_source"), text); }
    void setKr_arguments(const QString &text) { setValue(QStringLiteral("kr_arguments"), text); }
    void setKr_serverFunction(const QString &text) { setValue(QStringLiteral("kr_serverFunction"), text); }

    // "application._pages.<page>._events.<id> = function(<arguments>) {\n<source>\n};\n",
    // with the event's own parameters in place of arguments that are no sound list.
    QString functionSource() const;

    // Whether the text may stand as the function's parameter list in generated code: empty,
    // or JavaScript identifiers, none of them a reserved word, separated by commas (spaces and
    // tabs around them). Anything else would be code run where the script loads.
    // A list of more than MaximumArgumentCount names is none.
    static bool isSoundArgumentList(const QString &text);
    // The same as an answer for the place where the list is typed: the error says what a list
    // may hold (Open replaces any other with the event's parameters, and the build uses those).
    static KRResult<void> validateArgumentList(const QString &text);
    // The most parameters a function may declare: script engines refuse a longer list, and
    // with it the whole script it stands in.
    static constexpr qsizetype MaximumArgumentCount = 65534;
    // Whether the text, read as a list, names more parameters than that.
    static bool hasTooManyArguments(const QString &text);
    // The parameters a handler of the kind is given: "request, response" on the server,
    // "event" in the page.
    static QString eventArguments(bool serverFunction);

    // The key of an item of a list kept as JSON (a list view's rows, a bar's buttons) that names
    // the page's function a tap on the item calls.
    static QString itemHandlerKey() { return QStringLiteral("onClick"); }
    // The item list with each handler that names a key of `renamed` naming its value instead,
    // everything else as it was (the items' keys in their order); null when no handler changes
    // or the text is no item list.
    static QString renamedInItems(const QString &text, const QHash<QString, QString> &renamed);
    // Points each item's handler that names a key of `renamed` to its value, in place; whether
    // any changed. Whatever renames a function in an item list goes through it.
    static bool renameItemHandlers(nlohmann::ordered_json &items, const QHash<QString, QString> &renamed);

    QList<QVariantMap> syntaxErrors() const { return m_syntaxErrors; }
    void setSyntaxErrors(const QList<QVariantMap> &errors) { m_syntaxErrors = errors; }
    // The first error whose "line" reads as the number; empty when none.
    QVariantMap syntaxErrorForLineNumber(int line) const;

private:
    QList<QVariantMap> m_syntaxErrors;
};
