/*
 * Checks SSEEventParser in two ways: a data-driven table runs single lines through the static
 * parse, and two tests push chunks through one parser with feed and check which events come out
 * and which text stays pending. Results are compared as text through eventText, so a missing
 * event, a done event and a delta with its text each become a distinct, readable string when a
 * comparison fails. The table expects events only from lines that start with a lower-case "data:"
 * field and carry either the [DONE] marker or one of the accepted JSON shapes.
 */
#include "chat/SSEEventParser.h"

#include <QTest>

using Event = std::optional<ParsedEvent>;
// Registering the optional event lets it serve as a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(Event)

namespace {
// Turns an optional event into "nothing", "done" or "delta(" plus the text plus ")"; for example
// delta("Hi") prints as "delta(Hi)" and an empty delta as "delta()", which stays distinct from
// "nothing".
QString eventText(const Event& event)
{
    if (!event)
        return QStringLiteral("nothing");
    // Any kind other than done is printed as a delta with its text.
    return event->kind == ParsedEvent::Kind::done ? QStringLiteral("done") : QStringLiteral("delta(") + event->text + u')';
}
} // namespace

class TestSSEEventParser : public QObject {
    Q_OBJECT
private slots:
    void lineRules_data();
    void lineRules();
    void feedCutsLinesAcrossChunks();
    void feedKeepsEventsOfOneChunkInOrder();
};

void TestSSEEventParser::lineRules_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Event>("expected");

    // A default-constructed optional stands for "parse returns no event".
    const Event nothing;
    const Event done = ParsedEvent::done();
    auto delta = [](const QString& text) { return Event(ParsedEvent::delta(text)); };

    // Blank lines, comments and other fields yield nothing; the field name must be lower case and
    // start at the first character, so "DATA:" and " data:" are ignored as well.
    QTest::newRow("empty") << "" << nothing;
    QTest::newRow("lone carriage return") << "\r" << nothing;
    QTest::newRow("comment") << ": keep-alive" << nothing;
    QTest::newRow("comment that looks like data") << ":data: [DONE]" << nothing;
    QTest::newRow("event name") << "event: content_block_delta" << nothing;
    QTest::newRow("id and retry") << "id: 7" << nothing;
    QTest::newRow("upper-case field") << "DATA: [DONE]" << nothing;
    QTest::newRow("space before field") << " data: [DONE]" << nothing;

    // The marker is found with or without a space after the colon and with spaces, tabs or
    // no-break spaces on either side; one trailing carriage return is accepted, but a second one
    // makes the line yield nothing.
    QTest::newRow("done") << "data: [DONE]" << done;
    QTest::newRow("done without space") << "data:[DONE]" << done;
    QTest::newRow("done with spaces and tabs") << "data: \t [DONE] \t" << done;
    QTest::newRow("done with carriage return") << "data: [DONE]\r" << done;
    QTest::newRow("done with no-break space") << QStringLiteral(u"data:\u00a0[DONE]\u00a0") << done;
    QTest::newRow("done in lower case is bad JSON") << "data: [done]" << nothing;
    QTest::newRow("done with a second carriage return") << "data: [DONE]\r\r" << nothing;

    // A content_block_delta whose inner delta has type text_delta and a string text gives a delta
    // with that text unchanged, inner spaces, newline and tab included; every other inner shape
    // yields nothing.
    QTest::newRow("text delta")
        << R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})" << delta("Hi");
    QTest::newRow("text delta without space")
        << R"(data:{"type":"content_block_delta","delta":{"type":"text_delta","text":" there"}})"
        << delta(" there");
    QTest::newRow("text delta with carriage return")
        << "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}\r"
        << delta("a");
    QTest::newRow("text delta keeps inner white space")
        << R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"  two\nlines\t"}})"
        << delta("  two\nlines\t");
    QTest::newRow("other inner type")
        << R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})" << nothing;
    QTest::newRow("inner type missing")
        << R"(data: {"type":"content_block_delta","delta":{"text":"x"}})" << nothing;
    QTest::newRow("inner text not a string")
        << R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":5}})" << nothing;
    QTest::newRow("delta not an object")
        << R"(data: {"type":"content_block_delta","delta":"x"})" << nothing;
    // Types are matched by exact case: "message_stop" and "done" give done, "delta" gives a delta
    // only when text is a string (an empty one included), and missing, null or non-string fields
    // give nothing.
    QTest::newRow("message stop") << R"(data: {"type":"message_stop"})" << done;
    QTest::newRow("simple delta") << R"(data: {"type":"delta","text":"ok"})" << delta("ok");
    QTest::newRow("simple delta with empty text") << R"(data: {"type":"delta","text":""})" << delta("");
    QTest::newRow("simple delta without text") << R"(data: {"type":"delta"})" << nothing;
    QTest::newRow("simple delta with null text") << R"(data: {"type":"delta","text":null})" << nothing;
    QTest::newRow("done type") << R"(data: {"type":"done"})" << done;
    QTest::newRow("unknown type") << R"(data: {"type":"message_start","text":"x"})" << nothing;
    QTest::newRow("type in other case") << R"(data: {"type":"Delta","text":"x"})" << nothing;
    QTest::newRow("type missing") << R"(data: {"text":"x"})" << nothing;
    QTest::newRow("type not a string") << R"(data: {"type":1,"text":"x"})" << nothing;
    // Payloads that are not a JSON object (cut short, an array, a string or nothing at all) yield
    // nothing, even an array that holds a done object.
    QTest::newRow("bad JSON") << R"(data: {"type":"delta","text":)" << nothing;
    QTest::newRow("array") << R"(data: [{"type":"done"}])" << nothing;
    QTest::newRow("string") << R"(data: "done")" << nothing;
    QTest::newRow("empty payload") << "data:" << nothing;
}

