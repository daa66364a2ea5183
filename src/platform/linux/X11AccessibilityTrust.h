#pragma once

#include "platform/AccessibilityTrust.h"

// On X11 nothing has to be granted: the process counts as trusted whenever its keyboard tap
// can be created. There is no system prompt to show.
class X11AccessibilityTrust : public AccessibilityTrust {
public:
    bool isProcessTrusted() override;
    bool isProcessTrustedPromptingIfNeeded() override;
};
