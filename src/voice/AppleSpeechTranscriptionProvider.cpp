/*
 * Runs streaming dictation on the system speech recognizer. The provider picks a recognizer for
 * the system locale, else US English, else the recognizer's default, and creates a session that
 * starts recognizing at once. The caller feeds audio through appendAudioBuffer and ends it with
 * requestFinalTranscript. It receives each interim text, the final text at most once, or an error,
 * through the handlers it passed in.
 */
#include "AppleSpeechTranscriptionProvider.h"

#include "platform/SpeechRecognizer.h"

#include <QLocale>

#include <atomic>

namespace {

// One dictation on the system recognizer. The recognition runs from construction on; its results
// arrive on the main thread, where requestFinalTranscript() and cancel() run too. Only the flag
// that ends the audio is read on the audio thread.
class AppleSpeechTranscriptionSession : public FennetStreamingTranscriptionSession,
                                        public std::enable_shared_from_this<AppleSpeechTranscriptionSession> {
public:
    using TranscriptHandler = FennetTranscriptionProvider::TranscriptHandler;
    using ErrorHandler = FennetTranscriptionProvider::ErrorHandler;

    // Recognition starts only once the shared_ptr owns the session, since weak_from_this is empty
    // inside the constructor and the callback could then never reach the session.
    static std::shared_ptr<AppleSpeechTranscriptionSession> create(std::shared_ptr<LocaleSpeechRecognizer> speechRecognizer,
                                                                   TranscriptHandler onTranscriptUpdate,
                                                                   TranscriptHandler onFinalTranscriptReady,
                                                                   ErrorHandler onError)
    {
        std::shared_ptr<AppleSpeechTranscriptionSession> session(new AppleSpeechTranscriptionSession(
            std::move(speechRecognizer), std::move(onTranscriptUpdate), std::move(onFinalTranscriptReady),
            std::move(onError)));
        session->startRecognition();
        return session;
    }

    // Cancelling here stops the recognition task, and the callback's weak pointer no longer locks,
    // so no handler runs for a session being destroyed.
    ~AppleSpeechTranscriptionSession() override { cancel(); }

    double finalTranscriptFallbackDelaySeconds() const override
    {
        return AppleSpeechTranscriptionProvider::finalTranscriptFallbackDelaySeconds;
    }

    void appendAudioBuffer(const AudioBuffer& buffer) override
    {
        // Once the audio has been ended, later buffers are dropped instead of being appended after
        // endAudio.
        if (m_hasRequestedFinalTranscript.load())
            return;
        m_recognitionRequest->append(buffer);
    }

    void requestFinalTranscript() override
    {
        // exchange lets only the first call end the audio.
        if (m_hasRequestedFinalTranscript.exchange(true))
            return;
        m_recognitionRequest->endAudio();
    }

    void cancel() override
    {
        // Set first so that events the recognizer still delivers are ignored; a second call finds
        // no task and only sets the flag again.
        m_isCancelled = true;
        if (m_recognitionTask) {
            m_recognitionTask->cancel();
            m_recognitionTask.reset();
        }
    }

private:
    AppleSpeechTranscriptionSession(std::shared_ptr<LocaleSpeechRecognizer> speechRecognizer,
                                    TranscriptHandler onTranscriptUpdate, TranscriptHandler onFinalTranscriptReady,
                                    ErrorHandler onError)
        : m_speechRecognizer(std::move(speechRecognizer)),
          m_onTranscriptUpdate(std::move(onTranscriptUpdate)),
          m_onFinalTranscriptReady(std::move(onFinalTranscriptReady)),
          m_onError(std::move(onError))
    {
    }

    void startRecognition()
    {
        SpeechRecognitionRequestOptions& options = m_recognitionRequest->options;
        // Partial results feed onTranscriptUpdate with each interim text; on-device recognition is
        // demanded only where the recognizer supports it.
        options.shouldReportPartialResults = true;
        options.taskHint = SpeechRecognitionTaskHint::dictation;
        options.addsPunctuation = true;
        if (m_speechRecognizer->supportsOnDeviceRecognition())
            options.requiresOnDeviceRecognition = true;

        m_recognitionTask = m_speechRecognizer->recognitionTask(
            m_recognitionRequest, [weakSession = weak_from_this()](const std::optional<SpeechRecognitionResult>& result,
                                                                   const std::optional<SpeechRecognitionError>& error) {
                if (const auto session = weakSession.lock())
                    session->handleRecognitionEvent(result, error);
            });
    }

    void handleRecognitionEvent(const std::optional<SpeechRecognitionResult>& result,
                                const std::optional<SpeechRecognitionError>& error)
    {
        // Whatever the recognizer still sends once the session was abandoned.
        if (m_isCancelled)
            return;

        if (result) {
            m_latestRecognizedText = result->formattedString;
            if (m_onTranscriptUpdate)
                m_onTranscriptUpdate(m_latestRecognizedText);
            // A final result ends the handling here, so an error sent with it is never reported.
            if (result->isFinal) {
                deliverFinalTranscript();
                return;
            }
        }
        if (!error)
            return;
        // An error once the audio has ended, with text in hand, ends the recognition with that text.
        if (m_hasRequestedFinalTranscript.load() && !m_latestRecognizedText.trimmed().isEmpty()) {
            deliverFinalTranscript();
            return;
        }
        // Otherwise the error is reported, also while the audio is still running or when no text
        // has come yet.
        if (m_onError)
            m_onError(FennetTranscriptionError(*error));
    }

    void deliverFinalTranscript()
    {
        // Both a final result and a late error can lead here; the flag limits the final handler to
        // one call, with the latest text.
        if (m_hasDeliveredFinalTranscript)
            return;
        m_hasDeliveredFinalTranscript = true;
        if (m_onFinalTranscriptReady)
            m_onFinalTranscriptReady(m_latestRecognizedText);
    }

    const std::shared_ptr<LocaleSpeechRecognizer> m_speechRecognizer;
    // Created with the session and handed to the recognition task when recognition starts.
    const std::shared_ptr<SpeechAudioBufferRecognitionRequest> m_recognitionRequest =
        std::make_shared<SpeechAudioBufferRecognitionRequest>();
    const TranscriptHandler m_onTranscriptUpdate;
    const TranscriptHandler m_onFinalTranscriptReady;
    const ErrorHandler m_onError;

    // Written on the main thread, read on the audio thread.
    std::atomic<bool> m_hasRequestedFinalTranscript{false};

    // Main thread only.
    std::unique_ptr<SpeechRecognitionTask> m_recognitionTask;
    QString m_latestRecognizedText;
    bool m_hasDeliveredFinalTranscript = false;
    bool m_isCancelled = false;
};

} // namespace

