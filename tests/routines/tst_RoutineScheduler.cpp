/*
 * Drives RoutineScheduler through a Fixture that connects it to in-memory defaults, a scripted
 * HTTP client, a fake notification center, a log capture and a clock the test sets. Its
 * RoutineStore starts from an empty list. Each test either calls tick with a chosen time, starts
 * the timer, or calls run directly. It then uses waitUntil to pump the event loop until requests,
 * running ids or posted notifications reach the awaited state. Holding replies or authorization in
 * the fakes freezes a run part-way, so tests can check overlap, repeated starts and deletion
 * during a run. The destructor releases both holds and waits for all runs and notifications to end
 * before the members are torn down.
 */
#include "FakeNotificationCenter.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"
#include "ScriptedHttpClient.h"

#include "chat/WorkerChatReplay.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds, for at most `timeoutMs`. Unlike QTRY_*, which sleeps
// 10 ms between its looks, it serves the 1 ms pauses of the demonstration reply at once.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    // Elapsed time is counted from entry, so the time-out covers the whole wait.
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    // Each 1 ms poll ends the loop as soon as the condition holds or the time-out has passed;
    // nothing else quits this loop.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    // When the condition already holds, no loop runs at all, so a satisfied wait returns without
    // giving pending events a turn.
    if (!done()) {
        poll.start();
        loop.exec();
    }
    // The condition is read once more after the loop, so a time-out reports false unless the
    // condition came true on the last poll.
    return done();
}

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-02T08:00:00Z"), Qt::ISODate);

struct Fixture {
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeNotificationCenter notifications;
    // The scheduler reads this through the clock function passed below, so a test moves the
    // scheduler's notion of now by assigning here, as outcomes does.
    QDateTime clock = kNow;
    LogCapture log;
    // Both are optionals so they can be built in the constructor body after the defaults are
    // seeded. Because they are declared last, the scheduler is destroyed first and then the store,
    // while the fakes they use still exist.
    std::optional<RoutineStore> store;
    std::optional<RoutineScheduler> scheduler;

    explicit Fixture(std::chrono::milliseconds tickInterval = RoutineScheduler::defaultTickInterval)
    {
        // An empty stored list makes the store load no routines instead of adding its seed
        // routine, so each test sees only the routines it adds.
        defaults.setObject(RoutineStore::defaultsKey, QByteArray("[]"));
        store.emplace(defaults);
        // The 1 ms value matches the pause that outcomes counts after each piece of the
        // demonstration reply. The clock function captures this, so a Fixture must stay where it
        // was built.
        scheduler.emplace(*store, RoutineScheduler::Neighbours{
                                      defaults, http, notifications, QUrl(QStringLiteral("http://127.0.0.1:9/chat")),
                                      1ms, tickInterval, [this] { return clock; }});
    }
    // Lets every run and notification end while the fakes they use still exist.
    ~Fixture()
    {
        // Releasing both holds first lets any run a test froze finish; without this, the wait
        // below would time out.
        http.holdReplies(false);
        notifications.holdAuthorization(false);
        const bool idle = waitUntil([this] {
            return scheduler->runningRoutineIDs().isEmpty() && notifications.inFlight == 0;
        });
        // A run left in flight would outlive the fakes destroyed after this body, so the test
        // process stops instead.
        if (!idle)
            qFatal("runs still in flight at the end of a test");
    }

    // Adds a routine and returns it as stored.
    Routine add(const QString& name, qint64 interval, bool enabled, std::optional<QDateTime> lastRunAt = {})
    {
        // New routines are appended, so the last element is the one just added. Its prompt comes
        // from the name, which outcomes compares with the request body.
        store->addRoutine(name, QStringLiteral("prompt of ") + name, interval);
        const QUuid id = store->routines().last().id;
        store->setEnabled(enabled, id);
        // The time becomes lastRunAt, the field the dueRules rows vary; the artifact text plays no
        // part in those rows.
        if (lastRunAt)
            store->recordRun(id, QStringLiteral("earlier"), *lastRunAt);
        // Returns a copy, so later store changes do not show in it; find reads the current state.
        return store->routines().last();
    }
    // The pointer points into the store's current list and is null once the routine is deleted.
    // The tests read it right after each wait, before any further change.
    const Routine* find(const QUuid& id) const
    {
        for (const Routine& routine : store->routines()) {
            if (routine.id == id)
                return &routine;
        }
        return nullptr;
    }
    bool isRunning(const QUuid& id) const { return scheduler->runningRoutineIDs().contains(id); }
};

}

