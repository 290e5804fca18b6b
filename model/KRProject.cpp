/*
 * Loads a project document into a settings element, a pages element and one KRPage per page
 * element, with a web folder and a web view cache beside them. Page ids that are no identifiers,
 * or repeat an earlier one, are renamed before any page is made, and legacy themes are moved out
 * to style sheets on disk. Settings live as attributes of the settings element. Each write records
 * its undo step and notifies settingsObservable, while the per-device switches go through
 * applyPerDeviceSwitch. Pages are added, duplicated, deleted and restored through the pages
 * element, changingPages and the undo manager, and each change is posted as a notification.
 * Library addresses come from the shipped jQuery Mobile release, and resource calls pass through
 * to the web folder.
 */
#include "KRProject.h"

#include <core/KRFileManagerAdditions.h>
#include <core/KRJSONSerialization.h>
#include <core/KRRunLogger.h>
#include <core/KRString.h>
#include <model/KRDocument.h>
#include <model/KRFunction.h>
#include <model/KRLocalServerPort.h>
#include <model/KRModelAdapter.h>
#include <model/KRPage.h>
#include <model/KRProjectResource.h>
#include <model/KRWebFolder.h>
#include <model/KRWebViewCache.h>
#include <platform/foundation/KRException.h>
#include <platform/foundation/KRNotificationCenter.h>
#include <platform/foundation/KRUndoManager.h>
#include <platform/foundation/KRUserDefaults.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <array>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// A single factory for the whole process, held in a function-local static so that it exists from
// its first use.
std::shared_ptr<KRWebViewCacheViewFactory> &installedWebViewFactory()
{
    static std::shared_ptr<KRWebViewCacheViewFactory> factory;
    return factory;
}
} // namespace

// The swap installs the new factory and hands back the one it replaces (null when none was set),
// so a caller can put it back later.
std::shared_ptr<KRWebViewCacheViewFactory> KRProject::setWebViewFactory(std::shared_ptr<KRWebViewCacheViewFactory> factory)
{
    std::swap(installedWebViewFactory(), factory);
    return factory;
}

std::shared_ptr<KRWebViewCacheViewFactory> KRProject::webViewFactory() { return installedWebViewFactory(); }

// The settings observable is owned by the project's identity, the same identity the undo steps and
// notifications below are registered under.
KRProject::KRProject(const std::shared_ptr<KRDocument> &document, bool designMode)
    : m_document(document), m_designMode(designMode)
{
    settingsObservable().setOwner(identity());
}

// windowWillClose does nothing if it already ran (m_didCleanup), so an earlier close is not
// repeated; each page is then cleaned up.
KRProject::~KRProject()
{
    windowWillClose();
    for (const auto &page : m_pages)
        page->cleanup();
}

// The page class is registered before any page element is read. Errors come back as a KRResult: a
// failed load passes its error on, and a KRException becomes error 1 of the project domain.
KRResult<std::shared_ptr<KRProject>> KRProject::create(const std::shared_ptr<KRDocument> &document, bool designMode)
{
    KRPage::registerPageClass();
    // The shared pointer must exist before load, which calls shared_from_this for every page it
    // creates.
    std::shared_ptr<KRProject> project(new KRProject(document, designMode));
    // A damaged file is an error for the caller to show, never an exception out of open.
    try {
        if (KRResult<void> loaded = project->load(); !loaded)
            return loaded.error();
    } catch (const KRException &exception) {
        KR_LOG(QStringLiteral("The project could not be read: %1 (%2)").arg(exception.reason(), exception.name()));
        return KRError(KRDocument::ProjectErrorDomain, 1,
                       QStringLiteral("The project file could not be read: %1").arg(exception.reason()));
    }
    // Only a design-mode project attaches itself to the document, and only when the document has
    // no project yet.
    if (designMode && !document->project())
        document->setProject(project);
    return project;
}

// Returns an empty snapshot when there is no document or no XML. The copy is made from the
// serialized XML and the package path, not from live objects.
KRProject::Snapshot KRProject::snapshot() const
{
    Snapshot taken;
    const auto document = krDocument();
    if (!document || document->xmlDocument().isNull())
        return taken;
    // Written out and read back where the copy is made: far quicker than copying the nodes.
    taken.xml = document->xmlDocument().xmlData();
    taken.packagePath = document->fileURL();
    // A temporary web folder is passed on only for an unsaved document (no package path), so that
    // the copy reads the same files.
    if (m_webFolder && taken.packagePath.isEmpty())
        taken.temporaryWebFolder = m_webFolder->krwebPath(); // made now, so that both use the one folder
    return taken;
}

// Builds a project that is never in design mode: it has no views, no observers, and pages without
// their object trees.
KRResult<std::shared_ptr<KRProject>> KRProject::fromSnapshot(const Snapshot &snapshot)
{
    // Read as the open project was: the empty attributes a save writes take only a name's room,
    // so that the copy takes no more memory than the project it copies.
    KRResult<KRXMLDocument> xml = KRXMLDocument::fromData(snapshot.xml, KRDocument::adaptersEmptyAttributes());
    if (!xml)
        return xml.error();
    const std::shared_ptr<KRDocument> copy = KRDocument::makeCopy(xml.value(), snapshot.packagePath);
    std::shared_ptr<KRProject> project(new KRProject(copy, false));
    project->m_copyDocument = copy; // nothing else holds it
    // A build makes each page afresh from its element: the copy's pages need no objects.
    project->m_pagesWithoutContents = true;
    try {
        if (KRResult<void> loaded = project->load(); !loaded)
            return loaded.error();
    } catch (const KRException &exception) {
        return KRError(KRDocument::ProjectErrorDomain, 1,
                       QStringLiteral("The project could not be copied: %1").arg(exception.reason()));
    }
    // The temporary folder replaces the one load chose, and the resources are read again from it.
    if (project->m_webFolder && !snapshot.temporaryWebFolder.isEmpty()) {
        project->m_webFolder->useTemporaryWebFolder(snapshot.temporaryWebFolder);
        project->reloadResources();
    }
    return project;
}

