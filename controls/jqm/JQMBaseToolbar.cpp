/*
 * Builds jQuery Mobile toolbars. Each is a div whose role comes from tbType, holding an optional
 * heading, up to two side buttons and a navbar built from an item list. The item list is stored as
 * JSON text in kr_navbarItems. JQMItemList parses it with a small per-thread cache, writes it back
 * and turns it into a script initializer. It also keeps the list's handler references in step with
 * function renames and deletions through page notifications. In design mode, changes to the id or
 * name rebuild the children, and a queued script enhances the new markup.
 */
#include "JQMBaseToolbar.h"

#include <controls/jqm/JQMMarkup.h>
#include <core/KRJSONSerialization.h>
#include <core/KRJavaScript.h>
#include <core/KRRunLogger.h>
#include <model/KRFunction.h>
#include <model/KRModelAdapter.h>
#include <model/KRPage.h>
#include <model/KRProject.h>
#include <platform/dom/DOMCSSStyleDeclaration.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>
#include <platform/foundation/KRNotificationCenter.h>

#include <array>

using ordered_json = nlohmann::ordered_json;

// --- Item lists

namespace JQMItemList {

// Empty text gives an empty array and is not cached. A hit returns a copy of the stored items, so
// the same text read three times while building is parsed once.
Items parse(const QString &text)
{
    if (text.isEmpty())
        return Items::array();
    // A widget reads its list several times while it is built (markup, then script, the
    // script once the page's other widgets are made): the lists read last on this thread are
    // kept with their texts, the oldest making room for a new one.
    struct Parsed
    {
        QString text;
        Items items;
    };
    constexpr std::size_t kKept = 4;
    thread_local std::array<Parsed, kKept> kept;
    thread_local std::size_t next = 0;
    for (const Parsed &parsed : kept) {
        // Never-filled slots hold a null text and never match.
        if (!parsed.text.isNull() && parsed.text == text)
            return parsed.items;
    }
    // Nested no deeper than JSON may be: a project or a paste holding deeper items is refused
    // where it is read (KRDocument::readProject); deeper items typed in are none.
    KRResult<Items> read = KRJSONSerialization::read(text.toStdString());
    // Malformed text, or JSON that is not an array such as "{}", becomes an empty array and is
    // cached as one. Only depth errors are logged.
    Items json = read && read.value().is_array() ? std::move(read).value() : Items::array();
    if (!read && read.error().userInfo().contains(QStringLiteral("depth")))
        KR_LOG(QStringLiteral("An item list is read as empty: %1").arg(read.error().message()));
    // The slots form a ring: after slots 0 to 3 are filled, a fifth text overwrites slot 0.
    Parsed &slot = kept[next];
    next = (next + 1) % kKept;
    slot.text = text;
    slot.items = json;
    return json;
}

QString serialize(const Items &items)
{
    return KRJSONSerialization::storableText(items);
}

// Returns true for true or for any nonzero number. For example, 2 and -0.5 are true, while 0,
// "true", "1" and null are false.
bool truthValue(const Items &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    return false;
}

// Returns "" for a non-object, a missing key or a non-string value; a numeric label 5 gives "".
QString stringValue(const Items &item, const char *key)
{
    if (!item.is_object())
        return QString(QLatin1String(""));
    const auto found = item.find(key);
    if (found == item.end() || !found->is_string())
        return QString(QLatin1String(""));
    return QString::fromStdString(found->get<std::string>());
}

namespace {
// Booleans become 1 or 0; numbers keep JSON's own text, so 2.5 gives "2.5".
QString numberText(const Items &value)
{
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    return QString::fromStdString(value.dump());
}
} // namespace

// Each object item becomes a script object literal after the opening, and the result ends with
// "]}". The opening must therefore open an object and an array, as jsInitializerForKey's does.
// Non-object items are skipped without a comma, so [{label:"A",active:true},3] gives one object
// holding label "A" and active 1. With dividersReduced, an item whose divider is truthy keeps only
// divider, label and theme.
QString initializer(const Items &items, const QString &opening, const QString &pageID, bool dividersReduced)
{
    QString out = opening;
    bool firstItem = true;
    for (const Items &item : items) {
        if (!item.is_object())
            continue;
        if (!firstItem)
            out += QLatin1Char(',');
        firstItem = false;
        const bool divider = dividersReduced && item.contains("divider") && truthValue(item["divider"]);
        out += QLatin1Char('{');
        bool firstPair = true;
        for (auto it = item.begin(); it != item.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (divider && key != QLatin1String("divider") && key != QLatin1String("label") && key != QLatin1String("theme"))
                continue;
            const Items &value = it.value();
            QString text;
            if (value.is_number() || value.is_boolean()) {
                text = numberText(value);
            } else if (value.is_string()) {
                const QString s = QString::fromStdString(value.get<std::string>());
                // Empty strings are dropped like absent keys.
                if (s.isEmpty())
                    continue;
                // The handler and the page id are written unquoted into the reference, so both
                // must be identifiers; otherwise the pair is logged and left out.
                if (key == KRFunction::itemHandlerKey()) {
                    // A reference into code: only identifiers make one.
                    if (!KRJavaScript::isValidIdentifier(s) || !KRJavaScript::isValidIdentifier(pageID)) {
                        KR_LOG(QStringLiteral("Item click handler '%1' is not a function name; left out").arg(s));
                        continue;
                    }
                    text = QStringLiteral("application._pages.%1._events.%2").arg(pageID, s);
                } else {
                    text = KRJavaScript::quotedString(s);
                }
            } else {
                continue; // null, arrays and objects are not item values
            }
            if (!firstPair)
                out += QLatin1Char(',');
            firstPair = false;
            out += KRJavaScript::quotedString(key);
            out += QLatin1Char(':');
            out += text;
        }
        out += QLatin1Char('}');
    }
    out += QStringLiteral("]}");
    return out;
}

// Removes only the handler key, and only where it equals the id exactly; the item's other keys
// stay. The return value lets callers write back only when something changed.
bool removeFunctionReferences(Items &items, const QString &functionID)
{
    bool changed = false;
    const std::string id = functionID.toStdString();
    const std::string key = KRFunction::itemHandlerKey().toStdString();
    for (Items &item : items) {
        if (!item.is_object())
            continue;
        const auto found = item.find(key);
        if (found != item.end() && found->is_string() && found->get<std::string>() == id) {
            item.erase(found);
            changed = true;
        }
    }
    return changed;
}

// The one-pair rename is done entirely by KRFunction over the whole list.
bool renameFunctionReferences(Items &items, const QString &oldID, const QString &newID)
{
    return KRFunction::renameItemHandlers(items, {{oldID, newID}});
}

// Adds two page observers. One clears handler entries when a KRFunction is deleted; the other
// renames them when a function id changes. Each observer re-reads the current text and writes it
// back only on change, so unrelated deletions and renames cause no setValue. Both hold a weak
// pointer and do nothing once the object is gone.
void followFunctionReferences(const std::shared_ptr<KRObject> &object, const KRPageBase &page, const QString &key,
                              std::vector<KRObservationToken> &tokens)
{
    const std::weak_ptr<KRObject> weak = object;
    auto &center = KRNotificationCenter::defaultCenter();
    tokens.push_back(center.addObserver(KRPageDidDeleteObjectNotification, page.identity(), [weak, key](const KRNotification &n) {
        const auto self = weak.lock();
        if (!self)
            return;
        const KRObjectHandle handle = n.userInfo.value(QStringLiteral("deletedObject")).value<KRObjectHandle>();
        const auto function = std::dynamic_pointer_cast<KRFunction>(handle.object);
        if (!function)
            return;
        Items items = parse(self->value(key));
        if (removeFunctionReferences(items, function->kr_id()))
            self->setValue(key, serialize(items));
    }));
    tokens.push_back(center.addObserver(KRPageFunctionDidChangeIDNotification, page.identity(), [weak, key](const KRNotification &n) {
        const auto self = weak.lock();
        if (!self)
            return;
        const QString oldID = n.userInfo.value(QStringLiteral("oldID")).toString();
        const QString newID = n.userInfo.value(QStringLiteral("newID")).toString();
        // An empty old id or an unchanged id needs no rename.
        if (oldID.isEmpty() || oldID == newID)
            return;
        Items items = parse(self->value(key));
        if (renameFunctionReferences(items, oldID, newID))
            self->setValue(key, serialize(items));
    }));
}

// The target is the parent itself when it is a page-role div; otherwise the first page-role div
// that the lookup returns below it; otherwise the parent.
void appendToPageElement(const std::shared_ptr<DOMElement> &parent, const std::shared_ptr<DOMElement> &element)
{
    std::shared_ptr<DOMElement> target;
    if (parent->hasTagName(QLatin1String("div")) && parent->getAttribute(QStringLiteral("data-role")) == QLatin1String("page"))
        target = parent;
    // The divs below are looked through only when the parent is not the page's div (mostly it
    // is, with every control of the page below it).
    if (!target) {
        for (const auto &div : parent->getElementsByTagName(QStringLiteral("div"))) {
            if (div->getAttribute(QStringLiteral("data-role")) == QLatin1String("page")) {
                target = div;
                break;
            }
        }
    }
    (target ? target : parent)->appendChild(element);
}

} // namespace JQMItemList

