/*
 * Base of page controls. It declares the properties every control shares and maps them to CSS and
 * attributes through descriptors. It builds each control's DOM element and hangs it under its
 * parent's element or under the page div. buildElement is reached through willEnableModelAdapters;
 * subclasses override it, call the base first, then enable their own class's adapters and add
 * children. In design mode, rendered sizes from a shared layout source provider let checkSize grow
 * width and height. dragStarted and dragEnded bracket a move with undo turned off, then register
 * one grouped undo step. observeForRebuild folds bursts of changes into one deferred rebuild.
 */
#include "KRControl.h"

#include <core/KRJavaScript.h>
#include <model/KRClassRegistry.h>
#include <model/KRModelAdapter.h>
#include <model/KRPage.h>
#include <model/KRProjectBase.h>
#include <platform/dom/DOMCSSStyleDeclaration.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>
#include <platform/dom/KRLayoutSource.h>
#include <platform/foundation/KRAssert.h>
#include <platform/foundation/KRException.h>
#include <platform/foundation/KRUndoManager.h>

#include <QTimer>

namespace {
// Shared by all controls and empty until setLayoutSourceProvider is called; while it is empty,
// layoutSource returns null.
KRControl::LayoutSourceProvider &layoutProvider()
{
    static KRControl::LayoutSourceProvider provider;
    return provider;
}

// The integer at the start of a size ("48px" is 48); anything else counts as 0.
int leadingInteger(const QString &text)
{
    qsizetype end = 0;
    const QString t = text.trimmed();
    if (end < t.size() && (t.at(end) == QLatin1Char('-') || t.at(end) == QLatin1Char('+')))
        ++end;
    while (end < t.size() && t.at(end).isDigit())
        ++end;
    bool ok = false;
    const int v = t.left(end).toInt(&ok);
    return ok ? v : 0;
}
} // namespace

// An empty descendant part adds nothing, so the literal then selects the element by id alone.
QString krSelectorLiteral(const QString &elementID, const QString &descendants)
{
    // The descendant part is always a constant of ours; the id is escaped for the selector.
    return KRJavaScript::idSelectorLiteral(elementID, descendants.isEmpty() ? QString() : QLatin1Char(' ') + descendants);
}

// The assertion also passes when the name is already registered, so registering the same class
// twice does not trip it.
void krRegisterControlClass(KRObjectClass objectClass)
{
    const QString name = objectClass.className;
    const KRResult<void> result = KRClassRegistry::sharedInstance().registerClass(std::move(objectClass));
    KR_ASSERT(result.ok() || KRClassRegistry::sharedInstance().classNamed(name), "control class registers");
}

KRControl::KRControl(const KRObjectInit &init) : KRObject(init)
{
    setVisualObject(true);
}

KRControl::~KRControl() = default;

