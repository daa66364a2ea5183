/*
 * Drives the routines screen, its row labels, its add-routine form and its badge through a real
 * QML scene, checking both what is drawn and what ends up in the store. Each test builds a fresh
 * Routines bundle in init(): a store over in-memory defaults plus a scheduler whose requests go to
 * a scripted HTTP client and whose notifications go to a fake centre. A test then loads QML bound
 * to that bundle's objects and either clicks and types through the view, or changes the store or
 * scheduler directly and waits for the view to follow. cleanup() drops the scene before the
 * bundle, and the bundle's destructor waits for in-flight runs to end, so no QML binding or run
 * outlives the store it uses.
 */
#include "QuickItemSearch.h"
#include "../chat/ChatQmlScene.h"

#include "FakeNotificationCenter.h"
#include "MemoryUserDefaults.h"
#include "ScriptedHttpClient.h"

#include "design/DesignSystem.h"
#include "design/SharedClock.h"
#include "routines/RoutineRowLabels.h"
#include "routines/RoutineScheduler.h"
#include "routines/RoutineStore.h"

#include <QEventLoop>
#include <QTimeZone>
#include <QtQml/QQmlExtensionPlugin>

#include <optional>

// The QML modules are linked in statically, so each plugin must be imported here before the inline
// QML can resolve its types.
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_RoutinesPlugin)

using namespace std::chrono_literals;

