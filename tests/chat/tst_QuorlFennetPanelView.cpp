/*
 * Drives a QML chat card, through scenes that are built either from a generated QML string with a
 * ListModel or around a chat controller's transcript model, and checks what the card shows and how
 * it scrolls. It checks which content is shown (empty state, transcript or an override page), the
 * caret and thinking bubble, keeping the anchor row at the bottom, the scroll indicator, the
 * card's layout and painting, and the input bar. Helpers find items by objectName through
 * ChatQmlScene and turn geometry into distances and snapshots. Every scene is loaded inside a test
 * slot, after initTestCase has chosen the renderer.
 */
#include "ChatQmlScene.h"
#include "FakeWorkspace.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScreenCaptureFixtures.h"
#include "ScriptedHttpClient.h"

#include "chat/ChatTranscriptModel.h"
#include "chat/QuorlFennetChatController.h"

#include "design/DesignSystem.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>

// Registers the statically linked QML plugins, so the card's types resolve when a scene's QML
// string is compiled.
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)

namespace {

// Must equal the bottomAnchorID string in both scenes below: anchorGap looks the anchor row up by
// this name, so every bottom check depends on the three agreeing.
const QString anchorID = QStringLiteral("quorlfennet.transcript.bottom");

// The card over a magenta backdrop, fed from a ListModel; `prefill` messages are there before
// the card is made, as when the panel opens on an existing transcript. With `replyLength`, they
// are questions (every other one sent with a screenshot) and replies of about that many
// characters in paragraphs.
QByteArray sceneQml(int prefill = 0, int replyLength = 0)
{
    // The two numbers are spliced into the QML as literals, and the C++ side picks the branch by
    // writing true or false into the `if`. With prefill 4 and no replyLength, rows are user,
    // assistant, user, assistant with "Message i" texts. With replyLength 300, row 0 is "Question
    // 0?" with a screenshot (i % 4 === 0), row 1 is reply(1), and row 2 is a question without one.
    // reply(turn) adds paragraphs until the text reaches replyLength, each repeating the phrase 3
    // + (turn + p) % 6 times. `leading` rows are appended first, so prefilled rows come after
    // them. Each Instantiator makes its item only while its flag is true, so the card otherwise
    // gets null.
    return QByteArray(R"(
Rectangle {
    color: "magenta"
    property bool streaming: false
    property bool withOverride: false
    property bool withBanner: false
    property bool withStrip: false
    property bool withAccessory: false
    property var sent: []
    // Messages before the prefilled ones: { role, text, screenshot }.
    property var leading: []

    function add(role, text) {
        addSent(role, text, false)
    }
    function addSent(role, text, screenshot) {
        messages.append({ id: "m" + messages.count, role: role, text: text, hasScreenshot: screenshot })
    }
    function reply(turn) {
        let text = ""
        for (let p = 0; text.length < )" + QByteArray::number(replyLength) + R"(; ++p)
            text += (p > 0 ? "\n\n" : "") + "Paragraph " + p + " of reply " + turn + ","
                    + " with words that wrap over several lines of the bubble".repeat(3 + (turn + p) % 6) + "."
        return text
    }
    function grow(text) {
        messages.setProperty(messages.count - 1, "text", messages.get(messages.count - 1).text + text)
    }

    ListModel {
        id: messages
        Component.onCompleted: {
            for (const message of leading)
                addSent(message.role, message.text, message.screenshot)
            for (let i = 0; i < )") + QByteArray::number(prefill) + R"(; ++i) {
                if ()" + (replyLength > 0 ? "true" : "false") + R"()
                    addSent(i % 2 ? "assistant" : "user", i % 2 ? reply(i) : "Question " + i + "?", i % 4 === 0)
                else
                    add(i % 2 ? "assistant" : "user", "Message " + i + " with a few words to wrap over more than one line of the bubble")
            }
        }
    }

    QuorlFennetPanelView {
        id: view
        objectName: "view"
        x: 10
        y: 10
        messages: messages
        isStreaming: parent.streaming
        bottomAnchorID: "quorlfennet.transcript.bottom"
        overrideContent: page.object
        banner: bannerPage.object
        belowTranscript: strip.object
        headerAccessory: accessory.object
        onSubmit: text => parent.sent = parent.sent.concat([text])
    }

    Instantiator { id: page; active: withOverride; Rectangle { objectName: "overridePage"; color: "red" } }
    Instantiator { id: bannerPage; active: withBanner; Rectangle { objectName: "bannerPage"; implicitHeight: 30; color: "green" } }
    Instantiator { id: strip; active: withStrip; Rectangle { objectName: "strip"; implicitHeight: 40; color: "blue" } }
    Instantiator { id: accessory; active: withAccessory; Rectangle { objectName: "accessory"; implicitWidth: 24; implicitHeight: 24; color: "cyan" } }
}
)";
}

// The item's own rectangle in scene coordinates, so that items under different parents can be
// compared directly.
QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(item->boundingRect());
}

// The transcript's bubbles that are alive, by row.
// The text that a bubble's text field holds, caret included.
QString shownText(QQuickItem* bubble)
{
    // Reads the document behind the bubble's "text" field, not the model text, so it shows only
    // what has reached the field so far.
    auto* body = bubble->findChild<QQuickItem*>("text");
    return body->property("textDocument").value<QQuickTextDocument*>()->textDocument()->toPlainText();
}

