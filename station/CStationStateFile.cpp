#include "station/CStationStateFile.h"

#include "platform/internal/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lcstation {

using nlohmann::json;

std::string CStationStateFile::ToJson(const std::map<std::string, CommandedController>& all) {
    json controllers = json::object();
    for (const auto& [name, state] : all) {
        json channels = json::array();
        for (const CommandedChannel& ch : state.channels)
            channels.push_back({{"level", ch.level < 0 ? json(nullptr) : json(ch.level)},
                                {"on", ch.on < 0 ? json(nullptr) : json(ch.on == 1)}});
        controllers[name] = {{"model", state.model}, {"channels", channels}};
    }
    return json{{"version", 1}, {"controllers", controllers}}.dump(1) + "\n";
}

bool CStationStateFile::FromJson(const std::string& text,
                                 std::map<std::string, CommandedController>& all,
                                 std::string& error) {
    all.clear();
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not JSON";
        return false;
    }
    if (!doc.contains("version") || doc["version"] != 1 || !doc.contains("controllers") ||
        !doc["controllers"].is_object()) {
        error = "not a station state file (version 1 with controllers)";
        return false;
    }
    for (const auto& [name, entry] : doc["controllers"].items()) {
        if (!entry.is_object() || !entry.contains("channels") || !entry["channels"].is_array()) {
            error = "controller '" + name + "' has no channels";
            return false;
        }
        CommandedController state;
        if (entry.contains("model") && entry["model"].is_string())
            state.model = entry["model"].get<std::string>();
        for (const json& ch : entry["channels"]) {
            CommandedChannel c;
            if (!ch.is_object() || !ch.contains("level") || !ch.contains("on")) {
                error = "controller '" + name + "' has a channel without level and on";
                return false;
            }
            if (ch["level"].is_number_integer())
                c.level = ch["level"].get<int>();
            else if (!ch["level"].is_null()) {
                error = "controller '" + name + "' has a level that is no whole number";
                return false;
            }
            if (ch["on"].is_boolean())
                c.on = ch["on"].get<bool>() ? 1 : 0;
            else if (!ch["on"].is_null()) {
                error = "controller '" + name + "' has an on state that is no boolean";
                return false;
            }
            state.channels.push_back(c);
        }
        all[name] = state;
    }
    return true;
}

bool CStationStateFile::Load(std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_all.clear();
    if (m_path.empty())
        return true;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return true; // none yet: nothing was commanded
    std::ostringstream text;
    text << in.rdbuf();
    if (!FromJson(text.str(), m_all, error)) {
        error = m_path + ": " + error;
        m_all.clear();
        return false;
    }
    return true;
}

bool CStationStateFile::Get(const std::string& name, CommandedController& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_all.find(name);
    if (it == m_all.end())
        return false;
    out = it->second;
    return true;
}

bool CStationStateFile::Record(const std::string& name, const CommandedController& state,
                               std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_all[name] = state;
    if (m_path.empty())
        return true;
    return lcwin::ReplaceFileAtomically(m_path, ToJson(m_all), error);
}

} // namespace lcstation
