/*
 * Tests RoutineListModel over a RoutineStore seeded with JSON in a MemoryUserDefaults. ModelLog
 * turns every model signal into text, including the row contents at the moment the signal fires.
 * This lets eachChangeTouchesOnlyItsRow compare the exact order of signals that one store change
 * produces. rolesOfAStoreGivenLaterAndGone checks role names and values, the reset on setStore,
 * and what happens when the store is destroyed.
 */
#include "MemoryUserDefaults.h"

#include "routines/RoutineListModel.h"
#include "routines/RoutineStore.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace {

// Fixed ids let the rows name their routines, and let twoRoutines(kFirst) build two routines that
// share one id.
const QUuid kFirst = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
const QUuid kSecond = QUuid::fromString(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
// A fixed UTC time, so LastRunAtRole can be compared exactly.
const QDateTime kAt = QDateTime(QDate(2026, 3, 2), QTime(8, 0), QTimeZone::utc());

// "A" (off) and then "B" (on), the second with the first's id where noted.
QByteArray twoRoutines(const QUuid& secondId)
{
    // The stored JSON array holds A and then B. The ids fill %1 and %2 without braces.
    return QStringLiteral(R"([{"id":"%1","name":"A","prompt":"pa","intervalMinutes":5,"isEnabled":false},)"
                          R"({"id":"%2","name":"B","prompt":"pb","intervalMinutes":10,"isEnabled":true}])")
        .arg(kFirst.toString(QUuid::WithoutBraces), secondId.toString(QUuid::WithoutBraces))
        .toUtf8();
}

// Gives "name on|off artifact", trimmed so that an empty artifact leaves "A off" with no trailing
// space. For example, "B on done".
QString rowText(const RoutineListModel& model, int row)
{
    const QModelIndex at = model.index(row);
    return QStringLiteral("%1 %2 %3")
        .arg(model.data(at, RoutineListModel::NameRole).toString(),
             model.data(at, RoutineListModel::IsEnabledRole).toBool() ? QStringLiteral("on") : QStringLiteral("off"),
             model.data(at, RoutineListModel::LastArtifactRole).toString())
        .trimmed();
}

// What the model told its views, in order, with what the rows held at that moment.
struct ModelLog {
    QStringList events;

    explicit ModelLog(RoutineListModel& model)
    {
        auto* m = &model;
        // Here rowCount is read before the insert, so adding a third row logs "about to insert 2-2
        // of 2".
        QObject::connect(m, &QAbstractItemModel::rowsAboutToBeInserted, m, [this, m](const QModelIndex&, int first, int last) {
            events.append(QString("about to insert %1-%2 of %3").arg(first).arg(last).arg(m->rowCount()));
        });
        QObject::connect(m, &QAbstractItemModel::rowsInserted, m, [this, m](const QModelIndex&, int first, int last) {
            events.append(QString("inserted %1-%2 of %3: %4").arg(first).arg(last).arg(m->rowCount()).arg(rowText(*m, first)));
        });
        QObject::connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, m, [this, m](const QModelIndex&, int first, int last) {
            // The row is still present when this fires, so its text can still be read.
            events.append(QString("about to remove %1-%2 of %3: %4").arg(first).arg(last).arg(m->rowCount()).arg(rowText(*m, first)));
        });
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, m, [this, m](const QModelIndex&, int first, int last) {
            events.append(QString("removed %1-%2, %3 left").arg(first).arg(last).arg(m->rowCount()));
        });
        QObject::connect(m, &QAbstractItemModel::dataChanged, m,
                         [this, m](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             QStringList names;
                             for (int role : roles)
                                 names.append(QString::fromLatin1(m->roleNames().value(role, "display")));
                             events.append(QString("changed %1-%2 %3: %4").arg(from.row()).arg(to.row())
                                               .arg(names.join(u','), rowText(*m, from.row())));
                         });
        QObject::connect(m, &QAbstractItemModel::modelReset, m, [this] { events.append("reset"); });
    }
};

using StoreChange = std::function<void(RoutineStore&)>;

} // namespace

// This declaration lets the store change travel as a QTest data column.
Q_DECLARE_METATYPE(StoreChange)

class TestRoutineListModel : public QObject {
    Q_OBJECT

private slots:
    void eachChangeTouchesOnlyItsRow_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<StoreChange>("change");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("rows");

