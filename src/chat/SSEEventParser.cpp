#include "SSEEventParser.h"

#include "platform/WhiteSpace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QList<ParsedEvent> SSEEventParser::feed(QString chunk)
{
    // What was pending holds no line feed, so the search starts where the new text begins; a
    // carriage return left at the end of the pending text still pairs with a leading line feed.
    const qsizetype searchFrom = m_pendingLine.size();
    if (m_pendingLine.isEmpty())
        m_pendingLine = std::move(chunk);
    else
        m_pendingLine.append(chunk);

    QList<ParsedEvent> events;
    qsizetype lineStart = 0;
    qsizetype lineFeed = m_pendingLine.indexOf(u'\n', searchFrom);
    while (lineFeed >= 0) {
        qsizetype lineEnd = lineFeed;
        if (lineEnd > lineStart && m_pendingLine[lineEnd - 1] == u'\r')
            --lineEnd;
        // A last line that is all the pending text, as when a chunk is one line, is parsed
        // without a copy of it.
        QString line = lineStart == 0 && lineFeed == m_pendingLine.size() - 1
            ? std::exchange(m_pendingLine, {})
            : m_pendingLine.sliced(lineStart, lineEnd - lineStart);
        line.truncate(lineEnd - lineStart);
        if (auto event = parse(std::move(line)))
            events.append(std::move(*event));
        lineStart = lineFeed + 1;
        lineFeed = m_pendingLine.indexOf(u'\n', lineStart);
    }
    // Cut the finished lines off once per chunk, not once per line: a chunk of many lines
    // costs time in proportion to its length.
    if (lineStart > 0 && !m_pendingLine.isEmpty())
        m_pendingLine.remove(0, lineStart);
    return events;
}

std::optional<ParsedEvent> SSEEventParser::parse(QString line)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.isEmpty() || line.startsWith(u':'))
        return std::nullopt;

    static const QString dataField = QStringLiteral("data:");
    if (!line.startsWith(dataField))
        return std::nullopt;

    const QStringView payload = trimmedHorizontally(QStringView(line).sliced(dataField.size()));
    if (payload == u"[DONE]")
        return ParsedEvent::done();

    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(u"type");
    if (!type.isString())
        return std::nullopt;

    const QString typeName = type.toString();
    if (typeName == u"content_block_delta") {
        const QJsonValue delta = object.value(u"delta");
        if (!delta.isObject())
            return std::nullopt;
        const QJsonObject deltaObject = delta.toObject();
        const QJsonValue deltaType = deltaObject.value(u"type");
        const QJsonValue text = deltaObject.value(u"text");
        if (deltaType.isString() && deltaType.toString() == u"text_delta" && text.isString())
            return ParsedEvent::delta(text.toString());
        return std::nullopt;
    }
    if (typeName == u"message_stop" || typeName == u"done")
        return ParsedEvent::done();
    if (typeName == u"delta") {
        const QJsonValue text = object.value(u"text");
        if (text.isString())
            return ParsedEvent::delta(text.toString());
        return std::nullopt;
    }
    return std::nullopt;
}
