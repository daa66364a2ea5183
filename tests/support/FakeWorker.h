#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QTcpServer;

// A worker stand-in for tests: a real HTTP server on 127.0.0.1 that answers each connection
// from a script and records what it was sent.
//
//   FakeWorker worker;
//   QVERIFY(worker.listen());
//   worker.enqueue(FakeWorker::Reply::http(200).line("data: [DONE]"));
//   WorkerChatClient client(http, worker.endpoint(), 60);
//   ... worker.requests().first().json()["messages"] ...
//
// Each accepted connection takes the next queued reply; a connection with none queued gets a
// 500 reply whose body says so. A reply starts once the request (headers and body) has been
// read in full, except that a connection is counted as soon as it is accepted.
//
// Refusing: call listen() once to take a port, then stopListening(); connections to
// endpoint() are refused until listen() is called again (the port stays the same).
class FakeWorker : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
        QByteArray body;

        // The value of the first header of that name (any case), or an empty array.
        QByteArray header(const QByteArray& name) const;
        // The body read as a JSON object (empty when it is not one).
        QJsonObject json() const;
    };

    // The script of one connection: steps played in order, each after its delay.
    class Reply {
    public:
        // A status line and headers of a streamed reply (chunked, so that a drop is visible
        // to the client), then the body steps added below; after the last step the body is
        // ended and the connection closed, unless a step stalled or dropped it.
        static Reply http(int status = 200, QByteArray contentType = "text/event-stream");
        // A whole reply with a Content-Length body, then a close.
        static Reply withBody(int status, QByteArray body, QByteArray contentType = "text/plain");
        // The transcription endpoint's answer: status 200 and the JSON object {"text": text}.
        static Reply transcription(const QString& text);
        // The request is read, then the connection closed without a byte of answer.
        static Reply closeWithoutAnswer();
        // These bytes instead of an HTTP reply, then a close.
        static Reply notHttp(QByteArray bytes);

        // One body line: `text` and a line feed.
        Reply& line(QByteArray text, int delayMs = 0);
        // Body bytes as they are, for line breaks of one's own choosing or split lines.
        Reply& raw(QByteArray bytes, int delayMs = 0);
        // Nothing more is sent; the connection stays open until the client closes it.
        Reply& stall();
        // The connection is reset (no orderly end of the body).
        Reply& drop(int delayMs = 0);

    private:
        friend class FakeWorker;
        struct Step {
            enum class Kind { send, stall, drop, close };
            Kind kind = Kind::send;
            QByteArray bytes;
            int delayMs = 0;
        };
        bool m_chunked = false;
        QList<Step> m_steps;
    };

    explicit FakeWorker(QObject* parent = nullptr);
    ~FakeWorker() override;

    // Listens on 127.0.0.1, on a free port the first time and on the same port afterwards.
    bool listen();
    void stopListening();

    quint16 port() const { return m_port; }
    QUrl endpoint(const QString& path = QStringLiteral("/chat")) const;

    void enqueue(Reply reply);

    const QList<Request>& requests() const { return m_requests; }
    int connectionCount() const { return m_connectionCount; }
    // Connections not yet closed by either side.
    int openConnectionCount() const { return m_openConnectionCount; }

signals:
    void requestReceived(int index);

private:
    class Connection;
    void accept();
    void record(Request request);

    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    QList<Reply> m_queue;
    QList<Request> m_requests;
    int m_connectionCount = 0;
    int m_openConnectionCount = 0;
};
