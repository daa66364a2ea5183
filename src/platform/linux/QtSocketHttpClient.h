#pragma once

#include "platform/HttpClient.h"

#include <chrono>
#include <memory>

// HTTP/1.1 on Qt's own sockets, on the event loop of the thread that creates it. Every request
// opens a fresh connection that is closed afterwards (`Connection: close`), follows no redirects
// and is never re-sent: a request costs one connection attempt per address of its host, each
// address tried once in turn. The request's time-out applies to connecting and to any stretch
// without data. https goes through QSslSocket, whose TLS library is only loaded by the first such request.
// No proxy is used: the worker is a local service. Requests ask for the identity coding, the only
// one it reads.
//
// Lines that arrived together are handed to the reader one after the other for `lineBurst` at
// most; then the event loop gets a turn before the next line, so that a backlog of lines never
// keeps the GUI from repainting.
//
// Dropping a stream closes its connection. Streams still open when the client goes away fail
// with `cancelled`, a reader waiting on one at once.
class QtSocketHttpClient : public HttpClient {
public:
    explicit QtSocketHttpClient(std::chrono::nanoseconds lineBurst = std::chrono::milliseconds(4));
    ~QtSocketHttpClient() override;
    QtSocketHttpClient(const QtSocketHttpClient&) = delete;
    QtSocketHttpClient& operator=(const QtSocketHttpClient&) = delete;

    std::unique_ptr<HttpResponseStream> send(const HttpRequest& request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::chrono::nanoseconds m_lineBurst;
};
