#include "KRPageLinks.h"

#include <core/KRJSONSerialization.h>
#include <model/KRClassRegistry.h>
#include <model/KRPropertyDescriptor.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

bool krIsPageTarget(const QString &target)
{
    return !target.isEmpty() && target != QLatin1String("(back)");
}

// A page's file as an address: "result.krml", "./result.html?a=1"; group 2 is the page id.
const QRegularExpression &krPageFileAddress()
{
    static const QRegularExpression address(QStringLiteral("^(\\./)?([^/?#\\s]+)\\.(html|krml)([?#].*)?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return address;
}

QString krPageOfAddress(const QString &address)
{
    const QRegularExpressionMatch match = krPageFileAddress().match(address);
    return match.hasMatch() ? match.captured(2) : QString();
}

// The address turned to the new page's file; null when it is not the old page's.
QString krRenamedAddress(const QString &address, const QString &oldID, const QString &newID)
{
    const QRegularExpressionMatch match = krPageFileAddress().match(address);
    if (!match.hasMatch() || match.captured(2) != oldID)
        return QString();
    return address.left(match.capturedStart(2)) + newID + address.mid(match.capturedEnd(2));
}

// The addresses of HTML or Markdown content: quoted href and action attribute values and
// Markdown link targets; each match's group "address" is one.
const QRegularExpression &krContentAddresses()
{
    static const QRegularExpression addresses(
        QStringLiteral("(?:\\b(?:href|action)\\s*=\\s*(?:\"(?<dq>[^\"]*)\"|'(?<sq>[^']*)'))|(?:\\]\\((?<md>[^)\\s]*)\\))"),
        QRegularExpression::CaseInsensitiveOption);
    return addresses;
}

// Calls `each` with the start, length and text of every address in the content.
void krForEachContentAddress(const QString &text, const std::function<void(qsizetype, qsizetype, const QString &)> &each)
{
    QRegularExpressionMatchIterator it = krContentAddresses().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        for (const QString group : {QStringLiteral("dq"), QStringLiteral("sq"), QStringLiteral("md")}) {
            if (match.capturedStart(group) >= 0) {
                each(match.capturedStart(group), match.capturedLength(group), match.captured(group));
                break;
            }
        }
    }
}

std::optional<QJsonArray> krItemArray(const QString &text)
{
    if (!text.trimmed().startsWith(QLatin1Char('[')))
        return std::nullopt;
    const KRResult<QJsonDocument> document = KRJSONSerialization::readDocument(text.toUtf8());
    if (!document || !document.value().isArray())
        return std::nullopt;
    return document.value().array();
}

// The item list renamed through Qt's reader, which takes what the other refuses (an escaped
// lone surrogate in a label) but writes each item's keys in their sorted order.
QString krRenamedItemsKeyOrderLost(const QString &text, const QString &oldID, const QString &newID)
{
    std::optional<QJsonArray> items = krItemArray(text);
    if (!items)
        return QString();
    bool changed = false;
    for (qsizetype i = 0; i < items->size(); ++i) {
        QJsonObject item = items->at(i).toObject();
        if (items->at(i).isObject() && item.value(QStringLiteral("gotoPage")).toString() == oldID) {
            item.insert(QStringLiteral("gotoPage"), newID);
            items->replace(i, item);
            changed = true;
        }
    }
    return changed ? KRJSONSerialization::storableText(QJsonDocument(*items)) : QString();
}

// The element's own text (not that of the elements below it): where a list keeps its items.
QString krOwnText(const KRXMLNode &element)
{
    QString text;
    for (const KRXMLNode &child : element.children()) {
        if (child.kind() == KRXMLNode::Kind::Text || child.kind() == KRXMLNode::Kind::CDATA)
            text += child.stringValue();
    }
    return text;
}

// Adds the links of one value of an object whose links start at `first` in the list.
void krAddLinks(const QString &pageID, const QString &objectID, KRPageReferenceKind kind, const QString &text,
                QList<KRPageLink> &links, qsizetype first)
{
    for (const QString &target : krPageReferenceTargets(kind, text)) {
        const KRPageLink link{pageID, objectID, target, kind};
        if (std::find(links.cbegin() + first, links.cend(), link) == links.cend())
            links.append(link);
    }
}

void krCollectLinks(const KRXMLNode &object, const QString &pageID, QList<KRPageLink> &links)
{
    const QString objectID = object.attribute(QStringLiteral("id"));
    const qsizetype first = links.size();
    for (const QString &name : object.attributeNames()) {
        if (const std::optional<KRPageReferenceKind> kind = krPageReferenceKind(name))
            krAddLinks(pageID, objectID, *kind, object.attribute(name), links, first);
    }
    // What the class keeps as the element's text (a list's items, a box's content) or in a
    // child element of the property's name.
    for (const KRPropertyDescriptor &descriptor : KRClassRegistry::sharedInstance().descriptorTable(object.name())) {
        const bool ownText = descriptor.hasOption(KRAdapterOptionXMLText);
        if (!ownText && !descriptor.hasOption(KRAdapterOptionXMLChildElement))
            continue;
        const std::optional<KRPageReferenceKind> kind = krPageReferenceKind(descriptor.propertyName());
        if (!kind)
            continue;
        if (ownText) {
            krAddLinks(pageID, objectID, *kind, krOwnText(object), links, first);
        } else {
            const KRXMLNode child = object.firstElementForName(descriptor.propertyName());
            if (!child.isNull())
                krAddLinks(pageID, objectID, *kind, child.stringValue(), links, first);
        }
    }
}

void krCollectContents(const KRXMLNode &element, const QString &pageID, QList<KRPageLink> &links)
{
    for (const KRXMLNode &object : element.elements()) {
        krCollectLinks(object, pageID, links);
        krCollectContents(object, pageID, links);
    }
}

} // namespace