class TestRoutineScheduler : public QObject {
    Q_OBJECT
private slots:
    // A 100 ms tick lets the first scheduled tick and several later ones fit into well under a
    // second.
    void firstTickComesOneIntervalAfterStart()
    {
        Fixture f(100ms);
        const Routine routine = f.add(QStringLiteral("Brief"), 60, true);
        // Holding replies keeps the run in flight, which lets the test see it as running and check
        // that later ticks skip it.
        f.http.holdReplies(true);

        QElapsedTimer sinceStart;
        sinceStart.start();
        f.scheduler->start();
        // Calling start twice must be harmless, and the scheduler reports itself started.
        f.scheduler->start();
        QVERIFY(f.scheduler->isStarted());
        // No tick at start: the first comes one interval later (a coarse timer may be 5 % early, and
        // it is rounded to whole milliseconds, as is the reading).
        QVERIFY(!f.isRunning(routine.id));
        // The enabled routine has never run, so it is due at the first tick; the moment it becomes
        // running marks when that tick came.
        QVERIFY(waitUntil([&] { return f.isRunning(routine.id); }));
        QVERIFY2(sinceStart.elapsed() >= 90, qPrintable(QString::number(sinceStart.elapsed())));

        // A run that outlasts several ticks is not started again.
        QTest::qWait(450);
        QCOMPARE(f.http.requests.size(), 1);
        // Released here so the run ends inside the test rather than in the Fixture destructor.
        f.http.holdReplies(false);
        QVERIFY(waitUntil([&] { return !f.isRunning(routine.id); }));
    }

