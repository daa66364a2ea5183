/*
 * Tests the session strip and the text helpers behind it. SessionText's age, cost, folder and
 * detail formatting is checked against the fixed instant kNow. The QML strip is loaded in a
 * ChatQmlScene with a list of sessions passed as variants, then checked for its rows, layout,
 * font, dot colours and visibility. For age updates, the shared clock gets a test time source and
 * is checked to tick only while the strip is on screen. The last tests load the whole panel with
 * HOME pointed at a temporary folder, showing that the watcher starts once the panel is exposed
 * and that the strip's slot appears only with sessions and without the routines screen.
 */
#include "QuickItemSearch.h"
#include "../chat/ChatQmlScene.h"

#include "design/DesignSystem.h"
#include "design/SharedClock.h"
#include "sessions/QuorlSession.h"
#include "sessions/SessionText.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>


// Registers the statically linked QML modules so the imports in the loaded QML resolve.
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)
// The root view imports the routines screen.
Q_IMPORT_QML_PLUGIN(QuorlFennet_RoutinesPlugin)

namespace {

// Fixed UTC instant for the pure text tests.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Every built session started two hours before kNow, which the "no end time" detail row relies on.
QuorlSession session(const QString& id, bool active, const QString& folder, double cost,
                     std::optional<QDateTime> endedAt = std::nullopt, const QString& title = QStringLiteral("Session"))
{
    QuorlSession s;
    s.id = id;
    s.title = title;
    s.workingDirectory = folder;
    s.isActive = active;
    s.costUsd = cost;
    s.startedAt = kNow.addSecs(-7200);
    s.endedAt = endedAt;
    return s;
}

// QML receives sessions as a variant list of QuorlSession values.
QVariantList toQml(const QList<QuorlSession>& sessions)
{
    QVariantList list;
    for (const QuorlSession& s : sessions)
        list.append(QVariant::fromValue(s));
    return list;
}

QString textOf(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> items = itemsNamed(root, name);
    // Gives an empty string when the item is missing, so a comparison fails with a value instead
    // of dereferencing nothing.
    return items.isEmpty() ? QString() : items.first()->property("text").toString();
}

// A throw-away home, set as HOME while it lives, with a session folder the test writes into.
struct FakeHome {
    QTemporaryDir dir;
    // Read during member initialisation, before the constructor replaces HOME.
    QByteArray previous = qgetenv("HOME");

    // Set before any watcher is created, so a default watcher resolves its folder inside the
    // temporary directory.
    FakeHome() { qputenv("HOME", QFile::encodeName(dir.path())); }
    ~FakeHome() { qputenv("HOME", previous); }

    void writeRunningSession(const QString& id, const QString& title)
    {
        const QString folder = dir.filePath(QStringLiteral(".quorl/logs/session/") + id);
        QVERIFY(QDir().mkpath(folder));
        QFile meta(folder + QStringLiteral("/meta.json"));
        QVERIFY(meta.open(QIODevice::WriteOnly));
        // Starts at the real current time so the session looks recent to the panel. Cost: 100,000
        // tokens × 3 / 1e6 = 0.30, shown later as $0.30.
        meta.write(QStringLiteral(R"({"title": "%1", "start_time": "%2",
            "environment": {"working_directory": "/home/me/dev/shop"},
            "stats": {"session_prompt_tokens": 100000, "input_price_per_million": 3}})")
                       .arg(title, QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                       .toUtf8());
    }
};

// The panel's root view needs its neighbours named; here it has none.
QVariantMap rootViewWithNoNeighbours()
{
    // Each named neighbour is passed as a null object.
    QVariantMap properties;
    for (const char* name : {"controller", "routineStore", "routineScheduler", "permissionsSource", "bannerActions",
                             "toolTipSettings", "cardState"})
        properties.insert(QLatin1StringView(name), QVariant::fromValue<QObject*>(nullptr));
    return properties;
}

} // namespace

class TestQuorlSessionsStrip : public QObject {
    Q_OBJECT

