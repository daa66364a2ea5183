// The trace pill on fake screens: its timeline (on a shortened clock), where it is placed, what
// it shows. The window-system side (focus, clicks) is in tst_ActuationOverlayX11.
#include "FakeScreenList.h"
#include "FakeWorkspace.h"

#include "actuation/ActuationExecutor.h"
#include "actuation/ActuationOverlay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace std::chrono_literals;
using State = ActuationOverlay::State;

namespace {

// The real timeline at twice the speed: fade-in 125 ms, fade-out from 1225 ms over 200 ms.
const ActuationOverlay::Timing kTiming{125ms, 1100ms, 200ms};
// Lower bound, in milliseconds, on the time between entering fading and entering hidden. It equals
// the fade-out of kTiming, which every test that checks it keeps unchanged.
constexpr qint64 kFadeOut = 200;

// Every state change of an overlay with the time it happened, from the recorder's creation.
class StateLog {
public:
    // The clock starts here, not when the overlay shows, so every recorded time counts from the
    // recorder's creation. The overlay is the connection context, so the connection goes away with
    // the overlay.
    explicit StateLog(ActuationOverlay& overlay)
    {
        m_clock.start();
        QObject::connect(&overlay, &ActuationOverlay::stateChanged, &overlay,
                         [this](State s) { entries.append({s, m_clock.elapsed()}); });
    }

    // Reads the same clock as the entries, so a time taken here can be subtracted from an entry's
    // time.
    qint64 now() const { return m_clock.elapsed(); }

    // Returns the times of one state in the order they were entered. If the state never occurred,
    // the list is empty.
    QList<qint64> timesOf(State s) const
    {
        QList<qint64> times;
        for (const auto& [state, at] : entries) {
            if (state == s)
                times.append(at);
        }
        return times;
    }

    // Appended in signal order; tests index it directly to check the sequence of states.
    QList<std::pair<State, qint64>> entries;

private:
    QElapsedTimer m_clock;
};

// The primary screen's geometry is the reference for converting window geometry into the screen
// list's space.
QRectF primaryGeometry()
{
    return QRectF(QGuiApplication::primaryScreen()->geometry());
}

// The window's frame in the global space of the screen list.
QRectF globalFrameOf(const QWindow* window)
{
    return GlobalScreenSpace::fromDesktop(QRectF(window->geometry()), primaryGeometry());
}

// findChild searches every descendant by objectName and yields nullptr when none matches. Tests
// use the result without checking it.
QQuickItem* child(QQuickWindow* window, const char* name)
{
    return window->findChild<QQuickItem*>(QLatin1StringView(name));
}

// A pixmap of one colour throughout, so any pixel sampled inside the drawn icon must be exactly
// that colour.
QIcon solidIcon(QColor colour)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Two 1920×1080 screens side by side that share the edge x = 1920. init installs them with the
// mouse at (300, 300), which lies inside kLeft, so pills land on kLeft unless a test moves the
// mouse.
const QRectF kLeft(0, 0, 1920, 1080);
const QRectF kRight(1920, 0, 1920, 1080);

} // namespace

class tst_ActuationOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uninterruptedTimeline();
    void secondPillReplacesTheFirstInTheSameWindow();
    void pillDuringTheFadeOutCancelsTheRemoval();
    void pillAfterTheRemovalGetsANewWindow();
    void placedOnTheScreenUnderTheMouse_data();
    void placedOnTheScreenUnderTheMouse();
    void withoutScreensNoPillAndTheOldOneStillGoes();
    void showsTheApplicationIconOrTheSymbol();
    void longNameWidensThePillOnOneLine();
    void applicationIconComesFromTheDesktopEntry();

private:
    // Shared by every overlay that makeOverlay builds. init resets it before each test function.
    FakeScreenList m_screens;
    // Every name handed to the icon lookup, in call order.
    QStringList m_lookedUp;
    // What the lookup returns for any name. It is null unless a test sets it.
    QIcon m_icon;

    // Wires a new overlay to the fake screens and to a lookup that records each name and returns
    // m_icon. Tests that need to read the pill's contents at once pass Timing{} instead of the
    // shortened kTiming.
    std::unique_ptr<ActuationOverlay> makeOverlay(ActuationOverlay::Timing timing = kTiming)
    {
        auto overlay = std::make_unique<ActuationOverlay>(timing);
        overlay->setNeighbours(&m_screens, [this](const QString& name) {
            m_lookedUp.append(name);
            return m_icon;
        });
        return overlay;
    }
};

