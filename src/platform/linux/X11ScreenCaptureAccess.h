#pragma once

#include "platform/ScreenCaptureAccess.h"

#include <QByteArray>

// Screen capture on X11 needs no permission: it is granted when the X server lets us read the
// screen. A Wayland session cannot be read this way and counts as not granted.
class X11ScreenCaptureAccess : public ScreenCaptureAccess {
public:
    // Asks `displayName`, or $DISPLAY when it is empty.
    explicit X11ScreenCaptureAccess(const QByteArray& displayName = {});

    bool preflight() override;
    // X11 has no permission prompt: the same answer as preflight().
    bool request() override;

private:
    QByteArray m_displayName;
};
