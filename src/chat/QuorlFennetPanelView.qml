import QtQuick
import QtQuick.Layouts
import QuorlFennet.Design as DS

// The chat card that fills the floating panel: header, divider, optional banner, the content
// (transcript, empty state, or a page supplied in their place), optional strip, and the footer
// with the input bar. It keeps no state of its own; its host passes everything in.
Item {
    id: root

    // The transcript, oldest first: a list model with the roles id, role ("user" or
    // "assistant"), text and hasScreenshot, and with `count` and `get(row)` as a ChatTranscriptModel
    // or a ListModel has them.
    property var messages: null
    property bool isStreaming: false
    // Slots, each a Component or null: shown in the header left of the star, instead of the
    // transcript or empty state, between the content and the footer, and under the header's divider.
    property Component headerAccessory: null
    property Component overrideContent: null
    property Component belowTranscript: null
    property Component banner: null
    // The objectName of the transcript's invisible last row.
    property string bottomAnchorID: ""

    // The trimmed text that the input bar sends.
    signal submit(string text)

    readonly property int messageCount: messages ? messages.count : 0
    readonly property bool lastIsAssistant: messageCount > 0 && messages.get(messageCount - 1).role === "assistant"
    readonly property bool showsThinkingBubble: isStreaming && !lastIsAssistant
    // Which content the card shows: "override", "transcript" or "empty".
    readonly property string contentKind: overrideContent ? "override"
                                        : messageCount > 0 || isStreaming ? "transcript" : "empty"

    width: DS.Panel.width
    height: DS.Panel.height
    implicitWidth: DS.Panel.width
    implicitHeight: DS.Panel.height

    Rectangle {
        anchors.fill: parent
        radius: DS.Panel.cornerRadius
        color: DS.Colors.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        Item {
            objectName: "header"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 14 + 12

            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 14
                anchors.bottomMargin: 12
                spacing: 10

                QuorlFennetStatusDot {
                    objectName: "statusDot"
                    isStreaming: root.isStreaming
                }
                Column {
                    spacing: 1
                    Text {
                        text: qsTr("Quorl Fennet")
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: DS.Colors.textPrimary
                    }
                    Text {
                        text: qsTr("Halcyra, one keystroke away")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: DS.Colors.textTertiary
                    }
                }
                Item { Layout.fillWidth: true }
                Loader {
                    objectName: "headerAccessory"
                    sourceComponent: root.headerAccessory
                    visible: item !== null
                }
                DS.Symbol {
                    objectName: "star"
                    name: "sparkle"
                    size: 13
                    weight: Font.Medium
                    color: Qt.alpha(DS.Colors.accentText, 0.85)
                }
            }
        }

        Rectangle {
            objectName: "headerDivider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(DS.Colors.borderSubtle, 0.7)
        }

        Loader {
            objectName: "banner"
            Layout.fillWidth: true
            sourceComponent: root.banner
            visible: item !== null
        }

        Loader {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            sourceComponent: root.contentKind === "override" ? root.overrideContent
                           : root.contentKind === "transcript" ? transcriptComponent : emptyStateComponent
        }

        Loader {
            objectName: "belowTranscript"
            Layout.fillWidth: true
            sourceComponent: root.belowTranscript
            visible: item !== null
        }

        // Footer
        Rectangle {
            objectName: "footerDivider"
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.alpha(DS.Colors.borderSubtle, 0.7)
        }
        QuorlFennetInputBar {
            objectName: "inputBar"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 12
            onSubmit: text => root.submit(text)
        }
    }

    // The card's outline, its stroke centred on the edge.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -border.width / 2
        radius: DS.Panel.cornerRadius + border.width / 2
        color: "transparent"
        border.width: 1
        border.color: DS.Colors.borderSubtle
    }

    Component {
        id: emptyStateComponent
        QuorlFennetEmptyState {
            objectName: "emptyState"
        }
    }

    Component {
        id: transcriptComponent

        ListView {
            id: transcript
            objectName: "transcript"
            spacing: 10
            model: root.messages
            boundsBehavior: Flickable.StopAtBounds
            // Every row is made and kept, however far from the view. A list guesses the rows it
            // has not made as tall as the average of those it has, so one long reply in view made
            // the question above it look as long, the content twice its height, and the scroll
            // indicator half as long and half as fast until the real row came near and it jumped.
            cacheBuffer: 1000000000
            DS.ScrollIndicator.vertical: DS.ScrollIndicator {}

            header: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 14
            }

            delegate: QuorlFennetChatBubble {
                required property var model
                required property int index

                x: 16
                width: ListView.view.width - 32
                message: ({ role: model.role, text: model.text, hasScreenshot: model.hasScreenshot })
                showsCaret: root.isStreaming && model.role === "assistant" && index === root.messageCount - 1
                // A long text comes on screen over several frames, and the bubble grows only once
                // each part is laid out: the view follows the last one down as it grows.
                onHeightChanged: {
                    if (index === root.messageCount - 1 && transcript.hasAppeared && !scrollAnimation.running)
                        Qt.callLater(transcript.scrollToBottom, true)
                }
            }

            footer: Column {
                width: ListView.view ? ListView.view.width : 0
                topPadding: root.messageCount > 0 ? 10 : 0
                bottomPadding: 14
                spacing: 10

                // Made only while shown, so that its caret runs only then.
                Loader {
                    objectName: "thinkingBubble"
                    x: 16
                    width: parent.width - 32
                    active: root.showsThinkingBubble
                    visible: active
                    sourceComponent: QuorlFennetThinkingBubble {}
                }
                Item {
                    objectName: root.bottomAnchorID
                    width: parent.width
                    height: 1
                }
            }

            // Scrolls so that the anchor row's bottom meets the bottom of the visible area, eased
            // out over 0.18 s or at once. An eased scroll that is under way already aims at the
            // bottom wherever it moves to, so a change meanwhile leaves it running: started again
            // for each piece of a reply that streams faster than frames are drawn, it would never
            // get past its first step.
            function scrollToBottom(animated) {
                if (animated && scrollAnimation.running)
                    return
                scrollAnimation.stop()
                const from = contentY
                // Makes the last rows for real, so that the anchor's place is known.
                positionViewAtEnd()
                const target = bottomTarget()
                if (!animated || Math.abs(target - from) <= 0.5) {
                    contentY = target
                    return
                }
                contentY = from
                scrollFrom = from
                scrollProgress = 0
                scrollAnimation.start()
            }

            function bottomTarget() {
                if (!footerItem)
                    return contentY
                const anchorBottom = footerItem.y + footerItem.height - footerItem.bottomPadding
                return Math.max(originY, anchorBottom - height)
            }

            // Rows between here and the end are only estimated until they are made, so the eased
            // scroll aims at where the anchor is at each step, and settles exactly at the end.
            property real scrollFrom: 0
            property real scrollProgress: 0
            onScrollProgressChanged: {
                if (scrollAnimation.running)
                    contentY = scrollFrom + (bottomTarget() - scrollFrom) * scrollProgress
            }
            NumberAnimation {
                id: scrollAnimation
                target: transcript
                property: "scrollProgress"
                from: 0
                to: 1
                duration: 180
                easing: DS.Motion.easeOut
                onFinished: Qt.callLater(transcript.settleAtBottom)
            }
            function settleAtBottom() {
                if (scrollAnimation.running)
                    return
                const target = bottomTarget()
                if (Math.abs(target - contentY) > 0.5) {
                    positionViewAtEnd()
                    contentY = bottomTarget()
                }
            }

            // Jumps to the end once, as soon as the transcript is laid out with a size on screen.
            property bool hasAppeared: false
            function appear() {
                if (hasAppeared || width <= 0 || height <= 0 || !footerItem)
                    return
                hasAppeared = true
                scrollToBottom(false)
            }
            Component.onCompleted: Qt.callLater(appear)
            onWidthChanged: Qt.callLater(appear)
            onHeightChanged: Qt.callLater(appear)
            onFooterItemChanged: Qt.callLater(appear)

            // A growing reply hands each new piece to its bubble, if the bubble is made; one made
            // later reads the whole text. The growth scrolls back down like the changes below; an
            // eased scroll under way already follows it.
            Connections {
                target: root.messages
                ignoreUnknownSignals: true
                function onTextAppended(row, text) {
                    const bubble = transcript.itemAtIndex(row) as QuorlFennetChatBubble
                    if (bubble)
                        bubble.appendText(text)
                    if (transcript.hasAppeared && !scrollAnimation.running)
                        Qt.callLater(transcript.scrollToBottom, true)
                }
            }

            // Later changes scroll back down, whatever the reader's own scroll position.
            Connections {
                target: root.messages
                enabled: transcript.hasAppeared
                ignoreUnknownSignals: true
                function onRowsInserted() { Qt.callLater(transcript.scrollToBottom, true) }
                function onDataChanged() { Qt.callLater(transcript.scrollToBottom, true) }
                function onModelReset() { Qt.callLater(transcript.scrollToBottom, true) }
            }
            Connections {
                target: root
                enabled: transcript.hasAppeared
                function onIsStreamingChanged() { Qt.callLater(transcript.scrollToBottom, true) }
            }
        }
    }
}
