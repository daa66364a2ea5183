#pragma once

#include "platform/GlobalPointerMonitor.h"

#include <QList>

class FakeGlobalPointerMonitorFactory;

// A monitor that reports the presses a test injects, filtered by its mask as a real one is.
class FakeGlobalPointerMonitor : public GlobalPointerMonitor {
public:
    FakeGlobalPointerMonitor(FakeGlobalPointerMonitorFactory& factory, PointerEventMask events,
                             GlobalPointerMonitorFactory::Handler handler);
    ~FakeGlobalPointerMonitor() override;

    PointerEventMask events() const { return m_events; }
    // A press in another application, with the pointer at `location` (global space).
    void press(PointerEventType type, QPointF location);

private:
    FakeGlobalPointerMonitorFactory& m_factory;
    PointerEventMask m_events;
    GlobalPointerMonitorFactory::Handler m_handler;
};

// Makes fake monitors; can be told to refuse them.
class FakeGlobalPointerMonitorFactory : public GlobalPointerMonitorFactory {
public:
    std::unique_ptr<GlobalPointerMonitor> addGlobalMonitor(PointerEventMask events,
                                                           Handler handler) override;

    void setRefusing(bool refusing) { m_refusing = refusing; }
    // Monitors asked for, refused ones included.
    int requests() const { return m_requests; }
    // The monitors that exist now, oldest first.
    const QList<FakeGlobalPointerMonitor*>& liveMonitors() const { return m_live; }
    // A press seen by every live monitor, as a real press would be.
    void press(PointerEventType type, QPointF location);

private:
    friend class FakeGlobalPointerMonitor;

    bool m_refusing = false;
    int m_requests = 0;
    QList<FakeGlobalPointerMonitor*> m_live;
};
