#pragma once

#include "CompanionControl.h"
#include "CursorOverlayState.h"
#include "OverlayWindowManager.h"

#include "platform/Cancellation.h"
#include "platform/MainQueueScheduler.h"
#include "voice/FennetDictationManager.h"
#include "voice/GlobalPushToTalkShortcutMonitor.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityTrust;
class MediaAuthorization;
class ModifierEventTapFactory;
class ScreenCaptureAccess;
class ScreenList;
class UserDefaults;

// The centre of the companion presence: it owns the push-to-talk dictation, the chord monitor
// and the cursor overlay; it publishes the voice state, the input level and the four permission
// flags (polled every 1.5 s); it turns each chord press into a dismissal of the chat panel plus a
// dictation and hands the finished transcript to `onTranscriptReady`. Main thread only.
//
// Every published property notifies at each assignment, also when the value stays the same.
class CompanionManager final : public CompanionControl {
    Q_OBJECT
    Q_PROPERTY(QString lastTranscript READ lastTranscriptText NOTIFY lastTranscriptChanged)
    Q_PROPERTY(double currentAudioPowerLevel READ currentAudioPowerLevel NOTIFY currentAudioPowerLevelChanged)
    Q_PROPERTY(bool isOverlayVisible READ isOverlayVisible NOTIFY isOverlayVisibleChanged)
    Q_PROPERTY(bool isTapselCursorEnabled READ isTapselCursorEnabled NOTIFY isTapselCursorEnabledChanged)

public:
    static constexpr std::chrono::milliseconds permissionPollInterval{1500};
    static constexpr std::chrono::milliseconds transientHideDelay{1000};
    static constexpr std::chrono::milliseconds transientFadeDuration{400};

    // Everything the manager uses; each reference must outlive it.
    struct Neighbours {
        UserDefaults& defaults;
        AccessibilityTrust& accessibility;
        ScreenCaptureAccess& screenCaptureAccess;
        // The microphone flag's source (the dictation's own authorization is in `dictation`).
        MediaAuthorization& mediaAuthorization;
        ModifierEventTapFactory& eventTaps;
        ScreenList& screens;
        // The poll and the delayed hide of the overlay.
        MainQueueScheduler& scheduler;
        // What the dictation manager is made from.
        FennetDictationManager::Neighbours dictation;
        // The cursor overlay; owned from here on.
        std::unique_ptr<OverlayWindowManager> overlayWindowManager;
        // Posts the process-wide request to hide the chat panel.
        std::function<void()> postDismissPanel;
    };

    // The voice state for one combination of the dictation manager's flags.
    static CompanionVoiceState voiceStateFor(bool isRecordingFromKeyboardShortcut, bool isFinalizingTranscript,
                                             bool isPreparingToRecord);

    explicit CompanionManager(Neighbours neighbours, QObject* parent = nullptr);
    ~CompanionManager() override;

    CompanionVoiceState voiceState() const override { return m_voiceState; }
    const std::optional<QString>& lastTranscript() const { return m_lastTranscript; }
    QString lastTranscriptText() const { return m_lastTranscript.value_or(QString()); }
    double currentAudioPowerLevel() const { return m_currentAudioPowerLevel; }
    bool hasAccessibilityPermission() const override { return m_hasAccessibilityPermission; }
    bool hasScreenRecordingPermission() const override { return m_hasScreenRecordingPermission; }
    bool hasMicrophonePermission() const override { return m_hasMicrophonePermission; }
    bool hasScreenContentPermission() const override { return m_hasScreenContentPermission; }
    bool isOverlayVisible() const { return m_isOverlayVisible; }
    bool isTapselCursorEnabled() const { return m_isTapselCursorEnabled; }

    FennetDictationManager& fennetDictationManager() { return m_fennetDictationManager; }
    // What the cursor overlay draws from: this manager's voice state and input level.
    CursorOverlayState& cursorOverlayState();

    // Once, after launch.
    void start() override;
    // Once, at quit.
    void stop() override;
    // Re-reads the permission flags.
    void refreshAllPermissions();

signals:
    void lastTranscriptChanged();
    void currentAudioPowerLevelChanged(double level);
    void isOverlayVisibleChanged(bool visible);
    void isTapselCursorEnabledChanged(bool enabled);

private:
    class CursorStateView;
    // One live subscription; its deliveries already on their way are dropped once it ends.
    using Subscription = std::shared_ptr<bool>;
    struct DictationFlags {
        bool isRecordingFromKeyboardShortcut;
        bool isFinalizingTranscript;
        bool isPreparingToRecord;
    };

    void startPermissionPolling();
    void schedulePermissionPollTick();
    void bindVoiceStateObservation();
    void bindAudioPowerLevel();
    void bindShortcutTransitions();
    void handleShortcutTransition(FennetPushToTalkShortcut::ShortcutTransition transition);
    void scheduleTransientHideIfNeeded();
    void showOverlayOnAllScreens();
    // Runs `work` in a later main-queue turn while `subscription` lives and the manager exists.
    void deliverOnMainQueue(const Subscription& subscription, std::function<void()> work);
    void applyDictationFlags(DictationFlags flags);

    void setVoiceState(CompanionVoiceState state);
    void setCurrentAudioPowerLevel(double level);
    void setIsOverlayVisible(bool visible);
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    Neighbours m_neighbours;

    CompanionVoiceState m_voiceState = CompanionVoiceState::idle;
    std::optional<QString> m_lastTranscript;
    double m_currentAudioPowerLevel = 0;
    bool m_hasAccessibilityPermission = false;
    bool m_hasScreenRecordingPermission = false;
    bool m_hasMicrophonePermission = false;
    bool m_hasScreenContentPermission = false;
    bool m_isOverlayVisible = false;
    bool m_isTapselCursorEnabled;

    FennetDictationManager m_fennetDictationManager;
    GlobalPushToTalkShortcutMonitor m_globalPushToTalkShortcutMonitor;
    std::unique_ptr<CursorStateView> m_cursorOverlayState;

    Subscription m_shortcutTransitionCancellable;
    Subscription m_voiceStateCancellable;
    Subscription m_audioPowerCancellable;
    std::unique_ptr<MainQueueScheduler::Item> m_accessibilityCheckTimer;
    // The start of the dictation after a press: its task and the flag that cancels it.
    std::optional<CancellationToken> m_pendingKeyboardShortcutStartTask;
    std::optional<QCoro::Task<>> m_pendingKeyboardShortcutStart;
    std::unique_ptr<MainQueueScheduler::Item> m_transientHideTask;
    // The dictation flags as their latest emissions left them.
    DictationFlags m_latestDictationFlags{};
};
