/*
 * Tests the companion manager against faked platform services: the permission refresh and logging
 * at start, the periodic permission poll, the push-to-talk chord that drives a dictation, the
 * voice state derived from dictation flags, and when the cursor overlay is shown, faded or hidden.
 * A Fixture holds every fake plus a journal, which is handed to the fake overlay manager and is
 * also appended to by the panel-dismiss hook, the transcript callback and the voice-state signal.
 * Each entry carries a prefix, so a test can check the order of events per kind. Tests set
 * defaults and permissions first, then call make() or startSettled(). Time moves only through the
 * fake scheduler, and settle() drains queued deliveries.
 */
#include "companion/CompanionManager.h"

#include "FakeAccessibilityTrust.h"
#include "FakeAudioInput.h"
#include "FakeMainQueueScheduler.h"
#include "FakeMediaAuthorization.h"
#include "FakeModifierEventTap.h"
#include "FakeOverlayWindowManager.h"
#include "FakeScreenCaptureAccess.h"
#include "FakeScreenList.h"
#include "FakeSpeechRecognizer.h"
#include "FakeTranscriptionProvider.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Registers the enum with the meta-type system so it can be a QTest data column, read by QFETCH,
// and carried through the voiceStateChanged signal.
Q_DECLARE_METATYPE(CompanionVoiceState)

namespace {

// The defaults key the manager writes at start when screen capture is granted;
// startRefreshesLogsAndPolls expects true there when screen is granted and no value at all
// otherwise.
const QString confirmedScreenKey = QStringLiteral("com.brisvane.hasPreviouslyConfirmedScreenRecordingPermission");

// Runs ten passes of the event loop so that queued deliveries, including ones posted during an
// earlier pass, reach their receivers; the depth is fixed at ten, so a chain of queued posts
// longer than that would still be pending afterwards.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Gives the word used in "voice:" journal entries; a value outside the three cases falls through
// to an empty string, so its entry would read just "voice:".
QString stateName(CompanionVoiceState state)
{
    switch (state) {
    case CompanionVoiceState::idle:
        return QStringLiteral("idle");
    case CompanionVoiceState::listening:
        return QStringLiteral("listening");
    case CompanionVoiceState::processing:
        return QStringLiteral("processing");
    }
    return {};
}

// Everything the manager stands on, faked; the manager itself is made by make(), after the test
// has set the scene. Declared before the manager so that they outlive it.
struct Fixture {
    MemoryUserDefaults defaults;
    FakeAccessibilityTrust accessibility;
    FakeScreenCaptureAccess screenCapture;
    FakeMediaAuthorization microphone;
    FakeModifierEventTapFactory taps;
    FakeScreenList screens;
    FakeMainQueueScheduler scheduler;
    // Shared with the manager's dictation neighbours; its sessions list records each transcription
    // session opened, in order, which session() reads from the back.
    std::shared_ptr<FakeTranscriptionProvider> provider = std::make_shared<FakeTranscriptionProvider>();
    FakeAudioInput audio;
    FakeSpeechRecognizer speech;
    // Overlay calls, panel dismissals, delivered transcripts and voice states, in order.
    QStringList journal;
    // Declared before capture because members are built in declaration order and capture is
    // constructed with a reference to this list.
    QStringList log;
    LogCapture capture{log};
    // Points into the fake that the manager owns after make(); it is null before make() and valid
    // only while manager holds it.
    FakeOverlayWindowManager* overlay = nullptr;
    std::unique_ptr<CompanionManager> manager;

    // Speech is authorised up front and two side-by-side 1920x1080 screens are named LEFT and
    // RIGHT, which is why shows appear as "overlay:show:LEFT,RIGHT".
    Fixture()
    {
        speech.status = SpeechRecognizerAuthorization::authorized;
        screens.setScreens({{QRectF(0, 0, 1920, 1080), QStringLiteral("LEFT")},
                            {QRectF(1920, 0, 1920, 1080), QStringLiteral("RIGHT")}});
    }