// On glibc, malloc_trim(0) hands freed heap pages back to the system. Elsewhere this does nothing.
void KRProject::releaseBuildMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Order matters here. Settings and pages are found first, then the web folder is made (theme
// conversion needs its path). Page ids are fixed before any page is created, every page exists
// before any contents load, and resources and observers come last.
KRResult<void> KRProject::load()
{
    const auto document = krDocument();
    const KRXMLNode root = document->xmlDocument().rootElement();
    // The "//" XPath finds the element at any depth under the root, not only as a direct child.
    m_settingsElement = root.isNull() ? KRXMLNode() : root.firstElementForXPath(QStringLiteral("//KRProject"));
    m_pagesElement = root.isNull() ? KRXMLNode() : root.firstElementForXPath(QStringLiteral("//KRPages"));
    if (m_settingsElement.isNull() || m_pagesElement.isNull())
        return KRError(KRDocument::ProjectErrorDomain, 1,
                       QStringLiteral("The project file has no project settings or no pages."));

    m_webFolder = KRWebFolder::create(this);

    convertLegacyThemes(root);

    // The cache's address callback holds the folder weakly, so it never keeps the folder alive and
    // returns an empty QUrl once the folder is gone.
    const std::weak_ptr<KRWebFolder> folder = m_webFolder;
    // Only a project in design mode shows its pages; the builder's projects need no views.
    m_webViewCache = std::make_unique<KRWebViewCache>(m_designMode ? webViewFactory() : nullptr, [folder] {
        const auto webFolder = folder.lock();
        return webFolder ? webFolder->krwebURL() : QUrl();
    });

    // A page id is also a script name and a file name: one that is no identifier, or that an
    // earlier page has, is renamed like a duplicate object id and the user is told.
    QSet<QString> pageIDs;
    QHash<QString, int> nextSuffix;
    // Renames in document order. Ids "a", "a", "a" become "a", "a2", "a3", and an invalid "1x"
    // becomes "page1". nextSuffix remembers the last number per base, so later renames skip
    // numbers already tried. Only ids seen so far are checked, so a later page already named "a2"
    // is then renamed as a duplicate itself.
    for (KRXMLNode element : m_pagesElement.elementsForName(QStringLiteral("KRPage"))) {
        const QString id = element.attribute(QStringLiteral("id"));
        const bool sound = KRPage::isSoundLoadedID(QStringLiteral("KRPage"), id);
        QString newID = id;
        if (!sound || pageIDs.contains(id)) {
            const QString base = sound ? id : QStringLiteral("page");
            int &next = nextSuffix[base];
            // A sound duplicate starts at 2, because the first holder keeps the bare name. An
            // invalid id starts at "page1".
            next = std::max(next, sound ? 2 : 1);
            do {
                newID = base + QString::number(next++);
            } while (pageIDs.contains(newID));
            element.setAttribute(QStringLiteral("id"), newID);
            // The warning names the element's line and the new id. For an invalid id, the id-form
            // check's message is added in parentheses.
            const QString warning = QStringLiteral("line %1: %2; this page is now '%3'")
                                        .arg(element.lineNumber())
                                        .arg(sound ? QStringLiteral("The page id '%1' is used twice").arg(id)
                                                   : QStringLiteral("'%1' is no valid page id").arg(id),
                                             newID)
                                    + (sound ? QString()
                                             : QStringLiteral(" (%1)").arg(
                                                   KRObject::validateIDForm(KRObject::IDKind::Page, id).error().message()));
            // These renames head both loadWarnings and loadChanges, and they also go to the run
            // log.
            m_pageIDWarnings.append(warning);
            KR_LOG(warning);
        }
        pageIDs.insert(newID);
    }

    // A second pass, so every page is created with its final id. If one page fails to create, load
    // stops with its error, and the pages made before it stay in the list.
    for (const KRXMLNode &element : m_pagesElement.elementsForName(QStringLiteral("KRPage"))) {
        auto page = KRPage::create(element, shared_from_this(), QString(), m_designMode);
        if (!page)
            return page.error();
        changingPages().append(page.value());
        // The cache's instance count grows by one per page. createNewPage, duplicatePage,
        // deletePage and undoDeletePage keep it in step.
        m_webViewCache->setCachedInstanceCount(m_webViewCache->cachedInstanceCount() + 1);
    }
    // Every page is there before the objects load: an object's element id is checked against
    // the ids of all pages, and against the objects of the pages loaded before it.
    if (!m_pagesWithoutContents) {
        // Contents load in page order, so an object's id is checked against the objects of the
        // pages that came before it.
        for (const auto &page : std::as_const(m_pages))
            loadPageContents(page);
    }
    reloadResources();

    // In design mode only, the project observes the document. A new file URL makes observers of
    // krwebURL and resources read them again, and a save reloads the resources. Both callbacks
    // hold the project weakly, and windowWillClose clears their tokens.
    if (m_designMode) {
        const std::weak_ptr<KRProject> weak = weak_from_this();
        m_tokens.push_back(document->observable().observe(
            QStringLiteral("fileURL"), [weak](const void *, const QString &, const QVariant &, const QVariant &) {
                if (const auto self = weak.lock()) {
                    self->settingsObservable().notifyChange(QStringLiteral("krwebURL"), QVariant(), QVariant());
                    self->settingsObservable().notifyChange(QStringLiteral("resources"), QVariant(), QVariant());
                }
            }));
        m_tokens.push_back(KRNotificationCenter::defaultCenter().addObserver(
            KRDidSaveDocumentNotification, document->identity(), [weak](const KRNotification &) {
                if (const auto self = weak.lock())
                    self->reloadResources();
            }));
    }
    return {};
}

// Themes kept in the project file by older versions become style sheets of the web folder.
// A theme leaves the file only once its style sheet is on disk; what cannot be written, and
// whatever else the themes element holds, stays in the file for the next attempt.
void KRProject::convertLegacyThemes(const KRXMLNode &root)
{
    // A theme is skipped, and stays in the file, when its name would not make a plain file name,
    // when it holds child elements, or when its file cannot be written. Each converted theme is
    // detached on its own.
    KRXMLNode themes = root.firstElementForXPath(QStringLiteral("//KRThemes"));
    if (themes.isNull())
        return;
    const QString folder = m_webFolder->krwebPath();
    // With no folder path, or a folder that cannot be made, no theme is touched.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        KR_LOG(QStringLiteral("The legacy themes stay in the project file: no web folder at \"%1\"").arg(folder));
        return;
    }
    for (KRXMLNode theme : themes.elementsForName(QStringLiteral("KRProjectTheme"))) {
        // The name comes from the file: it must not lead out of the web folder.
        const QString name = theme.attribute(QStringLiteral("name"));
        if (!KRWebFolder::isPlainFileName(name + QStringLiteral(".css"))) {
            KR_LOG(QStringLiteral("Skipping the legacy theme named \"%1\": not a plain file name").arg(name));
            continue;
        }
        if (!theme.elements().isEmpty()) {
            KR_LOG(QStringLiteral("Skipping the legacy theme \"%1\": it holds elements, not style text").arg(name));
            continue;
        }
        const QByteArray css = theme.stringValue().toUtf8();
        const QString path = QDir(folder).filePath(name + QStringLiteral(".css"));
        bool written = false;
        // QFileInfo::exists follows links and reports false for a dangling one. The isSymLink
        // check makes sure such a link is never written through.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            // A style sheet of the user's own: never overwritten. The same text means an
            // earlier conversion wrote it and was not saved.
            const KRResult<QByteArray> existing = KRFileManager::readPackageFile(path);
            written = existing.ok() && existing.value() == css;
            if (!written)
                KR_LOG(QStringLiteral("The legacy theme \"%1\" stays in the project file: %2 exists").arg(name, path));
        } else {
            QFile file(path);
            // NewOnly fails if the file appeared after the check, so an existing file is never
            // truncated here.
            const bool created = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
            written = created && file.write(css) == css.size() && file.flush();
            file.close();
            // Close flushes the file again, so its error is checked after closing as well as on
            // write and flush.
            written = written && file.error() == QFileDevice::NoError;
            if (!written) {
                KR_LOG(QStringLiteral("The legacy theme \"%1\" stays in the project file: %2 could not be written: %3")
                           .arg(name, path, file.errorString()));
                // The file is removed only when this open created it.
                if (created)
                    QFile::remove(path); // only the part this attempt wrote
            }
        }
        // A theme leaves the document only once its style sheet is known to hold the same text.
        if (written)
            theme.detach();
    }
    // Settings or pages nested in the element keep it (they are found wherever they are).
    if (themes.elements().isEmpty())
        themes.detach();
}

