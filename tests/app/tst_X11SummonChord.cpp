// The summon chord on a real X server (a private virtual display), keys pressed through
// xdotool or by their place on the keyboard (XTest), the real keyboard tap and the monitor on top.
#include "app/GlobalSummonHotkeyMonitor.h"

#include "LogCapture.h"

#include "platform/linux/X11AccessibilityTrust.h"
#include "platform/linux/X11ModifierEventTap.h"

#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>
#include "PhysicalKeys.h"

namespace {
// One event reported by a tap: its kind and the modifier flags it carried. The defaulted == lets a
// whole QList<Seen> be compared with an expected list element by element.
struct Seen {
    ModifierEventType type;
    ModifierFlags flags;
    bool operator==(const Seen&) const = default;
};

// Renders each event as its type number, a colon and its flags in hex, joined by spaces. It serves
// as the failure message, so a mismatch shows exactly what arrived.
QString describe(const QList<Seen>& events)
{
    QStringList parts;
    for (const Seen& e : events)
        parts << QStringLiteral("%1:%2").arg(quint32(e.type)).arg(e.flags, 0, 16);
    return parts.join(u' ');
}
}

class TestX11SummonChord : public QObject {
    Q_OBJECT

    QByteArray m_display;

    // Splits the script on single spaces, so "keydown super keydown ctrl" reaches xdotool as four
    // arguments. A non-zero exit from xdotool records a failure.
    static void press(const QString& keys)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), keys.split(u' ')), 0);
    }

