#pragma once

#include "platform/FloatingPanelHints.h"

// The floating panel's hints for X11 window managers: desktop "all" (_NET_WM_DESKTOP
// 0xFFFFFFFF) with the sticky, skip-taskbar and skip-pager states, set on the window before it
// is mapped (a manager drops them when the window is withdrawn), and an input shape that leaves
// only the input area clickable. Does nothing on other Qt platforms.
class X11FloatingPanelHints : public FloatingPanelHints {
public:
    void prepareToShow(QWindow& window, const QRect& inputArea) override;
};
