#pragma once

class QRect;
class QWindow;

// What a floating panel asks of the desktop beyond Qt's window flags.
class FloatingPanelHints {
public:
    virtual ~FloatingPanelHints() = default;
    // Call before each showing of `window`: it appears on every virtual desktop and stays out of
    // the taskbar and the pager, and only `inputArea` (in window coordinates) takes pointer
    // input; clicks on the rest of it reach whatever lies beneath.
    virtual void prepareToShow(QWindow& window, const QRect& inputArea) = 0;
};
