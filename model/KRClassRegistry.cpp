/*
 * Keeps named object classes, each linked to its superclass, and derives from them per-class
 * property descriptor tables, name-to-position indexes and lists built on those indexes; it also
 * makes objects through the nearest factory up a class's chain. Registering or removing a class
 * relinks superclass pointers and takes a new generation number, and each thread's small ring of
 * remembered lookups is cleared when that generation or the registry changes. Shared caches
 * (tables, indexes, written names) are guarded by m_cacheLock, and tables or positions that get
 * replaced are moved into m_replaced, which keeps holding them. An index is built from a table,
 * and the derived lists from an index, so each asks for the one before it.
 */
#include "KRClassRegistry.h"

#include <core/KRXMLDocument.h>
#include <model/KRFunction.h>
#include <model/KRModelAdapter.h>
#include <model/KRObject.h>
#include <model/KRPageBase.h>
#include <platform/foundation/KRException.h>

#include <atomic>
#include <utility>

namespace {
// Every error raised by the registry itself uses the same domain and code 200; only the message
// differs.
KRError registryError(const QString &text)
{
    return KRError(QStringLiteral("Korvane"), 200, text);
}

std::uint64_t newGeneration()
{
    // One counter for all registries and threads; fetch_add returns the old value, so the first
    // call gives 1 and each later call gives a larger, unused number.
    static std::atomic<std::uint64_t> generations{0};
    return generations.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

KRClassRegistry &KRClassRegistry::sharedInstance()
{
    // A function-local static, constructed once on the first call.
    static KRClassRegistry registry;
    return registry;
}

// Each registerClass call below takes a fresh generation, replacing this one.
KRClassRegistry::KRClassRegistry() : m_generation(newGeneration())
{
    KRObjectClass base;
    base.className = QStringLiteral("KRObject");
    base.idBase = QStringLiteral("object");
    base.descriptors = {KRPropertyDescriptor(QStringLiteral("id"), QStringLiteral("id"), QString(),
                                             KRAdapterOptionPagePrefixedID)};
    base.factory = [](const KRObjectInit &init) { return std::make_shared<KRObject>(init); };
    // The root class goes in first, because registerClass refuses a superclass that is not yet
    // known; the results of both calls are ignored.
    registerClass(std::move(base));
    registerClass(KRFunction::objectClass());
}

KRResult<void> KRClassRegistry::registerClass(KRObjectClass objectClass)
{
    // The checks run before anything is stored, so a refused class leaves the registry unchanged.
    if (objectClass.className.isEmpty())
        return registryError(QStringLiteral("A class needs a name."));
    if (m_classes.contains(objectClass.className))
        return registryError(QStringLiteral("The class \"%1\" exists already.").arg(objectClass.className));
    // Only existing classes can be named as superclasses, so a chain always ends at a class that
    // has no superclass.
    if (!objectClass.superclassName.isEmpty() && !m_classes.contains(objectClass.superclassName))
        return registryError(QStringLiteral("The class \"%1\" names the unknown superclass \"%2\".")
                                 .arg(objectClass.className, objectClass.superclassName));
    if (objectClass.abstractClass && objectClass.factory)
        return registryError(QStringLiteral("The abstract class \"%1\" cannot have a factory.").arg(objectClass.className));
    // Copied before the move below empties objectClass.
    const QString name = objectClass.className;
    const bool abstractClass = objectClass.abstractClass;
    auto registered = std::make_shared<RegisteredClass>();
    // Assigns through the KRObjectClass base, so RegisteredClass's other fields keep their
    // defaults.
    static_cast<KRObjectClass &>(*registered) = std::move(objectClass);
    // Inserted before the factory check, because factoryFor walks the superclass pointers that
    // classesDidChange sets.
    m_classes.insert(name, std::move(registered));
    {
        const std::lock_guard lock(m_cacheLock);
        // A table asked for before the class existed was empty.
        if (auto replaced = m_tables.take(name))
            m_replaced.push_back(std::move(replaced));
    }
    // The new generation makes every thread drop its remembered lookups on its next access.
    classesDidChange();
    // A concrete class may inherit a factory, e.g. a subclass of KRObject; one with no factory of
    // its own whose superclass is abstract fails, is removed again and relinked.
    if (!abstractClass && !factoryFor(name)) {
        m_classes.remove(name);
        classesDidChange();
        return registryError(QStringLiteral("The class \"%1\" has no factory.").arg(name));
    }
    return {};
}

void KRClassRegistry::unregisterClass(const QString &className)
{
    // Every cached table is dropped, not only this class's, because a subclass's table was built
    // through this class; an unknown name still clears them all.
    m_classes.remove(className);
    {
        const std::lock_guard lock(m_cacheLock);
        for (auto &table : m_tables)
            m_replaced.push_back(std::move(table));
        m_tables.clear();
    }
    classesDidChange();
}

void KRClassRegistry::classesDidChange()
{
    for (const auto &objectClass : std::as_const(m_classes)) {
        const auto superclass = m_classes.constFind(objectClass->superclassName);
        // A superclass name that is empty or no longer registered leaves the pointer null, which
        // ends the chain there.
        objectClass->superclass = superclass == m_classes.constEnd() ? nullptr : superclass->get();
    }
    m_generation = newGeneration();
}

KRClassRegistry::Memory &KRClassRegistry::memory() const
{
    // One per thread, shared by all registries: switching to another registry or generation
    // empties it, so a thread only remembers lookups for one registry at a time.
    thread_local Memory memory;
    if (memory.registry != this || memory.generation != m_generation) {
        memory.registry = this;
        memory.generation = m_generation;
        memory.entries.fill(Remembered{});
        memory.next = 0;
        memory.last = 0;
    }
    return memory;
}

KRClassRegistry::Remembered *KRClassRegistry::remembered(const QString &className, bool make) const
{
    Memory &memory = this->memory();
    // Matches the same string buffer by pointer and length, which is cheaper than comparing
    // characters; null names are excluded, so cleared entries never match.
    const auto sameText = [&className](const Remembered &entry) {
        return entry.name.constData() == className.constData() && entry.name.size() == className.size()
            && !entry.name.isNull();
    };
    // The entry found last (one object asks for its class many times in a row), the same text
    // (names handed round from one class description), then equal ones.
    if (sameText(memory.entries[memory.last]))
        return &memory.entries[memory.last];
    for (std::size_t i = 0; i < memory.entries.size(); ++i) {
        if (sameText(memory.entries[i])) {
            memory.last = i;
            return &memory.entries[i];
        }
    }
    // The slower comparison by value, reached only after both pointer checks fail.
    for (std::size_t i = 0; i < memory.entries.size(); ++i) {
        Remembered &entry = memory.entries[i];
        if (entry.name == className && !entry.name.isNull()) {
            // The entry takes the caller's text: whoever asked once (an object for its class)
            // asks again with the same one, then found by the searches above.
            entry.name = className;
            memory.last = i;
            return &entry;
        }
    }
    if (!make)
        return nullptr;
    // The entries form a ring: if it held four, the fifth new name would overwrite the first,
    // whatever its use.
    memory.last = memory.next;
    Remembered &entry = memory.entries[memory.next];
    memory.next = (memory.next + 1) % memory.entries.size();
    // Resetting drops the evicted name's class, table and index so they cannot be taken for the
    // new name.
    entry = Remembered{};
    entry.name = className;
    return &entry;
}

const KRObjectClass *KRClassRegistry::classNamed(const QString &className) const
{
    // The fast path reads only thread-local memory, with no hash lookup in m_classes.
    if (const Remembered *entry = remembered(className, false); entry && entry->objectClass)
        return entry->objectClass;
    const auto it = m_classes.constFind(className);
    if (it == m_classes.constEnd())
        return nullptr;
    // Only classes that are found get remembered, so an unknown name is looked up in m_classes
    // every time.
    remembered(className, true)->objectClass = it->get();
    return it->get();
}

bool KRClassRegistry::isKindOf(const QString &className, const QString &ancestor) const
{
    // A class counts as a kind of itself; an unknown className gives false.
    for (const KRObjectClass *c = classNamed(className); c; c = superclassOf(c)) {
        if (krSameString(c->className, ancestor))
            return true;
    }
    return false;
}

bool KRClassRegistry::isInstantiable(const QString &className) const
{
    const KRObjectClass *c = classNamed(className);
    return c && !c->abstractClass;
}

// The nearest factory up the chain; an abstract class ends the search, so a class below one
// needs its own.
const KRObjectClass::Factory *KRClassRegistry::factoryFor(const QString &className) const
{
    // For C (concrete, no factory) under B (abstract) under A (with a factory), the loop stops at
    // B and returns null.
    for (const KRObjectClass *c = classNamed(className); c && !c->abstractClass; c = superclassOf(c)) {
        if (c->factory)
            return &c->factory;
    }
    return nullptr;
}

std::shared_ptr<const std::vector<KRPropertyDescriptor>>
KRClassRegistry::descriptorTablePointer(const QString &className) const
{
    if (const Remembered *entry = remembered(className, false); entry && entry->table)
        return entry->table;
    // The lock is held while the table is built; classNamed inside uses only thread-local memory
    // and m_classes.
    const std::lock_guard lock(m_cacheLock);
    const auto cached = m_tables.constFind(className);
    if (cached != m_tables.constEnd()) {
        remembered(className, true)->table = *cached;
        return *cached;
    }
    std::vector<const KRObjectClass *> chain;
    // An unknown name gives an empty chain, and the resulting empty table is still cached under
    // that name; registerClass drops it later.
    for (const KRObjectClass *c = classNamed(className); c; c = superclassOf(c))
        chain.push_back(c);
    std::vector<KRPropertyDescriptor> table;
    QHash<QString, size_t> positions;
    // Walks from the root down, so a subclass descriptor with a name already present replaces it
    // in place and keeps the base position: KRObject's id stays at slot 0 even when redefined, and
    // new names are appended.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const KRPropertyDescriptor &descriptor : (*it)->descriptors) {
            const auto at = positions.constFind(descriptor.propertyName());
            if (at != positions.constEnd()) {
                table[*at] = descriptor;
            } else {
                positions.insert(descriptor.propertyName(), table.size());
                table.push_back(descriptor);
            }
        }
    }
    auto shared = std::make_shared<const std::vector<KRPropertyDescriptor>>(std::move(table));
    m_tables.insert(className, shared);
    remembered(className, true)->table = shared;
    return shared;
}

