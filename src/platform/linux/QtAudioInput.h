#pragma once

#include "platform/AudioInput.h"

#include <QThread>

#include <mutex>

class QAudioFormat;
class QByteArray;

// The desktop's default audio input (through Qt Multimedia, so PulseAudio or PipeWire's
// PulseAudio service), captured on a thread of its own. The buffers are the device's own sample
// rate and channels, converted to float.
class QtAudioInput : public AudioInput {
public:
    QtAudioInput();
    ~QtAudioInput() override;

    // The format of the default input device as it is now.
    AudioInputFormat inputFormat() override;

    void installTap(int bufferFrames, Tap tap) override;
    void removeTap() override;

    // Opens the default input device as it is at this moment.
    Expected<Done, AudioInputError> start() override;
    void stop() override;

private:
    class Capture;

    // On the capture thread: whole frames in `format`, cut into buffers for the tap.
    void deliver(const QByteArray& frames, const QAudioFormat& format);

    QThread m_thread;
    Capture* m_capture = nullptr;

    std::mutex m_tapMutex;
    Tap m_tap;
    int m_bufferFrames = 1024;
};
