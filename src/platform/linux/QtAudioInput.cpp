/*
 * Captures the default input device on a dedicated thread, where a Capture object owns the
 * QAudioSource and collects whole frames for the owner's deliver. deliver converts each sample to
 * float per channel and calls the tap in buffers of the requested size. start and stop block until
 * the capture thread has run them. The tap and its buffer size sit behind a mutex shared with
 * deliver, so installing or removing a tap waits out a running callback.
 */
#include "QtAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>

// Owns the audio source; lives on the capture thread and is only used there.
class QtAudioInput::Capture : public QObject {
public:
    explicit Capture(QtAudioInput& owner) : m_owner(owner) {}

    Expected<Done, AudioInputError> start(const QAudioDevice& device, const QAudioFormat& format)
    {
        // Restarting closes any previous source first.
        stop();
        m_source = new QAudioSource(device, format, this);
        // The format read back from the source is the one in use, which sets the frame size for
        // read().
        m_format = m_source->format();
        m_device = m_source->start();
        // A half-opened source is torn down by stop() before the error is returned.
        if (!m_device || m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState
            || m_format.bytesPerFrame() <= 0) {
            stop();
            return unexpected(AudioInputError{QStringLiteral("The audio input device \"") + device.description()
                                              + QStringLiteral("\" could not be opened.")});
        }
        // Push mode: each readyRead on the capture thread drives one read.
        connect(m_device, &QIODevice::readyRead, this, [this] { read(); });
        return Done{};
    }

    void stop()
    {
        if (!m_source)
            return;
        // The source's device goes with stop(): it is not read again.
        if (m_device)
            disconnect(m_device, nullptr, this, nullptr);
        m_device = nullptr;
        m_source->stop();
        delete m_source;
        m_source = nullptr;
        m_pending.clear();
    }

private:
    void read()
    {
        if (!m_device)
            return;
        m_pending += m_device->readAll();
        const int bytesPerFrame = m_format.bytesPerFrame();
        // Only whole frames go out. For example, with 4-byte frames and 10 pending bytes, 8 are
        // delivered and 2 kept.
        const qsizetype whole = m_pending.size() / bytesPerFrame * bytesPerFrame;
        if (whole == 0)
            return;
        m_owner.deliver(m_pending.first(whole), m_format);
        m_pending.remove(0, whole);
    }

    QtAudioInput& m_owner;
    QAudioSource* m_source = nullptr;
    QIODevice* m_device = nullptr;
    QAudioFormat m_format;
    // A partial frame left over from the last read.
    QByteArray m_pending;
};

QtAudioInput::QtAudioInput()
{
    m_thread.setObjectName(QStringLiteral("com.quorlfennet.audio-input"));
    // Created without a parent so it can be moved, and moved before the thread starts.
    m_capture = new Capture(*this);
    m_capture->moveToThread(&m_thread);
    m_thread.start(QThread::TimeCriticalPriority);
}

QtAudioInput::~QtAudioInput()
{
    // Stops the source on its own thread and waits; the object is deleted only after the thread
    // has ended.
    QMetaObject::invokeMethod(m_capture, [capture = m_capture] { capture->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_capture;
}

AudioInputFormat QtAudioInput::inputFormat()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return {};
    const QAudioFormat format = device.preferredFormat();
    return {double(format.sampleRate()), format.channelCount()};
}

void QtAudioInput::installTap(int bufferFrames, Tap tap)
{
    std::lock_guard lock(m_tapMutex);
    // At least one frame per buffer, so 0 or a negative size cannot stall deliver's loop.
    m_bufferFrames = std::max(1, bufferFrames);
    m_tap = std::move(tap);
}

void QtAudioInput::removeTap()
{
    // The capture thread calls the tap under this lock, so none is running once we hold it.
    std::lock_guard lock(m_tapMutex);
    m_tap = nullptr;
}

Expected<Done, AudioInputError> QtAudioInput::start()
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return unexpected(AudioInputError{QStringLiteral("No audio input device is available.")});
    const QAudioFormat format = device.preferredFormat();
    // A placeholder that the blocking call overwrites; capturing by reference works because the
    // call waits.
    Expected<Done, AudioInputError> started = unexpected(AudioInputError{});
    QMetaObject::invokeMethod(
        m_capture, [&] { started = m_capture->start(device, format); }, Qt::BlockingQueuedConnection);
    return started;
}

void QtAudioInput::stop()
{
    QMetaObject::invokeMethod(m_capture, [capture = m_capture] { capture->stop(); }, Qt::BlockingQueuedConnection);
}

void QtAudioInput::deliver(const QByteArray& frames, const QAudioFormat& format)
{
    std::lock_guard lock(m_tapMutex);
    if (!m_tap)
        return;
    const int channelCount = format.channelCount();
    const int bytesPerFrame = format.bytesPerFrame();
    const int bytesPerSample = format.bytesPerSample();
    const qsizetype frameCount = frames.size() / bytesPerFrame;
    // For example, 2500 frames with a buffer size of 1024 give buffers of 1024, 1024 and 452
    // frames.
    for (qsizetype first = 0; first < frameCount; first += m_bufferFrames) {
        const qsizetype count = std::min<qsizetype>(m_bufferFrames, frameCount - first);
        AudioBuffer buffer;
        buffer.sampleRate = format.sampleRate();
        buffer.channels.assign(size_t(channelCount), std::vector<float>(size_t(count)));
        const char* data = frames.constData() + first * bytesPerFrame;
        for (qsizetype frame = 0; frame < count; ++frame) {
            for (int channel = 0; channel < channelCount; ++channel)
                buffer.channels[size_t(channel)][size_t(frame)] = format.normalizedSampleValue(
                    data + frame * bytesPerFrame + channel * bytesPerSample);
        }
        m_tap(buffer);
    }
}
