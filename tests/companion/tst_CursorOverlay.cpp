// The cursor overlay on the offscreen platform: its windows per screen, their removal at once or
// after a fade, and what each display's cursor view shows and where, against fake screens, a fake
// mouse and a fake voice state.
#include "FakeCursorOverlayState.h"
#include "FakeScreenList.h"

#include "companion/BlueCursorView.h"
#include "companion/OverlayWindow.h"
#include "companion/QuickOverlayWindowManager.h"
#include "platform/DesktopWindowPlacement.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Global space: A is the primary display, B stands to its right and 100 points lower.
const ScreenListEntry kScreenA{QRectF(0, 0, 800, 600), QStringLiteral("A")};
const ScreenListEntry kScreenB{QRectF(800, -100, 640, 480), QStringLiteral("B")};

QRect desktopGeometry(const ScreenListEntry& screen)
{
    return GlobalScreenSpace::toDesktop(screen.frame, DesktopWindowPlacement::primaryDesktopGeometry()).toAlignedRect();
}

QList<QPointer<QQuickWindow>> windowsOf(const QuickOverlayWindowManager& manager)
{
    QList<QPointer<QQuickWindow>> windows;
    for (const auto& window : manager.overlayWindows())
        windows.append(window->window());
    return windows;
}

QQuickItem* glyph(const QuickOverlayWindowManager& manager, int window, const char* name)
{
    QQuickItem* content = manager.overlayWindows().at(window)->contentItem();
    return content ? content->findChild<QQuickItem*>(QLatin1StringView(name)) : nullptr;
}

} // namespace

class tst_CursorOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void trackingRule_data();
    void trackingRule();

    void oneWindowPerScreenOverItsFrameReplacedAtOnce();
    void hideRemovesAtOnceAndStopsTracking();
    void fadeRemovesAtItsEndAndAShowDuringItLeavesItAlone();

    void freshOverlayShowsTheCursorInPlaceAtOnce();
    void glyphFollowsVoiceStateOnTheDisplayUnderTheMouse_data();
    void glyphFollowsVoiceStateOnTheDisplayUnderTheMouse();
    void voiceStateChangeCrossFadesTheGlyphs();
    void levelMeterFollowsTheLevel_data();
    void levelMeterFollowsTheLevel();
    void glyphShapeCoversWhatIsDrawn();
    void viewTellsItsGlyphShape();
    void spinnerTurnsByItsShapeWhereNothingBlends();

private:
    FakeScreenList m_screens;
    FakeCursorOverlayState m_state;
};

QtMessageHandler g_testHandler = nullptr;

void tst_CursorOverlay::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The offscreen platform keeps a window's opacity but warns on every change of it.
    g_testHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.startsWith(QLatin1StringView("This plugin does not support")))
            g_testHandler(type, context, text);
    });
}

void tst_CursorOverlay::init()
{
    m_screens = FakeScreenList();
    m_screens.setScreens({kScreenA, kScreenB});
    m_screens.setMouseLocation({100, 100});
    m_state.setVoiceState(CompanionVoiceState::idle);
    m_state.setCurrentAudioPowerLevel(0);
}

void tst_CursorOverlay::trackingRule_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QPointF>("mouse");
    QTest::addColumn<bool>("onScreen");
    QTest::addColumn<QPointF>("position");

    // Position: x from the left edge + 35, y down from the top edge + 25.
    QTest::newRow("inside") << kScreenA.frame << QPointF(100, 500) << true << QPointF(135, 125);
    QTest::newRow("left edge") << kScreenA.frame << QPointF(0, 300) << true << QPointF(35, 325);
    QTest::newRow("bottom edge") << kScreenA.frame << QPointF(400, 0) << true << QPointF(435, 625);
    QTest::newRow("right edge") << kScreenA.frame << QPointF(800, 300) << false << QPointF(835, 325);
    QTest::newRow("top edge") << kScreenA.frame << QPointF(400, 600) << false << QPointF(435, 25);
    QTest::newRow("other display") << kScreenB.frame << QPointF(900, 280) << true << QPointF(135, 125);
    QTest::newRow("beside the other display") << kScreenB.frame << QPointF(799.5, 280) << false
                                              << QPointF(34.5, 125);
}

