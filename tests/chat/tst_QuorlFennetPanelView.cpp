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
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)

namespace {

const QString anchorID = QStringLiteral("quorlfennet.transcript.bottom");

// The card over a magenta backdrop, fed from a ListModel; `prefill` messages are there before
// the card is made, as when the panel opens on an existing transcript.
QByteArray sceneQml(int prefill = 0)
{
    return QByteArray(R"(
Rectangle {
    color: "magenta"
    property bool streaming: false
    property bool withOverride: false
    property bool withBanner: false
    property bool withStrip: false
    property bool withAccessory: false
    property var sent: []

    function add(role, text) {
        messages.append({ id: "m" + messages.count, role: role, text: text, hasScreenshot: false })
    }
    function grow(text) {
        messages.setProperty(messages.count - 1, "text", messages.get(messages.count - 1).text + text)
    }

    ListModel {
        id: messages
        Component.onCompleted: {
            for (let i = 0; i < )") + QByteArray::number(prefill) + R"(; ++i)
                add(i % 2 ? "assistant" : "user", "Message " + i + " with a few words to wrap over more than one line of the bubble")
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

QRectF sceneRect(QQuickItem* item)
{
    return item->mapRectToScene(item->boundingRect());
}

// The transcript's bubbles that are alive, by row.
// The text that a bubble's text field holds, caret included.
QString shownText(QQuickItem* bubble)
{
    auto* body = bubble->findChild<QQuickItem*>("text");
    return body->property("textDocument").value<QQuickTextDocument*>()->textDocument()->toPlainText();
}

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
    return transcript->height() - anchor->mapToItem(transcript, QPointF(0, anchor->height())).y();
}

bool isAtBottom(const ChatQmlScene& scene)
{
    return std::abs(anchorGap(scene)) < 0.5;
}

bool showsThinkingBubble(const ChatQmlScene& scene)
{
    auto* slot = scene.find("thinkingBubble");
    return slot && slot->isVisible() && slot->property("item").value<QQuickItem*>();
}

bool isScrollable(const ChatQmlScene& scene)
{
    auto* transcript = scene.find("transcript");
    return transcript->property("contentHeight").toReal() > transcript->height() + 50;
}

}

class tst_QuorlFennetPanelView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }

    void contentCaretAndThinkingBubble_data();
    void contentCaretAndThinkingBubble();
    void thinkingBubbleGivesWayToTheFirstReplyText();

    void opensOnALongTranscriptAtItsEnd();
    void changesScrollBackToTheBottomEased_data();
    void changesScrollBackToTheBottomEased();
    void followsAReplyThatGrowsFasterThanFramesAreDrawn();
    void aLongReplyIsDrawnWhereverItIsScrolledTo();
    void scrollIndicatorFollowsTheViewThroughALongReply();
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
    QTest::addColumn<int>("caretRow");

    const QStringList none;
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
    for (const QString& role : roles)
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, role), Q_ARG(QVariant, "Text of " + role));
    scene.root->setProperty("streaming", streaming);
    scene.root->setProperty("withOverride", withOverride);

    for (const QString name : {"emptyState", "transcript", "overridePage"})
        QTRY_COMPARE(scene.find(name) != nullptr, name == content);

    if (content != "transcript")
        return;
    auto* transcript = scene.find("transcript");
    QTRY_COMPARE(bubbles(transcript).size(), roles.size());
    const auto rows = bubbles(transcript);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        QCOMPARE(it.value()->property("showsCaret").toBool(), it.key() == caretRow);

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
    QVERIFY(!showsThinkingBubble(scene));
    auto* transcript = scene.find("transcript");
    QTRY_COMPARE(bubbles(transcript).size(), 2);
    QVERIFY(bubbles(transcript).value(1)->property("showsCaret").toBool());

    // Growth edits the same bubble; the end of the reply stills it.
    QQuickItem* replyBubble = bubbles(transcript).value(1);
    QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, " words"));
    QCOMPARE(bubbles(transcript).value(1), replyBubble);
    QCOMPARE(replyBubble->property("message").toMap().value("text").toString(), QString("First words"));
    scene.root->setProperty("streaming", false);
    QVERIFY(!replyBubble->property("showsCaret").toBool());
    QVERIFY(!showsThinkingBubble(scene));
}

