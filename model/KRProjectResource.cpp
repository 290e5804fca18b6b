#include "KRProjectResource.h"

#include <core/KRArray.h>
#include <core/KRFileManagerAdditions.h>
#include <core/KRRunLogger.h>
#include <core/QZZipArchive.h>
#include <model/KRClassRegistry.h>
#include <model/KRDocument.h>
#include <model/KREditableResourceTypes.h>
#include <model/KRProjectBase.h>
#include <model/KRProjectResourceCache.h>
#include <model/KRProjectResourceWorkspace.h>
#include <model/KRWebFolder.h>
#include <model/KRWebFolderOwner.h>
#include <platform/foundation/KRAlertService.h>
#include <platform/foundation/KRUndoManager.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>

// Only the last extension counts ("blue.min.css" has "css"), and a leading full stop does not
// start one (".htaccess" has none).
static qsizetype extensionDot(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? dot : -1;
}

QString KRProjectResource::pathExtension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString KRProjectResource::deletingPathExtension(const QString &name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

const KREditableResourceType *KRProjectResource::resourceTypeInfo()
{
    if (!m_resourceType)
        m_resourceType = KREditableResourceTypes::shared().typeForExtension(pathExtension(m_fullPath));
    return m_resourceType;
}

bool KRProjectResource::isTheme()
{
    if (!m_isTheme)
        m_isTheme = m_isGenerated ? false : fileIsJQMTheme(m_fullPath);
    return *m_isTheme;
}

bool KRProjectResource::isSelectedTheme()
{
    if (!isTheme())
        return false;
    const auto folder = project();
    return folder && folder->owner()
        && deletingPathExtension(m_name) == folder->owner()->defaultTheme();
}

QString KRProjectResource::themeRelativePath() const
{
    const qsizetype slash = m_relativePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : m_relativePath.left(slash + 1);
    const QString fileName = slash < 0 ? m_relativePath : m_relativePath.mid(slash + 1);
    return folder + QStringLiteral("__") + fileName;
}

std::optional<QString> KRProjectResource::stringContents() const
{
    if (const auto folder = project()) {
        const KRProjectResourceCache &cache = folder->modifiedResourceCache();
        if (const auto bytes = cache.contents(m_relativePath))
            return KRProjectResourceCache::decode(*bytes, cache.encoding(m_relativePath));
    }
    const KRResult<QByteArray> bytes = KRFileManager::readPackageFile(m_fullPath);
    if (!bytes) {
        KR_LOG(bytes.error().toString());
        return std::nullopt;
    }
    return KRProjectResourceCache::decode(bytes.value(), QString());
}

QString KRProjectResource::md5Sum() const
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (const KRResult<QByteArray> bytes = KRFileManager::readPackageFile(m_fullPath))
        hash.addData(bytes.value());
    return QString::fromLatin1(hash.result().toHex());
}

bool KRProjectResource::deleteResource()
{
    const QFileInfo info(m_fullPath);
    bool removed;
    if (info.isDir() && !info.isSymLink())
        removed = QDir(m_fullPath).removeRecursively();
    else
        removed = QFile::remove(m_fullPath);
    if (!removed) {
        KRWebFolder::showError(KRError(QString::fromLatin1(KRWebFolder::ErrorDomain),
                                       KRWebFolder::WriteFailed,
                                       QStringLiteral("\u201C%1\u201D couldn\u2019t be removed.").arg(m_name),
                                       {{QStringLiteral("path"), m_fullPath}}));
        return false;
    }
    // Edited bytes of a deleted file must not be written over a later file of the same path.
    if (const auto folder = project())
        folder->modifiedResourceCache().removeTree(m_relativePath);
    return true;
}

QStringList KRProjectResource::libraryFiles()
{
    QStringList files = KRClassRegistry::sharedInstance().requiredFiles();
    files.prepend(QString::fromLatin1(RuntimeScriptName));
    files << QString::fromLatin1(LocalJQueryPath) << QStringLiteral("jquery.mobile-") + QLatin1String(JQMRelease);
    return files;
}

bool KRProjectResource::isLibraryPath(const QString &relativePath)
{
    const QString clean = QDir::cleanPath(relativePath);
    const QStringList files = libraryFiles();
    return std::any_of(files.cbegin(), files.cend(), [&clean](const QString &file) {
        const QString path = QDir::cleanPath(file);
        return path == clean || path.startsWith(clean + QLatin1Char('/'));
    });
}

