pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import QuorlFennet.Chat
import QuorlFennet.Design as DS
import QuorlFennet.Routines
import QuorlFennet.Sessions

// The root view of the chat panel: it connects the chat controller's transcript, the companion
// manager's permission flags and the routines and sessions views to the chat card, and supplies
// the card's header buttons (the routines toggle and the quit button). Made once with the panel
// and kept while the panel is hidden, so its state (the routines screen shown or not) survives.
Item {
    id: root

    // The chat controller: `isStreaming`, `submit(text)`, the transcript. Becomes null when the
    // controller goes away; then nothing is submitted.
    required property QuorlFennetChatController controller
    // The saved routines and the scheduler that runs them, for the routines screen and the
    // toggle's badge; without them (null) the screen is an empty page and there is no badge.
    required property RoutineStore routineStore
    required property RoutineScheduler routineScheduler
    // The permission flags: `hasAccessibilityPermission`, `hasScreenRecordingPermission`.
    required property CompanionPermissions permissionsSource
    // What the banner's "Enable" buttons do.
    required property PermissionsBannerActions bannerActions
    // `initialDelay` in milliseconds for the header buttons' help texts; 0 without it.
    required property ToolTipSettings toolTipSettings
    // Where the card stands in the window; the transparent room around it holds its shadow. Off
    // where no compositing manager blends the window with the desktop: the shadow's room would
    // show black, so the window holds the card alone. Without it (null) the card stands at the
    // window's corner with its shadow.
    required property PanelCardState cardState
    readonly property real cardLeft: cardState ? cardState.cardLeft : 0
    readonly property real cardTop: cardState ? cardState.cardTop : 0
    readonly property bool drawsShadow: cardState ? cardState.drawsShadow : true

    // The page that replaces the transcript while the routines screen is open, the routines
    // toggle's badge, and the strip of coding-agent sessions (a Component each, or null). The
    // strip is given only while there are sessions to list.
    property Component routinesScreen: routineStore && routineScheduler ? routinesViewPage : emptyRoutinesPage
    property Component routinesBadge: routineStore ? routinesBadgePage : null
    property Component sessionsStrip: sessionWatcher.sessions.length > 0 ? sessionsStripPage : null

    // The coding-agent sessions; it starts polling the first time the panel comes on screen.
    QuorlSessionWatcher {
        id: sessionWatcher
        objectName: "sessionWatcher"
    }
    readonly property bool isOnScreen: Window.window ? Window.window.visible : false
    onIsOnScreenChanged: if (isOnScreen) sessionWatcher.start()
    Component.onCompleted: if (isOnScreen) sessionWatcher.start()

    property bool isShowingRoutines: false

    readonly property bool needsPermissionsBanner: !!permissionsSource
        && !(permissionsSource.hasAccessibilityPermission && permissionsSource.hasScreenRecordingPermission)
    // The card's natural height, which the panel window is sized to.
    readonly property real fittingHeight: card.implicitHeight
    readonly property int toolTipDelay: toolTipSettings ? toolTipSettings.initialDelay : 0

    // A soft shadow that falls below the card: each layer spreads further than the one before,
    // mostly downwards, so that it fades out to the sides and the bottom and hardly rises above
    // the card's top (the window ends 4 points above it).
    CardShadow {
        objectName: "cardShadow"
        anchors.fill: parent
        visible: root.drawsShadow
        cardRect: Qt.rect(card.x, card.y, card.width, card.height)
        cardRadius: DS.Panel.cornerRadius
        layers: 12
        spreadStep: 1.5
        rise: 0.2
        layerOpacity: 0.022
    }

    ChatTranscriptModel {
        id: transcript
        controller: root.controller
    }

    QuorlFennetPanelView {
        id: card
        objectName: "panelView"
        x: root.cardLeft
        y: root.cardTop

        messages: transcript
        isStreaming: root.controller ? root.controller.isStreaming : false
        onSubmit: text => {
            if (root.controller)
                root.controller.submit(text)
        }
        headerAccessory: headerButtons
        overrideContent: routinesScreenMaker.object as Item
        belowTranscript: sessionsStripMaker.object as Item
        banner: bannerMaker.object as Item
        bottomAnchorID: "quorlfennet.transcript.bottom"
    }

    // The components of this file see its ids (the pragma at its top), so that the linter can
    // check what they read. Instantiators make them: Qt 6.4's Loader refuses such a component.
    // The pages shown in the card, each made while it is shown and made anew each time it comes
    // back: the routines screen, the strip, the banner and the toggle's badge.
    Instantiator {
        id: routinesScreenMaker
        active: root.isShowingRoutines && root.routinesScreen !== null
        delegate: root.routinesScreen
    }
    Instantiator {
        id: sessionsStripMaker
        active: !root.isShowingRoutines && root.sessionsStrip !== null
        delegate: root.sessionsStrip
    }
    Instantiator {
        id: bannerMaker
        active: root.needsPermissionsBanner
        delegate: permissionsBanner
    }
    Instantiator {
        id: routinesBadgeMaker
        active: !root.isShowingRoutines && root.routinesBadge !== null
        delegate: root.routinesBadge
    }

    // A button in the plain style: its label on a capsule of surface2, and its help text in a tool
    // tip while the pointer rests on it.
    component CapsuleButton: T.AbstractButton {
        id: button
        property string helpText
        property int helpDelay: 0

        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        background: Rectangle {
            radius: height / 2
            color: DS.Colors.surface2
        }
        hoverEnabled: true
        // Clicking or tabbing leaves the keyboard focus in the input bar's field.
        focusPolicy: Qt.NoFocus

        DS.ToolTip {
            objectName: "helpTip"
            text: button.helpText
            visible: button.hovered && button.helpText !== ""
            delay: button.helpDelay
        }
    }

    // The header's buttons: the routines toggle and the quit button.
    Row {
        id: headerButtons
        spacing: 6

        CapsuleButton {
            id: routinesToggle
            objectName: "routinesToggle"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            helpText: root.isShowingRoutines ? qsTr("Back to chat") : qsTr("Routines")
            helpDelay: root.toolTipDelay
            onClicked: root.isShowingRoutines = !root.isShowingRoutines

            contentItem: Row {
                spacing: 4
                DS.Symbol {
                    objectName: "routinesToggleSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.isShowingRoutines ? "bubble.left.fill" : "clock.arrow.2.circlepath"
                    size: 12
                    weight: Font.DemiBold
                    color: DS.Colors.textSecondary
                }
                CardSlot {
                    objectName: "routinesBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    item: routinesBadgeMaker.object as Item
                }
            }
        }

        CapsuleButton {
            objectName: "quitButton"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 7
            rightPadding: 7
            topPadding: 6
            bottomPadding: 6
            helpText: qsTr("Quit Quorl Fennet")
            helpDelay: root.toolTipDelay
            // The application's owner ends the run (and its teardown) on the engine's quit.
            onClicked: Qt.quit()

            contentItem: DS.Symbol {
                name: "power"
                size: 11
                weight: Font.DemiBold
                color: DS.Colors.textTertiary
            }
        }
    }

    Component {
        id: permissionsBanner

        PermissionsBanner {
            needsAccessibility: !root.permissionsSource.hasAccessibilityPermission
            needsScreenRecording: !root.permissionsSource.hasScreenRecordingPermission
            actions: root.bannerActions
        }
    }

    Component {
        id: sessionsStripPage
        QuorlSessionsStrip {
            sessions: sessionWatcher.sessions
        }
    }

    // Made anew each time the routines screen opens, so it starts with no card expanded and the
    // form closed.
    Component {
        id: routinesViewPage
        RoutinesView {
            objectName: "routinesPage"
            store: root.routineStore
            scheduler: root.routineScheduler
        }
    }

    Component {
        id: routinesBadgePage
        RoutinesBadge {
            store: root.routineStore
        }
    }

    Component {
        id: emptyRoutinesPage
        Item {
            objectName: "routinesPage"
        }
    }
}
