// What the desktop tells through the X server: the bars' struts as strips, the usable part of each
// screen, and the theme name in an XSETTINGS property; then the watch on a virtual display of two
// monitors, with a window that reserves a strip and a settings manager (xsettingsd).
#include "DesktopTestTools.h"

#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

using Edge = ReservedStrip::Edge;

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

    void strutsBecomeStrips_data()
    {
        QTest::addColumn<QList<quint32>>("strut");
        QTest::addColumn<QList<ReservedStrip>>("strips");
        using Strips = QList<ReservedStrip>;
        // An X screen of two 1920 x 1080 monitors side by side.
        QTest::newRow("bottom bar of the left monitor")
            << QList<quint32>{0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 0, 1919}
            << Strips{{Edge::bottom, QRect(0, 1051, 1920, 29)}};
        QTest::newRow("top bar of the right monitor")
            << QList<quint32>{0, 0, 28, 0, 0, 0, 0, 0, 1920, 3839, 0, 0}
            << Strips{{Edge::top, QRect(1920, 0, 1920, 28)}};
        QTest::newRow("left dock") << QList<quint32>{48, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0}
                                   << Strips{{Edge::left, QRect(0, 0, 48, 1080)}};
        QTest::newRow("plain strut: the whole edge") << QList<quint32>{0, 30, 0, 0}
                                                     << Strips{{Edge::right, QRect(3810, 0, 30, 1080)}};
        QTest::newRow("nothing reserved") << QList<quint32>(12, 0) << Strips{};
        QTest::newRow("too short") << QList<quint32>{0, 0, 29} << Strips{};
    }

    void strutsBecomeStrips()
    {
        QFETCH(QList<quint32>, strut);
        QFETCH(QList<ReservedStrip>, strips);
        QCOMPARE(X11DesktopWatch::stripsOfStrut(strut, QSize(3840, 1080)), strips);
    }

    void usableAreaOfEachScreen_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QList<ReservedStrip>>("strips");
        QTest::addColumn<QRect>("usable");
        using Strips = QList<ReservedStrip>;
        const QRect left(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1920, 1080);
        const Strips bottomOfLeft{{Edge::bottom, QRect(0, 1051, 1920, 29)}};
        QTest::newRow("the bar's screen") << left << bottomOfLeft << QRect(0, 0, 1920, 1051);
        QTest::newRow("the other screen keeps all") << right << bottomOfLeft << right;
        QTest::newRow("two bars") << left
                                  << Strips{{Edge::top, QRect(0, 0, 1920, 28)}, {Edge::bottom, QRect(0, 1051, 1920, 29)}}
                                  << QRect(0, 28, 1920, 1023);
        QTest::newRow("a side dock") << right << Strips{{Edge::right, QRect(3792, 0, 48, 1080)}}
                                     << QRect(1920, 0, 1872, 1080);
        // Stacked monitors: a top bar of the lower one counts from the X screen's top, across the
        // upper one, which it leaves alone.
        QTest::newRow("top bar of a lower monitor, the upper one")
            << QRect(0, 0, 1920, 1080) << Strips{{Edge::top, QRect(0, 0, 1920, 1108)}} << QRect(0, 0, 1920, 1080);
        QTest::newRow("top bar of a lower monitor, the lower one")
            << QRect(0, 1080, 1920, 1080) << Strips{{Edge::top, QRect(0, 0, 1920, 1108)}} << QRect(0, 1108, 1920, 1052);
    }

    void usableAreaOfEachScreen()
    {
        QFETCH(QRect, screen);
        QFETCH(QList<ReservedStrip>, strips);
        QFETCH(QRect, usable);
        QCOMPARE(QtScreenList::usableArea(screen, strips), usable);
    }

    void followsABarsStrut()
    {
        X11DesktopWatch watch;
        QtScreenList screens(&watch);
        QTRY_VERIFY_WITH_TIMEOUT(watch.reservedStrips().has_value(), windowManagerTimeoutMs);
        QVERIFY(watch.reservedStrips()->isEmpty());

        // A bar along the bottom of the left monitor.
        QRasterWindow bar;
        bar.setGeometry(0, 1051, 1920, 29);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(runTool(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), QString::number(bar.winId()), QStringLiteral("-f"),
                          QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"), QStringLiteral("-set"),
                          QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("0,0,0,29,0,0,0,0,0,0,0,1919")}),
                 QString());
        const QList<ReservedStrip> expected{{Edge::bottom, QRect(0, 1051, 1920, 29)}};
        QTRY_COMPARE_WITH_TIMEOUT(watch.reservedStrips().value_or(QList<ReservedStrip>()), expected,
                                  windowManagerTimeoutMs);

        // Each monitor's visible frame, in the global space (y up from the left monitor's bottom).
        const QList<ScreenListEntry> entries = screens.screens();
        QCOMPARE(entries.size(), 2);
        for (const ScreenListEntry& entry : entries) {
            const QRectF expectedFrame = entry.displayId == QStringLiteral("LEFT") ? QRectF(0, 29, 1920, 1051)
                                                                                   : QRectF(1920, 0, 1920, 1080);
            QCOMPARE(screens.visibleFrame(entry), expectedFrame);
        }

        // Gone with the bar.
        bar.hide();
        QTRY_VERIFY_WITH_TIMEOUT(watch.reservedStrips() && watch.reservedStrips()->isEmpty(), windowManagerTimeoutMs);
    }

    void followsTheSettingsManagersTheme()
    {
        X11DesktopWatch watch;
        QSignalSpy changes(&watch, &DesktopAppearance::appearanceChanged);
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
