/*
 * Tests SonnvarTranscriptionProvider against a FakeWorker HTTP server on loopback, reached through
 * QtSocketHttpClient. Each test gets a fresh worker whose base URL is stored under
 * quorlfennet.workerURL, and startSession builds a provider from those defaults, starts a
 * streaming session and waits for the coroutine. Audio goes in from a separate thread as
 * deterministic sine buffers. requestFinalTranscript makes the session upload what it collected as
 * one multipart WAV POST to /transcribe, and the worker's queued reply comes back as update, final
 * or error callbacks. Callbacks records the order of those calls and whether each ran on the main
 * thread, while LogCapture collects what the provider logs.
 */
#include "voice/SonnvarTranscriptionProvider.h"

#include "FakeWorker.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"
#include "platform/linux/QtSocketHttpClient.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <thread>

// Registers Reply as a metatype so it can be a QTest data column in replies_data.
Q_DECLARE_METATYPE(FakeWorker::Reply)

namespace {

// 1024 frames of a 48 kHz stereo sine, the n-th buffer of a recording.
AudioBuffer microphoneBuffer(int n)
{
    // Buffer n continues the phase of buffer n-1 because the sample index is n * 1024 + i, so
    // consecutive buffers form one unbroken 330 Hz tone at amplitude 0.3 on both channels.
    AudioBuffer buffer;
    buffer.sampleRate = 48000;
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<float> samples(1024);
        for (int i = 0; i < 1024; ++i)
            samples[size_t(i)] = float(0.3 * std::sin(2 * std::numbers::pi * 330 * (n * 1024 + i) / 48000.0));
        buffer.channels.push_back(std::move(samples));
    }
    return buffer;
}

// What the session should have collected from buffers first..last-1: the same conversion, done apart.
QList<QByteArray> convertedPieces(int count)
{
    // A fresh converter turns each buffer into bytes on its own; a buffer it rejects adds an empty
    // piece, so entry n of the list belongs to buffer n.
    FennetPCM16AudioConverter converter;
    QList<QByteArray> pieces;
    for (int n = 0; n < count; ++n)
        pieces.append(converter.convertToPCM16Data(microphoneBuffer(n)).value_or(QByteArray()));
    return pieces;
}

// Concatenates the first count pieces; count must not exceed pieces.size(). For example,
// joined(pieces, 40) is the PCM data of buffers 0 to 39.
QByteArray joined(const QList<QByteArray>& pieces, qsizetype count)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < count; ++i)
        bytes += pieces[i];
    return bytes;
}

// Appends buffers first..last-1 on a thread of its own, as the audio input does.
void appendFromAudioThread(FennetStreamingTranscriptionSession& session, int first, int last)
{
    // The join means every append has finished before the caller goes on, yet each append still
    // ran off the main thread.
    std::thread audio([&] {
        for (int n = first; n < last; ++n)
            session.appendAudioBuffer(microphoneBuffer(n));
    });
    audio.join();
}

// Everything the callbacks were given, in order, and on which thread.
struct Callbacks {
    // Every callback appends here as well as to its own list, so events keeps the interleaving,
    // such as "update:word" before "final:word".
    QStringList events;
    QStringList updates;
    QStringList finals;
    QList<FennetTranscriptionError> errors;
    bool allOnMainThread = true;

    FennetTranscriptionProvider::TranscriptHandler update()
    {
        // The handlers capture this, so a Callbacks object must outlive any session that was given
        // its handlers.
        return [this](const QString& text) {
            note();
            updates.append(text);
            events.append("update:" + text);
        };
    }
    FennetTranscriptionProvider::TranscriptHandler final()
    {
        return [this](const QString& text) {
            note();
            finals.append(text);
            events.append("final:" + text);
        };
    }
    FennetTranscriptionProvider::ErrorHandler error()
    {
        return [this](const FennetTranscriptionError& error) {
            note();
            errors.append(error);
            events.append("error:" + error.description());
        };
    }
    int count() const { return int(events.size()); }

private:
    // Once any callback runs off the main thread this stays false for the rest of the test.
    void note() { allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread(); }
};

