/*
 * Tests the Linux HTTP/1.x client in two layers. HttpResponseParser is fed raw bytes in pieces,
 * and QtSocketHttpClient talks to a local FakeWorker that plays scripted replies, some with delays
 * in milliseconds. readAll drives an HttpResponseStream to its end, awaiting the head first and
 * then lines until an end or an error. send wraps readAll in QCoro::waitFor so a test can read a
 * whole response in one call. The tests cover the request on the wire, body framing and codings,
 * the line limit, refused connections and address tries, idle and total time-outs, cancelling and
 * dropping streams, and event loop turns between lines.
 */
#include "platform/linux/HttpResponseParser.h"
#include "platform/linux/QtSocketHttpClient.h"

#include "ConnectionAttempts.h"
#include "FakeWorker.h"

#include <QHostInfo>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

// These types are used as data-driven test columns, and QTest can only hold declared metatypes
// there.
Q_DECLARE_METATYPE(UrlErrorCode)
Q_DECLARE_METATYPE(FakeWorker::Reply)

namespace {

// What a stream gave, read to its end.
struct Reading {
    // Empty when the head never arrived; then lines stays empty and error says why.
    std::optional<HttpResponseHead> head;
    QByteArrayList lines;
    std::optional<UrlError> error;
};

// A failed head ends the reading with only the error. After that each nextLine result is an error,
// an empty optional for the normal end of the body, or one line.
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
        if (!line.value())
            co_return reading;
        reading.lines.append(*line.value());
    }
}

// The stream returned by send stays alive until the read finishes, since readAll only holds a
// reference to it.
Reading send(HttpClient& http, const HttpRequest& request)
{
    const auto stream = http.send(request);
    return QCoro::waitFor(readAll(*stream));
}

// A small JSON POST with two custom headers; timeout is the idle time-out in seconds, ten unless
// given.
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

class TestQtSocketHttpClient : public QObject {
    Q_OBJECT
private slots:
    void responsesReadInAnyPieces_data();
    void responsesReadInAnyPieces();

    void requestGoesOutAsGiven();
    void replies_data();
    void replies();
    void linesLongerThanTheLimitAreRefused_data();
    void linesLongerThanTheLimitAreRefused();
    void refusedAndUnusableUrls();
    void eachAddressOfTheHostIsTriedOnce_data();
    void eachAddressOfTheHostIsTriedOnce();
    void timeOutCountsIdleTimeOnly();
    void droppingTheStreamClosesTheConnection();
    void streamsOutlivingTheClientAreCancelled();
    void bodyReadWholeKeepsItsBytes();
    void totalTimeOutCountsBusyTimeToo();
    void cancelFailsTheWaitingRead();
    void linesThatArriveTogetherLetTheEventLoopRunBetweenThem();

private:
    // A single client reused across the test functions; tests that need a client they can destroy
    // or configure make their own.
    QtSocketHttpClient m_http;
};

