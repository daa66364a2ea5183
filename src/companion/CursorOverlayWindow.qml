import QtQuick
import QuorlFennet.Companion

// One display's overlay window; the overlay gives it its flags and places it over its display.
Window {
    id: window

    required property BlueCursorViewState cursorView
    required property CursorOverlayState overlayState

    color: "transparent"
    visible: false

    BlueCursorView {
        objectName: "cursorView"
        // The window's size, already before it is first shown.
        width: window.width
        height: window.height
        cursorView: window.cursorView
        overlayState: window.overlayState
    }
}