// The multipart body the worker must get, with the boundary the request's header names.
QByteArray expectedBody(const QByteArray& boundary, const QByteArray& wav)
{
    // Two parts in this order: the model field, then the WAV as voice-input.wav; every line ends
    // in CRLF, and the closing boundary adds a trailing "--".
    return "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
        + "sonnvar-mini-latest\r\n"
        + "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"voice-input.wav\"\r\n"
        + "Content-Type: audio/wav\r\n\r\n"
        + wav + "\r\n"
        + "--" + boundary + "--\r\n";
}

QByteArray boundaryOf(const FakeWorker::Request& request)
{
    // The boundary must be "Boundary-" followed by uppercase hex in 8-4-4-4-12 groups; any other
    // Content-Type yields an empty array, which callers treat as a failure.
    static const QRegularExpression form(
        QStringLiteral("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(request.header("Content-Type")));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

} // namespace

class TestSonnvarTranscriptionProvider : public QObject {
    Q_OBJECT
private slots:
    void init();

    void transcribeURL_data();
    void transcribeURL();
    void isConfigured_data();
    void isConfigured();
    void eachSessionTakesTheEndpointAtItsStart();

    void oneDictationIsOneUpload();
    void theUploadIsAWholePrefixOfTheRecording();
    void replies_data();
    void replies();
    void aStopWithoutAudioSendsNothing_data();
    void aStopWithoutAudioSendsNothing();
    void cancelSilencesTheSession_data();
    void cancelSilencesTheSession();
    void aRunningUploadKeepsItsSession();

private:
    std::shared_ptr<FennetStreamingTranscriptionSession> startSession(Callbacks& callbacks);

    MemoryUserDefaults m_defaults;
    QtSocketHttpClient m_http;
    std::unique_ptr<FakeWorker> m_worker;
};

void TestSonnvarTranscriptionProvider::init()
{
    // A new worker for each test, so its reply queue, requests and connection counts start empty;
    // removing the stt setting restores the default choice of provider.
    m_worker = std::make_unique<FakeWorker>();
    QVERIFY(m_worker->listen());
    QUrl base = m_worker->endpoint(QString());
    m_defaults.setObject("quorlfennet.workerURL", base.toString());
    m_defaults.removeObject("quorlfennet.stt");
}

std::shared_ptr<FennetStreamingTranscriptionSession> TestSonnvarTranscriptionProvider::startSession(Callbacks& callbacks)
{
    // The provider is local and destroyed on return, so the sessions the tests keep using work
    // without it; QCoro::waitFor runs the event loop until the coroutine ends, and a start that
    // yields no session becomes nullptr.
    SonnvarTranscriptionProvider provider(m_defaults, m_http);
    auto start = [&]() -> QCoro::Task<std::shared_ptr<FennetStreamingTranscriptionSession>> {
        const QStringList keyterms{QStringLiteral("Quorl")};
        auto session = co_await provider.startStreamingSession(keyterms, callbacks.update(), callbacks.final(),
                                                               callbacks.error());
        co_return session ? session.value() : nullptr;
    };
    return QCoro::waitFor(start());
}

void TestSonnvarTranscriptionProvider::transcribeURL_data()
{
    QTest::addColumn<QVariant>("setting"); // invalid: absent
    QTest::addColumn<QString>("url");

    // Any setting that is missing, empty, not a valid URL or not text falls back to this loopback
    // endpoint.
    const QString loopback = "http://127.0.0.1:8787/transcribe";
    QTest::newRow("absent") << QVariant() << loopback;
    QTest::newRow("empty") << QVariant("") << loopback;
    QTest::newRow("not a URL") << QVariant("http://exa mple/") << loopback;
    QTest::newRow("not text") << QVariant(true) << loopback;
    QTest::newRow("host and port") << QVariant("http://10.0.0.7:9000") << "http://10.0.0.7:9000/transcribe";
    QTest::newRow("with a path") << QVariant("http://10.0.0.7:9000/api/v1")
                                 << "http://10.0.0.7:9000/api/v1/transcribe";
    QTest::newRow("with a trailing slash") << QVariant("https://worker.local/api/")
                                           << "https://worker.local/api/transcribe";
}

void TestSonnvarTranscriptionProvider::transcribeURL()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, url);

    MemoryUserDefaults defaults;
    if (setting.isValid())
        defaults.setObject("quorlfennet.workerURL", setting);
    QCOMPARE(SonnvarTranscriptionProvider::transcribeURL(defaults).toString(), url);
}

