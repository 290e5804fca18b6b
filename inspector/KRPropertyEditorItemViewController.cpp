/*
 * Builds the rows of a property editor that edit one property of a target object. A few small
 * views serve them: a label that caches its plain-text drawing in a pixmap, a row view that paints
 * a panel when unfolded, and a two-button stepper that reports +1 or -1. The row base handles
 * height, tab focus, help buttons and Undo/Redo routing, and guards field edits with an alert on
 * rejection. Typed rows are built in order: makeRowView (inside a KRPropertyEditorRowParentScope,
 * which supplies the view's parent), then setPropertyName, which fills the label and help button
 * and calls setup. They then bind controls through KRBinding, whose model reads the target through
 * a weak pointer and writes through writeValue, which records a named undo step.
 */
#include "KRPropertyEditorItemViewController.h"

#include "KRPropertyEditorViewController.h"

#include <controls/jqm/JQMShadowedNames.h>
#include <model/KRClassRegistry.h>
#include <model/KRFunction.h>
#include <model/KRObject.h>
#include <model/KRObjectInfo.h>
#include <platform/appkit/KRBinding.h>
#include <platform/appkit/KRInterfaceRegistry.h>
#include <platform/foundation/KRAlertService.h>
#include <widgets/help/KRHelpButtonController.h>

#include <QComboBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// True only for a non-null object whose class the registry counts as className or a kind of it.
bool krRowIsKindOf(const std::shared_ptr<KRObject> &object, const char *className)
{
    return object && KRClassRegistry::sharedInstance().isKindOf(object->kr_className(), QLatin1String(className));
}

void krRowSwatch(QToolButton *well, const std::optional<QColor> &colour)
{
    // A 28x12 swatch: filled with the colour, or left transparent and crossed by a diagonal when
    // there is no colour, inside a grey outline.
    QPixmap pixmap(28, 12);
    pixmap.fill(colour.value_or(Qt::transparent));
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // Shrinking the rect by one pixel keeps the outline's right and bottom edges inside the
    // pixmap, since a one-pixel pen draws a rect one pixel wider and taller than it.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    if (!colour)
        painter.drawLine(0, 11, 27, 0);
    painter.end();
    well->setIcon(QIcon(pixmap));
    well->setIconSize(pixmap.size());
}

namespace {

// Lets Undo and Redo pass the field when it has no typing of its own to undo or redo, so that
// the Edit menu's shortcut takes them: the field would otherwise claim the keys and do nothing.
class KRStoredEditUndoFilter : public QObject
{
public:
    // Without a field every change is stored as it is made: nothing is the field's to undo.
    KRStoredEditUndoFilter(QWidget *receiver, QLineEdit *field)
        : QObject(receiver), m_field(field), m_alwaysStored(!field)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only shortcut overrides matter; once a given field is destroyed the pointer is null,
        // m_alwaysStored stays false and the filter lets everything through.
        if (event->type() != QEvent::ShortcutOverride || (!m_field && !m_alwaysStored))
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        const bool redo = key->matches(QKeySequence::Redo);
        // Undo passes when nothing is the field's to undo: always without a field, otherwise when
        // the field has no undo step (likewise for Redo).
        if ((undo && (m_alwaysStored || !m_field->isUndoAvailable()))
            || (redo && (m_alwaysStored || !m_field->isRedoAvailable()))) {
            // Ignoring the override leaves the key to the shortcut system, and returning true
            // keeps the field from seeing the event.
            key->ignore();
            return true;
        }
        return false;
    }

private:
    QPointer<QLineEdit> m_field;
    bool m_alwaysStored = false;
};

} // namespace

// --- Views

bool KRPropertyEditorRowLabel::drawnPlain() const
{
    // With AutoText, Qt's rich-text guess decides; text it takes as rich falls back to QLabel's
    // own drawing.
    const bool plain = textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
    // Only a single-line, non-empty, unframed, unindented, unselectable label without buddy or
    // pixmap matches what the cached drawing below reproduces.
    return plain && !text().isEmpty() && !buddy() && frameShape() == QFrame::NoFrame && margin() == 0 && indent() <= 0
           && !wordWrap() && pixmap().isNull()
           && !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable));
}