KRClassRegistry::TableIndex &KRClassRegistry::indexEntry(const QString &className) const
{
    // Compared by address: the thread's entry holds the table while it is remembered.
    if (const Remembered *entry = remembered(className, false);
        entry && entry->table && entry->index && entry->index->table == entry->table && entry->index->positions)
        return *entry->index;
    // Reached when this thread has no valid remembered index.
    const auto table = descriptorTablePointer(className);
    // Asked for after the table, whose making may remember other classes in its place.
    Remembered *entry = remembered(className, true);
    if (entry->index && entry->index->table == table && entry->index->positions)
        return *entry->index;
    // An index is made once per table, by whichever thread asks first; its positions are
    // not changed afterwards.
    const std::lock_guard lock(m_cacheLock);
    // operator[] creates an empty entry for a class seen for the first time.
    TableIndex &cached = m_indexes[className];
    // Rebuilt when the class's table object was replaced, e.g. after a register or unregister
    // dropped the cached table.
    if (cached.table != table || !cached.positions) {
        auto positions = std::make_shared<QHash<QString, qsizetype>>();
        positions->reserve(qsizetype(table->size()));
        for (std::size_t i = 0; i < table->size(); ++i)
            positions->insert((*table)[i].kr_propertyName(), qsizetype(i));
        // The old positions move to m_replaced instead of being freed, since
        // lastingDescriptorIndex hands out raw pointers to them.
        if (cached.positions)
            m_replaced.push_back(std::move(cached.positions));
        cached.table = table;
        cached.positions = std::move(positions);
        // The derived lists belong to the old table, so they are rebuilt from the new one on
        // demand.
        cached.jsInitializers.reset();
        cached.attributes.reset();
    }
    entry->index = &cached;
    entry->jsInitializers.reset();
    entry->attributes.reset();
    return cached;
}

