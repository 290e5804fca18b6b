#include "KRPageLinks.h"

#include <core/KRJSONSerialization.h>
#include <model/KRClassRegistry.h>
#include <model/KRContentMarkup.h>
#include <model/KRPropertyDescriptor.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <iterator>
#include <tuple>

namespace {

bool krIsPageTarget(const QString &target)
{
    return !target.isEmpty() && target != QLatin1String("(back)");
}

// Where an address names a page: the page id's text in it, and the id it reads as.
struct KRPageInAddress
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString pageID;
};

// The page an address names as a browser reads it on a page of the web folder, where every page
// is a file at the top: "target.html", "./target.krml?x=1", "/target.html#top" (spaces around it
// ignored, "%xx" read); with `fragments` (a link's address) also "#target", the page's own
// section in a one-file site. Nothing for another folder, host or scheme.
std::optional<KRPageInAddress> krPageInAddress(QStringView address, bool fragments)
{
    qsizetype begin = 0;
    qsizetype end = address.size();
    while (begin < end && address.at(begin).unicode() <= ' ')
        ++begin;
    while (end > begin && address.at(end - 1).unicode() <= ' ')
        --end;
    const QStringView text = address.mid(begin, end - begin);
    const auto named = [&](qsizetype from, qsizetype to) -> std::optional<KRPageInAddress> {
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(text.mid(from, to - from).toUtf8()));
        if (id.isEmpty())
            return std::nullopt;
        return KRPageInAddress{begin + from, begin + to, id};
    };
    if (text.startsWith(QLatin1Char('#')))
        return fragments ? named(1, text.size()) : std::nullopt;
    qsizetype pathEnd = 0;
    while (pathEnd < text.size() && text.at(pathEnd) != QLatin1Char('?') && text.at(pathEnd) != QLatin1Char('#'))
        ++pathEnd;
    const QStringView path = text.first(pathEnd);
    // A scheme ("http:", "mailto:") before the first "/", or another host ("//host/").
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    if ((colon >= 0 && (path.indexOf(QLatin1Char('/')) < 0 || colon < path.indexOf(QLatin1Char('/'))))
        || path.startsWith(QLatin1String("//")) || path.contains(QLatin1Char('\\')))
        return std::nullopt;
    qsizetype from = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (path.mid(from).startsWith(QLatin1String("./")))
        from += 2;
    const QStringView file = path.mid(from);
    if (file.contains(QLatin1Char('/')) || file.size() <= 5
        || !(file.endsWith(QLatin1String(".html")) || file.endsWith(QLatin1String(".krml"))))
        return std::nullopt;
    return named(from, pathEnd - 5);
}

QString krPageOfAddress(const QString &address, bool fragments)
{
    const std::optional<KRPageInAddress> page = krPageInAddress(address, fragments);
    return page ? page->pageID : QString();
}

// The address turned to the new page's; null when it does not name the old page.
QString krRenamedAddress(const QString &address, bool fragments, const QString &oldID, const QString &newID)
{
    const std::optional<KRPageInAddress> page = krPageInAddress(address, fragments);
    if (!page || page->pageID != oldID)
        return QString();
    return address.left(page->start) + newID + address.mid(page->end);
}

// One address in a box's content, as a browser reads the page.
struct KRContentAddress
{
    QString address;
    bool fragments = false; // a link's, where "#page" names a page
    // Where it is written in the content's UTF-8 form, when it may be written anew there: as
    // the address itself, or (asHTML) as an attribute's whole value.
    qsizetype start = -1;
    qsizetype end = -1;
    bool asHTML = false;
};

// How an attribute holds addresses.
enum class KRAddressForm { One, SourceSet, SpaceList };
struct KRAddressAttribute
{
    QLatin1StringView name;
    QLatin1StringView element; // empty: on any element
    KRAddressForm form;
    bool fragments;
};

// The attributes a browser reads an address from.
constexpr KRAddressAttribute krAddressAttributes[] = {
    {QLatin1StringView("href"), {}, KRAddressForm::One, true},
    {QLatin1StringView("xlink:href"), {}, KRAddressForm::One, true},
    {QLatin1StringView("action"), QLatin1StringView("form"), KRAddressForm::One, false},
    {QLatin1StringView("formaction"), {}, KRAddressForm::One, false},
    {QLatin1StringView("src"), {}, KRAddressForm::One, false},
    {QLatin1StringView("srcset"), {}, KRAddressForm::SourceSet, false},
    {QLatin1StringView("cite"), {}, KRAddressForm::One, false},
    {QLatin1StringView("poster"), QLatin1StringView("video"), KRAddressForm::One, false},
    {QLatin1StringView("data"), QLatin1StringView("object"), KRAddressForm::One, false},
    {QLatin1StringView("longdesc"), {}, KRAddressForm::One, false},
    {QLatin1StringView("background"), {}, KRAddressForm::One, false},
    {QLatin1StringView("codebase"), {}, KRAddressForm::One, false},
    {QLatin1StringView("manifest"), QLatin1StringView("html"), KRAddressForm::One, false},
    {QLatin1StringView("ping"), {}, KRAddressForm::SpaceList, false},
};

