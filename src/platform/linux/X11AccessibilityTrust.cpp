#include "X11AccessibilityTrust.h"

#include "X11ModifierEventTap.h"

bool X11AccessibilityTrust::isProcessTrusted()
{
    return X11ModifierEventTapFactory::canWatchKeyboard();
}

bool X11AccessibilityTrust::isProcessTrustedPromptingIfNeeded()
{
    return isProcessTrusted();
}
