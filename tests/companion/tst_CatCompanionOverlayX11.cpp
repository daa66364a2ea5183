// The cat's panel on a virtual display with a window manager: it sits at the bottom right of the
// primary screen's visible area, takes no focus from the active window and lets clicks through.
#include "DesktopTestTools.h"

#include "companion/CatCompanionOverlay.h"
#include "platform/linux/QtScreenList.h"

#include <QTest>

class tst_CatCompanionOverlayX11 : public QObject {
    Q_OBJECT

private slots:
    void panelAtTheBottomRightTakesNoFocusAndNoClicks();
};

void tst_CatCompanionOverlayX11::panelAtTheBottomRightTakesNoFocusAndNoClicks()
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    ClickTarget below;
    below.setGeometry(visible.adjusted(visible.width() / 2, visible.height() / 2, -10, -10));
    QVERIFY(showActive(below));

    QtScreenList screens;
    CatCompanionOverlay& overlay = CatCompanionOverlay::shared();
    overlay.setNeighbours(&screens);
    overlay.show(QStringLiteral("Thinking…"));
    QQuickWindow* panel = overlay.panel();
    QVERIFY(panel);
    QVERIFY(QTest::qWaitForWindowExposed(panel));

    // Right edge 24 inside the visible area's, bottom 8 above its bottom; the window manager
    // neither frames nor moves it.
    QCOMPARE(panel->geometry(), QRect(visible.right() + 1 - 24 - 320, visible.bottom() + 1 - 8 - 120, 320, 120));
    QCOMPARE(panel->frameGeometry(), panel->geometry());
    QVERIFY(panel->flags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(panel->flags().testFlag(Qt::X11BypassWindowManagerHint));

    // Not even an explicit request makes it the focused window.
    panel->requestActivate();
    QTest::qWait(300);
    QVERIFY(!panel->isActive());
    QVERIFY(below.isActive());
    QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}), QString::number(below.winId()));

    // A click on the bubble's area lands on the window below.
    const QPoint target = panel->geometry().topLeft() + QPoint(160, 30);
    QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y()),
                      QStringLiteral("click"), QStringLiteral("1")}),
             QString());
    QTRY_COMPARE(below.presses.size(), 1);
    QCOMPARE(below.presses.first(), target);
    QVERIFY(below.isActive());
    QVERIFY(overlay.isVisible());

    overlay.hide();
    QTRY_VERIFY(!panel->isVisible());
    overlay.setNeighbours(nullptr);
}

QTEST_MAIN(tst_CatCompanionOverlayX11)
#include "tst_CatCompanionOverlayX11.moc"
