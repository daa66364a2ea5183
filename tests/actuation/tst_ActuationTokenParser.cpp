/*
 * Checks the streaming parser that takes app-opening tokens out of a reply: the prefix held in
 * tokenPrefix, a name, then a closing bracket. The data rows give, for each delta, the display
 * text and names one feed call returns, and the text still held at the end. The split test reuses
 * those rows: it joins each row's deltas into one reply and feeds it whole, cut in two at every
 * code-point position, and one code point per delta. Every way of cutting must give the same
 * joined output. A last test tracks the held buffer one character at a time up to the name-length
 * limit.
 */
#include "actuation/ActuationTokenParser.h"

#include <QTest>
#include <QTextBoundaryFinder>

namespace {

// Plain concatenation; a count of zero or less gives an empty string.
QString repeated(const QString& character, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += character;
    return out;
}

// Counts grapheme boundaries after the start, so each user-perceived character counts once.
// thumbsUpMedium counts as 1, and accentedE counts as 1.
qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The outputs of a whole sequence of feeds, joined in order.
struct Total {
    QString displayText;
    QStringList appNames;
    QString held;
};

// Feeds every delta to one parser. The held text is read only after the last delta, so it reflects
// the whole reply.
Total feedAll(const QStringList& deltas)
{
    ActuationTokenParser parser;
    Total total;
    for (const QString& delta : deltas) {
        const auto out = parser.feed(delta);
        total.displayText += out.displayText;
        total.appNames += out.appNames;
    }
    total.held = parser.heldBuffer();
    return total;
}

// Positions between code points (never inside a surrogate pair), ends excluded.
QList<qsizetype> splitPoints(const QString& text)
{
    QList<qsizetype> points;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (!text.at(i).isLowSurrogate())
            points.append(i);
    }
    return points;
}

const QString thumbsUpMedium = QStringLiteral("\U0001F44D\U0001F3FD"); // 4 UTF-16 units, 1 character
const QString accentedE = QStringLiteral("e\u0301");                     // 2 code points, 1 character

}

class ActuationTokenParserTest : public QObject {
    Q_OBJECT

private slots:
    void feedsDeltas_data();
    void feedsDeltas();
    // Runs on the same rows as feedsDeltas.
    void anySplitGivesTheWholeResult_data() { feedsDeltas_data(); }
    void anySplitGivesTheWholeResult();
    void heldTailNeverExceedsTheLongestToken();
};

