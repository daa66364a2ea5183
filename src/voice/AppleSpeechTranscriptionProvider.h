#pragma once

#include "FennetTranscriptionProvider.h"

#include <QString>

#include <memory>

class LocaleSpeechRecognizer;
class SpeechRecognizer;

// A failure to start the system recognizer; its description is the message.
struct AppleSpeechTranscriptionProviderError {
    QString message;

    QString description() const { return message; }
};

// The speech-to-text provider on the system's own speech recognizer: it transcribes while the
// user speaks, with partial transcripts as they grow.
class AppleSpeechTranscriptionProvider : public FennetTranscriptionProvider {
public:
    static constexpr double finalTranscriptFallbackDelaySeconds = 1.8;

    // `speechRecognizer` must outlive the provider.
    explicit AppleSpeechTranscriptionProvider(SpeechRecognizer& speechRecognizer);

    QString displayName() const override { return QStringLiteral("Apple Speech"); }
    bool requiresSpeechRecognitionPermission() const override { return true; }
    bool isConfigured() const override { return true; }

    // Fails with AppleSpeechTranscriptionProviderError when there is no recognizer for the user's
    // locale, for US English or for the system's default locale.
    QCoro::Task<SessionResult> startStreamingSession(QStringList keyterms, TranscriptHandler onTranscriptUpdate,
                                                     TranscriptHandler onFinalTranscriptReady,
                                                     ErrorHandler onError) override;

private:
    static std::shared_ptr<LocaleSpeechRecognizer> makeBestAvailableSpeechRecognizer(SpeechRecognizer& speechRecognizer);

    SpeechRecognizer& m_speechRecognizer;
};