void tst_CursorOverlay::trackingRule()
{
    QFETCH(QRectF, frame);
    QFETCH(QPointF, mouse);
    QFETCH(bool, onScreen);
    QFETCH(QPointF, position);

    QCOMPARE(GlobalScreenSpace::frameContains(frame, mouse), onScreen);
    QCOMPARE(BlueCursorView::cursorPositionFor(frame, mouse), position);

    m_screens.setMouseLocation(mouse);
    BlueCursorView view(frame, m_screens);
    QCOMPARE(view.isCursorOnThisScreen(), onScreen);
    QCOMPARE(view.cursorPosition(), position);
    QCOMPARE(view.cursorOpacity(), 0.0);
}

void tst_CursorOverlay::oneWindowPerScreenOverItsFrameReplacedAtOnce()
{
    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA, kScreenB}, m_state);

    const QList<QPointer<QQuickWindow>> first = windowsOf(manager);
    QCOMPARE(first.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const ScreenListEntry& screen = i == 0 ? kScreenA : kScreenB;
        QQuickWindow* window = first.at(i);
        QVERIFY(window);
        QCOMPARE(manager.overlayWindows().at(i)->screen().displayId, screen.displayId);
        QCOMPARE(window->geometry(), desktopGeometry(screen));
        QVERIFY(window->isVisible());
        QCOMPARE(window->opacity(), 1.0);
        QVERIFY(window->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(window->flags().testFlag(Qt::X11BypassWindowManagerHint));
        QVERIFY(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->color().alpha(), 0);
        // The view fills its window.
        QQuickItem* content = manager.overlayWindows().at(i)->contentItem();
        QVERIFY(content);
        QCOMPARE(content->size(), QSizeF(window->size()));
        QVERIFY(manager.overlayWindows().at(i)->cursorView()->isTracking());
    }

    // A second show takes the first set away at once, without a fade.
    manager.showOverlay({kScreenB}, m_state);
    QVERIFY(!first.at(0));
    QVERIFY(!first.at(1));
    QCOMPARE(manager.overlayWindows().size(), size_t(1));
    QCOMPARE(manager.overlayWindows().front()->window()->geometry(), desktopGeometry(kScreenB));
    QCOMPARE(manager.fadingWindowCount(), 0);

    // No screens: no windows.
    const QPointer<QQuickWindow> second = manager.overlayWindows().front()->window();
    manager.showOverlay({}, m_state);
    QVERIFY(!second);
    QVERIFY(manager.overlayWindows().empty());
}

void tst_CursorOverlay::hideRemovesAtOnceAndStopsTracking()
{
    QuickOverlayWindowManager manager(m_screens);
    // Hidden: nothing to do, and nothing breaks.
    manager.hideOverlay();
    manager.fadeOutAndHideOverlay(400ms);
    QCOMPARE(manager.fadingWindowCount(), 0);

    manager.showOverlay({kScreenA, kScreenB}, m_state);
    const QList<QPointer<QQuickWindow>> windows = windowsOf(manager);
    // Both views track the mouse, whichever display it is on.
    const int readsAtShow = m_screens.mouseReads();
    QTRY_VERIFY(m_screens.mouseReads() >= readsAtShow + 4);

    manager.hideOverlay();
    QVERIFY(manager.overlayWindows().empty());
    QVERIFY(!windows.at(0));
    QVERIFY(!windows.at(1));
    const int readsAtHide = m_screens.mouseReads();
    QTest::qWait(100);
    QCOMPARE(m_screens.mouseReads(), readsAtHide);
}

void tst_CursorOverlay::fadeRemovesAtItsEndAndAShowDuringItLeavesItAlone()
{
    QuickOverlayWindowManager manager(m_screens);
    QSignalSpy finished(&manager, &QuickOverlayWindowManager::fadeFinished);
    manager.showOverlay({kScreenA, kScreenB}, m_state);
    const QList<QPointer<QQuickWindow>> fading = windowsOf(manager);

    QElapsedTimer clock;
    clock.start();
    manager.fadeOutAndHideOverlay(300ms);
    // Hidden at once, while the old windows stay up for their fade.
    QVERIFY(manager.overlayWindows().empty());
    QCOMPARE(manager.fadingWindowCount(), 2);
    QVERIFY(fading.at(0) && fading.at(0)->isVisible());
    QVERIFY(fading.at(1) && fading.at(1)->isVisible());

    // A hide finds nothing to remove; a show puts up a fresh, opaque set at once.
    manager.hideOverlay();
    QCOMPARE(manager.fadingWindowCount(), 2);
    manager.showOverlay({kScreenA}, m_state);
    QCOMPARE(manager.overlayWindows().size(), size_t(1));
    const QPointer<QQuickWindow> fresh = manager.overlayWindows().front()->window();
    QCOMPARE(fresh->opacity(), 1.0);
    QCOMPARE(manager.fadingWindowCount(), 2);

    QVERIFY(finished.wait(5000));
    QVERIFY(clock.elapsed() >= 290);
    QVERIFY(!fading.at(0));
    QVERIFY(!fading.at(1));
    QCOMPARE(manager.fadingWindowCount(), 0);
    // The fresh set is untouched by the end of the old fade.
    QVERIFY(fresh);
    QVERIFY(fresh->isVisible());
    QCOMPARE(fresh->opacity(), 1.0);
    QCOMPARE(manager.overlayWindows().size(), size_t(1));
}