void TestSonnvarTranscriptionProvider::isConfigured_data()
{
    QTest::addColumn<QVariant>("setting"); // invalid: absent
    QTest::addColumn<bool>("configured");

    // Only the exact lowercase "apple" turns the provider off; other case, surrounding spaces or
    // no setting at all still count as configured.
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("empty") << QVariant("") << true;
    QTest::newRow("Apple") << QVariant("Apple") << true;
    QTest::newRow("APPLE") << QVariant("APPLE") << true;
    QTest::newRow("space before") << QVariant(" apple") << true;
    QTest::newRow("space after") << QVariant("apple ") << true;
    QTest::newRow("sonnvar") << QVariant("sonnvar") << true;
    QTest::newRow("apple") << QVariant("apple") << false;
}

void TestSonnvarTranscriptionProvider::isConfigured()
{
    QFETCH(QVariant, setting);
    QFETCH(bool, configured);

    MemoryUserDefaults defaults;
    SonnvarTranscriptionProvider provider(defaults, m_http);
    QVERIFY(provider.isConfigured());
    if (setting.isValid())
        defaults.setObject("quorlfennet.stt", setting);
    // Read at each use: the same provider answers for the new value.
    QCOMPARE(provider.isConfigured(), configured);
    QCOMPARE(provider.displayName(), QStringLiteral("Sonnvar"));
    QVERIFY(!provider.requiresSpeechRecognitionPermission());
}

void TestSonnvarTranscriptionProvider::eachSessionTakesTheEndpointAtItsStart()
{
    Callbacks callbacks;
    const auto first = startSession(callbacks);
    // The first session was created before this change, so it keeps the fake worker's endpoint
    // while the second gets the new one.
    m_defaults.setObject("quorlfennet.workerURL", "http://10.0.0.7:9000/api");
    const auto second = startSession(callbacks);

    QCOMPARE(std::dynamic_pointer_cast<SonnvarTranscriptionSession>(first)->transcribeURL(),
             m_worker->endpoint("/transcribe"));
    QCOMPARE(std::dynamic_pointer_cast<SonnvarTranscriptionSession>(second)->transcribeURL(),
             QUrl("http://10.0.0.7:9000/api/transcribe"));
    QCOMPARE(first->finalTranscriptFallbackDelaySeconds(), 8.0);
}

void TestSonnvarTranscriptionProvider::oneDictationIsOneUpload()
{
    LogCapture log;
    // Two replies are queued, but this dictation may use only the first; the second is left for
    // the next session further down.
    m_worker->enqueue(FakeWorker::Reply::transcription("  open my notes \n"));
    m_worker->enqueue(FakeWorker::Reply::transcription("a second upload"));
    Callbacks callbacks;
    const auto session = startSession(callbacks);
    QVERIFY(session);

    appendFromAudioThread(*session, 0, 40);
    // The repeated request must not start another upload.
    session->requestFinalTranscript();
    session->requestFinalTranscript();
    // The audio input runs on a little after the stop; none of it goes up.
    appendFromAudioThread(*session, 40, 60);

    QTRY_COMPARE(callbacks.count(), 2);
    // Surrounding white space is trimmed, so "  open my notes \n" arrives as "open my notes",
    // first as an update, then as the final.
    QCOMPARE(callbacks.events, (QStringList{"update:open my notes", "final:open my notes"}));
    QVERIFY(callbacks.allOnMainThread);
    // Waiting a little longer shows that no late callback and no second connection appear.
    QTest::qWait(100);
    QCOMPARE(callbacks.count(), 2);
    QCOMPARE(m_worker->connectionCount(), 1);
    QVERIFY(log.lines.isEmpty());

    const FakeWorker::Request& request = m_worker->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/transcribe"));
    const QByteArray boundary = boundaryOf(request);
    QVERIFY2(!boundary.isEmpty(), request.header("Content-Type").constData());
    // The expected upload is the 40 buffers appended before the stop, converted and wrapped in a
    // WAV built with 16000, 1 and 16, and holds none of buffers 40 to 59.
    const QByteArray wav = FennetWAVFileBuilder::buildWAVData(joined(convertedPieces(40), 40), 16000, 1, 16);
    // Comparing sizes first gives a readable difference before the byte-for-byte check.
    QCOMPARE(request.body.size(), expectedBody(boundary, wav).size());
    QVERIFY(request.body == expectedBody(boundary, wav));

    // A fresh boundary for the next dictation, which is over only when its final has arrived: its
    // callbacks point at this test's stack.
    Callbacks nextCallbacks;
    const auto next = startSession(nextCallbacks);
    next->appendAudioBuffer(microphoneBuffer(0));
    next->appendAudioBuffer(microphoneBuffer(1));
    next->requestFinalTranscript();
    QTRY_COMPARE(nextCallbacks.finals, QStringList{QStringLiteral("a second upload")});
    QCOMPARE(m_worker->requests().size(), 2);
    QVERIFY(!boundaryOf(m_worker->requests().at(1)).isEmpty());
    // Each session uses a boundary of its own.
    QVERIFY(boundaryOf(m_worker->requests().at(1)) != boundary);
    // The first session's callbacks got nothing from the second upload.
    QCOMPARE(callbacks.count(), 2);
}

