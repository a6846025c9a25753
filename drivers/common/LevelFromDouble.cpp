#include "drivers/common/internal/LevelFromDouble.h"

#include <climits>
#include <cmath>

namespace lightcontrol {

int LevelTruncated(double level) {
    if (std::isnan(level))
        return INT_MIN;
    // Compare before converting: converting a double outside the int range is undefined.
    if (level >= static_cast<double>(INT_MAX) + 1.0)
        return INT_MAX;
    if (level <= static_cast<double>(INT_MIN) - 1.0)
        return INT_MIN;
    return static_cast<int>(level);
}

int LevelRounded(double level) {
    return LevelTruncated(level + 0.5);
}

} // namespace lightcontrol