// A page element without KRContents gets no child objects.
void KRProject::loadPageContents(const std::shared_ptr<KRPage> &page)
{
    KRXMLNode contents = page->xmlElement().firstElementForName(QStringLiteral("KRContents"));
    if (!contents.isNull())
        page->loadChildrenFromElement(contents, page);
}

// Runs once. Clearing the tokens ends the document observers that load registered, and the
// kvoCleanup change tells the settings' observers to let go.
void KRProject::windowWillClose()
{
    if (m_didCleanup)
        return;
    m_didCleanup = true;
    m_tokens.clear();
    m_kvoCleanup = true;
    settingsObservable().notifyChange(QStringLiteral("kvoCleanup"), false, true);
}

// The pages as base pointers, in project order.
QList<std::shared_ptr<KRPageBase>> KRProject::pages() const
{
    QList<std::shared_ptr<KRPageBase>> list;
    for (const auto &page : m_pages)
        list.append(page);
    return list;
}

// Page-level warnings are prefixed with the page id, as in "page1, …", after the id renames made
// by load.
QStringList KRProject::loadWarnings() const
{
    QStringList warnings = m_pageIDWarnings;
    for (const auto &page : m_pages) {
        for (const QString &warning : page->loadWarnings())
            warnings.append(QStringLiteral("%1, %2").arg(page->kr_id(), warning));
    }
    return warnings;
}

// Built like loadWarnings, but from each page's loadChanges.
QStringList KRProject::loadChanges() const
{
    QStringList changes = m_pageIDWarnings;
    for (const auto &page : m_pages) {
        for (const QString &change : page->loadChanges())
            changes.append(QStringLiteral("%1, %2").arg(page->kr_id(), change));
    }
    return changes;
}

// Each unknown class name once, in the order the pages first report it.
QStringList KRProject::unknownClassNames() const
{
    QStringList names;
    for (const auto &page : m_pages)
        for (const QString &name : page->unknownClassNames())
            if (!names.contains(name))
                names.append(name);
    return names;
}

// An empty KRError when nothing was reported. Otherwise error 6 of the project domain, one warning
// per line, with the list also under "warnings".
KRError KRProject::loadWarningsError() const
{
    const QStringList warnings = loadWarnings();
    if (warnings.isEmpty())
        return {};
    return KRError(KRDocument::ProjectErrorDomain, 6,
                   QStringLiteral("Parts of the project were renamed or left out when it was opened:\n%1")
                       .arg(warnings.join(QLatin1Char('\n'))),
                   {{QStringLiteral("warnings"), warnings}});
}

// A mutable reference into the web folder's cache. It needs the web folder that load creates.
QVariantMap &KRProject::modifiedResourceCache()
{
    return m_webFolder->modifiedResourceCache().mutableEntries();
}

// --- Settings

QString KRProject::projectSettingForKey(const QString &key) const
{
    // Null when the element lacks the attribute.
    return m_settingsElement.isNull() ? QString() : m_settingsElement.attribute(key);
}

// Known flags are read through boolSetting, and the few structured keys through their own getters.
// Any other key is the raw attribute text, null when the attribute is absent.
QVariant KRProject::typedValue(const QString &key) const
{
    static const QStringList bools = {
        QStringLiteral("generateManifest"), QStringLiteral("ajaxPageLoading"), QStringLiteral("showGrid"),
        QStringLiteral("autoAdjustObjects"), QStringLiteral("singlePageDeploy"),
        QStringLiteral("exportLocalJQuerySources"), QStringLiteral("sitemap")};
    if (bools.contains(key))
        return boolSetting(key);
    if (key == QLatin1String("snapGrid"))
        return snapGrid();
    if (key == QLatin1String("designTarget"))
        return designTarget();
    if (key == QLatin1String("JQMVersion"))
        return JQMVersion();
    if (key == QLatin1String("javascriptIncludes") || key == QLatin1String("cssIncludes"))
        return includeList(key);
    return projectSettingForKey(key);
}

// A setting is one of those a new project has: Save's check leaves room on the settings element
// for those only (KRDocument::projectSettingNames).
[[maybe_unused]] static bool isKnownSetting(const QString &key)
{
    // isKnownSetting is only used in Q_ASSERT_X, which builds without debugging leave out; hence
    // the maybe_unused mark above.
    const std::vector<QByteArray> &names = KRDocument::projectSettingNames();
    // (None without the application's resources, as in some tests.)
    return names.empty() || std::find(names.begin(), names.end(), key.toUtf8()) != names.end();
}

