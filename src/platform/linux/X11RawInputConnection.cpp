#include "X11RawInputConnection.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <array>

// Xlib defines macros (None, Bool, Status, ...) that clash with Qt; keep it last.
#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

void X11RawInputConnection::DisplayCloser::operator()(Display* display) const
{
    XCloseDisplay(display);
}

X11RawInputConnection::X11RawInputConnection(DisplayPointer display, int inputOpcode)
    : m_display(std::move(display)), m_inputOpcode(inputOpcode)
{
}

X11RawInputConnection::~X11RawInputConnection() = default;

std::unique_ptr<X11RawInputConnection> X11RawInputConnection::open(std::initializer_list<int> rawEventTypes)
{
    DisplayPointer display(XOpenDisplay(nullptr));
    if (!display)
        return nullptr;

    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &firstEvent, &firstError))
        return nullptr;
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success || major < 2)
        return nullptr;

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    for (const int type : rawEventTypes)
        XISetMask(bits.data(), type);
    XIEventMask mask;
    // Master devices only: selecting the slaves too would report every event once per device.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = int(bits.size());
    mask.mask = bits.data();
    {
        ScopedErrorTrap trap;
        XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
        XSync(display.get(), False);
        if (trap.failed())
            return nullptr;
    }
    return std::unique_ptr<X11RawInputConnection>(new X11RawInputConnection(std::move(display), opcode));
}

bool X11RawInputConnection::listen(RawEventHandler raw, CoreEventHandler core)
{
    const int fd = ConnectionNumber(m_display.get());
    if (fd < 0 || !QAbstractEventDispatcher::instance())
        return false;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    if (!notifier->isValid())
        return false;
    m_raw = std::move(raw);
    m_core = std::move(core);
    m_notifier = std::move(notifier);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11RawInputConnection::drain);
    // Setting up may already have queued events inside Xlib, which the socket will not announce
    // again.
    QTimer::singleShot(0, this, &X11RawInputConnection::drain);
    return true;
}

void X11RawInputConnection::drain()
{
    QPointer<X11RawInputConnection> self(this);
    while (XPending(m_display.get()) > 0) {
        XEvent event;
        XNextEvent(m_display.get(), &event);
        if (event.type != GenericEvent || event.xcookie.extension != m_inputOpcode) {
            if (m_core) {
                // Copies: the handler may destroy this connection.
                const CoreEventHandler core = m_core;
                core(event);
            }
        } else if (XGetEventData(m_display.get(), &event.xcookie)) {
            const int type = event.xcookie.evtype;
            const int detail = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(m_display.get(), &event.xcookie);
            if (m_raw) {
                const RawEventHandler raw = m_raw;
                raw(type, detail);
            }
        }
        if (!self)
            return; // a handler removed the connection's owner
    }
}
