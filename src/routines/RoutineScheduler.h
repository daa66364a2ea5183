#pragma once

#include "Routine.h"

#include "chat/WorkerChatReplay.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

class HttpClient;
class NotificationCenter;
class RoutineStore;
class UserDefaults;

// Runs the store's routines: every enabled routine that is due at each tick, any routine on
// demand. Each run asks the worker once (or takes the demonstration reply), records the outcome
// on the routine and posts one notification. Main thread only.
//
// The system notification centre's delegate has no counterpart here: the desktop's notification
// service shows a notification whether or not the application is in front.
class RoutineScheduler : public QObject {
    Q_OBJECT
    // The ids of the runs in flight, as upper-case text (the store's "id" of a routine).
    Q_PROPERTY(QStringList runningRoutineIDs READ runningRoutineIDList NOTIFY runningRoutineIDsChanged)
    QML_ELEMENT
    QML_UNCREATABLE("The panel manager owns the one scheduler.")
public:
    static constexpr std::chrono::milliseconds defaultTickInterval{30'000};
    static constexpr double runRequestTimeout = 60.0;
    static inline const QString emptyArtifactBody = QStringLiteral("Artifact ready in the panel.");
    static inline const QString failureLogPrefix = QStringLiteral("QuorlFennet routine notification failed: ");

    struct Neighbours {
        // Read for the replay switch.
        UserDefaults& defaults;
        HttpClient& http;
        NotificationCenter& notifications;
        // The worker's fixed endpoint unless a test points elsewhere.
        QUrl chatEndpoint = {};
        std::chrono::milliseconds replayPause = WorkerChatReplay::piecePause;
        std::chrono::milliseconds tickInterval = defaultTickInterval;
        // The current time; the system clock when empty.
        std::function<QDateTime()> now = {};
    };

    RoutineScheduler(RoutineStore& store, Neighbours neighbours, QObject* parent = nullptr);

    // Ids of the routines whose run is in flight.
    const QSet<QUuid>& runningRoutineIDs() const { return m_runningRoutineIDs; }
    QStringList runningRoutineIDList() const;

    // Starts the repeating tick timer unless it exists already; the first tick comes one interval
    // later. The timer is never stopped.
    void start();
    bool isStarted() const { return m_tickTimer != nullptr; }

    // Starts a run of this routine as it is now, unless one with its id is in flight; ignores
    // whether it is enabled or due.
    void run(const Routine& routine);
    // For views: runs the store's routine with this "id" text as it is now; nothing for a text
    // that names none.
    Q_INVOKABLE void run(const QString& id);

    // Starts every run that is due at `now`. Called by the timer; public for tests.
    void tick(const QDateTime& now);

    // The notification body for an outcome: its first line that is not blank, trimmed.
    static QString firstLine(const QString& text);

signals:
    void runningRoutineIDsChanged();

private:
    QCoro::Task<> performRun(Routine routine);
    void finishRun(const Routine& routine, const QString& artifact, bool succeeded);
    QCoro::Task<> postNotification(QString title, QString body);
    QDateTime currentTime() const;

    QSet<QUuid> m_runningRoutineIDs;
    RoutineStore& m_store;
    std::unique_ptr<QTimer> m_tickTimer;
    bool m_hasRequestedNotificationAuthorization = false;
    Neighbours m_neighbours;
};