void TestQtSocketHttpClient::responsesReadInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closes"); // the peer closes the connection after the bytes
    QTest::addColumn<int>("status");  // -1: no head; 0: not HTTP
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome"); // ended, open (more may come), or the failure's code

    // Ended and open are negative so they can share the outcome column with failure codes, which
    // are compared as ints.
    const int ended = -1;
    const int open = -2;
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // Content-Length alone frames the body: it stops after five bytes, and the bytes that follow
    // are never delivered.
    QTest::newRow("length, extra bytes ignored")
        << ok + "Content-Length: 5\r\n\r\nhelloEXTRA" << false << 200 << QByteArray("hello") << ended;
    // Only the chunked framing is undone, and the body is the chunk data as sent: 5 bytes, then
    // hexadecimal A, which is 10 bytes. The extension ;x=1 and the trailer T: 1 are left out.
    QTest::newRow("chunked with extension and trailer")
        << ok + "transfer-encoding: gzip, chunked\r\n\r\n5;x=1\r\nhello\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n"
        << false << 200 << QByteArray("hello0123456789") << ended;
    // The 100 Continue answer is skipped, and the head reported is the final 201.
    QTest::newRow("interim answer skipped")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
        << false << 201 << QByteArray("ok") << ended;
    // What follows a switch of protocols is not HTTP, whatever it looks like.
    QTest::newRow("switching protocols ends the response")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 OK\r\n\r\nbytes")
        << false << 101 << QByteArray() << ended;
    // A content coding other than identity is refused as a bad response, and no head is given.
    QTest::newRow("gzip content coding")
        << ok + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08" << false << -1
        << QByteArray() << int(UrlErrorCode::badServerResponse);
    // Every Content-Encoding field counts: br after identity is still refused.
    QTest::newRow("a coding after identity")
        << ok + "Content-Encoding: identity\r\nContent-Encoding: br\r\n\r\nxyz" << false << -1 << QByteArray()
        << int(UrlErrorCode::badServerResponse);
    // Identity is matched without regard to case.
    QTest::newRow("identity coding")
        << ok + "Content-Encoding: Identity\r\nContent-Length: 2\r\n\r\nok" << false << 200 << QByteArray("ok")
        << ended;
    // The gzip coding on the 103 answer does not carry over to the final head.
    QTest::newRow("coding of an interim answer")
        << QByteArray("HTTP/1.1 103 Early Hints\r\nContent-Encoding: gzip\r\n\r\n") + ok + "Content-Length: 2\r\n\r\nok"
        << false << 200 << QByteArray("ok") << ended;
    // 304 has no body, so its coding is never a reason to refuse.
    QTest::newRow("coding without a body") << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n")
                                           << false << 304 << QByteArray() << ended;
    // 204 has no body, whatever Content-Length says.
    QTest::newRow("bodyless status") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n") << false
                                     << 204 << QByteArray() << ended;
    // With neither a length nor chunking, an HTTP/1.0 body runs until close, and bare LF ends the
    // lines. Before the close, the parser is neither ended nor failed.
    QTest::newRow("until close, still open") << QByteArray("HTTP/1.0 200 OK\n\nabc") << false << 200
                                             << QByteArray("abc") << open;
    QTest::newRow("until close") << QByteArray("HTTP/1.0 200 OK\n\nabc") << true << 200 << QByteArray("abc")
                                 << ended;
    // Bytes that do not start with the HTTP prefix give a head with isHttp false and become the
    // body whole, including text that looks like a status line.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-x\r\nHTTP/1.1 200\r\n") << true << 0
                              << QByteArray("SSH-2.0-x\r\nHTTP/1.1 200\r\n") << ended;
    // HTX already differs from the prefix at its third byte, so even this short input is decided
    // as not HTTP.
    QTest::newRow("not HTTP, shorter than a prefix") << QByteArray("HTX") << true << 0 << QByteArray("HTX")
                                                     << ended;
    // A close before any byte counts as a lost connection, not a bad response.
    QTest::newRow("nothing") << QByteArray() << true << -1 << QByteArray() << int(UrlErrorCode::networkConnectionLost);
    // A close inside the status line is a bad response, while a close inside the header fields
    // below counts as a lost connection.
    QTest::newRow("status line cut short") << QByteArray("HTTP/1.") << true << -1 << QByteArray()
                                           << int(UrlErrorCode::badServerResponse);
    QTest::newRow("unreadable status line") << QByteArray("HTTP/1.1 OK-ish\r\n\r\n") << false << -1
                                            << QByteArray() << int(UrlErrorCode::badServerResponse);
    QTest::newRow("head cut short") << ok + "Content-Length: 3\r\n" << true << -1 << QByteArray()
                                    << int(UrlErrorCode::networkConnectionLost);
    // The bytes that arrived before the cut are still delivered.
    QTest::newRow("length cut short") << ok + "Content-Length: 10\r\n\r\nabc" << true << 200 << QByteArray("abc")
                                      << int(UrlErrorCode::networkConnectionLost);
    QTest::newRow("chunks cut short") << ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel" << true << 200
                                      << QByteArray("hel") << int(UrlErrorCode::networkConnectionLost);
    QTest::newRow("chunk size not hexadecimal") << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << false
                                                << 200 << QByteArray() << int(UrlErrorCode::badServerResponse);
    // The two bytes the size allows are delivered before the missing chunk terminator is refused.
    QTest::newRow("chunk longer than its size") << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n" << false
                                                << 200 << QByteArray("ab") << int(UrlErrorCode::badServerResponse);
    // Two Content-Length fields are refused before any head is given.
    QTest::newRow("two lengths") << ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" << false << -1
                                 << QByteArray() << int(UrlErrorCode::badServerResponse);
    // More chunk-size lines in all than a head may hold: a long reply streamed a piece at a time.
    QTest::newRow("many small chunks")
        << ok + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray("1\r\nx\r\n").repeated(100000) + "0\r\n\r\n"
        << false << 200 << QByteArray(100000, 'x') << ended;
    // 70 KiB without a line end is refused while still incomplete, without waiting for more bytes.
    QTest::newRow("endless header line") << ok + "X: " + QByteArray(70 * 1024, 'a') << false << -1 << QByteArray()
                                         << int(UrlErrorCode::badServerResponse);
}

