#pragma once

#include <QPointF>
#include <QtGlobal>

#include <functional>
#include <memory>

// Pointer-button events a global monitor can report, numbered as the monitors number them.
enum class PointerEventType : quint32 {
    leftMouseDown = 1,
    rightMouseDown = 3,
};

// Which event types a monitor reports: the bit 1 << type for each.
using PointerEventMask = quint64;
constexpr PointerEventMask pointerEventMaskBit(PointerEventType type)
{
    return PointerEventMask{1} << static_cast<quint32>(type);
}

// A system-wide, listen-only monitor of pointer-button presses that go to other applications:
// it sees them but never grabs, blocks or changes one, and presses on the application's own
// windows never reach it. Destroying the monitor removes it.
class GlobalPointerMonitor {
public:
    virtual ~GlobalPointerMonitor() = default;
};

class GlobalPointerMonitorFactory {
public:
    // `mouseLocation` is where the pointer is when the event is reported, in the global space
    // (origin at the bottom left of the primary screen, y up, in points).
    using Handler = std::function<void(PointerEventType type, QPointF mouseLocation)>;

    virtual ~GlobalPointerMonitorFactory() = default;
    // A monitor that calls `handler` on the main thread for every press of a type in `events`;
    // null when the system refuses one. The handler may destroy the monitor.
    virtual std::unique_ptr<GlobalPointerMonitor> addGlobalMonitor(PointerEventMask events,
                                                                   Handler handler) = 0;
};
