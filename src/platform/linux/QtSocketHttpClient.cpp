#include "QtSocketHttpClient.h"

#include "HttpResponseParser.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The failure that a code this client ends a request with stands for, with its description for
// users.
UrlError urlError(UrlErrorCode code)
{
    switch (code) {
    case UrlErrorCode::cannotConnectToHost:
        return {code, QStringLiteral("Could not connect to the server.")};
    case UrlErrorCode::cannotFindHost:
        return {code, QStringLiteral("Could not find a server with that host name.")};
    case UrlErrorCode::networkConnectionLost:
        return {code, QStringLiteral("The network connection was lost.")};
    case UrlErrorCode::timedOut:
        return {code, QStringLiteral("The request timed out.")};
    case UrlErrorCode::cancelled:
        return {code, QStringLiteral("The request was cancelled.")};
    case UrlErrorCode::badServerResponse:
        return {code, QStringLiteral("The server sent a reply that could not be read.")};
    case UrlErrorCode::badURL:
        return {code, QStringLiteral("The URL is not valid.")};
    case UrlErrorCode::secureConnectionFailed:
        return {code, QStringLiteral("A secure connection to the server could not be made.")};
    default:
        return {UrlErrorCode::unknown, QStringLiteral("The request failed.")};
    }
}

// What a socket error means for a request, given whether it had connected.
UrlError socketFailure(QAbstractSocket::SocketError error, bool connected, const QString& errorString)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return urlError(UrlErrorCode::cannotConnectToHost);
    case QAbstractSocket::HostNotFoundError:
        return urlError(UrlErrorCode::cannotFindHost);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return urlError(UrlErrorCode::secureConnectionFailed);
    case QAbstractSocket::NetworkError:
        return urlError(connected ? UrlErrorCode::networkConnectionLost : UrlErrorCode::cannotConnectToHost);
    default:
        break;
    }
    if (!connected)
        return urlError(UrlErrorCode::cannotConnectToHost);
    return {UrlErrorCode::unknown, QStringLiteral("The request failed (%1).").arg(errorString)};
}

// The bytes of a request: its line, the headers and the body.
QByteArray requestBytes(const HttpRequest& request)
{
    QByteArray target = request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\n";
    bytes += "Host: " + request.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    bool namesCoding = false;
    for (const auto& [name, value] : request.headers) {
        bytes += name + ": " + value + "\r\n";
        namesCoding = namesCoding || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // The client undoes no content coding, so it asks for none.
    if (!namesCoding)
        bytes += "Accept-Encoding: identity\r\n";
    if (request.method != "GET" || !request.body.isEmpty())
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    return bytes + request.body;
}

std::chrono::milliseconds milliseconds(double seconds)
{
    return std::chrono::milliseconds(qint64(std::max(1.0, std::ceil(seconds * 1000.0))));
}

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// The socket address of `address` and `port`, with its length; nullopt for an address that is
// neither IPv4 nor IPv6.
std::optional<std::pair<SocketAddress, socklen_t>> socketAddress(const QHostAddress& address, quint16 port)
{
    SocketAddress result;
    std::memset(&result, 0, sizeof result);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        result.v4.sin_family = AF_INET;
        result.v4.sin_port = htons(port);
        result.v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        return std::pair{result, socklen_t(sizeof result.v4)};
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        result.v6.sin6_family = AF_INET6;
        result.v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&result.v6.sin6_addr, &bytes, sizeof bytes);
        if (const QString scope = address.scopeId(); !scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            result.v6.sin6_scope_id = numeric ? index : uint(QNetworkInterface::interfaceIndexFromName(scope));
        }
        return std::pair{result, socklen_t(sizeof result.v6)};
    }
    return std::nullopt;
}

// One request on its own connection, shared by its stream and, while it runs, the client.
struct Transfer : std::enable_shared_from_this<Transfer> {
    // Owned; it goes with deleteLater, since it may be the sender of the signal being handled.
    QAbstractSocket* socket = nullptr;
    // The receiver of the socket's signals, cut off from them once the transfer has finished.
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    bool connected = false;
    bool secure = false;
    QString host;
    quint16 port = 0;
    QByteArray outgoing;

    // The connection is made here rather than by the socket, which tries every address of a host
    // twice (a refused request would be two connections). Each address is tried once, in turn;
    // the first connection made is handed to the socket.
    int hostLookup = -1;
    QList<QHostAddress> addresses;
    qsizetype nextAddress = 0;
    int connectingDescriptor = -1;
    // Goes with deleteLater, like the socket.
    QSocketNotifier* connectingNotifier = nullptr;
    HttpResponseParser parser;

