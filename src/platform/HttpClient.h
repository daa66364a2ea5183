#pragma once

#include "Expected.h"
#include "UrlError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Idle time-out: the transfer fails with timedOut after this long without any data.
    double timeoutSeconds = 60.0;
    // Limit for the whole transfer, however busy; none when absent.
    std::optional<double> totalTimeoutSeconds;
};

struct HttpResponseHead {
    HttpResponseHead(bool isHttp = true, int statusCode = 0, QByteArray reasonPhrase = {})
        : isHttp(isHttp), statusCode(statusCode), reasonPhrase(std::move(reasonPhrase))
    {
    }

    // False when the peer answered with something that is not an HTTP response.
    bool isHttp;
    int statusCode;
    // The words after the status code, as sent.
    QByteArray reasonPhrase;
};

// One request in flight. The head is available before the body; the body comes as lines,
// each as soon as it is complete, with its line feed (and a carriage return before it) removed.
// A reply in a content coding other than identity cannot be read: its head fails with
// badServerResponse.
class HttpResponseStream {
public:
    // The longest line that `nextLine` gives, terminator aside.
    static constexpr qsizetype maxLineBytes = 8 * 1024 * 1024;

    virtual ~HttpResponseStream() = default;
    virtual QCoro::Task<Expected<HttpResponseHead, UrlError>> head() = 0;
    // The next line; nullopt once the body has ended (a last line without terminator is
    // still given as a line). A longer line than `maxLineBytes` fails the read with
    // badServerResponse as soon as that much of it has come; its bytes are not kept.
    virtual QCoro::Task<Expected<std::optional<QByteArray>, UrlError>> nextLine() = 0;
    // The rest of the body, bytes unchanged, once it has ended.
    virtual QCoro::Task<Expected<QByteArray, UrlError>> readBody() = 0;
    // Aborts the transfer if it still runs: a read waiting for it, or a later one, then fails
    // with `cancelled` (lines already complete are still given first).
    virtual void cancel() = 0;
};

// Sends requests on the main thread's event loop. Each request opens a fresh connection
// and nothing is re-sent on its own.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::unique_ptr<HttpResponseStream> send(const HttpRequest& request) = 0;
};