// --- Toolbar

JQMBaseToolbar::JQMBaseToolbar(const KRObjectInit &init) : KRFormControl(init) {}

JQMBaseToolbar::~JQMBaseToolbar() = default;

KRObjectClass JQMBaseToolbar::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("JQMBaseToolbar");
    c.superclassName = QStringLiteral("KRFormControl");
    // rebuild recreates the children through updateDesignView. Goto targets and transitions change
    // no markup, so they only reach the script.
    constexpr std::uint32_t rebuild = KRAdapterOptionUpdateDesignView;
    constexpr std::uint32_t js = KRAdapterOptionJSString;
    // Every handler follows renames and deletions of its function (with undo).
    constexpr std::uint32_t handler = KRAdapterOptionEvent | KRAdapterOptionFunctionReference;
    c.descriptors = {
        krDescriptor("title", nullptr, nullptr, rebuild),
        krDescriptor("theme", nullptr, nullptr, rebuild),
        krDescriptor("position", nullptr, nullptr, rebuild),
        krDescriptor("navbarItems", nullptr, nullptr, KRAdapterOptionJSCustom | KRAdapterOptionJSONValue | rebuild),
        krDescriptor("navbarIconpos", nullptr, nullptr, js | rebuild),
        krDescriptor("navbarOnClick", nullptr, nullptr, handler),
        krDescriptor("leftButtonIcon", nullptr, nullptr, rebuild),
        krDescriptor("leftButtonIconpos", nullptr, nullptr, rebuild),
        krDescriptor("leftButtonLabel", nullptr, nullptr, rebuild),
        krDescriptor("leftButtonTheme", nullptr, nullptr, rebuild),
        krDescriptor("leftButtonGotoPage", nullptr, nullptr, js),
        krDescriptor("leftButtonGotoPageTransition", nullptr, nullptr, js),
        krDescriptor("leftButtonOnClick", nullptr, nullptr, handler),
        krDescriptor("rightButtonIcon", nullptr, nullptr, rebuild),
        krDescriptor("rightButtonIconpos", nullptr, nullptr, rebuild),
        krDescriptor("rightButtonLabel", nullptr, nullptr, rebuild),
        krDescriptor("rightButtonTheme", nullptr, nullptr, rebuild),
        krDescriptor("rightButtonGotoPage", nullptr, nullptr, js),
        krDescriptor("rightButtonGotoPageTransition", nullptr, nullptr, js),
        krDescriptor("rightButtonOnClick", nullptr, nullptr, handler),
    };
    c.factory = [](const KRObjectInit &init) { return std::make_shared<JQMBaseToolbar>(init); };
    return c;
}

