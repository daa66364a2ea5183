import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QuorlFennet.Design as DS
import QuorlFennet.Routines

// The modal card for a new routine: its name, its prompt and one of five intervals, over a
// dimmed backdrop. It adds nothing itself: "Add routine" hands the trimmed name and prompt and
// the interval to `createRoutine`, and closing is up to whoever shows it. Neither Return nor
// Escape is bound to its buttons.
Item {
    id: root

    signal cancel()
    signal createRoutine(string name, string prompt, int intervalMinutes)

    property alias name: nameField.text
    property alias prompt: promptEditor.text
    property int intervalMinutes: 60
    readonly property bool isNameFocused: nameField.activeFocus

    readonly property bool canCreate: RoutineLabels.trimmed(name) !== "" && RoutineLabels.trimmed(prompt) !== ""

    function create() {
        if (!canCreate)
            return
        createRoutine(RoutineLabels.trimmed(name), RoutineLabels.trimmed(prompt), intervalMinutes)
    }

    // The name field takes the keyboard just after the form shows.
    Timer {
        interval: 50
        running: true
        onTriggered: nameField.forceActiveFocus()
    }

    // Backdrop
    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)

        // Takes the tap, so that nothing beneath the form (a routine card) gets it too.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: mouse => {
                if (mouse.button === Qt.LeftButton)
                    root.cancel()
            }
        }
    }

    component FieldLabel: Text {
        property string caption
        text: caption.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 9
        font.weight: Font.DemiBold
        font.letterSpacing: 1
        color: DS.Colors.textTertiary
    }

    component FieldBackground: Item {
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
            border.color: DS.Colors.borderSubtle
        }
    }

    // One interval to choose; where it is placed says whether it is the chosen one.
    component IntervalChip: T.AbstractButton {
        id: chip
        required property int value
        required property bool isSelected

        objectName: "intervalChip"
        text: RoutineLabels.intervalLabel(value)
        leftPadding: 9
        rightPadding: 9
        topPadding: 5
        bottomPadding: 5
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        focusPolicy: Qt.NoFocus

        background: Item {
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: chip.isSelected ? DS.Colors.accent : DS.Colors.surface2
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -border.width / 2
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: chip.isSelected ? DS.Colors.accent : DS.Colors.borderSubtle
            }
        }
        contentItem: Text {
            text: chip.text
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: chip.isSelected ? DS.Colors.textOnAccent : DS.Colors.textSecondary
        }
        DS.PointerCursor {}
    }

    // Card
    Item {
        id: card
        objectName: "formCard"
        x: 20
        width: root.width - 40
        height: fields.implicitHeight + 32
        anchors.verticalCenter: parent.verticalCenter

        // Taps on the card, its empty areas included, stop here.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Rectangle {
            anchors.fill: parent
            radius: 14
            color: DS.Colors.surface1
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -border.width / 2
            radius: 14 + border.width / 2
            color: "transparent"
            border.width: 1
            border.color: DS.Colors.borderStrong
        }

        ColumnLayout {
            id: fields
            x: 16
            y: 16
            width: card.width - 32
            spacing: 12

            Text {
                text: qsTr("New routine")
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: DS.Colors.textPrimary
            }

            FieldLabel { caption: qsTr("Name") }

            T.TextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                leftPadding: 10
                rightPadding: 10
                topPadding: 7
                bottomPadding: 7
                placeholderText: qsTr("Morning brief")
                placeholderTextColor: DS.Colors.textTertiary
                font.pixelSize: 12
                color: DS.Colors.textPrimary
                selectionColor: DS.Colors.accent
                selectedTextColor: DS.Colors.textOnAccent
                verticalAlignment: TextInput.AlignVCenter
                implicitHeight: Math.max(contentHeight, namePlaceholder.implicitHeight) + topPadding + bottomPadding
                // The field makes its cursor a child of its own.
                cursorDelegate: Rectangle {
                    id: nameCursor
                    readonly property T.TextField field: nameCursor.parent as T.TextField
                    width: 1
                    color: DS.Colors.accent
                    visible: nameCursor.field !== null && nameCursor.field.cursorVisible
                }
                background: FieldBackground {}

                Text {
                    id: namePlaceholder
                    x: nameField.leftPadding
                    width: nameField.width - nameField.leftPadding - nameField.rightPadding
                    height: nameField.height
                    verticalAlignment: Text.AlignVCenter
                    visible: nameField.length === 0 && !nameField.preeditText
                    text: nameField.placeholderText
                    textFormat: Text.PlainText
                    font: nameField.font
                    color: nameField.placeholderTextColor
                    elide: Text.ElideRight
                }

                DS.IBeamCursorView {}
            }

            FieldLabel { caption: qsTr("Prompt") }

            Item {
                objectName: "promptBox"
                Layout.fillWidth: true
                implicitHeight: 72 + 12

                FieldBackground { anchors.fill: parent }

                Flickable {
                    id: promptScroll
                    x: 6
                    y: 6
                    width: parent.width - 12
                    height: 72
                    clip: true
                    contentWidth: width
                    contentHeight: promptEditor.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds

                    T.TextArea {
                        id: promptEditor
                        objectName: "promptEditor"
                        width: promptScroll.width
                        padding: 0
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 12
                        color: DS.Colors.textPrimary
                        selectionColor: DS.Colors.accent
                        selectedTextColor: DS.Colors.textOnAccent
                        cursorDelegate: Rectangle {
                            id: promptCursor
                            readonly property T.TextArea editor: promptCursor.parent as T.TextArea
                            width: 1
                            color: DS.Colors.accent
                            visible: promptCursor.editor !== null && promptCursor.editor.cursorVisible
                        }
                        // Keeps the insertion point in sight while typing past the box's height.
                        onCursorRectangleChanged: {
                            if (cursorRectangle.y < promptScroll.contentY)
                                promptScroll.contentY = cursorRectangle.y
                            else if (cursorRectangle.y + cursorRectangle.height > promptScroll.contentY + promptScroll.height)
                                promptScroll.contentY = cursorRectangle.y + cursorRectangle.height - promptScroll.height
                        }
                    }
                }
                DS.IBeamCursorView {}
            }

            FieldLabel { caption: qsTr("Every") }

            Row {
                objectName: "intervalChips"
                spacing: 6
                IntervalChip { value: 15; isSelected: root.intervalMinutes === value; onClicked: root.intervalMinutes = value }
                IntervalChip { value: 30; isSelected: root.intervalMinutes === value; onClicked: root.intervalMinutes = value }
                IntervalChip { value: 60; isSelected: root.intervalMinutes === value; onClicked: root.intervalMinutes = value }
                IntervalChip { value: 120; isSelected: root.intervalMinutes === value; onClicked: root.intervalMinutes = value }
                IntervalChip { value: 240; isSelected: root.intervalMinutes === value; onClicked: root.intervalMinutes = value }
            }

            RowLayout {
                objectName: "buttonRow"
                Layout.fillWidth: true
                Layout.topMargin: 2
                spacing: 8

                DS.DSTextButtonStyle {
                    objectName: "cancelButton"
                    text: qsTr("Cancel")
                    fontSize: 12
                    focusPolicy: Qt.NoFocus
                    onClicked: root.cancel()
                }

                Item { Layout.fillWidth: true }

                T.AbstractButton {
                    id: addButton
                    objectName: "addButton"
                    enabled: root.canCreate
                    text: qsTr("Add routine")
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 7
                    bottomPadding: 7
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    focusPolicy: Qt.NoFocus
                    onClicked: root.create()

                    background: Rectangle {
                        radius: height / 2
                        color: root.canCreate ? DS.Colors.accent : Qt.alpha(DS.Colors.textPrimary, 0.12)
                    }
                    contentItem: Text {
                        text: addButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: root.canCreate ? DS.Colors.textOnAccent : Qt.alpha(DS.Colors.textPrimary, 0.38)
                    }
                    DS.PointerCursor {
                        objectName: "addButtonCursor"
                        isEnabled: root.canCreate
                    }
                }
            }
        }
    }
}