std::optional<KRPageReferenceKind> krPageReferenceKind(const QString &propertyName)
{
    if (propertyName == QLatin1String("gotoPage") || propertyName.endsWith(QLatin1String("GotoPage")))
        return KRPageReferenceKind::GotoPage;
    if (propertyName == QLatin1String("items") || propertyName == QLatin1String("navbarItems"))
        return KRPageReferenceKind::Items;
    if (propertyName == QLatin1String("formAction"))
        return KRPageReferenceKind::FormAction;
    if (propertyName == QLatin1String("content"))
        return KRPageReferenceKind::Content;
    if (propertyName == QLatin1String("startPage"))
        return KRPageReferenceKind::StartPage;
    return std::nullopt;
}

QStringList krPageReferenceTargets(KRPageReferenceKind kind, const QString &text)
{
    QStringList targets;
    const auto add = [&targets](const QString &target) {
        if (krIsPageTarget(target) && !targets.contains(target))
            targets.append(target);
    };
    switch (kind) {
    case KRPageReferenceKind::StartPage:
    case KRPageReferenceKind::GotoPage:
        add(text);
        break;
    case KRPageReferenceKind::Items:
        if (const std::optional<QJsonArray> items = krItemArray(text)) {
            for (const QJsonValue &item : *items) {
                const QJsonValue target = item.toObject().value(QStringLiteral("gotoPage"));
                if (target.isString())
                    add(target.toString());
            }
        }
        break;
    case KRPageReferenceKind::FormAction:
        add(krPageOfAddress(text.trimmed()));
        break;
    case KRPageReferenceKind::Content:
        krForEachContentAddress(text, [&](qsizetype, qsizetype, const QString &address) { add(krPageOfAddress(address)); });
        break;
    }
    return targets;
}

