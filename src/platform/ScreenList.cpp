/*
 * Converts points and rectangles between desktop coordinates and the global space, which keep the
 * x scale and shift it by the primary screen's left edge but flip y about its bottom edge, and
 * finds the screen that holds a point.
 */
#include "ScreenList.h"

#include <cmath>

namespace GlobalScreenSpace {

QPointF fromDesktop(const QPointF& point, const QRectF& primary)
{
    // With the primary at (100, 0) and 1920×1080, the desktop point (150, 80) becomes (50, 1000).
    return {point.x() - primary.left(), primary.bottom() - point.y()};
}

QRectF fromDesktop(const QRectF& rect, const QRectF& primary)
{
    // The desktop rectangle's bottom edge becomes the global rectangle's minimum y.
    return {fromDesktop(rect.bottomLeft(), primary), rect.size()};
}

QPointF toDesktop(const QPointF& point, const QRectF& primary)
{
    return {point.x() + primary.left(), primary.bottom() - point.y()};
}

QRectF toDesktop(const QRectF& rect, const QRectF& primary)
{
    // The global rectangle's minimum y is the desktop rectangle's bottom edge.
    const QPointF bottomLeft = toDesktop(rect.topLeft(), primary);
    // A global rectangle at y 1000 with height 200 has its bottom edge at desktop y 80, so its
    // desktop top is 80 - 200 = -120.
    return {QPointF(bottomLeft.x(), bottomLeft.y() - rect.height()), rect.size()};
}

bool frameContains(const QRectF& frame, const QPointF& point)
{
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top()
        && point.y() < frame.bottom();
}

bool isMainScreen(const ScreenListEntry& screen)
{
    return std::abs(screen.frame.left()) < 0.5 && std::abs(screen.frame.top()) < 0.5;
}

std::optional<ScreenListEntry> screenHolding(const QList<ScreenListEntry>& screens, const QPointF& point,
                                             const std::function<QRectF(const ScreenListEntry&)>& frameOf)
{
    // Frames are tried in list order, so where two overlap the earlier screen wins.
    for (const ScreenListEntry& screen : screens)
        if (frameContains(frameOf(screen), point))
            return screen;
    for (const ScreenListEntry& screen : screens)
        if (isMainScreen(screen))
            return screen;
    if (!screens.isEmpty())
        return screens.first();
    return std::nullopt;
}

}