std::shared_ptr<const QHash<QString, qsizetype>> KRClassRegistry::descriptorIndexPointer(const QString &className) const
{
    return indexEntry(className).positions;
}

const std::vector<KRPropertyDescriptor> *KRClassRegistry::lastingDescriptorTable(const QString &className) const
{
    // The raw pointer stays usable while something, such as this thread's entry or the shared
    // cache, holds the table.
    if (const Remembered *entry = remembered(className, false); entry && entry->table)
        return entry->table.get();
    return descriptorTablePointer(className).get();
}

const QHash<QString, qsizetype> *KRClassRegistry::lastingDescriptorIndex(const QString &className) const
{
    return indexEntry(className).positions.get();
}

KRClassRegistry::TableIndex *KRClassRegistry::currentIndex(const QString &className,
                                                          const std::vector<KRPropertyDescriptor> *table) const
{
    // The caller's table pointer must be the class's current one; a stale table gives null, and so
    // does an empty or unknown one.
    if (!table)
        return nullptr;
    TableIndex &cached = indexEntry(className);
    return cached.table.get() == table ? &cached : nullptr;
}

template <typename T, typename Make>
const std::shared_ptr<const T> &KRClassRegistry::derived(const QString &className,
                                                         const std::vector<KRPropertyDescriptor> *table,
                                                         std::shared_ptr<const T> TableIndex::*indexField,
                                                         std::shared_ptr<const T> Remembered::*rememberedField,
                                                         Make make) const
{
    // An empty pointer with static lifetime, so a reference can still be returned when the table
    // does not match.
    static const std::shared_ptr<const T> none;
    TableIndex *index = currentIndex(className, table);
    if (!index)
        return none;
    Remembered *entry = remembered(className, true); // made by currentIndex
    if (entry->index == index && entry->*rememberedField)
        return entry->*rememberedField;
    const std::lock_guard lock(m_cacheLock);
    std::shared_ptr<const T> &cached = index->*indexField;
    // Built at most once per index, under the lock, by whichever thread gets here first.
    if (!cached)
        cached = make();
    // The thread's entry keeps its own copy only while it still refers to this index.
    if (entry->index == index)
        entry->*rememberedField = cached;
    return cached; // the index's own: its fields change only when the table does
}

