// The ShinHan FLS2CHR and PlusTek PLK2CHR drivers: their frames, and their commands on a virtual
// COM port.

#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"
#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace lightcontrol;

namespace {

TEST(Fls2chrFrames, LevelHasAtLeastThreeDigitsAndNoChannel) {
    struct Case {
        int level;
        const char* bytes;
    };
    const Case cases[] = {
        {128, "A128\r"},
        {5, "A005\r"},
        {0, "A000\r"},
        {1000, "A1000\r"},
        {7, "A007\r"},
        {300, "A300\r"},
        {-1, "A-01\r"},
        {-123, "A-123\r"},
        {INT_MIN, "A-2147483648\r"},
        {INT_MAX, "A2147483647\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fls2chr::LevelFrame(c.level), c.bytes) << c.level;
    EXPECT_EQ(fls2chr::ConnectFrame(), std::string("\x43\x0D"));
}

TEST(Plk2chrFrames, ChannelAndLevelInPlainDecimal) {
    EXPECT_EQ(plk2chr::LevelFrame(128, 0), "setbrightness 0 128\r");
    EXPECT_EQ(plk2chr::LevelFrame(5, 1), "setbrightness 1 5\r");
    EXPECT_EQ(plk2chr::LevelFrame(300, 7), "setbrightness 7 300\r");
    EXPECT_EQ(plk2chr::LevelFrame(-1, 0), "setbrightness 0 -1\r");
    EXPECT_EQ(plk2chr::LevelFrame(INT_MIN, INT_MIN), "setbrightness -2147483648 -2147483648\r");
    EXPECT_EQ(plk2chr::ConnectFrame(), "setonex ffffffff\r");
    EXPECT_EQ(plk2chr::ConnectFrame().size(), 17u);
}

} // namespace
