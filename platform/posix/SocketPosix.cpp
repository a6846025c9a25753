// POSIX sockets for the socket classes: IPv4 only, every descriptor non-blocking and
// close-on-exec, sends with MSG_NOSIGNAL so that a vanished peer can never raise SIGPIPE in the
// host process.

#include "platform/CAsyncSocket.h"
#include "platform/internal/SocketOs.h"
#include "platform/posix/SystemCall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lcwin::sockos {

namespace {

// Gives callers Winsock codes on POSIX. EINPROGRESS joins EAGAIN as WSAEWOULDBLOCK, which is what
// Winsock reports for a non-blocking connect under way. Zero stays zero, so PendingError can pass
// a socket's stored error straight in.
int ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    // An unlisted errno still becomes a nonzero code, so no failure can be taken for success.
    default:
        return WSAEINVAL;
    }
}

// An IPv4 address from a dotted address or a host name; null or empty is "any".
int Resolve(const char* host, unsigned port, sockaddr_in& out) {
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (port > 65535)
        return WSAEINVAL;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    if (!host || !*host) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    // A dotted address is settled here without a lookup. A host name goes on to getaddrinfo, which
    // blocks the calling thread even though the sockets are non-blocking.
    if (inet_pton(AF_INET, host, &out.sin_addr) == 1)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc;
    // Only EAI_SYSTEM leaves its cause in errno, so an interruption is recognised by both values
    // together.
    do {
        rc = getaddrinfo(host, nullptr, &hints, &found);
    } while (rc == EAI_SYSTEM && errno == EINTR);
    if (rc != 0 || !found)
        return WSAHOST_NOT_FOUND;
    // The hints admit IPv4 results only, which makes the cast valid. The first address is taken,
    // and copied before the list is freed.
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

void ToText(const sockaddr_in& addr, std::string& address, unsigned& port) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(addr.sin_port);
}

// Errors and hang-ups need no request bits: poll reports them whether asked or not.
short ToPoll(int events) {
    short out = 0;
    if (events & kReadable)
        out |= POLLIN;
    if (events & kWritable)
        out |= POLLOUT;
    if (events & kPeerClosed)
        out |= POLLRDHUP;
    return out;
}

// Urgent data counts as readable, and a descriptor that is not open (POLLNVAL) as an error.
// Several flags can be set at once, for instance readable and hung up while unread data remains.
int FromPoll(int revents) {
    int out = 0;
    if (revents & (POLLIN | POLLPRI))
        out |= kReadable;
    if (revents & POLLOUT)
        out |= kWritable;
    if (revents & (POLLERR | POLLNVAL))
        out |= kError;
    if (revents & POLLHUP)
        out |= kHangUp;
    if (revents & POLLRDHUP)
        out |= kPeerClosed;
    return out;
}

// As in ToPoll, only the three kinds that must be asked for are translated; epoll adds errors and
// hang-ups itself.
uint32_t ToEpoll(int events) {
    uint32_t out = 0;
    if (events & kReadable)
        out |= EPOLLIN;
    if (events & kWritable)
        out |= EPOLLOUT;
    if (events & kPeerClosed)
        out |= EPOLLRDHUP;
    return out;
}

// Gives the same flags as FromPoll, so callers need not know which wait produced them. epoll has
// no counterpart to POLLNVAL.
int FromEpoll(uint32_t revents) {
    int out = 0;
    if (revents & (EPOLLIN | EPOLLPRI))
        out |= kReadable;
    if (revents & EPOLLOUT)
        out |= kWritable;
    if (revents & EPOLLERR)
        out |= kError;
    if (revents & EPOLLHUP)
        out |= kHangUp;
    if (revents & EPOLLRDHUP)
        out |= kPeerClosed;
    return out;
}

// Every negative timeout becomes -1, which waits without limit. A long one is cut to the largest
// int instead of wrapping: 5000000000 ms becomes 2147483647 ms, almost 25 days.
int ClampTimeout(long long timeoutMs) {
    if (timeoutMs < 0)
        return -1;
    return timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
}

} // namespace

