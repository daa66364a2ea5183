#pragma once

#include "platform/ScreenList.h"

// The screens Qt knows and the pointer position, converted to the global space.
class QtScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override;
    QPointF mouseLocation() const override;
    // Qt's available geometry of the display of that name; the whole frame for a display Qt does
    // not know.
    QRectF visibleFrame(const ScreenListEntry& screen) const override;
};
