/*
 * Tests the chat panel's QML components: the input bar, the chat bubble and its text styling, the
 * bubble shape, the thinking bubble and the status dot. Each test loads the component into a
 * ChatQmlScene that uses the software renderer. It then probes the component through object names,
 * properties, invoked methods, grabbed pixels and the QTextDocument behind the bubble's text
 * field. Helpers build message maps and long deterministic texts. They also build a reference
 * layout with one block per paragraph, which the bubble's own layout, split into extra blocks,
 * must match line for line.
 */
#include "ChatQmlScene.h"

#include "chat/UnevenRoundedRectangle.h"
#include "design/DesignSystem.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtQml/QQmlExtensionPlugin>

// Imports the two statically linked QML plugins so the types named in the scenes can be resolved.
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)

namespace {

// The caret's blink slots are counted from this instant, and the caret tests offset their times
// from it.
constexpr qint64 referenceDateMs = 978307200000; // 1 January 2001, 00:00 UTC

// A message as the bubble reads it: a map with the keys role, text and hasScreenshot.
QVariantMap message(const QString& role, const QString& text, bool hasScreenshot = false)
{
    return {{"role", role}, {"text", text}, {"hasScreenshot", hasScreenshot}};
}

// Returns the centre in the item's own coordinates; callers map it to the scene.
QPointF centreOf(QQuickItem* item)
{
    return {item->width() / 2, item->height() / 2};
}

// `length` characters of words from `vocabulary`, one paragraph, or of letters without a space.
QString wordsOf(int length, const QStringList& vocabulary, bool spaced = true)
{
    QString text;
    // The index (i·7 + i/3) mod size walks the vocabulary the same way every time, so a given
    // length always gives the same text. For words with ten entries, i = 0 to 3 picks 0, 7, 4 and
    // 2, giving "a one longest wraps". Every 23rd word is followed by ", ".
    for (int i = 0; text.size() < length; ++i) {
        text += vocabulary[(i * 7 + i / 3) % vocabulary.size()];
        if (spaced)
            text += (i % 23 == 22) ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    // Cuts to exactly `length` characters, even in the middle of a word or after a trailing
    // separator.
    text.truncate(length);
    return text;
}

QString words(int length)
{
    return wordsOf(length, {"a", "bubble", "wraps", "its", "longest", "paragraphs", "as", "one", "block", "would"});
}

// One unbroken run of letters, so wrapping has to split it inside a word.
QString run(int length)
{
    return wordsOf(length, {"abc", "defgh", "ij", "klmnop"}, false);
}

// Right-to-left words mixed with Latin letters and digits, to exercise bidirectional layout.
QString hebrew(int length)
{
    return wordsOf(length, {"שלום", "עולם", "טקסט", "ארוך", "מאוד", "abc", "12"});
}

// The lines of a laid-out document as drawn, each without the spaces it ends with.
QStringList linesOf(QTextDocument* document)
{
    // Asking for the size forces the document to lay itself out, so every block has its lines
    // before they are read.
    document->size();
    QStringList lines;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // The null check skips any block that has no layout.
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QString text = block.text().mid(line.textStart(), line.textLength());
            // A wrapped line keeps the space it broke at, and stripping it lets lines be compared
            // regardless of where that space ends up.
            while (!text.isEmpty() && text.back().isSpace())
                text.chop(1);
            lines.append(text);
        }
    }
    return lines;
}

// `text` laid out like `shown`, one block per paragraph, as a plain TextEdit would have it.
std::unique_ptr<QTextDocument> laidOutAsOneBlockEach(const QTextDocument* shown, const QString& text)
{
    // Copies font, text options, margin and width from the shown document, so the only difference
    // left is how paragraphs are split into blocks.
    auto reference = std::make_unique<QTextDocument>();
    reference->setDefaultFont(shown->defaultFont());
    reference->setDefaultTextOption(shown->defaultTextOption());
    reference->setDocumentMargin(shown->documentMargin());
    reference->setTextWidth(shown->textWidth());
    reference->setPlainText(text);
    QTextCursor all(reference.get());
    all.select(QTextCursor::Document);
    // Gives every block 3 of extra distance between lines, matching the bubble's spacing.
    QTextBlockFormat spacing;
    spacing.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);
    // Forces layout before the document is returned.
    reference->size();
    return reference;
}

// Whether anything runs before each frame of a window.
struct FrameWork : QQuickWindow {
    // Reports whether anything is connected to the window's afterAnimating signal. The huge-text
    // test uses this to see whether the bubble still has work queued for each frame.
    static bool isAskedFor(QQuickWindow* window)
    {
        // QObject's protected member, named through this class, then asked of the window itself
        // (the window is no FrameWork: a cast to one would be undefined).
        bool (QObject::*isConnected)(const QMetaMethod&) const = &FrameWork::isSignalConnected;
        return (window->*isConnected)(QMetaMethod::fromSignal(&QQuickWindow::afterAnimating));
    }
};

QTextDocument* documentOf(QQuickItem* body)
{
    // Unwraps the TextEdit's textDocument property to the QTextDocument behind it.
    return body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
}

// The styler that writes a bubble's text field.
QObject* stylerOf(QQuickItem* body)
{
    // Searches only direct children and returns the first one whose class inherits
    // MessageTextStyler, or null if there is none.
    for (QObject* child : body->children()) {
        if (child->inherits("MessageTextStyler"))
            return child;
    }
    return nullptr;
}

// The text between two positions of a bubble's document, as the text has it.
QString textBetween(QQuickItem* body, int from, int to)
{
    QString text;
    // Calls the styler's textBetween by name; if the call fails, the empty string is returned.
    QMetaObject::invokeMethod(stylerOf(body), "textBetween", Q_RETURN_ARG(QString, text), Q_ARG(int, from), Q_ARG(int, to));
    return text;
}

// Whether the document shows all of `text`, as the text has it.
bool showsAll(QQuickItem* body, const QString& text)
{
    QTextDocument* document = documentOf(body);
    // characterCount includes the document's final paragraph separator, so the first test requires
    // at least as many characters as the text before the styler's view of the whole document is
    // compared with it.
    return document->characterCount() > text.size() && textBetween(body, 0, document->characterCount()) == text;
}

}

