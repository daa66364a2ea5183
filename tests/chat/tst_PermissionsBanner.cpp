/*
 * Tests a QML permissions banner by loading it into a small scene, setting its two flags and its
 * actions object, then checking row layout, what its enable buttons ask the desktop to do, and the
 * rendered pixels. Each test builds its own Fixture, which wires a fake screen-capture access and
 * a recording workspace into the banner's actions and captures log lines through a replaced sink
 * that it restores on destruction. The software renderer is chosen once in initTestCase, before
 * any scene is grabbed.
 */
#include "ChatQmlScene.h"
#include "FakeScreenCaptureAccess.h"
#include "FakeWorkspace.h"

#include "chat/PermissionsBannerActions.h"
#include "design/DesignSystem.h"
#include "platform/Log.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)

namespace {

// A desktop that may or may not have privacy settings; records each pane it is asked for,
// with the number of screen-capture requests made by then.
class PrivacyWorkspace : public FakeWorkspace {
public:
    // Keeps a reference rather than a copy, so each recorded pane shows the request count at the
    // moment it was opened; the capture object must outlive the workspace, which Fixture ensures
    // by declaring it first.
    explicit PrivacyWorkspace(const FakeScreenCaptureAccess& capture)
        : m_capture(capture)
    {
    }

    // Returned by openPrivacySettings; false stands for a desktop without such settings, which the
    // tests expect to produce a log line instead.
    bool hasPrivacySettings = false;
    QStringList opened;

    bool openPrivacySettings(PrivacySettingsPane pane) override
    {
        // Entries read like "screen capture after 1 requests", so comparing the list checks both
        // which pane was asked for and whether a capture request came before it.
        opened.append(QString("%1 after %2 requests")
                          .arg(pane == PrivacySettingsPane::accessibility ? "accessibility" : "screen capture")
                          .arg(m_capture.requests));
        return hasPrivacySettings;
    }

private:
    const FakeScreenCaptureAccess& m_capture;
};

// Member order is load-bearing: capture is built before the workspace and actions that hold
// references to it, and log exists before the sink lambda that appends to it. The destructor body
// runs before any member is destroyed, so the previous sink is back in place while log is still
// alive.
struct Fixture {
    FakeScreenCaptureAccess capture;
    PrivacyWorkspace workspace{capture};
    PermissionsBannerActions actions{workspace, capture};
    ChatQmlScene scene;
    QStringList log;
    // setSink hands back the sink it replaces, which is kept so the destructor can put it back.
    Log::Sink previousSink = Log::setSink([this](const QString& line) { log.append(line); });

    ~Fixture() { Log::setSink(previousSink); }

    // Returns false only when the QML fails to load; the banner is stretched to the full width of
    // a 400 by 200 root.
    bool load(bool needsAccessibility, bool needsScreenRecording)
    {
        if (!scene.load("Rectangle { color: DS.Colors.background\n"
                        "  PermissionsBanner { objectName: 'banner'; width: parent.width } }",
                        {400, 200}))
            return false;
        auto* banner = scene.find("banner");
        // The flags and actions are set on the live item after loading, and the grab afterwards
        // forces layout so geometry checks see the final positions.
        banner->setProperty("needsAccessibility", needsAccessibility);
        banner->setProperty("needsScreenRecording", needsScreenRecording);
        banner->setProperty("actions", QVariant::fromValue(&actions));
        scene.grab(); // lays the banner out
        return true;
    }

    void clickEnable(const QString& row)
    {
        // Clicks the centre of the row's enableButton; the point is mapped to scene coordinates
        // because mouseClick takes window coordinates.
        auto* button = scene.find(row)->findChild<QQuickItem*>("enableButton");
        QTest::mouseClick(scene.view.get(), Qt::LeftButton, {},
                          button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    }
};

// Scene coordinates put the banner and its nested rows in one frame so their edges can be compared
// directly.
QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(item->boundingRect());
}

}

class tst_PermissionsBanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }

    void rowsFollowTheFlags_data();
    void rowsFollowTheFlags();
    void enableAsksTheDesktop_data();
    void enableAsksTheDesktop();
    void spansTheWidthWithALeadingBar();
};

void tst_PermissionsBanner::rowsFollowTheFlags_data()
{
    QTest::addColumn<bool>("needsAccessibility");
    QTest::addColumn<bool>("needsScreenRecording");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("both") << true << true << QStringList{"titleLine", "accessibilityRow", "screenRecordingRow"};
    QTest::newRow("screen recording only") << false << true << QStringList{"titleLine", "screenRecordingRow"};
    QTest::newRow("accessibility only") << true << false << QStringList{"titleLine", "accessibilityRow"};
    QTest::newRow("neither: the title line alone") << false << false << QStringList{"titleLine"};
}

