/*
 * Runs QtAudioInput against a private PulseAudio server started for the test. The server's default
 * source is a mono remap of a null sink's monitor, while a WAV tone plays into that sink.
 * initTestCase writes the server script, points PULSE_SERVER at the server's socket, waits until
 * pactl gets an answer, and starts two players. cleanupTestCase stops every helper in reverse
 * order of start. The single test installs a tap, starts capture and waits for enough loud
 * buffers. It then checks that delivery stops with capture, never ran on the main thread, and
 * matched the announced format.
 */
#include "platform/linux/InputDeviceMediaAuthorization.h"
#include "platform/linux/QtAudioInput.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

// A mono 16-bit WAV file of a sine tone.
bool writeTone(const QString& path, double frequency, double amplitude, double seconds, int sampleRate = 48000)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The frame count truncates toward zero: 30 s at 48000 Hz gives 1440000 frames, or 2880000
    // data bytes.
    const quint32 frames = quint32(seconds * sampleRate);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 36 bytes for WAVE, the fmt chunk and the
    // data chunk header, plus two bytes per mono 16-bit frame.
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    // A 16-byte fmt chunk: PCM format 1, one channel, the sample rate, a byte rate of rate times
    // 2, block alignment 2 and 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (quint32 i = 0; i < frames; ++i)
        out << qint16(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / sampleRate)));
    // A failed write shows in the stream status, so false covers both a failed open and a failed
    // write.
    return out.status() == QDataStream::Ok;
}

}

class TestQtAudioInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void capturesTheInputDeviceOnItsOwnThread();

private:
    QProcess* startHelper(const QString& program, const QStringList& arguments);

    QTemporaryDir m_dir;
    QList<QProcess*> m_processes;
};

QProcess* TestQtAudioInput::startHelper(const QString& program, const QStringList& arguments)
{
    // The process is parented to the test object and recorded even if it fails to start, so
    // cleanupTestCase still terminates it.
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is discarded, while error output goes straight to the test's own stderr.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    m_processes.append(process);
    // Null tells the caller that the program did not start within five seconds, for example
    // because it is not installed.
    return process->waitForStarted(5000) ? process : nullptr;
}

void TestQtAudioInput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    // The null sink's monitor is no input of its own: a mono source remapped from it is the microphone.
    QFile script(m_dir.filePath(QStringLiteral("server.pa")));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Text));
    // auth-anonymous lets clients connect without credentials, so pactl and this process need
    // nothing beyond PULSE_SERVER.
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                "load-module module-null-sink sink_name=s\n"
                                "load-module module-remap-source master=s.monitor source_name=mic channels=1\n"
                                "set-default-sink s\n"
                                "set-default-source mic\n")
                     .arg(socket)
                     .toUtf8());
    script.close();
    // Before anything in this process talks to a sound server.
    qputenv("PULSE_SERVER", "unix:" + socket.toUtf8());

    // -n skips the default startup script so only the script's modules load, and an idle time of
    // -1 keeps the server running with no clients.
    if (!startHelper(QStringLiteral("pulseaudio"),
                     {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                      QStringLiteral("-F"), script.fileName(), QStringLiteral("--log-level=error")}))
        QSKIP("PulseAudio is not available");
    // The server accepts connections only some time after it starts. pactl info is retried until
    // it exits normally with code 0, for up to ten seconds.
    const bool ready = QTest::qWaitFor(
        [] {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return info.waitForFinished(2000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
        },
        10000);
    if (!ready)
        QSKIP("PulseAudio did not start");

    const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
    // Thirty seconds of tone lasts longer than the test's ten-second wait for loud buffers.
    QVERIFY(writeTone(tone, 440, 0.3, 30));
    // Silence keeps the sink's data flowing in short periods; the tone is what the microphone hears.
    QVERIFY(startHelper(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("-d"),
                                                  QStringLiteral("s"), QStringLiteral("--latency-msec=20"),
                                                  QStringLiteral("/dev/zero")}));
    QVERIFY(startHelper(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("s"), tone}));
}

