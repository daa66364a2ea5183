// The spinning cursor glyph on a virtual display with a window manager over a green backdrop,
// first without a compositing manager, then with one that the test starts itself. Without one,
// every pixel around the glyph is the cursor's colour or the backdrop, never black or darkened,
// through the whole turn; with one, the window is not cut and the arc blends with the backdrop.
// Leaves screenshots in screenshots/ next to the test executable.
#include "DesktopTestTools.h"
#include "FakeCursorOverlayState.h"

#include "companion/BlueCursorView.h"
#include "companion/OverlayWindow.h"
#include "companion/QuickOverlayWindowManager.h"
#include "design/DesignSystem.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11CompositingWatch.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

const QColor kBackdrop(0x30, 0xB0, 0x50);

bool isNear(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of one picture around the glyph: the cursor's colour, the backdrop, and the rest
// (black, darkened, or a blend of the two).
struct GlyphPixels {
    int cursorColoured = 0;
    int backdrop = 0;
    int other = 0;
    int dark = 0;
    QString firstOther;
};

GlyphPixels glyphPixels(const QRect& area)
{
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor cursor = DS::Colors::overlayCursorBlue();
    GlyphPixels pixels;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() < 150)
                ++pixels.dark;
            if (isNear(c, cursor, 24))
                ++pixels.cursorColoured;
            else if (isNear(c, kBackdrop, 24))
                ++pixels.backdrop;
            else if (pixels.other++ == 0)
                pixels.firstOther = QStringLiteral("%1, %2 shows %3").arg(x).arg(y).arg(c.name());
        }
    return pixels;
}

