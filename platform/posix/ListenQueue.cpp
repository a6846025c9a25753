/*
 * Opens and tunes listening TCP sockets. OpenListeningSocket resolves the host, then makes, binds
 * and listens on a socket, and reads back the port it got; a failure at any step releases what was
 * taken, fills the error text and returns -1. On success the caller owns the descriptor and gives
 * it back through CloseListeningSocket. The other setters work on a descriptor that stays the
 * caller's.
 */
#include "platform/internal/ListenQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lcwin {

bool AllowRebind(int fd, std::string& error) {
    const int yes = 1;
    // The option takes effect at bind, so it must be set before it; it lets a restarted listener
    // take a port whose old connections are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        error = std::string("cannot set SO_REUSEADDR: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool WidenListenQueue(int fd, int backlog, std::string& error) {
    // listen() on a socket that listens already only sets the new queue length.
    if (::listen(fd, backlog) != 0) {
        error = std::string("cannot set the accept queue: ") + std::strerror(errno);
        return false;
    }
    return true;
}

int OpenListeningSocket(const std::string& host, int port, int backlog, int& boundPort,
                        std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With an empty host the null name and this flag give the wildcard address; when a host is
    // named the flag has no effect. Only the first address found is used.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        error = std::string("cannot resolve ") + host + ": " +
                (resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        return -1;
    }
    int fd = -1;
    do {
        // Non-blocking, so an accept with no connection waiting returns at once; close-on-exec, so
        // a program started from this process does not inherit the listener.
        fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The text is built before the list is freed, since a later call may change errno.
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        ::freeaddrinfo(found);
        return -1;
    }
    bool bound = AllowRebind(fd, error);
    // Skipped when the option failed, so the error text still tells the first cause.
    if (bound && ::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = std::string("cannot bind: ") + std::strerror(errno);
        bound = false;
    }
    ::freeaddrinfo(found);
    if (!bound) {
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) != 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Asking for port 0 lets the system choose one, and only the bound socket can tell which; the
    // storage type has room for either address family.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = std::string("cannot read the bound port: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    boundPort = local.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    return fd;
}

void CloseListeningSocket(int fd) {
    if (fd >= 0)
        ::close(fd); // not retried on EINTR: the descriptor is released either way on Linux
}

bool FixSendBuffer(int fd, int bytes, std::string& error) {
    // On Linux a fixed size also turns off the automatic growth of the buffer, and the kernel
    // doubles the value it is given.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        error = std::string("cannot set SO_SNDBUF: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string SocketAddressText(const void* address) {
    const auto* any = static_cast<const sockaddr*>(address);
    // The text stays "?" for a null address or a family other than IPv4 and IPv6; the port is not
    // part of the result.
    char text[INET6_ADDRSTRLEN] = "?";
    if (any && any->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (any && any->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

} // namespace lcwin
