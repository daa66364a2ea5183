#pragma once

#include "platform/Cancellation.h"
#include "platform/Expected.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class UserDefaults;

// The replay switch and the demonstration reply that stands in for the worker.
namespace WorkerChatReplay {

inline constexpr std::chrono::milliseconds piecePause{50};

// The demonstration reply.
extern const QString cannedReplyText;

// True exactly when "quorlfennet.chatMode" holds the text "replay".
bool isReplayForced(UserDefaults& defaults);

// Hands the demonstration reply to `onPiece` one space-separated piece at a time, pausing
// after every piece. Fails only when `cancellation` is cancelled at a pause.
QCoro::Task<Expected<QString, Cancelled>> streamCannedReply(
    std::function<void(const QString&)> onPiece, CancellationToken cancellation = {},
    std::chrono::milliseconds pause = piecePause);

}
