// A worker's reply as its bytes arrive, cut into chunks anywhere: the head, the body and the outcome
// are the same as when the whole reply arrives at once, and a body never holds more bytes than came.
#include "FuzzInput.h"

#include "platform/linux/HttpResponseParser.h"

namespace {

struct Outcome {
    std::optional<HttpResponseHead> head;
    QByteArray body;
    bool ended = false;
    std::optional<UrlErrorCode> failure;

    bool operator==(const Outcome& other) const
    {
        const auto sameHead = [](const auto& a, const auto& b) {
            return a.has_value() == b.has_value()
                && (!a || (a->isHttp == b->isHttp && a->statusCode == b->statusCode && a->reasonPhrase == b->reasonPhrase));
        };
        return sameHead(head, other.head) && body == other.body && ended == other.ended && failure == other.failure;
    }
};

Outcome read(const QByteArray& bytes, const QList<qsizetype>& pieces)
{
    HttpResponseParser parser;
    Outcome outcome;
    qsizetype at = 0;
    for (const qsizetype length : pieces) {
        parser.feed(QByteArrayView(bytes).sliced(at, length), outcome.body);
        at += length;
    }
    parser.close();
    outcome.head = parser.head();
    outcome.ended = parser.ended();
    outcome.failure = parser.failure();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Outcome whole = read(bytes, {bytes.size()});
    const Outcome pieces = read(bytes, FuzzInput::Splitter(FuzzInput::seed(data, size)).lengths(bytes.size()));
    if (!(pieces == whole))
        FuzzInput::fail("the reply reads differently when it comes in pieces");
    if (whole.body.size() > bytes.size())
        FuzzInput::fail("the body holds more bytes than arrived");
    if (whole.ended == whole.failure.has_value())
        FuzzInput::fail("a closed reply neither ended nor failed, or both");
    if (whole.ended && !whole.head)
        FuzzInput::fail("a reply ended without a head");
    return 0;
}