void saveScreenshot(const QString& name)
{
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class tst_CursorOverlayShapeX11 : public QObject {
    Q_OBJECT

private slots:
    void spinnerShowsNoBlackWithoutACompositorAndBlendsWithOne();
};

void tst_CursorOverlayShapeX11::spinnerShowsNoBlackWithoutACompositorAndBlendsWithOne()
{
    ClickTarget backdrop(kBackdrop);
    backdrop.setFlags(Qt::FramelessWindowHint);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop, windowManagerTimeoutMs));

    X11CompositingWatch watch;
    QTRY_VERIFY(watch.hasAnswered());
    QVERIFY(!watch.isCompositing());

    QCursor::setPos(QPoint(400, 300));
    QTRY_COMPARE(QCursor::pos(), QPoint(400, 300));
    QtScreenList screens;
    FakeCursorOverlayState state;
    state.setVoiceState(CompanionVoiceState::processing);
    QuickOverlayWindowManager manager(screens);
    manager.setCompositing(&watch);
    manager.showOverlay(screens.screens(), state);
    QCOMPARE(manager.overlayWindows().size(), size_t(1));
    const OverlayWindow& overlay = *manager.overlayWindows().front();
    QVERIFY(QTest::qWaitForWindowExposed(overlay.window(), windowManagerTimeoutMs));
    QQuickItem* spinner = overlay.contentItem()->findChild<QQuickItem*>(QStringLiteral("spinner"));
    QVERIFY(spinner);
    QTRY_COMPARE(spinner->opacity(), 1.0);

    // The ring is 14 across with a stroke of 2.5 and its glow reaches 12 beyond it.
    const QPoint centre = QCursor::pos() + QPoint(35, 25);
    const QRect ring(centre - QPoint(9, 9), QSize(19, 19));
    const QRect around(centre - QPoint(19, 19), QSize(39, 39));
    // The arc is there to be seen before the turn is followed.
    QTRY_VERIFY_WITH_TIMEOUT(glyphPixels(ring).cursorColoured > 20, windowManagerTimeoutMs);

    // Pictures taken through more than one turn, each at whatever point of it the arc stands: a
    // turn is spinnerSteps shapes in spinnerSteps * spinnerStepMs.
    constexpr int turnMs = BlueCursorView::spinnerSteps * BlueCursorView::spinnerStepMs;
    QElapsedTimer clock;
    clock.start();
    QList<QRegion> shapes;
    QRegion covered;
    int picture = 0;
    for (; clock.elapsed() < turnMs * 3 / 2 || picture <= BlueCursorView::spinnerSteps; ++picture) {
        const GlyphPixels pixels = glyphPixels(around);
        QVERIFY2(pixels.other == 0 && pixels.dark == 0,
                 qPrintable(QStringLiteral("picture %1: %2 other, %3 dark; %4")
                                .arg(picture).arg(pixels.other).arg(pixels.dark).arg(pixels.firstOther)));
        // A third of the ring's pixels or so, the part whose colour is mostly opaque; a picture
        // taken while the shape steps on may hold a little of the step before too, but never the
        // whole ring (about 120).
        QVERIFY2(pixels.cursorColoured >= 25 && pixels.cursorColoured <= 95,
                 qPrintable(QStringLiteral("picture %1: %2 pixels in the cursor's colour")
                                .arg(picture).arg(pixels.cursorColoured)));
        if (picture == 0)
            saveScreenshot(QStringLiteral("spinner-without-compositor"));
        const QRegion shown = overlay.window()->mask();
        if (!shapes.contains(shown))
            shapes.append(shown);
        covered += shown;
        // On to the next step of the turn.
        QTRY_VERIFY(overlay.window()->mask() != shown);
    }
    // More pictures than a turn has steps, and the shapes came round: the arc went on turning
    // (not back and forth between a few shapes) and stayed in its place (no new shapes).
    QVERIFY2(shapes.size() >= BlueCursorView::spinnerSteps / 3 && shapes.size() <= BlueCursorView::spinnerSteps,
             qPrintable(QStringLiteral("%1 shapes over %2 pictures in %3 ms").arg(shapes.size()).arg(picture)
                            .arg(clock.elapsed())));
    // Over the turn the arc has passed over the whole ring: every twelfth of it, about the ring's
    // middle line (radius 5.75), lies in one of the shapes.
    const QPointF ringCentre = QRectF(covered.boundingRect()).center();
    for (int sector = 0; sector < 12; ++sector) {
        bool reached = false;
        for (const double radius : {5.0, 6.0, 7.0})
            for (const double offset : {-8.0, 0.0, 8.0}) {
                const double angle = (sector * 30 + offset) * std::numbers::pi / 180;
                reached = reached
                          || covered.contains((ringCentre + radius * QPointF(std::cos(angle), std::sin(angle))).toPoint());
            }
        QVERIFY2(reached, qPrintable(QStringLiteral("the arc never passed %1 degrees; the shapes cover %2")
                                         .arg(sector * 30).arg(QDebug::toString(covered.boundingRect()))));
    }

    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    QVERIFY(compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(watch.isCompositing(), windowManagerTimeoutMs);
    // The whole window again, the arc turned by its animation and blended with the backdrop.
    QTRY_VERIFY(overlay.window()->mask().isEmpty());
    QTRY_VERIFY(spinner->findChild<QObject*>(QStringLiteral("spin"))->property("running").toBool());
    int blended = 0;
    QTRY_VERIFY_WITH_TIMEOUT((blended = glyphPixels(ring).other) > 10, windowManagerTimeoutMs);
    for (int picture = 0; picture < 8; ++picture) {
        const GlyphPixels pixels = glyphPixels(around);
        QVERIFY2(pixels.dark == 0, qPrintable(QStringLiteral("picture %1: %2 dark").arg(picture).arg(pixels.dark)));
        // On to the next frame of the turning arc.
        QSignalSpy frame(overlay.window(), &QQuickWindow::frameSwapped);
        QVERIFY(frame.wait());
    }
    saveScreenshot(QStringLiteral("spinner-with-compositor"));

    manager.hideOverlay();
    compositor.terminate();
    QVERIFY(compositor.waitForFinished());
}

QTEST_MAIN(tst_CursorOverlayShapeX11)
#include "tst_CursorOverlayShapeX11.moc"
