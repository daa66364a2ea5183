// Looking up an application name in 400 desktop entries (four folders of 100), as the trace pill
// and the launch do for every open-application token, against the scan of the folders that every
// lookup made before.
//
// Run by hand: build/bench/bench_ApplicationLookup. The argument picks the name: 0 the file name
// of an entry in the last folder, 1 the Name of an entry in the last folder, 2 a name that no entry
// has (the common case for a URL host). "IndexedLookup" is the lookup as it is now, with the index
// built; "IndexedLookupAfterChange" has one folder changed before every lookup, so that folder is
// read again; "ScanBefore" is the lookup as it was before: every folder's entries listed and read
// at every lookup until one matches.

#include "actuation/ActuationExecutor.h"
#include "platform/Workspace.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTemporaryDir>

#include <memory>
#include <sys/time.h>

namespace {

class NoWorkspace : public Workspace {
public:
    void openURL(const QUrl&) override {}
    void launchApplication(const QString&, LaunchFinished) override {}
    QIcon applicationIcon(const QString&) override { return {}; }
};

// An entry about as long as a packaged one, with its translations.
QByteArray entry(const QString& name)
{
    QByteArray bytes = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\n";
    for (const char* language : {"de", "fr", "es", "it", "ja", "pt_BR", "ru", "zh_CN", "nl", "pl", "sv", "tr"})
        bytes += "Name[" + QByteArray(language) + "]=" + name.toUtf8() + " (" + language + ")\n"
            + "Comment[" + QByteArray(language) + "]=Does what " + name.toUtf8() + " does, in " + language + "\n";
    bytes += "Exec=true %U\nIcon=application-x-executable\nCategories=Utility;\nMimeType=text/plain;\n"
             "\n[Desktop Action new-window]\nName=New Window\nExec=true --new-window\n";
    return bytes;
}

struct Folders {
    QTemporaryDir root;
    QStringList paths;

    Folders()
    {
        for (int f = 0; f < 4; ++f) {
            const QString folder = root.filePath(QStringLiteral("apps-%1").arg(f));
            QDir().mkpath(folder);
            paths.append(folder);
            for (int i = 0; i < 100; ++i) {
                QFile file(folder + QStringLiteral("/org.example.App%1x%2.desktop").arg(f).arg(i));
                file.open(QIODevice::WriteOnly);
                file.write(entry(QStringLiteral("Application %1-%2").arg(f).arg(i)));
            }
        }
    }
};

Folders& folders()
{
    static Folders shared;
    return shared;
}

QString nameFor(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("org.example.App3x99");
    case 1: return QStringLiteral("Application 3-99");
    default: return QStringLiteral("www.example.com");
    }
}

void IndexedLookup(benchmark::State& state)
{
    NoWorkspace workspace;
    const ActuationExecutor executor(workspace, folders().paths);
    const QString name = nameFor(int(state.range(0)));
    if (executor.applicationURL(name).has_value() != (state.range(0) != 2))
        state.SkipWithError("wrong answer");
    for (auto _ : state)
        benchmark::DoNotOptimize(executor.applicationURL(name));
}
BENCHMARK(IndexedLookup)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void IndexedLookupAfterChange(benchmark::State& state)
{
    NoWorkspace workspace;
    const ActuationExecutor executor(workspace, folders().paths);
    const QString name = nameFor(int(state.range(0)));
    const QByteArray changed = QFile::encodeName(folders().paths.last());
    executor.applicationURL(name);
    long tick = 1'700'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        const timeval tv{++tick, 0};
        const timeval times[2] = {tv, tv};
        ::utimes(changed.constData(), times);
        state.ResumeTiming();
        benchmark::DoNotOptimize(executor.applicationURL(name));
    }
}
BENCHMARK(IndexedLookupAfterChange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The lookup as it was before: per folder, the file name, then every entry's Name read anew.
std::optional<QString> nameOfEntryBefore(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inMainGroup)
                return std::nullopt;
            inMainGroup = line == QLatin1StringView("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inMainGroup && equals >= 0 && QStringView(line).left(equals).trimmed() == QLatin1StringView("Name"))
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

std::optional<QString> lookupBefore(const QStringList& directories, const QString& name)
{
    for (const QString& directory : directories) {
        const QString byFileName = directory + u'/' + name + QStringLiteral(".desktop");
        if (QFileInfo::exists(byFileName))
            return byFileName;
        const QDir folder(directory);
        for (const QString& file : folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::CaseSensitive, QDir::Name)) {
            if (nameOfEntryBefore(folder.filePath(file)) == name)
                return folder.filePath(file);
        }
    }
    return std::nullopt;
}

void ScanBefore(benchmark::State& state)
{
    const QString name = nameFor(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(lookupBefore(folders().paths, name));
}
BENCHMARK(ScanBefore)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