// The old typed value is read before the write so that undo can restore it through setValue. A
// setting the file lacked is removed again on undo. This sends no change notification itself: the
// setters that call it do.
void KRProject::setProjectSetting(const QString &value, const QString &key)
{
    Q_ASSERT_X(isKnownSetting(key), "KRProject::setProjectSetting", "a setting missing from DefaultProject.xml");
    const QVariant old = typedValue(key);
    const bool existed = m_settingsElement.hasAttribute(key);
    KRXMLNode settings = m_settingsElement;
    settings.setAttribute(key, value);
    if (KRUndoManager *undo = undoManager()) {
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(identity(), [weak, old, key, existed] {
            if (const auto self = weak.lock()) {
                // A setting the file did not have leaves it again.
                if (existed)
                    self->setValue(key, old);
                else
                    self->removeProjectSetting(key);
            }
        });
    }
}

// Nothing happens when the attribute is absent. The per-device switches are removed through
// applyPerDeviceSwitch so that their texts get restored on undo. Otherwise the include cache entry
// is dropped so the next read parses afresh, and observers get the getter's value after removal,
// for example "1.3" for a removed JQMVersion.
void KRProject::removeProjectSetting(const QString &key)
{
    if (!m_settingsElement.hasAttribute(key))
        return;
    if (isPerDeviceSwitch(key)) {
        applyPerDeviceSwitch(key, std::nullopt, nullptr);
        return;
    }
    const QVariant old = typedValue(key);
    KRXMLNode settings = m_settingsElement;
    settings.removeAttribute(key);
    {
        const std::lock_guard lock(m_cacheLock);
        m_includeCache.remove(key);
    }
    if (KRUndoManager *undo = undoManager()) {
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(identity(), [weak, old, key] {
            if (const auto self = weak.lock())
                self->setValue(key, old);
        });
    }
    settingsObservable().notifyChange(key, old, typedValue(key));
    if (key == QLatin1String("defaultTheme"))
        themeDidChange();
}

// Only these two settings make the adapters rewrite per-device texts.
bool KRProject::isPerDeviceSwitch(const QString &key)
{
    return key == QLatin1String("designTarget") || key == QLatin1String("autoAdjustObjects");
}

// For every per-device property stored as an attribute (not as element text or a child element),
// this records the adapter, its element, the attribute name, and the text held then, or nullopt
// when absent.
QList<KRProject::PerDeviceText> KRProject::perDeviceTexts() const
{
    QList<PerDeviceText> texts;
    for (const auto &page : m_pages) {
        for (const auto &object : page->allObjects()) {
            for (const auto &adapter : object->modelAdapters()) {
                const KRPropertyDescriptor &descriptor = adapter->descriptor();
                if (!descriptor.hasOption(KRAdapterOptionPerDevice) || descriptor.hasOption(KRAdapterOptionXMLText)
                    || descriptor.hasOption(KRAdapterOptionXMLChildElement))
                    continue;
                const KRXMLElement element = adapter->xmlElement();
                const QString name = descriptor.propertyName();
                texts.append({adapter, element, name,
                              element.hasAttribute(name) ? std::optional<QString>(element.attribute(name)) : std::nullopt});
            }
        }
    }
    return texts;
}

// Puts each recorded text back, removing attributes that were absent when recorded.
static void writePerDeviceTexts(const QList<KRProject::PerDeviceText> &texts)
{
    for (const auto &entry : texts) {
        KRXMLElement element = entry.element;
        if (entry.text)
            element.setAttribute(entry.name, *entry.text);
        else
            element.removeAttribute(entry.name);
    }
}

// Switching the design target or auto-adjusting makes the adapters rewrite per-device texts
// and object properties. Those writes belong to the switch: they record no undo steps of
// their own, and the switch's undo puts every text it changed back as it was (the adapters'
// own inverse would write the old device's value into the new device's entry).
void KRProject::applyPerDeviceSwitch(const QString &key, const std::optional<QString> &text,
                                     const QList<PerDeviceText> *restore)
{
    // Takes the per-device texts first, then writes the setting and notifies observers with undo
    // registration off. The try block re-enables registration if anything throws. Afterwards, the
    // entries whose text changed are kept with their earlier texts, and the undo step calls this
    // again with the old setting and those entries; that call registers the redo the same way.
    Q_ASSERT_X(isKnownSetting(key), "KRProject::applyPerDeviceSwitch", "a setting missing from DefaultProject.xml");
    const QVariant old = typedValue(key);
    const std::optional<QString> oldText =
        m_settingsElement.hasAttribute(key) ? std::optional<QString>(m_settingsElement.attribute(key)) : std::nullopt;
    const QList<PerDeviceText> before = perDeviceTexts();
    KRUndoManager *undo = undoManager();
    if (undo)
        undo->disableUndoRegistration();
    try {
        KRXMLNode settings = m_settingsElement;
        if (text)
            settings.setAttribute(key, *text);
        else
            settings.removeAttribute(key);
        // Observers of the key react here, and any writes they make record no undo steps because
        // registration is off.
        settingsObservable().notifyChange(key, old, typedValue(key));
        if (restore) {
            writePerDeviceTexts(*restore);
            // The objects show what the restored texts hold for the current device.
            for (const auto &entry : *restore)
                if (const auto adapter = entry.adapter.lock())
                    adapter->setKRObjectProperty(adapter->xmlValue());
            // Written a second time because pushing values into the objects may write per-device
            // texts again; this leaves exactly the recorded texts.
            writePerDeviceTexts(*restore);
        }
    } catch (...) {
        if (undo)
            undo->enableUndoRegistration();
        throw;
    }
    if (undo)
        undo->enableUndoRegistration();

    // Only the texts that differ from before go into the undo step, each with its text from before
    // the switch.
    QList<PerDeviceText> changed;
    for (const auto &entry : before) {
        const std::optional<QString> now =
            entry.element.hasAttribute(entry.name) ? std::optional<QString>(entry.element.attribute(entry.name)) : std::nullopt;
        if (now != entry.text)
            changed.append(entry);
    }
    if (undo) {
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(identity(), [weak, key, oldText, changed] {
            if (const auto self = weak.lock())
                self->applyPerDeviceSwitch(key, oldText, &changed);
        });
    }
}

// Dispatches first by key, then by the value's type, so undo steps can hand back the typed value
// that typedValue returned. A non-bool value of any other key is stored as text.
void KRProject::setValue(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("javascriptIncludes") || key == QLatin1String("cssIncludes"))
        setIncludeList(key, value.toStringList());
    else if (key == QLatin1String("JQMVersion"))
        setJQMVersion(value.toString());
    else if (key == QLatin1String("defaultTheme"))
        setDefaultTheme(value.toString());
    else if (key == QLatin1String("snapGrid"))
        setSnapGrid(value.toLongLong());
    else if (value.typeId() == QMetaType::Bool)
        setBoolSetting(key, value.toBool());
    else
        setStringSetting(key, value.toString());
}

