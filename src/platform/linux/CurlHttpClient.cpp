#include "CurlHttpClient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <functional>
#include <set>
#include <vector>

namespace {

struct CurlErrorEntry {
    CURLcode curlCode;
    UrlErrorCode code;
    const char* description;
};

// Every libcurl result the callers may meet, and what it means to them.
constexpr CurlErrorEntry curlErrors[] = {
    {CURLE_COULDNT_CONNECT, UrlErrorCode::cannotConnectToHost, "Could not connect to the server."},
    {CURLE_COULDNT_RESOLVE_HOST, UrlErrorCode::cannotFindHost, "Could not find a server with that host name."},
    {CURLE_COULDNT_RESOLVE_PROXY, UrlErrorCode::dnsLookupFailed,
     "The address of the proxy server could not be looked up."},
    {CURLE_GOT_NOTHING, UrlErrorCode::networkConnectionLost, "The network connection was lost."},
    {CURLE_RECV_ERROR, UrlErrorCode::networkConnectionLost, "The network connection was lost."},
    {CURLE_SEND_ERROR, UrlErrorCode::networkConnectionLost, "The network connection was lost."},
    {CURLE_PARTIAL_FILE, UrlErrorCode::networkConnectionLost, "The network connection was lost."},
    {CURLE_OPERATION_TIMEDOUT, UrlErrorCode::timedOut, "The request timed out."},
    {CURLE_ABORTED_BY_CALLBACK, UrlErrorCode::cancelled, "The request was cancelled."},
    {CURLE_URL_MALFORMAT, UrlErrorCode::badURL, "The URL is not valid."},
    // Requests are checked for their scheme before curl sees them, so this result only comes
    // from a status line curl cannot read.
    {CURLE_UNSUPPORTED_PROTOCOL, UrlErrorCode::badServerResponse, "The server sent a reply that could not be read."},
    {CURLE_WEIRD_SERVER_REPLY, UrlErrorCode::badServerResponse, "The server sent a reply that could not be read."},
    {CURLE_BAD_CONTENT_ENCODING, UrlErrorCode::badServerResponse, "The server sent a reply that could not be read."},
    {CURLE_SSL_CONNECT_ERROR, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_PEER_FAILED_VERIFICATION, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_CERTPROBLEM, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_CIPHER, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_CACERT_BADFILE, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_ISSUER_ERROR, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_SSL_INVALIDCERTSTATUS, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
    {CURLE_USE_SSL_FAILED, UrlErrorCode::secureConnectionFailed,
     "A secure connection to the server could not be made."},
};

bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

UrlError urlErrorFromCurl(CURLcode code)
{
    for (const CurlErrorEntry& entry : curlErrors) {
        if (entry.curlCode == code)
            return {entry.code, QString::fromUtf8(entry.description)};
    }
    return {UrlErrorCode::unknown,
            QStringLiteral("The request failed (%1).").arg(QString::fromUtf8(curl_easy_strerror(code)))};
}

namespace {

struct Transfer;

// Suspends a reader until its transfer has news (a head, a line, the end).
struct TransferChange {
    Transfer& transfer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept {}
};

// One request, shared by its stream and, while it runs, the client.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QByteArray url;
    QByteArray body;

    std::optional<HttpResponseHead> head;
    // Body bytes from `readFrom` on have not been handed out yet; up to `searchedUpTo` they
    // hold no line feed.
    QByteArray received;
    qsizetype readFrom = 0;
    qsizetype searchedUpTo = 0;
    bool finished = false;
    CURLcode result = CURLE_OK;

    // Fires after the time-out without any data in either direction.
    QTimer idleTimer;
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;

    std::coroutine_handle<> waiter;
    bool hasNews = false;
    // Runs while the reader takes lines that were already there, one after the other.
    QElapsedTimer burst;

    // Set while the client runs the transfer: takes it back when its stream is dropped early.
    std::function<void(Transfer&)> abandon;

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    void noteActivity()
    {
        if (!finished)
            idleTimer.start();
    }

    void takeHeadIfMissing()
    {
        if (head)
            return;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        // Without a status line (a reply that is not HTTP) curl reports no response code.
        head = HttpResponseHead{code != 0, int(code)};
        hasNews = true;
    }

    void appendBody(const char* data, size_t size)
    {
        if (readFrom > 0 && readFrom >= received.size() / 2) {
            received.remove(0, readFrom);
            searchedUpTo -= readFrom;
            readFrom = 0;
        }
        received.append(data, qsizetype(size));
        hasNews = true;
    }

    bool hasCompleteLine()
    {
        const qsizetype lineFeed = received.indexOf('\n', std::max(searchedUpTo, readFrom));
        searchedUpTo = lineFeed < 0 ? received.size() : lineFeed;
        return lineFeed >= 0;
    }

    // The next whole line without its terminator; after a normal end also a last unterminated one.
    std::optional<QByteArray> takeLine()
    {
        if (hasCompleteLine()) {
            const qsizetype lineFeed = searchedUpTo;
            qsizetype lineEnd = lineFeed;
            if (lineEnd > readFrom && received[lineEnd - 1] == '\r')
                --lineEnd;
            QByteArray line = received.sliced(readFrom, lineEnd - readFrom);
            readFrom = searchedUpTo = lineFeed + 1;
            return line;
        }
        if (finished && result == CURLE_OK && readFrom < received.size())
            return takeRest();
        return std::nullopt;
    }

    QByteArray takeRest()
    {
        QByteArray rest = received.sliced(readFrom);
        received.clear();
        readFrom = searchedUpTo = 0;
        return rest;
    }

    void resumeReader()
    {
        if (!hasNews || !waiter)
            return;
        hasNews = false;
        std::exchange(waiter, {}).resume();
    }

    void finish(CURLcode code)
    {
        if (finished)
            return;
        finished = true;
        result = code;
        idleTimer.stop();
        if (code == CURLE_OK)
            takeHeadIfMissing();
        hasNews = true;
    }
};

void TransferChange::await_suspend(std::coroutine_handle<> handle) noexcept
{
    transfer.waiter = handle;
}

// Gives the event loop one turn before the reader goes on.
struct EventLoopTurn {
    // A plain reference: an awaiter that owns a shared pointer is released twice by some
    // compilers.
    const std::shared_ptr<Transfer>& transfer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        transfer->waiter = handle;
        transfer->hasNews = true;
        QTimer::singleShot(0, [t = transfer] { t->resumeReader(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

struct CurlHttpClient::Impl {
    // Notifiers of one curl socket.
    struct SocketWatch {
        curl_socket_t socket;
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    CURLM* multi = nullptr;
    QTimer curlTimer;
    std::vector<std::shared_ptr<Transfer>> running;
    std::set<SocketWatch*> watches;

    Impl()
    {
        curlTimer.setSingleShot(true);
        QObject::connect(&curlTimer, &QTimer::timeout, &curlTimer,
                         [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    }

    // At the first request: curl's global setup brings up the TLS library, a few megabytes that
    // a run which never asks anything does not need.
    CURLM* multiHandle()
    {
        if (multi)
            return multi;
        static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        Q_UNUSED(curlReady);
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socketCallback);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timerCallback);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        return multi;
    }

    // The client resumes the readers of the transfers still running once this is gone.
    ~Impl()
    {
        const auto transfers = running;
        for (const auto& transfer : transfers) {
            detach(*transfer);
            transfer->finish(CURLE_ABORTED_BY_CALLBACK);
        }
        for (SocketWatch* watch : watches) {
            dropNotifiers(*watch);
            delete watch;
        }
        watches.clear();
        if (multi)
            curl_multi_cleanup(multi);
    }

    std::shared_ptr<Transfer> start(const HttpRequest& request)
    {
        auto transfer = std::make_shared<Transfer>();
        const QString scheme = request.url.scheme();
        if (!request.url.isValid() || (scheme != u"http" && scheme != u"https")) {
            transfer->finish(CURLE_URL_MALFORMAT);
            return transfer;
        }
        CURLM* const multi = multiHandle();
        transfer->easy = curl_easy_init();
        if (!multi || !transfer->easy) {
            transfer->finish(CURLE_FAILED_INIT);
            return transfer;
        }
        configure(*transfer, request);
        if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
            transfer->finish(CURLE_FAILED_INIT);
            return transfer;
        }
        running.push_back(transfer);
        transfer->abandon = [this](Transfer& abandoned) { abort(abandoned); };
        transfer->noteActivity();
        return transfer;
    }

    void configure(Transfer& transfer, const HttpRequest& request)
    {
        CURL* easy = transfer.easy;
        transfer.url = request.url.toEncoded();
        transfer.body = request.body;

        curl_easy_setopt(easy, CURLOPT_URL, transfer.url.constData());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // One connection per request, closed afterwards, so that curl never repeats a request
        // on a fresh connection after a reused one died.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        // A peer that answers without a status line is reported as a non-HTTP reply.
        curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
        if (isLoopbackHost(request.url.host()))
            curl_easy_setopt(easy, CURLOPT_PROXY, "");

        for (const auto& [name, value] : request.headers)
            transfer.headers = curl_slist_append(transfer.headers, (name + ": " + value).constData());
        // The body goes out with the request, not after an interim answer.
        transfer.headers = curl_slist_append(transfer.headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

        if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            if (request.method != "POST")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.constData());
        }

        const double timeoutMs = std::max(1.0, std::ceil(request.timeoutSeconds * 1000.0));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
        if (request.totalTimeoutSeconds) {
            const double totalMs = std::max(1.0, std::ceil(*request.totalTimeoutSeconds * 1000.0));
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(totalMs));
        }
        transfer.idleTimer.setSingleShot(true);
        transfer.idleTimer.setInterval(std::chrono::milliseconds(qint64(timeoutMs)));
        QObject::connect(&transfer.idleTimer, &QTimer::timeout, &transfer.idleTimer,
                         [this, t = &transfer] { timeOut(*t); });

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::progressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    }

    // Takes a running transfer out of curl's hands; its connection is closed.
    void detach(Transfer& transfer)
    {
        const auto it = std::find_if(running.begin(), running.end(),
                                     [&](const auto& entry) { return entry.get() == &transfer; });
        if (it == running.end())
            return;
        const std::shared_ptr<Transfer> keep = *it;
        running.erase(it);
        transfer.abandon = nullptr;
        curl_multi_remove_handle(multi, transfer.easy);
    }

    void abort(Transfer& transfer)
    {
        detach(transfer);
        transfer.finish(CURLE_ABORTED_BY_CALLBACK);
    }

    void timeOut(Transfer& transfer)
    {
        const auto it = std::find_if(running.begin(), running.end(),
                                     [&](const auto& entry) { return entry.get() == &transfer; });
        if (it == running.end())
            return;
        const std::shared_ptr<Transfer> keep = *it;
        detach(transfer);
        transfer.finish(CURLE_OPERATION_TIMEDOUT);
        resume(transfer);
    }

    // Runs curl for a socket event or its timer, then hands the news to the readers. Readers
    // are resumed only here, after curl has returned, so that they may drop their stream or
    // send another request.
    void drive(curl_socket_t socket, int events)
    {
        int stillRunning = 0;
        curl_multi_socket_action(multi, socket, events, &stillRunning);

        // Everything that may have news; held here so that a reader dropping its stream
        // (or another one) does not pull a transfer away mid-loop.
        std::vector<std::shared_ptr<Transfer>> touched = running;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode result = message->data.result;
            transfer->finish(result);
            detach(*transfer);
        }
        for (const auto& transfer : touched)
            resume(*transfer);
    }

    static void resume(Transfer& transfer) { transfer.resumeReader(); }

    static int socketCallback(CURL*, curl_socket_t socket, int what, void* clientData, void* socketData)
    {
        auto* self = static_cast<Impl*>(clientData);
        auto* watch = static_cast<SocketWatch*>(socketData);
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                self->dropNotifiers(*watch);
                self->watches.erase(watch);
                delete watch;
            }
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch{socket};
            self->watches.insert(watch);
            curl_multi_assign(self->multi, socket, watch);
        }
        self->setNotifier(watch->read, socket, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
        self->setNotifier(watch->write, socket, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
        return 0;
    }

    void setNotifier(QSocketNotifier*& notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted,
                     int events)
    {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [this, socket, events] { drive(socket, events); });
        }
        notifier->setEnabled(true);
    }

    // The notifiers may be the ones whose signal is being handled: they go later.
    static void dropNotifiers(SocketWatch& watch)
    {
        for (QSocketNotifier* notifier : {watch.read, watch.write}) {
            if (!notifier)
                continue;
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        watch.read = watch.write = nullptr;
    }

    static int timerCallback(CURLM*, long timeoutMs, void* clientData)
    {
        auto* self = static_cast<Impl*>(clientData);
        if (timeoutMs < 0)
            self->curlTimer.stop();
        else
            self->curlTimer.start(int(timeoutMs));
        return 0;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* userData)
    {
        auto* transfer = static_cast<Transfer*>(userData);
        const size_t length = size * count;
        transfer->noteActivity();
        const QByteArrayView line(data, qsizetype(length));
        if (!transfer->head && (line == "\r\n" || line == "\n")) {
            long code = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
            // An interim answer (1xx) is followed by the real head.
            if (code < 100 || code >= 200)
                transfer->takeHeadIfMissing();
        }
        return length;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* userData)
    {
        auto* transfer = static_cast<Transfer*>(userData);
        const size_t length = size * count;
        transfer->noteActivity();
        transfer->takeHeadIfMissing();
        transfer->appendBody(data, length);
        return length;
    }

    static int progressCallback(void* userData, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto* transfer = static_cast<Transfer*>(userData);
        if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
            transfer->downloaded = downloaded;
            transfer->uploaded = uploaded;
            transfer->noteActivity();
        }
        return 0;
    }
};

namespace {

class CurlResponseStream : public HttpResponseStream {
public:
    CurlResponseStream(std::shared_ptr<Transfer> transfer, std::chrono::nanoseconds lineBurst)
        : m_transfer(std::move(transfer)), m_lineBurst(lineBurst)
    {
    }