        // A new routine is appended at the end and starts switched off.
        QTest::newRow("added at the end")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) { s.addRoutine("C", "pc", 15); })
            << QStringList{"about to insert 2-2 of 2", "inserted 2-2 of 3: C off"} << 3;
        QTest::newRow("switched on")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) { s.setEnabled(true, kFirst); })
            << QStringList{"changed 0-0 isEnabled: A on"} << 2;
        // Setting the value a routine already has must emit nothing.
        QTest::newRow("switched to the value it has: no row changes")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) { s.setEnabled(true, kSecond); })
            << QStringList{} << 2;
        // A recorded run gives two dataChanged signals, one role each: lastRunAt first, then
        // lastArtifact.
        QTest::newRow("a run's result: its date, then its text")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) { s.recordRun(kSecond, "done", kAt); })
            << QStringList{"changed 1-1 lastRunAt: B on", "changed 1-1 lastArtifact: B on done"} << 2;
        QTest::newRow("deleted")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) { s.deleteRoutine(kFirst); })
            << QStringList{"about to remove 0-0 of 2: A off", "removed 0-0, 1 left"} << 1;
        // Both stored routines carry kFirst, so deleting it removes both rows. The back row goes
        // first, and each removal gets its own pair of signals.
        QTest::newRow("two with one id deleted, one row at a time")
            << twoRoutines(kFirst) << StoreChange([](RoutineStore& s) { s.deleteRoutine(kFirst); })
            << QStringList{"about to remove 1-1 of 2: B on", "removed 1-1, 1 left", "about to remove 0-0 of 1: A off",
                           "removed 0-0, 0 left"}
            << 0;
        QTest::newRow("unknown ids change nothing")
            << twoRoutines(kSecond) << StoreChange([](RoutineStore& s) {
                   s.deleteRoutine(QUuid::createUuid());
                   s.recordRun(QUuid::createUuid(), "done", kAt);
                   s.setEnabled(true, QUuid::createUuid());
               })
            << QStringList{} << 2;
    }
    void eachChangeTouchesOnlyItsRow()
    {
        QFETCH(QByteArray, stored);
        QFETCH(StoreChange, change);
        QFETCH(QStringList, events);
        QFETCH(int, rows);
        MemoryUserDefaults defaults;
        // The stored JSON must be in the defaults before the store is built from them.
        defaults.setObject(RoutineStore::defaultsKey, stored);
        RoutineStore store(defaults);
        RoutineListModel model(&store);
        ModelLog log(model);
        // countChanged must fire once per row added or removed, and not for data changes.
        QSignalSpy counts(&model, &RoutineListModel::countChanged);

        change(store);
        QCOMPARE(log.events, events);
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.property("count").toInt(), rows);
        // Once for each row added or taken out.
        QCOMPARE(counts.size(), qAbs(rows - 2));
        // The rows are the store's list, whatever was told on the way.
        for (int row = 0; row < rows; ++row)
            QCOMPARE(model.data(model.index(row), RoutineListModel::RoutineIDRole).toString(),
                     store.routines().at(row).id.toString(QUuid::WithoutBraces).toUpper());
    }

    void rolesOfAStoreGivenLaterAndGone()
    {
        MemoryUserDefaults defaults;
        defaults.setObject(RoutineStore::defaultsKey, twoRoutines(kSecond));
        auto store = std::make_unique<RoutineStore>(defaults);
        // The run is recorded before the model sees the store, so it must show from the first
        // read.
        store->recordRun(kSecond, QStringLiteral("<b>done</b>\n"), kAt);

        RoutineListModel model;
        QCOMPARE(model.rowCount(), 0);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Giving a store to the model resets it once and fills it with the store's rows.
        model.setStore(store.get());
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 2);

        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(QSet<QByteArray>(names.cbegin(), names.cend()),
                 QSet<QByteArray>({"routineID", "name", "intervalMinutes", "isEnabled", "lastRunAt", "lastArtifact"}));
        const QModelIndex never = model.index(0);
        QCOMPARE(model.data(never, RoutineListModel::RoutineIDRole).toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        QCOMPARE(model.data(never, RoutineListModel::NameRole).toString(), QStringLiteral("A"));
        QCOMPARE(model.data(never, RoutineListModel::IntervalMinutesRole).toLongLong(), 5);
        QCOMPARE(model.data(never, RoutineListModel::IsEnabledRole).toBool(), false);
        // Never run: no date (undefined in QML) and an empty text.
        QVERIFY(!model.data(never, RoutineListModel::LastRunAtRole).isValid());
        QCOMPARE(model.data(never, RoutineListModel::LastArtifactRole).toString(), QString());
        const QModelIndex ran = model.index(1);
        QCOMPARE(model.data(ran, RoutineListModel::LastRunAtRole).toDateTime(), kAt);
        QCOMPARE(model.data(ran, RoutineListModel::LastArtifactRole).toString(), QStringLiteral("<b>done</b>\n"));
        // A row past the end gives an invalid value.
        QVERIFY(!model.data(model.index(2), RoutineListModel::NameRole).isValid());

        // A store that goes away leaves an empty model, not a dangling one.
        store.reset();
        // Destroying the store resets the model a second time, and store() then returns null.
        QCOMPARE(resets.size(), 2);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.store());
    }
};

QTEST_GUILESS_MAIN(TestRoutineListModel)
#include "tst_RoutineListModel.moc"
