/*
 * Tests a converter that turns float multi-channel AudioBuffers into little-endian 16-bit PCM at
 * 16 kHz mono, and a WAV builder that puts a 44-byte header in front of raw sample bytes. Helpers
 * in the anonymous namespace make sine or constant input and decode the output bytes back to
 * samples. Converter tests feed input in chunks and check output length, level, zero-crossing
 * rate, chunk seams, clipping and rejection of unusable buffers. The converter keeps state between
 * calls, so each test makes its own. WAV tests read header fields back at fixed byte offsets and
 * compare them with hand-computed values.
 */
#include "voice/FennetAudioConversionSupport.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// `frames` frames of a sine per channel amplitude, starting at frame `offset`.
AudioBuffer sine(double rate, const QList<double>& amplitudes, qsizetype frames, qsizetype offset = 0,
                 double frequency = 440)
{
    // The phase uses offset + i, so chunks made with rising offsets join into one unbroken wave;
    // at 48000 Hz, offset 4800 starts at 0.1 s.
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    for (const double amplitude : amplitudes) {
        std::vector<float> channel(static_cast<size_t>(frames));
        for (qsizetype i = 0; i < frames; ++i)
            channel[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(offset + i) / rate));
        buffer.channels.push_back(std::move(channel));
    }
    return buffer;
}

// Makes a single channel with every sample set to value; the clipping test uses it.
AudioBuffer constant(double rate, float value, qsizetype frames)
{
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channels.push_back(std::vector<float>(size_t(frames), value));
    return buffer;
}

// Reads each byte pair as a little-endian signed 16-bit sample; a trailing odd byte is dropped
// because the loop needs i + 1 inside the array.
QList<qint16> samplesOf(const QByteArray& pcm)
{
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return samples;
}

// Converts `seconds` of audio in buffers of `framesPerBuffer`, checking each against its capacity.
QList<qint16> convertSine(FennetPCM16AudioConverter& converter, double rate, const QList<double>& amplitudes,
                          qsizetype framesPerBuffer, double seconds)
{
    QList<qint16> samples;
    // Frames in the whole span, truncated; each chunk always has framesPerBuffer frames, so the
    // last one can run past total when total is not a multiple.
    const qsizetype total = qsizetype(rate * seconds);
    for (qsizetype offset = 0; offset < total; offset += framesPerBuffer) {
        const auto pcm = converter.convertToPCM16Data(sine(rate, amplitudes, framesPerBuffer, offset));
        // A chunk that yields nullopt adds nothing and is not counted as a failure.
        if (!pcm)
            continue;
        // Output samples expected for this chunk at 16 kHz, rounded up, plus 32 of slack; 1024
        // frames at 48 kHz give ceil(341.33) + 32 = 374 samples, so 748 bytes. Any empty or
        // oversized chunk makes the helper return an empty list, which the callers treat as
        // failure.
        const qsizetype capacity = qsizetype(std::ceil(double(framesPerBuffer) * 16000 / rate)) + 32;
        if (pcm->size() > capacity * 2 || pcm->isEmpty())
            return {};
        samples += samplesOf(*pcm);
    }
    return samples;
}

// Root mean square of samples from index from to the end; from must be below the size, or the
// division is by zero or less.
double rms(const QList<qint16>& samples, qsizetype from)
{
    double sum = 0;
    for (qsizetype i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

// Counts neighbours on opposite sides of zero, with zero counted as non-negative; a 440 Hz sine
// crosses twice per cycle, 880 times a second.
int signChanges(const QList<qint16>& samples, qsizetype from)
{
    int changes = 0;
    for (qsizetype i = from + 1; i < samples.size(); ++i)
        changes += (samples[i - 1] < 0) != (samples[i] < 0);
    return changes;
}

// Any width other than 2 reads four bytes.
quint32 readUInt(const QByteArray& bytes, qsizetype offset, int width)
{
    return width == 2 ? qFromLittleEndian<quint16>(bytes.constData() + offset)
                      : qFromLittleEndian<quint32>(bytes.constData() + offset);
}

} // namespace

class TestFennetAudioConversionSupport : public QObject {
    Q_OBJECT
private slots:
    void sineBecomes16kHzMono_data();
    void sineBecomes16kHzMono();
    void buffersJoinWithoutSeams();
    void aFormatChangeGetsItsOwnConverter();
    void samplesBeyondFullScaleAreClipped_data();
    void samplesBeyondFullScaleAreClipped();
    void unusableBuffersGiveNothing_data();
    void unusableBuffersGiveNothing();

    void wavHeaderFields_data();
    void wavHeaderFields();
    void wavSizesAndLimits_data();
    void wavSizesAndLimits();
};

// Each row gives the input rate, one amplitude per channel, chunk size and expected peak of the
// mono output.
void TestFennetAudioConversionSupport::sineBecomes16kHzMono_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QList<double>>("amplitudes");
    QTest::addColumn<qsizetype>("framesPerBuffer");
    QTest::addColumn<double>("expectedAmplitude");

    QTest::newRow("48 kHz stereo") << 48000.0 << QList<double>{0.5, 0.5} << qsizetype(4800) << 0.5;
    QTest::newRow("48 kHz stereo, tap-sized buffers") << 48000.0 << QList<double>{0.5, 0.5} << qsizetype(1024) << 0.5;
    QTest::newRow("44.1 kHz mono") << 44100.0 << QList<double>{0.5} << qsizetype(4410) << 0.5;
    QTest::newRow("16 kHz mono") << 16000.0 << QList<double>{0.5} << qsizetype(1600) << 0.5;
    // The channels are mixed, not one of them picked.
    QTest::newRow("48 kHz stereo, right channel silent") << 48000.0 << QList<double>{0.5, 0.0} << qsizetype(4800)
                                                         << 0.25;
}

