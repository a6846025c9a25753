#pragma once

// The station's event stream: link changes, level changes (commanded, restored, or reported by
// the controller itself) and faults of the station or a controller, each a JSON object with a type,
// numbered in order. Workers publish; every listener of the server-sent-events route waits for the
// events after the last one it saw. The hub keeps the newest events only; a listener that falls
// further behind is told so and reloads the state. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

struct StationEvent {
    uint64_t sequence = 0;
    std::string type; // "link", "level", "report", "fault"
    std::string json; // the whole event object
};

class CStationEvents {
public:
    explicit CStationEvents(size_t keep = 4096) : m_keep(keep) {}

    // Adds an event; `json` is an object text that already holds the type.
    void Publish(const std::string& type, const std::string& json);
    // The number of the newest event (0 before the first).
    uint64_t Newest() const;
    // Waits up to timeoutMs for events after `after`, and returns them (in order). `lost` is set
    // when events after `after` were already dropped.
    std::vector<StationEvent> WaitAfter(uint64_t after, unsigned timeoutMs, bool& lost);
    // Wakes every waiting listener at once (the server is stopping).
    void WakeAll();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<StationEvent> m_events;
    uint64_t m_newest = 0;
    size_t m_keep;
    uint64_t m_wakeups = 0;
};

} // namespace lcstation