// Each row: the deltas, then what each call returns, then what is held at the end.
void ActuationTokenParserTest::feedsDeltas_data()
{
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QStringList>("displays");
    QTest::addColumn<QList<QStringList>>("names");
    QTest::addColumn<QString>("held");

    // tokenPrefix is the exact opening text of a token, so the rows can be built from it.
    const QString prefix = ActuationTokenParser::tokenPrefix;
    // 128 name characters are the most a token accepts; 129 is one over the limit.
    const QString name128 = repeated(QStringLiteral("a"), 128);
    const QString name129 = repeated(QStringLiteral("a"), 129);

    // Only the token is removed, so the spaces before and after it both remain, leaving two
    // spaces.
    QTest::newRow("token between text keeps both spaces")
        << QStringList{"Sure, I'll open [OPEN_APP:Notes] for you."}
        << QStringList{"Sure, I'll open  for you."} << QList<QStringList>{{"Notes"}} << QString();
    // Nothing is shown while the text may still be a token. The name is reported by the call that
    // delivers the closing bracket.
    QTest::newRow("token split inside the prefix and the name")
        << QStringList{"[OP", "EN_APP:No", "tes]"} << QStringList{"", "", ""}
        << QList<QStringList>{{}, {}, {"Notes"}} << QString();
    // A lone "[" is held because it could begin the prefix. The next delta shows it cannot, and it
    // is released together with that delta.
    QTest::newRow("held bracket then another letter")
        << QStringList{"see [", "xyz"} << QStringList{"see ", "[xyz"}
        << QList<QStringList>{{}, {}} << QString();
    QTest::newRow("open-URL token passes through")
        << QStringList{"go [OPEN_URL:https://example.org/a] now"}
        << QStringList{"go [OPEN_URL:https://example.org/a] now"} << QList<QStringList>{{}} << QString();
    // "[OPEN_" matches the beginning of the app prefix and is held. It is released once "URL"
    // departs from the prefix.
    QTest::newRow("open-URL token held while it still looks like a prefix")
        << QStringList{"go [OPEN_", "URL:https://example.org/a]"}
        << QStringList{"go ", "[OPEN_URL:https://example.org/a]"} << QList<QStringList>{{}, {}}
        << QString();
    // An empty name makes the token invalid, so it stays in the display text unchanged.
    QTest::newRow("empty name") << QStringList{"a[OPEN_APP:]b"} << QStringList{"a[OPEN_APP:]b"}
                                << QList<QStringList>{{}} << QString();
    QTest::newRow("name of spaces and tabs only")
        << QStringList{"[OPEN_APP: \t ]"} << QStringList{"[OPEN_APP: \t ]"} << QList<QStringList>{{}}
        << QString();
    // Trimming happens at the ends only; a name left non-empty after trimming is accepted.
    QTest::newRow("spaces around the name are trimmed")
        << QStringList{"[OPEN_APP:  Notes  ]"} << QStringList{""} << QList<QStringList>{{"Notes"}}
        << QString();
    // The tab, the ideographic space U+3000 and the no-break space U+00A0 all count as spaces to
    // trim.
    QTest::newRow("tabs and wide spaces are trimmed, inner spaces kept")
        << QStringList{"[OPEN_APP:\t\u3000Text Editor\u00a0]"} << QStringList{""}
        << QList<QStringList>{{"Text Editor"}} << QString();
    // The prefix must match exactly, case included, with nothing inserted into it.
    QTest::newRow("lower-case prefix") << QStringList{"[open_app:Notes]"} << QStringList{"[open_app:Notes]"}
                                       << QList<QStringList>{{}} << QString();
    QTest::newRow("space inside the prefix")
        << QStringList{"[OPEN_APP :Notes]"} << QStringList{"[OPEN_APP :Notes]"} << QList<QStringList>{{}}
        << QString();
    // A line break inside the name makes the text not a token, so it is shown as written.
    QTest::newRow("line feed in the name")
        << QStringList{"[OPEN_APP:No\ntes] x"} << QStringList{"[OPEN_APP:No\ntes] x"}
        << QList<QStringList>{{}} << QString();
    QTest::newRow("carriage return in the name")
        << QStringList{"[OPEN_APP:No\rtes]"} << QStringList{"[OPEN_APP:No\rtes]"} << QList<QStringList>{{}}
        << QString();
    // Held until the line break arrives, then released whole, together with the line break.
    QTest::newRow("line break arriving in a later delta")
        << QStringList{"[OPEN_APP:No", "\r\ntes]"} << QStringList{"", "[OPEN_APP:No\r\ntes]"}
        << QList<QStringList>{{}, {}} << QString();
    QTest::newRow("128 name characters") << QStringList{prefix + name128 + "]"} << QStringList{""}
                                         << QList<QStringList>{{name128}} << QString();
    QTest::newRow("129 name characters")
        << QStringList{prefix + name129 + "]"} << QStringList{prefix + name129 + "]"}
        << QList<QStringList>{{}} << QString();
    // " Notes" plus 123 spaces is 6 + 123 = 129 characters. It is rejected even though the trimmed
    // name, Notes, has 5.
    QTest::newRow("name characters are counted before trimming")
        << QStringList{prefix + " Notes" + repeated(" ", 123) + "]"}
        << QStringList{prefix + " Notes" + repeated(" ", 123) + "]"} << QList<QStringList>{{}}
        << QString();
    // 64 × 4 + 64 × 2 = 384 UTF-16 units, but 128 characters, so it is accepted: the limit counts
    // characters, not code units.
    QTest::newRow("128 characters of several code units each")
        << QStringList{prefix + repeated(thumbsUpMedium, 64) + repeated(accentedE, 64) + "]"}
        << QStringList{""}
        << QList<QStringList>{{repeated(thumbsUpMedium, 64) + repeated(accentedE, 64)}} << QString();
    QTest::newRow("129 characters of several code units each")
        << QStringList{prefix + repeated(thumbsUpMedium, 129) + "]"}
        << QStringList{prefix + repeated(thumbsUpMedium, 129) + "]"} << QList<QStringList>{{}}
        << QString();
    // 127 accented letters plus an "e" whose accent arrives in the next delta. The "e" and its
    // accent count as one character, making 128, not 129.
    QTest::newRow("character split across deltas counts once")
        << QStringList{prefix + repeated(accentedE, 127) + "e", "\u0301]"} << QStringList{"", ""}
        << QList<QStringList>{{}, {repeated(accentedE, 128)}} << QString();
    QTest::newRow("two tokens back to back")
        << QStringList{"[OPEN_APP:Notes][OPEN_APP:Calendar]"} << QStringList{""}
        << QList<QStringList>{{"Notes", "Calendar"}} << QString();
    // The name ends at the first "]" after the prefix, so a "[" may appear inside the name, and
    // "c]" stays as text.
    QTest::newRow("bracket inside the name") << QStringList{"[OPEN_APP:a[b]c]"} << QStringList{"c]"}
                                             << QList<QStringList>{{"a[b"}} << QString();
    // The line feed ruins the first token. Scanning restarts at the next "[" inside it, so the
    // broken start is shown and the second token is still found.
    QTest::newRow("scanning resumes inside a malformed token")
        << QStringList{"[OPEN_APP:\n[OPEN_APP:Notes]!"} << QStringList{"[OPEN_APP:\n!"}
        << QList<QStringList>{{"Notes"}} << QString();
    // The first "[" is followed by "[", which cannot continue the prefix, so it is shown at once.
    QTest::newRow("bracket before a token") << QStringList{"[[OPEN_APP:Notes]"} << QStringList{"["}
                                            << QList<QStringList>{{"Notes"}} << QString();
    // Nothing flushes a token left open at the end of the reply; it stays held.
    QTest::newRow("reply ends inside a name")
        << QStringList{"Opening [OPEN_APP:No"} << QStringList{"Opening "} << QList<QStringList>{{}}
        << QString("[OPEN_APP:No");
    QTest::newRow("reply ends right after the prefix")
        << QStringList{"x", "[OPEN_APP:"} << QStringList{"x", ""} << QList<QStringList>{{}, {}}
        << QString("[OPEN_APP:");
    QTest::newRow("empty delta with nothing held")
        << QStringList{""} << QStringList{""} << QList<QStringList>{{}} << QString();
    // An empty delta returns nothing and leaves the held "[OPEN" as it was.
    QTest::newRow("empty delta while holding")
        << QStringList{"[OPEN", "", "_APP:Notes]"} << QStringList{"", "", ""}
        << QList<QStringList>{{}, {}, {"Notes"}} << QString();
}