void TestFennetAudioConversionSupport::sineBecomes16kHzMono()
{
    QFETCH(double, rate);
    QFETCH(QList<double>, amplitudes);
    QFETCH(qsizetype, framesPerBuffer);
    QFETCH(double, expectedAmplitude);

    // A new converter per row, so no state is carried over from earlier rows.
    FennetPCM16AudioConverter converter;
    const QList<qint16> samples = convertSine(converter, rate, amplitudes, framesPerBuffer, 1.0);
    QVERIFY2(!samples.isEmpty(), "a buffer gave nothing or more than its capacity");

    // One second in, one second out, less what the resampler still holds (up to 20 ms).
    QVERIFY2(samples.size() <= 16000, qPrintable(QString::number(samples.size())));
    // 320 samples are 20 ms at 16 kHz.
    QVERIFY2(samples.size() >= 16000 - 320, qPrintable(QString::number(samples.size())));

    // Past the filter's start: the same level and still 440 Hz (880 sign changes a second).
    const qsizetype settled = 800;
    // A sine of peak A has RMS A/√2; for 0.5 that is about 0.3536 × 32768 ≈ 11585, and 2 % of it
    // is the tolerance.
    const double expectedRms = expectedAmplitude / std::sqrt(2.0) * 32768;
    QVERIFY2(std::abs(rms(samples, settled) - expectedRms) < expectedRms * 0.02,
             qPrintable(QString::number(rms(samples, settled))));
    // For 15800 output samples, 15000 are measured, 0.9375 s, so about 825 sign changes are
    // expected, within 3.
    const double seconds = double(samples.size() - settled) / 16000;
    QVERIFY2(std::abs(signChanges(samples, settled) - 880 * seconds) <= 3,
             qPrintable(QString::number(signChanges(samples, settled))));
}

void TestFennetAudioConversionSupport::buffersJoinWithoutSeams()
{
    // One converter takes 0.2 s in one buffer, the other in ten 20 ms chunks; their outputs must
    // match within one step over the common length, so chunk edges must not change the result.
    FennetPCM16AudioConverter whole;
    FennetPCM16AudioConverter split;
    const auto once = whole.convertToPCM16Data(sine(48000, {0.5}, 9600));
    QVERIFY(once);
    QList<qint16> joined;
    for (qsizetype offset = 0; offset < 9600; offset += 960) {
        if (const auto pcm = split.convertToPCM16Data(sine(48000, {0.5}, 960, offset)))
            joined += samplesOf(*pcm);
    }

    const QList<qint16> reference = samplesOf(*once);
    const qsizetype common = std::min(reference.size(), joined.size());
    // 9600 frames at 48 kHz would give 3200 samples; at least 3000 must arrive after what the
    // resampler holds back.
    QVERIFY(common >= 3000);
    for (qsizetype i = 0; i < common; ++i)
        QVERIFY2(std::abs(reference[i] - joined[i]) <= 1, qPrintable(QStringLiteral("sample %1").arg(i)));
}

void TestFennetAudioConversionSupport::aFormatChangeGetsItsOwnConverter()
{
    // One converter is reused for 48000, 44100 and back to 48000 Hz in 100 ms chunks; each second
    // must still give 15680 to 16000 samples, so a rate change must not break later output.
    FennetPCM16AudioConverter converter;
    for (const double rate : {48000.0, 44100.0, 48000.0}) {
        const QList<qint16> samples = convertSine(converter, rate, {0.5, 0.5}, qsizetype(rate / 10), 1.0);
        QVERIFY2(samples.size() >= 16000 - 320 && samples.size() <= 16000,
                 qPrintable(QStringLiteral("%1 Hz: %2 samples").arg(rate).arg(samples.size())));
    }
}

