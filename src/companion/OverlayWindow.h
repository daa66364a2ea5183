#pragma once

#include "platform/ScreenList.h"

#include "design/QuickOverlay.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <memory>

class BlueCursorView;
class CompositingWatch;
class CursorOverlayState;

// One display's overlay window (CursorOverlayWindow.qml on the overlays' common frame): it covers
// its display's whole frame and hosts that display's cursor view, which tracks the mouse while the
// window is shown. Main thread only.
class OverlayWindow : public QObject {
    Q_OBJECT

public:
    // Made with its cursor view drawing from `state` and placed over `screen`; isValid() is false
    // when the component gives no window. `screens` must outlive the window.
    OverlayWindow(const ScreenListEntry& screen, const ScreenList& screens, CursorOverlayState& state);
    ~OverlayWindow() override;

    bool isValid() const { return m_overlay.window() != nullptr; }
    const ScreenListEntry& screen() const { return m_screen; }
    QQuickWindow* window() const { return m_overlay.window(); }
    BlueCursorView* cursorView() const { return m_cursorView.get(); }
    // The cursor view's item, which fills the window.
    QQuickItem* contentItem() const { return m_contentItem; }

    // Shown and raised, without activation; the view appears.
    void orderFront();
    // Hidden; the view stops tracking.
    void orderOut();
    // Fades the window out over `duration`; fadeFinished() at its end, the window still shown.
    void fadeOut(std::chrono::milliseconds duration);
    // Without a compositing manager the window takes the shape of the glyph its view draws;
    // `compositing` (null: assumed) must outlive the window or be replaced first.
    void setCompositing(const CompositingWatch* compositing);

signals:
    void fadeFinished();

private:
    ScreenListEntry m_screen;
    // Before the overlay, so that the window, whose bindings read the view, goes first.
    std::unique_ptr<BlueCursorView> m_cursorView;
    QuickOverlay m_overlay;
    QPointer<QQuickItem> m_contentItem;
};