void TestQtSocketHttpClient::responsesReadInAnyPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);

    // Every row is fed whole, one byte at a time and three at a time, so each boundary between
    // pieces is crossed. The step is at least 1 because the whole-size piece is 0 for the empty
    // row.
    for (const qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(3)}) {
        HttpResponseParser parser;
        QByteArray received;
        for (qsizetype at = 0; at < bytes.size(); at += std::max<qsizetype>(piece, 1))
            parser.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)), received);
        if (closes)
            parser.close();
        const QString where = QString("in pieces of %1").arg(piece);
        // Folds the head into the status column's code: -1 for no head, 0 for not HTTP, and
        // otherwise the status code.
        QCOMPARE(parser.head() ? (parser.head()->isHttp ? parser.head()->statusCode : 0) : -1, status);
        QVERIFY2(received == body, qPrintable(where + ": " + received.left(60)));
        // A failure takes precedence over ended; neither gives -2, a response still open.
        const int seen = parser.failure() ? int(*parser.failure()) : parser.ended() ? -1 : -2;
        QVERIFY2(seen == outcome, qPrintable(where + ": " + QString::number(seen)));
    }
}

void TestQtSocketHttpClient::requestGoesOutAsGiven()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::withBody(200, "ok"));

    HttpRequest request = post(worker.endpoint("/chat"));
    request.url.setQuery("x=1");
    // Large enough for a client to wait for an interim answer first, were it to ask for one.
    request.body = QByteArray(2 * 1024 * 1024, 'a');
    const Reading reading = send(m_http, request);
    QVERIFY(!reading.error);

    QCOMPARE(worker.requests().size(), 1);
    const FakeWorker::Request& received = worker.requests().first();
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.path, QByteArray("/chat?x=1"));
    QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(received.header("X-Probe"), QByteArray("1"));
    // The client announces identity as the only coding it accepts.
    QCOMPARE(received.header("Accept-Encoding"), QByteArray("identity"));
    // Without an Expect header, the 2 MiB body goes out at once with no wait for a 100 Continue.
    QCOMPARE(received.header("Expect"), QByteArray());
    QCOMPARE(received.body, request.body);
}

