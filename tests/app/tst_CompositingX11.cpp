// The panel and the overlays with and without a compositing manager, on a virtual display with a
// window manager over a green backdrop: without one, nothing they leave transparent may show black
// (their windows take the card's, capsule's, bubble's and cat's, and glyph's shapes), and the
// panel's window holds the card alone; with one, the panel has room for its shadow again. The test
// starts and stops xcompmgr itself, so the watch must follow both. Leaves screenshots in
// screenshots/ next to the test executable.
#include "DesktopTestTools.h"
#include "FakeCompanionPermissions.h"
#include "FakeCursorOverlayState.h"
#include "FakeFloatingPanelHints.h"
#include "FakeGlobalPointerMonitor.h"
#include "FakeNotificationCenter.h"
#include "FakeScreenCaptureAccess.h"
#include "FakeStatusItem.h"
#include "FakeWorkspace.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScriptedHttpClient.h"

#include "actuation/ActuationOverlay.h"
#include "app/MenuBarPanelManager.h"
#include "companion/CatCompanionOverlay.h"
#include "companion/OverlayWindow.h"
#include "companion/QuickOverlayWindowManager.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11CompositingWatch.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QColor kBackdrop(0x30, 0xB0, 0x50);

QImage desktopPicture()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The backdrop, perhaps under a soft shadow: green, and far from black.
bool showsBackdrop(const QImage& picture, QPoint at)
{
    const QColor c = picture.pixelColor(at);
    return c.green() > 90 && c.green() > c.red() + 40 && c.green() > c.blue() + 30;
}

bool showsNeitherBackdropNorBlack(const QImage& picture, QPoint at)
{
    const QColor c = picture.pixelColor(at);
    return !showsBackdrop(picture, at) && c.red() + c.green() + c.blue() > 30;
}

// Where one picture of the desktop differs from what is expected at each point: the backdrop
// (true) or something drawn that is not black (false); empty when nothing does.
QString wrongPixels(const QList<std::pair<QPoint, bool>>& expected)
{
    const QImage picture = desktopPicture();
    for (const auto& [at, backdrop] : expected) {
        const bool ok = backdrop ? showsBackdrop(picture, at) : showsNeitherBackdropNorBlack(picture, at);
        if (!ok)
            return QStringLiteral("%1, %2 shows %3").arg(at.x()).arg(at.y()).arg(picture.pixelColor(at).name());
    }
    return {};
}

// Pixels of the cursor's colour (an orange) within `area`.
int cursorColouredPixels(const QImage& picture, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 60 && c.green() < 160 && c.blue() < 80)
                ++count;
        }
    return count;
}

void saveScreenshot(const QString& name)
{
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    desktopPicture().save(shots + u'/' + name + QStringLiteral(".png"));
}

struct PanelFixture {
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeScreenCaptureSource capture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    FakeCompanionPermissions permissions;
    FakeGlobalPointerMonitorFactory monitors;
    FakeFloatingPanelHints hints;
    FakeScreenCaptureAccess screenCaptureAccess;
    FakeNotificationCenter notifications;
    QtScreenList screens;
    CompositingWatch& compositing;
    FakeStatusItem* item = nullptr;

    explicit PanelFixture(CompositingWatch& watch) : compositing(watch) {}

    MenuBarPanelManager manager{{defaults, http, capture, actuation, actuation, workspace, {}, 0ms},
                                permissions,
                                {makeItem(), monitors, hints, screenCaptureAccess, notifications, screens, {}, {},
                                 &compositing}};

    std::unique_ptr<StatusItem> makeItem()
    {
        auto made = std::make_unique<FakeStatusItem>();
        item = made.get();
        // On a top-edge tray, well inside the screen.
        const qreal top = QGuiApplication::primaryScreen()->geometry().height();
        item->setFrame(QRectF(700, top - 24, 24, 24));
        return made;
    }

    QRect card() const
    {
        return GlobalScreenSpace::toDesktop(*manager.panelFrame(), QGuiApplication::primaryScreen()->geometry())
            .toRect();
    }
};

} // namespace

class tst_CompositingX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingShowsBlackWithOrWithoutACompositor();

private:
    void checkWindows(bool compositing, const QString& phase);

    std::unique_ptr<ClickTarget> m_backdrop;
    std::unique_ptr<X11CompositingWatch> m_watch;
    std::unique_ptr<PanelFixture> m_panel;
    QtScreenList m_screens;
    std::unique_ptr<ActuationOverlay> m_pill;
    std::unique_ptr<CatCompanionOverlay> m_cat;
    FakeCursorOverlayState m_cursorState;
    std::unique_ptr<QuickOverlayWindowManager> m_cursor;
    QProcess m_compositor;
};

void tst_CompositingX11::initTestCase()
{
    m_backdrop = std::make_unique<ClickTarget>(kBackdrop);
    m_backdrop->setFlags(Qt::FramelessWindowHint);
    m_backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_backdrop->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_backdrop.get(), windowManagerTimeoutMs));

    m_watch = std::make_unique<X11CompositingWatch>();
    QTRY_VERIFY(m_watch->hasAnswered());
    QVERIFY(!m_watch->isCompositing());
}

void tst_CompositingX11::cleanupTestCase()
{
    m_cursor.reset();
    m_cat.reset();
    m_pill.reset();
    m_panel.reset();
    if (m_compositor.state() != QProcess::NotRunning) {
        m_compositor.terminate();
        m_compositor.waitForFinished();
    }
}

