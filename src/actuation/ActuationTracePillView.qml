import QtQuick
import QuorlFennet.Design as DS

// The pill itself: icon or symbol and "Opening <name>…" on a capsule with an accent outline, an
// accent glow and a soft drop shadow. The outer margin leaves room for the shadows.
Item {
    id: root

    property string appName
    property string iconSource
    property bool drawsShadows: true

    readonly property real outerMargin: 28
    // Computed from the parts rather than taken from a positioner, so that the size is known as
    // soon as the name is set, before the next frame lays the view out.
    readonly property real contentWidth: iconBox.width + 12 + caption.implicitWidth
    readonly property real contentHeight: Math.max(iconBox.height, caption.implicitHeight)
    readonly property real capsuleWidth: contentWidth + 2 * 24
    readonly property real capsuleHeight: contentHeight + 2 * 12

    implicitWidth: capsuleWidth + 2 * outerMargin
    implicitHeight: capsuleHeight + 2 * outerMargin

    // Both shadows of the capsule, without the capsule itself: the shape is drawn outside the
    // canvas and only its offset shadow lands inside.
    Canvas {
        id: shadows
        anchors.fill: parent
        visible: root.drawsShadows

        readonly property color glow: Qt.rgba(DS.Colors.accent.r, DS.Colors.accent.g, DS.Colors.accent.b, 0.35)
        readonly property color drop: Qt.rgba(0, 0, 0, 0.45)

        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        function capsulePath(ctx, x, y, w, h) {
            const r = h / 2
            ctx.beginPath()
            ctx.moveTo(x + r, y)
            ctx.lineTo(x + w - r, y)
            ctx.arc(x + w - r, y + r, r, -Math.PI / 2, Math.PI / 2, false)
            ctx.lineTo(x + r, y + h)
            ctx.arc(x + r, y + r, r, Math.PI / 2, 3 * Math.PI / 2, false)
            ctx.closePath()
        }

        function shadow(ctx, color, blur, dy) {
            const away = width + 2 * root.outerMargin
            ctx.shadowColor = color
            ctx.shadowBlur = blur
            ctx.shadowOffsetX = away
            ctx.shadowOffsetY = dy
            ctx.fillStyle = "black"
            capsulePath(ctx, root.outerMargin - away, root.outerMargin, root.capsuleWidth, root.capsuleHeight)
            ctx.fill()
        }

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            shadow(ctx, drop, 16, 6)
            shadow(ctx, glow, 22, 0)
        }
    }

    Rectangle {
        id: capsule
        x: root.outerMargin
        y: root.outerMargin
        width: root.capsuleWidth
        height: root.capsuleHeight
        radius: height / 2
        color: Qt.rgba(DS.Colors.surface1.r, DS.Colors.surface1.g, DS.Colors.surface1.b, 0.97)
    }

    // The outline is centred on the capsule's edge, half inside and half outside.
    Rectangle {
        anchors.fill: capsule
        anchors.margins: -0.75
        radius: height / 2
        color: "transparent"
        border.width: 1.5
        border.color: Qt.rgba(DS.Colors.accent.r, DS.Colors.accent.g, DS.Colors.accent.b, 0.65)
    }

    // Icon and caption side by side, centred vertically, 12 apart.
    Item {
        x: root.outerMargin + 24
        y: root.outerMargin + 12
        width: root.contentWidth
        height: root.contentHeight

        Item {
            id: iconBox
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter

            Image {
                objectName: "appIcon"
                anchors.fill: parent
                visible: root.iconSource !== ""
                source: root.iconSource
                sourceSize.width: 88
                sourceSize.height: 88
                fillMode: Image.Stretch
                smooth: true
                mipmap: true
                cache: false
            }

            DS.Symbol {
                objectName: "fallbackSymbol"
                anchors.centerIn: parent
                visible: root.iconSource === ""
                name: "arrow.up.forward.app.fill"
                size: 30
                weight: Font.Medium
                color: DS.Colors.accentText
            }
        }

        Text {
            id: caption
            objectName: "caption"
            x: iconBox.width + 12
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Opening %1\u2026").arg(root.appName)
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: DS.Colors.textPrimary
        }
    }
}
