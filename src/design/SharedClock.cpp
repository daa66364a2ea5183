/*
 * Keeps one clock for the whole process, whose one-second timer runs only while readers are
 * counted, plus per-view ClockReading objects that act as those readers. A reading follows the
 * clock only once QML has completed it and while it is active. follow() alone adds or removes a
 * reader and wires ticked to refresh, so each added reader is removed exactly once, the destructor
 * included.
 */
#include "SharedClock.h"

SharedClock& SharedClock::instance()
{
    static SharedClock clock;
    return clock;
}

SharedClock::SharedClock()
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &SharedClock::ticked);
}

QDateTime SharedClock::now() const
{
    return m_source ? m_source() : QDateTime::currentDateTime();
}

void SharedClock::setTimeSource(TimeSource source)
{
    m_source = std::move(source);
    // Ticking at once makes every connected reading pick up the new source without waiting up to a
    // second.
    emit ticked();
}

void SharedClock::addReader()
{
    // Post-increment, so only the step from zero readers to one starts the timer.
    if (m_readers++ == 0)
        m_timer.start();
}

void SharedClock::removeReader()
{
    // The guard keeps an unmatched removeReader from driving the count below zero.
    if (m_readers > 0 && --m_readers == 0)
        m_timer.stop();
}

ClockReading::ClockReading(QObject* parent) : QObject(parent), m_now(SharedClock::instance().now()) {}

ClockReading::~ClockReading()
{
    follow(false);
}

void ClockReading::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    // Before componentComplete this only records the flag; componentComplete then starts the
    // reading.
    follow(m_active && m_completed);
}

void ClockReading::componentComplete()
{
    m_completed = true;
    follow(m_active);
}

void ClockReading::follow(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    SharedClock& clock = SharedClock::instance();
    if (reading) {
        clock.addReader();
        connect(&clock, &SharedClock::ticked, this, &ClockReading::refresh);
        // Refreshed at once, so a `now` that stood still catches up without waiting for the next
        // tick.
        refresh();
    } else {
        disconnect(&clock, &SharedClock::ticked, this, &ClockReading::refresh);
        clock.removeReader();
    }
}

void ClockReading::refresh()
{
    const QDateTime now = SharedClock::instance().now();
    // A source that returns the same time as before, such as a fixed one, emits no nowChanged.
    if (now == m_now)
        return;
    m_now = now;
    emit nowChanged();
}
