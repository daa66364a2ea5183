/*
 * Reports microphone access from whether any audio input device exists; the request shows no
 * prompt and returns that same check.
 */
#include "InputDeviceMediaAuthorization.h"

#include <QAudioDevice>
#include <QMediaDevices>

MediaAuthorizationStatus InputDeviceMediaAuthorization::microphoneAuthorizationStatus()
{
    return QMediaDevices::audioInputs().isEmpty() ? MediaAuthorizationStatus::denied
                                                  : MediaAuthorizationStatus::authorized;
}

QCoro::Task<bool> InputDeviceMediaAuthorization::requestMicrophoneAccess()
{
    co_return microphoneAuthorizationStatus() == MediaAuthorizationStatus::authorized;
}
