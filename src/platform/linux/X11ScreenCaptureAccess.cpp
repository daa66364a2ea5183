#include "X11ScreenCaptureAccess.h"

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>

X11ScreenCaptureAccess::X11ScreenCaptureAccess(const QByteArray& displayName)
    : m_displayName(displayName)
{
}

bool X11ScreenCaptureAccess::preflight()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return false;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &screenNumber);
    bool granted = false;
    if (!xcb_connection_has_error(c)) {
        auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && roots.rem; ++i)
            xcb_screen_next(&roots);
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* pixel = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, roots.data->root, 0, 0, 1, 1, ~0u), &error);
        granted = pixel != nullptr;
        std::free(pixel);
        std::free(error);
    }
    xcb_disconnect(c);
    return granted;
}

bool X11ScreenCaptureAccess::request()
{
    return preflight();
}
