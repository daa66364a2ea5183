import QtQuick
import QtQuick.Templates as T
import QuorlFennet.Design as DS

// The capsule where the user types a question. Return and the send button share one path: the
// draft, trimmed of white space and newlines at both ends, is sent only when something is left,
// and the field is then emptied; otherwise nothing happens and the field keeps what it holds.
Item {
    id: root

    // The trimmed question.
    signal submit(string text)

    property alias draft: field.text
    readonly property bool isFocused: field.activeFocus
    readonly property bool canSend: trimmed(draft) !== ""

    // White space and newlines as Unicode counts them (its White_Space property).
    function trimmed(text) {
        return text.replace(/^[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+|[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$/g, "")
    }

    function submitDraft() {
        const text = trimmed(draft)
        if (text === "")
            return
        root.submit(text)
        draft = ""
    }

    implicitWidth: row.implicitWidth + 12 + 5
    implicitHeight: row.implicitHeight + 5 + 5

    Rectangle {
        objectName: "capsule"
        anchors.fill: parent
        radius: height / 2
        color: DS.Colors.surface2
    }
    // The outline's stroke is centred on the capsule's edge.
    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        anchors.margins: -border.width / 2
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: root.isFocused ? Qt.alpha(DS.Colors.accent, 0.45) : DS.Colors.borderSubtle
        Behavior on border.color {
            ColorAnimation { duration: 150; easing: DS.Motion.easeOut }
        }
    }

    Row {
        id: row
        x: 12
        y: 5
        width: root.width - 12 - 5
        spacing: 8

        DS.Symbol {
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: "mic.fill"
            size: 13
            weight: Font.Medium
            color: DS.Colors.textTertiary
        }

        T.TextField {
            id: field
            objectName: "field"
            // Holds the focus from the start, so that keys typed while the first frame is still
            // being drawn reach it instead of being dropped before the focus step below has run.
            focus: true
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 24 - sendButton.width - 2 * row.spacing
            padding: 0
            placeholderText: qsTr("Ask anything about your screen…")
            placeholderTextColor: DS.Colors.textTertiary
            font.pixelSize: 13
            color: DS.Colors.textPrimary
            selectionColor: DS.Colors.accent
            selectedTextColor: DS.Colors.textOnAccent
            verticalAlignment: TextInput.AlignVCenter
            implicitWidth: 100
            implicitHeight: Math.max(contentHeight, placeholder.implicitHeight) + topPadding + bottomPadding
            cursorDelegate: Rectangle {
                width: 1
                color: DS.Colors.accent
                // Made by the field, inside it.
                visible: parent ? (parent as TextInput).cursorVisible : false
            }
            onAccepted: root.submitDraft()

            Text {
                id: placeholder
                x: field.leftPadding
                width: field.width - field.leftPadding - field.rightPadding
                height: field.height
                verticalAlignment: Text.AlignVCenter
                visible: field.length === 0 && !field.preeditText
                text: field.placeholderText
                textFormat: Text.PlainText
                font: field.font
                color: field.placeholderTextColor
                elide: Text.ElideRight
            }

            DS.IBeamCursorView {}
        }

        T.AbstractButton {
            id: sendButton
            objectName: "sendButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            enabled: root.canSend
            // Clicking leaves the keyboard focus in the field, ready for the next question.
            focusPolicy: Qt.NoFocus
            onClicked: root.submitDraft()

            property color circleColor: root.canSend ? DS.Colors.accent : DS.Colors.surface3
            property color glyphColor: root.canSend ? DS.Colors.textOnAccent : DS.Colors.textTertiary
            Behavior on circleColor {
                ColorAnimation { duration: 150; easing: DS.Motion.easeOut }
            }
            Behavior on glyphColor {
                ColorAnimation { duration: 150; easing: DS.Motion.easeOut }
            }

            background: Rectangle {
                radius: width / 2
                color: sendButton.circleColor
            }
            contentItem: DS.Symbol {
                name: "arrow.up"
                size: 12
                weight: Font.Bold
                color: sendButton.glyphColor
            }

            DS.PointerCursor {
                isEnabled: root.canSend
            }
        }
    }

    // The field takes the keyboard focus 0.05 s after the bar comes on screen.
    readonly property bool isOnScreen: visible && Window.window !== null && Window.window.visible
    onIsOnScreenChanged: if (isOnScreen) focusTimer.restart()
    Component.onCompleted: if (isOnScreen) focusTimer.restart()

    Timer {
        id: focusTimer
        interval: 50
        onTriggered: field.forceActiveFocus()
    }
}
