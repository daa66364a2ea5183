// What the desktop tells through the X server: its bars, from docks, struts and the work area, the usable part of each
// screen, and the theme name in an XSETTINGS property; then the watch on a virtual display of two
// monitors of different heights, with bars of its own and a settings manager (xsettingsd).
#include "DesktopTestTools.h"
#include "DockWindow.h"
#include "TemplateShapes.h"

#include "platform/linux/QtScreenList.h"
#include "platform/linux/BarPixels.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <signal.h>

// For messages of failed comparisons.
char* toString(const DesktopBar& bar)
{
    return QTest::toString(QStringLiteral("%1,%2 %3x%4 on %5 edge %6%7%8 id %9")
                               .arg(bar.area.x()).arg(bar.area.y()).arg(bar.area.width()).arg(bar.area.height())
                               .arg(bar.screenName).arg(int(bar.edge))
                               .arg(bar.reservesRoom ? QStringLiteral(" reserving") : QString())
                               .arg(bar.hidden ? QStringLiteral(" hidden") : QString()).arg(bar.id));
}

namespace {

using Edge = DesktopBar::Edge;

// An XSETTINGS property in little-endian byte order: one integer, then the strings given.
QByteArray xsettings(const QList<std::pair<QByteArray, QByteArray>>& strings, bool bigEndian = false)
{
    QByteArray out;
    auto card = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.append(char((value >> shift) & 0xff));
        }
    };
    auto padded = [&](const QByteArray& bytes) {
        out.append(bytes);
        out.append(QByteArray((4 - bytes.size() % 4) % 4, '\0'));
    };
    out.append(char(bigEndian ? 1 : 0));
    out.append(QByteArray(3, '\0'));
    card(7, 4);
    card(quint32(strings.size() + 1), 4);
    // An integer first, which the reader steps over.
    card(0, 1);
    card(0, 1);
    card(14, 2);
    padded("Xft/Antialias!");
    card(0, 4);
    card(1, 4);
    for (const auto& [name, value] : strings) {
        card(1, 1);
        card(0, 1);
        card(quint32(name.size()), 2);
        padded(name);
        card(0, 4);
        card(quint32(value.size()), 4);
        padded(value);
    }
    return out;
}


// A bar of `size` in `background` with other items on it: a disc, a square, a clock's text.
QImage barWithOtherItems(QSize size, QColor background, QColor foreground)
{
    QImage bar(size, QImage::Format_RGB32);
    bar.fill(background);
    QPainter painter(&bar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(foreground);
    const int side = std::min(size.width(), size.height()) * 3 / 4;
    const bool horizontal = size.width() > size.height();
    auto at = [&](int along) {
        const int across = (std::min(size.width(), size.height()) - side) / 2;
        return horizontal ? QPointF(along, across) : QPointF(across, along);
    };
    painter.drawEllipse(QRectF(at(40), QSizeF(side, side)));
    painter.drawRect(QRectF(at(120), QSizeF(side, side)));
    if (horizontal) {
        painter.setPen(foreground);
        QFont font = painter.font();
        font.setPixelSize(side * 2 / 3);
        painter.setFont(font);
        painter.drawText(QRectF(at(200), QSizeF(side * 4, side)), Qt::AlignCenter, QStringLiteral("12:34 Mon"));
    }
    return bar;
}


// A dark bar of 30 pixels along the bottom of RIGHT, the shorter second monitor, once the watch
// has answered: its strut, measured from the root's bottom edge, runs 86 pixels up.
std::unique_ptr<DockWindow> barAtTheBottomOfRight(const X11DesktopWatch& watch)
{
    if (!QTest::qWaitFor([&] { return watch.bars().has_value(); }, windowManagerTimeoutMs))
        return nullptr;
    QScreen* right = screenNamed(QStringLiteral("RIGHT"));
    if (!right)
        return nullptr;
    const int x = right->geometry().x();
    auto bar = std::make_unique<DockWindow>(QRect(x, 994, 1280, 30),
                                            QList<quint32>{0, 0, 0, 86, 0, 0, 0, 0, 0, 0, quint32(x), quint32(x + 1279)});
    bar->fill(0x353535);
    return bar;
}
}