void TestSonnvarTranscriptionProvider::theUploadIsAWholePrefixOfTheRecording()
{
    // The stop lands somewhere while the audio thread is still appending.
    const int buffers = 200;
    const QList<QByteArray> pieces = convertedPieces(buffers);
    // Five rounds, stopping once at least 20, 40, 60, 80 or 100 buffers are in, so the stop lands
    // at a different point of the recording each time.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_worker->enqueue(FakeWorker::Reply::transcription("ok"));
        Callbacks callbacks;
        const auto session = startSession(callbacks);
        std::atomic<int> appended = 0;
        std::thread audio([&] {
            for (int n = 0; n < buffers; ++n) {
                session->appendAudioBuffer(microphoneBuffer(n));
                // Set only after the append returns, so the main thread's wait below counts
                // finished appends only.
                appended = n + 1;
            }
        });
        while (appended < 20 * (attempt + 1))
            std::this_thread::yield();
        session->requestFinalTranscript();
        audio.join();

        QTRY_COMPARE(callbacks.finals, QStringList{"ok"});
        const QByteArray& body = m_worker->requests().last().body;
        // The WAV starts after the multipart headers, so RIFF sits past offset 0; in the 44-byte
        // header the data chunk's length is the little-endian 32-bit value at offset 40, and the
        // samples begin at 44.
        const qsizetype wavStart = body.indexOf("RIFF");
        QVERIFY(wavStart > 0);
        const qsizetype dataSize = qFromLittleEndian<quint32>(body.constData() + wavStart + 40);
        const QByteArray uploaded = body.mid(wavStart + 44, dataSize);
        bool matchesWholeBuffers = false;
        // The upload must equal a whole number of buffers, from the round's threshold up to all
        // 200, never part of one; stopping after 43 finished appends may yield 43 or more pieces,
        // but nothing in between.
        for (qsizetype count = 20 * (attempt + 1); count <= buffers && !matchesWholeBuffers; ++count)
            matchesWholeBuffers = uploaded == joined(pieces, count);
        QVERIFY2(matchesWholeBuffers, qPrintable(QStringLiteral("%1 bytes uploaded").arg(uploaded.size())));
    }
}

