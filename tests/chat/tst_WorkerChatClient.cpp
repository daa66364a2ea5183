/*
 * Exercises WorkerChatClient against FakeWorker, a local server that plays queued replies, through
 * a real QtSocketHttpClient. It covers the JSON body built by requestBody, how a streamed reply
 * turns into deltas and a final text, how server errors, non-HTTP answers, content codings and
 * interim responses are reported, and when a second request is made. Streaming tests go through
 * streamReply, which runs the coroutine to its end and records each delta handed to the callback.
 * Most tests queue successReply after the reply under test, so a repeated request would show up as
 * a second connection and a success. CountingHttpClient wraps the real client to count requests
 * and to start the server between them.
 */
#include "chat/WorkerChatClient.h"

#include "ConnectionAttempts.h"
#include "FakeWorker.h"
#include "platform/linux/QtSocketHttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoro/QCoroTask>

#include <functional>

// These registrations let the error code and the fake reply serve as data columns.
Q_DECLARE_METATYPE(UrlErrorCode)
Q_DECLARE_METATYPE(FakeWorker::Reply)

namespace {

// Blocks until the task finishes and returns its value; the task is wrapped in a coroutine that
// yields std::optional<T>, which is filled once the inner task has returned, and the optional is
// then dereferenced.
template <typename T>
T waitForResult(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
    return *QCoro::waitFor(wrapped(std::move(task)));
}

// Counts the requests the client makes, refused ones included, and lets a test act before each.
class CountingHttpClient : public HttpClient {
public:
    explicit CountingHttpClient(HttpClient& inner) : m_inner(inner) {}

    // Counts from 1, so the first request sees 1 in beforeSend; refused requests are counted too,
    // since counting happens before the inner send.
    int sends = 0;
    // Called with the request number before forwarding, so a test can start the server right
    // before the second attempt.
    std::function<void(int)> beforeSend;

    std::unique_ptr<HttpResponseStream> send(const HttpRequest& request) override
    {
        ++sends;
        if (beforeSend)
            beforeSend(sends);
        return m_inner.send(request);
    }

private:
    // Held by reference; the wrapped client must outlive this wrapper.
    HttpClient& m_inner;
};

// Builds one event line in compact JSON without a line end; for example textDelta("Hi") gives a
// data line whose inner text_delta carries "Hi". Compact output keeps the whole event on one line.
QByteArray textDelta(const QString& text)
{
    const QJsonObject event{{"type", "content_block_delta"},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact);
}

// One delta "fine" followed by done; queued after the reply under test, it makes any repeated
// request succeed visibly.
FakeWorker::Reply successReply()
{
    return std::move(FakeWorker::Reply::http().line(textDelta("fine")).line("data: [DONE]"));
}

struct Outcome {
    WorkerChatClient::Result result;
    QStringList deltas;

    // Null both on success and when the failure is not a WorkerChatError, such as a URL error
    // passed on unchanged.
    const WorkerChatError* chatError() const { return result ? nullptr : result.error().chatError(); }
};

const ChatHistory oneQuestion{{"user", "What is on my screen?"}};

// Builds a fresh client for each call and collects deltas in the order the callback receives them;
// the lambda captures deltas by reference, which holds because waitForResult returns only after
// the stream has ended.
Outcome streamReply(HttpClient& http, const QUrl& endpoint, double timeout = 10,
                    const ChatHistory& history = oneQuestion, std::optional<QString> screenshot = {})
{
    WorkerChatClient client(http, endpoint, timeout);
    QStringList deltas;
    auto result = waitForResult(
        client.streamReply(history, std::move(screenshot), [&](const QString& delta) { deltas.append(delta); }));
    return {std::move(result), deltas};
}

// Content follows the index, so {"user", "assistant"} gives "message 0" and "message 1".
ChatHistory historyWithRoles(const QStringList& roles)
{
    ChatHistory history;
    for (qsizetype i = 0; i < roles.size(); ++i)
        history.append({roles[i], QStringLiteral("message %1").arg(i)});
    return history;
}

} // namespace

class TestWorkerChatClient : public QObject {
    Q_OBJECT
private slots:
    void requestBodyShape();
    void screenshotGoesOnTheLastUserMessage_data();
    void screenshotGoesOnTheLastUserMessage();
    void errorDescriptions();

