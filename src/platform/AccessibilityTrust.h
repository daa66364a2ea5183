#pragma once

// Whether the process may watch the keyboard system-wide (the global chords need it).
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // Asks without any prompt.
    virtual bool isProcessTrusted() = 0;
    // Asks and, when not trusted, has the system show its permission prompt where it has one.
    virtual bool isProcessTrustedPromptingIfNeeded() = 0;
};
