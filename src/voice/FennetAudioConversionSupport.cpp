/*
 * Converts float32 non-interleaved microphone buffers into 16 kHz mono signed 16-bit little-endian
 * samples, and wraps such bytes in a WAV header. convertToPCM16Data keys a soxr resampler on each
 * buffer's rate and channel count and rebuilds it whenever that key changes. It then mixes the
 * channels to mono, streams the samples through the resampler and quantises the output.
 * buildWAVData stands apart from the converter: it writes a fixed 44-byte RIFF header followed by
 * the given bytes.
 */
#include "FennetAudioConversionSupport.h"

#include <QtEndian>

#include <soxr.h>

#include <cmath>
#include <limits>

void FennetPCM16AudioConverter::SoxrDeleter::operator()(soxr* resampler) const
{
    // Called only for a non-null resampler, because unique_ptr skips its deleter when empty.
    soxr_delete(resampler);
}

FennetPCM16AudioConverter::FennetPCM16AudioConverter() = default;

FennetPCM16AudioConverter::~FennetPCM16AudioConverter() = default;

QString FennetPCM16AudioConverter::inputFormatDescription(const AudioBuffer& buffer)
{
    // Seventeen significant digits keep two rates that differ only in late decimals apart, so such
    // a change still builds a fresh resampler.
    return QStringLiteral("%1 Hz, %2 ch, float32, non-interleaved")
        .arg(buffer.sampleRate, 0, 'g', 17)
        .arg(buffer.channelCount());
}

namespace {

qint16 pcm16FromFloat(float sample)
{
    // NaN would survive rounding and make the cast below undefined, so it becomes silence.
    if (std::isnan(sample))
        return 0;
    // Scales by 2^15 and clamps asymmetrically: 1.0 gives 32768, clamped to 32767, and -1.0 gives
    // exactly -32768.
    const float scaled = std::round(sample * 32768.0f);
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return qint16(scaled);
}

} // namespace

std::optional<QByteArray> FennetPCM16AudioConverter::convertToPCM16Data(const AudioBuffer& buffer)
{
    const QString key = inputFormatDescription(buffer);
    // The first buffer always enters this branch, because the optional description starts empty.
    if (m_currentInputFormatDescription != key) {
        // The old resampler goes even when no new one can be made, so a later buffer never runs
        // through a filter built for another rate.
        m_audioConverter.reset();
        const bool usable = buffer.channelCount() > 0 && std::isfinite(buffer.sampleRate) && buffer.sampleRate > 0;
        if (usable) {
            soxr_error_t error = nullptr;
            // Minimum phase keeps what the filter holds back small (about 6 ms at 16 kHz against
            // some 30 ms with linear phase): the end of the stream is never signalled, so that
            // much of each dictation's tail stays unsent.
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_MINIMUM_PHASE);
            // The channels are mixed to one before resampling, so the resampler is mono.
            soxr_t resampler = soxr_create(buffer.sampleRate, targetSampleRate, 1, &error, nullptr, &quality, nullptr);
            // On failure the converter stays empty, and the key stored below stops this creation
            // from being retried for every buffer in the same format.
            if (!error)
                m_audioConverter.reset(resampler);
            else if (resampler)
                soxr_delete(resampler);
        }
        m_currentInputFormatDescription = key;
    }
    if (!m_audioConverter)
        return std::nullopt;

    const qsizetype frames = buffer.frameLength();
    // Expected output plus slack for what the filter releases from earlier buffers. For example,
    // 480 frames at 48 kHz gives ceil(480 × 16000 / 48000) + 32 = 192 floats.
    const double capacity = std::ceil(double(frames) * (targetSampleRate / buffer.sampleRate)) + 32;
    // Written as a negated comparison so that a NaN or infinite capacity, as well as one too large
    // for a float allocation, also returns nothing.
    if (!(capacity <= double(std::numeric_limits<qsizetype>::max() / qsizetype(sizeof(float)))))
        return std::nullopt;
    const size_t outputCapacity = size_t(capacity);

    std::vector<float> mono;
    const float* input = nullptr;
    // A mono buffer is read in place, with no copy.
    if (buffer.channelCount() == 1) {
        input = buffer.channels.front().data();
    } else {
        mono.assign(size_t(frames), 0.0f);
        // Averages rather than sums the channels, so a full-scale stereo signal stays within ±1.0.
        const float share = 1.0f / float(buffer.channelCount());
        for (const auto& channel : buffer.channels) {
            for (qsizetype i = 0; i < frames; ++i)
                mono[size_t(i)] += channel[size_t(i)] * share;
        }
        input = mono.data();
    }

    // The input is handed over whole; the end of the stream is never signalled, so what the
    // filter still holds comes out with the next buffer.
    std::vector<float> output(outputCapacity);
    size_t consumed = 0;
    size_t produced = 0;
    while (true) {
        size_t inputDone = 0;
        size_t outputDone = 0;
        static const float nothing = 0.0f;
        // With no frames, a non-null pointer with zero length is passed, so soxr does not treat
        // the call as end of input; this lets it flush what it holds.
        const float* from = frames > 0 ? input + consumed : &nothing;
        if (soxr_process(m_audioConverter.get(), from, size_t(frames) - consumed, &inputDone,
                         output.data() + produced, outputCapacity - produced, &outputDone))
            return std::nullopt;
        consumed += inputDone;
        produced += outputDone;
        // Stops when every input frame is taken, the output is full, or a call makes no progress,
        // so the loop cannot spin.
        if (consumed >= size_t(frames) || produced >= outputCapacity || (inputDone == 0 && outputDone == 0))
            break;
    }
    // Early buffers can produce nothing while the filter fills; those yield no data rather than an
    // empty array.
    if (produced == 0)
        return std::nullopt;

    // Two bytes per mono sample; every byte is written by the loop below, so an uninitialised
    // allocation is enough.
    QByteArray bytes(qsizetype(produced) * targetBytesPerFrame, Qt::Uninitialized);
    auto* samples = reinterpret_cast<uchar*>(bytes.data());
    for (size_t i = 0; i < produced; ++i)
        qToLittleEndian<qint16>(pcm16FromFloat(output[i]), samples + i * targetBytesPerFrame);
    return bytes;
}

