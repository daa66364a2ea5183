#pragma once

#include "platform/HttpClient.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

// An HTTP client that answers from a script instead of a network, for tests of the callers.
// Each sent request takes the next scripted response; every step yields to the event loop once.
// Like the real client, it fails the reads still waiting when it goes away with `cancelled`, at
// once: no reader is left suspended.
struct ScriptedResponse {
    std::optional<UrlError> failBeforeHead;
    HttpResponseHead head{true, 200};
    QList<QByteArray> lines;
    std::optional<UrlError> failAfterLines;

    static ScriptedResponse events(QList<QByteArray> lines) { return {{}, {true, 200}, std::move(lines), {}}; }
    static ScriptedResponse refused();
    // A streamed reply: one delta event line per piece, then "[DONE]".
    static ScriptedResponse replyOf(const QStringList& deltas);
    static QByteArray deltaLine(const QString& text);
};

class ScriptedHttpClient : public HttpClient {
public:
    ScriptedHttpClient();
    ~ScriptedHttpClient() override;

    QList<ScriptedResponse> responses;
    QList<HttpRequest> requests;

    // While held, no response head arrives, so a test can look at the state of a request in flight.
    void holdReplies(bool held);

    std::unique_ptr<HttpResponseStream> send(const HttpRequest& request) override;

    // What the client shares with its streams, which may outlive it.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
