#pragma once

// Pumps the test thread's socket notifications until done() holds; false after timeoutMs (a
// generous hang guard, not a timing check). Shared by the Linux and the Windows socket tests.

#include "platform/CAsyncSocket.h"

#include <chrono>
#include <functional>

namespace lctest {

inline bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        lcwin::CAsyncSocket::PumpNotifications(20);
    }
    return true;
}

} // namespace lctest