namespace {

void appendTag(QByteArray& out, const char (&tag)[5])
{
    // Only the four tag characters are written, never the literal's terminating zero.
    out.append(tag, 4);
}

void appendUInt32(QByteArray& out, quint32 value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

void appendUInt16(QByteArray& out, quint16 value)
{
    uchar bytes[2];
    qToLittleEndian(value, bytes);
    out.append(reinterpret_cast<const char*>(bytes), 2);
}

} // namespace

QByteArray FennetWAVFileBuilder::buildWAVData(const QByteArray& fromPCM16MonoAudio, int sampleRate,
                                               int channelCount, int bitsPerSample)
{
    constexpr qint64 uint16Max = 0xFFFF;
    constexpr qint64 uint32Max = 0xFFFFFFFF;
    const qint64 sampleBytes = fromPCM16MonoAudio.size();
    const qint64 byteRate = qint64(sampleRate) * channelCount * bitsPerSample / 8;
    const qint64 blockAlign = qint64(channelCount) * bitsPerSample / 8;
    // Rejects anything that would not fit the header's 16- and 32-bit fields. The last test keeps
    // the RIFF size, sampleBytes + 36, within 32 bits.
    if (sampleRate < 0 || channelCount < 0 || bitsPerSample < 0 || channelCount > uint16Max
        || bitsPerSample > uint16Max || blockAlign > uint16Max || byteRate > uint32Max
        || sampleBytes > uint32Max - 36)
        return {};

    QByteArray wav;
    wav.reserve(44 + sampleBytes);
    appendTag(wav, "RIFF");
    // The RIFF size counts everything after this field: the 4-byte "WAVE", the 24-byte fmt chunk
    // and the 8-byte data chunk header, which is 36 bytes plus the samples.
    appendUInt32(wav, quint32(sampleBytes + 36));
    appendTag(wav, "WAVE");
    appendTag(wav, "fmt ");
    // The fmt chunk is 16 bytes long, and format code 1 marks integer PCM. For example, 16000 Hz,
    // 1 channel and 16 bits give a byte rate of 32000 and a block align of 2.
    appendUInt32(wav, 16);
    appendUInt16(wav, 1);
    appendUInt16(wav, quint16(channelCount));
    appendUInt32(wav, quint32(sampleRate));
    appendUInt32(wav, quint32(byteRate));
    appendUInt16(wav, quint16(blockAlign));
    appendUInt16(wav, quint16(bitsPerSample));
    appendTag(wav, "data");
    appendUInt32(wav, quint32(sampleBytes));
    wav.append(fromPCM16MonoAudio);
    return wav;
}
