import QtQuick
import QuorlFennet.Design
import QtQuick.Templates as T

// A button in the shared text-button style: its label in the system font at `fontSize`
// points, medium weight, tertiary at rest and primary while hovered or held down, with the
// change eased out over 0.15 s and the pointing hand over it. It draws no background, border
// or padding. A caller with a label of its own binds it to `labelFont` and `labelColor`.
T.AbstractButton {
    id: control

    property real fontSize: 13
    readonly property bool isHovered: hover.hovered
    readonly property font labelFont: Qt.font({ pixelSize: Math.max(1, Math.round(fontSize)),
                                                weight: Font.Medium })
    readonly property color labelColor: pressed || isHovered ? Colors.textPrimary : Colors.textTertiary

    padding: 0
    // A click leaves the keyboard focus where the user types.
    focusPolicy: Qt.NoFocus
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.labelFont
        color: control.labelColor

        Behavior on color {
            ColorAnimation { duration: 150; easing: Motion.easeOut }
        }
    }
}
