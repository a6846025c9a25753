#include "drivers/serial/internal/LevelFromDouble.h"

#include <climits>
#include <cmath>

namespace lightcontrol {

namespace {
// The whole-numbered value as an int, or none when it is not finite or an int cannot hold it.
// Compared before converting: converting a double outside the int range is undefined.
std::optional<int> IntFromWhole(double whole) {
    if (!std::isfinite(whole) || whole < static_cast<double>(INT_MIN) ||
        whole > static_cast<double>(INT_MAX))
        return std::nullopt;
    return static_cast<int>(whole);
}
} // namespace

std::optional<int> TruncatedLevel(double level) {
    return IntFromWhole(std::trunc(level));
}

std::optional<int> RoundedLevel(double level) {
    return IntFromWhole(std::floor(level + 0.5));
}

std::optional<int> HalfAddedLevel(double level) {
    return IntFromWhole(std::trunc(level + 0.5));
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