    ~CurlResponseStream() override
    {
        m_transfer->waiter = {};
        if (auto abandon = std::exchange(m_transfer->abandon, nullptr))
            abandon(*m_transfer);
    }

    QCoro::Task<Expected<HttpResponseHead, UrlError>> head() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        while (!transfer->head && !transfer->finished)
            co_await TransferChange{*transfer};
        if (transfer->head)
            co_return *transfer->head;
        co_return unexpected(urlErrorFromCurl(transfer->result));
    }

    QCoro::Task<Expected<std::optional<QByteArray>, UrlError>> nextLine() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        // Lines that arrived together are handed out one after the other for a while at most;
        // then the event loop gets a turn (a repaint, a timer) before the next one.
        if (transfer->hasCompleteLine()) {
            if (!transfer->burst.isValid()) {
                transfer->burst.start();
            } else if (transfer->burst.nsecsElapsed() >= m_lineBurst.count()) {
                co_await EventLoopTurn{transfer};
                transfer->burst.start();
            }
        }
        while (!transfer->hasCompleteLine() && !transfer->finished) {
            transfer->burst.invalidate();
            co_await TransferChange{*transfer};
        }
        if (std::optional<QByteArray> line = transfer->takeLine())
            co_return line;
        if (transfer->result == CURLE_OK)
            co_return std::optional<QByteArray>();
        co_return unexpected(urlErrorFromCurl(transfer->result));
    }