void TestQtSocketHttpClient::replies_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::addColumn<bool>("hasHead");
    QTest::addColumn<bool>("isHttp");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("error"); // -1: the body ends normally

    const int normalEnd = -1;
    // The pieces come 20 ms apart and split lines in the middle. A line is joined across pieces,
    // both CRLF and LF end it, and an empty line is kept.
    QTest::newRow("streamed lines")
        << FakeWorker::Reply::http(200).raw("one\r\ntw").raw("o\n\nthr", 20).raw("ee", 20) << true << true << 200
        << QByteArrayList{"one", "two", "", "three"} << normalEnd;
    // Only a CR directly before LF is removed; other CRs stay in the line.
    QTest::newRow("a carriage return alone stays")
        << FakeWorker::Reply::withBody(200, "a\rb\r\r\n") << true << true << 200 << QByteArrayList{"a\rb\r"}
        << normalEnd;
    QTest::newRow("error status") << FakeWorker::Reply::withBody(404, "missing\nhere") << true << true << 404
                                  << QByteArrayList{"missing", "here"} << normalEnd;
    QTest::newRow("empty body") << FakeWorker::Reply::withBody(204, "") << true << true << 204 << QByteArrayList{}
                                << normalEnd;
    // A reply with no status line is still read as lines.
    QTest::newRow("not HTTP") << FakeWorker::Reply::notHttp("hello\nworld") << true << false << 0
                              << QByteArrayList{"hello", "world"} << normalEnd;
    QTest::newRow("dropped in the body") << FakeWorker::Reply::http(200).line("kept").drop(20) << true << true << 200
                                         << QByteArrayList{"kept"} << int(UrlErrorCode::networkConnectionLost);
    // No head at all: the lost connection is the error that head() returns.
    QTest::newRow("closed without answer") << FakeWorker::Reply::closeWithoutAnswer() << false << false << 0
                                           << QByteArrayList{} << int(UrlErrorCode::networkConnectionLost);
    // Sent raw, so the unreadable status line fails head() with a bad response.
    QTest::newRow("unreadable status line") << FakeWorker::Reply::notHttp("HTTP/1.1 OK-ish\r\n\r\n") << false << false
                                            << 0 << QByteArrayList{} << int(UrlErrorCode::badServerResponse);
}

void TestQtSocketHttpClient::replies()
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
    // The second reply is queued only to catch a retry, and it must never be asked for.
    worker.enqueue(FakeWorker::Reply::withBody(200, "a second connection"));

    const Reading reading = send(m_http, post(worker.endpoint()));
    QCOMPARE(bool(reading.head), hasHead);
    if (hasHead) {
        QCOMPARE(reading.head->isHttp, isHttp);
        QCOMPARE(reading.head->statusCode, status);
    }
    QCOMPARE(reading.lines, lines);
    QCOMPARE(reading.error ? int(reading.error->code) : -1, error);
    // Nothing is sent a second time, whatever the first connection did.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestQtSocketHttpClient::linesLongerThanTheLimitAreRefused_data()
{
    QTest::addColumn<FakeWorker::Reply>("reply");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("error"); // -1: the body ends normally

    // A line of exactly maxLineBytes, not counting its terminator, is still accepted.
    const QByteArray longest(HttpResponseStream::maxLineBytes, 'a');
    const int bad = int(UrlErrorCode::badServerResponse);
    // The carriage return, alone at first, is the start of the terminator, not one byte too many.
    QTest::newRow("the longest line") << FakeWorker::Reply::http(200).raw("first\n" + longest + '\r').raw("\nlast", 20)
                                      << QByteArrayList{"first", longest, "last"} << -1;
    // The server never ends the line: only refusing it early ends the read before the time-out.
    QTest::newRow("a longer one, still arriving")
        << FakeWorker::Reply::http(200).raw("first\n" + longest + "bb").stall() << QByteArrayList{"first"} << bad;
    // One byte over the limit is refused whether the line ends with LF or at the end of the body.
    QTest::newRow("a longer one, whole") << FakeWorker::Reply::withBody(200, "first\n" + longest + "b\nlast\n")
                                         << QByteArrayList{"first"} << bad;
    QTest::newRow("a longer last line") << FakeWorker::Reply::withBody(200, "first\n" + longest + "b")
                                        << QByteArrayList{"first"} << bad;
}

void TestQtSocketHttpClient::linesLongerThanTheLimitAreRefused()
{
    QFETCH(FakeWorker::Reply, reply);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, error);

    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(reply);
    const Reading reading = send(m_http, post(worker.endpoint()));
    QVERIFY(reading.head);
    QCOMPARE(reading.lines.size(), lines.size());
    QVERIFY(reading.lines == lines);
    QCOMPARE(reading.error ? int(reading.error->code) : -1, error);
    // However the read ended, the worker sees no connection left open.
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestQtSocketHttpClient::refusedAndUnusableUrls()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The port was listening a moment ago but now refuses connections, which gives
    // cannotConnectToHost.
    worker.stopListening();
    Reading reading = send(m_http, post(worker.endpoint()));
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cannotConnectToHost);

    // A scheme other than http and a URL without a host both fail as badURL.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/chat", "http://"}) {
        reading = send(m_http, post(QUrl(url)));
        QVERIFY2(reading.error, url);
        QCOMPARE(reading.error->code, UrlErrorCode::badURL);
    }
}

