/*
 * Keeps a bounded queue of numbered events under one mutex, which publishers fill and listeners
 * copy from.
 */
#include "station/CStationEvents.h"

#include <chrono>

namespace lcstation {

void CStationEvents::Publish(const std::string& type, const std::string& json) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter rises before use, so the first event is 1 and 0 can stand for nothing seen
        // yet.
        m_events.push_back({++m_newest, type, json});
        while (m_events.size() > m_keep)
            m_events.pop_front();
    }
    m_changed.notify_all();
}

uint64_t CStationEvents::Newest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newest;
}

std::vector<StationEvent> CStationEvents::WaitAfter(uint64_t after, unsigned timeoutMs,
                                                    bool& lost) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Compared with its value on entry, so WakeAll ends the waits under way but not later ones.
    const uint64_t wakeups = m_wakeups;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_newest > after || m_wakeups != wakeups; });
    std::vector<StationEvent> out;
    // After 5, a front of 6 is no gap; a front of 7 means 6 was dropped.
    lost = !m_events.empty() && m_events.front().sequence > after + 1;
    for (const StationEvent& e : m_events)
        if (e.sequence > after)
            out.push_back(e);
    return out;
}

void CStationEvents::WakeAll() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_wakeups;
    }
    m_changed.notify_all();
}

} // namespace lcstation
