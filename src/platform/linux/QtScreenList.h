#pragma once

#include "platform/ScreenList.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QElapsedTimer>
#include <QPoint>

// The screens Qt knows and the pointer position, converted to the global space.
class QtScreenList : public ScreenList {
public:
    // With `desktop`, the visible frames leave out the strips its panels and docks reserve on
    // each screen; Qt's own answer holds one work area for the whole desktop, which is wrong
    // wherever there is more than one screen.
    explicit QtScreenList(const X11DesktopWatch* desktop = nullptr) : m_desktop(desktop) {}

    QList<ScreenListEntry> screens() const override;
    // Qt's screens coming, going and changing, and the desktop watch's strips.
    std::unique_ptr<ScreenChangeObserver> observeChanges(std::function<void()> handler) const override;
    // Read from the X server at most once every 2 ms: every display's cursor view asks on the same
    // tick, and one round trip answers them all.
    QPointF mouseLocation() const override;
    // The display of that name less the reserved strips on it, or Qt's available geometry until
    // the desktop watch has answered; the whole frame for a display Qt does not know.
    QRectF visibleFrame(const ScreenListEntry& screen) const override;

    // `screen` less the strips that lie on it (desktop coordinates). A strip that covers the
    // screen from edge to edge across is another screen's (a strut counts from the edge of the
    // whole X screen) and takes nothing.
    static QRect usableArea(const QRect& screen, const QList<ReservedStrip>& strips);

private:
    const X11DesktopWatch* m_desktop;
    mutable QPoint m_pointer;
    mutable QElapsedTimer m_pointerAge;
};
