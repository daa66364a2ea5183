// The real capture on a virtual display with two monitors side by side, LEFT (primary) and RIGHT,
// each 1920×1080 (see CMakeLists.txt). Runs without a window manager and, in a second run, with
// openbox and xcompmgr.
#include "chat/CompanionScreenCaptureUtility.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11ScreenCaptureAccess.h"
#include "platform/linux/X11ScreenCapturer.h"

#include "FakeJpegEncoder.h"
#include "LogCapture.h"

#include <QCursor>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Plain root background set by setRootColour. Where our window is left out of a picture, this
// colour must show through unless a wallpaper pixmap is published.
constexpr uint32_t rootColour = 0x336699;
constexpr uint32_t wallpaperColour = 0x996633;
constexpr uint32_t belowColour = 0x20c020; // a foreign window beneath ours
constexpr uint32_t aboveColour = 0x2040e0; // a foreign window over ours
// Includes an alpha byte of ff, so it compares directly with QImage::pixel values, which carry
// alpha.
constexpr QRgb ownColour = 0xffff00ff;

// Runs a QCoro task to completion from plain test code. The task is wrapped in a coroutine whose
// result QCoro::waitFor returns as an optional, so callers check the optional before reading the
// value.
template <typename T>
std::optional<T> await(QCoro::Task<T> task)
{
    auto run = [&]() -> QCoro::Task<std::optional<T>> { co_return co_await task; };
    return QCoro::waitFor(run());
}

// A window of this process, one solid colour.
class SolidWindow : public QRasterWindow {
protected:
    // Fills the whole window with ownColour, so any of its pixels left in a picture can be found
    // by exact colour.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor::fromRgb(ownColour)); }
};

// Another X client: the root background and windows that are not ours.
class ForeignClient {
public:
    // Opens a separate xcb connection to the default display, uses its first root screen, and
    // interns _XROOTPMAP_ID, the property setWallpaper publishes and setRootColour removes.
    ForeignClient()
    {
        c = xcb_connect(nullptr, nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen("_XROOTPMAP_ID"), "_XROOTPMAP_ID"), nullptr);
        rootPixmapAtom = atom->atom;
        std::free(atom);
    }
    ~ForeignClient() { xcb_disconnect(c); }

    // _XROOTPMAP_ID is deleted first so no published wallpaper pixmap is left alongside the plain
    // colour. Clearing with zero width and height repaints the whole root in its new background.
    void setRootColour(uint32_t colour)
    {
        xcb_delete_property(c, screen->root, rootPixmapAtom);
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        xcb_flush(c);
    }

    // What wallpaper setters do: the picture as the root's background and in _XROOTPMAP_ID.
    void setWallpaper(uint32_t colour)
    {
        // The pixmap spans the whole root screen, which on this two-monitor server is 3840 by
        // 1080, so both monitors show the wallpaper colour.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, screen->width_in_pixels, screen->height_in_pixels);
        fill(pixmap, colour, screen->width_in_pixels, screen->height_in_pixels);
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, rootPixmapAtom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        xcb_flush(c);
    }

    // Creates a mapped, override-redirect top-level window filled by its background pixel. The
    // values must follow the order of the mask bits: background pixel first, then
    // override-redirect.
    xcb_window_t window(const QRect& rect, uint32_t colour)
    {
        const xcb_window_t id = xcb_generate_id(c);
        const uint32_t values[] = {colour, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, rect.x(), rect.y(), rect.width(), rect.height(), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, id);
        xcb_flush(c);
        return id;
    }

    // Moves the window to the bottom of the root's stacking order, so it lies beneath our window
    // where the two overlap.
    void lower(xcb_window_t id)
    {
        const uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &below);
        xcb_flush(c);
    }

    void destroy(xcb_window_t id)
    {
        xcb_destroy_window(c, id);
        xcb_flush(c);
    }

    // A compositing manager on screen 0 owns the _NET_WM_CM_S0 selection, so any owner other than
    // None means one is running.
    bool compositorRuns()
    {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen("_NET_WM_CM_S0"), "_NET_WM_CM_S0"), nullptr);
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        const bool runs = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        std::free(atom);
        return runs;
    }

    // A round trip to the server. The GetInputFocus reply only arrives after every earlier request
    // on this connection has been processed, so the foreign windows exist before the screen is
    // read.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Asks the server whether an extension with this name is present. A missing reply counts as
    // absent.
    bool hasExtension(const char* name)
    {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, xcb_query_extension(c, std::strlen(name), name), nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }

private:
    // Paints a drawable in one colour with a temporary graphics context, which is freed after the
    // fill is requested.
    void fill(xcb_drawable_t drawable, uint32_t colour, int w, int h)
    {
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, drawable, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all = {0, 0, uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(c, drawable, gc, 1, &all);
        xcb_free_gc(c, gc);
    }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_atom_t rootPixmapAtom = 0;
};

// Drops the alpha byte so the result compares with the 24-bit colour constants. For example,
// 0xff336699 gives 0x336699.
uint32_t rgb(const QImage& image, const QPoint& at)
{
    return image.pixel(at) & 0xffffff;
}

// True when each of red, green and blue differs by at most tolerance; alpha is ignored. For
// example, blue 0xaa against 0x99 differs by 17, which passes a tolerance of 20.
bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Counts every pixel in the image that is near colour. A count of 0 with tolerance 0 means none of
// our window is left in the picture.
int pixelsNear(const QImage& image, QRgb colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += near(image.pixel(x, y), colour, tolerance);
    }
    return count;
}

// The two displays of the virtual server as capture targets: an id, a frame in desktop
// coordinates, and a size. RIGHT starts at x 1920.
const CaptureDisplay left{"LEFT", {0, 0, 1920, 1080}, 1920, 1080};
const CaptureDisplay right{"RIGHT", {1920, 0, 1920, 1080}, 1920, 1080};

}

class TestX11ScreenCapture : public QObject {
    Q_OBJECT

