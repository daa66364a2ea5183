// Push-to-talk on a real X server (a private virtual display): keys pressed through xdotool or
// by their place on the keyboard (XTest), the real keyboard tap and the monitor on top.
#include "voice/GlobalPushToTalkShortcutMonitor.h"

#include "platform/linux/X11ModifierEventTap.h"

#include <QProcess>
#include <QTest>

// Xlib defines macros that clash with Qt; keep it last.
#include "PhysicalKeys.h"

using FennetPushToTalkShortcut::ShortcutTransition;

class TestX11PushToTalkChord : public QObject {
    Q_OBJECT

    static void press(const QString& keys)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), keys.split(u' ')), 0);
    }

private slots:
    void controlAltIsTheChord()
    {
        QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "runs on a virtual display of its own (tests/support/with-xvfb)");
        X11ModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        QList<ShortcutTransition> seen;
        connect(&monitor, &GlobalPushToTalkShortcutMonitor::shortcutTransitionPublisher, this,
                [&](ShortcutTransition t) { seen << t; });
        monitor.start();
        QVERIFY(monitor.isTapInstalled());

        // Typing and Shift while held, released by the Alt key; then Super+Control is no chord.
        press(QStringLiteral("keydown ctrl keydown alt key a keydown shift keyup shift"));
        QTRY_COMPARE(seen, QList<ShortcutTransition>{ShortcutTransition::pressed});
        QVERIFY(monitor.isShortcutCurrentlyPressed());
        press(QStringLiteral("keyup alt keyup ctrl keydown super keydown ctrl keyup ctrl keyup super "
                             "keydown alt keydown ctrl"));
        const QList<ShortcutTransition> expected{ShortcutTransition::pressed, ShortcutTransition::released,
                                                 ShortcutTransition::pressed};
        QTRY_COMPARE(seen, expected);
        press(QStringLiteral("keyup ctrl keyup alt"));
        QTRY_COMPARE(seen.size(), 4);
        QCOMPARE(seen.last(), ShortcutTransition::released);
        QVERIFY(!monitor.isShortcutCurrentlyPressed());
    }

    // The right-hand keys, and AltGr where the layout has it (the right Alt key is then no Alt).
    void rightHandChord_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("right Alt") << "us";
        QTest::newRow("AltGr on a German layout") << "de";
    }

    void rightHandChord()
    {
        QFETCH(QString, layout);
        X11ModifierEventTapFactory taps;
        GlobalPushToTalkShortcutMonitor monitor(taps);
        QList<ShortcutTransition> seen;
        connect(&monitor, &GlobalPushToTalkShortcutMonitor::shortcutTransitionPublisher, this,
                [&](ShortcutTransition t) { seen << t; });
        monitor.start();
        QVERIFY(monitor.isTapInstalled());
        // Changed while the tap runs: it follows the new keymap.
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {layout}), 0);

        QVERIFY(PhysicalKeys::press({"down RCTL", "down RALT"}));
        QTRY_COMPARE(seen, QList<ShortcutTransition>{ShortcutTransition::pressed});
        QVERIFY(PhysicalKeys::press({"up RALT", "up RCTL"}));
        const QList<ShortcutTransition> expected{ShortcutTransition::pressed, ShortcutTransition::released};
        QTRY_COMPARE(seen, expected);
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    }
};

QTEST_GUILESS_MAIN(TestX11PushToTalkChord)
#include "tst_X11PushToTalkChord.moc"
