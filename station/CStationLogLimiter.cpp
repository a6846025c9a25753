/*
 * Allow spends one budget of lines per window under a mutex, so all threads share the count, and a
 * new window opens with the first call after the old one ran out.
 */
#include "station/CStationLogLimiter.h"

namespace lcstation {

CStationLogLimiter::CStationLogLimiter(unsigned lines, unsigned windowMs)
    : m_lines(lines), m_window(windowMs) {}

bool CStationLogLimiter::Allow(std::string& note) {
    std::lock_guard<std::mutex> lock(m_mutex);
    note.clear();
    const auto now = std::chrono::steady_clock::now();
    if (m_written == 0 || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_lines) {
        ++m_held;
        return false;
    }
    ++m_written;
    // Handed over once: the caller has to print it.
    if (m_held) {
        note = " (" + std::to_string(m_held) + " more refused requests not logged)";
        m_held = 0;
    }
    return true;
}

} // namespace lcstation