// Removes the data-role and absolute position that the base set, and drops a style attribute left
// empty. Then it moves the element into the page div, which the base had appended to the parent.
void JQMBaseToolbar::buildElement()
{
    KRFormControl::buildElement();
    const auto element = domElement();
    const auto page = designPage();
    if (!element || !page)
        return;
    element->removeAttribute(QStringLiteral("data-role"));
    element->style().removeProperty(QStringLiteral("position"));
    if (element->getAttribute(QStringLiteral("style")).isEmpty())
        element->removeAttribute(QStringLiteral("style"));
    enableOwnAdapters(QStringLiteral("JQMBaseToolbar"));
    if (const auto parent = parentDomElement())
        JQMItemList::appendToPageElement(parent, element);
    createChildren();
    observeInDesignMode();
}

void JQMBaseToolbar::observeInDesignMode()
{
    if (!designMode())
        return;
    // A new id changes every inner element id, so the children are rebuilt.
    observeForRebuild(m_tokens, {QStringLiteral("kr_id"), QStringLiteral("kr_name")},
                      [](KRControl &self) { static_cast<JQMBaseToolbar &>(self).createChildren(); });
    // The three handler properties are cleared by their adapters, undoably; the items here,
    // in the same undo group as the deletion.
    if (const auto page = owningPage())
        JQMItemList::followFunctionReferences(shared_from_this(), *page, QStringLiteral("kr_navbarItems"), m_tokens);
}

