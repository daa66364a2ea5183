#pragma once

#include "platform/AudioBuffer.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Whether the process may use speech recognition.
enum class SpeechRecognizerAuthorization { notDetermined, denied, restricted, authorized };

enum class SpeechRecognitionTaskHint { unspecified, dictation };

// How a recognition should run; set before its task starts.
struct SpeechRecognitionRequestOptions {
    bool shouldReportPartialResults = true;
    SpeechRecognitionTaskHint taskHint = SpeechRecognitionTaskHint::unspecified;
    bool addsPunctuation = false;
    bool requiresOnDeviceRecognition = false;
};

// The audio of one recognition. Any thread may append (the audio thread included): append()
// never waits for the recognition, only for a short lock. The recognizer takes the buffers
// through the sink it attaches when its task starts; buffers appended before that are handed
// over then.
class SpeechAudioBufferRecognitionRequest {
public:
    using BufferSink = std::function<void(const AudioBuffer&)>;
    using EndSink = std::function<void()>;

    SpeechRecognitionRequestOptions options;

    void append(const AudioBuffer& buffer)
    {
        std::lock_guard lock(m_mutex);
        if (m_audioEnded)
            return;
        if (m_onBuffer)
            m_onBuffer(buffer);
        else
            m_pending.push_back(buffer);
    }

    // No more audio: later buffers are dropped.
    void endAudio()
    {
        std::lock_guard lock(m_mutex);
        if (m_audioEnded)
            return;
        m_audioEnded = true;
        if (m_onEnd)
            m_onEnd();
    }

    // For recognizers. The sinks run on the appending thread, under the request's lock, so they
    // must return quickly.
    void attachSink(BufferSink onBuffer, EndSink onEnd)
    {
        std::lock_guard lock(m_mutex);
        m_onBuffer = std::move(onBuffer);
        m_onEnd = std::move(onEnd);
        for (const auto& buffer : m_pending)
            m_onBuffer(buffer);
        m_pending.clear();
        if (m_audioEnded)
            m_onEnd();
    }
    // Detaches the sinks (a cancelled task); they are not called after this returns.
    void detachSink()
    {
        std::lock_guard lock(m_mutex);
        m_onBuffer = nullptr;
        m_onEnd = nullptr;
    }

private:
    std::mutex m_mutex;
    BufferSink m_onBuffer;
    EndSink m_onEnd;
    std::vector<AudioBuffer> m_pending;
    bool m_audioEnded = false;
};

// One recognized transcript: the whole text so far, and whether the recognition has finished.
struct SpeechRecognitionResult {
    QString formattedString;
    bool isFinal = false;
};

struct SpeechRecognitionError {
    QString message;
    QString description() const { return message; }
};

// A running recognition.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Stops the recognition; the result handler is not called after this returns. Main thread.
    virtual void cancel() = 0;
};

// A recognizer for one language.
class LocaleSpeechRecognizer {
public:
    // Called on the main thread with a result, an error, or both (an error that ends the
    // recognition after its last result).
    using ResultHandler = std::function<void(const std::optional<SpeechRecognitionResult>& result,
                                             const std::optional<SpeechRecognitionError>& error)>;

    virtual ~LocaleSpeechRecognizer() = default;
    virtual QString localeIdentifier() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Starts recognizing the request's audio at once. Main thread. Destroying the task cancels it.
    virtual std::unique_ptr<SpeechRecognitionTask>
    recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, ResultHandler resultHandler) = 0;
};

// The system's speech recognition: its authorization and its recognizers. Main thread.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Asks without any prompt.
    virtual SpeechRecognizerAuthorization authorizationStatus() = 0;
    // Asks and, when not yet determined, has the system ask the user where it can.
    virtual QCoro::Task<SpeechRecognizerAuthorization> requestAuthorization() = 0;

    // The recognizer for a locale such as "en-US" ('-' or '_'), or for the system's default
    // locale when the identifier is empty; none when there is no recognizer for it.
    virtual std::shared_ptr<LocaleSpeechRecognizer> recognizer(const QString& localeIdentifier) = 0;
};