// The recognizer service is held by reference, so it must outlive the provider.
AppleSpeechTranscriptionProvider::AppleSpeechTranscriptionProvider(SpeechRecognizer& speechRecognizer)
    : m_speechRecognizer(speechRecognizer)
{
}

std::shared_ptr<LocaleSpeechRecognizer>
AppleSpeechTranscriptionProvider::makeBestAvailableSpeechRecognizer(SpeechRecognizer& speechRecognizer)
{
    // QLocale::name() gives forms such as "de_DE"; when the recognizer has none for it, "en-US" is
    // tried, and then the empty identifier.
    for (const QString& localeIdentifier : {QLocale::system().name(), QStringLiteral("en-US")}) {
        if (auto recognizer = speechRecognizer.recognizer(localeIdentifier))
            return recognizer;
    }
    return speechRecognizer.recognizer(QString());
}

QCoro::Task<FennetTranscriptionProvider::SessionResult> AppleSpeechTranscriptionProvider::startStreamingSession(
    QStringList keyterms, TranscriptHandler onTranscriptUpdate, TranscriptHandler onFinalTranscriptReady,
    ErrorHandler onError)
{
    Q_UNUSED(keyterms);
    std::shared_ptr<LocaleSpeechRecognizer> speechRecognizer = makeBestAvailableSpeechRecognizer(m_speechRecognizer);
    // When there is no recognizer at all, the coroutine fails with an error and no session is
    // created.
    if (!speechRecognizer)
        co_return unexpected(FennetTranscriptionError(
            AppleSpeechTranscriptionProviderError{QStringLiteral("dictation is not available on this mac.")}));
    std::shared_ptr<FennetStreamingTranscriptionSession> session = AppleSpeechTranscriptionSession::create(
        std::move(speechRecognizer), std::move(onTranscriptUpdate), std::move(onFinalTranscriptReady),
        std::move(onError));
    // The session is already recognizing when it is returned.
    co_return session;
}
