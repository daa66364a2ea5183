#pragma once

#include <QImage>
#include <QPointF>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

// The application's item in the desktop's status area (the tray): a small picture that takes
// clicks and opens a menu. Main thread only.
class StatusItem {
public:
    struct MenuEntry {
        QString title;
        // The key that picks the entry while the menu is open, as a lower-case letter ("q");
        // empty for none.
        QString keyEquivalent;
        std::function<void()> action;
    };

    virtual ~StatusItem() = default;

    // A template picture is a shape only: the item draws it in the status area's own foreground
    // colour, so it follows the area's appearance.
    virtual void setImage(const QImage& image, bool isTemplate) = 0;
    // An icon of the desktop's icon theme that a status area which draws icons by name may show
    // instead of the picture, recoloured to suit itself when it is a symbolic icon. The picture
    // stays the fallback where the theme lacks the icon or the area draws pictures only.
    virtual void setSymbolicIconName(const QString& name) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Called for each primary (left) click on the item, after it has happened.
    virtual void setClickHandler(std::function<void()> handler) = 0;
    // The menu that a secondary (right) click opens; such a click is not reported as a click.
    virtual void setMenu(QList<MenuEntry> entries) = 0;
    // Puts the item into the status area (it shows once an area exists).
    virtual void show() = 0;

    // Whether a status area holds the item (or will, once it takes it); false where the desktop
    // has none.
    virtual bool isInStatusArea() const = 0;
    // The item's frame in the global space (origin at the bottom left of the primary screen,
    // y up, in points), as the status area tells it or, where it tells none, as the desktop
    // shows it; empty while neither is known or the item is in no status area.
    virtual std::optional<QRectF> frame() const = 0;
    // Where the pointer was, in the global space, at the last primary click on the item while
    // nothing told its frame: on the item. Empty before such a click.
    virtual std::optional<QPointF> lastClick() const = 0;
    // Called after frame() has changed without a click (the item was found on the desktop, or
    // its status area moved it).
    virtual void setFrameChangedHandler(std::function<void()> handler) = 0;
};
