#include "X11ModifierEventTap.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

// Xlib defines macros (None, Bool, Status, KeyPress, ...) that clash with Qt; keep it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPointer = std::unique_ptr<Display, DisplayCloser>;

struct WatchedDisplay {
    DisplayPointer display;
    int inputOpcode = 0;
};

// Protocol errors of one request, caught instead of ending the process (Xlib's default).
class ScopedErrorTrap {
public:
    ScopedErrorTrap() : m_previous(XSetErrorHandler(&ScopedErrorTrap::count)) { s_errors = 0; }
    ~ScopedErrorTrap() { XSetErrorHandler(m_previous); }
    bool failed() const { return s_errors > 0; }

private:
    static int count(Display*, XErrorEvent*)
    {
        ++s_errors;
        return 0;
    }
    static inline int s_errors = 0;
    XErrorHandler m_previous;
};

// Opens a connection of its own and asks for the raw key events of every master keyboard.
std::optional<WatchedDisplay> openWatchedDisplay()
{
    DisplayPointer display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;

    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &firstEvent, &firstError))
        return std::nullopt;
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success || major < 2)
        return std::nullopt;
    // Under Wayland the X server only sees the keys typed into its own windows.
    if (XQueryExtension(display.get(), "XWAYLAND", &firstEvent, &firstEvent, &firstError))
        return std::nullopt;

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask;
    // Master devices only: selecting the slaves too would report every key once per device.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = int(bits.size());
    mask.mask = bits.data();
    {
        ScopedErrorTrap trap;
        XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
        XSync(display.get(), False);
        if (trap.failed())
            return std::nullopt;
    }
    return WatchedDisplay{std::move(display), opcode};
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

class X11ModifierEventTap final : public QObject, public ModifierEventTap {
public:
    X11ModifierEventTap(WatchedDisplay watched, ModifierEventMask events, Handler handler,
                        std::unique_ptr<QSocketNotifier> notifier)
        : m_display(std::move(watched.display)),
          m_inputOpcode(watched.inputOpcode),
          m_events(events),
          m_handler(std::move(handler)),
          m_notifier(std::move(notifier))
    {
        readKeyFlags();
        readKeysDown();
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11ModifierEventTap::drain);
        // Setting up may already have queued events inside Xlib, which the socket will not
        // announce again.
        QTimer::singleShot(0, this, &X11ModifierEventTap::drain);
    }

    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool isEnabled() const override { return m_enabled; }

private:
    void readKeyFlags()
    {
        m_keyFlags.fill(0);
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(m_display.get(), &minKeycode, &maxKeycode);
        int keysymsPerKeycode = 0;
        KeySym* keysyms = XGetKeyboardMapping(m_display.get(), KeyCode(minKeycode),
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
        XQueryKeymap(m_display.get(), keys);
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

    void drain()
    {
        QPointer<X11ModifierEventTap> self(this);
        while (XPending(m_display.get()) > 0) {
            XEvent event;
            XNextEvent(m_display.get(), &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingKeyboard)
                    readKeyFlags();
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != m_inputOpcode
                || !XGetEventData(m_display.get(), &event.xcookie))
                continue;
            const int type = event.xcookie.evtype;
            const int keycode = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(m_display.get(), &event.xcookie);
            if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
                keyChanged(keycode, type == XI_RawKeyPress);
            if (!self)
                return; // the handler removed the tap
        }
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

    DisplayPointer m_display; // outlives the notifier on its socket
    int m_inputOpcode;
    ModifierEventMask m_events;
    Handler m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_enabled = false;
    std::array<ModifierFlags, 256> m_keyFlags{};
    std::array<bool, 256> m_keysDown{};
};

} // namespace

Expected<std::unique_ptr<ModifierEventTap>, ModifierEventTapError>
X11ModifierEventTapFactory::createListenOnlyTap(ModifierEventMask events,
                                                ModifierEventTap::Handler handler)
{
    auto watched = openWatchedDisplay();
    if (!watched)
        return unexpected(ModifierEventTapError::tapNotCreated);

    // The connection's socket is served by this thread's event loop.
    const int fd = ConnectionNumber(watched->display.get());
    if (fd < 0 || !QAbstractEventDispatcher::instance())
        return unexpected(ModifierEventTapError::runLoopSourceNotCreated);
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    if (!notifier->isValid())
        return unexpected(ModifierEventTapError::runLoopSourceNotCreated);

    return std::unique_ptr<ModifierEventTap>(std::make_unique<X11ModifierEventTap>(
        std::move(*watched), events, std::move(handler), std::move(notifier)));
}

bool X11ModifierEventTapFactory::canWatchKeyboard()
{
    return openWatchedDisplay().has_value();
}
