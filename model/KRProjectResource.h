#pragma once

#include <core/KRXMLNode.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class KRError;
class KRWebFolder;
struct KREditableResourceType;

// One file or folder below a project's web folder.
class KRProjectResource
{
public:
    // File marks (extended attributes) that the builder and the theme test set.
    static constexpr const char *GeneratedFileMark = "com.korvane.generatedFile";
    static constexpr const char *StagedFileMark = "com.korvane.stagedFile";
    static constexpr const char *IsThemeMark = "com.korvane.isTheme";

    KRProjectResource() = default;
    KRProjectResource(const KRProjectResource &) = delete;
    KRProjectResource &operator=(const KRProjectResource &) = delete;

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // Absolute path: the parent folder's path and the name joined by "/".
    const QString &fullPath() const { return m_fullPath; }
    void setFullPath(const QString &path) { m_fullPath = path; }
    // Path below the web folder ("css/blue.css"; the name alone at top level).
    const QString &relativePath() const { return m_relativePath; }
    void setRelativePath(const QString &path) { m_relativePath = path; }
    // Children of a folder; empty for a file.
    QList<std::shared_ptr<KRProjectResource>> &contents() { return m_contents; }
    const QList<std::shared_ptr<KRProjectResource>> &contents() const { return m_contents; }
    // Size in bytes of a file; unset for a folder.
    std::optional<qint64> fileSize() const { return m_fileSize; }
    void setFileSize(std::optional<qint64> size) { m_fileSize = size; }
    // The web folder that listed the record (the project's resource side).
    std::shared_ptr<KRWebFolder> project() const { return m_project.lock(); }
    void setProject(const std::weak_ptr<KRWebFolder> &project) { m_project = project; }
    bool isDirectory() const { return m_isDirectory; }
    void setIsDirectory(bool value) { m_isDirectory = value; }
    bool isGenerated() const { return m_isGenerated; }
    void setIsGenerated(bool value) { m_isGenerated = value; }
    bool isStaged() const { return m_isStaged; }
    void setIsStaged(bool value) { m_isStaged = value; }

    // The editable-resource type of the file's extension; cached once found.
    const KREditableResourceType *resourceTypeInfo();
    bool isEditable() { return resourceTypeInfo() != nullptr; }
    // Cached theme verdict: never for a generated file, else the theme test of the file.
    bool isTheme();
    // A theme whose name without extension is the project's default theme.
    bool isSelectedTheme();
    // The name of the processed copy of a theme stylesheet: css/blue.css -> css/__blue.css.
    QString themeRelativePath() const;
    // The edited text from the project's cache, decoded with its stored encoding, or else
    // the file read as UTF-8; nullopt when neither can be had.
    std::optional<QString> stringContents() const;
    // MD5 of the file's bytes, 32 lower-case hexadecimal digits; of no bytes when unreadable.
    QString md5Sum() const;

    // Removes the file or folder; a failure is shown. Drops the resource's edited bytes.
    bool deleteResource();
    // Moves the item to the new name in the same folder and reloads the project's list;
    // a failure is shown. The edited bytes kept under the old path follow the item. Include
    // lists and page references are not changed: when something in the project names the old
    // path (objectsNamingPath), the user is told what. With a project's undo manager, the
    // rename is an undo step ("Rename") whose undo renames the item back.
    bool renameResource(const QString &newName);
    // What in the project document names the path below the web folder (a folder's: also
    // any path below it), for a message, each once: "logo on the page “home”" for an object
    // (any of its values: a picture, a background, a gallery's list, an item's thumbnail, an
    // address in its content, a function's code), "the page “home”" for a page's own values
    // and include lists, "Project Settings (CSS includes)" for the project's settings, and
    // "Project Settings (default theme)" when defaultTheme names the path as a theme (a
    // top-level file of that name without extension). A value names the path when the path
    // stands in it as a whole address ("images/logo.png", "./images/logo.png",
    // "/images/logo.png"), whatever surrounds the address ("url(…)", quotes, "…|caption",
    // "?query").
    static QStringList objectsNamingPath(const KRXMLNode &projectDocumentRoot, const QString &relativePath,
                                         bool isDirectory, const QString &defaultTheme = QString());
    // Shows the item in the desktop's file manager. Only an item inside the project's web
    // folder (links followed) is shown; anything else is refused with an error shown.
    bool revealResourceInFinder() const;
    // Opens the file with its default application (a folder: in the file manager). Only an
    // item inside the project's web folder is opened, and never a program or a desktop
    // launcher; those are refused with an error shown.
    bool openResourceWithFinder() const;

    // Theme test of a stylesheet; the verdict is cached in the file's "com.korvane.isTheme"
    // mark.
    static bool fileIsJQMTheme(const QString &path);
    // The theme entry of a zip archive ("themes/blue.css" next to "themes/blue.min.css");
    // empty when there is none or the archive cannot be read (then *error, when given, says
    // why: TooLarge of QZZipArchive for an archive of too many entries). Linear in the
    // number of entries.
    static QString zipFileJQMTheme(const QString &path, KRError *error = nullptr);

    // Whether a build writes or copies an item of this name at the top of the web folder: the
    // generated scripts, site files and list of generated files, "<id>.html" and "<id>.krml"
    // for each of the page ids, and the top-level items of the files it copies (libraryFiles:
    // "js-class.js", "photoswipe-3.0.5", "KRObjects-min.js"). The builder and the resource
    // operations ask the same question.
    static bool isGeneratedFileName(const QString &name, const QStringList &pageIDs = {});
    // The same of a path below the web folder: a top-level name as above, or below it a file
    // the build copies or a folder on its way ("photoswipe-3.0.5/photoswipe.css",
    // "photoswipe-3.0.5/default-skin"); a file of another name inside such a folder is free.
    static bool isReservedPath(const QString &relativePath, const QStringList &pageIDs = {});
    // Whether the name is reserved for a file the project's libraries or runtime need (rather
    // than one the build writes), for the message that says why.
    static bool isLibraryPath(const QString &relativePath);
    // The files a build copies into the web folder from the application, as paths below it:
    // the object runtime, and every file a registered class needs (KRClassRegistry::requiredFiles,
    // which are what a build copies for the pages' objects); and what an export with the local
    // jQuery files adds beside them: jQuery, and the folder of jQuery Mobile's release.
    static QStringList libraryFiles();
    static constexpr const char *LocalJQueryPath = "jquery-1.9.0/jquery.min.js";
    // The jQuery Mobile release the application ships ("jquery.mobile-<release>" is its folder).
    static constexpr const char *JQMRelease = "1.4.0";
    static constexpr const char *RuntimeScriptName = "KRObjects-min.js";
    // The name of the list of generated files the builder keeps in its output folder.
    static constexpr const char *GeneratedFileListName = ".kr-generated";

    // The last extension of a name or path, without the dot; empty when there is none.
    static QString pathExtension(const QString &name);
    // The name or path without its last extension.
    static QString deletingPathExtension(const QString &name);

private:
    QString m_name;
    QString m_fullPath;
    QString m_relativePath;
    QList<std::shared_ptr<KRProjectResource>> m_contents;
    std::optional<qint64> m_fileSize;
    std::weak_ptr<KRWebFolder> m_project; // the folder owns the list of records
    bool m_isDirectory = false;
    bool m_isGenerated = false;
    bool m_isStaged = false;
    const KREditableResourceType *m_resourceType = nullptr; // not owned: the process-wide table
    std::optional<bool> m_isTheme;
};
