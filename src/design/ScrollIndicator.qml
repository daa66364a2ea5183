import QtQuick
import QtQuick.Templates as T
import QuorlFennet.Design

// Where a scrolling view stands in its content: a thin bar along the view's edge, as long as the
// share of the content in sight but never shorter than `minimumLength`. It appears while the view
// moves and fades out a moment after it stops; content that fits the view shows none. Attached to
// the view:
//     DS.ScrollIndicator.vertical: DS.ScrollIndicator {}
T.ScrollIndicator {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2

    // However long the content, the bar stays long enough to be seen at a glance.
    property real minimumLength: 20
    readonly property real trackLength: vertical ? availableHeight : availableWidth
    minimumSize: trackLength > 0 ? Math.min(1, minimumLength / trackLength) : 0

    // Placed and sized along the view by the indicator itself, from its position and size.
    contentItem: Rectangle {
        implicitWidth: 2
        implicitHeight: 2
        color: Colors.textTertiary
        visible: control.size < 1.0
        opacity: 0
    }

    states: State {
        name: "shown"
        when: control.active
        PropertyChanges { target: control.contentItem; opacity: 0.55 }
    }
    // In at once; out after a short rest, so that a pause in the scrolling keeps it.
    transitions: Transition {
        from: "shown"
        SequentialAnimation {
            PauseAnimation { duration: 450 }
            NumberAnimation { target: control.contentItem; property: "opacity"; duration: 200 }
        }
    }
}
