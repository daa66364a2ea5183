// The 2 s poll of the coding agent's session folder at 20,000 entries: what the GUI thread spends
// on it, against the refresh as it was done before, wholly on the GUI thread.
//
// Run by hand: build/bench/bench_QuorlSessionWatcher (the folders are made once, in a temporary
// home, which takes some seconds). The argument picks the folder: 0 holds 20,000 session folders
// with small "meta.json" files; 1 is the same with the 40 newest "meta.json" 1 MB each.
// - GuiThreadShare: `refresh()` up to its applied result. The time reported is the GUI thread's
//   CPU time for it (the wait for the worker is idle time), with its median, 95th percentile and
//   largest value; "wall_ms" is the whole wait.
//   The "/changing" form changes one running session's counts before every poll, so that its
//   file is read again and a new list is published.
// - EmptyWorkerRoundTrip: the same measure of an empty job, the floor that a loaded machine gives.
// - WorkerScan: the scan alone on the calling thread, as the worker runs it at every poll.
// - SynchronousBefore: the refresh as it was before, on the calling thread: a QFileInfo listing,
//   the sort, and the 40 newest "meta.json" read and parsed at every poll.

#include "sessions/QuorlSessionScanner.h"
#include "sessions/QuorlSessionWatcher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sys/time.h>
#include <vector>

namespace {

constexpr int kEntries = 20000;
const QDateTime kNow = QDateTime::currentDateTimeUtc();

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray meta(int index, bool running, int tokens = 1000)
{
    const QDateTime start = kNow.addSecs(-3600 - index);
    QString json = QStringLiteral(R"({"title": "Session %1", "start_time": "%2",)")
                       .arg(index)
                       .arg(start.toString(Qt::ISODate));
    if (!running)
        json += QStringLiteral(R"( "end_time": "%1",)").arg(start.addSecs(600).toString(Qt::ISODate));
    json += QStringLiteral(R"( "environment": {"working_directory": "/home/me/dev/project-%1"},
  "stats": {"session_prompt_tokens": %2, "session_completion_tokens": 5000,
            "input_price_per_million": 3, "output_price_per_million": 15}})")
                .arg(index)
                .arg(tokens);
    return json.toUtf8();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// A home whose session folder holds kEntries folders, the newest first by index; the three newest
// are running. With `bigFiles`, the 40 newest "meta.json" are padded to 1 MB.
struct Home {
    QTemporaryDir home;
    QString sessions = home.filePath(QStringLiteral(".quorl/logs/session/"));