void KRPropertyEditorRowLabel::paintEvent(QPaintEvent *event)
{
    // Any other label (rich text, a frame, wrapping, and so on) is drawn by QLabel each time;
    // m_picture is not used.
    if (!drawnPlain()) {
        QLabel::paintEvent(event);
        return;
    }
    // Everything the drawing depends on; the palette's key changes with any of its colours.
    const QPalette &colours = palette();
    const Drawn drawn{text(), font(), colours.cacheKey(), colours.currentColorGroup(), style(), size(),
                      devicePixelRatioF(), alignment(), foregroundRole(), isEnabled()};
    // Redraws only on the first paint or when some input in Drawn changed; otherwise a repaint is
    // one pixmap blit.
    if (m_picture.isNull() || !(drawn == m_drawn)) {
        // Sized in device pixels: a 100x18 label at ratio 2 gets a 200x36 pixmap, which then
        // reports 100x18 logical pixels so the painter works in widget coordinates.
        m_picture = QPixmap((QSizeF(drawn.size) * drawn.ratio).toSize());
        m_picture.setDevicePixelRatio(drawn.ratio);
        m_picture.fill(Qt::transparent);
        QPainter painter(&m_picture);
        painter.setFont(drawn.font);
        // As the label draws plain text: right to left or not by the text itself.
        const bool rightToLeft = drawn.text.isRightToLeft();
        const int flags = QStyle::visualAlignment(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight, drawn.alignment)
                          | (rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
        drawn.style->drawItemText(&painter, contentsRect(), flags, colours, drawn.enabled, drawn.text, drawn.role);
        painter.end();
        m_drawn = drawn;
    }
    // The pixmap carries its ratio, so it is drawn at logical size from the widget's origin.
    QPainter(this).drawPixmap(0, 0, m_picture);
}

void KRPropertyEditorItemView::setViewOpen(bool open)
{
    // The flag only changes painting; update schedules the repaint.
    m_viewOpen = open;
    update();
}

void KRPropertyEditorItemView::paintEvent(QPaintEvent *)
{
    if (!m_viewOpen)
        return;
    // An unfolded row sits on a light panel, so its extra controls read as one group.
    QPainter painter(this);
    // Inset 4 pixels on each side and 1 pixel top and bottom, so adjacent open rows stay visibly
    // apart.
    painter.fillRect(rect().adjusted(4, 1, -4, -1), QColor(0xee, 0xee, 0xee));
}

// Two 14x10 arrow buttons stacked without margins or spacing fill exactly the fixed 14x20 size set
// at the end.
KRStepper::KRStepper(QWidget *parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton *button : {m_up, m_down}) {
        button->setArrowType(button == m_up ? Qt::UpArrow : Qt::DownArrow);
        button->setFixedSize(14, 10);
        button->setAutoRaise(true);
        // Clicking an arrow leaves focus where it was, in the field being stepped.
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, button] {
            // The button captured in each lambda picks the sign: up gives 1, down -1; nothing
            // happens while stepped is empty.
            if (stepped)
                stepped(button == m_up ? 1 : -1);
        });
    }
    setFixedSize(14, 20);
}

// --- Row base

KRPropertyEditorItemViewController::~KRPropertyEditorItemViewController() = default;

void KRPropertyEditorItemViewController::setViewHeight(double height)
{
    // Without a view the height is only stored; the int conversion truncates, so 20.7 fixes the
    // view at 20.
    m_viewHeight = height;
    if (view())
        view()->setFixedHeight(int(height));
}

void KRPropertyEditorItemViewController::awakeFromNib()
{
    // The height the view was loaded with becomes the row height and is fixed, so layouts cannot
    // stretch it; 0 without a view.
    m_viewHeight = view() ? view()->height() : 0;
    if (view())
        view()->setFixedHeight(int(m_viewHeight));
}

bool KRPropertyEditorItemViewController::editProperty(const QString &)
{
    // The base row edits no property; typed rows answer for their own.
    return false;
}

QList<QWidget *> KRPropertyEditorItemViewController::focusableControls() const
{
    QList<QWidget *> result;
    if (!view())
        return result;
    // findChildren searches every depth; the order it returns becomes the tab order used below.
    const QList<QWidget *> children = view()->findChildren<QWidget *>();
    // Tab focus is a bit of the policy, so StrongFocus and WheelFocus controls count too; hidden,
    // disabled or invisible-in-view ones do not.
    for (QWidget *child : children)
        if (child->focusPolicy() & Qt::TabFocus && child->isEnabled() && !child->isHidden() &&
            child->isVisibleTo(view()))
            result.append(child);
    return result;
}