    // Made before any window of ours is shown, as the application does.
    X11ScreenCapturer capturer;
    // Screens as Qt lists them. The tests check that this list and the capturer's own display list
    // agree on ids and frames.
    QtScreenList screens;

private slots:
    // Both sources must list LEFT first, then RIGHT, with RIGHT's frame beginning at x 1920.
    void screenListAndDisplaysAgree()
    {
        const QList<ScreenListEntry> entries = screens.screens();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).displayId, QStringLiteral("LEFT"));
        QCOMPARE(entries.at(0).frame, QRectF(0, 0, 1920, 1080));
        QCOMPARE(entries.at(1).displayId, QStringLiteral("RIGHT"));
        QCOMPARE(entries.at(1).frame, QRectF(1920, 0, 1920, 1080));

        const auto displays = capturer.displaysNow();
        QVERIFY(displays.hasValue());
        QCOMPARE(displays.value().size(), 2);
        QCOMPARE(displays.value().at(0).displayId, QStringLiteral("LEFT"));
        QCOMPARE(displays.value().at(1).displayId, QStringLiteral("RIGHT"));
        QCOMPARE(displays.value().at(1).frame, QRectF(1920, 0, 1920, 1080));
        QCOMPARE(displays.value().at(1).widthInPoints, 1920);
    }

    void orderAndLabels_data()
    {
        QTest::addColumn<QPoint>("pointer"); // desktop coordinates
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("onAScreen");
        QTest::newRow("on LEFT") << QPoint(300, 700) << "LEFT" << true;
        QTest::newRow("on RIGHT") << QPoint(3000, 20) << "RIGHT" << true;
        // At 2500, 0 no screen counts as the cursor's. LEFT therefore stays first, and neither
        // label mentions the cursor.
        QTest::newRow("on the top outer edge of RIGHT") << QPoint(2500, 0) << "LEFT" << false;
    }
    void orderAndLabels()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QString, first);
        QFETCH(bool, onAScreen);
        // Moves the real X pointer. The test waits until Qt reports the new position, because the
        // utility reads the pointer when it orders the screens.
        QCursor::setPos(pointer);
        QTRY_COMPARE(QCursor::pos(), pointer);

        // The capture of the cursor's screen comes first in the result, and the other screen
        // follows.
        CompanionScreenCaptureUtility utility(screens, capturer);
        const auto result = await(utility.captureAllScreensAsJPEG());
        QVERIFY(result && result->hasValue());
        const QList<CompanionScreenCapture>& captures = result->value();
        QCOMPARE(captures.size(), 2);

        const QRectF leftFrame(0, 0, 1920, 1080), rightFrame(1920, 0, 1920, 1080);
        QCOMPARE(captures.at(0).displayFrame, first == "LEFT" ? leftFrame : rightFrame);
        QCOMPARE(captures.at(1).displayFrame, first == "LEFT" ? rightFrame : leftFrame);
        QCOMPARE(captures.at(0).isCursorScreen, onAScreen);
        QCOMPARE(captures.at(1).isCursorScreen, false);
        QCOMPARE(captures.at(0).label, onAScreen ? QStringLiteral("screen 1 of 2 — cursor is on this screen (primary focus)")
                                                 : QStringLiteral("screen 1 of 2 — secondary screen"));
        QCOMPARE(captures.at(1).label, QStringLiteral("screen 2 of 2 — secondary screen"));
        for (const CompanionScreenCapture& capture : captures) {
            // Each picture is scaled to 1280 by 720, while the display size stays 1920 by 1080 in
            // points. The JPEG must decode to the scaled size.
            QCOMPARE(QSize(capture.screenshotWidthInPixels, capture.screenshotHeightInPixels), QSize(1280, 720));
            QCOMPARE(QSize(capture.displayWidthInPoints, capture.displayHeightInPoints), QSize(1920, 1080));
            QCOMPARE(QImage::fromData(capture.imageData, "JPEG").size(), QSize(1280, 720));
        }
    }

    void unencodablePictureIsSkipped()
    {
        QCursor::setPos(100, 100);
        QTRY_COMPARE(QCursor::pos(), QPoint(100, 100));
        // With the encoder set up this way, one screen's picture fails to encode. The result keeps
        // only RIGHT's capture, still labelled as screen 2 of 2.
        FakeJpegEncoder encoder({1});
        CompanionScreenCaptureUtility utility(screens, capturer, encoder.hook());
        const auto result = await(utility.captureAllScreensAsJPEG());
        QVERIFY(result && result->hasValue());
        QCOMPARE(result->value().size(), 1);
        QCOMPARE(result->value().at(0).label, QStringLiteral("screen 2 of 2 — secondary screen"));
        QCOMPARE(result->value().at(0).displayFrame, QRectF(1920, 0, 1920, 1080));
    }

    void ownWindowIsLeftOut_data()
    {
        QTest::addColumn<bool>("wallpaper");
        QTest::newRow("root background colour") << false;
        QTest::newRow("wallpaper pixmap") << true;
    }
    void ownWindowIsLeftOut()
    {
        QFETCH(bool, wallpaper);
        ForeignClient foreign;
        if (!wallpaper && foreign.compositorRuns())
            QSKIP("A compositing manager paints its own background where no wallpaper pixmap is published");
        // Publishes either a wallpaper pixmap or a plain root colour. background is the colour
        // that must appear wherever our window is left out.
        wallpaper ? foreign.setWallpaper(wallpaperColour) : foreign.setRootColour(rootColour);
        const uint32_t background = wallpaper ? wallpaperColour : rootColour;

        SolidWindow own;
        own.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        own.setGeometry(400, 300, 400, 300);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        // Our window covers x 400..799 and y 300..599. The lowered foreign window covers 200..499
        // by 200..399, under our top-left corner. The other foreign window covers 699..898 by
        // 499..698, over our bottom-right corner.
        const QRect o = own.geometry();
        const xcb_window_t below = foreign.window(QRect(o.x() - 200, o.y() - 100, 300, 200), belowColour);
        foreign.lower(below);
        const xcb_window_t above = foreign.window(QRect(o.right() - 100, o.bottom() - 100, 200, 200), aboveColour);
        foreign.sync();

        // inBelow is 450, 350, where our window hides the lowered foreign one. ownOnly is 599,
        // 450, where only our window lies over the background. inAbove is 749, 549, where the
        // foreign window covers ours.
        const QPoint inBelow(o.x() + 50, o.y() + 50);
        const QPoint ownOnly(o.center().x(), o.y() + 150);
        const QPoint inAbove(o.right() - 50, o.bottom() - 50);

        // The screen itself shows our window.
        QTRY_VERIFY(capturer.captureNow(left, {1920, 1080}, {}).value().pixel(ownOnly) == ownColour);

        // With default options our window must vanish completely, exactly and with no tolerance.
        // Below it, the lowered window or the background must show, while the window above ours
        // stays.
        const auto picture = await(capturer.capture(left, {1920, 1080}));
        QVERIFY(picture && picture->hasValue());
        const QImage& image = picture->value();
        QCOMPARE(pixelsNear(image, ownColour, 0), 0);
        QCOMPARE(rgb(image, inBelow), belowColour);
        QCOMPARE(rgb(image, ownOnly), background);
        QCOMPARE(rgb(image, inAbove), aboveColour);
        // 250, 250 lies in the lowered window but outside ours, as a control point.
        QCOMPARE(rgb(image, QPoint(o.x() - 150, o.y() - 50)), belowColour);
        // 20, 1000 lies far from every window and shows the plain background.
        QCOMPARE(rgb(image, QPoint(20, 1000)), background);

        if (!wallpaper) {
            // A new root background shows in the next picture.
            foreign.setRootColour(0x664422);
            foreign.sync();
            const auto again = await(capturer.capture(left, {1920, 1080}));
            QVERIFY(again && again->hasValue());
            // The background is read afresh for each picture, so the new colour appears at once
            // where our window was.
            QCOMPARE(rgb(again->value(), ownOnly), 0x664422u);
            foreign.setRootColour(rootColour);
        }

        // Through the whole capture, as JPEG.
        QCursor::setPos(inBelow);
        CompanionScreenCaptureUtility utility(screens, capturer);
        const auto result = await(utility.captureAllScreensAsJPEG());
        QVERIFY(result && result->hasValue());
        const QImage jpeg = QImage::fromData(result->value().at(0).imageData, "JPEG");
        QCOMPARE(jpeg.size(), QSize(1280, 720));
        QCOMPARE(pixelsNear(jpeg, ownColour, 60), 0);
        // ownOnly * 2 / 3 maps 599, 450 to 399, 300 in the 1280 by 720 picture. JPEG compression
        // shifts colours, so a tolerance of 12 is allowed.
        QVERIFY(near(jpeg.pixel(ownOnly * 2 / 3), 0xff000000 | background, 12));

        foreign.destroy(below);
        foreign.destroy(above);
    }

    // The capturer is destroyed right after it starts listing displays and capturing. Both tasks
    // must still finish with values, so destruction has to wait for the grabs in progress.
    void destroyingTheCapturerWaitsForItsGrabs()
    {
        auto capturing = std::make_unique<X11ScreenCapturer>();
        QCoro::Task<Expected<QList<CaptureDisplay>, ScreenCapturerError>> displays = capturing->displays();
        QCoro::Task<Expected<QImage, ScreenCapturerError>> picture = capturing->capture(left, {1920, 1080});
        capturing.reset();

        const auto listed = await(std::move(displays));
        QVERIFY(listed && listed->hasValue());
        QCOMPARE(listed->value().size(), 2);
        const auto grabbed = await(std::move(picture));
        QVERIFY(grabbed && grabbed->hasValue());
        QCOMPARE(grabbed->value().size(), QSize(1920, 1080));
    }

    // Run on a server without the Composite or the Render extension (see CMakeLists.txt).
    void withoutCompositionADisplayShowingOurWindowIsNotCaptured()
    {
        ForeignClient foreign;
        // This test only has something to check on a server that lacks Composite or RENDER.
        if (foreign.hasExtension("Composite") && foreign.hasExtension("RENDER"))
            QSKIP("Our windows can be left out of the picture here");
        LogCapture log;
        SolidWindow own;
        own.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        own.setGeometry(400, 300, 400, 300);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));

        // Both attempts fail with ownWindowsShown, but the explanation is logged only once, as the
        // check after the loop requires.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto picture = await(capturer.capture(left, {1280, 720}));
            QVERIFY(picture && !picture->hasValue());
            QCOMPARE(picture->error().domain, X11ScreenCapturer::errorDomain);
            QCOMPARE(picture->error().code, int(X11ScreenCapturer::ownWindowsShown));
        }
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(QStringLiteral("📸 Quorl Fennet: the X server lacks the Composite or Render extension")),
                 qPrintable(log.lines.first()));

        // The other display does not show it.
        const auto other = await(capturer.capture(right, {1280, 720}));
        QVERIFY(other && other->hasValue());
        // No screenshot at all goes out.
        CompanionScreenCaptureUtility utility(screens, capturer);
        // One display that cannot be captured makes the whole capture fail.
        const auto result = await(utility.captureAllScreensAsJPEG());
        QVERIFY(result && !result->hasValue());

        // Once our window is hidden, LEFT can be captured again, and no further log line is
        // written.
        own.hide();
        const auto hidden = await(capturer.capture(left, {1280, 720}));
        QVERIFY(hidden && hidden->hasValue());
        QCOMPARE(log.lines.size(), 1);
    }

    void access()
    {
        QVERIFY(X11ScreenCaptureAccess().preflight());
        QVERIFY(X11ScreenCaptureAccess().request());
        // No server is expected at ":64999". Both the access check and the capturer must report
        // failure, the capturer with the error code noDisplay.
        QVERIFY(!X11ScreenCaptureAccess(":64999").preflight());
        X11ScreenCapturer unreachable(":64999");
        const auto displays = unreachable.displaysNow();
        QVERIFY(!displays.hasValue());
        QCOMPARE(displays.error().code, int(X11ScreenCapturer::noDisplay));
    }
};

QTEST_MAIN(TestX11ScreenCapture)
#include "tst_X11ScreenCapture.moc"