// Stored as "true" or "false". The per-device switches take their own path.
void KRProject::setBoolSetting(const QString &key, bool on)
{
    if (isPerDeviceSwitch(key)) {
        applyPerDeviceSwitch(key, on ? QStringLiteral("true") : QStringLiteral("false"), nullptr);
        return;
    }
    const QVariant old = typedValue(key);
    setProjectSetting(on ? QStringLiteral("true") : QStringLiteral("false"), key);
    settingsObservable().notifyChange(key, old, on);
}

// Observers get the typed value read back after the write, not the raw text.
void KRProject::setStringSetting(const QString &key, const QString &value)
{
    if (isPerDeviceSwitch(key)) {
        applyPerDeviceSwitch(key, value, nullptr);
        return;
    }
    const QVariant old = typedValue(key);
    setProjectSetting(value, key);
    settingsObservable().notifyChange(key, old, typedValue(key));
}

// Stored as decimal text, and observers get the number itself.
void KRProject::setSnapGrid(qint64 grid)
{
    const QVariant old = typedValue(QStringLiteral("snapGrid"));
    setProjectSetting(QString::number(grid), QStringLiteral("snapGrid"));
    settingsObservable().notifyChange(QStringLiteral("snapGrid"), old, grid);
}

// "iPhone" when the setting is absent or empty.
QString KRProject::designTarget() const
{
    const QString target = projectSettingForKey(QStringLiteral("designTarget"));
    return target.isEmpty() ? QStringLiteral("iPhone") : target;
}

// "1.3" when the setting is absent or empty.
QString KRProject::JQMVersion() const
{
    const QString version = projectSettingForKey(QStringLiteral("JQMVersion"));
    return version.isEmpty() ? QStringLiteral("1.3") : version;
}

void KRProject::setJQMVersion(const QString &version) { setStringSetting(QStringLiteral("JQMVersion"), version); }

// Empty when the stored version is the shipped one or a point release of it. If the shipped
// version were "1.4", both "1.4" and "1.4.2" give no notice, while "1.40" does.
QString KRProject::unshippedJQMVersionNotice() const
{
    const QString stored = projectSettingForKey(QStringLiteral("JQMVersion"));
    if (stored == shippedJQMVersion() || stored.startsWith(shippedJQMVersion() + QLatin1Char('.')))
        return {};
    // The file comes from anyone: only a plain version number is repeated to the user.
    static const QRegularExpression plainVersion(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){0,2}$"));
    QString named;
    if (stored.isEmpty())
        named = QStringLiteral("This project names no jQuery Mobile version: it was made for version 1.3, which is not shipped.");
    else if (plainVersion.match(stored).hasMatch())
        named = QStringLiteral("This project was made for jQuery Mobile %1, which is not shipped.").arg(stored);
    else
        named = QStringLiteral("This project names a jQuery Mobile version that is not shipped.");
    return named + QStringLiteral(" Its pages are designed, built, previewed and exported with jQuery Mobile %1 and may "
                                  "look somewhat different. The project file keeps the version it names until you choose "
                                  "one in Project Settings.")
                       .arg(shippedJQMVersion());
}

// The pages are told after the setting is written, so they read the new theme.
void KRProject::setDefaultTheme(const QString &theme)
{
    setStringSetting(QStringLiteral("defaultTheme"), theme);
    themeDidChange();
}

// Each page is told, in project order.
void KRProject::themeDidChange()
{
    for (const auto &page : m_pages)
        page->themeDidChange();
}

// Results are cached per key under m_cacheLock. An absent or empty setting caches an empty list.
// Text that is not a JSON array returns empty without caching, so the next call parses again.
// Entries that are not strings become empty names, which keeps the positions of the others.
QStringList KRProject::includeList(const QString &key) const
{
    const std::lock_guard lock(m_cacheLock);
    auto it = m_includeCache.find(key);
    if (it != m_includeCache.end() && it->has_value())
        return **it;
    const QString text = projectSettingForKey(key);
    QStringList list;
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        const std::optional<nlohmann::ordered_json> json =
            KRJSONSerialization::parse(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        if (!json || !json->is_array())
            return {}; // unparsable: read again next time
        // Each name as it is, one beginning with U+FEFF too; what is no text is an empty name.
        for (const nlohmann::ordered_json &entry : *json) {
            const std::string *name = entry.is_string() ? &entry.get_ref<const std::string &>() : nullptr;
            list.append(name ? KRString::fromUTF8(QByteArrayView(name->data(), qsizetype(name->size()))) : QString());
        }
    }
    m_includeCache.insert(key, list);
    return list;
}

// An empty list is stored as empty text rather than "[]". The cache is filled with the given list
// after the write, so the next read returns it without parsing.
void KRProject::setIncludeList(const QString &key, const QStringList &list)
{
    const QVariant old = includeList(key);
    const QString text =
        list.isEmpty() ? QString()
                       : KRJSONSerialization::storableText(QJsonDocument(QJsonArray::fromStringList(list)));
    setProjectSetting(text, key);
    {
        const std::lock_guard lock(m_cacheLock);
        m_includeCache.insert(key, list);
    }
    settingsObservable().notifyChange(key, old, list);
}

// --- Pages

QList<std::shared_ptr<KRPage>> KRProject::sortedPages() const
{
    // Sorted by id. The stable sort keeps pages with equal ids in project order.
    QList<std::shared_ptr<KRPage>> sorted = m_pages;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a->kr_id() < b->kr_id(); });
    return sorted;
}

// The first page with that id in project order, or null. This is a linear scan.
std::shared_ptr<KRPage> KRProject::pageForID(const QString &pageID) const
{
    for (const auto &page : m_pages)
        if (page->kr_id() == pageID)
            return page;
    return nullptr;
}

namespace {

// The beginnings of the element ids of a page of the id (KRProject::relatedPages).
std::array<QString, 3> elementIDStarts(const QString &pageID)
{
    // The three forms a page's element ids begin with: the bare id, the id after "_", and the id's
    // form element id.
    return {pageID, QLatin1Char('_') + pageID, KRObject::formElementID(pageID)};
}

} // namespace

