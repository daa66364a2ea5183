#include "QuorlSessionWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kSessionsSubpath = QStringLiteral(".quorl/logs/session");

// Stands for a date that cannot be read; sorts before every real one.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QString stringMember(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

QJsonObject objectMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

double numberMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : 0.0;
}

} // namespace

QuorlSessionWatcher::QuorlSessionWatcher(QObject* parent)
    : QuorlSessionWatcher(QDir::homePath(), [] { return QDateTime::currentDateTimeUtc(); }, parent)
{
}

QuorlSessionWatcher::QuorlSessionWatcher(const QString& homeDirectory, std::function<QDateTime()> now,
                                         QObject* parent)
    : QObject(parent)
    , m_sessionsDirectory(QDir(homeDirectory).filePath(kSessionsSubpath) + QLatin1Char('/'))
    , m_now(std::move(now))
{
}

QVariantList QuorlSessionWatcher::sessionsForQml() const
{
    QVariantList list;
    list.reserve(m_sessions.size());
    for (const QuorlSession& session : m_sessions)
        list.append(QVariant::fromValue(session));
    return list;
}

void QuorlSessionWatcher::start()
{
    if (m_timer)
        return;
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(pollIntervalMs);
    // Qt timers also fire while a menu is open or a view is being scrolled.
    connect(m_timer, &QTimer::timeout, this, [self = QPointer(this)] {
        if (self)
            self->refresh();
    });
    m_timer->start();
}

void QuorlSessionWatcher::refresh()
{
    // A folder that is missing, not a folder or cannot be listed empties the list once.
    const QFileInfo folder(m_sessionsDirectory);
    if (!folder.isDir() || !folder.isReadable() || !folder.isExecutable()) {
        if (!m_sessions.isEmpty()) {
            m_sessions.clear();
            emit sessionsChanged();
        }
        return;
    }
    // Hidden entries are left out, as QDir::Hidden is not asked for.
    const QFileInfoList entries = QDir(m_sessionsDirectory)
                                      .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);

    struct Entry {
        QString path;
        QDateTime modified;
    };
    QList<Entry> dated;
    dated.reserve(entries.size());
    for (const QFileInfo& info : entries) {
        const QDateTime modified = info.lastModified();
        dated.append({info.absoluteFilePath(), modified.isValid() ? modified : distantPast()});
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    if (dated.size() > maxFoldersRead)
        dated.resize(maxFoldersRead);

    const QDateTime now = m_now();
    QList<QuorlSession> kept;
    for (const Entry& entry : dated) {
        std::optional<QuorlSession> session = parseSession(entry.path);
        if (!session)
            continue;
        // An end time in the future counts as recent.
        if (session->isActive
            || (session->endedAt && session->endedAt->msecsTo(now) / 1000.0 < recentWindow))
            kept.append(std::move(*session));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const QuorlSession& a, const QuorlSession& b) {
        if (a.isActive != b.isActive)
            return a.isActive;
        return a.startedAt > b.startedAt;
    });
    if (kept.size() > maxSessions)
        kept.resize(maxSessions);

    if (kept != m_sessions) {
        m_sessions = std::move(kept);
        emit sessionsChanged();
    }
}

std::optional<QuorlSession> QuorlSessionWatcher::parseSession(const QString& folderPath) const
{
    // A plain file in place of a folder has no "meta.json" below it, so it is skipped here.
    QFile file(QDir(folderPath).filePath(QStringLiteral("meta.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject meta = document.object();
    const QJsonObject environment = objectMember(meta, QStringLiteral("environment"));
    const QJsonObject stats = objectMember(meta, QStringLiteral("stats"));

    QuorlSession session;
    session.id = QFileInfo(folderPath).fileName();
    session.title = stringMember(meta, QStringLiteral("title"), QStringLiteral("Quorl session"));
    session.workingDirectory = stringMember(environment, QStringLiteral("working_directory"), QString());

    const QJsonValue start = meta.value(QStringLiteral("start_time"));
    std::optional<QDateTime> startedAt = start.isString() ? parseDate(start.toString()) : std::nullopt;
    session.startedAt = startedAt ? *startedAt : modificationDate(folderPath);

    const double promptTokens = numberMember(stats, QStringLiteral("session_prompt_tokens"));
    const double completionTokens = numberMember(stats, QStringLiteral("session_completion_tokens"));
    const double inputPrice = numberMember(stats, QStringLiteral("input_price_per_million"));
    const double outputPrice = numberMember(stats, QStringLiteral("output_price_per_million"));
    session.costUsd = (promptTokens * inputPrice + completionTokens * outputPrice) / 1000000.0;

    const QJsonValue end = meta.value(QStringLiteral("end_time"));
    session.isActive = !end.isString();
    if (end.isString())
        session.endedAt = parseDate(end.toString());
    return session;
}

QDateTime QuorlSessionWatcher::modificationDate(const QString& path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified : distantPast();
}

std::optional<QDateTime> QuorlSessionWatcher::parseDate(const QString& text)
{
    // Full date, "T", hh:mm:ss, an optional fraction, and "Z" or a ±hh:mm offset.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int msecs = 0;
    if (match.hasCaptured(7)) {
        // Milliseconds are kept; further digits are cut.
        const QString fraction = (match.captured(7) + QStringLiteral("00")).left(3);
        msecs = fraction.toInt();
    }
    const QTime time(number(4), number(5), number(6), msecs);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}
