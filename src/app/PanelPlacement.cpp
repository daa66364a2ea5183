/*
 * Works out, in desktop coordinates with y growing down, where the chat card sits next to its tray
 * item, and where that item is taken to be when the tray reports nothing about it. trayEdge
 * decides which screen edge the item's tray runs along. cardFrame uses that edge to put the card
 * below or above the item, or beside it, and then pulls each axis back into the usable area
 * through clampedStart. itemUnderPointer, itemAtBarEnd and itemInTopRightCorner each build an item
 * rectangle from the screen, its usable area and an item side. No function here keeps any state.
 */
#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

namespace {

// `start` moved as little as keeps [start, start + length] within [low, high]; unchanged when
// the range is too short to hold it.
qreal clampedStart(qreal start, qreal length, qreal low, qreal high)
{
    // When the range is narrower than the card, `high - length` would fall below `low`, and
    // std::clamp needs low <= high, so the start is returned untouched. Example: low 0, high 1000,
    // length 400, start 700 clamps into [0, 600] and gives 600.
    if (high - low < length)
        return start;
    return std::clamp(start, low, high - length);
}

}

TrayEdge trayEdge(const QRectF& item, const QRectF& usableArea)
{
    // An item lying wholly outside the usable area sits in a reserved strip. The checks run left,
    // right, top, bottom, so an item outside both the left and the top counts as left.
    if (item.right() <= usableArea.left())
        return TrayEdge::left;
    if (item.left() >= usableArea.right())
        return TrayEdge::right;
    if (item.bottom() <= usableArea.top())
        return TrayEdge::top;
    if (item.top() >= usableArea.bottom())
        return TrayEdge::bottom;

    // Here the item overlaps or lies inside the area, and the nearest edge wins. Because the test
    // is strict, a tie goes to top or bottom. Example: x 970..994 and y 5..29 in a 0..1000 square
    // give toTop 5 and toRight 6, so the result is top.
    const qreal toTop = item.top() - usableArea.top();
    const qreal toBottom = usableArea.bottom() - item.bottom();
    const qreal toLeft = item.left() - usableArea.left();
    const qreal toRight = usableArea.right() - item.right();
    if (std::min(toLeft, toRight) < std::min(toTop, toBottom))
        return toLeft <= toRight ? TrayEdge::left : TrayEdge::right;
    return toTop <= toBottom ? TrayEdge::top : TrayEdge::bottom;
}

QRectF cardFrame(const QRectF& item, QSizeF card, qreal gap, const QRectF& usableArea)
{
    QRectF frame(QPointF(), card);
    const TrayEdge edge = trayEdge(item, usableArea);
    if (edge == TrayEdge::top || edge == TrayEdge::bottom) {
        frame.moveLeft(item.center().x() - card.width() / 2);
        const qreal below = item.bottom() + gap;
        const qreal above = item.top() - gap - card.height();
        // Below is preferred. Above is used when below does not fit, and either above fits or
        // neither fits and the space above the item is the larger.
        const bool fitsBelow = below + card.height() <= usableArea.bottom();
        const bool fitsAbove = above >= usableArea.top();
        const bool roomierBelow = usableArea.bottom() - item.bottom() >= item.top() - usableArea.top();
        frame.moveTop(fitsBelow || (!fitsAbove && roomierBelow) ? below : above);
    } else {
        frame.moveTop(item.center().y() - card.height() / 2);
        frame.moveLeft(edge == TrayEdge::left ? item.right() + gap : item.left() - gap - card.width());
    }
    // Both axes are clamped last, so the centring and the side chosen above give way to staying
    // inside the usable area.
    frame.moveLeft(clampedStart(frame.left(), card.width(), usableArea.left(), usableArea.right()));
    frame.moveTop(clampedStart(frame.top(), card.height(), usableArea.top(), usableArea.bottom()));
    return frame;
}

QRectF itemUnderPointer(QPointF pointer, const QRectF& screen, const QRectF& usableArea, qreal side)
{
    const qreal across = pointer.x() - side / 2;
    const qreal along = pointer.y() - side / 2;
    // The pointer sits in a reserved strip when it lies outside the usable area. The item then
    // fills that strip across its depth and keeps `side` along the strip, centred on the pointer.
    if (pointer.y() < usableArea.top())
        return {across, screen.top(), side, usableArea.top() - screen.top()};
    if (pointer.y() >= usableArea.bottom())
        return {across, usableArea.bottom(), side, screen.bottom() - usableArea.bottom()};
    if (pointer.x() < usableArea.left())
        return {screen.left(), along, usableArea.left() - screen.left(), side};
    if (pointer.x() >= usableArea.right())
        return {usableArea.right(), along, screen.right() - usableArea.right(), side};
    return {across, along, side, side};
}

std::optional<QRectF> itemAtBarEnd(const QRectF& screen, const QRectF& usableArea, qreal side)
{
    // The strips are checked top, bottom, right, left. A top or bottom strip puts the item at its
    // right end, and a side strip puts it at its top, level with the usable area's top.
    if (usableArea.top() > screen.top())
        return QRectF(usableArea.right() - side, screen.top(), side, usableArea.top() - screen.top());
    if (usableArea.bottom() < screen.bottom())
        return QRectF(usableArea.right() - side, usableArea.bottom(), side, screen.bottom() - usableArea.bottom());
    if (usableArea.right() < screen.right())
        return QRectF(usableArea.right(), usableArea.top(), screen.right() - usableArea.right(), side);
    if (usableArea.left() > screen.left())
        return QRectF(screen.left(), usableArea.top(), usableArea.left() - screen.left(), side);
    return std::nullopt;
}

QRectF itemInTopRightCorner(const QRectF& usableArea, qreal side)
{
    return {usableArea.right() - side, usableArea.top(), side, side};
}

}
