// A session folder's "meta.json": the watcher reads it without breaking, and a second poll of the
// unchanged folder publishes nothing new.
#include "FuzzInput.h"

#include "sessions/QuorlSessionWatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    watcher.refresh();
    int published = 0;
    QObject::connect(&watcher, &QuorlSessionWatcher::sessionsChanged, [&published] { ++published; });
    watcher.refresh();
    if (published != 0)
        FuzzInput::fail("an unchanged folder publishes the sessions again");
    return 0;
}