// Position and size are cleared, so no box geometry is stored for a toolbar.
void JQMBaseToolbar::initializeDefaultProperties()
{
    KRFormControl::initializeDefaultProperties();
    for (const char *key : {"kr_top", "kr_left", "kr_width", "kr_height"})
        setValue(QLatin1String(key), QString(QLatin1String("")));
}


JQMItemList::Items JQMBaseToolbar::navbarItems() const
{
    // Each call parses, or hits the parse cache.
    return JQMItemList::parse(value(QStringLiteral("kr_navbarItems")));
}

void JQMBaseToolbar::setNavbarItems(const JQMItemList::Items &items)
{
    setValue(QStringLiteral("kr_navbarItems"), JQMItemList::serialize(items));
}

void JQMBaseToolbar::updateDesignView(KRModelAdapter &, const QString &)
{
    createChildren();
}

// Rebuilds everything inside the element. Footers are always fixed; other toolbars take
// kr_position.
void JQMBaseToolbar::createChildren()
{
    const auto element = domElement();
    const auto page = designPage();
    if (!element || !page)
        return;
    const auto document = page->domDocument();
    const QString p = pageID();
    const QString o = kr_id();
    element->removeAllChildren();

    m_div = document->createElement(QStringLiteral("div"));
    m_div->setAttribute(QStringLiteral("id"), innerElementID(p, o, QStringLiteral("div")));
    jqmSetDataAttribute(*m_div, QStringLiteral("role"), tbType());
    jqmSetDataAttribute(*m_div, QStringLiteral("theme"), value(QStringLiteral("kr_theme")));
    jqmSetDataAttribute(*m_div, QStringLiteral("update-page-padding"), QStringLiteral("false"));
    jqmSetDataAttribute(*m_div, QStringLiteral("position"), isFooter() ? QStringLiteral("fixed") : value(QStringLiteral("kr_position")));
    jqmSetDataAttribute(*m_div, QStringLiteral("tap-toggle"), QStringLiteral("false"));
    element->appendChild(m_div);

    const QString title = value(QStringLiteral("kr_title"));
    const bool labelled = !title.isEmpty() || !value(QStringLiteral("kr_leftButtonLabel")).isEmpty() ||
                          !value(QStringLiteral("kr_rightButtonLabel")).isEmpty();
    const bool hasItems = !navbarItems().empty();
    // A header always gets a heading, as does any toolbar with a title or a button label. A footer
    // that has items and no labels gets none, so only its navbar shows. A footer with neither
    // items nor labels gets a heading holding a space.
    const bool heading = isHeader() || (isFooter() && (!hasItems || labelled)) || labelled;
    if (heading) {
        auto h1 = document->createElement(QStringLiteral("h1"));
        h1->setTextContent(title.isEmpty() ? QStringLiteral(" ") : title);
        m_div->appendChild(h1);
        element->appendChild(m_div);
    }

    // A side with neither a label nor an icon gets no button. In design mode the button also gets
    // ui-disabled.
    const auto addButton = [&](const QString &side) {
        const QString label = value(QStringLiteral("kr_%1ButtonLabel").arg(side));
        const QString icon = value(QStringLiteral("kr_%1ButtonIcon").arg(side));
        if (label.isEmpty() && icon.isEmpty())
            return;
        auto a = document->createElement(QStringLiteral("a"));
        a->setAttribute(QStringLiteral("class"), designMode() ? QStringLiteral("ui-btn-%1 ui-disabled").arg(side)
                                                              : QStringLiteral("ui-btn-%1").arg(side));
        if (!label.isEmpty())
            a->setTextContent(label);
        jqmSetDataAttribute(*a, QStringLiteral("icon"), icon);
        jqmSetDataAttribute(*a, QStringLiteral("iconpos"), value(QStringLiteral("kr_%1ButtonIconpos").arg(side)));
        jqmSetDataAttribute(*a, QStringLiteral("theme"), value(QStringLiteral("kr_%1ButtonTheme").arg(side)));
        m_div->appendChild(a);
    };
    addButton(QStringLiteral("left"));
    addButton(QStringLiteral("right"));

    // appendNavbar itself returns on an empty parsed list, so "[]" or malformed text makes no
    // navbar.
    if (!value(QStringLiteral("kr_navbarItems")).isEmpty())
        appendNavbar();

    if (designMode()) {
        // The element id comes from the page and object ids: quoted like any text.
        const QString e = krSelectorLiteral(element->id());
        // Removes the fixed-header class and the top padding from the enclosing page, then
        // enhances the new markup.
        const QString script =
            QStringLiteral("$(document).ready(function() {$(%1).closest('.ui-page').removeClass('ui-page-header-fixed')"
                           ".css('padding-top', '');$(%1).enhanceWithin();});")
                .arg(e);
        page->queueDesignSetUpScript(shared_from_this(), script);
    }
}