KRObjectClass KRControl::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("KRControl");
    c.superclassName = QStringLiteral("KRObject");
    c.idBase = QStringLiteral("control");
    // The flag sets are: dev for per-device pixel placement and size; imp for values marked
    // important; px for plain pixel values; event for handlers that name a function.
    constexpr std::uint32_t dev = KRAdapterOptionPerDevice | KRAdapterOptionCSSPixels;
    constexpr std::uint32_t imp = KRAdapterOptionCSSImportant;
    constexpr std::uint32_t px = KRAdapterOptionCSSPixels;
    constexpr std::uint32_t event = KRAdapterOptionEvent | KRAdapterOptionFunctionReference;
    c.descriptors = {
        krDescriptor("top", nullptr, "top", dev),
        krDescriptor("left", nullptr, "left", dev),
        krDescriptor("width", nullptr, "width", dev),
        krDescriptor("height", nullptr, "height", dev),
        krDescriptor("locked", nullptr, nullptr, 0),
        krDescriptor("zIndex", nullptr, "z-index", 0),
        krDescriptor("color", nullptr, "color", imp),
        krDescriptor("backgroundColor", nullptr, "background-color", imp),
        krDescriptor("backgroundImage", nullptr, "background-image", imp | KRAdapterOptionCSSURL),
        krDescriptor("backgroundGradient", nullptr, "background", imp | KRAdapterOptionLinearGradient),
        krDescriptor("backgroundRepeat", nullptr, "background-repeat", imp),
        krDescriptor("backgroundPosition", nullptr, "background-position", imp),
        krDescriptor("backgroundAttachment", nullptr, "background-attachment", imp),
        krDescriptor("opacity", nullptr, "opacity", 0),
        krDescriptor("styleClass", "class", nullptr, KRAdapterOptionLowercase),
        krDescriptor("textAlign", nullptr, "text-align", 0),
        krDescriptor("letterSpacing", nullptr, "letter-spacing", px),
        krDescriptor("lineHeight", nullptr, "line-height", 0),
        krDescriptor("borderTopStyle", nullptr, "border-top-style", 0),
        krDescriptor("borderTopColor", nullptr, "border-top-color", 0),
        krDescriptor("borderTopWidth", nullptr, "border-top-width", px),
        krDescriptor("borderBottomStyle", nullptr, "border-bottom-style", 0),
        krDescriptor("borderBottomColor", nullptr, "border-bottom-color", 0),
        krDescriptor("borderBottomWidth", nullptr, "border-bottom-width", px),
        krDescriptor("borderLeftStyle", nullptr, "border-left-style", 0),
        krDescriptor("borderLeftColor", nullptr, "border-left-color", 0),
        krDescriptor("borderLeftWidth", nullptr, "border-left-width", px),
        krDescriptor("borderRightWidth", nullptr, "border-right-width", px),
        krDescriptor("borderRightStyle", nullptr, "border-right-style", 0),
        krDescriptor("borderRightColor", nullptr, "border-right-color", 0),
        krDescriptor("borderStyle", nullptr, "border-style", 0),
        krDescriptor("borderColor", nullptr, "border-color", 0),
        krDescriptor("borderWidth", nullptr, "border-width", px),
        krDescriptor("borderRadius", nullptr, "border-radius", px),
        krDescriptor("paddingTop", nullptr, "padding-top", px),
        krDescriptor("paddingBottom", nullptr, "padding-bottom", px),
        krDescriptor("paddingLeft", nullptr, "padding-left", px),
        krDescriptor("paddingRight", nullptr, "padding-right", px),
        krDescriptor("padding", nullptr, "padding", px),
        krDescriptor("fontFamily", nullptr, "font-family", imp),
        krDescriptor("fontStyle", nullptr, "font-style", 0),
        krDescriptor("fontWeight", nullptr, "font-weight", 0),
        krDescriptor("fontSize", nullptr, "font-size", px),
        krDescriptor("textShadow", nullptr, "text-shadow", imp),
        krDescriptor("boxShadow", nullptr, "box-shadow", 0),
        krDescriptor("visible", nullptr, "display", KRAdapterOptionDisplayBoolean),
        krDescriptor("onClick", nullptr, nullptr, event),
        krDescriptor("onTouchStart", nullptr, nullptr, event),
        krDescriptor("onTouchMove", nullptr, nullptr, event),
        krDescriptor("onTouchEnd", nullptr, nullptr, event),
    };
    // A base only: an element of this name in a file is skipped like one of an unknown class.
    c.abstractClass = true;
    return c;
}

// Subclasses supply the tag that buildElement creates; reaching the base version raises
// InvalidMethod instead.
QString KRControl::domElementName() const
{
    krRaise(KRExceptionName::InvalidMethod, QStringLiteral("domElementName at wrong level"));
    return QString();
}

void KRControl::initializeDefaultProperties()
{
    KRObject::initializeDefaultProperties();
    // Subclasses call this first and then overwrite these values, as the graph does with 300x200
    // and the toolbar does with empty strings.
    setValue(QStringLiteral("kr_width"), QStringLiteral("40"));
    setValue(QStringLiteral("kr_height"), QStringLiteral("20"));
}

// Null when the owning page is not a KRPage. Every DOM step treats null as "not on a design page"
// and does nothing.
std::shared_ptr<KRPage> KRControl::designPage() const
{
    return std::dynamic_pointer_cast<KRPage>(owningPage());
}

