#pragma once

#include "platform/DesktopBars.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

class QScreen;

// What the desktop tells every X client through the X server: its bars, and the settings of the
// XSETTINGS manager, whose theme name says whether the desktop is dark. A bar is a dock window
// (_NET_WM_WINDOW_TYPE_DOCK) or a window that reserves room (_NET_WM_STRUT_PARTIAL, else
// _NET_WM_STRUT), found on the monitor that holds it; room that the work area (_NET_WORKAREA)
// keeps and no such window explains is a bar of the desktop's own (one drawn by the window
// manager). All of it is read, and followed, on a connection of its own in a thread of its own,
// so that the GUI thread never waits on the X server; so is a look at the bars' pixels.
class X11DesktopWatch : public DesktopBars {
    Q_OBJECT
public:
    // What the X server tells of one top-level window, in device pixels of the root.
    struct WindowFacts {
        quint32 id = 0;
        bool dock = false;
        bool viewable = false;
        QRect geometry;
        // 12 values of _NET_WM_STRUT_PARTIAL, 4 of _NET_WM_STRUT, or none.
        QList<quint32> strut;
    };
    struct MonitorFacts {
        QString name;
        QRect area;
        bool primary = false;
    };

    // What a look at the bars saw, in logical desktop coordinates.
    struct BarSight {
        DesktopBar bar;
        // The colour most of the bar shows.
        QColor background;
        // Where the glyph looked for stands on the bar, across the bar's whole thickness.
        std::optional<QRect> glyph;
    };
    struct Sight {
        QList<BarSight> bars;
        // The background around the given item frame, where one was given.
        std::optional<QColor> aroundItem;
    };

    explicit X11DesktopWatch(QObject* parent = nullptr);
    ~X11DesktopWatch() override;

    // From the theme name (Net/ThemeName); empty without a settings manager or that setting.
    std::optional<bool> prefersDark() const override;
    // Whether the settings manager has been asked once.
    bool hasReadSettings() const { return m_settingsRead; }
    std::optional<QList<DesktopBar>> bars() const override { return m_bars; }

    // Reads the bars' pixels on the watch's thread: each bar's background, where in the bars one
    // of the shapes `glyphs` (their alpha counts) shows at any size that fits across a bar, and
    // the background at the corners of `itemFrame` (desktop coordinates). sightRead() follows.
    void look(const QList<QImage>& glyphs, std::optional<QRect> itemFrame) const;

    // Whether a theme of that name is a dark one: a word of it is "dark" ("Adwaita-dark",
    // "Arc-Dark", "Materia-dark-compact", "Adwaita:dark").
    static bool isDarkThemeName(const QString& themeName);
    // The string setting `name` in the value of an _XSETTINGS_SETTINGS property; empty when the
    // property holds none or is malformed.
    static std::optional<QString> xsettingsString(const QByteArray& settings, const QByteArray& name);

    // The bars of these windows and work area on these monitors of a root of `rootSize`, in
    // device pixels. A strut's spans are clamped to the root.
    static QList<DesktopBar> barsOf(const QList<WindowFacts>& windows, const QList<MonitorFacts>& monitors,
                                    QSize rootSize, std::optional<QRect> workArea);
    // A rectangle of device pixels on a screen whose logical geometry starts at `screenTopLeft`
    // (Qt keeps a screen's corner where the X server has it) with that device pixel ratio, in
    // logical coordinates, and back.
    static QRect toLogical(const QRect& device, QPoint screenTopLeft, qreal devicePixelRatio);
    static QRect toDevice(const QRect& logical, QPoint screenTopLeft, qreal devicePixelRatio);

signals:
    void sightRead(const X11DesktopWatch::Sight& sight);
    // The selection of the XEmbed tray changed hands (a tray came or went).
    void trayOwnerChanged();

private:
    void deviceBarsRead(const QList<DesktopBar>& bars);
    void deviceSightRead(const X11DesktopWatch::Sight& sight);
    void themeNameRead(const QString& themeName);
    void convertBars();
    QScreen* screenOf(const DesktopBar& deviceBar) const;

    std::atomic<bool> m_stopping = false;
    QThread m_thread;
    QObject* m_listener = nullptr;
    std::optional<QList<DesktopBar>> m_deviceBars;
    std::optional<QList<DesktopBar>> m_bars;
    QString m_themeName;
    bool m_settingsRead = false;
};
Q_DECLARE_METATYPE(X11DesktopWatch::Sight)
