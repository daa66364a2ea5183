#pragma once

#include <functional>

// Supervises the wake-word listener and reports each wake phrase it hears. Main thread only.
class WakeWordMonitor {
public:
    virtual ~WakeWordMonitor() = default;

    // Called on the main thread each time the wake phrase is heard. Set by the owner before start.
    std::function<void()> onWake;

    // Starts listening when the listener is switched on and installed; otherwise does nothing.
    virtual void startIfAvailable() = 0;
    // Stops listening for good; the listener is not restarted after this.
    virtual void stop() = 0;
};
