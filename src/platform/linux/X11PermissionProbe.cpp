#include "X11PermissionProbe.h"

#include <array>

// Xlib defines macros (None, Bool, Status, ...) that clash with Qt; keep it last.
#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

namespace {

bool selectRawKeys(Display* display, bool selected)
{
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    if (selected) {
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
    }
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = int(bits.size());
    mask.mask = bits.data();
    ScopedErrorTrap trap;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    return !trap.failed();
}

} // namespace

X11PermissionProbe::X11PermissionProbe(QByteArray displayName) : m_displayName(std::move(displayName)) {}

X11PermissionProbe::~X11PermissionProbe()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Display* X11PermissionProbe::display()
{
    if (!m_display) {
        m_display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
        m_canWatchKeyboard = -1;
    }
    return m_display;
}

bool X11PermissionProbe::canWatchKeyboard()
{
    if (!display())
        return false;
    if (m_canWatchKeyboard < 0)
        m_canWatchKeyboard = findWhetherKeyboardCanBeWatched() ? 1 : 0;
    return m_canWatchKeyboard == 1;
}

bool X11PermissionProbe::findWhetherKeyboardCanBeWatched()
{
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(m_display, &major, &minor) != Success || major < 2)
        return false;
    if (XQueryExtension(m_display, "XWAYLAND", &opcode, &firstEvent, &firstError))
        return false;
    // Selected only to see that the server allows it; this connection is never read.
    const bool selectable = selectRawKeys(m_display, true);
    selectRawKeys(m_display, false);
    XSync(m_display, True); // drops what arrived meanwhile
    return selectable;
}

bool X11PermissionProbe::canReadScreen()
{
    Display* d = display();
    if (!d)
        return false;
    ScopedErrorTrap trap;
    XImage* pixel = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool granted = pixel != nullptr && !trap.failed();
    if (pixel)
        XDestroyImage(pixel);
    // Events every client gets (a keyboard mapping change, say) are not kept for a reader.
    XSync(d, True);
    return granted;
}
