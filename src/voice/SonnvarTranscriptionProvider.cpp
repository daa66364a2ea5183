/*
 * Sends the audio of one dictation to the worker as a single upload after it ends, rather than
 * streaming it. The audio thread converts each buffer to PCM16 and appends it through the state
 * queue. requestFinalTranscript snapshots that buffer once and schedules transcribeBufferedAudio
 * on the event loop, which wraps the data as WAV, posts it as multipart form data and hands the
 * trimmed "text" field to the callbacks. cancel stops both the appending and the upload's
 * callbacks.
 */
#include "SonnvarTranscriptionProvider.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

namespace {

const QString workerURLKey = QStringLiteral("quorlfennet.workerURL");
const QString speechToTextKey = QStringLiteral("quorlfennet.stt");

QUrl defaultWorkerBaseURL()
{
    return QUrl(QStringLiteral("http://127.0.0.1:8787"));
}

SonnvarTranscriptionProviderError failure(QString message)
{
    return {std::move(message)};
}

// A form field without a content type of its own.
void appendMultipartFormField(QByteArray& body, const QByteArray& name, const QByteArray& value,
                              const QByteArray& boundary)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
}

// The model field comes first, then the file part carrying the WAV bytes, then the closing
// delimiter with its two trailing dashes.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& wavData)
{
    QByteArray body;
    appendMultipartFormField(body, "model", "sonnvar-mini-latest", boundary);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"voice-input.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += wavData;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace

SonnvarTranscriptionProvider::SonnvarTranscriptionProvider(UserDefaults& defaults, HttpClient& http)
    : m_defaults(defaults), m_http(http)
{
}

QUrl SonnvarTranscriptionProvider::transcribeURL(UserDefaults& defaults)
{
    QUrl base;
    // A missing setting, or one that does not parse in strict mode, falls back to the built-in
    // worker base.
    if (const std::optional<QString> setting = defaults.stringValue(workerURLKey))
        base = QUrl(*setting, QUrl::StrictMode);
    if (!base.isValid())
        base = defaultWorkerBaseURL();

    // The path gains a slash before "transcribe", so a base path of "/api" becomes
    // "/api/transcribe", and "/api/" gives the same result.
    QString path = base.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    base.setPath(path + QStringLiteral("transcribe"));
    return base;
}

bool SonnvarTranscriptionProvider::isConfigured() const
{
    // A missing setting also compares unequal, so every value except exactly "apple" selects this
    // provider.
    return m_defaults.stringValue(speechToTextKey) != QStringLiteral("apple");
}

QCoro::Task<FennetTranscriptionProvider::SessionResult> SonnvarTranscriptionProvider::startStreamingSession(
    QStringList keyterms, TranscriptHandler onTranscriptUpdate, TranscriptHandler onFinalTranscriptReady,
    ErrorHandler onError)
{
    Q_UNUSED(keyterms);
    std::shared_ptr<FennetStreamingTranscriptionSession> session = SonnvarTranscriptionSession::create(
        m_http, transcribeURL(m_defaults), std::move(onTranscriptUpdate), std::move(onFinalTranscriptReady),
        std::move(onError));
    co_return session;
}

std::shared_ptr<SonnvarTranscriptionSession> SonnvarTranscriptionSession::create(
    HttpClient& http, QUrl transcribeURL, TranscriptHandler onTranscriptUpdate,
    TranscriptHandler onFinalTranscriptReady, ErrorHandler onError)
{
    return std::shared_ptr<SonnvarTranscriptionSession>(
        new SonnvarTranscriptionSession(http, std::move(transcribeURL), std::move(onTranscriptUpdate),
                                        std::move(onFinalTranscriptReady), std::move(onError)));
}

SonnvarTranscriptionSession::SonnvarTranscriptionSession(HttpClient& http, QUrl transcribeURL,
                                                         TranscriptHandler onTranscriptUpdate,
                                                         TranscriptHandler onFinalTranscriptReady,
                                                         ErrorHandler onError)
    : m_http(http),
      m_transcribeURL(std::move(transcribeURL)),
      m_onTranscriptUpdate(std::move(onTranscriptUpdate)),
      m_onFinalTranscriptReady(std::move(onFinalTranscriptReady)),
      m_onError(std::move(onError))
{
}

// No upload can be running here: it holds the session until it ends.
SonnvarTranscriptionSession::~SonnvarTranscriptionSession() = default;

void SonnvarTranscriptionSession::appendAudioBuffer(const AudioBuffer& buffer)
{
    // Conversion runs on the audio thread, outside the queue. A buffer that yields no data is
    // dropped before anything is queued.
    std::optional<QByteArray> pcm = m_audioPCM16Converter.convertToPCM16Data(buffer);
    if (!pcm || pcm->isEmpty())
        return;
    m_stateQueue.async([this, pcm = std::move(*pcm)] {
        // The flags are read on the state queue, where requestFinalTranscript and cancel set them,
        // so audio queued after either is discarded.
        if (m_hasRequestedFinalTranscript || m_isCancelled)
            return;
        m_bufferedPCM16AudioData.append(pcm);
    });
}

void SonnvarTranscriptionSession::requestFinalTranscript()
{
    // The queue only ever runs short appends, so waiting for it here is brief.
    std::optional<QByteArray> pcm;
    // Marking the request and copying the buffered audio happen in one step on the queue. A
    // repeated call, or one after cancel, leaves pcm unset and schedules nothing.
    m_stateQueue.sync([&] {
        if (m_hasRequestedFinalTranscript || m_isCancelled)
            return;
        m_hasRequestedFinalTranscript = true;
        pcm = m_bufferedPCM16AudioData;
    });
    if (!pcm)
        return;
    // The upload starts from the event loop, not inside this call, and holds the session until it
    // ends. The session is thereby never released on its own queue.
    QTimer::singleShot(0, [self = shared_from_this(), pcm = std::move(*pcm)] {
        // The keepAlive copy of self goes into the coroutine, so the session outlives this lambda
        // while the upload awaits.
        self->transcribeBufferedAudio(self, pcm);
    });
}

void SonnvarTranscriptionSession::cancel()
{
    // The queued part stops appends and frees the audio. The upload flag is set directly on the
    // main thread, where transcribeBufferedAudio checks it before and after its await.
    m_stateQueue.async([this] {
        m_isCancelled = true;
        m_bufferedPCM16AudioData.clear();
    });
    m_isUploadCancelled = true;
    // Cancels an upload in flight through the pointer that requestTranscription holds only while
    // it waits on the stream.
    if (m_uploadStream)
        m_uploadStream->cancel();
}

void SonnvarTranscriptionSession::deliverFinalTranscript(const QString& text)
{
    // Keeps onFinalTranscriptReady to at most one call.
    if (m_hasDeliveredFinalTranscript)
        return;
    m_hasDeliveredFinalTranscript = true;
    if (m_onFinalTranscriptReady)
        m_onFinalTranscriptReady(text);
}

QCoro::Task<> SonnvarTranscriptionSession::transcribeBufferedAudio(
    std::shared_ptr<SonnvarTranscriptionSession> keepAlive, QByteArray pcm)
{
    Q_UNUSED(keepAlive);
    // A cancel between scheduling and this run means no upload and no callback.
    if (m_isUploadCancelled)
        co_return;
    // With no audio recorded, the final transcript is empty and no request is made.
    if (pcm.isEmpty()) {
        deliverFinalTranscript(QString());
        co_return;
    }

    const QByteArray wavData = FennetWAVFileBuilder::buildWAVData(pcm, 16000, 1, 16);
    Expected<QString, FennetTranscriptionError> result = co_await requestTranscription(wavData);
    // A cancel during the request suppresses every callback, whether the request succeeded or
    // failed.
    if (m_isUploadCancelled)
        co_return;

    if (!result) {
        Log::line(QStringLiteral("[Sonnvar] ❌ /transcribe failed (audio size: ") + QString::number(wavData.size())
                  + QStringLiteral(" bytes): ") + result.error().description());
        // A failed upload reports only the error; no final transcript follows it.
        if (m_onError)
            m_onError(result.error());
        co_return;
    }
    const QString& text = result.value();
    // An update precedes the final text only when the worker returned something, so an empty
    // result yields just an empty final transcript.
    if (!text.isEmpty() && m_onTranscriptUpdate)
        m_onTranscriptUpdate(text);
    deliverFinalTranscript(text);
}

QCoro::Task<Expected<QString, FennetTranscriptionError>> SonnvarTranscriptionSession::requestTranscription(
    const QByteArray& wavData)
{
    // A fresh boundary, built from a random UUID, is made for each request and used in both the
    // header and the body.
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();

    HttpRequest request;
    request.method = "POST";
    request.url = m_transcribeURL;
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = multipartBody(boundary, wavData);
    request.timeoutSeconds = requestTimeoutSeconds;
    request.totalTimeoutSeconds = resourceTimeoutSeconds;

    const std::unique_ptr<HttpResponseStream> stream = m_http.send(request);
    // The raw pointer lets cancel() reach the stream while this coroutine is suspended. Every path
    // after the awaits clears it before the local owner is destroyed.
    m_uploadStream = stream.get();
    const auto head = co_await stream->head();
    if (!head) {
        m_uploadStream = nullptr;
        co_return unexpected(FennetTranscriptionError(head.error()));
    }
    if (!head.value().isHttp) {
        m_uploadStream = nullptr;
        co_return unexpected(FennetTranscriptionError(failure(
            QStringLiteral("The worker /transcribe returned an invalid response."))));
    }
    const auto body = co_await stream->readBody();
    m_uploadStream = nullptr;
    if (!body)
        co_return unexpected(FennetTranscriptionError(body.error()));

    // The status is checked only after the body is read, so the failure message can quote it. For
    // example, a 503 with body "busy" yields "Worker /transcribe failed (503): busy".
    const int status = head.value().statusCode;
    if (status < 200 || status > 299) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(body.value());
        // A body that is not valid UTF-8 is replaced by a fixed text instead of being shown
        // garbled.
        if (decoder.hasError())
            text = QStringLiteral("Unknown error");
        co_return unexpected(FennetTranscriptionError(failure(
            QStringLiteral("Worker /transcribe failed (") + QString::number(status) + QStringLiteral("): ") + text)));
    }

    const QJsonDocument document = QJsonDocument::fromJson(body.value());
    const QJsonValue text = document.object().value(QStringLiteral("text"));
    // This covers a body that is not a JSON object as well as one whose "text" is missing or not a
    // string. object() of a non-object document is empty, so the lookup above finds nothing.
    if (!document.isObject() || !text.isString())
        co_return unexpected(FennetTranscriptionError(failure(
            QStringLiteral("Worker /transcribe returned no transcript text."))));
    // Surrounding whitespace is trimmed, so a reply text of " hi" with a trailing newline reaches
    // the callbacks as "hi".
    co_return text.toString().trimmed();
}
