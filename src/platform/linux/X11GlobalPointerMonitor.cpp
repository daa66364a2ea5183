#include "X11GlobalPointerMonitor.h"

#include "platform/linux/QtScreenList.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <array>
#include <optional>

// Xlib defines macros (None, Bool, Status, ...) that clash with Qt; keep it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPointer = std::unique_ptr<Display, DisplayCloser>;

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

struct WatchedDisplay {
    DisplayPointer display;
    int inputOpcode = 0;
};

// Opens a connection of its own and asks for the raw button presses of every master pointer.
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

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask mask;
    // Master devices only: selecting the slaves too would report every press once per device.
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

std::optional<PointerEventType> typeForButton(int button)
{
    switch (button) {
    case 1:
        return PointerEventType::leftMouseDown;
    case 3:
        return PointerEventType::rightMouseDown;
    default:
        return std::nullopt;
    }
}

class X11GlobalPointerMonitor final : public QObject, public GlobalPointerMonitor {
public:
    X11GlobalPointerMonitor(WatchedDisplay watched, PointerEventMask events,
                            GlobalPointerMonitorFactory::Handler handler,
                            std::unique_ptr<QSocketNotifier> notifier)
        : m_display(std::move(watched.display)),
          m_inputOpcode(watched.inputOpcode),
          m_events(events),
          m_handler(std::move(handler)),
          m_notifier(std::move(notifier))
    {
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11GlobalPointerMonitor::drain);
        // Setting up may already have queued events inside Xlib, which the socket will not
        // announce again.
        QTimer::singleShot(0, this, &X11GlobalPointerMonitor::drain);
    }

private:
    void drain()
    {
        QPointer<X11GlobalPointerMonitor> self(this);
        while (XPending(m_display.get()) > 0) {
            XEvent event;
            XNextEvent(m_display.get(), &event);
            if (event.type != GenericEvent || event.xcookie.extension != m_inputOpcode
                || !XGetEventData(m_display.get(), &event.xcookie))
                continue;
            const int type = event.xcookie.evtype;
            const int button = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(m_display.get(), &event.xcookie);
            if (type == XI_RawButtonPress)
                pressed(button);
            if (!self)
                return; // the handler removed the monitor
        }
    }

    // Whether the pointer is over one of this application's windows now: some window on the
    // path from the root down to the deepest window under the pointer is ours. That covers
    // windows that another client holds inside its own, as a tray holds its icons.
    bool isPointerOverOwnWindow() const
    {
        QSet<Window> own;
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->handle())
                own.insert(Window(window->winId()));
        Window current = DefaultRootWindow(m_display.get());
        for (int depth = 0; depth < 64 && current; ++depth) {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int buttons = 0;
            if (!XQueryPointer(m_display.get(), current, &root, &child, &rootX, &rootY, &x, &y, &buttons))
                return false; // on another screen
            if (child && own.contains(child))
                return true;
            current = child;
        }
        return false;
    }

    void pressed(int button)
    {
        const auto type = typeForButton(button);
        if (!type || !(m_events & pointerEventMaskBit(*type)) || !m_handler)
            return;
        // Presses on our own windows go to this application, not to others.
        if (isPointerOverOwnWindow())
            return;
        // A copy: the handler may destroy this monitor.
        const auto handler = m_handler;
        handler(*type, QtScreenList().mouseLocation());
    }

    DisplayPointer m_display; // outlives the notifier on its socket
    int m_inputOpcode;
    PointerEventMask m_events;
    GlobalPointerMonitorFactory::Handler m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<GlobalPointerMonitor>
X11GlobalPointerMonitorFactory::addGlobalMonitor(PointerEventMask events, Handler handler)
{
    auto watched = openWatchedDisplay();
    if (!watched)
        return nullptr;
    // The connection's socket is served by this thread's event loop.
    const int fd = ConnectionNumber(watched->display.get());
    if (fd < 0 || !QAbstractEventDispatcher::instance())
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    if (!notifier->isValid())
        return nullptr;
    return std::make_unique<X11GlobalPointerMonitor>(std::move(*watched), events, std::move(handler),
                                                     std::move(notifier));
}
