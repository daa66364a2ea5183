/*
 * Tests a utility that captures every screen as a JPEG, using a fake screen list, a fake capturer
 * and a fake encoder. Each test sets up the fakes, runs one capture through the blocking `capture`
 * helper, and then checks the returned records together with what the fakes logged: capture
 * requests in order, mouse reads and compression factors. The cases cover picture sizing, putting
 * the cursor's screen first and labelling the rest, where each record field comes from, skipping
 * pictures that fail to encode, and the errors returned when nothing can be captured.
 */
#include "chat/CompanionScreenCaptureUtility.h"

#include "FakeJpegEncoder.h"
#include "FakeScreenCapturer.h"
#include "FakeScreenList.h"

#include <QImageReader>
#include <QBuffer>
#include <QtTest>

#include <optional>

namespace {

// Label suffixes that follow "screen k of n" when several displays are captured: the first marks
// the display under the mouse, the second marks every other display.
const QString cursorHere = QStringLiteral(" — cursor is on this screen (primary focus)");
const QString secondary = QStringLiteral(" — secondary screen");

// Wraps the awaited call in a coroutine and blocks on it with QCoro::waitFor, which runs an event
// loop until the task finishes, so a test reads the result as a plain value.
ScreenCaptureResult capture(ScreenCaptureSource& source)
{
    auto run = [&]() -> QCoro::Task<std::optional<ScreenCaptureResult>> {
        co_return co_await source.captureAllScreensAsJPEG();
    };
    return *QCoro::waitFor(run());
}

// A display as the tests describe it: the identifier shared by the screen list and the capturer,
// plus its frame in global coordinates.
struct Screen {
    QString id;
    QRectF frame; // global space
};
using Screens = QList<Screen>;

// Screen list and capturer describing the same displays; the capturer's own frames are made
// different from the global ones so that a mix-up shows.
struct Fixture {
    FakeScreenList screens;
    FakeScreenCapturer capturer;
    FakeJpegEncoder encoder;
    CompanionScreenCaptureUtility utility;

    // failingEncodes holds the encode calls, counted from 1, that the fake encoder fails. The
    // utility is declared after the three fakes, so it is built after them and handed objects that
    // already exist.
    explicit Fixture(const Screens& displays, QPointF mouse, QSet<int> failingEncodes = {})
        : encoder(std::move(failingEncodes))
        , utility(screens, capturer, encoder.hook())
    {
        QList<ScreenListEntry> entries;
        QList<CaptureDisplay> captureDisplays;
        for (const Screen& display : displays) {
            entries.append({display.frame, display.id});
            // The capturer's frame is the global one shifted by 5000 in both directions, with the
            // size in points cut to int. For example, A at (0, 0, 1920, 1080) becomes (5000, 5000,
            // 1920, 1080) with 1920×1080 points. A record carrying the capturer's frame would
            // match no display in idsOf.
            captureDisplays.append({display.id, display.frame.translated(5000, 5000),
                                    int(display.frame.width()), int(display.frame.height())});
        }
        screens.setScreens(entries);
        screens.setMouseLocation(mouse);
        capturer.setDisplays(captureDisplays);
    }
};

// Maps each record back to a test id by comparing its displayFrame with the global frames. A
// record that matches no frame adds nothing, so a record built from the capturer's frame shortens
// the list and the comparison fails.
QStringList idsOf(const QList<CompanionScreenCapture>& captures, const Screens& displays)
{
    QStringList ids;
    for (const CompanionScreenCapture& capture : captures) {
        for (const Screen& display : displays) {
            if (display.frame == capture.displayFrame)
                ids.append(display.id);
        }
    }
    return ids;
}

// A is on the left and B on its right, sharing the edge x = 1920.
const Screens sideBySide = {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1920, 1080}}};
// C lies left of A at negative x but is listed last, so putting the mouse on it shows whether only
// the cursor's screen moves to the front.
const Screens three = {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1440, 900}}, {"C", {-1280, 0, 1280, 1024}}};

}

