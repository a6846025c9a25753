// The ALT 2RSD and ALT 8RSDF drivers: their L-frames, and the drivers on a virtual COM port.

#include "drivers/serial/internal/AltFrames.h"
#include "drivers/serial/internal/LevelFromDouble.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

using lightcontrol::AltLevelFrame;
using lightcontrol::AltSwitchFrame;

TEST(AltFrames, LevelFramesAreLChannelThreeDigitsCrLf) {
    struct Case {
        int channel;
        int level;
        std::string bytes;
    };
    const Case cases[] = {
        {1, 128, "L1128\r\n"},  {0, 0, "L0000\r\n"},   {5, 128, "L5128\r\n"},
        {7, 255, "L7255\r\n"},  {3, 9, "L3009\r\n"},   {0, 200, "L0200\r\n"},
        {12, 50, "L12050\r\n"}, {-1, 0, "L-1000\r\n"}, {0, 1000, "L01000\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AltLevelFrame(c.channel, c.level), c.bytes) << c.channel << " " << c.level;
}

TEST(AltFrames, ExtremeValuesGiveTheWholeText) {
    EXPECT_EQ(AltLevelFrame(INT_MIN, INT_MIN), "L-2147483648-2147483648\r\n");
    EXPECT_EQ(AltLevelFrame(INT_MAX, INT_MAX), "L21474836472147483647\r\n");
}

TEST(AltFrames, SwitchFrameIsTheFirstSevenBytes) {
    EXPECT_EQ(AltSwitchFrame(1, 128), "L1128\r\n");
    // A two-digit channel pushes CR LF past the seven bytes.
    EXPECT_EQ(AltSwitchFrame(12, 50), "L12050\r");
    EXPECT_EQ(AltSwitchFrame(123, 0), "L123000");
}

TEST(LevelFromDouble, RoundsAndTruncatesTowardZeroAndSaturates) {
    EXPECT_EQ(lightcontrol::LevelRounded(127.5), 128);
    EXPECT_EQ(lightcontrol::LevelRounded(127.49), 127);
    EXPECT_EQ(lightcontrol::LevelRounded(-0.7), 0);
    EXPECT_EQ(lightcontrol::LevelRounded(-1.6), -1);
    EXPECT_EQ(lightcontrol::LevelTruncated(12.9), 12);
    EXPECT_EQ(lightcontrol::LevelTruncated(-12.9), -12);
    EXPECT_EQ(lightcontrol::LevelTruncated(1e300), INT_MAX);
    EXPECT_EQ(lightcontrol::LevelTruncated(-1e300), INT_MIN);
    EXPECT_EQ(lightcontrol::LevelTruncated(std::nan("")), INT_MIN);
    EXPECT_EQ(lightcontrol::LevelRounded(static_cast<double>(INT_MAX)), INT_MAX);
}

} // namespace
