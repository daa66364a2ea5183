/*
 * Implements the companion manager. start() reads the permissions, logs them, begins a 1.5 s poll
 * that re-reads them, and subscribes to three sources: the dictation manager's three flags, its
 * input level and the chord monitor's transitions. It then shows the overlay if onboarding is
 * done, every permission is granted and the cursor setting is on. Each subscription owns a shared
 * bool; its deliveries run in a later main-queue turn and are dropped once stop() sets that bool
 * to false. A chord press starts a push-to-talk dictation, and a release stops it. With the cursor
 * setting off, the overlay is put up at a press and faded out after the voice state returns to
 * idle.
 */
#include "CompanionManager.h"

#include "platform/AccessibilityTrust.h"
#include "platform/Log.h"
#include "platform/MediaAuthorization.h"
#include "platform/ScreenCaptureAccess.h"
#include "platform/ScreenList.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace {
// The constructor reads an absent value under this key as enabled.
const QString isTapselCursorEnabledKey = QStringLiteral("isTapselCursorEnabled");
const QString hasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
const QString hasScreenContentPermissionKey = QStringLiteral("hasScreenContentPermission");
// Written as true at each refresh whose screen-capture preflight succeeds.
const QString confirmedScreenRecordingKey =
    QStringLiteral("com.brisvane.hasPreviouslyConfirmedScreenRecordingPermission");
}

// The manager seen as the cursor overlay's source. It cannot be a second QObject base of the
// manager, so it forwards the manager's values and repeats each of its notifications.
class CompanionManager::CursorStateView : public CursorOverlayState {
public:
    // Signal-to-signal connections pass the manager's argument through unchanged, so overlay
    // observers get the same value and the same repeats.
    explicit CursorStateView(CompanionManager& manager) : m_manager(manager)
    {
        connect(&manager, &CompanionManager::voiceStateChanged, this, &CursorOverlayState::voiceStateChanged);
        connect(&manager, &CompanionManager::currentAudioPowerLevelChanged, this,
                &CursorOverlayState::currentAudioPowerLevelChanged);
    }
    CompanionVoiceState voiceState() const override { return m_manager.voiceState(); }
    double currentAudioPowerLevel() const override { return m_manager.currentAudioPowerLevel(); }

private:
    CompanionManager& m_manager;
};

// An absent cursor setting reads as true. The view is made after the dictation manager and the
// monitor, which its connections do not touch.
CompanionManager::CompanionManager(Neighbours neighbours, QObject* parent)
    : CompanionControl(parent),
      m_neighbours(std::move(neighbours)),
      m_isTapselCursorEnabled(m_neighbours.defaults.object(isTapselCursorEnabledKey).isValid()
                                  ? m_neighbours.defaults.boolForKey(isTapselCursorEnabledKey)
                                  : true),
      m_fennetDictationManager(m_neighbours.dictation),
      m_globalPushToTalkShortcutMonitor(m_neighbours.eventTaps),
      m_cursorOverlayState(std::make_unique<CursorStateView>(*this))
{
    // Every show, hide and fade goes through this pointer without a null check.
    Q_ASSERT(m_neighbours.overlayWindowManager);
}

CompanionManager::~CompanionManager() = default;

CursorOverlayState& CompanionManager::cursorOverlayState()
{
    return *m_cursorOverlayState;
}

// Permissions are refreshed before the log line, so the log shows the current values rather than
// the all-false defaults.
void CompanionManager::start()
{
    refreshAllPermissions();
    Log::line(QStringLiteral("🔑 Tapsel start — accessibility: ") + text(m_hasAccessibilityPermission)
              + QStringLiteral(", screen: ") + text(m_hasScreenRecordingPermission) + QStringLiteral(", mic: ")
              + text(m_hasMicrophonePermission) + QStringLiteral(", screenContent: ")
              + text(m_hasScreenContentPermission) + QStringLiteral(", onboarded: ")
              + text(m_neighbours.defaults.boolForKey(hasCompletedOnboardingKey)));
    startPermissionPolling();
    bindVoiceStateObservation();
    bindAudioPowerLevel();
    bindShortcutTransitions();

    // With the cursor setting off, nothing is shown here; the overlay waits for a chord press.
    if (m_neighbours.defaults.boolForKey(hasCompletedOnboardingKey) && allPermissionsGranted()
        && m_isTapselCursorEnabled)
        showOverlayOnAllScreens();
}