void tst_QuorlFennetPanelView::opensOnALongTranscriptAtItsEnd()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(40), {420, 580}));
    auto* transcript = scene.find("transcript");
    QVERIFY(transcript);
    QVERIFY(isScrollable(scene));
    // At once, not by an eased scroll.
    QVERIFY2(isAtBottom(scene), qPrintable(QString::number(anchorGap(scene))));
    QVERIFY(bubbles(transcript).contains(39));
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
    QSignalSpy moves(transcript, SIGNAL(contentYChanged()));
    if (change == "append")
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "One more question"));
    else if (change == "grow")
        QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, QString(" and more").repeated(20)));
    else
        scene.root->setProperty("streaming", true);

    QTRY_VERIFY(isAtBottom(scene));
    QVERIFY2(moves.size() >= 4, qPrintable(QString::number(moves.size()))); // eased over several frames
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
    QVERIFY(farAway < -1000);

    // Several pieces between two frames, for as long as it takes: the view comes down while the
    // reply still grows, not only once it stops.
    QTimer pieces;
    pieces.setInterval(1);
    QObject::connect(&pieces, &QTimer::timeout, scene.root, [&] {
        QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, QString(" and more")));
    });
    pieces.start();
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
    QVERIFY(reply && reply->height() > 5 * transcript->height());
    // Its height is that of all of its lines, wherever it is scrolled to and whatever is drawn.
    auto* body = reply->findChild<QQuickItem*>("text");
    QTextDocument* document = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    const qreal height = reply->height();
    QCOMPARE(body->height(), document->size().height());
    QCOMPARE(reply->height(), document->size().height() - 3 + 18);
    for (const qreal into : {0.5, 0.0, 1.0}) {
        const qreal at = reply->y() + into * (reply->height() - transcript->height());
        transcript->setProperty("contentY", at);
        QTRY_VERIFY2(ink() > 1000, qPrintable(QString("%1 into the reply: %2").arg(into).arg(ink())));
        QCOMPARE(reply->height(), height);
        QCOMPARE(body->height(), document->size().height());
    }
}

