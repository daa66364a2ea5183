#include "ActuationTokenParser.h"

#include "platform/WhiteSpace.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include <variant>
#include <vector>

const QString ActuationTokenParser::tokenPrefix = QStringLiteral("[OPEN_APP:");

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// A text cut into user-perceived characters: character i spans [bounds[i], bounds[i + 1]).
struct Characters {
    QString text;
    std::vector<qsizetype> bounds;

    explicit Characters(QString source) : text(std::move(source))
    {
        bounds.reserve(static_cast<size_t>(text.size()) + 1);
        bounds.push_back(0);
        if (text.isEmpty())
            return;
        if (isAscii(text)) {
            // In ASCII every code unit is a character of its own, except that CR LF is one.
            for (qsizetype i = 1; i <= text.size(); ++i) {
                if (i == text.size() || text.at(i - 1) != u'\r' || text.at(i) != u'\n')
                    bounds.push_back(i);
            }
            return;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
            bounds.push_back(end);
        if (bounds.back() != text.size())
            bounds.push_back(text.size());
    }

    qsizetype count() const { return static_cast<qsizetype>(bounds.size()) - 1; }
    qsizetype start(qsizetype i) const { return bounds[static_cast<size_t>(i)]; }
    QStringView at(qsizetype i) const
    {
        return QStringView(text).sliced(start(i), start(i + 1) - start(i));
    }
    QStringView span(qsizetype from, qsizetype to) const
    {
        return QStringView(text).sliced(start(from), start(to) - start(from));
    }
    bool is(qsizetype i, QChar c) const { return start(i + 1) - start(i) == 1 && text.at(start(i)) == c; }
};

// A line feed, a carriage return, or the two as one character: the only line breaks that end a
// token's name (a vertical tab or a line separator stays a character of the name).
bool isNameLineBreak(QStringView character)
{
    if (character.size() == 1)
        return character.front() == u'\n' || character.front() == u'\r';
    return character.size() == 2 && character.front() == u'\r' && character.back() == u'\n';
}

bool isHorizontalSpaceCharacter(QStringView character)
{
    return character.size() == 1 && isHorizontalSpace(character.front());
}

struct Matched {
    QString name;
    qsizetype end; // index just after the closing "]"
};
struct Incomplete {};
struct NoMatch {};
using TokenMatch = std::variant<Matched, Incomplete, NoMatch>;

// The verdict at the "[" at index k.
TokenMatch matchToken(const Characters& chars, qsizetype k)
{
    const qsizetype n = chars.count();
    for (qsizetype j = 0; j < ActuationTokenParser::tokenPrefix.size(); ++j) {
        if (k + j >= n)
            return Incomplete{};
        if (!chars.is(k + j, ActuationTokenParser::tokenPrefix.at(j)))
            return NoMatch{};
    }

    const qsizetype nameStart = k + ActuationTokenParser::tokenPrefix.size();
    for (qsizetype i = nameStart; i < n; ++i) {
        if (chars.is(i, u']')) {
            qsizetype first = nameStart;
            qsizetype last = i;
            while (first < last && isHorizontalSpaceCharacter(chars.at(first)))
                ++first;
            while (last > first && isHorizontalSpaceCharacter(chars.at(last - 1)))
                --last;
            if (first == last)
                return NoMatch{};
            return Matched{chars.span(first, last).toString(), i + 1};
        }
        if (isNameLineBreak(chars.at(i)))
            return NoMatch{};
        if (i - nameStart + 1 > ActuationTokenParser::maxNameCharacters)
            return NoMatch{};
    }
    return Incomplete{};
}

}

ActuationTokenParser::Output ActuationTokenParser::feed(const QString& delta)
{
    Output out;
    QString working = m_heldBuffer.join(QString());
    m_heldBuffer.clear();
    working += delta;

    // Without a "[" nothing can be held or cut, and the text needs no segmenting.
    if (!working.contains(u'[')) {
        out.displayText = std::move(working);
        return out;
    }

    // The held tail and the delta are segmented together, so that a character split across
    // two deltas still counts as one.
    const Characters chars(std::move(working));
    const qsizetype n = chars.count();
    out.displayText.reserve(chars.text.size());

    qsizetype position = 0;
    while (position < n) {
        qsizetype open = position;
        while (open < n && !chars.is(open, u'['))
            ++open;
        out.displayText += chars.span(position, open);
        if (open == n)
            break;

        const TokenMatch verdict = matchToken(chars, open);
        if (const auto* matched = std::get_if<Matched>(&verdict)) {
            out.appNames.append(matched->name);
            position = matched->end;
        } else if (std::holds_alternative<Incomplete>(verdict)) {
            m_heldBuffer.reserve(n - open);
            for (qsizetype i = open; i < n; ++i)
                m_heldBuffer.append(chars.at(i).toString());
            return out;
        } else {
            out.displayText += u'[';
            position = open + 1;
        }
    }
    return out;
}

QString ActuationTokenParser::heldBuffer() const
{
    return m_heldBuffer.join(QString());
}
