#pragma once

// A watchdog for calls that must not hang: if the guard is still alive after its limit, it names
// what hung on stderr and aborts the process, so a hang fails at once with its name instead of
// running into the test runner's time-out. The limit is generous; it is no timing assertion.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class HangGuard {
public:
    explicit HangGuard(std::string what, unsigned limitMs = 30000);
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
    ~HangGuard();

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};
