// The walking cat on fake screens: the walk, the bubble layout, where the panel goes and how
// repeated shows and hides treat it. The window-system side (focus, clicks) is in
// tst_CatCompanionOverlayX11.
#include "FakeScreenList.h"

#include "companion/CatCompanionOverlay.h"
#include "platform/DesktopWindowPlacement.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QRectF kMain(0, 0, 1920, 1080);
const QRectF kSecond(1920, 0, 1280, 1024);
const QString kListening = QStringLiteral("Listening…");
const QString kTranscribing = QStringLiteral("Transcribing with Sonnvar…");

// The window's frame in the global space of the screen list.
QRectF globalFrameOf(const QWindow* window)
{
    return GlobalScreenSpace::fromDesktop(QRectF(window->geometry()),
                                          DesktopWindowPlacement::primaryDesktopGeometry());
}

QQuickItem* child(QQuickWindow* window, const char* name)
{
    return window->findChild<QQuickItem*>(QLatin1StringView(name));
}

struct StepRecord {
    qreal x;
    qreal direction;
    bool mirrored;
};

} // namespace

class tst_CatCompanionOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void step_data();
    void step();
    void bubbleLayout_data();
    void bubbleLayout();

    void firstShowPlacement_data();
    void firstShowPlacement();
    void showOnAVisiblePanelOnlyChangesTheText();
    void repeatedShowsKeepTheCatWalking();
    void hideThenShowResumesWhereTheCatStopped();
    void hideWhenNotVisibleDoesNothing();
    void walkBouncesInsideTheTrack();

private:
    std::unique_ptr<CatCompanionOverlay> makeOverlay(CatCompanionOverlay::Timing timing = {})
    {
        auto overlay = std::make_unique<CatCompanionOverlay>(timing);
        overlay->setNeighbours(&m_screens);
        return overlay;
    }

    FakeScreenList m_screens;
};

QtMessageHandler g_testHandler = nullptr;

void tst_CatCompanionOverlay::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The offscreen platform keeps a window's opacity but warns on every change of it.
    g_testHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.startsWith(QLatin1StringView("This plugin does not support")))
            g_testHandler(type, context, text);
    });
}

void tst_CatCompanionOverlay::init()
{
    m_screens = FakeScreenList();
    m_screens.setScreens({{kMain, QStringLiteral("MAIN")}});
}

void tst_CatCompanionOverlay::step_data()
{
    QTest::addColumn<qreal>("x");
    QTest::addColumn<qreal>("direction");
    QTest::addColumn<qreal>("nextX");
    QTest::addColumn<qreal>("nextDirection");

    QTest::newRow("first step right") << 0.0 << 1.0 << 1.6 << 1.0;
    QTest::newRow("walking left") << 100.0 << -1.0 << 98.4 << -1.0;
    QTest::newRow("would pass the end: lands on it, turns") << 247.0 << 1.0 << 248.0 << -1.0;
    QTest::newRow("would go below 0: lands on 0, turns") << 1.0 << -1.0 << 0.0 << 1.0;
    QTest::newRow("at 0 walking left: turns") << 0.0 << -1.0 << 0.0 << 1.0;
}

void tst_CatCompanionOverlay::step()
{
    QFETCH(qreal, x);
    QFETCH(qreal, direction);
    QFETCH(qreal, nextX);
    QFETCH(qreal, nextDirection);
    const CatCompanionOverlay::Step next = CatCompanionOverlay::nextStep(x, direction);
    QCOMPARE(next.x, nextX);
    QCOMPARE(next.direction, nextDirection);
}

void tst_CatCompanionOverlay::bubbleLayout_data()
{
    QTest::addColumn<QSizeF>("label");
    QTest::addColumn<qreal>("catX");
    QTest::addColumn<QRectF>("expected");

    // The bubble is the label plus 9 points each side and 5 above and below, its bottom at 69.
    QTest::newRow("centred over the cat") << QSizeF(50, 14) << 100.0 << QRectF(102, 69, 68, 24);
    QTest::newRow("cat at 0, bubble wider than it: starts at 0") << QSizeF(100, 14) << 0.0 << QRectF(0, 69, 118, 24);
    QTest::newRow("cat at 0, narrow bubble: centred") << QSizeF(30, 14) << 0.0 << QRectF(12, 69, 48, 24);
    QTest::newRow("cat at 248, bubble of 72: ends at the edge") << QSizeF(54, 14) << 248.0 << QRectF(248, 69, 72, 24);
    QTest::newRow("cat at 248, wide bubble: ends at the edge") << QSizeF(150, 14) << 248.0 << QRectF(152, 69, 168, 24);
    QTest::newRow("cat at 248, narrow bubble: centred") << QSizeF(30, 14) << 248.0 << QRectF(260, 69, 48, 24);
    QTest::newRow("wider than the panel: starts at 0") << QSizeF(400, 14) << 120.0 << QRectF(0, 69, 418, 24);
}

