#pragma once

#include <QString>

// The running copies of the application for this user: whether another copy with the same
// identifier runs, and bringing that copy forward.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Whether another copy with `identifier` runs for this user. When none does, this process is
    // from now on the running copy that later copies find, until it ends.
    virtual bool isAnotherCopyRunning(const QString& identifier) = 0;

    // Brings the copy that isAnotherCopyRunning found to the front; nothing when it found none.
    virtual void activateOtherCopy() = 0;
};
