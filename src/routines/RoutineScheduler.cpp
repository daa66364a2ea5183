#include "RoutineScheduler.h"

#include "RoutineStore.h"

#include "chat/WorkerChatClient.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/WhiteSpace.h"

#include <QPointer>

namespace {

const QString kNotificationIdentifierPrefix = QStringLiteral("quorlfennet.routine.");
const QString kFinishedTitle = QStringLiteral("Routine finished: ");
const QString kFailedTitle = QStringLiteral("Routine failed: ");
const QString kRunFailedPrefix = QStringLiteral("Run failed: ");

QString upperCaseText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

}

RoutineScheduler::RoutineScheduler(RoutineStore& store, Neighbours neighbours, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_neighbours(std::move(neighbours))
{
    if (m_neighbours.chatEndpoint.isEmpty())
        m_neighbours.chatEndpoint = WorkerChatClient::defaultEndpoint();
    if (!m_neighbours.now)
        m_neighbours.now = [] { return QDateTime::currentDateTimeUtc(); };
}

QStringList RoutineScheduler::runningRoutineIDList() const
{
    QStringList ids;
    for (const QUuid& id : m_runningRoutineIDs)
        ids.append(upperCaseText(id));
    ids.sort();
    return ids;
}

QDateTime RoutineScheduler::currentTime() const
{
    return m_neighbours.now();
}

void RoutineScheduler::start()
{
    if (m_tickTimer)
        return;
    m_tickTimer = std::make_unique<QTimer>();
    // A coarse timer may move a firing by 5 % of the interval, 1.5 s of 30 s: within the 5 s
    // tolerance. A Qt timer also fires while a menu is open (the nested event loop serves it),
    // where the default run-loop mode would hold it back until the menu closes.
    m_tickTimer->setTimerType(Qt::CoarseTimer);
    m_tickTimer->setInterval(m_neighbours.tickInterval);
    connect(m_tickTimer.get(), &QTimer::timeout, this, [self = QPointer(this)] {
        // The firing only queues the tick, as a task of its own on the main thread.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->tick(self->currentTime());
            },
            Qt::QueuedConnection);
    });
    m_tickTimer->start();
}

void RoutineScheduler::tick(const QDateTime& now)
{
    const QList<Routine> routines = m_store.routines();
    for (const Routine& routine : routines) {
        if (!routine.isEnabled || m_runningRoutineIDs.contains(routine.id))
            continue;
        if (routine.lastRunAt) {
            const double elapsedSeconds = routine.lastRunAt->msecsTo(now) / 1000.0;
            if (elapsedSeconds < double(routine.intervalMinutes) * 60.0)
                continue;
        }
        run(routine);
    }
}

void RoutineScheduler::run(const Routine& routine)
{
    if (m_runningRoutineIDs.contains(routine.id))
        return;
    m_runningRoutineIDs.insert(routine.id);
    emit runningRoutineIDsChanged();
    performRun(routine);
}

void RoutineScheduler::run(const QString& id)
{
    const std::optional<QUuid> uuid = RoutineStore::idFromText(id);
    if (!uuid)
        return;
    for (const Routine& routine : m_store.routines()) {
        if (routine.id == *uuid) {
            run(routine);
            return;
        }
    }
}

QCoro::Task<> RoutineScheduler::performRun(Routine routine)
{
    // `routine` is a copy: later changes to the stored routine do not reach this run.
    QPointer<RoutineScheduler> self(this);
    const ChatHistory history{ChatTurn{QStringLiteral("user"), routine.prompt}};
    WorkerChatClient client(m_neighbours.http, m_neighbours.chatEndpoint, runRequestTimeout);
    const std::chrono::milliseconds replayPause = m_neighbours.replayPause;
    const auto ignoreDelta = [](const QString&) {};

    if (!WorkerChatReplay::isReplayForced(m_neighbours.defaults)) {
        const WorkerChatClient::Result streamed = co_await client.streamReply(history, std::nullopt, ignoreDelta);
        if (!self)
            co_return;
        if (streamed) {
            finishRun(routine, streamed.value(), true);
            co_return;
        }
        if (!streamed.error().isConnectionFailed()) {
            finishRun(routine, kRunFailedPrefix + streamed.error().description(), false);
            co_return;
        }
        // The worker is not running: the demonstration reply stands in, and any text that had
        // arrived is dropped.
    }

    // Only stored: its open-application token is not acted upon.
    const auto replayed = co_await WorkerChatReplay::streamCannedReply(ignoreDelta, {}, replayPause);
    if (!self)
        co_return;
    if (replayed)
        finishRun(routine, replayed.value(), true);
    else
        finishRun(routine, kRunFailedPrefix + QString::fromUtf8(replayed.error().description()), false);
}

void RoutineScheduler::finishRun(const Routine& routine, const QString& artifact, bool succeeded)
{
    m_runningRoutineIDs.remove(routine.id);
    emit runningRoutineIDsChanged();
    // Records nothing when the routine was deleted during the run; the notification still goes.
    m_store.recordRun(routine.id, artifact, currentTime());
    const QString title = (succeeded ? kFinishedTitle : kFailedTitle) + routine.name;
    postNotification(title, firstLine(artifact));
}

QString RoutineScheduler::firstLine(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QStringView trimmed = trimmedHorizontally(piece);
        if (!trimmed.isEmpty())
            return trimmed.toString();
    }
    return emptyArtifactBody;
}

QCoro::Task<> RoutineScheduler::postNotification(QString title, QString body)
{
    NotificationRequest request{
        kNotificationIdentifierPrefix + upperCaseText(QUuid::createUuid()), std::move(title), std::move(body),
        true};
    // The service outlives the scheduler; nothing of the scheduler is used after a wait.
    NotificationCenter& center = m_neighbours.notifications;

    if (!m_hasRequestedNotificationAuthorization) {
        m_hasRequestedNotificationAuthorization = true;
        // The request is added whatever the answer.
        co_await center.requestAuthorization();
    }
    const Expected<Done, QString> added = co_await center.add(std::move(request));
    if (!added)
        Log::line(failureLogPrefix + added.error());
}
