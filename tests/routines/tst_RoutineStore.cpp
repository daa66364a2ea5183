/*
 * Tests RoutineStore, which keeps the routine list as one compact JSON byte value under a single
 * user-defaults key. Loading writes only when it seeds: if the key holds no byte data, one
 * disabled routine is stored. A valid list is loaded as it is. When any element is unreadable, the
 * list starts empty and the stored bytes stay untouched. Every change rewrites the whole list and
 * emits routinesChanged. The first write over unreadable bytes first asks the defaults to keep
 * them apart, and skips the write if that fails. Most cases use MemoryUserDefaults;
 * JsonFileUserDefaults in a temporary directory covers the on-disk form.
 */
#include "LogCapture.h"
#include "MemoryUserDefaults.h"

#include "platform/linux/JsonFileUserDefaults.h"
#include "routines/RoutineStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// The key the store reads and writes; it also appears in the name of the kept-apart copy.
const QString kKey = QStringLiteral("quorlfennet.routines");
const QUuid kFirst = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
const QUuid kSecond = QUuid::fromString(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));

// Gives empty bytes when dataValue has no value.
QByteArray stored(MemoryUserDefaults& defaults)
{
    return defaults.dataValue(kKey).value_or(QByteArray());
}

QJsonArray storedArray(MemoryUserDefaults& defaults)
{
    // Bytes that are not a JSON array give an empty array.
    return QJsonDocument::fromJson(stored(defaults)).array();
}

// Two routines, the second a duplicate id where noted.
QByteArray twoRoutines(const QUuid& secondId)
{
    // A is disabled with 5 minutes and B enabled with 10. Passing kFirst makes the two ids
    // collide, and passing the nil id gives B that id.
    return QStringLiteral(R"([{"id":"%1","name":"A","prompt":"pa","intervalMinutes":5,"isEnabled":false},)"
                          R"({"id":"%2","name":"B","prompt":"pb","intervalMinutes":10,"isEnabled":true}])")
        .arg(kFirst.toString(QUuid::WithoutBraces), secondId.toString(QUuid::WithoutBraces))
        .toUtf8();
}

QStringList names(const RoutineStore& store)
{
    QStringList result;
    for (const Routine& routine : store.routines())
        result << routine.name;
    return result;
}

}

