import QtQuick
import QtQuick.Templates as T
import QuorlFennet.Design

// A short help text in a small box, centred above the item it is declared in (below it where
// the window has no room above, and kept 6 points inside the window). It shows `delay`
// milliseconds after `visible` turns true, at once for 0 or less, and goes as soon as `visible`
// turns false; a press outside the item or Escape closes it too. Declared in the item it helps:
//     DS.ToolTip { text: qsTr("Quit"); visible: button.hovered; delay: 500 }
T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 3

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    margins: 6
    padding: 6
    font.pixelSize: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: control.font
        color: Colors.textPrimary
    }

    // Pale paper with a hairline edge, the look of the desktop's own tool tips.
    background: Rectangle {
        color: "#FFFFDC"
        border.width: 1
        border.color: Colors.textPrimary
    }
}
