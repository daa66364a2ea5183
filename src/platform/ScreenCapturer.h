#pragma once

#include "Expected.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

// A failure of the capture facility, passed on to whoever asked for the picture.
struct ScreenCapturerError {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

// One display the capture facility can grab.
struct CaptureDisplay {
    // Shared with ScreenList's entries; on X11 the monitor's name.
    QString displayId;
    // Where the display lies in the capture facility's own space (on X11 the root window's pixels,
    // origin at the top left).
    QRectF frame;
    int widthInPoints = 0;
    int heightInPoints = 0;
};

// Grabs displays as still pictures that leave out every visible top-level window of this process.
class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;

    // The displays that can be captured now, in the facility's own order.
    virtual QCoro::Task<Expected<QList<CaptureDisplay>, ScreenCapturerError>> displays() = 0;

    // One picture of `display`, scaled to `size` pixels.
    virtual QCoro::Task<Expected<QImage, ScreenCapturerError>> capture(CaptureDisplay display,
                                                                       QSize size) = 0;
};
