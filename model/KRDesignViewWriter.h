#pragma once

#include <model/KRModelAdapterDOMWriter.h>

class DOMCSSStyleDeclaration;
class KRModelAdapter;

// Writes adapter values into the own-DOM design document: CSS declarations with their
// priority on the element, its parent or a style class's rule, HTML attributes, text, inner
// markup ("markdown:" and "html:" content), option lists, and the sibling rules that keep the
// background, border and padding families in force when one member is cleared.
class KRDesignViewWriter : public KRModelAdapterDOMWriter
{
public:
    void updateDOM(KRModelAdapter &adapter, const QString &value) override;
    bool writesNothing(const KRModelAdapter &adapter, const QString &value) const override;
    bool writesNothingAtFirstEmpty(const KRPropertyDescriptor &descriptor) const override;

    static QString convertValue(const KRModelAdapter &adapter, const QString &value);
    // The CSS "url('<address>')" of an address: inside the quotes a backslash, both quotes and
    // line breaks are escaped as a CSS string needs, so any address ("pics/o'k.png") stays the
    // one value. Every address written into CSS goes through it.
    static QString cssURL(const QString &address);
    // A jQuery Mobile theme's style sheet with its pictures found under `root`: every url()
    // whose address starts with "images/" or "./images/" becomes "<root>/images/...". The
    // url() is read as CSS reads it (any case, white space and a quote before the address,
    // none in comments or strings) and only the address changes. The design view and the
    // build both read themes so.
    static QString themeWithImageRoot(QString css, const QString &root);
    static void setCSSAttribute(KRModelAdapter &adapter, const QString &value);
    static void setHTMLAttribute(KRModelAdapter &adapter, const QString &name, const QString &value);
    // The declaration CSS values go to: a style class's rule or the target element's style.
    static DOMCSSStyleDeclaration *style(KRModelAdapter &adapter);
    static std::shared_ptr<class DOMElement> targetElement(KRModelAdapter &adapter);
};
