#pragma once

#include "CompositingWatch.h"

#include <QPainterPath>
#include <QRegion>
#include <QWindow>

// The shapes of see-through windows where no compositing manager blends them with the desktop:
// there a transparent pixel shows black, so such a window is cut to what it draws. Needs Qt Gui;
// header only, so that the platform library itself stays free of it.
namespace WindowShape {

// Whether see-through pixels blend; assumed without a watch.
inline bool isCompositing(const CompositingWatch* watch)
{
    return !watch || watch->isCompositing();
}

inline QRegion roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The whole window while compositing, else `shape` (window coordinates) alone.
inline void cutTo(QWindow& window, const CompositingWatch* watch, const QRegion& shape)
{
    window.setMask(isCompositing(watch) ? QRegion() : shape);
}

}
