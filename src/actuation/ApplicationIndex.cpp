/*
 * Finds the desktop entry for an application name in an ordered list of folders, by file name or
 * by the untranslated Name. Before it searches a folder, find() calls refreshIfChanged(), which
 * compares the folder's modification time with the one recorded when the folder was last indexed.
 * A folder is therefore listed again only when that time differs or the folder was never indexed.
 * index() lists the folder's ".desktop" items in name order and records each existing one by file
 * name. It reads the regular, non-hidden ones to map their Name to their path.
 */
#include "ApplicationIndex.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

std::optional<qint64> modifiedNs(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Time in nanoseconds, with stat following symlinks; for example, 5 s and 7 ns give
    // 5000000007.
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Undoes the escapes \s, \n, \t, \r and \\. Any other escape, and a backslash at the very end, is
// kept as written, so "A\sB\q" becomes "A B\q".
QString unescapedDesktopValue(QStringView raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != u'\\' || i + 1 == raw.size()) {
            value.append(c);
            continue;
        }
        switch (raw.at(++i).unicode()) {
        case u's': value.append(u' '); break;
        case u'n': value.append(u'\n'); break;
        case u't': value.append(u'\t'); break;
        case u'r': value.append(u'\r'); break;
        case u'\\': value.append(u'\\'); break;
        default: value.append(u'\\').append(raw.at(i)); break;
        }
    }
    return value;
}

// The untranslated Name of the [Desktop Entry] group, as the desktop shows it.
std::optional<QString> untranslatedName(const QByteArray& entry)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : entry.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // A group header after the main group ends the search, so a Name in a later group never
        // counts.
        if (line.startsWith(u'[')) {
            if (inMainGroup)
                return std::nullopt;
            inMainGroup = line == QLatin1StringView("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Only the exact key "Name" matches, so localized keys such as "Name[de]" are skipped, and
        // the first Name line wins.
        if (equals < 0 || QStringView(line).left(equals).trimmed() != QLatin1StringView("Name"))
            continue;
        return unescapedDesktopValue(QStringView(line).mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

struct Listed {
    QString name;
    bool exists = false;
    bool isFile = false;
};

// The folder's items whose names end in ".desktop", in the order of their names.
std::optional<QList<Listed>> desktopItems(const QString& folder)
{
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return std::nullopt;
    QList<Listed> items;
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(QLatin1StringView(".desktop")))
            continue;
        struct stat status {};
        // With flag 0, fstatat follows symlinks. A dangling link does not exist, and a link to a
        // regular file counts as a file.
        const bool exists = ::fstatat(::dirfd(directory), entry->d_name, &status, 0) == 0;
        items.append({name, exists, exists && S_ISREG(status.st_mode)});
    }
    ::closedir(directory);
    // readdir gives no fixed order; sorting by name makes "first entry wins" the same on every
    // listing.
    std::sort(items.begin(), items.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return items;
}

} // namespace

// Every folder starts unindexed, so the first find() lists each one it reaches.
ApplicationIndex::ApplicationIndex(QStringList folders) : m_folderPaths(std::move(folders))
{
    for (const QString& path : m_folderPaths) {
        Folder folder;
        folder.path = path;
        m_folders.append(std::move(folder));
    }
}

std::optional<QString> ApplicationIndex::find(const QString& name)
{
    const QString fileName = name + QLatin1StringView(".desktop");
    // Folders are searched in the given order, and an earlier folder wins even when a later one
    // also holds the name. Within a folder, a file-name match is checked before a Name match.
    for (Folder& folder : m_folders) {
        refreshIfChanged(folder);
        if (folder.fileNames.contains(fileName))
            return folder.path + u'/' + fileName;
        if (const auto byName = folder.byName.constFind(name); byName != folder.byName.constEnd())
            return *byName;
    }
    return std::nullopt;
}

void ApplicationIndex::refreshIfChanged(Folder& folder)
{
    // The date is taken before the listing, so that a change made while the folder is read shows
    // at the next lookup.
    const std::optional<qint64> modified = modifiedNs(folder.path);
    // When stat fails both times, nothing equals nothing, so a missing folder is not listed again
    // until it appears.
    if (folder.indexed && modified == folder.modifiedNs)
        return;
    folder.indexed = true;
    folder.modifiedNs = modified;
    index(folder);
}

void ApplicationIndex::index(Folder& folder)
{
    // The maps are cleared before listing, so a folder that cannot be opened yields nothing.
    folder.fileNames.clear();
    folder.byName.clear();
    const std::optional<QList<Listed>> items = desktopItems(folder.path);
    if (!items)
        return;
    const QDir directory(folder.path);
    for (const Listed& item : *items) {
        // Existence alone counts for a name given with its file name.
        if (item.exists)
            folder.fileNames.insert(item.name);
        // Hidden and non-regular items can still be found by file name, but they are never read
        // for a Name.
        if (!item.isFile || item.name.startsWith(u'.'))
            continue;
        const QString path = directory.filePath(item.name);
        const std::optional<RegularFile::Content> entry = RegularFile::read(path, maxEntryBytes);
        if (!entry)
            continue;
        // When several entries share a Name, the first in name order keeps it.
        if (const std::optional<QString> name = untranslatedName(entry->bytes); name && !folder.byName.contains(*name))
            folder.byName.insert(*name, path);
    }
}
