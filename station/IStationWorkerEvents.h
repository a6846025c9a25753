#pragma once

// What a controller's worker tells of the changes it sees, as plain values. The API layer turns
// them into the events of its stream (CStationEventFeed); the worker knows nothing of their form.
// Called on the worker's thread.

#include <optional>
#include <string>
#include <vector>

namespace lcstation {

class IStationWorkerEvents {
public:
    virtual ~IStationWorkerEvents() = default;
    // The link of `controller` came up or went down; `error` is the reason when down.
    virtual void LinkChanged(const std::string& controller, bool up, long long sinceMs,
                             const std::string& error) = 0;
    // A channel's commanded level or on/off changed (-1: never commanded; decimals where the
    // model takes them; on 0 off, 1 on); `source` says by what ("command").
    virtual void LevelChanged(const std::string& controller, int channel, double level, int on,
                              const char* source) = 0;
    // The controller reported its levels, one a channel (none for a channel never reported).
    virtual void LevelsReported(const std::string& controller,
                                const std::vector<std::optional<double>>& levels) = 0;
    // Something went wrong that the answer to a command does not carry (the state file not
    // written, the controller answering a status query with an error).
    virtual void Problem(const std::string& controller, const std::string& message) = 0;
};

} // namespace lcstation
