#pragma once

#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

// The transfer failure that a libcurl result stands for, with its description for users.
// CURLE_OK has no meaning here.
UrlError urlErrorFromCurl(CURLcode code);

// HTTP on libcurl's multi-socket interface, driven by the Qt event loop of the thread that
// creates it: socket notifiers for curl's sockets and one timer for curl's time-outs. Every
// request opens a fresh connection that is closed afterwards, follows no redirects and is never
// re-sent. The request's time-out applies to connecting and to any stretch without data.
//
// Lines that arrived together are handed to the reader one after the other for `lineBurst` at
// most; then the event loop gets a turn before the next line, so that a backlog of lines never
// keeps the GUI from repainting.
//
// Dropping a stream aborts its transfer. Streams still open when the client goes away fail
// with `cancelled` (a reader waiting on one at once); a proxy from the environment is never used
// for loopback hosts.
class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(std::chrono::nanoseconds lineBurst = std::chrono::milliseconds(4));
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::unique_ptr<HttpResponseStream> send(const HttpRequest& request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::chrono::nanoseconds m_lineBurst;
};
