#include "QuorlSessionScanner.h"

#include "QuorlSessionWatcher.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Stands for a date that cannot be read; sorts before every real one.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime modifiedAt(int directory, const char* name)
{
    struct stat status {};
    if (::fstatat(directory, name, &status, 0) != 0)
        return distantPast();
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

bool isRecent(const QuorlSession& session, const QDateTime& now)
{
    // An end time in the future counts as recent.
    return session.isActive
        || (session.endedAt && session.endedAt->msecsTo(now) / 1000.0 < QuorlSessionWatcher::recentWindow);
}

} // namespace

QuorlSessionScanner::QuorlSessionScanner(QString sessionsDirectory)
    : m_sessionsDirectory(std::move(sessionsDirectory))
{
}

std::optional<QList<QuorlSession>> QuorlSessionScanner::scan(const QDateTime& now)
{
    const std::optional<QList<Entry>> entries = newestEntries();
    if (!entries) {
        m_parsed.clear();
        return std::nullopt;
    }
    QHash<QString, ParsedMeta> seen;
    QList<QuorlSession> kept;
    for (const Entry& entry : *entries) {
        const std::optional<QuorlSessionMeta> parsed = meta(entry.name, seen);
        if (!parsed)
            continue;
        const QuorlSession session{entry.name,        parsed->title,    parsed->workingDirectory,
                                   parsed->isActive,  parsed->costUsd,  parsed->startedAt.value_or(entry.modified),
                                   parsed->endedAt};
        if (isRecent(session, now))
            kept.append(session);
    }
    // Only the files of this scan's folders are remembered.
    m_parsed = std::move(seen);

    std::stable_sort(kept.begin(), kept.end(), [](const QuorlSession& a, const QuorlSession& b) {
        if (a.isActive != b.isActive)
            return a.isActive;
        return a.startedAt > b.startedAt;
    });
    if (kept.size() > QuorlSessionWatcher::maxSessions)
        kept.resize(QuorlSessionWatcher::maxSessions);
    return kept;
}

// The entries that are not hidden, newest first, at most the number read per poll; entries of the
// same date in the order of their names.
std::optional<QList<QuorlSessionScanner::Entry>> QuorlSessionScanner::newestEntries() const
{
    DIR* directory = ::opendir(QFile::encodeName(m_sessionsDirectory).constData());
    if (!directory)
        return std::nullopt;
    QList<Entry> entries;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        entries.append({QFile::decodeName(entry->d_name), modifiedAt(::dirfd(directory), entry->d_name)});
    }
    ::closedir(directory);

    const qsizetype count = qMin<qsizetype>(entries.size(), QuorlSessionWatcher::maxFoldersRead);
    std::partial_sort(entries.begin(), entries.begin() + count, entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
    });
    entries.resize(count);
    return entries;
}

// The parsed "meta.json" of the folder `name`, read again only when the file changed. A file that
// is not a regular one, or is too large, counts as unreadable.
std::optional<QuorlSessionMeta> QuorlSessionScanner::meta(const QString& name, QHash<QString, ParsedMeta>& seen)
{
    const QString path = m_sessionsDirectory + name + QStringLiteral("/meta.json");
    const std::optional<RegularFile::Stamp> stamp = RegularFile::stamp(path);
    if (!stamp)
        return std::nullopt;
    const auto known = m_parsed.constFind(name);
    if (known != m_parsed.constEnd() && known->stamp == *stamp) {
        seen.insert(name, *known);
        return known->meta;
    }
    const std::optional<RegularFile::Content> content = RegularFile::read(path, maxMetaBytes);
    if (!content)
        return std::nullopt;
    const ParsedMeta parsed{content->stamp, QuorlSessionMeta::parse(content->bytes)};
    seen.insert(name, parsed);
    return parsed.meta;
}