class tst_PanelComponents : public QObject {
    Q_OBJECT

private slots:
    // Makes every grab and pixel read in this suite go through the software renderer.
    void initTestCase() { ChatQmlScene::useSoftwareRenderer(); }

    void inputBarSendsTrimmedTextOnly_data();
    void inputBarSendsTrimmedTextOnly();
    void sendButtonFollowsTheDraft();
    void inputBarTakesFocusAndOutlinesIt();

    void caretAlternatesInSlotsFromTheReferenceDate_data();
    void caretAlternatesInSlotsFromTheReferenceDate();
    void bubbleTextAndCaret_data();
    void bubbleTextAndCaret();
    void caretIsDrawnInAccentTextAtItsOpacity();
    void linesOfABubbleAre3Apart();
    void appendedPiecesChangeOnlyTheEndOfTheDocument();
    void selectionAndCaretSurviveAppends();
    void longParagraphsWrapAsOneBlockWould_data();
    void longParagraphsWrapAsOneBlockWould();
    void copyingALongParagraphGivesItsText();
    void aHugeTextComesOnScreenOverSeveralFrames();
    void aLongReplyDrawsOnlyTheBlocksInView();
    void screenshotCaption_data();
    void screenshotCaption();
    void bubblesHugTheirSideAndKeep48FromTheOther_data();
    void bubblesHugTheirSideAndKeep48FromTheOther();
    void bubbleShapeHasTheSmallCornerOnItsOwnSide_data();
    void bubbleShapeHasTheSmallCornerOnItsOwnSide();
    void userBubbleFillIsAnAccentGradient();
    void oneColourShapeLooksLikeItsFullPaintAsItGrows();
    void thinkingBubbleIsAnEmptyAssistantBubbleWithTheCaret();

    void statusDotColourAndRipple();
};

// ---- input bar ----

void tst_PanelComponents::inputBarSendsTrimmedTextOnly_data()
{
    // Each row gives the input, whether it is sent with the button or with Return, the submissions
    // expected and what is left in the field. A sent draft clears the field; a blank-only one is
    // not sent and stays as it was.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("viaButton");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("left");

    QTest::newRow("word with blanks, Return") << "  hello  " << false << QStringList{"hello"} << "";
    QTest::newRow("words with blanks, button") << " hello there " << true << QStringList{"hello there"} << "";
    QTest::newRow("only blanks, Return: nothing, blanks stay") << "   " << false << QStringList{} << "   ";
    QTest::newRow("only blanks, button: nothing") << "  " << true << QStringList{} << "  ";
    QTest::newRow("empty, Return") << "" << false << QStringList{} << "";
    // Pasted rather than typed: the key map has no keys for these.
    QTest::newRow("no-break, ideographic space and newline only")
        << QString::fromUtf8("\u00A0\u3000\n") << false << QStringList{} << QString::fromUtf8("\u00A0\u3000\n");
    // Leading em space and trailing no-break space and line separator are trimmed, while the
    // double space inside the text is kept.
    QTest::newRow("Unicode blanks trimmed, inner ones kept")
        << QString::fromUtf8("\u2003a  b\u00A0\u2028") << false << QStringList{"a  b"} << "";
}

void tst_PanelComponents::inputBarSendsTrimmedTextOnly()
{
    QFETCH(QString, typed);
    QFETCH(bool, viaButton);
    QFETCH(QStringList, sent);
    QFETCH(QString, left);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetInputBar { width: 376 }", {376, 40}));
    QSignalSpy spy(scene.root, SIGNAL(submit(QString)));
    auto* field = scene.find("field");
    QVERIFY(field);
    QTRY_VERIFY(field->hasActiveFocus());

    // Only printable ASCII (0x20 to 0x7E) is typed as key clicks; anything else is set directly as
    // the field's text.
    bool typable = true;
    for (const QChar c : typed)
        typable = typable && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (typable) {
        for (const QChar c : typed)
            QTest::keyClick(scene.view.get(), c.toLatin1());
    } else {
        field->setProperty("text", typed);
    }
    // Confirms the field holds exactly the input before it is submitted, so a wrong result can
    // only come from submitting.
    QCOMPARE(field->property("text").toString(), typed);

    if (viaButton) {
        auto* button = scene.find("sendButton");
        // Clicks the button's centre, mapped into the window's coordinates.
        QTest::mouseClick(scene.view.get(), Qt::LeftButton, {}, button->mapToScene(centreOf(button)).toPoint());
    } else {
        QTest::keyClick(scene.view.get(), Qt::Key_Return);
    }

    QStringList submitted;
    // The spy has recorded every submit emission; an empty list means nothing was sent.
    for (const auto& args : spy)
        submitted.append(args.at(0).toString());
    QCOMPARE(submitted, sent);
    QCOMPARE(field->property("text").toString(), left);
    QVERIFY(field->hasActiveFocus()); // ready for the next question
}

void tst_PanelComponents::sendButtonFollowsTheDraft()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: DS.Colors.background; QuorlFennetInputBar { objectName: 'bar'; x: 10; y: 10; width: 356 } }",
                       {376, 60}));
    auto* field = scene.find("field");
    auto* button = scene.find("sendButton");
    QVERIFY(field && button);
    QTRY_VERIFY(field->hasActiveFocus());
    // A point on the circle, clear of the arrow.
    const QPointF onCircle(4, 13);

    // With an empty draft the button is disabled and its circle shows surface3.
    QVERIFY(!button->isEnabled());
    QVERIFY(near(scene.pixel(button, onCircle), DS::Colors::surface3()));

    QTest::keyClick(scene.view.get(), ' ');
    QVERIFY(!button->isEnabled()); // a blank is nothing to send

    QTest::keyClick(scene.view.get(), 'a');
    QVERIFY(button->isEnabled());
    // The circle's colour may take frames to reach accent, so it is polled.
    QTRY_VERIFY(near(scene.pixel(button, onCircle), DS::Colors::accent()));

    QTest::keyClick(scene.view.get(), Qt::Key_Backspace);
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY(near(scene.pixel(button, onCircle), DS::Colors::surface3()));
}

