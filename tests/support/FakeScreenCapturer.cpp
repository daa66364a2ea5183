/*
 * Answers display lists and captures from what the test set, each after one turn of the event
 * loop.
 */
#include "FakeScreenCapturer.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

namespace {

// Answers after a turn of the event loop, as a real capture would.
QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

}

QCoro::Task<Expected<QList<CaptureDisplay>, ScreenCapturerError>> FakeScreenCapturer::displays()
{
    co_await nextTurn();
    if (m_displaysError)
        co_return unexpected(*m_displaysError);
    co_return m_displays;
}

QCoro::Task<Expected<QImage, ScreenCapturerError>> FakeScreenCapturer::capture(CaptureDisplay display, QSize size)
{
    // Recorded before the wait, so requests() already shows a capture that is still pending.
    m_requests.append({display.displayId, size});
    co_await nextTurn();
    // A failure set for the display wins over any colour set for it.
    if (const auto error = m_captureErrors.constFind(display.displayId); error != m_captureErrors.constEnd())
        co_return unexpected(*error);
    QImage picture(size, QImage::Format_RGB32);
    // A display with no colour set comes out gray.
    picture.fill(m_colours.value(display.displayId, Qt::gray));
    co_return picture;
}
