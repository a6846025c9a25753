#pragma once

// The station's metrics, for the plant's monitoring to scrape (GET /metrics, in the Prometheus
// text format written by CStationMetricsText; every family is described in docs/metrics.md).
// It keeps what belongs to the station as a whole: the HTTP requests by method, route pattern
// and status code (the route a request's path matches, never the raw path, so the labels stay
// bounded), the open event streams, and the times of the state file's writes; and at each scrape
// it reads what the others keep already: each worker's counts (CStationCommandCounts) and link,
// the state file's counts and fault, the MQTT link's statistics. Counting a request is a few
// relaxed atomic increments and takes no lock; only a scrape reads the sources set below, under a
// lock of its own that no counting takes.

#include "station/CStationCommandCounts.h"
#include "station/CStationHistogram.h"
#include "station/CStationMetricsText.h"
#include "station/CStationRoster.h"
#include "station/CStationStateFile.h"
#include "station/CStationWorker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

class CStationMetrics {
public:
    // The MQTT link's statistics as a scrape shows them (the link keeps them).
    struct MqttSample {
        bool connected = false;
        uint64_t connects = 0;   // sessions the broker accepted
        uint64_t refusals = 0;   // connections the broker refused
        uint64_t queued = 0;     // messages waiting for the broker now
        uint64_t dropped = 0;    // messages dropped because the queue was full
        uint64_t commands = 0;   // commands received
        uint64_t refused = 0;    // commands refused before reaching a worker
        uint64_t duplicates = 0; // commands received again and not carried out twice
    };

    // The station's name, shown in lightcontrol_station_info.
    explicit CStationMetrics(std::string stationName);
    CStationMetrics(const CStationMetrics&) = delete;
    CStationMetrics& operator=(const CStationMetrics&) = delete;
    ~CStationMetrics();

    // Counts one answered HTTP request: its method, the route its path matches ("unmatched"
    // for none; a query after '?' is ignored) and the status code. Any thread; never blocks.
    void Answered(const std::string& method, const std::string& path, int status);
    // Counts an open event stream for as long as the returned object lives.
    std::shared_ptr<const void> Subscriber();
    // The histogram the state file times its writes in (StateFileOptions::writeTimes).
    CStationHistogram& StateFileWrites() { return m_writes; }

    // The state file whose counts and fault a scrape shows; null for none. It must outlive
    // every scrape until it is unset.
    void SetStateFile(const CStationStateFile* state);
    // Where a scrape reads the MQTT link's statistics; empty when there is no link (the MQTT
    // families are then left out).
    void SetMqtt(std::function<MqttSample()> sample);

    // The whole exposition: the station's families and, per worker (labels controller and
    // model), its link, reconnects, commands by kind and outcome, command times and the latest
    // status result.
    std::string Text(const CStationRoster::Workers& workers) const;

    // The route pattern a path matches, as the label shows it ("/api/controllers/{name}"), or
    // "unmatched".
    static std::string RouteOf(const std::string& path);

private:
    static constexpr int kMethods = 8; // GET HEAD POST PUT DELETE PATCH OPTIONS, and any other
    static constexpr int kCodes = 64;  // the status codes a server gives, and any other

    static size_t RouteIndex(const std::string& path);
    std::atomic<uint64_t>& RequestCount(size_t route, int method, int code) const;

    const std::string m_station;
    std::unique_ptr<std::atomic<uint64_t>[]> m_requests; // [route][method][code]
    std::atomic<int> m_subscribers{0};
    CStationHistogram m_writes;

    mutable std::mutex m_mutex; // guards the sources below (a scrape, not the counting)
    const CStationStateFile* m_state = nullptr;
    std::function<MqttSample()> m_mqtt;
};

} // namespace lcstation