void tst_PanelComponents::inputBarTakesFocusAndOutlinesIt()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Item { QuorlFennetInputBar { objectName: 'bar'; width: 356 } "
                       "Rectangle { objectName: 'other'; y: 50; width: 10; height: 10; activeFocusOnTab: true } }",
                       {376, 60}));
    auto* field = scene.find("field");
    auto* outline = scene.find("outline");
    QVERIFY(field && outline);
    auto borderColour = [&] { return outline->property("border").value<QObject*>()->property("color").value<QColor>(); };

    QTRY_VERIFY(field->hasActiveFocus());
    // While focused, the outline is accent at 0.45 alpha; after focus moves away it returns to
    // borderSubtle.
    QTRY_COMPARE(borderColour(), withAlpha(DS::Colors::accent(), 0.45f));

    // Gives focus to the other focusable item, which takes it away from the field.
    scene.find("other")->forceActiveFocus();
    QVERIFY(!field->hasActiveFocus());
    QTRY_COMPARE(borderColour(), DS::Colors::borderSubtle());
}

// ---- chat bubble ----

void tst_PanelComponents::caretAlternatesInSlotsFromTheReferenceDate_data()
{
    // Slots are 450 ms long from the reference instant. Even slots have opacity 1 and odd slots
    // 0.15, so +449 is still slot 0, +450 starts slot 1 and +900 starts slot 2.
    QTest::addColumn<qint64>("msSinceEpoch");
    QTest::addColumn<double>("opacity");

    QTest::newRow("the reference date itself") << referenceDateMs << 1.0;
    QTest::newRow("end of the first slot") << referenceDateMs + 449 << 1.0;
    QTest::newRow("second slot") << referenceDateMs + 450 << 0.15;
    QTest::newRow("end of the second slot") << referenceDateMs + 899 << 0.15;
    QTest::newRow("third slot") << referenceDateMs + 900 << 1.0;
    // 725 760 000 s after the reference date: slot 1 612 800 000, an even one.
    QTest::newRow("2024-01-01T00:00:00Z") << qint64(1704067200000) << 1.0;
    QTest::newRow("0.45 s later") << qint64(1704067200450) << 0.15;
}

void tst_PanelComponents::caretAlternatesInSlotsFromTheReferenceDate()
{
    QFETCH(qint64, msSinceEpoch);
    QFETCH(double, opacity);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 300 }", {300, 60}));
    QVariant result;
    // The time is passed as a double in a QVariant, the form in which a QML function receives a
    // JavaScript number.
    QVERIFY(QMetaObject::invokeMethod(scene.root, "caretOpacityAt", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, double(msSinceEpoch))));
    QCOMPARE(result.toDouble(), opacity);
}

void tst_PanelComponents::bubbleTextAndCaret_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("showsCaret");
    QTest::addColumn<QString>("shown");

    // The caret is the character U+258D. It stands alone in an empty text and follows a single
    // space after any text.
    const QString caret = QString(QChar(0x258D));
    QTest::newRow("empty with caret: the caret alone") << "assistant" << "" << true << caret;
    QTest::newRow("text with caret: a space between") << "assistant" << "Hi" << true << "Hi " + caret;
    QTest::newRow("text without caret") << "assistant" << "Hi" << false << "Hi";
    QTest::newRow("markup stays as typed")
        << "user" << "**bold** <b>x</b> [a](https://example.com) &amp; _y_\n  two  spaces" << false
        << "**bold** <b>x</b> [a](https://example.com) &amp; _y_\n  two  spaces";
    QTest::newRow("markup with caret") << "assistant" << "<i>i</i>" << true << "<i>i</i> " + caret;
}

void tst_PanelComponents::bubbleTextAndCaret()
{
    QFETCH(QString, role);
    QFETCH(QString, text);
    QFETCH(bool, showsCaret);
    QFETCH(QString, shown);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 120},
                       {{"message", message(role, text)}, {"showsCaret", showsCaret}}));
    auto* body = scene.find("text");
    QVERIFY(body);
    auto* document = body->property("textDocument").value<QQuickTextDocument*>();
    QVERIFY(document);
    QCOMPARE(document->textDocument()->toPlainText(), shown);
    // The bubble's text can also be selected with the mouse.
    QCOMPARE(body->property("selectByMouse").toBool(), true);
}

void tst_PanelComponents::caretIsDrawnInAccentTextAtItsOpacity()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: 'white'; QuorlFennetChatBubble { objectName: 'bubble'; width: 300 } }",
                       {300, 60}));
    auto* bubble = scene.find("bubble");
    QVERIFY(bubble);
    bubble->setProperty("message", message("assistant", "Hi"));
    bubble->setProperty("showsCaret", true);

    // The strongest orange in the picture, as the green level of its most saturated pixel
    // (grey text does not count): the caret's core is accentText blended at its opacity.
    auto deepestOrangeGreen = [&] {
        const QImage image = scene.grab();
        int green = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Keeps only orange-ish pixels, where red > green > blue and red exceeds blue by
                // more than 20. Grey text has nearly equal channels and is excluded, and the
                // lowest green marks the most saturated pixel.
                if (c.red() > c.green() && c.green() > c.blue() && c.red() - c.blue() > 20)
                    green = std::min(green, c.green());
            }
        return green;
    };
    const int fullGreen = DS::Colors::accentText().green();
    // The faint look is accentText at 0.15 alpha blended over surface2. The 4-level tolerance
    // below absorbs antialiasing.
    const int faintGreen = over(withAlpha(DS::Colors::accentText(), 0.15f), DS::Colors::surface2()).green();
    // Both looks come round within a few slots of 0.45 s.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(deepestOrangeGreen() - fullGreen) <= 4, 3000);
    // A 3000 ms wait covers several 450 ms slots, so both the full and the faint look come round.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(deepestOrangeGreen() - faintGreen) <= 4, 3000);

    bubble->setProperty("showsCaret", false);
    // With the caret hidden no orange pixel remains, so the minimum stays at its starting value of
    // 255.
    QTRY_COMPARE(deepestOrangeGreen(), 255);
}

