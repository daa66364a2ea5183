#pragma once

#include "platform/MediaAuthorization.h"

// The desktop has no microphone permission and no prompt: access counts as granted while an
// audio input device exists and as denied while there is none.
class InputDeviceMediaAuthorization : public MediaAuthorization {
public:
    MediaAuthorizationStatus microphoneAuthorizationStatus() override;
    // Never prompts: the answer of microphoneAuthorizationStatus().
    QCoro::Task<bool> requestMicrophoneAccess() override;
};