bool KRProjectResource::isGeneratedFileName(const QString &name, const QStringList &pageIDs)
{
    static const QStringList fixedNames = {
        QStringLiteral("KR-user-scripts.js"), QStringLiteral("cache.manifest"), QStringLiteral("KR-sitemap.xml"),
        QStringLiteral("robots.txt"), QString::fromLatin1(GeneratedFileListName)};
    if (fixedNames.contains(name) || isLibraryPath(name))
        return true;
    for (const char *extension : {".html", ".krml"}) {
        if (name.endsWith(QLatin1String(extension))
            && pageIDs.contains(name.left(name.size() - qsizetype(qstrlen(extension)))))
            return true;
    }
    return false;
}

bool KRProjectResource::isReservedPath(const QString &relativePath, const QStringList &pageIDs)
{
    const QString clean = QDir::cleanPath(relativePath);
    return clean.contains(QLatin1Char('/')) ? isLibraryPath(clean) : isGeneratedFileName(clean, pageIDs);
}

namespace {

// A character that can stand inside an address (so that a path found in a longer address is
// not the path's own naming).
bool krIsAddressCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"-._~%/+@!$&*,;=:\\").contains(c);
}

// Whether the address that holds the text at `at` begins there, or with "./" or "/" before it.
bool krAddressStartsAt(const QString &text, qsizetype at)
{
    const auto outside = [&text](qsizetype i) { return i < 0 || !krIsAddressCharacter(text.at(i)); };
    if (outside(at - 1))
        return true;
    if (text.at(at - 1) != QLatin1Char('/'))
        return false;
    return outside(at - 2) || (text.at(at - 2) == QLatin1Char('.') && outside(at - 3));
}

bool krTextNamesPath(const QString &text, const QString &path, bool isDirectory)
{
    if (path.isEmpty())
        return false;
    for (qsizetype from = text.indexOf(path); from >= 0; from = text.indexOf(path, from + 1)) {
        if (!krAddressStartsAt(text, from))
            continue;
        const qsizetype end = from + path.size();
        if (end == text.size() || !krIsAddressCharacter(text.at(end)) || (isDirectory && text.at(end) == QLatin1Char('/')))
            return true;
    }
    return false;
}

// Any value of the element (attributes, its own text, the text of its value elements) names
// the path; with ownValuesOnly, the elements inside it that have an id are objects, named for
// themselves, and left out.
bool krElementNamesPath(const KRXMLNode &element, const QString &path, bool isDirectory, bool ownValuesOnly = false)
{
    for (const QString &name : element.attributeNames()) {
        if (krTextNamesPath(element.attribute(name), path, isDirectory))
            return true;
    }
    for (const KRXMLNode &child : element.children()) {
        if (child.kind() == KRXMLNode::Kind::Text || child.kind() == KRXMLNode::Kind::CDATA) {
            if (krTextNamesPath(child.stringValue(), path, isDirectory))
                return true;
        } else if (child.kind() == KRXMLNode::Kind::Element && !(ownValuesOnly && child.hasAttribute(QStringLiteral("id")))
                   && krElementNamesPath(child, path, isDirectory)) {
            return true;
        }
    }
    return false;
}

QString krSettingTitle(const QString &name)
{
    if (name == QLatin1String("javascriptIncludes"))
        return QStringLiteral("JavaScript includes");
    if (name == QLatin1String("cssIncludes"))
        return QStringLiteral("CSS includes");
    if (name == QLatin1String("appleTouchIcon"))
        return QStringLiteral("home-screen icon");
    return name;
}

void krCollectObjectsNamingPath(const KRXMLNode &element, const QString &pageID, const QString &path, bool isDirectory,
                                QStringList &names)
{
    for (const KRXMLNode &object : element.elements()) {
        // An element without an id holds a value of the object around it.
        if (!object.hasAttribute(QStringLiteral("id")))
            continue;
        const QString objectID = object.attribute(QStringLiteral("id"));
        const QString description = QStringLiteral("%1 on the page “%2”").arg(objectID, pageID);
        if (krElementNamesPath(object, path, isDirectory, true) && !names.contains(description))
            names.append(description);
        krCollectObjectsNamingPath(object, pageID, path, isDirectory, names);
    }
}

