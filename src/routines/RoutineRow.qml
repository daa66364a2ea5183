import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QuorlFennet.Design as DS
import QuorlFennet.Routines

// The card of one routine: its name and schedule, the switch, "Run now" (or the running state),
// and, while expanded, the delete button and the last result. It is built from a snapshot of the
// routine (the roles of a RoutineListModel row) and two flags, and hands every action to its owner.
Item {
    id: row

    required property string routineID
    required property string name
    required property double intervalMinutes
    required property bool isEnabled
    // A date, or undefined for a routine that has never run.
    required property var lastRunAt
    // Empty for a routine that has never run.
    required property string lastArtifact
    property bool isExpanded: false
    property bool isRunning: false

    signal toggleExpanded()
    signal setEnabled(bool enabled)
    signal runNow()
    signal deleteRoutine()

    readonly property bool hasArtifact: RoutineLabels.trimmed(lastArtifact) !== ""

    DS.ClockReading {
        id: clock
        active: row.visible && row.Window.window !== null && row.Window.window.visible
    }

    // 0 collapsed, 1 expanded; eased between the two, so that the chevron's turn, the delete
    // button and the last result come and go together.
    property real expansion: isExpanded ? 1 : 0
    Behavior on expansion {
        NumberAnimation { duration: 150; easing: DS.Motion.easeOut }
    }

    implicitHeight: column.implicitHeight + 24

    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 12
        color: DS.Colors.surface1
    }
    // The outline's stroke is centred on the card's edge.
    Rectangle {
        objectName: "cardOutline"
        anchors.fill: parent
        anchors.margins: -border.width / 2
        radius: 12 + border.width / 2
        color: "transparent"
        border.width: 1
        border.color: row.isEnabled ? Qt.alpha(DS.Colors.accent, 0.3) : DS.Colors.borderSubtle
    }

    // A button in the plain style with a label of a symbol and a text, on an accent-tinted capsule.
    component CapsuleLabelButton: T.AbstractButton {
        id: capsuleButton
        property string symbolName
        property real symbolSize: 9

        focusPolicy: Qt.NoFocus
        leftPadding: 10
        rightPadding: 10
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        background: Item {
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: DS.Colors.accentSubtle
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -border.width / 2
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: Qt.alpha(DS.Colors.accent, 0.35)
            }
        }
        contentItem: Row {
            spacing: 4
            DS.Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: capsuleButton.symbolName
                size: capsuleButton.symbolSize
                weight: Font.Bold
                color: DS.Colors.accentText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: capsuleButton.text
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: DS.Colors.accentText
            }
        }
        DS.PointerCursor {}
    }

    // A 22 × 22 button that takes clicks over all of its square, with a symbol in its middle.
    component SymbolButton: T.AbstractButton {
        id: symbolButton
        property string symbolName
        property real symbolSize: 13
        property int symbolWeight: Font.Normal
        property color symbolColor: DS.Colors.textPrimary
        property real symbolRotation: 0

        focusPolicy: Qt.NoFocus
        implicitWidth: 22
        implicitHeight: 22
        padding: 0
        contentItem: Item {
            DS.Symbol {
                anchors.centerIn: parent
                name: symbolButton.symbolName
                size: symbolButton.symbolSize
                weight: symbolButton.symbolWeight
                color: symbolButton.symbolColor
                rotation: symbolButton.symbolRotation
            }
        }
        DS.PointerCursor {}
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: row.width - 24
        spacing: 10

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                objectName: "titleColumn"
                Layout.fillWidth: true
                implicitHeight: titles.implicitHeight

                Column {
                    id: titles
                    width: parent.width
                    spacing: 3

                    Text {
                        objectName: "routineName"
                        width: parent.width
                        text: row.name
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: DS.Colors.textPrimary
                    }
                    Row {
                        objectName: "subtitle"
                        spacing: 4

                        Text {
                            objectName: "intervalText"
                            text: qsTr("every %1").arg(RoutineLabels.intervalLabel(row.intervalMinutes))
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: DS.Colors.textTertiary
                        }
                        Text {
                            text: "\u00B7"
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: DS.Colors.textTertiary
                        }
                        Text {
                            objectName: "lastRunText"
                            // Follows the shared clock while the card is on screen.
                            text: RoutineLabels.lastRunLabel(row.lastRunAt, clock.now)
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: DS.Colors.textTertiary
                        }
                    }
                }

                TapHandler {
                    onTapped: row.toggleExpanded()
                }
                DS.PointerCursor {}
            }

            // The switch, in the small size: a capsule track with a round knob.
            T.AbstractButton {
                id: enabledSwitch
                objectName: "enabledSwitch"
                focusPolicy: Qt.NoFocus
                checked: row.isEnabled
                implicitWidth: 26
                implicitHeight: 15
                padding: 0
                Accessible.role: Accessible.CheckBox
                onClicked: row.setEnabled(!checked)

                background: Rectangle {
                    radius: height / 2
                    color: enabledSwitch.checked ? DS.Colors.accent : DS.Colors.borderStrong
                    Behavior on color {
                        ColorAnimation { duration: 150; easing: DS.Motion.easeOut }
                    }
                }
                contentItem: Item {
                    Rectangle {
                        objectName: "knob"
                        width: 13
                        height: 13
                        radius: width / 2
                        y: 1
                        x: enabledSwitch.checked ? enabledSwitch.width - width - 1 : 1
                        color: DS.Colors.surface2
                        Behavior on x {
                            NumberAnimation { duration: 150; easing: DS.Motion.easeOut }
                        }
                    }
                }
                DS.PointerCursor {}
            }
        }

        // Action bar
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Row {
                objectName: "runningState"
                visible: row.isRunning
                spacing: 6

                // The small indeterminate spinner at 0.6 of its size, in a 12 × 12 frame.
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12

                    Item {
                        id: spinner
                        objectName: "spinner"
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        scale: 0.6

                        Repeater {
                            model: 8
                            Rectangle {
                                id: tick
                                required property int index
                                // The spinner, 16 × 16.
                                x: parent.width / 2 - width / 2
                                y: 0
                                width: 2
                                height: 5
                                radius: 1
                                color: DS.Colors.textSecondary
                                opacity: 0.25 + 0.75 * (index / 7)
                                transform: Rotation {
                                    origin.x: 1
                                    origin.y: tick.parent.height / 2
                                    angle: tick.index * 45
                                }
                            }
                        }
                        RotationAnimator on rotation {
                            running: row.isRunning && row.visible
                            from: 0
                            to: 360
                            duration: 800
                            loops: Animation.Infinite
                        }
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Running…")
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: DS.Colors.accentText
                }
            }

            CapsuleLabelButton {
                objectName: "runNowButton"
                visible: !row.isRunning
                text: qsTr("Run now")
                symbolName: "play.fill"
                symbolSize: 8
                topPadding: 4
                bottomPadding: 4
                onClicked: row.runNow()
            }

            Item { Layout.fillWidth: true }

            SymbolButton {
                objectName: "deleteButton"
                visible: row.expansion > 0
                opacity: row.expansion
                enabled: row.isExpanded
                symbolName: "trash"
                symbolSize: 10
                symbolWeight: Font.Medium
                symbolColor: Qt.alpha(DS.Colors.destructiveText, 0.85)
                onClicked: row.deleteRoutine()
            }

            SymbolButton {
                objectName: "chevronButton"
                symbolName: "chevron.down"
                symbolSize: 10
                symbolWeight: Font.DemiBold
                symbolColor: DS.Colors.textTertiary
                symbolRotation: 180 * row.expansion
                onClicked: row.toggleExpanded()
            }
        }

        // The last result, while expanded.
        RoutineArtifactSection {
            objectName: "artifactSection"
            artifact: row.lastArtifact
            Layout.fillWidth: true
            active: row.expansion > 0
            visible: active
            opacity: row.expansion
            sourceComponent: row.hasArtifact ? artifactBox : noArtifact
        }
    }

    Component {
        id: noArtifact
        Text {
            objectName: "noArtifactText"
            text: qsTr("No artifact yet — run the routine to produce one.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: DS.Colors.textTertiary
        }
    }

    Component {
        id: artifactBox

        Item {
            id: box
            objectName: "artifactBox"
            implicitHeight: Math.min(150, artifactText.implicitHeight + 20)

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: DS.Colors.surface2
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -border.width / 2
                radius: 8 + border.width / 2
                color: "transparent"
                border.width: 1
                border.color: Qt.alpha(DS.Colors.borderSubtle, 0.7)
            }

            Flickable {
                id: artifactScroll
                objectName: "artifactScroll"
                anchors.fill: parent
                clip: true
                contentWidth: width
                contentHeight: artifactText.implicitHeight + 20
                boundsBehavior: Flickable.StopAtBounds
                DS.ScrollIndicator.vertical: DS.ScrollIndicator {}

                TextEdit {
                    id: artifactText
                    objectName: "artifactText"
                    x: 10
                    y: 10
                    width: artifactScroll.width - 20
                    // As stored: untrimmed, never read as markup.
                    text: box.parent ? (box.parent as RoutineArtifactSection).artifact : ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignLeft
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    font.pixelSize: 12
                    color: DS.Colors.textSecondary
                    selectionColor: Qt.alpha(DS.Colors.accent, 0.35)
                    selectedTextColor: DS.Colors.textPrimary

                    DS.MessageTextStyler {
                        textDocument: artifactText.textDocument
                        lineSpacing: 3
                    }
                }
            }
        }
    }
}
