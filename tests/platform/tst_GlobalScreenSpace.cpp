/*
 * Checks GlobalScreenSpace conversions between desktop coordinates and global space, both relative
 * to a given primary screen rectangle. Each row is checked both ways: fromDesktop must give the
 * global value and toDesktop must give back the desktop value.
 */
#include "platform/ScreenList.h"

#include <QtTest>

// Desktop coordinates: origin at the top left of the virtual desktop, y down. Global space: origin
// at the bottom left of the primary screen, y up.
class TestGlobalScreenSpace : public QObject {
    Q_OBJECT

private slots:
    void rectangles_data()
    {
        QTest::addColumn<QRectF>("primary");
        QTest::addColumn<QRectF>("desktop");
        QTest::addColumn<QRectF>("global");

        const QRectF primary(0, 0, 1920, 1080);
        QTest::newRow("primary itself") << primary << primary << QRectF(0, 0, 1920, 1080);
        QTest::newRow("side by side, right") << primary << QRectF(1920, 0, 1920, 1080) << QRectF(1920, 0, 1920, 1080);
        // Global y is the primary's bottom minus the rectangle's bottom. Here the rectangle's
        // bottom is 280 + 900 = 1180, so y = 1080 - 1180 = -100.
        QTest::newRow("side by side, shorter and lower")
            << primary << QRectF(1920, 280, 1440, 900) << QRectF(1920, -100, 1440, 900);
        QTest::newRow("stacked above") << primary << QRectF(0, -1080, 1920, 1080) << QRectF(0, 1080, 1920, 1080);
        QTest::newRow("stacked below") << primary << QRectF(0, 1080, 1920, 1080) << QRectF(0, -1080, 1920, 1080);
        // The primary need not sit at the desktop's origin.
        const QRectF offsetPrimary(1280, 1024, 1920, 1080);
        // The offset primary's bottom is 1024 + 1080 = 2104. The rectangle gets x = 0 - 1280 =
        // -1280 and y = 2104 - 1024 = 1080.
        QTest::newRow("primary right of and below another")
            << offsetPrimary << QRectF(0, 0, 1280, 1024) << QRectF(-1280, 1080, 1280, 1024);
        QTest::newRow("offset primary itself") << offsetPrimary << offsetPrimary << QRectF(0, 0, 1920, 1080);
    }
    void rectangles()
    {
        QFETCH(QRectF, primary);
        QFETCH(QRectF, desktop);
        QFETCH(QRectF, global);
        QCOMPARE(GlobalScreenSpace::fromDesktop(desktop, primary), global);
        QCOMPARE(GlobalScreenSpace::toDesktop(global, primary), desktop);
    }

    void points_data()
    {
        QTest::addColumn<QPointF>("desktop");
        QTest::addColumn<QPointF>("global");
        // Points convert as y = 1080 - desktop y, with no one-pixel shift, so (5, 1079) becomes
        // (5, 1).
        QTest::newRow("top left corner") << QPointF(0, 0) << QPointF(0, 1080);
        QTest::newRow("bottom row") << QPointF(5, 1079) << QPointF(5, 1);
        QTest::newRow("on the screen above") << QPointF(100, -1) << QPointF(100, 1081);
    }
    void points()
    {
        QFETCH(QPointF, desktop);
        QFETCH(QPointF, global);
        const QRectF primary(0, 0, 1920, 1080);
        QCOMPARE(GlobalScreenSpace::fromDesktop(desktop, primary), global);
        QCOMPARE(GlobalScreenSpace::toDesktop(global, primary), desktop);
    }
};

QTEST_APPLESS_MAIN(TestGlobalScreenSpace)
#include "tst_GlobalScreenSpace.moc"
