#include "WorkerChatClient.h"

#include "SSEEventParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// A body line as text, its line feed put back. The line's bytes are its own, so they go before
// the text is parsed and no further copy of a long line is made on the way.
QString withLineFeed(QByteArray line)
{
    line.append('\n');
    return QString::fromUtf8(line);
}

} // namespace

WorkerChatClient::WorkerChatClient(HttpClient& http, QUrl endpoint, double requestTimeout)
    : m_http(http), m_endpoint(std::move(endpoint)), m_requestTimeout(requestTimeout)
{
}

QUrl WorkerChatClient::defaultEndpoint()
{
    return QUrl(QStringLiteral("http://127.0.0.1:8787/chat"));
}

QByteArray WorkerChatClient::requestBody(const ChatHistory& messages,
                                         const std::optional<QString>& screenshotBase64)
{
    QJsonArray wireMessages;
    for (const ChatTurn& turn : messages)
        wireMessages.append(QJsonObject{{"role", turn.role}, {"content", turn.content}});

    if (screenshotBase64) {
        // The image goes with the latest question; without any user message it is left out.
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages[i].role != u"user")
                continue;
            const QJsonObject image{
                {"type", "image"},
                {"source",
                 QJsonObject{{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", *screenshotBase64}}},
            };
            const QJsonObject text{{"type", "text"}, {"text", messages[i].content}};
            wireMessages[i] = QJsonObject{{"role", messages[i].role}, {"content", QJsonArray{image, text}}};
            break;
        }
    }

    const QJsonObject body{
        {"model", "quorl-fennet-app"},
        {"max_tokens", 1024},
        {"stream", true},
        {"messages", wireMessages},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

bool WorkerChatClient::isConnectionFailure(const UrlError& error)
{
    switch (error.code) {
    case UrlErrorCode::cannotConnectToHost:
    case UrlErrorCode::cannotFindHost:
    case UrlErrorCode::dnsLookupFailed:
    case UrlErrorCode::networkConnectionLost:
    case UrlErrorCode::notConnectedToInternet:
    case UrlErrorCode::timedOut:
        return true;
    default:
        return false;
    }
}

QCoro::Task<WorkerChatClient::Result> WorkerChatClient::streamReply(
    ChatHistory messages, std::optional<QString> screenshotBase64, DeltaHandler onDelta)
{
    StreamProgress progress;

    AttemptResult first = co_await performStreamingRequest(messages, screenshotBase64, onDelta, progress);
    if (first)
        co_return std::move(first.value());

    const UrlError* firstUrlError = std::get_if<UrlError>(&first.error());
    if (!firstUrlError || !isConnectionFailure(*firstUrlError))
        co_return unexpected(ChatStreamFailure{std::move(first.error())});

    // Text already reached the caller: repeating the request would show it twice.
    if (progress.receivedAnyDelta)
        co_return unexpected(ChatStreamFailure{WorkerChatError::connectionFailed(*firstUrlError)});

    AttemptResult second = co_await performStreamingRequest(messages, screenshotBase64, onDelta, progress);
    if (second)
        co_return std::move(second.value());
    if (const UrlError* secondUrlError = std::get_if<UrlError>(&second.error()))
        co_return unexpected(ChatStreamFailure{WorkerChatError::connectionFailed(*secondUrlError)});
    co_return unexpected(ChatStreamFailure{std::move(second.error())});
}

QCoro::Task<WorkerChatClient::AttemptResult> WorkerChatClient::performStreamingRequest(
    const ChatHistory& messages, const std::optional<QString>& screenshotBase64,
    const DeltaHandler& onDelta, StreamProgress& progress)
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    request.body = requestBody(messages, screenshotBase64);
    request.timeoutSeconds = m_requestTimeout;

    // Dropping the stream ends the transfer, so every return below closes the connection.
    const std::unique_ptr<HttpResponseStream> stream = m_http.send(request);

    const auto head = co_await stream->head();
    if (!head)
        co_return unexpected(head.error());
    if (!head.value().isHttp)
        co_return unexpected(WorkerChatError::invalidResponse());

    const int status = head.value().statusCode;
    // An informational answer that is final here, a switch of protocols: what follows it is not
    // HTTP, so there is no body to show, only the status.
    if (status < 200)
        co_return unexpected(WorkerChatError::serverError(status, QString::fromUtf8(head.value().reasonPhrase)));
    if (status > 299) {
        QStringList bodyLines;
        while (true) {
            auto line = co_await stream->nextLine();
            if (!line)
                co_return unexpected(line.error());
            if (!line.value())
                break;
            bodyLines.append(QString::fromUtf8(*line.value()));
        }
        co_return unexpected(WorkerChatError::serverError(status, bodyLines.join(u'\n')));
    }

    SSEEventParser parser;
    QString text;
    while (true) {
        auto line = co_await stream->nextLine();
        if (!line)
            co_return unexpected(line.error());
        if (!line.value())
            co_return text;

        const QList<ParsedEvent> events = parser.feed(withLineFeed(std::move(*line.value())));
        for (const ParsedEvent& event : events) {
            if (event.kind == ParsedEvent::Kind::done)
                co_return text;
            progress.receivedAnyDelta = true;
            text += event.text;
            if (onDelta)
                onDelta(event.text);
        }
    }
}
