/*
 * Drives GlobalPushToTalkShortcutMonitor through a fake modifier event tap factory and checks what
 * it publishes. Each test builds the factory, hands it to a monitor and calls start, then injects
 * events into the tap the factory created. The Transitions helper records every published edge
 * together with the pressed flag the monitor reports at that moment. The tests cover which flag
 * sequences make a control-option press or release, and that start and stop install and remove one
 * tap however often they are called. They also cover that failed creations are logged and retried,
 * and that the monitor copes with being stopped while held, re-enabled by the system or destroyed
 * during its own signal.
 */
#include "voice/GlobalPushToTalkShortcutMonitor.h"

#include "FakeModifierEventTap.h"
#include "LogCapture.h"

#include <QTest>

using FennetPushToTalkShortcut::ShortcutTransition;

namespace {
// Shorthands for single modifier bits; the chord is control plus option held together, so shift,
// command and fn stand for modifiers that must not change the outcome.
constexpr ModifierFlags ctrl = ModifierFlag::control;
constexpr ModifierFlags opt = ModifierFlag::alternate;
constexpr ModifierFlags shift = ModifierFlag::shift;
constexpr ModifierFlags cmd = ModifierFlag::command;
constexpr ModifierFlags fn = ModifierFlag::secondaryFn;

// The exact log line expected once for each failed tap creation; sourceLine is the one expected
// for the other failure kind.
const QString tapLine = QStringLiteral("⚠️ Global push-to-talk: couldn't create CGEvent tap");
const QString sourceLine =
    QStringLiteral("⚠️ Global push-to-talk: couldn't create event tap run loop source");

// What a monitor publishes, with the pressed flag as each transition arrives.
struct Transitions {
    // One entry per published transition, such as "pressed(down)", so a test also sees whether the
    // pressed flag was already updated when the signal fired.
    QStringList seen;

    explicit Transitions(GlobalPushToTalkShortcutMonitor& monitor)
    {
        // The monitor itself is the context object, so the connection ends with the monitor and a
        // destroyed monitor never calls into this lambda.
        QObject::connect(&monitor, &GlobalPushToTalkShortcutMonitor::shortcutTransitionPublisher, &monitor,
                         [this, &monitor](ShortcutTransition t) {
                             seen << (t == ShortcutTransition::pressed ? QStringLiteral("pressed")
                                                                       : QStringLiteral("released"))
                                     + (monitor.isShortcutCurrentlyPressed() ? QStringLiteral("(down)")
                                                                             : QStringLiteral("(up)"));
                         });
    }
};
}

class TestGlobalPushToTalkShortcutMonitor : public QObject {
    Q_OBJECT

    static void flagsChanged(FakeModifierEventTapFactory& taps, ModifierFlags flags)
    {
        // Fails the test instead of dereferencing a null tap when start did not create one.
        QVERIFY(taps.tap());
        taps.tap()->inject(ModifierEventType::flagsChanged, flags);
    }

private slots:
    void publishesEachEdgeOfControlOption_data()
    {
        QTest::addColumn<QList<ModifierFlags>>("flags");
        QTest::addColumn<QStringList>("transitions");

        const QStringList once{QStringLiteral("pressed(down)"), QStringLiteral("released(up)")};
        // Each row lists successive flagsChanged states; for example "twice" goes ctrl|opt
        // (press), ctrl (release), ctrl|opt (press), 0 (release), giving two pairs, while "never
        // both" never has both bits set at once and publishes nothing.
        QTest::newRow("control, option, shift while held, option up")
            << QList<ModifierFlags>{ctrl, ctrl | opt, ctrl | opt | shift, ctrl | opt, ctrl, 0} << once;
        QTest::newRow("option, control, control up first") << QList<ModifierFlags>{opt, opt | ctrl, opt, 0} << once;
        QTest::newRow("with command held throughout")
            << QList<ModifierFlags>{cmd, cmd | ctrl, cmd | ctrl | opt, cmd | ctrl, cmd} << once;
        // Extra bits beside the chord are ignored: the chord stays held through both states and
        // ends only when just fn remains.
        QTest::newRow("with fn and device bits")
            << QList<ModifierFlags>{fn | ctrl | opt | 0x2001, fn | ctrl | opt | 0x1, fn} << once;
        // Repeating an unchanged state publishes no second edge.
        QTest::newRow("repeated flags") << QList<ModifierFlags>{ctrl | opt, ctrl | opt, ctrl | opt, 0, 0} << once;
        QTest::newRow("twice") << QList<ModifierFlags>{ctrl | opt, ctrl, ctrl | opt, 0} << once + once;
        QTest::newRow("never both")
            << QList<ModifierFlags>{ctrl, 0, opt, opt | shift, 0, fn | ctrl, cmd | opt, 0} << QStringList{};
        QTest::newRow("still held at the end")
            << QList<ModifierFlags>{ctrl, ctrl | opt, ctrl | opt | shift} << QStringList{once.first()};
    }

    void publishesEachEdgeOfControlOption()
    {
        QFETCH(QList<ModifierFlags>, flags);
        QFETCH(QStringList, transitions);

        FakeModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        Transitions published(monitor);
        monitor.start();

        // After each state come a keyDown carrying f with the chord bits flipped and a keyUp
        // carrying f; for f = 0 the keyDown has both chord bits, for f = ctrl|opt it has neither,
        // and since only flagsChanged events may move the chord, neither key event may publish
        // anything.
        for (ModifierFlags f : flags) {
            flagsChanged(taps, f);
            // Typing with these modifiers reaches the monitor and changes nothing.
            taps.tap()->inject(ModifierEventType::keyDown, f ^ (ctrl | opt));
            taps.tap()->inject(ModifierEventType::keyUp, f);
        }
        QCOMPARE(published.seen, transitions);
        // An odd number of transitions means the last one was a press, so the chord must still be
        // down, as in "still held at the end".
        QCOMPARE(monitor.isShortcutCurrentlyPressed(), transitions.size() % 2 == 1);
    }