    // Body bytes from `readFrom` on have not been handed out yet; up to `searchedUpTo` they
    // hold no line feed, nor do they from `unfinishedFrom`, where the last line begins.
    QByteArray received;
    qsizetype readFrom = 0;
    qsizetype searchedUpTo = 0;
    qsizetype unfinishedFrom = 0;
    // Set by the first line read: from then on a line too long to give fails the transfer as
    // soon as it is known to be, rather than being kept until it ends.
    bool readingLines = false;
    bool finished = false;
    std::optional<UrlError> failure;

    // Fires after the time-out without any data in either direction.
    QTimer idleTimer;
    QTimer totalTimer;

    std::coroutine_handle<> waiter;
    bool hasNews = false;
    // Runs while the reader takes lines that were already there, one after the other.
    QElapsedTimer burst;

    explicit Transfer(bool bodyless) : parser(bodyless) {}
    ~Transfer() { closeConnection(); }

    std::optional<HttpResponseHead> head() const { return parser.head(); }

    void open(const HttpRequest& request)
    {
        secure = request.url.scheme() == u"https";
        host = request.url.host();
        port = quint16(request.url.port(secure ? 443 : 80));
        outgoing = requestBytes(request);
        socket = secure ? new QSslSocket : new QTcpSocket;
        QObject* const context = receiver.get();
        if (secure)
            QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, context, [this] { sendRequest(); });
        QObject::connect(socket, &QAbstractSocket::bytesWritten, context, [this] { noteActivity(); });
        QObject::connect(socket, &QIODevice::readyRead, context, [this] { handle([this] { readAvailable(); }); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, context,
                         [this](QAbstractSocket::SocketError error) { handle([this, error] { failed(error); }); });
        QObject::connect(socket, &QAbstractSocket::disconnected, context, [this] { handle([this] { closed(); }); });

        idleTimer.setSingleShot(true);
        idleTimer.setInterval(milliseconds(request.timeoutSeconds));
        QObject::connect(&idleTimer, &QTimer::timeout, &idleTimer, [this] { handle([this] { timedOut(); }); });
        idleTimer.start();
        if (request.totalTimeoutSeconds) {
            totalTimer.setSingleShot(true);
            QObject::connect(&totalTimer, &QTimer::timeout, &totalTimer, [this] { handle([this] { timedOut(); }); });
            totalTimer.start(milliseconds(*request.totalTimeoutSeconds));
        }

        if (QHostAddress literal; literal.setAddress(host)) {
            addresses = {literal};
            connectToNextAddress();
            return;
        }
        hostLookup = QHostInfo::lookupHost(host, context, [this](const QHostInfo& info) {
            handle([this, info] { hostLookedUp(info); });
        });
    }

    void hostLookedUp(const QHostInfo& info)
    {
        hostLookup = -1;
        addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
        if (addresses.isEmpty()) {
            finish(urlError(UrlErrorCode::cannotFindHost));
            return;
        }
        connectToNextAddress();
    }

    void connectToNextAddress()
    {
        while (nextAddress < addresses.size()) {
            const auto address = socketAddress(addresses[nextAddress++], port);
            if (!address)
                continue;
            const int descriptor = ::socket(address->first.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (descriptor < 0)
                continue;
            if (::connect(descriptor, &address->first.any, address->second) == 0) {
                adopt(descriptor);
                return;
            }
            if (errno == EINPROGRESS) {
                connectingDescriptor = descriptor;
                connectingNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write);
                QObject::connect(connectingNotifier, &QSocketNotifier::activated, receiver.get(),
                                 [this] { handle([this] { connectionSettled(); }); });
                return;
            }
            ::close(descriptor);
        }
        finish(urlError(UrlErrorCode::cannotConnectToHost));
    }

    // The connection in progress has been made or has failed.
    void connectionSettled()
    {
        stopWatchingConnection();
        const int descriptor = std::exchange(connectingDescriptor, -1);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
        if (error == 0) {
            adopt(descriptor);
            return;
        }
        ::close(descriptor);
        connectToNextAddress();
    }

