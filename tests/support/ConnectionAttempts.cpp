/*
 * Counts, per destination port, the first connect() made on each socket by defining socket() and
 * connect() over the C library's versions, which each reaches through dlsym(RTLD_NEXT). socket()
 * clears a reused descriptor from the set, connect() records the descriptor and bumps its port's
 * tally before calling through, and toPort() reads the tally. All of this state sits in one
 * mutex-guarded instance shared by every thread.
 */
#include "ConnectionAttempts.h"

#include <QHash>
#include <QSet>

#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

struct Counts {
    std::mutex mutex;
    // Sockets that have begun a connection; a new socket under a reused number starts afresh.
    QSet<int> connecting;
    QHash<quint16, int> byPort;
};

Counts& counts()
{
    // A function-local static is built on first use, so it is ready even when a socket is opened
    // during another library's static initialization.
    static Counts instance;
    return instance;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::optional<quint16> portOf(const sockaddr* address)
{
    if (!address)
        return std::nullopt;
    // Only IPv4 and IPv6 addresses carry a port; a local socket's address returns nullopt and is
    // never counted.
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return std::nullopt;
}

} // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept
{
    static const auto real = next<int (*)(int, int, int)>("socket");
    const int descriptor = real(domain, type, protocol);
    if (descriptor >= 0) {
        const std::lock_guard lock(counts().mutex);
        counts().connecting.remove(descriptor);
    }
    return descriptor;
}

extern "C" int connect(int descriptor, const sockaddr* address, socklen_t length)
{
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (const std::optional<quint16> port = portOf(address)) {
        const std::lock_guard lock(counts().mutex);
        if (!counts().connecting.contains(descriptor)) {
            counts().connecting.insert(descriptor);
            ++counts().byPort[*port];
        }
    }
    return real(descriptor, address, length);
}

int ConnectionAttempts::toPort(quint16 port)
{
    const std::lock_guard lock(counts().mutex);
    // A port never connected to reads as 0.
    return counts().byPort.value(port);
}
