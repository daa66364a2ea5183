#pragma once

// Include it after every Qt header (Xlib defines macros such as Status and None).
//
// Presses and releases keys of the virtual display's keyboard by their place on it (the XKB key
// names: "LCTL", "RCTL", "LALT", "RALT", ...), whatever the layout makes of them. xdotool picks a
// keycode for a keysym instead, and presses more than the one key for some.

#include <QString>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace PhysicalKeys {

// The keycode of the key named `name`, or 0.
inline int keycodeOf(Display* display, const QString& name)
{
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!xkb)
        return 0;
    int found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        const QByteArray wanted = name.toLatin1();
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !found; ++keycode)
            if (strncmp(xkb->names->keys[keycode].name, wanted.constData(), XkbKeyNameLength) == 0)
                found = keycode;
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

// `steps` as "down RCTL", "up RALT", ...; false when a key is unknown or the server refuses.
inline bool press(const QStringList& steps)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool sent = true;
    for (const QString& step : steps) {
        const QStringList parts = step.split(u' ');
        const int keycode = parts.size() == 2 ? keycodeOf(display, parts[1]) : 0;
        sent = sent && keycode != 0
            && XTestFakeKeyEvent(display, unsigned(keycode), parts[0] == QStringLiteral("down"), CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

} // namespace PhysicalKeys
