#include "drivers/common/internal/LevelFromDouble.h"

#include <climits>
#include <cmath>

namespace lightcontrol {

namespace {
bool InIntRange(double value) {
    return value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX);
}

// The whole-numbered value of the level as an int, or none when the level is not finite, lies
// outside the int range, or becomes a value outside it. Compared before converting: converting
// a double outside the int range is undefined.
std::optional<int> IntFromWhole(double level, double whole) {
    if (!std::isfinite(level) || !InIntRange(level) || !InIntRange(whole))
        return std::nullopt;
    return static_cast<int>(whole);
}
} // namespace

std::optional<int> TruncatedLevel(double level) {
    return IntFromWhole(level, std::trunc(level));
}

std::optional<int> RoundedLevel(double level) {
    return IntFromWhole(level, std::floor(level + 0.5));
}

std::optional<int> HalfAddedLevel(double level) {
    return IntFromWhole(level, std::trunc(level + 0.5));
}

int LevelTruncated(double level) {
    if (std::isnan(level))
        return INT_MIN;
    if (level >= static_cast<double>(INT_MAX) + 1.0)
        return INT_MAX;
    if (level <= static_cast<double>(INT_MIN) - 1.0)
        return INT_MIN;
    return static_cast<int>(level);
}

} // namespace lightcontrol
