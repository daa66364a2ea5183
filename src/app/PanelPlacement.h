#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the chat card goes next to its tray item, in desktop coordinates (y down). The card
// drops below an item on a top-edge tray, rises above one on a bottom-edge tray (or wherever it
// would not fit below), stands beside one on a left- or right-edge tray, and is kept inside the
// usable area of the item's screen.
namespace PanelPlacement {

enum class TrayEdge { top, bottom, left, right };

// The screen edge that the tray holding `item` lies along. A tray that reserves its room lies
// outside `usableArea`; otherwise the nearest edge of that area counts, a corner counting as the
// top or bottom edge.
TrayEdge trayEdge(const QRectF& item, const QRectF& usableArea);

// The card's frame: `gap` away from the item, centred on it along the tray, and moved as little
// as keeps it inside `usableArea` (where the area is large enough).
QRectF cardFrame(const QRectF& item, QSizeF card, qreal gap, const QRectF& usableArea);

// Where the item is taken to be when its tray tells nothing of it; `screen` is the screen in
// question, `usableArea` its part that no bar reserves, `side` the side of an item.
//
// At the pointer of a click on it: across the strip that a bar reserves where the pointer lies in
// one, else a square centred on the pointer.
QRectF itemUnderPointer(QPointF pointer, const QRectF& screen, const QRectF& usableArea, qreal side);
// At the end of the strip that a bar reserves on the screen, across it: the right end of a top or
// bottom bar, the top end of a side one. Empty where no bar reserves any.
std::optional<QRectF> itemAtBarEnd(const QRectF& screen, const QRectF& usableArea, qreal side);
// A square in the top right corner of the usable area, where a tray item usually sits.
QRectF itemInTopRightCorner(const QRectF& usableArea, qreal side);

}
