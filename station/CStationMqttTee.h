#pragma once

// Hands every change a worker tells to the API's event feed and, when the station has an MQTT
// link, to the link too: the workers know one events interface, the station has two front ends.
// Called on the workers' threads; both receivers are thread-safe.

#include "station/IStationWorkerEvents.h"

namespace lcstation {

class CStationMqttTee : public IStationWorkerEvents {
public:
    // The first receiver belongs to the caller and outlives the tee.
    explicit CStationMqttTee(IStationWorkerEvents& first) : m_first(first) {}

    // The second receiver (the MQTT link), or null for none. Set it before any worker starts.
    void SetSecond(IStationWorkerEvents* second) { m_second = second; }

    // Each passes the change to the first receiver, then to the second.
    void LinkChanged(const std::string& controller, bool up, long long sinceMs,
                     const std::string& error) override;
    void LevelChanged(const std::string& controller, int channel, double level, int on,
                      const char* source) override;
    void LevelsReported(const std::string& controller,
                        const std::vector<std::optional<double>>& levels) override;
    void Problem(const std::string& controller, const std::string& message) override;

private:
    IStationWorkerEvents& m_first;
    IStationWorkerEvents* m_second = nullptr;
};

} // namespace lcstation
