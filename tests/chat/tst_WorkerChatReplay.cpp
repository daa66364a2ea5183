/*
 * Checks the canned chat reply and its streaming. It checks the fixed text's shape: bytes,
 * graphemes, words, pieces, paragraphs and the one app token. It checks that streamCannedReply
 * hands each space-ended piece, in order and on the main thread, to a callback and pauses after
 * each one. It checks that cancelling during a pause ends the stream with no value. It checks that
 * the replay switch read from user defaults turns on for the plain string "replay" and for none of
 * the other stored values tried. Coroutines are driven to their end through finish, and pieces
 * pass through an ActuationTokenParser to show that the token arrives whole.
 */
#include "chat/WorkerChatReplay.h"

#include "actuation/ActuationTokenParser.h"
#include "MemoryUserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>

#include <optional>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

namespace {

// The token exactly as it stands in the text; pieces are compared to it and to it plus a trailing
// space.
const QString openNotesToken = QStringLiteral("[OPEN_APP:Notes]");

qsizetype graphemeCount(const QString& text)
{
    // Each call moves to the next grapheme boundary and returns -1 past the end, so "ab" counts 2
    // and an empty string counts 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Runs a task to its end in a local event loop (QCoro::waitFor wants a default-constructible result).
template <typename T>
T finish(QCoro::Task<T> task)
{
    // The result is held in an optional because the awaiting lambda is what waitFor runs; waitFor
    // blocks until it ends, so the by-reference captures stay valid.
    std::optional<T> result;
    auto awaitIt = [&]() -> QCoro::Task<> { result.emplace(co_await task); };
    QCoro::waitFor(awaitIt());
    return std::move(*result);
}

}

class WorkerChatReplayTest : public QObject {
    Q_OBJECT

private slots:
    void demonstrationTextHasItsShape();
    void streamsEveryPieceInOrder();
    void pausesAfterEveryPieceTheLastIncluded();
    void cancellingDuringAPauseStopsThere();
    void replaySwitch_data();
    void replaySwitch();
    void replaySwitchIsReadAfreshEachTime();
};

// Counting rules: characters are user-perceived characters; a piece is what lies between single
// spaces; a word is what lies between runs of white space of any kind, so a piece that holds a
// line break is two words, "1." is a word and so is the token.
void WorkerChatReplayTest::demonstrationTextHasItsShape()
{
    const QString& text = WorkerChatReplay::cannedReplyText;

    // 955 bytes against 949 graphemes: each of the three em dashes takes three bytes in UTF-8, two
    // more than its one character, so 949 + 3 * 2 = 955.
    QCOMPARE(text.toUtf8().size(), 955);
    QCOMPARE(graphemeCount(text), 949);
    QCOMPARE(text.count(u'\n'), 7);
    QVERIFY(!text.contains(u'\r'));
    QVERIFY(!text.contains(u'\t'));
    // 160 words against 156 pieces: each of the 4 pieces holding a line break counts as two words,
    // 156 + 4 = 160.
    QCOMPARE(text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size(), 160);

    qsizetype nonAscii = 0;
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            QCOMPARE(c, QChar(0x2014));
            ++nonAscii;
        }
    }
    QCOMPARE(nonAscii, 3);

    // Of the 7 line breaks, three paragraph gaps use 6 and the break inside the numbered list is
    // the seventh.
    const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 4);
    for (const QString& paragraph : paragraphs) {
        QVERIFY(!paragraph.isEmpty());
        QCOMPARE(paragraph.trimmed(), paragraph);
    }
    const QStringList list = paragraphs.at(2).split(u'\n');
    QCOMPARE(list.size(), 2);
    QVERIFY(list.at(0).startsWith(QStringLiteral("1. ")));
    QVERIFY(list.at(1).startsWith(QStringLiteral("2. ")));

    // Keeping empty parts and then finding none proves there is no doubled, leading or trailing
    // space.
    const QStringList pieces = text.split(u' ', Qt::KeepEmptyParts);
    QCOMPARE(pieces.size(), 156);
    QVERIFY(!pieces.contains(QString()));
    QCOMPARE(std::count_if(pieces.begin(), pieces.end(), [](const QString& p) { return p.contains(u'\n'); }),
             4);

    // The one bracketed span is the token, 84th piece, standing in the second paragraph right
    // after the sentence that announces it.
    QCOMPARE(text.count(u'['), 1);
    QCOMPARE(text.count(u']'), 1);
    // Index 83 is the 84th piece.
    QCOMPARE(pieces.at(83), openNotesToken);
    QVERIFY(paragraphs.at(1).contains(QStringLiteral(" ") + openNotesToken + QStringLiteral(" ")));
    // The -1 drops the space before the token, so the text before it should end in a full stop.
    const QString before = paragraphs.at(1).left(paragraphs.at(1).indexOf(openNotesToken) - 1);
    QVERIFY(before.endsWith(u'.'));
    // Searching back from size - 2 skips that final full stop; the + 2 steps over ". " to the
    // start of the last sentence.
    const QString sentence = before.mid(before.lastIndexOf(QStringLiteral(". "), before.size() - 2) + 2);
    QVERIFY2(sentence.contains(QStringLiteral("open Notes")) && sentence.contains(QStringLiteral("steps")),
             qPrintable(sentence));
}

