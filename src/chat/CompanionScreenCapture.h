#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

// One captured display.
struct CompanionScreenCapture {
    QByteArray imageData; // JPEG file
    QString label;
    bool isCursorScreen = false;
    int displayWidthInPoints = 0;
    int displayHeightInPoints = 0;
    QRectF displayFrame{}; // global space: origin at the bottom left of the primary screen, y up
    int screenshotWidthInPixels = 0;
    int screenshotHeightInPixels = 0;
};

struct ScreenCaptureError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    QString description() const { return localizedDescription; }
};

using ScreenCaptureResult = Expected<QList<CompanionScreenCapture>, ScreenCaptureError>;

// What the chat controller needs of the screen capture: every display as JPEG, the one
// under the mouse first.
class ScreenCaptureSource {
public:
    virtual ~ScreenCaptureSource() = default;
    virtual QCoro::Task<ScreenCaptureResult> captureAllScreensAsJPEG() = 0;
};
