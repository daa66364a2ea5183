/*
 * Tests CurlHttpClient against a FakeWorker, a local server that answers with queued replies and
 * records the requests and connections it sees. Each test queues replies, sends a request, and
 * drives the returned HttpResponseStream from a coroutine that QCoro::waitFor runs to completion
 * while an event loop turns. A stream is read head first, then line by line with nextLine or all
 * at once with readBody. The tests cover the curl-code-to-UrlError table, the request as sent,
 * line splitting, failures, idle and total time-outs, cancellation and teardown. Most tests share
 * the member client m_http, and two build their own so they can destroy it or give it a zero time
 * budget.
 */
#include "platform/linux/CurlHttpClient.h"

#include "FakeWorker.h"

#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

// These declarations let QTest::addColumn and QFETCH carry these two types as test data.
Q_DECLARE_METATYPE(UrlErrorCode)
Q_DECLARE_METATYPE(FakeWorker::Reply)

namespace {

// What a stream gave, read to its end.
struct Reading {
    // This stays empty when the head itself failed, and error then holds that failure.
    std::optional<HttpResponseHead> head;
    // Each line comes without its terminator; the replies rows show "one\r\n" arriving as "one".
    QByteArrayList lines;
    // This is set at most once, by the failure that stopped the reading; it stays empty when the
    // body ended normally.
    std::optional<UrlError> error;
};

// Awaits the head, then calls nextLine until it fails or returns an empty optional, which marks
// the normal end of the body. For example, a body of "a\nb\n" gives lines {"a", "b"} and no error.
QCoro::Task<Reading> readAll(HttpResponseStream& stream)
{
    Reading reading;
    auto head = co_await stream.head();
    if (!head) {
        reading.error = head.error();
        co_return reading;
    }
    reading.head = head.value();
    while (true) {
        auto line = co_await stream.nextLine();
        if (!line) {
            reading.error = line.error();
            co_return reading;
        }
        // An empty optional is the end of the body, not a failure, so no error is recorded.
        if (!line.value())
            co_return reading;
        reading.lines.append(*line.value());
    }
}

// Blocks until the whole stream has been read. The stream is held in a local, so it lives until
// waitFor returns and is dropped when send returns.
Reading send(HttpClient& http, const HttpRequest& request)
{
    const auto stream = http.send(request);
    return QCoro::waitFor(readAll(*stream));
}

// Builds a JSON POST with one custom header so requestGoesOutAsGiven can check that headers pass
// through. timeout fills timeoutSeconds, which timeOutCountsIdleTimeOnly shows to be the longest
// silence allowed rather than a cap on the whole exchange.
HttpRequest post(const QUrl& url, double timeout = 10)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}};
    request.body = R"({"hello":"worker"})";
    request.timeoutSeconds = timeout;
    return request;
}

} // namespace

class TestCurlHttpClient : public QObject {
    Q_OBJECT
private slots:
    void urlErrorTable_data();
    void urlErrorTable();

    void requestGoesOutAsGiven();
    void replies_data();
    void replies();
    void refusedAndUnusableUrls();
    void timeOutCountsIdleTimeOnly();
    void droppingTheStreamClosesTheConnection();
    void streamsOutlivingTheClientAreCancelled();
    void bodyReadWholeKeepsItsBytes();
    void totalTimeOutCountsBusyTimeToo();
    void cancelFailsTheWaitingRead();
    void linesThatArriveTogetherLetTheEventLoopRunBetweenThem();

private:
    // A single client is reused for requests made one after another, within a test and across
    // tests.
    CurlHttpClient m_http;
};