// Bubbles are told apart from other children of the content item by having both a showsCaret and
// an index property. Keying by index makes iteration run in row order, and rows that have no
// delegate at the moment are simply absent.
QMap<int, QQuickItem*> bubbles(QQuickItem* transcript)
{
    QMap<int, QQuickItem*> rows;
    auto* content = transcript->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* child : content->childItems())
        if (child->property("showsCaret").isValid() && child->property("index").isValid())
            rows.insert(child->property("index").toInt(), child);
    return rows;
}

// Distance from the anchor row's bottom to the bottom of the transcript's visible area.
qreal anchorGap(const ChatQmlScene& scene)
{
    auto* transcript = scene.find("transcript");
    auto* anchor = scene.find(anchorID);
    // Maps the anchor's bottom edge into transcript coordinates. A positive gap is empty space
    // under the anchor, and a negative one means the anchor lies below the view: with a 500 high
    // view and the anchor's bottom at 1700, the gap is -1200.
    return transcript->height() - anchor->mapToItem(transcript, QPointF(0, anchor->height())).y();
}

bool isAtBottom(const ChatQmlScene& scene)
{
    // Half a pixel allows for fractional positions after an eased scroll.
    return std::abs(anchorGap(scene)) < 0.5;
}

bool showsThinkingBubble(const ChatQmlScene& scene)
{
    auto* slot = scene.find("thinkingBubble");
    // All three must hold: the slot exists, is visible and has a non-null item. A hidden slot or
    // one with no item counts as no bubble.
    return slot && slot->isVisible() && slot->property("item").value<QQuickItem*>();
}

bool isScrollable(const ChatQmlScene& scene)
{
    auto* transcript = scene.find("transcript");
    // The 50 pixel margin keeps content that barely overflows from counting, so tests that first
    // assert this have real scrolling to do.
    return transcript->property("contentHeight").toReal() > transcript->height() + 50;
}

}

// Each slot builds its own ChatQmlScene, so no state passes between tests except the renderer
// choice made once in initTestCase.
class tst_QuorlFennetPanelView : public QObject {
    Q_OBJECT

private slots:
    // Runs before any scene is loaded, so every grab and pixel check below reads an image from the
    // same software backend.
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }

    void contentCaretAndThinkingBubble_data();
    void contentCaretAndThinkingBubble();
    void thinkingBubbleGivesWayToTheFirstReplyText();

    void opensOnALongTranscriptAtItsEnd_data();
    void opensOnALongTranscriptAtItsEnd();
    void changesScrollBackToTheBottomEased_data();
    void changesScrollBackToTheBottomEased();
    void followsAReplyThatGrowsFasterThanFramesAreDrawn();
    void aLongReplyIsDrawnWhereverItIsScrolledTo();
    void scrollIndicatorTellsWhereTheViewIsInAllTheContent_data();
    void scrollIndicatorTellsWhereTheViewIsInAllTheContent();
    void rowsNotMadeCountAsTallAsTheyAreMade();
    void followsAHugePieceDownAsItComesOnScreen();
    void overrideContentHidesTheTranscriptUntilItComesBack();

    void cardLayout_data();
    void cardLayout();
    void inputBarSubmitsAndKeepsItsDraftAcrossContent();
    void showsTheChatControllersTranscript();
};

void tst_QuorlFennetPanelView::contentCaretAndThinkingBubble_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("withOverride");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("thinking");
    // caretRow -1 means that no row may show the caret; content names the one item among
    // emptyState, transcript and overridePage that must exist.
    QTest::addColumn<int>("caretRow");

    const QStringList none;
    // Together the rows state the rules: the thinking bubble shows only while streaming with no
    // assistant row last, the caret only on a trailing assistant row while streaming, and the
    // override page replaces both the transcript and the empty state.
    QTest::newRow("idle, empty: the empty state") << none << false << false << "emptyState" << false << -1;
    QTest::newRow("streaming, empty: only the thinking bubble") << none << true << false << "transcript" << true << -1;
    QTest::newRow("streaming, user last: thinking bubble, no caret")
        << QStringList{"user"} << true << false << "transcript" << true << -1;
    QTest::newRow("streaming, assistant last: its caret, no thinking")
        << QStringList{"user", "assistant"} << true << false << "transcript" << false << 1;
    QTest::newRow("streaming, user after an assistant")
        << QStringList{"user", "assistant", "user"} << true << false << "transcript" << true << -1;
    QTest::newRow("idle, assistant last: still") << QStringList{"user", "assistant"} << false << false << "transcript"
                                                 << false << -1;
    QTest::newRow("idle, user last: still") << QStringList{"user"} << false << false << "transcript" << false << -1;
    QTest::newRow("override wins over a streaming transcript")
        << QStringList{"user"} << true << true << "overridePage" << false << -1;
    QTest::newRow("override wins over the empty state") << none << false << true << "overridePage" << false << -1;
}

