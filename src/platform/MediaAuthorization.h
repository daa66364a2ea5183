#pragma once

#include <QCoro/QCoroTask>

enum class MediaAuthorizationStatus { notDetermined, restricted, denied, authorized };

// Whether the process may record from the microphone. Main thread.
class MediaAuthorization {
public:
    virtual ~MediaAuthorization() = default;

    // Asks without any prompt.
    virtual MediaAuthorizationStatus microphoneAuthorizationStatus() = 0;
    // Has the system ask the user where it can; true when access was granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
};