    // Screen content is a defaults flag rather than a fake's field; like the others, it is only
    // seen by the manager at its next refresh, at start or at a poll tick.
    void grantAll()
    {
        accessibility.trusted = true;
        screenCapture.granted = true;
        microphone.status = MediaAuthorizationStatus::authorized;
        defaults.setObject(QStringLiteral("hasScreenContentPermission"), true);
    }

    void make()
    {
        // The raw pointer is taken before the unique_ptr is moved into Neighbours; after the move
        // overlayManager is empty.
        auto overlayManager = std::make_unique<FakeOverlayWindowManager>(journal);
        overlay = overlayManager.get();
        // Fixture fakes are passed by reference; microphone and scheduler go in twice, to the
        // manager and to the dictation, so both sides see one authorization status and one clock.
        manager = std::make_unique<CompanionManager>(CompanionManager::Neighbours{
            .defaults = defaults,
            .accessibility = accessibility,
            .screenCaptureAccess = screenCapture,
            .mediaAuthorization = microphone,
            .eventTaps = taps,
            .screens = screens,
            .scheduler = scheduler,
            .dictation = {provider, audio, microphone, speech, scheduler},
            .overlayWindowManager = std::move(overlayManager),
            .postDismissPanel =
                [this] {
                    // Records whether a dictation is already running when the panel is dismissed;
                    // tests expect "dismiss:free", which shows the dismissal comes before the
                    // dictation starts.
                    journal.append(QStringLiteral("dismiss:") + (manager->fennetDictationManager().isDictationInProgress()
                                                                     ? QStringLiteral("busy")
                                                                     : QStringLiteral("free")));
                },
        });
        manager->onTranscriptReady = [this](const QString& text) { journal.append(QStringLiteral("transcript:") + text); };
        // The manager is also the context object, so the connection goes away with it.
        QObject::connect(manager.get(), &CompanionControl::voiceStateChanged, manager.get(),
                         [this](CompanionVoiceState state) { journal.append(QStringLiteral("voice:") + stateName(state)); });
    }

    // Settling after start lets the first queued voice state, "voice:idle", land in the journal;
    // several tests then clear the journal to keep only their own events.
    void startSettled()
    {
        make();
        manager->start();
        settle();
    }

    // Control plus Alt in the flags counts as the chord pressed; empty flags count as released.
    void chord(bool down)
    {
        // The tap exists only while accessibility is trusted; a failed QVERIFY here returns from
        // chord alone, leaving the test marked failed.
        QVERIFY(taps.tap());
        taps.tap()->inject(ModifierEventType::flagsChanged,
                           down ? ModifierFlag::control | ModifierFlag::alternate : ModifierFlags(0));
        settle();
    }

    // Advances by exactly one poll interval, which the start test fixes at 1500 ms, so one refresh
    // tick fires.
    void poll()
    {
        scheduler.advance(CompanionManager::permissionPollInterval);
        settle();
    }

    // The newest session, or null when none has opened, as when the chord is released before the
    // microphone was granted.
    std::shared_ptr<FakeTranscriptionSession> session() const
    {
        return provider->sessions.empty() ? nullptr : provider->sessions.back();
    }

    // Press, release and the final transcript: one whole push-to-talk dictation.
    void dictate(const QString& text)
    {
        chord(true);
        chord(false);
        QVERIFY(session());
        session()->sendFinal(text);
        settle();
    }

    // Keeps the journal's order, so callers can compare sequences of one kind of entry.
    QStringList entries(const QString& prefix) const
    {
        QStringList matching;
        for (const QString& entry : journal)
            if (entry.startsWith(prefix))
                matching.append(entry);
        return matching;
    }
};

}

class TestCompanionManager : public QObject {
    Q_OBJECT

private slots:
    void startRefreshesLogsAndPolls_data();
    void startRefreshesLogsAndPolls();
    void voiceStateFromTheFlags_data();
    void voiceStateFromTheFlags();
    void voiceStateOverOneDictationIsDeliveredLater();
    void pollFollowsAccessibilityTrust();
    void screenContentFlagLatchesForTheRun();
    void pressDismissesThePanelAndDictatesUntilRelease();
    void pressWhileFinalizingIsIgnored();
    void releaseDuringPermissionCheckDeliversNothing();
    void audioLevelIsMirroredOnTheNextTurn();
    void wholeRunOverlayRule_data();
    void wholeRunOverlayRule();
    void pushToTalkOverlayHidesOneSecondAfterIdle();
    void pressWithinTheHideDelayKeepsTheOverlay();
    void stopTearsDown();
};

