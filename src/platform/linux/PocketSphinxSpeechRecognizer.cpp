/*
 * Provides on-device US English dictation by loading PocketSphinx at run time and running one
 * shared decoder on a serial queue. The recognizer owns an engine that every locale recognizer and
 * task shares. A task queues its start, then a decode for each audio buffer, then a finish, so
 * these run in that order on the queue. Each recognition's state travels with the queued work, and
 * results are posted back to the main thread, where a cancelled recognition drops them. The
 * engine's load state drives authorization: untried falls back to whether the model files are
 * readable, loaded means authorized, and failed means denied.
 */
#include "PocketSphinxSpeechRecognizer.h"

#include "platform/SerialQueue.h"
#include "voice/FennetAudioConversionSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QLocale>
#include <QPromise>
#include <QtEndian>

#include <QCoro/QCoroFuture>

#include <pocketsphinx.h>

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <vector>

#ifndef QUORLFENNET_POCKETSPHINX_MODEL_DIR
#define QUORLFENNET_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model/en-us"
#endif

namespace {

// The only locale served; recognizer() compares a request against it case-insensitively after
// turning underscores into hyphens.
const QString usEnglish = QStringLiteral("en-US");

// The model layout inside the directory: modelFilesReadable checks these three paths and
// ensureDecoder passes the same ones to the decoder.
QString acousticModelPath(const QString& directory) { return directory + QStringLiteral("/en-us"); }
QString languageModelPath(const QString& directory) { return directory + QStringLiteral("/en-us.lm.bin"); }
QString dictionaryPath(const QString& directory) { return directory + QStringLiteral("/cmudict-en-us.dict"); }

// PocketSphinx, loaded at the first attempt to load the model rather than with the program: a run
// that never dictates with the recognizer does not carry it and the numerics libraries it pulls in.
struct PocketSphinxLibrary {
    decltype(&::cmd_ln_init) cmd_ln_init = nullptr;
    decltype(&::cmd_ln_free_r) cmd_ln_free_r = nullptr;
    decltype(&::ps_args) ps_args = nullptr;
    decltype(&::ps_init) ps_init = nullptr;
    decltype(&::ps_free) ps_free = nullptr;
    decltype(&::ps_start_utt) ps_start_utt = nullptr;
    decltype(&::ps_process_raw) ps_process_raw = nullptr;
    decltype(&::ps_get_hyp) ps_get_hyp = nullptr;
    decltype(&::ps_end_utt) ps_end_utt = nullptr;

