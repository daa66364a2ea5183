#pragma once

#include "platform/ScreenList.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

class BlueCursorView;
class CompositingWatch;
class QQmlComponent;

// One display's overlay window: transparent, frameless, above everything, on every desktop,
// click-through and never focused (CursorOverlayWindow.qml sets the flags). It covers its display's
// whole frame and hosts that display's cursor view. Main thread only.
class OverlayWindow {
public:
    // Made from `windowComponent` and placed over `screen`; isValid() is false when the component
    // gives no window.
    OverlayWindow(const ScreenListEntry& screen, QQmlComponent& windowComponent);
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    bool isValid() const { return m_window != nullptr; }
    const ScreenListEntry& screen() const { return m_screen; }
    QQuickWindow* window() const { return m_window; }
    BlueCursorView* cursorView() const { return m_cursorView.get(); }
    QQuickItem* contentItem() const { return m_contentItem; }

    // Makes `item`, drawing from `view`, the window's content: it fills the window and the view
    // appears. Replaces any content it had.
    void setContent(std::unique_ptr<BlueCursorView> view, QQuickItem* item);
    // Removes the content; its view disappears and stops tracking.
    void removeContent();
    // Shown and raised, without activation.
    void orderFront();
    void orderOut();
    // Without a compositing manager the window takes the shape of the glyph its view draws;
    // `compositing` (null: assumed) must outlive the window.
    void setCompositing(const CompositingWatch* compositing);
    void applyShape();

private:
    ScreenListEntry m_screen;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<BlueCursorView> m_cursorView;
    QPointer<QQuickItem> m_contentItem;
    const CompositingWatch* m_compositing = nullptr;
};
