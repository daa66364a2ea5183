#pragma once

#include "platform/SpeechRecognizer.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// A speech recognizer that recognizes nothing by itself: the test sends the results of each
// recognition, and reads what reached its request.
class FakeSpeechRecognizer : public SpeechRecognizer {
public:
    // One started recognition task. It outlives its task, so a test can still send a late result.
    struct Recognition {
        QString localeIdentifier;
        SpeechRecognitionRequestOptions options;
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request;
        LocaleSpeechRecognizer::ResultHandler resultHandler;
        std::atomic<int> bufferCount{0};
        std::atomic<int> endAudioCount{0};
        int cancelCount = 0;

        // Calls the result handler now, on the calling thread, even after a cancel (as a result
        // already on its way would).
        void send(std::optional<SpeechRecognitionResult> result, std::optional<SpeechRecognitionError> error = {})
        {
            const auto handler = resultHandler;
            if (handler)
                handler(result, error);
        }
        void partial(const QString& text) { send(SpeechRecognitionResult{text, false}); }
        void final(const QString& text) { send(SpeechRecognitionResult{text, true}); }
        void fail(const QString& message) { send(std::nullopt, SpeechRecognitionError{message}); }
    };

    SpeechRecognizerAuthorization status = SpeechRecognizerAuthorization::notDetermined;
    // What requestAuthorization() turns a status that is not determined into.
    SpeechRecognizerAuthorization answerToRequest = SpeechRecognizerAuthorization::authorized;
    int authorizationRequestCount = 0;

    // The locales recognizer() answers for; an empty entry stands for the system default.
    QStringList availableLocales{QStringLiteral("en-US")};
    QStringList askedLocales;
    bool supportsOnDevice = true;
    std::vector<std::shared_ptr<Recognition>> recognitions;

    SpeechRecognizerAuthorization authorizationStatus() override { return status; }

    QCoro::Task<SpeechRecognizerAuthorization> requestAuthorization() override
    {
        ++authorizationRequestCount;
        if (status == SpeechRecognizerAuthorization::notDetermined)
            status = answerToRequest;
        co_return status;
    }

    std::shared_ptr<LocaleSpeechRecognizer> recognizer(const QString& localeIdentifier) override
    {
        askedLocales.append(localeIdentifier);
        if (!availableLocales.contains(localeIdentifier))
            return nullptr;
        return std::make_shared<Locale>(*this, localeIdentifier);
    }

private:
    class Task : public SpeechRecognitionTask {
    public:
        explicit Task(std::shared_ptr<Recognition> recognition) : m_recognition(std::move(recognition)) {}
        void cancel() override
        {
            ++m_recognition->cancelCount;
            m_recognition->request->detachSink();
        }

    private:
        std::shared_ptr<Recognition> m_recognition;
    };

    class Locale : public LocaleSpeechRecognizer {
    public:
        Locale(FakeSpeechRecognizer& owner, QString identifier) : m_owner(owner), m_identifier(std::move(identifier)) {}
        QString localeIdentifier() const override { return m_identifier; }
        bool supportsOnDeviceRecognition() const override { return m_owner.supportsOnDevice; }
        std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                               ResultHandler resultHandler) override
        {
            auto recognition = std::make_shared<Recognition>();
            recognition->localeIdentifier = m_identifier;
            recognition->options = request->options;
            recognition->request = request;
            recognition->resultHandler = std::move(resultHandler);
            Recognition* counts = recognition.get();
            request->attachSink([counts](const AudioBuffer&) { ++counts->bufferCount; },
                                [counts] { ++counts->endAudioCount; });
            m_owner.recognitions.push_back(recognition);
            return std::make_unique<Task>(recognition);
        }

    private:
        FakeSpeechRecognizer& m_owner;
        QString m_identifier;
    };
};
