#pragma once

#include "ChatMessage.h"
#include "WorkerChatError.h"

#include "platform/Expected.h"
#include "platform/HttpClient.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The client of the worker's chat endpoint: one conversation out, the reply streamed back.
class WorkerChatClient {
public:
    using DeltaHandler = std::function<void(const QString&)>;
    using Result = Expected<QString, ChatStreamFailure>;

    WorkerChatClient(HttpClient& http, QUrl endpoint, double requestTimeout);

    static QUrl defaultEndpoint();

    const QUrl& endpoint() const { return m_endpoint; }
    double requestTimeout() const { return m_requestTimeout; }

    // Posts the conversation and hands every text delta to `onDelta` as its line arrives.
    // Returns the whole reply text.
    QCoro::Task<Result> streamReply(ChatHistory messages, std::optional<QString> screenshotBase64,
                                    DeltaHandler onDelta);

    // The request body; public so that its shape can be checked without a server.
    static QByteArray requestBody(const ChatHistory& messages,
                                  const std::optional<QString>& screenshotBase64);

    static bool isConnectionFailure(const UrlError& error);

private:
    struct StreamProgress {
        bool receivedAnyDelta = false;
    };
    using AttemptResult = Expected<QString, std::variant<WorkerChatError, UrlError>>;

    QCoro::Task<AttemptResult> performStreamingRequest(const ChatHistory& messages,
                                                       const std::optional<QString>& screenshotBase64,
                                                       const DeltaHandler& onDelta,
                                                       StreamProgress& progress);

    HttpClient& m_http;
    QUrl m_endpoint;
    double m_requestTimeout;
};
