/*
 * Every read of a scripted stream is paced through one Shared block: each co_await Step parks the
 * reading coroutine under a fresh step number, and a 1 ms timer resumes it from the event loop.
 * The client and all its streams hold that block, so a stream that outlives the client still sees
 * clientGone. The destructor resumes every parked reader at once, and each such read answers with
 * a cancelled error. While holdReplies is on, head() keeps taking steps until replies are released
 * or the stream is cancelled.
 */
#include "ScriptedHttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <map>

struct ScriptedHttpClient::Shared {
    bool held = false;
    bool clientGone = false;
    // The readers waiting for their step, by the number of the step.
    std::map<quint64, std::coroutine_handle<>> waiting;
    quint64 lastStep = 0;

    // The entry is erased before the reader resumes, so a reader that suspends again registers
    // under a new number. A timer that fires after the destructor already resumed its step finds
    // nothing and does nothing.
    void resume(quint64 step)
    {
        const auto it = waiting.find(step);
        if (it == waiting.end())
            return;
        const std::coroutine_handle<> reader = it->second;
        waiting.erase(it);
        reader.resume();
    }
};

namespace {

// One turn of the event loop; false once the client is gone.
struct Step {
    // A plain reference: an awaiter that owns a shared pointer is released twice by some compilers.
    const std::shared_ptr<ScriptedHttpClient::Shared>& shared;
    // Once the client is gone there is no suspension, and await_resume answers false at once.
    bool await_ready() const noexcept { return shared->clientGone; }
    void await_suspend(std::coroutine_handle<> reader)
    {
        const quint64 step = ++shared->lastStep;
        shared->waiting.emplace(step, reader);
        // The lambda holds its own copy of the shared pointer, so Shared lives until the timer
        // fires even if the client and the stream are both gone.
        QTimer::singleShot(std::chrono::milliseconds(1), [shared = shared, step] { shared->resume(step); });
    }
    bool await_resume() const noexcept { return !shared->clientGone; }
};

class ScriptedStream : public HttpResponseStream {
public:
    ScriptedStream(ScriptedResponse response, std::shared_ptr<ScriptedHttpClient::Shared> shared)
        : m_response(std::move(response)), m_shared(std::move(shared))
    {
    }

    QCoro::Task<Expected<HttpResponseHead, UrlError>> head() override
    {
        bool stepped = false;
        // While replies are held each pass takes one more event-loop turn; releasing or cancelling
        // ends the loop at the next turn.
        do {
            stepped = co_await Step{m_shared};
        } while (stepped && m_shared->held && !m_cancelled);
        if (!stepped || m_cancelled)
            co_return unexpected(cancelledError());
        if (m_response.failBeforeHead)
            co_return unexpected(*m_response.failBeforeHead);
        co_return m_response.head;
    }

    QCoro::Task<Expected<std::optional<QByteArray>, UrlError>> nextLine() override
    {
        const bool stepped = co_await Step{m_shared};
        if (!stepped || m_cancelled)
            co_return unexpected(cancelledError());
        // Lines go out one per call in script order; after the last, failAfterLines fails the read
        // if set, otherwise an empty optional marks the end.
        if (m_next < m_response.lines.size())
            co_return std::optional<QByteArray>(m_response.lines.at(m_next++));
        if (m_response.failAfterLines)
            co_return unexpected(*m_response.failAfterLines);
        co_return std::optional<QByteArray>();
    }

    // The lines left, each ended by a line feed.
    QCoro::Task<Expected<QByteArray, UrlError>> readBody() override
    {
        const bool stepped = co_await Step{m_shared};
        if (!stepped || m_cancelled)
            co_return unexpected(cancelledError());
        // failAfterLines wins over any remaining lines, so the body is never delivered in part.
        if (m_response.failAfterLines)
            co_return unexpected(*m_response.failAfterLines);
        QByteArray body;
        for (; m_next < m_response.lines.size(); ++m_next)
            body += m_response.lines.at(m_next) + '\n';
        co_return body;
    }

    // It only marks the stream: a read waiting on its step answers cancelled when it resumes, and
    // so does every later read.
    void cancel() override { m_cancelled = true; }

private:
    static UrlError cancelledError() { return {UrlErrorCode::cancelled, QStringLiteral("The request was cancelled.")}; }

    ScriptedResponse m_response;
    std::shared_ptr<ScriptedHttpClient::Shared> m_shared;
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

ScriptedHttpClient::ScriptedHttpClient() : m_shared(std::make_shared<Shared>()) {}

ScriptedHttpClient::~ScriptedHttpClient()
{
    m_shared->clientGone = true;
    // Each resume erases its entry, so this loop drains the map; the resumed readers see
    // clientGone and return cancelled.
    while (!m_shared->waiting.empty())
        m_shared->resume(m_shared->waiting.begin()->first);
}

void ScriptedHttpClient::holdReplies(bool held)
{
    m_shared->held = held;
}

std::unique_ptr<HttpResponseStream> ScriptedHttpClient::send(const HttpRequest& request)
{
    requests.append(request);
    // A request beyond the script is answered as a refused connection.
    ScriptedResponse response = responses.isEmpty() ? ScriptedResponse::refused() : responses.takeFirst();
    return std::make_unique<ScriptedStream>(std::move(response), m_shared);
}