void tst_QuorlFennetPanelView::contentCaretAndThinkingBubble()
{
    QFETCH(QStringList, roles);
    QFETCH(bool, streaming);
    QFETCH(bool, withOverride);
    QFETCH(QString, content);
    QFETCH(bool, thinking);
    QFETCH(int, caretRow);

    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(), {420, 580}));
    // The QML functions take var parameters, so roles and texts go through invokeMethod as
    // QVariant.
    for (const QString& role : roles)
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, role), Q_ARG(QVariant, "Text of " + role));
    scene.root->setProperty("streaming", streaming);
    scene.root->setProperty("withOverride", withOverride);

    // QTRY because the content is swapped over the following event-loop turns; each of the three
    // names must be present exactly when it is the expected one.
    for (const QString name : {"emptyState", "transcript", "overridePage"})
        QTRY_COMPARE(scene.find(name) != nullptr, name == content);

    if (content != "transcript")
        return;
    auto* transcript = scene.find("transcript");
    // Waits until every row has a delegate, so the caret loop below covers all of them.
    QTRY_COMPARE(bubbles(transcript).size(), roles.size());
    const auto rows = bubbles(transcript);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        QCOMPARE(it.value()->property("showsCaret").toBool(), it.key() == caretRow);

    // Rendering once settles the row geometry that the rectangle comparison below reads.
    scene.grab(); // lays the rows out
    QCOMPARE(showsThinkingBubble(scene), thinking);
    if (thinking && !rows.isEmpty())
        QCOMPARE(sceneRect(scene.find("thinkingBubble")).top(), sceneRect(rows.last()).bottom() + 10);
}

void tst_QuorlFennetPanelView::thinkingBubbleGivesWayToTheFirstReplyText()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(), {420, 580}));
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "Question"));
    scene.root->setProperty("streaming", true);
    QTRY_VERIFY(showsThinkingBubble(scene));

    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, "First"));
    // Checked without waiting: the thinking bubble must go in the same turn as the assistant row
    // arrives.
    QVERIFY(!showsThinkingBubble(scene));
    auto* transcript = scene.find("transcript");
    QTRY_COMPARE(bubbles(transcript).size(), 2);
    QVERIFY(bubbles(transcript).value(1)->property("showsCaret").toBool());

    // Growth edits the same bubble; the end of the reply stills it.
    QQuickItem* replyBubble = bubbles(transcript).value(1);
    QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, " words"));
    // The same item pointer shows that a text change edits the existing delegate instead of making
    // a new one.
    QCOMPARE(bubbles(transcript).value(1), replyBubble);
    QCOMPARE(replyBubble->property("message").toMap().value("text").toString(), QString("First words"));
    scene.root->setProperty("streaming", false);
    // Also checked at once: ending the stream removes the caret without waiting for a frame.
    QVERIFY(!replyBubble->property("showsCaret").toBool());
    QVERIFY(!showsThinkingBubble(scene));
}

void tst_QuorlFennetPanelView::opensOnALongTranscriptAtItsEnd_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("replyLength");
    QTest::newRow("40 short messages") << 40 << 0;
    // 200 rows are 100 question and reply turns, each reply about 3000 characters long.
    QTest::newRow("100 turns with replies of 3 KB") << 200 << 3000;
}

void tst_QuorlFennetPanelView::opensOnALongTranscriptAtItsEnd()
{
    QFETCH(int, count);
    QFETCH(int, replyLength);

    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(count, replyLength), {420, 580}));
    auto* transcript = scene.find("transcript");
    QVERIFY(transcript);
    // Content much taller than the view, so being at the bottom means the view was placed there
    // and not that everything fits.
    QVERIFY(isScrollable(scene));
    // At once, not by an eased scroll.
    QVERIFY2(isAtBottom(scene), qPrintable(QString::number(anchorGap(scene))));
    // The last row must already have a delegate.
    QVERIFY(bubbles(transcript).contains(count - 1));
}

void tst_QuorlFennetPanelView::changesScrollBackToTheBottomEased_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a message appended") << "append";
    QTest::newRow("the last message grows") << "grow";
    QTest::newRow("streaming starts") << "streaming";
}

void tst_QuorlFennetPanelView::changesScrollBackToTheBottomEased()
{
    QFETCH(QString, change);

    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(30), {420, 580}));
    auto* transcript = scene.find("transcript");
    QVERIFY(isAtBottom(scene));

    // The reader scrolls up; a change still brings the end back.
    transcript->setProperty("contentY", transcript->property("originY"));
    QTRY_VERIFY(!isAtBottom(scene));
    // The spy is made after the scroll up, so it counts only the moves caused by the change.
    QSignalSpy moves(transcript, SIGNAL(contentYChanged()));
    if (change == "append")
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "One more question"));
    else if (change == "grow")
        QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, QString(" and more").repeated(20)));
    else
        scene.root->setProperty("streaming", true);

    QTRY_VERIFY(isAtBottom(scene));
    // At least four contentY changes; a jump would give one or two.
    QVERIFY2(moves.size() >= 4, qPrintable(QString::number(moves.size()))); // eased over several frames
    // After 250 ms nothing may have pulled the view away from the bottom once the ease ended.
    QTest::qWait(250);
    QVERIFY(isAtBottom(scene)); // and it stays there
}

void tst_QuorlFennetPanelView::followsAReplyThatGrowsFasterThanFramesAreDrawn()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(30), {420, 580}));
    auto* transcript = scene.find("transcript");
    transcript->setProperty("contentY", transcript->property("originY"));
    QTRY_VERIFY(!isAtBottom(scene));
    const qreal farAway = anchorGap(scene);
    // Scrolled up, the anchor lies more than 1000 below the view's bottom edge.
    QVERIFY(farAway < -1000);

    // Several pieces between two frames, for as long as it takes: the view comes down while the
    // reply still grows, not only once it stops.
    QTimer pieces;
    // A 1 ms interval gives several grow calls between two drawn frames.
    pieces.setInterval(1);
    QObject::connect(&pieces, &QTimer::timeout, scene.root, [&] {
        QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, QString(" and more")));
    });
    pieces.start();
    // The gap must shrink to a quarter of its start while pieces keep coming: from -1200 it must
    // rise above -300.
    QTRY_VERIFY2(anchorGap(scene) > farAway / 4, qPrintable(QString::number(anchorGap(scene))));
    QVERIFY(pieces.isActive());
}