void TestFennetAudioConversionSupport::samplesBeyondFullScaleAreClipped_data()
{
    // 0.25 × 32768 = 8192, with one step of tolerance for rounding; values past full scale must
    // clip to 32767 or −32768.
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("tolerance");

    QTest::newRow("twice full scale") << 2.0f << 32767 << 0;
    QTest::newRow("twice full scale, negative") << -2.0f << -32768 << 0;
    QTest::newRow("far beyond") << 1000.0f << 32767 << 0;
    QTest::newRow("a quarter") << 0.25f << 8192 << 1;
    QTest::newRow("a quarter, negative") << -0.25f << -8192 << 1;
}

void TestFennetAudioConversionSupport::samplesBeyondFullScaleAreClipped()
{
    QFETCH(float, value);
    QFETCH(int, expected);
    QFETCH(int, tolerance);

    FennetPCM16AudioConverter converter;
    // The first buffer's output is dropped so the checked buffer lies past the filter's start;
    // 3000 bytes are 1500 samples out of about 1600.
    converter.convertToPCM16Data(constant(48000, value, 4800));
    const auto pcm = converter.convertToPCM16Data(constant(48000, value, 4800));
    QVERIFY(pcm);
    QCOMPARE_GE(pcm->size(), 3000);
    for (const qint16 sample : samplesOf(*pcm))
        QVERIFY2(std::abs(sample - expected) <= tolerance, qPrintable(QString::number(sample)));
}

void TestFennetAudioConversionSupport::unusableBuffersGiveNothing_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qsizetype>("frames");

    // Each row has either no samples or a sample rate that is not a positive number.
    QTest::newRow("no frames") << 48000.0 << 2 << qsizetype(0);
    QTest::newRow("no channels") << 48000.0 << 0 << qsizetype(0);
    QTest::newRow("sample rate 0") << 0.0 << 1 << qsizetype(4800);
    QTest::newRow("negative sample rate") << -48000.0 << 1 << qsizetype(4800);
    QTest::newRow("sample rate not a number") << std::numeric_limits<double>::quiet_NaN() << 1 << qsizetype(4800);
}

void TestFennetAudioConversionSupport::unusableBuffersGiveNothing()
{
    QFETCH(double, rate);
    QFETCH(int, channels);
    QFETCH(qsizetype, frames);

    FennetPCM16AudioConverter converter;
    AudioBuffer buffer;
    buffer.sampleRate = rate;
    // Every channel holds frames samples of 0.5.
    buffer.channels.assign(size_t(channels), std::vector<float>(size_t(frames), 0.5f));
    QCOMPARE(converter.convertToPCM16Data(buffer), std::nullopt);
    // A second identical call must also give nullopt.
    QCOMPARE(converter.convertToPCM16Data(buffer), std::nullopt);

    // The next good buffer converts as if nothing had come before.
    const auto pcm = converter.convertToPCM16Data(sine(48000, {0.5}, 4800));
    QVERIFY(pcm);
    // 4800 frames would give 1600 samples at 16 kHz; at least 1400 samples, 2800 bytes, must come
    // out.
    QCOMPARE_GE(pcm->size(), 2 * 1400);
}

void TestFennetAudioConversionSupport::wavHeaderFields_data()
{
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<QByteArray>("tag");  // four ASCII letters, or empty for a number
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("value");

    // 3200 sample bytes (a tenth of a second) at 16000 Hz, 1 channel, 16 bits.
    QTest::newRow("chunk id") << qsizetype(0) << QByteArray("RIFF") << 4 << 0u;
    // Chunk size is 36 + 3200 = 3236; byte rate is 16000 × 1 × 16 / 8 = 32000; block align is 1 ×
    // 16 / 8 = 2.
    QTest::newRow("chunk size") << qsizetype(4) << QByteArray() << 4 << 3236u;
    QTest::newRow("format") << qsizetype(8) << QByteArray("WAVE") << 4 << 0u;
    QTest::newRow("sub-chunk id") << qsizetype(12) << QByteArray("fmt ") << 4 << 0u;
    QTest::newRow("sub-chunk size") << qsizetype(16) << QByteArray() << 4 << 16u;
    QTest::newRow("audio format") << qsizetype(20) << QByteArray() << 2 << 1u;
    QTest::newRow("channel count") << qsizetype(22) << QByteArray() << 2 << 1u;
    QTest::newRow("sample rate") << qsizetype(24) << QByteArray() << 4 << 16000u;
    QTest::newRow("byte rate") << qsizetype(28) << QByteArray() << 4 << 32000u;
    QTest::newRow("block align") << qsizetype(32) << QByteArray() << 2 << 2u;
    QTest::newRow("bits per sample") << qsizetype(34) << QByteArray() << 2 << 16u;
    QTest::newRow("data id") << qsizetype(36) << QByteArray("data") << 4 << 0u;
    QTest::newRow("data size") << qsizetype(40) << QByteArray() << 4 << 3200u;
}

