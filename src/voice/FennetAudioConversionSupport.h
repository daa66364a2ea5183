#pragma once

#include "platform/AudioBuffer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct soxr;

// Turns microphone buffers, whatever their rate and channel count, into 16 kHz mono signed
// 16-bit little-endian samples. One converter per dictation, used by one thread only. The
// resampler's state carries over from one buffer to the next, so a dictation's buffers join
// without seams; a buffer in another format starts a fresh resampler.
class FennetPCM16AudioConverter {
public:
    static constexpr double targetSampleRate = 16000;
    static constexpr int targetBytesPerFrame = 2;

    FennetPCM16AudioConverter();
    ~FennetPCM16AudioConverter();
    FennetPCM16AudioConverter(const FennetPCM16AudioConverter&) = delete;
    FennetPCM16AudioConverter& operator=(const FennetPCM16AudioConverter&) = delete;

    // The converted samples, or nothing when the buffer cannot be converted or gives no frame.
    std::optional<QByteArray> convertToPCM16Data(const AudioBuffer& buffer);

private:
    struct SoxrDeleter {
        void operator()(soxr* resampler) const;
    };

    static QString inputFormatDescription(const AudioBuffer& buffer);

    std::unique_ptr<soxr, SoxrDeleter> m_audioConverter;
    // The format m_audioConverter was made for; when making it failed, it stays absent until
    // the format changes.
    std::optional<QString> m_currentInputFormatDescription;
};

namespace FennetWAVFileBuilder {
// A WAV file (RIFF, integer PCM) around the given sample bytes. Empty when an argument is outside
// what the format's header can hold.
QByteArray buildWAVData(const QByteArray& fromPCM16MonoAudio, int sampleRate, int channelCount,
                        int bitsPerSample);
}
