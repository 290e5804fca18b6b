#pragma once

// The control of the model benchmarks: an object that puts a div into its page's design
// document, registered with the page class (and a fixed local server port) by
// registerBenchControl as "KRBenchControl" with a few style, attribute and text properties.

#include <model/KRClassRegistry.h>
#include <model/KRLocalServerPort.h>
#include <model/KRObject.h>
#include <model/KRPage.h>
#include <platform/dom/DOMDocument.h>
#include <platform/dom/DOMElement.h>

#include <memory>

namespace KRBench {

class BenchControl : public KRObject
{
public:
    explicit BenchControl(const KRObjectInit &init) : KRObject(init)
    {
        setVisualObject(true);
        if (const auto page = std::dynamic_pointer_cast<KRPage>(init.page)) {
            auto div = page->domDocument()->createElement(QStringLiteral("div"));
            page->pageDivElement()->appendChild(div);
            setDomElement(div);
        }
    }
};

// Also registers "KRBenchListControl", the same with a list of items kept as JSON, as a list
// view keeps them.
inline void registerBenchControl()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    KRLocalServerPort::setProvider([] { return qint64(4242); });
    KRPage::registerPageClass();
    KRObjectClass control;
    control.className = QStringLiteral("KRBenchControl");
    control.superclassName = QStringLiteral("KRObject");
    control.idBase = QStringLiteral("control");
    control.descriptors = {
        KRPropertyDescriptor(QStringLiteral("top"), QString(), QStringLiteral("top"), KRAdapterOptionCSSPixels),
        KRPropertyDescriptor(QStringLiteral("left"), QString(), QStringLiteral("left"), KRAdapterOptionCSSPixels),
        KRPropertyDescriptor(QStringLiteral("color"), QString(), QStringLiteral("color"), 0),
        KRPropertyDescriptor(QStringLiteral("backgroundColor"), QString(), QStringLiteral("background-color"),
                             KRAdapterOptionCSSImportant),
        KRPropertyDescriptor(QStringLiteral("title"), QStringLiteral("title"), QString(), 0),
        KRPropertyDescriptor(QStringLiteral("text"), QString(), QString(), KRAdapterOptionDOMText),
    };
    control.factory = [](const KRObjectInit &init) { return std::make_shared<BenchControl>(init); };
    KRClassRegistry::sharedInstance().registerClass(control);
    control.className = QStringLiteral("KRBenchListControl");
    control.idBase = QStringLiteral("list");
    control.descriptors.push_back(KRPropertyDescriptor(QStringLiteral("items"), QString(), QString(), KRAdapterOptionJSONValue));
    KRClassRegistry::sharedInstance().registerClass(control);
}

} // namespace KRBench