bool krIsHTMLSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f')
           || c == QLatin1Char('\r');
}

// The places of the addresses in a list value: a source set's ("a.png 1x, b.png 2x") or a
// space-separated list's.
QList<std::pair<qsizetype, qsizetype>> krListAddresses(const QString &value, KRAddressForm form)
{
    const bool sourceSet = form == KRAddressForm::SourceSet;
    QList<std::pair<qsizetype, qsizetype>> places;
    qsizetype i = 0;
    while (i < value.size()) {
        while (i < value.size() && (krIsHTMLSpace(value.at(i)) || (sourceSet && value.at(i) == QLatin1Char(','))))
            ++i;
        qsizetype end = i;
        while (end < value.size() && !krIsHTMLSpace(value.at(end)))
            ++end;
        qsizetype addressEnd = end;
        while (sourceSet && addressEnd > i && value.at(addressEnd - 1) == QLatin1Char(','))
            --addressEnd;
        if (addressEnd > i)
            places.append({i, addressEnd});
        // A candidate's descriptors run to the next comma, unless one ended its address.
        if (sourceSet && addressEnd == end) {
            while (end < value.size() && value.at(end) != QLatin1Char(','))
                ++end;
        }
        i = end;
    }
    return places;
}

// The addresses of a box's content (KRContentMarkup).
QList<KRContentAddress> krContentAddresses(const QString &content)
{
    QList<KRContentAddress> addresses;
    for (const KRContentMarkup::Attribute &attribute : KRContentMarkup::attributes(content)) {
        const auto kind = std::find_if(std::begin(krAddressAttributes), std::end(krAddressAttributes), [&](const KRAddressAttribute &a) {
            return attribute.name == a.name && (a.element.isEmpty() || attribute.element == a.element);
        });
        if (kind == std::end(krAddressAttributes))
            continue;
        if (kind->form == KRAddressForm::One) {
            KRContentAddress address{attribute.value, kind->fragments};
            // A Markdown address with escapes is left as written.
            if (attribute.start >= 0 && (attribute.asRead || !attribute.fromMarkdown))
                std::tie(address.start, address.end, address.asHTML) = std::tuple(attribute.start, attribute.end, !attribute.asRead);
            addresses.append(std::move(address));
            continue;
        }
        for (const auto &[from, to] : krListAddresses(attribute.value, kind->form)) {
            KRContentAddress address{attribute.value.mid(from, to - from), kind->fragments};
            if (attribute.asRead) {
                address.start = attribute.start + attribute.value.first(from).toUtf8().size();
                address.end = address.start + address.address.toUtf8().size();
            }
            addresses.append(std::move(address));
        }
    }
    return addresses;
}

// The content with every address that names the page oldID turned to newID, the rest of it
// byte for byte as it was; null when none does.
QString krRenamedContent(const QString &content, const QString &oldID, const QString &newID)
{
    QList<KRContentMarkup::Rewrite> rewrites;
    for (const KRContentAddress &address : krContentAddresses(content)) {
        const QString renamed = address.start >= 0 ? krRenamedAddress(address.address, address.fragments, oldID, newID) : QString();
        if (!renamed.isNull())
            rewrites.append({address.start, address.end, address.asHTML ? KRContentMarkup::attributeText(renamed) : renamed});
    }
    return rewrites.isEmpty() ? QString() : KRContentMarkup::rewritten(content, std::move(rewrites));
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
        add(krPageOfAddress(text, false));
        break;
    case KRPageReferenceKind::Content:
        for (const KRContentAddress &address : krContentAddresses(text))
            add(krPageOfAddress(address.address, address.fragments));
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
    case KRPageReferenceKind::FormAction:
        return krRenamedAddress(text, false, oldID, newID);
    case KRPageReferenceKind::Content:
        return krRenamedContent(text, oldID, newID);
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

QList<KRPageLink> krLinksToMissingPages(const QList<KRXMLNode> &pageElements, const QStringList &userFiles)
{
    QSet<QString> pages;
    for (const KRXMLNode &page : pageElements)
        pages.insert(page.attribute(QStringLiteral("id")));
    QList<KRPageLink> missing;
    QSet<QStringList> listed;
    for (const KRPageLink &link : krPageLinks(pageElements)) {
        // A form may be sent to a program of the user's; an address in a box may name a file of
        // theirs. An object is listed once for a page it goes to, whatever names it.
        if (link.kind == KRPageReferenceKind::FormAction || link.kind == KRPageReferenceKind::StartPage || pages.contains(link.target))
            continue;
        if (link.kind == KRPageReferenceKind::Content
            && (userFiles.contains(link.target + QStringLiteral(".html")) || userFiles.contains(link.target + QStringLiteral(".krml"))))
            continue;
        const QStringList key{link.pageID, link.objectID, link.target};
        if (!listed.contains(key)) {
            listed.insert(key);
            missing.append(link);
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