    QCoro::Task<Expected<QByteArray, UrlError>> readBody() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        while (!transfer->finished)
            co_await TransferChange{*transfer};
        if (transfer->result == CURLE_OK)
            co_return transfer->takeRest();
        co_return unexpected(urlErrorFromCurl(transfer->result));
    }

    void cancel() override
    {
        if (auto abandon = std::exchange(m_transfer->abandon, nullptr))
            abandon(*m_transfer);
        else
            m_transfer->finish(CURLE_ABORTED_BY_CALLBACK);
        // The reader learns of it from the event loop, not inside this call.
        QTimer::singleShot(0, [transfer = m_transfer] { transfer->resumeReader(); });
    }

private:
    std::shared_ptr<Transfer> m_transfer;
    std::chrono::nanoseconds m_lineBurst;
};

} // namespace

CurlHttpClient::CurlHttpClient(std::chrono::nanoseconds lineBurst)
    : m_impl(std::make_unique<Impl>()), m_lineBurst(lineBurst)
{
}

CurlHttpClient::~CurlHttpClient()
{
    // Readers still waiting learn of the end once the client is gone, right here: at teardown the
    // event loop may not turn again, and a reader left waiting would never end.
    const std::vector<std::shared_ptr<Transfer>> transfers = m_impl->running;
    m_impl.reset();
    for (const auto& transfer : transfers)
        transfer->resumeReader();
}

std::unique_ptr<HttpResponseStream> CurlHttpClient::send(const HttpRequest& request)
{
    return std::make_unique<CurlResponseStream>(m_impl->start(request), m_lineBurst);
}
