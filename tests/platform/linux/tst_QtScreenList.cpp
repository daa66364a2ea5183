// The screen list on a virtual display, run once per layout (see CMakeLists.txt): the name of the
// test function says which monitors the display was given. Each screen's visible frame leaves out
// the bars on it, and only those.
#include "DesktopTestTools.h"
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

    // LEFT and RIGHT as in sideBySide: RIGHT goes and comes back. Each time the observer hears
    // of it, and the list has changed by then; once it is gone it hears nothing more.
    void monitorGoesAndComesBack()
    {
        QtScreenList list;
        int changes = 0;
        int screensAtLastChange = 0;
        auto observer = list.observeChanges([&] {
            ++changes;
            screensAtLastChange = int(list.screens().size());
        });
        QCOMPARE(list.screens().size(), 2);

        QCOMPARE(runTool(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(screensAtLastChange, 1, windowManagerTimeoutMs);
        QCOMPARE(list.screens().first().displayId, QStringLiteral("LEFT"));

        const int beforeReturn = changes;
        QCOMPARE(runTool(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                    QStringLiteral("1440/381x900/238+1920+0"), QStringLiteral("none")}),
                 QString());
        QTRY_COMPARE_WITH_TIMEOUT(screensAtLastChange, 2, windowManagerTimeoutMs);
        QVERIFY(changes > beforeReturn);

        observer.reset();
        const int atReset = changes;
        QCOMPARE(runTool(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(list.screens().size(), 1, windowManagerTimeoutMs);
        QCOMPARE(changes, atReset);
    }
};

QTEST_MAIN(TestQtScreenList)
#include "tst_QtScreenList.moc"
