#pragma once

#include "platform/ChildProcessLifetime.h"

// The child is sent SIGKILL when its parent dies (the parent-death signal).
class ParentDeathChildProcessLifetime : public ChildProcessLifetime {
public:
    void endWithThisProcess(QProcess& process) override;
};
