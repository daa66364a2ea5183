import QtQuick
import QuorlFennet.Chat
import QuorlFennet.Design as DS

// The chat card's transcript: a bubble per message, then the thinking bubble while a reply is
// asked for and has no text yet, then an invisible last row. It keeps itself scrolled to that
// row's bottom whenever the transcript changes.
ListView {
    id: transcript
    objectName: "transcript"

    // The messages, oldest first: a list model with the roles id, role ("user" or "assistant"),
    // text and hasScreenshot, and with `count` and `get(row)` as a ChatTranscriptModel or a
    // ListModel has them.
    property var messages: null
    property bool isStreaming: false
    property bool showsThinkingBubble: false
    // The objectName of the invisible last row.
    property string bottomAnchorID: ""

    readonly property int messageCount: messages ? messages.count : 0

    spacing: 10
    model: messages
    boundsBehavior: Flickable.StopAtBounds
    // Rows are made as they come near the view and let go once they are this far out of it.
    cacheBuffer: 600
    // A current row would be kept made wherever it is.
    currentIndex: -1

    // The list itself guesses the rows it has not made as tall as the average of those it has,
    // so its own content height is no measure of the content: the indicator is told where the view
    // stands among all rows as they are, made or not.
    readonly property real headerHeight: 14
    readonly property real fullContentHeight: headerHeight + rowHeights.rowsHeight + (footerItem ? footerItem.height : 0)
    readonly property real fullContentY: shownOffset(contentY, rowHeights.rowsHeight)
    // What a question sent with a screenshot adds below its bubble, as a bubble tells it.
    property real captionExtra: 0

    TranscriptRowHeights {
        id: rowHeights
        model: transcript.messages
        // As QuorlFennetChatBubble lays out its text in a row 32 narrower than the list.
        width: transcript.width - 32
        font.pixelSize: 13
        lineSpacing: 3
        textInset: 48 + 24
        bubbleExtra: 18 - 3
        captionExtra: transcript.captionExtra
        spacing: transcript.spacing
    }
    // How far the view's top at `y` is from the top of the content, counted from a made row in
    // view; `rowsHeight` is only there so that a binding follows the rows' heights.
    function shownOffset(y: real, rowsHeight: real): real {
        if (messageCount === 0)
            return y - originY
        for (const probe of [0, spacing + 1, height / 2, height - 1]) {
            const row = indexAt(width / 2, y + probe)
            const item = row >= 0 ? itemAtIndex(row) : null
            if (item)
                return headerHeight + rowHeights.rowTop(row) + (y - item.y)
        }
        const end = footerItem ? footerItem.y + footerItem.height : y + height
        return fullContentHeight - (end - y)
    }

    DS.ScrollIndicator {
        parent: transcript
        x: transcript.width - width
        height: transcript.height
        orientation: Qt.Vertical
        active: transcript.movingVertically
        size: transcript.fullContentHeight > 0 ? Math.min(1, transcript.height / transcript.fullContentHeight) : 1
        position: transcript.fullContentHeight > 0 ? transcript.fullContentY / transcript.fullContentHeight : 0
    }

    // The header, the rows and the footer find the list through ListView.view: Qt 6.4's list
    // cannot make a header or footer bound to this file's ids.
    header: Item {
        width: ListView.view ? ListView.view.width : 0
        height: 14 // headerHeight
    }

    delegate: QuorlFennetChatBubble {
        id: bubble
        required property var model
        required property int index
        readonly property QuorlFennetTranscript view: bubble.ListView.view as QuorlFennetTranscript
        readonly property bool isLast: view !== null && index === view.messageCount - 1

        x: 16
        width: view ? view.width - 32 : 0
        message: ({ role: model.role, text: model.text, hasScreenshot: model.hasScreenshot })
        showsCaret: isLast && view.isStreaming && model.role === "assistant"
        // A long text comes on screen over several frames, and the bubble grows only once each
        // part is laid out: the view follows the last one down as it grows.
        onHeightChanged: {
            if (!view)
                return
            view.rowMade(index, height)
            if (isLast)
                view.followDown()
        }
        Component.onCompleted: {
            if (view) {
                view.captionExtra = captionExtent
                view.rowMade(index, height)
            }
        }
        Component.onDestruction: {
            if (view)
                view.rowReleased(index)
        }
    }

    footer: Column {
        id: footer
        readonly property QuorlFennetTranscript view: footer.ListView.view as QuorlFennetTranscript

        width: view ? view.width : 0
        topPadding: view && view.messageCount > 0 ? 10 : 0
        bottomPadding: 14
        spacing: 10

        // Made only while shown, so that its caret runs only then.
        Loader {
            objectName: "thinkingBubble"
            x: 16
            width: parent.width - 32
            active: footer.view !== null && footer.view.showsThinkingBubble
            visible: active
            sourceComponent: QuorlFennetThinkingBubble {}
        }
        Item {
            objectName: footer.view ? footer.view.bottomAnchorID : ""
            width: parent.width
            height: 1
        }
    }

    function rowMade(row: int, rowHeight: real) {
        rowHeights.rowMade(row, rowHeight)
    }
    function rowReleased(row: int) {
        rowHeights.rowReleased(row)
    }

    // Once the transcript has appeared, scrolls back down on the event loop's next turn, eased.
    function scrollDownSoon() {
        if (hasAppeared)
            scrollDownLater.schedule()
    }
    // The same for a reply that grows, unless an eased scroll under way already follows it.
    function followDown() {
        if (!scrollAnimation.running)
            scrollDownSoon()
    }
    DS.DeferredCall {
        id: scrollDownLater
        onTriggered: transcript.scrollToBottom(true)
    }

    // Scrolls so that the anchor row's bottom meets the bottom of the visible area, eased out
    // over 0.18 s or at once. An eased scroll that is under way already aims at the bottom
    // wherever it moves to, so a change meanwhile leaves it running: started again for each
    // piece of a reply that streams faster than frames are drawn, it would never get past its
    // first step.
    function scrollToBottom(animated) {
        if (animated && scrollAnimation.running)
            return
        scrollAnimation.stop()
        const from = contentY
        // Makes the last rows for real, so that the anchor's place is known.
        positionViewAtEnd()
        const target = bottomTarget()
        if (!animated || Math.abs(target - from) <= 0.5) {
            contentY = target
            return
        }
        contentY = from
        scrollFrom = from
        scrollProgress = 0
        scrollAnimation.start()
    }

    function bottomTarget() {
        const anchorRow = footerItem as Column
        if (!anchorRow)
            return contentY
        const anchorBottom = anchorRow.y + anchorRow.height - anchorRow.bottomPadding
        return Math.max(originY, anchorBottom - height)
    }

    // Rows between here and the end are only estimated until they are made, so the eased scroll
    // aims at where the anchor is at each step, and settles exactly at the end.
    property real scrollFrom: 0
    property real scrollProgress: 0
    onScrollProgressChanged: {
        if (scrollAnimation.running)
            contentY = scrollFrom + (bottomTarget() - scrollFrom) * scrollProgress
    }
    NumberAnimation {
        id: scrollAnimation
        target: transcript
        property: "scrollProgress"
        from: 0
        to: 1
        duration: 180
        easing: DS.Motion.easeOut
        onFinished: settleLater.schedule()
    }
    DS.DeferredCall {
        id: settleLater
        onTriggered: transcript.settleAtBottom()
    }
    function settleAtBottom() {
        if (scrollAnimation.running)
            return
        const target = bottomTarget()
        if (Math.abs(target - contentY) > 0.5) {
            positionViewAtEnd()
            contentY = bottomTarget()
        }
    }

    // Jumps to the end once, as soon as the transcript is laid out with a size on screen.
    property bool hasAppeared: false
    function appear() {
        if (hasAppeared || width <= 0 || height <= 0 || !footerItem)
            return
        hasAppeared = true
        scrollToBottom(false)
    }
    DS.DeferredCall {
        id: appearLater
        onTriggered: transcript.appear()
    }
    Component.onCompleted: appearLater.schedule()
    onWidthChanged: appearLater.schedule()
    onHeightChanged: appearLater.schedule()
    onFooterItemChanged: appearLater.schedule()

    // Later changes scroll back down, whatever the reader's own scroll position.
    onIsStreamingChanged: scrollDownSoon()
    Connections {
        target: transcript.messages
        ignoreUnknownSignals: true
        // A growing reply hands each new piece to its bubble, if the bubble is made; one made
        // later reads the whole text.
        function onTextAppended(row, text) {
            const bubble = transcript.itemAtIndex(row) as QuorlFennetChatBubble
            if (bubble)
                bubble.appendText(text)
            transcript.followDown()
        }
        function onRowsInserted() { transcript.scrollDownSoon() }
        function onDataChanged() { transcript.scrollDownSoon() }
        function onModelReset() { transcript.scrollDownSoon() }
    }
}