class tst_X11DesktopWatch : public QObject {
    Q_OBJECT

private slots:
    void themeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        QTest::newRow("Adwaita") << QStringLiteral("Adwaita") << false;
        QTest::newRow("Adwaita-dark") << QStringLiteral("Adwaita-dark") << true;
        QTest::newRow("Arc-Dark") << QStringLiteral("Arc-Dark") << true;
        QTest::newRow("a dark word in the middle") << QStringLiteral("Materia-dark-compact") << true;
        QTest::newRow("a variant") << QStringLiteral("Adwaita:dark") << true;
        QTest::newRow("dark inside a word") << QStringLiteral("Darkly") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void themeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        QCOMPARE(X11DesktopWatch::isDarkThemeName(name), dark);
    }

    void xsettingsStrings()
    {
        const QList<std::pair<QByteArray, QByteArray>> settings{{"Gtk/FontName", "Cantarell 11"},
                                                                 {"Net/ThemeName", "Adwaita-dark"}};
        QCOMPARE(X11DesktopWatch::xsettingsString(xsettings(settings), "Net/ThemeName"),
                 std::optional(QStringLiteral("Adwaita-dark")));
        QCOMPARE(X11DesktopWatch::xsettingsString(xsettings(settings, true), "Net/ThemeName"),
                 std::optional(QStringLiteral("Adwaita-dark")));
        QCOMPARE(X11DesktopWatch::xsettingsString(xsettings(settings), "Net/IconThemeName"), std::nullopt);
        // Cut anywhere, the property yields the whole value or nothing, never bytes beyond its end.
        const QByteArray whole = xsettings(settings);
        for (qsizetype size = 0; size < whole.size(); ++size) {
            const QByteArray cut = whole.left(size);
            const std::optional<QString> value = X11DesktopWatch::xsettingsString(cut, "Net/ThemeName");
            QVERIFY2(!value || *value == QStringLiteral("Adwaita-dark"), qPrintable(QString::number(size)));
        }
    }

    void barsOfTheDesktop_data()
    {
        using Window = X11DesktopWatch::WindowFacts;
        using Monitor = X11DesktopWatch::MonitorFacts;
        QTest::addColumn<QList<Window>>("windows");
        QTest::addColumn<QList<Monitor>>("monitors");
        QTest::addColumn<std::optional<QRect>>("workArea");
        QTest::addColumn<QList<DesktopBar>>("bars");
        using Bars = QList<DesktopBar>;
        using Area = std::optional<QRect>;
        auto strut = [](quint32 left, quint32 right, quint32 top, quint32 bottom, std::pair<quint32, quint32> span) {
            QList<quint32> values(12, 0);
            values[0] = left, values[1] = right, values[2] = top, values[3] = bottom;
            const int at = left ? 4 : right ? 6 : top ? 8 : 10;
            values[at] = span.first;
            values[at + 1] = span.second;
            return values;
        };
        // Device pixels: 1920 x 1080 and, to its right, a shorter 1280 x 1024; the root is 3200 x 1080.
        const QList<Monitor> sideBySide{{QStringLiteral("LEFT"), QRect(0, 0, 1920, 1080), true},
                                        {QStringLiteral("RIGHT"), QRect(1920, 0, 1280, 1024), false}};
        // A bottom bar on the shorter monitor reserves from the root's bottom edge: 56 more.
        QTest::newRow("bottom bar of the shorter second monitor")
            << QList<Window>{{7, true, true, QRect(1920, 994, 1280, 30), strut(0, 0, 0, 86, {1920, 3199})}}
            << sideBySide << Area() << Bars{{QRect(1920, 994, 1280, 30), "RIGHT", Edge::bottom, true, false, 7}};
        QTest::newRow("two bars, one of them a dock that reserves nothing")
            << QList<Window>{{7, true, true, QRect(0, 0, 1920, 28), strut(0, 0, 28, 0, {0, 1919})},
                             {9, true, true, QRect(0, 1050, 1920, 30), {}}}
            << sideBySide << Area()
            << Bars{{QRect(0, 0, 1920, 28), "LEFT", Edge::top, true, false, 7},
                    {QRect(0, 1050, 1920, 30), "LEFT", Edge::bottom, false, false, 9}};
        QTest::newRow("vertical bar on the left")
            << QList<Window>{{7, true, true, QRect(0, 0, 48, 1080), strut(48, 0, 0, 0, {0, 1079})}} << sideBySide
            << Area() << Bars{{QRect(0, 0, 48, 1080), "LEFT", Edge::left, true, false, 7}};
        QTest::newRow("autohiding dock on the right monitor's left edge")
            << QList<Window>{{7, true, true, QRect(1920, 100, 40, 600), {}}} << sideBySide << Area()
            << Bars{{QRect(1920, 100, 40, 600), "RIGHT", Edge::left, false, false, 7}};
        // As xfce4-panel hides one: the bar below the monitor's edge, a sliver of a dock at it.
        QTest::newRow("autohiding dock slid away below the edge")
            << QList<Window>{{7, true, true, QRect(0, 1129, 1920, 29), {}}, {8, true, true, QRect(0, 1077, 1920, 3), {}}}
            << sideBySide << Area()
            << Bars{{QRect(0, 1051, 1920, 29), "LEFT", Edge::bottom, false, true, 7},
                    {QRect(0, 1077, 1920, 3), "LEFT", Edge::bottom, false, false, 8}};
        QTest::newRow("a dock parked far off every monitor")
            << QList<Window>{{7, true, true, QRect(-9999, -9999, 1920, 3), {}}} << sideBySide << Area() << Bars{};
        QTest::newRow("an unmapped dock, a window that is no bar")
            << QList<Window>{{7, true, false, QRect(0, 0, 1920, 28), {}}, {8, false, true, QRect(0, 0, 800, 600), {}}}
            << sideBySide << Area() << Bars{};
        // Stacked: a bar at the bottom of the upper monitor, its strut across the lower one.
        QTest::newRow("stacked monitors, a bar between them")
            << QList<Window>{{7, true, true, QRect(0, 1050, 1920, 30), strut(0, 0, 0, 1110, {0, 1919})}}
            << QList<Monitor>{{QStringLiteral("TOP"), QRect(0, 0, 1920, 1080), true},
                              {QStringLiteral("BOTTOM"), QRect(0, 1080, 1920, 1080), false}}
            << Area() << Bars{{QRect(0, 1050, 1920, 30), "TOP", Edge::bottom, true, false, 7}};
        // Spans clamped to the root: an end of 0xFFFFFFFF, one past the root.
        QTest::newRow("a span without end")
            << QList<Window>{{7, false, true, QRect(), strut(0, 0, 28, 0, {0, 0xFFFFFFFF})}} << sideBySide << Area()
            << Bars{{QRect(0, 0, 1920, 28), "LEFT", Edge::top, true, false, 7}};
        QTest::newRow("a span one past the root")
            << QList<Window>{{7, false, true, QRect(), strut(0, 0, 0, 86, {1920, 3200})}} << sideBySide << Area()
            << Bars{{QRect(1920, 994, 1280, 30), "RIGHT", Edge::bottom, true, false, 7}};
        // Room that the work area keeps and no window explains: the window manager's own bar, on
        // the primary monitor.
        QTest::newRow("a bar that is no window")
            << QList<Window>{} << sideBySide << Area(QRect(0, 27, 3200, 1053))
            << Bars{{QRect(0, 0, 1920, 27), "LEFT", Edge::top, true, false, 0}};
        QTest::newRow("a work area that a strut explains")
            << QList<Window>{{7, true, true, QRect(1920, 994, 1280, 30), strut(0, 0, 0, 86, {1920, 3199})}}
            << sideBySide << Area(QRect(0, 0, 3200, 994))
            << Bars{{QRect(1920, 994, 1280, 30), "RIGHT", Edge::bottom, true, false, 7}};
    }

    void barsOfTheDesktop()
    {
        QFETCH(QList<X11DesktopWatch::WindowFacts>, windows);
        QFETCH(QList<X11DesktopWatch::MonitorFacts>, monitors);
        QFETCH(std::optional<QRect>, workArea);
        QFETCH(QList<DesktopBar>, bars);
        QSize root;
        for (const auto& monitor : monitors)
            root = root.expandedTo(QSize(monitor.area.right() + 1, monitor.area.bottom() + 1));
        QCOMPARE(X11DesktopWatch::barsOf(windows, monitors, root, workArea), bars);
    }

    void devicePixelsBecomeLogical_data()
    {
        QTest::addColumn<QRect>("device");
        QTest::addColumn<QPoint>("screenCorner");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("logical");
        QTest::newRow("scale 1") << QRect(0, 1051, 1920, 29) << QPoint(0, 0) << 1.0 << QRect(0, 1051, 1920, 29);
        QTest::newRow("scale 2, top bar") << QRect(0, 0, 3840, 56) << QPoint(0, 0) << 2.0 << QRect(0, 0, 1920, 28);
        QTest::newRow("scale 1.5, top bar") << QRect(0, 0, 2880, 42) << QPoint(0, 0) << 1.5 << QRect(0, 0, 1920, 28);
        // Qt keeps a screen's corner where the X server has it and scales from there.
        QTest::newRow("scale 2, second screen, bottom bar")
            << QRect(3840, 2100, 3840, 60) << QPoint(3840, 0) << 2.0 << QRect(3840, 1050, 1920, 30);
        QTest::newRow("scale 1.5, rounded outwards")
            << QRect(1, 1, 3, 3) << QPoint(0, 0) << 1.5 << QRect(0, 0, 3, 3);
    }

    void devicePixelsBecomeLogical()
    {
        QFETCH(QRect, device);
        QFETCH(QPoint, screenCorner);
        QFETCH(qreal, ratio);
        QFETCH(QRect, logical);
        QCOMPARE(X11DesktopWatch::toLogical(device, screenCorner, ratio), logical);
        if (device.width() % 3 == 0 && ratio == 1.5 && device.x() % 3 == 0)
            QCOMPARE(X11DesktopWatch::toDevice(logical, screenCorner, ratio), device);
    }

    void usableAreaOfEachScreen_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<DesktopBar>>("bars");
        QTest::addColumn<QRect>("usable");
        using Bars = QList<DesktopBar>;
        const QRect left(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1920, 1080);
        const Bars bottomOfLeft{{QRect(0, 1051, 1920, 29), "LEFT", Edge::bottom, true}};
        QTest::newRow("the bar's screen") << left << "LEFT" << bottomOfLeft << QRect(0, 0, 1920, 1051);
        QTest::newRow("the other screen keeps all") << right << "RIGHT" << bottomOfLeft << right;
        QTest::newRow("two bars, one reserving nothing")
            << left << "LEFT"
            << Bars{{QRect(0, 0, 1920, 28), "LEFT", Edge::top, true}, {QRect(0, 1051, 1920, 29), "LEFT", Edge::bottom}}
            << QRect(0, 28, 1920, 1023);
        QTest::newRow("a side dock") << right << "RIGHT" << Bars{{QRect(3792, 0, 48, 1080), "RIGHT", Edge::right}}
                                     << QRect(1920, 0, 1872, 1080);
    }

    void usableAreaOfEachScreen()
    {
        QFETCH(QRect, screen);
        QFETCH(QString, name);
        QFETCH(QList<DesktopBar>, bars);
        QFETCH(QRect, usable);
        QCOMPARE(DesktopBars::usableArea(screen, name, bars), usable);
    }

    // Runs at the display's scale (Xft.dpi): the bars come in device pixels and leave in Qt's
    // logical ones, on the screen that holds them.
    void followsTheBars()
    {
        X11DesktopWatch watch;
        QtScreenList screens(&watch);
        QTRY_VERIFY_WITH_TIMEOUT(watch.bars().has_value(), windowManagerTimeoutMs);
        QCOMPARE(*watch.bars(), QList<DesktopBar>());
        QScreen* right = screenNamed(QStringLiteral("RIGHT"));
        QVERIFY(right);
        const qreal ratio = right->devicePixelRatio();
        // The runs at another scale say which.
        if (const QByteArray scale = qgetenv("QUORLFENNET_TEST_SCALE"); !scale.isEmpty())
            QCOMPARE(ratio, scale.toDouble());
        const QPoint corner = right->geometry().topLeft();
        // The second monitor is shorter: 1024 logical pixels high at any scale.
        const int deviceRight = corner.x();
        const int deviceHeight = qRound(1024 * ratio);
        const int rootHeight = qRound(1080 * screenNamed(QStringLiteral("LEFT"))->devicePixelRatio());
        const int thick = qRound(30 * ratio);

        // A bar at the bottom of the second monitor; its strut counts from the root's bottom.
        const QRect device(deviceRight, deviceHeight - thick, qRound(1280 * ratio), thick);
        DockWindow bar(device, {0, 0, 0, quint32(rootHeight - deviceHeight + thick), 0, 0, 0, 0, 0, 0,
                                quint32(device.left()), quint32(device.right())});
        const QList<DesktopBar> expected{
            {QRect(corner.x(), 994, 1280, 30), QStringLiteral("RIGHT"), Edge::bottom, true, false, bar.id()}};
        QTRY_COMPARE_WITH_TIMEOUT(watch.bars().value_or(QList<DesktopBar>()), expected, windowManagerTimeoutMs);
        const ScreenListEntry rightEntry{{}, QStringLiteral("RIGHT")};
        QCOMPARE(GlobalScreenSpace::toDesktop(screens.visibleFrame(rightEntry), QGuiApplication::primaryScreen()->geometry()),
                 QRectF(corner.x(), 0, 1280, 994));

        // An autohiding dock on the first monitor's top: it reserves nothing and is a bar; slid
        // away to a sliver it keeps its room, hidden.
        const QRect shown(0, 0, qRound(1920 * ratio), thick);
        DockWindow hiding(shown);
        const DesktopBar top{QRect(0, 0, 1920, 30), QStringLiteral("LEFT"), Edge::top, false, false, hiding.id()};
        QTRY_COMPARE_WITH_TIMEOUT(watch.bars().value_or(QList<DesktopBar>()).size(), 2, windowManagerTimeoutMs);
        QVERIFY(watch.bars()->contains(top));
        hiding.setGeometry(QRect(0, 0, shown.width(), 2));
        DesktopBar hidden = top;
        hidden.hidden = true;
        QTRY_VERIFY_WITH_TIMEOUT(watch.bars().value_or(QList<DesktopBar>()).contains(hidden), windowManagerTimeoutMs);

        // A move of the bar counts; the strut is gone with the bar.
        bar.setGeometry(device.translated(0, -thick));
        auto moved = [&] {
            const QList<DesktopBar> bars = watch.bars().value_or(QList<DesktopBar>());
            return std::any_of(bars.begin(), bars.end(),
                               [&](const DesktopBar& b) { return b.id == bar.id() && b.area.top() < 994; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(moved(), windowManagerTimeoutMs);
    }

    void glyphIsFoundOnABar_data()
    {
        QTest::addColumn<QSize>("bar");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("foreground");
        // Where the glyph is drawn, or an empty rectangle for none.
        QTest::addColumn<QRect>("glyph");
        const QColor dark(0x35, 0x35, 0x35);
        const QColor light(0xee, 0xee, 0xee);
        QTest::newRow("dark bar, white glyph") << QSize(1280, 30) << dark << QColor(Qt::white) << QRect(900, 4, 22, 22);
        QTest::newRow("light bar, small glyph") << QSize(1920, 24) << light << QColor(Qt::black) << QRect(1800, 4, 16, 16);
        // Drawn in the wrong colour for the bar (1.7 : 1), as it may be before the first read.
        QTest::newRow("black on a dark bar") << QSize(1280, 30) << dark << QColor(Qt::black) << QRect(1250, 3, 24, 24);
        QTest::newRow("vertical bar, at its bottom end")
            << QSize(48, 800) << dark << QColor(Qt::white) << QRect(8, 740, 32, 32);
        QTest::newRow("scale 2") << QSize(2560, 60) << light << QColor(0x20, 0x20, 0x20) << QRect(2000, 8, 44, 44);
        QTest::newRow("not on this bar") << QSize(1280, 30) << dark << QColor(Qt::white) << QRect();
    }

    void glyphIsFoundOnABar()
    {
        QFETCH(QSize, bar);
        QFETCH(QColor, background);
        QFETCH(QColor, foreground);
        QFETCH(QRect, glyph);
        QImage picture = barWithOtherItems(bar, background, foreground);
        if (!glyph.isEmpty()) {
            QPainter painter(&picture);
            QImage drawn = TemplateShapes::bubble().scaled(glyph.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QPainter tint(&drawn);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(drawn.rect(), foreground);
            tint.end();
            painter.drawImage(glyph.topLeft(), drawn);
        }
        QCOMPARE(BarPixels::mostFrequentColour(picture).name(), QColor((background.rgb() & 0xf0f0f0) | 0x080808).name());
        const std::optional<QRect> found = BarPixels::findShape(picture, BarPixels::mostFrequentColour(picture), TemplateShapes::bubble());
        if (glyph.isEmpty()) {
            QCOMPARE(found, std::nullopt);
            return;
        }
        QVERIFY(found);
        QVERIFY2(std::abs(found->center().x() - glyph.center().x()) <= 2 && std::abs(found->center().y() - glyph.center().y()) <= 2
                     && std::abs(found->width() - glyph.width()) <= 3,
                 qPrintable(QStringLiteral("found %1,%2 %3x%3").arg(found->x()).arg(found->y()).arg(found->width())));
    }

    // The look reads the bar's own rectangle on its own monitor: the second, shorter monitor's
    // bar, not the strip of its strut below that monitor; and finds the glyph on it.
    void looksAtTheBarsOwnPixels()
    {
        X11DesktopWatch watch;
        const std::unique_ptr<DockWindow> bar = barAtTheBottomOfRight(watch);
        QVERIFY(bar);
        const int x = screenNamed(QStringLiteral("RIGHT"))->geometry().x();
        // The glyph, drawn by "the tray" at the bar's right end.
        TemplateShapes::DrawnGlyph glyph(QColor(0x35, 0x35, 0x35), TemplateShapes::bubble());
        glyph.setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        glyph.setGeometry(x + 1240, 997, 24, 24);
        glyph.show();
        QVERIFY(QTest::qWaitForWindowExposed(&glyph));
        QTRY_COMPARE_WITH_TIMEOUT(watch.bars().value_or(QList<DesktopBar>()).size(), 1, windowManagerTimeoutMs);

        QSignalSpy sights(&watch, &X11DesktopWatch::sightRead);
        std::optional<X11DesktopWatch::Sight> sight;
        // Looked at until the windows have drawn themselves.
        auto seen = [&] {
            sights.clear();
            // Two shapes it may be drawn as: the one shown is found.
            watch.look({TemplateShapes::disc(), TemplateShapes::bubble()}, std::nullopt);
            if (!sights.wait(windowManagerTimeoutMs))
                return false;
            sight = sights.takeFirst().at(0).value<X11DesktopWatch::Sight>();
            return sight->bars.size() == 1 && sight->bars[0].glyph.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(seen(), windowManagerTimeoutMs);
        QCOMPARE(sight->bars[0].background.name(), QColor(0x38, 0x38, 0x38).name());
        QCOMPARE(sight->bars[0].bar.screenName, QStringLiteral("RIGHT"));
        const QRect found = *sight->bars[0].glyph;
        QVERIFY2(std::abs(found.center().x() - (x + 1252)) <= 2 && found.top() == 994 && found.height() == 30,
                 qPrintable(QStringLiteral("found %1,%2 %3x%4").arg(found.x()).arg(found.y()).arg(found.width()).arg(found.height())));
    }

    // A monitor that goes and comes back: the bar on it goes and comes back with it.
    void followsTheMonitors()
    {
        X11DesktopWatch watch;
        const std::unique_ptr<DockWindow> bar = barAtTheBottomOfRight(watch);
        QVERIFY(bar);
        auto onRight = [&] {
            const QList<DesktopBar> bars = watch.bars().value_or(QList<DesktopBar>());
            return bars.size() == 1 && bars[0].screenName == QStringLiteral("RIGHT");
        };
        QTRY_VERIFY_WITH_TIMEOUT(onRight(), windowManagerTimeoutMs);
        QCOMPARE(runTool(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")}), QString());
        // The watch reads the monitors again: on none of them is the bar.
        QTRY_VERIFY_WITH_TIMEOUT(watch.bars() && watch.bars()->isEmpty(), windowManagerTimeoutMs);
        QCOMPARE(runTool(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                    QStringLiteral("1280/339x1024/271+1920+0"), QStringLiteral("none")}),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(onRight(), windowManagerTimeoutMs);
    }

    // A stream of events never keeps the watch from ending.
    void endsUnderAStreamOfEvents()
    {
        std::optional<X11DesktopWatch> watch(std::in_place);
        QTRY_VERIFY_WITH_TIMEOUT(watch->bars().has_value(), windowManagerTimeoutMs);
        DockWindow bar(QRect(0, 0, 400, 30), {0, 0, 30, 0, 0, 0, 0, 0, 0, 399, 0, 0});
        DockWindow mover(QRect(500, 500, 100, 100), {}, false);
        std::atomic<bool> stop = false;
        std::atomic<int> sent = 0;
        std::thread stream([&] {
            for (int i = 0; !stop; ++i) {
                // Moves, and strut changes that the watch reads each time.
                mover.setGeometry(QRect(500 + i % 200, 500, 100, 100));
                bar.setStrut({0, 0, quint32(30 + i % 2), 0, 0, 0, 0, 0, 0, 399, 0, 0});
                ++sent;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(sent > 2000, windowManagerTimeoutMs);
        watch.reset();
        stop = true;
        stream.join();
    }

    void followsTheSettingsManagersTheme()
    {
        X11DesktopWatch watch;
        QSignalSpy changes(&watch, &DesktopAppearance::appearanceChanged);
        // Without a settings manager the desktop tells nothing, once asked.
        QTRY_VERIFY_WITH_TIMEOUT(watch.hasReadSettings(), windowManagerTimeoutMs);
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("xsettingsd.conf"));
        auto writeTheme = [&](const QByteArray& theme) {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Net/ThemeName \"" + theme + "\"\n");
        };
        QCOMPARE(watch.prefersDark(), std::nullopt);

        writeTheme("Adwaita-dark");
        QProcess manager;
        manager.start(QStringLiteral("xsettingsd"), {QStringLiteral("-c"), config});
        QVERIFY(manager.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(watch.prefersDark(), std::optional(true), windowManagerTimeoutMs);

        // The manager reads its file again on a hang-up signal and publishes the change.
        writeTheme("Adwaita");
        ::kill(pid_t(manager.processId()), SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(watch.prefersDark(), std::optional(false), windowManagerTimeoutMs);
        QCOMPARE(changes.size(), 2);

        manager.terminate();
        QVERIFY(manager.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(watch.prefersDark(), std::nullopt, windowManagerTimeoutMs);
    }
};

QTEST_MAIN(tst_X11DesktopWatch)
#include "tst_X11DesktopWatch.moc"
