#pragma once

#include "QuorlSession.h"
#include "QuorlSessionMeta.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The work of one poll of the session folder, done away from the GUI thread: list the folder,
// keep the most recently modified entries, read their "meta.json", keep the sessions worth
// showing and sort them. A "meta.json" whose size and modification time did not change since the
// last scan is not read again. One scanner runs one scan at a time.
class QuorlSessionScanner {
public:
    // A larger "meta.json" counts as unreadable.
    static constexpr qint64 maxMetaBytes = 1024 * 1024;

    // `sessionsDirectory` ends with a slash.
    explicit QuorlSessionScanner(QString sessionsDirectory);

    // The sessions to show at `now`, in display order; nothing when the folder cannot be listed.
    std::optional<QList<QuorlSession>> scan(const QDateTime& now);

private:
    struct Entry {
        QString name;
        QDateTime modified;
    };
    struct ParsedMeta {
        RegularFile::Stamp stamp;
        std::optional<QuorlSessionMeta> meta;
    };

    std::optional<QList<Entry>> newestEntries() const;
    std::optional<QuorlSessionMeta> meta(const QString& name, QHash<QString, ParsedMeta>& seen);

    QString m_sessionsDirectory;
    QHash<QString, ParsedMeta> m_parsed;
};