void ActuationTokenParserTest::feedsDeltas()
{
    QFETCH(QStringList, deltas);
    QFETCH(QStringList, displays);
    QFETCH(QList<QStringList>, names);
    QFETCH(QString, held);
    // Guards the shape of each row: one expected display and one expected name list per delta.
    QCOMPARE(displays.size(), deltas.size());
    QCOMPARE(names.size(), deltas.size());

    ActuationTokenParser parser;
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        const auto out = parser.feed(deltas.at(i));
        QCOMPARE(out.displayText, displays.at(i));
        QCOMPARE(out.appNames, names.at(i));
    }
    QCOMPARE(parser.heldBuffer(), held);
}

// Cutting the same reply into different deltas never changes what is shown, opened or held.
void ActuationTokenParserTest::anySplitGivesTheWholeResult()
{
    QFETCH(QStringList, deltas);
    QFETCH(QStringList, displays);
    QFETCH(QList<QStringList>, names);
    QFETCH(QString, held);

    // The whole reply and its expected totals, independent of how the row cut it.
    const QString reply = deltas.join(QString());
    QStringList allNames;
    for (const QStringList& callNames : names)
        allNames += callNames;
    const QString shown = displays.join(QString());

    // The cut is logged on failure, because QVERIFY reports only the line, not which cut failed.
    auto check = [&](const QStringList& cut) {
        const Total total = feedAll(cut);
        if (total.displayText != shown || total.appNames != allNames || total.held != held) {
            qWarning() << "deltas" << cut;
            return false;
        }
        return true;
    };

    QVERIFY(check({reply}));
    // Every cut into two deltas, at each code-point position.
    for (qsizetype at : splitPoints(reply))
        QVERIFY(check({reply.left(at), reply.mid(at)}));

    // One code point per delta; surrogate pairs stay together, while a letter and its combining
    // accent are split.
    QStringList codePoints;
    qsizetype from = 0;
    for (qsizetype at : splitPoints(reply)) {
        codePoints.append(reply.mid(from, at - from));
        from = at;
    }
    codePoints.append(reply.mid(from));
    QVERIFY(check(codePoints));
}

void ActuationTokenParserTest::heldTailNeverExceedsTheLongestToken()
{
    // A prefix followed by a name that never closes, one character per delta.
    ActuationTokenParser parser;
    QString shown;
    // Ten characters that together form the prefix, fed one at a time after an ordinary "x".
    const QStringList deltas = QStringList{"x", "["} + QStringList{"O", "P", "E", "N", "_", "A", "P", "P", ":"};
    for (const QString& delta : deltas)
        shown += parser.feed(delta).displayText;
    for (int i = 1; i <= 128; ++i) {
        shown += parser.feed(thumbsUpMedium).displayText;
        // The held buffer is the 10-character prefix plus i name characters; at i = 128 it holds
        // 138.
        QCOMPARE(graphemeCount(parser.heldBuffer()), 10 + i);
    }
    // Everything after the "x" has been held, since every delta so far could still be part of a
    // valid token.
    QCOMPARE(shown, QStringLiteral("x"));

    // The 129th name character decides: everything held is shown, nothing stays held.
    const auto out = parser.feed(thumbsUpMedium);
    QCOMPARE(out.displayText, ActuationTokenParser::tokenPrefix + repeated(thumbsUpMedium, 129));
    QVERIFY(out.appNames.isEmpty());
    QCOMPARE(parser.heldBuffer(), QString());
}

// The parser needs no GUI application object.
QTEST_GUILESS_MAIN(ActuationTokenParserTest)
#include "tst_ActuationTokenParser.moc"