void CompanionManager::stop()
{
    // The monitor is stopped first, so no new press can start a dictation while the rest is torn
    // down.
    m_globalPushToTalkShortcutMonitor.stop();
    m_fennetDictationManager.cancelCurrentDictation(true);
    m_neighbours.overlayWindowManager->hideOverlay();
    // Dropping the pending hide item keeps a late fade from running after the overlay is already
    // hidden.
    m_transientHideTask.reset();
    for (Subscription* subscription :
         {&m_shortcutTransitionCancellable, &m_voiceStateCancellable, &m_audioPowerCancellable}) {
        // The connected lambdas and queued deliveries hold their own copies of this pointer, so it
        // is the false value, not the reset, that silences them.
        if (*subscription)
            **subscription = false;
        subscription->reset();
    }
    // Drops the poll's scheduled item, the last one that schedulePermissionPollTick() stored.
    m_accessibilityCheckTimer.reset();
}

void CompanionManager::refreshAllPermissions()
{
    const bool previousAccessibility = m_hasAccessibilityPermission;
    const bool previousScreenRecording = m_hasScreenRecordingPermission;
    const bool previousMicrophone = m_hasMicrophonePermission;

    m_hasAccessibilityPermission = m_neighbours.accessibility.isProcessTrusted();
    // Each flag emits as soon as it is set, so one refresh emits three or four times, even when
    // nothing changed.
    emit permissionsChanged();
    // The monitor follows the accessibility flag at every refresh, that is every 1.5 s while
    // polling.
    if (m_hasAccessibilityPermission)
        m_globalPushToTalkShortcutMonitor.start();
    else
        m_globalPushToTalkShortcutMonitor.stop();

    const bool screenRecording = m_neighbours.screenCaptureAccess.preflight();
    if (screenRecording)
        m_neighbours.defaults.setObject(confirmedScreenRecordingKey, true);
    m_hasScreenRecordingPermission = screenRecording;
    emit permissionsChanged();

    m_hasMicrophonePermission =
        m_neighbours.mediaAuthorization.microphoneAuthorizationStatus() == MediaAuthorizationStatus::authorized;
    emit permissionsChanged();

    // Only the three polled flags are compared, so a change in the screen-content flag alone is
    // not logged here.
    if (m_hasAccessibilityPermission != previousAccessibility
        || m_hasScreenRecordingPermission != previousScreenRecording
        || m_hasMicrophonePermission != previousMicrophone)
        Log::line(QStringLiteral("🔑 Permissions — accessibility: ") + text(m_hasAccessibilityPermission)
                  + QStringLiteral(", screen: ") + text(m_hasScreenRecordingPermission) + QStringLiteral(", mic: ")
                  + text(m_hasMicrophonePermission) + QStringLiteral(", screenContent: ")
                  + text(m_hasScreenContentPermission));

    // Once granted for the run, the setting is not consulted again.
    if (!m_hasScreenContentPermission) {
        m_hasScreenContentPermission =
            m_neighbours.defaults.boolForKey(hasScreenContentPermissionKey);
        emit permissionsChanged();
    }
}

void CompanionManager::startPermissionPolling()
{
    schedulePermissionPollTick();
}

void CompanionManager::schedulePermissionPollTick()
{
    // The tick reschedules first, then queues the refresh. For example, after start at 0 s, ticks
    // fall near 1.5 s, 3.0 s and 4.5 s.
    m_accessibilityCheckTimer = m_neighbours.scheduler.schedule(permissionPollInterval, [this] {
        // The item is replaced from inside its own work, which the scheduler allows.
        schedulePermissionPollTick();
        const QPointer<CompanionManager> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                // The refresh runs in a later turn, and not at all if the manager is gone by then.
                if (self)
                    self->refreshAllPermissions();
            },
            Qt::QueuedConnection);
    });
}

