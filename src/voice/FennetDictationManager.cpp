/*
 * Runs push-to-talk dictation. A start passes a permission gate, opens a streaming transcription
 * session, and installs an audio tap that feeds the session and reports input levels. A stop halts
 * the audio, asks for a final transcript and arms a fallback timer. Whichever of the transcript or
 * the timer comes first composes the draft text and hands it to the caller's callbacks. One
 * counter hands out serials for each dictation, session and tap, and every queued callback carries
 * its serial, so a callback from a replaced or finished run is dropped. Starts that overlap share
 * one permission request.
 */
#include "FennetDictationManager.h"

#include "platform/AudioInput.h"
#include "platform/Log.h"
#include "platform/MediaAuthorization.h"
#include "platform/SpeechRecognizer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kTag = QStringLiteral("🎙️ FennetDictationManager: ");

// How often the pause before the first prompts looks at the caller's cancellation.
constexpr auto kPauseCheckInterval = 10ms;

QString sourceName(FennetDictationStartSource source)
{
    // Any value the switch does not list gives an empty name.
    switch (source) {
    case FennetDictationStartSource::keyboardShortcut:
        return QStringLiteral("keyboardShortcut");
    }
    return {};
}

void logDictation(const QString& text)
{
    Log::line(kTag + text);
}

// Vocabulary hints for the transcription engine: trimmed, without blanks, without repeats by
// their lower-case form (the first spelling wins).
QStringList buildTranscriptionKeyterms()
{
    // For example, "Quorl" followed by " quorl " would keep only "Quorl".
    static const QStringList vocabulary = {
        QStringLiteral("Quorl Fennet"), QStringLiteral("Quorl"), QStringLiteral("Sonnvar"),
        QStringLiteral("Tapsel"),
    };
    QStringList keyterms;
    QSet<QString> seen;
    for (const QString& entry : vocabulary) {
        const QString term = entry.trimmed();
        if (term.isEmpty())
            continue;
        const QString key = term.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        keyterms.append(term);
    }
    return keyterms;
}

// The loudness of channel 0 from 0 to 1, none for a buffer without samples.
std::optional<double> inputLevel(const AudioBuffer& buffer)
{
    const qsizetype frames = buffer.frameLength();
    // Only channel 0 is measured, even in multi-channel buffers.
    if (buffer.channels.empty() || frames == 0)
        return std::nullopt;
    const std::vector<float>& samples = buffer.channels.front();
    float sumOfSquares = 0;
    for (qsizetype i = 0; i < frames; ++i)
        sumOfSquares += samples[size_t(i)] * samples[size_t(i)];
    const float rms = std::sqrt(sumOfSquares / float(frames));
    // A linear gain on the RMS value, clamped to 1 below. An RMS of 0.05 gives 0.51, and any RMS
    // above about 0.098 reads as 1.
    const double level = double(rms * 10.2f);
    // The negated test also maps NaN, as well as zero, to 0.
    if (!(level > 0))
        return 0.0;
    return std::min(level, 1.0);
}

}

// What the audio tap and the session callbacks share with the main thread; they hold this, never
// the manager itself. Recursive: a session may call back from inside appendAudioBuffer.
struct FennetDictationManager::AudioTapState {
    std::recursive_mutex mutex;
    // The session the tap feeds. setActiveTranscriptionSession keeps it equal to
    // m_activeTranscriptionSession.
    std::shared_ptr<FennetStreamingTranscriptionSession> session;
    // Cleared when the manager goes.
    FennetDictationManager* manager = nullptr;
};

// One permission request shared by every start that arrives while it runs.
struct FennetDictationManager::PermissionRequest {
    std::optional<bool> result;
    std::vector<std::coroutine_handle<>> waiters;

