import QtQuick
import QuorlFennet.Design

// A symbol image: the glyph that the symbol table gives `name`, drawn at `size` points in
// `color` and centred in a size × size box. An unknown name draws nothing.
Item {
    id: root

    property string name
    property real size: 13
    property int weight: Font.Normal
    property color color: Colors.textPrimary

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        text: Symbols.glyph(root.name)
        textFormat: Text.PlainText
        font.family: Symbols.fontFamily(root.name)
        font.pixelSize: Math.max(1, Math.round(root.size))
        font.weight: root.weight
        color: root.color
    }
}