void WorkerChatReplayTest::streamsEveryPieceInOrder()
{
    QStringList pieces;
    ActuationTokenParser parser;
    QList<qsizetype> piecesOpeningApps;
    QStringList opened;
    QString shown;
    bool allOnMainThread = true;

    auto result = finish(WorkerChatReplay::streamCannedReply(
        [&](const QString& piece) {
            // Sticks at false once any piece arrives off the application's thread.
            allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            pieces.append(piece);
            const auto out = parser.feed(piece);
            shown += out.displayText;
            // Recorded after the append, so the index is 1-based and the token's piece reads as
            // 84.
            if (!out.appNames.isEmpty())
                piecesOpeningApps.append(pieces.size());
            opened += out.appNames;
        },
        {}, 0ms));

    QVERIFY(result.hasValue());
    QCOMPARE(result.value(), WorkerChatReplay::cannedReplyText);
    QVERIFY(allOnMainThread);
    QCOMPARE(pieces.size(), 156);
    QCOMPARE(pieces.join(QString()), WorkerChatReplay::cannedReplyText);
    // Every piece but the last ends in exactly one space, the separator it carried in the text.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        QVERIFY2(pieces.at(i).endsWith(u' ') && !pieces.at(i).endsWith(QStringLiteral("  ")),
                 qPrintable(pieces.at(i)));
    }
    QVERIFY(!pieces.last().endsWith(u' '));
    QCOMPARE(pieces.at(83), openNotesToken + QStringLiteral(" "));

    // The token reaches a parser whole, in its own piece, and is cut from what is shown.
    QCOMPARE(opened, QStringList{QStringLiteral("Notes")});
    QCOMPARE(piecesOpeningApps, QList<qsizetype>{84});
    // Nothing is held back once the last piece is fed.
    QCOMPARE(parser.heldBuffer(), QString());
    QCOMPARE(shown, QString(WorkerChatReplay::cannedReplyText).remove(openNotesToken));
}

// The one slow test: the real pacing takes about eight seconds.
void WorkerChatReplayTest::pausesAfterEveryPieceTheLastIncluded()
{
    QElapsedTimer clock;
    qint64 tokenAt = -1;
    qint64 lastPieceAt = -1;
    int count = 0;
    clock.start();
    // The default pacing is used; the checks below expect at least 50 ms per pause.
    auto result = finish(WorkerChatReplay::streamCannedReply([&](const QString& piece) {
        ++count;
        lastPieceAt = clock.elapsed();
        if (piece.startsWith(openNotesToken))
            tokenAt = lastPieceAt;
    }));
    const qint64 total = clock.elapsed();

    QVERIFY(result.hasValue());
    QCOMPARE(count, 156);
    // Before the token's piece arrives, 83 pauses have passed: 83 * 50 = 4150 ms.
    QVERIFY2(tokenAt >= 83 * 50, qPrintable(QString::number(tokenAt)));
    // 156 pauses, one after the last piece too, come to at least 7800 ms.
    QVERIFY2(total >= 156 * 50, qPrintable(QString::number(total)));
    QVERIFY2(total - lastPieceAt >= 50, qPrintable(QString::number(total - lastPieceAt)));
}

void WorkerChatReplayTest::cancellingDuringAPauseStopsThere()
{
    CancellationToken cancellation;
    int count = 0;
    auto result = finish(WorkerChatReplay::streamCannedReply(
        [&](const QString&) {
            // Cancelling is queued, so it happens during the 20 ms pause after the tenth piece
            // rather than inside the callback; no eleventh piece may follow.
            if (++count == 10)
                QTimer::singleShot(0, [cancellation]() mutable { cancellation.cancel(); });
        },
        cancellation, 20ms));

    QVERIFY(!result.hasValue());
    QCOMPARE(count, 10);
}

void WorkerChatReplayTest::replaySwitch_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("forced");

    // Only the plain lowercase string switches replay on. Case, surrounding spaces, other modes, a
    // bool and a byte array with the same letters do not.
    QTest::newRow("replay") << QVariant(QStringLiteral("replay")) << true;
    QTest::newRow("capitalised") << QVariant(QStringLiteral("Replay")) << false;
    QTest::newRow("leading space") << QVariant(QStringLiteral(" replay")) << false;
    QTest::newRow("trailing space") << QVariant(QStringLiteral("replay ")) << false;
    QTest::newRow("other mode") << QVariant(QStringLiteral("worker")) << false;
    QTest::newRow("absent") << QVariant() << false;
    QTest::newRow("bool true") << QVariant(true) << false;
    QTest::newRow("data of the same bytes") << QVariant(QByteArray("replay")) << false;
}

void WorkerChatReplayTest::replaySwitch()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, forced);

    MemoryUserDefaults defaults;
    // The "absent" row stores nothing at all, rather than an invalid value.
    if (stored.isValid())
        defaults.setObject(QStringLiteral("quorlfennet.chatMode"), stored);
    QCOMPARE(WorkerChatReplay::isReplayForced(defaults), forced);
}

void WorkerChatReplayTest::replaySwitchIsReadAfreshEachTime()
{
    // Each call reads the defaults again, so setting and removing the key flips the answer at
    // once.
    MemoryUserDefaults defaults;
    QVERIFY(!WorkerChatReplay::isReplayForced(defaults));
    defaults.setObject(QStringLiteral("quorlfennet.chatMode"), QStringLiteral("replay"));
    QVERIFY(WorkerChatReplay::isReplayForced(defaults));
    defaults.removeObject(QStringLiteral("quorlfennet.chatMode"));
    QVERIFY(!WorkerChatReplay::isReplayForced(defaults));
}

QTEST_GUILESS_MAIN(WorkerChatReplayTest)
#include "tst_WorkerChatReplay.moc"