// A question and a 30 KB reply, scrolled up by one wheel notch after another from the end to the
// top, looked at wherever each move leaves the view: the indicator is as long as the share of the
// content in view (or its minimum) and stands where the view stands in the content, so that it
// moves in proportion to the scroll and never jumps. Rows not yet made must not make the content
// look longer than it is.
void tst_QuorlFennetPanelView::scrollIndicatorFollowsTheViewThroughALongReply()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(0), {420, 580}));
    QString reply;
    for (int i = 0; reply.size() < 30000; ++i)
        reply += QString("Piece %1 of a long reply, with a few more words to fill the line.").arg(i)
                 + (i % 8 == 7 ? "\n\n" : " ");
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "Tell me a lot"));
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, reply));
    auto* transcript = scene.find("transcript");
    // A reply this long goes into its bubble over a few frames; the view follows it down.
    QQuickItem* replyBubble = nullptr;
    QTRY_VERIFY((replyBubble = bubbles(transcript).value(1)) != nullptr);
    QTextDocument* document = replyBubble->findChild<QQuickItem*>("text")
                                  ->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    QTRY_VERIFY(document->characterCount() > reply.size());
    QTRY_VERIFY(replyBubble->height() >= document->size().height());
    QTRY_VERIFY(isAtBottom(scene));
    QTRY_VERIFY(bubbles(transcript).contains(0));
    QQuickItem* indicator = nullptr;
    for (QQuickItem* child : transcript->childItems())
        if (child->property("minimumSize").isValid())
            indicator = child;
    QVERIFY(indicator);
    auto* bar = indicator->property("contentItem").value<QQuickItem*>();
    QVERIFY(bar);

    struct Notch {
        qreal contentY, barY, barLength;
    };
    QList<Notch> notches;
    const QPoint at = transcript->mapToScene(QPointF(100, 100)).toPoint();
    while (!transcript->property("atYBeginning").toBool() && notches.size() < 1000) {
        notches.append({transcript->property("contentY").toReal(), bar->y(), bar->height()});
        QWheelEvent wheel(at, scene.view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(ulong(1000 + notches.size() * 300));
        QSignalSpy moved(transcript, SIGNAL(contentYChanged()));
        QGuiApplication::sendEvent(scene.view.get(), &wheel);
        QVERIFY(moved.size() > 0 || moved.wait());
    }
    notches.append({transcript->property("contentY").toReal(), bar->y(), bar->height()});
    QVERIFY2(notches.size() > 100, qPrintable(QString::number(notches.size())));

    // The content as laid out at the top, where every row is made: header, rows and footer.
    QQuickItem* question = bubbles(transcript).value(0);
    QVERIFY(question);
    auto* footer = transcript->property("footerItem").value<QQuickItem*>();
    const qreal top = question->y() - 14;
    const qreal contentHeight = footer->y() + footer->height() - top;
    const qreal viewHeight = transcript->height();
    QVERIFY(contentHeight > 30 * viewHeight);
    const qreal track = indicator->height() - indicator->property("topPadding").toReal()
                        - indicator->property("bottomPadding").toReal();
    const qreal minimum = indicator->property("minimumSize").toReal() * track;
    QVERIFY2(minimum >= 6 * bar->width() && minimum < track / 10, qPrintable(QString::number(minimum)));
    const qreal length = std::max(track * viewHeight / contentHeight, minimum);

    for (qsizetype i = 0; i < notches.size(); ++i) {
        const Notch& notch = notches.at(i);
        const qreal share = (notch.contentY - top) / (contentHeight - viewHeight);
        const qreal barY = indicator->property("topPadding").toReal() + share * (track - length);
        const QString where = QString("notch %1 at %2: bar at %3, %4 long; expected at %5, %6 long")
                                  .arg(i).arg(notch.contentY).arg(notch.barY).arg(notch.barLength).arg(barY).arg(length);
        QVERIFY2(std::abs(notch.barLength - length) < 0.5, qPrintable(where));
        QVERIFY2(std::abs(notch.barY - barY) < 1.0, qPrintable(where));
        if (i > 0)
            QVERIFY2(notch.barY < notches.at(i - 1).barY || notch.contentY == notches.at(i - 1).contentY,
                     qPrintable(where));
    }
}

// A huge piece goes on screen over several frames, and the view follows it to its end.
void tst_QuorlFennetPanelView::followsAHugePieceDownAsItComesOnScreen()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(30), {420, 580}));
    QTRY_VERIFY(isAtBottom(scene));
    QString piece;
    while (piece.size() < 1500000)
        piece += QStringLiteral("a huge piece of a reply in one paragraph, ");
    QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "assistant"), Q_ARG(QVariant, "Here:"));
    QMetaObject::invokeMethod(scene.root, "grow", Q_ARG(QVariant, piece));
    auto* transcript = scene.find("transcript");
    QQuickItem* reply = nullptr;
    QTRY_VERIFY((reply = bubbles(transcript).value(30)) != nullptr);
    QTextDocument* document = reply->findChild<QQuickItem*>("text")->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    QVERIFY(document->characterCount() < piece.size());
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

    for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(scene.root, "add", Q_ARG(QVariant, "user"), Q_ARG(QVariant, "While away"));
    scene.root->setProperty("streaming", true);
    QVERIFY(!scene.find("transcript"));

    scene.root->setProperty("withOverride", false);
    QTRY_VERIFY(scene.find("transcript"));
    QTRY_VERIFY(!scene.find("overridePage"));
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
    QVERIFY(scene.load(sceneQml(prefill), {420, 580}));
    scene.root->setProperty("withBanner", withBanner);
    scene.root->setProperty("withStrip", withStrip);
    scene.root->setProperty("withAccessory", withAccessory);
    auto* view = scene.find("view");
    QTRY_COMPARE(scene.find("strip") != nullptr, withStrip);
    QTRY_COMPARE(scene.find("bannerPage") != nullptr, withBanner);
    scene.grab(); // lays the card out
    QCOMPARE(view->size(), QSizeF(400, 560));

    const QRectF header = sceneRect(scene.find("header"));
    const QRectF topDivider = sceneRect(scene.find("headerDivider"));
    const QRectF content = sceneRect(scene.find("content"));
    const QRectF bottomDivider = sceneRect(scene.find("footerDivider"));
    const QRectF bar = sceneRect(scene.find("inputBar"));
    QCOMPARE(topDivider, QRectF(10, header.bottom(), 400, 1));
    const qreal bannerHeight = withBanner ? 30 : 0;
    const qreal stripHeight = withStrip ? 40 : 0;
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
    QVERIFY(near(image.pixelColor(11, 11), QColor("magenta"), 10));
    QVERIFY(near(image.pixelColor(11, 300), DS::Colors::background(), 2) || prefill || withStrip);
    QVERIFY(near(image.pixelColor(200, int(topDivider.top())), over(withAlpha(DS::Colors::borderSubtle(), 0.7f), DS::Colors::background()), 2));
    QVERIFY(near(image.pixelColor(10, 300), DS::Colors::borderSubtle(), 40)); // the outline on the edge
}

