/*
 * Trust is whether the probe can watch the keyboard; asking with a prompt asks the same question,
 * because nothing is ever shown.
 */
#include "X11AccessibilityTrust.h"

#include "X11PermissionProbe.h"

X11AccessibilityTrust::X11AccessibilityTrust(std::shared_ptr<X11PermissionProbe> probe)
    : m_probe(probe ? std::move(probe) : std::make_shared<X11PermissionProbe>())
{
}

X11AccessibilityTrust::~X11AccessibilityTrust() = default;

bool X11AccessibilityTrust::isProcessTrusted()
{
    return m_probe->canWatchKeyboard();
}

bool X11AccessibilityTrust::isProcessTrustedPromptingIfNeeded()
{
    return isProcessTrusted();
}