bool KRPropertyEditorItemViewController::focusFirstControl()
{
    const QList<QWidget *> controls = focusableControls();
    // False tells the caller the row has nothing to focus, so it can move on to the next row.
    if (controls.isEmpty())
        return false;
    controls.first()->setFocus(Qt::TabFocusReason);
    return true;
}

bool KRPropertyEditorItemViewController::focusLastControl()
{
    const QList<QWidget *> controls = focusableControls();
    if (controls.isEmpty())
        return false;
    // Backtab reason, as focus arrives here moving backwards.
    controls.last()->setFocus(Qt::BacktabFocusReason);
    return true;
}

void KRPropertyEditorItemViewController::trackHelpButton(const QString &identifier, const QPoint &at,
                                                         const QList<QWidget *> &controls)
{
    constexpr QSize side(16, 16);
    // Both guarded pointers go null when their object is destroyed, so the lambdas below outlive
    // the row without touching it.
    QPointer<KRPropertyEditorItemViewController> self(this);
    QPointer<QWidget> host(view());
    // The controller is given a factory, not a button: it builds a 16x16 button at `at` in the
    // view when called, and null once the view is gone.
    const auto makeButton = [host, identifier, at, side]() -> QAbstractButton * {
        if (!host)
            return nullptr;
        auto *button = new QToolButton(host);
        button->setObjectName(identifier);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        // Built once on first call and shared by every button afterwards.
        static const QIcon icon(KRHelpButtonController::helpButtonImage()); // one image for every row
        button->setIcon(icon);
        button->setFixedSize(side);
        button->move(at);
        return button;
    };
    // The controller is owned by the row and goes with it; the content callback asks the row for
    // help HTML, or gives empty text once the row is gone.
    m_helpButtonControllers.push_back(std::make_unique<KRHelpButtonController>(
        view(), QRect(), makeButton, QRect(at, side), controls, KRPopover::LeftEdge,
        [self, identifier] { return self ? self->helpContent(identifier) : QString(); }));
}

QString KRPropertyEditorItemViewController::helpContent(const QString &identifier) const
{
    const auto target = targetObject();
    // Empty text built from a literal rather than a null QString, as storedValue also returns.
    if (!target)
        return QString(QLatin1String(""));
    static const QString propertyPrefix = QStringLiteral("helpButton_");
    static const QString objectPrefix = QStringLiteral("objectHelp_");
    // "helpButton_width" asks for the help of property "width" in the target's class;
    // "objectHelp_X" for the object help of "X"; any other identifier gets empty text.
    if (identifier.startsWith(propertyPrefix))
        return KRObjectInfo::sharedInstance().propertyHelpHTML(identifier.mid(propertyPrefix.size()),
                                                               target->kr_className());
    if (identifier.startsWith(objectPrefix))
        return KRObjectInfo::sharedInstance().objectHelpHTML(identifier.mid(objectPrefix.size()));
    return QString(QLatin1String(""));
}

KREnumOptions KRPropertyEditorItemViewController::enumOptions(const OrderedDictionary<QString, QString> &options)
{
    KREnumOptions result;
    // Pairs follow the dictionary's key order, so options keep their order.
    for (const QString &key : options.allKeys())
        result.append({key, options.objectForKey(key)});
    return result;
}

void KRPropertyEditorItemViewController::guardFieldEdits(KRBinding &binding, QLineEdit *field,
                                                         const QString &className, const QString &propertyName)
{
    using Length = KRCSSLengthValueTransformer;
    const Length::Kind kind = Length::kindOfProperty(className, propertyName);
    QString informative;
    // Only properties that the length transformer knows as CSS lengths get conversion and
    // validation; the others only get the rejection alert below.
    if (kind != Length::Kind::None) {
        informative = Length::expectedText(kind);
        // Typed text is stored in the model's form; text the length parser refuses goes through
        // unchanged so the validator refuses it with a message.
        binding.setTransformer({}, [kind](const QVariant &typed) -> std::optional<QVariant> {
            // Refused text goes on unchanged to the validator, which says why.
            return QVariant(Length::reverseTransformedValue(typed.toString(), kind).value_or(typed.toString()));
        });
        binding.setValidator([kind, propertyName](const QVariant &value, QString *message) {
            if (Length::reverseTransformedValue(value.toString(), kind))
                return true;
            if (message)
                *message = QStringLiteral("\u201C%1\u201D is not a valid %2.").arg(value.toString().trimmed(), propertyName);
            return false;
        });
        // Once stored, the field shows the text as the model keeps it ("20px" becomes "20").
        KRBinding *shown = &binding;
        // Refreshing after the edit replaces the typed text with the stored form.
        QObject::connect(field, &QLineEdit::editingFinished, &binding, [shown] { shown->refresh(); });
    }
    KRBinding *source = &binding;
    // informative is the expected-length text for length properties and empty for the others.
    QObject::connect(&binding, &KRBinding::rejected, field, [source, field, informative](const QString &message) {
        // The property keeps its value: show it again, then say why once the event that
        // finished the edit (a focus change, say) is over.
        source->refresh();
        // A zero timer runs the modal alert after the current event finishes, not inside the focus
        // change that stored the edit.
        QTimer::singleShot(0, field, [message, informative] {
            KRAlert alert;
            alert.style = KRAlert::Style::Warning;
            alert.messageText = message;
            alert.informativeText = informative;
            KRAlertService::current().runModal(alert);
        });
    });
}

