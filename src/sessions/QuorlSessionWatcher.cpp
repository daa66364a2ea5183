#include "QuorlSessionWatcher.h"

#include "QuorlSessionScanner.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kSessionsSubpath = QStringLiteral(".quorl/logs/session");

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
    , m_scanner(std::make_shared<QuorlSessionScanner>(m_sessionsDirectory))
{
    connect(&m_scan, &QFutureWatcher<ScanResult>::finished, this, &QuorlSessionWatcher::scanFinished);
}

QuorlSessionWatcher::~QuorlSessionWatcher() = default;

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
    // Qt timers also fire while a menu is open or a view is being scrolled. A poll that is still
    // being read when the next one is due simply takes its place.
    connect(m_timer, &QTimer::timeout, this, [self = QPointer(this)] {
        if (self && !self->m_scanning)
            self->startScan();
    });
    m_timer->start();
}

void QuorlSessionWatcher::refresh()
{
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    startScan();
}

void QuorlSessionWatcher::startScan()
{
    m_scanning = true;
    m_scan.setFuture(QtConcurrent::run([scanner = m_scanner, now = m_now()] { return scanner->scan(now); }));
}

void QuorlSessionWatcher::scanFinished()
{
    m_scanning = false;
    if (m_scanAgain) {
        m_scanAgain = false;
        startScan();
        return;
    }
    publish(m_scan.result());
    emit refreshed();
}

void QuorlSessionWatcher::publish(const ScanResult& result)
{
    // A folder that is missing, not a folder or cannot be listed empties the list once.
    const QList<QuorlSession> sessions = result.value_or(QList<QuorlSession>());
    if (sessions != m_sessions) {
        m_sessions = sessions;
        emit sessionsChanged();
    }
}
