/*
 * Tests the summon hotkey monitor against a fake modifier event tap factory and a fake
 * accessibility trust, with log lines captured for comparison. start() asks the factory for one
 * listen-only tap and watches for the fn+control chord. If tap creation fails, it prompts for
 * trust once, may fall back to control+option, and retries on a repeating 3 s timer until a tap is
 * installed. The callback runs once for each rising edge of the chord. stop() removes the tap and
 * the retry but keeps the chosen chord.
 */
#include "app/GlobalSummonHotkeyMonitor.h"

#include "FakeAccessibilityTrust.h"
#include "FakeModifierEventTap.h"
#include "LogCapture.h"

#include <QTest>
#include <QTimer>

#include <optional>

namespace {
// Short names so each data row reads as a sequence of held chords.
constexpr ModifierFlags fn = ModifierFlag::secondaryFn;
constexpr ModifierFlags ctrl = ModifierFlag::control;
constexpr ModifierFlags opt = ModifierFlag::alternate;
constexpr ModifierFlags shift = ModifierFlag::shift;
constexpr ModifierFlags cmd = ModifierFlag::command;

// Expected log lines are compared in full, so any change to the monitor's wording must be made
// here too.
const QString promptLine = QStringLiteral(
    "⚠️ Summon hotkey: Accessibility permission not granted yet — system prompt requested");
const QString fallbackLine = QStringLiteral(
    "⚠️ Summon hotkey: couldn't create CGEvent tap for fn+control — falling back to ctrl+option (D003)");
const QString retryLine = QStringLiteral(
    "⚠️ Summon hotkey: couldn't create CGEvent tap (Accessibility permission missing?) — will retry");
const QString sourceLine = QStringLiteral(
    "⚠️ Summon hotkey: couldn't create event tap run loop source — will retry");
const QString activeLine =
    QStringLiteral("🔥 Summon hotkey ACTIVE: fn+control — listen-only tap installed");
const QString activeFallbackLine =
    QStringLiteral("🔥 Summon hotkey ACTIVE: ctrl+option (fallback) — listen-only tap installed");
}

class TestGlobalSummonHotkeyMonitor : public QObject {
    Q_OBJECT

    QStringList m_log;
    // Optional so that init can start a fresh capture before each monitor exists, and cleanup can
    // end it.
    std::optional<LogCapture> m_logCapture;

    // One tick of the retry timer, which must be the monitor's only live repeating 3 s timer.
    static void tickRetry(GlobalSummonHotkeyMonitor& monitor)
    {
        // The last active QTimer child is taken. Any other live timer would make the checks below
        // fail rather than tick the wrong one.
        QTimer* timer = nullptr;
        for (QTimer* candidate : monitor.findChildren<QTimer*>())
            if (candidate->isActive())
                timer = candidate;
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 3000);
        QVERIFY(!timer->isSingleShot());
        // Invoking the timeout signal emits it at once, so a retry runs without waiting the 3 s.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    }

    static void flagsChanged(FakeModifierEventTapFactory& taps, ModifierFlags flags)
    {
        // A failed QVERIFY here only returns from this helper, but the test is still marked as
        // failed.
        QVERIFY(taps.tap());
        taps.tap()->inject(ModifierEventType::flagsChanged, flags);
    }

private slots:
    void init()
    {
        m_log.clear();
        m_logCapture.emplace(m_log);
    }
    void cleanup() { m_logCapture.reset(); }

    // Each row lists successive flag states and the number of rising edges expected. For "release
    // re-arms": fn|ctrl fires (1), fn drops the chord, fn|ctrl fires (2), 0 releases it, and
    // ctrl|fn fires (3).
    void fireOnceForEachRisingEdge_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QList<ModifierFlags>>("flags");
        QTest::addColumn<int>("callbacks");

