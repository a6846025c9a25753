#pragma once

// The workers' changes as the events of the API's stream: each becomes a JSON object with its
// type ("link", "level", "report", "fault") and is published to the event hub, which the
// server-sent-events route serves. Part of the API layer; thread-safe as the hub is.

#include "station/CStationEvents.h"
#include "station/IStationWorkerEvents.h"

namespace lcstation {

class CStationEventFeed : public IStationWorkerEvents {
public:
    // The hub belongs to the caller and outlives the feed.
    explicit CStationEventFeed(CStationEvents& events) : m_events(events) {}

    // {"type":"link","controller","up","since","error"} (error null when up).
    void LinkChanged(const std::string& controller, bool up, long long sinceMs,
                     const std::string& error) override;
    // {"type":"level","controller","channel","level","on","source"} (null for never).
    void LevelChanged(const std::string& controller, int channel, double level, int on,
                      const char* source) override;
    // {"type":"report","controller","levels":[...]} (null for a channel never reported).
    void LevelsReported(const std::string& controller,
                        const std::vector<std::optional<double>>& levels) override;
    // {"type":"fault","controller","message"}.
    void Problem(const std::string& controller, const std::string& message) override;

private:
    CStationEvents& m_events;
};

} // namespace lcstation
