#pragma once

#include "platform/AccessibilityTrust.h"

// Trust as the test sets it; counts the prompts asked for.
class FakeAccessibilityTrust : public AccessibilityTrust {
public:
    bool trusted = false;
    int promptRequests = 0;

    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedPromptingIfNeeded() override
    {
        ++promptRequests;
        return trusted;
    }
};
