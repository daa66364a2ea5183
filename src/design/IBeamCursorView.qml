import QtQuick

// Laid over a text field: shows the I-beam cursor over the field's whole frame while focus,
// typing, clicks and selection reach the field as if nothing were there.
Item {
    anchors.fill: parent

    HoverHandler {
        cursorShape: Qt.IBeamCursor
    }
}