void KRPropertyEditorItemViewController::routeStoredEditUndo(QWidget *receiver, QLineEdit *field)
{
    // The filter is parented to receiver and so is deleted with it.
    receiver->installEventFilter(new KRStoredEditUndoFilter(receiver, field));
    // Once the edit is stored (Return or the focus leaving), its typing is no longer the
    // field's to undo: the document's undo takes the change back.
    QObject::connect(field, &QLineEdit::editingFinished, field, [field] {
        // A field with no history has nothing to forget.
        if (!field->isUndoAvailable() && !field->isRedoAvailable())
            return;
        const int cursor = field->cursorPosition();
        // QLineEdit clears its undo and redo history on setText; the cursor is saved and restored
        // because setText moves it to the end.
        field->setText(field->text()); // forgets the field's undo steps
        field->setCursorPosition(cursor);
    });
}

void KRPropertyEditorItemViewController::routeStoredEditUndo(QWidget *receiver)
{
    // With no field, every Undo and Redo override passes to the document's undo.
    receiver->installEventFilter(new KRStoredEditUndoFilter(receiver, nullptr));
}

void KRPropertyEditorItemViewController::registerInterfaces()
{
    // Registers the row interfaces once per process.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    for (const char *name : {"KRPropertyEditorItemHeader", "KRPropertyEditorItemHLine", "KRPropertyEditorItemControl",
                             "KRPropertyEditorItemString", "KRPropertyEditorItemColor", "KRPropertyEditorItemEnum",
                             "KRPropertyEditorItemEnumCombo", "KRPropertyEditorItemContent",
                             "KRPropertyEditorItemBoolean", "KRPropertyEditorItemEvent",
                             "KRPropertyEditorItemTextShadow", "KRPropertyEditorItemMLTable",
                             "KRPropertyEditorItemMultilineString"}) {
        // The factory builds a view only for an owner that is a row controller, and returns null
        // for any other owner.
        KRInterfaceRegistry::registerInterface(QLatin1String(name), [](QObject *owner) -> QWidget * {
            auto *row = dynamic_cast<KRPropertyEditorItemViewController *>(owner);
            return row ? row->buildView() : nullptr;
        });
    }
}

// --- Where rows are made

namespace {
// The parent new row views get; null outside any scope.
QWidget *krCurrentRowParent = nullptr;
}

// Scopes nest like locals: each saves the parent it replaces and its destructor restores it, so
// they must end in reverse order.
KRPropertyEditorRowParentScope::KRPropertyEditorRowParentScope(QWidget *parent) : m_previous(krCurrentRowParent)
{
    krCurrentRowParent = parent;
}

KRPropertyEditorRowParentScope::~KRPropertyEditorRowParentScope()
{
    krCurrentRowParent = m_previous;
}

QWidget *KRPropertyEditorRowParentScope::current()
{
    return krCurrentRowParent;
}


QString krPropertyChangeActionName(const QString &title)
{
    // Names the undo step, such as "Change width" for "width"; the pattern goes through
    // translation.
    return QObject::tr("Change %1").arg(title);
}

// --- Typed rows: common part

