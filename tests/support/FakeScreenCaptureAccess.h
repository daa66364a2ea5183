#pragma once

#include "platform/ScreenCaptureAccess.h"

// Screen-capture access as a test sets it; counts the requests.
class FakeScreenCaptureAccess : public ScreenCaptureAccess {
public:
    bool granted = false;
    int requests = 0;

    bool preflight() override { return granted; }
    bool request() override
    {
        ++requests;
        return granted;
    }
};
