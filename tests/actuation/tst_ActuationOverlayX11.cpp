// The trace pill on a virtual display with a window manager and two monitors side by side, LEFT
// (primary) and RIGHT (see CMakeLists.txt): it appears on the monitor under the pointer, takes no
// focus from the active window and lets a click through to it.
#include "DesktopTestTools.h"

#include "actuation/ActuationOverlay.h"
#include "platform/linux/QtScreenList.h"

#include <QCursor>
#include <QTest>

class tst_ActuationOverlayX11 : public QObject {
    Q_OBJECT

private slots:
    void pillOnThePointersMonitorTakesNoFocusAndNoClicks();
};

void tst_ActuationOverlayX11::pillOnThePointersMonitorTakesNoFocusAndNoClicks()
{
    QScreen* right = screenNamed(QStringLiteral("RIGHT"));
    QVERIFY2(right, "expected the monitors LEFT and RIGHT");

    ClickTarget below;
    below.setGeometry(right->availableGeometry().adjusted(100, 100, -100, -50));
    QVERIFY(showActive(below));

    QtScreenList screens;
    // A long hold, so that the pill is still up when the click comes on a busy machine.
    TracePillTiming timing;
    timing.hold = std::chrono::minutes(1);
    ActuationOverlay overlay(timing);
    overlay.setNeighbours(&screens, {});
    QCursor::setPos(right->geometry().center());
    QTRY_COMPARE(QCursor::pos(), right->geometry().center());

    overlay.showTrace(QStringLiteral("Notes"));
    QQuickWindow* pill = overlay.overlayWindow();
    QVERIFY(pill);
    QVERIFY(QTest::qWaitForWindowExposed(pill));

    // Bottom centre of the right monitor's visible area, 96 above its bottom.
    const QRect visible = right->availableGeometry();
    const QRect placed = pill->geometry();
    QVERIFY2(std::abs(placed.center().x() - visible.center().x()) <= 1, qPrintable(QString::number(placed.x())));
    QCOMPARE(placed.bottom() + 1, visible.bottom() + 1 - int(ActuationOverlay::bottomInset));

    // Not even an explicit request makes it the focused window.
    pill->requestActivate();
    QTest::qWait(300);
    QVERIFY(!pill->isActive());
    QVERIFY(below.isActive());
    QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}), QString::number(below.winId()));

    const QPoint target = placed.center();
    QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y()),
                      QStringLiteral("click"), QStringLiteral("1")}),
             QString());
    QTRY_COMPARE(below.presses.size(), 1);
    QCOMPARE(below.presses.first(), target);
    QVERIFY(below.isActive());
    QCOMPARE(overlay.state(), ActuationOverlay::State::showing);

    overlay.setNeighbours(nullptr, {});
}

QTEST_MAIN(tst_ActuationOverlayX11)
#include "tst_ActuationOverlayX11.moc"