    void adopt(int descriptor)
    {
        if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) {
            ::close(descriptor);
            finish(urlError(UrlErrorCode::cannotConnectToHost));
            return;
        }
        if (!secure) {
            sendRequest();
            return;
        }
        auto* const ssl = static_cast<QSslSocket*>(socket);
        ssl->setPeerVerifyName(host);
        ssl->startClientEncryption();
    }

    void sendRequest()
    {
        connected = true;
        noteActivity();
        socket->write(std::exchange(outgoing, QByteArray()));
    }

    void stopWatchingConnection()
    {
        if (!connectingNotifier)
            return;
        connectingNotifier->setEnabled(false);
        std::exchange(connectingNotifier, nullptr)->deleteLater();
    }

    // Runs one piece of news, then hands it to the reader. The transfer stays alive meanwhile,
    // whatever the reader does with its stream.
    template <typename Step>
    void handle(Step step)
    {
        const std::shared_ptr<Transfer> keep = shared_from_this();
        if (!finished)
            step();
        resumeReader();
    }

    void noteActivity()
    {
        if (!finished)
            idleTimer.start();
    }

    void readAvailable()
    {
        noteActivity();
        const bool hadHead = bool(parser.head());
        compactReceived();
        const qsizetype before = received.size();
        parser.feed(socket->readAll(), received);
        if (const qsizetype lineFeed = QByteArrayView(received).sliced(before).lastIndexOf('\n'); lineFeed >= 0)
            unfinishedFrom = before + lineFeed + 1;
        hasNews = hasNews || received.size() != before || (!hadHead && parser.head());
        finishOnceParsed();
        if (readingLines)
            refuseUnfinishedLineTooLong();
    }

    void closed()
    {
        readAvailable();
        if (finished)
            return;
        parser.close();
        finishOnceParsed();
    }

    // Ends the transfer once the reply has ended or cannot be read.
    void finishOnceParsed()
    {
        if (parser.failure())
            finish(urlError(*parser.failure()));
        else if (parser.ended())
            finish(std::nullopt);
    }

    void failed(QAbstractSocket::SocketError error)
    {
        // A peer that closes ends the body that runs until then; its last bytes count.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            closed();
            return;
        }
        finish(socketFailure(error, connected, socket->errorString()));
    }

    void timedOut() { finish(urlError(UrlErrorCode::timedOut)); }

    void compactReceived()
    {
        if (readFrom > 0 && readFrom >= received.size() / 2) {
            received.remove(0, readFrom);
            searchedUpTo -= readFrom;
            unfinishedFrom -= readFrom;
            readFrom = 0;
        }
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
            if (lineEnd - readFrom > HttpResponseStream::maxLineBytes) {
                refuseLinesFrom(readFrom);
                return std::nullopt;
            }
            if (readFrom == 0 && lineFeed == received.size() - 1) {
                // The line is all there is: it takes the buffer itself, which a long line
                // would otherwise keep in a copy until the next bytes come.
                QByteArray line = takeRest();
                line.truncate(lineEnd);
                return line;
            }
            QByteArray line = received.sliced(readFrom, lineEnd - readFrom);
            readFrom = searchedUpTo = lineFeed + 1;
            return line;
        }
        if (finished && !failure && readFrom < received.size()) {
            if (received.size() - readFrom > HttpResponseStream::maxLineBytes) {
                refuseLinesFrom(readFrom);
                return std::nullopt;
            }
            return takeRest();
        }
        return std::nullopt;
    }

    // Fails the transfer once the line still arriving is longer than a line may be, whatever
    // comes after it; the lines complete before it are still given.
    void refuseUnfinishedLineTooLong()
    {
        qsizetype length = received.size() - unfinishedFrom;
        // A carriage return at the end may yet turn out to be part of the terminator.
        if (length > 0 && received.endsWith('\r'))
            --length;
        if (length > HttpResponseStream::maxLineBytes)
            refuseLinesFrom(unfinishedFrom);
    }

    // Drops the body from `from` on, a line too long to give, and ends the transfer as unreadable
    // (also when it had ended normally: that line can never be read).
    void refuseLinesFrom(qsizetype from)
    {
        received.truncate(from);
        received.squeeze();
        searchedUpTo = std::min(searchedUpTo, from);
        unfinishedFrom = std::min(unfinishedFrom, from);
        finish(urlError(UrlErrorCode::badServerResponse));
        if (!failure)
            failure = urlError(UrlErrorCode::badServerResponse);
    }

    QByteArray takeRest()
    {
        QByteArray rest = readFrom == 0 ? std::exchange(received, {}) : received.sliced(readFrom);
        received.clear();
        readFrom = searchedUpTo = unfinishedFrom = 0;
        return rest;
    }

    void resumeReader()
    {
        if (!hasNews || !waiter)
            return;
        hasNews = false;
        std::exchange(waiter, {}).resume();
    }

    void finish(std::optional<UrlError> error)
    {
        if (finished)
            return;
        finished = true;
        failure = std::move(error);
        idleTimer.stop();
        totalTimer.stop();
        hasNews = true;
        closeConnection();
    }

    void closeConnection()
    {
        if (hostLookup >= 0)
            QHostInfo::abortHostLookup(std::exchange(hostLookup, -1));
        stopWatchingConnection();
        if (connectingDescriptor >= 0)
            ::close(std::exchange(connectingDescriptor, -1));
        if (!socket)
            return;
        QObject::disconnect(socket, nullptr, receiver.get(), nullptr);
        socket->abort();
        std::exchange(socket, nullptr)->deleteLater();
    }
};

