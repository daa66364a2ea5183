import QtQuick
import QuorlFennet.Companion
import QuorlFennet.Design as DS

// One display's cursor view: the companion cursor just below and to the right of the pointer
// while the pointer is on this display. A tilted triangle while idle, a level meter while
// listening, a spinning arc while processing; the glyphs cross-fade when the voice state changes
// and trail the pointer on a spring.
Item {
    id: root

    // Where the cursor goes and whether the pointer is on this display.
    required property BlueCursorViewState cursorView
    // The voice state and the input level.
    required property CursorOverlayState overlayState

    // CompanionVoiceState: idle 0, listening 1, processing 2.
    readonly property int voiceState: overlayState.voiceState
    readonly property real shownOpacity: cursorView.isCursorOnThisScreen ? cursorView.cursorOpacity : 0

    // Where nothing blends the window with the desktop, the window is cut to its glyph's shape and
    // every pixel left is the glyphs' one colour at full strength, so that no edge, fade or glow
    // shows darkened there.
    Rectangle {
        anchors.fill: parent
        color: root.cursorView.blendsWithDesktop ? "black" : DS.Colors.overlayCursorBlue
        opacity: root.cursorView.blendsWithDesktop ? 0.001 : 1
    }

    // What is drawn where, for the window's shape where nothing blends it with the desktop.
    Binding { target: root.cursorView; property: "shownGlyph"; value: root.shownOpacity > 0 ? root.voiceState : -1 }
    Binding { target: root.cursorView; property: "glyphCentre"; value: Qt.point(cursor.x, cursor.y) }
    Binding { target: root.cursorView; property: "barHeights"; value: waveform.barHeights }

    // The glyphs' common centre. A spring of response 0.2 s and damping fraction 0.6, as Qt's
    // spring integrates it (a velocity step every 16 ms): spring = w^2 * dt, damping = 2 * 0.6 * w * dt
    // with w = 2 pi / 0.2.
    Item {
        id: cursor
        objectName: "cursor"

        readonly property real omega: 2 * Math.PI / 0.2
        readonly property real step: 0.016

        x: root.cursorView.cursorPosition.x
        y: root.cursorView.cursorPosition.y

        Behavior on x {
            SpringAnimation { spring: cursor.omega * cursor.omega * cursor.step; damping: 2 * 0.6 * cursor.omega * cursor.step }
        }
        Behavior on y {
            SpringAnimation { spring: cursor.omega * cursor.omega * cursor.step; damping: 2 * 0.6 * cursor.omega * cursor.step }
        }

        BlueCursorTriangle {
            id: triangle
            objectName: "triangle"
            x: -width / 2
            y: -height / 2
            property real stateOpacity: root.voiceState === 0 ? 1 : 0
            Behavior on stateOpacity { NumberAnimation { duration: 250; easing: DS.Motion.easeIn } }
            opacity: root.shownOpacity * stateOpacity
        }

        BlueCursorWaveformView {
            id: waveform
            objectName: "waveform"
            x: -width / 2
            y: -height / 2
            audioPowerLevel: root.overlayState.currentAudioPowerLevel
            property real stateOpacity: root.voiceState === 1 ? 1 : 0
            Behavior on stateOpacity { NumberAnimation { duration: 150; easing: DS.Motion.easeIn } }
            opacity: root.shownOpacity * stateOpacity
        }

        BlueCursorSpinnerView {
            objectName: "spinner"
            turnsItself: root.cursorView.blendsWithDesktop
            x: -width / 2
            y: -height / 2
            property real stateOpacity: root.voiceState === 2 ? 1 : 0
            Behavior on stateOpacity { NumberAnimation { duration: 150; easing: DS.Motion.easeIn } }
            opacity: root.shownOpacity * stateOpacity
        }
    }
}
