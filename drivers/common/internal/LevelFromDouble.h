#pragma once

// Levels given as double become ints in one of three ways, as each controller's driver does:
// truncation toward zero, rounding to the nearest with halves up (floor(x + 0.5)), or adding 0.5
// and truncating toward zero. The checked forms refuse (no value) a level that is not finite,
// that lies outside the int range, or whose converted value an int cannot hold, so a driver never
// sends or stores a saturated or undefined level.

#include <optional>

namespace lightcontrol {

// Truncated toward zero: 12.9 gives 12, -12.9 gives -12.
std::optional<int> TruncatedLevel(double level);

// Nearest integer, halves up: -1.0 and -0.6 give -1, -0.5 and -0.4 give 0, 127.5 gives 128.
std::optional<int> RoundedLevel(double level);

// level + 0.5, truncated toward zero: 127.5 gives 128, -0.7 gives 0, -1.6 gives -1.
std::optional<int> HalfAddedLevel(double level);

// The unchecked truncation of the network drivers: a value an int cannot hold saturates to
// INT_MAX or INT_MIN, and NaN gives INT_MIN, so the conversion is always defined.
int LevelTruncated(double level);

} // namespace lightcontrol
