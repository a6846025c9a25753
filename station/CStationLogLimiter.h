#pragma once

// Keeps a flood of refused requests from flooding the log: at most `lines` lines in each window
// of `windowMs`; what was held back is counted and said on the first line let through after it.
// Thread-safe.

#include <chrono>
#include <mutex>
#include <string>

namespace lcstation {

class CStationLogLimiter {
public:
    CStationLogLimiter(unsigned lines, unsigned windowMs);

    // Whether one more line may be written now. When lines were held back since the last one
    // written, `note` says how many (" (N more refused requests not logged)"), else it is empty.
    bool Allow(std::string& note);

private:
    std::mutex m_mutex;
    const unsigned m_lines;
    const std::chrono::milliseconds m_window;
    std::chrono::steady_clock::time_point m_windowStart{};
    unsigned m_written = 0;
    unsigned long long m_held = 0;
};

} // namespace lcstation
