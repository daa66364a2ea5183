#pragma once

#include "platform/ScreenList.h"

// Screens and a mouse position that a test sets, already in the global space.
class FakeScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override { return m_screens; }
    QPointF mouseLocation() const override
    {
        ++m_mouseReads;
        return m_mouse;
    }

    void setScreens(QList<ScreenListEntry> screens) { m_screens = std::move(screens); }
    void setMouseLocation(QPointF mouse) { m_mouse = mouse; }
    int mouseReads() const { return m_mouseReads; }

private:
    QList<ScreenListEntry> m_screens;
    QPointF m_mouse;
    mutable int m_mouseReads = 0;
};
