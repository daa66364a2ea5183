#pragma once

#include "platform/AudioBuffer.h"
#include "platform/Expected.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <any>
#include <functional>
#include <memory>
#include <type_traits>

// A failure of a transcription provider or of one of its sessions. It keeps the original error
// value (a transfer failure stays a transfer failure) and its user-readable description.
class FennetTranscriptionError {
public:
    template <typename E>
        requires(!std::is_same_v<E, FennetTranscriptionError>)
    FennetTranscriptionError(E error) : m_description(error.description()), m_error(std::move(error))
    {
    }

    const QString& description() const { return m_description; }

    // The original error, when it is of that type.
    template <typename E>
    const E* as() const
    {
        return std::any_cast<E>(&m_error);
    }

private:
    QString m_description;
    std::any m_error;
};

// The speech-to-text side of one dictation. The audio thread appends buffers while the main
// thread requests the final transcript and cancels, so every implementation guards the state
// both sides touch.
class FennetStreamingTranscriptionSession {
public:
    virtual ~FennetStreamingTranscriptionSession() = default;

    // How long to wait after requestFinalTranscript() for the final transcript before finishing
    // the dictation with the text at hand.
    virtual double finalTranscriptFallbackDelaySeconds() const = 0;

    // One microphone buffer, on the audio input's thread, in capture order. Returns quickly and
    // never waits for the main thread. Buffers after requestFinalTranscript() are ignored.
    virtual void appendAudioBuffer(const AudioBuffer& buffer) = 0;
    // The audio has ended: deliver the final transcript. Main thread; a second call does nothing.
    virtual void requestFinalTranscript() = 0;
    // Abandons the session; no callback comes after it. Main thread; repeating it does nothing.
    virtual void cancel() = 0;
};

// A speech-to-text engine: one object for the whole run, main thread only, opening one streaming
// session per dictation.
class FennetTranscriptionProvider {
public:
    // The whole transcript recognized so far (not a delta), or the final one.
    using TranscriptHandler = std::function<void(const QString&)>;
    using ErrorHandler = std::function<void(const FennetTranscriptionError&)>;
    using SessionResult = Expected<std::shared_ptr<FennetStreamingTranscriptionSession>, FennetTranscriptionError>;

    virtual ~FennetTranscriptionProvider() = default;

    // The name log lines use.
    virtual QString displayName() const = 0;
    // Whether the speech-recognition authorization must be granted before a dictation starts.
    virtual bool requiresSpeechRecognitionPermission() const = 0;
    // Whether the provider is usable in the current configuration.
    virtual bool isConfigured() const = 0;

    // Opens the session of one dictation, ready to take audio. `keyterms` are vocabulary hints.
    // The callbacks may come on any thread: `onTranscriptUpdate` any number of times,
    // `onFinalTranscriptReady` at most once (its text may be empty), `onError` at any time, also
    // after the final transcript.
    virtual QCoro::Task<SessionResult> startStreamingSession(QStringList keyterms,
                                                             TranscriptHandler onTranscriptUpdate,
                                                             TranscriptHandler onFinalTranscriptReady,
                                                             ErrorHandler onError) = 0;
};
