/*
 * Drives the delegate through a rig whose fakes all write into one journal, then compares the
 * exact journal contents and order. The rig builds the delegate only in make or launch, so a test
 * can first set the identifier, version, defaults and fake flags it wants. The tests cover the
 * launch sequence and its early exit when another copy is running, the panel and login-item
 * decisions, the callbacks into the panel, the cat overlay's text and its delivery on the event
 * loop, the teardown, and the tooltip delay setting.
 */
#include "app/CompanionAppDelegate.h"
#include "app/GlobalSummonHotkeyMonitor.h"
#include "chat/ToolTipSettings.h"

#include "DelegateNeighbourFakes.h"
#include "LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

// Log lines as the capture records them, with the "log:" prefix added.
const QString startingLine = QStringLiteral("log:🎯 Tapsel: Starting...");
const QString hookLine =
    QStringLiteral("log:🎙️ Quorl Fennet: transcript hook installed — push-to-talk routes into the chat panel");
const QString summonActiveLine = QStringLiteral("log:🔥 Summon hotkey ACTIVE: fn+control — listen-only tap installed");
const QString anotherCopyLine =
    QStringLiteral("log:🎯 Quorl Fennet: another instance is already running — quitting this one");
const QString registeredLine = QStringLiteral("log:🎯 Tapsel: Registered as login item");

// The delegate with a recording fake at every seam; everything it does lands in one journal.
struct Rig : DelegateNeighbourFakes {
    QString identifier = QStringLiteral("com.quorlfennet.app");
    QString version = QStringLiteral("2.5.1");
    std::unique_ptr<CompanionAppDelegate> delegate;

    Rig()
    {
        // Pointing these fakes at the shared journal puts their calls in the same single order as
        // everything else.
        copies.journal = &journal;
        loginItem.journal = &journal;
        trust.trusted = true;
        // Replies come from the demonstration text, a few milliseconds a word.
        defaults.setObject(QStringLiteral("quorlfennet.chatMode"), QStringLiteral("replay"));
    }

    // Builds a new delegate from the current identifier and version, so those must be set before
    // calling.
    CompanionAppDelegate& make()
    {
        delegate = std::make_unique<CompanionAppDelegate>(neighbours(identifier, version, 2ms));
        return *delegate;
    }

    CompanionAppDelegate& launch()
    {
        make().applicationDidFinishLaunching();
        return *delegate;
    }

    // The panel is made during launch ("panel:created"), so this is meant for use after launch.
    QuorlFennetChatController& chat() { return panel->chatController(); }

    // The journal from the first entry starting with `prefix` on.
    QStringList entriesFrom(const QString& prefix) const
    {
        for (qsizetype i = 0; i < journal.size(); ++i)
            if (journal[i].startsWith(prefix))
                return journal.mid(i);
        return {};
    }
    // Every matching entry, in journal order.
    QStringList entries(const QString& prefix) const
    {
        QStringList matching;
        for (const QString& entry : journal)
            if (entry.startsWith(prefix))
                matching.append(entry);
        return matching;
    }
    void clear() { journal.clear(); }
};

}

class TestCompanionAppDelegate : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> rig;
    std::optional<LogCapture> log;