void TestQtAudioInput::cleanupTestCase()
{
    // The players before the server.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        (*it)->terminate();
        // A helper still running three seconds after terminate is killed.
        if (!(*it)->waitForFinished(3000)) {
            (*it)->kill();
            (*it)->waitForFinished(3000);
        }
    }
}

void TestQtAudioInput::capturesTheInputDeviceOnItsOwnThread()
{
    InputDeviceMediaAuthorization authorization;
    QCOMPARE(authorization.microphoneAuthorizationStatus(), MediaAuthorizationStatus::authorized);

    QtAudioInput input;
    const AudioInputFormat format = input.inputFormat();
    // The remapped source is mono, so the announced format must have exactly one channel.
    QCOMPARE(format.channelCount, 1);
    QVERIFY(format.sampleRate > 0);

    // Shared between the tap, which runs on the capture thread, and the test thread; every access
    // goes through the mutex.
    struct Received {
        std::mutex mutex;
        int buffers = 0;
        bool anyOnMainThread = false;
        bool shapeAsAnnounced = true;
        bool atMostRequestedFrames = true;
        double loudestRms = 0;
    } received;
    const std::thread::id mainThread = std::this_thread::get_id();
    input.installTap(1024, [&](const AudioBuffer& buffer) {
        // The sum of squares only reads the buffer, so it is computed before the lock is taken.
        double sum = 0;
        const qsizetype frames = buffer.frameLength();
        for (qsizetype i = 0; i < frames; ++i)
            sum += double(buffer.channels[0][size_t(i)]) * buffer.channels[0][size_t(i)];
        std::lock_guard lock(received.mutex);
        ++received.buffers;
        received.anyOnMainThread |= std::this_thread::get_id() == mainThread;
        // These flags are ANDed over every buffer, so a single buffer of the wrong shape clears
        // one for good.
        received.shapeAsAnnounced &= buffer.channelCount() == format.channelCount && buffer.sampleRate == format.sampleRate;
        // Each buffer must hold at least 1 frame and at most the 1024 frames requested in
        // installTap.
        received.atMostRequestedFrames &= frames > 0 && frames <= 1024;
        if (frames > 0)
            received.loudestRms = std::max(received.loudestRms, std::sqrt(sum / double(frames)));
    });
    const Expected<Done, AudioInputError> started = input.start();
    QVERIFY2(started, started ? "" : qPrintable(started.error().description()));

    // Reads one field under the lock through a pointer to member, as in
    // snapshot(&Received::buffers).
    const auto snapshot = [&](auto member) {
        std::lock_guard lock(received.mutex);
        return received.*member;
    };
    // A sine of amplitude 0.3 has an RMS of about 0.21.
    QTRY_VERIFY_WITH_TIMEOUT(snapshot(&Received::buffers) >= 20 && snapshot(&Received::loudestRms) > 0.15, 10000);
    input.stop();
    // No buffer may arrive once stop returns: the count taken now must be unchanged 300 ms later.
    const int buffersAtStop = snapshot(&Received::buffers);
    QTest::qWait(300);
    QCOMPARE(snapshot(&Received::buffers), buffersAtStop);
    input.removeTap();

    std::lock_guard lock(received.mutex);
    QVERIFY(!received.anyOnMainThread);
    QVERIFY(received.shapeAsAnnounced);
    QVERIFY(received.atMostRequestedFrames);
    // The tone's RMS of about 0.21 stays below its 0.3 amplitude, so this bound catches samples
    // louder than what was played.
    QVERIFY2(received.loudestRms < 0.3, qPrintable(QString::number(received.loudestRms)));
}

QTEST_GUILESS_MAIN(TestQtAudioInput)
#include "tst_QtAudioInput.moc"