    void complete(bool granted, bool managerIsGone)
    {
        // The result is set before any waiter resumes, so a waiter that reads it, or a later
        // co_await, finds it filled.
        result = granted;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            // Once the manager is gone a waiter only unwinds, so it goes on at once: at teardown
            // no turn of the event loop may be left. Otherwise each goes on from the event loop,
            // not from inside the request's own coroutine.
            if (managerIsGone)
                waiter.resume();
            else
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    // The awaiting coroutine holds the request until it is resumed.
    auto operator co_await()
    {
        struct Awaiter {
            PermissionRequest& request;
            // A request that is already answered does not suspend the awaiting coroutine.
            bool await_ready() const noexcept { return request.result.has_value(); }
            void await_suspend(std::coroutine_handle<> waiting) { request.waiters.push_back(waiting); }
            // Dereferencing is valid because a waiter only resumes after complete has set the
            // result.
            bool await_resume() const { return *request.result; }
        };
        return Awaiter{*this};
    }
};

FennetDictationManager::FennetDictationManager(Neighbours neighbours, QObject* parent)
    : QObject(parent), m_neighbours(std::move(neighbours)), m_tapState(std::make_shared<AudioTapState>())
{
    // Until the destructor clears it, callbacks from the tap and the session can post work to this
    // object.
    m_tapState->manager = this;
}

FennetDictationManager::~FennetDictationManager()
{
    std::shared_ptr<FennetStreamingTranscriptionSession> session;
    {
        // Once this block ends, no callback can post to the manager, because every poster checks
        // manager under the same mutex.
        std::lock_guard lock(m_tapState->mutex);
        m_tapState->manager = nullptr;
        // The session is moved out so that, if this was the last hold on it, it is released at the
        // end of the destructor, outside the lock.
        session = std::exchange(m_tapState->session, nullptr);
    }
    m_neighbours.audioInput.removeTap();
    m_neighbours.audioInput.stop();
}

bool FennetDictationManager::needsInitialPermissionPrompt() const
{
    // A microphone that has not been asked yet is enough. Speech recognition counts only for
    // providers that need it.
    if (m_neighbours.mediaAuthorization.microphoneAuthorizationStatus() == MediaAuthorizationStatus::notDetermined)
        return true;
    return m_neighbours.transcriptionProvider->requiresSpeechRecognitionPermission()
        && m_neighbours.speechRecognizer.authorizationStatus() == SpeechRecognizerAuthorization::notDetermined;
}

// MARK: - Start

QCoro::Task<> FennetDictationManager::startPushToTalkFromKeyboardShortcut(QString currentDraftText,
                                                                          TextCallback updateDraftText,
                                                                          TextCallback submitDraftText,
                                                                          CancellationToken cancellation)
{
    // Automatic submission applies only when the draft was empty or blank before this dictation.
    const bool shouldAutomaticallySubmit = currentDraftText.trimmed().isEmpty();
    // A named local, not a braced temporary in the co_await: GCC 12 copies such a temporary
    // bitwise into the callee's frame, so two std::functions end up owning one stored callback.
    FennetDictationDraftCallbacks callbacks{std::move(updateDraftText), std::move(submitDraftText)};
    co_await startPushToTalk(FennetDictationStartSource::keyboardShortcut, std::move(currentDraftText),
                             std::move(callbacks), shouldAutomaticallySubmit, std::move(cancellation));
}

QCoro::Task<> FennetDictationManager::startPushToTalk(FennetDictationStartSource source, QString currentDraftText,
                                                      FennetDictationDraftCallbacks callbacks,
                                                      bool shouldAutomaticallySubmit, CancellationToken cancellation)
{
    // Guards every step after a co_await, since the manager may be destroyed while the coroutine
    // is suspended.
    const QPointer<FennetDictationManager> self(this);
    // A second start while one runs is ignored rather than queued.
    if (isDictationInProgress())
        co_return;

    logDictation(QStringLiteral("start requested (") + sourceName(source) + QStringLiteral(")"));

    if (needsInitialPermissionPrompt()) {
        logDictation(QStringLiteral("requesting initial permissions"));
        if (m_neighbours.activateApplication)
            m_neighbours.activateApplication();
        const bool paused = co_await pauseBeforeInitialPermissionPrompt(cancellation);
        // A cancellation ends the pause early but still returns true. The release is then caught
        // by the cancellation checks after the permission gate.
        if (!paused || !self)
            co_return;
    }

    const QUuid startRequestIdentifier = QUuid::createUuid();
    // stopPushToTalk, cancelCurrentDictation and resetSessionState each replace this identifier,
    // which is how the check after the permission wait learns of a newer request or a release.
    m_pendingStartRequestIdentifier = startRequestIdentifier;
    setIsPreparingToRecord(true);

    const bool granted = co_await requestMicrophoneAndSpeechPermissionsWithoutDuplicatePrompts();
    if (!self)
        co_return;
    if (!granted) {
        logDictation(QStringLiteral("permissions missing or denied"));
        setIsPreparingToRecord(false);
        co_return;
    }
    if (cancellation.isCancelled()) {
        logDictation(QStringLiteral("start cancelled (shortcut released during permission check)"));
        setIsPreparingToRecord(false);
        co_return;
    }
    if (m_pendingStartRequestIdentifier != startRequestIdentifier) {
        logDictation(QStringLiteral("start request superseded"));
        setIsPreparingToRecord(false);
        co_return;
    }

    // Dictation state is committed only after every check so far has passed; from here on,
    // failures must go through resetSessionState.
    m_draftTextBeforeCurrentDictation = currentDraftText;
    m_latestRecognizedText.clear();
    m_draftCallbacks = std::move(callbacks);
    m_activeStartSource = source;
    m_shouldAutomaticallySubmitFinalDraft = shouldAutomaticallySubmit;
    m_hasFinishedCurrentDictationSession = false;
    // Serials come from one counter shared with sessions and taps, so every value is fresh and
    // non-zero, and 0 can stand for "none".
    const quint64 dictation = ++m_lastSerial;
    m_currentDictation = dictation;
    setIsFinalizingTranscript(false);
    setIsRecordingFromKeyboardShortcut(true);
    setCurrentAudioPowerLevel(0);

    if (cancellation.isCancelled()) {
        logDictation(QStringLiteral("start cancelled (shortcut released before recording began)"));
        resetSessionState();
        co_return;
    }

    const Expected<bool, FennetTranscriptionError> started = co_await startRecognitionSession(dictation);
    if (!self)
        co_return;
    // A value of false means the manager outlived the open but the dictation was replaced; that
    // path has already cancelled the session it opened.
    if (started && !started.value()) {
        // Cancelled while the session was being opened; the fresh session is already gone.
        logDictation(QStringLiteral("start request superseded"));
        co_return;
    }
    if (!started) {
        setIsPreparingToRecord(false);
        Log::line(QStringLiteral("❌ FennetDictationManager: failed to start recognition session (")
                  + m_neighbours.transcriptionProvider->displayName() + QStringLiteral("): ")
                  + started.error().description());
        // A release during the opening armed the fallback; it must not finish a later dictation.
        m_finalizeFallbackWorkItem.reset();
        resetSessionState();
        co_return;
    }
    if (cancellation.isCancelled()) {
        logDictation(QStringLiteral("start cancelled (shortcut released during session start)"));
        // The session and the tap are live at this point, so both are torn down before the state
        // is reset.
        stopAudioEngine();
        cancelActiveSession();
        m_finalizeFallbackWorkItem.reset();
        resetSessionState();
        co_return;
    }

    setIsPreparingToRecord(false);
    logDictation(QStringLiteral("recognition session started"));
}

// False when the scheduler went away during the pause.
QCoro::Task<bool> FennetDictationManager::pauseBeforeInitialPermissionPrompt(CancellationToken cancellation)
{
    // Only the scheduler is used after a wait, and only while it is there.
    MainQueueScheduler& scheduler = m_neighbours.scheduler;
    // Waits in slices of at most kPauseCheckInterval so that a cancellation is seen quickly. A 25
    // ms pause, for example, waits 10, 10 and then 5 ms.
    const MainQueueScheduler::Clock::time_point end = scheduler.now() + initialPermissionPromptPause;
    while (!cancellation.isCancelled()) {
        const MainQueueScheduler::Clock::time_point now = scheduler.now();
        if (now >= end)
            break;
        const bool passed =
            co_await scheduler.after(std::min<MainQueueScheduler::Clock::duration>(end - now, kPauseCheckInterval));
        if (!passed)
            co_return false;
    }
    co_return true;
}

QCoro::Task<Expected<bool, FennetTranscriptionError>> FennetDictationManager::startRecognitionSession(
    quint64 dictation)
{
    const QPointer<FennetDictationManager> self(this);
    // Any session still held is cancelled and detached from the tap before a new one opens.
    if (m_activeTranscriptionSession) {
        cancelActiveSession();
        setActiveTranscriptionSession(nullptr);
    }

    logDictation(QStringLiteral("opening transcription provider ") + m_neighbours.transcriptionProvider->displayName());

    const quint64 session = ++m_lastSerial;
    // Callbacks compare against this serial, so anything still arriving from an older session is
    // ignored.
    m_currentSession = session;
    // Each callback goes on from the main thread's event loop, and only while its session is
    // still the current one.
    auto onMainThread = [state = m_tapState](auto handle) {
        // The value is copied into the queued lambda. The lock is held while posting, so the
        // manager cannot be cleared by the destructor mid-post.
        return [state, handle](const auto& value) {
            std::lock_guard lock(state->mutex);
            if (FennetDictationManager* manager = state->manager)
                QMetaObject::invokeMethod(
                    manager, [manager, handle, value] { handle(manager, value); }, Qt::QueuedConnection);
        };
    };
    FennetTranscriptionProvider::SessionResult opened =
        co_await m_neighbours.transcriptionProvider->startStreamingSession(
            buildTranscriptionKeyterms(),
            onMainThread([session](FennetDictationManager* manager, const QString& text) {
                manager->handleTranscriptUpdate(session, text);
            }),
            onMainThread([session](FennetDictationManager* manager, const QString& text) {
                manager->handleFinalTranscript(session, text);
            }),
            onMainThread([session](FennetDictationManager* manager, const FennetTranscriptionError& error) {
                manager->handleRecognitionError(session, error);
            }));
    // If the manager went during the open, the session just opened is cancelled here, since no one
    // else holds it.
    if (!self) {
        if (opened)
            opened.value()->cancel();
        co_return false;
    }
    // resetSessionState sets m_currentDictation to 0, so a release or cancel during the open lands
    // here.
    if (m_currentDictation != dictation) {
        if (opened)
            opened.value()->cancel();
        co_return false;
    }
    if (!opened)
        co_return unexpected(opened.error());

    // From here on, the tap can feed audio to this session.
    setActiveTranscriptionSession(opened.value());
    logDictation(QStringLiteral("provider ready, starting audio engine"));

    AudioInput& input = m_neighbours.audioInput;
    const AudioInputFormat format = input.inputFormat();
    // The old tap is removed and the tap serial cleared before the format check, so an empty
    // format leaves no tap behind.
    input.removeTap();
    m_currentTap = 0;
    if (format.isEmpty())
        co_return unexpected(FennetTranscriptionError(
            AudioInputError{QStringLiteral("No audio input device is available.")}));

    const quint64 tap = ++m_lastSerial;
    m_currentTap = tap;
    // The callback holds only the shared state and its own serial, never the manager, so it works
    // on however long the audio input keeps it.
    input.installTap(tapBufferFrames, [state = m_tapState, tap](const AudioBuffer& buffer) {
        {
            std::lock_guard lock(state->mutex);
            // Audio stops reaching the session once the manager is gone, even if the session is
            // still set.
            if (state->manager && state->session)
                state->session->appendAudioBuffer(buffer);
        }
        // The level is computed outside the lock, which is taken again only to post the result.
        const std::optional<double> level = inputLevel(buffer);
        if (!level)
            return;
        std::lock_guard lock(state->mutex);
        if (FennetDictationManager* manager = state->manager)
            QMetaObject::invokeMethod(
                manager, [manager, tap, level = *level] { manager->handleInputLevel(tap, level); },
                Qt::QueuedConnection);
    });
    const Expected<Done, AudioInputError> running = input.start();
    if (!running)
        co_return unexpected(FennetTranscriptionError(running.error()));
    co_return true;
}

// MARK: - Session callbacks and the tap

void FennetDictationManager::handleTranscriptUpdate(quint64 session, const QString& text)
{
    // A transcript from a session that is no longer current is dropped.
    if (session != m_currentSession)
        return;
    m_latestRecognizedText = text;
}

void FennetDictationManager::handleFinalTranscript(quint64 session, const QString& text)
{
    if (session != m_currentSession)
        return;
    m_latestRecognizedText = text;
    // Only stored while the chord is still held.
    if (m_isFinalizingTranscript)
        finishCurrentDictationSessionIfNeeded(m_shouldAutomaticallySubmitFinalDraft);
}

void FennetDictationManager::handleRecognitionError(quint64 session, const FennetTranscriptionError& error)
{
    if (session != m_currentSession)
        return;
    if (m_hasFinishedCurrentDictationSession)
        return;
    // When recognition fails after a release but some text has already arrived, that text is
    // delivered instead of being discarded.
    if (m_isFinalizingTranscript && !m_latestRecognizedText.trimmed().isEmpty()) {
        finishCurrentDictationSessionIfNeeded(m_shouldAutomaticallySubmitFinalDraft);
        return;
    }
    Log::line(QStringLiteral("❌ Fennet dictation error (") + m_neighbours.transcriptionProvider->displayName()
              + QStringLiteral("): ") + error.description());
    // The error path throws away the recognised text and leaves the draft as it was.
    cancelCurrentDictation(false);
}

void FennetDictationManager::handleInputLevel(quint64 tap, double level)
{
    // A level measured before the tap was removed would outlive the dictation.
    if (tap != m_currentTap)
        return;
    // A peak meter that falls by a factor of 0.72 per buffer. For example, a level of 0.5 followed
    // by a measured 0.1 shows max(0.1, 0.36) = 0.36.
    setCurrentAudioPowerLevel(std::max(level, m_currentAudioPowerLevel * 0.72));
}

// MARK: - Stop, finish, cancel

void FennetDictationManager::stopPushToTalk(FennetDictationStartSource expectedStartSource)
{
    // A release always supersedes any start still waiting on permissions, even when this stop does
    // not match the active source.
    m_pendingStartRequestIdentifier = QUuid::createUuid();
    if (!m_activeStartSource || *m_activeStartSource != expectedStartSource) {
        setIsPreparingToRecord(false);
        return;
    }
    // A second release while the final transcript is pending does nothing.
    if (m_isFinalizingTranscript)
        return;

    logDictation(QStringLiteral("stop requested (") + sourceName(expectedStartSource) + QStringLiteral(")"));
    setIsRecordingFromKeyboardShortcut(false);
    setIsFinalizingTranscript(true);

    // The delay is read before stopAudioEngine and requestFinalTranscript run; the provider
    // supplies its own value.
    const double delaySeconds = m_activeTranscriptionSession
        ? m_activeTranscriptionSession->finalTranscriptFallbackDelaySeconds()
        : noSessionFallbackDelaySeconds;
    stopAudioEngine();
    if (m_activeTranscriptionSession)
        m_activeTranscriptionSession->requestFinalTranscript();

    // The submit choice is captured now, so the timer uses it even though resetSessionState later
    // clears the member.
    const bool shouldSubmit = m_shouldAutomaticallySubmitFinalDraft;
    m_finalizeFallbackWorkItem.reset();
    // Negative delays are clamped to zero, and the result is rounded to the scheduler's tick; for
    // example, 1.8 s becomes 1800 ms on a millisecond clock.
    m_finalizeFallbackWorkItem = m_neighbours.scheduler.schedule(
        std::chrono::round<MainQueueScheduler::Clock::duration>(
            std::chrono::duration<double>(std::max(0.0, delaySeconds))),
        [self = QPointer(this), shouldSubmit] {
            if (self)
                self->finishCurrentDictationSessionIfNeeded(shouldSubmit);
        });
}

void FennetDictationManager::finishCurrentDictationSessionIfNeeded(bool shouldSubmitFinalDraft)
{
    // Both the final transcript and the fallback timer end up here, and only the first of them
    // acts.
    if (m_hasFinishedCurrentDictationSession)
        return;
    m_hasFinishedCurrentDictationSession = true;
    // When the final transcript wins, this cancels the pending fallback.
    m_finalizeFallbackWorkItem.reset();

    const QString composed = composeDraftText(m_latestRecognizedText);
    const QString transcript = m_latestRecognizedText.trimmed();
    // Copied because resetSessionState below clears m_draftCallbacks.
    const std::optional<FennetDictationDraftCallbacks> callbacks = m_draftCallbacks;

    // The draft is updated only when not submitting, and only when there is text to show.
    if (!shouldSubmitFinalDraft && !composed.isEmpty() && callbacks && callbacks->updateDraftText)
        callbacks->updateDraftText(composed);

    stopAudioEngine();
    cancelActiveSession();
    resetSessionState();

    // After the reset: the manager is idle when the caller gets the text.
    if (shouldSubmitFinalDraft && !transcript.isEmpty() && callbacks && callbacks->submitDraftText)
        callbacks->submitDraftText(composed);
}

QString FennetDictationManager::composeDraftText(const QString& transcribedText) const
{
    const QString transcript = transcribedText.trimmed();
    // Examples: a draft of "Hello" with "world " gives "Hello world"; "Hello\n" gives
    // "Hello\nworld"; a blank draft gives just "world".
    if (transcript.isEmpty())
        return m_draftTextBeforeCurrentDictation;
    if (m_draftTextBeforeCurrentDictation.trimmed().isEmpty())
        return transcript;
    if (m_draftTextBeforeCurrentDictation.endsWith(u' ') || m_draftTextBeforeCurrentDictation.endsWith(u'\n'))
        return m_draftTextBeforeCurrentDictation + transcript;
    return m_draftTextBeforeCurrentDictation + u' ' + transcript;
}

void FennetDictationManager::cancelCurrentDictation(bool preserveDraftText)
{
    m_pendingStartRequestIdentifier = QUuid::createUuid();
    // The identifier above is replaced even when nothing is in progress, so a start still at its
    // permission wait is superseded too.
    if (!isDictationInProgress())
        return;
    m_finalizeFallbackWorkItem.reset();
    if (preserveDraftText) {
        const QString composed = composeDraftText(m_latestRecognizedText);
        if (m_draftCallbacks && m_draftCallbacks->updateDraftText) {
            // A copy is called, so the callback stays alive even if m_draftCallbacks changes
            // during the call.
            const TextCallback update = m_draftCallbacks->updateDraftText;
            update(composed);
        }
    }
    stopAudioEngine();
    cancelActiveSession();
    resetSessionState();
}

void FennetDictationManager::resetSessionState()
{
    // A start that is still suspended finds a different identifier and gives up.
    m_pendingStartRequestIdentifier = QUuid::createUuid();
    setActiveTranscriptionSession(nullptr);
    m_currentSession = 0;
    m_currentDictation = 0;
    m_draftCallbacks.reset();
    m_activeStartSource.reset();
    m_draftTextBeforeCurrentDictation.clear();
    m_latestRecognizedText.clear();
    m_shouldAutomaticallySubmitFinalDraft = false;
    m_hasFinishedCurrentDictationSession = false;
    setIsPreparingToRecord(false);
    setIsRecordingFromKeyboardShortcut(false);
    setIsFinalizingTranscript(false);
    setCurrentAudioPowerLevel(0);
}

void FennetDictationManager::stopAudioEngine()
{
    m_neighbours.audioInput.stop();
    m_neighbours.audioInput.removeTap();
    m_currentTap = 0;
}

void FennetDictationManager::cancelActiveSession()
{
    if (m_activeTranscriptionSession)
        m_activeTranscriptionSession->cancel();
}

void FennetDictationManager::setActiveTranscriptionSession(
    std::shared_ptr<FennetStreamingTranscriptionSession> session)
{
    std::shared_ptr<FennetStreamingTranscriptionSession> previous;
    {
        std::lock_guard lock(m_tapState->mutex);
        // The swap happens under the tap's mutex, so a tap callback sees either the old session or
        // the new one, never a half-set pointer.
        previous = std::exchange(m_tapState->session, session);
    }
    m_activeTranscriptionSession = std::move(session);
    // `previous` may be the last hold on a session: it goes here, on the main thread, outside the lock.
}

// MARK: - Permission gate

QCoro::Task<bool> FennetDictationManager::requestMicrophoneAndSpeechPermissionsWithoutDuplicatePrompts()
{
    const QPointer<FennetDictationManager> self(this);
    // A start arriving while a request runs waits for that request's answer instead of prompting
    // again.
    if (m_activePermissionRequestTask) {
        // The local copy keeps the request alive while this coroutine waits, even if the member is
        // reset.
        const std::shared_ptr<PermissionRequest> shared = m_activePermissionRequestTask;
        co_return co_await *shared;
    }

    // Within permissionAnswerReuse of the last answer, only the microphone status is read:
    // authorized and notDetermined both count as granted here.
    if (m_lastPermissionRequestCompletedAt
        && m_neighbours.scheduler.now() - *m_lastPermissionRequestCompletedAt < permissionAnswerReuse) {
        const MediaAuthorizationStatus microphone = m_neighbours.mediaAuthorization.microphoneAuthorizationStatus();
        co_return microphone != MediaAuthorizationStatus::denied && microphone != MediaAuthorizationStatus::restricted;
    }

    const auto request = std::make_shared<PermissionRequest>();
    m_activePermissionRequestTask = request;
    // The request runs on its own; its answer reaches this coroutine and any joiners through the
    // request.
    runPermissionRequest(request);
    const bool granted = co_await *request;
    if (self) {
        // Cleared only if no newer request has replaced this one in the meantime.
        if (m_activePermissionRequestTask == request)
            m_activePermissionRequestTask.reset();
        m_lastPermissionRequestCompletedAt = m_neighbours.scheduler.now();
    }
    co_return granted;
}

QCoro::Task<> FennetDictationManager::runPermissionRequest(std::shared_ptr<PermissionRequest> request)
{
    const QPointer<FennetDictationManager> self(this);
    const bool granted = co_await requestMicrophoneAndSpeechPermissionsIfNeeded();
    // Waiters are answered even when the manager went meanwhile, so that none waits for ever.
    request->complete(self && granted, !self);
}

QCoro::Task<bool> FennetDictationManager::requestMicrophoneAndSpeechPermissionsIfNeeded()
{
    const QPointer<FennetDictationManager> self(this);
    const bool microphone = co_await requestMicrophonePermissionIfNeeded();
    // Speech recognition is never asked for once the microphone is refused.
    if (!self || !microphone)
        co_return false;
    if (m_neighbours.transcriptionProvider->requiresSpeechRecognitionPermission())
        co_return co_await requestSpeechRecognitionPermissionIfNeeded();
    co_return true;
}

QCoro::Task<bool> FennetDictationManager::requestMicrophonePermissionIfNeeded()
{
    MediaAuthorization& authorization = m_neighbours.mediaAuthorization;
    switch (authorization.microphoneAuthorizationStatus()) {
    case MediaAuthorizationStatus::authorized:
        co_return true;
    case MediaAuthorizationStatus::notDetermined:
        co_return co_await authorization.requestMicrophoneAccess();
    case MediaAuthorizationStatus::denied:
    case MediaAuthorizationStatus::restricted:
        break;
    }
    co_return false;
}

QCoro::Task<bool> FennetDictationManager::requestSpeechRecognitionPermissionIfNeeded()
{
    SpeechRecognizer& recognizer = m_neighbours.speechRecognizer;
    switch (recognizer.authorizationStatus()) {
    case SpeechRecognizerAuthorization::authorized:
        co_return true;
    case SpeechRecognizerAuthorization::notDetermined:
        // Only an authorized answer counts; any other answer is taken as a refusal.
        co_return co_await recognizer.requestAuthorization() == SpeechRecognizerAuthorization::authorized;
    case SpeechRecognizerAuthorization::denied:
    case SpeechRecognizerAuthorization::restricted:
        break;
    }
    co_return false;
}

// MARK: - Published properties

void FennetDictationManager::setIsPreparingToRecord(bool value)
{
    m_isPreparingToRecord = value;
    // Every setter emits on each call, even when the value is unchanged.
    emit isPreparingToRecordChanged(value);
}

void FennetDictationManager::setIsRecordingFromKeyboardShortcut(bool value)
{
    m_isRecordingFromKeyboardShortcut = value;
    emit isRecordingFromKeyboardShortcutChanged(value);
}

void FennetDictationManager::setIsFinalizingTranscript(bool value)
{
    m_isFinalizingTranscript = value;
    emit isFinalizingTranscriptChanged(value);
}

void FennetDictationManager::setCurrentAudioPowerLevel(double value)
{
    m_currentAudioPowerLevel = value;
    emit currentAudioPowerLevelChanged(value);
}
