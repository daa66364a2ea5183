#pragma once

#include "ScreenList.h"

#include <QGuiApplication>
#include <QPoint>
#include <QRectF>
#include <QScreen>

// Where a window goes on the desktop for a frame the overlays compute in the global space. Needs
// Qt Gui; header only, so that the platform library itself stays free of it.
namespace DesktopWindowPlacement {

// The primary screen's desktop geometry: the anchor of the global space, as the screen list uses it.
inline QRectF primaryDesktopGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

// The desktop position (top left, in whole pixels) of a window whose frame in the global space is
// `globalFrame`.
inline QPoint desktopTopLeft(const QRectF& globalFrame)
{
    const QRectF desktop = GlobalScreenSpace::toDesktop(globalFrame, primaryDesktopGeometry());
    return {qRound(desktop.x()), qRound(desktop.y())};
}

}