void tst_QuorlFennetPanelView::aLongReplyIsDrawnWhereverItIsScrolledTo()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(0), {420, 580}));
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "Tell me a lot"));
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, "Here it is."));
    // A reply that grows piece by piece far past the length above which only its lines in view
    // are drawn, in paragraphs short and long.
    for (int i = 0; i < 400; ++i)
        QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, QString(" Piece %1 of a long reply,").arg(i)
                                                                         + (i % 100 == 19 || i % 100 == 99 ? "\n\n" : "")));
    auto* transcript = scene.find("transcript");
    QTRY_VERIFY(isAtBottom(scene));

    // Dark text pixels on the bubble within the visible part of the transcript.
    auto ink = [&] {
        const QImage image = scene.grab();
        const QRect visible = sceneRect(transcript).toRect().adjusted(30, 10, -60, -10);
        int dark = 0;
        for (int y = visible.top(); y < visible.bottom(); ++y)
            for (int x = visible.left(); x < visible.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 100;
        return dark;
    };
    QTRY_VERIFY2(ink() > 1000, qPrintable(QString::number(ink())));
    // Its middle, its start and its end again, wherever the list has placed the bubble.
    QQuickItem* reply = bubbles(transcript).value(1);
    // More than five view heights, so most of the reply is always out of view.
    QVERIFY(reply && reply->height() > 5 * transcript->height());
    // Its height is that of all of its lines, wherever it is scrolled to and whatever is drawn.
    auto* body = reply->findChild<QQuickItem*>("text");
    QTextDocument* document = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    const qreal height = reply->height();
    QCOMPARE(body->height(), document->size().height());
    // The bubble is the document plus a fixed 15: a 4000 high document gives a 4015 high bubble.
    QCOMPARE(reply->height(), document->size().height() - 3 + 18);
    for (const qreal into : {0.5, 0.0, 1.0}) {
        // into 0 puts the bubble's top at the view's top and 1 its bottom at the view's bottom.
        // With the reply at y 100, 4015 high, in a 500 high view, 0.5 scrolls to 100 + 0.5 × 3515
        // = 1857.5.
        const qreal at = reply->y() + into * (reply->height() - transcript->height());
        transcript->setProperty("contentY", at);
        QTRY_VERIFY2(ink() > 1000, qPrintable(QString("%1 into the reply: %2").arg(into).arg(ink())));
        // Neither the bubble nor its text field may change height with scrolling.
        QCOMPARE(reply->height(), height);
        QCOMPARE(body->height(), document->size().height());
    }
}

namespace {

// Where the indicator's bar stands and how long it is at each wheel notch from the end of the
// transcript to its top, with the rows in view and where each stands on screen.
struct Notch {
    // Both are in the indicator's coordinates: the bar's y and its length.
    qreal barY, barLength;
    // Row index to the row's y relative to the top of the view (its y minus contentY), for rows
    // overlapping the view.
    QMap<int, qreal> rowsOnScreen;
};

// Sends one 120 unit upward wheel notch after another at a point 100 in from the transcript's
// corner, taking a Notch before each and one at the end. It returns an empty list if a notch moves
// nothing within the spy's wait, which the caller's count check then rejects.
QList<Notch> wheelToTheTop(const ChatQmlScene& scene, QQuickItem* transcript, QQuickItem* bar, int msBetweenNotches)
{
    QList<Notch> notches;
    auto look = [&] {
        Notch notch{bar->y(), bar->height(), {}};
        const qreal contentY = transcript->property("contentY").toReal();
        const QMap<int, QQuickItem*> made = bubbles(transcript);
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            const qreal y = it.value()->y() - contentY;
            // Keeps rows that overlap the band from 0 to the view's height, even by part of a
            // pixel.
            if (y + it.value()->height() > 0 && y < transcript->height())
                notch.rowsOnScreen.insert(it.key(), y);
        }
        notches.append(notch);
    };
    const QPoint at = transcript->mapToScene(QPointF(100, 100)).toPoint();
    // Ends at the top, or after 5000 notches so a view that never reaches it cannot loop forever.
    while (!transcript->property("atYBeginning").toBool() && notches.size() < 5000) {
        look();
        QWheelEvent wheel(at, scene.view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Synthetic timestamps from 1000 apart by msBetweenNotches, so the view sees that spacing
        // between notches and not how fast the loop runs.
        wheel.setTimestamp(ulong(1000 + notches.size() * msBetweenNotches));
        QSignalSpy moved(transcript, SIGNAL(contentYChanged()));
        QGuiApplication::sendEvent(scene.view.get(), &wheel);
        // The move may already have happened during sendEvent; only otherwise does the spy wait
        // for one.
        if (moved.isEmpty() && !moved.wait())
            return {};
    }
    look();
    return notches;
}

// Every row's true height, each made in turn and fully written.
QList<qreal> rowHeights(QQuickItem* transcript, int count)
{
    QList<qreal> heights;
    for (int row = 0; row < count; ++row) {
        // Brings the row to the start of the view so that it gets a delegate; the delegate may
        // come later, hence the wait below.
        QMetaObject::invokeMethod(transcript, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        // A QPointer, so a delegate destroyed during the wait reads as null instead of dangling.
        QPointer<QQuickItem> bubble;
        auto isWritten = [&] {
            QQuickItem* made = nullptr;
            QMetaObject::invokeMethod(transcript, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, made), Q_ARG(int, row));
            if (!(bubble = made))
                return false;
            const QString text = bubble->property("message").toMap().value("text").toString();
            // A carriage return and a line feed are one break in the document.
            return bubble->findChild<QQuickItem*>("text")->property("textDocument").value<QQuickTextDocument*>()
                       ->textDocument()->characterCount() > text.size() - text.count("\r\n");
        };
        if (!QTest::qWaitFor(isWritten))
            return {};
        heights.append(bubble->height());
    }
    return heights;
}

}