    void streamsDeltasInOrder_data();
    void streamsDeltasInOrder();
    void bodyEndWithoutDoneIsANormalEnd_data();
    void bodyEndWithoutDoneIsANormalEnd();
    void doneStopsReading();
    void serverErrorCarriesTheWholeBody_data();
    void serverErrorCarriesTheWholeBody();
    void nonHttpReplyIsInvalidResponse();
    void codingsLongLinesAndInterimAnswers_data();
    void codingsLongLinesAndInterimAnswers();

    void bothAttemptsRefused();
    void bothAttemptsClosedWithoutAnswer_data();
    void bothAttemptsClosedWithoutAnswer();
    void refusalThenSuccessIsInvisible();
    void failureAfterTextIsNotRepeated_data();
    void failureAfterTextIsNotRepeated();
    void otherUrlErrorDependsOnTheAttempt();

private:
    // One socket client is shared by all tests that do not need counting.
    QtSocketHttpClient m_http;
};

// The body must be compact JSON: no newline and no ": " separator. Exactly four keys are expected
// (QJsonObject lists them sorted), and without a screenshot each message keeps its role and its
// content as a plain string.
void TestWorkerChatClient::requestBodyShape()
{
    const QByteArray body = WorkerChatClient::requestBody(historyWithRoles({"user", "assistant"}), std::nullopt);
    QVERIFY(!body.contains('\n'));
    QVERIFY(!body.contains(": "));

    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QCOMPARE(object.keys(), (QStringList{"max_tokens", "messages", "model", "stream"}));
    QVERIFY(object["model"].isString());
    QCOMPARE(object["model"].toString(), QString("quorl-fennet-app"));
    QVERIFY(object["max_tokens"].isDouble());
    QCOMPARE(object["max_tokens"].toInt(), 1024);
    QVERIFY(object["stream"].isBool());
    QCOMPARE(object["stream"].toBool(), true);
    const QJsonArray expectedMessages{QJsonObject{{"role", "user"}, {"content", "message 0"}},
                                      QJsonObject{{"role", "assistant"}, {"content", "message 1"}}};
    QCOMPARE(object["messages"].toArray(), expectedMessages);
}

void TestWorkerChatClient::screenshotGoesOnTheLastUserMessage_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<bool>("withScreenshot");
    // Rows show that the image goes on the last message whose role is exactly "user", even when
    // assistant messages follow it, and on none when there is no such message or no screenshot.
    QTest::addColumn<int>("imageIndex"); // -1: no message carries it

    QTest::newRow("last message is the user's") << QStringList{"user", "assistant", "user"} << true << 2;
    QTest::newRow("assistant spoke last") << QStringList{"user", "assistant"} << true << 0;
    QTest::newRow("between assistant messages")
        << QStringList{"assistant", "user", "assistant", "assistant"} << true << 1;
    QTest::newRow("no user message") << QStringList{"assistant"} << true << -1;
    QTest::newRow("empty history") << QStringList{} << true << -1;
    QTest::newRow("role must match exactly") << QStringList{"User", "user ", "assistant"} << true << -1;
    QTest::newRow("no screenshot") << QStringList{"user"} << false << -1;
}

