#pragma once

#include "platform/HttpClient.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads an HTTP/1.x response as its bytes arrive: the status line and headers, then the body,
// framed by Content-Length, chunked transfer coding or the end of the connection. Interim
// answers (1xx) are skipped, except a switch of protocols (101): what follows it is not HTTP, so
// the response ends with its head. A body in a content coding other than identity cannot be
// read. A peer whose first bytes are not "HTTP/" gets no status line at all: its whole output is
// the body of a non-HTTP reply, which ends with the connection.
class HttpResponseParser {
public:
    // `bodyless`: the request was a HEAD, so no answer carries a body.
    explicit HttpResponseParser(bool bodyless = false) : m_bodyless(bodyless) {}

    // Takes the next bytes of the connection; body bytes are appended to `body`. Bytes after the
    // end of the response are ignored.
    void feed(QByteArrayView bytes, QByteArray& body);
    // The peer closed the connection: ends a body that runs until then, fails anything cut short.
    void close();

    // The final head, once its last header line has arrived.
    const std::optional<HttpResponseHead>& head() const { return m_head; }
    bool ended() const { return m_state == State::ended; }
    // Set once the response cannot be read (badServerResponse) or was cut short
    // (networkConnectionLost).
    std::optional<UrlErrorCode> failure() const { return m_failure; }

private:
    enum class State { statusLine, headers, fixedBody, chunkSize, chunkData, chunkEnd, trailers, untilClose, ended, failed };

    // Up to one line of `bytes` from `at` into m_line; true once the line is whole (its
    // terminator dropped). Fails the response for a line longer than the head may be.
    bool takeLine(QByteArrayView bytes, qsizetype& at);
    void statusLine(QByteArrayView bytes, qsizetype& at, QByteArray& body);
    void headerLine();
    void headEnded();
    void chunkSizeLine();
    void fail(UrlErrorCode code);

    bool m_bodyless;
    State m_state = State::statusLine;
    QByteArray m_line;
    qsizetype m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reasonPhrase;
    bool m_contentCoded = false;
    std::optional<qint64> m_contentLength;
    bool m_chunked = false;
    qint64 m_remaining = 0;
    std::optional<HttpResponseHead> m_head;
    std::optional<UrlErrorCode> m_failure;
};