// The record of the path in the folder's list; null when there is none.
std::shared_ptr<KRProjectResource> krResourceAtPath(const QList<std::shared_ptr<KRProjectResource>> &list, const QString &path)
{
    for (const auto &resource : list) {
        if (resource->relativePath() == path)
            return resource;
        if (resource->isDirectory() && path.startsWith(resource->relativePath() + QLatin1Char('/')))
            return krResourceAtPath(resource->contents(), path);
    }
    return nullptr;
}

} // namespace

QStringList KRProjectResource::objectsNamingPath(const KRXMLNode &root, const QString &relativePath, bool isDirectory,
                                                 const QString &defaultTheme)
{
    QStringList names;
    if (root.isNull() || relativePath.isEmpty())
        return names;
    const KRXMLNode settings = root.firstElementForName(QStringLiteral("KRProject"));
    if (!settings.isNull()) {
        for (const QString &name : settings.attributeNames()) {
            if (name != QLatin1String("defaultTheme") && krTextNamesPath(settings.attribute(name), relativePath, isDirectory))
                names.append(QStringLiteral("Project Settings (%1)").arg(krSettingTitle(name)));
        }
        for (const KRXMLNode &child : settings.elements()) {
            if (krElementNamesPath(child, relativePath, isDirectory))
                names.append(QStringLiteral("Project Settings (%1)").arg(krSettingTitle(child.name())));
        }
    }
    if (!isDirectory && !defaultTheme.isEmpty() && !relativePath.contains(QLatin1Char('/'))
        && deletingPathExtension(relativePath) == defaultTheme)
        names.append(QStringLiteral("Project Settings (default theme)"));
    const KRXMLNode pages = root.firstElementForName(QStringLiteral("KRPages"));
    if (pages.isNull())
        return names;
    for (const KRXMLNode &page : pages.elements()) {
        const QString pageID = page.attribute(QStringLiteral("id"));
        bool pageNames = false;
        for (const QString &name : page.attributeNames())
            pageNames = pageNames || krTextNamesPath(page.attribute(name), relativePath, isDirectory);
        for (const KRXMLNode &child : page.elements()) {
            if (!pageNames && child.name() != QLatin1String("KRContents"))
                pageNames = krElementNamesPath(child, relativePath, isDirectory);
        }
        if (pageNames)
            names.append(QStringLiteral("the page “%1”").arg(pageID));
        const KRXMLNode contents = page.firstElementForName(QStringLiteral("KRContents"));
        if (!contents.isNull())
            krCollectObjectsNamingPath(contents, pageID, relativePath, isDirectory, names);
    }
    return names;
}

