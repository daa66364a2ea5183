// The cursor overlay on a virtual display with a window manager, a compositor and two monitors
// side by side, LEFT (primary) and RIGHT (see CMakeLists.txt): one window exactly over each
// monitor, the cursor drawn next to the pointer on the pointer's monitor only, no focus taken from
// the active window and every click let through to it. Leaves a screenshot in screenshots/ next to
// the test executable.
#include "DesktopTestTools.h"
#include "FakeCursorOverlayState.h"

#include "companion/OverlayWindow.h"
#include "companion/QuickOverlayWindowManager.h"
#include "platform/linux/QtScreenList.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

#include <algorithm>

namespace {

// Pixels of the design system's cursor colour (an orange) within `area` of what `screen` shows,
// `area` in the screen's own coordinates.
int cursorColouredPixels(QScreen* screen, const QRect& area)
{
    const QImage image = screen->grabWindow(0).toImage();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 60 && c.green() < 160 && c.blue() < 80)
                ++count;
        }
    }
    return count;
}

} // namespace

class tst_CursorOverlayX11 : public QObject {
    Q_OBJECT

private slots:
    void windowsOverEachMonitorDrawNextToThePointerAndTakeNoFocusOrClicks();
};

void tst_CursorOverlayX11::windowsOverEachMonitorDrawNextToThePointerAndTakeNoFocusOrClicks()
{
    QScreen* left = screenNamed(QStringLiteral("LEFT"));
    QScreen* right = screenNamed(QStringLiteral("RIGHT"));
    QVERIFY2(left && right, "expected the monitors LEFT and RIGHT");

    ClickTarget below;
    below.setGeometry(right->availableGeometry().adjusted(100, 100, -100, -100));
    QVERIFY(showActive(below));

    const QPoint pointer = below.geometry().center();
    QCursor::setPos(pointer);
    QTRY_COMPARE(QCursor::pos(), pointer);

    QtScreenList screens;
    FakeCursorOverlayState state;
    QuickOverlayWindowManager manager(screens);
    manager.showOverlay(screens.screens(), state);
    QCOMPARE(manager.overlayWindows().size(), size_t(2));

    for (const auto& overlay : manager.overlayWindows()) {
        QQuickWindow* window = overlay->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QScreen* screen = screenNamed(overlay->screen().displayId);
        QVERIFY(screen);
        // Exactly over its monitor; the window manager neither frames nor moves it.
        QCOMPARE(window->geometry(), screen->geometry());
        QCOMPARE(window->frameGeometry(), window->geometry());
        // Not even an explicit request makes it the focused window.
        window->requestActivate();
    }
    QTest::qWait(300);
    for (const auto& overlay : manager.overlayWindows())
        QVERIFY(!overlay->window()->isActive());
    QVERIFY(below.isActive());
    QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), QString::number(below.winId()));

    // The triangle sits 35 right of and 25 below the pointer, on RIGHT only.
    const QPoint cursorOnRight = pointer - right->geometry().topLeft() + QPoint(35, 25);
    const QRect around(cursorOnRight - QPoint(12, 12), QSize(25, 25));
    // The glyphs animate, so the count moves from one picture to the next: the most seen is what
    // counts (a try-loop reads its condition more than once).
    int mostSeen = 0;
    QTRY_VERIFY_WITH_TIMEOUT((mostSeen = std::max(mostSeen, cursorColouredPixels(right, around))) > 20,
                             windowManagerTimeoutMs);
    QCOMPARE(cursorColouredPixels(left, around), 0);
    QCOMPARE(cursorColouredPixels(right, around.translated(300, 0)), 0);

    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    QCOMPARE(runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                           shots + QStringLiteral("/cursor-overlay.png")}),
             QString());

    // The level meter and the spinner draw in the same place.
    state.setCurrentAudioPowerLevel(0.5);
    QQuickItem* rightView = nullptr;
    for (const auto& overlay : manager.overlayWindows()) {
        if (overlay->screen().displayId == right->name())
            rightView = overlay->contentItem();
    }
    QVERIFY(rightView);
    QQuickItem* triangle = rightView->findChild<QQuickItem*>(QStringLiteral("triangle"));
    QVERIFY(triangle);
    for (const auto& [voiceState, name] : {std::pair(CompanionVoiceState::listening, "waveform"),
                                           std::pair(CompanionVoiceState::processing, "spinner")}) {
        state.setVoiceState(voiceState);
        QQuickItem* glyph = rightView->findChild<QQuickItem*>(QLatin1StringView(name));
        QVERIFY(glyph);
        QTRY_COMPARE(glyph->opacity(), 1.0);
        QTRY_COMPARE(triangle->opacity(), 0.0);
        int glyphSeen = 0;
        QTRY_VERIFY_WITH_TIMEOUT((glyphSeen = std::max(glyphSeen, cursorColouredPixels(right, around))) > 10,
                                 windowManagerTimeoutMs);
        QCOMPARE(cursorColouredPixels(left, around), 0);
        runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                       shots + QStringLiteral("/cursor-overlay-%1.png").arg(QLatin1StringView(name))});
    }
    state.setVoiceState(CompanionVoiceState::idle);

    // A click right on the cursor lands on the window below.
    const QPoint target = right->geometry().topLeft() + cursorOnRight;
    QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(target.x()),
                                             QString::number(target.y()), QStringLiteral("click"),
                                             QStringLiteral("1")}),
             QString());
    QTRY_COMPARE(below.presses.size(), 1);
    QCOMPARE(below.presses.first(), target);
    QVERIFY(below.isActive());

    manager.fadeOutAndHideOverlay(std::chrono::milliseconds(400));
    QTRY_COMPARE(manager.fadingWindowCount(), 0);
    QTRY_COMPARE(cursorColouredPixels(right, QRect(QPoint(), right->geometry().size())), 0);
}

QTEST_MAIN(tst_CursorOverlayX11)
#include "tst_CursorOverlayX11.moc"
