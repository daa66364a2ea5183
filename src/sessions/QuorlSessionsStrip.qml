import QtQuick
import QuorlFennet.Design as DS
import QuorlFennet.Sessions

// The compact list of coding-agent sessions between the transcript and the input bar: a header,
// then one row per session with its status dot, title, detail line and a terminal symbol. It has
// no state of its own; its rows' age texts follow the shared clock while they are on screen.
Item {
    id: root

    // The sessions to list, in display order (QuorlSession values).
    property var sessions: []

    readonly property bool hasSessions: !!sessions && sessions.length > 0

    visible: hasSessions
    implicitWidth: hasSessions ? stack.implicitWidth + 24 : 0
    implicitHeight: hasSessions ? stack.implicitHeight + 16 : 0

    Rectangle {
        anchors.fill: parent
        color: DS.Colors.background
    }
    Rectangle {
        objectName: "topRule"
        width: parent.width
        height: 1
        color: DS.Colors.borderSubtle
        opacity: 0.7
    }

    Column {
        id: stack
        x: 12
        y: 8
        width: parent.width - 24
        spacing: 6

        Text {
            objectName: "sessionsHeader"
            text: qsTr("QUORL CODE SESSIONS")
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.DemiBold
            font.letterSpacing: 0.8
            color: DS.Colors.textTertiary
        }

        Repeater {
            objectName: "sessionRows"
            model: root.hasSessions ? root.sessions : []

            Item {
                id: row
                required property quorlSession modelData
                readonly property quorlSession session: modelData

                objectName: "sessionRow"
                // The column of rows.
                width: parent ? parent.width : 0
                implicitHeight: Math.max(texts.implicitHeight, symbol.implicitHeight, 6) + 10

                DS.ClockReading {
                    id: clock
                    active: row.visible && row.Window.window !== null && row.Window.window.visible
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: DS.Colors.surface1
                }

                Rectangle {
                    id: dot
                    objectName: "statusDot"
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: row.session.isActive ? DS.Colors.success : DS.Colors.textTertiary
                }

                Column {
                    id: texts
                    x: dot.x + dot.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    // What is left between the dot and the symbol, with room for the spacing.
                    width: Math.max(0, symbol.x - 8 - x)
                    spacing: 0

                    Text {
                        objectName: "sessionTitle"
                        width: parent.width
                        text: row.session.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: DS.Colors.textPrimary
                    }
                    Text {
                        objectName: "sessionDetail"
                        width: parent.width
                        text: SessionText.detailLine(row.session, clock.now)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        // 9.5 points (a pixel size is a whole number), converted at the
                        // screen's logical density.
                        font.pointSize: 9.5 * 72 / (Screen.logicalPixelDensity > 0 ? Screen.logicalPixelDensity * 25.4 : 96)
                        font.family: "monospace"
                        color: DS.Colors.textTertiary
                    }
                }

                DS.Symbol {
                    id: symbol
                    objectName: "terminalSymbol"
                    x: row.width - 8 - width
                    anchors.verticalCenter: parent.verticalCenter
                    name: "terminal"
                    size: 10
                    color: DS.Colors.textTertiary
                }
            }
        }
    }
}
