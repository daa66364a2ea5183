/*
 * Asks the capturer for its displays, moves the ones under the mouse to the front, captures each
 * at a size whose longest side is longestSide, and encodes it with the injected JPEG encoder. Each
 * display's frame comes from the screen list by display id, or from the capture display's origin
 * and point size when the id is unknown. Capturer failures are passed on with their own domain;
 * this class's own errors are -1 when there is no display and -2 when none encodes.
 */
#include "CompanionScreenCaptureUtility.h"

#include "platform/ScreenCapturer.h"
#include "platform/ScreenList.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace {

using GlobalScreenSpace::frameContains;

// Non-finite values become 0, since converting them to int is undefined; other values drop their
// fraction, e.g. 1279.9 becomes 1279.
int truncated(double value)
{
    return std::isfinite(value) ? static_cast<int>(value) : 0;
}

ScreenCaptureError passedOn(const ScreenCapturerError& error)
{
    return {error.domain, error.code, error.localizedDescription};
}

ScreenCaptureError ownError(int code, const QString& description)
{
    return {CompanionScreenCaptureUtility::errorDomain, code, description};
}

}

CompanionScreenCaptureUtility::CompanionScreenCaptureUtility(const ScreenList& screens,
                                                             ScreenCapturer& capturer,
                                                             JpegEncoder encoder)
    : m_screens(screens)
    , m_capturer(capturer)
    , m_encoder(std::move(encoder))
{
}

QCoro::Task<ScreenCaptureResult> CompanionScreenCaptureUtility::captureAllScreensAsJPEG()
{
    auto content = co_await m_capturer.displays();
    if (!content)
        co_return unexpected(passedOn(content.error()));
    QList<CaptureDisplay> displays = std::move(content.value());
    if (displays.isEmpty())
        co_return unexpected(ownError(-1, QStringLiteral("No display available for capture")));

    const QPointF mouse = m_screens.mouseLocation();

    QHash<QString, QRectF> screenFrames;
    // Screens without an id are left out; a repeated id keeps the last frame.
    for (const ScreenListEntry& screen : m_screens.screens()) {
        if (!screen.displayId.isEmpty())
            screenFrames.insert(screen.displayId, screen.frame);
    }
    const auto frameOf = [&](const CaptureDisplay& display) {
        const auto found = screenFrames.constFind(display.displayId);
        if (found != screenFrames.constEnd())
            return *found;
        return QRectF(display.frame.topLeft(), QSizeF(display.widthInPoints, display.heightInPoints));
    };

    // The comparator only puts a display containing the mouse before one that does not, so the
    // stable sort moves those displays to the front and keeps the capturer's order otherwise; with
    // the mouse on no display, nothing moves.
    std::stable_sort(displays.begin(), displays.end(),
                     [&](const CaptureDisplay& a, const CaptureDisplay& b) {
                         return frameContains(frameOf(a), mouse) && !frameContains(frameOf(b), mouse);
                     });

    const int count = static_cast<int>(displays.size());
    QList<CompanionScreenCapture> captures;
    for (int i = 0; i < count; ++i) {
        const CaptureDisplay& display = displays.at(i);
        const QRectF frame = frameOf(display);
        const bool isCursorScreen = frameContains(frame, mouse);
        const QSize size = pictureSize(display.widthInPoints, display.heightInPoints);

        // One failed capture ends the whole call, dropping the captures already made.
        auto picture = co_await m_capturer.capture(display, size);
        if (!picture)
            co_return unexpected(passedOn(picture.error()));

        QByteArray jpeg = m_encoder(picture.value(), jpegCompressionFactor);
        // A display that fails to encode is skipped, but the labels still count it, so "screen 2
        // of 3" can appear without "screen 1 of 3".
        if (jpeg.isEmpty())
            continue;

        CompanionScreenCapture capture;
        capture.imageData = std::move(jpeg);
        capture.label = label(i + 1, count, isCursorScreen);
        capture.isCursorScreen = isCursorScreen;
        capture.displayWidthInPoints = truncated(frame.width());
        capture.displayHeightInPoints = truncated(frame.height());
        capture.displayFrame = frame;
        capture.screenshotWidthInPixels = size.width();
        capture.screenshotHeightInPixels = size.height();
        captures.append(std::move(capture));
    }

    if (captures.isEmpty())
        co_return unexpected(ownError(-2, QStringLiteral("Failed to capture any screen")));
    co_return captures;
}

QByteArray CompanionScreenCaptureUtility::encodeJpeg(const QImage& image, double compressionFactor)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // 0.8 becomes quality 80.
    writer.setQuality(qRound(compressionFactor * 100));
    if (!writer.write(image))
        return {};
    return bytes;
}

QSize CompanionScreenCaptureUtility::pictureSize(int widthInPoints, int heightInPoints)
{
    const double w = widthInPoints;
    const double h = heightInPoints;
    // E.g. 1440 × 900 gives aspect 1.6 and a size of 1280 × 800; 900 × 1440 gives 800 × 1280. A
    // zero height makes the aspect infinite or NaN, and truncated turns the short side into 0.
    const double aspect = w / h;
    if (w < h)
        return {truncated(aspect * longestSide), longestSide};
    return {longestSide, truncated(longestSide / aspect)};
}

QString CompanionScreenCaptureUtility::label(int position, int count, bool isCursorScreen)
{
    if (count == 1)
        return QStringLiteral("user's screen (cursor is here)");
    return QStringLiteral("screen %1 of %2").arg(position).arg(count)
        + (isCursorScreen ? QStringLiteral(" — cursor is on this screen (primary focus)")
                          : QStringLiteral(" — secondary screen"));
}