void tst_CatCompanionOverlay::bubbleLayout()
{
    QFETCH(QSizeF, label);
    QFETCH(qreal, catX);
    QFETCH(QRectF, expected);
    QCOMPARE(CatCompanionOverlay::bubbleFrameFor(label, catX), expected);
}

void tst_CatCompanionOverlay::firstShowPlacement_data()
{
    QTest::addColumn<QList<ScreenListEntry>>("screens");
    QTest::addColumn<QRectF>("visible"); // of the main screen, when it reserves some of it
    QTest::addColumn<QPointF>("expectedOrigin");

    const ScreenListEntry main{kMain, QStringLiteral("MAIN")};
    const ScreenListEntry second{kSecond, QStringLiteral("SECOND")};
    // The panel's bottom left in the global space: right edge 24 inside, bottom 8 above.
    QTest::newRow("whole screen") << QList{main} << QRectF() << QPointF(1920 - 24 - 320, 8);
    QTest::newRow("main screen listed second") << QList{second, main} << QRectF() << QPointF(1920 - 24 - 320, 8);
    QTest::newRow("dock at the bottom, panel on the right")
        << QList{main} << QRectF(0, 48, 1856, 1032) << QPointF(1856 - 24 - 320, 56);
}

void tst_CatCompanionOverlay::firstShowPlacement()
{
    QFETCH(QList<ScreenListEntry>, screens);
    QFETCH(QRectF, visible);
    QFETCH(QPointF, expectedOrigin);
    m_screens.setScreens(screens);
    if (!visible.isNull())
        m_screens.setVisibleFrame(QStringLiteral("MAIN"), visible);

    auto overlay = makeOverlay();
    overlay->show(kListening);
    QQuickWindow* panel = overlay->panel();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(globalFrameOf(panel), QRectF(expectedOrigin, CatCompanionOverlay::panelSize));
}

void tst_CatCompanionOverlay::showOnAVisiblePanelOnlyChangesTheText()
{
    auto overlay = makeOverlay();
    overlay->show(kListening);
    QQuickWindow* panel = overlay->panel();
    QVERIFY(panel);
    QTRY_COMPARE(panel->opacity(), 1.0);
    const QRect placed = panel->geometry();
    const QRectF shortBubble = overlay->bubbleFrame();
    QQuickItem* label = child(panel, "statusLabel");
    QQuickItem* bubble = child(panel, "bubble");
    QVERIFY(label && bubble);
    QCOMPARE(shortBubble.size(), QSizeF(label->implicitWidth() + 18, label->implicitHeight() + 10));

    // Somewhere else now: a second placement would move the panel there.
    m_screens.setScreens({{QRectF(0, 0, 1280, 800), QStringLiteral("MAIN")}});

    overlay->show(kListening);
    QCOMPARE(panel->opacity(), 1.0);
    overlay->show(kTranscribing);
    QCOMPARE(panel->opacity(), 1.0);
    QCOMPARE(panel->geometry(), placed);
    QCOMPARE(overlay->panel(), panel);
    QCOMPARE(label->property("text").toString(), kTranscribing);

    // The bubble grows with the text at once, still over the cat and inside the panel, and the
    // view draws it where the layout put it (the window's y runs down).
    const QRectF longBubble = overlay->bubbleFrame();
    QCOMPARE(longBubble.size(), QSizeF(label->implicitWidth() + 18, label->implicitHeight() + 10));
    QVERIFY(longBubble.width() > shortBubble.width());
    QCOMPARE(longBubble, CatCompanionOverlay::bubbleFrameFor(longBubble.size() - QSizeF(18, 10), overlay->catX()));
    QCOMPARE(QRectF(bubble->x(), bubble->y(), bubble->width(), bubble->height()),
             QRectF(longBubble.x(), 120 - longBubble.bottom(), longBubble.width(), longBubble.height()));
    QCOMPARE(QPointF(label->x(), label->y()), QPointF(9, 5));
}

void tst_CatCompanionOverlay::repeatedShowsKeepTheCatWalking()
{
    // The mapping may call show many times a walk step: none of them may hold the walk or the
    // fade-in back.
    auto overlay = makeOverlay({.fadeIn = 250ms, .fadeOut = 350ms, .walkInterval = 40ms});
    overlay->show(kListening);
    QTimer storm;
    storm.setInterval(5);
    connect(&storm, &QTimer::timeout, overlay.get(), [&overlay] { overlay->show(kListening); });
    storm.start();
    QTRY_VERIFY_WITH_TIMEOUT(overlay->catX() >= 5 * CatCompanionOverlay::stepLength, 10000);
    QTRY_COMPARE(overlay->panel()->opacity(), 1.0);
    storm.stop();
    QVERIFY(overlay->isWalking());
}