void tst_QuorlFennetPanelView::inputBarSubmitsAndKeepsItsDraftAcrossContent()
{
    ChatQmlScene scene;
    QVERIFY(scene.load(sceneQml(), {420, 580}));
    auto* field = scene.find("field");
    QVERIFY(field);
    QTRY_VERIFY(field->hasActiveFocus());

    for (const char c : QByteArray("  hi  "))
        QTest::keyClick(scene.view.get(), c);
    QTest::keyClick(scene.view.get(), Qt::Key_Return);
    QCOMPARE(scene.root->property("sent").toStringList(), QStringList{"hi"});

    for (const char c : QByteArray("draft"))
        QTest::keyClick(scene.view.get(), c);
    scene.root->setProperty("withOverride", true);
    QTRY_VERIFY(scene.find("overridePage"));
    scene.root->setProperty("withOverride", false);
    QTRY_VERIFY(scene.find("emptyState"));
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
    QuorlFennetChatController controller({defaults, http, capture, actuation, actuation, workspace, {}, 0ms});
    ChatTranscriptModel model(&controller);
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    capture.result = QList<CompanionScreenCapture>{cursorScreenShot(jpeg)};
    QList<QByteArray> lines;
    for (const QString delta : {"Hel", "lo"})
        lines.append("data: " + QJsonDocument(QJsonObject{{"type", "delta"}, {"text", delta}}).toJson(QJsonDocument::Compact));
    lines.append("data: [DONE]");
    http.responses.append(ScriptedResponse::events(lines));

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetPanelView { bottomAnchorID: 'quorlfennet.transcript.bottom' }", {400, 560},
                       {{"messages", QVariant::fromValue(&model)}}));
    auto* view = scene.root;
    QObject::connect(&controller, &QuorlFennetChatController::isStreamingChanged, view,
                     [view](bool streaming) { view->setProperty("isStreaming", streaming); });
    QObject::connect(view, SIGNAL(submit(QString)), &controller, SLOT(submit(QString)));
    QTRY_VERIFY(scene.find("field") && scene.find("field")->hasActiveFocus());

    http.holdReplies(true);
    for (const char c : QByteArray("Hi "))
        QTest::keyClick(scene.view.get(), c);
    QTest::keyClick(scene.view.get(), Qt::Key_Return);
    // Asked, no reply text yet: the question and the thinking bubble.
    QCOMPARE(controller.messages().size(), 1);
    QCOMPARE(view->property("contentKind").toString(), QString("transcript"));
    QVERIFY(view->property("showsThinkingBubble").toBool());

    http.holdReplies(false);
    QTRY_VERIFY(!controller.isStreaming());
    QVERIFY(!view->property("showsThinkingBubble").toBool());
    auto* transcript = scene.find("transcript");
    QTRY_COMPARE(bubbles(transcript).size(), 2);
    const auto rows = bubbles(transcript);
    QCOMPARE(shownText(rows[0]), QString("Hi"));
    QVERIFY(rows[0]->findChild<QQuickItem*>("screenshotCaption")->isVisible());
    QCOMPARE(shownText(rows[1]), QString("Hello"));
    QVERIFY(!rows[1]->property("showsCaret").toBool());
}

QTEST_MAIN(tst_QuorlFennetPanelView)
#include "tst_QuorlFennetPanelView.moc"
