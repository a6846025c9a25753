// The frames of the port-engine controllers as pure byte builders: the STB64C table frames with
// their CRC-16, and the SP200 level frames with the level-to-device-value scaling.

#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "support/DriverTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using lctest::Repeat;

// 0x31C3 is the published check value of CRC-16/XMODEM (polynomial 0x1021, start value 0, no
// reflection, no final XOR), so a change to any of these parameters shows here. The empty run
// returns the start value, 0, and must not read through the null pointer.
TEST(StbCrc16, CheckValueOverTheNineDigits) {
    const char* digits = "123456789";
    EXPECT_EQ(lightcontrol::StbCrc16(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
    EXPECT_EQ(lightcontrol::StbCrc16(nullptr, 0), 0);
}

// A record is one table entry of 4 or 8 bytes, which the test repeats 64 times to make the
// payload. The length bytes hold the size of the whole frame, low byte first, while the CRC goes
// out high byte first.
struct StbFrameCase {
    const char* name;
    std::uint8_t command;
    Bytes record;
    std::uint8_t lengthLow, lengthHigh;
    std::uint8_t crcHigh, crcLow;
};

TEST(StbFrame, WorkedExamplesByteForByte) {
    const StbFrameCase cases[] = {
        {"all off", 0x44, {0x00, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02}, 0x0C, 0x02, 0x90, 0x44},
        {"all on", 0x44, {0x01, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02}, 0x0C, 0x02, 0x0D, 0x8C},
        {"level 5000", 0x49, {0x88, 0x13, 0x30, 0x75}, 0x0C, 0x01, 0x55, 0x46},
        {"level 10000", 0x49, {0x10, 0x27, 0x30, 0x75}, 0x0C, 0x01, 0xF5, 0x08},
        {"level 0", 0x49, {0x00, 0x00, 0x30, 0x75}, 0x0C, 0x01, 0x38, 0x81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = Repeat(c.record, 64);
        // Ten header bytes come before the payload, with the total length at offsets 4 and 5. An
        // 8-byte record gives 64 * 8 + 12 = 524 = 0x020C, sent as 0C 02; a 4-byte record gives 268
        // = 0x010C, sent as 0C 01.
        Bytes expected = {0x02,         0x55, 0xAA, 0x03, c.lengthLow,
                          c.lengthHigh, 0x01, 0x0C, 0x10, c.command};
        expected.insert(expected.end(), payload.begin(), payload.end());
        expected.push_back(c.crcHigh);
        expected.push_back(c.crcLow);
        const Bytes frame = lightcontrol::StbFrame(c.command, payload.data(),
                                                   static_cast<std::uint16_t>(payload.size()));
        EXPECT_EQ(frame, expected);
        EXPECT_EQ(frame.size(), payload.size() + 12);
    }
}

TEST(StbFrame, EmptyAndLargestPayloadsStayInsideTheBuffer) {
    const Bytes empty = lightcontrol::StbFrame(0x49, nullptr, 0);
    // Ten header bytes and two CRC bytes remain without a payload. The size check is an ASSERT
    // because the lines after it index into the frame.
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(empty[4], 12);
    EXPECT_EQ(empty[5], 0);

    // A payload whose total does not fit the 16-bit length field still gets a whole buffer.
    const Bytes big(65535, 0xA5);
    const Bytes frame = lightcontrol::StbFrame(0x44, big.data(), 65535);
    ASSERT_EQ(frame.size(), 65535u + 12u);
    // The total of 65547 is 0x1000B, so the field wraps to 0x000B: 11 in the low byte and 0 in the
    // high one.
    EXPECT_EQ(frame[4], static_cast<std::uint8_t>((65535 + 12) & 0xFF));
    EXPECT_EQ(frame[5], static_cast<std::uint8_t>(((65535 + 12) >> 8) & 0xFF));
    // The payload starts at offset 10, so its last byte sits at 65535 + 9, directly before the
    // CRC.
    EXPECT_EQ(frame[65535 + 9], 0xA5);
    // The CRC covers the ten header bytes as well as the payload, but not its own two bytes.
    const std::uint16_t crc = lightcontrol::StbCrc16(frame.data(), 65535 + 10);
    EXPECT_EQ(frame[65535 + 10], crc >> 8);
    EXPECT_EQ(frame[65535 + 11], crc & 0xFF);
}

// The level frame put together from CRC tables must be the frame the CRC run over it gives, for
// every level word; the second word is tried at the driver's 30000 and at its edges.
TEST(StbFrame, UniformLevelFrameEqualsTheFrameOverItsTable) {
    for (const std::uint16_t second :
         {std::uint16_t{30000}, std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
        // The counter is wider than 16 bits on purpose: a std::uint16_t would wrap to 0 after
        // 0xFFFF and the loop would not end.
        for (unsigned first = 0; first <= 0xFFFF; ++first) {
            const Bytes record = {
                static_cast<std::uint8_t>(first & 0xFF), static_cast<std::uint8_t>(first >> 8),
                static_cast<std::uint8_t>(second & 0xFF), static_cast<std::uint8_t>(second >> 8)};
            const Bytes payload = Repeat(record, 64);
            const Bytes expected = lightcontrol::StbFrame(0x49, payload.data(), 256);
            // The extra last byte is a guard. The call is told the capacity without it, so a
            // changed 0xEE means a write past the end.
            Bytes frame(lightcontrol::kStbLevelFrameSize + 1, 0xEE);
            ASSERT_EQ(lightcontrol::StbUniformLevelFrameInto(
                          frame.data(), lightcontrol::kStbLevelFrameSize,
                          static_cast<std::uint16_t>(first), second),
                      lightcontrol::kStbLevelFrameSize);
            ASSERT_EQ(frame.back(), 0xEE) << "wrote past the frame";
            frame.pop_back();
            ASSERT_EQ(frame, expected) << "words " << first << ", " << second;
        }
    }
    // One byte too few must give 0 and leave the buffer untouched, with no partial frame.
    Bytes small(lightcontrol::kStbLevelFrameSize - 1, 0xEE);
    EXPECT_EQ(lightcontrol::StbUniformLevelFrameInto(small.data(), small.size(), 1, 2), 0u);
    EXPECT_EQ(small, Bytes(small.size(), 0xEE));
    // The capacity of 1000 would be enough for the 268-byte frame, so it is the null pointer that
    // causes the refusal.
    EXPECT_EQ(lightcontrol::StbUniformLevelFrameInto(nullptr, 1000, 1, 2), 0u);
}

struct Sp200Case {
    double level;
    std::uint8_t high, low;
};

// The product is cut toward zero, not rounded: 128 * 4095 / 255 = 2055.5 becomes 2055 = 0x0807,
// and -1 gives -16.06, then -16 = 0xFFF0. Level 300 shows that nothing clamps at 255. The value is
// sent high byte first, unlike the length in the STB frame.
TEST(Sp200LevelFrame, DefaultMappingTable) {
    const Sp200Case cases[] = {
        {0, 0x00, 0x00},    {128, 0x08, 0x07}, {255, 0x0F, 0xFF},
        {50.5, 0x03, 0x2A}, {300, 0x12, 0xD1}, {-1, 0xFF, 0xF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const auto frame = lightcontrol::Sp200LevelFrame(
            lightcontrol::Sp200DeviceValue(c.level, lightcontrol::kSp200DefaultRatio));
        EXPECT_EQ(Bytes(frame.begin(), frame.end()), (Bytes{0x2B, 0xA2, c.high, c.low}));
    }
}

// Multiples of 17 are the delicate levels, as their products are whole: 17 gives exactly 273, and
// a floating-point result a hair below that would be cut to 272.
TEST(Sp200DeviceValue, EveryWholeLevelGivesTheIntegerPartOfLevelTimes4095Over255) {
    for (int level = 0; level <= 255; ++level)
        EXPECT_EQ(lightcontrol::Sp200DeviceValue(level, lightcontrol::kSp200DefaultRatio),
                  level * 4095 / 255)
            << level;
}

// Converting a double outside the int range is undefined in C++, so the limits have to be applied
// before the conversion. NaN compares false with both limits and needs its own result, 0.
TEST(Sp200DeviceValue, OutOfRangeProductsSaturateBeforeTheLowBitsAreTaken) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(lightcontrol::Sp200DeviceValue(1e12, 16.0), kMax);
    EXPECT_EQ(lightcontrol::Sp200DeviceValue(-1e12, 16.0), kMin);
    EXPECT_EQ(lightcontrol::Sp200DeviceValue(HUGE_VAL, 1.0), kMax);
    EXPECT_EQ(lightcontrol::Sp200DeviceValue(std::nan(""), 1.0), 0);
    // Above 65535 only the low 16 bits go on the wire.
    EXPECT_EQ(lightcontrol::Sp200DeviceValue(70000, 1.0), 70000);
    // 70000 is 0x11170, so the frame carries 0x1170.
    const auto frame = lightcontrol::Sp200LevelFrame(70000);
    EXPECT_EQ(frame[2], 0x11);
    EXPECT_EQ(frame[3], 0x70);
    const auto saturated = lightcontrol::Sp200LevelFrame(kMax);
    EXPECT_EQ(saturated[2], 0xFF);
    EXPECT_EQ(saturated[3], 0xFF);
}

// The arguments are device low and high, then level low and high; the ratio is the device range
// divided by the level range, here 1000 / 100. The starting 1.5 proves that the call overwrites
// it.
TEST(Sp200MappingRatio, QuotientOfTheRangesAndEmptyLevelRangeKeepsTheRatio) {
    double ratio = 1.5;
    EXPECT_TRUE(lightcontrol::Sp200MappingRatio(0, 1000, 0, 100, ratio));
    EXPECT_DOUBLE_EQ(ratio, 10.0);
    // 50 * 10 = 500 = 0x01F4.
    const auto frame = lightcontrol::Sp200LevelFrame(lightcontrol::Sp200DeviceValue(50, ratio));
    EXPECT_EQ(frame[2], 0x01);
    EXPECT_EQ(frame[3], 0xF4);

    EXPECT_TRUE(lightcontrol::Sp200MappingRatio(0, 4095, 0, 255, ratio));
    EXPECT_DOUBLE_EQ(ratio, lightcontrol::kSp200DefaultRatio);

    // A level range of 7 to 7 would mean dividing by zero, so the call returns false and leaves
    // the caller's previous ratio in place.
    EXPECT_FALSE(lightcontrol::Sp200MappingRatio(0, 4095, 7, 7, ratio));
    EXPECT_DOUBLE_EQ(ratio, lightcontrol::kSp200DefaultRatio);

    // The differences wrap as 32-bit ints instead of overflowing.
    EXPECT_TRUE(lightcontrol::Sp200MappingRatio(std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max(), 0, 1, ratio));
    // The full int range is 2^32 - 1, which wraps to -1, and -1 / 1 gives the ratio.
    EXPECT_DOUBLE_EQ(ratio, -1.0);
}

} // namespace
