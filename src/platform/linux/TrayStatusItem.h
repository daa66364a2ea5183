#pragma once

#include "platform/StatusItem.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class DesktopAppearance;
class QMenu;
class QSystemTrayIcon;

// The status item as a tray icon: a StatusNotifierItem where a host is registered on the session
// bus, else an XEmbed icon in the X11 tray. Needs a QApplication.
//
// Not every host says where the item is (a StatusNotifierItem host never does): its frame is then
// empty, and the last frame a host told stays the item's frame while it tells none.
//
// A template picture follows the tray's appearance. An XEmbed tray draws pictures as they are:
// once it tells where the item is, its background there is read and the picture drawn light on a
// dark tray, dark on a light one. A StatusNotifierItem host draws icons by name and recolours
// symbolic ones, so it gets the theme's symbolic icon where the theme has it; else the picture,
// light where the desktop's appearance is dark and dark where it is light.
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
    // With the tray's background known (an XEmbed tray), the picture in white on a dark one and
    // in black on a light one; otherwise the theme's icon `themeIconName` (empty where the theme
    // lacks it); else the picture in white on a dark desktop and in black on a light one; else,
    // with the desktop's appearance unknown, in the palette's text colour.
    static IconChoice chooseIcon(std::optional<QColor> trayBackground, const QString& themeIconName,
                                 std::optional<bool> desktopPrefersDark, QColor paletteText);
    // Dark: perceived brightness below the middle.
    static bool isDark(QColor background);

    // `appearance`, when given, outlives the item.
    explicit TrayStatusItem(const DesktopAppearance* appearance = nullptr, QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setSymbolicIconName(const QString& name) override;
    void setToolTip(const QString& text) override;
    void setClickHandler(std::function<void()> handler) override;
    void setMenu(QList<MenuEntry> entries) override;
    void show() override;
    bool isInStatusArea() const override;
    std::optional<QRectF> frame() const override;

    // What the tray was last given for the template picture.
    IconChoice iconChoice() const { return m_iconChoice; }
    // The tray's background as last read; empty until an XEmbed tray tells where the item is.
    std::optional<QColor> trayBackground() const { return m_trayBackground; }

signals:
    void iconChoiceChanged();

private:
    void activated(int reason);
    void updateIcon();
    // Reads the tray's background around the item, where the tray tells its frame.
    void readTrayBackground();

    const DesktopAppearance* m_appearance;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::function<void()> m_clickHandler;
    // In desktop coordinates (origin at the top left of the virtual desktop, y down).
    mutable std::optional<QRect> m_lastKnownFrame;
    QImage m_image;
    bool m_isTemplate = false;
    QString m_symbolicIconName;
    std::optional<QColor> m_trayBackground;
    IconChoice m_iconChoice;
};