void tst_PanelComponents::linesOfABubbleAre3Apart()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Item { QuorlFennetChatBubble { objectName: 'bubble'; width: 360 }\n"
                       "  TextEdit { objectName: 'plain'; textFormat: TextEdit.PlainText; font.pixelSize: 13; text: 'a' } }",
                       {360, 200}));
    auto* row = scene.find("bubble");
    // The outer item was given the object name "bubble" in the scene; the inner child with the
    // same name is the drawn bubble whose height is checked.
    auto* bubble = row->findChild<QQuickItem*>("bubble");
    // A plain TextEdit with a 13 px font gives the height of one line.
    const qreal line = scene.find("plain")->height();
    // Spacing between lines only, also after the text has changed (a reply grows).
    for (const QString text : {"one", "one\ntwo", "one\ntwo\nthree"}) {
        row->setProperty("message", message("assistant", text));
        const int lines = int(text.count('\n')) + 1;
        // For three lines the expected height is 3·line + 2·3 + 18: spacing of 3 between lines
        // only, plus 18 beyond the text.
        QTRY_COMPARE(bubble->height(), lines * line + (lines - 1) * 3 + 18);
    }
}

void tst_PanelComponents::appendedPiecesChangeOnlyTheEndOfTheDocument()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 400},
                       {{"message", message("assistant", "")}, {"showsCaret", true}}));
    auto* body = scene.find("text");
    QTextDocument* document = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    const QString caret = QString(QChar(0x258D));
    QCOMPARE(document->toPlainText(), caret);

    QList<QList<int>> changes;
    connect(document, &QTextDocument::contentsChange, this,
            [&](int from, int removed, int added) { changes.append({from, removed, added}); });
    // Each piece is in the document by the next frame.
    QString text;
    // Each piece shows up only on a later frame, hence the polled comparison. changes is cleared
    // so that only this piece's edits are recorded.
    auto append = [&](const QString& piece) {
        changes.clear();
        text += piece;
        QVERIFY(QMetaObject::invokeMethod(scene.root, "appendText", Q_ARG(QVariant, piece)));
        QTRY_COMPARE(document->toPlainText(), text + " " + caret);
    };

    // The first text turns the lone caret into a space and the caret.
    append("Hi");
    QCOMPARE(document->toPlainText(), "Hi " + caret);
    const qreal shortWidth = body->width();
    QVERIFY(shortWidth > 0);

    // One change in front of the caret and nothing else: no line is styled or written again.
    append("\nsecond");
    // characterCount counts the final separator, so subtracting 1 gives the text length and
    // subtracting 2 more skips the space and caret. For "Hi\nsecond ▍" that is 12 − 1 − 2 = 9, the
    // position just after "second".
    const int end = document->characterCount() - 1 - 2;
    append(" line\nthird");
    QCOMPARE(document->toPlainText(), "Hi\nsecond line\nthird " + caret);
    // Appending " line\nthird" (11 characters) is therefore one insertion at 9 that removes
    // nothing, with no other edit to the document.
    QCOMPARE(changes, (QList<QList<int>>{{end, 0, 11}}));
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        QCOMPARE(block.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        QCOMPARE(block.blockFormat().lineHeight(), 3.0);
    }

    // The bubble widens with its longest line, up to 48 from the far edge, then wraps.
    QVERIFY(body->width() > shortWidth);
    // Forty repetitions of "word " (200 characters) are too wide for one line, so the body stops
    // widening at 360 − 48 − 24 = 288 and wraps.
    append(QString("word ").repeated(40));
    QCOMPARE(body->width(), 360.0 - 48 - 24);
    QVERIFY(body->property("lineCount").toInt() > 4);

    // A message that shortens the text (the trailing token cut) removes only its end; one that
    // has nothing in common with it is written anew.
    scene.root->setProperty("showsCaret", false);
    scene.root->setProperty("message", message("assistant", "Hi\nsecond line\nthird"));
    QCOMPARE(document->toPlainText(), QString("Hi\nsecond line\nthird"));
    scene.root->setProperty("message", message("assistant", "Other"));
    QCOMPARE(document->toPlainText(), QString("Other"));
}

void tst_PanelComponents::selectionAndCaretSurviveAppends()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: 'white'; QuorlFennetChatBubble { objectName: 'bubble'; width: 300 } }",
                       {300, 120}));
    auto* bubble = scene.find("bubble");
    bubble->setProperty("message", message("assistant", "Hello"));
    bubble->setProperty("showsCaret", true);
    auto* body = scene.find("text");
    QTextDocument* document = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();

    // Selects positions 1 to 4 of "Hello", which is "ell". The selection must survive the appends
    // that follow.
    QVERIFY(QMetaObject::invokeMethod(body, "select", Q_ARG(int, 1), Q_ARG(int, 4)));
    for (const QString piece : {" there", ", and", "\nmore"})
        QVERIFY(QMetaObject::invokeMethod(bubble, "appendText", Q_ARG(QVariant, piece)));
    QTRY_COMPARE(document->toPlainText(), "Hello there, and\nmore " + QString(QChar(0x258D)));
    QCOMPARE(body->property("selectedText").toString(), QString("ell"));

    // The caret still blinks in accentText: its characters carry the colour at its opacity.
    auto caretColour = [&] {
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        return end.charFormat().foreground().color();
    };
    // The caret's alpha alternates with the blink, so each value is polled for in turn.
    QTRY_COMPARE(caretColour().alphaF(), 1.0f);
    QTRY_VERIFY(std::abs(caretColour().alphaF() - 0.15) < 0.01);
    QCOMPARE(caretColour().rgb(), DS::Colors::accentText().rgb());
    // The text in front of it keeps the text's own colour, including what came after a blink.
    QVERIFY(QMetaObject::invokeMethod(bubble, "appendText", Q_ARG(QVariant, QString(" end"))));
    // A cursor's charFormat is that of the character before it. Positions 1 to characterCount − 3
    // therefore cover every text character and stop before the space and caret.
    for (int at = 1; at < document->characterCount() - 2; ++at) {
        QTextCursor inText(document);
        inText.setPosition(at);
        QVERIFY2(!inText.charFormat().hasProperty(QTextFormat::ForegroundBrush), qPrintable(QString::number(at)));
    }
}