// Scrolled up by one wheel notch after another from the end to the top, looked at wherever each
// move leaves the view: the indicator is as long as the share of all the content in view (or its
// minimum) and stands where the view stands in it, moving in proportion to the scroll and never
// jumping, whether the rows above are made yet or not. The content is that of every row at its
// true height. Rows made on the way take the place they have on screen: those in view keep
// moving with the scroll alone.
void tst_QuorlFennetPanelView::scrollIndicatorTellsWhereTheViewIsInAllTheContent_data()
{
    QTest::addColumn<int>("turns");
    QTest::addColumn<QString>("before");
    QTest::newRow("a 30 KB reply") << 1 << "";
    QTest::newRow("100 turns") << 100 << "";
    QTest::newRow("100 turns, after a page was shown instead and the card hidden and shown") << 100 << "page, hidden";
}

void tst_QuorlFennetPanelView::scrollIndicatorTellsWhereTheViewIsInAllTheContent()
{
    QFETCH(int, turns);
    QFETCH(QString, before);

    ChatQmlScene scene;
    // Two rows per turn: for a single turn, the question and its one long reply.
    int count = 2 * turns;
    if (turns == 1) {
        QVERIFY(scene.load(sceneQml(0), {420, 580}));
        QString reply;
        // Builds a reply of at least 30000 characters, with a paragraph break after every eighth
        // piece.
        for (int i = 0; reply.size() < 30000; ++i)
            reply += QString("Piece %1 of a long reply, with a few more words to fill the line.").arg(i)
                     + (i % 8 == 7 ? "\n\n" : " ");
        QMetaObject::invokeMethod(scene.root, "addSent", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "Tell me a lot"),
                                  Q_ARG(QVariant, true));
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, reply));
        QQuickItem* replyBubble = nullptr;
        QTRY_VERIFY((replyBubble = bubbles(scene.find("transcript")).value(1)) != nullptr);
        QTextDocument* document = replyBubble->findChild<QQuickItem*>("text")
                                      ->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        // Waits until the whole reply is in the document and the bubble is at least as tall, so
        // that every later measurement sees the final height.
        QTRY_VERIFY(document->characterCount() > reply.size());
        QTRY_VERIFY(replyBubble->height() >= document->size().height());
    } else {
        // Short replies, so that walking them notch by notch takes seconds.
        QVERIFY(scene.load(sceneQml(count, 300), {420, 580}));
    }
    // Replacing the transcript with the override page and bringing it back gives a newly made
    // transcript.
    if (before.contains("page")) {
        scene.root->setProperty("withOverride", true);
        QTRY_VERIFY(!scene.find("transcript"));
        scene.root->setProperty("withOverride", false);
        QTRY_VERIFY(scene.find("transcript"));
    }
    if (before.contains("hidden")) {
        scene.view->hide();
        scene.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(scene.view.get()));
    }
    QQuickItem* transcript = nullptr;
    QTRY_VERIFY((transcript = scene.find("transcript")) != nullptr);
    QTRY_VERIFY(isAtBottom(scene));
    // Only for many turns: a single reply is one delegate that is always made.
    if (turns > 1) {
        // Only the rows near the view are made.
        const QMap<int, QQuickItem*> made = bubbles(transcript);
        // Fewer than 12 delegates, none for the first row, one for the last.
        QVERIFY2(made.size() < 12 && !made.contains(0) && made.contains(count - 1), qPrintable(QString::number(made.size())));
    }
    QQuickItem* indicator = nullptr;
    // The indicator is the transcript's child that has a minimumSize property; if there were
    // several, the last would be used.
    for (QQuickItem* child : transcript->childItems())
        if (child->property("minimumSize").isValid())
            indicator = child;
    QVERIFY(indicator);
    auto* bar = indicator->property("contentItem").value<QQuickItem*>();
    QVERIFY(bar);

    // The long conversation is turned through faster.
    const QList<Notch> notches = wheelToTheTop(scene, transcript, bar, turns > 1 ? 100 : 300);
    QVERIFY(transcript->property("atYBeginning").toBool());
    QVERIFY2(notches.size() > 100, qPrintable(QString::number(notches.size())));
    if (turns > 1)
        QVERIFY(!bubbles(transcript).contains(count - 1)); // let go on the way up

    // The content as it truly is: header, every row at its height, footer.
    const QList<qreal> heights = rowHeights(transcript, count);
    QCOMPARE(heights.size(), count);
    // Content starts 14 down and each row adds its height plus a gap of 10, so tops holds one more
    // entry than there are rows. Heights 100 and 200 give tops 14, 124 and 334.
    QList<qreal> tops{14};
    for (const qreal height : heights)
        tops.append(tops.last() + height + 10);
    auto* footer = transcript->property("footerItem").value<QQuickItem*>();
    // The last entry includes a gap after the final row that the content does not have, so it is
    // taken back before the footer is added: 334 - 10 + footer.
    const qreal contentHeight = tops.last() - 10 + footer->height();
    const qreal viewHeight = transcript->height();
    QVERIFY(contentHeight > 30 * viewHeight);
    const qreal topPadding = indicator->property("topPadding").toReal();
    const qreal track = indicator->height() - topPadding - indicator->property("bottomPadding").toReal();
    // minimumSize is a fraction of the track, so it is turned into pixels here.
    const qreal minimum = indicator->property("minimumSize").toReal() * track;
    QVERIFY2(minimum >= 6 * bar->width() && minimum < track / 10, qPrintable(QString::number(minimum)));
    // The share of the content in view, but never under the minimum: a 500 track and view over
    // 20000 of content give 12.5.
    const qreal length = std::max(track * viewHeight / contentHeight, minimum);

    for (qsizetype i = 0; i < notches.size(); ++i) {
        const Notch& notch = notches.at(i);
        QVERIFY(!notch.rowsOnScreen.isEmpty());
        // Where the view's top is in the content, from a row in view.
        const int row = notch.rowsOnScreen.firstKey();
        // The view's top in content coordinates: that row's true top less how far down the view it
        // stands.
        const qreal offset = tops.at(row) - notch.rowsOnScreen.first();
        // The bar moves over track minus length as the offset goes from 0 to contentHeight -
        // viewHeight: offset 0 puts it at topPadding and the full offset at topPadding + track -
        // length.
        const qreal barY = topPadding + offset / (contentHeight - viewHeight) * (track - length);
        const QString where = QString("notch %1 at %2: bar at %3, %4 long; expected at %5, %6 long")
                                  .arg(i).arg(offset).arg(notch.barY).arg(notch.barLength).arg(barY).arg(length);
        QVERIFY2(std::abs(notch.barLength - length) < 1.0, qPrintable(where));
        QVERIFY2(std::abs(notch.barY - barY) < 1.0, qPrintable(where));
        if (i == 0)
            continue;
        // The rows on screen stand as their true heights place them, and all moved alike.
        const Notch& previous = notches.at(i - 1);
        for (auto it = notch.rowsOnScreen.cbegin(); it != notch.rowsOnScreen.cend(); ++it) {
            // Every row in view, whether made earlier or just now, must stand where the true
            // heights place it, to half a pixel.
            QVERIFY2(std::abs(it.value() - (tops.at(it.key()) - offset)) < 0.5,
                     qPrintable(where + QString(": row %1 at %2").arg(it.key()).arg(it.value())));
            // Between two notches every row seen in both moved by the same amount as the reference
            // row.
            if (previous.rowsOnScreen.contains(it.key()) && previous.rowsOnScreen.contains(row))
                QVERIFY2(std::abs((it.value() - previous.rowsOnScreen.value(it.key()))
                                  - (notch.rowsOnScreen.value(row) - previous.rowsOnScreen.value(row))) < 0.5,
                         qPrintable(where + QString(": row %1 moved apart").arg(it.key())));
        }
        // Scrolling up, the bar may never move down by more than 0.01.
        QVERIFY2(notch.barY <= previous.barY + 0.01, qPrintable(where));
    }
}