const std::shared_ptr<const std::vector<std::size_t>> &
KRClassRegistry::jsInitializerPositions(const QString &className, const std::vector<KRPropertyDescriptor> *table) const
{
    // Lists, in table order, the positions of descriptors that may carry a JavaScript property
    // initializer.
    return derived(className, table, &TableIndex::jsInitializers, &Remembered::jsInitializers, [table] {
        auto positions = std::make_shared<std::vector<std::size_t>>();
        for (std::size_t i = 0; i < table->size(); ++i) {
            if (KRModelAdapter::mayHaveJSPropertyInit((*table)[i]))
                positions->push_back(i);
        }
        return std::shared_ptr<const std::vector<std::size_t>>(std::move(positions));
    });
}

const std::shared_ptr<const std::vector<QByteArray>> &
KRClassRegistry::attributeNames(const QString &className, const std::vector<KRPropertyDescriptor> *table) const
{
    return derived(className, table, &TableIndex::attributes, &Remembered::attributes, [table] {
        // One slot per descriptor, left empty when that descriptor is not written as an XML
        // attribute.
        auto names = std::make_shared<std::vector<QByteArray>>(table->size());
        QHash<QByteArray, std::size_t> first;
        for (std::size_t i = 0; i < table->size(); ++i) {
            const KRPropertyDescriptor &descriptor = (*table)[i];
            // Text and child-element properties are not attributes.
            if (descriptor.hasOption(KRAdapterOptionXMLText) || descriptor.hasOption(KRAdapterOptionXMLChildElement))
                continue;
            const QByteArray &name = descriptor.propertyNameUTF8();
            // With descriptors at 2 and 5 both named x, slot 2 is cleared and slot 5 is skipped,
            // so neither appears; a third at 7 is skipped as well.
            if (const auto other = first.constFind(name); other != first.constEnd()) {
                (*names)[*other].clear(); // stored in by two: each adapter reads it itself
                continue;
            }
            first.insert(name, i);
            (*names)[i] = name;
        }
        return std::shared_ptr<const std::vector<QByteArray>>(std::move(names));
    });
}