void tst_CursorOverlay::freshOverlayShowsTheCursorInPlaceAtOnce()
{
    m_screens.setMouseLocation({300, 200});
    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA, kScreenB}, m_state);

    const QPointF expected(335, 425);
    QCOMPARE(manager.overlayWindows().at(0)->cursorView()->cursorPosition(), expected);
    QQuickItem* cursor = glyph(manager, 0, "cursor");
    QVERIFY(cursor);
    QCOMPARE(cursor->position(), expected);
    // Shown at once, without a fade-in.
    QCOMPARE(glyph(manager, 0, "triangle")->opacity(), 1.0);
    QCOMPARE(glyph(manager, 1, "triangle")->opacity(), 0.0);

    // The cursor then trails the pointer and comes to rest on the new position.
    m_screens.setMouseLocation({500, 100});
    QTRY_COMPARE(cursor->position(), QPointF(535, 525));
}

void tst_CursorOverlay::glyphFollowsVoiceStateOnTheDisplayUnderTheMouse_data()
{
    QTest::addColumn<CompanionVoiceState>("state");
    QTest::addColumn<QString>("shown");

    QTest::newRow("idle") << CompanionVoiceState::idle << QStringLiteral("triangle");
    QTest::newRow("listening") << CompanionVoiceState::listening << QStringLiteral("waveform");
    QTest::newRow("processing") << CompanionVoiceState::processing << QStringLiteral("spinner");
}

void tst_CursorOverlay::glyphFollowsVoiceStateOnTheDisplayUnderTheMouse()
{
    QFETCH(CompanionVoiceState, state);
    QFETCH(QString, shown);
    const QList<QByteArray> glyphs{"triangle", "waveform", "spinner"};

    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA, kScreenB}, m_state);
    m_state.setVoiceState(state);

    const auto opacityOf = [&manager](int window, const QByteArray& name) {
        QQuickItem* item = glyph(manager, window, name.constData());
        return item ? item->opacity() : -1.0;
    };
    // The spinner's turn and the level meter's clock run only where their glyph can be seen.
    const auto movesWhereSeen = [&](const char* name, const char* animation) {
        for (int window : {0, 1}) {
            QQuickItem* item = glyph(manager, window, name);
            QObject* clock = item ? item->findChild<QObject*>(QLatin1StringView(animation)) : nullptr;
            if (!clock || clock->property("running").toBool() != (item->opacity() > 0))
                return false;
        }
        return true;
    };
    for (const QByteArray& name : glyphs) {
        const double expected = name == shown.toLatin1() ? 1.0 : 0.0;
        QTRY_COMPARE(opacityOf(0, name), expected);
        QCOMPARE(opacityOf(1, name), 0.0);
    }
    QVERIFY(movesWhereSeen("spinner", "spin"));
    QVERIFY(movesWhereSeen("waveform", "timeline"));

    // Onto display B: its view shows the glyph, A's shows none.
    m_screens.setMouseLocation({1000, 200});
    for (const QByteArray& name : glyphs) {
        const double expected = name == shown.toLatin1() ? 1.0 : 0.0;
        QTRY_COMPARE(opacityOf(1, name), expected);
        QCOMPARE(opacityOf(0, name), 0.0);
    }
    QVERIFY(movesWhereSeen("spinner", "spin"));
    QVERIFY(movesWhereSeen("waveform", "timeline"));
}