void KRPropertyEditorItemTypedViewController::setPropertyName(const QString &name)
{
    // The copied info is the registry's for the target's class, or a default one, with its name
    // set; without a target the previous info stays.
    m_propertyName = name;
    const auto target = targetObject();
    if (target) {
        if (const KRPropertyInfo *info =
                KRObjectInfo::sharedInstance().propertyInfoForProperty(name, target->kr_className()))
            m_propertyInfo = *info;
        else
            m_propertyInfo = KRPropertyInfo{};
        m_propertyInfo.name = name;
    }
    if (m_label) {
        // Long names keep both ends readable; the full name is in the tool tip. Rows of every
        // inspector show the same few names in the same font and width.
        static QHash<QString, QString> elided;
        // Line feeds separate the name, the font key and the width, so a name elided for one font
        // or width is never reused for another; the cache is static and shared by every row.
        const QString cacheKey = name + QLatin1Char('\n') + m_label->font().key() + QLatin1Char('\n')
                                 + QString::number(m_label->width());
        auto found = elided.constFind(cacheKey);
        if (found == elided.constEnd())
            found = elided.insert(cacheKey, m_label->fontMetrics().elidedText(name, Qt::ElideMiddle, m_label->width()));
        m_label->setText(*found);
        m_label->setToolTip(name);
        // The label's parent is the row view made by makeRowView.
        m_label->parentWidget()->setAccessibleName(name); // the row, for assistive tools
    }
    // The identifier's prefix is the one helpContent maps to property help; the label is the
    // control passed along with it.
    if (m_hasHelpButton)
        trackHelpButton(QStringLiteral("helpButton_") + name, QPoint(4, 3), {m_label});
    // setup runs after the label and help button exist, and before the name is given to the edit
    // control.
    setup();
    // The value's field is announced by the property's name. A pop-up keeps announcing the
    // entry it shows.
    if (QWidget *control = editControl(); control && !qobject_cast<QComboBox *>(control) && control->accessibleName().isEmpty())
        control->setAccessibleName(name);
}

bool KRPropertyEditorItemTypedViewController::editProperty(const QString &name)
{
    // Only this row's property; beginEditing is not called for any other name.
    return name == m_propertyName && beginEditing();
}

bool KRPropertyEditorItemTypedViewController::beginEditing()
{
    // A row with no edit control cannot start editing.
    if (!editControl())
        return false;
    editControl()->setFocus(Qt::OtherFocusReason);
    return true;
}

