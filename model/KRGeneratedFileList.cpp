/*
 * Reads, writes and queries the list a build keeps of the files it produced. read parses
 * leniently, dropping any line it cannot use, and tells the current format from the earlier one by
 * the first line; write always emits the current format. isBuildOutput combines path checks, a
 * link-free walk to the file and isStillListedFile (size, then date or digest), and for earlier
 * lists only it falls back to extended-attribute marks. occupant uses lstat to sort out missing
 * items, folders, links and second names of a file before asking isBuildOutput.
 */
#include "KRGeneratedFileList.h"

#include <core/KRFileManagerAdditions.h>
#include <core/KRRunLogger.h>
#include <model/KRProjectResource.h>
#include <model/KRWebFolder.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

const QString kStaged = QStringLiteral("staged");
const QString kCopied = QStringLiteral("copied");
// The first line of the current format; a list without it is read as earlierFormat.
const QString kVersion = QStringLiteral("version 2");

QString listPath(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(KRProjectResource::GeneratedFileListName);
}

bool isDigest(const QString &text)
{
    // Exactly 64 lower-case hex digits, the form digest() produces; upper case is refused.
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

} // namespace

KRGeneratedFileList KRGeneratedFileList::read(const QString &folder)
{
    KRGeneratedFileList list;
    const QFileInfo info(listPath(folder));
    // The link test comes first because QFileInfo's other queries follow links; folders and
    // oversized items are refused too.
    if (info.isSymLink() || (info.exists() && (!info.isFile() || info.size() > MaximumSize))) {
        KR_LOG(QStringLiteral("The list of generated files %1 is no list a build wrote; it is not read").arg(info.filePath()));
        return list;
    }
    if (!info.exists())
        return list;
    // A failed read gives the empty list, as if there were none.
    const KRResult<QByteArray> bytes = KRFileManager::readPackageFile(info.filePath(), MaximumSize);
    if (!bytes)
        return list;
    // SkipEmptyParts drops blank lines, including the empty part after the final newline.
    const QStringList lines = QString::fromUtf8(bytes.value()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty file also counts as the earlier format.
    list.earlierFormat = lines.isEmpty() || lines.first() != kVersion;
    for (const QString &line : lines) {
        QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == kStaged) {
            // The name is everything after the first space, so "staged my lib" gives "my lib".
            const QString name = line.section(QLatin1Char(' '), 1);
            if (KRWebFolder::isPlainFileName(name))
                list.addStaged(name);
            continue;
        }
        File entry;
        int first = 0;
        if (fields.at(0) == kCopied) {
            // Copied entries exist only in the current format; in an earlier list such a line is
            // dropped.
            if (list.earlierFormat)
                continue;
            entry.copied = true;
            first = 1;
        }
        // A line needs at least size, date and name after any "copied" prefix.
        if (fields.size() < first + 3)
            continue;
        bool sizeOK = false;
        bool dateOK = false;
        entry.size = fields.at(first).toLongLong(&sizeOK);
        entry.modified = fields.at(first + 1).toLongLong(&dateOK);
        // "copied 120 5000 <digest> css/a.css" sets first to 1, size to 120, date to 5000 and name
        // to "css/a.css"; section keeps spaces inside a name.
        if (fields.size() >= first + 4 && isDigest(fields.at(first + 2))) {
            entry.digest = fields.at(first + 2).toLatin1();
            entry.name = line.section(QLatin1Char(' '), first + 3);
        } else if (list.earlierFormat) {
            // An earlier line without a digest: "<size> <date> <name>".
            entry.name = line.section(QLatin1Char(' '), first + 2);
        } else {
            continue; // this format lists every file with its digest
        }
        // An earlier build listed only names directly in the folder.
        const bool readable = list.earlierFormat ? KRWebFolder::isPlainFileName(entry.name) : isListablePath(entry.name);
        // When two lines name the same path, the first one wins.
        if (sizeOK && dateOK && readable && !list.file(entry.name))
            list.files.append(entry);
    }
    return list;
}

KRResult<void> KRGeneratedFileList::write(const QString &folder) const
{
    // Writing always uses the current format, so the next read no longer takes the list as
    // earlierFormat.
    QString text = kVersion + QLatin1Char('\n');
    for (const File &file : files) {
        if (file.copied)
            text += kCopied + QLatin1Char(' ');
        text += QStringLiteral("%1 %2 %3 %4\n").arg(file.size).arg(file.modified).arg(QString::fromLatin1(file.digest), file.name);
    }
    for (const QString &name : staged)
        text += kStaged + QLatin1Char(' ') + name + QLatin1Char('\n');
    // Without a sync, as the files it lists: a torn list leaves files of this build behind as
    // the user's, which the next build refuses to replace, naming them; nothing is lost.
    return KRFileManager::writeFileAtomically(listPath(folder), text.toUtf8(), false);
}