void TestCurlHttpClient::urlErrorTable_data()
{
    // Curl codes are carried as int and cast back to CURLcode in urlErrorTable.
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<UrlErrorCode>("code");
    QTest::addColumn<QString>("description"); // empty: only checked to be there

    QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << UrlErrorCode::cannotConnectToHost
                             << "Could not connect to the server.";
    QTest::newRow("host not found") << int(CURLE_COULDNT_RESOLVE_HOST) << UrlErrorCode::cannotFindHost << "";
    QTest::newRow("proxy not found") << int(CURLE_COULDNT_RESOLVE_PROXY) << UrlErrorCode::dnsLookupFailed << "";
    QTest::newRow("closed without answer") << int(CURLE_GOT_NOTHING) << UrlErrorCode::networkConnectionLost
                                           << "The network connection was lost.";
    QTest::newRow("reset while reading") << int(CURLE_RECV_ERROR) << UrlErrorCode::networkConnectionLost << "";
    QTest::newRow("reset while sending") << int(CURLE_SEND_ERROR) << UrlErrorCode::networkConnectionLost << "";
    QTest::newRow("body cut short") << int(CURLE_PARTIAL_FILE) << UrlErrorCode::networkConnectionLost << "";
    QTest::newRow("time-out") << int(CURLE_OPERATION_TIMEDOUT) << UrlErrorCode::timedOut
                              << "The request timed out.";
    QTest::newRow("aborted") << int(CURLE_ABORTED_BY_CALLBACK) << UrlErrorCode::cancelled << "";
    QTest::newRow("malformed URL") << int(CURLE_URL_MALFORMAT) << UrlErrorCode::badURL << "";
    QTest::newRow("unreadable reply") << int(CURLE_WEIRD_SERVER_REPLY) << UrlErrorCode::badServerResponse << "";
    QTest::newRow("unreadable status line") << int(CURLE_UNSUPPORTED_PROTOCOL) << UrlErrorCode::badServerResponse
                                            << "";
    QTest::newRow("TLS handshake") << int(CURLE_SSL_CONNECT_ERROR) << UrlErrorCode::secureConnectionFailed << "";
    QTest::newRow("certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << UrlErrorCode::secureConnectionFailed
                                 << "";
    // This row covers the fallback: a curl code with no mapping of its own gives unknown.
    QTest::newRow("anything else") << int(CURLE_TOO_MANY_REDIRECTS) << UrlErrorCode::unknown << "";
}

void TestCurlHttpClient::urlErrorTable()
{
    QFETCH(int, curlCode);
    QFETCH(UrlErrorCode, code);
    QFETCH(QString, description);

    const UrlError error = urlErrorFromCurl(CURLcode(curlCode));
    QCOMPARE(error.code, code);
    // Every code must give some description, but the exact text is compared only on rows that list
    // one.
    QVERIFY(!error.localizedDescription.isEmpty());
    if (!description.isEmpty())
        QCOMPARE(error.localizedDescription, description);
}

void TestCurlHttpClient::requestGoesOutAsGiven()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::withBody(200, "ok"));

    HttpRequest request = post(worker.endpoint("/chat"));
    request.url.setQuery("x=1");
    // Large enough for curl to ask for an interim answer first, were it allowed to.
    request.body = QByteArray(2 * 1024 * 1024, 'a');
    const Reading reading = send(m_http, request);
    QVERIFY(!reading.error);

    QCOMPARE(worker.requests().size(), 1);
    const FakeWorker::Request& received = worker.requests().first();
    QCOMPARE(received.method, QByteArray("POST"));
    // The query set on the URL must reach the server as part of the path.
    QCOMPARE(received.path, QByteArray("/chat?x=1"));
    QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(received.header("X-Probe"), QByteArray("1"));
    // The request must go out without an Expect header, so the 2 MiB body is sent without waiting
    // for an interim answer.
    QCOMPARE(received.header("Expect"), QByteArray());
    // The whole body must arrive byte for byte.
    QCOMPARE(received.body, request.body);
}

void TestCurlHttpClient::replies_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::addColumn<bool>("hasHead");
    QTest::addColumn<bool>("isHttp");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("lines");
    // -1 marks a normal end; other values are UrlErrorCode values cast to int.
    QTest::addColumn<int>("error"); // -1: the body ends normally

    const int normalEnd = -1;
    // The body is split across raw pieces so that lines cross the piece boundaries. "tw" and "o"
    // join to give "two", "\n\n" gives an empty line, and a final "thr" plus "ee" with no newline
    // still gives "three".
    QTest::newRow("streamed lines")
        << FakeWorker::Reply::http(200).raw("one\r\ntw").raw("o\n\nthr", 20).raw("ee", 20) << true << true << 200
        << QByteArrayList{"one", "two", "", "three"} << normalEnd;
    // Only "\n" or "\r\n" ends a line. In "a\rb\r\r\n", the lone "\r" after "a" stays and only the
    // "\r" directly before "\n" is removed, leaving "a\rb\r".
    QTest::newRow("a carriage return alone stays")
        << FakeWorker::Reply::withBody(200, "a\rb\r\r\n") << true << true << 200 << QByteArrayList{"a\rb\r"}
        << normalEnd;
    // An error status is not a stream error: the head carries 404 and the body is read as usual.
    QTest::newRow("error status") << FakeWorker::Reply::withBody(404, "missing\nhere") << true << true << 404
                                  << QByteArrayList{"missing", "here"} << normalEnd;
    QTest::newRow("empty body") << FakeWorker::Reply::withBody(204, "") << true << true << 204 << QByteArrayList{}
                                << normalEnd;
    // A reply with no HTTP status line still gives a head, with isHttp false and status 0, and its
    // bytes are read as lines.
    QTest::newRow("not HTTP") << FakeWorker::Reply::notHttp("hello\nworld") << true << false << 0
                              << QByteArrayList{"hello", "world"} << normalEnd;
    // Lines that arrived before the connection dropped are kept, and then the read fails with
    // networkConnectionLost.
    QTest::newRow("dropped in the body") << FakeWorker::Reply::http(200).line("kept").drop(20) << true << true << 200
                                         << QByteArrayList{"kept"} << int(UrlErrorCode::networkConnectionLost);
    // With no answer at all there is no head; the head's own failure is the error.
    QTest::newRow("closed without answer") << FakeWorker::Reply::closeWithoutAnswer() << false << false << 0
                                           << QByteArrayList{} << int(UrlErrorCode::networkConnectionLost);
    // A status line that starts like HTTP but cannot be parsed fails the head with
    // badServerResponse, instead of being read as a non-HTTP reply.
    QTest::newRow("unreadable status line") << FakeWorker::Reply::notHttp("HTTP/1.1 OK-ish\r\n\r\n") << false << false
                                            << 0 << QByteArrayList{} << int(UrlErrorCode::badServerResponse);
}