private slots:
    void init()
    {
        // Cleared here as well as in cleanup, so the single-copy check always starts from an unset
        // variable.
        qunsetenv(CompanionAppDelegate::testHostVariable);
        rig = std::make_unique<Rig>();
        log.emplace(rig->journal, QStringLiteral("log:"));
    }
    void cleanup()
    {
        // The capture writes into the rig's journal, so it is dropped before the rig.
        log.reset();
        rig.reset();
        qunsetenv(CompanionAppDelegate::testHostVariable);
    }

    // Construction makes the companion but starts nothing and writes nothing to the journal.
    void constructionMakesOnlyTheOwnedObjects()
    {
        CompanionAppDelegate& delegate = rig->make();
        QVERIFY(rig->companion);
        QVERIFY(!delegate.menuBarPanelManager());
        QVERIFY(!delegate.globalSummonHotkeyMonitor());
        QVERIFY(!delegate.hasCatOverlaySubscription());
        QVERIFY(rig->journal.isEmpty());
    }

    void launchRunsTheSequenceInOrder()
    {
        CompanionAppDelegate& delegate = rig->launch();

        // The full launch order: the single-copy query first, then the log lines, the panel, the
        // hotkey and the wake sidecar. The companion starts before the panel decision and the
        // login item.
        const QStringList expected{
            QStringLiteral("copies:running?:com.quorlfennet.app"),
            startingLine,
            QStringLiteral("log:🎯 Tapsel: Version 2.5.1"),
            QStringLiteral("panel:created"),
            hookLine,
            summonActiveLine,
            QStringLiteral("wake:startIfAvailable"),
            QStringLiteral("companion:start"),
            QStringLiteral("panel:showOnLaunch"),
            QStringLiteral("login:status"),
            QStringLiteral("login:register"),
            registeredLine,
        };
        QCOMPARE(rig->journal, expected);
        QVERIFY(rig->companion->onTranscriptReady);
        QVERIFY(rig->taps.tap() && rig->taps.tap()->isEnabled());
        QVERIFY(delegate.hasCatOverlaySubscription());
        // Launch writes an initial tooltip delay of zero into the defaults.
        QCOMPARE(rig->defaults.object(QStringLiteral("NSInitialToolTipDelay")), QVariant(qint64(0)));

        // The cat hears the first pair (idle, not streaming) once, after the sequence.
        QTRY_COMPARE(rig->entries(QStringLiteral("cat:")), QStringList{QStringLiteral("cat:hide")});
        QCOMPARE(rig->journal.last(), QStringLiteral("cat:hide"));

        // A second call is no second launch.
        rig->clear();
        // The second call writes nothing, so launch runs at most once per delegate.
        delegate.applicationDidFinishLaunching();
        QVERIFY(rig->journal.isEmpty());
    }

    void secondCopyQuitsBeforeAnythingIsMade_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("asked");
        QTest::newRow("own identifier") << "org.example.renamed" << "org.example.renamed";
        // With an empty identifier, the default identifier is what gets queried.
        QTest::newRow("no identifier") << "" << "com.quorlfennet.app";
    }
    void secondCopyQuitsBeforeAnythingIsMade()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, asked);
        rig->identifier = identifier;
        rig->copies.anotherCopyRunning = true;
        CompanionAppDelegate& delegate = rig->make();
        QSignalSpy termination(&delegate, &CompanionAppDelegate::terminationRequested);

        delegate.applicationDidFinishLaunching();

        // Only the query, the log line and activation of the other copy happen;
        // terminationRequested is emitted once.
        const QStringList expected{QStringLiteral("copies:running?:") + asked, anotherCopyLine,
                                   QStringLiteral("copies:activate")};
        QCOMPARE(rig->journal, expected);
        QCOMPARE(termination.count(), 1);
        QVERIFY(!delegate.menuBarPanelManager());
        QVERIFY(!delegate.globalSummonHotkeyMonitor());
        QVERIFY(!delegate.hasCatOverlaySubscription());
        QVERIFY(rig->taps.requests().isEmpty());
        QVERIFY(!rig->defaults.object(QStringLiteral("NSInitialToolTipDelay")).isValid());
        // Gives any queued cat delivery time to run, to prove none was scheduled.
        QTest::qWait(20);
        QVERIFY(rig->entries(QStringLiteral("cat:")).isEmpty());

        // Quitting still runs the teardown on the objects that were never started.
        delegate.applicationWillTerminate();
        // mid(3) skips the three launch entries, leaving only the teardown.
        QCOMPARE(rig->journal.mid(3), (QStringList{QStringLiteral("wake:stop"), QStringLiteral("companion:stop")}));
    }

    void testHostAllowsAnotherCopy()
    {
        // Setting the variable, even to an empty value, turns off the single-copy check entirely.
        qputenv(CompanionAppDelegate::testHostVariable, "");
        rig->copies.anotherCopyRunning = true;
        CompanionAppDelegate& delegate = rig->make();
        QSignalSpy termination(&delegate, &CompanionAppDelegate::terminationRequested);

        delegate.applicationDidFinishLaunching();

        // The fake was never asked whether another copy runs, so the journal begins with the
        // starting line.
        QVERIFY(rig->copies.calls.isEmpty());
        QCOMPARE(rig->journal.first(), startingLine);
        QVERIFY(delegate.menuBarPanelManager());
        QCOMPARE(termination.count(), 0);
    }

    void versionLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("line");
        QTest::newRow("from the build") << "0.1.0" << "log:🎯 Tapsel: Version 0.1.0";
        QTest::newRow("none") << "" << "log:🎯 Tapsel: Version unknown";
    }
    void versionLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, line);
        rig->version = version;
        rig->launch();
        // Index 2 follows the single-copy query and the starting line.
        QCOMPARE(rig->journal.at(2), line);
    }

    void panelAtLaunch_data()
    {
        QTest::addColumn<QVariant>("onboarding");
        QTest::addColumn<int>("granted");
        QTest::addColumn<bool>("shown");
        // The panel is skipped only when onboarding reads as true (true, the text "true" or the
        // integer 1) and all four permissions are granted.
        QTest::newRow("onboarding absent, all granted") << QVariant() << 4 << true;
        QTest::newRow("onboarding false, all granted") << QVariant(false) << 4 << true;
        QTest::newRow("onboarding as the text NO, all granted") << QVariant(QStringLiteral("NO")) << 4 << true;
        QTest::newRow("onboarding as the text true, all granted") << QVariant(QStringLiteral("true")) << 4 << false;
        QTest::newRow("onboarding as the integer 1, all granted") << QVariant(qint64(1)) << 4 << false;
        QTest::newRow("onboarded, nothing granted") << QVariant(true) << 0 << true;
        QTest::newRow("onboarded, three granted") << QVariant(true) << 3 << true;
        QTest::newRow("onboarded, all granted") << QVariant(true) << 4 << false;
    }
    void panelAtLaunch()
    {
        QFETCH(QVariant, onboarding);
        QFETCH(int, granted);
        QFETCH(bool, shown);
        // The "absent" row leaves the key unset instead of storing an invalid value.
        if (onboarding.isValid())
            rig->defaults.setObject(QStringLiteral("hasCompletedOnboarding"), onboarding);
        rig->make();
        // granted turns on the first n of the four flags: 3 grants everything but screen content.
        rig->companion->accessibility = granted > 0;
        rig->companion->screenRecording = granted > 1;
        rig->companion->microphone = granted > 2;
        rig->companion->screenContent = granted > 3;

        rig->delegate->applicationDidFinishLaunching();

        QCOMPARE(rig->journal.contains(QStringLiteral("panel:showOnLaunch")), shown);
        // Decided after the companion manager has started, which may change the flags.
        QVERIFY(rig->journal.indexOf(QStringLiteral("companion:start"))
                < rig->journal.indexOf(QStringLiteral("login:status")));
    }

    void loginItem_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("tail");
        // Each tail runs from the first "login:" entry to the end of the journal.
        QTest::newRow("already enabled") << true << QString() << QStringList{QStringLiteral("login:status")};
        QTest::newRow("registered") << false << QString()
                                    << QStringList{QStringLiteral("login:status"), QStringLiteral("login:register"),
                                                   registeredLine};
        QTest::newRow("refused") << false << QStringLiteral("The folder “/x” could not be created.")
                                 << QStringList{QStringLiteral("login:status"), QStringLiteral("login:register"),
                                                QStringLiteral("log:⚠️ Tapsel: Failed to register as login item: "
                                                               "The folder “/x” could not be created.")};
    }
    void loginItem()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, failure);
        QFETCH(QStringList, tail);
        if (enabled)
            rig->loginItem.currentStatus = LoginItemStatus::enabled;
        if (!failure.isEmpty())
            rig->loginItem.failure = LoginItemError{failure};

        rig->launch();

        QCOMPARE(rig->entriesFrom(QStringLiteral("login:")), tail);
    }

    void callbacksReachThePanel()
    {
        rig->launch();
        rig->clear();

        // The transcript reaches the chat with its surrounding spaces kept, and the panel is
        // shown.
        rig->companion->onTranscriptReady(QStringLiteral("  what is on my screen?  "));
        QCOMPARE(rig->journal, QStringList{QStringLiteral("panel:show")});
        QCOMPARE(rig->chat().messages().size(), 2);
        QCOMPARE(rig->chat().messages().first().text, QStringLiteral("  what is on my screen?  "));

        rig->clear();
        // Secondary fn alone does nothing; adding control completes the chord that toggles the
        // panel. The wake callback then shows it.
        rig->taps.tap()->inject(ModifierEventType::flagsChanged, ModifierFlag::secondaryFn);
        rig->taps.tap()->inject(ModifierEventType::flagsChanged, ModifierFlag::secondaryFn | ModifierFlag::control);
        rig->delegate->wakeWordSidecarMonitor().onWake();
        QCOMPARE(rig->journal, (QStringList{QStringLiteral("panel:toggle"), QStringLiteral("panel:show")}));
    }

    void transcriptWhileStreamingShowsThePanelOnly()
    {
        rig->launch();
        rig->chat().submit(QStringLiteral("first"));
        QVERIFY(rig->chat().isStreaming());
        const qsizetype messages = rig->chat().messages().size();
        rig->clear();

        // While a reply streams, a transcript only shows the panel and adds no message.
        rig->companion->onTranscriptReady(QStringLiteral("second"));

        QCOMPARE(rig->entries(QStringLiteral("panel:")), QStringList{QStringLiteral("panel:show")});
        QCOMPARE(rig->chat().messages().size(), messages);
        // The replayed reply must still finish by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!rig->chat().isStreaming(), 5000);
    }

    void callbacksDoNothingOnceTheDelegateIsGone()
    {
        rig->launch();
        // Copies of the callbacks taken before the delegate goes, so they can be called
        // afterwards.
        const auto transcript = rig->companion->onTranscriptReady;
        const auto wake = rig->delegate->wakeWordSidecarMonitor().onWake;
        const auto summon = rig->delegate->globalSummonHotkeyMonitor()->onSummonChordActivated;
        rig->delegate.reset();
        rig->clear();

        transcript(QStringLiteral("hello"));
        wake();
        // Each copied callback must do nothing once the delegate is destroyed.
        summon();

        QVERIFY(rig->journal.isEmpty());
    }

    void catMapping_data()
    {
        QTest::addColumn<CompanionVoiceState>("voice");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QString>("shown");
        using V = CompanionVoiceState;
        // Listening and processing win over streaming. Idle shows "Thinking…" only while
        // streaming, and otherwise no text.
        QTest::newRow("processing") << V::processing << false << "Transcribing with Sonnvar…";
        QTest::newRow("processing, streaming") << V::processing << true << "Transcribing with Sonnvar…";
        QTest::newRow("listening") << V::listening << false << "Listening…";
        QTest::newRow("listening, streaming") << V::listening << true << "Listening…";
        QTest::newRow("idle, streaming") << V::idle << true << "Thinking…";
        QTest::newRow("idle") << V::idle << false << "";
    }
    void catMapping()
    {
        QFETCH(CompanionVoiceState, voice);
        QFETCH(bool, streaming);
        QFETCH(QString, shown);
        QCOMPARE(catOverlayText(voice, streaming).value_or(QString()), shown);
        // An empty expected text means no value at all, not an empty string.
        QCOMPARE(catOverlayText(voice, streaming).has_value(), !shown.isEmpty());
    }

    void catFollowsVoiceAndStreaming()
    {
        rig->launch();
        // Wait for the initial hide, so that later entries come only from the changes below.
        QTRY_COMPARE(rig->entries(QStringLiteral("cat:")).size(), 1);
        rig->clear();

        // Deliveries come later, on the event loop, never inside the change itself.
        rig->chat().submit(QStringLiteral("question"));
        // Nothing arrives inside submit itself.
        QVERIFY(rig->entries(QStringLiteral("cat:")).isEmpty());
        QTRY_COMPARE(rig->entries(QStringLiteral("cat:")), QStringList{QStringLiteral("cat:show:Thinking…")});

        rig->companion->setVoiceState(CompanionVoiceState::listening);
        QTRY_COMPARE(rig->entries(QStringLiteral("cat:")).last(), QStringLiteral("cat:show:Listening…"));
        rig->companion->setVoiceState(CompanionVoiceState::idle);
        QTRY_COMPARE(rig->entries(QStringLiteral("cat:")).last(), QStringLiteral("cat:show:Thinking…"));

        // The reply ends: the cat hides.
        QTRY_COMPARE_WITH_TIMEOUT(rig->entries(QStringLiteral("cat:")).last(), QStringLiteral("cat:hide"), 5000);
        QVERIFY(!rig->chat().isStreaming());
    }

    void catSubscriptionEndsWithTheDelegate()
    {
        rig->launch();
        // The first pair is still waiting for the event loop when the delegate goes.
        rig->delegate.reset();
        QTest::qWait(20);
        QVERIFY(rig->entries(QStringLiteral("cat:")).isEmpty());
    }

    void teardownStopsTheSidecarThenTheCompanionOnce()
    {
        CompanionAppDelegate& delegate = rig->launch();
        rig->clear();

        delegate.applicationWillTerminate();
        // Called twice, the teardown still stops each part only once.
        delegate.applicationWillTerminate();

        QCOMPARE(rig->journal, (QStringList{QStringLiteral("wake:stop"), QStringLiteral("companion:stop")}));
    }

    void toolTipDelayFollowsTheDefaults()
    {
        rig->launch();
        ToolTipSettings settings(rig->defaults);
        QSignalSpy changes(&settings, &ToolTipSettings::initialDelayChanged);
        QCOMPARE(settings.initialDelay(), 0);

        // A stored value is read back as is; a negative one reads as 0. Two change signals fire, 0
        // → 750 and 750 → 0.
        rig->defaults.setObject(ToolTipSettings::delayKey, qint64(750));
        QCOMPARE(settings.initialDelay(), 750);
        rig->defaults.setObject(ToolTipSettings::delayKey, qint64(-5));
        QCOMPARE(settings.initialDelay(), 0);
        QCOMPARE(changes.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestCompanionAppDelegate)
#include "tst_CompanionAppDelegate.moc"