    bool loadStrip(ChatQmlScene& scene, const QList<QuorlSession>& sessions, int width = 320)
    {
        // The alias lets a test replace the strip's sessions through the root item; the strip's
        // width follows the root, which the scene sizes to width × 300.
        return scene.load("import QuorlFennet.Sessions\n"
                          "Item { property alias sessions: strip.sessions\n"
                          "  QuorlSessionsStrip { id: strip; objectName: \"strip\"; width: parent.width } }",
                          QSize(width, 300), {{"sessions", toQml(sessions)}});
    }

    static int watcherTimers(QObject* watcher)
    {
        // Returns -1 when there is no watcher, so that case is distinct from a watcher with no
        // timer.
        return watcher ? int(watcher->findChildren<QTimer*>().size()) : -1;
    }

private slots:
    // initTestCase runs once before every other slot, so all scenes use this renderer.
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }

    void relativeAge_data()
    {
        // Under 60 seconds, or in the future, reads "just now". Minutes and hours are floored, so
        // 340 s gives 5m and 3599 s gives 59m, and hours do not roll into days (50h).
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("59 s") << qint64(59) << "just now";
        QTest::newRow("in the future") << qint64(-300) << "just now";
        QTest::newRow("60 s") << qint64(60) << "1m ago";
        QTest::newRow("5 min 40 s") << qint64(340) << "5m ago";
        QTest::newRow("59 min 59 s") << qint64(3599) << "59m ago";
        QTest::newRow("1 h") << qint64(3600) << "1h ago";
        QTest::newRow("3 h 10 min") << qint64(3 * 3600 + 600) << "3h ago";
        QTest::newRow("50 h") << qint64(50 * 3600) << "50h ago";
    }

    void relativeAge()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QCOMPARE(SessionText::relativeAge(kNow.addSecs(-secondsAgo), kNow), text);
    }

    // An invalid date reads "just now".
    void relativeAgeOfNoDateIsJustNow() { QCOMPARE(SessionText::relativeAge(QDateTime(), kNow), "just now"); }

    void costText_data()
    {
        // Two decimals, rounded (0.4167 gives $0.42), and no thousands separator.
        QTest::addColumn<double>("cost");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "$0.00";
        QTest::newRow("rounds up") << 0.4167 << "$0.42";
        QTest::newRow("one decimal") << 1.2 << "$1.20";
        QTest::newRow("no grouping") << 1234.567 << "$1234.57";
        QTest::newRow("large") << 1234567.0 << "$1234567.00";
    }

    void costText()
    {
        QFETCH(double, cost);
        QFETCH(QString, text);
        QCOMPARE(SessionText::costText(cost), text);
    }

    void folderText_data()
    {
        // The last path component, ignoring trailing slashes. The root, even written as "//",
        // stays "/", and an empty path stays empty.
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("text");
        QTest::newRow("absolute") << "/Users/me/dev/shop" << "shop";
        QTest::newRow("trailing slash") << "/Users/me/dev/shop/" << "shop";
        QTest::newRow("trailing slashes") << "/srv/api//" << "api";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("root twice") << "//" << "/";
        QTest::newRow("relative") << "dev/shop" << "shop";
        QTest::newRow("bare name") << "shop" << "shop";
        QTest::newRow("empty") << "" << "";
    }

    void folderText()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(QString, text);
        QCOMPARE(SessionText::folderText(workingDirectory), text);
    }

    void detailLines_data()
    {
        // A detail line is the folder, the state and the cost, joined by middle dots; a running
        // session shows "working…" in place of an age.
        QTest::addColumn<QuorlSession>("session");
        QTest::addColumn<QString>("detail");
        QTest::newRow("running") << session("a", true, "/Users/me/dev/shop", 0.4167)
                                 << QStringLiteral("shop \u00B7 working\u2026 \u00B7 $0.42");
        // A running session shows no age, even with an end time set by hand.
        QTest::newRow("running with an end time") << session("a", true, "/x", 0, kNow.addSecs(-7200))
                                                  << QStringLiteral("x \u00B7 working\u2026 \u00B7 $0.00");
        QTest::newRow("ended, trailing slash") << session("a", false, "/Users/me/dev/shop/", 1.2, kNow.addSecs(-340))
                                               << QStringLiteral("shop \u00B7 done 5m ago \u00B7 $1.20");
        // An end in the future reads "done just now".
        QTest::newRow("ended in the future") << session("a", false, "/srv", 0, kNow.addSecs(300))
                                             << QStringLiteral("srv \u00B7 done just now \u00B7 $0.00");
        QTest::newRow("ended at root") << session("a", false, "/", 1234.567, kNow.addSecs(-(3 * 3600 + 600)))
                                       << QStringLiteral("/ \u00B7 done 3h ago \u00B7 $1234.57");
        // Without an end time the age is that of the start, two hours before.
        QTest::newRow("no end time") << session("a", false, "/x", 2, std::nullopt)
                                     << QStringLiteral("x \u00B7 done 2h ago \u00B7 $2.00");
    }

    void detailLines()
    {
        QFETCH(QuorlSession, session);
        QFETCH(QString, detail);
        QCOMPARE(SessionText::detailLine(session, kNow), detail);
    }

    void emptyListShowsNothing()
    {
        ChatQmlScene scene;
        // With no sessions the strip is hidden with zero implicit height, and the header is not
        // even created.
        QVERIFY(loadStrip(scene, {}));
        QQuickItem* strip = scene.find("strip");
        QVERIFY(strip);
        QVERIFY(!strip->isVisible());
        QCOMPARE(strip->implicitHeight(), 0.0);
        QVERIFY(itemsNamed(scene.root, "sessionsHeader").isEmpty());
    }

    void showsOneRowPerSessionInOrder()
    {
        // Real time, because this scene's clock reads the real time; the end 340 s ago reads "5m
        // ago".
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ChatQmlScene scene;
        QVERIFY(loadStrip(scene, {session("run", true, "/home/me/dev/shop", 0.4167, std::nullopt, "Add the cart"),
                                  session("end", false, "/home/me/api/", 1.2, now.addSecs(-340), "Fix the login")}));
        QQuickItem* strip = scene.find("strip");
        QVERIFY(strip->isVisible());
        QCOMPARE(textOf(strip, "sessionsHeader"), QStringLiteral("QUORL CODE SESSIONS"));

        const QList<QQuickItem*> rows = itemsNamed(strip, "sessionRow");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(textOf(rows[0], "sessionTitle"), QStringLiteral("Add the cart"));
        QCOMPARE(textOf(rows[0], "sessionDetail"), QStringLiteral("shop \u00B7 working\u2026 \u00B7 $0.42"));
        QCOMPARE(textOf(rows[1], "sessionTitle"), QStringLiteral("Fix the login"));
        QCOMPARE(textOf(rows[1], "sessionDetail"), QStringLiteral("api \u00B7 done 5m ago \u00B7 $1.20"));

        // Header, then the rows downwards, 6 apart, inside 12 / 8 of padding.
        QQuickItem* header = itemsNamed(strip, "sessionsHeader").first();
        const QRectF h = header->mapRectToItem(strip, header->boundingRect());
        const QRectF r0 = rows[0]->mapRectToItem(strip, rows[0]->boundingRect());
        const QRectF r1 = rows[1]->mapRectToItem(strip, rows[1]->boundingRect());
        QCOMPARE(h.top(), 8.0);
        QCOMPARE(r0.left(), 12.0);
        QCOMPARE(r0.right(), strip->width() - 12);
        QCOMPARE(r0.top(), h.bottom() + 6);
        QCOMPARE(r1.top(), r0.bottom() + 6);
        // The implicit height ends 8 below the last row.
        QCOMPARE(strip->implicitHeight(), r1.bottom() + 8);

        // The detail line is monospaced at 9.5 points.
        QQuickItem* detail = itemsNamed(rows[0], "sessionDetail").first();
        const QFont detailFont = detail->property("font").value<QFont>();
        const QFontMetricsF metrics(detailFont);
        // Equal advances for 'i' and 'W' show a monospaced font.
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        // Point size times logical dpi / 72, scaled by ten and rounded, avoids comparing floats
        // exactly.
        QCOMPARE(qRound(detailFont.pointSizeF() * scene.view->screen()->logicalDotsPerInchY() / 72 * 10), 95);

        // The dot is green for a running session, grey for an ended one.
        const auto dotColour = [&](QQuickItem* row) {
            QQuickItem* dot = itemsNamed(row, "statusDot").first();
            // Samples a point 3 px into the dot.
            return scene.pixel(dot, QPointF(3, 3));
        };
        QVERIFY(near(dotColour(rows[0]), DS::Colors::success(), 8));
        QVERIFY(near(dotColour(rows[1]), DS::Colors::textTertiary(), 8));
        // The row's top pixel row at mid-width must show the row background colour.
        QVERIFY(near(scene.pixel(rows[0], QPointF(rows[0]->width() / 2, 1)), DS::Colors::surface1(), 3));
    }

    void newListRebuildsTheRows()
    {
        ChatQmlScene scene;
        QVERIFY(loadStrip(scene, {session("a", true, "/a", 0, std::nullopt, "First")}));
        QQuickItem* strip = scene.find("strip");
        // Assigning through the alias rebuilds the rows; the first row's cost now reads $0.50.
        scene.root->setProperty("sessions", toQml({session("a", true, "/a", 0.5, std::nullopt, "First"),
                                                   session("b", true, "/b", 0, std::nullopt, "Second")}));
        const QList<QQuickItem*> rows = itemsNamed(strip, "sessionRow");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(textOf(rows[0], "sessionDetail"), QStringLiteral("a \u00B7 working\u2026 \u00B7 $0.50"));
        // An empty list hides the strip again.
        scene.root->setProperty("sessions", QVariantList());
        QVERIFY(!strip->isVisible());
        QCOMPARE(strip->implicitHeight(), 0.0);
    }

    // The age text follows the shared clock while the strip is on screen, with the list
    // unchanged; nothing ticks while the panel is hidden.
    void ageFollowsTheClockWhileOnScreen()
    {
        QDateTime now = kNow;
        SharedClock::instance().setTimeSource([&now] { return now; });
        // The scope guard restores the default time source even if a check below returns early.
        const auto restore = qScopeGuard([] { SharedClock::instance().setTimeSource({}); });
        ChatQmlScene scene;
        QVERIFY(loadStrip(scene, {session("end", false, "/home/me/api", 1.2, kNow.addSecs(-5))}));
        QQuickItem* strip = scene.find("strip");
        QCOMPARE(textOf(strip, "sessionDetail"), QStringLiteral("api \u00B7 done just now \u00B7 $1.20"));
        // The clock ticks because the strip is on screen.
        QVERIFY(SharedClock::instance().isTicking());

        // The end was 5 s before kNow, so 62 s later it is 67 s old and reads "1m ago".
        now = kNow.addSecs(62);
        QTRY_COMPARE(textOf(strip, "sessionDetail"), QStringLiteral("api \u00B7 done 1m ago \u00B7 $1.20"));

        scene.view->hide();
        QTRY_VERIFY(!SharedClock::instance().isTicking());
        // Moved while hidden, so only the redraw after show() can reflect it: 3 h 5 s reads "3h
        // ago".
        now = kNow.addSecs(3 * 3600);
        scene.view->show();
        QVERIFY(SharedClock::instance().isTicking());
        QTRY_COMPARE(textOf(strip, "sessionDetail"), QStringLiteral("api \u00B7 done 3h ago \u00B7 $1.20"));

        // Without sessions the strip is gone, and so is its reading.
        scene.root->setProperty("sessions", QVariantList());
        QTRY_VERIFY(!SharedClock::instance().isTicking());
    }

    void longTitleIsCutAndSymbolStaysTrailing()
    {
        ChatQmlScene scene;
        // 200 'W's cannot fit in 280 px.
        QVERIFY(loadStrip(scene, {session("a", true, "/x", 0, std::nullopt, QString(200, QLatin1Char('W')))}, 280));
        QQuickItem* row = itemsNamed(scene.find("strip"), "sessionRow").first();
        QQuickItem* title = itemsNamed(row, "sessionTitle").first();
        QQuickItem* symbol = itemsNamed(row, "terminalSymbol").first();
        QVERIFY(title->property("truncated").toBool());
        QCOMPARE(title->property("lineCount").toInt(), 1);
        // The row is inset 12 on each side: 280 − 24 = 256.
        QCOMPARE(row->width(), 280.0 - 24);
        QCOMPARE(symbol->x() + symbol->width(), row->width() - 8);
        // The title ends at least 8 px before the symbol, which sits 8 px in from the row's right
        // edge.
        QVERIFY(title->mapToItem(row, QPointF(title->width(), 0)).x() <= symbol->x() - 8);
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("terminal"));
    }

    // The root view: the strip with the watcher's sessions, hidden while the routines screen is open.
    void rootViewShowsTheStripWhileSessionsAndNoRoutines()
    {
        FakeHome home;
        home.writeRunningSession(QStringLiteral("s1"), QStringLiteral("Add the cart"));

        QQuickView view;
        QQmlComponent component(view.engine());
        component.setData("import QuorlFennet.Chat\nQuorlFennetPanelContainer {}", QUrl());
        // Created with every neighbour null, since none is needed here.
        QQuickItem* root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(rootViewWithNoNeighbours()));
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, root);
        view.resize(400, 560);
        QObject* watcher = root->findChild<QObject*>("sessionWatcher");
        QVERIFY(watcher);
        // Nothing is read before the panel's content is first on screen.
        QCOMPARE(watcherTimers(watcher), 0);
        QQuickItem* slot = root->findChild<QQuickItem*>("belowTranscript");
        QVERIFY(slot);
        QVERIFY(!slot->isVisible());

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Exposure starts the watcher, which creates its single timer.
        QCOMPARE(watcherTimers(watcher), 1);
        // The folder is read on a worker thread.
        QTRY_VERIFY(slot->isVisible());
        QCOMPARE(textOf(slot, "sessionTitle"), QStringLiteral("Add the cart"));
        // 100,000 × 3 / 1e6 gives $0.30.
        QCOMPARE(textOf(slot, "sessionDetail"), QStringLiteral("shop \u00B7 working\u2026 \u00B7 $0.30"));

        // Opening the routines screen hides the strip's slot; closing it shows it again.
        root->setProperty("isShowingRoutines", true);
        QVERIFY(!slot->isVisible());
        root->setProperty("isShowingRoutines", false);
        QVERIFY(slot->isVisible());

        // Showing the panel again starts no second poll.
        view.hide();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Hiding and showing again leaves one timer, so no second poll is started.
        QCOMPARE(watcherTimers(watcher), 1);

        // A session that starts later shows up at a later poll.
        home.writeRunningSession(QStringLiteral("s2"), QStringLiteral("Fix the login"));
        // The next poll picks up s2 within 5 s; it started later, so it comes first.
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(slot, "sessionRow").size(), 2, 5000);
        QCOMPARE(textOf(itemsNamed(slot, "sessionRow").first(), "sessionTitle"), QStringLiteral("Fix the login"));
    }

    void rootViewHasNoStripWithoutSessions()
    {
        FakeHome home;
        QQuickView view;
        QQmlComponent component(view.engine());
        component.setData("import QuorlFennet.Chat\nQuorlFennetPanelContainer {}", QUrl());
        QQuickItem* root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(rootViewWithNoNeighbours()));
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, root);
        view.resize(400, 560);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickItem* slot = root->findChild<QQuickItem*>("belowTranscript");
        // The watcher is still started when there are no sessions.
        QCOMPARE(watcherTimers(root->findChild<QObject*>("sessionWatcher")), 1);
        QVERIFY(!slot->isVisible());
        // With no sessions the slot is hidden and takes no height, whatever the routines state.
        QCOMPARE(slot->height(), 0.0);
        root->setProperty("isShowingRoutines", true);
        QVERIFY(!slot->isVisible());
        root->setProperty("isShowingRoutines", false);
        QVERIFY(!slot->isVisible());
    }
};

QTEST_MAIN(TestQuorlSessionsStrip)
#include "tst_QuorlSessionsStrip.moc"
