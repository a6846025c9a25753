#pragma once

// Levels given as double become ints either by truncation toward zero or by adding 0.5 and then
// truncating, as each controller's driver does. A value an int cannot hold saturates to INT_MAX
// or INT_MIN, and NaN gives INT_MIN, so the conversion is always defined and a driver's range
// check sees such values as out of range.

namespace lightcontrol {

int LevelTruncated(double level);

// level + 0.5, truncated toward zero: 127.5 gives 128, -0.7 gives 0, -1.6 gives -1.
int LevelRounded(double level);

} // namespace lightcontrol