void tst_PanelComponents::longParagraphsWrapAsOneBlockWould_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("piece"); // 0: all at once
    QTest::addColumn<bool>("caret");
    QTest::addColumn<bool>("cutAtABreak");
    QTest::addColumn<int>("narrowedTo"); // 0: the width stays

    // piece is how many characters are appended at a time, with 0 meaning the whole text is set at
    // once. narrowedTo is the text width after a resize, with 0 meaning no resize.
    QTest::newRow("one paragraph of words") << words(30000) << 0 << false << false << 0;
    QTest::newRow("streamed in pieces, the caret after them") << words(9000) << 7 << true << false << 0;
    QTest::newRow("a run without a space") << run(6000) << 0 << false << false << 0;
    QTest::newRow("paragraphs of words and runs")
        << words(3000) + "\n\n" + run(2500) + "\nshort\n" + words(4000) << 0 << false << false << 0;
    QTest::newRow("right-to-left words") << hebrew(6000) << 0 << false << false << 0;
    QTest::newRow("cut back to a break between its blocks") << words(8000) << 0 << true << true << 0;
    QTest::newRow("narrowed once written") << words(8000) << 0 << false << false << 200;
}

// A long paragraph is kept in several blocks; its lines, its height and its width are those of
// the paragraph in one block, and its text is the paragraph's.
void tst_PanelComponents::longParagraphsWrapAsOneBlockWould()
{
    QFETCH(QString, text);
    QFETCH(int, piece);
    QFETCH(bool, caret);
    QFETCH(bool, cutAtABreak);
    QFETCH(int, narrowedTo);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 400},
                       {{"message", message("assistant", piece ? QString() : text)}, {"showsCaret", caret}}));
    auto* body = scene.find("text");
    QTextDocument* document = documentOf(body);
    QObject* styler = stylerOf(body);
    QVERIFY(styler);
    // Streams the text in slices of `piece` characters through appendText, the path a growing
    // reply takes.
    for (int at = 0; piece && at < text.size(); at += piece)
        QVERIFY(QMetaObject::invokeMethod(scene.root, "appendText", Q_ARG(QVariant, text.mid(at, piece))));
    QTRY_VERIFY_WITH_TIMEOUT(showsAll(body, text), 20000);

    if (cutAtABreak) {
        // The text ends where its last block starts.
        QVERIFY(document->blockCount() > 2);
        // textBetween from 0 to the last block's position gives the text as the message has it, so
        // its length is where that block starts in the text. Truncating there cuts the text at one
        // of the bubble's block breaks.
        text.truncate(textBetween(body, 0, document->lastBlock().position()).size());
        scene.root->setProperty("message", message("assistant", text));
        QVERIFY(showsAll(body, text));
    }
    if (narrowedTo) {
        // The component is 72 wider than its text, the same gap as 360 to 288 below.
        scene.root->setProperty("width", narrowedTo + 72);
        QTRY_COMPARE(document->textWidth(), qreal(narrowedTo));
    }
    const QString caretText = caret ? " " + QString(QChar(0x258D)) : QString();
    // The reference is built after any narrowing, so it picks up the document's current text
    // width.
    const auto reference = laidOutAsOneBlockEach(document, text + caretText);
    QTRY_VERIFY_WITH_TIMEOUT(showsAll(body, text) && linesOf(document) == linesOf(reference.get()), 20000);

    // The bubble splits long paragraphs, so it has more blocks than the reference's one per
    // paragraph.
    QVERIFY2(document->blockCount() > reference->blockCount(), "a long paragraph is kept in several blocks");
    QCOMPARE(body->height(), reference->size().height());
    // The bubble is the text's height with the last line's 3 of spacing removed, plus 18.
    QCOMPARE(scene.find("bubble")->height(), reference->size().height() - 3 + 18);
    QCOMPARE(body->width(), narrowedTo ? narrowedTo : 360.0 - 72);
    // With the paragraph and line breaks removed, the shown characters number the same as the text
    // and caret, so the extra block breaks add nothing else.
    QCOMPARE(document->toPlainText().remove(QChar::ParagraphSeparator).remove(u'\n').size(),
             QString(text + caretText).remove(u'\n').size());
    // As wide as the widest paragraph unwrapped, give or take a pixel a block.
    qreal widest = 0;
    for (const QString& paragraph : text.split(u'\n'))
        widest = std::max(widest, QFontMetricsF(document->defaultFont()).horizontalAdvance(paragraph));
    const qreal naturalWidth = styler->property("naturalWidth").toReal();
    // The tolerance is one pixel per block plus 1% of the widest paragraph.
    QVERIFY2(std::abs(naturalWidth - widest) < document->blockCount() + widest / 100,
             qPrintable(QString("%1 against %2").arg(naturalWidth).arg(widest)));
}

