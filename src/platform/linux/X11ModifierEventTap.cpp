#include "X11ModifierEventTap.h"

#include "platform/linux/X11RawInputConnection.h"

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

ModifierFlags flagForKeysym(KeySym keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ModifierFlag::shift;
    case XK_Control_L:
    case XK_Control_R:
        return ModifierFlag::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return ModifierFlag::alternate;
    case XK_Super_L:
    case XK_Super_R:
        return ModifierFlag::secondaryFn;
    default:
        return 0;
    }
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
        return m_connection->listen(
            [this](int type, int keycode) {
                if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
                    keyChanged(keycode, type == XI_RawKeyPress);
            },
            [this](XEvent& event) {
                if (event.type != MappingNotify)
                    return;
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingKeyboard)
                    readKeyFlags();
            });
    }

    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool isEnabled() const override { return m_enabled; }

private:
    void readKeyFlags()
    {
        m_keyFlags.fill(0);
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(m_connection->display(), &minKeycode, &maxKeycode);
        int keysymsPerKeycode = 0;
        KeySym* keysyms = XGetKeyboardMapping(m_connection->display(), KeyCode(minKeycode),
                                              maxKeycode - minKeycode + 1, &keysymsPerKeycode);
        if (!keysyms)
            return;
        for (int keycode = minKeycode; keycode <= maxKeycode && keycode < int(m_keyFlags.size());
             ++keycode)
            m_keyFlags[keycode] = flagForKeysym(keysyms[(keycode - minKeycode) * keysymsPerKeycode]);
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