class TestRoutineStore : public QObject {
    Q_OBJECT
private slots:
    void seedsWhenTheKeyHoldsNoData_data()
    {
        QTest::addColumn<QVariant>("before");
        QTest::newRow("nothing stored") << QVariant();
        QTest::newRow("a string, not data") << QVariant(QStringLiteral("[]"));
        QTest::newRow("a number, not data") << QVariant(qint64(3));
        // Each row stores something that is not byte data, and the store treats it as nothing
        // stored and seeds.
        QTest::newRow("an array, not data")
            << QVariant(QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("A")}}});
    }
    void seedsWhenTheKeyHoldsNoData()
    {
        QFETCH(QVariant, before);
        MemoryUserDefaults defaults;
        if (before.isValid())
            defaults.setObject(kKey, before);

        RoutineStore store(defaults);

        QCOMPARE(store.routines().size(), 1);
        const Routine& seed = store.routines().first();
        QCOMPARE(seed.name, QStringLiteral("Morning brief"));
        QCOMPARE(seed.prompt.size(), 202);
        QVERIFY(seed.prompt.startsWith(QStringLiteral("Give me a short brief to start my day:")));
        QCOMPARE(seed.intervalMinutes, 60);
        QVERIFY(!seed.isEnabled);
        QVERIFY(!seed.id.isNull());
        QVERIFY(!seed.lastRunAt && !seed.lastArtifact);
        // The key holds the one-element list from the first start on, and reads back to it.
        QCOMPARE(RoutineStore::decode(stored(defaults)), std::optional(store.routines()));
        // Stored as a one-element JSON array.
        QCOMPARE(storedArray(defaults).size(), 1);
    }

    void loadsWhatIsStoredWithoutWriting_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("expectedNames");
        // Template for one valid element: %1 takes the id, and %2 takes extra fields appended
        // after isEnabled.
        const QString valid = QStringLiteral(R"({"id":"%1","name":"A","prompt":"p","intervalMinutes":60,"isEnabled":true%2})");
        const QString id = kFirst.toString(QUuid::WithoutBraces);
        // An empty array is a valid list, so no seed is added.
        QTest::newRow("empty array: no seed") << QByteArray("[]") << QStringList{};
        // Lower-case ids, null optional fields and unknown keys are all accepted.
        QTest::newRow("lower-case id, null optionals, extra key")
            << valid.arg(id.toLower(), QStringLiteral(R"(,"lastRunAt":null,"lastArtifact":null,"x":1)")).toUtf8().prepend('[').append(']')
            << QStringList{"A"};
        QTest::newRow("two in order") << twoRoutines(kSecond) << QStringList{"A", "B"};
        // This and every later row are rejected as a whole, and one bad element empties the list
        // even beside a valid one. Types are checked strictly: a boolean flag, an integer
        // interval, an id without braces and a numeric date.
        QTest::newRow("not JSON") << QByteArray("[{") << QStringList{};
        QTest::newRow("not an array") << valid.arg(id, QString()).toUtf8() << QStringList{};
        QTest::newRow("one element lacks prompt")
            << QStringLiteral(R"([%1,{"id":"%2","name":"B","intervalMinutes":1,"isEnabled":true}])")
                   .arg(valid.arg(id, QString()), kSecond.toString(QUuid::WithoutBraces)).toUtf8()
            << QStringList{};
        QTest::newRow("isEnabled as 1")
            << valid.arg(id, QString()).replace("true", "1").toUtf8().prepend('[').append(']') << QStringList{};
        QTest::newRow("intervalMinutes 60.5")
            << valid.arg(id, QString()).replace(":60,", ":60.5,").toUtf8().prepend('[').append(']') << QStringList{};
        QTest::newRow("id in braces")
            << valid.arg("{" + id + "}", QString()).toUtf8().prepend('[').append(']') << QStringList{};
        QTest::newRow("lastRunAt as text")
            << valid.arg(id, QStringLiteral(R"(,"lastRunAt":"yesterday")")).toUtf8().prepend('[').append(']')
            << QStringList{};
    }
    void loadsWhatIsStoredWithoutWriting()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, expectedNames);
        MemoryUserDefaults defaults;
        defaults.setObject(kKey, data);
        // The spy is attached after the value is set, so only writes the store makes are counted.
        QSignalSpy writes(&defaults, &UserDefaults::changed);

        RoutineStore store(defaults);

        QCOMPARE(names(store), expectedNames);
        // Loading never writes: no change is signalled, and the bytes stay as they were even when
        // unreadable.
        QCOMPARE(writes.size(), 0);
        QCOMPARE(stored(defaults), data);
    }

    void anUnreadableValueIsKeptApartThenReplacedByTheNextChange()
    {
        MemoryUserDefaults defaults;
        // Removing B's prompt leaves valid JSON that the store still cannot read.
        const QByteArray unreadable = twoRoutines(kSecond).replace("\"prompt\":\"pb\",", "");
        defaults.setObject(kKey, unreadable);
        LogCapture log;
        RoutineStore store(defaults);
        QVERIFY(store.routines().isEmpty());
        // Nothing is kept at load; keeping happens only when a change is about to overwrite the
        // value.
        QVERIFY(defaults.keptUnreadable.isEmpty());

        store.addRoutine(QStringLiteral("New"), QStringLiteral("p"), 15);

        // The exact original bytes are kept, under the routine key, before the new list replaces
        // them.
        QCOMPARE(defaults.keptUnreadable, (QList<std::pair<QString, QByteArray>>{{kKey, unreadable}}));
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Routines: the stored routine list cannot be read; "
                                                       "kept it in memory:quorlfennet.routines before replacing it")});
        // The written list holds only the added routine; the unreadable routines are not merged
        // in.
        const QJsonArray array = storedArray(defaults);
        QCOMPARE(array.size(), 1);
        QCOMPARE(array.at(0)["name"].toString(), QStringLiteral("New"));

        // Kept once: later changes only write.
        store.addRoutine(QStringLiteral("Newer"), QStringLiteral("p"), 15);
        QCOMPARE(defaults.keptUnreadable.size(), 1);
        QCOMPARE(log.lines.size(), 1);
        QCOMPARE(storedArray(defaults).size(), 2);
    }

    void anUnreadableValueThatCannotBeKeptIsNotReplaced()
    {
        MemoryUserDefaults defaults;
        // Not valid JSON, so unreadable.
        defaults.setObject(kKey, QByteArray("[{"));
        // Makes keeping the copy fail, with this reason.
        defaults.keepingFails = QStringLiteral("no space left");
        LogCapture log;
        RoutineStore store(defaults);

        store.addRoutine(QStringLiteral("New"), QStringLiteral("p"), 15);

        // The change still applies in memory even though nothing is written.
        QCOMPARE(names(store), QStringList{QStringLiteral("New")});
        QCOMPARE(stored(defaults), QByteArray("[{"));
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Routines: the stored routine list cannot be read, nor kept "
                                                       "apart (no space left); it is not replaced")});

        // The next change tries again.
        defaults.keepingFails.clear();
        store.setEnabled(true, store.routines().first().id);
        // The retry keeps the old bytes once and writes the list, which now holds the one new
        // routine.
        QCOMPARE(defaults.keptUnreadable.size(), 1);
        QCOMPARE(storedArray(defaults).size(), 1);
    }

    void theAppsDefaultsFileKeepsAnUnreadableListBesideIt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        // Turning the boolean into 1 makes the list unreadable while it stays valid JSON.
        const QByteArray unreadable = twoRoutines(kSecond).replace("true", "1");
        JsonFileUserDefaults defaults(path);
        QVERIFY(defaults.write(kKey, unreadable));
        LogCapture log;
        RoutineStore store(defaults);

        // Deleting from the empty in-memory list still writes, and that write is what first keeps
        // the unreadable bytes.
        store.deleteRoutine(kFirst);

        // The copy is a file next to the defaults file, named after it and the key with a suffix.
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("defaults.json.quorlfennet.routines.unreadable-*")});
        QCOMPARE(kept.size(), 1);
        QFile backup(dir.filePath(kept.first()));
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.readAll(), unreadable);
        QCOMPARE(log.lines.size(), 1);
        // The log line names the copy's full path.
        QVERIFY2(log.lines.first().contains(dir.filePath(kept.first())), qPrintable(log.lines.first()));
        // The written list is empty, since nothing in the old value could be read.
        QCOMPARE(defaults.dataValue(kKey), QByteArray("[]"));
    }

    void writesTheDocumentedForm()
    {
        MemoryUserDefaults defaults;
        defaults.setObject(kKey, QByteArray("[]"));
        RoutineStore store(defaults);
        store.addRoutine(QStringLiteral("Ran"), QStringLiteral("p1"), 30);
        store.addRoutine(QStringLiteral("Never ran"), QStringLiteral("p2"), 60);
        const QUuid ranId = store.routines().at(0).id;
        // 2001-01-01 00:00:10.250 UTC.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(978307210250, QTimeZone::utc());
        store.recordRun(ranId, QString(), at);

        const QByteArray bytes = stored(defaults);
        // Compact JSON: no line breaks and no space after colons.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(!bytes.contains(": "));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 2);
        const QJsonObject ran = array.at(0).toObject();
        // Ids are written in upper case without braces.
        QCOMPARE(ran["id"].toString(), ranId.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(ran["intervalMinutes"].toInteger(), 30);
        QCOMPARE(ran["isEnabled"], QJsonValue(false));
        // lastRunAt is written as seconds from the format's origin, with fractions, so a time 10
        // 250 ms after it is stored as 10.25.
        QCOMPARE(ran["lastRunAt"].toDouble(), 10.25);
        // An empty artifact is kept, not left out.
        QCOMPARE(ran["lastArtifact"], QJsonValue(QString()));
        const QJsonObject neverRan = array.at(1).toObject();
        // Unset optionals are left out rather than written as null.
        QVERIFY(!neverRan.contains("lastRunAt"));
        QVERIFY(!neverRan.contains("lastArtifact"));
        // What is written reads back as the list in memory, in a new store too.
        RoutineStore reread(defaults);
        QCOMPARE(reread.routines(), store.routines());
    }

    void changesNotifyAndWrite()
    {
        MemoryUserDefaults defaults;
        defaults.setObject(kKey, twoRoutines(kSecond));
        RoutineStore store(defaults);
        QSignalSpy changes(&store, &RoutineStore::routinesChanged);
        QSignalSpy writes(&defaults, &UserDefaults::changed);

        // The value it already has still counts as a change.
        store.setEnabled(false, kFirst);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(writes.size(), 1);

        const QDateTime at = QDateTime::currentDateTimeUtc();
        store.recordRun(kSecond, QStringLiteral("done"), at);
        // recordRun emits routinesChanged twice but writes once, so the change count goes from 1
        // to 3 while the write count goes from 1 to 2.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(writes.size(), 2);
        QCOMPARE(store.routines().at(1).lastRunAt, std::optional(at));
        QCOMPARE(store.routines().at(1).lastArtifact, std::optional(QStringLiteral("done")));

        store.addRoutine(QStringLiteral("C"), QStringLiteral("pc"), 1);
        QCOMPARE(names(store), (QStringList{"A", "B", "C"}));
        // Added routines start disabled and are placed at the end.
        QVERIFY(!store.routines().at(2).isEnabled);
        store.deleteRoutine(kSecond);
        QCOMPARE(names(store), (QStringList{"A", "C"}));
        // Four writes in all, one each for setEnabled, recordRun, addRoutine and deleteRoutine.
        QCOMPARE(writes.size(), 4);
        QCOMPARE(RoutineStore::decode(stored(defaults)), std::optional(store.routines()));
    }

    void readsTheDocumentedForm()
    {
        MemoryUserDefaults defaults;
        // Keys in any order, a lower-case id, dates before and after the 2001 origin.
        defaults.setObject(kKey, QByteArray(
            R"([{"isEnabled":true,"lastArtifact":"Line one\nline two","lastRunAt":-31.25,)"
            R"("intervalMinutes":1440,"prompt":"p","name":"Ünïcode ✓","id":"0f8fad5b-d9cb-469f-a165-70867728950e"},)"
            R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"","prompt":"","intervalMinutes":-3,)"
            R"("isEnabled":false,"lastRunAt":800000000.5}])"));
        RoutineStore store(defaults);

        QCOMPARE(store.routines().size(), 2);
        const Routine& first = store.routines().at(0);
        QCOMPARE(first.id, kFirst);
        QCOMPARE(first.name, QStringLiteral("Ünïcode ✓"));
        QCOMPARE(first.intervalMinutes, 1440);
        QVERIFY(first.isEnabled);
        // A negative lastRunAt lies before the origin: −31.25 reads as 31.25 s before it.
        QCOMPARE(first.lastRunAt, std::optional(QDateTime::fromString(QStringLiteral("2000-12-31T23:59:28.750Z"), Qt::ISODateWithMs)));
        QCOMPARE(first.lastArtifact, std::optional(QStringLiteral("Line one\nline two")));
        const Routine& second = store.routines().at(1);
        QCOMPARE(second.id, kSecond);
        // Negative intervals, empty names and empty prompts are accepted as stored.
        QCOMPARE(second.intervalMinutes, -3);
        QCOMPARE(second.lastRunAt, std::optional(QDateTime::fromString(QStringLiteral("2026-05-09T06:13:20.500Z"), Qt::ISODateWithMs)));
        QVERIFY(!second.lastArtifact);
    }

    void theAppsDefaultsFileHoldsOneDataValue()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        QUuid seeded;
        {
            JsonFileUserDefaults defaults(path);
            RoutineStore store(defaults);
            seeded = store.routines().first().id;
            // The file defaults keep the value typed as byte data, so a reload sees data and does
            // not seed again.
            QCOMPARE(defaults.object(kKey).metaType().id(), int(QMetaType::QByteArray));
        }
        // The next start reads the seed back instead of seeding again.
        JsonFileUserDefaults defaults(path);
        RoutineStore store(defaults);
        QCOMPARE(store.routines().size(), 1);
        QCOMPARE(store.routines().first().id, seeded);
    }

    void unknownIdsChangeNothing()
    {
        MemoryUserDefaults defaults;
        defaults.setObject(kKey, twoRoutines(kSecond));
        RoutineStore store(defaults);
        const QList<Routine> before = store.routines();
        QSignalSpy writes(&defaults, &UserDefaults::changed);
        // A fresh random id that is not in the list.
        const QUuid gone = QUuid::createUuid();

        store.setEnabled(true, gone);
        store.recordRun(gone, QStringLiteral("late"), QDateTime::currentDateTimeUtc());
        // For unknown ids, setEnabled and recordRun change nothing and write nothing.
        QCOMPARE(writes.size(), 0);

        // Deleting still rewrites the list.
        store.deleteRoutine(gone);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(store.routines(), before);
    }

    void idTextsActAsTheirIds()
    {
        MemoryUserDefaults defaults;
        // A default-constructed QUuid is the nil id, used here as B's stored id.
        const QUuid nil;
        defaults.setObject(kKey, twoRoutines(nil));
        RoutineStore store(defaults);
        QSignalSpy writes(&defaults, &UserDefaults::changed);

        // The views' upper-case text, and the nil id's text, name their routines.
        store.setEnabled(true, kFirst.toString(QUuid::WithoutBraces).toUpper());
        QVERIFY(store.routines().at(0).isEnabled);
        store.setEnabled(false, nil.toString(QUuid::WithoutBraces));
        QVERIFY(!store.routines().at(1).isEnabled);
        QCOMPARE(writes.size(), 2);

        // A text that is no id names no routine, the nil one included.
        store.setEnabled(false, QStringLiteral("not an id"));
        QVERIFY(store.routines().at(0).isEnabled);
        QCOMPARE(writes.size(), 2);
        // Deleting still writes even when the text names no routine, as with unknown ids.
        store.deleteRoutine(QStringLiteral("not an id"));
        QCOMPARE(store.routines().size(), 2);
        QCOMPARE(writes.size(), 3);

        // The nil id's own text does name the nil routine, so B is removed.
        store.deleteRoutine(nil.toString(QUuid::WithoutBraces));
        QCOMPARE(names(store), QStringList{"A"});
    }

    void duplicateIds()
    {
        MemoryUserDefaults defaults;
        defaults.setObject(kKey, twoRoutines(kFirst));
        RoutineStore store(defaults);
        QCOMPARE(store.routines().size(), 2);

        // When two routines share an id, setEnabled and recordRun change only the first.
        store.setEnabled(true, kFirst);
        store.recordRun(kFirst, QStringLiteral("x"), QDateTime::currentDateTimeUtc());
        QVERIFY(store.routines().at(0).isEnabled);
        QVERIFY(store.routines().at(0).lastArtifact);
        QVERIFY(!store.routines().at(1).lastArtifact);

        // deleteRoutine removes every routine with that id.
        store.deleteRoutine(kFirst);
        QVERIFY(store.routines().isEmpty());
        QCOMPARE(stored(defaults), QByteArray("[]"));
        // An emptied list stays empty: no new seed.
        RoutineStore reread(defaults);
        QVERIFY(reread.routines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRoutineStore)
#include "tst_RoutineStore.moc"
