#pragma once

#include "platform/StatusItem.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The status item as a tray icon: a StatusNotifierItem where a host is registered on the session
// bus, else an XEmbed icon in the X11 tray. Needs a QApplication.
//
// Not every host says where the item is (a StatusNotifierItem host never does). An XEmbed tray's
// frame is the truth, and the last frame it told stays the item's frame while it tells none.
// Elsewhere the item is looked for in the pictures of the desktop's bars: the bar that shows its
// glyph holds it, there.
//
// A template picture follows the tray's appearance: it is drawn light on a dark tray and dark on a
// light one. The tray's background is read from the screen, off the GUI thread: around the item
// where the tray tells its frame, else from the bar that holds the item (where its glyph shows,
// else where the last click on it was, else the only bar). Until a background is read, a
// StatusNotifierItem host, which draws icons by name and recolours symbolic ones, gets the
// theme's symbolic icon where the theme has it; else the picture follows the desktop's
// appearance (its theme).
class TrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    // What the tray is given for a template picture: a theme icon by name, or the picture in a
    // colour.
    struct IconChoice {
        QString themeIconName;
        QColor tint;
        bool operator==(const IconChoice&) const = default;
    };
    // With the tray's background known, the picture in white on a dark one and in black on a
    // light one; otherwise the theme's icon `themeIconName` (empty where the theme lacks it);
    // else the picture in white on a dark desktop and in black on a light one; else, with the
    // desktop's appearance unknown, in the palette's text colour.
    static IconChoice chooseIcon(std::optional<QColor> trayBackground, const QString& themeIconName,
                                 std::optional<bool> desktopPrefersDark, QColor paletteText);
    // Dark: perceived brightness below the middle.
    static bool isDark(QColor background);

    // `desktop`, when given, outlives the item.
    explicit TrayStatusItem(const X11DesktopWatch* desktop = nullptr, QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setSymbolicIconName(const QString& name) override;
    void setToolTip(const QString& text) override;
    void setClickHandler(std::function<void()> handler) override;
    void setMenu(QList<MenuEntry> entries) override;
    void show() override;
    // Known without asking: followed as trays come and go.
    bool isInStatusArea() const override;
    std::optional<QRectF> frame() const override;
    std::optional<QPointF> lastClick() const override;
    void setFrameChangeHandler(std::function<void()> handler) override;
    bool isMenuOpen() const override;
    void setMenuClosedHandler(std::function<void()> handler) override;
    void raiseMenu() override;

    // How long, and how often, the frame is read after show() or a change of the screens.
    static constexpr int frameWatchMs = 15000;
    static constexpr int frameReadIntervalMs = 250;

    // What the tray was last given for the template picture.
    IconChoice iconChoice() const { return m_iconChoice; }
    // The tray's background as last read; empty until one was read.
    std::optional<QColor> trayBackground() const { return m_trayBackground; }
    // Where the item's glyph was seen on a bar (desktop coordinates, across the bar); empty
    // until it was.
    std::optional<QRect> placeOnBar() const { return m_place ? std::optional(m_place->area) : std::nullopt; }

    // What the tray's activation runs (a click, a double click, the menu).
    void activated(int reason);

    // How long after the menu opened a close that comes with the application's deactivation is
    // taken for the late end of a focus that ended before the menu opened (see eventFilter).
    static constexpr int lateDeactivationMs = 500;

signals:
    void iconChoiceChanged();
    void placeOnBarChanged();

private slots:
    void trayMayHaveChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Place {
        QRect area;
        DesktopBar bar;
    };
    void updateIcon();
    // Asks for a look at the bars; what it sees arrives in sightRead().
    void look();
    void sightRead(const X11DesktopWatch::Sight& sight);
    void setPlace(std::optional<Place> place);
    void watchFrame();
    void readFrame();
    void tellFrameChanged();

    const X11DesktopWatch* m_desktop;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::function<void()> m_clickHandler;
    std::function<void()> m_frameChangeHandler;
    QtScreenList m_screens;
    std::unique_ptr<ScreenChangeObserver> m_screenChanges;
    QTimer m_frameReads;
    QDeadlineTimer m_frameWatchEnds;
    std::function<void()> m_menuClosedHandler;
    QElapsedTimer m_menuShown;
    // In desktop coordinates (origin at the top left of the virtual desktop, y down).
    mutable std::optional<QRect> m_lastKnownFrame;
    std::optional<Place> m_place;
    // Where the pointer was at the last click on an item whose frame the tray does not tell.
    std::optional<QPoint> m_lastClick;
    bool m_trayAvailable = false;
    QImage m_image;
    bool m_isTemplate = false;
    QString m_symbolicIconName;
    // The theme's icon of that name, where it has one.
    QImage m_themeShape;
    std::optional<QColor> m_trayBackground;
    IconChoice m_iconChoice;
    // Gathers a burst of changes of the bars (one sliding in) into one look after it.
    QTimer m_lookAfterChange;
};
