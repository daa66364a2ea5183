#pragma once

class QProcess;

// Ties a child process to this one: the child, once started, ends when this process ends, however
// it ends (a crash or SIGKILL included). A child whose starter died before it was tied ends at once.
class ChildProcessLifetime {
public:
    virtual ~ChildProcessLifetime() = default;
    // Call before the process is started.
    virtual void endWithThisProcess(QProcess& process) = 0;
};