void CompanionManager::deliverOnMainQueue(const Subscription& subscription, std::function<void()> work)
{
    // The manager as context: nothing runs once it is gone.
    QMetaObject::invokeMethod(
        this,
        [subscription, work = std::move(work)] {
            // The flag is read when the work runs, not when it is posted, so work queued just
            // before stop() is dropped.
            if (*subscription)
                work();
        },
        Qt::QueuedConnection);
}

void CompanionManager::bindVoiceStateObservation()
{
    m_voiceStateCancellable = std::make_shared<bool>(true);
    const Subscription subscription = m_voiceStateCancellable;
    FennetDictationManager& dictation = m_fennetDictationManager;
    // The flags are seeded from current values and delivered once, so the voice state is set even
    // if no flag ever changes.
    m_latestDictationFlags = {dictation.isRecordingFromKeyboardShortcut(), dictation.isFinalizingTranscript(),
                              dictation.isPreparingToRecord()};
    // Each emission makes one combined value of the latest three, delivered in a later turn.
    const auto deliverLatest = [this, subscription] {
        // A snapshot is taken at emission time. For example, recording=true and then
        // finalizing=true within one turn queue two deliveries, which yield listening and then
        // processing.
        const DictationFlags flags = m_latestDictationFlags;
        deliverOnMainQueue(subscription, [this, flags] { applyDictationFlags(flags); });
    };
    deliverLatest();
    connect(&dictation, &FennetDictationManager::isRecordingFromKeyboardShortcutChanged, this,
            [this, subscription, deliverLatest](bool value) {
                if (!*subscription)
                    return;
                m_latestDictationFlags.isRecordingFromKeyboardShortcut = value;
                deliverLatest();
            });
    connect(&dictation, &FennetDictationManager::isFinalizingTranscriptChanged, this,
            [this, subscription, deliverLatest](bool value) {
                if (!*subscription)
                    return;
                m_latestDictationFlags.isFinalizingTranscript = value;
                deliverLatest();
            });
    connect(&dictation, &FennetDictationManager::isPreparingToRecordChanged, this,
            [this, subscription, deliverLatest](bool value) {
                if (!*subscription)
                    return;
                m_latestDictationFlags.isPreparingToRecord = value;
                deliverLatest();
            });
}

CompanionVoiceState CompanionManager::voiceStateFor(bool isRecordingFromKeyboardShortcut,
                                                   bool isFinalizingTranscript, bool isPreparingToRecord)
{
    // Finalizing outranks recording, and recording outranks preparing. For example, recording=true
    // with finalizing=true gives processing.
    if (isFinalizingTranscript)
        return CompanionVoiceState::processing;
    if (isRecordingFromKeyboardShortcut)
        return CompanionVoiceState::listening;
    if (isPreparingToRecord)
        return CompanionVoiceState::processing;
    return CompanionVoiceState::idle;
}

void CompanionManager::applyDictationFlags(DictationFlags flags)
{
    const CompanionVoiceState state = voiceStateFor(flags.isRecordingFromKeyboardShortcut,
                                                    flags.isFinalizingTranscript, flags.isPreparingToRecord);
    setVoiceState(state);
    // Each idle delivery, including a repeated one, reaches the hide check and replaces any
    // pending hide item.
    if (state == CompanionVoiceState::idle)
        scheduleTransientHideIfNeeded();
}

void CompanionManager::bindAudioPowerLevel()
{
    m_audioPowerCancellable = std::make_shared<bool>(true);
    const Subscription subscription = m_audioPowerCancellable;
    // The level at bind time is delivered too, so the overlay starts from the dictation's current
    // level.
    deliverOnMainQueue(subscription, [this, level = m_fennetDictationManager.currentAudioPowerLevel()] {
        setCurrentAudioPowerLevel(level);
    });
    connect(&m_fennetDictationManager, &FennetDictationManager::currentAudioPowerLevelChanged, this,
            [this, subscription](double level) {
                deliverOnMainQueue(subscription, [this, level] { setCurrentAudioPowerLevel(level); });
            });
}