// In these rows a "Permissions" line appears exactly when accessibility, screen or mic is granted,
// and it still shows screenContent false, while the start line shows the defaults flag; the
// setting alone yields no Permissions line.
void TestCompanionManager::startRefreshesLogsAndPolls_data()
{
    QTest::addColumn<bool>("accessibility");
    QTest::addColumn<bool>("screen");
    QTest::addColumn<bool>("mic");
    QTest::addColumn<bool>("screenContent");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("nothing granted")
        << false << false << false << false << false
        << QStringList{"🔑 Tapsel start — accessibility: false, screen: false, mic: false, screenContent: false, "
                       "onboarded: false"};
    QTest::newRow("everything granted")
        << true << true << true << true << true
        << QStringList{"🔑 Permissions — accessibility: true, screen: true, mic: true, screenContent: false",
                       "🔑 Tapsel start — accessibility: true, screen: true, mic: true, screenContent: true, "
                       "onboarded: true"};
    QTest::newRow("only the setting") << false << false << false << true << false
                                      << QStringList{"🔑 Tapsel start — accessibility: false, screen: false, mic: "
                                                     "false, screenContent: true, onboarded: false"};
    QTest::newRow("screen only")
        << false << true << false << false << true
        << QStringList{"🔑 Permissions — accessibility: false, screen: true, mic: false, screenContent: false",
                       "🔑 Tapsel start — accessibility: false, screen: true, mic: false, screenContent: false, "
                       "onboarded: true"};
}

void TestCompanionManager::startRefreshesLogsAndPolls()
{
    QFETCH(bool, accessibility);
    QFETCH(bool, screen);
    QFETCH(bool, mic);
    QFETCH(bool, screenContent);
    QFETCH(bool, onboarded);
    QFETCH(QStringList, lines);

    Fixture f;
    f.accessibility.trusted = accessibility;
    f.screenCapture.granted = screen;
    f.microphone.status = mic ? MediaAuthorizationStatus::authorized : MediaAuthorizationStatus::denied;
    if (screenContent)
        f.defaults.setObject(QStringLiteral("hasScreenContentPermission"), true);
    if (onboarded)
        f.defaults.setObject(QStringLiteral("hasCompletedOnboarding"), true);
    f.make();
    // Before start() every flag reads false and no tap is requested: construction alone checks
    // nothing.
    QVERIFY(!f.manager->hasAccessibilityPermission() && !f.manager->hasScreenContentPermission());
    QVERIFY(f.taps.requests().isEmpty());

    f.manager->start();
    QCOMPARE(f.log, lines);
    QCOMPARE(f.manager->hasAccessibilityPermission(), accessibility);
    QCOMPARE(f.manager->hasScreenRecordingPermission(), screen);
    QCOMPARE(f.manager->hasMicrophonePermission(), mic);
    QCOMPARE(f.manager->hasScreenContentPermission(), screenContent);
    // All four must hold; "only the setting" has screenContent true yet the result is false.
    QCOMPARE(f.manager->allPermissionsGranted(), accessibility && screen && mic && screenContent);
    // The chord monitor runs exactly while the process is trusted.
    QCOMPARE(f.taps.tap() != nullptr, accessibility);
    // An invalid QVariant stands for the key being absent, not for false.
    QCOMPARE(f.defaults.object(confirmedScreenKey), screen ? QVariant(true) : QVariant());
    // The poll is armed, with no tick at start.
    QCOMPARE(f.scheduler.pendingDelaysInMilliseconds(), std::vector<qint64>{1500});
    // Nothing combined yet: the first voice state arrives in a later turn.
    QVERIFY(f.entries("voice:").isEmpty());
    // Only after a turn of the event loop does the combined state arrive.
    settle();
    QCOMPARE(f.entries("voice:"), QStringList{"voice:idle"});
}