void tst_PanelComponents::copyingALongParagraphGivesItsText()
{
    const QString text = words(3000);
    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 600},
                       {{"message", message("assistant", text)}, {"showsCaret", true}}));
    auto* body = scene.find("text");
    QTextDocument* document = documentOf(body);
    QTRY_VERIFY(showsAll(body, text));
    QVERIFY(document->blockCount() > 1);
    // What the text field tells as its text, and to assistive tools, is the text too.
    QCOMPARE(body->property("text").toString(), text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(body);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), text);
    // Before the first break between blocks the document's positions are the text's; after it, one on.
    const int firstBreak = document->firstBlock().next().position() - 1;
    auto textIndex = [&](int position) { return position > firstBreak ? position - 1 : position; };

    body->forceActiveFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Copies twice: first 60 positions straddling the break, then the whole document.
    for (const auto& [from, to] : {std::pair{firstBreak - 30, firstBreak + 30}, std::pair{0, document->characterCount() - 1}}) {
        QVERIFY(QMetaObject::invokeMethod(body, "select", Q_ARG(int, from), Q_ARG(int, to)));
        QTest::keyClick(scene.view.get(), Qt::Key_C, Qt::ControlModifier);
        const int start = body->property("selectionStart").toInt();
        // The end is clamped to characterCount − 3, leaving the trailing space and caret out of
        // what is compared.
        const int end = std::min(body->property("selectionEnd").toInt(), document->characterCount() - 3);
        QCOMPARE(clipboard->text(), text.mid(textIndex(start), textIndex(end) - textIndex(start)));
    }
    // The last copy, of the whole document, gives exactly the text, without the caret.
    QCOMPARE(clipboard->text(), text);

    // What the mouse selects goes to the selection clipboard as the text has it, too.
    if (clipboard->supportsSelection()) {
        // The clipboard's selection mode exists only on some platforms, so this part is skipped
        // elsewhere.
        QTRY_VERIFY(body->property("height").toReal() > 0);
        // Maps a document position to the window point at the centre of its caret rectangle.
        auto pointAt = [&](int position) {
            QRectF r;
            QMetaObject::invokeMethod(body, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
            return body->mapToScene(r.center()).toPoint();
        };
        QTest::mousePress(scene.view.get(), Qt::LeftButton, {}, pointAt(firstBreak - 30));
        QTest::mouseMove(scene.view.get(), pointAt(firstBreak + 10));
        QTest::mouseMove(scene.view.get(), pointAt(firstBreak + 30));
        QTest::mouseRelease(scene.view.get(), Qt::LeftButton, {}, pointAt(firstBreak + 30));
        const int start = body->property("selectionStart").toInt();
        const int end = body->property("selectionEnd").toInt();
        // The mouse selection must straddle the break, so copying it crosses a block boundary.
        QVERIFY(start < firstBreak && end > firstBreak + 1);
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), text.mid(textIndex(start), textIndex(end) - textIndex(start)));
    }
}

// The text is all there at once; the document takes it in over several frames, each of which
// shows the text so far and the caret after it.
void tst_PanelComponents::aHugeTextComesOnScreenOverSeveralFrames()
{
    // 1 << 19 is 524 288 characters.
    const QString text = words(1 << 19);
    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 400},
                       {{"message", message("assistant", "")}, {"showsCaret", true}}));
    auto* body = scene.find("text");
    QTextDocument* document = documentOf(body);
    QObject* styler = stylerOf(body);
    int frames = 0;
    bool caretLast = true;
    // Counts rendered frames and requires the last two characters to be the space and caret after
    // every frame, while the text is still arriving.
    QObject::connect(scene.view.get(), &QQuickWindow::afterRendering, body, [&] {
        ++frames;
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 2);
        caretLast = caretLast && end.selectedText() == " " + QString(QChar(0x258D));
    });
    scene.root->setProperty("message", message("assistant", text));
    // The styler holds the whole text at once, while the document has taken in less than half of
    // it right after it is set.
    QCOMPARE(styler->property("text").toString(), text);
    QVERIFY(document->characterCount() < text.size() / 2);
    QTRY_VERIFY_WITH_TIMEOUT(document->characterCount() > text.size(), 60000);
    QTRY_VERIFY(showsAll(body, text));
    QVERIFY2(frames > 2, qPrintable(QString::number(frames)));
    QVERIFY(caretLast);

    // Once all is written, the bubble has nothing to do before a frame, until more text comes.
    QTRY_VERIFY(!FrameWork::isAskedFor(scene.view.get()));
    // 3 · 16384 is 49 152 more characters.
    const QString more = words(3 * 16384);
    QMetaObject::invokeMethod(scene.root, "appendText", Q_ARG(QVariant, more));
    QVERIFY(FrameWork::isAskedFor(scene.view.get()));
    QTRY_VERIFY_WITH_TIMEOUT(showsAll(body, text + more), 60000);
    QTRY_VERIFY(!FrameWork::isAskedFor(scene.view.get()));
}

// Once a reply is long, only its blocks in view are drawn, also those drawn before it was long.
void tst_PanelComponents::aLongReplyDrawsOnlyTheBlocksInView()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Flickable { id: flick; width: 360; height: 300; clip: true; contentHeight: bubble.height\n"
                       "  QuorlFennetChatBubble { id: bubble; objectName: 'bubble'; width: 360 } }",
                       {360, 300}, {}));
    auto* bubble = scene.find("bubble");
    auto* body = scene.find("text");
    bubble->setProperty("message", message("assistant", ""));
    auto paragraphs = [](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += words(400) + "\n\n";
        return text;
    };
    // Drawn whole while short, then grown far past the length above which only blocks in view are.
    const QString start = paragraphs(20);
    // Twenty paragraphs of 400 words-text plus two newlines each come to 8040 characters, which
    // are drawn whole. Forty more bring the total to 24 120.
    QVERIFY(QMetaObject::invokeMethod(bubble, "appendText", Q_ARG(QVariant, start)));
    QTRY_VERIFY(showsAll(body, start));
    scene.grab();
    // ItemObservesViewport is off while the reply is short and on after it grows, which is what
    // lets the body draw only what is in view.
    QCOMPARE(body->flags().testFlag(QQuickItem::ItemObservesViewport), false);
    const QString more = paragraphs(40);
    QVERIFY(QMetaObject::invokeMethod(bubble, "appendText", Q_ARG(QVariant, more)));
    QTRY_VERIFY(showsAll(body, start + more));
    QVERIFY(body->flags().testFlag(QQuickItem::ItemObservesViewport));

    // Grabs the body alone and waits for the grab to be ready; on timeout it returns an empty
    // image.
    auto grabbedText = [&] {
        scene.grab();
        const auto grabbed = body->grabToImage();
        QSignalSpy ready(grabbed.data(), &QQuickItemGrabResult::ready);
        return ready.wait() ? grabbed->image() : QImage();
    };
    // Counts pixels with alpha above 100 in rows from top up to, but not including, bottom,
    // clamped to the image.
    auto inkIn = [](const QImage& image, int top, int bottom) {
        int ink = 0;
        for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += qAlpha(image.pixel(x, y)) > 100;
        return ink;
    };
    // At the top: the lines in view, and none of those below, drawn while the reply was short.
    QImage image = grabbedText();
    QVERIFY(image.height() > 6000);
    QVERIFY2(inkIn(image, 0, 300) > 1000, "the lines in view are drawn");
    // Nothing below row 1000 is drawn, including blocks that were drawn while the reply was short.
    QCOMPARE(inkIn(image, 1000, image.height()), 0);
    // At the bottom: the lines there, and none at the top.
    scene.root->setProperty("contentY", scene.root->property("contentHeight").toReal() - 300);
    image = grabbedText();
    QVERIFY2(inkIn(image, image.height() - 300, image.height()) > 1000, "the lines in view are drawn");
    QCOMPARE(inkIn(image, 0, image.height() - 1000), 0);
}

