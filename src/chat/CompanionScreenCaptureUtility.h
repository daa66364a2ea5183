#pragma once

#include "CompanionScreenCapture.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class ScreenCapturer;
class ScreenList;

// Takes one picture of every display, leaving out the system's own windows, as JPEG records with
// the display under the mouse first.
class CompanionScreenCaptureUtility : public ScreenCaptureSource {
public:
    // Encodes a picture as a JPEG file at the given compression factor (0 to 1); empty bytes when
    // the picture cannot be encoded.
    using JpegEncoder = std::function<QByteArray(const QImage& image, double compressionFactor)>;

    static inline const QString errorDomain = QStringLiteral("CompanionScreenCapture");
    static constexpr double jpegCompressionFactor = 0.8;
    static constexpr int longestSide = 1280;

    CompanionScreenCaptureUtility(const ScreenList& screens, ScreenCapturer& capturer,
                                  JpegEncoder encoder = &encodeJpeg);

    QCoro::Task<ScreenCaptureResult> captureAllScreensAsJPEG() override;

    static QByteArray encodeJpeg(const QImage& image, double compressionFactor);
    // The size a display of w × h points is captured at: the longest side is 1280 pixels.
    static QSize pictureSize(int widthInPoints, int heightInPoints);
    // The label of the display at `position` (from 1) of `count`.
    static QString label(int position, int count, bool isCursorScreen);

private:
    const ScreenList& m_screens;
    ScreenCapturer& m_capturer;
    JpegEncoder m_encoder;
};
