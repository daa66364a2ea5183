/*
 * A test sets all four permission flags in one call, and every flag starts false.
 */
#pragma once

#include "companion/CompanionPermissions.h"

// Permission flags that a test sets; each change is announced as the companion manager does.
class FakeCompanionPermissions : public CompanionPermissions {
    Q_OBJECT
public:
    using CompanionPermissions::CompanionPermissions;

    bool hasAccessibilityPermission() const override { return m_accessibility; }
    bool hasScreenRecordingPermission() const override { return m_screenRecording; }
    bool hasMicrophonePermission() const override { return m_microphone; }
    bool hasScreenContentPermission() const override { return m_screenContent; }

    void set(bool accessibility, bool screenRecording, bool microphone, bool screenContent)
    {
        m_accessibility = accessibility;
        m_screenRecording = screenRecording;
        m_microphone = microphone;
        m_screenContent = screenContent;
        // It is emitted once, after all four flags are assigned, so a listener reads the complete
        // new set; it fires even when no flag changed.
        emit permissionsChanged();
    }
    void grantAll() { set(true, true, true, true); }

private:
    bool m_accessibility = false;
    bool m_screenRecording = false;
    bool m_microphone = false;
    bool m_screenContent = false;
};
