// The Byon ERI2 and PSD1010 drivers: their commands, and the drivers on a virtual COM port.

#include "drivers/serial/internal/ByonEri2Frames.h"
#include "drivers/serial/internal/Psd1010Frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(ByonEri2Frames, SwitchAndBrightnessCommands) {
    EXPECT_EQ(lightcontrol::ByonSwitchCommand(1, 1), "seton 1 1\r");
    EXPECT_EQ(lightcontrol::ByonBrightnessCommand(1, 50), "setbrightness 1  50\r");
    EXPECT_EQ(lightcontrol::ByonBrightnessCommand(1, 50).size(), 20u);
    EXPECT_EQ(lightcontrol::ByonBrightnessCommand(0, 7), "setbrightness 0   7\r");
    EXPECT_EQ(lightcontrol::ByonBrightnessCommand(0, 1000), "setbrightness 0 1000\r");
    EXPECT_EQ(lightcontrol::ByonBrightnessCommand(-3, -5), "setbrightness -3  -5\r");
    EXPECT_EQ(lightcontrol::ByonSwitchCommand(INT_MIN, INT_MAX), "seton -2147483648 2147483647\r");
}

TEST(Psd1010Frames, LevelCommandKeepsEveryDigit) {
    struct Case {
        int level;
        std::string bytes;
    };
    const Case cases[] = {
        {128, "w128\r"},
        {5, "w005\r"},
        {7, "w007\r"},
        {12, "w012\r"},
        {-5, "w-05\r"},
        {1000, "w1000\r"},
        // Longer than the controller's fixed buffer would hold: still sent whole.
        {12345678, "w12345678\r"},
        {INT_MIN, "w-2147483648\r"},
        {INT_MAX, "w2147483647\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lightcontrol::Psd1010LevelCommand(c.level), c.bytes) << c.level;
}

} // namespace
