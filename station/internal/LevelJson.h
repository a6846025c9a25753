#pragma once

// A commanded level as the station's JSON shows it everywhere (the API, the event stream, MQTT,
// the recipes file): null when never commanded (below 0), a whole number as an integer, a level
// with decimals (a model that takes them) as it is.

#include <nlohmann/json.hpp>

#include <cmath>

namespace lcstation {

inline nlohmann::json LevelJson(double level) {
    if (level < 0)
        return nullptr;
    if (std::floor(level) == level && level < 1e15)
        return static_cast<long long>(level);
    return level;
}

} // namespace lcstation