void tst_PermissionsBanner::rowsFollowTheFlags()
{
    QFETCH(bool, needsAccessibility);
    QFETCH(bool, needsScreenRecording);
    QFETCH(QStringList, rows);

    Fixture f;
    QVERIFY(f.load(needsAccessibility, needsScreenRecording));
    auto* banner = f.scene.find("banner");

    // Top to bottom, 12 in from the top, 8 apart, 12 above the bottom.
    qreal y = sceneRect(banner).top() + 12;
    for (const QString& name : rows) {
        auto* row = f.scene.find(name);
        QVERIFY2(row && row->isVisible(), qPrintable(name));
        // Exact comparison: with the banner at top 0 the first row must start at 12, and if it
        // ends at 30 the next must start at 38.
        QCOMPARE(sceneRect(row).top(), y);
        y = sceneRect(row).bottom() + 8;
    }
    // Subtracting 8 undoes the gap added after the last row, and adding 12 gives the bottom
    // padding.
    QCOMPARE(sceneRect(banner).bottom(), y - 8 + 12);
    // Rows left out of the expected list must still exist, since find is dereferenced, but be
    // hidden.
    for (const QString name : {"accessibilityRow", "screenRecordingRow"})
        if (!rows.contains(name))
            QVERIFY(!f.scene.find(name)->isVisible());
}

void tst_PermissionsBanner::enableAsksTheDesktop_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("hasPrivacySettings");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("accessibility, desktop has settings")
        << "accessibilityRow" << true << QStringList{"accessibility after 0 requests"} << 0 << QStringList{};
    QTest::newRow("accessibility, no settings: logged")
        << "accessibilityRow" << false << QStringList{"accessibility after 0 requests"} << 0
        << QStringList{"🎯 Quorl Fennet: this desktop has no privacy settings for accessibility; nothing to open"};
    QTest::newRow("screen recording: requests first, then opens")
        << "screenRecordingRow" << true << QStringList{"screen capture after 1 requests"} << 1 << QStringList{};
    QTest::newRow("screen recording, no settings: requests, then logs")
        << "screenRecordingRow" << false << QStringList{"screen capture after 1 requests"} << 1
        << QStringList{"🎯 Quorl Fennet: this desktop has no privacy settings for screen recording; nothing to open"};
}

void tst_PermissionsBanner::enableAsksTheDesktop()
{
    QFETCH(QString, row);
    QFETCH(bool, hasPrivacySettings);
    QFETCH(QStringList, opened);
    QFETCH(int, requests);
    QFETCH(QStringList, logged);

    Fixture f;
    f.workspace.hasPrivacySettings = hasPrivacySettings;
    f.capture.granted = true; // asked again even when already granted
    QVERIFY(f.load(true, true));

    f.clickEnable(row);

    QCOMPARE(f.workspace.opened, opened);
    QCOMPARE(f.capture.requests, requests);
    QCOMPARE(f.log, logged);
    // Neither button may fall back to opening a URL.
    QVERIFY(f.workspace.openedURLs.isEmpty());
    // The banner stays as it was until its flags change.
    QVERIFY(f.scene.find("accessibilityRow")->isVisible());
    QVERIFY(f.scene.find("screenRecordingRow")->isVisible());
}

void tst_PermissionsBanner::spansTheWidthWithALeadingBar()
{
    Fixture f;
    QVERIFY(f.load(true, true));
    auto* banner = f.scene.find("banner");
    QCOMPARE(banner->width(), 400.0);

    for (const QString row : {"accessibilityRow", "screenRecordingRow"}) {
        auto* button = f.scene.find(row)->findChild<QQuickItem*>("enableButton");
        // Each enable button ends 12 in from the banner's right edge, which sits at 400.
        QCOMPARE(sceneRect(button).right(), 400.0 - 12);
    }

    const QImage image = f.scene.grab();
    const int middle = int(banner->height() / 2);
    // The first three pixel columns at mid height must be the warning colour, forming the leading
    // bar.
    for (int x = 0; x < 3; ++x)
        QVERIFY(near(image.pixelColor(x, middle), DS::Colors::warning()));
    // The body is the warning colour at 10% alpha composited over the background, checked just
    // past the bar at x 3 and near the top-right corner.
    const QColor tint = over(withAlpha(DS::Colors::warning(), 0.1f), DS::Colors::background());
    QVERIFY(near(image.pixelColor(3, middle), tint));
    QVERIFY(near(image.pixelColor(399, 2), tint));
    // Two pixels below the banner the plain background shows, so the banner paints nothing beyond
    // its height.
    QVERIFY(near(image.pixelColor(200, int(banner->height()) + 2), DS::Colors::background()));
}

QTEST_MAIN(tst_PermissionsBanner)
#include "tst_PermissionsBanner.moc"
