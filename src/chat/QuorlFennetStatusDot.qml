import QtQuick
import QuorlFennet.Chat
import QuorlFennet.Design as DS

// The header's dot: green at rest, orange while a reply streams, with a ring that ripples out
// from it once every 1.8 s for as long as the dot is on screen, and is still while it is not.
Item {
    id: root

    property bool isStreaming: false
    // The ripple runs while the dot is on screen (shown, in a shown window); it starts from the
    // beginning each time the dot comes back.
    readonly property bool isPulsing: visible && Window.window !== null && Window.window.visible

    property color tint: isStreaming ? DS.Colors.accent : DS.Colors.success
    Behavior on tint {
        ColorAnimation { duration: 250; easing: DS.Motion.easeOut }
    }

    implicitWidth: 20
    implicitHeight: 20

    Rectangle {
        id: ring
        objectName: "ring"
        anchors.centerIn: parent
        // An 8-point circle whose 1.5-point stroke is centred on its edge.
        width: 8 + border.width
        height: width
        radius: width / 2
        color: "transparent"
        border.color: root.tint
        border.width: 1.5
        // The ring's resting look; the ripple animates it away from here and jumps back.
        opacity: 0.5
        scale: 1.0
    }

    GlowingDisc {
        objectName: "dot"
        anchors.centerIn: parent
        // Room for the glow around the 8-point dot.
        width: 20
        height: 20
        diameter: 8
        color: root.tint
        shadowOpacity: 0.6
        shadowRadius: 4
    }

    ParallelAnimation {
        objectName: "ripple"
        running: root.isPulsing
        loops: Animation.Infinite
        NumberAnimation { target: ring; property: "scale"; from: 1.0; to: 2.4; duration: 1800; easing: DS.Motion.easeOut }
        NumberAnimation { target: ring; property: "opacity"; from: 0.5; to: 0; duration: 1800; easing: DS.Motion.easeOut }
    }
}