// Type 2 makes a datagram socket, any other value a stream socket. fd stays -1 until every step
// has succeeded, so a caller never receives a half-prepared descriptor.
int CreateSocket(int type, int& fd) {
    fd = -1;
    const int sysType = (type == 2 ? ::SOCK_DGRAM : ::SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int made = ::socket(AF_INET, sysType, 0);
    if (made < 0)
        return ErrorFromErrno(errno);
    if (type != 2) {
        const int one = 1;
        // Turns off Nagle's algorithm, so small writes are not held back while earlier data awaits
        // acknowledgement.
        if (::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(made);
            return ErrorFromErrno(err);
        }
    }
    fd = made;
    return 0;
}

void CloseSocket(int fd) {
    if (fd >= 0)
        ::close(fd); // no retry on EINTR: the descriptor is gone either way on Linux
}

// A null or empty address binds to all local interfaces, and port 0 lets the system choose one,
// which LocalName then reports.
int Bind(int fd, const char* address, unsigned port) {
    sockaddr_in addr{};
    if (const int rc = Resolve(address, port, addr))
        return rc;
    const int one = 1;
    // A controller that restarts must get its port back at once, not after TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

int Listen(int fd, int backlog) {
    if (::listen(fd, backlog) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

int Accept(int fd, int& newFd, std::string& peerAddress, unsigned& peerPort) {
    newFd = -1;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are given again here.
    const int made = RetryOnEintr([&] {
        return ::accept4(fd, reinterpret_cast<sockaddr*>(&addr), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
    if (made < 0)
        return ErrorFromErrno(errno);
    // The result is not checked: without this option the connection still works, only with
    // possible delays.
    const int one = 1;
    ::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ToText(addr, peerAddress, peerPort);
    newFd = made;
    return 0;
}

// Zero means connected at once. WSAEWOULDBLOCK means the attempt goes on: wait until the socket is
// writable, then ask PendingError how it ended.
int StartConnect(int fd, const char* host, unsigned port) {
    sockaddr_in addr{};
    if (const int rc = Resolve(host, port, addr))
        return rc;
    // Resolve turns an empty host into the "any" address, which suits Bind but names no peer to
    // connect to.
    if (addr.sin_addr.s_addr == htonl(INADDR_ANY))
        return WSAEADDRNOTAVAIL;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return 0;
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno == EINTR)
        return WSAEWOULDBLOCK;
    return ErrorFromErrno(errno);
}

// Reading SO_ERROR also clears it, so the outcome of a connect can be fetched once; a second call
// returns 0 unless a new error has arisen.
int PendingError(int fd) {
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        return ErrorFromErrno(errno);
    return ErrorFromErrno(err);
}

// Success may cover only part of the data: the caller must go on from sent. When the send buffer
// is full the result is WSAEWOULDBLOCK with sent 0.
int Send(int fd, const void* data, int size, int& sent) {
    sent = 0;
    const ssize_t n =
        RetryOnEintr([&] { return ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL); });
    if (n < 0)
        return ErrorFromErrno(errno);
    sent = static_cast<int>(n);
    return 0;
}

// On a stream, success with got 0 for a nonzero size means the peer has finished sending. Having
// no data yet is WSAEWOULDBLOCK instead.
int Receive(int fd, void* data, int size, int& got) {
    got = 0;
    const ssize_t n = RetryOnEintr([&] { return ::recv(fd, data, static_cast<size_t>(size), 0); });
    if (n < 0)
        return ErrorFromErrno(errno);
    got = static_cast<int>(n);
    return 0;
}

// The host is resolved on every call, so a name costs a lookup per datagram while a dotted address
// does not.
int SendTo(int fd, const void* data, int size, const char* host, unsigned port, int& sent) {
    sent = 0;
    sockaddr_in addr{};
    if (const int rc = Resolve(host, port, addr))
        return rc;
    const ssize_t n = RetryOnEintr([&] {
        return ::sendto(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    });
    if (n < 0)
        return ErrorFromErrno(errno);
    sent = static_cast<int>(n);
    return 0;
}

// Each call takes one datagram. What does not fit in size is discarded, not kept for the next
// call, and an empty datagram is a success with got 0.
int ReceiveFrom(int fd, void* data, int size, int& got, std::string& fromAddress,
                unsigned& fromPort) {
    got = 0;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    const ssize_t n = RetryOnEintr([&] {
        return ::recvfrom(fd, data, static_cast<size_t>(size), 0,
                          reinterpret_cast<sockaddr*>(&addr), &length);
    });
    if (n < 0)
        return ErrorFromErrno(errno);
    got = static_cast<int>(n);
    ToText(addr, fromAddress, fromPort);
    return 0;
}

// 0 ends receiving, 1 ends sending, and any other value ends both. The descriptor stays open until
// CloseSocket.
int ShutDown(int fd, int how) {
    const int sysHow = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd, sysHow) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

int LocalName(int fd, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return ErrorFromErrno(errno);
    ToText(addr, address, port);
    return 0;
}

// Fails with WSAENOTCONN while the socket has no peer.
int PeerName(int fd, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return ErrorFromErrno(errno);
    ToText(addr, address, port);
    return 0;
}

int SetBroadcast(int fd, bool enable) {
    const int value = enable ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

// Level and name go to the system untranslated, so they must be this platform's numbers.
int SetOption(int fd, int level, int name, const void* value, int length) {
    if (::setsockopt(fd, level, name, value, static_cast<socklen_t>(length)) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

int BytesAvailable(int fd, int& count) {
    count = 0;
    int value = 0;
    if (Ioctl(fd, FIONREAD, &value) != 0)
        return ErrorFromErrno(errno);
    count = value;
    return 0;
}

// Waits on one socket and, if pollerFd is not negative, on an epoll descriptor too, which turns
// readable when one of its sockets has events. A return of 0 does not promise an event on fd: the
// poller alone may have woken the call, or a signal may have, leaving revents 0 and pollerReady
// false. Running out of time returns WSAETIMEDOUT.
int WaitReady(int fd, int events, int pollerFd, long long timeoutMs, int& revents,
              bool& pollerReady) {
    revents = 0;
    pollerReady = false;
    pollfd fds[2] = {};
    fds[0].fd = fd;
    fds[0].events = ToPoll(events);
    fds[1].fd = pollerFd;
    fds[1].events = POLLIN;
    // Without a poller the second entry is kept out of the poll, and its zeroed revents are not
    // consulted.
    const nfds_t count = pollerFd >= 0 ? 2 : 1;
    const int rc = ::poll(fds, count, ClampTimeout(timeoutMs));
    if (rc < 0)
        return errno == EINTR ? 0 : ErrorFromErrno(errno); // the caller loops on its deadline
    if (rc == 0)
        return WSAETIMEDOUT;
    revents = FromPoll(fds[0].revents);
    pollerReady = count == 2 && (fds[1].revents & POLLIN) != 0;
    return 0;
}

int CreatePoller(int& pollerFd) {
    pollerFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollerFd < 0)
        return ErrorFromErrno(errno);
    return 0;
}

void ClosePoller(int pollerFd) {
    if (pollerFd >= 0)
        ::close(pollerFd);
}

// PollerWait hands the key back unchanged, and it is all that identifies the socket there. Events
// are level-triggered: one left unhandled is reported again by the next wait.
int PollerAdd(int pollerFd, int fd, int events, std::uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    if (::epoll_ctl(pollerFd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

// Replaces both the event mask and the key, so pass the full set wanted, not just the change.
int PollerModify(int pollerFd, int fd, int events, std::uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    if (::epoll_ctl(pollerFd, EPOLL_CTL_MOD, fd, &ev) != 0)
        return ErrorFromErrno(errno);
    return 0;
}

// The result is dropped, so removing a descriptor that is not registered does nothing.
void PollerRemove(int pollerFd, int fd) {
    epoll_event ev{};
    ::epoll_ctl(pollerFd, EPOLL_CTL_DEL, fd, &ev);
}

// Returns the number of events filled in, 0 on a timeout or a signal, or -1 with error set.
int PollerWait(int pollerFd, PollerEvent* events, int maxEvents, long long timeoutMs, int& error) {
    error = 0;
    epoll_event ready[64];
    // Bounded by the local array: a request for 200 gets at most 64, and sockets still ready are
    // reported by later calls.
    if (maxEvents > 64)
        maxEvents = 64;
    const int n = ::epoll_wait(pollerFd, ready, maxEvents, ClampTimeout(timeoutMs));
    if (n < 0) {
        if (errno == EINTR)
            return 0; // the caller loops on its deadline
        error = ErrorFromErrno(errno);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        events[i].key = ready[i].data.u64;
        events[i].revents = FromEpoll(ready[i].events);
    }
    return n;
}

} // namespace lcwin::sockos
