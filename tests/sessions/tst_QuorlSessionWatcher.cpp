/*
 * Tests the session watcher against a temporary home folder. Each test writes session subfolders
 * holding meta.json, dates them with utimes, then runs one poll through the Home helper, which
 * waits for refreshed before it reads sessions(). The watcher takes the test's clock, so the
 * current time for the ended-session window comes from Home::now, while folder and meta dates are
 * offsets from the fixed instant kNow. The cases cover meta and date parsing, ordering and caps on
 * the list, and sessionsChanged firing only on a real difference. They also cover folders that
 * vanish or hold files that are not plain, and the polling timer.
 */
#include "sessions/QuorlSessionWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Fixed UTC instant, so no expectation depends on the wall clock; every folder date and meta time
// below is an offset from it.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

QString iso(const QDateTime& date)
{
    // Converting to UTC first makes the ISO text end in Z, a form parseDate accepts (see the "Z"
    // row of parsesDates).
    return date.toUTC().toString(Qt::ISODate);
}

// A home folder with a session folder below it, and a clock the test moves.
struct Home {
    QTemporaryDir home;
    QDateTime now = kNow;
    // Members initialise in declaration order, so home and now exist before the watcher reads
    // home.path() and captures this; assigning now later moves the watcher's clock without
    // touching any file.
    QuorlSessionWatcher watcher{home.path(), [this] { return now; }};

    // Same relative path the default watcher uses under the real home, minus the trailing slash.
    QString sessionsPath() const { return home.filePath(QStringLiteral(".quorl/logs/session")); }

    // One poll, waited for.
    void refresh()
    {
        // The spy is attached before refresh() because the read can finish on another thread, and
        // wait() must spin the event loop for the result to be delivered at all.
        QSignalSpy done(&watcher, &QuorlSessionWatcher::refreshed);
        watcher.refresh();
        // A failing QVERIFY here only returns from this helper; the test is still marked failed.
        QVERIFY(done.wait(10000));
    }

    // Writes `name`/meta.json and dates the folder `modifiedSecondsAgo` before kNow.
    void writeSession(const QString& name, const QByteArray& meta, int modifiedSecondsAgo = 0)
    {
        const QString folder = sessionsPath() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/meta.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(meta);
        file.close();
        // The folder is dated after meta.json is written, because creating the file updates the
        // folder's modification time; the watcher uses that folder date as the fallback start time
        // and to choose the newest folders.
        setModified(folder, kNow.addSecs(-modifiedSecondsAgo));
    }

    static void setModified(const QString& path, const QDateTime& date)
    {
        // Whole seconds only; access and modification time are set to the same value.
        const timeval tv{date.toSecsSinceEpoch(), 0};
        const timeval times[2] = {tv, tv};
        QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // Ids in the order the watcher publishes them.
    QStringList ids() const
    {
        QStringList list;
        for (const QuorlSession& session : watcher.sessions())
            list.append(session.id);
        return list;
    }
};

// No end_time, so the watcher treats the session as running.
QByteArray running(const QDateTime& start)
{
    return QStringLiteral(R"({"start_time": "%1"})").arg(iso(start)).toUtf8();
}

QByteArray ended(const QDateTime& start, const QDateTime& end)
{
    return QStringLiteral(R"({"start_time": "%1", "end_time": "%2"})").arg(iso(start), iso(end)).toUtf8();
}

} // namespace

// Each slot builds its own Home, so no state is shared between test functions.
class TestQuorlSessionWatcher : public QObject {
    Q_OBJECT

private slots:
    void watchesTheSessionFolderInHome()
    {
        // Default construction uses the real home folder, and the reported path keeps a trailing
        // slash.
        QuorlSessionWatcher watcher;
        QCOMPARE(watcher.sessionsDirectory(), QDir::homePath() + QStringLiteral("/.quorl/logs/session/"));
        QVERIFY(watcher.sessions().isEmpty());
    }

