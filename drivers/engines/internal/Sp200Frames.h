#pragma once

// The binary frames of the SP200 controller, without checksum or terminator, and the scaling of
// an application level to the controller's 16-bit brightness value. Pure functions over bytes.

#include <array>
#include <cstdint>

namespace lightcontrol {

constexpr std::array<std::uint8_t, 7> kSp200StartFrame = {0x55, 0x55, 0x55, 0x55, 0x5A, 0x5C, 0x49};

// The default mapping: levels 0 to 255 onto device values 0 to 4095.
constexpr double kSp200DefaultRatio = 4095.0 / 255.0;

// Whether SetLightLevel takes a level: finite and within the int range (what the int form of
// the call could have carried).
bool Sp200LevelAccepted(double level);

// level x ratio truncated toward zero to a 32-bit int; products outside the int range (and NaN,
// as 0) saturate instead of overflowing, so the low 16 bits are always well defined.
std::int32_t Sp200DeviceValue(double level, double ratio);

// 2B A2, then the low 16 bits of the device value, high byte first (negative values in two's
// complement).
std::array<std::uint8_t, 4> Sp200LevelFrame(std::int32_t deviceValue);

// (deviceHigh - deviceLow) / (levelHigh - levelLow), the differences wrapping as 32-bit ints do;
// false (ratio untouched) when the level range is empty, which gives no finite ratio.
bool Sp200MappingRatio(int deviceLow, int deviceHigh, int levelLow, int levelHigh, double& ratio);

} // namespace lightcontrol
