// Open-application tokens in a reply cut into deltas: cut between characters, the deltas give the
// same text and names as the whole reply in one delta; cut anywhere, nothing breaks. Only a tail
// that starts with a bracket is ever held.
#include "FuzzInput.h"

#include "actuation/ActuationTokenParser.h"

#include <QTextBoundaryFinder>

namespace {

struct Result {
    QString text; // display text, then the held characters
    QStringList names;
    bool operator==(const Result&) const = default;
};

Result feedAll(const QList<QString>& deltas)
{
    ActuationTokenParser parser;
    Result result;
    for (const QString& delta : deltas) {
        const ActuationTokenParser::Output out = parser.feed(delta);
        result.text += out.displayText;
        result.names += out.appNames;
        const QString held = parser.heldBuffer();
        if (!held.isEmpty() && !held.startsWith(u'['))
            FuzzInput::fail("held text does not start with a bracket", held);
    }
    result.text += parser.heldBuffer();
    return result;
}

QList<qsizetype> characterBounds(const QString& text)
{
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
        bounds.append(end);
    if (bounds.last() != text.size())
        bounds.append(text.size());
    return bounds;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = FuzzInput::text(data, size);
    const Result expected = feedAll({reply});

    // Cut at user-perceived character boundaries: the same result.
    const QList<qsizetype> bounds = characterBounds(reply);
    QList<QString> deltas;
    qsizetype at = 0;
    for (const qsizetype count : FuzzInput::Splitter(FuzzInput::seed(data, size)).lengths(bounds.size() - 1)) {
        const qsizetype end = at + count;
        deltas.append(reply.sliced(bounds[at], bounds[end] - bounds[at]));
        at = end;
    }
    if (feedAll(deltas) != expected)
        FuzzInput::fail("deltas cut between characters give another result");

    // Cut anywhere, even inside a character.
    deltas.clear();
    at = 0;
    for (const qsizetype length : FuzzInput::Splitter(~FuzzInput::seed(data, size)).lengths(reply.size())) {
        deltas.append(reply.mid(at, length));
        at += length;
    }
    if (feedAll(deltas).text.size() > reply.size())
        FuzzInput::fail("more text out than in");
    return 0;
}