// Suspends a reader until its transfer has news (a head, a line, the end).
struct TransferChange {
    Transfer& transfer;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { transfer.waiter = handle; }
    void await_resume() const noexcept {}
};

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

// Ends a transfer that its reader gave up on; the reader learns of it from the event loop, not
// inside the call that ended it.
void cancelLater(const std::shared_ptr<Transfer>& transfer)
{
    transfer->finish(urlError(UrlErrorCode::cancelled));
    QTimer::singleShot(0, [transfer] { transfer->resumeReader(); });
}

} // namespace

struct QtSocketHttpClient::Impl {
    std::vector<std::weak_ptr<Transfer>> transfers;

    // The transfers still running, ended as cancelled.
    std::vector<std::shared_ptr<Transfer>> cancelRunning()
    {
        std::vector<std::shared_ptr<Transfer>> cancelled;
        for (const auto& entry : transfers) {
            if (std::shared_ptr<Transfer> transfer = entry.lock(); transfer && !transfer->finished) {
                transfer->finish(urlError(UrlErrorCode::cancelled));
                cancelled.push_back(std::move(transfer));
            }
        }
        return cancelled;
    }

    std::shared_ptr<Transfer> start(const HttpRequest& request)
    {
        auto transfer = std::make_shared<Transfer>(request.method == "HEAD");
        const QString scheme = request.url.scheme();
        if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
            transfer->finish(urlError(UrlErrorCode::badURL));
            return transfer;
        }
        std::erase_if(transfers, [](const auto& entry) {
            const auto running = entry.lock();
            return !running || running->finished;
        });
        transfers.push_back(transfer);
        transfer->open(request);
        return transfer;
    }
};

namespace {

class SocketResponseStream : public HttpResponseStream {
public:
    SocketResponseStream(std::shared_ptr<Transfer> transfer, std::chrono::nanoseconds lineBurst)
        : m_transfer(std::move(transfer)), m_lineBurst(lineBurst)
    {
    }

    ~SocketResponseStream() override
    {
        m_transfer->waiter = {};
        m_transfer->finish(urlError(UrlErrorCode::cancelled));
    }

    QCoro::Task<Expected<HttpResponseHead, UrlError>> head() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        while (!transfer->head() && !transfer->finished)
            co_await TransferChange{*transfer};
        if (transfer->head())
            co_return *transfer->head();
        co_return unexpected(transfer->failure.value_or(urlError(UrlErrorCode::unknown)));
    }

    QCoro::Task<Expected<std::optional<QByteArray>, UrlError>> nextLine() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        if (!transfer->readingLines) {
            transfer->readingLines = true;
            transfer->refuseUnfinishedLineTooLong();
        }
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
        if (!transfer->failure)
            co_return std::optional<QByteArray>();
        co_return unexpected(*transfer->failure);
    }

    QCoro::Task<Expected<QByteArray, UrlError>> readBody() override
    {
        const std::shared_ptr<Transfer> transfer = m_transfer;
        // The rest is taken whole, however long its lines.
        transfer->readingLines = false;
        while (!transfer->finished)
            co_await TransferChange{*transfer};
        if (!transfer->failure)
            co_return transfer->takeRest();
        co_return unexpected(*transfer->failure);
    }

    void cancel() override { cancelLater(m_transfer); }

private:
    std::shared_ptr<Transfer> m_transfer;
    std::chrono::nanoseconds m_lineBurst;
};

} // namespace

QtSocketHttpClient::QtSocketHttpClient(std::chrono::nanoseconds lineBurst)
    : m_impl(std::make_unique<Impl>()), m_lineBurst(lineBurst)
{
}

QtSocketHttpClient::~QtSocketHttpClient()
{
    // Readers still waiting learn of the end once the client is gone, right here: at teardown the
    // event loop may not turn again, and a reader left waiting would never end.
    const std::vector<std::shared_ptr<Transfer>> cancelled = m_impl->cancelRunning();
    m_impl.reset();
    for (const auto& transfer : cancelled)
        transfer->resumeReader();
}

std::unique_ptr<HttpResponseStream> QtSocketHttpClient::send(const HttpRequest& request)
{
    return std::make_unique<SocketResponseStream>(m_impl->start(request), m_lineBurst);
}
