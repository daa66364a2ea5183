// The screen list on a virtual display, run once per layout (see CMakeLists.txt): the name of the
// test function says which monitors the display was given. Each screen's visible frame leaves out
// the bars on it, and only those.
#include "FakeDesktopBars.h"

#include "platform/linux/QtScreenList.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

namespace {

// `bar` (desktop coordinates) leaves each screen the visible frame given with it.
void verifyLayout(const QList<ScreenListEntry>& expected, const QList<std::pair<QPoint, QPointF>>& pointer,
                  const DesktopBar& bar, const QList<QRectF>& visible)
{
    FakeDesktopBars bars;
    QtScreenList list(&bars);
    bars.setBars(QList<DesktopBar>{bar});
    const QList<ScreenListEntry> screens = list.screens();
    QCOMPARE(screens.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(screens.at(i).displayId, expected.at(i).displayId);
        QCOMPARE(screens.at(i).frame, expected.at(i).frame);
        QCOMPARE(list.visibleFrame(screens.at(i)), visible.at(i));
    }
    for (const auto& [desktop, global] : pointer) {
        QCursor::setPos(desktop);
        // A reading serves for 2 ms.
        QTRY_COMPARE(list.mouseLocation(), global);
    }
}

}

class TestQtScreenList : public QObject {
    Q_OBJECT

private slots:
    // LEFT=1920x1080+0+0 (primary), RIGHT=1440x900+1920+0: the shorter one top-aligned.
    void sideBySide()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("LEFT"));
        verifyLayout({{{0, 0, 1920, 1080}, "LEFT"}, {{1920, 180, 1440, 900}, "RIGHT"}},
                     {{{100, 1079}, {100, 1}}, {{2000, 0}, {2000, 1080}}, {{3000, 899}, {3000, 181}}},
                     // A bar at the bottom of the shorter monitor.
                     {QRect(1920, 870, 1440, 30), "RIGHT", DesktopBar::Edge::bottom, true},
                     {{0, 0, 1920, 1080}, {1920, 210, 1440, 870}});
    }

    // BOTTOM=1920x1080+0+1080 (primary), TOP=1920x1080+0+0.
    void stacked()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("BOTTOM"));
        verifyLayout({{{0, 0, 1920, 1080}, "BOTTOM"}, {{0, 1080, 1920, 1080}, "TOP"}},
                     {{{10, 1500}, {10, 660}}, {{10, 500}, {10, 1660}}, {{10, 0}, {10, 2160}}},
                     // A bar between them, at the bottom of the upper one.
                     {QRect(0, 1050, 1920, 30), "TOP", DesktopBar::Edge::bottom, false},
                     {{0, 0, 1920, 1080}, {0, 1110, 1920, 1050}});
    }
};

QTEST_MAIN(TestQtScreenList)
#include "tst_QtScreenList.moc"
