import QtQuick
import QuorlFennet.Chat
import QuorlFennet.Design as DS

// One transcript entry. A user's bubble hugs the right edge and an assistant's the left, never
// nearer than 48 to the other edge. While `showsCaret` is true a caret blinks after the text.
// The text is shown verbatim, never as markup, and can be selected and copied.
Item {
    id: root

    // The entry: `role` ("user" or "assistant"), `text` and `hasScreenshot`.
    property var message: ({ role: "assistant", text: "", hasScreenshot: false })
    property bool showsCaret: false

    readonly property bool isUser: message.role === "user"
    readonly property bool showsScreenshotCaption: isUser && message.hasScreenshot === true

    // The caret's opacity for a moment given in milliseconds since the Unix epoch: full and faint
    // by turns in 0.45 s slots counted from 1 January 2001, 00:00 UTC.
    function caretOpacityAt(msSinceEpoch) {
        const n = Math.floor((msSinceEpoch - 978307200000) / 450)
        return n % 2 === 0 ? 1.0 : 0.15
    }

    property real caretOpacity: 1.0
    readonly property real lineSpacing: 3

    // Adds a piece to the end of the shown text, as a reply grows; only the end of the text is
    // laid out again. A later `message` whose text extends or shortens this one goes the same way.
    function appendText(piece) {
        styler.append(piece)
    }

    implicitWidth: stack.implicitWidth + 48
    implicitHeight: stack.height
    // What the screenshot caption adds below the bubble where it shows, the same for every bubble.
    readonly property real captionExtent: Math.max(captionSymbol.implicitHeight, captionLabel.implicitHeight) + stack.spacing

    // Ticks from the moment the bubble is made; each tick shows the opacity of its own moment.
    Timer {
        id: caretTimer
        interval: 450
        repeat: true
        running: root.showsCaret
        triggeredOnStart: true
        onTriggered: root.caretOpacity = root.caretOpacityAt(Date.now())
    }

    Column {
        id: stack
        objectName: "stack"
        x: root.isUser ? root.width - width : 0
        width: Math.max(bubble.width, caption.visible ? caption.implicitWidth : 0)
        spacing: 4

        Item {
            id: bubble
            objectName: "bubble"
            anchors.right: root.isUser ? parent.right : undefined
            width: body.width + 24
            // The text's layout adds the line spacing below its last line too; the bubble ends
            // at the last line.
            height: body.height - root.lineSpacing + 18

            UnevenRoundedRectangle {
                objectName: "bubbleShape"
                // Half the line width outside the bubble, so that the stroke is centred on its edge.
                anchors.fill: parent
                anchors.margins: -strokeWidth / 2
                topLeadingRadius: 16
                topTrailingRadius: 16
                bottomTrailingRadius: root.isUser ? 5 : 16
                bottomLeadingRadius: root.isUser ? 16 : 5
                fillTopColor: root.isUser ? Qt.alpha(DS.Colors.accent, 0.26) : DS.Colors.surface2
                fillBottomColor: root.isUser ? Qt.alpha(DS.Colors.accent, 0.13) : DS.Colors.surface2
                strokeColor: root.isUser ? Qt.alpha(DS.Colors.accent, 0.42) : DS.Colors.borderSubtle
                strokeWidth: 1
            }

            TextEdit {
                id: body
                objectName: "text"
                x: 12
                y: 9
                // The text's natural width, but never so wide that the bubble comes nearer than
                // 48 to the far edge.
                // (The text's own implicitWidth would lay the whole text out again on every change.)
                width: Math.min(styler.naturalWidth, Math.max(0, root.width - 48 - 24))
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                horizontalAlignment: TextEdit.AlignLeft
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                persistentSelection: false
                font.pixelSize: 13
                color: DS.Colors.textPrimary

                // The message's text, as the message has it: the document also holds the caret
                // and the breaks between the blocks of a long paragraph.
                property string text: styler.text
                Accessible.name: styler.text

                // Copies the text as it is, without the caret or the breaks that a long
                // paragraph's document holds.
                Keys.onPressed: event => {
                    if (event.matches(StandardKey.Copy) && selectionEnd > selectionStart) {
                        styler.copySelection(selectionStart, selectionEnd)
                        event.accepted = true
                    }
                }

                // Writes the text and the caret into the document.
                DS.MessageTextStyler {
                    id: styler
                    textDocument: body.textDocument
                    lineSpacing: root.lineSpacing
                    text: root.message.text
                    showsCaret: root.showsCaret
                    caretColor: Qt.alpha(DS.Colors.accentText, root.caretOpacity)
                }
            }
        }

        Row {
            id: caption
            objectName: "screenshotCaption"
            anchors.right: parent.right
            visible: root.showsScreenshotCaption
            spacing: 3

            DS.Symbol {
                id: captionSymbol
                anchors.verticalCenter: parent.verticalCenter
                name: "camera.viewfinder"
                size: 9
                weight: Font.Medium
                color: DS.Colors.textTertiary
            }
            Text {
                id: captionLabel
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("screen attached")
                textFormat: Text.PlainText
                font.pixelSize: 10
                color: DS.Colors.textTertiary
            }
        }
    }
}
