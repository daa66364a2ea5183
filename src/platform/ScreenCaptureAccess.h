#pragma once

// Whether the process may take pictures of the screen.
class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    // Asks without any prompt.
    virtual bool preflight() = 0;
    // Asks and, when not allowed, has the system show its permission prompt where it has one.
    virtual bool request() = 0;
};