QString KRControl::pageID() const
{
    const auto page = owningPage();
    return page ? page->kr_id() : QString();
}

// A control inside a non-page parent that has an element goes into that element; otherwise it goes
// into the page div; otherwise the result is null.
std::shared_ptr<DOMElement> KRControl::parentDomElement() const
{
    const auto parent = parentObject();
    if (parent && !parent->isPage() && parent->domElement())
        return parent->domElement();
    const auto page = designPage();
    return page ? page->pageDivElement() : nullptr;
}

// Does nothing when either element is missing, such as before buildElement or off a design page.
void KRControl::appendToParentElement()
{
    const auto element = domElement();
    const auto parent = parentDomElement();
    if (element && parent)
        parent->appendChild(element);
}

void KRControl::setNoSelectStyles()
{
    // Only design mode changes the element.
    if (!designMode() || !domElement())
        return;
    DOMCSSStyleDeclaration &style = domElement()->style();
    style.setProperty(QStringLiteral("-webkit-user-select"), QStringLiteral("none"));
    style.setProperty(QStringLiteral("cursor"), QStringLiteral("default"));
}

// The element is built just before the adapters are enabled, so the adapters have an element to
// write to.
void KRControl::willEnableModelAdapters()
{
    buildElement();
}

// Enables the descriptors registered under the given name; a name that is not registered enables
// nothing. Each buildElement level passes its own class name, so each level's descriptors are
// enabled once.
void KRControl::enableOwnAdapters(const QString &className)
{
    if (const KRObjectClass *c = KRClassRegistry::sharedInstance().classNamed(className))
        enableModelAdapters(c->descriptors);
}

// Order matters here. The element is created and stored. Then the KRObject adapters run, then the
// base styles and the design-time click handlers are set. The element is attached, and only then
// are the KRControl adapters enabled. With no design page, nothing is built at all.
void KRControl::buildElement()
{
    const auto page = designPage();
    if (!page)
        return;
    const auto element = page->domDocument()->createElement(domElementName());
    setDomElement(element);
    // The id first, so that the element carries it before anything else.
    enableOwnAdapters(QStringLiteral("KRObject"));
    DOMCSSStyleDeclaration &style = element->style();
    style.setProperty(QStringLiteral("position"), QStringLiteral("absolute"));
    element->setAttribute(QStringLiteral("data-role"), QStringLiteral("none"));
    if (designMode()) {
        style.setProperty(QStringLiteral("-webkit-user-select"), QStringLiteral("none"));
        style.setProperty(QStringLiteral("-webkit-user-modify"), QStringLiteral("read-only"));
        style.setProperty(QStringLiteral("outline"), QStringLiteral("none"));
        style.setProperty(QStringLiteral("cursor"), QStringLiteral("default"));
        element->setAttribute(QStringLiteral("onClick"),
                              QStringLiteral("window.___kr_dwc.onClickElement_withEvent_(this, event);"));
        element->setAttribute(QStringLiteral("ondblclick"),
                              QStringLiteral("window.___kr_dwc.onDoubleClickElement_withEvent_(this,event);"));
    }
    appendToParentElement();
    enableOwnAdapters(QStringLiteral("KRControl"));
}

// A font size change can make the content larger, so checkSize may grow the box. checkSize writes
// only width and height, so this does not loop.
void KRControl::setValue(const QString &key, const QString &value)
{
    KRObject::setValue(key, value);
    if (key == QLatin1String("kr_fontSize"))
        checkSize();
}

QList<KRMenuItem> KRControl::contextMenuItemsForObject()
{
    QList<KRMenuItem> items = KRObject::contextMenuItemsForObject();
    addEventContextMenuItems(items, {QStringLiteral("onClick"), QStringLiteral("onTouchStart"),
                                     QStringLiteral("onTouchMove"), QStringLiteral("onTouchEnd")});
    return items;
}

void KRControl::setLayoutSourceProvider(LayoutSourceProvider provider)
{
    layoutProvider() = std::move(provider);
}

// The provider receives the design page, or null when the owner is not a KRPage.
const KRLayoutSource *KRControl::layoutSource() const
{
    const LayoutSourceProvider &provider = layoutProvider();
    return provider ? provider(designPage().get()) : nullptr;
}

