#pragma once

#include "platform/DesktopBars.h"
#include "platform/ScreenList.h"

#include <QElapsedTimer>
#include <QPoint>

// The screens Qt knows and the pointer position, converted to the global space.
class QtScreenList : public ScreenList {
public:
    // With `bars`, the visible frames leave out the desktop's bars on each screen, whether they
    // reserve their room or hide themselves; Qt's own answer holds one work area for the whole
    // desktop, which is wrong wherever there is more than one screen.
    explicit QtScreenList(const DesktopBars* bars = nullptr) : m_bars(bars) {}

    QList<ScreenListEntry> screens() const override;
    // Qt's screens coming, going and changing, and the desktop's bars.
    std::unique_ptr<ScreenChangeObserver> observeChanges(std::function<void()> handler) const override;
    // Read from the X server at most once every 2 ms: every display's cursor view asks on the same
    // tick, and one round trip answers them all.
    QPointF mouseLocation() const override;
    // The display of that name less the bars on it, or Qt's available geometry until the desktop
    // has told its bars; the whole frame for a display Qt does not know.
    QRectF visibleFrame(const ScreenListEntry& screen) const override;

private:
    const DesktopBars* m_bars;
    mutable QPoint m_pointer;
    mutable QElapsedTimer m_pointerAge;
};