void TestSonnvarTranscriptionProvider::replies_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("transferError"); // -1: the error is the endpoint's own, or there is none

    const int none = -1;
    // Enqueued only by the closed-without-answer row; the refused row enqueues nothing because the
    // worker stops listening.
    const FakeWorker::Reply unused = FakeWorker::Reply::closeWithoutAnswer();
    QTest::newRow("a word in white space") << FakeWorker::Reply::transcription(" word \n") << false
                                           << QStringList{"update:word", "final:word"} << none;
    // An empty or white-space-only text gives just an empty final with no update.
    QTest::newRow("empty text") << FakeWorker::Reply::transcription("") << false << QStringList{"final:"} << none;
    QTest::newRow("only white space") << FakeWorker::Reply::transcription(" \n\t") << false << QStringList{"final:"}
                                      << none;
    // Any 2xx status with a string text field is a transcript, and other keys are ignored.
    QTest::newRow("another 2xx status")
        << FakeWorker::Reply::withBody(201, R"({"text":"made","extra":1})") << false
        << QStringList{"update:made", "final:made"} << none;

    // Each reply lacking a string "text" field in a JSON object ends in this one error, including
    // a 204 with no body.
    const QString noText = "error:Worker /transcribe returned no transcript text.";
    QTest::newRow("not JSON") << FakeWorker::Reply::withBody(200, "word") << false << QStringList{noText} << none;
    QTest::newRow("no text key") << FakeWorker::Reply::withBody(200, R"({"transcript":"word"})") << false
                                 << QStringList{noText} << none;
    QTest::newRow("text not a string") << FakeWorker::Reply::withBody(200, R"({"text":7})") << false
                                       << QStringList{noText} << none;
    QTest::newRow("a JSON array") << FakeWorker::Reply::withBody(200, R"(["text"])") << false << QStringList{noText}
                                  << none;
    QTest::newRow("no body") << FakeWorker::Reply::withBody(204, "") << false << QStringList{noText} << none;

    // A failing status quotes the body unchanged, line breaks included; a body that is not UTF-8
    // is reported as "Unknown error".
    QTest::newRow("server error") << FakeWorker::Reply::withBody(500, "boom") << false
                                  << QStringList{"error:Worker /transcribe failed (500): boom"} << none;
    QTest::newRow("server error, body as sent")
        << FakeWorker::Reply::withBody(503, "busy\r\ntry later\n") << false
        << QStringList{"error:Worker /transcribe failed (503): busy\r\ntry later\n"} << none;
    QTest::newRow("server error, body not UTF-8") << FakeWorker::Reply::withBody(400, "\xff\xfe\x01") << false
                                                  << QStringList{"error:Worker /transcribe failed (400): Unknown error"}
                                                  << none;
    QTest::newRow("not HTTP") << FakeWorker::Reply::notHttp("hello") << false
                              << QStringList{"error:The worker /transcribe returned an invalid response."} << none;

    // Transfer failures come through as UrlError with the code in the last column: a refused
    // connection, a close before any answer, and a reply cut off in its body.
    QTest::newRow("refused") << unused << true << QStringList{"error:Could not connect to the server."}
                             << int(UrlErrorCode::cannotConnectToHost);
    QTest::newRow("closed without answer") << unused << false << QStringList{"error:The network connection was lost."}
                                           << int(UrlErrorCode::networkConnectionLost);
    QTest::newRow("dropped mid-reply") << std::move(FakeWorker::Reply::http(200, "application/json").raw("{\"te").drop())
                                       << false << QStringList{"error:The network connection was lost."}
                                       << int(UrlErrorCode::networkConnectionLost);
}

void TestSonnvarTranscriptionProvider::replies()
{
    QFETCH(FakeWorker::Reply, reply);
    QFETCH(bool, refuse);
    QFETCH(QStringList, events);
    QFETCH(int, transferError);

    LogCapture log;
    // With refuse set the worker stops listening, so the connection count below must be 0.
    if (refuse)
        m_worker->stopListening();
    else
        m_worker->enqueue(reply);
    Callbacks callbacks;
    const auto session = startSession(callbacks);
    appendFromAudioThread(*session, 0, 16); // 16 × 1024 frames at 48 kHz: about a third of a second
    session->requestFinalTranscript();

    QTRY_COMPARE(callbacks.count(), int(events.size()));
    QCOMPARE(callbacks.events, events);
    QVERIFY(callbacks.allOnMainThread);
    QCOMPARE(m_worker->connectionCount(), refuse ? 0 : 1);

    // A success leaves the log empty; a failure is logged once.
    const bool failed = events.first().startsWith("error:");
    if (!failed) {
        QVERIFY(log.lines.isEmpty());
        return;
    }
    const FennetTranscriptionError& error = callbacks.errors.first();
    // -1 marks errors the provider builds from the worker's answer; otherwise the error must be a
    // UrlError carrying that code.
    if (transferError == -1) {
        QVERIFY(error.as<SonnvarTranscriptionProviderError>());
    } else {
        QVERIFY(error.as<UrlError>());
        QCOMPARE(int(error.as<UrlError>()->code), transferError);
    }
    // The size is the WAV file's: its 44 header bytes and the samples.
    const qsizetype wavSize = 44 + joined(convertedPieces(16), 16).size();
    // The log line carries the same description the error callback received.
    QCOMPARE(log.lines, QStringList{"[Sonnvar] ❌ /transcribe failed (audio size: " + QString::number(wavSize)
                                    + " bytes): " + error.description()});
}