    explicit Home(bool bigFiles)
    {
        for (int i = 0; i < kEntries; ++i) {
            const QString folder = sessions + QStringLiteral("s-%1").arg(i, 5, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            QByteArray bytes = meta(i, i < 3);
            if (bigFiles && i < QuorlSessionWatcher::maxFoldersRead)
                bytes.insert(bytes.size() - 1, QByteArray(1000000 - bytes.size(), ' '));
            write(folder + QStringLiteral("/meta.json"), bytes);
            const timeval tv{kNow.toSecsSinceEpoch() - i, 0};
            const timeval times[2] = {tv, tv};
            ::utimes(QFile::encodeName(folder).constData(), times);
        }
    }

    // Changes a running session's counts (its folder's date stays).
    void changeRunningSession(int tokens) const
    {
        write(sessions + QStringLiteral("s-00001/meta.json"), meta(1, true, tokens));
    }
};

Home& home(int variant)
{
    static std::unique_ptr<Home> homes[2];
    if (!homes[variant])
        homes[variant] = std::make_unique<Home>(variant == 1);
    return *homes[variant];
}

// The median, 95th percentile and largest of the GUI thread's times, in ms.
void reportSpread(benchmark::State& state, std::vector<double> spentMs)
{
    std::sort(spentMs.begin(), spentMs.end());
    const auto percentile = [&spentMs](double p) { return spentMs[size_t(p * double(spentMs.size() - 1))]; };
    state.counters["gui_p50_ms"] = percentile(0.5);
    state.counters["gui_p95_ms"] = percentile(0.95);
    state.counters["gui_max_ms"] = spentMs.back();
}

void GuiThreadShare(benchmark::State& state, bool changing)
{
    Home& h = home(int(state.range(0)));
    QuorlSessionWatcher watcher(h.home.path(), [] { return kNow; });
    QEventLoop loop;
    QObject::connect(&watcher, &QuorlSessionWatcher::refreshed, &loop, &QEventLoop::quit);
    // The first poll reads every file; the polls measured are the ones that follow.
    watcher.refresh();
    loop.exec();
    int tokens = 1000;
    double wallSeconds = 0;
    std::vector<double> spentMs;
    for (auto _ : state) {
        if (changing)
            h.changeRunningSession(++tokens);
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuSeconds();
        watcher.refresh();
        loop.exec();
        const double spent = threadCpuSeconds() - cpu;
        wallSeconds += double(wall.nsecsElapsed()) / 1e9;
        spentMs.push_back(spent * 1e3);
        state.SetIterationTime(spent);
    }
    if (watcher.sessions().size() != 3)
        state.SkipWithError("wrong session list");
    state.counters["wall_ms"] = benchmark::Counter(wallSeconds * 1e3 / double(state.iterations()));
    reportSpread(state, std::move(spentMs));
}
BENCHMARK_CAPTURE(GuiThreadShare, unchanged, false)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GuiThreadShare, changing, true)->Arg(0)->Arg(1)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the measure: an empty job handed to a worker and its end taken back on the GUI
// thread, the same way, on the same loaded machine.
void EmptyWorkerRoundTrip(benchmark::State& state)
{
    QFutureWatcher<void> job;
    QEventLoop loop;
    QObject::connect(&job, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    std::vector<double> spentMs;
    for (auto _ : state) {
        const double cpu = threadCpuSeconds();
        job.setFuture(QtConcurrent::run([] {}));
        loop.exec();
        const double spent = threadCpuSeconds() - cpu;
        spentMs.push_back(spent * 1e3);
        state.SetIterationTime(spent);
    }
    reportSpread(state, std::move(spentMs));
}
BENCHMARK(EmptyWorkerRoundTrip)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void WorkerScan(benchmark::State& state)
{
    Home& h = home(int(state.range(0)));
    QuorlSessionScanner scanner(h.sessions);
    scanner.scan(kNow);
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner.scan(kNow));
}
BENCHMARK(WorkerScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The refresh as it was done before, on the GUI thread at every poll.
QList<QuorlSession> synchronousRefreshBefore(const QString& directory, const QDateTime& now)
{
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                                                QDir::Name);
    QList<std::pair<QString, QDateTime>> dated;
    for (const QFileInfo& info : entries)
        dated.append({info.absoluteFilePath(), info.lastModified()});
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    dated.resize(std::min<qsizetype>(dated.size(), QuorlSessionWatcher::maxFoldersRead));
    QList<QuorlSession> kept;
    for (const auto& [path, modified] : dated) {
        QFile file(path + QStringLiteral("/meta.json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<QuorlSessionMeta> parsed = QuorlSessionMeta::parse(file.readAll());
        if (!parsed)
            continue;
        const QDateTime startedAt = parsed->startedAt ? *parsed->startedAt : QFileInfo(path).lastModified();
        const QuorlSession session{QFileInfo(path).fileName(), parsed->title, parsed->workingDirectory,
                                   parsed->isActive, parsed->costUsd, startedAt, parsed->endedAt};
        if (session.isActive || (session.endedAt && session.endedAt->msecsTo(now) / 1000.0 < 1800))
            kept.append(session);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const QuorlSession& a, const QuorlSession& b) {
        return a.isActive != b.isActive ? a.isActive : a.startedAt > b.startedAt;
    });
    kept.resize(std::min<qsizetype>(kept.size(), QuorlSessionWatcher::maxSessions));
    return kept;
}

void SynchronousBefore(benchmark::State& state)
{
    Home& h = home(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(synchronousRefreshBefore(h.sessions, kNow));
}
BENCHMARK(SynchronousBefore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
