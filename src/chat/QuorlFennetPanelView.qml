pragma ComponentBehavior: Bound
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
    // Items that the card's host makes and the card shows while they are given, each optional
    // (null): in the header left of the star, instead of the transcript or empty state, between
    // the content and the footer, and under the header's divider.
    property Item headerAccessory: null
    property Item overrideContent: null
    property Item belowTranscript: null
    property Item banner: null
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
                CardSlot {
                    objectName: "headerAccessory"
                    item: root.headerAccessory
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

        CardSlot {
            objectName: "banner"
            Layout.fillWidth: true
            item: root.banner
        }

        CardSlot {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            item: root.contentKind === "override" ? root.overrideContent
                : root.contentKind === "transcript" ? transcriptMaker.object as Item : emptyStateMaker.object as Item
        }

        CardSlot {
            objectName: "belowTranscript"
            Layout.fillWidth: true
            item: root.belowTranscript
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

    // The components of this file see its ids (the pragma at its top), so that the linter can
    // check what they read. Instantiators make them: Qt 6.4's Loader refuses such a component.
    // The transcript and the empty state are made while the card shows them, and made anew each
    // time they come back. The transcript is made at the size it is shown at, so that it lays out
    // its rows once.
    Instantiator {
        id: transcriptMaker
        active: root.contentKind === "transcript"
        delegate: QuorlFennetTranscript {
            width: content.width
            height: content.height
            messages: root.messages
            isStreaming: root.isStreaming
            showsThinkingBubble: root.showsThinkingBubble
            bottomAnchorID: root.bottomAnchorID
        }
    }
    Instantiator {
        id: emptyStateMaker
        active: root.contentKind === "empty"
        delegate: QuorlFennetEmptyState {
            objectName: "emptyState"
        }
    }
}