void TestCurlHttpClient::replies()
{
    QFETCH(FakeWorker::Reply, reply);
    QFETCH(bool, hasHead);
    QFETCH(bool, isHttp);
    QFETCH(int, status);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, error);

    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(reply);
    // This reply would answer any retry, and connectionCount would then count it.
    worker.enqueue(FakeWorker::Reply::withBody(200, "a second connection"));

    const Reading reading = send(m_http, post(worker.endpoint()));
    QCOMPARE(bool(reading.head), hasHead);
    if (hasHead) {
        QCOMPARE(reading.head->isHttp, isHttp);
        QCOMPARE(reading.head->statusCode, status);
    }
    QCOMPARE(reading.lines, lines);
    // -1 stands for no error so the result can be compared with the error column.
    QCOMPARE(reading.error ? int(reading.error->code) : -1, error);
    // Nothing is sent a second time, whatever the first connection did.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestCurlHttpClient::refusedAndUnusableUrls()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The endpoint keeps a real address, but nothing accepts on it any more, so connecting is
    // refused.
    worker.stopListening();
    Reading reading = send(m_http, post(worker.endpoint()));
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cannotConnectToHost);

    // file and ftp schemes, and an http URL with no host, must all be reported as badURL.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/chat", "http://"}) {
        reading = send(m_http, post(QUrl(url)));
        QVERIFY2(reading.error, url);
        QCOMPARE(reading.error->code, UrlErrorCode::badURL);
    }
}

void TestCurlHttpClient::timeOutCountsIdleTimeOnly()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The first reply sends its head and then goes silent; the second sends a line after each
    // pause.
    worker.enqueue(FakeWorker::Reply::http(200).stall());
    FakeWorker::Reply slow = FakeWorker::Reply::http(200);
    for (int i = 0; i < 6; ++i)
        slow.line(QByteArray::number(i), 150);
    worker.enqueue(slow);

    // A 0.4 s time-out against the stalled reply: the head arrives first, so the time-out shows up
    // as the error after reading.head is already set.
    Reading reading = send(m_http, post(worker.endpoint(), 0.4));
    QVERIFY(reading.head);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::timedOut);

    // Longer in all than the time-out, but never silent for that long.
    reading = send(m_http, post(worker.endpoint(), 0.4));
    QVERIFY(!reading.error);
    QCOMPARE(reading.lines, (QByteArrayList{"0", "1", "2", "3", "4", "5"}));
}

