// The trailing open-URL token of a finished reply: only safe links come out, and on plain ASCII
// the rule finds what the regular expression "\[OPEN_URL:([^\]]+)\]\s*$" finds.
#include "FuzzInput.h"

#include "chat/TrailingOpenURLToken.h"

#include <QRegularExpression>

namespace {

// True when every code unit is at most 0x7f; an empty reply counts as ASCII, so it is compared
// with the expression as well.
bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// A link passes only as http or https with a host, or as mailto without a fragment whose query
// fields are all subject or body.
void checkLink(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme == u"http" || scheme == u"https") {
        if (url.host().isEmpty())
            FuzzInput::fail("web link without a host", url.toString());
        return;
    }
    if (scheme != u"mailto")
        FuzzInput::fail("link of another scheme", url.toString());
    if (url.hasFragment())
        FuzzInput::fail("mail link with a fragment", url.toString());
    // Empty fields are skipped, so "?&&subject=x" has one field. A field's name is its text before
    // the first "=", or the whole field when it has none. The name is percent-decoded and
    // lowercased, so "%73ubject" and "SUBJECT" both pass as "subject".
    for (const QString& field : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
        const QString name = QUrl::fromPercentEncoding(field.section(u'=', 0, 0).toUtf8()).toLower();
        if (name != u"subject" && name != u"body")
            FuzzInput::fail("mail link keeps a field", url.toString());
    }
}

// The rule as a regular expression, where its white space and the trimming agree (ASCII).
void compareWithExpression(const QString& reply, const std::optional<TrailingOpenURLToken>& token)
{
    static const QRegularExpression expression(QStringLiteral("\\[OPEN_URL:([^\\]]+)\\]\\s*$"));
    const QRegularExpressionMatch match = expression.match(reply);
    // Finding a token and the expression matching must agree both ways, before the target and the
    // text are compared.
    if (match.hasMatch() != token.has_value())
        FuzzInput::fail("token found where the expression finds none, or the other way", reply);
    if (!token)
        return;
    // The whole match runs from "[" to the end of the reply, trailing white space included.
    // Removing the prefix and the "]" leaves the target with its spaces, which are then trimmed.
    // For example, "[OPEN_URL: a.io ]  " becomes " a.io   " and then "a.io".
    QString target = match.captured(0);
    target.remove(QStringLiteral("[OPEN_URL:")).remove(u']');
    if (token->target != target.trimmed())
        FuzzInput::fail("another target than the expression's", token->target);
    // The remaining text is everything before the match, trimmed.
    if (token->remainingText != reply.left(match.capturedStart(0)).trimmed())
        FuzzInput::fail("another remaining text than the expression's", token->remainingText);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = FuzzInput::text(data, size);
    const std::optional<TrailingOpenURLToken> token = TrailingOpenURLToken::take(reply);
    if (isAscii(reply))
        compareWithExpression(reply, token);
    if (!token)
        return 0;
    // Both results must come out trimmed, whatever the reply held around them.
    if (token->remainingText != token->remainingText.trimmed() || token->target != token->target.trimmed())
        FuzzInput::fail("untrimmed result");
    // A token may carry no URL; only a URL that is present is checked.
    if (token->url)
        checkLink(*token->url);
    return 0;
}
