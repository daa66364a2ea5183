// The whole screenshot of one question against Qt's plain grab of the same screen.
//
// Run it on a 1920×1080 X screen, e.g. `tests/support/with-xvfb build/bench/bench_ScreenCapture`.
// "WholeCapture" is what a question waits for: the grab with our windows left out, the scale to
// 1280 wide, the JPEG at 0.8, then the decode and the JPEG at 0.6 that the request carries. Its
// argument is how much of the screen our own window covers: 0 (none shown), a 400×300 panel, or
// the whole screen (a full-screen overlay, the dearest case: everything is composed anew).
// "QScreenGrabWindow" is QScreen::grabWindow(0) alone. The desktop shows a busy picture as its
// background, so that the JPEG work is that of a real screen, not of a black one.

#include "chat/CompanionScreenCaptureUtility.h"
#include "platform/linux/X11ScreenCapturer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

class SolidWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::magenta); }
};

X11ScreenCapturer* capturer = nullptr;

// Gradients and lines of text, as the root window's background.
void paintDesktop()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    QImage picture(w, h, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(200, 140, 60));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    for (int y = 20, line = 0; y < h; y += 18, ++line)
        painter.drawText(10 + (line % 7) * 13, y, QStringLiteral("%1 The quick brown fox jumps over the lazy dog; 0123456789 — status: ok, build: passing").arg(line).repeated(2));
    painter.end();

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    for (int y = 0; y < h; y += 100) {
        const int rows = std::min(100, h - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, rows, 0, y, 0, screen->root_depth,
                      rows * picture.bytesPerLine(), picture.constScanLine(y));
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

CaptureDisplay primaryDisplay()
{
    const QRect geometry = QGuiApplication::primaryScreen()->geometry();
    return {QString(), QRectF(geometry), geometry.width(), geometry.height()};
}

// Shows our window over `cover` (nothing when empty) and gives the X windows to leave out.
QList<quint32> showOwnWindow(std::unique_ptr<SolidWindow>& window, const QRect& cover)
{
    window.reset();
    if (cover.isEmpty())
        return {};
    window = std::make_unique<SolidWindow>();
    window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setGeometry(cover);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("the window was never exposed");
    QTest::qWait(100);
    return X11ScreenCapturer::ownWindowIds();
}

void WholeCapture(benchmark::State& state)
{
    const CaptureDisplay display = primaryDisplay();
    const QRect covers[] = {QRect(), QRect(400, 300, 400, 300), display.frame.toRect()};
    std::unique_ptr<SolidWindow> window;
    const QList<quint32> own = showOwnWindow(window, covers[state.range(0)]);
    const QSize size = CompanionScreenCaptureUtility::pictureSize(display.widthInPoints, display.heightInPoints);

    for (auto _ : state) {
        auto picture = capturer->captureNow(display, size, own);
        if (!picture) {
            state.SkipWithError("capture failed");
            return;
        }
        const QByteArray jpeg = CompanionScreenCaptureUtility::encodeJpeg(picture.value(), 0.8);
        const QImage decoded = QImage::fromData(jpeg, "JPEG");
        const QByteArray request = CompanionScreenCaptureUtility::encodeJpeg(decoded, 0.6);
        benchmark::DoNotOptimize(request.data());
    }
}
BENCHMARK(WholeCapture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grab alone (with the scale to 1280 wide), for the split of the cost; same arguments.
void CaptureOnly(benchmark::State& state)
{
    const CaptureDisplay display = primaryDisplay();
    const QRect covers[] = {QRect(), QRect(400, 300, 400, 300), display.frame.toRect()};
    std::unique_ptr<SolidWindow> window;
    const QList<quint32> own = showOwnWindow(window, covers[state.range(0)]);
    const QSize size = CompanionScreenCaptureUtility::pictureSize(display.widthInPoints, display.heightInPoints);
    for (auto _ : state) {
        auto picture = capturer->captureNow(display, size, own);
        benchmark::DoNotOptimize(picture.hasValue());
    }
}
BENCHMARK(CaptureOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void QScreenGrabWindow(benchmark::State& state)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    for (auto _ : state) {
        QPixmap pixmap = screen->grabWindow(0);
        benchmark::DoNotOptimize(pixmap.isNull());
    }
}
BENCHMARK(QScreenGrabWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    paintDesktop();
    X11ScreenCapturer x11;
    capturer = &x11;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
