#pragma once

#include "platform/AccessibilityTrust.h"

#include <memory>

class X11PermissionProbe;

// On X11 nothing has to be granted: the process counts as trusted whenever its keyboard tap
// could be created. There is no system prompt to show.
class X11AccessibilityTrust : public AccessibilityTrust {
public:
    // Asks over `probe`, which other checks may share; over a connection of its own without one.
    explicit X11AccessibilityTrust(std::shared_ptr<X11PermissionProbe> probe = {});
    ~X11AccessibilityTrust() override;

    bool isProcessTrusted() override;
    bool isProcessTrustedPromptingIfNeeded() override;

private:
    std::shared_ptr<X11PermissionProbe> m_probe;
};
