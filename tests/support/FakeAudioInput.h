#pragma once

#include "platform/AudioInput.h"

#include <mutex>
#include <thread>

// An audio input the test feeds: deliver() hands a buffer to the tap on a thread of its own, as
// the real input's audio thread would, and waits until the tap returned.
class FakeAudioInput : public AudioInput {
public:
    AudioInputFormat format{48000, 1};
    // What start() gives back.
    Expected<Done, AudioInputError> startResult = Done{};
    int startCount = 0;
    int stopCount = 0;
    int installCount = 0;
    int removeCount = 0;
    int lastBufferFrames = 0;
    bool isRunning = false;

    AudioInputFormat inputFormat() override { return format; }

    void installTap(int bufferFrames, Tap tap) override
    {
        std::lock_guard lock(m_mutex);
        ++installCount;
        lastBufferFrames = bufferFrames;
        m_tap = std::move(tap);
    }
    void removeTap() override
    {
        std::lock_guard lock(m_mutex);
        ++removeCount;
        m_tap = nullptr;
    }
    Expected<Done, AudioInputError> start() override
    {
        ++startCount;
        isRunning = bool(startResult);
        return startResult;
    }
    void stop() override
    {
        ++stopCount;
        isRunning = false;
    }

    bool hasTap()
    {
        std::lock_guard lock(m_mutex);
        return bool(m_tap);
    }

    // False when no tap was installed.
    bool deliver(const AudioBuffer& buffer)
    {
        bool delivered = false;
        std::thread audio([&] {
            std::lock_guard lock(m_mutex);
            if (m_tap) {
                m_tap(buffer);
                delivered = true;
            }
        });
        audio.join();
        return delivered;
    }

    // `frames` frames of one channel, every sample `value`.
    static AudioBuffer constantBuffer(float value, int frames = 1024, double sampleRate = 48000)
    {
        AudioBuffer buffer;
        buffer.sampleRate = sampleRate;
        buffer.channels.push_back(std::vector<float>(size_t(frames), value));
        return buffer;
    }

private:
    std::mutex m_mutex;
    Tap m_tap;
};