// Grows the box and never shrinks it, with a tolerance of 4. For example, a height of "20" with a
// scrollHeight of 24 stays at "20", because 24 < 24 is false; a scrollHeight of 30 sets "30". The
// unit is dropped, so "48px" can become "52". Percent sizes are left alone.
void KRControl::checkSize()
{
    if (!designMode() || !domElement())
        return;
    const KRLayoutSource *source = layoutSource();
    const KRNodeGeometry geometry = source ? source->geometryForNode(domElement()->nodeId()) : KRNodeGeometry{};
    const QString height = value(QStringLiteral("kr_height"));
    if (!height.endsWith(QLatin1Char('%')) && leadingInteger(height) + 4 < geometry.scrollHeight)
        setValue(QStringLiteral("kr_height"), QString::number(geometry.scrollHeight));
    const QString width = value(QStringLiteral("kr_width"));
    if (!width.endsWith(QLatin1Char('%')) && leadingInteger(width) + 4 < geometry.scrollWidth)
        setValue(QStringLiteral("kr_width"), QString::number(geometry.scrollWidth));
}

// Returns the stored height when it starts with a positive integer; "50%" yields 50. Otherwise it
// returns the rendered offsetHeight, or 0 when there is no layout source or no element.
int KRControl::controlHeight() const
{
    const int h = leadingInteger(value(QStringLiteral("kr_height")));
    if (h > 0)
        return h;
    const KRLayoutSource *source = layoutSource();
    if (!source || !domElement())
        return 0;
    return source->geometryForNode(domElement()->nodeId()).offsetHeight;
}

bool KRControl::canDrag() const
{
    // Only the exact text "true" locks a control; "TRUE" or "1" still allows dragging.
    return value(QStringLiteral("kr_locked")) != QLatin1String("true");
}

// Undo is off during the drag, so intermediate moves register nothing. The four remembered values
// are compared in dragEnded, which must follow this call, or the comparison uses empty or stale
// values.
void KRControl::dragStarted()
{
    setEnableUndo(false);
    m_oldTop = value(QStringLiteral("kr_top"));
    m_oldLeft = value(QStringLiteral("kr_left"));
    m_oldWidth = value(QStringLiteral("kr_width"));
    m_oldHeight = value(QStringLiteral("kr_height"));
}

// Opens one group named after the class and registers an undo entry only for keys whose value
// changed. A drag that ends where it started opens and closes an empty group.
void KRControl::dragEnded()
{
    setEnableUndo(true);
    KRUndoManager *undo = undoManager();
    if (!undo)
        return;
    undo->beginUndoGrouping();
    undo->setActionName(QStringLiteral("Drag %1").arg(kr_className()));
    const std::shared_ptr<KRObject> self = shared_from_this();
    const std::pair<const char *, QString> remembered[] = {
        {"kr_top", m_oldTop}, {"kr_left", m_oldLeft}, {"kr_width", m_oldWidth}, {"kr_height", m_oldHeight}};
    for (const auto &[key, old] : remembered) {
        const QString k = QString::fromLatin1(key);
        if (old == value(k))
            continue;
        // The undoable setter: undoing registers the inverse, so redo works.
        undo->registerUndo(self, [self, k, old] { self->setValue(k, old); });
    }
    undo->endUndoGrouping();
}

// --- KRFormControl

KRObjectClass KRFormControl::objectClass()
{
    // Form controls have no id base of their own; the name defaults to the id through its option.
    KRObjectClass c;
    c.className = QStringLiteral("KRFormControl");
    c.superclassName = QStringLiteral("KRControl");
    c.idBase = QString();
    c.abstractClass = true;
    c.descriptors = {
        krDescriptor("name", "name", nullptr, KRAdapterOptionDefaultToID),
        krDescriptor("disabled", "disabled", nullptr, KRAdapterOptionBooleanAttribute),
        krDescriptor("onChange", nullptr, nullptr, KRAdapterOptionEvent | KRAdapterOptionFunctionReference),
    };
    return c;
}

