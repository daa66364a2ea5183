#pragma once

#include "platform/ScreenCapturer.h"

#include <QColor>
#include <QHash>

// Displays that a test lists; each capture is a picture of the requested size filled with the
// display's colour, or the failure the test set for that display.
class FakeScreenCapturer : public ScreenCapturer {
public:
    struct Request {
        QString displayId;
        QSize size;
    };

    QCoro::Task<Expected<QList<CaptureDisplay>, ScreenCapturerError>> displays() override;
    QCoro::Task<Expected<QImage, ScreenCapturerError>> capture(CaptureDisplay display, QSize size) override;

    void setDisplays(QList<CaptureDisplay> displays) { m_displays = std::move(displays); }
    void failDisplays(ScreenCapturerError error) { m_displaysError = std::move(error); }
    void failCapture(const QString& displayId, ScreenCapturerError error) { m_captureErrors.insert(displayId, std::move(error)); }
    void setColour(const QString& displayId, QColor colour) { m_colours.insert(displayId, colour); }

    const QList<Request>& requests() const { return m_requests; }

private:
    QList<CaptureDisplay> m_displays;
    std::optional<ScreenCapturerError> m_displaysError;
    QHash<QString, ScreenCapturerError> m_captureErrors;
    QHash<QString, QColor> m_colours;
    QList<Request> m_requests;
};
