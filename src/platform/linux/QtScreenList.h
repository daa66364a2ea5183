#pragma once

#include "platform/ScreenList.h"

#include <QElapsedTimer>
#include <QPoint>

// The screens Qt knows and the pointer position, converted to the global space.
class QtScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override;
    // Read from the X server at most once every 2 ms: every display's cursor view asks on the same
    // tick, and one round trip answers them all.
    QPointF mouseLocation() const override;
    // Qt's available geometry of the display of that name; the whole frame for a display Qt does
    // not know.
    QRectF visibleFrame(const ScreenListEntry& screen) const override;

private:
    mutable QPoint m_pointer;
    mutable QElapsedTimer m_pointerAge;
};