    void dueRules_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("interval");
        // Seconds before now that the last run finished; none when it never ran.
        QTest::addColumn<std::optional<qint64>>("finishedAgo");
        QTest::addColumn<bool>("due");
        // The rows bear out one rule: an enabled routine is due when it never ran, or when now
        // minus lastRunAt, in seconds, is at least intervalMinutes × 60. For example, 3590 s
        // against 60 × 60 = 3600 is not due, but 3600 is. A last run 1 s ahead gives −1 s, which
        // is below 60 and below 0 but not below −60, so only the negative interval is due.
        // Disabled rows never are.
        QTest::newRow("never ran") << true << qint64(60) << std::optional<qint64>() << true;
        QTest::newRow("disabled, never ran") << false << qint64(60) << std::optional<qint64>() << false;
        QTest::newRow("10 s short of the interval") << true << qint64(60) << std::optional<qint64>(3590) << false;
        QTest::newRow("exactly the interval") << true << qint64(60) << std::optional<qint64>(3600) << true;
        QTest::newRow("interval 0, just ran") << true << qint64(0) << std::optional<qint64>(0) << true;
        QTest::newRow("negative interval") << true << qint64(-5) << std::optional<qint64>(0) << true;
        QTest::newRow("last run in the future") << true << qint64(60) << std::optional<qint64>(-600) << false;
        QTest::newRow("1 s in the future, 1-minute interval") << true << qint64(1) << std::optional<qint64>(-1) << false;
        QTest::newRow("1 s in the future, interval 0") << true << qint64(0) << std::optional<qint64>(-1) << false;
        QTest::newRow("1 s in the future, negative interval") << true << qint64(-1) << std::optional<qint64>(-1) << true;
        QTest::newRow("disabled, long overdue") << false << qint64(1) << std::optional<qint64>(86400) << false;
    }
    void dueRules()
    {
        QFETCH(bool, enabled);
        QFETCH(qint64, interval);
        QFETCH(std::optional<qint64>, finishedAgo);
        QFETCH(bool, due);
        Fixture f;
        std::optional<QDateTime> lastRunAt;
        if (finishedAgo)
            lastRunAt = kNow.addSecs(-*finishedAgo);
        const Routine routine = f.add(QStringLiteral("R"), interval, enabled, lastRunAt);
        // One reply is scripted so that a run started by the tick has something to consume.
        f.http.responses = {ScriptedResponse::replyOf({"ok"})};

        // tick is called directly with kNow, not through the timer, so the result depends only on
        // the row.
        f.scheduler->tick(kNow);
        // Checked at once after tick, which shows that tick marks a due run as running before it
        // returns.
        QCOMPARE(f.isRunning(routine.id), due);
    }

    void oneRunPerRoutineAtATime()
    {
        Fixture f;
        const Routine disabled = f.add(QStringLiteral("Off"), 60, false);
        f.http.holdReplies(true);

        // Counts changes of the running set, which must fire once when the run starts and once
        // when it ends, and never on ignored attempts.
        QSignalSpy runningChanges(f.scheduler.operator->(), &RoutineScheduler::runningRoutineIDsChanged);

        // "Run now" ignores the switch.
        f.scheduler->run(disabled);
        QVERIFY(f.isRunning(disabled.id));
        QCOMPARE(runningChanges.size(), 1);
        // The property exposes ids as upper-case text without braces.
        QCOMPARE(f.scheduler->property("runningRoutineIDs").toStringList(),
                 QStringList{disabled.id.toString(QUuid::WithoutBraces).toUpper()});
        // This second run call and the tick below both meet a routine that is already running, and
        // neither may start another run. The tick would otherwise find it due, since it is now
        // enabled and has never run.
        f.scheduler->run(disabled);
        f.store->setEnabled(true, disabled.id);
        f.scheduler->tick(kNow);
        QVERIFY(waitUntil([&] { return f.http.requests.size() == 1; }));
        // A short extra wait gives any wrongly started second run time to send its request.
        QTest::qWait(20);
        QCOMPARE(f.http.requests.size(), 1);

        // Still one change, because the ignored attempts left the running set as it was.
        QCOMPARE(runningChanges.size(), 1);

        // Once the reply arrives, the run ends by posting one notification, which is what the wait
        // below detects.
        f.http.holdReplies(false);
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 1; }));
        QVERIFY(!f.isRunning(disabled.id));
        QCOMPARE(runningChanges.size(), 2);
        QVERIFY(f.scheduler->property("runningRoutineIDs").toStringList().isEmpty());
    }

    void outcomes_data()
    {
        QTest::addColumn<bool>("replayForced");
        QTest::addColumn<QList<ScriptedResponse>>("responses");
        QTest::addColumn<QString>("artifact");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString demo = WorkerChatReplay::cannedReplyText;
        // The artifact keeps the streamed pieces joined exactly, blanks included. The notification
        // body is the first line that is not blank: the two blank lines are skipped and "  Sunny
        // day " is trimmed to "Sunny day".
        QTest::newRow("reply")
            << false << QList<ScriptedResponse>{ScriptedResponse::replyOf({" \t \n\n  Sunny", " day \nrest"})}
            << QStringLiteral(" \t \n\n  Sunny day \nrest") << QStringLiteral("Routine finished: Brief")
            << QStringLiteral("Sunny day");
        // No text at all stores an empty artifact, and the body falls back to the fixed text that
        // firstLine gives for empty input.
        QTest::newRow("empty reply") << false << QList<ScriptedResponse>{ScriptedResponse::replyOf({})} << QString()
                                     << QStringLiteral("Routine finished: Brief")
                                     << QStringLiteral("Artifact ready in the panel.");
        // An HTTP 500 with two body lines. The artifact joins them with a line feed after the
        // status text, and the body keeps only the first line, under a failure title.
        QTest::newRow("server error")
            << false << QList<ScriptedResponse>{{{}, {true, 500}, {"overloaded", "try later"}, {}}}
            << QStringLiteral("Run failed: Worker error 500: overloaded\ntry later")
            << QStringLiteral("Routine failed: Brief") << QStringLiteral("Run failed: Worker error 500: overloaded");
        // A response that is not HTTP gives one fixed failure text, used for both the artifact and
        // the body.
        QTest::newRow("not HTTP")
            << false << QList<ScriptedResponse>{{{}, {false, 0}, {}, {}}}
            << QStringLiteral("Run failed: Worker returned a non-HTTP response")
            << QStringLiteral("Routine failed: Brief") << QStringLiteral("Run failed: Worker returned a non-HTTP response");
        // A transfer error on a 200 response: the failure text is built from the error's
        // description, not from the status.
        const ScriptedResponse garbled{
            UrlError{UrlErrorCode::badServerResponse, QStringLiteral("Bad answer.")}, {true, 200}, {}, {}};
        QTest::newRow("other transfer failure")
            << false << QList<ScriptedResponse>{garbled} << QStringLiteral("Run failed: Bad answer.")
            << QStringLiteral("Routine failed: Brief") << QStringLiteral("Run failed: Bad answer.");
        // Refused twice: the client's one repeat, then the demonstration reply.
        QTest::newRow("worker unreachable")
            << false << QList<ScriptedResponse>{ScriptedResponse::refused(), ScriptedResponse::refused()} << demo
            << QStringLiteral("Routine finished: Brief") << RoutineScheduler::firstLine(demo);
        // The partial line streams before the failure, yet the run still counts as finished, with
        // the demonstration text as its whole artifact.
        ScriptedResponse lost = ScriptedResponse::events({ScriptedResponse::deltaLine(QStringLiteral("Partial"))});
        lost.failAfterLines = UrlError{UrlErrorCode::networkConnectionLost, QStringLiteral("The network connection was lost.")};
        QTest::newRow("connection lost mid-reply: its text dropped")
            << false << QList<ScriptedResponse>{lost} << demo << QStringLiteral("Routine finished: Brief")
            << RoutineScheduler::firstLine(demo);
        // With the chat mode set to replay, no response is scripted. The demonstration text comes
        // without any request, as the end of outcomes checks.
        QTest::newRow("replay forced") << true << QList<ScriptedResponse>{} << demo
                                       << QStringLiteral("Routine finished: Brief") << RoutineScheduler::firstLine(demo);
    }
    void outcomes()
    {
        QFETCH(bool, replayForced);
        QFETCH(QList<ScriptedResponse>, responses);
        QFETCH(QString, artifact);
        QFETCH(QString, title);
        QFETCH(QString, body);
        Fixture f;
        if (replayForced)
            f.defaults.setObject(QStringLiteral("quorlfennet.chatMode"), QStringLiteral("replay"));
        f.http.responses = responses;
        const Routine routine = f.add(QStringLiteral("Brief"), 60, true);
        // Moving the clock 42 s shows that lastRunAt comes from the clock function, not from kNow.
        f.clock = kNow.addSecs(42);

        // Every scripted response is expected to be used. The unreachable row therefore expects
        // two requests: the first and its one repeat.
        const int expectedRequests = int(responses.size());
        QElapsedTimer elapsed;
        elapsed.start();
        f.scheduler->run(routine);
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 1; }));

        QVERIFY(!f.isRunning(routine.id));
        // Only the demonstration reply is paced, so the minimum time is checked only when it is
        // the expected artifact.
        if (artifact == WorkerChatReplay::cannedReplyText) {
            // One pause (1 ms here) after each of the 156 pieces.
            QVERIFY2(elapsed.elapsed() >= 156, qPrintable(QString::number(elapsed.elapsed())));
        }
        // Failures are recorded too: lastArtifact holds the failure text and lastRunAt the clock
        // time.
        QCOMPARE(f.find(routine.id)->lastArtifact, std::optional(artifact));
        QCOMPARE(f.find(routine.id)->lastRunAt, std::optional(kNow.addSecs(42)));
        const NotificationRequest& posted = f.notifications.added.first();
        QCOMPARE(posted.title, title);
        QCOMPARE(posted.body, body);
        // The identifier is a fixed prefix plus an upper-case id. The next check shows that id is
        // not the routine's own.
        QVERIFY(QRegularExpression(QStringLiteral("^quorlfennet\\.routine\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(posted.identifier).hasMatch());
        QVERIFY(!posted.identifier.contains(routine.id.toString(QUuid::WithoutBraces).toUpper()));

        if (replayForced) {
            QVERIFY(f.http.requests.isEmpty());
            return;
        }
        // The prompt alone, as the one user message, with no screenshot, to the worker's endpoint
        // with the 60 s time-out.
        QCOMPARE(f.http.requests.size(), expectedRequests);
        for (const HttpRequest& request : f.http.requests) {
            QCOMPARE(request.url, QUrl(QStringLiteral("http://127.0.0.1:9/chat")));
            QCOMPARE(request.timeoutSeconds, 60.0);
            // The request body is JSON whose messages array must equal exactly one user message
            // carrying the prompt.
            const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
            QCOMPARE(sent["messages"].toArray(),
                     (QJsonArray{QJsonObject{{"role", "user"}, {"content", routine.prompt}}}));
        }
    }

    void aRunUsesTheRoutineAsItWasWhenItStarted()
    {
        Fixture f;
        f.http.responses = {ScriptedResponse::replyOf({"done"})};
        const Routine routine = f.add(QStringLiteral("Old name"), 60, true);
        // Held so the routine can be deleted while its request is still outstanding.
        f.http.holdReplies(true);
        f.scheduler->run(routine);
        QVERIFY(waitUntil([&] { return f.http.requests.size() == 1; }));

        // Deleted during its run: nothing is recorded, the notification still goes.
        f.store->deleteRoutine(routine.id);
        f.http.holdReplies(false);
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 1; }));
        // The title uses the name the routine had when the run started, even though the routine is
        // gone by the time the run ends.
        QCOMPARE(f.notifications.added.first().title, QStringLiteral("Routine finished: Old name"));
        // Finishing the run does not bring the deleted routine back into the list.
        QVERIFY(f.store->routines().isEmpty());
        QVERIFY(!f.isRunning(routine.id));
    }

    void notificationsAskOnceAndAreAddedWhateverTheAnswer()
    {
        Fixture f;
        f.http.responses = {ScriptedResponse::replyOf({"first"})};
        // A refusal, to show that notifications are added whatever the answer.
        f.notifications.allows = false;
        // The authorization question stays unanswered, so the first run's notification must wait
        // for it.
        f.notifications.holdAuthorization(true);
        const Routine a = f.add(QStringLiteral("A"), 60, true);

        f.scheduler->run(a);
        QVERIFY(waitUntil([&] { return f.notifications.authorizationRequests == 1; }));
        QTest::qWait(20);
        // The first notification is not added while its authorization question is pending.
        QVERIFY(f.notifications.added.isEmpty());

        // Posted while the first answer is awaited: added at once, with no second request.
        f.http.responses = {ScriptedResponse::replyOf({"second"})};
        // The first run already got its reply, so this second run of the same routine is not an
        // overlap and is started.
        f.scheduler->run(f.store->routines().first());
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 1; }));
        QCOMPARE(f.notifications.added.first().body, QStringLiteral("second"));

        // Answering releases the waiting first notification, even though the answer is a refusal.
        f.notifications.holdAuthorization(false);
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 2; }));
        QCOMPARE(f.notifications.added.last().body, QStringLiteral("first"));
        QCOMPARE(f.notifications.authorizationRequests, 1);
        // Neither the refusal nor the wait is logged.
        QVERIFY(f.log.lines.isEmpty());
    }

    void twoDueRoutinesRunSideBySide()
    {
        Fixture f;
        f.http.responses = {ScriptedResponse::replyOf({"one"}), ScriptedResponse::replyOf({"two"})};
        const Routine a = f.add(QStringLiteral("A"), 60, true);
        const Routine b = f.add(QStringLiteral("B"), 60, true);
        // One add is set to fail. Its message contains percent markers, so the log line can be
        // compared with the raw text.
        f.notifications.failures = {QStringLiteral("%s%n no server")};

        f.scheduler->tick(kNow);
        QVERIFY(f.isRunning(a.id) && f.isRunning(b.id));
        // Which of the two adds fails is not fixed, so the wait counts log lines and added
        // notifications together.
        QVERIFY(waitUntil([&] { return f.log.lines.size() + f.notifications.added.size() == 2; }));

        // The failed add is logged as plain text; the other arrives.
        QCOMPARE(f.log.lines, QStringList{QStringLiteral("QuorlFennet routine notification failed: %s%n no server")});
        QCOMPARE(f.notifications.added.size(), 1);
        // A failed notification does not undo the run: both routines still get an artifact.
        QVERIFY(f.find(a.id)->lastArtifact && f.find(b.id)->lastArtifact);
    }

    void twoNotificationsHaveDistinctIdentifiers()
    {
        Fixture f;
        // Two responses, one per routine, since the tick starts both runs at once.
        f.http.responses = {ScriptedResponse::replyOf({"one"}), ScriptedResponse::replyOf({"two"})};
        f.add(QStringLiteral("A"), 60, true);
        f.add(QStringLiteral("B"), 60, true);
        f.scheduler->tick(kNow);
        QVERIFY(waitUntil([&] { return f.notifications.added.size() == 2; }));
        QVERIFY(f.notifications.added.at(0).identifier != f.notifications.added.at(1).identifier);
    }

    void firstLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Empty input, and input holding only white space (including no-break and ideographic
        // spaces), give the fixed fallback text.
        QTest::newRow("empty") << QString() << QStringLiteral("Artifact ready in the panel.");
        QTest::newRow("only blanks and line feeds")
            << QStringLiteral(" \n\t\n\u00A0\u3000\n") << QStringLiteral("Artifact ready in the panel.");
        // Lines are split on line feeds. Blank lines are skipped, and the first other line is
        // trimmed at both ends.
        QTest::newRow("blank first line") << QStringLiteral(" \t \n  Next line\t\nthird") << QStringLiteral("Next line");
        QTest::newRow("inner spaces kept") << QStringLiteral("\u2003a  b\u00A0") << QStringLiteral("a  b");
        // A carriage return is not white space of the space class.
        QTest::newRow("carriage return kept") << QStringLiteral("\r\nabc") << QStringLiteral("\r");
        const QString longLine(500, QLatin1Char('x'));
        // A long first line is returned whole, without being cut.
        QTest::newRow("no length limit") << longLine + QStringLiteral("\nrest") << longLine;
    }
    void firstLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(RoutineScheduler::firstLine(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestRoutineScheduler)
#include "tst_RoutineScheduler.moc"