void TestQtSocketHttpClient::eachAddressOfTheHostIsTriedOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << "127.0.0.1";
    QTest::newRow("host name") << "localhost";
}

void TestQtSocketHttpClient::eachAddressOfTheHostIsTriedOnce()
{
    QFETCH(QString, host);
    FakeWorker worker;
    QVERIFY(worker.listen());
    QUrl url = worker.endpoint();
    url.setHost(host);
    // The number of addresses the name resolves to is the upper bound on connection attempts.
    const qsizetype addresses = QHostInfo::fromName(host).addresses().size();
    QVERIFY(addresses > 0);

    worker.stopListening();
    // ConnectionAttempts counts attempts to this port, so the difference is what this single send
    // made.
    const int attemptsBefore = ConnectionAttempts::toPort(worker.port());
    Reading reading = send(m_http, post(url));
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cannotConnectToHost);
    // An address the machine has no route to may fail before it is tried.
    const int attempts = ConnectionAttempts::toPort(worker.port()) - attemptsBefore;
    QVERIFY2(attempts >= 1 && attempts <= addresses,
             qPrintable(QStringLiteral("%1 attempts for %2 addresses").arg(attempts).arg(addresses)));

    // The worker listens on 127.0.0.1 alone: the host's other addresses refuse, that one answers.
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::withBody(200, "hello"));
    reading = send(m_http, post(url));
    QVERIFY(!reading.error);
    QCOMPARE(reading.lines, QByteArrayList{"hello"});
    // The refused addresses never reach the worker, so it sees exactly one connection.
    QCOMPARE(worker.connectionCount(), 1);
}

void TestQtSocketHttpClient::timeOutCountsIdleTimeOnly()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The first reply sends a head and then nothing, so the 0.4 s idle time-out fires after the
    // head.
    worker.enqueue(FakeWorker::Reply::http(200).stall());
    FakeWorker::Reply slow = FakeWorker::Reply::http(200);
    for (int i = 0; i < 6; ++i)
        slow.line(QByteArray::number(i), 150);
    worker.enqueue(slow);

    Reading reading = send(m_http, post(worker.endpoint(), 0.4));
    QVERIFY(reading.head);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::timedOut);

    // Longer in all than the time-out, but never silent for that long.
    reading = send(m_http, post(worker.endpoint(), 0.4));
    QVERIFY(!reading.error);
    QCOMPARE(reading.lines, (QByteArrayList{"0", "1", "2", "3", "4", "5"}));
}

void TestQtSocketHttpClient::droppingTheStreamClosesTheConnection()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::http(200).line("first").stall());
    {
        // The stream lives only inside this block, and destroying it at the closing brace must
        // close the connection.
        const auto stream = m_http.send(post(worker.endpoint()));
        auto firstLine = [](HttpResponseStream& s) -> QCoro::Task<QByteArray> {
            co_await s.head();
            auto line = co_await s.nextLine();
            // An empty optional marks the end of the body and is reported as (none).
            co_return line && line.value() ? *line.value() : QByteArray("(none)");
        };
        QCOMPARE(QCoro::waitFor(firstLine(*stream)), QByteArray("first"));
        QCOMPARE(worker.openConnectionCount(), 1);
    }
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestQtSocketHttpClient::streamsOutlivingTheClientAreCancelled()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    worker.enqueue(FakeWorker::Reply::http(200).stall());

    // The client lives on the heap so it can be destroyed while a read on its stream still waits.
    auto http = std::make_unique<QtSocketHttpClient>();
    const auto stream = http->send(post(worker.endpoint()));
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
    // Spins the event loop until the coroutine is suspended inside nextLine.
    QTRY_VERIFY(waitingForLine);
    http.reset();
    // At once, without a turn of the event loop: at teardown there may be none.
    QVERIFY(pending.isReady());

    const Reading reading = QCoro::waitFor(pending);
    QVERIFY(reading.head);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cancelled);
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}

