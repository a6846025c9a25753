/*
 * Turns each worker callback into one JSON object and passes its text to the event hub, which
 * numbers it and wakes the waiting streams. The type goes out twice, as the hub's event name and
 * inside the object, and the two must stay the same. Nothing is kept between calls.
 */
#include "station/CStationEventFeed.h"

#include "station/internal/LevelJson.h"

#include <nlohmann/json.hpp>

namespace lcstation {

using nlohmann::json;

void CStationEventFeed::LinkChanged(const std::string& controller, bool up, long long sinceMs,
                                    const std::string& error) {
    // With the link up the error becomes null, whatever text the caller passed along.
    m_events.Publish("link", json{{"type", "link"},
                                  {"controller", controller},
                                  {"up", up},
                                  {"since", sinceMs},
                                  {"error", up ? json(nullptr) : json(error)}}
                                 .dump());
}

void CStationEventFeed::LevelChanged(const std::string& controller, int channel, double level,
                                     int on, const char* source) {
    // A negative `on` means unknown and gives null; otherwise 1 gives true and 0 false.
    m_events.Publish("level", json{{"type", "level"},
                                   {"controller", controller},
                                   {"channel", channel},
                                   {"level", LevelJson(level)},
                                   {"on", on < 0 ? json(nullptr) : json(on == 1)},
                                   {"source", source}}
                                  .dump());
}

void CStationEventFeed::LevelsReported(const std::string& controller,
                                       const std::vector<std::optional<double>>& levels) {
    // Made as an array from the start, because a default json value is null and an empty report
    // would be sent as null. The position is the channel: {200, none} gives [200.0,null].
    json list = json::array();
    for (const std::optional<double>& level : levels)
        list.push_back(level ? json(*level) : json(nullptr));
    m_events.Publish("report",
                     json{{"type", "report"}, {"controller", controller}, {"levels", list}}.dump());
}

void CStationEventFeed::Problem(const std::string& controller, const std::string& message) {
    m_events.Publish(
        "fault", json{{"type", "fault"}, {"controller", controller}, {"message", message}}.dump());
}

} // namespace lcstation