void tst_CursorOverlay::voiceStateChangeCrossFadesTheGlyphs()
{
    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA}, m_state);
    QQuickItem* triangle = glyph(manager, 0, "triangle");
    QQuickItem* waveform = glyph(manager, 0, "waveform");
    QCOMPARE(triangle->opacity(), 1.0);

    // Both move in between: the waveform is in after 0.15 s, the triangle out only after 0.25 s.
    QStringList events;
    connect(triangle, &QQuickItem::opacityChanged, this, [&events, triangle] {
        if (triangle->opacity() == 0)
            events.append(QStringLiteral("triangle out"));
        else if (triangle->opacity() < 1)
            events.append(QStringLiteral("triangle fading"));
    });
    connect(waveform, &QQuickItem::opacityChanged, this, [&events, waveform] {
        if (waveform->opacity() == 1)
            events.append(QStringLiteral("waveform in"));
    });
    m_state.setVoiceState(CompanionVoiceState::listening);
    QTRY_VERIFY(events.contains(QStringLiteral("triangle out")) && events.contains(QStringLiteral("waveform in")));
    disconnect(triangle, nullptr, this, nullptr);
    disconnect(waveform, nullptr, this, nullptr);

    // Which frames a busy machine draws varies; the order of the two ends does not.
    QVERIFY2(events.indexOf(QStringLiteral("waveform in")) < events.indexOf(QStringLiteral("triangle out")),
             qPrintable(events.join(u',')));
}

void tst_CursorOverlay::levelMeterFollowsTheLevel_data()
{
    QTest::addColumn<double>("level");
    // The level term that every bar gets on top of 3 points, weighted by its profile entry.
    QTest::addColumn<double>("levelTerm");

    QTest::newRow("silent") << 0.0 << 0.0;
    QTest::newRow("at the floor") << 0.008 << 0.0;
    // 10 x (2.85 x 0.092)^0.76
    QTest::newRow("quiet") << 0.1 << 10 * std::pow(2.85 * 0.092, 0.76);
    QTest::newRow("full term") << 0.4 << 10.0;
    QTest::newRow("loudest") << 1.0 << 10.0;
}

void tst_CursorOverlay::levelMeterFollowsTheLevel()
{
    QFETCH(double, level);
    QFETCH(double, levelTerm);
    const QList<double> profile{0.4, 0.7, 1.0, 0.7, 0.4};

    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA}, m_state);
    m_state.setVoiceState(CompanionVoiceState::listening);
    // From another level first, so that the meter has to follow.
    m_state.setCurrentAudioPowerLevel(level > 0.2 ? 0.0 : 0.6);
    QQuickItem* waveform = glyph(manager, 0, "waveform");
    QVERIFY(waveform);
    QTRY_VERIFY(waveform->property("levelTerm").toDouble() == (level > 0.2 ? 0.0 : 10.0));

    m_state.setCurrentAudioPowerLevel(level);
    QTRY_VERIFY(std::abs(waveform->property("levelTerm").toDouble() - levelTerm) < 1e-9);

    // Each bar: 3 points, its share of the level term, and a ripple of 0 to 1.5 points that keeps
    // moving at a constant level.
    const QVariantList first = waveform->property("barHeights").toList();
    QCOMPARE(first.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const double ripple = first.at(i).toDouble() - 3 - levelTerm * profile.at(i);
        QVERIFY2(ripple >= -1e-9 && ripple <= 1.5 + 1e-9, qPrintable(QString::number(first.at(i).toDouble())));
    }
    QTRY_VERIFY(waveform->property("barHeights").toList() != first);
}

