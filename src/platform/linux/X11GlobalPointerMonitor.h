#pragma once

#include "platform/GlobalPointerMonitor.h"

// Listen-only pointer-button monitors on X11. Each monitor opens an X connection of its own and
// selects the XInput2 raw button presses of the master pointers on the root window: it sees
// every press, also while another client grabs the pointer, and takes nothing away from anyone.
// The connection is served by the main thread's event loop. Buttons 1 and 3 are the left and
// right buttons; the wheel and other buttons are not reported. A press is dropped when the
// pointer is over one of this application's own windows (the tray icon, its menu, the panel).
class X11GlobalPointerMonitorFactory : public GlobalPointerMonitorFactory {
public:
    std::unique_ptr<GlobalPointerMonitor> addGlobalMonitor(PointerEventMask events,
                                                           Handler handler) override;
};
