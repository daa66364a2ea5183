#pragma once

#include "platform/ScreenList.h"

// The screens Qt knows and the pointer position, converted to the global space.
class QtScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override;
    QPointF mouseLocation() const override;
};
