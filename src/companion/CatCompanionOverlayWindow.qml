import QtQuick

// The walking cat's panel: frameless, above everything, click-through and never focused. It
// bypasses the window manager, which would otherwise frame it and take the clicks, and so is on
// every desktop. The overlay places it, fades its opacity, walks the cat and lays the bubble out;
// positions it sets are in the window's own coordinates, y down.
Window {
    id: window

    property string statusText
    property real catX: 0
    property bool catMirrored: false
    property rect bubbleFrame: Qt.rect(0, 0, 0, 0)
    // The label's size for its text, for the overlay's bubble layout.
    readonly property size labelSize: Qt.size(label.implicitWidth, label.implicitHeight)
    // The cat picture's frame on screen, for the window's shape where nothing blends it.
    readonly property int catFrame: cat.currentFrame

    width: 320
    height: 120
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
           | Qt.WindowTransparentForInput | Qt.X11BypassWindowManagerHint
           | Qt.WindowDoesNotAcceptFocus | Qt.NoDropShadowWindowHint
    color: "transparent"
    visible: false

    AnimatedImage {
        id: cat
        objectName: "cat"
        // On whole pixels, where the picture's pixels stay either opaque or clear: the window's
        // shape where nothing blends it with the desktop is cut from them.
        x: Math.round(window.catX)
        y: window.height - height
        width: 72
        height: 63
        // Drawn facing left.
        source: "qrc:/quorlfennet/resources/cat.gif"
        fillMode: Image.PreserveAspectFit
        mirror: window.catMirrored
        // Still while the panel is ordered out.
        playing: window.visible
    }

    // Declared after the cat, so that it draws above it.
    Rectangle {
        id: bubble
        objectName: "bubble"
        x: window.bubbleFrame.x
        y: window.bubbleFrame.y
        width: window.bubbleFrame.width
        height: window.bubbleFrame.height
        color: Qt.rgba(0.1, 0.1, 0.1, 0.92)
        radius: 9
        border.width: 1
        border.color: Qt.rgba(1.0, 0.44, 0.0, 0.55)

        Text {
            id: label
            objectName: "statusLabel"
            x: 9
            y: 5
            text: window.statusText
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Qt.rgba(0.93, 0.93, 0.93, 1.0)
        }
    }
}
