/*
 * Doubles for the wake-word monitor, companion manager and cat overlay append prefixed entries to
 * one journal held by reference, so the journal must outlive them. The companion double also
 * carries permission flags and a voice state that the test sets.
 */
#pragma once

#include "companion/CatOverlay.h"
#include "companion/CompanionControl.h"
#include "voice/WakeWordMonitor.h"

#include <QStringList>

// Stand-ins for the companion subsystem's objects that record their calls in a shared journal
// ("wake:…", "companion:…", "cat:…"), so that a test sees the order across all of them.

class RecordingWakeWordMonitor : public WakeWordMonitor {
public:
    explicit RecordingWakeWordMonitor(QStringList& journal) : m_journal(journal) {}
    void startIfAvailable() override { m_journal.append(QStringLiteral("wake:startIfAvailable")); }
    void stop() override { m_journal.append(QStringLiteral("wake:stop")); }

private:
    QStringList& m_journal;
};

class FakeCompanionControl : public CompanionControl {
public:
    explicit FakeCompanionControl(QStringList& journal) : m_journal(journal) {}

    // A test assigns these flags directly; changing them, or calling grantAll, emits nothing.
    bool accessibility = false;
    bool screenRecording = false;
    bool microphone = false;
    bool screenContent = false;

    void grantAll() { accessibility = screenRecording = microphone = screenContent = true; }
    // Assigns the published voice state, notifying as the companion manager does.
    void setVoiceState(CompanionVoiceState state)
    {
        m_voiceState = state;
        // It emits even when the state does not change.
        emit voiceStateChanged(state);
    }

    CompanionVoiceState voiceState() const override { return m_voiceState; }
    bool hasAccessibilityPermission() const override { return accessibility; }
    bool hasScreenRecordingPermission() const override { return screenRecording; }
    bool hasMicrophonePermission() const override { return microphone; }
    bool hasScreenContentPermission() const override { return screenContent; }
    void start() override { m_journal.append(QStringLiteral("companion:start")); }
    void stop() override { m_journal.append(QStringLiteral("companion:stop")); }

private:
    QStringList& m_journal;
    CompanionVoiceState m_voiceState = CompanionVoiceState::idle;
};

class RecordingCatOverlay : public CatOverlay {
public:
    explicit RecordingCatOverlay(QStringList& journal) : m_journal(journal) {}
    // The text follows the prefix unchanged, so an empty text is journalled as "cat:show:".
    void show(const QString& text) override { m_journal.append(QStringLiteral("cat:show:") + text); }
    void hide() override { m_journal.append(QStringLiteral("cat:hide")); }

private:
    QStringList& m_journal;
};