void TestFennetAudioConversionSupport::wavHeaderFields()
{
    QFETCH(qsizetype, offset);
    QFETCH(QByteArray, tag);
    QFETCH(int, width);
    QFETCH(quint32, value);

    // Bytes i × 7, truncated to char, give a varied payload, so a shifted or altered copy would
    // show.
    QByteArray samples(3200, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = char(i * 7);
    const QByteArray wav = FennetWAVFileBuilder::buildWAVData(samples, 16000, 1, 16);
    // 3200 sample bytes plus the 44-byte header.
    QCOMPARE(wav.size(), 3244);
    QCOMPARE(wav.mid(44), samples);
    if (!tag.isEmpty())
        QCOMPARE(wav.mid(offset, 4), tag);
    else
        QCOMPARE(readUInt(wav, offset, width), value);
}

void TestFennetAudioConversionSupport::wavSizesAndLimits_data()
{
    QTest::addColumn<qsizetype>("sampleBytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("written");
    QTest::addColumn<quint32>("byteRate");
    QTest::addColumn<quint32>("blockAlign");

    QTest::newRow("no samples") << qsizetype(0) << 16000 << 1 << 16 << true << 32000u << 2u;
    QTest::newRow("one second") << qsizetype(32000) << 16000 << 1 << 16 << true << 32000u << 2u;
    QTest::newRow("CD stereo") << qsizetype(8) << 44100 << 2 << 16 << true << 176400u << 4u;
    // Byte rate 8000 × 1 × 12 / 8 = 12000; block align 1 × 12 / 8 truncates to 1.
    QTest::newRow("24-bit mono: block align rounds down") << qsizetype(6) << 8000 << 1 << 12 << true << 12000u << 1u;
    // 65535 channels fit the 16-bit channel field; byte rate 8000 × 65535 × 8 / 8 = 524280000.
    QTest::newRow("65535 channels") << qsizetype(2) << 8000 << 65535 << 8 << true << 524280000u << 65535u;
    // 65536 no longer fits in 16 bits, so nothing is written.
    QTest::newRow("65536 channels") << qsizetype(2) << 8000 << 65536 << 8 << false << 0u << 0u;
    // Block align 4096 × 128 / 8 = 65536, one past the 16-bit limit.
    QTest::newRow("block align beyond 16 bits") << qsizetype(2) << 8000 << 4096 << 128 << false << 0u << 0u;
    // Byte rate 2000000000 × 2 × 2 = 8000000000, above 4294967295.
    QTest::newRow("byte rate beyond 32 bits") << qsizetype(2) << 2000000000 << 2 << 16 << false << 0u << 0u;
    QTest::newRow("negative sample rate") << qsizetype(2) << -1 << 1 << 16 << false << 0u << 0u;
}

void TestFennetAudioConversionSupport::wavSizesAndLimits()
{
    QFETCH(qsizetype, sampleBytes);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(bool, written);
    QFETCH(quint32, byteRate);
    QFETCH(quint32, blockAlign);

    const QByteArray samples(sampleBytes, 'x');
    const QByteArray wav = FennetWAVFileBuilder::buildWAVData(samples, rate, channels, bits);
    // Rows the builder must refuse expect an empty array, with no header.
    if (!written) {
        QVERIFY(wav.isEmpty());
        return;
    }
    QCOMPARE(wav.size(), sampleBytes + 44);
    // The RIFF chunk size counts everything after its own field: 36 header bytes plus the samples.
    QCOMPARE(readUInt(wav, 4, 4), quint32(sampleBytes + 36));
    QCOMPARE(readUInt(wav, 22, 2), quint32(channels));
    QCOMPARE(readUInt(wav, 24, 4), quint32(rate));
    QCOMPARE(readUInt(wav, 28, 4), byteRate);
    QCOMPARE(readUInt(wav, 32, 2), blockAlign);
    QCOMPARE(readUInt(wav, 34, 2), quint32(bits));
    QCOMPARE(readUInt(wav, 40, 4), quint32(sampleBytes));
    QCOMPARE(wav.mid(44), samples);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFennetAudioConversionSupport)
#include "tst_FennetAudioConversionSupport.moc"
