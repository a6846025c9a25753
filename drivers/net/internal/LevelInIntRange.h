#pragma once

// The double levels the network drivers accept: finite ones whose truncation toward zero an int
// can hold. Anything else (NaN, infinities, 1e300) is refused before it is sent or stored, so no
// such value reaches a controller, and the int form of a level query can always report what was
// stored.

#include <cmath>

namespace lightcontrol {

inline bool LevelInIntRange(double level) {
    return std::isfinite(level) && level > -2147483649.0 && level < 2147483648.0;
}

} // namespace lightcontrol