// Pages whose element-id starts could collide with those of pageID: an equal start, a start that
// begins with this one plus "_", or a start that this one begins with, followed by "_". For "a_b",
// pages "a" and "a_b_c" are found. The page with pageID itself is left out, and pages already
// released are skipped. Results come in project order.
QList<std::shared_ptr<KRPageBase>> KRProject::relatedPages(const QString &pageID) const
{
    QList<std::shared_ptr<KRPageBase>> related;
    if (pageID.isEmpty())
        return related;
    using Start = std::pair<QString, qsizetype>;
    const auto before = [](const Start &start, QStringView text) { return QStringView(start.first) < text; };
    std::shared_ptr<const PageIDIndex> index;
    {
        const std::lock_guard lock(m_cacheLock);
        // Read before the pages: a change while they are read leaves the index behind.
        const quint64 generation = m_pageIDGeneration.load(std::memory_order_relaxed);
        // The sorted index is rebuilt only when the page generation has moved. Holding it through
        // a shared pointer lets the search run after the lock is released.
        if (!m_pageIDIndex || m_pageIDIndex->generation != generation) {
            auto made = std::make_shared<PageIDIndex>();
            made->generation = generation;
            made->pages.reserve(m_pages.size());
            made->ids.reserve(m_pages.size());
            made->starts.reserve(std::size_t(m_pages.size()) * 3);
            for (qsizetype i = 0; i < m_pages.size(); ++i) {
                const QString id = m_pages.at(i) ? m_pages.at(i)->kr_id() : QString();
                made->pages.append(m_pages.at(i));
                made->ids.append(id);
                if (id.isEmpty())
                    continue;
                for (QString &start : elementIDStarts(id))
                    made->starts.emplace_back(std::move(start), i);
            }
            std::sort(made->starts.begin(), made->starts.end(),
                      [&](const Start &a, const Start &b) { return before(a, b.first); });
            m_pageIDIndex = std::move(made);
        }
        index = m_pageIDIndex;
    }
    const std::vector<Start> &starts = index->starts;
    std::vector<qsizetype> found;
    // Binary search over the starts sorted by string, giving the first start not less than the
    // text.
    const auto findFrom = [&](QStringView text) { return std::lower_bound(starts.cbegin(), starts.cend(), text, before); };
    const auto findEqual = [&](QStringView text) {
        for (auto it = findFrom(text); it != starts.cend() && it->first == text; ++it)
            found.push_back(it->second);
    };
    for (const QString &start : elementIDStarts(pageID)) {
        findEqual(start);
        // Those that begin with this one and "_" stand together from there.
        const QString prefix = start + QLatin1Char('_');
        // In sorted order, every start beginning with the prefix lies in one run from the prefix's
        // lower bound.
        for (auto it = findFrom(prefix); it != starts.cend() && it->first.startsWith(prefix); ++it)
            found.push_back(it->second);
        // Those this one begins with, followed by "_".
        for (qsizetype at = start.indexOf(QLatin1Char('_'), 1); at > 0; at = start.indexOf(QLatin1Char('_'), at + 1))
            findEqual(QStringView(start).first(at));
    }
    // One page can match through several starts, so indices are sorted and made unique before the
    // pages are collected.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const qsizetype i : found) {
        if (index->ids.at(i) == pageID)
            continue;
        if (auto page = index->pages.at(i).lock())
            related.append(std::move(page));
    }
    return related;
}

// The lowest "pageN" from 1 that no page has and whose built file names pass the web folder's
// check. After 98998 candidates it returns "page99999" without checking it.
QString KRProject::freePageID() const
{
    for (int n = 1; n < 99999; ++n) {
        const QString candidate = QStringLiteral("page%1").arg(n);
        // Nor one whose built file would take the name of a file of the user's.
        if (!pageForID(candidate) && checkPageFileNames(candidate))
            return candidate;
    }
    return QStringLiteral("page99999");
}

// The page is posted wrapped in a KRPageHandle under the given key, with the project's identity as
// sender.
void KRProject::postPage(const QString &name, const QString &key, const std::shared_ptr<KRPage> &page)
{
    KRNotificationCenter::defaultCenter().post(name, identity(), {{key, QVariant::fromValue(KRPageHandle{page})}});
}

// The element joins the pages element before the page is made from it, and is detached again if
// creation fails. Default properties are set before the page joins the list and the undo step is
// registered.
std::shared_ptr<KRPage> KRProject::createNewPage()
{
    m_webViewCache->setCachedInstanceCount(m_webViewCache->cachedInstanceCount() + 1);
    KRXMLNode element = krDocument()->xmlDocument().createElement(QStringLiteral("KRPage"));
    m_pagesElement.appendChild(element);
    auto made = KRPage::create(element, shared_from_this(), freePageID(), m_designMode);
    if (!made) {
        element.detach();
        KR_LOG(QStringLiteral("Cannot create a page: %1").arg(made.error().message()));
        return nullptr;
    }
    const auto page = made.value();
    page->initializeDefaultProperties();
    changingPages().append(page);
    didAddPage(page, QStringLiteral("Create Page"));
    return page;
}

// Raises InternalInconsistency when there is no template or pages element, when a page element
// before the match has no id, or when no element carries the template's id. The deep copy gets a
// free id, and its contents are loaded because the copy includes them. On failure the copy is
// detached and null is returned.
std::shared_ptr<KRPage> KRProject::duplicatePage(const std::shared_ptr<KRPage> &templatePage)
{
    if (!templatePage || m_pagesElement.isNull())
        krRaise(KRExceptionName::InternalInconsistency, QStringLiteral("Unable to locate page element"));
    KRXMLNode found;
    for (const KRXMLNode &element : m_pagesElement.elementsForName(QStringLiteral("KRPage"))) {
        if (!element.hasAttribute(QStringLiteral("id")))
            krRaise(KRExceptionName::InternalInconsistency,
                    QStringLiteral("Couldn't find page element ID attribute"));
        if (element.attribute(QStringLiteral("id")) == templatePage->kr_id()) {
            found = element;
            break;
        }
    }
    if (found.isNull())
        krRaise(KRExceptionName::InternalInconsistency, QStringLiteral("Unable to locate page element"));
    KRXMLNode copy = found.deepCopy();
    copy.setAttribute(QStringLiteral("id"), freePageID());
    m_webViewCache->setCachedInstanceCount(m_webViewCache->cachedInstanceCount() + 1);
    m_pagesElement.appendChild(copy);
    auto made = KRPage::create(copy, shared_from_this(), QString(), m_designMode);
    if (!made) {
        copy.detach();
        return nullptr;
    }
    const auto page = made.value();
    changingPages().append(page);
    loadPageContents(page);
    didAddPage(page, QStringLiteral("Duplicate Page"));
    return page;
}

