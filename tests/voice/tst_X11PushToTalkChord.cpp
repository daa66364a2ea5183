// Push-to-talk on a real X server (a private virtual display): keys pressed through xdotool,
// the real keyboard tap and the monitor on top.
#include "voice/GlobalPushToTalkShortcutMonitor.h"

#include "platform/linux/X11ModifierEventTap.h"

#include <QProcess>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestX11PushToTalkChord)
#include "tst_X11PushToTalkChord.moc"
