import QtQuick
import QuorlFennet.Routines

// A number in monospaced digits: every digit in a cell as wide as the widest one. The digits read
// their cell and colour from the row, their parent.
Row {
    id: digits
    property string text
    property real cellWidth
    property color color

    Repeater {
        model: digits.text.split("")
        Text {
            id: digit
            required property string modelData
            width: digit.parent ? (digit.parent as RoutinesBadgeDigits).cellWidth : 0
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: digit.parent ? (digit.parent as RoutinesBadgeDigits).color : "transparent"
        }
    }
}
