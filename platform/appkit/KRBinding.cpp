/*
 * Keeps one widget property and one model value in step. refresh() reads the model through
 * Model::get and an optional toWidget transform, then writes the property. commit() reads the
 * property, converts it through toModel, checks it with the validator and calls Model::set,
 * emitting rejected on failure. Widget edits reach commit through widgetChanged, and model changes
 * reach refresh through the observe callback. The m_showing and m_committing flags stop each
 * direction from echoing back into the other.
 */
#include "KRBinding.h"

#include <platform/foundation/KRAssert.h>
#include <platform/foundation/KRObservable.h>
#include <platform/foundation/KRUserDefaults.h>

#include <QLineEdit>
#include <QMetaMethod>
#include <QWidget>

#include <utility>

KRBinding::KRBinding(QWidget *widget, Model model, const QByteArray &property, QObject *parent)
    : QObject(parent), m_widget(widget), m_model(std::move(model))
{
    KR_ASSERT(widget && m_model.get && m_model.set, "a binding needs a widget and a model");
    const QMetaObject *meta = widget->metaObject();
    // An empty property name selects the widget's USER property.
    m_property = property.isEmpty() ? meta->userProperty()
                                    : meta->property(meta->indexOfProperty(property.constData()));
    KR_ASSERT(m_property.isValid() && m_property.isWritable(), "no writable property to bind");

    // A line edit on its default property commits only when editing finishes, not on every text
    // change.
    if (auto *lineEdit = qobject_cast<QLineEdit *>(widget); lineEdit && property.isEmpty()) {
        connect(lineEdit, &QLineEdit::editingFinished, this, &KRBinding::widgetChanged);
    } else if (m_property.hasNotifySignal()) {
        // Notify signals carry differing arguments; the slot takes none.
        QObject::connect(widget, m_property.notifySignal(), this,
                         metaObject()->method(metaObject()->indexOfSlot("widgetChanged()")));
    }
    // The callback ignores changes made by commit's own set, so the widget is not rewritten in the
    // middle of an edit; the token kept in m_observation holds the observation.
    if (m_model.observe)
        m_observation = m_model.observe([this] {
            if (!m_committing)
                refresh();
        });
    refresh();
}

KRBinding::~KRBinding() = default;

KRBinding::Model KRBinding::userDefault(KRUserDefaults &defaults, const QString &key)
{
    // With the QPointer, the closures may outlive the defaults object: after it is gone, get
    // yields an invalid QVariant, set does nothing and observe returns an empty token.
    QPointer<KRUserDefaults> guard(&defaults);
    Model model;
    model.get = [guard, key] { return guard ? guard->value(key) : QVariant(); };
    model.set = [guard, key](const QVariant &value) {
        if (guard)
            guard->setValue(key, value);
    };
    model.observe = [guard, key](std::function<void()> changed) {
        if (!guard)
            return KRObservationToken();
        return guard->observe(key, [changed = std::move(changed)](const QString &, const QVariant &) {
            changed();
        });
    };
    return model;
}

KRBinding::Model KRBinding::observable(KRObservable &observable, const QString &key,
                                       std::function<QVariant()> get,
                                       std::function<void(const QVariant &)> set)
{
    Model model;
    model.get = std::move(get);
    model.set = std::move(set);
    // The observable is captured by reference, so it must outlive every observation made through
    // this model.
    model.observe = [&observable, key](std::function<void()> changed) {
        return observable.observe(key, [changed = std::move(changed)](const void *, const QString &,
                                                                     const QVariant &, const QVariant &) {
            changed();
        });
    };
    return model;
}

void KRBinding::setTransformer(Transform toWidget, Transform toModel)
{
    m_toWidget = std::move(toWidget);
    m_toModel = std::move(toModel);
    // Shows the model value through the new transform at once.
    refresh();
}

void KRBinding::setValidator(Validator validator)
{
    m_validator = std::move(validator);
}

void KRBinding::refresh()
{
    if (!m_widget)
        return;
    QVariant value = m_model.get();
    if (m_toWidget) {
        const std::optional<QVariant> shown = m_toWidget(value);
        // A value the widget cannot show is shown as the property's empty value.
        value = shown ? *shown : QVariant();
    }
    // An invalid value becomes a default-constructed value of the property's type, such as an
    // empty string or 0.
    if (!value.isValid())
        value = QVariant(m_property.metaType());
    // m_showing is raised during the write, so a notify signal fired by it does not commit the
    // value back. Restoring the previous value keeps nested refreshes correct.
    const bool wasShowing = std::exchange(m_showing, true);
    m_property.write(m_widget, value);
    m_showing = wasShowing;
}

bool KRBinding::commit()
{
    // Returns false when the widget is gone or while refresh is writing it.
    if (!m_widget || m_showing)
        return false;
    QVariant value = m_property.read(m_widget);
    if (m_toModel) {
        const std::optional<QVariant> transformed = m_toModel(value);
        if (!transformed) {
            emit rejected(tr("The value cannot be converted."));
            return false;
        }
        value = *transformed;
    }
    QString message;
    // The validator fills message, which rejected then carries.
    if (m_validator && !m_validator(value, &message)) {
        emit rejected(message);
        return false;
    }
    const bool wasCommitting = std::exchange(m_committing, true);
    m_model.set(value);
    m_committing = wasCommitting;
    // Text the model took otherwise (a character it cannot keep, replaced) is shown as it holds
    // it, not as typed.
    if (value.typeId() == QMetaType::QString) {
        // Only a model holding a different string triggers the extra write; an equal value causes
        // none.
        const QVariant held = m_model.get();
        if (held.typeId() == QMetaType::QString && held != value)
            refresh();
    }
    return true;
}

void KRBinding::widgetChanged()
{
    // commit's result is dropped; failures are reported through rejected.
    commit();
}
