import QtQuick
import QtQuick.Templates as T
import QuorlFennet.Chat
import QuorlFennet.Design as DS

// The warning-tinted block under the card's header that names the permissions still missing,
// each with an "Enable" button. It is built from its two flags alone: it never checks, polls or
// hides itself; whoever shows it passes other flags or takes it away.
Item {
    id: root

    property bool needsAccessibility: false
    property bool needsScreenRecording: false
    // Carries out the buttons' requests; without it the buttons do nothing.
    property PermissionsBannerActions actions: null

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        color: Qt.alpha(DS.Colors.warning, 0.1)
    }
    Rectangle {
        objectName: "leadingBar"
        width: 3
        height: parent.height
        color: DS.Colors.warning
    }

    component PermissionRow: Item {
        id: permissionRow

        property string title
        property string detail
        signal activated()

        width: parent ? parent.width : implicitWidth
        implicitWidth: texts.implicitWidth + 8 + enableButton.implicitWidth
        implicitHeight: Math.max(texts.implicitHeight, enableButton.implicitHeight)

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Text {
                text: permissionRow.title
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: DS.Colors.textPrimary
            }
            Text {
                text: permissionRow.detail
                textFormat: Text.PlainText
                font.pixelSize: 10
                color: DS.Colors.textSecondary
            }
        }

        T.AbstractButton {
            id: enableButton
            objectName: "enableButton"
            // Clicking or tabbing leaves the keyboard focus in the input bar's field.
            focusPolicy: Qt.NoFocus
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 10
            rightPadding: 10
            topPadding: 4
            bottomPadding: 4
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            text: qsTr("Enable")
            onClicked: permissionRow.activated()

            background: Rectangle {
                radius: height / 2
                color: DS.Colors.warning
            }
            contentItem: Text {
                text: enableButton.text
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: "black"
            }
        }
    }

    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        Row {
            objectName: "titleLine"
            spacing: 6

            DS.Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 11
                color: DS.Colors.warning
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Finish setup to unlock Quorl Fennet")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: DS.Colors.textPrimary
            }
        }

        PermissionRow {
            objectName: "accessibilityRow"
            visible: root.needsAccessibility
            title: "Accessibility"
            detail: "hotkeys & push-to-talk"
            onActivated: if (root.actions) root.actions.openAccessibilitySettings()
        }

        PermissionRow {
            objectName: "screenRecordingRow"
            visible: root.needsScreenRecording
            title: "Screen Recording"
            detail: "screen-aware answers — relaunch after granting"
            onActivated: if (root.actions) root.actions.requestScreenRecording()
        }
    }
}