void TestSonnvarTranscriptionProvider::aStopWithoutAudioSendsNothing_data()
{
    QTest::addColumn<bool>("withUnusableBuffers");
    QTest::newRow("no buffers") << false;
    QTest::newRow("only buffers that cannot be converted") << true;
}

void TestSonnvarTranscriptionProvider::aStopWithoutAudioSendsNothing()
{
    QFETCH(bool, withUnusableBuffers);

    Callbacks callbacks;
    const auto session = startSession(callbacks);
    if (withUnusableBuffers) {
        // A sample rate of 0 and a buffer with no channels both fail conversion, so nothing usable
        // is collected.
        AudioBuffer unusable = microphoneBuffer(0);
        unusable.sampleRate = 0;
        session->appendAudioBuffer(unusable);
        session->appendAudioBuffer(AudioBuffer{48000, {}});
    }
    session->requestFinalTranscript();
    session->requestFinalTranscript();
    // With nothing to send, the session answers with an empty final and opens no connection, and
    // the second stop adds nothing.
    QTRY_COMPARE(callbacks.events, QStringList{"final:"});
    QTest::qWait(50);
    QCOMPARE(callbacks.count(), 1);
    QCOMPARE(m_worker->connectionCount(), 0);
}

void TestSonnvarTranscriptionProvider::cancelSilencesTheSession_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the stop") << "before the stop";
    QTest::newRow("right after the stop") << "right after the stop";
    QTest::newRow("during the upload") << "during the upload";
    QTest::newRow("with no audio") << "with no audio";
}

void TestSonnvarTranscriptionProvider::cancelSilencesTheSession()
{
    QFETCH(QString, when);

    LogCapture log;
    // The reply stalls, so an upload that starts never finishes unless it is cancelled.
    m_worker->enqueue(FakeWorker::Reply::http(200, "application/json").stall());
    Callbacks callbacks;
    const auto session = startSession(callbacks);
    if (when != "with no audio")
        appendFromAudioThread(*session, 0, 8);

    // Each row places cancel at a different point; only "during the upload" lets the request reach
    // the worker first.
    if (when == "before the stop") {
        session->cancel();
        session->requestFinalTranscript();
    } else if (when == "right after the stop" || when == "with no audio") {
        session->requestFinalTranscript();
        session->cancel();
    } else {
        session->requestFinalTranscript();
        QTRY_COMPARE(m_worker->requests().size(), 1);
        session->cancel();
        // The transfer is abandoned, not left to time out.
        QTRY_COMPARE(m_worker->openConnectionCount(), 0);
    }
    // A second cancel and a buffer appended after cancelling must both be ignored.
    session->cancel();
    session->appendAudioBuffer(microphoneBuffer(9));

    QTest::qWait(150);
    // A cancelled session calls no callback and logs nothing, whatever point it was cancelled at.
    QCOMPARE(callbacks.events, QStringList{});
    QVERIFY(log.lines.isEmpty());
    QCOMPARE(m_worker->requests().size(), when == "during the upload" ? 1 : 0);
}

void TestSonnvarTranscriptionProvider::aRunningUploadKeepsItsSession()
{
    m_worker->enqueue(FakeWorker::Reply::http(200, "application/json").raw(R"({"text":"still here"})", 100));
    Callbacks callbacks;
    auto session = startSession(callbacks);
    appendFromAudioThread(*session, 0, 4);
    session->requestFinalTranscript();
    // The test drops its session right after the stop, yet both callbacks must still arrive, so
    // the running upload keeps the session alive.
    session.reset();
    QTRY_COMPARE(callbacks.events, (QStringList{"update:still here", "final:still here"}));
}

// Runs under a QCoreApplication; the main-thread check in Callbacks compares against that
// application's thread.
QTEST_GUILESS_MAIN(TestSonnvarTranscriptionProvider)
#include "tst_SonnvarTranscriptionProvider.moc"