std::shared_ptr<const QSet<QByteArrayView>> KRClassRegistry::writtenNames() const
{
    {
        const std::lock_guard lock(m_cacheLock);
        // The cached set is reused while the generation is unchanged.
        if (m_writtenNames && m_writtenNamesGeneration == m_generation)
            return m_writtenNames;
    }
    // Built with the lock released, because descriptorTablePointer takes m_cacheLock itself.
    auto written = std::make_shared<KRXMLDocument::NameSet>();
    for (auto c = m_classes.constBegin(); c != m_classes.constEnd(); ++c) {
        // Only concrete classes contribute: their own names plus their property names, except text
        // properties.
        if (!isInstantiable(c.key()))
            continue;
        written->insert(c.key().toUtf8());
        for (const KRPropertyDescriptor &descriptor : *descriptorTablePointer(c.key())) {
            if (!descriptor.hasOption(KRAdapterOptionXMLText))
                written->insert(descriptor.propertyNameUTF8());
        }
    }
    const std::lock_guard lock(m_cacheLock);
    m_writtenNames = KRXMLDocument::NameSet::share(written);
    m_writtenNamesGeneration = m_generation;
    return m_writtenNames;
}

QSet<QString> KRClassRegistry::objectProperties(const QString &className) const
{
    // These two names are added for every class, even an unknown one.
    QSet<QString> names{QStringLiteral("enableUndo"), QStringLiteral("children")};
    for (const KRPropertyDescriptor &descriptor : descriptorTable(className))
        names.insert(descriptor.kr_propertyName());
    // Extra properties are gathered from the whole chain, not only the class itself.
    for (const KRObjectClass *c = classNamed(className); c; c = superclassOf(c)) {
        for (const QString &key : c->extraProperties)
            names.insert(key);
    }
    return names;
}

QStringList KRClassRegistry::requiredFiles() const
{
    QSet<QString> files;
    // The union across all classes removes duplicates, and sorting gives a stable order.
    for (const auto &objectClass : m_classes) {
        for (const QStringList *paths : {&objectClass->requiredScripts, &objectClass->requiredStylesheets,
                                         &objectClass->requiredResources})
            files.unite(QSet<QString>(paths->cbegin(), paths->cend()));
    }
    QStringList sorted(files.cbegin(), files.cend());
    sorted.sort();
    return sorted;
}

QString KRClassRegistry::idBase(const QString &className) const
{
    // The nearest non-empty idBase up the chain wins; an unknown class falls back to "object".
    for (const KRObjectClass *c = classNamed(className); c; c = superclassOf(c)) {
        if (!c->idBase.isEmpty())
            return c->idBase;
    }
    return QStringLiteral("object");
}

KRResult<std::shared_ptr<KRObject>>
KRClassRegistry::makeObject(const QString &className, const KRXMLElement &element,
                            const std::shared_ptr<KRPageBase> &page, const std::shared_ptr<KRObject> &parent,
                            const QString &initialID, bool designMode, const QString &knownElementID) const
{
    // An empty className means the class is taken from the element's name.
    const QString name = className.isEmpty() ? element.name() : className;
    const KRObjectClass *objectClass = classNamed(name);
    if (!objectClass)
        return KRError(KRExceptionName::InvalidElement, 1, QStringLiteral("Unknown object class \"%1\"").arg(name));
    const KRObjectClass::Factory *factory = factoryFor(name);
    if (!factory)
        return KRError(KRExceptionName::InvalidElement, 1, QStringLiteral("Abstract object class \"%1\"").arg(name));
    if (element.isNull() || !element.isElement())
        return KRError(KRExceptionName::InvalidElement, 2, QStringLiteral("Invalid element"));
    QString elementID;
    // A non-empty initialID skips reading the element's id, and elementID then stays empty.
    if (initialID.isEmpty()) {
        // Only a null knownElementID falls back to the id attribute; one that is empty but not
        // null leads to error 3.
        elementID = knownElementID.isNull() ? element.attribute(QStringLiteral("id")) : knownElementID;
        if (elementID.isEmpty())
            return KRError(KRExceptionName::InvalidElement, 3, QStringLiteral("Invalid kr_id"));
    }
    KRObjectInit init;
    init.elementID = std::move(elementID); // read once
    init.objectClass = objectClass;
    init.element = element;
    init.page = page;
    init.parent = parent;
    init.initialID = initialID;
    init.designMode = designMode;
    // The factory receives the element, page, parent and ids in init.
    std::shared_ptr<KRObject> object = (*factory)(init);
    // A class that makes no object here (a page is made by its project only).
    if (!object)
        return KRError(KRExceptionName::InvalidElement, 4, QStringLiteral("Invalid KRObject class instance: '%1'").arg(name));
    // setUp runs only on an object the factory actually returned.
    object->setUp();
    return object;
}
