// The worker's event stream, cut into chunks anywhere: the events and the pending line are the
// same as when the whole stream arrives at once.
#include "FuzzInput.h"

#include "chat/SSEEventParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString stream = FuzzInput::text(data, size);

    SSEEventParser whole;
    const QList<ParsedEvent> expected = whole.feed(stream);

    SSEEventParser pieces;
    QList<ParsedEvent> events;
    qsizetype at = 0;
    for (const qsizetype length : FuzzInput::Splitter(FuzzInput::seed(data, size)).lengths(stream.size())) {
        events += pieces.feed(stream.mid(at, length));
        at += length;
    }
    if (events != expected)
        FuzzInput::fail("events differ when the stream comes in pieces");
    if (pieces.pendingLine() != whole.pendingLine())
        FuzzInput::fail("pending line differs when the stream comes in pieces", pieces.pendingLine());
    if (whole.pendingLine().contains(u'\n'))
        FuzzInput::fail("a line feed stays pending");
    return 0;
}