// Holds the handler that was installed before the filter, so that messages the filter keeps can be
// passed on to it.
QtMessageHandler g_testHandler = nullptr;

void tst_ActuationOverlay::initTestCase()
{
    // A software scene graph lets windows render and be grabbed without a hardware graphics API.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The offscreen platform keeps a window's opacity but warns on every change of it.
    g_testHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Only messages starting with this text are dropped; every other message goes to the
        // previous handler.
        if (!text.startsWith(QLatin1StringView("This plugin does not support")))
            g_testHandler(type, context, text);
    });
}

// Runs before each test function, so a test that changes screens, mouse or icon cannot affect the
// next one.
void tst_ActuationOverlay::init()
{
    m_screens.setScreens({{kLeft, QStringLiteral("LEFT")}, {kRight, QStringLiteral("RIGHT")}});
    m_screens.setMouseLocation({300, 300});
    m_lookedUp.clear();
    m_icon = QIcon();
}

void tst_ActuationOverlay::uninterruptedTimeline()
{
    // A long hold, so that a first frame that is slow to come on a busy machine still leaves the
    // fade-in time to end before the fade-out begins.
    ActuationOverlay::Timing timing = kTiming;
    // With the long hold, fadeOutStart = 125 + 3000 = 3125 ms.
    timing.hold = 3000ms;
    const qint64 fadeOutStart = (timing.fadeIn + timing.hold).count();
    auto overlay = makeOverlay(timing);
    // Created before showTrace, so the log holds showing, fading and hidden: three entries in all.
    StateLog log(*overlay);

    overlay->showTrace(QStringLiteral("Notes"));
    QPointer<QQuickWindow> window = overlay->overlayWindow();
    QVERIFY(window);
    QCOMPARE(overlay->state(), State::showing);
    QVERIFY(window->isVisible());
    // The window is visible at once but fully transparent; the fade-in raises its opacity from 0.
    QCOMPARE(window->opacity(), 0.0);
    // The state at the moment the fade-in ends: polling for it afterwards can miss it on a busy
    // machine, where the fade-out may already have begun.
    std::optional<State> stateWhenOpaque;
    // The overlay is the context, so this connection cannot outlive the overlay the lambda reads.
    QObject::connect(window, &QWindow::opacityChanged, overlay.get(), [&](qreal opacity) {
        if (opacity == 1.0 && !stateWhenOpaque)
            stateWhenOpaque = overlay->state();
    });

    QTRY_VERIFY(stateWhenOpaque.has_value());
    QCOMPARE(*stateWhenOpaque, State::showing);

    // The whole timeline takes about 3.3 s, more than the default 5 s retry budget allows on a
    // slow machine, hence 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->state(), State::hidden, 10000);
    // The window is deleted some time after the state becomes hidden; the QPointer turns null when
    // that happens.
    QTRY_VERIFY(!window);
    QCOMPARE(overlay->overlayWindow(), nullptr);

    QCOMPARE(log.entries.size(), 3);
    QCOMPARE(log.entries[1].first, State::fading);
    const auto fading = log.timesOf(State::fading);
    const auto hidden = log.timesOf(State::hidden);
    QCOMPARE(fading.size(), 1);
    QCOMPARE(hidden.size(), 1);
    // Times count from the log's creation, which is just before showTrace, so fading can come no
    // earlier than 3125 ms.
    QVERIFY2(fading[0] >= fadeOutStart, qPrintable(QString::number(fading[0])));
    // The fade-out lasted at least the 200 ms set in kTiming.
    QVERIFY2(hidden[0] - fading[0] >= kFadeOut, qPrintable(QString::number(hidden[0] - fading[0])));
}

