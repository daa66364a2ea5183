#pragma once

#include <memory>

// An explicit cancellation flag shared by the one who cancels and the task that checks it at
// the points where its operation says it can stop.
class CancellationToken {
public:
    CancellationToken() : m_flag(std::make_shared<bool>(false)) {}
    void cancel() { *m_flag = true; }
    bool isCancelled() const { return *m_flag; }

private:
    std::shared_ptr<bool> m_flag;
};

struct Cancelled {
    const char* description() const { return "The operation was cancelled."; }
};
