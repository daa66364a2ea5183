import QtQuick

// The trace pill's window: frameless, above everything, click-through and never focused. It
// bypasses the window manager, which would otherwise frame it and take the clicks, and so is
// on every desktop. The overlay sizes it to `fittingSize`, places it and fades its opacity.
Window {
    id: window

    property string appName
    // Empty when the application has no icon: the pill then shows the generic symbol.
    property string iconSource
    readonly property size fittingSize: Qt.size(pill.implicitWidth, pill.implicitHeight)
    // The capsule within the window, and whether its shadows are drawn around it (not where
    // nothing blends them with the desktop).
    readonly property rect capsuleRect: Qt.rect(pill.outerMargin, pill.outerMargin, pill.capsuleWidth,
                                                pill.capsuleHeight)
    property bool drawsShadows: true

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
           | Qt.WindowTransparentForInput | Qt.X11BypassWindowManagerHint
           | Qt.WindowDoesNotAcceptFocus | Qt.NoDropShadowWindowHint
    color: "transparent"
    visible: false

    ActuationTracePillView {
        id: pill
        appName: window.appName
        iconSource: window.iconSource
        drawsShadows: window.drawsShadows
    }
}
