// The event-line parser on worker-sized replies: throughput, and cost that stays linear in the
// number of deltas however the text is cut into chunks.
#include "chat/SSEEventParser.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// One event line of about `bytes` characters (terminator included) carrying a text delta.
QString deltaLine(int index, int bytes)
{
    const QString prefix = QStringLiteral(R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":")");
    const QString suffix = QStringLiteral("\"}}\n");
    QString text = QStringLiteral("w%1 ").arg(index);
    const qsizetype fill = bytes - prefix.size() - suffix.size() - text.size();
    if (fill > 0)
        text += QString(fill, u'x');
    return prefix + text + suffix;
}

// A reply of `deltas` lines of 52 characters: 20 000 of them make about 1 MB.
QStringList replyLines(int deltas)
{
    QStringList lines;
    lines.reserve(deltas + 1);
    for (int i = 0; i < deltas; ++i)
        lines.append(deltaLine(i, 52));
    lines.append(QStringLiteral("data: [DONE]\n"));
    return lines;
}

qint64 totalBytes(const QStringList& lines)
{
    qint64 bytes = 0;
    for (const QString& line : lines)
        bytes += line.toUtf8().size();
    return bytes;
}

// Feeds the chunks to a fresh parser at every iteration; the throughput is counted over the
// reply's `lines`.
void feedEveryIteration(benchmark::State& state, const QStringList& chunks, const QStringList& lines)
{
    for (auto _ : state) {
        SSEEventParser parser;
        qsizetype events = 0;
        for (const QString& chunk : chunks)
            events += parser.feed(chunk).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(lines));
    state.SetComplexityN(state.range(0));
}

// Line by line, the way the chat client feeds what the HTTP client hands it.
void BM_FeedLineByLine(benchmark::State& state)
{
    const QStringList lines = replyLines(int(state.range(0)));
    feedEveryIteration(state, lines, lines);
}
BENCHMARK(BM_FeedLineByLine)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN);

// The whole reply in one chunk: many lines are cut from one pending text.
void BM_FeedOneChunk(benchmark::State& state)
{
    const QStringList lines = replyLines(int(state.range(0)));
    const QString reply = lines.join(QString());
    for (auto _ : state) {
        SSEEventParser parser;
        benchmark::DoNotOptimize(parser.feed(reply).size());
    }
    state.SetBytesProcessed(state.iterations() * totalBytes(lines));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FeedOneChunk)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN);

// Chunks that do not follow the lines: each chunk ends a third of the way into a line, so
// every line is completed by a later chunk.
void BM_FeedMisalignedChunks(benchmark::State& state)
{
    const QStringList lines = replyLines(int(state.range(0)));
    const QString reply = lines.join(QString());
    QStringList chunks{reply.left(17)};
    for (qsizetype at = 17; at < reply.size(); at += 52)
        chunks.append(reply.mid(at, 52));
    feedEveryIteration(state, chunks, lines);
}
BENCHMARK(BM_FeedMisalignedChunks)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN);

// One line of 52 characters per piece (about 1 MB at 20 000 pieces) arriving piece by piece:
// the pending text grows with every chunk.
void BM_LongLineInPieces(benchmark::State& state)
{
    const int pieces = int(state.range(0));
    const QString line = deltaLine(0, 52 * pieces);
    const qsizetype pieceSize = line.size() / pieces + 1;
    QStringList chunks;
    for (qsizetype at = 0; at < line.size(); at += pieceSize)
        chunks.append(line.mid(at, pieceSize));
    for (auto _ : state) {
        SSEEventParser parser;
        qsizetype events = 0;
        for (const QString& chunk : chunks)
            events += parser.feed(chunk).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * line.toUtf8().size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongLineInPieces)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
