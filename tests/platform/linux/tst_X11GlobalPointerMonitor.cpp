// The real click-outside monitor on a private virtual display, clicks made through xdotool.
#include "platform/linux/X11GlobalPointerMonitor.h"

#include "platform/ScreenList.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>

namespace {

// One press as the handler received it, kept in arrival order so a test can check both the kind of
// press and where the pointer was.
struct Seen {
    PointerEventType type;
    QPointF location;
};

// Mask for monitors that report left and right presses. Any other kind of press must be dropped by
// the monitor itself, because the test handlers append whatever reaches them.
constexpr PointerEventMask kBothButtons =
    pointerEventMaskBit(PointerEventType::leftMouseDown) | pointerEventMaskBit(PointerEventType::rightMouseDown);

// Runs xdotool with the string split on single spaces, so no single argument may contain a space.
// A non-zero exit status fails the test through QCOMPARE, but QCOMPARE only returns from this
// helper, so the caller still runs its next line.
void xdotool(const QString& arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments.split(u' ')), 0);
}

// Turns a point in desktop pixels, which xdotool takes, into the global screen space the monitor
// reports in, using the primary screen's geometry. Expected locations are built this way so they
// compare exactly with the points the handler received.
QPointF globalPoint(QPoint desktop)
{
    return GlobalScreenSpace::fromDesktop(QPointF(desktop), QGuiApplication::primaryScreen()->geometry());
}

}

