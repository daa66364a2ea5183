import QtQuick
import QuorlFennet.Design as DS

// The listening glyph: a row of bars whose heights follow the input level, weighted by a profile
// that peaks in the middle, with a ripple that keeps moving at a constant level. Its clock and its
// drawing rest while it cannot be seen (at opacity 0, or in a hidden window); the ripple's phase is
// read from the clock again when it comes into view.
Item {
    id: waveform

    readonly property bool isOnScreen: visible && opacity > 0 && Window.window !== null && Window.window.visible

    property real audioPowerLevel: 0
    property int barCount: 5
    property var listeningBarProfile: [0.4, 0.7, 1.0, 0.7, 0.4]

    // Up to 10 points on top of the 3-point floor; a level of about 0.36 or more gives all of it.
    // A level jump moves it linearly over 80 ms.
    property real levelTerm: {
        const level = audioPowerLevel - 0.008;
        const normalized = level <= 0 ? 0 : Math.min(1, 2.85 * level);
        return 10 * Math.pow(normalized, 0.76);
    }
    Behavior on levelTerm { NumberAnimation { duration: 80; easing.type: Easing.Linear } }

    // Seconds since 1 January 2001 00:00:00 UTC, the ripple's clock.
    property real timelineSeconds: Date.now() / 1000 - 978307200

    readonly property var barHeights: {
        const heights = [];
        for (let i = 0; i < barCount; ++i)
            heights.push(3 + levelTerm * listeningBarProfile[i] + 0.75 * (Math.sin(0.35 * i + 3.6 * timelineSeconds) + 1));
        return heights;
    }

    width: barCount * 2 + (barCount - 1) * 2
    height: 15

    // At most 36 frames a second.
    Timer {
        objectName: "timeline"
        interval: 28
        repeat: true
        running: waveform.isOnScreen
        triggeredOnStart: true
        onTriggered: waveform.timelineSeconds = Date.now() / 1000 - 978307200
    }

    onBarHeightsChanged: if (isOnScreen) bars.requestPaint()
    onIsOnScreenChanged: if (isOnScreen) bars.requestPaint()

    Canvas {
        id: bars
        // Room for the glow around the row.
        anchors.fill: parent
        anchors.margins: -12

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const c = DS.Colors.overlayCursorBlue;
            ctx.fillStyle = c;
            ctx.shadowColor = Qt.rgba(c.r, c.g, c.b, 0.6);
            ctx.shadowBlur = 12;
            ctx.shadowOffsetX = 0;
            ctx.shadowOffsetY = 0;
            const heights = waveform.barHeights;
            const left = (width - waveform.width) / 2;
            for (let i = 0; i < heights.length; ++i) {
                const h = heights[i];
                ctx.beginPath();
                ctx.roundedRect(left + i * 4, height / 2 - h / 2, 2, h, 1, 1);
                ctx.fill();
            }
        }
    }
}
