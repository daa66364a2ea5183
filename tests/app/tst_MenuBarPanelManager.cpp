// The tray item, the panel window's showing, placing and hiding, and its root view, over fakes
// of every seam (offscreen windows).
#include "FakeCompanionPermissions.h"
#include "FakeFloatingPanelHints.h"
#include "FakeGlobalPointerMonitor.h"
#include "FakeNotificationCenter.h"
#include "FakeScreenCaptureAccess.h"
#include "FakeScreenList.h"
#include "FakeStatusItem.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScriptedHttpClient.h"

#include "app/MenuBarPanelManager.h"
#include "app/PanelNotifications.h"
#include "design/SharedClock.h"
#include "app/PanelPlacement.h"
#include "platform/DesktopBars.h"
#include "platform/ScreenList.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

const QPointF kFarAway(5, 5);

QRectF primaryGeometry()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// A tray item of 24 points on the top edge of the primary screen, in the global space.
QRectF itemAt(qreal x)
{
    return QRectF(x, primaryGeometry().height() - 24, 24, 24);
}

// Desktop coordinates to the global space.
QRectF global(const QRectF& desktop)
{
    return GlobalScreenSpace::fromDesktop(desktop, primaryGeometry());
}
QPointF global(QPointF desktop)
{
    return GlobalScreenSpace::fromDesktop(desktop, primaryGeometry());
}

struct Fixture {
    Fixture() = default;
    // `trayThere`: whether a status area holds the item.
    explicit Fixture(bool trayThere) : trayThere(trayThere) {}

    bool trayThere = true;
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeScreenCaptureSource capture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    FakeCompanionPermissions permissions;
    FakeGlobalPointerMonitorFactory monitors;
    FakeFloatingPanelHints hints;
    FakeScreenCaptureAccess screenCaptureAccess;
    FakeNotificationCenter notifications;
    // The primary screen alone, nothing reserved on it, the mouse far from the corner.
    FakeScreenList screens = [] {
        FakeScreenList list;
        list.setScreens({{QRectF(QPointF(0, 0), primaryGeometry().size()), QStringLiteral("MAIN")}});
        list.setMouseLocation(QPointF(100, 100));
        return list;
    }();
    FakeStatusItem* item = nullptr;
    int quits = 0;
    bool applicationActive = false;
    MenuBarPanelManager manager{
        {defaults, http, capture, actuation, actuation, workspace, {}, 0ms},
        permissions,
        {makeItem(), monitors, hints, screenCaptureAccess, notifications, screens, [this] { ++quits; },
         [this] { return applicationActive; }}};

    std::unique_ptr<StatusItem> makeItem()
    {
        auto made = std::make_unique<FakeStatusItem>();
        item = made.get();
        item->setFrame(itemAt(600));
        item->setInStatusArea(trayThere);
        return made;
    }

    bool isPanelVisible() const { return manager.panel() && manager.panel()->isVisible(); }
    QQuickItem* find(const char* objectName) const
    {
        return manager.panel()->rootObject()->findChild<QQuickItem*>(QLatin1StringView(objectName));
    }
    // A real click on the item, through the panel window.
    void click(QQuickItem* target) const
    {
        QVERIFY(target);
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(manager.panel(), Qt::LeftButton, {}, at);
    }
};

}

class TestMenuBarPanelManager : public QObject {
    Q_OBJECT

private slots:
    void trayItemIsSetUpAndItsMenuQuits()
    {
        Fixture f;
        QVERIFY(f.item->isShown());
        QVERIFY(!f.item->image().isNull());
        QVERIFY(f.item->isTemplate());
        QCOMPARE(f.item->symbolicIconName(), QStringLiteral("com.quorlfennet.app-symbolic"));
        QCOMPARE(f.item->toolTip(), QStringLiteral("Quorl Fennet"));
        QCOMPARE(f.item->menu().size(), 1);
        QCOMPARE(f.item->menu().first().title, QStringLiteral("Quit Quorl Fennet"));
        QCOMPARE(f.item->menu().first().keyEquivalent, QStringLiteral("q"));
        // Nothing is made before the first showing.
        QVERIFY(!f.manager.panel());
        QCOMPARE(f.monitors.requests(), 0);

        QVERIFY(f.item->pick(QStringLiteral("Quit Quorl Fennet")));
        QCOMPARE(f.quits, 1);
        QVERIFY(!f.manager.panel());
    }

    void routinesAreSetUpAtConstruction()
    {
        Fixture f;
        // The store over the chat's defaults, seeded on this first start; the scheduler started.
        QCOMPARE(f.manager.routineStore().routines().size(), 1);
        QVERIFY(f.defaults.dataValue(RoutineStore::defaultsKey).has_value());
        QVERIFY(f.manager.routineScheduler().isStarted());
        QVERIFY(f.manager.routineScheduler().runningRoutineIDs().isEmpty());
    }

    void clicksOnTheItemToggleThePanel()
    {
        Fixture f;
        f.item->click();
        QVERIFY(f.isPanelVisible());
        QCOMPARE(f.monitors.liveMonitors().size(), 1);
        QCOMPARE(f.monitors.liveMonitors().first()->events(),
                 pointerEventMaskBit(PointerEventType::leftMouseDown)
                     | pointerEventMaskBit(PointerEventType::rightMouseDown));
        QCOMPARE(f.hints.preparations().size(), 1);
        QVERIFY(!f.hints.preparations().first().wasVisible);

        f.item->click();
        QVERIFY(!f.isPanelVisible());
        QVERIFY(f.monitors.liveMonitors().isEmpty());

        // Shown again: the same window, re-prepared, one monitor.
        QQuickView* const first = f.manager.panel();
        f.item->click();
        QVERIFY(f.isPanelVisible());
        QCOMPARE(f.manager.panel(), first);
        QCOMPARE(f.hints.preparations().size(), 2);
        QCOMPARE(f.monitors.liveMonitors().size(), 1);
    }

