/*
 * Passes transfers straight to system calls and hands back their results, without keeping state
 * between calls. RawWrite and RawSend may report fewer bytes than asked, and continuing is left to
 * the caller, who also owns the descriptors that RawOpenDevice and RawTcpConnect return.
 */
#include "platform/emulation/RawIo.h"

#include "platform/posix/SystemCall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace lcwin {

int RawOpenDevice(const char* path) {
    return RetryOnEintr([&] { return ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); });
}

long RawWrite(int fd, const void* data, size_t size) {
    return static_cast<long>(RetryOnEintr([&] { return ::write(fd, data, size); }));
}

long RawReadSome(int fd, void* buffer, size_t size, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    const int rc = RetryOnEintr([&] { return ::poll(&p, 1, timeoutMs); });
    if (rc <= 0)
        return rc < 0 ? -1 : 0;
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, size); });
    // On a non-blocking descriptor the data may be gone by the time of the read; that counts as
    // nothing having come, like a time-out.
    if (n < 0 && errno == EAGAIN)
        return 0;
    return static_cast<long>(n);
}

long RawSend(int fd, const void* data, size_t size) {
    return static_cast<long>(RetryOnEintr([&] { return ::send(fd, data, size, MSG_NOSIGNAL); }));
}

int RawTcpConnect(const char* address, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        ::close(fd);
        return -1;
    }
    if (RetryOnEintr([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to); }) <
        0) {
        ::close(fd);
        return -1;
    }
    // Turns off Nagle's algorithm, which could hold a small write back until earlier data is
    // acknowledged and so distort timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int RawFlushTerminal(int fd) {
    // TCIOFLUSH drops both received bytes not yet read and written bytes not yet sent.
    return RetryOnEintr([&] { return ::tcflush(fd, TCIOFLUSH); });
}

int RawFlushTerminalInput(int fd) {
    int rc;
    do {
        rc = ::tcflush(fd, TCIFLUSH);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

void RawClose(int fd) {
    // The -1 of a failed open can be passed in without effect.
    if (fd >= 0)
        ::close(fd);
}

} // namespace lcwin