    // Null when the library or one of its functions is missing. Loaded once, kept until exit.
    static const PocketSphinxLibrary* load()
    {
        // A function-local static, so open() runs once even with concurrent first callers, and a
        // failure is kept as nullopt: a missing library is not tried again while the process runs.
        static const std::optional<PocketSphinxLibrary> library = open();
        return library ? &*library : nullptr;
    }

private:
    static std::optional<PocketSphinxLibrary> open()
    {
        // RTLD_NOW makes unresolved dependencies fail here rather than at a first call, and
        // RTLD_LOCAL keeps the libraries' symbols out of the global namespace, so they are reached
        // only through the pointers below.
        void* const recognizer = dlopen(QUORLFENNET_POCKETSPHINX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void* const base = dlopen(QUORLFENNET_SPHINXBASE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!recognizer || !base)
            return std::nullopt;
        PocketSphinxLibrary library;
        // The && chain stops at the first missing symbol, and any single missing one makes the
        // whole library unusable, so load() returns null.
        const bool complete = resolve(base, "cmd_ln_init", library.cmd_ln_init)
            && resolve(base, "cmd_ln_free_r", library.cmd_ln_free_r)
            && resolve(recognizer, "ps_args", library.ps_args) && resolve(recognizer, "ps_init", library.ps_init)
            && resolve(recognizer, "ps_free", library.ps_free)
            && resolve(recognizer, "ps_start_utt", library.ps_start_utt)
            && resolve(recognizer, "ps_process_raw", library.ps_process_raw)
            && resolve(recognizer, "ps_get_hyp", library.ps_get_hyp)
            && resolve(recognizer, "ps_end_utt", library.ps_end_utt);
        return complete ? std::optional(library) : std::nullopt;
    }

    template <typename Function>
    static bool resolve(void* handle, const char* name, Function& function)
    {
        // decltype of the header's own declarations gives each pointer the exact signature from
        // pocketsphinx.h.
        function = reinterpret_cast<Function>(dlsym(handle, name));
        return function != nullptr;
    }
};

// The library of a decoder that exists, which it was loaded for.
const PocketSphinxLibrary& sphinx()
{
    // Relies on load() having succeeded; only code that already holds a decoder calls it, and a
    // decoder can exist only after a successful load.
    return *PocketSphinxLibrary::load();
}

// Runs `work` on the main thread (where the application object lives), after what is queued there.
void onMainThread(std::function<void()> work)
{
    // Without an application object the work is dropped. The queued connection makes work run on
    // the next event loop turn even when called from the main thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

// The decoder, shared by every recognition of one recognizer. Everything but the load state is
// touched on the queue only.
class PocketSphinxEngine {
public:
    // Starts as notTried and settles once, on the queue, to loaded or failed; it never changes
    // after that.
    enum class LoadState { notTried, loaded, failed };

    explicit PocketSphinxEngine(QString modelDirectory) : m_modelDirectory(std::move(modelDirectory)) {}
    ~PocketSphinxEngine()
    {
        // The queue's thread may still be decoding: end it before the decoder goes.
        m_queue.reset();
        // sphinx() is valid here because a non-null decoder implies the library loaded.
        if (decoder)
            sphinx().ps_free(decoder);
    }

    // Checks only presence and readability, not content, so the status can be authorized before a
    // load that then fails. It reads only the const directory, so any thread may call it.
    bool modelFilesReadable() const
    {
        const QFileInfo acoustic(acousticModelPath(m_modelDirectory));
        const QFileInfo language(languageModelPath(m_modelDirectory));
        const QFileInfo dictionary(dictionaryPath(m_modelDirectory));
        return acoustic.isDir() && acoustic.isReadable() && language.isFile() && language.isReadable()
            && dictionary.isFile() && dictionary.isReadable();
    }

    // Atomic so the main thread can read it while ensureDecoder writes it on the queue.
    LoadState loadState() const { return m_loadState.load(); }
    SerialQueue& queue() { return *m_queue; }

    // Queue only. Loads the model at the first call; a failed load is not tried again.
    bool ensureDecoder()
    {
        // Once tried, the answer is just whether a decoder exists, so a failed load is not
        // repeated on every recognition.
        if (m_loadState.load() != LoadState::notTried)
            return decoder != nullptr;
        // Missing model files skip opening the libraries altogether.
        const PocketSphinxLibrary* const library = modelFilesReadable() ? PocketSphinxLibrary::load() : nullptr;
        if (library) {
            const QByteArray hmm = acousticModelPath(m_modelDirectory).toLocal8Bit();
            const QByteArray lm = languageModelPath(m_modelDirectory).toLocal8Bit();
            const QByteArray dict = dictionaryPath(m_modelDirectory).toLocal8Bit();
            // PocketSphinx reports its progress at length on standard error; keep it quiet. The
            // final result is the forward pass's own: the flat-lexicon and best-path passes run
            // again over the whole utterance at its end, which takes seconds once a dictation
            // lasts half a minute, longer than the dictation waits for it, and gains about one
            // word in seventy.
            if (cmd_ln_t* config = library->cmd_ln_init(
                    nullptr, library->ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                    dict.constData(), "-samprate", "16000", "-fwdflat", "no", "-bestpath", "no", "-logfn",
                    "/dev/null", nullptr)) {
                decoder = library->ps_init(config);
                // The config is released right after ps_init, whether or not a decoder came of it.
                library->cmd_ln_free_r(config);
            }
        }
        // Every failure, whether of files, library, config or init, ends in failed.
        m_loadState = decoder ? LoadState::loaded : LoadState::failed;
        return decoder != nullptr;
    }

    // Main thread only.
    quint64 nextTaskId = 1;

    // Queue only.
    ps_decoder_t* decoder = nullptr;
    // The recognition whose utterance is open; 0 means none, and no task ever gets 0 because
    // nextTaskId starts at 1.
    quint64 activeTaskId = 0;
    bool isInUtterance = false;

    // Ends the utterance only if taskId still owns it, so a late cancel of an earlier task leaves
    // a newer task's utterance alone.
    void endUtteranceOf(quint64 taskId)
    {
        if (activeTaskId != taskId)
            return;
        if (isInUtterance)
            sphinx().ps_end_utt(decoder);
        isInUtterance = false;
        activeTaskId = 0;
    }

private:
    const QString m_modelDirectory;
    std::atomic<LoadState> m_loadState{LoadState::notTried};
    // Held by pointer so the destructor can end the queue before freeing the decoder. As a plain
    // member it would be destroyed only after the destructor body.
    std::unique_ptr<SerialQueue> m_queue = std::make_unique<SerialQueue>(QStringLiteral("com.quorlfennet.speech.recognition"));
};

namespace {

// One recognition, shared by its task (main thread), the request's sink (audio thread) and the
// queued work.
struct RecognitionState {
    // Copied from the engine's counter; it matches activeTaskId while this recognition owns the
    // decoder.
    quint64 id = 0;
    bool reportsPartialResults = true;
    // Atomic because cancel sets it on the main thread while queued work and posted callbacks read
    // it.
    std::atomic<bool> isCancelled{false};
    // Main thread only.
    LocaleSpeechRecognizer::ResultHandler resultHandler;
    // Queue only.
    FennetPCM16AudioConverter converter;
    // The last partial result sent, used to skip repeats.
    QString latestHypothesis;
};

// The main-thread lambda holds the shared state, so it outlives the task. The cancel check runs
// there, so a cancel that comes after a result was posted but before it runs still suppresses it.
void deliver(const std::shared_ptr<RecognitionState>& state, std::optional<SpeechRecognitionResult> result,
             std::optional<SpeechRecognitionError> error)
{
    onMainThread([state, result = std::move(result), error = std::move(error)] {
        if (!state->isCancelled && state->resultHandler)
            state->resultHandler(result, error);
    });
}

// A null hypothesis becomes an empty string. Trimming makes a whitespace-only hypothesis compare
// as empty. The score is not used.
QString currentHypothesis(ps_decoder_t* decoder)
{
    int32 score = 0;
    const char* hypothesis = sphinx().ps_get_hyp(decoder, &score);
    return hypothesis ? QString::fromUtf8(hypothesis).trimmed() : QString();
}

class PocketSphinxRecognitionTask : public SpeechRecognitionTask {
public:
    PocketSphinxRecognitionTask(std::shared_ptr<PocketSphinxEngine> engine,
                                std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                LocaleSpeechRecognizer::ResultHandler resultHandler)
        : m_engine(std::move(engine)), m_request(std::move(request)), m_state(std::make_shared<RecognitionState>())
    {
        // Runs on the main thread, the only place the counter is touched; the first task gets 1,
        // the next 2.
        m_state->id = m_engine->nextTaskId++;
        m_state->reportsPartialResults = m_request->options.shouldReportPartialResults;
        m_state->resultHandler = std::move(resultHandler);

        // Queued work holds the engine by raw pointer; the engine's destructor resets its queue
        // before anything else there.
        PocketSphinxEngine* decoding = m_engine.get();
        // Queued before the sink is attached, so on the serial queue start precedes every decode
        // and finish of this request.
        decoding->queue().async([decoding, state = m_state] { start(*decoding, state); });
        m_request->attachSink(
            [decoding, state = m_state](const AudioBuffer& buffer) {
                // The buffer is captured by value, so the queued decode does not depend on the
                // caller's reference.
                decoding->queue().async([decoding, state, buffer] { decode(*decoding, state, buffer); });
            },
            [decoding, state = m_state] { decoding->queue().async([decoding, state] { finish(*decoding, state); }); });
    }

    // Dropping the task is enough to stop its results.
    ~PocketSphinxRecognitionTask() override { cancel(); }

    void cancel() override
    {
        // exchange makes cancel run once; the destructor's call after an explicit cancel does
        // nothing.
        if (m_state->isCancelled.exchange(true))
            return;
        // No new buffers arrive after this; decode and finish already queued return early on
        // isCancelled.
        m_request->detachSink();
        PocketSphinxEngine* engine = m_engine.get();
        // Queued behind work already waiting, and tied to this id, so it ends nothing if a later
        // recognition has started.
        engine->queue().async([engine, id = m_state->id] { engine->endUtteranceOf(id); });
    }

private:
    static void fail(PocketSphinxEngine& engine, const std::shared_ptr<RecognitionState>& state, QString message)
    {
        // Closes the utterance before reporting, so the next start finds the decoder idle.
        engine.endUtteranceOf(state->id);
        deliver(state, std::nullopt, SpeechRecognitionError{std::move(message)});
    }

    static void start(PocketSphinxEngine& engine, const std::shared_ptr<RecognitionState>& state)
    {
        if (state->isCancelled)
            return;
        // The model loads at the first recognition if requestAuthorization has not loaded it; a
        // failure holds for the rest of the engine's life.
        if (!engine.ensureDecoder()) {
            deliver(state, std::nullopt, SpeechRecognitionError{QStringLiteral("The speech recognition model could not be loaded.")});
            return;
        }
        // A recognition that was dropped without ending leaves its utterance open.
        if (engine.isInUtterance)
            sphinx().ps_end_utt(engine.decoder);
        engine.isInUtterance = false;
        engine.activeTaskId = 0;
        // On failure activeTaskId stays 0, so this task's later decode and finish do nothing and
        // no final result follows the error.
        if (sphinx().ps_start_utt(engine.decoder) < 0) {
            deliver(state, std::nullopt, SpeechRecognitionError{QStringLiteral("Speech recognition could not start.")});
            return;
        }
        engine.activeTaskId = state->id;
        engine.isInUtterance = true;
    }

    static void decode(PocketSphinxEngine& engine, const std::shared_ptr<RecognitionState>& state,
                       const AudioBuffer& buffer)
    {
        // Ignores buffers of a cancelled recognition or of one whose utterance a later start has
        // taken over.
        if (state->isCancelled || engine.activeTaskId != state->id)
            return;
        // The converter lives in the state, so it is kept across buffers. A failed or empty
        // conversion skips that buffer without failing the recognition.
        const std::optional<QByteArray> pcm = state->converter.convertToPCM16Data(buffer);
        if (!pcm || pcm->isEmpty())
            return;
        // Two bytes per sample; an odd trailing byte is dropped. For example, 3201 bytes give 1600
        // samples.
        std::vector<int16> samples(size_t(pcm->size() / 2));
        // The converted bytes are little-endian and are turned into host order.
        qFromLittleEndian<qint16>(pcm->constData(), qsizetype(samples.size()), samples.data());
        // no_search and full_utt are both false, so search runs incrementally on each chunk.
        if (sphinx().ps_process_raw(engine.decoder, samples.data(), samples.size(), FALSE, FALSE) < 0) {
            fail(engine, state, QStringLiteral("Speech recognition failed while decoding."));
            return;
        }
        // Without partial results no hypothesis is fetched mid-utterance.
        if (!state->reportsPartialResults)
            return;
        const QString hypothesis = currentHypothesis(engine.decoder);
        if (hypothesis.isEmpty() || hypothesis == state->latestHypothesis)
            return;
        state->latestHypothesis = hypothesis;
        deliver(state, SpeechRecognitionResult{hypothesis, false}, std::nullopt);
    }

    static void finish(PocketSphinxEngine& engine, const std::shared_ptr<RecognitionState>& state)
    {
        if (state->isCancelled || engine.activeTaskId != state->id)
            return;
        // The engine's utterance state is cleared even when ending fails, so the next start begins
        // clean.
        const int ended = sphinx().ps_end_utt(engine.decoder);
        engine.isInUtterance = false;
        engine.activeTaskId = 0;
        if (ended < 0) {
            deliver(state, std::nullopt, SpeechRecognitionError{QStringLiteral("Speech recognition failed at the end of the audio.")});
            return;
        }
        // The final hypothesis is read after the utterance ends and is delivered even when empty.
        deliver(state, SpeechRecognitionResult{currentHypothesis(engine.decoder), true}, std::nullopt);
    }

    const std::shared_ptr<PocketSphinxEngine> m_engine;
    const std::shared_ptr<SpeechAudioBufferRecognitionRequest> m_request;
    const std::shared_ptr<RecognitionState> m_state;
};

class PocketSphinxLocaleRecognizer : public LocaleSpeechRecognizer {
public:
    explicit PocketSphinxLocaleRecognizer(std::shared_ptr<PocketSphinxEngine> engine) : m_engine(std::move(engine)) {}

    QString localeIdentifier() const override { return usEnglish; }
    bool supportsOnDeviceRecognition() const override { return true; }

    // Always on the machine; the model has no punctuation and no task hints, so those options
    // change nothing.
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRecognitionRequest> request,
                                                           ResultHandler resultHandler) override
    {
        // Every task shares the one engine and decoder, so a new task's start ends whatever
        // utterance is still open.
        return std::make_unique<PocketSphinxRecognitionTask>(m_engine, std::move(request), std::move(resultHandler));
    }

private:
    const std::shared_ptr<PocketSphinxEngine> m_engine;
};

} // namespace

// Touches neither files nor libraries; loading waits for requestAuthorization or a first
// recognition.
PocketSphinxSpeechRecognizer::PocketSphinxSpeechRecognizer(const QString& modelDirectory)
    : m_engine(std::make_shared<PocketSphinxEngine>(modelDirectory))
{
}

PocketSphinxSpeechRecognizer::~PocketSphinxSpeechRecognizer() = default;

QString PocketSphinxSpeechRecognizer::defaultModelDirectory()
{
    return QStringLiteral(QUORLFENNET_POCKETSPHINX_MODEL_DIR);
}

namespace {

// For example, untried with readable files gives authorized, while after a failed load it gives
// denied even though the files are still readable.
SpeechRecognizerAuthorization authorizationOf(const PocketSphinxEngine& engine)
{
    switch (engine.loadState()) {
    case PocketSphinxEngine::LoadState::loaded:
        return SpeechRecognizerAuthorization::authorized;
    case PocketSphinxEngine::LoadState::failed:
        return SpeechRecognizerAuthorization::denied;
    case PocketSphinxEngine::LoadState::notTried:
        break;
    }
    return engine.modelFilesReadable() ? SpeechRecognizerAuthorization::authorized
                                       : SpeechRecognizerAuthorization::denied;
}

} // namespace

SpeechRecognizerAuthorization PocketSphinxSpeechRecognizer::authorizationStatus()
{
    return authorizationOf(*m_engine);
}

QCoro::Task<SpeechRecognizerAuthorization> PocketSphinxSpeechRecognizer::requestAuthorization()
{
    // Loads only when untried and the files are readable; otherwise it answers at once from the
    // current status.
    if (m_engine->loadState() == PocketSphinxEngine::LoadState::notTried && m_engine->modelFilesReadable()) {
        // Shared so the queued lambda keeps the promise alive; it is started before being queued.
        auto promise = std::make_shared<QPromise<bool>>();
        QFuture<bool> loaded = promise->future();
        promise->start();
        PocketSphinxEngine* engine = m_engine.get();
        engine->queue().async([engine, promise] {
            promise->addResult(engine->ensureDecoder());
            promise->finish();
        });
        // Keeps the engine for as long as the load may run, even if this recognizer goes meanwhile.
        const std::shared_ptr<PocketSphinxEngine> keepAlive = m_engine;
        // Resumes once the queued load finishes. The answer comes from the load state, not from
        // the bool the load returned.
        co_await loaded;
        co_return authorizationOf(*keepAlive);
    }
    co_return authorizationStatus();
}

std::shared_ptr<LocaleSpeechRecognizer> PocketSphinxSpeechRecognizer::recognizer(const QString& localeIdentifier)
{
    // An empty identifier uses the system locale, so "en_US" becomes "en-US" and matches.
    QString name = localeIdentifier.isEmpty() ? QLocale::system().name() : localeIdentifier;
    name.replace(u'_', u'-');
    // Gives null for any other locale, or while the model cannot be used.
    if (name.compare(usEnglish, Qt::CaseInsensitive) != 0
        || authorizationOf(*m_engine) != SpeechRecognizerAuthorization::authorized)
        return nullptr;
    return std::make_shared<PocketSphinxLocaleRecognizer>(m_engine);
}