void TestCurlHttpClient::droppingTheStreamClosesTheConnection()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::http(200).line("first").stall());
    {
        const auto stream = m_http.send(post(worker.endpoint()));
        // Reads only the head and one line. On failure or end of body it returns "(none)", so a
        // problem shows in the comparison.
        auto firstLine = [](HttpResponseStream& s) -> QCoro::Task<QByteArray> {
            co_await s.head();
            auto line = co_await s.nextLine();
            co_return line && line.value() ? *line.value() : QByteArray("(none)");
        };
        QCOMPARE(QCoro::waitFor(firstLine(*stream)), QByteArray("first"));
        // The stalled reply keeps the connection open while the stream is alive.
        QCOMPARE(worker.openConnectionCount(), 1);
    }
    // The stream is destroyed at the closing brace above; QTRY_COMPARE turns the event loop until
    // the worker sees the connection close.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestCurlHttpClient::streamsOutlivingTheClientAreCancelled()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::http(200).stall());

    auto http = std::make_unique<CurlHttpClient>();
    const auto stream = http->send(post(worker.endpoint()));
    // The coroutine sets this just before awaiting nextLine, so QTRY_VERIFY turns the event loop
    // until the read is actually waiting.
    bool waitingForLine = false;
    auto waitForLine = [](HttpResponseStream& s, bool& waiting) -> QCoro::Task<Reading> {
        Reading reading;
        auto head = co_await s.head();
        reading.head = head ? std::optional(head.value()) : std::nullopt;
        waiting = true;
        auto line = co_await s.nextLine();
        if (!line)
            reading.error = line.error();
        co_return reading;
    };
    auto pending = waitForLine(*stream, waitingForLine);
    QTRY_VERIFY(waitingForLine);
    // The client is destroyed while the stream it returned still exists and has a read waiting.
    http.reset();
    // At once, without a turn of the event loop: at teardown there may be none.
    QVERIFY(pending.isReady());

    // The task is already finished, so waitFor only takes its result.
    const Reading reading = QCoro::waitFor(pending);
    QVERIFY(reading.head);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cancelled);
    // Destroying the client must also close its connection.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestCurlHttpClient::bodyReadWholeKeepsItsBytes()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The body is "first\r\nsecond\r\n\xff\n". Its first piece ends inside the second line, so
    // readBody has to include bytes that arrived before the call.
    worker.enqueue(FakeWorker::Reply::http(200).raw("first\r\nse").raw("cond\r\n\xff\n", 20));

    const auto stream = m_http.send(post(worker.endpoint()));
    // After nextLine takes "first", readBody must return the rest unchanged, with its "\r\n"
    // terminators and the non-UTF-8 byte 0xFF.
    auto read = [](HttpResponseStream& s) -> QCoro::Task<QByteArrayList> {
        co_await s.head();
        auto line = co_await s.nextLine();
        auto rest = co_await s.readBody();
        co_return QByteArrayList{line && line.value() ? *line.value() : "(no line)", rest ? rest.value() : "(failed)"};
    };
    QCOMPARE(QCoro::waitFor(read(*stream)), (QByteArrayList{"first", "second\r\n\xff\n"}));
}

void TestCurlHttpClient::totalTimeOutCountsBusyTimeToo()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    FakeWorker::Reply slow = FakeWorker::Reply::http(200);
    for (int i = 0; i < 6; ++i)
        slow.line(QByteArray::number(i), 150);
    worker.enqueue(slow);

    HttpRequest request = post(worker.endpoint(), 0.4);
    // The idle limit alone would let this reply finish, as timeOutCountsIdleTimeOnly shows. A 0.5
    // s total cap must cut it off even though it is never silent for long.
    request.totalTimeoutSeconds = 0.5;
    const Reading reading = send(m_http, request);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::timedOut);
    // Some lines may arrive before the cap, but never all six.
    QVERIFY(reading.lines.size() < 6);
}

void TestCurlHttpClient::cancelFailsTheWaitingRead()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::http(200).line("kept").stall());

    const auto stream = m_http.send(post(worker.endpoint()));
    bool waiting = false;
    auto readToEnd = [](HttpResponseStream& s, bool& waiting) -> QCoro::Task<Reading> {
        Reading reading;
        co_await s.head();
        waiting = true;
        auto body = co_await s.readBody();
        if (!body)
            reading.error = body.error();
        co_return reading;
    };
    auto pending = readToEnd(*stream, waiting);
    QTRY_VERIFY(waiting);
    // cancel may be called twice; the waiting readBody must fail once, with cancelled.
    stream->cancel();
    stream->cancel();

    const Reading reading = QCoro::waitFor(pending);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cancelled);
    // Cancelling must also close the connection.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}


void TestCurlHttpClient::linesThatArriveTogetherLetTheEventLoopRunBetweenThem()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    QByteArray burst;
    for (int i = 0; i < 20; ++i)
        burst += "line " + QByteArray::number(i) + "\n";
    // All twenty lines go out in one raw piece, so they can arrive together.
    worker.enqueue(FakeWorker::Reply::http(200).raw(burst));

    // After each line the reader posts an event; by the next line the event loop must have run it.
    // (With no time for a burst of lines, each line waits for the event loop.)
    CurlHttpClient http(std::chrono::nanoseconds(0));
    // Counts the zero-delay timer events that have run, one posted for each line read.
    int turns = 0;
    auto read = [&turns](HttpResponseStream& s) -> QCoro::Task<QList<int>> {
        QList<int> turnsSeenAtLine;
        co_await s.head();
        while (true) {
            auto line = co_await s.nextLine();
            if (!line || !line.value())
                co_return turnsSeenAtLine;
            turnsSeenAtLine.append(turns);
            QTimer::singleShot(0, [&turns] { ++turns; });
        }
    };
    const auto stream = http.send(post(worker.endpoint()));
    const QList<int> seen = QCoro::waitFor(read(*stream));
    QCOMPARE(seen.size(), 20);
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] >= i, qPrintable(QString("line %1 came before the event loop ran").arg(i)));
}

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication, whose event loop the client, timers and
// QTRY macros rely on.
QTEST_GUILESS_MAIN(TestCurlHttpClient)
#include "tst_CurlHttpClient.moc"