// Needs m_div from createChildren. Ids are counted over object items only, so [{..},5,{..}] gives
// nbi0 and nbi1.
void JQMBaseToolbar::appendNavbar()
{
    const JQMItemList::Items items = navbarItems();
    const auto page = designPage();
    if (items.empty() || !page || !m_div)
        return;
    const auto document = page->domDocument();
    const QString p = pageID();
    const QString o = kr_id();
    auto navbar = document->createElement(QStringLiteral("div"));
    jqmSetDataAttribute(*navbar, QStringLiteral("role"), QStringLiteral("navbar"));
    jqmSetDataAttribute(*navbar, QStringLiteral("iconpos"), value(QStringLiteral("kr_navbarIconpos")));
    navbar->setAttribute(QStringLiteral("id"), innerElementID(p, o, QStringLiteral("nb")));
    m_div->appendChild(navbar);
    auto ul = document->createElement(QStringLiteral("ul"));
    navbar->appendChild(ul);
    qlonglong i = 0;
    for (const JQMItemList::Items &item : items) {
        if (!item.is_object())
            continue;
        auto li = document->createElement(QStringLiteral("li"));
        li->setAttribute(QStringLiteral("id"), innerElementID(p, o, QStringLiteral("nbi") + QString::number(i++)));
        ul->appendChild(li);
        auto a = document->createElement(QStringLiteral("a"));
        li->appendChild(a);
        const QString label = JQMItemList::stringValue(item, "label");
        if (!label.isEmpty())
            a->setTextContent(label);
        jqmSetDataAttribute(*a, QStringLiteral("theme"), JQMItemList::stringValue(item, "theme"));
        jqmSetDataAttribute(*a, QStringLiteral("icon"), JQMItemList::stringValue(item, "icon"));
        // An active item in design mode ends up with "ui-btn-active ui-state-persist ui-disabled".
        QString classes = item.contains("active") && JQMItemList::truthValue(item["active"])
                              ? QStringLiteral("ui-btn-active ui-state-persist")
                              : QString();
        if (designMode())
            classes += classes.isEmpty() ? QStringLiteral("ui-disabled") : QStringLiteral(" ui-disabled");
        if (!classes.isEmpty())
            a->setAttribute(QStringLiteral("class"), classes);
    }
}

// Returns empty for any other key, and for a list with no object item such as "[1,2]"; dividers
// are kept whole here.
QString JQMBaseToolbar::jsInitializerForKey(const QString &key) const
{
    if (key != QLatin1String("kr_navbarItems"))
        return {};
    const JQMItemList::Items items = navbarItems();
    bool any = false;
    for (const auto &item : items)
        any = any || item.is_object();
    if (!any)
        return {};
    return JQMItemList::initializer(items, QStringLiteral("{_krinit:true, items: ["), pageID(), false);
}

QList<KRMenuItem> JQMBaseToolbar::contextMenuItemsForObject()
{
    QList<KRMenuItem> items = KRFormControl::contextMenuItemsForObject();
    // The three handler menus are added after the inherited ones.
    addEventContextMenuItems(items, {QStringLiteral("navbarOnClick"), QStringLiteral("leftButtonOnClick"),
                                     QStringLiteral("rightButtonOnClick")});
    return items;
}
