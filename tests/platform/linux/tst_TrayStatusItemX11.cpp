// The tray item's picture follows the tray's appearance: the choice rule, an XEmbed tray (trayer)
// on a virtual display with a dark and a light background, and an item whose host tells no frame,
// found on the bar that shows it.
#include "DesktopTestTools.h"
#include "DockWindow.h"
#include "TemplateShapes.h"

#include "platform/ScreenList.h"
#include "platform/linux/TrayStatusItem.h"

#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

int pixelsNear(const QImage& picture, QColor colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

}

class tst_TrayStatusItemX11 : public QObject {
    Q_OBJECT

private slots:
    void choiceFollowsTheTray_data()
    {
        QTest::addColumn<std::optional<QColor>>("background");
        QTest::addColumn<QString>("themeIcon");
        QTest::addColumn<std::optional<bool>>("desktopDark");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QColor>("expectedTint");
        const QString name = QStringLiteral("com.quorlfennet.app-symbolic");
        const QColor text(0x11, 0x11, 0x11);
        using Bg = std::optional<QColor>;
        using Dark = std::optional<bool>;
        // An XEmbed tray tells its background: the picture stands out from it, theme or not, and
        // whatever the desktop's appearance says.
        QTest::newRow("dark tray") << Bg(QColor(0x2b, 0x2b, 0x2b)) << name << Dark(false) << QString()
                                   << QColor(Qt::white);
        QTest::newRow("light tray") << Bg(QColor(0xf0, 0xf0, 0xf0)) << name << Dark(true) << QString()
                                    << QColor(Qt::black);
        QTest::newRow("saturated dark blue") << Bg(QColor(0x10, 0x30, 0x90)) << QString() << Dark() << QString()
                                             << QColor(Qt::white);
        QTest::newRow("yellow") << Bg(QColor(0xf0, 0xd0, 0x20)) << QString() << Dark() << QString()
                                << QColor(Qt::black);
        QTest::newRow("just below the middle") << Bg(QColor(0x7f, 0x7f, 0x7f)) << QString() << Dark() << QString()
                                               << QColor(Qt::white);
        QTest::newRow("just above the middle") << Bg(QColor(0x80, 0x80, 0x80)) << QString() << Dark() << QString()
                                               << QColor(Qt::black);
        // A host that tells nothing draws by name where the theme has the icon, and recolours it.
        QTest::newRow("by name") << Bg() << name << Dark(true) << name << QColor();
        // Without the theme's icon (an uninstalled build) the picture follows the desktop.
        QTest::newRow("dark desktop") << Bg() << QString() << Dark(true) << QString() << QColor(Qt::white);
        QTest::newRow("light desktop") << Bg() << QString() << Dark(false) << QString() << QColor(Qt::black);
        QTest::newRow("desktop tells nothing") << Bg() << QString() << Dark() << QString() << text;
    }

    void choiceFollowsTheTray()
    {
        QFETCH(std::optional<QColor>, background);
        QFETCH(QString, themeIcon);
        QFETCH(std::optional<bool>, desktopDark);
        QFETCH(QString, expectedName);
        QFETCH(QColor, expectedTint);
        const TrayStatusItem::IconChoice choice =
            TrayStatusItem::chooseIcon(background, themeIcon, desktopDark, QColor(0x11, 0x11, 0x11));
        QCOMPARE(choice.themeIconName, expectedName);
        QCOMPARE(choice.tint, expectedTint);
    }

    void xembedTrayGetsAPictureThatStandsOut_data()
    {
        QTest::addColumn<QString>("tint");
        QTest::addColumn<QColor>("glyph");
        QTest::newRow("dark tray") << QStringLiteral("0x202020") << QColor(Qt::white);
        QTest::newRow("light tray") << QStringLiteral("0xf0f0f0") << QColor(Qt::black);
    }

    void xembedTrayGetsAPictureThatStandsOut()
    {
        QFETCH(QString, tint);
        QFETCH(QColor, glyph);
        QProcess tray;
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                    QStringLiteral("32"), QStringLiteral("--transparent"), QStringLiteral("true"),
                    QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"), tint});
        QVERIFY(tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), windowManagerTimeoutMs);

