#pragma once

// The plant view's table: every station on the broker and every controller of theirs, as their
// retained state and their events tell (docs/mqtt.md, "Plant view"). The MQTT link hands it
// each message of the topics it subscribed for it (Filters); the table keeps, per station, the
// prefix, online or offline (the last will says offline), name, version, since when and where its
// panel is, and per controller the link (up, since when, last error), the levels, on/off states
// and reported levels of its channels and its last fault. Changes go to the station's event hub
// as "plant" events, gathered for a fifth of a second, so a busy plant adds a few events a second
// to the stream whatever it sends; the page asks GET /api/plant for the whole table.
//
// Whatever the broker sends, the table stays bounded: payloads over kPlantPayloadLimit or nested
// deeper than kPlantPayloadDepth are refused unread, only the fields the page shows are kept (texts
// cut to their limits, at most kPlantChannels channels a controller), and stations or controllers
// beyond the configured caps are not taken: each is counted, and refusals are logged a few lines a
// minute. Thread-safe: the link feeds it on its own thread, the HTTP server reads it on its own.

#include "station/CStationConfig.h"
#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationLogLimiter.h"

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lcstation {

constexpr size_t kPlantPayloadLimit = 64 * 1024; // bytes of one state or event payload
constexpr int kPlantPayloadDepth = 6;            // nesting of a payload
constexpr size_t kPlantChannels = 64;            // channels kept of one controller

// What the table took and refused so far.
struct PlantCounts {
    uint64_t messages = 0; // every message handed to the table
    uint64_t refused = 0;  // over the size or depth limit, not JSON, fields of the wrong type
    uint64_t ignored = 0;  // a topic of no station watched, an unlisted or unknown controller
    uint64_t overCap = 0;  // a new station or controller beyond max_stations / max_controllers
    size_t stations = 0;
    size_t controllers = 0;
};

// An answer of the plant's two routes, as plain values for whichever HTTP server serves them.
struct PlantAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string policy; // the Content-Security-Policy header; empty: none
};

class CStationPlant {
public:
    // The hub and the log belong to the caller and outlive the table.
    CStationPlant(PlantConfig config, CStationEvents& events, CStationLog& log);
    CStationPlant(const CStationPlant&) = delete;
    CStationPlant& operator=(const CStationPlant&) = delete;
    // Stops (Stop).
    ~CStationPlant();

    // Starts the thread that hands the changes to the hub.
    void Start();
    // Ends it; changes not yet handed over are dropped.
    void Stop();

    // The topic filters the link subscribes to for the table: per station prefix of [plant]
    // PREFIX/state, PREFIX/controllers/+/state and PREFIX/controllers/+/events.
    std::vector<std::string> Filters() const;
    // Takes one message: `size` is its length as received, `payload` its bytes (read only when
    // `size` is within the limit). An empty retained state removes the station or controller.
    void Take(const std::string& topic, const char* payload, size_t size);

    // The whole table as GET /api/plant answers it: {"stations": [...], "counts": {...},
    // "watching": [prefixes]}, stations in the order of their prefixes.
    std::string SnapshotJson() const;
    PlantCounts Counts() const;

    // The answer to GET `path` ("/plant" the page, "/api/plant" the table); 404 when the
    // station shows no plant (`plant` null). `page` is the page to serve at /plant.
    static PlantAnswer Answer(const CStationPlant* plant, const std::string& page,
                              const std::string& path);

private:
    struct Channel {
        std::string name;
        std::optional<double> level;
        std::optional<bool> on;
        std::optional<double> reported;
    };
    struct Controller {
        std::string model;
        bool up = false;
        long long since = 0;
        std::string error;
        long long connects = 0;
        std::optional<double> min, max;
        std::vector<Channel> channels;
        std::string fault;
        long long faultAt = 0;
        long long seen = 0;
    };
    struct Station {
        std::optional<bool> online; // none before its state came
        std::string name, version, panel;
        long long since = 0;
        bool listed = false;            // its state named its controllers
        std::set<std::string> expected; // ... these
        std::map<std::string, Controller> controllers;
        long long seen = 0;
    };
    enum class Kind { None, StationState, ControllerState, ControllerEvent };

    Kind Classify(const std::string& topic, std::string& prefix, std::string& controller) const;
    bool Watched(const std::string& prefix) const;
    void Refuse(const std::string& topic, const std::string& reason);
    Station* FindOrAdd(const std::string& prefix);
    void TakeStation(Station& station, const nlohmann::json& json);
    void TakeController(Station& station, const std::string& name, const nlohmann::json& json);
    void TakeEvent(Station& station, const std::string& name, const nlohmann::json& json);
    // Notes a station changed or removed, for the next hand-over to the hub.
    void MarkDirty(const std::string& prefix);
    void Flush();
    std::string StationJson(const std::string& prefix, const Station& station) const;
    std::string CountsJson() const;

    const PlantConfig m_config;
    CStationEvents& m_events;
    CStationLog& m_log;
    CStationLogLimiter m_limiter{5, 60000};

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::map<std::string, Station> m_stations;
    PlantCounts m_counts;
    std::set<std::string> m_dirty; // prefixes changed (or removed) since the last hand-over
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace lcstation