// Finalizing outranks everything, recording outranks preparing, preparing alone is processing, and
// no flag gives idle.
void TestCompanionManager::voiceStateFromTheFlags_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("finalizing");
    QTest::addColumn<bool>("preparing");
    QTest::addColumn<CompanionVoiceState>("state");
    using S = CompanionVoiceState;
    QTest::newRow("none") << false << false << false << S::idle;
    QTest::newRow("preparing") << false << false << true << S::processing;
    QTest::newRow("recording") << true << false << false << S::listening;
    QTest::newRow("recording while preparing") << true << false << true << S::listening;
    QTest::newRow("finalizing") << false << true << false << S::processing;
    QTest::newRow("finalizing while recording") << true << true << false << S::processing;
    QTest::newRow("finalizing while preparing") << false << true << true << S::processing;
    QTest::newRow("all") << true << true << true << S::processing;
}

void TestCompanionManager::voiceStateFromTheFlags()
{
    QFETCH(bool, recording);
    QFETCH(bool, finalizing);
    QFETCH(bool, preparing);
    QFETCH(CompanionVoiceState, state);
    QCOMPARE(CompanionManager::voiceStateFor(recording, finalizing, preparing), state);
}

void TestCompanionManager::voiceStateOverOneDictationIsDeliveredLater()
{
    Fixture f;
    f.accessibility.trusted = true;
    f.startSettled();
    // The spy is made before the journal is cleared so both count the same emissions from here on.
    QSignalSpy cursorStates(&f.manager->cursorOverlayState(), &CursorOverlayState::voiceStateChanged);
    f.journal.clear();

    // The press alone, once settled, already reports listening.
    f.chord(true);
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::listening);
    f.chord(false);
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::processing);
    f.session()->sendFinal(QStringLiteral("hello"));
    settle();
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::idle);

    // Every emission of a flag assigns again, so equal values repeat; the order still shows
    // preparing, then recording, then finalizing.
    QStringList states = f.entries("voice:");
    // removeDuplicates keeps first occurrences, so the list shows the order in which each state
    // first appeared.
    states.removeDuplicates();
    QCOMPARE(states, (QStringList{"voice:processing", "voice:listening", "voice:idle"}));
    const QStringList all = f.entries("voice:");
    // The first processing came from preparing; a later one after listening shows the finalizing
    // step.
    QVERIFY(all.indexOf("voice:listening") < all.lastIndexOf("voice:processing"));
    QCOMPARE(all.last(), "voice:idle");
    // The cursor overlay hears the same assignments.
    QCOMPARE(cursorStates.count(), all.count());
}

void TestCompanionManager::pollFollowsAccessibilityTrust()
{
    Fixture f;
    // Microphone denied and accessibility untrusted, so nothing is granted and no tap runs after
    // start.
    f.microphone.status = MediaAuthorizationStatus::denied;
    f.startSettled();
    QVERIFY(!f.taps.tap());
    QSignalSpy changes(f.manager.get(), &CompanionPermissions::permissionsChanged);

    f.accessibility.trusted = true;
    // One millisecond short of the 1500 ms interval: no tick fires, so the new trust is not yet
    // seen.
    f.scheduler.advance(std::chrono::milliseconds(1499));
    settle();
    QVERIFY(!f.taps.tap());
    QCOMPARE(changes.count(), 0);

    f.log.clear();
    // The final millisecond fires the tick: the refresh sees trust, starts the tap and logs the
    // one changed line.
    f.scheduler.advance(std::chrono::milliseconds(1));
    settle();
    QVERIFY(f.taps.tap());
    QVERIFY(f.manager->hasAccessibilityPermission());
    QCOMPARE(f.log, QStringList{"🔑 Permissions — accessibility: true, screen: false, mic: false, screenContent: false"});
    // The flags are assigned (and announced) at every refresh.
    QVERIFY(changes.count() >= 3);

    // An unchanged refresh logs nothing; the running tap is kept.
    FakeModifierEventTap* tap = f.taps.tap();
    f.poll();
    // Still one line: a refresh that finds the same values writes nothing.
    QCOMPARE(f.log.count(), 1);
    QCOMPARE(f.taps.tap(), tap);

    // Revoking trust is seen at the next tick, which removes the tap and logs a second line.
    f.accessibility.trusted = false;
    f.poll();
    QVERIFY(!f.taps.tap());
    QVERIFY(!f.manager->hasAccessibilityPermission());
    QCOMPARE(f.log.count(), 2);
}