        QTest::newRow("fn, then control, release both") << false << QList<ModifierFlags>{fn, fn | ctrl, fn, 0} << 1;
        QTest::newRow("control, then fn") << false << QList<ModifierFlags>{ctrl, ctrl | fn, fn, 0} << 1;
        QTest::newRow("shift pressed and released while held")
            << false << QList<ModifierFlags>{fn, fn | ctrl, fn | ctrl | shift, fn | ctrl, 0} << 1;
        QTest::newRow("release re-arms") << false << QList<ModifierFlags>{fn | ctrl, fn, fn | ctrl, 0, ctrl | fn} << 3;
        // Both states contain fn|ctrl plus extra bits. The chord stays held across them, so only
        // one edge is counted.
        QTest::newRow("device bits ignored") << false << QList<ModifierFlags>{fn | ctrl | 0x2001, fn | ctrl | 0x1} << 1;
        QTest::newRow("control+option while watching fn+control")
            << false << QList<ModifierFlags>{ctrl, ctrl | opt, opt, 0} << 0;
        QTest::newRow("fallback: control+option") << true << QList<ModifierFlags>{opt, opt | ctrl, 0} << 1;
        // The chord's bits appear inside a larger set (cmd|ctrl|opt|shift) and still count as one
        // edge. Dropping opt ends the chord, with no second edge.
        QTest::newRow("fallback: with command and shift")
            << true << QList<ModifierFlags>{cmd, cmd | ctrl, cmd | ctrl | opt | shift, cmd | ctrl | opt, cmd} << 1;
        QTest::newRow("fallback: fn+control is not the chord") << true << QList<ModifierFlags>{fn, fn | ctrl, 0} << 0;
    }

    void fireOnceForEachRisingEdge()
    {
        QFETCH(bool, fallback);
        QFETCH(QList<ModifierFlags>, flags);
        QFETCH(int, callbacks);

        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };
        // One failed creation makes the first start switch to control+option. The second start
        // then installs a tap for that chord.
        if (fallback) {
            taps.failNextCreations(1);
            monitor.start();
            QCOMPARE(monitor.activeChord(), SummonChord::controlOption);
        }
        monitor.start();
        QVERIFY(monitor.isTapInstalled());

        for (ModifierFlags f : flags) {
            // Key events carrying the chord's flags are not asked for and change nothing.
            taps.tap()->inject(ModifierEventType::keyDown, f);
            flagsChanged(taps, f);
        }
        QCOMPARE(fired, callbacks);
    }

    void installsOneListenOnlyModifierTap()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        monitor.start();
        monitor.start();

        // Calling start twice still makes exactly one request and leaves one live tap.
        QCOMPARE(taps.requests(), (QList<ModifierEventMask>{4096}));
        QCOMPARE(taps.liveTaps().size(), 1);
        QVERIFY(taps.tap()->isEnabled());
        QCOMPARE(trust.promptRequests, 0);
        QVERIFY(!monitor.isRetryingTapInstall());
        QCOMPARE(m_log, QStringList{activeLine});
        // Without a callback set, a chord is only tracked.
        flagsChanged(taps, fn | ctrl);
    }

    void firstLaunchWithoutTrustFallsBackAndRetries()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };
        // The three failures are used up by the first start, the first tick and the second start,
        // which is why two retry lines are logged. The second tick, now trusted, succeeds as the
        // fourth request.
        taps.failNextCreations(3);

        monitor.start();
        QCOMPARE(m_log, (QStringList{promptLine, fallbackLine}));
        QCOMPARE(trust.promptRequests, 1);
        QCOMPARE(monitor.activeChord(), SummonChord::controlOption);
        QVERIFY(monitor.isRetryingTapInstall());

        tickRetry(monitor);
        // Starting again while untrusted neither prompts again nor starts a second timer.
        monitor.start();
        QCOMPARE(trust.promptRequests, 1);
        // A start while already retrying reuses the one timer.
        QCOMPARE(monitor.findChildren<QTimer*>().size(), 1);
        QCOMPARE(m_log, (QStringList{promptLine, fallbackLine, retryLine, retryLine}));

        trust.trusted = true;
        tickRetry(monitor);
        // The retry keeps the fallback chord chosen earlier and does not return to fn+control.
        QCOMPARE(m_log.last(), activeFallbackLine);
        QVERIFY(monitor.isTapInstalled());
        QVERIFY(!monitor.isRetryingTapInstall());
        QCOMPARE(taps.requests().size(), 4);

        flagsChanged(taps, ctrl | opt);
        QCOMPARE(fired, 1);
    }

    void runLoopSourceFailureRetriesWithoutFallback()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        // A run loop source failure logs its own line and leaves the chord as fn+control. The
        // retry then installs the tap for that chord.
        taps.failNextCreations(1, ModifierEventTapError::runLoopSourceNotCreated);

        monitor.start();
        QCOMPARE(m_log, QStringList{sourceLine});
        QCOMPARE(monitor.activeChord(), SummonChord::fnControl);
        QVERIFY(!monitor.isTapInstalled());

        tickRetry(monitor);
        QCOMPARE(m_log, (QStringList{sourceLine, activeLine}));
        QVERIFY(monitor.isTapInstalled());
    }

    void tapDisabledBySystemIsEnabledAgain()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };
        monitor.start();
        m_log.clear();

        // For each kind of system disable notice, the same tap is enabled again with nothing
        // logged. Pressing and releasing the chord after each gives two edges in all.
        for (auto notice : {ModifierEventType::tapDisabledByTimeout, ModifierEventType::tapDisabledByUserInput}) {
            taps.tap()->disableBySystem(notice);
            QVERIFY(taps.tap()->isEnabled());
            flagsChanged(taps, fn | ctrl);
            flagsChanged(taps, 0);
        }
        QCOMPARE(fired, 2);
        QCOMPARE(taps.liveTaps().size(), 1);
        QVERIFY(m_log.isEmpty());
    }

    void stopRemovesTapAndRetriesButKeepsTheChord()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };

        // The failed start chooses the fallback. stop then ends the retry, but the fallback chord
        // survives into the next start.
        taps.failNextCreations(1);
        monitor.start();
        monitor.stop();
        QVERIFY(!monitor.isRetryingTapInstall());
        QCOMPARE(monitor.activeChord(), SummonChord::controlOption);

        monitor.start();
        QCOMPARE(m_log.last(), activeFallbackLine);
        flagsChanged(taps, ctrl | opt);
        QCOMPARE(fired, 1);

        // Stopping while the chord is held forgets it: held again after a restart fires.
        monitor.stop();
        QVERIFY(taps.liveTaps().isEmpty());
        monitor.start();
        flagsChanged(taps, ctrl | opt);
        QCOMPARE(fired, 2);
    }

    void callbackMayStopTheMonitor()
    {
        FakeModifierEventTapFactory taps;
        FakeAccessibilityTrust trust;
        trust.trusted = true;
        auto monitor = std::make_unique<GlobalSummonHotkeyMonitor>(taps, trust);
        // The callback destroys the monitor during event delivery. The monitor must touch nothing
        // of itself after calling it, and its destruction must remove the tap.
        monitor->onSummonChordActivated = [&] { monitor.reset(); };
        monitor->start();
        flagsChanged(taps, fn | ctrl);
        QVERIFY(!monitor);
        QVERIFY(taps.liveTaps().isEmpty());
    }
};

// No windows are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestGlobalSummonHotkeyMonitor)
#include "tst_GlobalSummonHotkeyMonitor.moc"
