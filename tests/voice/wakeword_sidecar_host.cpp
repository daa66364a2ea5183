// Stands in for the application in the wake-word tests: starts the sidecar of the folder given as
// its argument, as the application does, logs to standard output and runs until it is ended.
#include "voice/WakeWordSidecarMonitor.h"

#include "MemoryUserDefaults.h"

#include "platform/linux/ParentDeathChildProcessLifetime.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (application.arguments().size() != 2)
        return 2;
    MemoryUserDefaults defaults;
    defaults.setObject(QStringLiteral("quorlfennet.wakewordDir"), application.arguments().at(1));
    ParentDeathChildProcessLifetime childLifetime;
    WakeWordSidecarMonitor monitor(defaults, childLifetime);
    monitor.startIfAvailable();
    return application.exec();
}