void tst_ActuationOverlay::secondPillReplacesTheFirstInTheSameWindow()
{
    // A long hold, so that even a slow first frame cannot push the second pill past it.
    ActuationOverlay::Timing timing = kTiming;
    timing.hold = 3000ms;
    auto overlay = makeOverlay(timing);
    StateLog log(*overlay);

    overlay->showTrace(QStringLiteral("Notes"));
    QPointer<QQuickWindow> window = overlay->overlayWindow();
    QTest::qWait(500); // 1 s on the real clock
    // If the window were deleted early, -1 keeps the comparison failing instead of dereferencing a
    // null pointer.
    QTRY_COMPARE(window ? window->opacity() : -1.0, 1.0);
    // The moment of the second showTrace, on the log's clock.
    const qint64 second = log.now();
    overlay->showTrace(QStringLiteral("Calculator"));

    // The same window object is reused, and its content switches to the new name.
    QCOMPARE(overlay->overlayWindow(), window.data());
    QCOMPARE(overlay->pillState().appName(), QStringLiteral("Calculator"));
    // The second pill restarts the fade-in from fully transparent.
    QCOMPARE(window->opacity(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->state(), State::hidden, 10000);

    // The first pill's fade-out never ran: the only one started a whole hold after the second.
    const auto fading = log.timesOf(State::fading);
    QCOMPARE(fading.size(), 1);
    // 3125 = fade-in 125 + hold 3000, counted from the second showTrace. This shows the timer
    // restarted instead of keeping the first pill's schedule.
    QVERIFY2(fading[0] - second >= 3125, qPrintable(QString::number(fading[0] - second)));
    QVERIFY(log.timesOf(State::hidden).value(0) - fading[0] >= kFadeOut);
}

void tst_ActuationOverlay::pillDuringTheFadeOutCancelsTheRemoval()
{
    // A slow fade-out, so that the second pill surely comes in the middle of it, and a long hold,
    // so that the second pill's fade-in ends before its fade-out even on a busy machine.
    ActuationOverlay::Timing timing = kTiming;
    timing.fadeOut = 1000ms;
    timing.hold = 3000ms;
    auto overlay = makeOverlay(timing);
    StateLog log(*overlay);

    overlay->showTrace(QStringLiteral("Notes"));
    QPointer<QQuickWindow> window = overlay->overlayWindow();
    // Wait for the first pill's fade-out to begin.
    QTRY_COMPARE(overlay->state(), State::fading);
    // An opacity below 0.9 shows that the fade-out has actually progressed, not merely been
    // entered.
    QTRY_VERIFY(window && window->opacity() < 0.9);
    const qint64 second = log.now();
    overlay->showTrace(QStringLiteral("Terminal"));

    // The switch back to showing happens inside showTrace, with no event-loop turn in between.
    QCOMPARE(overlay->state(), State::showing);
    QCOMPARE(overlay->overlayWindow(), window.data());
    QCOMPARE(window->opacity(), 0.0);
    QTRY_COMPARE(window ? window->opacity() : -1.0, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->state(), State::hidden, 10000);
    QTRY_VERIFY(!window);

    const auto hidden = log.timesOf(State::hidden);
    QCOMPARE(hidden.size(), 1);
    // Here 125 + 3000 + 1000 = 4125 ms. A hidden state that came that late after the second pill,
    // and only once, means the first fade-out's removal was dropped.
    const qint64 wholeTimeline = (timing.fadeIn + timing.hold + timing.fadeOut).count();
    QVERIFY2(hidden[0] - second >= wholeTimeline, qPrintable(QString::number(hidden[0] - second)));
}

void tst_ActuationOverlay::pillAfterTheRemovalGetsANewWindow()
{
    // kTiming's whole timeline, 125 + 1100 + 200 = 1425 ms, fits within the default retry budget
    // of the waits below.
    auto overlay = makeOverlay();
    overlay->showTrace(QStringLiteral("Notes"));
    QPointer<QQuickWindow> first = overlay->overlayWindow();
    QTRY_VERIFY(!first);
    QCOMPARE(overlay->state(), State::hidden);

    // The first window has been deleted, so this showTrace must create a new one and start it
    // visible.
    overlay->showTrace(QStringLiteral("Notes"));
    QVERIFY(overlay->overlayWindow());
    QVERIFY(overlay->overlayWindow()->isVisible());
    QCOMPARE(overlay->state(), State::showing);
}

void tst_ActuationOverlay::placedOnTheScreenUnderTheMouse_data()
{
    QTest::addColumn<QList<ScreenListEntry>>("screens");
    QTest::addColumn<QPointF>("mouse");
    QTest::addColumn<QRectF>("expectedScreen");

    const ScreenListEntry left{kLeft, QStringLiteral("LEFT")};
    const ScreenListEntry right{kRight, QStringLiteral("RIGHT")};
    const ScreenListEntry above{QRectF(0, 1080, 1280, 800), QStringLiteral("ABOVE")};
    const ScreenListEntry offside{QRectF(-1000, 500, 1000, 700), QStringLiteral("OFFSIDE")};

    // Each row gives the screen list, the mouse point and the frame of the screen the pill should
    // centre on.
    QTest::newRow("primary") << QList{left, right} << QPointF(960, 540) << kLeft;
    QTest::newRow("secondary") << QList{left, right} << QPointF(2500, 100) << kRight;
    // (1920, 0) is the top-left corner of kRight and the right edge of kLeft. The point goes to
    // the screen whose minimum edge it lies on.
    QTest::newRow("on the shared edge: the one whose minimum it is") << QList{left, right} << QPointF(1920, 0) << kRight;
    // The mouse at (100, 1500) falls inside this frame (y from 1080 to 1880) only.
    QTest::newRow("stacked above") << QList{left, above} << QPointF(100, 1500) << above.frame;
    // The mouse lies outside both screens; kLeft is expected even though it is listed second.
    QTest::newRow("under none: the main screen, not the first") << QList{right, left} << QPointF(-50, -50) << kLeft;
    // Neither screen counts as the main one in this row, so the first screen in the list is
    // chosen.
    QTest::newRow("under none, no main screen: the first") << QList{offside, right} << QPointF(-5000, 0) << offside.frame;
}

void tst_ActuationOverlay::placedOnTheScreenUnderTheMouse()
{
    QFETCH(QList<ScreenListEntry>, screens);
    QFETCH(QPointF, mouse);
    QFETCH(QRectF, expectedScreen);
    m_screens.setScreens(screens);
    m_screens.setMouseLocation(mouse);

    auto overlay = makeOverlay();
    overlay->showTrace(QStringLiteral("Notes"));
    QQuickWindow* window = overlay->overlayWindow();
    QVERIFY(window);

    const QRectF frame = globalFrameOf(window);
    // Window geometry is whole pixels, so the centres may differ by rounding, up to 1 px.
    QVERIFY2(std::abs(frame.center().x() - expectedScreen.center().x()) <= 1,
             qPrintable(QStringLiteral("window centre %1").arg(frame.center().x())));
    // In this global space the frame's top equals the screen's top plus bottomInset. The X11 test
    // checks the same inset as a gap above the bottom of the visible area.
    QCOMPARE(frame.top(), expectedScreen.top() + ActuationOverlay::bottomInset);
    const QSizeF fitting = overlay->pillState().fittingSize();
    // Each dimension of the fitting size is rounded up, for example 213.2 × 48 becomes 214 × 48.
    QCOMPARE(window->size(), QSize(int(std::ceil(fitting.width())), int(std::ceil(fitting.height()))));
}

void tst_ActuationOverlay::withoutScreensNoPillAndTheOldOneStillGoes()
{
    auto overlay = makeOverlay();
    // Emptied after construction: with no screen to place the pill on, showTrace leaves the
    // overlay hidden and creates no window.
    m_screens.setScreens({});
    overlay->showTrace(QStringLiteral("Notes"));
    QCOMPARE(overlay->state(), State::hidden);
    QCOMPARE(overlay->overlayWindow(), nullptr);

    // Restores the two screens and the mouse so that the next pill can appear.
    init();
    // Made after the first half, so only the second half's states are recorded.
    StateLog log(*overlay);
    overlay->showTrace(QStringLiteral("Notes"));
    QPointer<QQuickWindow> window = overlay->overlayWindow();
    // Removing the screens while a pill is up makes the next showTrace a no-op. The pill keeps the
    // name Notes, and its own timeline still deletes the window.
    m_screens.setScreens({});
    overlay->showTrace(QStringLiteral("Calculator"));
    QCOMPARE(overlay->pillState().appName(), QStringLiteral("Notes"));
    QTRY_VERIFY(!window);
    QCOMPARE(log.timesOf(State::showing).size(), 1);

    // An overlay that was never told the screens shows nothing either.
    ActuationOverlay unwired(kTiming);
    unwired.showTrace(QStringLiteral("Notes"));
    QCOMPARE(unwired.overlayWindow(), nullptr);
}

void tst_ActuationOverlay::showsTheApplicationIconOrTheSymbol()
{
    auto overlay = makeOverlay(ActuationOverlay::Timing{});

    m_icon = solidIcon(Qt::red);
    overlay->showTrace(QStringLiteral("Files"));
    QQuickWindow* window = overlay->overlayWindow();
    // The lookup is asked once, with the exact name passed to showTrace.
    QCOMPARE(m_lookedUp, QStringList{QStringLiteral("Files")});
    // The caption wraps the name as "Opening <name>" followed by a single ellipsis character,
    // U+2026.
    QCOMPARE(child(window, "caption")->property("text").toString(), QStringLiteral("Opening Files\u2026"));
    QQuickItem* icon = child(window, "appIcon");
    QQuickItem* symbol = child(window, "fallbackSymbol");
    QVERIFY(icon->isVisible());
    QVERIFY(!symbol->isVisible());
    QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready
    // Wait for full opacity, so the grabbed pixel is not blended with the background.
    QTRY_COMPARE(window->opacity(), 1.0);
    // The icon's centre in scene coordinates, which are the grabbed image's pixel coordinates.
    const QPointF iconCentre = icon->mapToScene(QPointF(icon->width() / 2, icon->height() / 2));
    const QImage shown = window->grabWindow();
    QCOMPARE(shown.pixelColor(iconCentre.toPoint()), QColor(Qt::red));

    // A name that finds no icon (any URL host) shows the symbol; the last icon does not linger.
    m_icon = QIcon();
    // With a null icon the image is hidden and the symbol shown, in the same window.
    overlay->showTrace(QStringLiteral("example.org"));
    QCOMPARE(overlay->overlayWindow(), window);
    QVERIFY(!icon->isVisible());
    QVERIFY(symbol->isVisible());
    QCOMPARE(child(window, "caption")->property("text").toString(), QStringLiteral("Opening example.org\u2026"));
}

void tst_ActuationOverlay::longNameWidensThePillOnOneLine()
{
    auto overlay = makeOverlay(ActuationOverlay::Timing{});
    overlay->showTrace(QStringLiteral("Notes"));
    QQuickWindow* window = overlay->overlayWindow();
    const QSize shortSize = window->size();

    overlay->showTrace(QStringLiteral("An Application With A Remarkably Long Name That Goes On And On"));
    const QSize longSize = window->size();
    QCOMPARE(longSize.height(), shortSize.height());
    // The pill grows sideways by more than 400 px while its height and the caption's single line
    // stay the same.
    QVERIFY(longSize.width() > shortSize.width() + 400);
    QCOMPARE(child(window, "caption")->property("lineCount").toInt(), 1);
    // Still centred on its screen.
    QVERIFY(std::abs(globalFrameOf(window).center().x() - kLeft.center().x()) <= 1);
}

void tst_ActuationOverlay::applicationIconComesFromTheDesktopEntry()
{
    // The temporary folder and the entry in it are removed when the test ends.
    QTemporaryDir folder;
    QFile entry(folder.filePath(QStringLiteral("Notes.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The entry's Icon key gives an icon name for the application called Notes.
    entry.write("[Desktop Entry]\nType=Application\nName=Notes\nExec=true\nIcon=notes\n");
    entry.close();

    FakeWorkspace workspace;
    // The executor searches the temporary folder for desktop entries.
    const ActuationExecutor executor(workspace, {folder.path()});
    const ActuationOverlay::IconLookup lookup = ActuationOverlay::applicationIconLookup(executor, workspace);

    QVERIFY(lookup(QStringLiteral("Notes")).isNull()); // the fake's icons are null
    // The request goes out with the path of the entry that was found.
    QCOMPARE(workspace.iconRequests, QStringList{entry.fileName()});
    // No entry matches this name, so no icon request is made and the count stays at 1.
    QVERIFY(lookup(QStringLiteral("Missing")).isNull());
    QCOMPARE(workspace.iconRequests.size(), 1);
}

QTEST_MAIN(tst_ActuationOverlay)
#include "tst_ActuationOverlay.moc"
