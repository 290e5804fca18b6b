#pragma once

#include <platform/foundation/KRError.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

// The list a build keeps in its output folder (".kr-generated") of what it wrote and copied
// there: every file, at the top of the folder or below it, with its size, date and SHA-256
// digest, and the names of the top-level items it copied from the application's libraries
// (staged).
//
// It is the one rule of what the build may replace or remove (isBuildOutput): a file is the
// build's only while the list names it and its bytes are still the ones listed. Marks
// (extended attributes), which the builder also sets, never make a file the build's: a program
// that copies a file keeps them, and so does an editor that changes a file in place. The list
// comes with the project, so it is never trusted further than that: only paths of plain names
// inside the folder are read, and nothing is the build's through a link on the way.
//
// The list opens with "version 2". Each line is "<size> <date> <digest> <path>" for a file the
// build wrote, "copied <size> <date> <digest> <path>" for a file it copied, or "staged <name>".
// Lists of earlier builds have no version line, name only top-level written files (some without
// a digest: "<size> <date> <name>") and staged items without their files; they are read as
// their builds meant them (earlierFormat), see isBuildOutput.
class KRGeneratedFileList
{
public:
    struct File
    {
        QString name;        // the path below the folder
        qint64 size = 0;
        qint64 modified = 0; // milliseconds since the epoch
        QByteArray digest;   // lower-case hexadecimal SHA-256; empty in a list of an earlier build
        bool copied = false; // copied from the libraries (staged), not written
    };

    QList<File> files;
    QStringList staged; // names directly in the folder, each once
    // A list an earlier build wrote (no version line).
    bool earlierFormat = false;

    // The list in the folder; empty when there is none or it is no list a build could have
    // written (a link, not a plain file, or larger than any build's list).
    static KRGeneratedFileList read(const QString &folder);
    // Replaces the list in the folder (a link in its place is replaced, never written through).
    KRResult<void> write(const QString &folder) const;

    // The entry of the file at that path; null when there is none.
    const File *file(const QString &path) const;
    // Adds the entry, in place of one of the same path.
    void setFile(const File &file);
    void removeFile(const QString &path);
    bool isStaged(const QString &name) const { return staged.contains(name); }
    // Adds a staged name once.
    void addStaged(const QString &name);
    // Whether the file at the path is still the one listed: a plain file (not a link) of the
    // listed size, and of the listed date or else of the listed digest.
    static bool isStillListedFile(const File &file, const QString &path);
    // Whether the item at `path` (relative, "/" between plain names) below the folder is the
    // build's, which a build may replace or remove; everything else is the user's. It is a
    // plain file the list names, still as listed, reached through no link. From a list of an
    // earlier build, which named neither the files below the top of the folder nor the copied
    // ones, two more are taken as those builds took them: a file below a staged item that
    // carries the staged mark, and a file below the top of the folder that carries the
    // generated mark (a theme's processed copy); a file at the top of the folder is the build's
    // only when listed. The builder (every write, copy, removal and clean-up), an export's copy
    // of the user's files, the web folder's listing and the page id check all ask this.
    bool isBuildOutput(const QString &folder, const QString &path) const;
    // What stands at `path` below the folder, as a build sees it: nothing; a link or a second
    // name of a file (a pointer, which a build replaces and never writes through, the bytes
    // staying where they are); the build's own (isBuildOutput); or else a folder or a file of
    // the user's, which no build replaces nor removes.
    enum class Occupant { Nothing, Link, BuildOutput, UsersFile, UsersFolder };
    Occupant occupant(const QString &folder, const QString &path) const;
    // Whether the path is one the list may name: plain names (KRWebFolder::isPlainFileName)
    // joined by "/".
    static bool isListablePath(const QString &path);

    // The SHA-256 of the bytes, in lower-case hexadecimal.
    static QByteArray digest(std::initializer_list<QByteArrayView> parts);
    static QByteArray digestOfFile(const QString &path);
    // The file's date as listed: its modification time in milliseconds; -1 when unreadable.
    static qint64 modifiedMSecs(const QString &path);

    // No build writes a longer list.
    static constexpr qint64 MaximumSize = qint64(16) << 20;
};
