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

    // Whether the item's menu is open: from the secondary click until an entry is picked or the
    // menu is dismissed (Escape, a click elsewhere). A menu that the status area draws itself is
    // never reported open.
    virtual bool isMenuOpen() const = 0;
    // Called each time the item's menu has closed.
    virtual void setMenuClosedHandler(std::function<void()> handler) = 0;
    // Puts the open menu back above the application's windows, for a window that was shown
    // while it was open; nothing while it is closed.
    virtual void raiseMenu() = 0;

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
    // Called after frame() has changed without a click: when the status area first tells it
    // (some time after show() on some areas), when the item is found on the desktop, and whenever
    // the area moves the item, as when the screen under it goes away.
    virtual void setFrameChangeHandler(std::function<void()> handler) = 0;
};
