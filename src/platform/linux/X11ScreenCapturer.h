#pragma once

#include "platform/ScreenCapturer.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThreadPool>

#include <memory>

// Grabs monitors of the X server with a shared-memory image and paints the areas of this process's
// own windows over with what lies beneath them.
//
// While it exists, a connection of its own keeps every top-level window's contents in an offscreen
// pixmap (the Composite extension's automatic redirection, which leaves the screen as it is and may
// be held together with a compositing manager's). The areas of our windows are then composed on
// the server from those pixmaps, bottom to top, over the root background; nothing on the screen is
// hidden or moved for the picture. Create it before the system's windows are first shown: windows
// already on the screen when it starts keep whatever covered them until they next repaint.
//
// Without the Composite or Render extension our windows cannot be left out: a display that shows
// any of them is then not captured at all (an error, and one log line per capturer saying why).
//
// The grabs run on a worker thread of the capturer's own; destroying the capturer waits for them.
class X11ScreenCapturer : public ScreenCapturer {
public:
    static inline const QString errorDomain = QStringLiteral("X11ScreenCapturer");
    enum ErrorCode { noDisplay = 1, grabRefused = 2, unsupportedScreen = 3, ownWindowsShown = 4 };

    // Connects to `displayName`, or to $DISPLAY when it is empty.
    explicit X11ScreenCapturer(const QByteArray& displayName = {});
    ~X11ScreenCapturer() override;

    QCoro::Task<Expected<QList<CaptureDisplay>, ScreenCapturerError>> displays() override;
    QCoro::Task<Expected<QImage, ScreenCapturerError>> capture(CaptureDisplay display,
                                                               QSize size) override;

    // The blocking forms of the two, safe on any thread (one call at a time runs).
    // `ownWindows` are the X windows to leave out.
    Expected<QList<CaptureDisplay>, ScreenCapturerError> displaysNow();
    Expected<QImage, ScreenCapturerError> captureNow(const CaptureDisplay& display, QSize size,
                                                     const QList<quint32>& ownWindows);

    // The X windows of this process's visible top-level windows. Main thread only.
    static QList<quint32> ownWindowIds();

private:
    struct Connection;
    // The failure of a display that shows our windows when they cannot be left out; logs why once.
    // Under m_mutex.
    ScreenCapturerError ownWindowsCannotBeLeftOut();

    std::unique_ptr<Connection> m_x;
    QMutex m_mutex;
    // Under m_mutex.
    bool m_hasToldWhyOwnWindowsStay = false;
    // Destroyed first, waiting for the jobs that still use the members above.
    QThreadPool m_jobs;
};