// Rows of every shape, far above the view and never made, count in the content as tall as they
// are once made.
void tst_QuorlFennetPanelView::rowsNotMadeCountAsTallAsTheyAreMade()
{
    auto message = [](const QString& role, const QString& text, bool screenshot = false) {
        // The keys match the `leading` entries read by the scene's ListModel: role, text,
        // screenshot.
        return QVariantMap{{"role", role}, {"text", text}, {"screenshot", screenshot}};
    };
    QString paragraph;
    for (int i = 0; paragraph.size() < 2500; ++i)
        paragraph += QString("word%1 ").arg(i);
    const QVariantList leading{
        message("user", "Short?", true),
        message("assistant", ""),
        message("user", "Windows breaks\r\nhere\r\n\r\nand a blank line before", true),
        message("assistant", paragraph),
        message("assistant", "A\ttab, and a break at the end\n"),
        message("user", QString(600, u'x')),
        message("assistant", QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627 right to left, then left ").repeated(20)),
        message("assistant", QString::fromUtf8("\U0001F600 emoji \u00E9t\u00E9 ").repeated(30)),
    };
    ChatQmlScene scene;
    // The eight leading rows go before the 40 prefilled ones.
    QVERIFY(scene.load(sceneQml(40, 3000), {420, 580}, {{"leading", leading}}));
    // 8 leading rows plus 40 prefilled ones give 48.
    const int count = int(leading.size()) + 40;
    QQuickItem* transcript = nullptr;
    QTRY_VERIFY((transcript = scene.find("transcript")) != nullptr);
    QTRY_VERIFY(isAtBottom(scene));
    QCOMPARE(transcript->property("count").toInt(), count);
    // The first made row lies past the leading ones, so none of them has a delegate when the
    // height is read.
    QVERIFY(bubbles(transcript).firstKey() > int(leading.size()));
    // Read before rowHeights makes every row, so it reflects the rows not yet made.
    const qreal told = transcript->property("fullContentHeight").toReal();

    const QList<qreal> heights = rowHeights(transcript, count);
    QCOMPARE(heights.size(), count);
    // The same content formula as the indicator test: 14 at the top, minus the final gap, plus the
    // footer, plus each row and its gap.
    qreal content = 14 - 10 + transcript->property("footerItem").value<QQuickItem*>()->height();
    for (const qreal height : heights)
        content += height + 10;
    QVERIFY2(std::abs(told - content) < 0.5, qPrintable(QString("%1 against %2").arg(told).arg(content)));
}

// A huge piece goes on screen over several frames, and the view follows it to its end.
void tst_QuorlFennetPanelView::followsAHugePieceDownAsItComesOnScreen()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(30), {420, 580}));
    QTRY_VERIFY(isAtBottom(scene));
    QString piece;
    // At least 1.5 million characters in one paragraph.
    while (piece.size() < 1500000)
        piece += QStringLiteral("a huge piece of a reply in one paragraph, ");
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, "Here:"));
    QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, piece));
    auto* transcript = scene.find("transcript");
    QQuickItem* reply = nullptr;
    // 30 rows were prefilled as rows 0 to 29, so the new reply is row 30.
    QTRY_VERIFY((reply = bubbles(transcript).value(30)) != nullptr);
    QTextDocument* document = reply->findChild<QQuickItem*>("text")->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    // Right after the append the document holds only part of the piece, so it reaches the screen
    // over several frames.
    QVERIFY(document->characterCount() < piece.size());
    // Up to 30 seconds for the whole piece to be written.
    QTRY_VERIFY_WITH_TIMEOUT(document->characterCount() > piece.size(), 30000);
    QTRY_VERIFY(isAtBottom(scene));
    QVERIFY(reply->height() > 20 * transcript->height());
}