const KRGeneratedFileList::File *KRGeneratedFileList::file(const QString &path) const
{
    for (const File &entry : files) {
        if (entry.name == path)
            return &entry;
    }
    return nullptr;
}

void KRGeneratedFileList::setFile(const File &file)
{
    for (File &entry : files) {
        if (entry.name == file.name) {
            // An existing entry is replaced where it stands, so the order of files is kept.
            entry = file;
            return;
        }
    }
    files.append(file);
}

void KRGeneratedFileList::removeFile(const QString &path)
{
    // Removes every entry with that path.
    files.removeIf([&path](const File &entry) { return entry.name == path; });
}

void KRGeneratedFileList::addStaged(const QString &name)
{
    if (!staged.contains(name))
        staged.append(name);
}

bool KRGeneratedFileList::isStillListedFile(const File &file, const QString &path)
{
    const QFileInfo info(path);
    // A size mismatch fails without reading the file; a matching date is accepted without hashing
    // it.
    if (info.isSymLink() || !info.isFile() || info.size() != file.size)
        return false;
    if (modifiedMSecs(path) == file.modified)
        return true;
    // An entry without a digest (earlier lists) cannot be confirmed by its content.
    return !file.digest.isEmpty() && digestOfFile(path) == file.digest;
}

bool KRGeneratedFileList::isListablePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QStringList names = path.split(QLatin1Char('/'));
    // Every component must pass isPlainFileName: for "css/a.css" both "css" and "a.css".
    return std::all_of(names.cbegin(), names.cend(), [](const QString &name) { return KRWebFolder::isPlainFileName(name); });
}

bool KRGeneratedFileList::isBuildOutput(const QString &folder, const QString &path) const
{
    if (!isListablePath(path))
        return false;
    const QStringList names = path.split(QLatin1Char('/'));
    QString reached = folder;
    // Each folder on the way must be a real directory and no link; for "css/x/a.css" that means
    // folder/css and then folder/css/x.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        reached += QLatin1Char('/') + names.at(i);
        const QFileInfo step(reached);
        if (step.isSymLink() || !step.isDir())
            return false;
    }
    const QString full = folder + QLatin1Char('/') + path;
    // A listed path is settled by the list alone, never by marks.
    if (const File *entry = file(path))
        return isStillListedFile(*entry, full);
    // In the current format an unlisted file is the user's.
    if (!earlierFormat)
        return false;
    const QFileInfo info(full);
    if (info.isSymLink() || !info.isFile())
        return false;
    const bool staged = isStaged(names.first());
    // Under the earlier rules an unlisted file at the top of the folder is the build's only when
    // it stands under a staged name.
    if (!staged && names.size() < 2)
        return false;
    const QString mark = QString::fromLatin1(staged ? KRProjectResource::StagedFileMark : KRProjectResource::GeneratedFileMark);
    // The mark counts only when its value is exactly "true".
    return KRFileManager::extendedAttributeOfItemAtPath(full, mark) == QLatin1String("true");
}

KRGeneratedFileList::Occupant KRGeneratedFileList::occupant(const QString &folder, const QString &path) const
{
    struct stat status{};
    // lstat does not follow a link; a failed lstat is taken as nothing standing there.
    if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + path).constData(), &status) != 0)
        return Occupant::Nothing;
    if (S_ISDIR(status.st_mode))
        return Occupant::UsersFolder;
    // Symbolic links, second names of a file (link count above 1) and anything that is not a
    // regular file are all Link, which a build replaces rather than writes through.
    if (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode) || status.st_nlink > 1)
        return Occupant::Link;
    return isBuildOutput(folder, path) ? Occupant::BuildOutput : Occupant::UsersFile;
}

QByteArray KRGeneratedFileList::digest(std::initializer_list<QByteArrayView> parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArrayView part : parts)
        hash.addData(part);
    // The result is lower-case hex, the form isDigest accepts.
    return hash.result().toHex();
}

QByteArray KRGeneratedFileList::digestOfFile(const QString &path)
{
    const KRResult<QByteArray> bytes = KRFileManager::readPackageFile(path);
    // An unreadable file gives an empty digest, which never equals a listed 64-digit one.
    if (!bytes)
        return {};
    return digest({bytes.value()});
}

qint64 KRGeneratedFileList::modifiedMSecs(const QString &path)
{
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // Sub-millisecond parts are cut off: 1000 s plus 999999999 ns gives 1000999.
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}
