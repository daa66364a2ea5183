import QtQuick
import QuorlFennet.Design as DS

// The welcome block of an empty transcript, centred in all the room it is given.
Item {
    id: root

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -10
        spacing: 16

        Item {
            objectName: "badge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: DS.Colors.accentSubtle
            }
            // The outline's stroke is centred on the circle's edge.
            Rectangle {
                anchors.centerIn: parent
                width: 64 + border.width
                height: width
                radius: width / 2
                color: "transparent"
                border.color: Qt.alpha(DS.Colors.accent, 0.25)
                border.width: 1
            }
            DS.Symbol {
                anchors.centerIn: parent
                name: "sparkles"
                size: 24
                weight: Font.Medium
                color: DS.Colors.accentText
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6

            Text {
                objectName: "title"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Ask me anything")
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: DS.Colors.textPrimary
            }
            Text {
                objectName: "detail"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Quorl Fennet answers right here, over whatever\nyou're working on — summon it from anywhere.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: DS.Colors.textSecondary
                horizontalAlignment: Text.AlignHCenter
                // 3 points between lines, and none below the last one.
                lineHeightMode: Text.FixedHeight
                lineHeight: detailMetrics.height + 3
                height: implicitHeight - 3

                FontMetrics {
                    id: detailMetrics
                    font.pixelSize: 12
                }
            }
        }
    }
}
