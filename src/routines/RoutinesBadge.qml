import QtQuick
import QuorlFennet.Design as DS
import QuorlFennet.Routines

// The routines toggle's small capsule: how many routines are switched on.
Item {
    id: root

    required property RoutineStore store

    readonly property int enabledCount: store ? store.enabledCount : 0
    readonly property color tint: enabledCount > 0 ? DS.Colors.accentText : DS.Colors.textTertiary

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DS.Colors.surface2
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -border.width / 2
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: DS.Colors.borderSubtle
    }

    FontMetrics {
        id: digitMetrics
        font.pixelSize: 10
        font.weight: Font.DemiBold
    }

    Row {
        id: row
        x: 8
        y: 4
        spacing: 4

        DS.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "clock.arrow.circlepath"
            size: 9
            weight: Font.DemiBold
            color: root.tint
        }
        // Monospaced digits.
        RoutinesBadgeDigits {
            objectName: "badgeCount"
            anchors.verticalCenter: parent.verticalCenter
            text: String(root.enabledCount)
            cellWidth: Math.max(...Array.from("0123456789", d => digitMetrics.advanceWidth(d)))
            color: root.tint
        }
    }
}
