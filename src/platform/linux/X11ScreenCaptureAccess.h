#pragma once

#include "platform/ScreenCaptureAccess.h"

#include <QByteArray>

#include <memory>

class X11PermissionProbe;

// Screen capture on X11 needs no permission: it is granted when the X server lets us read the
// screen. A Wayland session cannot be read this way and counts as not granted.
class X11ScreenCaptureAccess : public ScreenCaptureAccess {
public:
    // Asks over `probe`, which other checks may share.
    explicit X11ScreenCaptureAccess(std::shared_ptr<X11PermissionProbe> probe);
    // Asks `displayName`, or $DISPLAY when it is empty, over a connection of its own.
    explicit X11ScreenCaptureAccess(const QByteArray& displayName = {});
    ~X11ScreenCaptureAccess() override;

    bool preflight() override;
    // X11 has no permission prompt: the same answer as preflight().
    bool request() override;

private:
    std::shared_ptr<X11PermissionProbe> m_probe;
};