void tst_CatCompanionOverlay::hideThenShowResumesWhereTheCatStopped()
{
    auto overlay = makeOverlay({.fadeIn = 250ms, .fadeOut = 350ms, .walkInterval = 2ms});
    overlay->show(kListening);
    QQuickWindow* panel = overlay->panel();
    // Past the right end and some way back, so that the direction it resumes in is not the first.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->walkDirection() < 0 && overlay->catX() < 200, 20000);

    overlay->hide();
    QVERIFY(!overlay->isVisible());
    QVERIFY(!overlay->isWalking());
    const qreal stoppedAt = overlay->catX();
    QTest::qWait(50);
    QCOMPARE(overlay->catX(), stoppedAt);
    QCOMPARE(child(panel, "cat")->x(), std::round(stoppedAt));

    // Shown again during the fade-out: the panel stays up and fades in from 0 again.
    QTRY_VERIFY(panel->opacity() < 0.9);
    const QRect placed = panel->geometry();
    overlay->show(kListening);
    QVERIFY(panel->isVisible());
    QVERIFY(panel->opacity() < 0.05);
    QCOMPARE(panel->geometry(), placed);
    QCOMPARE(overlay->catX(), stoppedAt);
    QCOMPARE(overlay->walkDirection(), -1.0);
    QTRY_VERIFY(overlay->catX() < stoppedAt);
    QTRY_COMPARE(panel->opacity(), 1.0);
    QTest::qWait(400); // longer than the fade-out would have lasted
    QVERIFY(panel->isVisible());

    // A fade-out that runs to its end takes the panel off the screen, and the cat's frames rest.
    QVERIFY(child(panel, "cat")->property("playing").toBool());
    overlay->hide();
    QTRY_VERIFY(!panel->isVisible());
    QCOMPARE(overlay->panel(), panel);
    QVERIFY(!child(panel, "cat")->property("playing").toBool());
}

void tst_CatCompanionOverlay::hideWhenNotVisibleDoesNothing()
{
    auto overlay = makeOverlay();
    overlay->hide();
    QCOMPARE(overlay->panel(), nullptr);

    overlay->show(kListening);
    QQuickWindow* panel = overlay->panel();
    QTRY_COMPARE(panel->opacity(), 1.0);
    overlay->hide();
    QTRY_VERIFY(!panel->isVisible());
    const qreal opacity = panel->opacity();
    overlay->hide();
    QVERIFY(!panel->isVisible());
    QCOMPARE(panel->opacity(), opacity);
    QVERIFY(!overlay->isVisible());
}

void tst_CatCompanionOverlay::walkBouncesInsideTheTrack()
{
    auto overlay = makeOverlay({.fadeIn = 250ms, .fadeOut = 350ms, .walkInterval = 1ms});
    QList<StepRecord> steps;
    connect(overlay.get(), &CatCompanionOverlay::walked, this, [&] {
        steps.append({overlay->catX(), overlay->walkDirection(), overlay->isCatMirrored()});
    });
    overlay->show(kListening);
    QCOMPARE(overlay->catX(), 0.0);
    QVERIFY(!overlay->isCatMirrored());

    // Right, left and right again: more than two crossings of 155 steps.
    QTRY_VERIFY_WITH_TIMEOUT(steps.size() > 320, 30000);
    overlay->hide();

    QCOMPARE(steps.first().x, 1.6);
    QVERIFY(steps.first().mirrored);
    QCOMPARE(child(overlay->panel(), "cat")->property("mirror").toBool(), overlay->isCatMirrored());
    int turnsAtTheEnd = 0;
    int turnsAtTheStart = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const StepRecord& s = steps.at(i);
        QVERIFY2(s.x >= 0 && s.x <= CatCompanionOverlay::walkEnd, qPrintable(QString::number(s.x)));
        QCOMPARE(s.mirrored, s.direction > 0);
        if (i > 0 && steps.at(i - 1).direction != s.direction) {
            // It turns in the very step that lands on an end.
            QCOMPARE(s.x, s.direction < 0 ? CatCompanionOverlay::walkEnd : 0.0);
            ++(s.direction < 0 ? turnsAtTheEnd : turnsAtTheStart);
        }
    }
    QVERIFY(turnsAtTheEnd >= 1);
    QVERIFY(turnsAtTheStart >= 1);
}

QTEST_MAIN(tst_CatCompanionOverlay)
#include "tst_CatCompanionOverlay.moc"