    void startInstallsOneListenOnlyTap()
    {
        FakeModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        LogCapture log;
        monitor.start();
        // A second start must neither request nor create another tap; the factory sees exactly one
        // request, with the keysAndModifiers mask.
        monitor.start();

        const ModifierEventMask keysAndModifiers = (1 << 10) | (1 << 11) | (1 << 12);
        QCOMPARE(taps.requests(), QList<ModifierEventMask>{keysAndModifiers});
        QCOMPARE(taps.liveTaps().size(), 1);
        QVERIFY(taps.tap()->isEnabled());
        QVERIFY(monitor.isTapInstalled());

        monitor.stop();
        // Stopping twice removes the one tap, and neither start nor stop logs anything.
        monitor.stop();
        QVERIFY(taps.liveTaps().isEmpty());
        QVERIFY(!monitor.isTapInstalled());
        QVERIFY(log.lines.isEmpty());
    }

    void failedStartIsLoggedAndTriedAgain_data()
    {
        QTest::addColumn<ModifierEventTapError>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("tap refused") << ModifierEventTapError::tapNotCreated << tapLine;
        QTest::newRow("no run loop source") << ModifierEventTapError::runLoopSourceNotCreated << sourceLine;
    }

    void failedStartIsLoggedAndTriedAgain()
    {
        QFETCH(ModifierEventTapError, error);
        QFETCH(QString, line);

        FakeModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        Transitions published(monitor);
        LogCapture log;
        // The first two creations fail with the row's error, so each of the first two starts logs
        // the row's line and the third succeeds, for three requests in all.
        taps.failNextCreations(2, error);

        monitor.start();
        monitor.start();
        QCOMPARE(log.lines, (QStringList{line, line}));
        QVERIFY(!monitor.isTapInstalled());

        monitor.start();
        QCOMPARE(taps.requests().size(), 3);
        QVERIFY(monitor.isTapInstalled());
        flagsChanged(taps, ctrl | opt);
        QCOMPARE(published.seen, QStringList{QStringLiteral("pressed(down)")});
        // Success after failures adds no log line.
        QCOMPARE(log.lines.size(), 2);
    }

    void stopWhileHeldForgetsTheChordWithoutReleasing()
    {
        FakeModifierEventTapFactory taps;
        // Outlives the monitor, whose destructor reports the flag once more.
        QList<bool> flagValues;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        Transitions published(monitor);
        connect(&monitor, &GlobalPushToTalkShortcutMonitor::isShortcutCurrentlyPressedChanged, &monitor,
                [&](bool pressed) { flagValues << pressed; });
        monitor.start();
        flagsChanged(taps, ctrl | opt);

        monitor.stop();
        QVERIFY(!monitor.isShortcutCurrentlyPressed());
        QCOMPARE(published.seen, QStringList{QStringLiteral("pressed(down)")});
        // Stop clears the pressed flag, so the changed signal reports false, yet no released
        // transition is published.
        QCOMPARE(flagValues, (QList<bool>{true, false}));

        // Still held when the tap comes back: the next event with the chord is a new press.
        monitor.start();
        flagsChanged(taps, ctrl | opt | shift);
        QCOMPARE(published.seen, (QStringList{QStringLiteral("pressed(down)"), QStringLiteral("pressed(down)")}));
    }

    void tapDisabledBySystemIsEnabledAgain()
    {
        FakeModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        Transitions published(monitor);
        LogCapture log;
        monitor.start();

        flagsChanged(taps, ctrl | opt);
        // Each system disable notice must leave the same tap enabled again rather than replacing
        // it, as the single live tap below confirms.
        for (auto notice : {ModifierEventType::tapDisabledByTimeout, ModifierEventType::tapDisabledByUserInput}) {
            taps.tap()->disableBySystem(notice);
            QVERIFY(taps.tap()->isEnabled());
        }
        // The notices are no flag changes: the chord is still down.
        QVERIFY(monitor.isShortcutCurrentlyPressed());
        flagsChanged(taps, 0);
        QCOMPARE(published.seen, (QStringList{QStringLiteral("pressed(down)"), QStringLiteral("released(up)")}));
        QCOMPARE(taps.liveTaps().size(), 1);
        QVERIFY(log.lines.isEmpty());
    }

    void destroyingTheMonitorRemovesItsTap()
    {
        FakeModifierEventTapFactory taps;
        {
            GlobalPushToTalkShortcutMonitor monitor(taps);
            monitor.start();
            QCOMPARE(taps.liveTaps().size(), 1);
        }
        // Leaving the scope runs the destructor, which must remove the tap even without a stop
        // call.
        QVERIFY(taps.liveTaps().isEmpty());
    }

    void observerMayDestroyTheMonitorOnAPress()
    {
        FakeModifierEventTapFactory taps;
        auto monitor = std::make_unique<GlobalPushToTalkShortcutMonitor>(taps);
        // The slot destroys the monitor while it is still emitting, so the monitor must not touch
        // itself after publishing; the destructor removes the tap.
        connect(monitor.get(), &GlobalPushToTalkShortcutMonitor::shortcutTransitionPublisher, this,
                [&] { monitor.reset(); });
        monitor->start();
        flagsChanged(taps, ctrl | opt);
        QVERIFY(!monitor);
        QVERIFY(taps.liveTaps().isEmpty());
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestGlobalPushToTalkShortcutMonitor)
#include "tst_GlobalPushToTalkShortcutMonitor.moc"
