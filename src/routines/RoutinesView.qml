import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QuorlFennet.Design as DS
import QuorlFennet.Routines

// The routines page of the panel: a toolbar with "New routine", then one card per saved
// routine in store order (or the empty state), and the add-routine form over it all while it is
// open. It keeps no routine data of its own: it draws what the store and the scheduler publish
// and hands every action to them. A fresh screen opens with no card expanded and the form closed.
Item {
    id: root

    required property RoutineStore store
    required property RoutineScheduler scheduler

    // The one expanded card's routine id; empty for none.
    property string expandedRoutineID: ""
    property bool isPresentingAddForm: false

    // The store's routines as rows, and the ids of the runs in flight.
    readonly property RoutineListModel routines: RoutineListModel {
        store: root.store
    }
    readonly property list<string> runningRoutineIDs: scheduler ? scheduler.runningRoutineIDs : []

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar
        RowLayout {
            objectName: "toolbar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 8

            Text {
                text: qsTr("ROUTINES")
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.weight: Font.DemiBold
                font.letterSpacing: 1.2
                color: DS.Colors.textTertiary
            }

            Item { Layout.fillWidth: true }

            T.AbstractButton {
                id: newRoutineButton
                objectName: "newRoutineButton"
                focusPolicy: Qt.NoFocus
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                text: qsTr("New routine")
                onClicked: root.isPresentingAddForm = true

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
                        name: "plus"
                        size: 9
                        weight: Font.Bold
                        color: DS.Colors.accentText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: newRoutineButton.text
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: DS.Colors.accentText
                    }
                }
                DS.PointerCursor {}
            }
        }

        // Empty state
        Item {
            objectName: "routinesEmptyState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.routines.count === 0

            Column {
                objectName: "emptyStateContent"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -8
                spacing: 12

                Item {
                    objectName: "emptyBadge"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 52
                    height: 52

                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: DS.Colors.accentSubtle
                    }
                    // The outline's stroke is centred on the circle's edge.
                    Rectangle {
                        anchors.centerIn: parent
                        width: 52 + border.width
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.alpha(DS.Colors.accent, 0.25)
                    }
                    DS.Symbol {
                        anchors.centerIn: parent
                        name: "clock.arrow.circlepath"
                        size: 19
                        weight: Font.Medium
                        color: DS.Colors.accentText
                    }
                }

                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 5

                    Text {
                        objectName: "emptyTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No routines yet")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: DS.Colors.textPrimary
                    }
                    Text {
                        objectName: "emptyDetail"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Schedule a prompt to run on repeat —\nresults land as native macOS alerts.")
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

        // List
        RoutineList {
            objectName: "routineList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.routines.count > 0
            clip: true
            spacing: 8
            model: root.routines
            boundsBehavior: Flickable.StopAtBounds
            DS.ScrollIndicator.vertical: DS.ScrollIndicator {}

            expandedRoutineID: root.expandedRoutineID
            runningRoutineIDs: root.runningRoutineIDs
            onToggleExpanded: routineID => root.expandedRoutineID = root.expandedRoutineID === routineID ? "" : routineID
            onSetEnabled: (enabled, routineID) => root.store.setEnabled(enabled, routineID)
            onRunNow: routineID => root.scheduler.run(routineID)
            // The expanded id is left as it is: no card shows expanded afterwards.
            onDeleteRoutine: routineID => root.store.deleteRoutine(routineID)

            footer: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 14
            }

            // The row takes its routine from the model's roles, and the rest from its list.
            delegate: RoutineRow {
                id: card
                readonly property RoutineList list: card.ListView.view as RoutineList

                objectName: "routineRow"
                x: 16
                width: card.list.width - 32
                isExpanded: card.list.expandedRoutineID === card.routineID
                isRunning: card.list.runningRoutineIDs.indexOf(card.routineID) >= 0

                onToggleExpanded: card.list.toggleExpanded(card.routineID)
                onSetEnabled: enabled => card.list.setEnabled(enabled, card.routineID)
                onRunNow: card.list.runNow(card.routineID)
                onDeleteRoutine: card.list.deleteRoutine(card.routineID)
            }
        }
    }

    // The add-routine form over everything, faded in and out; a new form at every opening.
    Loader {
        id: formLoader
        objectName: "addFormLoader"
        anchors.fill: parent
        active: false
        opacity: 0
        enabled: root.isPresentingAddForm
        sourceComponent: AddRoutineForm {}
    }
    Connections {
        target: formLoader.item as AddRoutineForm
        function onCancel() { root.isPresentingAddForm = false }
        function onCreateRoutine(name: string, prompt: string, intervalMinutes: int) {
            root.store.addRoutine(name, prompt, intervalMinutes)
            root.isPresentingAddForm = false
        }
    }
    NumberAnimation {
        id: formFade
        target: formLoader
        property: "opacity"
        duration: 150
        easing: DS.Motion.easeOut
        onFinished: if (!root.isPresentingAddForm) formLoader.active = false
    }
    onIsPresentingAddFormChanged: {
        if (isPresentingAddForm) {
            formLoader.active = false
            formLoader.active = true
        }
        formFade.stop()
        formFade.to = isPresentingAddForm ? 1 : 0
        formFade.start()
    }
}
