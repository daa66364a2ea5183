#pragma once

#include "platform/ScreenList.h"

#include <QList>

#include <chrono>

class CursorOverlayState;

// The cursor overlay: one transparent, click-through window over each display, each hosting the
// cursor view for its display. Made as a whole set and removed at once or after a fade. Main
// thread only.
class OverlayWindowManager {
public:
    virtual ~OverlayWindowManager() = default;

    // Puts up one window per given screen, drawing from `state`, which outlives the windows.
    virtual void showOverlay(const QList<ScreenListEntry>& screens, CursorOverlayState& state) = 0;
    // Removes every window at once.
    virtual void hideOverlay() = 0;
    // Fades every window out over `duration`, then removes them.
    virtual void fadeOutAndHideOverlay(std::chrono::milliseconds duration) = 0;
};
