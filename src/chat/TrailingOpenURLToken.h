#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The open-URL token ("[OPEN_URL:" target "]") with which a finished reply may end, followed by
// nothing but white space. Only the last token counts, and only at the very end.
struct TrailingOpenURLToken {
    // The reply before the token, trimmed of white space.
    QString remainingText;
    // The target as written in the token, trimmed of white space.
    QString target;
    // The target as a link that may be opened: none when it is not one.
    std::optional<QUrl> url;

    // The reply's trailing token, or none when the reply does not end with one.
    static std::optional<TrailingOpenURLToken> take(const QString& replyText);

    // Web links with a host, and mail links reduced to their address, subject and body. The target
    // comes from reply text, which may quote whatever was on the screen, so nothing else is opened.
    static std::optional<QUrl> openableLink(const QString& target);
};
