import QtQuick
import QuorlFennet.Companion

// The walking cat's panel; the overlay gives it its flags, places it, fades its opacity, walks
// the cat and lays the bubble out.
Window {
    id: window

    required property CatOverlayState overlayState

    width: 320
    height: 120
    color: "transparent"
    visible: false

    AnimatedImage {
        id: cat
        objectName: "cat"
        // On whole pixels, where the picture's pixels stay either opaque or clear: the window's
        // shape where nothing blends it with the desktop is cut from them.
        x: Math.round(window.overlayState.catX)
        y: window.height - height
        width: 72
        height: 63
        // Drawn facing left.
        source: "qrc:/quorlfennet/resources/cat.gif"
        fillMode: Image.PreserveAspectFit
        mirror: window.overlayState.catMirrored
        // Still while the panel is ordered out.
        playing: window.visible
    }

    // Declared after the cat, so that it draws above it.
    Rectangle {
        id: bubble
        objectName: "bubble"
        x: window.overlayState.bubbleFrame.x
        y: window.overlayState.bubbleFrame.y
        width: window.overlayState.bubbleFrame.width
        height: window.overlayState.bubbleFrame.height
        color: Qt.rgba(0.1, 0.1, 0.1, 0.92)
        radius: 9
        border.width: 1
        border.color: Qt.rgba(1.0, 0.44, 0.0, 0.55)

        Text {
            id: label
            objectName: "statusLabel"
            x: 9
            y: 5
            text: window.overlayState.statusText
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Qt.rgba(0.93, 0.93, 0.93, 1.0)
        }
    }

    // Measured for the overlay: the label's size for the bubble layout, and the picture's frame
    // for the window's shape where nothing blends it.
    Binding {
        target: window.overlayState
        property: "labelSize"
        value: Qt.size(label.implicitWidth, label.implicitHeight)
    }
    Binding {
        target: window.overlayState
        property: "catFrame"
        value: cat.currentFrame
    }
}
