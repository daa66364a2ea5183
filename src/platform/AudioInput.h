#pragma once

#include "AudioBuffer.h"
#include "Expected.h"

#include <QString>

#include <functional>

// The shape of the buffers an audio input delivers: 32-bit float samples, one list per channel.
struct AudioInputFormat {
    double sampleRate = 0;
    int channelCount = 0;

    // No input device: nothing can be captured in this format.
    bool isEmpty() const { return sampleRate <= 0 || channelCount <= 0; }
};

struct AudioInputError {
    QString message;

    QString description() const { return message; }
};

// The microphone. One input serves the whole run; while it is started it hands every captured
// buffer to its tap on an audio thread of its own. Every member is called on the main thread.
class AudioInput {
public:
    // Called on the audio thread, once per buffer, in capture order. Must return quickly and
    // never wait for the main thread.
    using Tap = std::function<void(const AudioBuffer& buffer)>;

    virtual ~AudioInput() = default;

    // The input device's own format, in which the tap receives its buffers; empty when there is
    // no input device.
    virtual AudioInputFormat inputFormat() = 0;

    // Sets the tap, replacing any earlier one. Buffers hold about `bufferFrames` frames; the
    // input may deliver other sizes.
    virtual void installTap(int bufferFrames, Tap tap) = 0;
    // Once this returns, the tap is not running and is not called again.
    virtual void removeTap() = 0;

    // Starts capturing from the input device.
    virtual Expected<Done, AudioInputError> start() = 0;
    // Stops capturing; does nothing when not started.
    virtual void stop() = 0;
};