void TestWorkerChatClient::screenshotGoesOnTheLastUserMessage()
{
    QFETCH(QStringList, roles);
    QFETCH(bool, withScreenshot);
    QFETCH(int, imageIndex);

    const ChatHistory history = historyWithRoles(roles);
    const QString screenshot = QStringLiteral("/9j/4AAQSkZJRg+/=");
    const QJsonArray messages =
        QJsonDocument::fromJson(WorkerChatClient::requestBody(history, withScreenshot ? std::optional(screenshot)
                                                                                      : std::nullopt))
            .object()["messages"]
            .toArray();

    // Every message has exactly the keys content and role; only the chosen message turns its
    // content into an array of an image block followed by a text block holding the original words.
    QCOMPARE(messages.size(), history.size());
    for (qsizetype i = 0; i < history.size(); ++i) {
        const QJsonObject message = messages[i].toObject();
        QCOMPARE(message.keys(), (QStringList{"content", "role"}));
        QCOMPARE(message["role"].toString(), history[i].role);
        if (i != imageIndex) {
            QCOMPARE(message["content"].toString(), history[i].content);
            continue;
        }
        const QJsonArray expectedContent{
            QJsonObject{{"type", "image"},
                        {"source", QJsonObject{{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", screenshot}}}},
            QJsonObject{{"type", "text"}, {"text", history[i].content}},
        };
        QCOMPARE(message["content"].toArray(), expectedContent);
    }
}

void TestWorkerChatClient::errorDescriptions()
{
    const UrlError refused{UrlErrorCode::cannotConnectToHost, "Could not connect to the server."};
    QCOMPARE(WorkerChatError::connectionFailed(refused).errorDescription(),
             QString("Could not reach the worker at 127.0.0.1:8787 (Could not connect to the server.)"));
    QCOMPARE(WorkerChatError::serverError(500, "first\nsecond").errorDescription(),
             QString("Worker error 500: first\nsecond"));
    QCOMPARE(WorkerChatError::serverError(404, "").errorDescription(), QString("Worker error 404: "));
    QCOMPARE(WorkerChatError::invalidResponse().errorDescription(), QString("Worker returned a non-HTTP response"));

    // A transfer failure passed on unchanged shows its own words.
    const UrlError cancelled{UrlErrorCode::cancelled, "The request was cancelled."};
    // ChatStreamFailure shows a URL error's own description and a worker error's errorDescription.
    QCOMPARE(ChatStreamFailure{cancelled}.description(), cancelled.localizedDescription);
    QCOMPARE(ChatStreamFailure{WorkerChatError::invalidResponse()}.description(),
             QString("Worker returned a non-HTTP response"));
}

void TestWorkerChatClient::streamsDeltasInOrder_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("line feed") << QByteArray("\n");
    QTest::newRow("carriage return and line feed") << QByteArray("\r\n");
}

// Blank, comment, event-name and unreadable data lines are skipped, an empty delta still reaches
// the callback, and the result joins the deltas: "Hel" + "lo" + ", you" + "" = "Hello, you".
void TestWorkerChatClient::streamsDeltasInOrder()
{
    QFETCH(QByteArray, lineEnd);
    FakeWorker worker;
    QVERIFY(worker.listen());
    FakeWorker::Reply reply = FakeWorker::Reply::http();
    for (const QByteArray& line :
         {QByteArray("event: content_block_delta"), textDelta("Hel"), QByteArray(), QByteArray(": ping"),
          textDelta("lo"), QByteArray(R"(data: {"type":"delta","text":", you"})"), QByteArray("data: not json"),
          QByteArray(R"(data: {"type":"delta","text":""})"), QByteArray("data:[DONE]")})
        reply.raw(line + lineEnd, 5);
    worker.enqueue(std::move(reply));

    const ChatHistory history = historyWithRoles({"user", "assistant", "user"});
    const Outcome outcome = streamReply(m_http, worker.endpoint(), 10, history, QString("aW1hZ2U="));
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result.value(), QString("Hello, you"));
    QCOMPARE(outcome.deltas, (QStringList{"Hel", "lo", ", you", ""}));

    // Exactly one request: a POST to /chat that sends JSON, asks for an event stream without
    // content coding, and carries the same body requestBody builds for this history and
    // screenshot.
    QCOMPARE(worker.requests().size(), 1);
    const FakeWorker::Request& request = worker.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/chat"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("text/event-stream"));
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(request.json(),
             QJsonDocument::fromJson(WorkerChatClient::requestBody(history, QString("aW1hZ2U="))).object());
}

void TestWorkerChatClient::bodyEndWithoutDoneIsANormalEnd_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("deltas");

    // A stream that ends without done succeeds with the joined deltas; with no usable line, or no
    // body at all, it succeeds with empty text.
    QTest::newRow("text, then the end") << QByteArrayList{textDelta("partial"), textDelta(" reply")}
                                        << QStringList{"partial", " reply"};
    QTest::newRow("no usable line") << QByteArrayList{": hello", "event: ping", "data: {}", ""} << QStringList{};
    QTest::newRow("empty body") << QByteArrayList{} << QStringList{};
}

void TestWorkerChatClient::bodyEndWithoutDoneIsANormalEnd()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, deltas);
    FakeWorker worker;
    QVERIFY(worker.listen());
    FakeWorker::Reply reply = FakeWorker::Reply::http();
    for (const QByteArray& line : lines)
        reply.line(line);
    worker.enqueue(std::move(reply));
    worker.enqueue(successReply());

    const Outcome outcome = streamReply(m_http, worker.endpoint());
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result.value(), deltas.join(QString()));
    QCOMPARE(outcome.deltas, deltas);
    // One connection means the early end did not lead to a second request, even with nothing
    // streamed.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestWorkerChatClient::doneStopsReading()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The server keeps the connection open after the lines: only stopping at the done event
    // lets the call end before the time-out.
    worker.enqueue(std::move(FakeWorker::Reply::http()
                                 .line(textDelta("kept"))
                                 .raw("data: {\"type\":\"message_stop\"}\n" + textDelta("dropped") + "\n")
                                 .line(textDelta("never read"), 50)
                                 .stall()));

    // The time-out of 30 is far above the expected run time; "dropped" arrives in the same write
    // as message_stop, yet no delta after the done event is delivered.
    const Outcome outcome = streamReply(m_http, worker.endpoint(), 30);
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result.value(), QString("kept"));
    QCOMPARE(outcome.deltas, QStringList{"kept"});
    // The client closed its side rather than waiting for more.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestWorkerChatClient::serverErrorCarriesTheWholeBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expectedBody");

    // The error body is kept whole across lines; carriage returns before line feeds are removed
    // and one trailing line end is dropped, so "busy\r\nlater\r\n" becomes "busy\nlater". With an
    // error status, event lines are plain text.
    QTest::newRow("two lines") << 500 << false << QByteArray("model crashed\ntry again") << "model crashed\ntry again";
    QTest::newRow("two lines, terminated, streamed")
        << 500 << true << QByteArray("model crashed\ntry again\n") << "model crashed\ntry again";
    QTest::newRow("carriage returns") << 503 << false << QByteArray("busy\r\nlater\r\n") << "busy\nlater";
    QTest::newRow("empty body") << 404 << false << QByteArray() << "";
    QTest::newRow("event lines are only text here") << 400 << true << QByteArray("data: [DONE]\n") << "data: [DONE]";
}

