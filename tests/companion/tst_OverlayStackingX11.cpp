// The cursor overlay stays above the walking cat on a virtual display with a window manager,
// whichever of the two was shown last, as the X server stacks them. The stacking is read on the
// connection that made the windows, so each answer already reflects every restack before it.
#include "DesktopTestTools.h"
#include "FakeCursorOverlayState.h"

#include "companion/CatCompanionOverlay.h"
#include "companion/OverlayWindow.h"
#include "companion/QuickOverlayWindowManager.h"
#include "platform/linux/QtScreenList.h"

#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The root window's children, bottom to top.
QList<xcb_window_t> stackingOrder()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    QList<xcb_window_t> children;
    if (reply) {
        const xcb_window_t* first = xcb_query_tree_children(reply);
        children = QList<xcb_window_t>(first, first + xcb_query_tree_children_length(reply));
        std::free(reply);
    }
    return children;
}

// Whether every overlay window lies above the cat's.
bool cursorAboveCat(const QuickOverlayWindowManager& cursor, const QWindow& cat)
{
    const QList<xcb_window_t> order = stackingOrder();
    const qsizetype catAt = order.indexOf(xcb_window_t(cat.winId()));
    if (catAt < 0 || cursor.overlayWindows().empty())
        return false;
    for (const auto& overlay : cursor.overlayWindows())
        if (order.indexOf(xcb_window_t(overlay->window()->winId())) < catAt)
            return false;
    return true;
}

}

class tst_OverlayStackingX11 : public QObject {
    Q_OBJECT

private slots:
    void cursorOverlayStaysAboveTheCat();
};

void tst_OverlayStackingX11::cursorOverlayStaysAboveTheCat()
{
    QtScreenList screens;
    FakeCursorOverlayState state;
    QuickOverlayWindowManager cursor(screens);
    CatCompanionOverlay cat;
    cat.setNeighbours(&screens);

    // The cat after the cursor overlay, then the cursor overlay after the cat, then the cat again
    // after a hide.
    cursor.showOverlay(screens.screens(), state);
    for (const auto& overlay : cursor.overlayWindows())
        QVERIFY(QTest::qWaitForWindowExposed(overlay->window()));
    cat.show(QStringLiteral("Listening…"));
    QVERIFY(cat.panel());
    QVERIFY(QTest::qWaitForWindowExposed(cat.panel()));
    QVERIFY(cursorAboveCat(cursor, *cat.panel()));

    cursor.showOverlay(screens.screens(), state);
    for (const auto& overlay : cursor.overlayWindows())
        QVERIFY(QTest::qWaitForWindowExposed(overlay->window()));
    QVERIFY(cursorAboveCat(cursor, *cat.panel()));

    cat.hide();
    QTRY_VERIFY(!cat.panel()->isVisible());
    cat.show(QStringLiteral("Thinking…"));
    QVERIFY(QTest::qWaitForWindowExposed(cat.panel()));
    QVERIFY(cursorAboveCat(cursor, *cat.panel()));
    cat.setNeighbours(nullptr);
}

QTEST_MAIN(tst_OverlayStackingX11)
#include "tst_OverlayStackingX11.moc"