void TestSSEEventParser::lineRules()
{
    QFETCH(QString, line);
    QFETCH(Event, expected);
    QCOMPARE(eventText(SSEEventParser::parse(line)), eventText(expected));
}

// Text without a line feed yields no event and is kept in pendingLine until a later chunk ends it.
void TestSSEEventParser::feedCutsLinesAcrossChunks()
{
    SSEEventParser parser;
    QCOMPARE(parser.feed(R"(data: {"type":"delta",)"), QList<ParsedEvent>{});
    QCOMPARE(parser.pendingLine(), QString(R"(data: {"type":"delta",)"));
    QCOMPARE(parser.feed(R"("text":"one"})"), QList<ParsedEvent>{});

    // A carriage return at the end of one chunk pairs with the line feed that starts the next.
    QCOMPARE(parser.feed("\r"), QList<ParsedEvent>{});
    // The carriage return from the earlier chunk plus this line feed end the line, so the delta
    // "one" comes out here, and "data: [DO" is kept for the next chunk.
    QCOMPARE(parser.feed("\ndata: [DO"), QList<ParsedEvent>{ParsedEvent::delta("one")});
    QCOMPARE(parser.pendingLine(), QString("data: [DO"));
    QCOMPARE(parser.feed("NE]\r\n"), QList<ParsedEvent>{ParsedEvent::done()});
    // After a complete carriage return and line feed nothing is left pending.
    QCOMPARE(parser.pendingLine(), QString());

    // A lone carriage return inside a line is no line break.
    QCOMPARE(parser.feed("data: [DONE]\rdata: [DONE]\n"), QList<ParsedEvent>{});
}

// One chunk of many lines returns its events in line order; blank, comment and event-name lines
// are skipped, the delta after done is still returned, and the unfinished last line stays pending.
void TestSSEEventParser::feedKeepsEventsOfOneChunkInOrder()
{
    SSEEventParser parser;
    const QString chunk = "event: delta\n"
                          "data: {\"type\":\"delta\",\"text\":\"a\"}\n"
                          "data: {\"type\":\"delta\",\"text\":\"b\"}\r\n"
                          "\n"
                          ": comment\n"
                          "data: [DONE]\n"
                          "data: {\"type\":\"delta\",\"text\":\"after\"}\n"
                          "data: {\"type\":\"delta\",";
    const QList<ParsedEvent> expected{ParsedEvent::delta("a"), ParsedEvent::delta("b"), ParsedEvent::done(),
                                      ParsedEvent::delta("after")};
    QCOMPARE(parser.feed(chunk), expected);
    // The unterminated tail is kept word for word so that the next chunk can complete it.
    QCOMPARE(parser.pendingLine(), QString("data: {\"type\":\"delta\","));
}

QTEST_APPLESS_MAIN(TestSSEEventParser)
#include "tst_SSEEventParser.moc"