        {
            // The watch reads the tray's pixels off the GUI thread.
            X11DesktopWatch desktop;
            TrayStatusItem item(&desktop);
            item.setImage(TemplateShapes::disc(), true);
            // Told after the item was put in the tray: said without a click.
            int frameChanges = 0;
            item.setFrameChangeHandler([&] { ++frameChanges; });
            item.setSymbolicIconName(QStringLiteral("com.quorlfennet.app-symbolic"));
            item.show();
            // Read again a few times after the tray has told the item's frame: an early read may
            // come before the tray has drawn its background.
            const bool dark = glyph == QColor(Qt::white);
            QTRY_VERIFY_WITH_TIMEOUT(item.trayBackground() && TrayStatusItem::isDark(*item.trayBackground()) == dark,
                                     windowManagerTimeoutMs);
            QCOMPARE(item.iconChoice().tint, glyph);
            QVERIFY(frameChanges >= 1);

            // On screen: the disc in the chosen colour in the middle of the item.
            QScreen* screen = QGuiApplication::primaryScreen();
            QRect told;
            QTRY_VERIFY((told = trayGeometry(item)).isValid());
            const QRect middle(told.center() - QPoint(told.width() / 4, told.height() / 4),
                               QSize(told.width() / 2, told.height() / 2));
            QTRY_VERIFY_WITH_TIMEOUT(pixelsNear(screen->grabWindow(0, middle.x(), middle.y(), middle.width(),
                                                                   middle.height()).toImage(),
                                                glyph) > middle.width() * middle.height() / 2,
                                     windowManagerTimeoutMs);
        }
        tray.terminate();
        QVERIFY(tray.waitForFinished());
    }

    // Qt tells nothing when an XEmbed tray docks the item or moves it: the item tells its
    // handler, with the new frame in place.
    void frameChangesAreTold()
    {
        QProcess tray;
        tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"),
                                              QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32")});
        QVERIFY(tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), windowManagerTimeoutMs);
        {
            TrayStatusItem item;
            QList<QRect> told;
            item.setFrameChangeHandler([&] { told.append(trayGeometry(item)); });
            item.setImage(TemplateShapes::disc(), true);
            item.show();
            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), windowManagerTimeoutMs);
            const QRect docked = told.last();
            QVERIFY(docked.isValid());
            QVERIFY(docked.top() >= 0 && docked.bottom() < 32);

            // The bar moves down (as it would to another monitor); shown again, the item reads
            // its frame for a while again.
            item.show();
            const QString bar = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QStringLiteral("trayer")})
                                    .split(QLatin1Char('\n'))
                                    .first();
            xdotool({QStringLiteral("windowmove"), bar, QStringLiteral("0"), QStringLiteral("300")});
            QTRY_VERIFY_WITH_TIMEOUT(told.last() != docked, windowManagerTimeoutMs);
            QCOMPARE(told.last().top(), 300 + docked.top());
            QCOMPARE(told.last().size(), docked.size());
        }
        tray.terminate();
        QVERIFY(tray.waitForFinished());
    }

    // A host that tells no frame (a StatusNotifierItem one): the item is found by its glyph on the
    // bar that shows it, before any click, and coloured for that bar, not for the other one.
    void itemWithoutAFrameIsFoundOnItsBar()
    {
        X11DesktopWatch desktop;
        DockWindow lightTop(QRect(0, 0, 1920, 30), {0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0});
        lightTop.fill(0xeeeeee);
        DockWindow darkBottom(QRect(0, 1050, 1920, 30), {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1919});
        darkBottom.fill(0x353535);
        // What the host draws: the glyph, in the colour the item first gave it, on its bar.
        TemplateShapes::DrawnGlyph glyph(QColor(0x35, 0x35, 0x35), TemplateShapes::bubble());
        TemplateShapes::DrawnGlyph other(QColor(0xee, 0xee, 0xee), TemplateShapes::disc());
        for (auto [window, at] : {std::pair<QWindow*, QRect>(&glyph, QRect(1500, 1053, 24, 24)),
                                  std::pair<QWindow*, QRect>(&other, QRect(1500, 3, 24, 24))}) {
            window->setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
            window->setGeometry(at);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }

        TrayStatusItem item(&desktop);
        item.setImage(TemplateShapes::bubble(), true);
        int frameChanges = 0;
        item.setFrameChangeHandler([&] { ++frameChanges; });
        item.show();
        QTRY_VERIFY_WITH_TIMEOUT(item.placeOnBar().has_value(), windowManagerTimeoutMs);
        const QRect place = *item.placeOnBar();
        QVERIFY2(std::abs(place.center().x() - 1512) <= 2 && place.top() == 1050 && place.height() == 30,
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));
        QVERIFY(frameChanges >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(item.trayBackground() && TrayStatusItem::isDark(*item.trayBackground()),
                                 windowManagerTimeoutMs);
        QCOMPARE(item.iconChoice().tint, QColor(Qt::white));
    }

private:
    static QRect trayGeometry(const TrayStatusItem& item)
    {
        const std::optional<QRectF> frame = item.frame();
        if (!frame)
            return {};
        return GlobalScreenSpace::toDesktop(*frame, QGuiApplication::primaryScreen()->geometry()).toRect();
    }
};

QTEST_MAIN(tst_TrayStatusItemX11)
#include "tst_TrayStatusItemX11.moc"