private slots:
    void initTestCase()
    {
        // The display is kept so the grab test can open a second connection to the same server as
        // the tap.
        m_display = qgetenv("DISPLAY");
        QVERIFY2(!m_display.isEmpty(), "runs on a virtual display of its own (tests/support/with-xvfb)");
    }

    // Pressing super with ctrl fires the chord that the start-up log names fn+control. Firing is
    // counted through onSummonChordActivated, which the lambda increments.
    void summonChordFiresOncePerPress()
    {
        X11ModifierEventTapFactory taps;
        X11AccessibilityTrust trust;
        // With a display present, trust must be granted; without it the monitor takes the fallback
        // chord checked in the last test.
        QVERIFY(trust.isProcessTrusted());
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };
        QStringList log;
        {
            // The capture covers only start(), so the log must hold exactly its one activation
            // line.
            LogCapture capture(log);
            monitor.start();
        }
        QCOMPARE(log, QStringList{QStringLiteral(
                          "🔥 Summon hotkey ACTIVE: fn+control — listen-only tap installed")});

        // Both keys are left held here; the next script releases them.
        press(QStringLiteral("keydown super keydown ctrl"));
        QTRY_COMPARE(fired, 1);

        // Shift while held, release, the wrong chord, then the chord in the other order.
        press(QStringLiteral("keydown shift keyup shift keyup ctrl keyup super "
                             "keydown ctrl keydown alt keyup alt keyup ctrl "
                             "keydown ctrl keydown super keyup super keyup ctrl"));
        // After the first firing, only the last sequence, ctrl then super, may fire again. Shift
        // added to the held chord, the releases and ctrl+alt must not fire.
        QTRY_COMPARE(fired, 2);
        // QTRY_COMPARE returns as soon as the count reaches 2, so the test waits and checks again
        // to catch a late extra firing.
        QTest::qWait(200);
        QCOMPARE(fired, 2);
    }

    void chordArrivesWhileAnotherClientGrabsTheKeyboard()
    {
        X11ModifierEventTapFactory taps;
        X11AccessibilityTrust trust;
        GlobalSummonHotkeyMonitor monitor(taps, trust);
        int fired = 0;
        monitor.onSummonChordActivated = [&] { ++fired; };
        monitor.start();
        QVERIFY(monitor.isTapInstalled());

        // The tap holds no grab of its own, so another client (a menu, say) can take one.
        Display* other = XOpenDisplay(m_display.constData());
        QVERIFY(other);
        const int grab = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync,
                                       GrabModeAsync, CurrentTime);
        // Flushes the grab to the server before any keys are sent.
        XSync(other, False);
        QCOMPARE(grab, GrabSuccess);

        // The chord must still reach the monitor while another connection holds an active keyboard
        // grab.
        press(QStringLiteral("keydown super keydown ctrl keyup ctrl keyup super"));
        QTRY_COMPARE(fired, 1);
        XUngrabKeyboard(other, CurrentTime);
        XCloseDisplay(other);
    }

    void tapReportsKeysOnlyWhenAskedAndWhileEnabled()
    {
        X11ModifierEventTapFactory taps;
        QList<Seen> everything, modifiersOnly;
        const ModifierEventMask allKinds = modifierEventMaskBit(ModifierEventType::flagsChanged)
            | modifierEventMaskBit(ModifierEventType::keyDown)
            | modifierEventMaskBit(ModifierEventType::keyUp);
        // Two taps come from one factory, each with its own callback. The first asks for all three
        // kinds of event, the second only for modifier changes.
        auto all = taps.createListenOnlyTap(
            allKinds, [&](ModifierEventType t, ModifierFlags f) { everything << Seen{t, f}; });
        auto flags = taps.createListenOnlyTap(
            modifierEventMaskBit(ModifierEventType::flagsChanged),
            [&](ModifierEventType t, ModifierFlags f) { modifiersOnly << Seen{t, f}; });
        QVERIFY(all && flags);
        // Taps start disabled. Only the first is enabled here, as the two checks confirm.
        all.value()->setEnabled(true);
        QVERIFY(all.value()->isEnabled());
        QVERIFY(!flags.value()->isEnabled());

        // Disabled: nothing reported, but the held Alt is still known afterwards.
        press(QStringLiteral("keydown alt"));
        QTRY_COMPARE(everything.size(), 1);
        QTest::qWait(100); // lets the other connection read the same press
        QVERIFY(modifiersOnly.isEmpty());
        // From here both taps report. The next script presses ctrl, taps a, then releases ctrl and
        // alt.
        flags.value()->setEnabled(true);
        press(QStringLiteral("keydown ctrl key a keyup ctrl keyup alt"));

        const ModifierFlags alt = ModifierFlag::alternate, ctrl = ModifierFlag::control;
        // The sequence expected on the first tap. Alt alone, then alt|ctrl for the ctrl press and
        // for the a down and up, then alt after ctrl is released, then no flags.
        const QList<Seen> expected{
            {ModifierEventType::flagsChanged, alt},
            {ModifierEventType::flagsChanged, alt | ctrl},
            {ModifierEventType::keyDown, alt | ctrl},
            {ModifierEventType::keyUp, alt | ctrl},
            {ModifierEventType::flagsChanged, alt},
            {ModifierEventType::flagsChanged, 0},
        };
        QTRY_COMPARE(everything.size(), expected.size());
        QVERIFY2(everything == expected, qPrintable(describe(everything)));
        // The second tap must see element 1 and elements 4 to 5, three events in all. Its first
        // report already includes alt, which was pressed while it was disabled. Key presses are
        // filtered out by its mask.
        QVERIFY2(modifiersOnly == expected.mid(1, 1) + expected.mid(4), qPrintable(describe(modifiersOnly)));
    }

    // Control and Alt on either side and through AltGr, read from the layout in force, also when
    // it changes while the tap is running.
    void controlAndAltOnEveryLayout_data()
    {
        // Each row gives a layout for setxkbmap and two XKB key names. These are pressed by their
        // place on the keyboard, not by symbol.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("alt");
        QTest::newRow("left keys") << "us" << "LCTL" << "LALT";
        QTest::newRow("right keys") << "us" << "RCTL" << "RALT";
        // On the German layout the right Alt key acts as AltGr, yet it must still be reported as
        // alternate.
        QTest::newRow("AltGr on a German layout") << "de" << "RCTL" << "RALT";
    }

    void controlAndAltOnEveryLayout()
    {
        QFETCH(QString, layout);
        QFETCH(QString, control);
        QFETCH(QString, alt);
        X11ModifierEventTapFactory taps;
        QList<Seen> seen;
        auto tap = taps.createListenOnlyTap(modifierEventMaskBit(ModifierEventType::flagsChanged),
                                            [&](ModifierEventType t, ModifierFlags f) { seen << Seen{t, f}; });
        QVERIFY(tap);
        tap.value()->setEnabled(true);
        // The layout is switched after the tap is enabled, so it must pick up a change made while
        // it runs.
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {layout}), 0);

        QVERIFY(PhysicalKeys::press({"down " + control, "down " + alt, "up " + alt, "up " + control}));
        const ModifierFlags alternate = ModifierFlag::alternate, ctrl = ModifierFlag::control;
        const QList<Seen> expected{
            {ModifierEventType::flagsChanged, ctrl},
            {ModifierEventType::flagsChanged, ctrl | alternate},
            {ModifierEventType::flagsChanged, ctrl},
            {ModifierEventType::flagsChanged, 0},
        };
        // Every row must give the same four events, whichever side or layout is used.
        QTRY_VERIFY2(seen == expected, qPrintable(describe(seen)));
        // Puts the us layout back for the rows and tests that follow.
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    }

    void noDisplayMeansNoTrustAndTheFallback()
    {
        // DISPLAY is removed before the factory and trust are built, so both see no display. It is
        // restored further down.
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        X11ModifierEventTapFactory taps;
        X11AccessibilityTrust trust;
        QVERIFY(!trust.isProcessTrusted());
        QStringList log;
        {
            LogCapture capture(log);
            // The monitor lives inside the capture scope, so anything it logs while being
            // destroyed is counted too.
            GlobalSummonHotkeyMonitor monitor(taps, trust);
            monitor.start();
            // Without trust, the monitor falls back to control+option and keeps retrying the tap
            // install.
            QCOMPARE(monitor.activeChord(), SummonChord::controlOption);
            QVERIFY(monitor.isRetryingTapInstall());
        }
        qputenv("DISPLAY", display);
        // Exactly two lines are expected, and the second names the fallback.
        QCOMPARE(log.size(), 2);
        QVERIFY(log.last().contains(QStringLiteral("falling back to ctrl+option")));
    }
};

// Runs on a QCoreApplication; the test needs only the X server, not a GUI.
QTEST_GUILESS_MAIN(TestX11SummonChord)
#include "tst_X11SummonChord.moc"
