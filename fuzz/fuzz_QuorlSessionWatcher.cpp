// A session folder's "meta.json": the watcher reads it without breaking, and a second poll of the
// unchanged folder publishes nothing new.
#include "FuzzInput.h"

#include "sessions/QuorlSessionWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

namespace {

// One poll, read on the watcher's worker thread and applied on this one.
void pollOnce(QuorlSessionWatcher& watcher)
{
    QEventLoop loop;
    QObject::connect(&watcher, &QuorlSessionWatcher::refreshed, &loop, &QEventLoop::quit);
    watcher.refresh();
    loop.exec();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_QuorlSessionWatcher";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static QTemporaryDir home;
    static const QString folder = home.filePath(QStringLiteral(".quorl/logs/session/fuzzed"));
    static const bool made = QDir().mkpath(folder);
    if (!made)
        FuzzInput::fail("cannot make the session folder", folder);

    QFile meta(folder + QStringLiteral("/meta.json"));
    if (!meta.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || meta.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        FuzzInput::fail("cannot write meta.json");
    meta.close();

    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QuorlSessionWatcher watcher(home.path(), [now] { return now; });
    pollOnce(watcher);
    int published = 0;
    QObject::connect(&watcher, &QuorlSessionWatcher::sessionsChanged, [&published] { ++published; });
    pollOnce(watcher);
    if (published != 0)
        FuzzInput::fail("an unchanged folder publishes the sessions again");
    return 0;
}
