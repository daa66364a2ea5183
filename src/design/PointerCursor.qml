import QtQuick

// Shows the pointing-hand cursor over the whole of its parent while `isEnabled`; while it is
// false the cursor there is left alone. It takes no clicks, drags, scrolls or hover, so all of
// them reach the control beneath.
Item {
    property bool isEnabled: true

    anchors.fill: parent

    HoverHandler {
        enabled: parent.isEnabled
        cursorShape: Qt.PointingHandCursor
    }
}