void TestWorkerChatClient::serverErrorCarriesTheWholeBody()
{
    QFETCH(int, status);
    QFETCH(bool, streamed);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedBody);
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(streamed ? std::move(FakeWorker::Reply::http(status, "text/plain").raw(body))
                            : FakeWorker::Reply::withBody(status, body));
    worker.enqueue(successReply());

    const Outcome outcome = streamReply(m_http, worker.endpoint());
    // The error carries its status and body, its description joins them, no deltas are passed on,
    // and no second request is made.
    QVERIFY(outcome.chatError());
    QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::serverError);
    QCOMPARE(outcome.chatError()->statusCode(), status);
    QCOMPARE(outcome.chatError()->body(), expectedBody);
    QCOMPARE(outcome.result.error().description(),
             QStringLiteral("Worker error %1: ").arg(status) + expectedBody);
    QCOMPARE(outcome.deltas, QStringList{});
    QCOMPARE(worker.connectionCount(), 1);
}

void TestWorkerChatClient::nonHttpReplyIsInvalidResponse()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // A first line that is not an HTTP status line gives invalidResponse; the delta line after it
    // never reaches the callback, and the request is not repeated.
    worker.enqueue(FakeWorker::Reply::notHttp("SSH-2.0-server\r\n" + textDelta("hidden") + "\n"));
    worker.enqueue(successReply());

    const Outcome outcome = streamReply(m_http, worker.endpoint());
    QVERIFY(outcome.chatError());
    QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::invalidResponse);
    QCOMPARE(outcome.deltas, QStringList{});
    QCOMPARE(worker.connectionCount(), 1);
}

