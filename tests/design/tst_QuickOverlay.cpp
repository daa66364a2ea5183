// The overlays' common frame with a small window of its own: one engine for every overlay, the
// window made once with its inputs, and its shape and fade following the compositing watch.
#include "design/QuickOverlay.h"
#include "platform/CompositingWatch.h"
#include "platform/WindowLevels.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QUrl kProbe(QStringLiteral("qrc:/tst_QuickOverlay/OverlayProbeWindow.qml"));
const OverlayFade kFade{60ms, QEasingCurve::OutCubic, 60ms, QEasingCurve::InCubic};

class SwitchableCompositing : public CompositingWatch {
public:
    bool isCompositing() const override { return on; }
    void set(bool compositing)
    {
        on = compositing;
        emit compositingChanged(on);
    }
    bool on = false;
};

QVariantMap caption(const QString& text)
{
    return {{QStringLiteral("caption"), text}};
}

} // namespace

class tst_QuickOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsAreMadeOnceOnTheSharedEngine();
    void shapeAndFadeFollowTheCompositingWatch();
};

QtMessageHandler g_testHandler = nullptr;

void tst_QuickOverlay::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The offscreen platform keeps a window's opacity but warns on every change of it.
    g_testHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.startsWith(QLatin1StringView("This plugin does not support")))
            g_testHandler(type, context, text);
    });
}

void tst_QuickOverlay::windowsAreMadeOnceOnTheSharedEngine()
{
    QuickOverlay first(kProbe, QStringLiteral("first:"), kFade);
    QuickOverlay second(kProbe, QStringLiteral("second:"), kFade);
    QCOMPARE(first.window(), nullptr);

    QQuickWindow* window = first.ensureWindow(caption(QStringLiteral("one")));
    QVERIFY(window);
    QCOMPARE(window->property("caption").toString(), QStringLiteral("one"));
    QCOMPARE(window->flags(), QuickOverlay::windowFlags);
    QCOMPARE(first.ensureWindow(caption(QStringLiteral("two"))), window);
    QCOMPARE(window->property("caption").toString(), QStringLiteral("one"));

    QQuickWindow* other = second.ensureWindow(caption(QStringLiteral("other")));
    QVERIFY(other && other != window);
    QCOMPARE(qmlEngine(window), &QuickOverlay::engine());
    QCOMPARE(qmlEngine(other), &QuickOverlay::engine());

    // Released, the window goes; the next one is made anew with the inputs of its time.
    QPointer<QQuickWindow> released = window;
    first.releaseWindow();
    QCOMPARE(first.window(), nullptr);
    QTRY_VERIFY(!released);
    window = first.ensureWindow(caption(QStringLiteral("three")));
    QVERIFY(window);
    QCOMPARE(window->property("caption").toString(), QStringLiteral("three"));

    // A component that is missing its required input, or missing itself, gives no window.
    QuickOverlay uninformed(kProbe, QStringLiteral("uninformed:"), kFade);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^uninformed: has no window")));
    QCOMPARE(uninformed.ensureWindow({}), nullptr);
    QuickOverlay missing(QUrl(QStringLiteral("qrc:/tst_QuickOverlay/Missing.qml")), QStringLiteral("missing:"), kFade);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^missing: cannot load its window")));
    QCOMPARE(missing.ensureWindow(caption(QStringLiteral("x"))), nullptr);
}

void tst_QuickOverlay::shapeAndFadeFollowTheCompositingWatch()
{
    SwitchableCompositing compositing;
    QuickOverlay overlay(kProbe, QStringLiteral("overlay:"), kFade);
    const QRegion shape(10, 5, 30, 20);
    overlay.setShape([&shape] { return shape; });
    QSignalSpy changes(&overlay, &QuickOverlay::compositingChanged);

    // Set before the window exists: the window takes its shape once it is made and shaped.
    overlay.setCompositing(&compositing);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), false);
    QQuickWindow* window = overlay.ensureWindow(caption(QStringLiteral("shaped")));
    QVERIFY(window);
    overlay.applyShape();
    QCOMPARE(window->mask(), shape);

    compositing.set(true);
    QCOMPARE(changes.size(), 2);
    QVERIFY(window->mask().isEmpty());
    compositing.set(false);
    QCOMPARE(window->mask(), shape);

    // From transparent to opaque, then out again; the window stays shown until its owner hides it.
    QSignalSpy faded(&overlay, &QuickOverlay::fadeFinished);
    overlay.orderFrontFadingIn(WindowLevels::status);
    QVERIFY(window->isVisible());
    QCOMPARE(window->opacity(), 0.0);
    QTRY_COMPARE(faded.size(), 1);
    QCOMPARE(window->opacity(), 1.0);
    overlay.fadeOut();
    QTRY_COMPARE(faded.size(), 2);
    QCOMPARE(window->opacity(), 0.0);
    QVERIFY(window->isVisible());

    // Shown at full opacity without a fade, which ends one under way unfinished; a fade out may
    // take a time of its own.
    overlay.fadeOut(1h);
    overlay.orderFront(WindowLevels::status);
    QVERIFY(!overlay.isFading());
    QCOMPARE(window->opacity(), 1.0);
    overlay.fadeOut(30ms);
    QTRY_COMPARE(faded.size(), 3);
    QCOMPARE(window->opacity(), 0.0);

    // A watch that is gone is no longer followed: without one, compositing is assumed.
    overlay.setCompositing(nullptr);
    QVERIFY(window->mask().isEmpty());
    compositing.set(false);
    QVERIFY(window->mask().isEmpty());
}

QTEST_MAIN(tst_QuickOverlay)
#include "tst_QuickOverlay.moc"
