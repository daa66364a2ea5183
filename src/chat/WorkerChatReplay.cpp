#include "WorkerChatReplay.h"

#include "platform/UserDefaults.h"

#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace WorkerChatReplay {

// A sample answer about code on the user's screen. Its shape is relied on elsewhere: 156 pieces
// when split at spaces, the open-application token as the 84th, no other square bracket, and
// nothing outside ASCII but three em dashes.
const QString cannedReplyText = QStringLiteral(
    "Looking at the code on your screen, the real fault is in handleStreamChunk: it "
    "appends each chunk to pendingText and then parses pendingText from the start, but it "
    "never drops events it has already dispatched — so each new chunk replays every "
    "earlier event, and the message visibly duplicates itself.\n\n"
    "The fix is small: after the parsing loop, keep only the remainder after the last "
    "complete event, so each event is dispatched once. I'll open Notes so you can keep "
    "the steps at hand. [OPEN_APP:Notes] A chunk that ends mid-event then simply waits "
    "until the next chunk completes it.\n\n"
    "1. The error callback logs the failure but never resets isStreaming, so the send "
    "button stays disabled — reset it there as well.\n"
    "2. The decoder is constructed again for every chunk — creating it once per response "
    "would avoid splitting multi-byte characters across chunk boundaries.\n\n"
    "Want me to sketch the corrected handler so you can compare it against your version?");

bool isReplayForced(UserDefaults& defaults)
{
    const std::optional<QString> mode = defaults.stringValue(QStringLiteral("quorlfennet.chatMode"));
    return mode && *mode == u"replay";
}

QCoro::Task<Expected<QString, Cancelled>> streamCannedReply(
    std::function<void(const QString&)> onPiece, CancellationToken cancellation,
    std::chrono::milliseconds pause)
{
    const QStringList pieces = cannedReplyText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QString replay;
    // A precise timer never fires early; the default coarse one may cut a pause by up to 5 %.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        if (i + 1 < pieces.size())
            piece += QLatin1Char(' ');
        replay += piece;
        onPiece(piece);
        // The pause follows the last piece too, so a replay ends one pause after its last piece.
        timer.start(pause);
        co_await timer;
        if (cancellation.isCancelled())
            co_return unexpected(Cancelled{});
    }
    co_return replay;
}

}