void TestWorkerChatClient::codingsLongLinesAndInterimAnswers_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::addColumn<QStringList>("deltas");
    // Rows show that gzip and br codings fail as unreadable while identity is read normally; a
    // line that exceeds maxLineBytes fails as unreadable after the earlier delta was delivered; a
    // 101 answer is reported as a server error with its reason as body; 100 and 103 answers are
    // skipped in favour of the response that follows them.
    QTest::addColumn<QString>("failure"); // the description shown; empty for a reply that succeeds

    const QByteArray events = textDelta("fine") + "\ndata: [DONE]\n";
    const QByteArray streamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    const QString unreadable = QStringLiteral("The server sent a reply that could not be read.");

    QTest::newRow("gzip") << FakeWorker::Reply::notHttp(streamHead + "Content-Encoding: gzip\r\n\r\n\x1f\x8b\x08")
                          << QStringList{} << unreadable;
    QTest::newRow("br, chunked") << FakeWorker::Reply::notHttp(streamHead + "Content-Encoding: br\r\n"
                                                               + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
                                 << QStringList{} << unreadable;
    QTest::newRow("identity") << FakeWorker::Reply::notHttp(streamHead + "Content-Encoding: identity\r\n\r\n" + events)
                              << QStringList{"fine"} << QString();
    // The line never ends, and the server keeps the connection open.
    QTest::newRow("an endless event line")
        << std::move(FakeWorker::Reply::http()
                         .line(textDelta("kept"))
                         .raw("data: {\"type\":\"delta\",\"text\":\"" + QByteArray(HttpResponseStream::maxLineBytes, 'x'))
                         .stall())
        << QStringList{"kept"} << unreadable;
    // Nothing after a switch of protocols is HTTP, however much it looks like it.
    QTest::newRow("switching protocols, then a reply")
        << std::move(FakeWorker::Reply::notHttp("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + streamHead
                                                + "\r\n" + events)
                         .stall())
        << QStringList{} << QString("Worker error 101: Switching Protocols");
    // The Content-Length of 13 matches "model crashed" (5 + 1 + 7 characters), so the final 500
    // body is read whole.
    QTest::newRow("continue, then an error")
        << FakeWorker::Reply::notHttp("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n"
                                      "Content-Length: 13\r\n\r\nmodel crashed")
        << QStringList{} << QString("Worker error 500: model crashed");
    QTest::newRow("early hints, then the stream")
        << FakeWorker::Reply::notHttp("HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" + streamHead + "\r\n"
                                      + events)
        << QStringList{"fine"} << QString();
}

void TestWorkerChatClient::codingsLongLinesAndInterimAnswers()
{
    QFETCH(FakeWorker::Reply, reply);
    QFETCH(QStringList, deltas);
    QFETCH(QString, failure);
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(reply);
    worker.enqueue(successReply());

    const Outcome outcome = streamReply(m_http, worker.endpoint());
    QCOMPARE(outcome.result ? QString() : outcome.result.error().description(), failure);
    QCOMPARE(outcome.deltas, deltas);
    // None of these replies leads to a second request.
    QCOMPARE(worker.connectionCount(), 1);
    // Ended by the client, not by a time-out or the server.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

// Listening and then stopping leaves a port with nothing behind it, so every connect is refused;
// the client tries exactly twice and then reports connectionFailed with cannotConnectToHost.
void TestWorkerChatClient::bothAttemptsRefused()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.stopListening();
    CountingHttpClient http(m_http);
    const int attemptsBefore = ConnectionAttempts::toPort(worker.port());

    const Outcome outcome = streamReply(http, worker.endpoint());
    QVERIFY(outcome.chatError());
    QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::connectionFailed);
    QCOMPARE(outcome.chatError()->underlying().code, UrlErrorCode::cannotConnectToHost);
    QCOMPARE(outcome.result.error().description(),
             QString("Could not reach the worker at 127.0.0.1:8787 (Could not connect to the server.)"));
    QCOMPARE(http.sends, 2);
    // Each request is one connection attempt, however the socket layer goes about it.
    QCOMPARE(ConnectionAttempts::toPort(worker.port()) - attemptsBefore, 2);
}

void TestWorkerChatClient::bothAttemptsClosedWithoutAnswer_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::newRow("closed") << FakeWorker::Reply::closeWithoutAnswer();
    // "reset" drops the connection instead of closing it; both are expected to end the same way.
    QTest::newRow("reset") << std::move(FakeWorker::Reply::closeWithoutAnswer().drop());
}

// Two closed attempts give connectionFailed with networkConnectionLost; the queued success is
// never reached, so at most two attempts are made, and the second one sends the same body as the
// first.
void TestWorkerChatClient::bothAttemptsClosedWithoutAnswer()
{
    QFETCH(FakeWorker::Reply, reply);
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(reply);
    worker.enqueue(reply);
    worker.enqueue(successReply());
    const int attemptsBefore = ConnectionAttempts::toPort(worker.port());

    const Outcome outcome = streamReply(m_http, worker.endpoint());
    QVERIFY(outcome.chatError());
    QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::connectionFailed);
    QCOMPARE(outcome.chatError()->underlying().code, UrlErrorCode::networkConnectionLost);
    QCOMPARE(worker.connectionCount(), 2);
    QCOMPARE(ConnectionAttempts::toPort(worker.port()) - attemptsBefore, 2);
    QCOMPARE(worker.requests().size(), 2);
    QCOMPARE(worker.requests()[1].body, worker.requests()[0].body);
}