class TestCompanionScreenCaptureUtility : public QObject {
    Q_OBJECT

private slots:
    // Every expected size keeps the aspect ratio with the longer side at 1280, scaling up as well
    // as down. The portrait 1024×1366 row gives 1024·1280/1366 = 959.53 and expects 959, so the
    // fraction is dropped rather than rounded. 1512×982 gives 831.32, which becomes 831.
    void pictureSize_data()
    {
        QTest::addColumn<QSize>("points");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("1440x900") << QSize(1440, 900) << QSize(1280, 800);
        QTest::newRow("1512x982") << QSize(1512, 982) << QSize(1280, 831);
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1280, 720);
        QTest::newRow("800x600 scaled up") << QSize(800, 600) << QSize(1280, 960);
        QTest::newRow("1080x1920 portrait") << QSize(1080, 1920) << QSize(720, 1280);
        QTest::newRow("1024x1366 portrait") << QSize(1024, 1366) << QSize(959, 1280);
        QTest::newRow("1280x1280 square") << QSize(1280, 1280) << QSize(1280, 1280);
    }
    void pictureSize()
    {
        QFETCH(QSize, points);
        QFETCH(QSize, picture);
        QCOMPARE(CompanionScreenCaptureUtility::pictureSize(points.width(), points.height()), picture);
    }

    // The rows treat each frame as including its left and top edges and excluding its right and
    // bottom edges. When the mouse lies on no display, the listed order stays and every label is
    // secondary.
    void orderAndLabels_data()
    {
        QTest::addColumn<Screens>("displays");
        QTest::addColumn<QPointF>("mouse");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<bool>>("cursor");

        const Screens one = {{"A", {0, 0, 1920, 1080}}};
        // With a single display the label is the same whether or not the mouse is on it; only
        // isCursorScreen follows the mouse.
        QTest::newRow("one display, mouse on it")
            << one << QPointF(10, 10) << QStringList{"A"}
            << QStringList{"user's screen (cursor is here)"} << QList<bool>{true};
        QTest::newRow("one display, mouse off it")
            << one << QPointF(10, 1080) << QStringList{"A"}
            << QStringList{"user's screen (cursor is here)"} << QList<bool>{false};
        QTest::newRow("mouse on the first listed")
            << sideBySide << QPointF(100, 100) << QStringList{"A", "B"}
            << QStringList{"screen 1 of 2" + cursorHere, "screen 2 of 2" + secondary} << QList<bool>{true, false};
        QTest::newRow("mouse on the second listed")
            << sideBySide << QPointF(3000, 100) << QStringList{"B", "A"}
            << QStringList{"screen 1 of 2" + cursorHere, "screen 2 of 2" + secondary} << QList<bool>{true, false};
        QTest::newRow("shared edge belongs to the right display (minimum edge)")
            << sideBySide << QPointF(1920, 0) << QStringList{"B", "A"}
            << QStringList{"screen 1 of 2" + cursorHere, "screen 2 of 2" + secondary} << QList<bool>{true, false};
        // y = 1080 equals 0 + 1080, the bottom of both frames, so the point is in neither and A
        // stays first.
        QTest::newRow("top outer edge lies on no display (maximum edge)")
            << sideBySide << QPointF(500, 1080) << QStringList{"A", "B"}
            << QStringList{"screen 1 of 2" + secondary, "screen 2 of 2" + secondary} << QList<bool>{false, false};
        QTest::newRow("right outer edge lies on no display")
            << sideBySide << QPointF(3840, 10) << QStringList{"A", "B"}
            << QStringList{"screen 1 of 2" + secondary, "screen 2 of 2" + secondary} << QList<bool>{false, false};
        // The point (−1, 0) lies in C, which spans x from −1280 up to 0. C moves to the front and
        // A and B keep their listed order behind it.
        QTest::newRow("mouse on the last of three, others keep their order")
            << three << QPointF(-1, 0) << QStringList{"C", "A", "B"}
            << QStringList{"screen 1 of 3" + cursorHere, "screen 2 of 3" + secondary, "screen 3 of 3" + secondary}
            << QList<bool>{true, false, false};
    }
    void orderAndLabels()
    {
        QFETCH(Screens, displays);
        QFETCH(QPointF, mouse);
        QFETCH(QStringList, order);
        QFETCH(QStringList, labels);
        QFETCH(QList<bool>, cursor);

        Fixture f(displays, mouse);
        const ScreenCaptureResult result = capture(f.utility);
        QVERIFY(result.hasValue());
        QCOMPARE(idsOf(result.value(), displays), order);
        QStringList gotLabels;
        QList<bool> gotCursor;
        for (const CompanionScreenCapture& c : result.value()) {
            gotLabels.append(c.label);
            gotCursor.append(c.isCursorScreen);
        }
        QCOMPARE(gotLabels, labels);
        QCOMPARE(gotCursor, cursor);
        // The mouse position is read once per capture call, not once per display.
        QCOMPARE(f.screens.mouseReads(), 1);
        // Captured one after another in the sorted order.
        QStringList requested;
        for (const auto& request : f.capturer.requests())
            requested.append(request.displayId);
        QCOMPARE(requested, order);
    }

    void recordFields()
    {
        FakeScreenList screens;
        FakeScreenCapturer capturer;
        FakeJpegEncoder encoder;
        CompanionScreenCaptureUtility utility(screens, capturer, encoder.hook());
        // "P" appears twice in the screen list (the later one counts), "Q" not at all, and a
        // screen without an identifier is left out even where its frame would match.
        screens.setScreens({{{0, 0, 100, 100}, "P"},
                            {{0, 0, 1512.75, 982.5}, "P"},
                            {{0, 0, 800, 600}, QString()}});
        screens.setMouseLocation({10, 10});
        // Q's frame size (4000×4000) differs from its points (1024×1366). Since no screen matches
        // Q, its record is expected to take the origin from the frame and the size from the
        // points.
        capturer.setDisplays({{"P", {0, 0, 1512, 982}, 1512, 982},
                              {"Q", {1512, 30, 4000, 4000}, 1024, 1366}});
        capturer.setColour("P", Qt::red);

        const ScreenCaptureResult result = capture(utility);
        QVERIFY(result.hasValue());
        QCOMPARE(result.value().size(), 2);

        const CompanionScreenCapture& p = result.value().at(0);
        // The frame comes from the later of P's two screen-list entries, fractions included, while
        // the sizes in points come from the capturer's integers.
        QCOMPARE(p.displayFrame, QRectF(0, 0, 1512.75, 982.5));
        QCOMPARE(p.displayWidthInPoints, 1512);
        QCOMPARE(p.displayHeightInPoints, 982);
        // 1512×982 points gives a 1280×831 picture by the pictureSize rule.
        QCOMPARE(QSize(p.screenshotWidthInPixels, p.screenshotHeightInPixels), QSize(1280, 831));
        QVERIFY(p.isCursorScreen);
        QImage decoded = QImage::fromData(p.imageData, "JPEG");
        QCOMPARE(decoded.size(), QSize(1280, 831));
        // JPEG is lossy, so the red fill set for P is only required to decode within 8 of full red
        // at the centre.
        QVERIFY(qAbs(QColor(decoded.pixel(640, 400)).red() - 255) < 8);

        // No screen matches "Q": its own origin with its size in points, as the capturer gave it.
        const CompanionScreenCapture& q = result.value().at(1);
        QCOMPARE(q.displayFrame, QRectF(1512, 30, 1024, 1366));
        QCOMPARE(QSize(q.displayWidthInPoints, q.displayHeightInPoints), QSize(1024, 1366));
        // 1024×1366 points gives a 959×1280 picture, the same truncated case as in
        // pictureSize_data.
        QCOMPARE(QSize(q.screenshotWidthInPixels, q.screenshotHeightInPixels), QSize(959, 1280));

        // The picture size is passed to the capturer with each request, so the capturer returns
        // pictures already at the size the record reports.
        QCOMPARE(capturer.requests().at(0).size, QSize(1280, 831));
        QCOMPARE(capturer.requests().at(1).size, QSize(959, 1280));
        // Each of the two encodes is asked for a compression factor of 0.8.
        QCOMPARE(encoder.compressionFactors(), (QList<double>{0.8, 0.8}));
    }

    void unencodablePictureIsSkipped_data()
    {
        QTest::addColumn<QSet<int>>("failing");
        QTest::addColumn<QStringList>("labels");
        // The mouse is on A, listed first, so call k encodes the k-th listed display.
        QTest::newRow("second") << QSet<int>{2}
                                << QStringList{"screen 1 of 3" + cursorHere, "screen 3 of 3" + secondary};
        // Labels are numbered before encoding, so a display whose picture fails leaves a gap in
        // the numbering rather than shifting the others down.
        QTest::newRow("third") << QSet<int>{3}
                               << QStringList{"screen 1 of 3" + cursorHere, "screen 2 of 3" + secondary};
        // With calls 1 and 3 failing, only B survives. It keeps "screen 2 of 3" and the secondary
        // suffix even though the cursor's record is gone.
        QTest::newRow("first and third") << QSet<int>{1, 3} << QStringList{"screen 2 of 3" + secondary};
    }
    void unencodablePictureIsSkipped()
    {
        QFETCH(QSet<int>, failing);
        QFETCH(QStringList, labels);
        Fixture f(three, QPointF(1, 1), failing);
        const ScreenCaptureResult result = capture(f.utility);
        QVERIFY(result.hasValue());
        QStringList got;
        for (const CompanionScreenCapture& c : result.value())
            got.append(c.label);
        QCOMPARE(got, labels);
        // All three displays are still captured; only the encoding is skipped.
        QCOMPARE(f.capturer.requests().size(), 3);
    }

    void errors()
    {
        {
            // With no displays at all, the result is error -1 in the utility's own domain.
            Fixture f({}, QPointF());
            const ScreenCaptureResult result = capture(f.utility);
            QVERIFY(!result.hasValue());
            QCOMPARE(result.error().domain, QStringLiteral("CompanionScreenCapture"));
            QCOMPARE(result.error().code, -1);
            QCOMPARE(result.error().description(), QStringLiteral("No display available for capture"));
        }
        {
            // When every encode fails, the result is error -2, distinct from having no display.
            Fixture f(three, QPointF(1, 1), {1, 2, 3});
            const ScreenCaptureResult result = capture(f.utility);
            QVERIFY(!result.hasValue());
            QCOMPARE(result.error().domain, QStringLiteral("CompanionScreenCapture"));
            QCOMPARE(result.error().code, -2);
            QCOMPARE(result.error().description(), QStringLiteral("Failed to capture any screen"));
        }
        {
            Fixture f(three, QPointF(1, 1));
            // An error from listing displays is passed on unchanged in its domain, code and
            // description, and no capture is requested.
            f.capturer.failDisplays({"X11ScreenCapturer", 1, "No X display to capture"});
            const ScreenCaptureResult result = capture(f.utility);
            QVERIFY(!result.hasValue());
            QCOMPARE(result.error().domain, QStringLiteral("X11ScreenCapturer"));
            QCOMPARE(result.error().code, 1);
            QCOMPARE(result.error().description(), QStringLiteral("No X display to capture"));
            QVERIFY(f.capturer.requests().isEmpty());
        }
        {
            // A failed screenshot ends the call even though a record was already made.
            Fixture f(three, QPointF(1, 1));
            // With the mouse on A the order is A, B, C. The failure at B ends the call, so C is
            // never requested and the request count is 2.
            f.capturer.failCapture("B", {"X11ScreenCapturer", 2, "The X server refused the screen grab"});
            const ScreenCaptureResult result = capture(f.utility);
            QVERIFY(!result.hasValue());
            QCOMPARE(result.error().code, 2);
            QCOMPARE(result.error().description(), QStringLiteral("The X server refused the screen grab"));
            QCOMPARE(f.capturer.requests().size(), 2);
        }
    }
};

// Runs under a core application without a GUI, since no window is involved.
QTEST_GUILESS_MAIN(TestCompanionScreenCaptureUtility)
#include "tst_CompanionScreenCaptureUtility.moc"
