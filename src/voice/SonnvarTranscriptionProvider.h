#pragma once

#include "FennetAudioConversionSupport.h"
#include "FennetTranscriptionProvider.h"

#include "platform/HttpClient.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class UserDefaults;

// A failure of the worker's transcription endpoint; its description is the message.
struct SonnvarTranscriptionProviderError {
    QString message;

    QString description() const { return message; }
};

// The default speech-to-text provider: each dictation is recorded whole and uploaded once, as a
// WAV file, to the worker's transcription endpoint. No partial transcripts.
class SonnvarTranscriptionProvider : public FennetTranscriptionProvider {
public:
    // `defaults` and `http` must outlive the provider and its sessions.
    SonnvarTranscriptionProvider(UserDefaults& defaults, HttpClient& http);

    // "quorlfennet.workerURL" (http://127.0.0.1:8787 when absent or not a URL) with the path
    // segment "transcribe" appended.
    static QUrl transcribeURL(UserDefaults& defaults);

    QString displayName() const override { return QStringLiteral("Sonnvar"); }
    bool requiresSpeechRecognitionPermission() const override { return false; }
    // False only while "quorlfennet.stt" is exactly "apple".
    bool isConfigured() const override;

    // Never fails. The endpoint is read now, so a changed setting applies from the next dictation.
    QCoro::Task<SessionResult> startStreamingSession(QStringList keyterms, TranscriptHandler onTranscriptUpdate,
                                                     TranscriptHandler onFinalTranscriptReady,
                                                     ErrorHandler onError) override;

private:
    UserDefaults& m_defaults;
    HttpClient& m_http;
};

// One dictation for the worker upload. Buffers are converted on the audio thread and collected
// on a serial queue; the upload and every callback run on the main thread (the thread that
// created the session), the callbacks in the order update, final.
//
// Made only through create(): a running upload keeps the session alive until it ends.
class SonnvarTranscriptionSession : public FennetStreamingTranscriptionSession,
                                    public std::enable_shared_from_this<SonnvarTranscriptionSession> {
public:
    using TranscriptHandler = FennetTranscriptionProvider::TranscriptHandler;
    using ErrorHandler = FennetTranscriptionProvider::ErrorHandler;

    static constexpr double fallbackDelaySeconds = 8.0;
    // The per-request limit: the longest stretch without data.
    static constexpr double requestTimeoutSeconds = 30.0;
    // The limit for the whole upload.
    static constexpr double resourceTimeoutSeconds = 60.0;

    static std::shared_ptr<SonnvarTranscriptionSession> create(HttpClient& http, QUrl transcribeURL,
                                                               TranscriptHandler onTranscriptUpdate,
                                                               TranscriptHandler onFinalTranscriptReady,
                                                               ErrorHandler onError);
    ~SonnvarTranscriptionSession() override;

    double finalTranscriptFallbackDelaySeconds() const override { return fallbackDelaySeconds; }
    const QUrl& transcribeURL() const { return m_transcribeURL; }

    void appendAudioBuffer(const AudioBuffer& buffer) override;
    void requestFinalTranscript() override;
    void cancel() override;

private:
    SonnvarTranscriptionSession(HttpClient& http, QUrl transcribeURL, TranscriptHandler onTranscriptUpdate,
                                TranscriptHandler onFinalTranscriptReady, ErrorHandler onError);

    QCoro::Task<> transcribeBufferedAudio(std::shared_ptr<SonnvarTranscriptionSession> keepAlive, QByteArray pcm);
    QCoro::Task<Expected<QString, FennetTranscriptionError>> requestTranscription(const QByteArray& wavData);
    void deliverFinalTranscript(const QString& text);

    HttpClient& m_http;
    const QUrl m_transcribeURL;
    const TranscriptHandler m_onTranscriptUpdate;
    const TranscriptHandler m_onFinalTranscriptReady;
    const ErrorHandler m_onError;

    // Audio thread only.
    FennetPCM16AudioConverter m_audioPCM16Converter;

    // On m_stateQueue only.
    QByteArray m_bufferedPCM16AudioData;
    bool m_hasRequestedFinalTranscript = false;
    bool m_isCancelled = false;

    // Main thread only.
    bool m_hasDeliveredFinalTranscript = false;
    // Set by cancel(): the upload, whether started yet or not, reports nothing and sends nothing.
    bool m_isUploadCancelled = false;
    HttpResponseStream* m_uploadStream = nullptr;

    // Last, so that it has run what was queued before the state above goes.
    SerialQueue m_stateQueue{QStringLiteral("com.quorlfennet.sonnvar.transcription")};
};
