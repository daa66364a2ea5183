#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The desktop entries of the application folders, indexed by file name and by untranslated Name,
// so that a lookup, hit or miss, costs a few hash probes and one status call per folder. A folder
// is read again only when its modification time changed, as it does when an entry is added,
// removed or replaced. Entry files are read only when they are regular files, without blocking,
// and only up to a bounded size.
class ApplicationIndex {
public:
    // A larger entry file is not read.
    static constexpr qint64 maxEntryBytes = 1024 * 1024;

    explicit ApplicationIndex(QStringList folders);

    const QStringList& folders() const { return m_folderPaths; }

    // Folder by folder in order, the item "`name`.desktop" or else the first entry, by file name,
    // whose untranslated Name is `name`. `name` is already known to stay inside a folder.
    std::optional<QString> find(const QString& name);

private:
    struct Folder {
        QString path;
        bool indexed = false;
        // Nothing while the folder cannot be read.
        std::optional<qint64> modifiedNs;
        // The file names ending in ".desktop" of existing items of any kind.
        QSet<QString> fileNames;
        // Untranslated Name to the entry's path.
        QHash<QString, QString> byName;
    };

    static void refreshIfChanged(Folder& folder);
    static void index(Folder& folder);

    QStringList m_folderPaths;
    QList<Folder> m_folders;
};
