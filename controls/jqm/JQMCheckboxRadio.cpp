/*
 * Builds the jQuery Mobile control group shared by radio-button and check-box groups: a fieldset
 * of paired input and label elements made from the kr_options text, with each concrete group
 * giving the input type through checkboxRadioType. buildElement hands off to buildWidget, which
 * appends the outer element and calls createChildren. Each property listed in objectClass redraws
 * the group through updateDesignView, which calls createChildren again. In design mode the rebuilt
 * group is queued for enhancement and then disabled, so its inputs cannot be toggled on the design
 * surface.
 */
#include "JQMCheckboxRadio.h"

#include <controls/jqm/JQMMarkup.h>
#include <core/KRJavaScript.h>
#include <model/KRModelAdapter.h>
#include <platform/dom/DOMCSSStyleDeclaration.h>
#include <platform/dom/DOMElement.h>
#include <platform/foundation/KRException.h>

// Every property here carries KRAdapterOptionUpdateDesignView, so editing any of them rebuilds the
// fieldset; label also asks for a size check, and options is kept as XML text.
KRObjectClass JQMCheckboxRadio::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("JQMCheckboxRadio");
    c.superclassName = QStringLiteral("KRFormControl");
    c.descriptors = {
        krDescriptor("value", nullptr, nullptr, KRAdapterOptionUpdateDesignView),
        krDescriptor("options", nullptr, nullptr, KRAdapterOptionUpdateDesignView | KRAdapterOptionXMLText),
        krDescriptor("orientation", nullptr, nullptr, KRAdapterOptionUpdateDesignView),
        krDescriptor("label", nullptr, nullptr, KRAdapterOptionCheckSize | KRAdapterOptionUpdateDesignView),
        krDescriptor("theme", nullptr, nullptr, KRAdapterOptionUpdateDesignView),
        krDescriptor("mini", nullptr, nullptr, KRAdapterOptionUpdateDesignView),
    };
    c.abstractClass = true; // the radio-button and check-box groups are made
    return c;
}

void JQMCheckboxRadio::initializeDefaultProperties()
{
    JQMFormWidget::initializeDefaultProperties();
    setValue(QStringLiteral("kr_width"), QStringLiteral("200"));
    setValue(QStringLiteral("kr_height"), QStringLiteral("32"));
    // One option per line; createChildren parses this with jqmOptions into value and label pairs
    // and makes one input for each.
    setValue(QStringLiteral("kr_options"), QStringLiteral("Choice 1\nChoice 2\nChoice 3"));
}

void JQMCheckboxRadio::buildElement()
{
    JQMFormWidget::buildElement();
    BuildSteps steps;
    // Takes effect only where redescribeNameAndDisabled is also set, since buildWidget tests both
    // flags.
    steps.redescribeBeforeAppend = true;
    buildWidget(QStringLiteral("JQMCheckboxRadio"), steps);
}

QString JQMCheckboxRadio::checkboxRadioType() const
{
    // Reached only when a class does not override this; createChildren calls it before making any
    // element, so building from the base class raises InvalidClassException first.
    krRaise(QStringLiteral("InvalidClassException"), QStringLiteral("Subclass should have overridden +checkboxRadioType"));
    return QString();
}

namespace {
// The selector of the group's inputs of one type, as a JavaScript string literal.
QString groupInputsLiteral(const QString &outerID, const QString &type)
{
    return KRJavaScript::idSelectorLiteral(outerID, QStringLiteral(" input[type=\"%1\"]").arg(type));
}
} // namespace

void JQMCheckboxRadio::createChildren()
{
    const auto outer = domElement();
    if (!outer)
        return;
    const QString type = checkboxRadioType();
    // Drops the fieldset of an earlier build, so a redraw replaces the group instead of stacking a
    // second one.
    if (m_fieldsetElement && m_fieldsetElement->parent() == outer.get())
        outer->removeChild(m_fieldsetElement);
    m_fieldsetElement = createElement(QStringLiteral("fieldset"));
    m_fieldsetElement->setAttribute(QStringLiteral("data-role"), QStringLiteral("controlgroup"));
    // Any other orientation value leaves data-type unset, which gives the default vertical control
    // group.
    if (value(QStringLiteral("kr_orientation")) == QLatin1String("horizontal"))
        m_fieldsetElement->setAttribute(QStringLiteral("data-type"), QStringLiteral("horizontal"));
    outer->appendChild(m_fieldsetElement);
    const QString legendText = value(QStringLiteral("kr_label"));
    if (!legendText.isEmpty()) {
        const auto legend = createElement(QStringLiteral("legend"));
        legend->setTextContent(legendText);
        m_fieldsetElement->appendChild(legend);
    }
    // All inputs share this name, which is what makes the radio buttons exclusive within the
    // group.
    const QString groupName = nameOrID();
    const QString checkedValue = value(QStringLiteral("kr_value"));
    int n = 0;
    for (const auto &[optionValue, optionLabel] : jqmOptions(value(QStringLiteral("kr_options")))) {
        ++n;
        // For page page1, id radio1 and the second option this gives page1_radio1-2; the label's
        // for attribute below uses the same id.
        const QString inputID = QStringLiteral("%1_%2-%3").arg(pageID(), kr_id()).arg(n);
        const auto input = createElement(QStringLiteral("input"));
        input->setAttribute(QStringLiteral("type"), type);
        input->setAttribute(QStringLiteral("id"), inputID);
        input->setAttribute(QStringLiteral("name"), groupName);
        input->setAttribute(QStringLiteral("value"), optionValue);
        // Only options whose value equals kr_value are checked, so a check-box group shows at most
        // one checked value unless option values repeat.
        if (optionValue == checkedValue)
            input->setAttribute(QStringLiteral("checked"), QStringLiteral("checked"));
        jqmSetDataAttribute(*input, QStringLiteral("theme"), value(QStringLiteral("kr_theme")));
        jqmSetDataAttribute(*input, QStringLiteral("mini"), value(QStringLiteral("kr_mini")));
        if (isDisabled())
            input->setAttribute(QStringLiteral("disabled"), QStringLiteral("disabled"));
        m_fieldsetElement->appendChild(input);
        const auto label = createElement(QStringLiteral("label"));
        label->setAttribute(QStringLiteral("for"), inputID);
        label->setTextContent(optionLabel);
        m_fieldsetElement->appendChild(label);
    }
    // The whole group is enhanced and then its inputs are disabled; the second selector covers
    // only inputs of this group's type under the outer element.
    if (designMode())
        queueDesignScript(QStringLiteral("$(%1).trigger('create');$(%2).checkboxradio('disable');")
                              .arg(krSelectorLiteral(outer->id()), groupInputsLiteral(outer->id(), type)));
}

KRObjectClass JQMRadioButtonGroup::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("JQMRadioButtonGroup");
    c.superclassName = QStringLiteral("JQMCheckboxRadio");
    c.idBase = QStringLiteral("radio");
    c.factory = [](const KRObjectInit &init) { return std::make_shared<JQMRadioButtonGroup>(init); };
    return c;
}

KRObjectClass JQMCheckboxGroup::objectClass()
{
    KRObjectClass c;
    c.className = QStringLiteral("JQMCheckboxGroup");
    c.superclassName = QStringLiteral("JQMCheckboxRadio");
    c.idBase = QStringLiteral("checkbox");
    c.factory = [](const KRObjectInit &init) { return std::make_shared<JQMCheckboxGroup>(init); };
    return c;
}