void TestCompanionManager::screenContentFlagLatchesForTheRun()
{
    Fixture f;
    f.startSettled();
    QVERIFY(!f.manager->hasScreenContentPermission());
    // Set after start, seen at the next poll.
    f.defaults.setObject(QStringLiteral("hasScreenContentPermission"), true);
    f.poll();
    QVERIFY(f.manager->hasScreenContentPermission());
    // Once read as true the flag stays true: two later polls with the key removed do not clear it.
    f.defaults.removeObject(QStringLiteral("hasScreenContentPermission"));
    f.poll();
    f.poll();
    QVERIFY(f.manager->hasScreenContentPermission());
}

void TestCompanionManager::pressDismissesThePanelAndDictatesUntilRelease()
{
    Fixture f;
    f.accessibility.trusted = true;
    f.startSettled();
    f.journal.clear();

    // With trust, a press dismisses the panel and starts recording: a session opens and audio
    // runs.
    f.chord(true);
    // The panel is asked to hide before the dictation starts.
    QCOMPARE(f.entries("dismiss:"), QStringList{"dismiss:free"});
    QVERIFY(f.manager->fennetDictationManager().isRecordingFromKeyboardShortcut());
    QVERIFY(f.session());
    QVERIFY(f.audio.isRunning);

    // Release asks the session for its final transcript once; the transcript is delivered only
    // when the session sends it.
    f.chord(false);
    QVERIFY(f.manager->fennetDictationManager().isFinalizingTranscript());
    QCOMPARE(f.session()->finalRequests, 1);
    QVERIFY(f.entries("transcript:").isEmpty());

    f.session()->sendFinal(QStringLiteral("what is on my screen"));
    settle();
    QCOMPARE(f.entries("transcript:"), QStringList{"transcript:what is on my screen"});
    QCOMPARE(f.manager->lastTranscript(), std::optional<QString>(QStringLiteral("what is on my screen")));
    QVERIFY(f.log.contains("🗣️ Companion received transcript: what is on my screen"));
    // After delivery the dictation is no longer in progress, so the next press can start a new
    // one.
    QVERIFY(!f.manager->fennetDictationManager().isDictationInProgress());
    // Whole-run mode (the setting is absent): no overlay around push-to-talk.
    QVERIFY(f.entries("overlay:").isEmpty());
}

void TestCompanionManager::pressWhileFinalizingIsIgnored()
{
    Fixture f;
    f.accessibility.trusted = true;
    f.startSettled();
    f.chord(true);
    f.chord(false);
    QVERIFY(f.manager->fennetDictationManager().isFinalizingTranscript());
    f.journal.clear();

    // A press while finalizing neither dismisses the panel nor opens a second session.
    f.chord(true);
    QVERIFY(f.entries("dismiss:").isEmpty());
    // size_t matches the vector's size type for QCOMPARE.
    QCOMPARE(f.provider->sessions.size(), size_t(1));
    f.chord(false);
    QVERIFY(f.manager->fennetDictationManager().isFinalizingTranscript());
    // Still one final request: the second release added none.
    QCOMPARE(f.session()->finalRequests, 1);

    f.session()->sendFinal(QStringLiteral("only once"));
    settle();
    QCOMPARE(f.entries("transcript:"), QStringList{"transcript:only once"});
}

void TestCompanionManager::releaseDuringPermissionCheckDeliversNothing()
{
    Fixture f;
    f.accessibility.trusted = true;
    // notDetermined makes the press ask for the microphone instead of recording at once.
    f.microphone.status = MediaAuthorizationStatus::notDetermined;
    f.startSettled();

    f.chord(true);
    // After this pause the prompt is shown, and the manager waits in preparing, which maps to
    // processing.
    f.scheduler.advance(FennetDictationManager::initialPermissionPromptPause);
    settle();
    QVERIFY(f.microphone.isPromptShown());
    QVERIFY(f.manager->fennetDictationManager().isPreparingToRecord());
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::processing);

    // The prompt is answered after the release: the start was abandoned.
    f.chord(false);
    // The grant comes after the release, so no session opens, no audio runs and the state returns
    // to idle.
    f.microphone.answer(true);
    settle();
    QVERIFY(f.provider->sessions.empty());
    QVERIFY(!f.audio.isRunning);
    QVERIFY(!f.manager->fennetDictationManager().isDictationInProgress());
    QVERIFY(f.entries("transcript:").isEmpty());
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::idle);
}