QString KRPropertyEditorItemTypedViewController::storedValue() const
{
    const auto target = targetObject();
    const QString text = target ? target->value(key()) : QString();
    // A missing target or value reads as empty text, not a null QString.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

bool KRPropertyEditorItemTypedViewController::writeValue(const QString &text)
{
    const auto target = targetObject();
    // Unchanged text stores nothing and returns false, so no empty undo step is recorded.
    if (!target || target->value(key()) == text)
        return false; // a missing value equals the empty text here
    // The change is recorded as one undo step named by the property, not by its key.
    target->setValueNamingUndo(key(), text, krPropertyChangeActionName(m_propertyName));
    return true;
}

QWidget *KRPropertyEditorItemTypedViewController::makeRowView(int height)
{
    // Must run inside a KRPropertyEditorRowParentScope to get a parent; outside one the view has
    // none.
    auto *view = new KRPropertyEditorItemView(KRPropertyEditorRowParentScope::current());
    view->setFixedHeight(height);
    // Set before setPropertyName runs, which then adds the help button at x=4; the label at x=22
    // starts after its 16 pixels.
    m_hasHelpButton = true;
    m_label = new KRPropertyEditorRowLabel(view);
    QFont font = m_label->font();
    font.setPixelSize(11);
    m_label->setFont(font);
    m_label->setGeometry(22, 2, KRRowLabelWidth - 24, 18);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return view;
}

KRObservationToken KRPropertyEditorItemTypedViewController::observeValue(std::function<void(const QString &)> changed)
{
    const auto target = targetObject();
    // With no target nothing is observed and an empty token is returned.
    if (!target)
        return {};
    return target->observable().observe(
        key(), [changed = std::move(changed)](const void *, const QString &, const QVariant &, const QVariant &now) {
            // The callback gets only the new value, as text.
            changed(now.toString());
        });
}

std::unique_ptr<KRBinding> KRPropertyEditorItemTypedViewController::bindValue(QWidget *widget, const QByteArray &property)
{
    // The model holds the target weakly: once it is gone, get reads empty text.
    const std::weak_ptr<KRObject> weak = targetObject();
    const QString k = key();
    KRBinding::Model model;
    model.get = [weak, k] {
        const auto o = weak.lock();
        return QVariant(o ? o->value(k) : QString());
    };
    model.set = [this](const QVariant &value) {
        // Only a real change to the id or name property triggers the form-name check.
        if (writeValue(value.toString()) && (m_propertyName == QLatin1String("id") || m_propertyName == QLatin1String("name")))
            warnOfFieldNameOfFormProperty();
    };
    model.observe = [this](std::function<void()> changed) {
        // The binding only needs to know that the value changed, not what it became.
        return observeValue([changed = std::move(changed)](const QString &) { changed(); });
    };
    return std::make_unique<KRBinding>(widget, std::move(model), property);
}

void KRPropertyEditorItemTypedViewController::warnOfFieldNameOfFormProperty()
{
    const auto target = targetObject();
    // Only form controls with a view are checked.
    if (!target || !view() || !KRClassRegistry::sharedInstance().isKindOf(target->kr_className(), QStringLiteral("KRFormControl")))
        return;
    // A control's field is named by its id while it has no name of its own; a toolbar or a
    // list, named as well, has no field.
    const QString own = target->value(QStringLiteral("kr_name"));
    // kr_name when set, otherwise the id: e.g. an id "submit" with no name checks "submit".
    const QString name = own.isEmpty() ? target->kr_id() : own;
    const auto element = target->domElement();
    // Warns only when the name is one the form's scripts rely on and the element holds a field.
    if (!JQMShadowedNames::breaksForm(name) || !element || !JQMShadowedNames::holdsField(*element))
        return;
    // Deferred, so the modal alert runs after the store that changed the name.
    QTimer::singleShot(0, view(), [name] {
        KRAlert alert;
        alert.style = KRAlert::Style::Warning;
        alert.messageText = QStringLiteral("The field name \u201C%1\u201D is that of a member of the page\u2019s form that jQuery "
                                           "and jQuery Mobile rely on.")
                                .arg(name);
        alert.informativeText =
            QStringLiteral("In a browser a field of this name stands in for the form\u2019s own \u201C%1\u201D, and the page "
                           "would not run. The built page names the field \u201Ckr-name-%1\u201D: the form still sends it as "
                           "\u201C%1\u201D and a server page fills it by that name, but the page\u2019s styles and scripts "
                           "find it only as \u201Ckr-name-%1\u201D ([name=\"kr-name-%1\"], form.elements, $(form).serialize()).")
                .arg(name);
        KRAlertService::current().runModal(alert);
    });
}

std::unique_ptr<KRBinding> KRPropertyEditorItemTypedViewController::bindLineEdit(QLineEdit *field)
{
    const std::weak_ptr<KRObject> weak = targetObject();
    auto binding = bindValue(field);
    if (m_propertyName == QLatin1String("id")) {
        binding->setValidator([weak](const QVariant &value, QString *message) {
            const auto o = weak.lock();
            // The current id is accepted as it stands without asking validateKr_id; so is any
            // value once the target is gone.
            if (!o || o->kr_id() == value.toString())
                return true;
            const KRResult<void> ok = o->validateKr_id(value.toString());
            // The validator's own message explains a refusal; the binding's rejected signal
            // carries it to the alert.
            if (!ok && message)
                *message = ok.error().message();
            return bool(ok);
        });
    } else if (m_propertyName == QLatin1String("arguments") && std::dynamic_pointer_cast<KRFunction>(targetObject())) {
        // Kept as typed only when the build can use it as it stands.
        binding->setValidator([](const QVariant &value, QString *message) {
            // Arguments are checked only for functions; for other objects the text is stored as
            // typed.
            const KRResult<void> ok = KRFunction::validateArgumentList(value.toString());
            if (!ok && message)
                *message = ok.error().message();
            return bool(ok);
        });
    }
    // A list's or a bar's items are edited through their Edit… row (the item editor), which
    // keeps them within what JSON may nest.
    const auto target = targetObject();
    // With no target the class name is empty, and the length check sees no class.
    guardFieldEdits(*binding, field, target ? target->kr_className() : QString(), m_propertyName);
    // The field both filters its own Undo/Redo keys and is the field whose history is checked.
    routeStoredEditUndo(field, field);
    return binding;
}

void KRPropertyEditorItemTypedViewController::notifySizeChanged()
{
    // The delegate is told only when both it and the view exist, so it can lay the rows out again.
    if (delegate() && view())
        delegate()->rowSizeChanged(view());
}

void KRPropertyEditorItemTypedViewController::showDefaultState(bool useDefault, int openHeight)
{
    // The collapsed default row is 20 pixels; otherwise the row takes openHeight and paints its
    // panel.
    setViewHeight(useDefault ? 20 : openHeight);
    if (auto *rowView = dynamic_cast<KRPropertyEditorItemView *>(view()))
        rowView->setViewOpen(!useDefault);
    notifySizeChanged();
}