    void showingAgainReArmsOneMonitor()
    {
        Fixture f;
        f.manager.showPanel();
        f.manager.showPanel();
        QCOMPARE(f.monitors.requests(), 2);
        QCOMPARE(f.monitors.liveMonitors().size(), 1);
        // Already on screen: not prepared a second time.
        QCOMPARE(f.hints.preparations().size(), 1);
    }

    void panelStandsByTheItem_data()
    {
        QTest::addColumn<QRectF>("item");
        QTest::addColumn<QRectF>("card");
        const qreal top = primaryGeometry().height();
        const qreal right = primaryGeometry().width();
        QTest::newRow("top edge: centred under the item") << itemAt(300) << QRectF(112, top - 588, 400, 560);
        // A tray in the corner: the card is kept on the screen, as near to centred as it can be.
        QTest::newRow("top edge, right corner") << itemAt(right - 24) << QRectF(right - 400, top - 588, 400, 560);
        QTest::newRow("top edge, left corner") << itemAt(0) << QRectF(0, top - 588, 400, 560);
        QTest::newRow("top edge, a taller item") << QRectF(300, top - 40, 40, 40) << QRectF(120, top - 604, 400, 560);
        // Below the item there is no room: the card opens above it, 4 points away.
        QTest::newRow("bottom edge") << QRectF(300, 0, 24, 24) << QRectF(112, 28, 400, 560);
        QTest::newRow("bottom edge, right corner") << QRectF(right - 24, 0, 24, 24) << QRectF(right - 400, 28, 400, 560);
        // Beside the item, centred on it, and clamped to the screen's height.
        QTest::newRow("left edge") << QRectF(0, 300, 24, 24) << QRectF(28, 32, 400, 560);
        QTest::newRow("right edge") << QRectF(right - 24, 300, 24, 24) << QRectF(right - 428, 32, 400, 560);
        QTest::newRow("left edge, low") << QRectF(0, 40, 24, 24) << QRectF(28, 0, 400, 560);
        QTest::newRow("right edge, high") << QRectF(right - 24, top - 60, 24, 24)
                                          << QRectF(right - 428, top - 560, 400, 560);
    }

