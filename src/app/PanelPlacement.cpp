#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

namespace {

// `start` moved as little as keeps [start, start + length] within [low, high]; unchanged when
// the range is too short to hold it.
qreal clampedStart(qreal start, qreal length, qreal low, qreal high)
{
    if (high - low < length)
        return start;
    return std::clamp(start, low, high - length);
}

}

TrayEdge trayEdge(const QRectF& item, const QRectF& screen, const QRectF& usableArea)
{
    if (item.right() <= usableArea.left())
        return TrayEdge::left;
    if (item.left() >= usableArea.right())
        return TrayEdge::right;
    if (item.bottom() <= usableArea.top())
        return TrayEdge::top;
    if (item.top() >= usableArea.bottom())
        return TrayEdge::bottom;

    const qreal toTop = item.top() - screen.top();
    const qreal toBottom = screen.bottom() - item.bottom();
    const qreal toLeft = item.left() - screen.left();
    const qreal toRight = screen.right() - item.right();
    if (std::min(toLeft, toRight) < std::min(toTop, toBottom))
        return toLeft <= toRight ? TrayEdge::left : TrayEdge::right;
    return toTop <= toBottom ? TrayEdge::top : TrayEdge::bottom;
}

QRectF cardFrame(const QRectF& item, QSizeF card, qreal gap, const QRectF& screen, const QRectF& usableArea)
{
    QRectF frame(QPointF(), card);
    const TrayEdge edge = trayEdge(item, screen, usableArea);
    if (edge == TrayEdge::top || edge == TrayEdge::bottom) {
        frame.moveLeft(item.center().x() - card.width() / 2);
        const qreal below = item.bottom() + gap;
        const qreal above = item.top() - gap - card.height();
        const bool fitsBelow = below + card.height() <= usableArea.bottom();
        const bool fitsAbove = above >= usableArea.top();
        const bool roomierBelow = usableArea.bottom() - item.bottom() >= item.top() - usableArea.top();
        frame.moveTop(fitsBelow || (!fitsAbove && roomierBelow) ? below : above);
    } else {
        frame.moveTop(item.center().y() - card.height() / 2);
        frame.moveLeft(edge == TrayEdge::left ? item.right() + gap : item.left() - gap - card.width());
    }
    frame.moveLeft(clampedStart(frame.left(), card.width(), usableArea.left(), usableArea.right()));
    frame.moveTop(clampedStart(frame.top(), card.height(), usableArea.top(), usableArea.bottom()));
    return frame;
}

}