// Registers, under the page, an undo step that deletes it, then posts the creation notification.
void KRProject::didAddPage(const std::shared_ptr<KRPage> &page, const QString &actionName)
{
    if (KRUndoManager *undo = undoManager()) {
        // In a group of its own: with none open, the name would go to the previous step.
        undo->beginUndoGrouping();
        undo->setActionName(actionName);
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(page, [weak, page] {
            if (const auto self = weak.lock())
                self->deletePage(page);
        });
        undo->endUndoGrouping();
    }
    postPage(KRProjectDidCreatePageNotification, QStringLiteral("newPage"), page);
}

namespace {

// Whether a function of the page holds findings of a syntax check: the page's leaving or
// coming back then changes the project's syntax errors.
bool krPageHasSyntaxFindings(const KRPage &page)
{
    // True as soon as any function object on the page has syntax errors.
    for (const auto &object : page.allObjects())
        if (const auto function = std::dynamic_pointer_cast<KRFunction>(object); function && !function->syntaxErrors().isEmpty())
            return true;
    return false;
}

} // namespace

// Does nothing for null or for a page not in the project. The syntaxErrors change is announced
// only when the page has findings, and the pages change brackets the removal. The element is
// detached but kept by the page, which the undo step holds, so undo can put the same element back.
void KRProject::deletePage(const std::shared_ptr<KRPage> &page)
{
    if (!page || !m_pages.contains(page))
        return;
    const bool findings = krPageHasSyntaxFindings(*page);
    if (findings)
        observable().willChange(QStringLiteral("syntaxErrors"), QVariant());
    // Never lowered below zero.
    m_webViewCache->setCachedInstanceCount(std::max(0, m_webViewCache->cachedInstanceCount() - 1));
    settingsObservable().willChange(QStringLiteral("pages"), QVariant());
    KRXMLNode element = page->xmlElement();
    element.detach();
    changingPages().removeOne(page);
    if (KRUndoManager *undo = undoManager()) {
        undo->beginUndoGrouping();
        undo->setActionName(QStringLiteral("Delete Page"));
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(page, [weak, page] {
            if (const auto self = weak.lock())
                self->undoDeletePage(page);
        });
        undo->endUndoGrouping();
    }
    settingsObservable().didChange(QStringLiteral("pages"), QVariant());
    if (findings)
        observable().didChange(QStringLiteral("syntaxErrors"), QVariant());
    postPage(KRProjectDidDeletePageNotification, QStringLiteral("deletedPage"), page);
}

// The element is appended at the end of the pages element and the page at the end of the list, so
// a restored page comes last. Registers deletePage as the next undo step and posts the creation
// notification.
void KRProject::undoDeletePage(const std::shared_ptr<KRPage> &page)
{
    m_webViewCache->setCachedInstanceCount(m_webViewCache->cachedInstanceCount() + 1);
    const bool findings = krPageHasSyntaxFindings(*page);
    if (findings)
        observable().willChange(QStringLiteral("syntaxErrors"), QVariant());
    m_pagesElement.appendChild(page->xmlElement());
    changingPages().append(page);
    if (findings)
        observable().didChange(QStringLiteral("syntaxErrors"), QVariant());
    // The redo of an undone deletion deletes the page again.
    if (KRUndoManager *undo = undoManager()) {
        const std::weak_ptr<KRProject> weak = weak_from_this();
        undo->registerUndo(page, [weak, page] {
            if (const auto self = weak.lock())
                self->deletePage(page);
        });
    }
    postPage(KRProjectDidCreatePageNotification, QStringLiteral("newPage"), page);
}

// Succeeds when there is no web folder.
KRResult<void> KRProject::checkPageFileNames(const QString &pageID) const
{
    return m_webFolder ? m_webFolder->checkPageFileNames(pageID) : KRResult<void>();
}

QStringList KRProject::pageIDs() const
{
    QStringList ids;
    for (const auto &page : m_pages)
        ids.append(page->kr_id());
    return ids;
}

// True when any page is a server page.
bool KRProject::serverScriptsEnabled() const
{
    return std::any_of(m_pages.cbegin(), m_pages.cend(), [](const std::shared_ptr<KRPage> &page) {
        return KRPage::isServerPage(*page);
    });
}

// Pages in id order, objects in each page's allObjects order. Each record gains "function_id" and
// "page_id".
QList<QVariantMap> KRProject::syntaxErrors() const
{
    QList<QVariantMap> errors;
    for (const auto &page : sortedPages()) {
        for (const auto &object : page->allObjects()) {
            const auto function = std::dynamic_pointer_cast<KRFunction>(object);
            if (!function)
                continue;
            for (QVariantMap record : function->syntaxErrors()) {
                record.insert(QStringLiteral("function_id"), function->kr_id());
                record.insert(QStringLiteral("page_id"), page->kr_id());
                errors.append(record);
            }
        }
    }
    return errors;
}

// --- Libraries

namespace {

// The one table of public library addresses.
constexpr std::pair<const char *, const char *> kPublicLibraries[] = {
    {"jquery", "https://ajax.googleapis.com/ajax/libs/jquery/1.9.0/jquery.min.js"},
    {"jquery.mobile-1.4.0", "https://ajax.aspnetcdn.com/ajax/jquery.mobile/1.4.0"},
};

} // namespace

// Linear lookup by exact name; empty for a name not in the table.
QString KRProject::publicLibraryURL(const QString &name)
{
    for (const auto &[library, url] : kPublicLibraries) {
        if (name == QLatin1String(library))
            return QString::fromLatin1(url);
    }
    return {};
}

// The addresses in table order.
QStringList KRProject::publicLibraryURLs()
{
    QStringList urls;
    for (const auto &[library, url] : kPublicLibraries)
        urls.append(QString::fromLatin1(url));
    return urls;
}

