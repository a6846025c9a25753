#pragma once

// The station's memory of what was last commanded: per controller and channel the level and
// on/off state the station last carried out. The file is JSON,
//   {"version": 1, "controllers": {"ring": {"model": "LFusion_PD",
//     "channels": [{"level": 200, "on": true}, {"level": null, "on": null}, ...]}}}
// and is replaced atomically after every change, so a station killed at any moment restarts
// with a whole file (the last change, or the one before it). Thread-safe: every worker records
// its changes through one object.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

struct CommandedChannel {
    int level = -1; // -1: never commanded
    int on = -1;    // -1 never switched, 0 off, 1 on
    bool operator==(const CommandedChannel& o) const { return level == o.level && on == o.on; }
};

struct CommandedController {
    std::string model;
    std::vector<CommandedChannel> channels;
};

class CStationStateFile {
public:
    // An empty path keeps the state in memory only.
    explicit CStationStateFile(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    // Reads the file. A missing file is an empty state (true). False with the reason when the
    // file exists but cannot be read or is not a state file; the state is then empty.
    bool Load(std::string& error);
    // The commanded state of a controller as loaded or recorded; false when there is none.
    bool Get(const std::string& name, CommandedController& out) const;
    // Records a controller's whole commanded state and replaces the file. False with the reason
    // when the file could not be written (the state in memory is updated all the same).
    bool Record(const std::string& name, const CommandedController& state, std::string& error);

    // The JSON text of a state (also used by the tests to check files).
    static std::string ToJson(const std::map<std::string, CommandedController>& all);
    // Parses a state text; false with the reason when it is not a whole state file.
    static bool FromJson(const std::string& text, std::map<std::string, CommandedController>& all,
                         std::string& error);

private:
    std::string m_path;
    mutable std::mutex m_mutex;
    std::map<std::string, CommandedController> m_all;
};

} // namespace lcstation
