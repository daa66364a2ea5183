/*
 * Serves scripted HTTP replies over loopback TCP and records each request. accept() pairs every
 * new socket with the next queued Reply and hands both to a Connection. The Connection buffers
 * bytes until the head and its Content-Length body are in, passes the parsed Request to record(),
 * and then plays the reply's steps one at a time. Delays are single-shot timers that re-enter
 * playStep(). The worker's open-connection count rises in each Connection's constructor and falls
 * in its destructor.
 */
#include "FakeWorker.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// Any status not listed gets the placeholder phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// HTTP/1.1 chunk framing is the size in hex, CRLF, the bytes, CRLF; the 8 bytes "data: x\n" become
// "8\r\ndata: x\n\r\n".
QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

} // namespace

// A linear scan where the first match wins, so a repeated header yields its first value.
QByteArray FakeWorker::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject FakeWorker::Request::json() const
{
    // A body that is not valid JSON, or is a JSON array, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

FakeWorker::Reply FakeWorker::Reply::http(int status, QByteArray contentType)
{
    Reply reply;
    // Makes later raw() and line() calls frame their bytes as chunks, and makes the Connection
    // append the final zero chunk.
    reply.m_chunked = true;
    reply.m_steps.append({Step::Kind::send,
                          "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                              + "\r\nContent-Type: " + contentType
                              + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                          0});
    return reply;
}

FakeWorker::Reply FakeWorker::Reply::withBody(int status, QByteArray body, QByteArray contentType)
{
    Reply reply;
    // Head and body go out in a single send step, and Content-Length is the body's byte size.
    reply.m_steps.append({Step::Kind::send,
                          "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                              + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                          0});
    return reply;
}

FakeWorker::Reply FakeWorker::Reply::transcription(const QString& text)
{
    return withBody(200, QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact),
                    "application/json");
}

// An empty script; the Connection gives it only a close step, so the socket disconnects as soon as
// the request is read.
FakeWorker::Reply FakeWorker::Reply::closeWithoutAnswer()
{
    return Reply{};
}

FakeWorker::Reply FakeWorker::Reply::notHttp(QByteArray bytes)
{
    // m_chunked stays false, so bytes later added with raw() go out unframed.
    Reply reply;
    reply.m_steps.append({Step::Kind::send, std::move(bytes), 0});
    return reply;
}

FakeWorker::Reply& FakeWorker::Reply::line(QByteArray text, int delayMs)
{
    // In a chunked reply the text and its line feed make up one chunk.
    return raw(text + '\n', delayMs);
}

FakeWorker::Reply& FakeWorker::Reply::raw(QByteArray bytes, int delayMs)
{
    m_steps.append({Step::Kind::send, m_chunked ? chunk(bytes) : bytes, delayMs});
    return *this;
}

FakeWorker::Reply& FakeWorker::Reply::stall()
{
    // playStep() returns at a stall without scheduling anything, so steps added after it never
    // play.
    m_steps.append({Step::Kind::stall, {}, 0});
    return *this;
}

FakeWorker::Reply& FakeWorker::Reply::drop(int delayMs)
{
    m_steps.append({Step::Kind::drop, {}, delayMs});
    return *this;
}

// One accepted connection: reads the request, then plays its reply.
class FakeWorker::Connection : public QObject {
public:
    // The socket becomes a child of the Connection and is deleted with it.
    Connection(QTcpSocket* socket, Reply reply, FakeWorker* worker)
        : QObject(worker), m_socket(socket), m_reply(std::move(reply)), m_worker(worker)
    {
        socket->setParent(this);
        ++m_worker->m_openConnectionCount;
        // A script that does not end in a stall or a drop is completed with the zero chunk
        // (chunked replies only) and a close. An empty script also counts as not ended.
        const Reply::Step last = m_reply.m_steps.isEmpty() ? Reply::Step{} : m_reply.m_steps.last();
        const bool ended = !m_reply.m_steps.isEmpty()
            && (last.kind == Reply::Step::Kind::stall || last.kind == Reply::Step::Kind::drop);
        if (!ended) {
            if (m_reply.m_chunked)
                m_reply.m_steps.append({Reply::Step::Kind::send, "0\r\n\r\n", 0});
            m_reply.m_steps.append({Reply::Step::Kind::close, {}, 0});
        }
        // readRequest() also runs once directly, to take any bytes that arrived before these
        // connections were made.
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        readRequest();
    }

    ~Connection() override { --m_worker->m_openConnectionCount; }

private:
    void readRequest()
    {
        // Once the request is recorded, further bytes from the client are left unread.
        if (m_requestDone)
            return;
        m_buffer.append(m_socket->readAll());
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;

        Request request;
        // The lines are split on the line feed alone; trimming then removes the carriage return.
        const QList<QByteArray> headLines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = headLines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < headLines.size(); ++i) {
            const QByteArray headerLine = headLines[i].trimmed();
            const qsizetype colon = headerLine.indexOf(':');
            // A line with no colon, or with nothing before it, is skipped.
            if (colon > 0)
                request.headers.append({headerLine.left(colon).trimmed(), headerLine.mid(colon + 1).trimmed()});
        }
        // A missing or non-numeric Content-Length reads as 0. If the head ends at index 100 with a
        // length of 10, the body starts at 104 and the buffer must hold 114 bytes.
        const qsizetype bodyLength = request.header("Content-Length").toLongLong();
        const qsizetype bodyStart = headEnd + 4;
        if (m_buffer.size() - bodyStart < bodyLength)
            return;
        request.body = m_buffer.mid(bodyStart, bodyLength);

        // The flag ensures the request is recorded and played only once.
        m_requestDone = true;
        m_worker->record(std::move(request));
        playStep();
    }

    void playStep()
    {
        if (m_next >= m_reply.m_steps.size())
            return;
        const Reply::Step step = m_reply.m_steps[m_next];
        // A delayed step is visited twice. The first visit sets m_waited and starts the timer, and
        // the second plays the step. The flag is then cleared so that the next step's delay
        // applies.
        if (step.delayMs > 0 && !m_waited) {
            m_waited = true;
            QTimer::singleShot(step.delayMs, this, &Connection::playStep);
            return;
        }
        m_waited = false;
        ++m_next;
        switch (step.kind) {
        case Reply::Step::Kind::send:
            // Sends recurse straight into the next step, so a run of zero-delay sends is written
            // in one go.
            m_socket->write(step.bytes);
            m_socket->flush();
            playStep();
            return;
        case Reply::Step::Kind::stall:
            return;
        case Reply::Step::Kind::drop: {
            // A zero linger time makes the close a reset.
            const linger resetOnClose{1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
                         sizeof resetOnClose);
            m_socket->abort();
            deleteLater();
            return;
        }
        case Reply::Step::Kind::close:
            // The disconnected signal that follows deletes this Connection, which lowers the open
            // count.
            m_socket->disconnectFromHost();
            return;
        }
    }

    QTcpSocket* m_socket;
    Reply m_reply;
    FakeWorker* m_worker;
    QByteArray m_buffer;
    bool m_requestDone = false;
    qsizetype m_next = 0;
    bool m_waited = false;
};

FakeWorker::FakeWorker(QObject* parent) : QObject(parent) {}

FakeWorker::~FakeWorker()
{
    // Connections count themselves out as they go, so they go while this object is whole.
    const QObjectList children = this->children();
    for (QObject* child : children) {
        // Only Connections are deleted here; the server is left to normal QObject child cleanup.
        if (auto* connection = dynamic_cast<Connection*>(child))
            delete connection;
    }
}

bool FakeWorker::listen()
{
    // Calling this while already listening does nothing and succeeds.
    if (m_server)
        return true;
    m_server = new QTcpServer(this);
    // m_port is 0 the first time, which asks for any free port. On failure the server is dropped,
    // so listen() can be tried again.
    if (!m_server->listen(QHostAddress::LocalHost, m_port)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_port = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, &FakeWorker::accept);
    return true;
}

void FakeWorker::stopListening()
{
    // Connections are children of the worker, not the server, so the open ones keep playing.
    delete m_server;
    m_server = nullptr;
}

QUrl FakeWorker::endpoint(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // The port is 0 until listen() has first succeeded.
    url.setPort(m_port);
    url.setPath(path);
    return url;
}

void FakeWorker::enqueue(Reply reply)
{
    m_queue.append(std::move(reply));
}

void FakeWorker::accept()
{
    // One newConnection signal can cover several sockets, so all pending ones are taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        Reply reply = m_queue.isEmpty() ? Reply::withBody(500, "no reply was scripted for this connection")
                                        : m_queue.takeFirst();
        // The worker is the parent; the Connection deletes itself when the socket disconnects.
        new Connection(socket, std::move(reply), this);
    }
}

void FakeWorker::record(Request request)
{
    m_requests.append(std::move(request));
    // The index points at the new entry in requests().
    emit requestReceived(int(m_requests.size() - 1));
}
