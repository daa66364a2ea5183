#include "ParentDeathChildProcessLifetime.h"

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

void ParentDeathChildProcessLifetime::endWithThisProcess(QProcess& process)
{
    const pid_t starter = ::getpid();
    // Runs in the child between fork and exec, so only async-signal-safe calls. The signal is
    // kept across exec; SIGKILL, because a child that traps or ignores SIGTERM must end too.
    process.setChildProcessModifier([starter] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The starter may have died before the signal was armed: the child then has another parent
        // already and would never get it.
        if (::getppid() != starter)
            ::_exit(127);
    });
}