void TestCompanionManager::audioLevelIsMirroredOnTheNextTurn()
{
    Fixture f;
    f.accessibility.trusted = true;
    f.startSettled();
    QSignalSpy levels(&f.manager->cursorOverlayState(), &CursorOverlayState::currentAudioPowerLevelChanged);
    f.chord(true);
    // deliver returns true only when the fake input took the buffer, which needs the recording to
    // be running.
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0.5f)));
    settle();
    const double level = f.manager->fennetDictationManager().currentAudioPowerLevel();
    QVERIFY(level > 0);
    // Exact equality: the manager and the cursor state hold the dictation's level, and the spy
    // shows the cursor state announced it.
    QCOMPARE(f.manager->currentAudioPowerLevel(), level);
    QCOMPARE(f.manager->cursorOverlayState().currentAudioPowerLevel(), level);
    QVERIFY(!levels.isEmpty());
}

void TestCompanionManager::wholeRunOverlayRule_data()
{
    QTest::addColumn<QVariant>("cursorSetting");
    QTest::addColumn<bool>("onboarded");
    QTest::addColumn<bool>("allGranted");
    QTest::addColumn<bool>("shown");
    // The overlay is shown only when the setting is absent or true, onboarding is done and every
    // permission is granted.
    QTest::newRow("setting absent, ready") << QVariant() << true << true << true;
    QTest::newRow("setting true, ready") << QVariant(true) << true << true << true;
    QTest::newRow("setting false, ready") << QVariant(false) << true << true << false;
    QTest::newRow("not onboarded") << QVariant() << false << true << false;
    QTest::newRow("a permission missing") << QVariant() << true << false << false;
}

void TestCompanionManager::wholeRunOverlayRule()
{
    QFETCH(QVariant, cursorSetting);
    QFETCH(bool, onboarded);
    QFETCH(bool, allGranted);
    QFETCH(bool, shown);

    Fixture f;
    // An invalid QVariant means the key is left unset, which counts as enabled.
    if (cursorSetting.isValid())
        f.defaults.setObject(QStringLiteral("isTapselCursorEnabled"), cursorSetting);
    if (onboarded)
        f.defaults.setObject(QStringLiteral("hasCompletedOnboarding"), true);
    f.grantAll();
    // Denying the microphone leaves exactly one permission missing after grantAll.
    if (!allGranted)
        f.microphone.status = MediaAuthorizationStatus::denied;
    f.startSettled();
    QCOMPARE(f.manager->isTapselCursorEnabled(), !cursorSetting.isValid() || cursorSetting.toBool());
    QCOMPARE(f.entries("overlay:"), shown ? QStringList{"overlay:show:LEFT,RIGHT"} : QStringList{});
    QCOMPARE(f.manager->isOverlayVisible(), shown);
    // Pointer identity: the overlay was given the manager's own cursor state object.
    if (shown)
        QCOMPARE(f.overlay->lastState, &f.manager->cursorOverlayState());

    // Nothing re-applies the rule later in the run, and dictations leave a whole-run overlay up.
    f.grantAll();
    f.defaults.setObject(QStringLiteral("hasCompletedOnboarding"), true);
    f.poll();
    f.dictate(QStringLiteral("hi"));
    f.scheduler.advanceSeconds(2);
    settle();
    // With the setting false, dictations put up their own overlay, so the whole-run check is
    // skipped for that row.
    if (f.manager->isTapselCursorEnabled())
        QCOMPARE(f.entries("overlay:"), shown ? QStringList{"overlay:show:LEFT,RIGHT"} : QStringList{});
}

