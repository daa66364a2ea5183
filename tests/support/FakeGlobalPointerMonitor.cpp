/*
 * Each fake monitor adds itself to its factory's live list on construction and removes itself on
 * destruction. The factory's press() fans out to the live monitors, and each monitor drops types
 * outside its mask or with no handler.
 */
#include "FakeGlobalPointerMonitor.h"


FakeGlobalPointerMonitor::FakeGlobalPointerMonitor(FakeGlobalPointerMonitorFactory& factory,
                                                   PointerEventMask events,
                                                   GlobalPointerMonitorFactory::Handler handler)
    : m_factory(factory), m_events(events), m_handler(std::move(handler))
{
    m_factory.m_live.append(this);
}

FakeGlobalPointerMonitor::~FakeGlobalPointerMonitor()
{
    m_factory.m_live.removeOne(this);
}

void FakeGlobalPointerMonitor::press(PointerEventType type, QPointF location)
{
    if (!(m_events & pointerEventMaskBit(type)) || !m_handler)
        return;
    // A copy: the handler may destroy this monitor.
    const auto handler = m_handler;
    handler(type, location);
}

std::unique_ptr<GlobalPointerMonitor>
FakeGlobalPointerMonitorFactory::addGlobalMonitor(PointerEventMask events, Handler handler)
{
    ++m_requests;
    if (m_refusing)
        return nullptr;
    return std::make_unique<FakeGlobalPointerMonitor>(*this, events, std::move(handler));
}

void FakeGlobalPointerMonitorFactory::press(PointerEventType type, QPointF location)
{
    // Iterates a copy since a handler may destroy or create monitors; the contains() check skips
    // ones destroyed earlier in this loop, and ones created during it miss this press.
    const QList<FakeGlobalPointerMonitor*> live = m_live;
    for (FakeGlobalPointerMonitor* monitor : live)
        if (m_live.contains(monitor))
            monitor->press(type, location);
}
