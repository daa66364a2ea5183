#pragma once

#include "platform/StatusItem.h"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The status item as a tray icon: a StatusNotifierItem where a host is registered on the session
// bus, else an XEmbed icon in the X11 tray. Needs a QApplication.
//
// Not every host says where the item is (a StatusNotifierItem host never does). Its frame is
// then taken from the last click on it (a square centred on the pointer), or from the last frame
// the host told, or else it is assumed to be a square at the top right of the primary screen's
// available area.
class TrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    // Side of the square assumed for an item whose host tells nothing, in points.
    static constexpr int assumedItemSide = 24;

    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setToolTip(const QString& text) override;
    void setClickHandler(std::function<void()> handler) override;
    void setMenu(QList<MenuEntry> entries) override;
    void show() override;
    std::optional<QRectF> frame() const override;

private:
    void activated(int reason);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::function<void()> m_clickHandler;
    // In desktop coordinates (origin at the top left of the virtual desktop, y down).
    mutable std::optional<QRect> m_lastKnownFrame;
};
