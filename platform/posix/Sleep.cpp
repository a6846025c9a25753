#include "platform/internal/Clock.h"
#include "platform/internal/Kernel.h"

#include <cerrno>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace lcwin {

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        for (;;)
            ::pause();
    }
    // Sleep to an absolute monotonic deadline so that EINTR never shortens or stretches it.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace lcwin