void TestWorkerChatClient::refusalThenSuccessIsInvisible()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.stopListening();
    worker.enqueue(successReply());
    CountingHttpClient http(m_http);
    // The server starts listening right before the second request, so the first one is refused and
    // the second one succeeds.
    http.beforeSend = [&](int send) {
        if (send == 2)
            QVERIFY(worker.listen());
    };

    const Outcome outcome = streamReply(http, worker.endpoint());
    QVERIFY(outcome.result);
    QCOMPARE(outcome.result.value(), QString("fine"));
    QCOMPARE(outcome.deltas, QStringList{"fine"});
    QCOMPARE(http.sends, 2);
    // A refused first attempt leaves no trace in the result; only the second request reached the
    // server.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestWorkerChatClient::failureAfterTextIsNotRepeated_data()
{
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<bool>("stall"); // else drop
    QTest::addColumn<double>("timeout");
    QTest::addColumn<UrlErrorCode>("code");

    // Once any delta has reached the callback, even an empty one, a later drop or time-out is
    // reported and not retried.
    QTest::newRow("dropped after text") << textDelta("Half an ans") << false << 10.0
                                        << UrlErrorCode::networkConnectionLost;
    QTest::newRow("dropped after an empty delta") << QByteArray(R"(data: {"type":"delta","text":""})") << false
                                                  << 10.0 << UrlErrorCode::networkConnectionLost;
    QTest::newRow("timed out after text") << textDelta("Half an ans") << true << 1.0 << UrlErrorCode::timedOut;
}

void TestWorkerChatClient::failureAfterTextIsNotRepeated()
{
    QFETCH(QByteArray, firstLine);
    QFETCH(bool, stall);
    QFETCH(double, timeout);
    QFETCH(UrlErrorCode, code);
    FakeWorker worker;
    QVERIFY(worker.listen());
    FakeWorker::Reply reply = FakeWorker::Reply::http();
    reply.line(firstLine);
    if (stall)
        reply.stall();
    else
        reply.drop(20);
    worker.enqueue(std::move(reply));
    // A repeated request would succeed: the test sees it if one is made.
    worker.enqueue(successReply());

    const Outcome outcome = streamReply(m_http, worker.endpoint(), timeout);
    QVERIFY(outcome.chatError());
    QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::connectionFailed);
    QCOMPARE(outcome.chatError()->underlying().code, code);
    QCOMPARE(outcome.deltas.size(), 1);
    // One delta and one connection prove that the stream stopped and was not started again.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestWorkerChatClient::otherUrlErrorDependsOnTheAttempt()
{
    // A status line that cannot be read is a bad server response, not a connection failure.
    const QByteArray unreadable = "HTTP/1.1 OK-ish\r\n\r\n";

    // On the first attempt it is passed on as it is, without a second request.
    {
        FakeWorker worker;
        QVERIFY(worker.listen());
        worker.enqueue(FakeWorker::Reply::notHttp(unreadable));
        worker.enqueue(successReply());
        const Outcome outcome = streamReply(m_http, worker.endpoint());
        QVERIFY(!outcome.result);
        QVERIFY(!outcome.chatError());
        // The unreadable status line comes back as the URL error itself, not wrapped in a worker
        // error, and the queued success shows that no second request was made.
        QCOMPARE(std::get<UrlError>(outcome.result.error().error).code, UrlErrorCode::badServerResponse);
        QCOMPARE(worker.connectionCount(), 1);
    }
    // On the second attempt any URL error becomes a connection failure.
    {
        FakeWorker worker;
        QVERIFY(worker.listen());
        worker.stopListening();
        // After a refused first attempt, the same unreadable reply on the second attempt is
        // wrapped as connectionFailed, with badServerResponse kept as the underlying code.
        worker.enqueue(FakeWorker::Reply::notHttp(unreadable));
        CountingHttpClient http(m_http);
        http.beforeSend = [&](int send) {
            if (send == 2)
                QVERIFY(worker.listen());
        };
        const Outcome outcome = streamReply(http, worker.endpoint());
        QVERIFY(outcome.chatError());
        QCOMPARE(outcome.chatError()->kind(), WorkerChatError::Kind::connectionFailed);
        QCOMPARE(outcome.chatError()->underlying().code, UrlErrorCode::badServerResponse);
        QCOMPARE(http.sends, 2);
    }
}

QTEST_GUILESS_MAIN(TestWorkerChatClient)
#include "tst_WorkerChatClient.moc"