void CompanionManager::bindShortcutTransitions()
{
    m_shortcutTransitionCancellable = std::make_shared<bool>(true);
    const Subscription subscription = m_shortcutTransitionCancellable;
    // Transitions are re-posted to a later main-queue turn and run only while the subscription is
    // live.
    connect(&m_globalPushToTalkShortcutMonitor, &GlobalPushToTalkShortcutMonitor::shortcutTransitionPublisher, this,
            [this, subscription](FennetPushToTalkShortcut::ShortcutTransition transition) {
                deliverOnMainQueue(subscription, [this, transition] { handleShortcutTransition(transition); });
            });
}

void CompanionManager::handleShortcutTransition(FennetPushToTalkShortcut::ShortcutTransition transition)
{
    using FennetPushToTalkShortcut::ShortcutTransition;
    if (transition == ShortcutTransition::pressed) {
        // A press during an ongoing dictation is ignored, including a second press before release.
        if (m_fennetDictationManager.isDictationInProgress())
            return;
        m_transientHideTask.reset();
        // Put up once the dictation has started: opening the microphone does not wait for the
        // windows to be made and drawn.
        const bool showsOverlay = !m_isTapselCursorEnabled && !m_isOverlayVisible;
        if (m_neighbours.postDismissPanel)
            m_neighbours.postDismissPanel();

        // A start still pending from an earlier press is cancelled before a new token replaces it.
        if (m_pendingKeyboardShortcutStartTask)
            m_pendingKeyboardShortcutStartTask->cancel();
        CancellationToken cancellation;
        m_pendingKeyboardShortcutStartTask = cancellation;
        const QPointer<CompanionManager> self(this);
        // The returned task is stored so the start keeps running; assigning here replaces any
        // previous task.
        m_pendingKeyboardShortcutStart = m_fennetDictationManager.startPushToTalkFromKeyboardShortcut(
            QString(), [](const QString&) {},
            [self](const QString& transcript) {
                // The field and the signal are guarded by the pointer, but the log line below runs
                // even after the manager is gone.
                if (self) {
                    self->m_lastTranscript = transcript;
                    emit self->lastTranscriptChanged();
                }
                Log::line(QStringLiteral("🗣️ Companion received transcript: ") + transcript);
                if (self && self->onTranscriptReady)
                    self->onTranscriptReady(transcript);
            },
            cancellation);
        if (showsOverlay)
            showOverlayOnAllScreens();
        return;
    }

    // Any transition other than a press counts as a release: the pending start is cancelled and
    // the keyboard-started dictation is stopped.
    if (m_pendingKeyboardShortcutStartTask) {
        m_pendingKeyboardShortcutStartTask->cancel();
        m_pendingKeyboardShortcutStartTask.reset();
    }
    m_fennetDictationManager.stopPushToTalk(FennetDictationStartSource::keyboardShortcut);
}

void CompanionManager::scheduleTransientHideIfNeeded()
{
    // The hide applies only when the cursor setting is off, because with it on the overlay stays
    // up.
    if (m_isTapselCursorEnabled || !m_isOverlayVisible)
        return;
    // The visible flag drops when the fade begins. For example, idle at 0 s starts the 400 ms fade
    // at 1.0 s.
    m_transientHideTask = m_neighbours.scheduler.schedule(transientHideDelay, [this] {
        m_neighbours.overlayWindowManager->fadeOutAndHideOverlay(transientFadeDuration);
        setIsOverlayVisible(false);
        // Last: this destroys the running work's own item.
        m_transientHideTask.reset();
    });
}

void CompanionManager::showOverlayOnAllScreens()
{
    // The windows are made for the screens listed at this call.
    m_neighbours.overlayWindowManager->showOverlay(m_neighbours.screens.screens(), cursorOverlayState());
    setIsOverlayVisible(true);
}

void CompanionManager::setVoiceState(CompanionVoiceState state)
{
    m_voiceState = state;
    emit voiceStateChanged(state);
}

void CompanionManager::setCurrentAudioPowerLevel(double level)
{
    m_currentAudioPowerLevel = level;
    emit currentAudioPowerLevelChanged(level);
}

void CompanionManager::setIsOverlayVisible(bool visible)
{
    m_isOverlayVisible = visible;
    emit isOverlayVisibleChanged(visible);
}
