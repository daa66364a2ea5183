#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

// One buffer of microphone audio as the audio input delivers it: 32-bit float samples, one
// list per channel (not interleaved), at the input's own sample rate.
struct AudioBuffer {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    int channelCount() const { return int(channels.size()); }
    // The frames every channel holds.
    qsizetype frameLength() const
    {
        if (channels.empty())
            return 0;
        size_t frames = channels.front().size();
        for (const auto& channel : channels)
            frames = std::min(frames, channel.size());
        return qsizetype(frames);
    }
};
