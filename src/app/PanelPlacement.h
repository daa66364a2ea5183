#pragma once

#include <QRectF>
#include <QSizeF>

// Where the chat card goes next to its tray item, in desktop coordinates (y down). The card
// drops below an item on a top-edge tray, rises above one on a bottom-edge tray (or wherever it
// would not fit below), stands beside one on a left- or right-edge tray, and is kept inside the
// usable area of the item's screen.
namespace PanelPlacement {

enum class TrayEdge { top, bottom, left, right };

// The screen edge that the tray holding `item` lies along. A tray that reserves its room lies
// outside `usableArea`; otherwise the nearest edge of `screen` counts, a corner counting as the
// top or bottom edge.
TrayEdge trayEdge(const QRectF& item, const QRectF& screen, const QRectF& usableArea);

// The card's frame: `gap` away from the item, centred on it along the tray, and moved as little
// as keeps it inside `usableArea` (where the area is large enough).
QRectF cardFrame(const QRectF& item, QSizeF card, qreal gap, const QRectF& screen, const QRectF& usableArea);

}