// The shape a window without a compositing manager is cut to: each glyph's pixels, nothing
// more, and nothing at all (inside the view) without a glyph.
void tst_CursorOverlay::glyphShapeCoversWhatIsDrawn()
{
    const QPointF centre(100, 50);
    const QRegion triangle = BlueCursorView::glyphShapeFor(int(CompanionVoiceState::idle), centre, {});
    // The centroid and the apex turned up and to the left lie inside; the corners of its box do not.
    QVERIFY(triangle.contains(QPoint(100, 50)));
    QVERIFY(triangle.contains(QPoint(96, 45)));
    QVERIFY(!triangle.contains(QPoint(108, 42)));
    QVERIFY(triangle.boundingRect().width() <= 17 && triangle.boundingRect().height() <= 17);

    const QList<qreal> heights{3, 6, 14, 6, 3};
    const QRegion bars = BlueCursorView::glyphShapeFor(int(CompanionVoiceState::listening), centre, heights);
    // Five bars 2 wide, 2 apart, centred on the centre, each as tall as its height.
    QCOMPARE(bars.boundingRect(), QRect(91, 43, 18, 14));
    QVERIFY(bars.contains(QPoint(99, 44)));
    QVERIFY(!bars.contains(QPoint(93, 44)));
    QVERIFY(!bars.contains(QPoint(97, 50)));

    // The spinner: the arc's half-opaque part only, from 9 o'clock over the top to its head at
    // about 1 o'clock, turned clockwise a quarter turn after a quarter of the steps.
    const auto arc = [&](int step) {
        return BlueCursorView::glyphShapeFor(int(CompanionVoiceState::processing), centre, {}, step);
    };
    const QPoint left(93, 48), top(101, 43), right(107, 51), bottom(100, 57);
    const QRegion still = arc(0);
    QVERIFY(still.contains(left) && still.contains(top) && still.contains(QPoint(104, 44)));
    QVERIFY(!still.contains(right) && !still.contains(bottom) && !still.contains(QPoint(100, 50)));
    QVERIFY(still.boundingRect().width() <= 15 && still.boundingRect().height() <= 10);
    const QRegion turned = arc(BlueCursorView::spinnerSteps / 4);
    QVERIFY(turned.contains(top) && turned.contains(right));
    QVERIFY(!turned.contains(left) && !turned.contains(bottom));
    QCOMPARE(arc(BlueCursorView::spinnerSteps), still);

    for (const int none : {-1, 7})
        QCOMPARE(BlueCursorView::glyphShapeFor(none, centre, heights), QRegion(-1, -1, 1, 1));
}

void tst_CursorOverlay::viewTellsItsGlyphShape()
{
    m_screens.setMouseLocation(kScreenA.frame.center());
    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA}, m_state);
    BlueCursorView* view = manager.overlayWindows().at(0)->cursorView();
    QTRY_COMPARE(view->shownGlyph(), int(CompanionVoiceState::idle));
    QTRY_VERIFY((view->glyphCentre() - view->cursorPosition()).manhattanLength() < 0.5);
    m_state.setVoiceState(CompanionVoiceState::listening);
    QTRY_COMPARE(view->shownGlyph(), int(CompanionVoiceState::listening));
    QTRY_COMPARE(view->barHeights().size(), 5);
    m_screens.setMouseLocation(QPointF(-5000, -5000));
    QTRY_COMPARE(view->shownGlyph(), -1);
}

// Where nothing blends the window with the desktop, the shape turns the spinner in steps while it
// is shown, and the arc drawn inside stays still; nowhere else do the steps run.
void tst_CursorOverlay::spinnerTurnsByItsShapeWhereNothingBlends()
{
    m_screens.setMouseLocation(kScreenA.frame.center());
    m_state.setVoiceState(CompanionVoiceState::processing);
    QuickOverlayWindowManager manager(m_screens);
    manager.showOverlay({kScreenA}, m_state);
    BlueCursorView* view = manager.overlayWindows().at(0)->cursorView();
    QQuickItem* spinner = glyph(manager, 0, "spinner");
    QObject* spin = spinner->findChild<QObject*>(QStringLiteral("spin"));
    QTRY_COMPARE(view->shownGlyph(), int(CompanionVoiceState::processing));
    QTRY_VERIFY(spin->property("running").toBool());
    QSignalSpy shapes(view, &BlueCursorView::glyphShapeChanged);
    QVERIFY(!view->turnsSpinnerByShape());
    QCOMPARE(view->spinnerStep(), 0); // blended: the arc turns, the shape is not used

    view->setBlendsWithDesktop(false);
    QTRY_VERIFY(!spin->property("running").toBool());
    QTRY_VERIFY(view->spinnerStep() > 0);
    QTRY_VERIFY(shapes.size() >= 3);

    // Off this display: the steps stop.
    m_screens.setMouseLocation(QPointF(-5000, -5000));
    QTRY_COMPARE(view->shownGlyph(), -1);
    const int stopped = view->spinnerStep();
    QVERIFY(!view->turnsSpinnerByShape());
    QCOMPARE(view->spinnerStep(), stopped);
}

QTEST_MAIN(tst_CursorOverlay)
#include "tst_CursorOverlay.moc"