void tst_QuorlFennetPanelView::overrideContentHidesTheTranscriptUntilItComesBack()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(30), {420, 580}));
    scene.root->setProperty("withOverride", true);
    QTRY_VERIFY(scene.find("overridePage"));
    QTRY_VERIFY(!scene.find("transcript"));

    // Five rows added while the transcript is gone make 35, so the last row is 34.
    for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "While away"));
    scene.root->setProperty("streaming", true);
    // Checked at once: neither new rows nor streaming bring the transcript back while the override
    // is set.
    QVERIFY(!scene.find("transcript"));

    scene.root->setProperty("withOverride", false);
    QTRY_VERIFY(scene.find("transcript"));
    QTRY_VERIFY(!scene.find("overridePage"));
    // Without waiting: the transcript must reappear already at the bottom.
    QVERIFY(isAtBottom(scene));
    QVERIFY(bubbles(scene.find("transcript")).contains(34));
}

void tst_QuorlFennetPanelView::cardLayout_data()
{
    QTest::addColumn<bool>("withBanner");
    QTest::addColumn<bool>("withStrip");
    QTest::addColumn<bool>("withAccessory");
    QTest::addColumn<int>("prefill");

    QTest::newRow("bare, empty") << false << false << false << 0;
    QTest::newRow("bare, long transcript") << false << false << false << 40;
    QTest::newRow("banner, strip and accessory") << true << true << true << 40;
}

void tst_QuorlFennetPanelView::cardLayout()
{
    QFETCH(bool, withBanner);
    QFETCH(bool, withStrip);
    QFETCH(bool, withAccessory);
    QFETCH(int, prefill);

    ChatQmlScene scene;
    // With the card at 10,10 in a 420 by 580 window, the card is expected to be 400 by 560.
    QVERIFY(scene.load(sceneQml(prefill), {420, 580}));
    scene.root->setProperty("withBanner", withBanner);
    scene.root->setProperty("withStrip", withStrip);
    scene.root->setProperty("withAccessory", withAccessory);
    auto* view = scene.find("view");
    QTRY_COMPARE(scene.find("strip") != nullptr, withStrip);
    QTRY_COMPARE(scene.find("bannerPage") != nullptr, withBanner);
    // Rendering once settles the positions read below.
    scene.grab(); // lays the card out
    QCOMPARE(view->size(), QSizeF(400, 560));

    const QRectF header = sceneRect(scene.find("header"));
    const QRectF topDivider = sceneRect(scene.find("headerDivider"));
    const QRectF content = sceneRect(scene.find("content"));
    const QRectF bottomDivider = sceneRect(scene.find("footerDivider"));
    const QRectF bar = sceneRect(scene.find("inputBar"));
    // A one pixel divider, as wide as the card, right under the header.
    QCOMPARE(topDivider, QRectF(10, header.bottom(), 400, 1));
    const qreal bannerHeight = withBanner ? 30 : 0;
    const qreal stripHeight = withStrip ? 40 : 0;
    // The content fills the space between the banner (30 when present) and the strip (40 when
    // present).
    QCOMPARE(content.top(), topDivider.bottom() + bannerHeight);
    QCOMPARE(content.bottom(), bottomDivider.top() - stripHeight);
    QCOMPARE(content.width(), 400.0);
    if (withBanner)
        QCOMPARE(sceneRect(scene.find("bannerPage")), QRectF(10, topDivider.bottom(), 400, 30));
    if (withStrip)
        QCOMPARE(sceneRect(scene.find("strip")), QRectF(10, content.bottom(), 400, 40));
    // The footer: the bar 12 in from the sides and the bottom, 10 under its divider.
    QCOMPARE(bar.left(), 10.0 + 12);
    QCOMPARE(bar.width(), 400.0 - 24);
    QCOMPARE(bar.bottom(), 10.0 + 560 - 12);
    QCOMPARE(bar.top(), bottomDivider.bottom() + 10);
    // The header: dot 16 in, star 16 from the right, the accessory 10 left of the star.
    const QRectF dot = sceneRect(scene.find("statusDot"));
    const QRectF star = sceneRect(scene.find("star"));
    QCOMPARE(dot.left(), 10.0 + 16);
    QCOMPARE(star.right(), 10.0 + 400 - 16);
    QCOMPARE(header.top(), 10.0);
    if (withAccessory)
        QCOMPARE(sceneRect(scene.find("accessory")).right() + 10, star.left());

    // Painted: rounded corners show the backdrop, the card its background, the divider its hairline.
    const QImage image = scene.grab();
    // Just inside the card's corner the backdrop still shows, because the corner is rounded.
    QVERIFY(near(image.pixelColor(11, 11), QColor("magenta"), 10));
    // Only checked with no rows and no strip, which could cover that point.
    QVERIFY(near(image.pixelColor(11, 300), DS::Colors::background(), 2) || prefill || withStrip);
    // The divider is borderSubtle at 0.7 opacity drawn over the card's background.
    QVERIFY(near(image.pixelColor(200, int(topDivider.top())), over(withAlpha(DS::Colors::borderSubtle(), 0.7f), DS::Colors::background()), 2));
    QVERIFY(near(image.pixelColor(10, 300), DS::Colors::borderSubtle(), 40)); // the outline on the edge
}

