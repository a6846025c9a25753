/*
 * Starts a watchdog thread that sleeps on a condition variable until the destructor sets a flag or
 * the limit runs out.
 */
#include "HangGuard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

HangGuard::HangGuard(std::string what, unsigned limitMs) : m_what(std::move(what)) {
    m_thread = std::thread([this, limitMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A flag set before the wait begins still ends it at once, and a spurious wake-up does
        // not.
        if (!m_done.wait_for(lock, std::chrono::milliseconds(limitMs),
                             [this] { return m_finished; })) {
            std::fprintf(stderr, "HANG: %s did not return within %u ms\n", m_what.c_str(), limitMs);
            std::fflush(stderr);
            std::abort();
        }
    });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
}
