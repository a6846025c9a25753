#pragma once

// The one monotonic clock of the layer. Every time-out and deadline is taken from here, so a
// change of the wall clock never shortens or stretches a wait.

#include "platform/WinTypes.h"

#include <chrono>

namespace lcwin {

using MonotonicClock = std::chrono::steady_clock;

// A point in time by which a wait must end; INFINITE gives a deadline that never comes.
class Deadline {
public:
    static Deadline AfterMs(DWORD ms) {
        Deadline d;
        d.m_infinite = (ms == INFINITE);
        if (!d.m_infinite)
            d.m_at = MonotonicClock::now() + std::chrono::milliseconds(ms);
        return d;
    }
    static Deadline Never() { return AfterMs(INFINITE); }

    bool IsInfinite() const { return m_infinite; }
    MonotonicClock::time_point At() const { return m_at; }
    bool Expired() const { return !m_infinite && MonotonicClock::now() >= m_at; }
    // Milliseconds left, rounded up so that a wait never ends early; -1 when infinite.
    long long RemainingMs() const {
        if (m_infinite)
            return -1;
        const auto left = m_at - MonotonicClock::now();
        if (left <= MonotonicClock::duration::zero())
            return 0;
        return std::chrono::ceil<std::chrono::milliseconds>(left).count();
    }

private:
    bool m_infinite = true;
    MonotonicClock::time_point m_at{};
};

} // namespace lcwin
