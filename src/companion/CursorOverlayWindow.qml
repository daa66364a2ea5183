import QtQuick

// One display's overlay window: frameless, transparent, above everything, click-through and never
// focused. It bypasses the window manager, which would otherwise frame it and take the clicks, and
// so is on every desktop. The manager places it over its display and gives it its cursor view.
Window {
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
           | Qt.WindowTransparentForInput | Qt.X11BypassWindowManagerHint
           | Qt.WindowDoesNotAcceptFocus | Qt.NoDropShadowWindowHint
    color: "transparent"
    visible: false
}
