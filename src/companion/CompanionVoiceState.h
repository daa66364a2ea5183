#pragma once

// What the companion is doing with the user's voice.
enum class CompanionVoiceState {
    idle,
    listening,
    processing,
};
