/*
 * These tests drive the Apple Speech transcription provider with a fake recognizer, scripting
 * results, releases and cancels, and check which update, final and error callbacks come out and on
 * which thread. They then run the provider over the PocketSphinx recognizer with recorded read
 * speech. Helpers open sessions synchronously through QCoro::waitFor, push audio from a separate
 * thread as a microphone would, and parse and resample WAV data. The recorded-speech test scores
 * the final transcript with wordOverlap against the text that was read. One row labels the rate
 * wrongly and must fail, which shows the threshold separates understood from not understood.
 */
#include "WordOverlap.h"
#include "voice/AppleSpeechTranscriptionProvider.h"

#include "FakeSpeechRecognizer.h"
#include "platform/linux/PocketSphinxSpeechRecognizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <thread>

namespace {

// Everything the callbacks were given, in order.
struct Callbacks {
    QStringList events;
    // It stays true only while every callback runs on the application's thread; one call from
    // another thread clears it for good.
    bool allOnMainThread = true;

    FennetTranscriptionProvider::TranscriptHandler update()
    {
        return [this](const QString& text) { note("update:" + text); };
    }
    FennetTranscriptionProvider::TranscriptHandler final()
    {
        return [this](const QString& text) { note("final:" + text); };
    }
    FennetTranscriptionProvider::ErrorHandler error()
    {
        return [this](const FennetTranscriptionError& error) { note("error:" + error.description()); };
    }
    // Only final results are kept; the tests filter errors separately.
    QStringList finals() const { return events.filter(QRegularExpression("^final:")); }

private:
    void note(const QString& event)
    {
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        events.append(event);
    }
};

using SessionPointer = std::shared_ptr<FennetStreamingTranscriptionSession>;

FennetTranscriptionProvider::SessionResult startSession(FennetTranscriptionProvider& provider, Callbacks& callbacks)
{
    // waitFor() wants a result it can default-construct.
    const QStringList keyterms{QStringLiteral("Quorl")};
    auto start = [&]() -> QCoro::Task<std::optional<FennetTranscriptionProvider::SessionResult>> {
        co_return co_await provider.startStreamingSession(keyterms, callbacks.update(),
                                                          callbacks.final(), callbacks.error());
    };
    // The lambda always co_returns a value, so the optional is filled once waitFor returns and is
    // unwrapped directly.
    return *QCoro::waitFor(start());
}

// The default of 480 frames at 48 kHz is 10 ms of mono silence.
AudioBuffer silence(int frames = 480)
{
    AudioBuffer buffer;
    buffer.sampleRate = 48000;
    buffer.channels.assign(1, std::vector<float>(size_t(frames), 0.0f));
    return buffer;
}

// The thread is joined before returning, so every buffer has been appended by the time the caller
// checks counts.
void appendFromAudioThread(FennetStreamingTranscriptionSession& session, const std::vector<AudioBuffer>& buffers)
{
    std::thread audio([&] {
        for (const AudioBuffer& buffer : buffers)
            session.appendAudioBuffer(buffer);
    });
    audio.join();
}

// A mono or interleaved 16-bit PCM WAV file as microphone buffers of `framesPerBuffer` frames.
std::vector<AudioBuffer> buffersFromWAV(const QByteArray& wav, int framesPerBuffer)
{
    std::vector<AudioBuffer> buffers;
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    QByteArray data;
    // Chunks are walked from offset 12, past the RIFF header; each chunk has a 4-byte id and a
    // 4-byte little-endian size before its body.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const auto size = qsizetype(qFromLittleEndian<quint32>(wav.constData() + at + 4));
        const qsizetype body = at + 8;
        // In the fmt body the channel count sits at offset 2, the sample rate at 4 and the bits
        // per sample at 14.
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
            sampleRate = int(qFromLittleEndian<quint32>(wav.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
        } else if (id == "data") {
            // espeak-ng writes to a pipe-friendly header whose data size may be unset.
            data = wav.mid(body, size > 0 && body + size <= wav.size() ? size : wav.size() - body);
            break;
        }
        // Chunks are padded to an even length, so an odd size skips one more byte: a chunk of size
        // 17 at offset 36 moves the walk to 36 + 8 + 17 + 1 = 62.
        at = body + size + (size & 1);
    }
    // Only 16-bit data with a known channel count and rate is read; anything else, or a file
    // without a fmt chunk, gives no buffers.
    if (channels < 1 || sampleRate <= 0 || bits != 16)
        return buffers;
    // Each frame takes 2 bytes per channel and a trailing partial frame is dropped: 1001 bytes of
    // stereo give 250 frames.
    const qsizetype frames = data.size() / (2 * channels);
    for (qsizetype first = 0; first < frames; first += framesPerBuffer) {
        // The last buffer holds the remainder: 35000 frames in buffers of 16000 give 16000, 16000
        // and 3000.
        const qsizetype count = std::min<qsizetype>(framesPerBuffer, frames - first);
        AudioBuffer buffer;
        buffer.sampleRate = sampleRate;
        buffer.channels.assign(size_t(channels), std::vector<float>(size_t(count)));
        for (qsizetype frame = 0; frame < count; ++frame)
            for (int channel = 0; channel < channels; ++channel) {
                // Samples are interleaved, so frame f of channel c starts at byte 2 × (f ×
                // channels + c); dividing by 32768 maps the 16-bit range into −1 up to just under
                // 1.
                const auto sample = qFromLittleEndian<qint16>(data.constData() + 2 * ((first + frame) * channels + channel));
                buffer.channels[size_t(channel)][size_t(frame)] = float(sample) / 32768.0f;
            }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// Recordings of read speech, and what was read, from Debian's PocketSphinx test data.
const QString kRecordedSpeechFolder = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
// Share of the words read that a transcript must hold, in order, to count as understood: the
// recordings give 0.69 at either rate, and 0.54 when 48 kHz audio is taken for 44.1 kHz.
constexpr double kUnderstoodOverlap = 0.62;

// samples is one mono track at sampleRate, and words is the reference text of every recording,
// concatenated in the same order.
struct RecordedSpeech {
    std::vector<float> samples;
    int sampleRate = 0;
    QStringList words;
};

// Every recording of the folder one after the other (about 25 s of speech), mono.
RecordedSpeech recordedSpeech()
{
    RecordedSpeech speech;
    QFile transcription(kRecordedSpeechFolder + QStringLiteral("/transcription"));
    if (!transcription.open(QIODevice::ReadOnly | QIODevice::Text))
        return speech;
    // "<s> the words read </s> (file id)" per line.
    static const QRegularExpression line(QStringLiteral("^<s>(.*)</s>\\s*\\((\\S+)\\)"));
    // A line that does not match, or whose WAV cannot be opened, empties the whole result, which
    // then fails the word-count check in the test.
    for (const QString& entry : QString::fromUtf8(transcription.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(entry);
        QFile wav(kRecordedSpeechFolder + u'/' + match.captured(2) + QStringLiteral(".wav"));
        if (!match.hasMatch() || !wav.open(QIODevice::ReadOnly))
            return {};
        // Only the first channel is kept, and sampleRate takes each buffer's rate in turn, so the
        // result carries the rate of the last recording read.
        for (const AudioBuffer& buffer : buffersFromWAV(wav.readAll(), 16000)) {
            speech.sampleRate = buffer.sampleRate;
            speech.samples.insert(speech.samples.end(), buffer.channels[0].begin(), buffer.channels[0].end());
        }
        speech.words += match.captured(1).split(u' ', Qt::SkipEmptyParts);
    }
    return speech;
}

// `samples` at `from` Hz taken to `to` Hz, by linear interpolation.
std::vector<float> resampled(const std::vector<float>& samples, int from, int to)
{
    // The length scales by to / from: 16000 samples taken from 16 kHz to 48 kHz give 48000.
    std::vector<float> out(size_t(double(samples.size()) * to / from));
    for (size_t i = 0; i < out.size(); ++i) {
        // Output i sits at input position i × from / to: from 16000 to 48000, i = 1 lies at 1/3
        // and mixes samples 0 and 1 as 2/3 and 1/3.
        const double at = double(i) * from / to;
        // Both indices are clamped to the last sample, so positions past the end repeat it.
        const size_t left = std::min(size_t(at), samples.size() - 1);
        const size_t right = std::min(left + 1, samples.size() - 1);
        const double t = at - double(left);
        out[i] = float(samples[left] * (1 - t) + samples[right] * t);
    }
    return out;
}

// Mono buffers of `framesPerBuffer` frames that say they hold `sampleRate` Hz.
std::vector<AudioBuffer> buffersOf(const std::vector<float>& samples, int sampleRate, int framesPerBuffer)
{
    std::vector<AudioBuffer> buffers;
    for (size_t first = 0; first < samples.size(); first += size_t(framesPerBuffer)) {
        AudioBuffer buffer;
        buffer.sampleRate = sampleRate;
        const auto begin = samples.begin() + qsizetype(first);
        // Samples are sliced without any resampling, so a rate label that differs from the
        // samples' real rate misleads the recognizer.
        buffer.channels.assign(1, std::vector<float>(begin, begin + qsizetype(std::min(samples.size() - first, size_t(framesPerBuffer)))));
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

} // namespace

class TestAppleSpeechTranscriptionProvider : public QObject {
    Q_OBJECT
private slots:
    void describesItself();
    void choosesTheRecognizer_data();
    void choosesTheRecognizer();
    void configuresTheRequest_data();
    void configuresTheRequest();

    void recognitionEvents_data();
    void recognitionEvents();
    void audioGoesToTheRequestUntilTheRelease();
    void cancelStopsTheRecognition();
    void aDroppedSessionIgnoresLateResults();

    void pocketSphinxWithoutItsModel();
    void pocketSphinxTranscribesRecordedSpeech_data();
    void pocketSphinxTranscribesRecordedSpeech();
};

void TestAppleSpeechTranscriptionProvider::describesItself()
{
    FakeSpeechRecognizer speech;
    AppleSpeechTranscriptionProvider provider(speech);
    QCOMPARE(provider.displayName(), "Apple Speech");
    QVERIFY(provider.requiresSpeechRecognitionPermission());
    QVERIFY(provider.isConfigured());

    Callbacks callbacks;
    const auto session = startSession(provider, callbacks);
    QVERIFY(session);
    QCOMPARE(session.value()->finalTranscriptFallbackDelaySeconds(), 1.8);
}

void TestAppleSpeechTranscriptionProvider::choosesTheRecognizer_data()
{
    QTest::addColumn<QStringList>("available"); // "" stands for the system default
    QTest::addColumn<QStringList>("asked");     // "current" stands for the user's locale
    QTest::addColumn<QString>("chosen");        // empty: none, the start fails

    QTest::newRow("the user's locale") << QStringList{"current"} << QStringList{"current"} << "current";
    QTest::newRow("US English next") << QStringList{"en-US"} << QStringList{"current", "en-US"} << "en-US";
    QTest::newRow("the default last") << QStringList{""} << QStringList{"current", "en-US", ""} << "";
    QTest::newRow("none") << QStringList{} << QStringList{"current", "en-US", ""} << QString();
}

void TestAppleSpeechTranscriptionProvider::choosesTheRecognizer()
{
    QFETCH(QStringList, available);
    QFETCH(QStringList, asked);
    QFETCH(QString, chosen);

    // Each "current" placeholder becomes the system locale name, so the rows follow whatever
    // locale the machine runs with.
    const QString current = QLocale::system().name();
    available.replaceInStrings(QRegularExpression("^current$"), current);
    asked.replaceInStrings(QRegularExpression("^current$"), current);
    chosen.replace(QRegularExpression("^current$"), current);

    FakeSpeechRecognizer speech;
    speech.availableLocales = available;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto session = startSession(provider, callbacks);

    // The rows check the order of asking: the user's locale, then en-US, then the system default,
    // stopping at the first available.
    QCOMPARE(speech.askedLocales, asked);
    // With no locale available the start fails with the provider's own error type and opens no
    // recognition.
    if (available.isEmpty()) {
        QVERIFY(!session);
        QCOMPARE(session.error().description(), "dictation is not available on this mac.");
        QVERIFY(session.error().as<AppleSpeechTranscriptionProviderError>());
        QVERIFY(speech.recognitions.empty());
        return;
    }
    QVERIFY(session);
    QCOMPARE(speech.recognitions.size(), size_t(1));
    QCOMPARE(speech.recognitions.front()->localeIdentifier, chosen);
    // Opening a session alone calls no callback.
    QVERIFY(callbacks.events.isEmpty());
}

void TestAppleSpeechTranscriptionProvider::configuresTheRequest_data()
{
    QTest::addColumn<bool>("supportsOnDevice");
    QTest::newRow("on-device recognizer") << true;
    QTest::newRow("server recognizer") << false;
}

void TestAppleSpeechTranscriptionProvider::configuresTheRequest()
{
    QFETCH(bool, supportsOnDevice);
    FakeSpeechRecognizer speech;
    speech.supportsOnDevice = supportsOnDevice;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto session = startSession(provider, callbacks);
    QVERIFY(session);

    const SpeechRecognitionRequestOptions& options = speech.recognitions.front()->options;
    QVERIFY(options.shouldReportPartialResults);
    QCOMPARE(options.taskHint, SpeechRecognitionTaskHint::dictation);
    QVERIFY(options.addsPunctuation);
    // On-device recognition is required exactly when the recognizer supports it.
    QCOMPARE(options.requiresOnDeviceRecognition, supportsOnDevice);
}

// A script of what happens, in order: "partial:<text>", "final:<text>" and "error:<message>" are
// results and errors from the recognizer, "final+error:<text>" a final result that comes with an
// error, "release" the end of the audio, "cancel" the abandoned session.
void TestAppleSpeechTranscriptionProvider::recognitionEvents_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("growing partials")
        << QStringList{"partial:turn", "partial:turn on", "partial:turn on the lights"}
        << QStringList{"update:turn", "update:turn on", "update:turn on the lights"};
    // Every final is preceded by an update with the same text, so a listener to updates also sees
    // the final text.
    QTest::newRow("final after the release")
        << QStringList{"partial:hello", "release", "final:hello world"}
        << QStringList{"update:hello", "update:hello world", "final:hello world"};
    // An empty final still goes out, after an empty update.
    QTest::newRow("an empty final")
        << QStringList{"release", "final:"} << QStringList{"update:", "final:"};
    QTest::newRow("final before the release goes out once")
        << QStringList{"partial:hi", "final:hi there", "release", "final:hi there again"}
        << QStringList{"update:hi", "update:hi there", "final:hi there", "update:hi there again"};
    QTest::newRow("an error with the final result is ignored")
        << QStringList{"release", "final+error:done"} << QStringList{"update:done", "final:done"};
    // After the release, an error with non-blank text pending ends the session with that text as
    // the final, and the error is not reported.
    QTest::newRow("error after the release with text ends with it")
        << QStringList{"partial:open notes", "release", "error:no speech"}
        << QStringList{"update:open notes", "final:open notes"};
    QTest::newRow("untrimmed text goes out")
        << QStringList{"partial: open notes ", "release", "error:no speech"}
        << QStringList{"update: open notes ", "final: open notes "};
    QTest::newRow("error after the release without text")
        << QStringList{"release", "error:no speech"} << QStringList{"error:no speech"};
    // Text of only whitespace counts as none, so the error goes out; non-blank text is passed on
    // untrimmed, as the row above shows.
    QTest::newRow("error after the release with blank text")
        << QStringList{"partial: \n ", "release", "error:no speech"}
        << QStringList{"update: \n ", "error:no speech"};
    // Before the release an error is reported even with text pending, and no final is made from
    // that text.
    QTest::newRow("error while the chord is held, with text")
        << QStringList{"partial:open", "error:audio lost"} << QStringList{"update:open", "error:audio lost"};
    QTest::newRow("error after a final, before the release")
        << QStringList{"final:open", "error:audio lost"} << QStringList{"update:open", "final:open", "error:audio lost"};
    // Once a final and the release have both happened, later errors are dropped.
    QTest::newRow("error after a final and the release")
        << QStringList{"final:open", "release", "error:late"} << QStringList{"update:open", "final:open"};
    QTest::newRow("a second release changes nothing")
        << QStringList{"partial:a", "release", "release", "error:x"} << QStringList{"update:a", "final:a"};
    QTest::newRow("nothing after cancel")
        << QStringList{"partial:a", "cancel", "partial:a b", "final:a b", "error:cancelled"}
        << QStringList{"update:a"};
    QTest::newRow("nothing after cancel following the final")
        << QStringList{"release", "final:done", "cancel", "error:cancelled"}
        << QStringList{"update:done", "final:done"};
}

void TestAppleSpeechTranscriptionProvider::recognitionEvents()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    FakeSpeechRecognizer speech;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto started = startSession(provider, callbacks);
    QVERIFY(started);
    const SessionPointer session = started.value();
    FakeSpeechRecognizer::Recognition& recognition = *speech.recognitions.front();

    for (const QString& step : script) {
        // section(':', 1) takes everything after the first colon, so text containing colons stays
        // whole; "release" and "cancel" give an empty argument.
        const QString argument = step.section(':', 1);
        if (step == "release")
            session->requestFinalTranscript();
        else if (step == "cancel")
            session->cancel();
        else if (step.startsWith("partial:"))
            recognition.partial(argument);
        else if (step.startsWith("final:"))
            recognition.final(argument);
        else if (step.startsWith("final+error:"))
            recognition.send(SpeechRecognitionResult{argument, true}, SpeechRecognitionError{"ended"});
        else if (step.startsWith("error:"))
            recognition.fail(argument);
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(callbacks.events, events);
    // The audio ends at the recognition once if the script releases at all, however many releases
    // it holds.
    QCOMPARE(recognition.endAudioCount.load(), int(script.contains("release")));
}

void TestAppleSpeechTranscriptionProvider::audioGoesToTheRequestUntilTheRelease()
{
    FakeSpeechRecognizer speech;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto started = startSession(provider, callbacks);
    QVERIFY(started);
    const SessionPointer session = started.value();
    const FakeSpeechRecognizer::Recognition& recognition = *speech.recognitions.front();

    // Five buffers appended from another thread all reach the recognition before the release.
    appendFromAudioThread(*session, std::vector<AudioBuffer>(5, silence()));
    QCOMPARE(recognition.bufferCount.load(), 5);
    QCOMPARE(recognition.endAudioCount.load(), 0);

    session->requestFinalTranscript();
    // A second release does not end the audio again.
    session->requestFinalTranscript();
    QCOMPARE(recognition.endAudioCount.load(), 1);
    appendFromAudioThread(*session, std::vector<AudioBuffer>(3, silence()));
    // Buffers after the release are not forwarded, so the count stays at 5.
    QCOMPARE(recognition.bufferCount.load(), 5);
    QVERIFY(callbacks.events.isEmpty());
}

void TestAppleSpeechTranscriptionProvider::cancelStopsTheRecognition()
{
    FakeSpeechRecognizer speech;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto started = startSession(provider, callbacks);
    QVERIFY(started);
    const SessionPointer session = started.value();
    const FakeSpeechRecognizer::Recognition& recognition = *speech.recognitions.front();

    session->cancel();
    // Cancelling twice cancels the recognition once.
    session->cancel();
    QCOMPARE(recognition.cancelCount, 1);
    // The audio thread may still deliver a buffer or two; the recognition no longer takes them.
    appendFromAudioThread(*session, {silence()});
    QCOMPARE(recognition.bufferCount.load(), 0);
}

void TestAppleSpeechTranscriptionProvider::aDroppedSessionIgnoresLateResults()
{
    FakeSpeechRecognizer speech;
    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    auto started = startSession(provider, callbacks);
    QVERIFY(started);
    SessionPointer session = std::move(started.value());
    const std::shared_ptr<FakeSpeechRecognizer::Recognition> recognition = speech.recognitions.front();

    // Dropping the last reference to the session cancels its recognition. The test's own shared
    // pointer keeps the recognition alive, so late results can still be sent.
    session.reset();
    QCOMPARE(recognition->cancelCount, 1);
    recognition->partial("late");
    recognition->final("late");
    recognition->fail("late");
    // Results sent after the session is gone reach no callback.
    QVERIFY(callbacks.events.isEmpty());
}

void TestAppleSpeechTranscriptionProvider::pocketSphinxWithoutItsModel()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // An empty folder holds no model, so the recognizer reports denied authorization and offers no
    // recognizer. The provider then fails with the same error as when no locale is available.
    PocketSphinxSpeechRecognizer speech(empty.path());
    QCOMPARE(speech.authorizationStatus(), SpeechRecognizerAuthorization::denied);
    QCOMPARE(QCoro::waitFor(speech.requestAuthorization()), SpeechRecognizerAuthorization::denied);
    QVERIFY(!speech.recognizer("en-US"));

    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto session = startSession(provider, callbacks);
    QVERIFY(!session);
    QCOMPARE(session.error().description(), "dictation is not available on this mac.");
}

void TestAppleSpeechTranscriptionProvider::pocketSphinxTranscribesRecordedSpeech_data()
{
    QTest::addColumn<int>("microphoneRate");
    QTest::addColumn<int>("labelledRate");
    QTest::addColumn<bool>("understood");
    QTest::newRow("44.1 kHz") << 44100 << 44100 << true;
    QTest::newRow("48 kHz") << 48000 << 48000 << true;
    // The check itself: the same speech under the wrong rate is not understood.
    QTest::newRow("48 kHz labelled 44.1 kHz") << 48000 << 44100 << false;
}

void TestAppleSpeechTranscriptionProvider::pocketSphinxTranscribesRecordedSpeech()
{
    QFETCH(int, microphoneRate);
    QFETCH(int, labelledRate);
    QFETCH(bool, understood);
    PocketSphinxSpeechRecognizer speech;
    // Machines without the model skip this test rather than fail it.
    if (speech.authorizationStatus() != SpeechRecognizerAuthorization::authorized)
        QSKIP("the US English speech model is not installed");
    // The recognizer is found under "en_US", and "de-DE" gets none.
    QVERIFY(speech.recognizer("en_US"));
    QVERIFY(!speech.recognizer("de-DE"));
    QCOMPARE(QCoro::waitFor(speech.requestAuthorization()), SpeechRecognizerAuthorization::authorized);

    const RecordedSpeech recorded = recordedSpeech();
    QVERIFY2(recorded.words.size() > 50, "the recordings of pocketsphinx-testdata are needed (scripts/install-deps)");
    // A tenth of a second per buffer, as a microphone delivers it.
    const std::vector<float> samples = resampled(recorded.samples, recorded.sampleRate, microphoneRate);
    // Each buffer holds labelledRate / 10 frames, 4410 at 44.1 kHz and 4800 at 48 kHz. In the
    // mislabelled row 48 kHz samples are marked 44.1 kHz, so the recognizer hears the speech
    // slowed to about 92 %.
    const std::vector<AudioBuffer> buffers = buffersOf(samples, labelledRate, labelledRate / 10);

    AppleSpeechTranscriptionProvider provider(speech);
    Callbacks callbacks;
    const auto started = startSession(provider, callbacks);
    QVERIFY(started);
    const SessionPointer session = started.value();
    appendFromAudioThread(*session, buffers);
    session->requestFinalTranscript();

    // The wait lasts up to two minutes for a final or an error, as recognition of the joined
    // recordings finishes asynchronously.
    QTRY_VERIFY_WITH_TIMEOUT(!callbacks.finals().isEmpty() || callbacks.events.filter("error:").size() > 0, 120000);
    QCOMPARE(callbacks.events.filter(QRegularExpression("^error:")), QStringList{});
    const QStringList finals = callbacks.finals();
    // There must be exactly one final and no error. Every callback must come on the main thread,
    // though all the audio came from another thread.
    QCOMPARE(finals.size(), 1);
    QVERIFY(callbacks.allOnMainThread);
    const QString text = finals.front().section(':', 1);
    // The last update is the final text.
    QCOMPARE(callbacks.events.at(callbacks.events.size() - 2), "update:" + text);

    // The transcript is lower-cased to compare with the reference words. The expectation flips for
    // the mislabelled row, which must score below kUnderstoodOverlap.
    const double overlap = wordOverlap(recorded.words, text.toLower().split(u' ', Qt::SkipEmptyParts));
    const QByteArray seen = QStringLiteral("%1 of the words in order: %2").arg(overlap, 0, 'f', 2).arg(text).toUtf8();
    QVERIFY2((overlap >= kUnderstoodOverlap) == understood, seen.constData());
    session->cancel();
}

// There is no GUI, but QCoreApplication still supplies the event loop that waitFor,
// QTRY_VERIFY_WITH_TIMEOUT and the callbacks' thread check rely on.
QTEST_GUILESS_MAIN(TestAppleSpeechTranscriptionProvider)
#include "tst_AppleSpeechTranscriptionProvider.moc"