void tst_QuorlFennetPanelView::inputBarSubmitsAndKeepsItsDraftAcrossContent()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(), {420, 580}));
    auto* field = scene.find("field");
    QVERIFY(field);
    // The field has focus as soon as the card opens, so key clicks reach it without a click.
    QTRY_VERIFY(field->hasActiveFocus());

    // QByteArray iteration stops before the terminating null, so exactly the six characters are
    // typed.
    for (const char c : QByteArray("  hi  "))
        QTest::keyClick(scene.view.get(), c);
    QTest::keyClick(scene.view.get(), Qt::Key_Return);
    // The spaces around "hi" are trimmed before submit is emitted.
    QCOMPARE(scene.root->property("sent").toStringList(), QStringList{"hi"});

    for (const char c : QByteArray("draft"))
        QTest::keyClick(scene.view.get(), c);
    scene.root->setProperty("withOverride", true);
    QTRY_VERIFY(scene.find("overridePage"));
    scene.root->setProperty("withOverride", false);
    QTRY_VERIFY(scene.find("emptyState"));
    // The same field item survives the switch to the override page and back, and so does its
    // draft.
    QCOMPARE(scene.find("field"), field);
    QCOMPARE(field->property("text").toString(), QString("draft"));
}

void tst_QuorlFennetPanelView::showsTheChatControllersTranscript()
{
    using namespace std::chrono_literals;
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeScreenCaptureSource capture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    // The controller runs on in-memory fakes; the same recorder is given for two of its
    // dependencies.
    QuorlFennetChatController controller({defaults, http, capture, actuation, actuation, workspace, {}, 0ms});
    ChatTranscriptModel model(&controller);
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // A small JPEG as the capture result, so the question carries a screenshot and row 0 shows its
    // caption.
    capture.result = QList<CompanionScreenCapture>{cursorScreenShot(jpeg)};
    QList<QByteArray> lines;
    for (const QString delta : {"Hel", "lo"})
        lines.append("data: " + QJsonDocument(QJsonObject{{"type", "delta"}, {"text", delta}}).toJson(QJsonDocument::Compact));
    lines.append("data: [DONE]");
    http.responses.append(ScriptedResponse::events(lines));

    ChatQmlScene scene;
    // The card is the scene's root; the transcript model is passed in as its messages.
    QVERIFY(scene.load("QuorlFennetPanelView { bottomAnchorID: 'quorlfennet.transcript.bottom' }", {400, 560},
                       {{"messages", QVariant::fromValue(&model)}}));
    auto* view = scene.root;
    // The card learns of streaming only through this connection.
    QObject::connect(&controller, &QuorlFennetChatController::isStreamingChanged, view,
                     [view](bool streaming) { view->setProperty("isStreaming", streaming); });
    QObject::connect(view, SIGNAL(submit(QString)), &controller, SLOT(submit(QString)));
    QTRY_VERIFY(scene.find("field") && scene.find("field")->hasActiveFocus());

    // Replies are held, so the state between the question and the first reply text can be checked.
    http.holdReplies(true);
    for (const char c : QByteArray("Hi "))
        QTest::keyClick(scene.view.get(), c);
    QTest::keyClick(scene.view.get(), Qt::Key_Return);
    // Asked, no reply text yet: the question and the thinking bubble.
    QCOMPARE(controller.messages().size(), 1);
    QCOMPARE(view->property("contentKind").toString(), QString("transcript"));
    QVERIFY(view->property("showsThinkingBubble").toBool());

    http.holdReplies(false);
    // Waits for the stream to end; the thinking bubble must be gone at that point.
    QTRY_VERIFY(!controller.isStreaming());
    QVERIFY(!view->property("showsThinkingBubble").toBool());
    auto* transcript = scene.find("transcript");
    QTRY_COMPARE(bubbles(transcript).size(), 2);
    const auto rows = bubbles(transcript);
    // The trailing space typed after "Hi" is not in the shown question.
    QCOMPARE(shownText(rows[0]), QString("Hi"));
    QVERIFY(rows[0]->findChild<QQuickItem*>("screenshotCaption")->isVisible());
    QCOMPARE(shownText(rows[1]), QString("Hello"));
    QVERIFY(!rows[1]->property("showsCaret").toBool());
}

// Makes main for the test class; the moc include after it is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(tst_QuorlFennetPanelView)
#include "tst_QuorlFennetPanelView.moc"
