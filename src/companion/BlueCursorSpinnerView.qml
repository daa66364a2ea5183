import QtQuick
import QuorlFennet.Design as DS

// The processing glyph: an arc of 0.7 of a circle that fades in along its length and turns once
// every 0.8 s. It is still while it cannot be seen (at opacity 0, or in a hidden window) and turns
// again from where it stopped as soon as it can: where the arc stood when it comes into view
// cannot be told from a spinner that never stopped.
Item {
    id: spinner

    property bool isSpinning: false
    // False where the window's shape shows the turn instead: the arc then stays still.
    property bool turnsItself: true
    readonly property bool isOnScreen: visible && opacity > 0 && Window.window !== null && Window.window.visible

    width: 14
    height: 14

    Component.onCompleted: isSpinning = true

    RotationAnimator on rotation {
        objectName: "spin"
        from: 0
        to: 360
        duration: 800
        loops: Animation.Infinite
        easing.type: Easing.Linear
        running: spinner.isSpinning && spinner.isOnScreen && spinner.turnsItself
    }

    Canvas {
        // Room for the glow around the arc.
        anchors.fill: parent
        anchors.margins: -12

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const c = DS.Colors.overlayCursorBlue;
            const cx = width / 2;
            const cy = height / 2;
            // Qt's conical gradient runs counter-clockwise; the arc is traced clockwise from the
            // 3 o'clock direction, so its colour stops are reversed.
            const gradient = ctx.createConicalGradient(cx, cy, 0);
            gradient.addColorStop(0, Qt.rgba(c.r, c.g, c.b, 1));
            gradient.addColorStop(1, Qt.rgba(c.r, c.g, c.b, 0));
            ctx.strokeStyle = gradient;
            ctx.lineWidth = 2.5;
            ctx.lineCap = "round";
            ctx.lineJoin = "miter";
            ctx.miterLimit = 10;
            ctx.shadowColor = Qt.rgba(c.r, c.g, c.b, 0.6);
            ctx.shadowBlur = 12;
            ctx.beginPath();
            ctx.arc(cx, cy, spinner.width / 2, 0.15 * 2 * Math.PI, 0.85 * 2 * Math.PI, false);
            ctx.stroke();
        }
    }
}
