#pragma once

#include <QList>
#include <QString>

#include <optional>

// One event of the worker's server-sent stream.
struct ParsedEvent {
    enum class Kind { delta, done };
    Kind kind = Kind::done;
    QString text; // only for delta

    static ParsedEvent delta(QString text) { return {Kind::delta, std::move(text)}; }
    static ParsedEvent done() { return {Kind::done, {}}; }
    bool operator==(const ParsedEvent&) const = default;
};

// Cuts a stream of text chunks into lines and classifies each line on its own.
class SSEEventParser {
public:
    QList<ParsedEvent> feed(QString chunk);
    const QString& pendingLine() const { return m_pendingLine; }

    // Public for tests of the line rules; `feed` is what callers use.
    static std::optional<ParsedEvent> parse(QString line);

private:
    QString m_pendingLine;
};
