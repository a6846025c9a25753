/*
 * Gives an emulator the accepting end of a TCP link. Listen builds a socket and keeps it only once
 * bind, listen and getsockname have worked; Accept waits on it and passes the new descriptor to an
 * EmulatorConnection, which then works independently of the listener. In both classes a descriptor
 * of -1 means closed, and closing twice does nothing. EnterPrivateNetworkNamespace has to run
 * before Listen where it is needed, because a socket stays in the namespace it was created in.
 */
#include "platform/emulation/EmulatorSocket.h"

#include "platform/internal/Clock.h"
#include "platform/posix/SystemCall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lcwin {

namespace {

// Waits for the descriptor to become readable; 1 ready, 0 time-out, -1 failure.
int WaitReadable(int fd, unsigned long timeoutMs) {
    // The deadline is fixed once, so a signal does not restart the wait: with 100 ms and an
    // interruption after 40, the next poll gets about 60.
    const Deadline deadline = Deadline::AfterMs(static_cast<DWORD>(timeoutMs));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const long long left = deadline.RemainingMs();
        const int rc = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(left));
        const int err = errno;
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (err != EINTR)
            return -1;
    }
}

// Marks the descriptor closed in the caller's variable, so a second call cannot close a number the
// system has since given to something else.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd); // a close interrupted by a signal has still released the descriptor
        fd = -1;
    }
}

std::string ErrnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

bool WriteFileText(const char* path, const std::string& text, std::string& error) {
    int fd = RetryOnEintr([&] { return ::open(path, O_WRONLY | O_CLOEXEC); });
    if (fd < 0) {
        error = ErrnoText(path, errno);
        return false;
    }
    // The text goes out in one write, as uid_map and gid_map require; a short write sets no errno
    // and is reported as EIO.
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
    const int err = errno;
    CloseFd(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        error = ErrnoText(path, n < 0 ? err : EIO);
        return false;
    }
    return true;
}

} // namespace

EmulatorConnection::EmulatorConnection(EmulatorConnection&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

EmulatorConnection& EmulatorConnection::operator=(EmulatorConnection&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

EmulatorConnection::~EmulatorConnection() {
    Close();
}

long EmulatorConnection::Read(void* buffer, size_t size, unsigned long timeoutMs) {
    if (m_fd < 0)
        return -1;
    const int ready = WaitReadable(m_fd, timeoutMs);
    if (ready <= 0)
        return ready == 0 ? 0 : -1;
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        const int err = errno;
        if (n > 0)
            return static_cast<long>(n);
        // An orderly end by the peer is reported as -1, because 0 already means time-out to the
        // caller.
        if (n == 0)
            return -1;
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

bool EmulatorConnection::Write(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0 && m_fd >= 0) {
        // MSG_NOSIGNAL turns a lost peer into an error return; SIGPIPE would by default end the
        // process.
        const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
        const int err = errno;
        if (n < 0) {
            if (err == EINTR)
                continue;
            return false;
        }
        // send may take part of the data: if 4 of 10 bytes go, the loop continues at offset 4 with
        // 6 left.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

void EmulatorConnection::Reset() {
    if (m_fd < 0)
        return;
    linger hard{1, 0}; // a zero linger time makes close send a reset
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseFd(m_fd);
}

void EmulatorConnection::Close() {
    CloseFd(m_fd);
}

EmulatorListener::~EmulatorListener() {
    Close();
}

bool EmulatorListener::Listen(const char* host, int port, std::string& error) {
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        error = std::string("not an IPv4 address: ") + host;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return false;
    }
    // Lets a restarted emulator bind its port again while old connections linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = ErrnoText("bind", errno);
        CloseFd(fd);
        return false;
    }
    if (::listen(fd, 4) != 0) {
        error = ErrnoText("listen", errno);
        CloseFd(fd);
        return false;
    }
    // Reads back the bound address, since with port 0 the system has picked the number that Port
    // must report.
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = ErrnoText("getsockname", errno);
        CloseFd(fd);
        return false;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
    return true;
}

EmulatorConnection EmulatorListener::Accept(unsigned long timeoutMs) {
    if (m_fd < 0 || WaitReadable(m_fd, timeoutMs) <= 0)
        return EmulatorConnection();
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        const int err = errno;
        if (fd >= 0)
            return EmulatorConnection(fd);
        if (err != EINTR)
            return EmulatorConnection();
    }
}

void EmulatorListener::Close() {
    CloseFd(m_fd);
    m_port = 0;
}

bool EnterPrivateNetworkNamespace(std::string& error) {
    // The ids are read before unshare, because in the new namespace they show as unmapped until
    // the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        error = ErrnoText("unshare(user, network)", errno);
        return false;
    }
    // Become root of the new user namespace, which owns the new network namespace.
    std::string ignored;
    // An unprivileged process must deny setgroups before it may write gid_map; if this write
    // fails, the gid_map write below decides the outcome.
    WriteFileText("/proc/self/setgroups", "deny", ignored);
    // One id is mapped: for user 1000 the line is "0 1000 1", meaning inside id 0, outside id
    // 1000, length 1.
    if (!WriteFileText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n", error) ||
        !WriteFileText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n", error))
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = Ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = Ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    if (!ok)
        error = ErrnoText("bringing up lo", errno);
    CloseFd(fd);
    return ok;
}

} // namespace lcwin