class TestX11GlobalPointerMonitor : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. Without DISPLAY there is no X connection for Qt or xdotool,
    // so the whole run stops here with a hint instead of failing in every test.
    void initTestCase()
    {
        QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "runs on a virtual display of its own (tests/support/with-xvfb)");
    }

    void reportsLeftAndRightPressesWithThePointer()
    {
        X11GlobalPointerMonitorFactory factory;
        QList<Seen> seen;
        // The handler holds seen by reference. That is fine because monitor is declared after
        // seen, so it is destroyed first, at the end of the function.
        auto monitor = factory.addGlobalMonitor(kBothButtons, [&](PointerEventType type, QPointF at) {
            seen.append({type, at});
        });
        QVERIFY(monitor);

        // xdotool moves the pointer and then clicks button 1, the left button. The report arrives
        // asynchronously, so QTRY_COMPARE keeps processing events until it comes or the timeout
        // ends.
        xdotool(QStringLiteral("mousemove 300 200 click 1"));
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen[0].type, PointerEventType::leftMouseDown);
        QCOMPARE(seen[0].location, globalPoint({300, 200}));

        // The middle button and the wheel are not reported; the right button is.
        xdotool(QStringLiteral("mousemove 700 500 click 2 click 4 click 5 click 3"));
        // Buttons 2, 4 and 5 are clicked before button 3 in the same command. If any of them were
        // reported, seen[1] would have the wrong type or the count would go past 2.
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen[1].type, PointerEventType::rightMouseDown);
        QCOMPARE(seen[1].location, globalPoint({700, 500}));
        // A fixed wait after the expected press gives any late report of the middle button or the
        // wheel a chance to arrive and raise the count.
        QTest::qWait(200);
        QCOMPARE(seen.size(), 2);
    }

    void reportsOnlyTheMaskedButtonsAndStopsWhenRemoved()
    {
        X11GlobalPointerMonitorFactory factory;
        int lefts = 0;
        // Only the left press is in the mask. If any other type reached the handler, its QCOMPARE
        // would fail the test.
        auto monitor = factory.addGlobalMonitor(pointerEventMaskBit(PointerEventType::leftMouseDown),
                                                [&](PointerEventType type, QPointF) {
                                                    QCOMPARE(type, PointerEventType::leftMouseDown);
                                                    ++lefts;
                                                });
        QVERIFY(monitor);
        // The right click comes first and must be masked out, so exactly one left press counts.
        xdotool(QStringLiteral("mousemove 100 100 click 3 click 1"));
        QTRY_COMPARE(lefts, 1);

        // Destroying the monitor must end its reports. If it did not, the click after the fixed
        // wait would raise lefts to 2.
        monitor.reset();
        xdotool(QStringLiteral("click 1"));
        QTest::qWait(300);
        QCOMPARE(lefts, 1);
    }

    void pressesOnOurOwnWindowsAreNotReported()
    {
        // A frameless window of this process covering desktop x 200..500 and y 200..400, so the
        // presses at 350, 300 fall inside it.
        QRasterWindow own;
        own.setFlags(Qt::Window | Qt::FramelessWindowHint);
        own.setGeometry(200, 200, 300, 200);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));

        X11GlobalPointerMonitorFactory factory;
        QList<QPointF> seen;
        auto monitor = factory.addGlobalMonitor(kBothButtons, [&](PointerEventType, QPointF at) { seen.append(at); });
        QVERIFY(monitor);

        // The pointer is read when a press is reported: it must still be over the window then.
        xdotool(QStringLiteral("mousemove 350 300 click 1 click 3"));
        // QTRY cannot prove that nothing arrived, so the test waits a fixed time before asserting
        // that no press was reported.
        QTest::qWait(300);
        QCOMPARE(seen.size(), 0);
        // 900, 700 is outside the window, so this press must be reported at exactly that point.
        xdotool(QStringLiteral("mousemove 900 700 click 1"));
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen[0], globalPoint({900, 700}));
    }

    // As a tray holds an icon: our window inside another client's window.
    void pressesOnOurWindowInsideAnotherClientsAreNotReported()
    {
        // A second X connection, separate from Qt's, acts as the other client that owns the holder
        // window.
        Display* other = XOpenDisplay(nullptr);
        QVERIFY(other);
        // The holder sits at 1000, 100 and is 200 by 100. It is made override-redirect before it
        // is mapped, so a window manager leaves it where it is.
        const Window holder = XCreateSimpleWindow(other, DefaultRootWindow(other), 1000, 100, 200, 100, 0, 0, 0);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(other, holder, CWOverrideRedirect, &attributes);
        XMapWindow(other, holder);
        XSync(other, False);

        QRasterWindow icon;
        icon.setFlags(Qt::Window | Qt::FramelessWindowHint);
        icon.resize(40, 40);
        // Through the other connection, the icon's native window is moved into the holder at 20,
        // 20. On screen it then covers x 1020..1060 and y 120..160, and its top-level window
        // belongs to the other client.
        XReparentWindow(other, Window(icon.winId()), holder, 20, 20);
        XMapWindow(other, Window(icon.winId()));
        XSync(other, False);

        X11GlobalPointerMonitorFactory factory;
        QList<QPointF> seen;
        auto monitor = factory.addGlobalMonitor(kBothButtons, [&](PointerEventType, QPointF at) { seen.append(at); });
        QVERIFY(monitor);

        // On the icon, then on the holder beside it.
        xdotool(QStringLiteral("mousemove 1040 140 click 3"));
        QTest::qWait(300);
        QCOMPARE(seen.size(), 0);
        // 1150, 180 is inside the holder but right of the icon's x range 1020..1060, so this press
        // must be reported.
        xdotool(QStringLiteral("mousemove 1150 180 click 1"));
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen[0], globalPoint({1150, 180}));

        // The holder is destroyed through the connection that created it, before that connection
        // is closed.
        XDestroyWindow(other, holder);
        XCloseDisplay(other);
    }

    void handlerMayRemoveItsMonitor()
    {
        X11GlobalPointerMonitorFactory factory;
        std::unique_ptr<GlobalPointerMonitor> monitor;
        int calls = 0;
        // The handler resets the very unique_ptr that owns its monitor, so the monitor is
        // destroyed while its own callback is running.
        monitor = factory.addGlobalMonitor(kBothButtons, [&](PointerEventType, QPointF) {
            ++calls;
            monitor.reset();
        });
        QVERIFY(monitor);
        // Two presses queued together: the second must not reach a removed monitor.
        xdotool(QStringLiteral("mousemove 50 50 click 1 click 1"));
        // monitor becomes null as soon as the first press has been handled.
        QTRY_VERIFY(!monitor);
        // If the second queued press still reached the removed monitor, calls would become 2
        // during this wait.
        QTest::qWait(200);
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TestX11GlobalPointerMonitor)
#include "tst_X11GlobalPointerMonitor.moc"
