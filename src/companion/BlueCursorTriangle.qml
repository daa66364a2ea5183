import QtQuick
import QuorlFennet.Design as DS

// The idle glyph: an equilateral triangle with its centroid at the centre, apex up, turned 35
// degrees counter-clockwise so that it points to the upper left like a pointer, with a glow.
Item {
    id: glyph

    readonly property real triangleRotationDegrees: -35

    width: 16
    height: 16
    rotation: triangleRotationDegrees

    Canvas {
        // Room for the glow around the shape.
        anchors.fill: parent
        anchors.margins: -16

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const s = Math.min(glyph.width, glyph.height);
            const h = s * Math.sqrt(3) / 2;
            const cx = width / 2;
            const cy = height / 2;
            ctx.fillStyle = DS.Colors.overlayCursorBlue;
            ctx.shadowColor = DS.Colors.overlayCursorBlue;
            ctx.shadowBlur = 16;
            ctx.shadowOffsetX = 0;
            ctx.shadowOffsetY = 0;
            ctx.beginPath();
            ctx.moveTo(cx, cy - 2 * h / 3);
            ctx.lineTo(cx - s / 2, cy + h / 3);
            ctx.lineTo(cx + s / 2, cy + h / 3);
            ctx.closePath();
            ctx.fill();
        }
    }
}
