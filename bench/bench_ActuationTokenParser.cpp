// Throughput of the open-application token parser, and how its cost grows with the reply.
//
// Every benchmark feeds one reply as deltas of deltaSize characters, the way a streamed reply
// arrives. The argument is the number of deltas: 20000 deltas of 52 characters is a reply of
// about 1 MB, and the fitted complexity must come out as O(N).

#include "actuation/ActuationTokenParser.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

constexpr qsizetype deltaSize = 52;

// Cycles `pattern` until the reply holds `deltas` deltas' worth of characters.
QString replyOf(const QString& pattern, qsizetype deltas)
{
    const qsizetype size = deltas * deltaSize;
    QString reply;
    reply.reserve(size);
    while (reply.size() < size)
        reply += pattern;
    reply.truncate(size);
    return reply;
}

QStringList cut(const QString& reply)
{
    QStringList deltas;
    for (qsizetype at = 0; at < reply.size(); at += deltaSize)
        deltas.append(reply.mid(at, deltaSize));
    return deltas;
}

void run(benchmark::State& state, const QString& pattern)
{
    const QString reply = replyOf(pattern, state.range(0));
    const QStringList deltas = cut(reply);
    for (auto _ : state) {
        ActuationTokenParser parser;
        qsizetype shown = 0;
        qsizetype opened = 0;
        for (const QString& delta : deltas) {
            const auto out = parser.feed(delta);
            shown += out.displayText.size();
            opened += out.appNames.size();
        }
        benchmark::DoNotOptimize(shown);
        benchmark::DoNotOptimize(opened);
        benchmark::DoNotOptimize(parser.heldBuffer());
    }
    state.SetBytesProcessed(state.iterations() * reply.toUtf8().size());
    state.SetComplexityN(state.range(0));
}

// Ordinary prose without a bracket: the common case.
void BM_Prose(benchmark::State& state)
{
    run(state,
        QStringLiteral("The handler appends every chunk to its buffer and parses it again from "
                       "the start, so earlier events are dispatched twice. "));
}

// Prose with a token now and then, often cut across two deltas, and a few other brackets.
void BM_ProseWithTokens(benchmark::State& state)
{
    run(state,
        QStringLiteral("Keep only the remainder after the last event [see note 2]. I'll open "
                       "Notes to keep the steps at hand. [OPEN_APP:Notes] Then test it again "
                       "with a chunk that ends mid-event. "));
}

// Nothing but brackets and prefixes: every position is a candidate token start.
void BM_BracketsOnly(benchmark::State& state)
{
    run(state, QStringLiteral("[[OPEN_APP:[OPEN_APP:[OPEN_"));
}

// A token that never closes: the longest possible tail is held again and again.
void BM_UnclosedNames(benchmark::State& state)
{
    run(state, QStringLiteral("[OPEN_APP:") + QString(200, u'n'));
}

// Names of many-code-unit characters (a thumbs-up with a skin tone, 4 UTF-16 units each).
void BM_EmojiNames(benchmark::State& state)
{
    QString name;
    for (int i = 0; i < 20; ++i)
        name += QStringLiteral("\U0001F44D\U0001F3FD");
    run(state, QStringLiteral("Opening [OPEN_APP:") + name + QStringLiteral("] now. "));
}

}

// 1250 to 20000 deltas: about 65 kB to 1 MB.
void replySizes(benchmark::internal::Benchmark* b)
{
    for (int deltas = 1250; deltas <= 20000; deltas *= 2)
        b->Arg(deltas);
    b->Complexity(benchmark::oN);
}

BENCHMARK(BM_Prose)->Apply(replySizes);
BENCHMARK(BM_ProseWithTokens)->Apply(replySizes);
BENCHMARK(BM_BracketsOnly)->Apply(replySizes);
BENCHMARK(BM_UnclosedNames)->Apply(replySizes);
BENCHMARK(BM_EmojiNames)->Apply(replySizes);

BENCHMARK_MAIN();