void tst_PanelComponents::screenshotCaption_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("hasScreenshot");
    QTest::addColumn<bool>("captioned");

    QTest::newRow("user with screenshot") << "user" << true << true;
    QTest::newRow("user without") << "user" << false << false;
    QTest::newRow("assistant never") << "assistant" << true << false;
}

void tst_PanelComponents::screenshotCaption()
{
    QFETCH(QString, role);
    QFETCH(bool, hasScreenshot);
    QFETCH(bool, captioned);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 360 }", {360, 120},
                       {{"message", message(role, "Hi", hasScreenshot)}}));
    auto* caption = scene.find("screenshotCaption");
    auto* bubble = scene.find("bubble");
    QVERIFY(caption && bubble);
    QCOMPARE(caption->isVisible(), captioned);
    if (captioned) {
        const QRectF b = bubble->mapRectToScene(bubble->boundingRect());
        const QRectF c = caption->mapRectToScene(caption->boundingRect());
        // A caption sits with its right edge flush with the bubble's, 4 below it, and the
        // component's height reaches to the caption's bottom.
        QCOMPARE(c.right(), b.right());
        QCOMPARE(c.top(), b.bottom() + 4);
        QCOMPARE(scene.root->height(), c.bottom());
    } else {
        QCOMPARE(scene.root->height(), bubble->height());
    }
}

void tst_PanelComponents::bubblesHugTheirSideAndKeep48FromTheOther_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps");

    QTest::newRow("short user") << "user" << "Hi" << false;
    QTest::newRow("short assistant") << "assistant" << "Hi" << false;
    QTest::newRow("long unbroken user") << "user" << QString(200, 'x') << true;
    QTest::newRow("long unbroken assistant") << "assistant" << QString(200, 'x') << true;
    QTest::newRow("long words assistant") << "assistant" << QString("word ").repeated(60) << true;
}

void tst_PanelComponents::bubblesHugTheirSideAndKeep48FromTheOther()
{
    QFETCH(QString, role);
    QFETCH(QString, text);
    QFETCH(bool, wraps);

    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetChatBubble { width: 368 }", {368, 400}, {{"message", message(role, text)}}));
    auto* bubble = scene.find("bubble");
    auto* body = scene.find("text");
    QVERIFY(bubble && body);
    const QRectF b = bubble->mapRectToScene(bubble->boundingRect());
    // On a 368 wide component a user bubble ends at the right edge and an assistant bubble starts
    // at the left.
    if (role == "user")
        QCOMPARE(b.right(), 368.0);
    else
        QCOMPARE(b.left(), 0.0);
    QVERIFY(b.left() >= 48 || role == "assistant");
    QVERIFY(b.right() <= 368 - 48 || role == "user");
    if (wraps) {
        // Wrapped text makes the bubble 368 − 48 = 320 wide, its widest.
        QCOMPARE(b.width(), 368.0 - 48);
        QVERIFY(body->property("lineCount").toInt() > 1);
    } else {
        QCOMPARE(body->property("lineCount").toInt(), 1);
        QVERIFY(b.width() < 100);
    }
    QCOMPARE(b.height(), body->height() - 3 + 18); // no line spacing below the last line
}

void tst_PanelComponents::bubbleShapeHasTheSmallCornerOnItsOwnSide_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("smallCorner"); // 0 top left, 1 top right, 2 bottom right, 3 bottom left

    QTest::newRow("user: bottom right") << "user" << 2;
    QTest::newRow("assistant: bottom left") << "assistant" << 3;
}

void tst_PanelComponents::bubbleShapeHasTheSmallCornerOnItsOwnSide()
{
    QFETCH(QString, role);
    QFETCH(int, smallCorner);

    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: 'black'; QuorlFennetChatBubble { objectName: 'row'; x: 10; y: 10; width: 300 } }",
                       {320, 80}));
    auto* row = scene.find("row");
    row->setProperty("message", message(role, "Some words here"));
    auto* bubble = scene.find("bubble");
    QVERIFY(bubble);
    QTRY_VERIFY(bubble->width() > 50);

    const qreal w = bubble->width(), h = bubble->height();
    // 2.5 points in from each corner: inside a 5-point rounding, outside a 16-point one.
    const QPointF corners[] = {{2.5, 2.5}, {w - 2.5, 2.5}, {w - 2.5, h - 2.5}, {2.5, h - 2.5}};
    for (int i = 0; i < 4; ++i) {
        // A corner counts as painted unless its pixel is within 8 of the black background.
        const bool painted = !near(scene.pixel(bubble, corners[i]), Qt::black, 8);
        QVERIFY2(painted == (i == smallCorner), qPrintable(QString("corner %1").arg(i)));
    }
}