namespace {

// A fixed UTC instant, so the expected relative-time labels never depend on the wall clock.
const QDateTime kNow = QDateTime(QDate(2026, 3, 2), QTime(8, 0), QTimeZone::utc());

QQuickItem* itemNamed(QQuickItem* root, const QString& name)
{
    // Takes the first match in itemsNamed's order, or null when nothing has that objectName.
    const QList<QQuickItem*> found = itemsNamed(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

QString textOf(QQuickItem* root, const QString& name)
{
    QQuickItem* item = itemNamed(root, name);
    // A missing item and an item with empty text both give an empty string, so tests that need the
    // item to exist check that separately.
    return item ? item->property("text").toString() : QString();
}

// Colours compared on 8 bits per channel, alpha included.
bool same(const QColor& a, const QColor& b)
{
    // Comparing packed ARGB values ignores precision below 8 bits, which QColor's own == would
    // see, for example in an alpha set from a float.
    return a.rgba() == b.rgba();
}

QColor colorOf(QQuickItem* item)
{
    // A null item gives an invalid QColor, which matches no real design colour.
    return item ? item->property("color").value<QColor>() : QColor();
}

// The real store over memory defaults, and a scheduler over a scripted worker.
struct Routines {
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeNotificationCenter notifications;
    std::optional<RoutineStore> store;
    std::optional<RoutineScheduler> scheduler;

    Routines()
    {
        // Seeds the store's key with an empty JSON array before the store is built, so each test
        // starts with no routines.
        defaults.setObject(RoutineStore::defaultsKey, QByteArray("[]"));
        store.emplace(defaults);
        // The scheduler shares the same defaults, sends through the scripted client, posts to the
        // fake notification centre, and is given a loopback chat URL and a 1 ms duration.
        scheduler.emplace(*store, RoutineScheduler::Neighbours{defaults, http, notifications,
                                                               QUrl(QStringLiteral("http://127.0.0.1:9/chat")), 1ms});
    }
    ~Routines()
    {
        // Releases any replies a test held back; otherwise a held run would never finish and the
        // wait below would time out.
        http.holdReplies(false);
        // Waits up to 5000 ms for every run and every notification to finish before the store and
        // scheduler are destroyed; a timeout fails the current test instead of hanging.
        if (!QTest::qWaitFor([this] { return scheduler->runningRoutineIDs().isEmpty() && notifications.inFlight == 0; }, 5000))
            QTest::qFail("the routine runs did not end", __FILE__, __LINE__);
    }

    QUuid add(const QString& name, qint64 interval, bool enabled, std::optional<QString> artifact = {})
    {
        store->addRoutine(name, QStringLiteral("prompt of ") + name, interval);
        // addRoutine appends, so the new routine's id is read from the end of the list.
        const QUuid id = store->routines().last().id;
        store->setEnabled(enabled, id);
        // With an artifact, a run is recorded 300 seconds before the current time, so the routine
        // shows as already run with that result.
        if (artifact)
            store->recordRun(id, *artifact, QDateTime::currentDateTimeUtc().addSecs(-300));
        return id;
    }
    const Routine* find(const QUuid& id) const
    {
        // Linear search by id; null when the routine has been deleted, which the delete tests rely
        // on.
        for (const Routine& routine : store->routines()) {
            if (routine.id == id)
                return &routine;
        }
        return nullptr;
    }
    QStringList names() const
    {
        QStringList list;
        for (const Routine& routine : store->routines())
            list.append(routine.name);
        return list;
    }
    QVariantMap properties()
    {
        // Hands out the addresses of the objects held inside the optionals, for the QML host's
        // required store and scheduler properties.
        return {{"store", QVariant::fromValue<QObject*>(&*store)},
                {"scheduler", QVariant::fromValue<QObject*>(&*scheduler)}};
    }
};

} // namespace

class TestRoutinesView : public QObject {
    Q_OBJECT

    // Made afresh for every test; the scene goes first, as its views observe the store.
    std::optional<Routines> routines;
    // Declared after routines, so on destruction the scene goes before the store it observes.
    ChatQmlScene scene;

    bool loadScreen(Routines& r, QSize size = {400, 440})
    {
        // An inline host Item whose required properties receive the bundle's store and scheduler
        // and pass them to a RoutinesView filling the scene; false when the QML fails to load.
        return scene.load("import QuorlFennet.Routines\n"
                          "Item { id: host; required property QtObject store; required property QtObject scheduler\n"
                          "  RoutinesView { objectName: 'screen'; anchors.fill: parent; store: host.store;"
                          " scheduler: host.scheduler } }",
                          size, r.properties());
    }
    QQuickItem* screen() const { return scene.find("screen"); }
    // Every item named routineRow in the scene, in the order itemsNamed finds them, which the
    // tests take as the store's order.
    QList<QQuickItem*> rows() const { return itemsNamed(scene.root, QStringLiteral("routineRow")); }
    QQuickItem* row(int index) const
    {
        const QList<QQuickItem*> all = rows();
        // Null past the last row, so a test can ask for a row that has not been created yet.
        return index < all.size() ? all[index] : nullptr;
    }
    void click(QQuickItem* item, QPointF at = {-1, -1})
    {
        QVERIFY(item);
        // The (-1, -1) default marks "no point given": the click then lands on the item's centre.
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        // Maps the local point into scene coordinates and rounds it to whole pixels for the
        // synthetic mouse event.
        QTest::mouseClick(scene.view.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    }
    void clickIn(QQuickItem* parent, const char* name) { click(itemNamed(parent, QString::fromLatin1(name))); }
    // A null row counts as not expanded.
    static bool isExpanded(QQuickItem* row) { return row && row->property("isExpanded").toBool(); }
    void typeText(const QString& text)
    {
        for (const QChar c : text) {
            // Newlines are sent as the Return key, so they trigger whatever Return does in the
            // focused field, not just insert text.
            if (c == QLatin1Char('\n'))
                QTest::keyClick(scene.view.get(), Qt::Key_Return);
            else
                QTest::keyClick(scene.view.get(), c.toLatin1());
        }
    }
    QQuickItem* openForm()
    {
        // The form is shown through a loader that fades in; it is only used once its opacity
        // reaches 1.
        click(scene.find("newRoutineButton"));
        QQuickItem* loader = scene.find("addFormLoader");
        // Returns null when the loader is missing or the fade does not finish within qWaitFor's
        // default timeout.
        if (!loader || !QTest::qWaitFor([loader] { return loader->opacity() == 1.0; }))
            return nullptr;
        return loader;
    }

private slots:
    // Software rendering lets the scene render without a GPU.
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }
    void init() { routines.emplace(); }
    void cleanup()
    {
        // Replacing the scene with an empty one destroys the old view first, then the store and
        // scheduler can go.
        scene = ChatQmlScene();
        routines.reset();
    }

    // ---- texts ----

    void intervalLabel_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("15") << qint64(15) << "15 min";
        QTest::newRow("59") << qint64(59) << "59 min";
        QTest::newRow("60") << qint64(60) << "1 h";
        QTest::newRow("90") << qint64(90) << "1 h 30 min";
        QTest::newRow("120") << qint64(120) << "2 h";
        QTest::newRow("240") << qint64(240) << "4 h";
        // Zero and negative minutes are shown as plain minutes, with no hour part.
        QTest::newRow("0") << qint64(0) << "0 min";
        QTest::newRow("negative") << qint64(-90) << "-90 min";
        // 1441 minutes is 24 hours and 1 minute: hours are never folded into days.
        QTest::newRow("a day and a minute, never grouped") << qint64(1441) << "24 h 1 min";
        QTest::newRow("large") << qint64(600000) << "10000 h";
    }
    void intervalLabel()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, label);
        QCOMPARE(RoutineRow::intervalLabel(minutes), label);
    }

    void lastRunLabel_data()
    {
        QTest::addColumn<std::optional<QDateTime>>("lastRunAt");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        QTest::newRow("never") << std::optional<QDateTime>() << "en_US" << "never run";
        QTest::newRow("30 s") << std::optional(kNow.addSecs(-30)) << "en_US" << "ran 30 sec. ago";
        QTest::newRow("5 min") << std::optional(kNow.addSecs(-300)) << "en_US" << "ran 5 min. ago";
        // 359 seconds is 5 min 59 s, rounded down to 5 minutes.
        QTest::newRow("5 min 59 s counts 5") << std::optional(kNow.addSecs(-359)) << "en_US" << "ran 5 min. ago";
        // 7259 seconds is 2 h 0 min 59 s, shown as 2 hours.
        QTest::newRow("2 h") << std::optional(kNow.addSecs(-7200 - 59)) << "en_US" << "ran 2 hr. ago";
        // 47 hours falls short of 2 days, so it reads as 1 day.
        QTest::newRow("1 day 23 h") << std::optional(kNow.addSecs(-47 * 3600)) << "en_US" << "ran 1 day ago";
        QTest::newRow("10 days") << std::optional(kNow.addDays(-10)) << "en_US" << "ran 1 wk. ago";
        QTest::newRow("40 days") << std::optional(kNow.addDays(-40)) << "en_US" << "ran 1 mo. ago";
        QTest::newRow("400 days") << std::optional(kNow.addDays(-400)) << "en_US" << "ran 1 yr. ago";
        // A last run after now is worded as a future time.
        QTest::newRow("a clock ahead: in the future") << std::optional(kNow.addSecs(600)) << "en_US" << "ran in 10 min.";
        QTest::newRow("German") << std::optional(kNow.addSecs(-300)) << "de_DE" << "ran vor 5 Min.";
        // The C locale formats like English.
        QTest::newRow("C locale reads as English") << std::optional(kNow.addSecs(-300)) << "C" << "ran 5 min. ago";
    }
    void lastRunLabel()
    {
        QFETCH(std::optional<QDateTime>, lastRunAt);
        QFETCH(QString, locale);
        QFETCH(QString, label);
        QCOMPARE(RoutineRow::lastRunLabel(lastRunAt, kNow, QLocale(locale)), label);
    }

    // ---- screen ----

    void emptyStoreShowsTheEmptyStateCentredAboveTheMiddle()
    {
        Routines& r = *routines;
        QVERIFY(loadScreen(r));
        QVERIFY(rows().isEmpty());
        QQuickItem* empty = scene.find("routinesEmptyState");
        QQuickItem* content = scene.find("emptyStateContent");
        QVERIFY(empty && empty->isVisible() && content);
        QCOMPARE(textOf(scene.root, "emptyTitle"), QStringLiteral("No routines yet"));
        QCOMPARE(scene.find("emptyBadge")->width(), 52.0);
        // The area below the toolbar, whose own bottom padding is 8.
        QQuickItem* toolbar = scene.find("toolbar");
        // The empty state starts 8 below the toolbar's bottom edge.
        QCOMPARE(empty->mapToScene({0, 0}).y(), toolbar->mapToScene({0, 0}).y() + toolbar->height() + 8);
        const QPointF centre = content->mapToItem(empty, {content->width() / 2, content->height() / 2});
        // Centring lands on whole pixels.
        QVERIFY(qAbs(centre.x() - empty->width() / 2) <= 0.5);
        // The content's centre sits 8 above the empty area's vertical middle, within half a pixel.
        QVERIFY(qAbs(centre.y() - (empty->height() / 2 - 8)) <= 0.5);
    }

    void cardsFollowTheStoreInOrder()
    {
        Routines& r = *routines;
        r.add(QStringLiteral("Alpha"), 60, true);
        r.add(QStringLiteral("Beta"), 90, false, QStringLiteral("done"));
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 2);
        QVERIFY(!scene.find("routinesEmptyState")->isVisible());

        QQuickItem* alpha = row(0);
        QCOMPARE(textOf(alpha, "routineName"), QStringLiteral("Alpha"));
        QCOMPARE(textOf(row(1), "routineName"), QStringLiteral("Beta"));
        // "every 1 h", "·", "never run": three texts 4 apart.
        QQuickItem* subtitle = itemNamed(alpha, "subtitle");
        const QList<QQuickItem*> parts = subtitle->childItems();
        // The subtitle row holds exactly the interval text, a middle dot and the last-run text.
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0]->property("text").toString(), QStringLiteral("every 1 h"));
        QCOMPARE(parts[1]->property("text").toString(), QStringLiteral("\u00B7"));
        QCOMPARE(parts[2]->property("text").toString(), QStringLiteral("never run"));
        // Each part starts 4 after the previous part ends.
        QCOMPARE(parts[1]->x(), parts[0]->x() + parts[0]->width() + 4);
        QCOMPARE(parts[2]->x(), parts[1]->x() + parts[1]->width() + 4);
        QCOMPARE(textOf(row(1), "intervalText"), QStringLiteral("every 1 h 30 min"));
        QVERIFY(textOf(row(1), "lastRunText").startsWith(QStringLiteral("ran ")));
        // 16 from the sides; the outline is accent-tinted only while switched on.
        QCOMPARE(alpha->x(), 16.0);
        // 16 on each side of a 400-wide scene leaves 368.
        QCOMPARE(alpha->width(), 400.0 - 32);
        // Alpha is switched on, so its outline is the accent at 0.3 alpha; Beta, switched off,
        // gets the subtle border.
        QCOMPARE(itemNamed(alpha, "cardOutline")->property("border").value<QObject*>()->property("color").value<QColor>(),
                 withAlpha(DS::Colors::accent(), 0.3f));
        QCOMPARE(itemNamed(row(1), "cardOutline")->property("border").value<QObject*>()->property("color").value<QColor>(),
                 DS::Colors::borderSubtle());

        // Changes of the store redraw the cards in place, in its order.
        const QUuid gamma = r.add(QStringLiteral("Gamma"), 15, false);
        QTRY_COMPARE(rows().size(), 3);
        QCOMPARE(textOf(row(2), "routineName"), QStringLiteral("Gamma"));
        QCOMPARE(textOf(row(2), "intervalText"), QStringLiteral("every 15 min"));
        // Deleting the first routine shifts the others up, so Beta becomes row 0.
        r.store->deleteRoutine(r.store->routines().first().id);
        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(textOf(row(0), "routineName"), QStringLiteral("Beta"));
        QCOMPARE(textOf(row(1), "routineName"), QStringLiteral("Gamma"));
        // Gamma was only shifted, not removed from the store.
        QVERIFY(r.find(gamma));
    }

    void longNameStaysOnOneLine()
    {
        Routines& r = *routines;
        r.add(QString(QStringLiteral("A very long routine name ")).repeated(6), 60, false);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem* name = itemNamed(row(0), "routineName");
        // The name is cut short rather than wrapped: truncated with a single line.
        QVERIFY(name->property("truncated").toBool());
        QCOMPARE(name->property("lineCount").toInt(), 1);
    }

    void switchSetsEnabledInTheStore()
    {
        Routines& r = *routines;
        const QUuid id = r.add(QStringLiteral("Alpha"), 60, false);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem* toggle = itemNamed(row(0), "enabledSwitch");
        QVERIFY(!toggle->property("checked").toBool());

        click(toggle);
        // The click writes to the store at once, with no waiting.
        QVERIFY(r.find(id)->isEnabled);
        QVERIFY(toggle->property("checked").toBool());
        // Decoding the raw bytes in defaults shows the change was persisted, not just held in
        // memory.
        QCOMPARE(RoutineStore::decode(*r.defaults.dataValue(RoutineStore::defaultsKey))->first().isEnabled, true);

        click(toggle);
        QVERIFY(!r.find(id)->isEnabled);
        QVERIFY(!toggle->property("checked").toBool());
    }

    void runNowShowsRunningUntilTheRunEnds()
    {
        Routines& r = *routines;
        // Switched off: it can still be run.
        const QUuid id = r.add(QStringLiteral("Alpha"), 60, false);
        // The scripted reply comes in two chunks, which the run joins into one artifact.
        r.http.responses = {ScriptedResponse::replyOf({"Sunny ", "all day"})};
        // Held replies keep the run in flight, so the running state stays on screen until they are
        // released.
        r.http.holdReplies(true);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem* card = row(0);
        QVERIFY(itemNamed(card, "runNowButton"));
        QVERIFY(!itemNamed(card, "runningState"));

        clickIn(card, "runNowButton");
        // The run begins synchronously on click, while the card switches to its running state only
        // on a later update.
        QVERIFY(r.scheduler->runningRoutineIDs().contains(id));
        QTRY_VERIFY(itemNamed(card, "runningState"));
        QVERIFY(!itemNamed(card, "runNowButton"));
        // Exactly one request is sent for one click.
        QCOMPARE(r.http.requests.size(), 1);
        // The switch still works while the run is in flight.
        clickIn(card, "enabledSwitch");
        QVERIFY(r.find(id)->isEnabled);

        r.http.holdReplies(false);
        QTRY_VERIFY(r.scheduler->runningRoutineIDs().isEmpty());
        QTRY_VERIFY(itemNamed(card, "runNowButton"));
        QVERIFY(!itemNamed(card, "runningState"));
        // The artifact is the two chunks joined: "Sunny " plus "all day".
        QCOMPARE(r.find(id)->lastArtifact, QStringLiteral("Sunny all day"));
        QVERIFY(textOf(card, "lastRunText").startsWith(QStringLiteral("ran ")));
    }

    void runningStateFollowsTheSchedulerWhoeverStartedTheRun()
    {
        Routines& r = *routines;
        const QUuid id = r.add(QStringLiteral("Alpha"), 60, true);
        r.http.holdReplies(true);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        // A tick at the current time starts the enabled, never-run routine without any click, and
        // the card must still show it running.
        r.scheduler->tick(QDateTime::currentDateTimeUtc());
        QVERIFY(r.scheduler->runningRoutineIDs().contains(id));
        QTRY_VERIFY(itemNamed(row(0), "runningState"));
    }

    void oneCardExpandsAtATime()
    {
        Routines& r = *routines;
        r.add(QStringLiteral("Alpha"), 60, false, QStringLiteral("alpha result"));
        r.add(QStringLiteral("Beta"), 60, false, QStringLiteral("beta result"));
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 2);
        QQuickItem* a = row(0);
        QQuickItem* b = row(1);
        QVERIFY(!isExpanded(a) && !isExpanded(b));
        // Collapsed cards do not create their artifact section or delete button at all.
        QVERIFY(!itemNamed(a, "artifactSection") && !itemNamed(a, "deleteButton"));

        clickIn(a, "titleColumn");
        QVERIFY(isExpanded(a));
        QTRY_COMPARE(textOf(a, "artifactText"), QStringLiteral("alpha result"));
        QVERIFY(itemNamed(a, "deleteButton"));
        QQuickItem* chevron = itemNamed(a, "chevronButton")->property("contentItem").value<QQuickItem*>();
        QVERIFY(chevron && !chevron->childItems().isEmpty());
        // The expanded card's chevron turns to 180 degrees once its animation ends.
        QTRY_COMPARE(chevron->childItems().first()->rotation(), 180.0);

        clickIn(b, "titleColumn");
        QVERIFY(isExpanded(b));
        // Expanding B collapses A: only one card is expanded at a time.
        QVERIFY(!isExpanded(a));
        QTRY_VERIFY(!itemNamed(a, "artifactSection"));
        QVERIFY(!itemNamed(a, "deleteButton"));
        QTRY_COMPARE(textOf(b, "artifactText"), QStringLiteral("beta result"));

        // The chevron on an expanded card collapses it again.
        clickIn(b, "chevronButton");
        QVERIFY(!isExpanded(b));
        QTRY_VERIFY(!itemNamed(b, "artifactSection"));
    }

    void artifactSection_data()
    {
        QTest::addColumn<std::optional<QString>>("artifact");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("isPlaceholder");
        const QString none = QStringLiteral("No artifact yet — run the routine to produce one.");
        QTest::newRow("never ran") << std::optional<QString>() << none << true;
        // A text of only spaces, tabs and newlines counts as no artifact and shows the
        // placeholder.
        QTest::newRow("only blanks and newlines") << std::optional<QString>(QStringLiteral(" \n \t\n ")) << none << true;
        // A real artifact is shown exactly as stored, leading blank lines and trailing newline
        // included.
        QTest::newRow("leading blank lines kept") << std::optional<QString>(QStringLiteral("\n\nResult\n"))
                                                  << QStringLiteral("\n\nResult\n") << false;
        // Markup and entities appear literally rather than being rendered.
        QTest::newRow("markup shown as text") << std::optional<QString>(QStringLiteral("<b>bold</b> &amp;"))
                                              << QStringLiteral("<b>bold</b> &amp;") << false;
    }
    void artifactSection()
    {
        QFETCH(std::optional<QString>, artifact);
        QFETCH(QString, shown);
        QFETCH(bool, isPlaceholder);
        Routines& r = *routines;
        r.add(QStringLiteral("Alpha"), 60, false, artifact);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        clickIn(row(0), "chevronButton");
        // Waits for the section to appear, since it is created only after the card expands.
        QTRY_VERIFY(itemNamed(row(0), isPlaceholder ? "noArtifactText" : "artifactText"));
        QCOMPARE(textOf(row(0), isPlaceholder ? "noArtifactText" : "artifactText"), shown);
    }

    void longArtifactScrollsInABoxOf150()
    {
        Routines& r = *routines;
        QStringList lines;
        // 40 lines make the text much taller than the box.
        for (int i = 0; i < 40; ++i)
            lines.append(QStringLiteral("Line %1 of the result").arg(i));
        r.add(QStringLiteral("Alpha"), 60, false, lines.join(QLatin1Char('\n')));
        QVERIFY(loadScreen(r, {400, 500}));
        QTRY_COMPARE(rows().size(), 1);
        clickIn(row(0), "chevronButton");
        QTRY_VERIFY(itemNamed(row(0), "artifactBox"));
        QQuickItem* box = itemNamed(row(0), "artifactBox");
        // The box stays 150 high however long the artifact.
        QCOMPARE(box->height(), 150.0);
        QQuickItem* scroll = itemNamed(row(0), "artifactScroll");
        // The scrollable content is more than twice the box's height, so it must scroll.
        QVERIFY(scroll->property("contentHeight").toDouble() > 150 * 2);
        // Its text can be selected and copied.
        QQuickItem* text = itemNamed(row(0), "artifactText");
        QVERIFY(text->property("selectByMouse").toBool());
        QVERIFY(text->property("readOnly").toBool());
        // Select-all on the read-only text proves selection works; the selected text starts at the
        // first line.
        QMetaObject::invokeMethod(text, "selectAll");
        QVERIFY(text->property("selectedText").toString().startsWith(QStringLiteral("Line 0")));
    }

    void deleteIsOnTheExpandedCardOnly()
    {
        Routines& r = *routines;
        const QUuid alpha = r.add(QStringLiteral("Alpha"), 60, false);
        r.add(QStringLiteral("Beta"), 60, false);
        r.add(QStringLiteral("Gamma"), 60, false);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 3);
        clickIn(row(0), "titleColumn");
        // Only the expanded card creates a delete button, so exactly one exists in the whole
        // scene.
        QTRY_COMPARE(itemsNamed(scene.root, QStringLiteral("deleteButton")).size(), 1);
        QVERIFY(itemNamed(row(0), "deleteButton"));

        clickIn(row(0), "deleteButton");
        // Deletion goes straight to the store, with no confirmation step.
        QVERIFY(!r.find(alpha));
        QCOMPARE(r.names(), (QStringList{"Beta", "Gamma"}));
        QTRY_COMPARE(rows().size(), 2);
        // The deleted id stays expanded: no card is.
        QVERIFY(!isExpanded(row(0)) && !isExpanded(row(1)));
        // The view keeps the deleted routine's id, as an uppercase UUID without braces, which
        // matches no remaining card.
        QCOMPARE(screen()->property("expandedRoutineID").toString(), alpha.toString(QUuid::WithoutBraces).toUpper());
        clickIn(row(1), "titleColumn");
        // Another card can still be expanded afterwards.
        QVERIFY(isExpanded(row(1)));
    }

    // ---- add-routine form ----

    void freshFormHasDefaultsAndFocusesTheName()
    {
        Routines& r = *routines;
        QVERIFY(loadScreen(r));
        // Before it is opened, the loader has no item: the form is not built until needed.
        QVERIFY(!scene.find("addFormLoader")->property("item").value<QObject*>());
        QQuickItem* loader = openForm();
        QVERIFY(loader);
        QQuickItem* name = itemNamed(loader, "nameField");
        QTRY_VERIFY(name->hasActiveFocus());
        QCOMPARE(name->property("text").toString(), QString());
        QCOMPARE(itemNamed(loader, "promptEditor")->property("text").toString(), QString());

        QStringList chips;
        QStringList selected;
        for (QQuickItem* chip : itemsNamed(loader, QStringLiteral("intervalChip"))) {
            chips.append(chip->property("text").toString());
            if (chip->property("isSelected").toBool())
                selected.append(chip->property("text").toString());
        }
        QCOMPARE(chips, (QStringList{"15 min", "30 min", "1 h", "2 h", "4 h"}));
        // The 1 h chip is the only one selected by default.
        QCOMPARE(selected, QStringList{"1 h"});

        QQuickItem* add = itemNamed(loader, "addButton");
        // An empty form cannot be added: the button is disabled with text at 0.38 and background
        // at 0.12 alpha of the primary text colour.
        QVERIFY(!add->isEnabled());
        QVERIFY(same(colorOf(add->property("contentItem").value<QQuickItem*>()), withAlpha(DS::Colors::textPrimary(), 0.38f)));
        QVERIFY(same(colorOf(add->property("background").value<QQuickItem*>()), withAlpha(DS::Colors::textPrimary(), 0.12f)));
        QVERIFY(!itemNamed(loader, "addButtonCursor")->property("isEnabled").toBool());
    }

    void addNeedsANameAndAPrompt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("canCreate");
        QTest::newRow("both") << "Brief" << "Tell me" << true;
        // Names and prompts are checked after trimming, so whitespace alone does not count.
        QTest::newRow("name of spaces") << "   " << "Tell me" << false;
        QTest::newRow("prompt of newlines") << "Brief" << "\n\n" << false;
        QTest::newRow("no prompt") << "Brief" << "" << false;
        QTest::newRow("no name") << "" << "Tell me" << false;
    }
    void addNeedsANameAndAPrompt()
    {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(bool, canCreate);
        Routines& r = *routines;
        QVERIFY(loadScreen(r));
        QQuickItem* loader = openForm();
        QVERIFY(loader);
        QTRY_VERIFY(itemNamed(loader, "nameField")->hasActiveFocus());
        typeText(name);
        // Clicking the prompt editor moves focus there before the prompt is typed.
        click(itemNamed(loader, "promptEditor"));
        typeText(prompt);
        QCOMPARE(itemNamed(loader, "promptEditor")->property("text").toString(), prompt);

        QQuickItem* add = itemNamed(loader, "addButton");
        QCOMPARE(add->isEnabled(), canCreate);
        QVERIFY(same(colorOf(add->property("background").value<QQuickItem*>()),
                     canCreate ? DS::Colors::accent() : withAlpha(DS::Colors::textPrimary(), 0.12f)));
        // create() checks again before it adds anything.
        if (!canCreate)
            QMetaObject::invokeMethod(loader->property("item").value<QObject*>(), "create");
        click(add);
        // One routine only for a valid form; otherwise neither the direct call nor the click adds
        // anything.
        QCOMPARE(r.store->routines().size(), canCreate ? 1 : 0);
    }

    void addTrimsAndTakesTheChosenInterval()
    {
        Routines& r = *routines;
        r.add(QStringLiteral("Existing"), 60, true);
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem* loader = openForm();
        QVERIFY(loader);
        QTRY_VERIFY(itemNamed(loader, "nameField")->hasActiveFocus());
        typeText(QStringLiteral(" Brief "));
        // Return in the name field adds nothing.
        QTest::keyClick(scene.view.get(), Qt::Key_Return);
        click(itemNamed(loader, "promptEditor"));
        // The leading and trailing newlines are trimmed away on save; the inner one stays.
        typeText(QStringLiteral("\nTell me\nmore\n"));
        QCOMPARE(r.store->routines().size(), 1);

        const QList<QQuickItem*> chips = itemsNamed(loader, QStringLiteral("intervalChip"));
        // Picking the last chip and then the first leaves only the first selected: choices replace
        // each other.
        click(chips[4]);
        click(chips[0]);
        QStringList selected;
        for (QQuickItem* chip : chips) {
            if (chip->property("isSelected").toBool())
                selected.append(chip->property("text").toString());
        }
        QCOMPARE(selected, QStringList{"15 min"});
        // The selected chip's text uses the on-accent colour, and an unselected one the secondary
        // text colour.
        QCOMPARE(colorOf(chips[0]->property("contentItem").value<QQuickItem*>()), DS::Colors::textOnAccent());
        QCOMPARE(colorOf(chips[1]->property("contentItem").value<QQuickItem*>()), DS::Colors::textSecondary());

        click(itemNamed(loader, "addButton"));
        QCOMPARE(r.store->routines().size(), 2);
        const Routine added = r.store->routines().last();
        QCOMPARE(added.name, QStringLiteral("Brief"));
        // " Brief " and the prompt are stored trimmed.
        QCOMPARE(added.prompt, QStringLiteral("Tell me\nmore"));
        QCOMPARE(added.intervalMinutes, qint64(15));
        // A new routine starts switched off, with no run time and no artifact.
        QVERIFY(!added.isEnabled);
        QVERIFY(!added.lastRunAt && !added.lastArtifact);

        // The form fades out; the new card is last, switched off, never run.
        QVERIFY(!screen()->property("isPresentingAddForm").toBool());
        QTRY_VERIFY(!loader->property("item").value<QObject*>());
        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(textOf(row(1), "routineName"), QStringLiteral("Brief"));
        QCOMPARE(textOf(row(1), "intervalText"), QStringLiteral("every 15 min"));
        QCOMPARE(textOf(row(1), "lastRunText"), QStringLiteral("never run"));
        QVERIFY(!itemNamed(row(1), "enabledSwitch")->property("checked").toBool());

        // The next opening starts afresh.
        loader = openForm();
        QVERIFY(loader);
        QCOMPARE(itemNamed(loader, "nameField")->property("text").toString(), QString());
        // A reopened form is rebuilt, so its name is empty and the interval is back to 60 minutes.
        QCOMPARE(loader->property("item").value<QObject*>()->property("intervalMinutes").toInt(), 60);
    }

    void backdropCancelsAndTheCardDoesNot()
    {
        Routines& r = *routines;
        r.add(QStringLiteral("Alpha"), 60, false, QStringLiteral("alpha result"));
        // Tall enough that the card beneath shows above the form.
        QVERIFY(loadScreen(r, {400, 700}));
        QTRY_COMPARE(rows().size(), 1);
        QQuickItem* loader = openForm();
        QVERIFY(loader);
        QQuickItem* card = itemNamed(loader, "formCard");
        QTRY_VERIFY(itemNamed(loader, "nameField")->hasActiveFocus());
        typeText(QStringLiteral("Brief"));

        // A tap on the card's own empty area (right of the title) changes nothing.
        click(card, {card->width() - 30, 24});
        QVERIFY(screen()->property("isPresentingAddForm").toBool());
        // The backdrop over the routine card: the form goes, the card stays closed.
        QQuickItem* title = itemNamed(row(0), "titleColumn");
        // The title's centre is checked to be outside the form card, so the next click hits the
        // backdrop, not the form.
        QVERIFY(!card->mapRectToScene(card->boundingRect())
                     .contains(title->mapToScene(QPointF(title->width() / 2, title->height() / 2))));
        click(title);
        // The backdrop takes the click: the form closes and the card beneath does not expand.
        QVERIFY(!screen()->property("isPresentingAddForm").toBool());
        QVERIFY(!isExpanded(row(0)));
        QTRY_VERIFY(!loader->property("item").value<QObject*>());
        // Cancelling by the backdrop adds nothing, even with a name typed.
        QCOMPARE(r.names(), QStringList{QStringLiteral("Alpha")});

        loader = openForm();
        QVERIFY(loader);
        clickIn(loader, "cancelButton");
        QVERIFY(!screen()->property("isPresentingAddForm").toBool());
        QCOMPARE(r.names(), QStringList{QStringLiteral("Alpha")});
    }

    // The "ran … ago" label follows the shared clock while the card is on screen, with no change
    // in the store; the clock stops while the screen is hidden.
    void lastRunLabelFollowsTheClock()
    {
        Routines& r = *routines;
        QDateTime now = kNow;
        // The clock reads the local variable by reference, so changing now moves time for the
        // view.
        SharedClock::instance().setTimeSource([&now] { return now; });
        // The guard restores the default time source when the test ends, even on a failed check.
        const auto restore = qScopeGuard([] { SharedClock::instance().setTimeSource({}); });
        const QUuid id = r.add(QStringLiteral("Alpha"), 60, true);
        r.store->recordRun(id, QStringLiteral("result"), kNow.addSecs(-30));
        QVERIFY(loadScreen(r));
        QTRY_COMPARE(rows().size(), 1);
        QCOMPARE(textOf(row(0), "lastRunText"), QStringLiteral("ran 30 sec. ago"));
        // A visible screen keeps the shared clock ticking.
        QVERIFY(SharedClock::instance().isTicking());

        now = kNow.addSecs(37);
        // 37 seconds later the run is 67 seconds old, so the label changes to 1 minute with no
        // change in the store.
        QTRY_COMPARE(textOf(row(0), "lastRunText"), QStringLiteral("ran 1 min. ago"));

        scene.view->hide();
        // Hiding the view stops the clock.
        QTRY_VERIFY(!SharedClock::instance().isTicking());
        now = kNow.addSecs(600);
        scene.view->show();
        QVERIFY(SharedClock::instance().isTicking());
        // On showing, the label catches up: the run is 630 seconds old, 10 minutes.
        QTRY_COMPARE(textOf(row(0), "lastRunText"), QStringLiteral("ran 10 min. ago"));
    }

    // ---- badge ----

    void badgeCountsEnabledRoutines()
    {
        Routines& r = *routines;
        const QUuid a = r.add(QStringLiteral("Alpha"), 60, false);
        const QUuid b = r.add(QStringLiteral("Beta"), 60, false);
        r.add(QStringLiteral("Gamma"), 60, false);
        // The badge is loaded alone, bound only to the store.
        QVERIFY(scene.load("import QuorlFennet.Routines\n"
                           "Item { id: host; required property QtObject store\n"
                           "  RoutinesBadge { objectName: 'badge'; store: host.store } }",
                           {100, 40}, {{"store", QVariant::fromValue<QObject*>(&*r.store)}}));
        QQuickItem* badge = scene.find("badge");
        auto digits = [&] {
            QString text;
            // Joins the texts of the count's children that have a text property, so a count drawn
            // as several digits reads as one string.
            for (QQuickItem* d : itemNamed(badge, "badgeCount")->childItems()) {
                if (d->property("text").isValid())
                    text += d->property("text").toString();
            }
            return text;
        };
        QCOMPARE(digits(), QStringLiteral("0"));
        // No enabled routines: the count is 0 and the badge is tinted tertiary.
        QCOMPARE(badge->property("tint").value<QColor>(), DS::Colors::textTertiary());

        r.store->setEnabled(true, a);
        r.store->setEnabled(true, b);
        // Compared without waiting, so the badge must update synchronously when the store changes.
        QCOMPARE(digits(), QStringLiteral("2"));
        QCOMPARE(badge->property("tint").value<QColor>(), DS::Colors::accentText());
        r.store->setEnabled(false, a);
        QCOMPARE(digits(), QStringLiteral("1"));
    }

    // ---- in the panel's root view ----

    void rootViewShowsTheScreenAndTheBadgeFromTheStore()
    {
        Routines& r = *routines;
        r.add(QStringLiteral("Alpha"), 60, true);
        // Required properties the routines screen does not use are given null objects.
        QVERIFY(scene.load("QuorlFennetPanelContainer {}", {400, 560},
                           {{"controller", QVariant::fromValue<QObject*>(nullptr)},
                            {"routineStore", QVariant::fromValue<QObject*>(&*r.store)},
                            {"routineScheduler", QVariant::fromValue<QObject*>(&*r.scheduler)},
                            {"permissionsSource", QVariant::fromValue<QObject*>(nullptr)},
                            {"bannerActions", QVariant::fromValue<QObject*>(nullptr)},
                            {"toolTipSettings", QVariant::fromValue<QObject*>(nullptr)},
                            {"cardState", QVariant::fromValue<QObject*>(nullptr)}}));
        QQuickItem* toggle = scene.find("routinesToggle");
        QVERIFY(toggle);
        QTRY_VERIFY(itemNamed(scene.root, "badgeCount"));
        // Starting in chat, the badge is shown and the routines page is not.
        QVERIFY(!itemNamed(scene.root, "routinesPage"));

        click(toggle);
        QTRY_VERIFY(itemNamed(scene.root, "routinesPage"));
        // On the routines page, the badge is hidden.
        QVERIFY(!itemNamed(scene.root, "badgeCount"));
        QTRY_COMPARE(rows().size(), 1);
        QCOMPARE(textOf(row(0), "routineName"), QStringLiteral("Alpha"));
        clickIn(row(0), "titleColumn");
        QVERIFY(isExpanded(row(0)));

        // Back to chat and again: a fresh screen, with no card expanded.
        click(toggle);
        QTRY_VERIFY(!itemNamed(scene.root, "routinesPage"));
        QVERIFY(itemNamed(scene.root, "badgeCount"));
        click(toggle);
        QTRY_COMPARE(rows().size(), 1);
        // Going back to chat and returning builds a new screen, so the earlier expansion is gone.
        QVERIFY(!isExpanded(row(0)));
    }
};

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestRoutinesView)
#include "tst_RoutinesView.moc"