void tst_CompositingX11::checkWindows(bool compositing, const QString& phase)
{
    // The panel: the window holds the card alone without a compositor, and room for the shadow
    // with one; the corner outside the card's radius and the room beside it show the backdrop.
    QQuickView* panel = m_panel->manager.panel();
    const QRect card = m_panel->card();
    if (compositing)
        QTRY_VERIFY_WITH_TIMEOUT(panel->geometry().contains(card.marginsAdded(QMargins(20, 4, 20, 34))),
                                 windowManagerTimeoutMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), card, windowManagerTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(wrongPixels({{card.topLeft() + QPoint(1, 1), true},
                                           {card.bottomRight() - QPoint(1, 1), true},
                                           {card.topLeft() + QPoint(-10, 100), true},
                                           {card.bottomLeft() + QPoint(100, 20), true},
                                           {card.center(), false}}),
                              QString(), windowManagerTimeoutMs);

    // The pill: its corners, outside the capsule, show the backdrop; the capsule does not.
    m_pill->showTrace(QStringLiteral("Files"));
    QQuickWindow* pill = m_pill->overlayWindow();
    QVERIFY(pill);
    QVERIFY(QTest::qWaitForWindowExposed(pill, windowManagerTimeoutMs));
    const QRect pillFrame = pill->geometry();
    QTRY_COMPARE_WITH_TIMEOUT(wrongPixels({{pillFrame.center() + QPoint(0, 20), false},
                                           {pillFrame.topLeft() + QPoint(2, 2), true},
                                           {pillFrame.bottomRight() - QPoint(2, 2), true},
                                           {QPoint(pillFrame.center().x(), pillFrame.top() + 3), true}}),
                              QString(), windowManagerTimeoutMs);

    // The cat's panel: the bubble shows, the rest of its box around the bubble does not.
    m_cat->show(QStringLiteral("Listening…"));
    QQuickWindow* cat = m_cat->panel();
    QVERIFY(cat);
    QVERIFY(QTest::qWaitForWindowExposed(cat, windowManagerTimeoutMs));
    // Both made on the one engine of the overlays.
    QCOMPARE(qmlEngine(cat), qmlEngine(pill));
    const QRect catFrame = cat->geometry();
    // The bubble rides above the walking cat, so where its centre is is read again for each
    // picture: on a busy machine the cat can walk it far from where it was before the first one.
    const auto catPixels = [&] {
        const QRectF bubble = m_cat->bubbleFrame();
        const QPoint bubbleCentre = catFrame.topLeft()
                                    + QPoint(int(bubble.center().x()), int(catFrame.height() - bubble.center().y()));
        return wrongPixels({{bubbleCentre, false},
                            {catFrame.topLeft() + QPoint(2, 2), true},
                            {catFrame.topRight() + QPoint(-2, 2), true}});
    };
    QTRY_COMPARE_WITH_TIMEOUT(catPixels(), QString(), windowManagerTimeoutMs);

    // The cursor overlay over the whole screen: the glyph shows next to the pointer, the rest is
    // the backdrop.
    m_cursor->showOverlay(m_screens.screens(), m_cursorState);
    for (const auto& overlay : m_cursor->overlayWindows())
        QVERIFY(QTest::qWaitForWindowExposed(overlay->window(), windowManagerTimeoutMs));
    const QPoint glyph = QCursor::pos() + QPoint(35, 25);
    const QRect around(glyph - QPoint(12, 12), QSize(25, 25));
    int mostSeen = 0;
    QTRY_VERIFY_WITH_TIMEOUT((mostSeen = std::max(mostSeen, cursorColouredPixels(desktopPicture(), around))) > 20,
                             windowManagerTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        wrongPixels({{QPoint(200, 200), true}, {QPoint(1500, 900), true}, {glyph + QPoint(40, 0), true}}), QString(),
        windowManagerTimeoutMs);

    saveScreenshot(phase);
    m_cursor->hideOverlay();
    m_cat->hide();
    QTRY_VERIFY(!cat->isVisible());
}

void tst_CompositingX11::nothingShowsBlackWithOrWithoutACompositor()
{
    QCursor::setPos(QPoint(300, 700));
    QTRY_COMPARE(QCursor::pos(), QPoint(300, 700));

    m_panel = std::make_unique<PanelFixture>(*m_watch);
    m_panel->manager.showPanel();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel->manager.panel(), windowManagerTimeoutMs));
    // Long enough that the pill stays up through each phase's checks.
    m_pill = std::make_unique<ActuationOverlay>(TracePillTiming{250ms, 60s, 400ms});
    m_pill->setNeighbours(&m_screens, {});
    m_pill->setCompositing(m_watch.get());
    m_cat = std::make_unique<CatCompanionOverlay>();
    m_cat->setNeighbours(&m_screens);
    m_cat->setCompositing(m_watch.get());
    m_cursor = std::make_unique<QuickOverlayWindowManager>(m_screens);
    m_cursor->setCompositing(m_watch.get());

    checkWindows(false, QStringLiteral("without-compositor"));
    if (QTest::currentTestFailed())
        return;

    QSignalSpy changes(m_watch.get(), &CompositingWatch::compositingChanged);
    m_compositor.start(QStringLiteral("xcompmgr"), {});
    QVERIFY(m_compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_watch->isCompositing(), windowManagerTimeoutMs);
    QCOMPARE(changes.size(), 1);
    checkWindows(true, QStringLiteral("with-compositor"));
    if (QTest::currentTestFailed())
        return;

    m_compositor.terminate();
    QVERIFY(m_compositor.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!m_watch->isCompositing(), windowManagerTimeoutMs);
    QCOMPARE(changes.size(), 2);
    checkWindows(false, QStringLiteral("after-compositor"));
}

QTEST_MAIN(tst_CompositingX11)
#include "tst_CompositingX11.moc"
