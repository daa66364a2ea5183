#include "ScriptedHttpClient.h"

#include <QCoro/QCoroTimer>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

class ScriptedStream : public HttpResponseStream {
public:
    ScriptedStream(ScriptedResponse response, std::shared_ptr<bool> held)
        : m_response(std::move(response)), m_held(std::move(held))
    {
    }

    QCoro::Task<Expected<HttpResponseHead, UrlError>> head() override
    {
        do
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        while (*m_held && !m_cancelled);
        if (m_cancelled)
            co_return unexpected(cancelledError());
        if (m_response.failBeforeHead)
            co_return unexpected(*m_response.failBeforeHead);
        co_return m_response.head;
    }

    QCoro::Task<Expected<std::optional<QByteArray>, UrlError>> nextLine() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (m_cancelled)
            co_return unexpected(cancelledError());
        if (m_next < m_response.lines.size())
            co_return std::optional<QByteArray>(m_response.lines.at(m_next++));
        if (m_response.failAfterLines)
            co_return unexpected(*m_response.failAfterLines);
        co_return std::optional<QByteArray>();
    }

    // The lines left, each ended by a line feed.
    QCoro::Task<Expected<QByteArray, UrlError>> readBody() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (m_cancelled)
            co_return unexpected(cancelledError());
        if (m_response.failAfterLines)
            co_return unexpected(*m_response.failAfterLines);
        QByteArray body;
        for (; m_next < m_response.lines.size(); ++m_next)
            body += m_response.lines.at(m_next) + '\n';
        co_return body;
    }

    void cancel() override { m_cancelled = true; }

private:
    static UrlError cancelledError() { return {UrlErrorCode::cancelled, QStringLiteral("The request was cancelled.")}; }

    ScriptedResponse m_response;
    std::shared_ptr<bool> m_held;
    qsizetype m_next = 0;
    bool m_cancelled = false;
};

}

ScriptedResponse ScriptedResponse::refused()
{
    ScriptedResponse response;
    response.failBeforeHead = UrlError{UrlErrorCode::cannotConnectToHost, QStringLiteral("Could not connect to the server.")};
    return response;
}

QByteArray ScriptedResponse::deltaLine(const QString& text)
{
    const QJsonObject event{{"type", "delta"}, {"text", text}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact);
}

ScriptedResponse ScriptedResponse::replyOf(const QStringList& deltas)
{
    QList<QByteArray> lines;
    for (const QString& delta : deltas)
        lines.append(deltaLine(delta));
    lines.append("data: [DONE]");
    return events(lines);
}

std::unique_ptr<HttpResponseStream> ScriptedHttpClient::send(const HttpRequest& request)
{
    requests.append(request);
    ScriptedResponse response = responses.isEmpty() ? ScriptedResponse::refused() : responses.takeFirst();
    return std::make_unique<ScriptedStream>(std::move(response), m_held);
}
