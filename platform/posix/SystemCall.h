#pragma once

// The retry every wrapper of a system call needs: a call that a signal interrupts (it fails with
// EINTR) is made again. Calls whose retry needs more than that (a wait to a deadline, a close,
// which must never be repeated) keep their own loops.

#include <cerrno>
#include <sys/ioctl.h>

namespace lcwin {

// Makes call() until it does not fail with EINTR; returns its last result, with errno as that
// call left it.
template <typename Call> auto RetryOnEintr(Call call) -> decltype(call()) {
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// ioctl(2), retried on EINTR.
inline int Ioctl(int fd, unsigned long request, void* arg) {
    return RetryOnEintr([&] { return ::ioctl(fd, request, arg); });
}

} // namespace lcwin