void TestQtSocketHttpClient::bodyReadWholeKeepsItsBytes()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    // The second piece arrives 20 ms later and contains a 0xff byte.
    worker.enqueue(FakeWorker::Reply::http(200).raw("first\r\nse").raw("cond\r\n\xff\n", 20));

    const auto stream = m_http.send(post(worker.endpoint()));
    auto read = [](HttpResponseStream& s) -> QCoro::Task<QByteArrayList> {
        co_await s.head();
        auto line = co_await s.nextLine();
        auto rest = co_await s.readBody();
        // readBody returns what follows the line already read, byte for byte, with CRLF and 0xff
        // included.
        co_return QByteArrayList{line && line.value() ? *line.value() : "(no line)", rest ? rest.value() : "(failed)"};
    };
    QCOMPARE(QCoro::waitFor(read(*stream)), (QByteArrayList{"first", "second\r\n\xff\n"}));

    // However long its one line: a body read whole is no line read.
    const QByteArray longBody(HttpResponseStream::maxLineBytes + 10, 'b');
    worker.enqueue(FakeWorker::Reply::withBody(200, longBody));
    const auto whole = m_http.send(post(worker.endpoint()));
    auto readWhole = [](HttpResponseStream& s) -> QCoro::Task<QByteArray> {
        co_await s.head();
        auto body = co_await s.readBody();
        co_return body ? body.value() : QByteArray("(failed)");
    };
    QVERIFY(QCoro::waitFor(readWhole(*whole)) == longBody);
}

void TestQtSocketHttpClient::totalTimeOutCountsBusyTimeToo()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    FakeWorker::Reply slow = FakeWorker::Reply::http(200);
    for (int i = 0; i < 6; ++i)
        slow.line(QByteArray::number(i), 150);
    worker.enqueue(slow);

    HttpRequest request = post(worker.endpoint(), 0.4);
    // The 0.5 s total limit ends the read in mid-body, even though no gap between lines reaches
    // the 0.4 s idle limit.
    request.totalTimeoutSeconds = 0.5;
    const Reading reading = send(m_http, request);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::timedOut);
    QVERIFY(reading.lines.size() < 6);
}

void TestQtSocketHttpClient::cancelFailsTheWaitingRead()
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
    // Cancel is called twice; the waiting readBody must still fail with cancelled, and the
    // connection must close.
    stream->cancel();
    stream->cancel();

    const Reading reading = QCoro::waitFor(pending);
    QVERIFY(reading.error);
    QCOMPARE(reading.error->code, UrlErrorCode::cancelled);
    QTRY_COMPARE(worker.openConnectionCount(), 0);
}


void TestQtSocketHttpClient::linesThatArriveTogetherLetTheEventLoopRunBetweenThem()
{
    FakeWorker worker;
    QVERIFY(worker.listen());
    QByteArray burst;
    for (int i = 0; i < 20; ++i)
        burst += "line " + QByteArray::number(i) + "\n";
    worker.enqueue(FakeWorker::Reply::http(200).raw(burst));

    // After each line the reader posts an event; by the next line the event loop must have run it.
    // (With no time for a burst of lines, each line waits for the event loop.)
    QtSocketHttpClient http(std::chrono::nanoseconds(0));
    int turns = 0;
    auto read = [&turns](HttpResponseStream& s) -> QCoro::Task<QList<int>> {
        QList<int> turnsSeenAtLine;
        co_await s.head();
        while (true) {
            auto line = co_await s.nextLine();
            if (!line || !line.value())
                co_return turnsSeenAtLine;
            turnsSeenAtLine.append(turns);
            // Posted for the next turn of the event loop, so the count only grows if the loop runs
            // between lines.
            QTimer::singleShot(0, [&turns] { ++turns; });
        }
    };
    const auto stream = http.send(post(worker.endpoint()));
    const QList<int> seen = QCoro::waitFor(read(*stream));
    QCOMPARE(seen.size(), 20);
    // Line i must see at least i turns, one for each earlier line's posted event.
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] >= i, qPrintable(QString("line %1 came before the event loop ran").arg(i)));
}

QTEST_GUILESS_MAIN(TestQtSocketHttpClient)
#include "tst_QtSocketHttpClient.moc"