    void panelStandsByTheItem()
    {
        QFETCH(QRectF, item);
        QFETCH(QRectF, card);
        Fixture f;
        f.item->setFrame(item);
        f.manager.showPanel();
        QCOMPARE(f.manager.panelFrame().value_or(QRectF()), card);

        // The window holds the card with room for its shadow around it, and only the card takes
        // clicks; the room stops at the screen's edges and never reaches over the item.
        const QRect desktopCard = GlobalScreenSpace::toDesktop(card, primaryGeometry()).toRect();
        const QRect desktopItem = GlobalScreenSpace::toDesktop(item, primaryGeometry()).toRect();
        const QRect window = f.manager.panel()->geometry();
        QVERIFY(window.contains(desktopCard));
        QVERIFY(window.contains(desktopCard.marginsAdded(QMargins(4, 4, 4, 4)) & QGuiApplication::primaryScreen()->geometry()));
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(window));
        QVERIFY2(!window.intersects(desktopItem), qPrintable(QStringLiteral("window %1,%2 %3x%4")
                                                                .arg(window.x()).arg(window.y())
                                                                .arg(window.width()).arg(window.height())));
        QCOMPARE(f.hints.preparations().last().inputArea, desktopCard.translated(-window.topLeft()));
        QCOMPARE(f.manager.panel()->rootObject()->property("cardLeft").toInt(), desktopCard.x() - window.x());
        QCOMPARE(f.manager.panel()->rootObject()->property("cardTop").toInt(), desktopCard.y() - window.y());
    }

    void placementFollowsTheRoomTheTrayReserves_data()
    {
        QTest::addColumn<QRectF>("usable");
        QTest::addColumn<QRectF>("item");
        QTest::addColumn<QRectF>("card");
        // Desktop coordinates on a 1920 x 1080 screen whose tray reserves a 24-pixel strip.
        QTest::newRow("top") << QRectF(0, 24, 1920, 1056) << QRectF(1800, 0, 24, 24) << QRectF(1520, 28, 400, 560);
        QTest::newRow("bottom") << QRectF(0, 0, 1920, 1056) << QRectF(1800, 1056, 24, 24)
                                << QRectF(1520, 492, 400, 560);
        QTest::newRow("left") << QRectF(24, 0, 1896, 1080) << QRectF(0, 500, 24, 24) << QRectF(28, 232, 400, 560);
        QTest::newRow("right, clamped to the bottom") << QRectF(0, 0, 1896, 1080) << QRectF(1896, 1040, 24, 24)
                                                      << QRectF(1492, 520, 400, 560);
        // A right-edge tray whose item sits in the corner of a top panel is on the top edge.
        QTest::newRow("reserving nothing, in the top right corner")
            << QRectF(0, 0, 1920, 1080) << QRectF(1896, 0, 24, 24) << QRectF(1520, 28, 400, 560);
        QTest::newRow("reserving nothing, bottom right corner")
            << QRectF(0, 0, 1920, 1080) << QRectF(1896, 1056, 24, 24) << QRectF(1520, 492, 400, 560);
        // A top tray on a screen too short for the card below its item: the roomier side, clamped.
        QTest::newRow("short screen, top") << QRectF(0, 24, 1024, 520) << QRectF(500, 0, 24, 24)
                                           << QRectF(312, 28, 400, 560);
    }

    void placementFollowsTheRoomTheTrayReserves()
    {
        QFETCH(QRectF, usable);
        QFETCH(QRectF, item);
        QFETCH(QRectF, card);
        QCOMPARE(PanelPlacement::cardFrame(item, QSizeF(400, 560), 4, usable), card);
    }

    void untoldItemIsFoundFromTheDesktop_data()
    {
        QTest::addColumn<bool>("trayThere");
        // Desktop coordinates: the part of each screen that no bar reserves.
        QTest::addColumn<QRectF>("mainUsable");
        QTest::addColumn<QRectF>("secondUsable");
        // Where the mouse is at the showing, and where the click on the item was, if any.
        QTest::addColumn<QPointF>("mouse");
        QTest::addColumn<std::optional<QPointF>>("click");
        QTest::addColumn<QRectF>("card");
        const qreal w = primaryGeometry().width();
        const qreal h = primaryGeometry().height();
        const QRectF main(0, 0, w, h);
        const QRectF second(w, 0, w, h);
        const QRectF mainTopBar(0, 29, w, h - 29);
        const QRectF mainBottomBar(0, 0, w, h - 29);
        const QRectF secondBottomBar(w, 0, w, h - 29);
        const QPointF onSecond(w + 300, 300);
        using Click = std::optional<QPointF>;
        // Before any click the item is at the end of the bar: the card 4 points off the bar, at
        // the right edge of the bar's screen, wherever the mouse is.
        QTest::newRow("top bar, at launch") << true << mainTopBar << second << onSecond << Click()
                                            << QRectF(w - 400, 33, 400, 560);
        QTest::newRow("bottom bar, at launch") << true << mainBottomBar << second << onSecond << Click()
                                               << QRectF(w - 400, h - 593, 400, 560);
        QTest::newRow("bottom bar on the second screen, at launch")
            << true << main << secondBottomBar << QPointF(300, 300) << Click() << QRectF(2 * w - 400, h - 593, 400, 560);
        QTest::newRow("left bar, at launch") << true << QRectF(40, 0, w - 40, h) << second << onSecond << Click()
                                             << QRectF(44, 0, 400, 560);
        // A click: the item is under the pointer, across the bar; the card is centred on it.
        QTest::newRow("top bar, click") << true << mainTopBar << second << onSecond << Click(QPointF(300, 14))
                                        << QRectF(100, 33, 400, 560);
        QTest::newRow("bottom bar, click near the corner")
            << true << mainBottomBar << second << onSecond << Click(QPointF(w - 10, h - 14))
            << QRectF(w - 400, h - 593, 400, 560);
        QTest::newRow("bottom bar on the second screen, click")
            << true << main << secondBottomBar << QPointF(300, 300) << Click(QPointF(w + 500, h - 14))
            << QRectF(w + 300, h - 593, 400, 560);
        // A bar that reserves nothing: a square item centred on the pointer, its nearest edge.
        QTest::newRow("unreserved top bar, click") << true << main << second << onSecond << Click(QPointF(300, 14))
                                                   << QRectF(100, 30, 400, 560);
        // Nor does a bar reserve anything: as if no tray were there.
        QTest::newRow("no reserved bar, at launch") << true << main << second << onSecond << Click()
                                                    << QRectF(2 * w - 400, 28, 400, 560);
        // No tray at all: as if a square item sat in the top right corner of the usable area
        // of the screen under the mouse.
        QTest::newRow("no tray, mouse on the second screen")
            << false << mainTopBar << QRectF(w, 29, w, h - 29) << onSecond << Click() << QRectF(2 * w - 400, 57, 400, 560);
        QTest::newRow("no tray, mouse on the main screen")
            << false << mainBottomBar << second << QPointF(300, 300) << Click() << QRectF(w - 400, 28, 400, 560);
    }

    void untoldItemIsFoundFromTheDesktop()
    {
        QFETCH(bool, trayThere);
        QFETCH(QRectF, mainUsable);
        QFETCH(QRectF, secondUsable);
        QFETCH(QPointF, mouse);
        QFETCH(std::optional<QPointF>, click);
        QFETCH(QRectF, card);
        Fixture f(trayThere);
        const QRectF main(QPointF(0, 0), primaryGeometry().size());
        f.screens.setScreens({{global(main), QStringLiteral("MAIN")},
                              {global(main.translated(main.width(), 0)), QStringLiteral("SECOND")}});
        f.screens.setVisibleFrame(QStringLiteral("MAIN"), global(mainUsable));
        f.screens.setVisibleFrame(QStringLiteral("SECOND"), global(secondUsable));
        f.item->setFrame(std::nullopt);
        if (click) {
            f.screens.setMouseLocation(global(*click));
            f.item->click(global(*click));
            f.manager.hidePanel();
        }
        f.screens.setMouseLocation(global(mouse));

        // The launch rule and the summon chord show the panel without a click.
        f.manager.showPanel();
        QCOMPARE(GlobalScreenSpace::toDesktop(f.manager.panelFrame().value_or(QRectF()), primaryGeometry()), card);
    }

    // Two monitors side by side, the item on the top edge of the second; the second goes away
    // under the open card, the tray moves the item to the first, and the second comes back, then
    // the item with it. After each step the card stands by the item (or, while the item is on no
    // screen, where no tray would put it), whole on a screen that exists; it never hides, keeps
    // what was typed and the transcript's scroll position, and leaves the focus where it was.
    void openCardFollowsTheScreensAndTheItem()
    {
        const qreal w = primaryGeometry().width();
        const qreal h = primaryGeometry().height();
        const ScreenListEntry main{QRectF(0, 0, w, h), QStringLiteral("MAIN")};
        const ScreenListEntry second{QRectF(w, 0, w, h), QStringLiteral("SECOND")};
        Fixture f;
        f.screens.setScreens({main, second});
        f.item->setFrame(itemAt(w + 300));
        QString reply;
        for (int line = 0; line < 60; ++line)
            reply += QStringLiteral("Line %1 of a reply that scrolls.\n").arg(line);
        f.http.responses.append(ScriptedResponse::events({ScriptedResponse::deltaLine(reply), "data: [DONE]"}));
        f.manager.showPanel();
        QQuickView* const panel = f.manager.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(*f.manager.panelFrame(), QRectF(w + 112, h - 588, 400, 560));

        QQuickItem* const input = f.find("inputBar");
        QVERIFY(input);
        input->setProperty("draft", QStringLiteral("a question"));
        QVERIFY(QMetaObject::invokeMethod(input, "submitDraft"));
        QTRY_VERIFY(!f.manager.chatController().isStreaming());
        input->setProperty("draft", QStringLiteral("half typed"));
        QQuickItem* const transcript = f.find("transcript");
        QVERIFY(transcript);
        QTRY_VERIFY(transcript->property("contentHeight").toDouble() > transcript->height() + 200);
        // The reply has come on screen and the transcript has followed it to its end: its height
        // holds over a frame drawn, and it stands at the end. Then the user scrolls back up.
        const auto settled = [&] {
            const double height = transcript->property("contentHeight").toDouble();
            QSignalSpy frame(panel, &QQuickWindow::frameSwapped);
            panel->update();
            if (!frame.wait(5000))
                return false;
            QCoreApplication::processEvents();
            QVariant bottom;
            QMetaObject::invokeMethod(transcript, "bottomTarget", Q_RETURN_ARG(QVariant, bottom));
            return transcript->property("contentHeight").toDouble() == height
                && std::abs(transcript->property("contentY").toDouble() - bottom.toDouble()) < 0.5;
        };
        QTRY_VERIFY(settled());
        transcript->setProperty("contentY", 120);

        QWindow other;
        other.setGeometry(20, 20, 100, 100);
        other.show();
        other.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
        QSignalSpy visibility(panel, &QWindow::visibleChanged);

        struct Step {
            const char* what;
            std::function<void()> change;
            QRectF card;
        };
        const QList<Step> steps{
            {"the second monitor goes away: the item is on no screen",
             [&] { f.screens.setScreens({main}); }, QRectF(w - 400, h - 588, 400, 560)},
            {"the tray moves the item to the first", [&] { f.item->setFrame(itemAt(300)); },
             QRectF(112, h - 588, 400, 560)},
            {"the second monitor comes back", [&] { f.screens.setScreens({main, second}); },
             QRectF(112, h - 588, 400, 560)},
            {"the tray moves the item back", [&] { f.item->setFrame(itemAt(w + 300)); },
             QRectF(w + 112, h - 588, 400, 560)},
        };
        QRectF before = *f.manager.panelFrame();
        for (const Step& step : steps) {
            step.change();
            // Once the burst is over, not inside it.
            QCOMPARE(*f.manager.panelFrame(), before);
            QCoreApplication::processEvents();
            QTRY_COMPARE(*f.manager.panelFrame(), step.card);
            before = step.card;
            const QList<ScreenListEntry> screens = f.screens.screens();
            QVERIFY2(std::any_of(screens.begin(), screens.end(),
                                 [&](const ScreenListEntry& screen) { return screen.frame.contains(step.card); }),
                     step.what);
            QVERIFY2(panel->isVisible() && visibility.isEmpty(), step.what);
            QCOMPARE(input->property("draft").toString(), QStringLiteral("half typed"));
            QCOMPARE(transcript->property("contentY").toDouble(), 120.0);
            QCOMPARE(QGuiApplication::focusWindow(), &other);
            QVERIFY2(f.monitors.liveMonitors().size() == 1, step.what);
        }
    }

    // Without a tray the card stands at the top right of the screen under the mouse; when that
    // screen goes away it moves to one that exists, once for the whole burst of changes.
    void openCardWithoutATrayStaysOnAScreenThatExists()
    {
        const qreal w = primaryGeometry().width();
        const qreal h = primaryGeometry().height();
        const ScreenListEntry main{QRectF(0, 0, w, h), QStringLiteral("MAIN")};
        const ScreenListEntry second{QRectF(w, 0, w, h), QStringLiteral("SECOND")};
        Fixture f(false);
        f.item->setFrame(std::nullopt);
        f.screens.setScreens({main, second});
        f.screens.setMouseLocation(QPointF(w + 300, 300));
        f.manager.showPanel();
        QCOMPARE(*f.manager.panelFrame(), QRectF(2 * w - 400, h - 588, 400, 560));

        // A monitor that goes is several changes in a row; the mouse is left where it was.
        const int readsBefore = f.screens.mouseReads();
        f.screens.setScreens({});
        f.screens.setScreens({main});
        f.screens.tellChanged();
        QTRY_COMPARE(*f.manager.panelFrame(), QRectF(w - 400, h - 588, 400, 560));
        QCoreApplication::processEvents();
        QCOMPARE(f.screens.mouseReads() - readsBefore, 1);

        f.screens.setMouseLocation(QPointF(w + 300, 300));
        f.screens.setScreens({main, second});
        QTRY_COMPARE(*f.manager.panelFrame(), QRectF(2 * w - 400, h - 588, 400, 560));
        QVERIFY(f.isPanelVisible());
    }

    // A tray that never tells the item's frame, clicked on the second monitor's bar: while that
    // monitor is gone the card stands by the end of a bar on a screen that exists, or where no
    // tray would put it; once it is back, by the click again.
    void untoldItemOnAMonitorThatGoes()
    {
        const qreal w = primaryGeometry().width();
        const qreal h = primaryGeometry().height();
        const ScreenListEntry main{QRectF(0, 0, w, h), QStringLiteral("MAIN")};
        const ScreenListEntry second{QRectF(w, 0, w, h), QStringLiteral("SECOND")};
        Fixture f;
        f.item->setFrame(std::nullopt);
        f.screens.setScreens({main, second});
        // A top bar of 29 points on the second monitor.
        f.screens.setVisibleFrame(QStringLiteral("SECOND"), QRectF(w, 0, w, h - 29));
        f.screens.setMouseLocation(QPointF(w + 300, h - 14));
        f.item->click(QPointF(w + 300, h - 14));
        const QRectF byTheClick(w + 100, h - 593, 400, 560);
        QCOMPARE(*f.manager.panelFrame(), byTheClick);

        f.screens.setScreens({main});
        QTRY_COMPARE(*f.manager.panelFrame(), QRectF(w - 400, h - 588, 400, 560));
        f.screens.setVisibleFrame(QStringLiteral("MAIN"), QRectF(0, 0, w, h - 29));
        QTRY_COMPARE(*f.manager.panelFrame(), QRectF(w - 400, h - 593, 400, 560));

        f.screens.setScreens({main, second});
        QTRY_COMPARE(*f.manager.panelFrame(), byTheClick);
        QVERIFY(f.isPanelVisible());
    }

    // An XEmbed tray docks the item after the card was placed: the card moves under the item
    // as soon as its frame is known. A hidden card stays hidden and is placed at its next showing.
    void itemFrameToldAfterTheCardWasPlaced()
    {
        const qreal h = primaryGeometry().height();
        Fixture f;
        f.item->setFrame(std::nullopt);
        f.manager.showPanel();
        const QRectF untold = *f.manager.panelFrame();
        f.item->setFrame(itemAt(300));
        QTRY_COMPARE(*f.manager.panelFrame(), QRectF(112, h - 588, 400, 560));
        QVERIFY(untold != *f.manager.panelFrame());

        f.manager.hidePanel();
        f.item->setFrame(itemAt(500));
        f.screens.tellChanged();
        QCoreApplication::processEvents();
        QVERIFY(!f.isPanelVisible());
        QCOMPARE(*f.manager.panelFrame(), QRectF(112, h - 588, 400, 560));
        f.manager.showPanel();
        QCOMPARE(*f.manager.panelFrame(), QRectF(312, h - 588, 400, 560));
    }

    // Bars as the desktop tells them, on a second monitor; the card stays whole on it and clear
    // of every bar, next to the item.
    void cardKeepsClearOfEveryBar_data()
    {
        QTest::addColumn<QSizeF>("second");
        QTest::addColumn<QList<DesktopBar>>("bars");
        // The item as found on the desktop, or else the click on it (desktop coordinates).
        QTest::addColumn<std::optional<QRectF>>("item");
        QTest::addColumn<std::optional<QPointF>>("click");
        QTest::addColumn<QRectF>("card");
        const qreal w = primaryGeometry().width();
        using Bars = QList<DesktopBar>;
        using Item = std::optional<QRectF>;
        using Click = std::optional<QPointF>;
        using Edge = DesktopBar::Edge;
        const QString second = QStringLiteral("SECOND");
        QTest::newRow("two bars, the item on the bottom one")
            << QSizeF(1920, 1080)
            << Bars{{QRect(w, 0, 1920, 28), second, Edge::top, true}, {QRect(w, 1050, 1920, 30), second, Edge::bottom, true}}
            << Item(QRectF(w + 1000, 1050, 22, 30)) << Click() << QRectF(w + 811, 486, 400, 560);
        QTest::newRow("vertical bar, the item at its bottom end")
            << QSizeF(1920, 1080) << Bars{{QRect(w, 0, 48, 1080), second, Edge::left, true}}
            << Item(QRectF(w, 1040, 48, 24)) << Click() << QRectF(w + 52, 520, 400, 560);
        QTest::newRow("autohiding bar at the bottom, a click at its right end")
            << QSizeF(1920, 1080) << Bars{{QRect(w, 1050, 1920, 30), second, Edge::bottom, false}} << Item()
            << Click(QPointF(w + 1910, 1065)) << QRectF(w + 1520, 486, 400, 560);
        QTest::newRow("the same bar hidden for now")
            << QSizeF(1920, 1080) << Bars{{QRect(w, 1050, 1920, 30), second, Edge::bottom, false, true}} << Item()
            << Click(QPointF(w + 1910, 1065)) << QRectF(w + 1520, 486, 400, 560);
        QTest::newRow("a shorter second monitor, the item at the bar's right end")
            << QSizeF(1280, 1024) << Bars{{QRect(w, 994, 1280, 30), second, Edge::bottom, true}}
            << Item(QRectF(w + 1200, 994, 24, 30)) << Click() << QRectF(w + 880, 430, 400, 560);
    }

    void cardKeepsClearOfEveryBar()
    {
        QFETCH(QSizeF, second);
        QFETCH(QList<DesktopBar>, bars);
        QFETCH(std::optional<QRectF>, item);
        QFETCH(std::optional<QPointF>, click);
        QFETCH(QRectF, card);
        Fixture f;
        const QRectF main(QPointF(0, 0), primaryGeometry().size());
        const QRect secondFrame(QPoint(main.width(), 0), second.toSize());
        f.screens.setScreens({{global(main), QStringLiteral("MAIN")}, {global(QRectF(secondFrame)), QStringLiteral("SECOND")}});
        f.screens.setVisibleFrame(QStringLiteral("SECOND"),
                                  global(QRectF(DesktopBars::usableArea(secondFrame, QStringLiteral("SECOND"), bars))));
        f.item->setFrame(item ? std::optional(global(*item)) : std::nullopt);
        if (click) {
            f.item->click(global(*click));
            f.manager.hidePanel();
        }
        f.manager.showPanel();
        const QRectF shown = GlobalScreenSpace::toDesktop(f.manager.panelFrame().value_or(QRectF()), primaryGeometry());
        QCOMPARE(shown, card);
        QVERIFY(QRectF(secondFrame).contains(shown));
        for (const DesktopBar& bar : bars)
            QVERIFY(!shown.intersects(QRectF(bar.area)));
    }

    // The item found on the desktop after the card opened: the card moves next to it.
    void openCardFollowsTheItemFound()
    {
        Fixture f;
        f.item->setFrame(std::nullopt);
        f.manager.showPanel();
        f.item->setFrame(itemAt(300));
        QTRY_COMPARE(f.manager.panelFrame().value_or(QRectF()), QRectF(112, primaryGeometry().height() - 588, 400, 560));
        // Not while it is hidden: the next showing places it.
        f.manager.hidePanel();
        f.item->setFrame(itemAt(100));
        QCoreApplication::processEvents();
        QCOMPARE(f.manager.panelFrame().value_or(QRectF()).left(), 112);
    }

    void missingTrayIsLoggedOnceAtStart()
    {
        LogCapture log;
        Fixture f(false);
        f.manager.showPanel();
        f.manager.hidePanel();
        f.manager.showPanel();
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Menu bar: no system tray is there — the panel opens at the "
                                                       "top right of the screen under the mouse")});

        LogCapture quiet;
        Fixture withTray;
        withTray.manager.showPanel();
        QVERIFY(quiet.lines.isEmpty());
    }

    void clickOutsideHidesUnderItsConditions_data()
    {
        QTest::addColumn<bool>("allGranted");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("hides");
        QTest::newRow("all granted, another application active") << true << false << true;
        QTest::newRow("a permission missing, this application active") << false << true << true;
        QTest::newRow("a permission missing, another application active") << false << false << false;
    }

    void clickOutsideHidesUnderItsConditions()
    {
        QFETCH(bool, allGranted);
        QFETCH(bool, active);
        QFETCH(bool, hides);
        Fixture f;
        if (allGranted)
            f.permissions.grantAll();
        else
            f.permissions.set(true, true, true, false);
        f.applicationActive = active;
        f.manager.showPanel();

        f.monitors.press(PointerEventType::rightMouseDown, kFarAway);
        // Not at once: the check runs later.
        QVERIFY(f.isPanelVisible());
        if (hides) {
            QTRY_VERIFY(!f.isPanelVisible());
            QVERIFY(f.monitors.liveMonitors().isEmpty());
        } else {
            QTest::qWait(MenuBarPanelManager::clickOutsideHideDelayMs + 200);
            QVERIFY(f.isPanelVisible());
        }
    }

    void conditionsAreReadWhenTheCheckRuns()
    {
        Fixture f;
        f.manager.showPanel();
        f.monitors.press(PointerEventType::leftMouseDown, kFarAway);
        // Granted after the click, before the check.
        f.permissions.grantAll();
        QTRY_VERIFY(!f.isPanelVisible());
    }

    void clickInsideThePanelKeepsIt()
    {
        Fixture f;
        f.permissions.grantAll();
        f.manager.showPanel();
        const QRectF card = *f.manager.panelFrame();
        f.monitors.press(PointerEventType::leftMouseDown, card.center());
        f.monitors.press(PointerEventType::leftMouseDown, card.topLeft() + QPointF(1, 1));
        QTest::qWait(MenuBarPanelManager::clickOutsideHideDelayMs + 200);
        QVERIFY(f.isPanelVisible());
    }

    void hiddenByAnotherPathBeforeTheCheck()
    {
        Fixture f;
        f.permissions.grantAll();
        f.manager.showPanel();
        f.monitors.press(PointerEventType::leftMouseDown, kFarAway);
        f.manager.hidePanel();
        QTest::qWait(MenuBarPanelManager::clickOutsideHideDelayMs + 200);
        QVERIFY(!f.isPanelVisible());
        QVERIFY(f.monitors.liveMonitors().isEmpty());
    }

    void refusedMonitorLeavesThePanelUp()
    {
        Fixture f;
        f.monitors.setRefusing(true);
        f.permissions.grantAll();
        f.manager.showPanel();
        QVERIFY(f.isPanelVisible());
        QVERIFY(!f.manager.isClickOutsideMonitorInstalled());
        f.item->click();
        QVERIFY(!f.isPanelVisible());
    }

    void dismissNotificationHidesThePanel()
    {
        Fixture f;
        f.manager.showPanel();
        PanelNotifications::postTapselDismissPanel();
        QVERIFY(!f.isPanelVisible());
        QVERIFY(f.monitors.liveMonitors().isEmpty());

        // Posted from another thread: heard on the main thread.
        f.manager.showPanel();
        QThread* poster = QThread::create([] { PanelNotifications::postTapselDismissPanel(); });
        poster->start();
        QVERIFY(poster->wait(5000));
        delete poster;
        QTRY_VERIFY(!f.isPanelVisible());

        // Before the first showing there is nothing to hide.
        Fixture g;
        PanelNotifications::postTapselDismissPanel();
        QVERIFY(!g.manager.panel());
    }

    void showOnLaunchComesLater()
    {
        Fixture f;
        f.manager.showPanelOnLaunch();
        QVERIFY(!f.isPanelVisible());
        QTRY_VERIFY(f.isPanelVisible());
    }

    // The item's menu holds the keyboard while it is open: a panel shown then (the launch rule's
    // show, 0.3 s after launch) takes no focus and goes beneath the menu; it becomes the key
    // window once the menu has closed, but not when it was put away meanwhile.
    void panelShownWhileTheMenuIsOpenWaitsForItToClose()
    {
        Fixture f;
        f.item->openMenu();
        f.manager.showPanelOnLaunch();
        QTRY_VERIFY(f.isPanelVisible());
        QVERIFY(f.manager.panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_COMPARE(f.item->menuRaises(), 1);
        QVERIFY(f.item->isMenuOpen());

        f.item->dismissMenu();
        QVERIFY(!f.manager.panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_VERIFY(f.manager.panel()->isActive());

        // Put away while the menu was open: it stays away, and takes focus again when shown.
        f.item->click();
        QVERIFY(!f.isPanelVisible());
        f.item->openMenu();
        f.manager.showPanel();
        f.manager.hidePanel();
        f.item->dismissMenu();
        QVERIFY(!f.isPanelVisible());
        QVERIFY(!f.manager.panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        f.item->click();
        QVERIFY(f.isPanelVisible());
        QVERIFY(!f.manager.panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }

    // The root view.

    void bannerFollowsTwoOfThePermissionFlags()
    {
        Fixture f;
        f.manager.showPanel();
        QQuickItem* const banner = f.find("banner");
        QVERIFY(banner);
        // Rows of the banner on show now (a banner taken away is deleted later).
        auto rowVisible = [&](const char* name) {
            auto* shown = banner->property("item").value<QQuickItem*>();
            QQuickItem* row = shown ? shown->findChild<QQuickItem*>(QLatin1StringView(name)) : nullptr;
            return row && row->isVisible();
        };

        // Nothing granted yet.
        QVERIFY(banner->isVisible());
        QVERIFY(rowVisible("accessibilityRow"));
        QVERIFY(rowVisible("screenRecordingRow"));

        f.permissions.set(true, false, false, false);
        QVERIFY(banner->isVisible());
        QVERIFY(!rowVisible("accessibilityRow"));
        QVERIFY(rowVisible("screenRecordingRow"));

        // The microphone and screen-content flags play no part.
        f.permissions.set(true, true, false, false);
        QVERIFY(!banner->isVisible());
        QVERIFY(!banner->property("item").value<QObject*>());

        f.permissions.set(false, true, true, true);
        QVERIFY(banner->isVisible());
        QVERIFY(rowVisible("accessibilityRow"));
        QVERIFY(!rowVisible("screenRecordingRow"));
    }

    void routinesToggleSwapsTheContentAndTheStrip()
    {
        Fixture f;
        f.manager.showPanel();
        QQuickItem* const root = f.manager.panel()->rootObject();
        // Stand-ins for the badge and the session strip.
        QQmlComponent stub(f.manager.panel()->engine());
        stub.setData("import QtQuick\nItem { implicitWidth: 10; implicitHeight: 10 }", QUrl());
        root->setProperty("routinesBadge", QVariant::fromValue(&stub));
        root->setProperty("sessionsStrip", QVariant::fromValue(&stub));
        QVERIFY(QTest::qWaitForWindowExposed(f.manager.panel()));

        QQuickItem* const toggle = f.find("routinesToggle");
        QQuickItem* const symbol = f.find("routinesToggleSymbol");
        QQuickItem* const badge = f.find("routinesBadge");
        QQuickItem* const strip = f.find("belowTranscript");
        QVERIFY(toggle && symbol && badge && strip);
        QCOMPARE(toggle->property("helpText").toString(), QStringLiteral("Routines"));
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("clock.arrow.2.circlepath"));
        QVERIFY(badge->isVisible());
        QVERIFY(strip->isVisible());
        QVERIFY(f.find("emptyState"));

        f.click(toggle);
        QVERIFY(root->property("isShowingRoutines").toBool());
        QCOMPARE(toggle->property("helpText").toString(), QStringLiteral("Back to chat"));
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("bubble.left.fill"));
        QVERIFY(!badge->isVisible());
        QVERIFY(!strip->isVisible());
        QVERIFY(f.find("routinesPage"));
        QVERIFY(!f.find("emptyState"));

        // The screen stays open while the panel is hidden and shown again.
        f.manager.hidePanel();
        f.manager.showPanel();
        QVERIFY(root->property("isShowingRoutines").toBool());

        f.click(toggle);
        QVERIFY(!root->property("isShowingRoutines").toBool());
        QVERIFY(badge->isVisible());
        QVERIFY(strip->isVisible());
        QVERIFY(!f.find("routinesPage"));
    }

    void routinesScreenAndBadgeShowTheManagersStore()
    {
        Fixture f;
        f.manager.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(f.manager.panel()));
        QQuickItem* const root = f.manager.panel()->rootObject();
        QCOMPARE(root->property("routineStore").value<QObject*>(), &f.manager.routineStore());
        QCOMPARE(root->property("routineScheduler").value<QObject*>(), &f.manager.routineScheduler());
        QVERIFY(f.find("badgeCount"));

        f.click(f.find("routinesToggle"));
        QQuickItem* const page = f.find("routinesPage");
        QVERIFY(page);
        QCOMPARE(page->property("store").value<QObject*>(), &f.manager.routineStore());
        QCOMPARE(page->property("scheduler").value<QObject*>(), &f.manager.routineScheduler());
        // The seeded routine.
        const auto* routines = qobject_cast<QAbstractItemModel*>(page->property("routines").value<QObject*>());
        QVERIFY(routines);
        QTRY_COMPARE(routines->rowCount(), 1);
    }

    void quitButtonQuits()
    {
        Fixture f;
        f.manager.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(f.manager.panel()));
        QQuickItem* const quit = f.find("quitButton");
        QVERIFY(quit);
        QCOMPARE(quit->property("helpText").toString(), QStringLiteral("Quit Quorl Fennet"));
        f.click(quit);
        QTRY_COMPARE(f.quits, 1);
    }

    void helpTipFollowsThePointerAfterTheDelaySetting_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<QString>("text");
        QTest::newRow("quit button, no delay") << QByteArray("quitButton") << qint64(0) << QStringLiteral("Quit Quorl Fennet");
        QTest::newRow("routines toggle, 700 ms") << QByteArray("routinesToggle") << qint64(700) << QStringLiteral("Routines");
    }

    // A header button's help text shows "NSInitialToolTipDelay" milliseconds after the pointer
    // came to rest on it (at once for 0), wholly inside the panel window, and goes when the
    // pointer leaves.
    void helpTipFollowsThePointerAfterTheDelaySetting()
    {
        QFETCH(QByteArray, button);
        QFETCH(qint64, delay);
        QFETCH(QString, text);

        Fixture f;
        f.defaults.setObject(QStringLiteral("NSInitialToolTipDelay"), delay);
        f.manager.showPanel();
        QQuickView* const panel = f.manager.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QQuickItem* const target = f.find(button.constData());
        QVERIFY(target);
        QObject* const tip = target->findChild<QObject*>(QStringLiteral("helpTip"));
        QVERIFY(tip);
        const auto shown = [tip] { return tip->property("visible").toBool(); };

        QTest::mouseMove(panel, kFarAway.toPoint());
        QVERIFY(!shown());
        QElapsedTimer sinceHover;
        sinceHover.start();
        QTest::mouseMove(panel, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        QVERIFY(target->property("hovered").toBool());
        QCOMPARE(shown(), delay == 0);
        QTRY_VERIFY(shown());
        // A coarse timer may end up to 5 % early.
        QVERIFY2(sinceHover.elapsed() >= delay * 95 / 100, qPrintable(QString::number(sinceHover.elapsed())));
        QCOMPARE(tip->property("text").toString(), text);
        auto* const box = tip->property("background").value<QQuickItem*>();
        QVERIFY(box);
        const QRectF boxInWindow = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
        QVERIFY2(QRectF(0, 0, panel->width(), panel->height()).contains(boxInWindow),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(boxInWindow.x()).arg(boxInWindow.y())
                                .arg(boxInWindow.width()).arg(boxInWindow.height())));

        QTest::mouseMove(panel, kFarAway.toPoint());
        QTRY_VERIFY(!shown());
    }

    // The header buttons and the banner's "Enable" never take the keyboard: Tab and Space do
    // not press them, and after a click the typing still goes to the field.
    void keysStayInTheField()
    {
        Fixture f;
        f.manager.showPanel();
        auto* const panel = f.manager.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QQuickItem* const root = panel->rootObject();
        QQuickItem* const field = f.find("field");
        QVERIFY(field && f.find("enableButton"));
        QTRY_VERIFY(field->hasActiveFocus());
        const auto typed = [&] { return field->property("text").toString(); };

        for (const int tabs : {1, 2, 3}) {
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(panel, Qt::Key_Tab);
            QTest::keyClick(panel, Qt::Key_Space);
            QVERIFY2(field->hasActiveFocus(), qPrintable(QStringLiteral("after %1 Tab").arg(tabs)));
        }
        QVERIFY(!root->property("isShowingRoutines").toBool());
        QCOMPARE(f.quits, 0);
        QCOMPARE(typed(), QStringLiteral("   "));

        f.click(f.find("routinesToggle"));
        QVERIFY(root->property("isShowingRoutines").toBool());
        QTest::keyClick(panel, Qt::Key_A);
        QCOMPARE(typed(), QStringLiteral("   a"));

        f.click(f.find("enableButton"));
        QTest::keyClick(panel, Qt::Key_B);
        QCOMPARE(typed(), QStringLiteral("   ab"));
        QVERIFY(field->hasActiveFocus());
    }

    // The routine cards' clock runs while the routines screen is on screen, and not while the
    // panel is hidden.
    void sharedClockTicksOnlyWhileThePanelShows()
    {
        Fixture f;
        f.manager.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(f.manager.panel()));
        QVERIFY(!SharedClock::instance().isTicking());
        f.click(f.find("routinesToggle"));
        QTRY_VERIFY(SharedClock::instance().isTicking());
        f.manager.hidePanel();
        QVERIFY(!SharedClock::instance().isTicking());
        f.manager.showPanel();
        QVERIFY(SharedClock::instance().isTicking());
        f.click(f.find("routinesToggle"));
        QTRY_VERIFY(!SharedClock::instance().isTicking());
    }

    void inputBarSubmitsToTheController()
    {
        Fixture f;
        f.http.responses.append(ScriptedResponse::events({"data: [DONE]"}));
        f.manager.showPanel();
        QVERIFY(QTest::qWaitForWindowExposed(f.manager.panel()));
        QQuickItem* const input = f.find("inputBar");
        QVERIFY(input);
        input->setProperty("draft", QStringLiteral("  what is on my screen?  "));
        QVERIFY(QMetaObject::invokeMethod(input, "submitDraft"));
        QCOMPARE(f.manager.chatController().messages().size(), 1);
        QCOMPARE(f.manager.chatController().messages().first().text, QStringLiteral("what is on my screen?"));
        QVERIFY(f.manager.chatController().isStreaming());
    }
};

QTEST_MAIN(TestMenuBarPanelManager)
#include "tst_MenuBarPanelManager.moc"
