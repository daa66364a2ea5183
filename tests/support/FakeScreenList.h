#pragma once

#include "platform/ScreenList.h"

#include <QHash>

// Screens and a mouse position that a test sets, already in the global space.
class FakeScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override { return m_screens; }
    QPointF mouseLocation() const override
    {
        ++m_mouseReads;
        return m_mouse;
    }

    // The frame set for the screen's display, else the whole frame.
    QRectF visibleFrame(const ScreenListEntry& screen) const override
    {
        return m_visibleFrames.value(screen.displayId, screen.frame);
    }

    void setScreens(QList<ScreenListEntry> screens) { m_screens = std::move(screens); }
    void setVisibleFrame(const QString& displayId, QRectF frame) { m_visibleFrames.insert(displayId, frame); }
    void setMouseLocation(QPointF mouse) { m_mouse = mouse; }
    int mouseReads() const { return m_mouseReads; }

private:
    QList<ScreenListEntry> m_screens;
    QHash<QString, QRectF> m_visibleFrames;
    QPointF m_mouse;
    mutable int m_mouseReads = 0;
};
