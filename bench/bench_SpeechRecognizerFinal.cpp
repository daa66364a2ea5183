// How long the on-device recognizer's final result takes once the user lets go, against the
// decoder with its extra end-of-speech passes (flat lexicon, then best path), for dictations of
// about 25 s and 49 s of read speech (Debian's pocketsphinx-testdata, played once or twice).
//
// Run by hand: build/bench/bench_SpeechRecognizerFinal. The audio is decoded in full before the
// clock starts, as it is by the time a user releases the chord; the time is that of ending the
// utterance and reading its hypothesis. "words" is the share of the read words that the final
// text holds in order.

#include "WordOverlap.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

const QString kFolder = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
const QByteArray kModel = QByteArrayLiteral(QUORLFENNET_POCKETSPHINX_MODEL_DIR);

struct Speech {
    std::vector<int16> samples;
    QStringList words;
};

// The recordings one after the other, `times` over (16 kHz mono, 16-bit).
Speech speech(int times)
{
    Speech one;
    QFile transcription(kFolder + QStringLiteral("/transcription"));
    if (!transcription.open(QIODevice::ReadOnly | QIODevice::Text))
        return one;
    static const QRegularExpression line(QStringLiteral("^<s>(.*)</s>\\s*\\((\\S+)\\)"));
    for (const QString& entry : QString::fromUtf8(transcription.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(entry);
        QFile wav(kFolder + u'/' + match.captured(2) + QStringLiteral(".wav"));
        if (!match.hasMatch() || !wav.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = wav.readAll().mid(44);
        const auto* data = reinterpret_cast<const qint16*>(bytes.constData());
        for (qsizetype i = 0; i < bytes.size() / 2; ++i)
            one.samples.push_back(qFromLittleEndian(data[i]));
        one.words += match.captured(1).split(u' ', Qt::SkipEmptyParts);
    }
    Speech all;
    for (int i = 0; i < times; ++i) {
        all.samples.insert(all.samples.end(), one.samples.begin(), one.samples.end());
        all.words += one.words;
    }
    return all;
}

ps_decoder_t* decoder(bool extraPasses)
{
    const QByteArray hmm = kModel + "/en-us", lm = kModel + "/en-us.lm.bin", dict = kModel + "/cmudict-en-us.dict";
    const char* passes = extraPasses ? "yes" : "no";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                   "-dict", dict.constData(), "-samprate", "16000", "-fwdflat", passes,
                                   "-bestpath", passes, "-logfn", "/dev/null", nullptr);
    ps_decoder_t* made = config ? ps_init(config) : nullptr;
    if (config)
        cmd_ln_free_r(config);
    return made;
}

void finalAfterRelease(benchmark::State& state, bool extraPasses)
{
    const Speech spoken = speech(int(state.range(0)));
    ps_decoder_t* ps = decoder(extraPasses);
    if (!ps || spoken.samples.empty()) {
        state.SkipWithError("the model or pocketsphinx-testdata is missing");
        return;
    }
    double overlap = 0;
    for (auto _ : state) {
        ps_start_utt(ps);
        // A tenth of a second at a time, as the microphone delivers it.
        for (size_t at = 0; at < spoken.samples.size(); at += 1600)
            ps_process_raw(ps, spoken.samples.data() + at, std::min<size_t>(1600, spoken.samples.size() - at),
                           FALSE, FALSE);
        const auto released = std::chrono::steady_clock::now();
        ps_end_utt(ps);
        int32 score = 0;
        const char* text = ps_get_hyp(ps, &score);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count());
        overlap = wordOverlap(spoken.words, QString::fromUtf8(text ? text : "").split(u' ', Qt::SkipEmptyParts));
    }
    state.counters["seconds"] = double(spoken.samples.size()) / 16000;
    state.counters["words"] = overlap;
    ps_free(ps);
}

void ForwardPassOnly(benchmark::State& state) { finalAfterRelease(state, false); }
void WithExtraPasses(benchmark::State& state) { finalAfterRelease(state, true); }

} // namespace

BENCHMARK(ForwardPassOnly)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WithExtraPasses)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
