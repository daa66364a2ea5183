/*
 * Tests TrailingOpenURLToken in two parts: take looks for an [OPEN_URL:target] token that ends a
 * reply and splits the reply into the text before it, the target and the link to open, and
 * openableLink alone is checked against targets of many schemes and shapes. Both tests print the
 * result as one string so that each table row states its expectation as "none" or as
 * "remaining|target|link". The take rows show that the token is found even when its target is
 * refused, in which case only the link part is missing.
 */
#include "chat/TrailingOpenURLToken.h"

#include <QTest>

// What `take` finds, written out: "none", or the remaining text, the target and the link opened
// (fully encoded; "-" when the target is not opened).
namespace {
QString outcome(const std::optional<TrailingOpenURLToken>& token)
{
    if (!token)
        return QStringLiteral("none");
    return token->remainingText + u'|' + token->target + u'|'
        + (token->url ? token->url->toString(QUrl::FullyEncoded) : QStringLiteral("-"));
}
} // namespace

class TestTrailingOpenURLToken : public QObject {
    Q_OBJECT
private slots:
    void findsOnlyTheTrailingToken_data();
    void findsOnlyTheTrailingToken();
    void opensOnlySafeLinks_data();
    void opensOnlySafeLinks();
};

void TestTrailingOpenURLToken::findsOnlyTheTrailingToken_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    const QString web = QStringLiteral("https://a.example");
    // take finds nothing without a token, with an empty target, or when other text follows the
    // token.
    QTest::newRow("empty") << "" << "none";
    QTest::newRow("no token") << "Just text ]" << "none";
    QTest::newRow("empty target") << "Go [OPEN_URL:]" << "none";
    QTest::newRow("token inside the text") << "See [OPEN_URL:" + web + "] later" << "none";
    QTest::newRow("white space and newlines around")
        << " Read this \n [OPEN_URL:  " + web + "  ] \t\n\n" << "Read this|" + web + "|" + web;
    // Unicode white space such as no-break space, ideographic space and line separator is trimmed
    // like ordinary spaces.
    QTest::newRow("no-break space after the token")
        << "Go [OPEN_URL:" + web + "]\u00a0" << "Go|" + web + "|" + web;
    QTest::newRow("ideographic space and line separator after the token")
        << "Go [OPEN_URL:" + web + "]\u3000\u2028" << "Go|" + web + "|" + web;
    QTest::newRow("no-break space before the token")
        << "Go\u00a0[OPEN_URL:" + web + "]" << "Go|" + web + "|" + web;
    // Only the last token is taken; an earlier one stays as part of the remaining text.
    QTest::newRow("of two tokens the last one")
        << "[OPEN_URL:https://b.example] [OPEN_URL:" + web + "]"
        << "[OPEN_URL:https://b.example]|" + web + "|" + web;
    // With the prefix written twice, the token starts at the first prefix, so only "x" is left as
    // text and the target is the bare link.
    QTest::newRow("a prefix inside the target counts from the first")
        << "x [OPEN_URL:[OPEN_URL:" + web + "]" << "x|" + web + "|" + web;
    // A lone surrogate before the token is kept in the remaining text and does not stop the
    // search.
    QTest::newRow("lone surrogate before the token")
        << QString(QChar(0xd800)) + " [OPEN_URL:" + web + "]" << QString(QChar(0xd800)) + "|" + web + "|" + web;
    // The token is taken even when openableLink refuses its target; the link part is then "-".
    QTest::newRow("unusable target is still taken")
        << "Run it [OPEN_URL:file:///etc/passwd]" << "Run it|file:///etc/passwd|-";
}

void TestTrailingOpenURLToken::findsOnlyTheTrailingToken()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(outcome(TrailingOpenURLToken::take(reply)), expected);
}

// Targets with http or https need a host, have their scheme and host lowered to small letters and
// get spaces and bars percent-encoded; other schemes, missing or malformed hosts and plain text
// give no link.
void TestTrailingOpenURLToken::opensOnlySafeLinks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected"); // the link as opened, or "-"

    QTest::newRow("web link") << "https://example.com/docs?a=1#top" << "https://example.com/docs?a=1#top";
    QTest::newRow("scheme in capitals") << "HTTP://Example.com/x" << "http://example.com/x";
    QTest::newRow("unencoded space and bar")
        << "https://example.com/a b|c?q=x y" << "https://example.com/a%20b%7Cc?q=x%20y";
    QTest::newRow("https without a host") << "https://" << "-";
    QTest::newRow("http with an empty host and a path") << "http:///etc/passwd" << "-";
    QTest::newRow("https without an authority") << "https:example.com" << "-";
    QTest::newRow("space in the host") << "https://exa mple.com/" << "-";
    QTest::newRow("file") << "file:///etc/passwd" << "-";
    QTest::newRow("script") << "javascript:alert(1)" << "-";
    QTest::newRow("no scheme") << "not a url" << "-";
    // A mail link is kept; its query keeps only subject and body fields, whose names are matched
    // in any case and stay in their order. Every other field, percent-encoded field names and the
    // fragment are dropped, and a query left empty is removed with its question mark.
    QTest::newRow("mail address") << "mailto:me@example.com" << "mailto:me@example.com";
    QTest::newRow("mail fields other than subject and body dropped")
        << "mailto:me@example.com?cc=x@example.com&Subject=Hi%20there&attach=/home/me/.ssh/id_rsa"
           "&%61ttach=/etc/shadow&bcc=y@example.com&body=Line%0Atwo#frag"
        << "mailto:me@example.com?Subject=Hi%20there&body=Line%0Atwo";
    QTest::newRow("mail link with nothing kept in its query")
        << "mailto:me@example.com?attach=/etc/passwd" << "mailto:me@example.com";
}

void TestTrailingOpenURLToken::opensOnlySafeLinks()
{
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const std::optional<QUrl> url = TrailingOpenURLToken::openableLink(target);
    QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("-"), expected);
}

QTEST_GUILESS_MAIN(TestTrailingOpenURLToken)
#include "tst_TrailingOpenURLToken.moc"
