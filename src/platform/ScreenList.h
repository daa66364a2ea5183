#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One display as the screen list knows it.
struct ScreenListEntry {
    // In the global space: origin at the bottom left of the primary screen, y up, in points.
    QRectF frame;
    // The display's identifier, shared with ScreenCapturer's displays; empty when the screen has
    // none. On X11 it is the monitor's name.
    QString displayId;
};

// A registration for the screen list's change notices; destroying it ends them.
class ScreenChangeObserver {
public:
    virtual ~ScreenChangeObserver() = default;
};

// The displays and the mouse, both in the global space.
class ScreenList {
public:
    virtual ~ScreenList() = default;
    // Calls `handler` on the main thread whenever a screen comes or goes, the main screen changes,
    // or a screen's frame or visible frame changes, until the observer is destroyed; the handler
    // must not destroy it. One change may be told several times: a monitor that goes away takes
    // its screen, perhaps the main screen, and the bars' strips on it.
    virtual std::unique_ptr<ScreenChangeObserver> observeChanges(std::function<void()> handler) const = 0;
    virtual QList<ScreenListEntry> screens() const = 0;
    virtual QPointF mouseLocation() const = 0;
    // The screen's frame less the desktop's panels and docks, in the global space; the whole frame
    // when the desktop reserves nothing on it.
    virtual QRectF visibleFrame(const ScreenListEntry& screen) const { return screen.frame; }
};

// The one conversion between the desktop's coordinates (origin at the top left of the virtual
// desktop, y down, as Qt and X11 give them) and the global space. A point is a corner of the pixel
// grid, so the desktop point (x, y) maps to (x - px, pb - y), where px is the primary screen's
// left edge and pb its bottom edge; a rectangle maps corner by corner.
namespace GlobalScreenSpace {
QPointF fromDesktop(const QPointF& point, const QRectF& primaryDesktopGeometry);
QRectF fromDesktop(const QRectF& rect, const QRectF& primaryDesktopGeometry);
QPointF toDesktop(const QPointF& point, const QRectF& primaryDesktopGeometry);
QRectF toDesktop(const QRectF& rect, const QRectF& primaryDesktopGeometry);
// Whether `frame` holds `point`: the points on its minimum edges, not those on its maximum edges.
bool frameContains(const QRectF& frame, const QPointF& point);
// The main screen: the primary one, whose bottom left corner is the origin of the global space.
bool isMainScreen(const ScreenListEntry& screen);
// The screen whose frame, as `frameOf` gives it, holds `point` (in the same coordinates); else the
// main screen; else the first; empty without screens.
std::optional<ScreenListEntry> screenHolding(const QList<ScreenListEntry>& screens, const QPointF& point,
                                             const std::function<QRectF(const ScreenListEntry&)>& frameOf);
}