void TestCompanionManager::pushToTalkOverlayHidesOneSecondAfterIdle()
{
    Fixture f;
    // The setting false switches to push-to-talk mode, where no overlay is up after start.
    f.defaults.setObject(QStringLiteral("isTapselCursorEnabled"), false);
    f.accessibility.trusted = true;
    f.startSettled();
    QVERIFY(f.entries("overlay:").isEmpty());

    f.chord(true);
    QCOMPARE(f.entries("overlay:"), QStringList{"overlay:show:LEFT,RIGHT"});
    // The panel is dismissed before the dictation starts; the overlay goes up once it has started,
    // so that the microphone does not wait for the windows.
    QVERIFY(f.journal.indexOf("dismiss:free") < f.journal.indexOf("overlay:show:LEFT,RIGHT"));
    QVERIFY(f.manager->isOverlayVisible());
    f.chord(false);
    f.session()->sendFinal(QStringLiteral("done"));
    settle();
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::idle);

    // 999 ms after idle the overlay is still up.
    f.scheduler.advance(std::chrono::milliseconds(999));
    settle();
    QVERIFY(f.manager->isOverlayVisible());
    // At 1000 ms the fade of 400 ms is recorded during the tick itself, with no settle needed.
    f.scheduler.advance(std::chrono::milliseconds(1));
    QCOMPARE(f.entries("overlay:"), (QStringList{"overlay:show:LEFT,RIGHT", "overlay:fade:400"}));
    // Hidden as the fade begins: a press now puts up a fresh overlay.
    QVERIFY(!f.manager->isOverlayVisible());
    // A press after the fade began puts up a third entry, a fresh show.
    f.chord(true);
    QCOMPARE(f.entries("overlay:").last(), "overlay:show:LEFT,RIGHT");
    QCOMPARE(f.entries("overlay:").count(), 3);
}

void TestCompanionManager::pressWithinTheHideDelayKeepsTheOverlay()
{
    Fixture f;
    f.defaults.setObject(QStringLiteral("isTapselCursorEnabled"), false);
    f.accessibility.trusted = true;
    f.startSettled();
    f.dictate(QStringLiteral("first"));
    // Half of the 1000 ms hide delay has passed when the next press comes.
    f.scheduler.advance(std::chrono::milliseconds(500));

    f.chord(true);
    // Three seconds would pass the hide delay, but recording continues, so no fade is recorded.
    f.scheduler.advanceSeconds(3);
    settle();
    // Still recording: neither a second show nor a fade.
    QCOMPARE(f.entries("overlay:"), QStringList{"overlay:show:LEFT,RIGHT"});
    QVERIFY(f.manager->isOverlayVisible());
}

void TestCompanionManager::stopTearsDown()
{
    Fixture f;
    f.grantAll();
    f.defaults.setObject(QStringLiteral("hasCompletedOnboarding"), true);
    f.startSettled();
    // Recording is running at the moment of stop.
    f.chord(true);
    QVERIFY(f.manager->fennetDictationManager().isRecordingFromKeyboardShortcut());
    FakeModifierEventTap* tap = f.taps.tap();
    f.journal.clear();

    // Stop removes the tap, ends the dictation and hides the overlay at once, without a settle.
    f.manager->stop();
    QVERIFY(!f.taps.tap());
    QVERIFY(!f.manager->fennetDictationManager().isDictationInProgress());
    QCOMPARE(f.entries("overlay:"), QStringList{"overlay:hide"});
    // The poll ends, and the subscriptions with it (also their deliveries already queued).
    settle();
    QVERIFY(f.entries("voice:").isEmpty());
    // Ten seconds covers six 1500 ms intervals, yet with trust still granted no tap comes back,
    // since the poll has ended.
    f.scheduler.advanceSeconds(10);
    settle();
    QVERIFY(!f.taps.tap());
    Q_UNUSED(tap);
    // Published values stay as they were.
    QVERIFY(f.manager->isOverlayVisible());
    QCOMPARE(f.manager->voiceState(), CompanionVoiceState::listening);
}

// A core application without GUI suffices, since the overlay manager here is a fake.
QTEST_GUILESS_MAIN(TestCompanionManager)
#include "tst_CompanionManager.moc"