bool KRProjectResource::renameResource(const QString &newName)
{
    const QString folderPath = QFileInfo(m_fullPath).path();
    const QString destination = folderPath + QLatin1Char('/') + newName;
    const auto folder = project();
    const bool topLevel = !m_relativePath.contains(QLatin1Char('/'));
    const QString newPath = topLevel ? newName : m_relativePath.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + newName;
    KRError error;
    if (const KRResult<void> valid = KRWebFolder::checkFileName(newName); !valid) {
        error = valid.error();
    } else if (KRWebFolder::isReservedName(newPath, folder ? folder->owner() : nullptr)) {
        error = KRWebFolder::reservedNameError(newPath);
    } else if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
        error = KRError(QString::fromLatin1(KRWebFolder::ErrorDomain), KRWebFolder::ItemExists,
                        QStringLiteral("\u201C%1\u201D couldn\u2019t be moved because an item with the name \u201C%2\u201D already exists.")
                            .arg(m_name, newName));
    } else if (!QDir().rename(m_fullPath, destination)) {
        error = KRError(QString::fromLatin1(KRWebFolder::ErrorDomain), KRWebFolder::WriteFailed,
                        QStringLiteral("\u201C%1\u201D couldn\u2019t be renamed to \u201C%2\u201D.").arg(m_name, newName));
    }
    if (error) {
        KRWebFolder::showError(error);
        return false;
    }
    if (!folder)
        return true;
    // This record is replaced when the folder lists again: what is needed of it is kept here.
    const QString oldPath = m_relativePath;
    const QString oldName = m_name;
    const bool isDirectory = m_isDirectory;
    const bool wasTheme = !isDirectory && topLevel && isTheme();
    // Unsaved edits follow the file (and, for a folder, the files below it) to the new name.
    const int slash = m_relativePath.lastIndexOf(QLatin1Char('/'));
    const QString renamed = slash < 0 ? newName : m_relativePath.left(slash + 1) + newName;
    QMap<QString, QVariant> &entries = folder->modifiedResourceCache().mutableEntries();
    QMap<QString, QVariant> moved;
    for (auto it = entries.begin(); it != entries.end();) {
        const QString &entryKey = it.key();
        const bool below = entryKey.startsWith(m_relativePath + QLatin1Char('/'));
        if (below || entryKey == m_relativePath || entryKey == KRProjectResourceCache::encodingKey(m_relativePath)) {
            moved.insert(renamed + entryKey.mid(m_relativePath.size()), it.value());
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        entries.insert(it.key(), it.value());
    folder->reloadResources();

    const auto *owner = dynamic_cast<const KRProjectBase *>(folder->owner());
    // The undo renames the item back (and its redo renames it again), found by its path: the
    // records are listed afresh by then.
    if (KRUndoManager *undo = owner ? owner->undoManager() : nullptr) {
        const std::weak_ptr<KRWebFolder> weakFolder = folder;
        undo->registerUndo(folder.get(), [weakFolder, renamed, oldName] {
            const std::shared_ptr<KRWebFolder> webFolder = weakFolder.lock();
            if (!webFolder)
                return;
            if (const auto resource = krResourceAtPath(webFolder->resources(), renamed))
                resource->renameResource(oldName);
            else
                KRWebFolder::showError(KRError(QString::fromLatin1(KRWebFolder::ErrorDomain), KRWebFolder::WriteFailed,
                                               QStringLiteral("\u201C%1\u201D couldn\u2019t be renamed back to \u201C%2\u201D: it is no longer there.")
                                                   .arg(renamed, oldName)));
        });
        undo->setActionName(QStringLiteral("Rename"));
    }

    // What names the old path is not changed: the user is told what, in the window.
    const std::shared_ptr<KRDocument> document = owner ? owner->krDocument() : nullptr;
    if (document) {
        const QString theme = wasTheme && folder->owner() ? folder->owner()->defaultTheme() : QString();
        const QStringList names = objectsNamingPath(document->xmlDocument().rootElement(), oldPath, isDirectory, theme);
        if (!names.isEmpty()) {
            constexpr qsizetype shown = 12;
            QString list = QStringList(names.mid(0, shown)).join(QStringLiteral(", "));
            if (names.size() > shown)
                list += QStringLiteral(" and %1 more").arg(names.size() - shown);
            KRAlert alert;
            alert.style = KRAlert::Style::Informational;
            alert.messageText = QStringLiteral("Some objects still name \u201C%1\u201D.").arg(oldPath);
            alert.informativeText =
                QStringLiteral("It is now \u201C%1\u201D. These name the old path and are not changed: %2. Give them the new "
                               "path, or choose Edit \u25B8 Undo Rename.")
                    .arg(renamed, list);
            KR_LOG(alert.messageText + QLatin1Char(' ') + alert.informativeText);
            KRAlertService::current().runModal(alert);
        }
    }
    return true;
}

// The resource's real path (links followed) when it lies inside its project's web folder;
// otherwise shows why it is not handed to the desktop and answers empty. A project can come
// from anyone, and a link in it may lead anywhere on the disk.
static QString pathInsideWebFolder(const KRProjectResource &resource)
{
    const std::shared_ptr<KRWebFolder> folder = resource.project();
    const QString web = folder ? QFileInfo(folder->krwebPath()).canonicalFilePath() : QString();
    const QString real = QFileInfo(resource.fullPath()).canonicalFilePath();
    if (!web.isEmpty() && !real.isEmpty() && real.startsWith(web + QLatin1Char('/')))
        return real;
    KRWebFolder::showError(KRError(QString::fromLatin1(KRWebFolder::ErrorDomain), KRWebFolder::OutsidePackage,
                                   QStringLiteral("\u201C%1\u201D is not inside the project\u2019s folder, so it is not opened.")
                                       .arg(resource.name().isEmpty() ? resource.fullPath() : resource.name())));
    return {};
}

bool KRProjectResource::revealResourceInFinder() const
{
    KRProjectResourceWorkspace *workspace = KRProjectResourceWorkspace::current();
    if (!workspace) {
        KR_LOG(QStringLiteral("No file viewer to reveal %1").arg(m_fullPath));
        return false;
    }
    const QString path = pathInsideWebFolder(*this);
    if (path.isEmpty())
        return false;
    return workspace->selectItem(path, QFileInfo(path).path());
}

bool KRProjectResource::openResourceWithFinder() const
{
    KRProjectResourceWorkspace *workspace = KRProjectResourceWorkspace::current();
    if (!workspace) {
        KR_LOG(QStringLiteral("No desktop service to open %1").arg(m_fullPath));
        return false;
    }
    const QString path = pathInsideWebFolder(*this);
    if (path.isEmpty())
        return false;
    // The desktop's opener runs programs and launchers: a project's file never gets there.
    const QFileInfo info(path);
    const bool launcher = info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0
                          || QFileInfo(m_fullPath).suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0;
    if (info.isFile() && (launcher || info.isExecutable())) {
        KRWebFolder::showError(KRError(QString::fromLatin1(KRWebFolder::ErrorDomain), KRWebFolder::NotOpened,
                                       QStringLiteral("\u201C%1\u201D is not opened because it is %2.")
                                           .arg(info.fileName(), launcher ? QStringLiteral("a desktop launcher")
                                                                          : QStringLiteral("a program"))));
        return false;
    }
    return workspace->openURL(QUrl::fromLocalFile(path));
}

// True when the file is valid UTF-8 and holds the selectors every jQuery Mobile theme has.
// Looked at in blocks; the selectors are ASCII, so they are looked for in the bytes.
static bool isUTF8WithThemeSelectors(QIODevice &file)
{
    static constexpr qint64 blockSize = qint64(1) << 20;
    static const QByteArray selectors[] = {".ui-btn", ".ui-body-a", ".ui-bar-a", ".ui-shadow"};
    static constexpr qsizetype overlap = 9; // the longest selector but one byte
    bool found[std::size(selectors)] = {};
    QStringDecoder decoder(QStringConverter::Utf8);
    QByteArray carried; // the end of the previous block, for a selector split across blocks
    QByteArray tail;    // the last bytes read, to find a sequence cut off at the end
    for (;;) {
        const QByteArray block = file.read(blockSize);
        if (block.isEmpty())
            break;
        const QString text = decoder.decode(block); // only to check the bytes
        if (decoder.hasError())
            return false;
        const QByteArray window = carried + block;
        for (std::size_t i = 0; i < std::size(selectors); ++i)
            found[i] = found[i] || window.contains(selectors[i]);
        carried = window.right(overlap);
        tail = window.right(4);
    }
    // A multi-byte sequence cut off at the end of the file is invalid too.
    for (qsizetype i = tail.size() - 1; i >= 0 && i >= tail.size() - 4; --i) {
        const auto byte = quint8(tail.at(i));
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte
        const qsizetype length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (tail.size() - i < length)
            return false;
        break;
    }
    return std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
}

bool KRProjectResource::fileIsJQMTheme(const QString &path)
{
    if (!path.endsWith(QLatin1String(".css")))
        return false;
    const QString mark = QString::fromLatin1(IsThemeMark);
    const QString cached = KRFileManager::extendedAttributeOfItemAtPath(path, mark);
    if (!cached.isEmpty())
        return cached == QLatin1String("true");

    // Only a regular file of a style sheet's size is read: a pipe or a link to a device in the
    // package would block the test, or never end.
    bool theme = false;
    KRResult<QByteArray> bytes = KRFileManager::readPackageFile(path);
    if (bytes) {
        QBuffer buffer(&bytes.value());
        if (buffer.open(QIODevice::ReadOnly))
            theme = isUTF8WithThemeSelectors(buffer);
    } else {
        KR_LOG(bytes.error().toString());
    }
    // The verdict is kept on the file itself; a link's would go to the file it leads to,
    // which may be anyone's.
    if (!QFileInfo(path).isSymLink())
        KRFileManager::setExtendedAttributeOfItemAtPath(path, mark,
                                                        theme ? QStringLiteral("true") : QStringLiteral("false"));
    return theme;
}

QString KRProjectResource::zipFileJQMTheme(const QString &path, KRError *error)
{
    const auto names = QZZipArchive::contentsOfZipFileAtPath(path, QString());
    if (!names.ok()) {
        if (error)
            *error = names.error();
        return {};
    }
    const QStringList themes =
        KRArray::stringsMatchingRegex(names.value(), QStringLiteral("themes/[\\w,\\s\\.-]+.css"));
    // Looked up in a set: an archive of many such names costs one look-up per name.
    const QSet<QString> themeSet(themes.cbegin(), themes.cend());
    for (const QString &name : themes) {
        if (themeSet.contains(deletingPathExtension(name) + QStringLiteral(".min.css")))
            return name;
    }
    return {};
}
