/*
 * Maps a light level to a four-byte frame: two ranges give a ratio, the ratio scales the level to
 * a saturated 32-bit integer, and that integer's low 16 bits fill the frame.
 */
#include "drivers/engines/internal/Sp200Frames.h"

#include <cmath>
#include <limits>

namespace lightcontrol {

namespace {
// The difference of two ints with 32-bit wrap-around instead of undefined overflow.
std::int32_t WrappingDifference(int high, int low) {
    const std::uint32_t difference =
        static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
    return static_cast<std::int32_t>(difference);
}
} // namespace

bool Sp200LevelAccepted(double level) {
    return std::isfinite(level) && level >= -2147483648.0 && level <= 2147483647.0;
}

std::int32_t Sp200DeviceValue(double level, double ratio) {
    const double product = level * ratio;
    // NaN fails both range checks below, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(product))
        return 0;
    if (product >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (product <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    // Truncates toward zero: level 50 at ratio 2.55 gives 127.
    return static_cast<std::int32_t>(product);
}

std::array<std::uint8_t, 4> Sp200LevelFrame(std::int32_t deviceValue) {
    const std::uint32_t bits = static_cast<std::uint32_t>(deviceValue);
    // High byte first; bits above 16 are dropped, so 0x12345 goes out as 0x23, 0x45.
    return {0x2B, 0xA2, static_cast<std::uint8_t>((bits >> 8) & 0xFFu),
            static_cast<std::uint8_t>(bits & 0xFFu)};
}

bool Sp200MappingRatio(int deviceLow, int deviceHigh, int levelLow, int levelHigh, double& ratio) {
    const std::int32_t levelSpan = WrappingDifference(levelHigh, levelLow);
    // An empty level range would divide by zero; ratio keeps its old value.
    if (levelSpan == 0)
        return false;
    ratio = static_cast<double>(WrappingDifference(deviceHigh, deviceLow)) /
            static_cast<double>(levelSpan);
    return true;
}

} // namespace lightcontrol
