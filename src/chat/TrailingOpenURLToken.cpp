#include "TrailingOpenURLToken.h"

#include <QStringList>

namespace {

const QString kTokenPrefix = QStringLiteral("[OPEN_URL:");

// White space as QString::trimmed() sees it, so that "trailing" and the trimming agree.
qsizetype endWithoutTrailingSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return end;
}

// A mail link keeps its address and the "subject" and "body" fields; fields such as "attach",
// "cc" or "bcc" are dropped, and so is any fragment.
QUrl reducedMailLink(QUrl url)
{
    QStringList kept;
    const QStringList fields = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& field : fields) {
        const QString name = QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toUtf8());
        if (name.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0
            || name.compare(QLatin1String("body"), Qt::CaseInsensitive) == 0)
            kept.append(field);
    }
    url.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')));
    url.setFragment(QString());
    return url;
}

}

std::optional<TrailingOpenURLToken> TrailingOpenURLToken::take(const QString& replyText)
{
    // The token is "[OPEN_URL:", at least one character other than "]", then "]", and only white
    // space after it; of several candidates the one that starts first counts.
    const qsizetype closing = endWithoutTrailingSpace(replyText) - 1;
    if (closing <= kTokenPrefix.size() || replyText.at(closing) != QLatin1Char(']'))
        return std::nullopt;
    const qsizetype previousClosing = replyText.lastIndexOf(QLatin1Char(']'), closing - 1);
    const qsizetype start = replyText.indexOf(kTokenPrefix, previousClosing + 1);
    if (start < 0 || start + kTokenPrefix.size() >= closing)
        return std::nullopt;

    TrailingOpenURLToken token;
    token.remainingText = replyText.left(start).trimmed();
    token.target = replyText.mid(start + kTokenPrefix.size(), closing - start - kTokenPrefix.size())
                       .remove(kTokenPrefix)
                       .trimmed();
    token.url = openableLink(token.target);
    return token;
}

std::optional<QUrl> TrailingOpenURLToken::openableLink(const QString& target)
{
    // Parsed tolerantly: a space or "|" written as it is gets percent-encoded, as browsers do.
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.host().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
    if (scheme == QLatin1String("mailto"))
        return reducedMailLink(url);
    return std::nullopt;
}
