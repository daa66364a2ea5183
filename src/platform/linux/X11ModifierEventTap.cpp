#include "X11ModifierEventTap.h"

#include "platform/linux/X11RawInputConnection.h"

#include <algorithm>
#include <array>
#include <memory>

// Xlib defines macros (None, Bool, Status, KeyPress, ...) that clash with Qt; keep it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

// A connection of its own on which the raw key events of every master keyboard are selected.
std::unique_ptr<X11RawInputConnection> openWatchedKeyboard()
{
    auto connection = X11RawInputConnection::open({XI_RawKeyPress, XI_RawKeyRelease});
    if (!connection)
        return nullptr;
    // Under Wayland the X server only sees the keys typed into its own windows.
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (XQueryExtension(connection->display(), "XWAYLAND", &opcode, &firstEvent, &firstError))
        return nullptr;
    return connection;
}

// The flag of a key bound to real modifiers `modifiers` in the keyboard's modifier map, whose
// first keysym is `keysym`. Alt is whatever the map binds to Mod1, so Alt keys moved elsewhere
// still count; the AltGr key (level three or mode switch) counts as Alt too: it stands where the
// right Alt key stands, and on layouts that have it the right Alt key is no longer bound to Mod1.
ModifierFlags flagForKey(unsigned modifiers, KeySym keysym)
{
    ModifierFlags flags = 0;
    if (modifiers & ShiftMask)
        flags |= ModifierFlag::shift;
    if (modifiers & ControlMask)
        flags |= ModifierFlag::control;
    if ((modifiers & Mod1Mask) || keysym == XK_ISO_Level3_Shift || keysym == XK_Mode_switch)
        flags |= ModifierFlag::alternate;
    if (keysym == XK_Super_L || keysym == XK_Super_R)
        flags |= ModifierFlag::secondaryFn;
    return flags;
}

class X11ModifierEventTap final : public ModifierEventTap {
public:
    X11ModifierEventTap(std::unique_ptr<X11RawInputConnection> connection, ModifierEventMask events,
                        Handler handler)
        : m_connection(std::move(connection)), m_events(events), m_handler(std::move(handler))
    {
        readKeyFlags();
        readKeysDown();
    }

    // The connection served from now on; false when it cannot be.
    bool listen()
    {
        // Keymap changes (setxkbmap, a new keyboard) arrive as XKB events; Xlib also turns them
        // into core mapping notices for clients that ask for none.
        int xkbOpcode = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(m_connection->display(), &xkbOpcode, &m_xkbEventBase, &xkbError, &major, &minor))
            XkbSelectEvents(m_connection->display(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        else
            m_xkbEventBase = -1;
        return m_connection->listen(
            [this](int type, int keycode) {
                if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
                    keyChanged(keycode, type == XI_RawKeyPress);
            },
            [this](XEvent& event) {
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier)
                        readKeyFlags();
                } else if (m_xkbEventBase >= 0 && event.type == m_xkbEventBase) {
                    readKeyFlags();
                }
            });
    }

    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool isEnabled() const override { return m_enabled; }

private:
    void readKeyFlags()
    {
        m_keyFlags.fill(0);
        Display* display = m_connection->display();
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        maxKeycode = std::min(maxKeycode, int(m_keyFlags.size()) - 1);
        if (maxKeycode < minKeycode)
            return;
        int keysymsPerKeycode = 0;
        KeySym* keysyms = XGetKeyboardMapping(display, KeyCode(minKeycode), maxKeycode - minKeycode + 1,
                                              &keysymsPerKeycode);
        XkbDescPtr xkb = XkbGetMap(display, XkbModifierMapMask, XkbUseCoreKbd);
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            const KeySym keysym = keysyms ? keysyms[(keycode - minKeycode) * keysymsPerKeycode] : NoSymbol;
            const unsigned modifiers = xkb && xkb->map && xkb->map->modmap ? xkb->map->modmap[keycode] : 0;
            m_keyFlags[keycode] = flagForKey(modifiers, keysym);
        }
        if (xkb)
            XkbFreeKeyboard(xkb, 0, True);
        if (keysyms)
            XFree(keysyms);
    }

    void readKeysDown()
    {
        char keys[32] = {};
        XQueryKeymap(m_connection->display(), keys);
        for (std::size_t keycode = 0; keycode < m_keysDown.size(); ++keycode)
            m_keysDown[keycode] = (keys[keycode / 8] >> (keycode % 8)) & 1;
    }

    ModifierFlags currentFlags() const
    {
        ModifierFlags flags = 0;
        for (std::size_t keycode = 0; keycode < m_keysDown.size(); ++keycode)
            if (m_keysDown[keycode])
                flags |= m_keyFlags[keycode];
        return flags;
    }

    void keyChanged(int keycode, bool down)
    {
        if (keycode < 0 || keycode >= int(m_keysDown.size()) || m_keysDown[keycode] == down)
            return;
        m_keysDown[keycode] = down;
        const ModifierEventType type = m_keyFlags[keycode] != 0 ? ModifierEventType::flagsChanged
                                       : down                   ? ModifierEventType::keyDown
                                                                : ModifierEventType::keyUp;
        if (!m_enabled || !(m_events & modifierEventMaskBit(type)) || !m_handler)
            return;
        // A copy: the handler may destroy this tap.
        const Handler handler = m_handler;
        handler(type, currentFlags());
    }

    std::unique_ptr<X11RawInputConnection> m_connection;
    ModifierEventMask m_events;
    Handler m_handler;
    bool m_enabled = false;
    int m_xkbEventBase = -1;
    std::array<ModifierFlags, 256> m_keyFlags{};
    std::array<bool, 256> m_keysDown{};
};

} // namespace

Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
X11ModifierEventTapFactory::createListenOnlyTap(ModifierEventMask events,
                                                ModifierEventTap::Handler handler)
{
    auto connection = openWatchedKeyboard();
    if (!connection)
        return unexpected(ModifierEventTapError::tapNotCreated);
    auto tap = std::make_unique<X11ModifierEventTap>(std::move(connection), events, std::move(handler));
    if (!tap->listen())
        return unexpected(ModifierEventTapError::runLoopSourceNotCreated);
    return std::unique_ptr<ModifierEventTap>(std::move(tap));
}