void tst_PanelComponents::userBubbleFillIsAnAccentGradient()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: DS.Colors.background; QuorlFennetChatBubble { objectName: 'row'; x: 10; y: 10; width: 300 } }",
                       {320, 200}));
    scene.find("row")->setProperty("message", message("user", QString("words ").repeated(40)));
    auto* bubble = scene.find("bubble");
    QTRY_VERIFY(bubble->height() > 60);
    const qreal w = bubble->width(), h = bubble->height();

    const QColor bg = DS::Colors::background();
    const QColor top = scene.pixel(bubble, {w / 2, 2.5});
    const QColor bottom = scene.pixel(bubble, {w / 2, h - 2.5});
    // The fill's accent alpha falls linearly from 0.26 at the top to 0.13 at the bottom. At 2.5
    // down in a 100-tall bubble it is 0.26 − 0.13·2.5/100 = 0.25675.
    QVERIFY2(near(top, over(withAlpha(DS::Colors::accent(), 0.26f - 0.13f * 2.5f / float(h)), bg), 4),
             qPrintable(top.name()));
    QVERIFY2(near(bottom, over(withAlpha(DS::Colors::accent(), 0.13f + 0.13f * 2.5f / float(h)), bg), 4),
             qPrintable(bottom.name()));
    // The outline: accent at 0.42, centred on the edge.
    const QColor edge = scene.pixel(bubble, {w / 2, -0.5});
    // Half a point above the top edge lies outside the fill, so anything but the background there
    // is stroke.
    QVERIFY2(!near(edge, bg, 8), qPrintable(edge.name()));
}

void tst_PanelComponents::oneColourShapeLooksLikeItsFullPaintAsItGrows()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: 'black'; UnevenRoundedRectangle { objectName: 'shape'; x: 10; y: 10;"
                       " width: 201; height: 100; topLeadingRadius: 16; topTrailingRadius: 16;"
                       " bottomTrailingRadius: 16; bottomLeadingRadius: 5; fillTopColor: '#2a3340';"
                       " fillBottomColor: '#2a3340'; strokeColor: '#8090a0'; strokeWidth: 1 } }",
                       {230, 520}));
    auto* shape = scene.find<UnevenRoundedRectangle>("shape");
    QVERIFY(shape);

    // Includes an odd width (201) and odd heights (101 and 497) along with growth to several times
    // the starting height.
    for (const int height : {100, 101, 250, 497}) {
        shape->setHeight(height);
        QImage expected(shape->size().toSize(), QImage::Format_RGB32);
        expected.fill(Qt::black);
        // The expected image is the shape's own render output at its current size, drawn over
        // black as the scene is.
        QPainter(&expected).drawImage(0, 0, shape->render(shape->size(), 1, false));
        // Drawn once the bottom edge has moved down to the new height.
        QTRY_VERIFY(near(scene.pixel(shape, {100, height - 1.0}), expected.pixelColor(100, height - 1), 2));
        const QImage shown = scene.grab().copy(QRect(QPoint(10, 10), expected.size()));
        // Every pixel of the shown shape must be within 2 of the expected one.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < expected.width(); ++x)
                QVERIFY2(near(shown.pixelColor(x, y), expected.pixelColor(x, y), 2),
                         qPrintable(QString("height %1 at %2,%3: %4 for %5").arg(height).arg(x).arg(y)
                                        .arg(shown.pixelColor(x, y).name(), expected.pixelColor(x, y).name())));
    }
}

void tst_PanelComponents::thinkingBubbleIsAnEmptyAssistantBubbleWithTheCaret()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("QuorlFennetThinkingBubble { width: 300 }", {300, 60}));
    auto* body = scene.find("text");
    auto* bubble = scene.find("bubble");
    QVERIFY(body && bubble);
    QCOMPARE(body->property("textDocument").value<QQuickTextDocument*>()->textDocument()->toPlainText(),
             QString(QChar(0x258D)));
    // The thinking bubble starts at x = 0, the assistant side.
    QCOMPARE(bubble->mapToScene({0, 0}).x(), 0.0);
    QVERIFY(!scene.find("screenshotCaption")->isVisible());
}

// ---- status dot ----

void tst_PanelComponents::statusDotColourAndRipple()
{
    ChatQmlScene scene;
    QVERIFY(scene.load("Rectangle { color: 'white'; QuorlFennetStatusDot { objectName: 'dot'; x: 10; y: 10 } }", {40, 40}));
    auto* dot = scene.find("dot");
    auto* ring = scene.find("ring");
    QVERIFY(dot && ring);
    QCOMPARE(dot->size(), QSizeF(20, 20));
    const QPointF centre(10, 10);

    // Waits for one ripple cycle: the ring's scale goes past 2.0 and then back below 1.3, each
    // within 2500 ms.
    auto ripples = [&] {
        // Out to 2.4 times its size, then back to the start.
        return QTest::qWaitFor([&] { return ring->scale() > 2.0; }, 2500)
            && QTest::qWaitFor([&] { return ring->scale() < 1.3; }, 2500);
    };

    QVERIFY(near(scene.pixel(dot, centre), DS::Colors::success()));
    QVERIFY(ripples());

    dot->setProperty("isStreaming", true);
    // Right after isStreaming is set, the centre is not yet accent, because the colour changes
    // gradually.
    QVERIFY(!near(scene.pixel(dot, centre), DS::Colors::accent())); // eased, not switched
    QTRY_VERIFY_WITH_TIMEOUT(near(scene.pixel(dot, centre), DS::Colors::accent()), 1000);
    QVERIFY(ripples());
    QCOMPARE(dot->size(), QSizeF(20, 20)); // the ring's growth leaves the layout alone

    // Nothing moves while the dot cannot be seen, and the ripple comes back with it.
    auto* ripple = dot->findChild<QObject*>(QStringLiteral("ripple"));
    QVERIFY(ripple);
    // Hiding the window stops the ripple, although not necessarily at once, while showing it again
    // restarts the ripple immediately.
    scene.view->hide();
    QTRY_VERIFY(!ripple->property("running").toBool());
    scene.view->show();
    QVERIFY(ripple->property("running").toBool());
    QVERIFY(ripples());
    // Hiding the dot itself stops the ripple at once, with no wait.
    dot->setVisible(false);
    QVERIFY(!ripple->property("running").toBool());
}

// Runs under a full GUI application, since the scenes need windows and the clipboard.
QTEST_MAIN(tst_PanelComponents)
#include "tst_PanelComponents.moc"