namespace {

// Where a library file is found: on the content-delivery host, under the local server's
// bundle path, in the application's bundle.
enum class JQMPlace { URL, LocalPath, BundlePath };

// The release the application ships, whatever version a project names.
const QString kJQMRelease = QString::fromLatin1(KRProjectResource::JQMRelease);

// The root of the shipped release R in each place: the table's address for "jquery.mobile-R"
// (empty if the table lacks it), "/__kr_bundle/jquery.mobile-R", or the bare "jquery.mobile-R".
QString jqmRoot(JQMPlace place)
{
    const QString &version = kJQMRelease;
    switch (place) {
    case JQMPlace::URL:
        return KRProject::publicLibraryURL(QStringLiteral("jquery.mobile-") + version);
    case JQMPlace::LocalPath:
        return QStringLiteral("/__kr_bundle/jquery.mobile-") + version;
    case JQMPlace::BundlePath:
        break;
    }
    return QStringLiteral("jquery.mobile-") + version;
}

// The file of a kind of library file ("structureCSS", "themeCSS", "js", "iconsCSS") in the
// release's folder; null for none.
QString jqmFile(const QString &kind)
{
    // Each name starts with "/" so it can be appended directly to a root.
    const QString &version = kJQMRelease;
    if (kind == QLatin1String("structureCSS"))
        return QStringLiteral("/jquery.mobile.structure-%1.min.css").arg(version);
    if (kind == QLatin1String("themeCSS"))
        return QStringLiteral("/jquery.mobile.theme-%1.min.css").arg(version);
    if (kind == QLatin1String("js"))
        return QStringLiteral("/jquery.mobile-%1.min.js").arg(version);
    if (kind == QLatin1String("iconsCSS"))
        return QStringLiteral("/jquery.mobile.icons-%1.min.css").arg(version);
    return {};
}

// The location of a kind of library file; "" for none.
QString jqmLocation(const QString &kind, JQMPlace place)
{
    // Null for an unknown kind; otherwise the place's root followed by the file.
    const QString file = jqmFile(kind);
    return file.isNull() ? QString() : jqmRoot(place) + file;
}

} // namespace

// For each of the four kinds, one entry per place, keyed by kind plus place as in "jsLocalPath".
// Together with the three roots and the two default-theme entries, that makes seventeen.
QHash<QString, QString> KRProject::jqmURLs() const
{
    const std::pair<JQMPlace, QString> places[3] = {{JQMPlace::URL, QStringLiteral("URL")},
                                                    {JQMPlace::LocalPath, QStringLiteral("LocalPath")},
                                                    {JQMPlace::BundlePath, QStringLiteral("BundlePath")}};
    QHash<QString, QString> urls;
    urls.insert(QStringLiteral("urlRoot"), jqmRoot(JQMPlace::URL));
    urls.insert(QStringLiteral("localPathRoot"), jqmRoot(JQMPlace::LocalPath));
    urls.insert(QStringLiteral("bundlePathRoot"), jqmRoot(JQMPlace::BundlePath));
    for (const char *kind : {"structureCSS", "themeCSS", "js", "iconsCSS"}) {
        const QString name = QLatin1String(kind);
        if (jqmFile(name).isNull())
            continue;
        for (const auto &[place, suffix] : places)
            urls.insert(name + suffix, jqmLocation(name, place));
    }
    const QString &version = kJQMRelease;
    urls.insert(QStringLiteral("defaultThemeCSSResourcePath"), QStringLiteral("local-server/jquery.mobile-") + version);
    urls.insert(QStringLiteral("defaultThemeCSSResourceFile"), QStringLiteral("jquery.mobile.theme-%1.css").arg(version));
    return urls;
}

// Later steps override earlier ones. The local path, made absolute on the local server's port when
// asked, is replaced by the public address in a publish build. In export mode the user's default
// for the kind is used instead ("jquery-mobile-css" for every kind but themeCSS and js), else the
// bundle path when local sources are exported. An empty result falls back to the public address.
QString KRProject::libraryURL(const QString &kind, bool absolute) const
{
    // Asked for several times by every page a build makes: only the entries needed.
    QString location = jqmLocation(kind, JQMPlace::LocalPath);
    if (absolute)
        location = QStringLiteral("http://127.0.0.1:%1/%2").arg(KRLocalServerPort::port()).arg(location);
    if (m_publishBuildMode)
        location = jqmLocation(kind, JQMPlace::URL);
    if (m_exportMode) {
        const QString defaultKey = kind == QLatin1String("themeCSS") ? QStringLiteral("jquery-mobile-theme-css")
                                   : kind == QLatin1String("js")     ? QStringLiteral("jquery-mobile-js")
                                                                     : QStringLiteral("jquery-mobile-css");
        location = KRUserDefaults::sharedInstance().stringValue(defaultKey);
        if (location.isEmpty() && exportLocalJQuerySources())
            location = jqmLocation(kind, JQMPlace::BundlePath);
    }
    if (location.isEmpty())
        location = jqmLocation(kind, JQMPlace::URL);
    return location;
}

// --- Resources

QString KRProject::packagePath() const
{
    // Empty when the project no longer has a document.
    const auto document = krDocument();
    return document ? document->fileURL() : QString();
}

// This and the resource calls below pass straight through to the web folder, which load creates.
QUrl KRProject::krwebURL() const { return m_webFolder->krwebURL(); }

QList<std::shared_ptr<KRProjectResource>> KRProject::resources() const { return m_webFolder->resources(); }

void KRProject::reloadResources() { m_webFolder->reloadResources(); }

QStringList KRProject::themes() const { return m_webFolder->themes(); }

std::shared_ptr<KRProjectResource> KRProject::resourceForThemeName(const QString &name) const
{
    return m_webFolder->resourceForThemeName(name);
}

bool KRProject::validateNewResourceName(const QString &name) const { return m_webFolder->validateNewResourceName(name); }

bool KRProject::createResource(const QString &name, const QString &templateFile)
{
    return m_webFolder->createResource(name, templateFile);
}

bool KRProject::importResource(const QString &sourcePath, const QString &destinationPath)
{
    return m_webFolder->importResource(sourcePath, destinationPath);
}

bool KRProject::deleteResource(const std::shared_ptr<KRProjectResource> &resource)
{
    return m_webFolder->deleteResource(resource);
}

KRResult<QStringList> KRProject::writeModifiedResources(const QString &webFolderPath)
{
    return m_webFolder->writeModifiedResources(webFolderPath);
}

void KRProject::didSaveModifiedResources(const QStringList &relativePaths)
{
    m_webFolder->didSaveModifiedResources(relativePaths);
}

// This and resourcesDidChange bracket a change to the resources for observers of the settings.
void KRProject::resourcesWillChange() { settingsObservable().willChange(QStringLiteral("resources"), QVariant()); }

void KRProject::resourcesDidChange() { settingsObservable().didChange(QStringLiteral("resources"), QVariant()); }
