#pragma once

#include "companion/CursorOverlayState.h"

// The voice state and input level a test sets, notifying at every assignment as the companion
// manager does.
class FakeCursorOverlayState : public CursorOverlayState {
public:
    using CursorOverlayState::CursorOverlayState;

    CompanionVoiceState voiceState() const override { return m_voiceState; }
    double currentAudioPowerLevel() const override { return m_level; }

    void setVoiceState(CompanionVoiceState state)
    {
        m_voiceState = state;
        emit voiceStateChanged(state);
    }
    void setCurrentAudioPowerLevel(double level)
    {
        m_level = level;
        emit currentAudioPowerLevelChanged(level);
    }

private:
    CompanionVoiceState m_voiceState = CompanionVoiceState::idle;
    double m_level = 0;
};
