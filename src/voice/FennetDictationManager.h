#pragma once

#include "FennetTranscriptionProvider.h"

#include "platform/Cancellation.h"
#include "platform/MainQueueScheduler.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AudioInput;
class MediaAuthorization;
class SpeechRecognizer;

// Where a dictation was started from.
enum class FennetDictationStartSource { keyboardShortcut };

// The caller's two ways of receiving the text of one dictation.
struct FennetDictationDraftCallbacks {
    std::function<void(const QString&)> updateDraftText;
    std::function<void(const QString&)> submitDraftText;
};

// Push-to-talk dictation, one at a time: from the press of the chord, through the permission
// check, the transcription session and the microphone, to a finished text handed to the caller.
// Main thread only; the audio tap alone runs on the audio thread.
class FennetDictationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreparingToRecord READ isPreparingToRecord NOTIFY isPreparingToRecordChanged)
    Q_PROPERTY(bool isRecordingFromKeyboardShortcut READ isRecordingFromKeyboardShortcut NOTIFY
                   isRecordingFromKeyboardShortcutChanged)
    Q_PROPERTY(bool isFinalizingTranscript READ isFinalizingTranscript NOTIFY isFinalizingTranscriptChanged)
    Q_PROPERTY(double currentAudioPowerLevel READ currentAudioPowerLevel NOTIFY currentAudioPowerLevelChanged)

public:
    using TextCallback = std::function<void(const QString&)>;

    // Waited for when no session is held at the release.
    static constexpr double noSessionFallbackDelaySeconds = 2.4;
    static constexpr std::chrono::milliseconds initialPermissionPromptPause{200};
    static constexpr std::chrono::milliseconds permissionAnswerReuse{1000};
    static constexpr int tapBufferFrames = 1024;

    // Everything the manager uses; each must outlive it.
    struct Neighbours {
        // Fixed for the run.
        std::shared_ptr<FennetTranscriptionProvider> transcriptionProvider;
        AudioInput& audioInput;
        MediaAuthorization& mediaAuthorization;
        // Only its authorization is used.
        SpeechRecognizer& speechRecognizer;
        MainQueueScheduler& scheduler;
        // Brings the application to the front before the first permission prompts; nothing when empty.
        std::function<void()> activateApplication = {};
    };

    explicit FennetDictationManager(Neighbours neighbours, QObject* parent = nullptr);
    ~FennetDictationManager() override;

    bool isPreparingToRecord() const { return m_isPreparingToRecord; }
    bool isRecordingFromKeyboardShortcut() const { return m_isRecordingFromKeyboardShortcut; }
    bool isFinalizingTranscript() const { return m_isFinalizingTranscript; }
    double currentAudioPowerLevel() const { return m_currentAudioPowerLevel; }

    bool isDictationInProgress() const
    {
        return m_isPreparingToRecord || m_isRecordingFromKeyboardShortcut || m_isFinalizingTranscript;
    }
    // True while a first permission prompt is still ahead.
    bool needsInitialPermissionPrompt() const;

    // Starts a dictation unless one is in progress. Returns once it records, or once the start
    // was refused or given up. The final text goes to `submitDraftText` when `currentDraftText`
    // is blank, else to `updateDraftText`. Cancelling `cancellation` (the release of the chord)
    // gives the start up at its next check.
    QCoro::Task<> startPushToTalkFromKeyboardShortcut(QString currentDraftText, TextCallback updateDraftText,
                                                      TextCallback submitDraftText,
                                                      CancellationToken cancellation = {});
    // The release: waits a bounded time for the final transcript, then finishes.
    void stopPushToTalk(FennetDictationStartSource expectedStartSource);
    // Abandons whatever is in progress; with `preserveDraftText` the text so far goes to
    // `updateDraftText`.
    void cancelCurrentDictation(bool preserveDraftText);

signals:
    // Emitted at every assignment, also one that keeps the value.
    void isPreparingToRecordChanged(bool value);
    void isRecordingFromKeyboardShortcutChanged(bool value);
    void isFinalizingTranscriptChanged(bool value);
    void currentAudioPowerLevelChanged(double value);

private:
    struct AudioTapState;
    struct PermissionRequest;

    QCoro::Task<> startPushToTalk(FennetDictationStartSource source, QString currentDraftText,
                                  FennetDictationDraftCallbacks callbacks, bool shouldAutomaticallySubmit,
                                  CancellationToken cancellation);
    // True once the session runs; false when the dictation was torn down while it was being opened.
    QCoro::Task<Expected<bool, FennetTranscriptionError>> startRecognitionSession(quint64 dictation);
    QCoro::Task<bool> pauseBeforeInitialPermissionPrompt(CancellationToken cancellation);

    void handleTranscriptUpdate(quint64 session, const QString& text);
    void handleFinalTranscript(quint64 session, const QString& text);
    void handleRecognitionError(quint64 session, const FennetTranscriptionError& error);
    void handleInputLevel(quint64 tap, double level);

    void finishCurrentDictationSessionIfNeeded(bool shouldSubmitFinalDraft);
    QString composeDraftText(const QString& transcribedText) const;
    void resetSessionState();
    void stopAudioEngine();
    void cancelActiveSession();
    void setActiveTranscriptionSession(std::shared_ptr<FennetStreamingTranscriptionSession> session);

    QCoro::Task<bool> requestMicrophoneAndSpeechPermissionsWithoutDuplicatePrompts();
    QCoro::Task<> runPermissionRequest(std::shared_ptr<PermissionRequest> request);
    QCoro::Task<bool> requestMicrophoneAndSpeechPermissionsIfNeeded();
    QCoro::Task<bool> requestMicrophonePermissionIfNeeded();
    QCoro::Task<bool> requestSpeechRecognitionPermissionIfNeeded();

    void setIsPreparingToRecord(bool value);
    void setIsRecordingFromKeyboardShortcut(bool value);
    void setIsFinalizingTranscript(bool value);
    void setCurrentAudioPowerLevel(double value);

    Neighbours m_neighbours;

    bool m_isPreparingToRecord = false;
    bool m_isRecordingFromKeyboardShortcut = false;
    bool m_isFinalizingTranscript = false;
    double m_currentAudioPowerLevel = 0;

    // Written on the main thread under its lock; read there freely and by the audio tap under the lock.
    std::shared_ptr<AudioTapState> m_tapState;
    std::shared_ptr<FennetStreamingTranscriptionSession> m_activeTranscriptionSession;

    std::optional<FennetDictationStartSource> m_activeStartSource;
    std::optional<FennetDictationDraftCallbacks> m_draftCallbacks;
    QString m_draftTextBeforeCurrentDictation;
    QString m_latestRecognizedText;
    bool m_shouldAutomaticallySubmitFinalDraft = false;
    bool m_hasFinishedCurrentDictationSession = false;
    std::unique_ptr<MainQueueScheduler::Item> m_finalizeFallbackWorkItem;
    QUuid m_pendingStartRequestIdentifier = QUuid::createUuid();

    // Each accepted dictation, each opened session and each installed tap gets a new number, so
    // that work belonging to one that has ended is recognised and dropped.
    quint64 m_lastSerial = 0;
    quint64 m_currentDictation = 0;
    quint64 m_currentSession = 0;
    quint64 m_currentTap = 0;

    std::shared_ptr<PermissionRequest> m_activePermissionRequestTask;
    std::optional<MainQueueScheduler::Clock::time_point> m_lastPermissionRequestCompletedAt;
};
