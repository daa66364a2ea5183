import QtQuick
import QuorlFennet.Actuation

// The trace pill's window; the overlay gives it its flags, sizes it to the state's fitting size,
// places it and fades its opacity.
Window {
    id: window

    required property TracePillState overlayState

    color: "transparent"
    visible: false

    ActuationTracePillView {
        id: pill
        appName: window.overlayState.appName
        iconSource: window.overlayState.iconSource
        drawsShadows: window.overlayState.drawsShadows
    }

    Binding {
        target: window.overlayState
        property: "fittingSize"
        value: Qt.size(pill.implicitWidth, pill.implicitHeight)
    }
    Binding {
        target: window.overlayState
        property: "capsuleRect"
        value: Qt.rect(pill.outerMargin, pill.outerMargin, pill.capsuleWidth, pill.capsuleHeight)
    }
}