QString krRenamedPageReference(KRPageReferenceKind kind, const QString &text, const QString &oldID, const QString &newID)
{
    switch (kind) {
    case KRPageReferenceKind::StartPage:
    case KRPageReferenceKind::GotoPage:
        return text == oldID ? newID : QString();
    case KRPageReferenceKind::Items: {
        // Only the targets change: the items keep their keys' order.
        if (!text.trimmed().startsWith(QLatin1Char('[')))
            return QString();
        const QByteArray utf8 = text.toUtf8();
        std::optional<nlohmann::ordered_json> items = KRJSONSerialization::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (!items)
            return krRenamedItemsKeyOrderLost(text, oldID, newID);
        if (!items->is_array())
            return QString();
        const std::string oldTarget = oldID.toStdString();
        bool changed = false;
        for (nlohmann::ordered_json &item : *items) {
            if (!item.is_object())
                continue;
            const auto target = item.find("gotoPage");
            if (target != item.end() && target->is_string() && target->get<std::string>() == oldTarget) {
                *target = newID.toStdString();
                changed = true;
            }
        }
        return changed ? KRJSONSerialization::storableText(*items) : QString();
    }
    case KRPageReferenceKind::FormAction: {
        // The spaces around the address stay as they were.
        const QString trimmed = text.trimmed();
        qsizetype start = 0;
        while (start < text.size() && text.at(start).isSpace())
            ++start;
        const QString renamed = krRenamedAddress(trimmed, oldID, newID);
        return renamed.isNull() ? QString() : text.left(start) + renamed + text.mid(start + trimmed.size());
    }
    case KRPageReferenceKind::Content: {
        QString result;
        qsizetype done = 0;
        bool changed = false;
        krForEachContentAddress(text, [&](qsizetype start, qsizetype length, const QString &address) {
            const QString renamed = krRenamedAddress(address, oldID, newID);
            if (renamed.isNull())
                return;
            result += QStringView(text).mid(done, start - done);
            result += renamed;
            done = start + length;
            changed = true;
        });
        return changed ? result.append(QStringView(text).mid(done)) : QString();
    }
    }
    return QString();
}

QList<KRPageLink> krPageLinks(const QList<KRXMLNode> &pageElements, const QString &startPage)
{
    QList<KRPageLink> links;
    krAddLinks(QString(), QString(), KRPageReferenceKind::StartPage, startPage, links, 0);
    for (const KRXMLNode &page : pageElements) {
        const QString pageID = page.attribute(QStringLiteral("id"));
        krCollectLinks(page, pageID, links);
        const KRXMLNode contents = page.firstElementForName(QStringLiteral("KRContents"));
        if (!contents.isNull())
            krCollectContents(contents, pageID, links);
    }
    return links;
}

QList<KRPageLink> krLinksToMissingPages(const QList<KRXMLNode> &pageElements)
{
    QSet<QString> pages;
    for (const KRXMLNode &page : pageElements)
        pages.insert(page.attribute(QStringLiteral("id")));
    QList<KRPageLink> missing;
    QSet<QStringList> listed;
    for (const KRPageLink &link : krPageLinks(pageElements)) {
        // A form or an address may name a file of the user's; only a control's link is a page's.
        // A control is listed once for a page it goes to, by its own link or its items'.
        if (link.isControlLink() && !pages.contains(link.target)) {
            const QStringList key{link.pageID, link.objectID, link.target};
            if (!listed.contains(key)) {
                listed.insert(key);
                missing.append(link);
            }
        }
    }
    return missing;
}

QString krPageLinkList(const QList<KRPageLink> &links)
{
    QStringList names;
    for (const KRPageLink &link : links) {
        if (link.kind == KRPageReferenceKind::StartPage)
            continue;
        const QString name = link.kind == KRPageReferenceKind::FormAction
                                 ? QStringLiteral("the form of the page “%1”").arg(link.pageID)
                                 : QStringLiteral("%1 on the page “%2”").arg(link.objectID, link.pageID);
        if (!names.contains(name))
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}
