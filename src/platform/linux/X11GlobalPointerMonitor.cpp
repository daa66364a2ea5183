#include "X11GlobalPointerMonitor.h"

#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11RawInputConnection.h"

#include <QGuiApplication>
#include <QSet>
#include <QWindow>

#include <optional>

// Xlib defines macros (None, Bool, Status, ...) that clash with Qt; keep it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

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

class X11GlobalPointerMonitor final : public GlobalPointerMonitor {
public:
    X11GlobalPointerMonitor(std::unique_ptr<X11RawInputConnection> connection, PointerEventMask events,
                            GlobalPointerMonitorFactory::Handler handler)
        : m_connection(std::move(connection)), m_events(events), m_handler(std::move(handler))
    {
    }

    // The connection served from now on; false when it cannot be.
    bool listen()
    {
        return m_connection->listen([this](int type, int button) {
            if (type == XI_RawButtonPress)
                pressed(button);
        });
    }

private:
    // Whether the pointer is over one of this application's windows now: some window on the
    // path from the root down to the deepest window under the pointer is ours. That covers
    // windows that another client holds inside its own, as a tray holds its icons.
    bool isPointerOverOwnWindow() const
    {
        QSet<Window> own;
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->handle())
                own.insert(Window(window->winId()));
        Display* display = m_connection->display();
        Window current = DefaultRootWindow(display);
        for (int depth = 0; depth < 64 && current; ++depth) {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int buttons = 0;
            if (!XQueryPointer(display, current, &root, &child, &rootX, &rootY, &x, &y, &buttons))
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

    std::unique_ptr<X11RawInputConnection> m_connection;
    PointerEventMask m_events;
    GlobalPointerMonitorFactory::Handler m_handler;
};

} // namespace

std::unique_ptr<GlobalPointerMonitor>
X11GlobalPointerMonitorFactory::addGlobalMonitor(PointerEventMask events, Handler handler)
{
    auto connection = X11RawInputConnection::open({XI_RawButtonPress});
    if (!connection)
        return nullptr;
    auto monitor = std::make_unique<X11GlobalPointerMonitor>(std::move(connection), events, std::move(handler));
    if (!monitor->listen())
        return nullptr;
    return monitor;
}