    // listed false means no session is published at all; an invalid startedAt means the expected
    // start is the folder date.
    void parsesMeta_data()
    {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<bool>("isActive");
        QTest::addColumn<double>("costUsd");
        // Invalid: the folder's modification date.
        QTest::addColumn<QDateTime>("startedAt");
        QTest::addColumn<QDateTime>("endedAt");

        const QDateTime start = kNow.addSecs(-3600);
        const QDateTime end = kNow.addSecs(-60);
        // Cost: 1,000,000 prompt tokens at 3 per million is 3, plus 500,000 completion tokens at
        // 15 per million is 7.5, giving 10.5. The end_time makes the session inactive, and the
        // unknown "other" member is ignored.
        QTest::newRow("all members")
            << QStringLiteral(R"({"title": "Fix the build", "start_time": "%1", "end_time": "%2",
                "environment": {"working_directory": "/home/me/dev/shop"},
                "stats": {"session_prompt_tokens": 1000000, "session_completion_tokens": 500000,
                          "input_price_per_million": 3, "output_price_per_million": 15},
                "other": [1, 2]})")
                   .arg(iso(start), iso(end))
                   .toUtf8()
            << true << "Fix the build" << "/home/me/dev/shop" << false << 10.5 << start << end;
        // Token counts need not be whole: 1500.5 × 2.5 / 1e6 ≈ 0.00375. There is no title, so the
        // default title is used, and there is no start, so the folder date is used.
        QTest::newRow("fractional numbers")
            << QByteArray(R"({"stats": {"session_prompt_tokens": 1500.5, "input_price_per_million": 2.5}})")
            << true << "Quorl session" << "" << true << 1500.5 * 2.5 / 1e6 << QDateTime() << QDateTime();
        // An empty object is still a session: default title, running, zero cost.
        QTest::newRow("empty object")
            << QByteArray("{}") << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // A member of the wrong type counts as absent. A string token count gives no cost, so the
        // whole cost is 0 even though a price is set.
        QTest::newRow("members of other types")
            << QByteArray(R"({"title": 5, "start_time": 1700000000, "environment": "/tmp",
                "stats": {"session_prompt_tokens": "1000000", "input_price_per_million": 3,
                          "session_completion_tokens": null, "output_price_per_million": 15}})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // A null member behaves like a missing one; a null end_time keeps the session running.
        QTest::newRow("null members")
            << QByteArray(R"({"title": null, "end_time": null, "environment": {"working_directory": null}})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // 1e308 × 1e308 overflows: +inf from the prompt side, -inf from the completion side.
        QTest::newRow("cost not a number")
            << QByteArray(R"({"stats": {"session_prompt_tokens": 1e308, "input_price_per_million": 1e308,
                "session_completion_tokens": -1e308, "output_price_per_million": 1e308}})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // A single infinite side is also published as 0.
        QTest::newRow("infinite cost")
            << QByteArray(R"({"stats": {"session_prompt_tokens": 1e308, "input_price_per_million": 1e308}})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // stats must be an object; an array contributes nothing.
        QTest::newRow("stats not an object")
            << QByteArray(R"({"stats": [1000000, 3]})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // An unreadable start falls back to the folder date and the session stays listed.
        QTest::newRow("unparsable start time")
            << QByteArray(R"({"start_time": "last Tuesday"})")
            << true << "Quorl session" << "" << true << 0.0 << QDateTime() << QDateTime();
        // Unlike a bad start, an unreadable end drops the session rather than showing it as
        // running.
        QTest::newRow("unparsable end time ends the session unlisted")
            << QByteArray(R"({"end_time": "soon"})") << false << "" << "" << false << 0.0 << QDateTime()
            << QDateTime();
        // The top level must be an object.
        QTest::newRow("array") << QByteArray(R"([{"title": "x"}])") << false << "" << "" << false << 0.0
                               << QDateTime() << QDateTime();
        // Truncated JSON.
        QTest::newRow("bad JSON") << QByteArray(R"({"title": "x")") << false << "" << "" << false << 0.0
                                  << QDateTime() << QDateTime();
        // Zero bytes.
        QTest::newRow("empty file") << QByteArray() << false << "" << "" << false << 0.0 << QDateTime()
                                    << QDateTime();
    }

    void parsesMeta()
    {
        QFETCH(QByteArray, meta);
        QFETCH(bool, listed);
        Home home;
        // The folder is dated 300 seconds before kNow, which is the start time expected when a row
        // gives none.
        home.writeSession(QStringLiteral("s-1"), meta, 300);
        home.refresh();
        QCOMPARE(home.watcher.sessions().size(), listed ? 1 : 0);
        if (!listed)
            return;
        const QuorlSession& session = home.watcher.sessions().first();
        QFETCH(QString, title);
        QFETCH(QString, workingDirectory);
        QFETCH(bool, isActive);
        QFETCH(double, costUsd);
        QFETCH(QDateTime, startedAt);
        QFETCH(QDateTime, endedAt);
        QCOMPARE(session.id, QStringLiteral("s-1"));
        QCOMPARE(session.title, title);
        QCOMPARE(session.workingDirectory, workingDirectory);
        QCOMPARE(session.isActive, isActive);
        QCOMPARE(session.costUsd, costUsd);
        // The fallback start is the folder's modification time.
        QCOMPARE(session.startedAt, startedAt.isValid() ? startedAt : kNow.addSecs(-300));
        QCOMPARE(session.endedAt.has_value(), endedAt.isValid());
        if (endedAt.isValid())
            QCOMPARE(*session.endedAt, endedAt);

        // Nothing changed, so nothing is published again.
        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        home.refresh();
        QCOMPARE(changed.count(), 0);
    }

    // A dot-prefixed folder, a folder without meta.json and a plain file in the session folder are
    // all ignored.
    void skipsEntriesThatAreNotSessionFolders()
    {
        Home home;
        home.writeSession(QStringLiteral(".hidden"), "{}");
        // Folder with no meta.json.
        QVERIFY(QDir().mkpath(home.sessionsPath() + QStringLiteral("/no-meta")));
        QFile plain(home.sessionsPath() + QStringLiteral("/plain-file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("{}");
        plain.close();
        home.writeSession(QStringLiteral("real"), "{}");
        home.refresh();
        QCOMPARE(home.ids(), QStringList{QStringLiteral("real")});
    }

    // parseDate needs an explicit zone, either Z or ±HH:MM with a colon. Fractions are cut to
    // milliseconds (.123456 gives 123 ms, .5 gives 500 ms). Offsets are folded into UTC: 00:45:07
    // at +02:30 is 22:15:07 on the previous day.
    void parsesDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime base(QDate(2025, 6, 30), QTime(22, 15, 7), Qt::UTC);
        QTest::newRow("Z") << "2025-06-30T22:15:07Z" << base;
        QTest::newRow("fraction") << "2025-06-30T22:15:07.250Z" << base.addMSecs(250);
        QTest::newRow("long fraction") << "2025-06-30T22:15:07.123456Z" << base.addMSecs(123);
        QTest::newRow("short fraction") << "2025-06-30T22:15:07.5Z" << base.addMSecs(500);
        QTest::newRow("positive offset") << "2025-07-01T00:45:07+02:30" << base;
        QTest::newRow("negative offset") << "2025-06-30T17:15:07.250-05:00" << base.addMSecs(250);
        QTest::newRow("no zone") << "2025-06-30T22:15:07" << QDateTime();
        QTest::newRow("date only") << "2025-06-30" << QDateTime();
        QTest::newRow("month 13") << "2025-13-30T22:15:07Z" << QDateTime();
        QTest::newRow("offset without colon") << "2025-06-30T22:15:07+0200" << QDateTime();
        QTest::newRow("trailing text") << "2025-06-30T22:15:07Z and more" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }

    void parsesDates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // Static, so no watcher or file is needed.
        const std::optional<QDateTime> parsed = QuorlSessionWatcher::parseDate(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    // Running sessions come first, and each group is ordered by later start. running-late (10 s
    // ago) precedes running-early (9000 s ago), and ended-late (started 100 s ago) precedes
    // ended-early (started 5000 s ago).
    void ordersRunningFirstThenLaterStarts()
    {
        Home home;
        home.writeSession(QStringLiteral("ended-late"), ended(kNow.addSecs(-100), kNow.addSecs(-50)));
        home.writeSession(QStringLiteral("running-early"), running(kNow.addSecs(-9000)));
        home.writeSession(QStringLiteral("ended-early"), ended(kNow.addSecs(-5000), kNow.addSecs(-60)));
        home.writeSession(QStringLiteral("running-late"), running(kNow.addSecs(-10)));
        home.refresh();
        QCOMPARE(home.ids(), (QStringList{"running-late", "running-early", "ended-late", "ended-early"}));
    }

    void publishesTheFourLatestRunning()
    {
        Home home;
        // r0..r4 start 1000, 900, …, 600 seconds before kNow, so r4 starts latest; with a cap of
        // four running sessions, r0 falls out.
        for (int i = 0; i < 5; ++i)
            home.writeSession(QStringLiteral("r%1").arg(i), running(kNow.addSecs(-1000 + i * 100)), i);
        home.refresh();
        QCOMPARE(home.ids(), (QStringList{"r4", "r3", "r2", "r1"}));
    }

    void keepsEndedSessionsForThirtyMinutes()
    {
        Home home;
        // Ended 29 minutes ago is kept, and an end in the future is kept. An end exactly 30
        // minutes ago is dropped, so the limit excludes 30 minutes itself.
        home.writeSession(QStringLiteral("recent"), ended(kNow.addSecs(-3000), kNow.addSecs(-29 * 60)));
        home.writeSession(QStringLiteral("future"), ended(kNow.addSecs(-3600), kNow.addSecs(600)));
        home.writeSession(QStringLiteral("old"), ended(kNow.addSecs(-7200), kNow.addSecs(-30 * 60)));
        home.refresh();
        QCOMPARE(home.ids(), (QStringList{"recent", "future"}));

        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        // Only the clock moves, with no file changed, yet "recent" crosses the 30-minute mark; the
        // window is applied at every poll.
        home.now = kNow.addSecs(60);
        home.refresh();
        QCOMPARE(home.ids(), QStringList{"future"});
        QCOMPARE(changed.count(), 1);
    }

    // The running folder is dated 5000 s before kNow and the 99 others 0–98 s before, so it is the
    // oldest of 100 and falls outside the newest 40. The others ended a day ago, so nothing is
    // listed.
    void readsOnlyTheFortyNewestFolders()
    {
        Home home;
        home.writeSession(QStringLiteral("running"), running(kNow), 5000);
        for (int i = 0; i < 99; ++i)
            home.writeSession(QStringLiteral("old-%1").arg(i), ended(kNow.addDays(-2), kNow.addDays(-1)), i);
        home.refresh();
        QVERIFY(home.watcher.sessions().isEmpty());

        // The same folder among the newest 40 is read and listed.
        Home::setModified(home.sessionsPath() + QStringLiteral("/running"), kNow.addSecs(10));
        // Dated 10 s after kNow, it is now the newest folder and is read.
        home.refresh();
        QCOMPARE(home.ids(), QStringList{"running"});
    }

    void publishesOnlyChanges()
    {
        Home home;
        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        // A missing folder gives an empty list, the same as the initial one, so nothing is
        // emitted.
        home.refresh();
        QCOMPARE(changed.count(), 0);

        // At a price of 1 per million, the cost is tokens / 1e6.
        const auto meta = [](int tokens) {
            return QStringLiteral(R"({"start_time": "2026-03-01T11:00:00Z",
                "stats": {"session_prompt_tokens": %1, "input_price_per_million": 1}})")
                .arg(tokens)
                .toUtf8();
        };
        home.writeSession(QStringLiteral("s"), meta(1000));
        home.refresh();
        // The second poll finds the same list and emits nothing.
        home.refresh();
        QCOMPARE(changed.count(), 1);

        home.writeSession(QStringLiteral("s"), meta(3000));
        home.refresh();
        QCOMPARE(changed.count(), 2);
        // 3000 × 1 / 1e6 = 0.003; QCOMPARE compares doubles fuzzily.
        QCOMPARE(home.watcher.sessions().first().costUsd, 0.003);
    }

    void emptiesTheListWhenTheFolderCannotBeListed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("removed") << "removed";
        QTest::newRow("replaced by a file") << "file";
        QTest::newRow("unreadable") << "unreadable";
    }

    void emptiesTheListWhenTheFolderCannotBeListed()
    {
        QFETCH(QString, change);
        // Root ignores permission bits, so this row cannot make the folder unreadable.
        if (change == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("permissions do not bind root");
        Home home;
        home.writeSession(QStringLiteral("s"), "{}");
        home.refresh();
        QCOMPARE(home.watcher.sessions().size(), 1);

        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        if (change == QLatin1String("unreadable")) {
            // An empty permission set leaves the owner unable to list the folder.
            QVERIFY(QFile::setPermissions(home.sessionsPath(), QFileDevice::Permissions()));
        } else {
            QVERIFY(QDir(home.sessionsPath()).removeRecursively());
            if (change == QLatin1String("file")) {
                QFile file(home.sessionsPath());
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        home.refresh();
        QVERIFY(home.watcher.sessions().isEmpty());
        // One session to none is exactly one change.
        QCOMPARE(changed.count(), 1);
        // Once empty, a failing listing changes nothing more.
        home.refresh();
        QCOMPARE(changed.count(), 1);
        // Restores access so QTemporaryDir can remove the tree; the result is ignored because in
        // the other rows the path is gone or is a plain file.
        QFile::setPermissions(home.sessionsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void missingFolderGivesNoSessionsAndNoNotification()
    {
        Home home;
        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        home.refresh();
        home.refresh();
        QVERIFY(home.watcher.sessions().isEmpty());
        QCOMPARE(changed.count(), 0);
        // Polling never creates the session folder.
        QVERIFY(!QFileInfo::exists(home.sessionsPath()));
    }

    void startPollsOnceAtOnceThenEveryTwoSeconds()
    {
        Home home;
        home.writeSession(QStringLiteral("first"), running(kNow));
        // start() polls at once, on a worker, so QTRY waits for the first result.
        home.watcher.start();
        QTRY_COMPARE(home.ids(), QStringList{"first"});

        home.writeSession(QStringLiteral("second"), running(kNow.addSecs(10)));
        home.watcher.start();
        // Checked straight after the second start(): nothing new is published yet.
        QCOMPARE(home.ids(), QStringList{"first"});
        const QList<QTimer*> timers = home.watcher.findChildren<QTimer*>();
        // A second start() adds no timer; the one child timer fires every 2000 ms.
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->interval(), 2000);
        QVERIFY(timers.first()->isActive());

        // Five seconds covers at least two timer intervals; "second" starts later, so it comes
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(home.ids(), (QStringList{"second", "first"}), 5000);
    }

    // Files the coding agent does not control the shape of: the poll must neither block on them
    // nor read without bound, and the other sessions are still listed.
    void hostileMetaFiles_data()
    {
        // kind chooses how meta.json is made; listed tells whether the hostile session should
        // appear.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("link to /dev/zero") << "zero" << false;
        // 1 MiB is 1,048,576 bytes; the file one byte larger is rejected.
        QTest::newRow("one byte over 1 MiB") << "over" << false;
        // A file of exactly that size is still read.
        QTest::newRow("exactly 1 MiB") << "limit" << true;
        // A symlink to a regular file is followed and read.
        QTest::newRow("link to a regular file") << "link" << true;
    }

    void hostileMetaFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        Home home;
        // Listed in every row, showing that one bad folder does not stop the others; it starts 60
        // s before the hostile session, so it comes second.
        home.writeSession(QStringLiteral("plain"), running(kNow.addSecs(-60)), 10);
        const QString folder = home.sessionsPath() + QStringLiteral("/hostile");
        const QString meta = folder + QStringLiteral("/meta.json");
        QVERIFY(QDir().mkpath(folder));
        // Inserts spaces before the closing brace, so the JSON stays valid and the total length is
        // exactly size.
        const auto padded = [](qsizetype size) {
            QByteArray bytes = running(kNow);
            bytes.insert(bytes.size() - 1, QByteArray(size - bytes.size(), ' '));
            return bytes;
        };
        if (kind == QLatin1String("fifo")) {
            // A FIFO with no writer, which a plain blocking open for reading would wait on.
            QCOMPARE(::mkfifo(QFile::encodeName(meta).constData(), 0600), 0);
        } else if (kind == QLatin1String("zero")) {
            // A file that never ends when read.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), meta));
        } else if (kind == QLatin1String("link")) {
            const QString target = home.home.filePath(QStringLiteral("elsewhere.json"));
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(running(kNow));
            file.close();
            QVERIFY(QFile::link(target, meta));
        } else {
            QFile file(meta);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Writes 1 MiB, or one byte more for the "over" row.
            file.write(padded(1024 * 1024 + (kind == QLatin1String("over") ? 1 : 0)));
        }
        home.refresh();
        QCOMPARE(home.ids(), listed ? QStringList({"hostile", "plain"}) : QStringList({"plain"}));
    }

    void unchangedFileIsNotReadAgain()
    {
        Home home;
        const QDateTime start = kNow.addSecs(-60);
        // "first" and "other" have the same length, so the rewrite below keeps the file size
        // unchanged.
        const QByteArray first = QStringLiteral(R"({"title": "first", "start_time": "%1"})").arg(iso(start)).toUtf8();
        const QByteArray second = QStringLiteral(R"({"title": "other", "start_time": "%1"})").arg(iso(start)).toUtf8();
        home.writeSession(QStringLiteral("s"), first);
        const QByteArray meta = QFile::encodeName(home.sessionsPath() + QStringLiteral("/s/meta.json"));
        // Records the original times before any poll.
        struct stat status {};
        QCOMPARE(::stat(meta.constData(), &status), 0);
        home.refresh();
        QCOMPARE(home.watcher.sessions().value(0).title, QStringLiteral("first"));

        // Same size and modification time: the parsed file is kept.
        QFile file(QString::fromUtf8(meta));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // ReadWrite without Truncate overwrites in place; since the length is equal, the size
        // stays the same.
        file.write(second);
        file.close();
        // utimensat restores the access and modification times with nanosecond precision, which
        // utimes could not.
        const timespec sameTimes[2] = {status.st_atim, status.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, meta.constData(), sameTimes, 0), 0);
        home.refresh();
        // The size and modification time match the cached ones, so the watcher keeps the earlier
        // parse and the title is still "first".
        QCOMPARE(home.watcher.sessions().value(0).title, QStringLiteral("first"));

        timespec later = status.st_mtim;
        // A modification time one second later is enough to make the watcher read the file again.
        later.tv_sec += 1;
        const timespec laterTimes[2] = {later, later};
        QCOMPARE(::utimensat(AT_FDCWD, meta.constData(), laterTimes, 0), 0);
        home.refresh();
        QCOMPARE(home.watcher.sessions().value(0).title, QStringLiteral("other"));
    }

    // A refresh asked for while an earlier one is still being read wins: the earlier result, read
    // before the change, is never published.
    void refreshWhileOneIsReadDropsTheEarlierResult()
    {
        Home home;
        home.writeSession(QStringLiteral("early"), running(kNow.addSecs(-60)));
        QSignalSpy changed(&home.watcher, &QuorlSessionWatcher::sessionsChanged);
        QSignalSpy done(&home.watcher, &QuorlSessionWatcher::refreshed);
        home.watcher.refresh();
        // The first read is over, but its result waits for the event loop.
        QThreadPool::globalInstance()->waitForDone();
        home.writeSession(QStringLiteral("late"), running(kNow.addSecs(-30)));
        // The second request is made while the first result is still queued.
        home.watcher.refresh();

        QVERIFY(done.wait(10000));
        // At that point only one refreshed has fired: the earlier result is dropped without
        // emitting.
        QCOMPARE(done.count(), 1);
        // Both sessions show, so the published list is the one read after "late" was written.
        QCOMPARE(home.ids(), (QStringList{"late", "early"}));
        QCOMPARE(changed.count(), 1);
    }
};

// The watcher needs only an event loop, not a GUI application.
QTEST_GUILESS_MAIN(TestQuorlSessionWatcher)
#include "tst_QuorlSessionWatcher.moc"