// Form descriptors are enabled after the KRObject and KRControl ones that the base enables.
void KRFormControl::buildElement()
{
    KRControl::buildElement();
    enableOwnAdapters(QStringLiteral("KRFormControl"));
}

// Adds the change handler after the inherited click and touch handlers.
QList<KRMenuItem> KRFormControl::contextMenuItemsForObject()
{
    QList<KRMenuItem> items = KRControl::contextMenuItemsForObject();
    addEventContextMenuItems(items, {QStringLiteral("onChange")});
    return items;
}

// Marks the element with the CSS names of the text-style properties set on this control. For
// example, with color and font size set, and both known to the page, the attribute holds those two
// CSS names in descriptor order, separated by a blank. The observer holds only a weak pointer, so
// it does not keep the control alive; the caller owns the tokens.
void KRControl::followTextStyle(std::vector<KRObservationToken> &tokens)
{
    // The control's own properties of those the page's rules know, by their CSS names.
    static const std::vector<std::pair<QString, QString>> textProperties = [] {
        std::vector<std::pair<QString, QString>> found;
        // Computed once per process on first use, in descriptor order; later changes to the page's
        // property list are not seen.
        for (const KRPropertyDescriptor &descriptor : KRControl::objectClass().descriptors) {
            if (KRPage::widgetTextProperties().contains(descriptor.cssAttributeName()))
                found.emplace_back(descriptor.kr_propertyName(), descriptor.cssAttributeName());
        }
        return found;
    }();
    const auto mark = [](KRControl &self) {
        const auto element = self.domElement();
        if (!element)
            return;
        // The CSS names of the properties set, separated by blanks. Present also while
        // empty: it tells the widgets a style class reaches into.
        QString text;
        for (const auto &[key, css] : textProperties) {
            if (self.value(key).isEmpty())
                continue;
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            text += css;
        }
        // The attribute is written when it is missing or differs, so the empty text is still set
        // once and unchanged values cause no DOM write.
        if (!element->hasAttribute(KRPage::widgetTextAttribute()) || element->getAttribute(KRPage::widgetTextAttribute()) != text)
            element->setAttribute(KRPage::widgetTextAttribute(), text);
    };
    mark(*this);
    if (!designMode())
        return;
    // One observer of every key for the nine properties: most changes of a control are of
    // other keys, and nine observers each for thousands of controls weighed more than the
    // check of a key against them.
    const std::weak_ptr<KRObject> weak = weak_from_this();
    tokens.push_back(observable().observe(QString(), [weak, mark](const void *, const QString &key, const QVariant &, const QVariant &) {
        const bool followed = std::any_of(textProperties.begin(), textProperties.end(),
                                          [&key](const auto &property) { return property.first == key; });
        if (!followed)
            return;
        if (const auto self = std::static_pointer_cast<KRControl>(weak.lock()))
            mark(*self);
    }));
}

// All keys share one flag. The first change starts a zero-delay timer, and later changes return
// early until it fires, so edits to several keys give one rebuild. The flag is cleared just before
// the rebuild, so changes made during the rebuild schedule another one. An empty key list observes
// nothing; a list holding an empty string observes every key.
void KRControl::observeForRebuild(std::vector<KRObservationToken> &tokens, const QStringList &keys,
                                  std::function<void(KRControl &)> rebuild, std::function<bool()> skip)
{
    const std::weak_ptr<KRObject> weak = weak_from_this();
    const auto scheduled = std::make_shared<bool>(false);
    for (const QString &key : keys) {
        tokens.push_back(observable().observe(key, [weak, scheduled, rebuild, skip](const void *, const QString &, const QVariant &,
                                                                                    const QVariant &) {
            if (weak.expired() || *scheduled)
                return;
            // A skipped change is dropped, not deferred.
            if (skip && skip())
                return;
            *scheduled = true;
            QTimer::singleShot(0, [weak, scheduled, rebuild] {
                // If the control is gone when the timer fires, nothing runs.
                if (const auto self = std::static_pointer_cast<KRControl>(weak.lock())) {
                    *scheduled = false;
                    rebuild(*self);
                }
            });
        }));
    }
}
