// The LFusion and KSVision PD-series drivers: their frames, and their commands and status probes
// on a virtual COM port.

#include "drivers/serial/internal/PdSeriesFrames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

using namespace lightcontrol;

namespace {

TEST(PdSeriesFrames, LevelFramesCarryWireChannelAndTwoUpperCaseHexDigits) {
    struct Case {
        int level;
        int channel;
        const char* bytes;
    };
    const Case cases[] = {
        {200, 0, "C1C8\r\n"}, {15, 2, "C30F\r\n"},  {255, 9, "C10FF\r\n"}, {10, 0, "C10A\r\n"},
        {0, 0, "C100\r\n"},   {255, 1, "C2FF\r\n"}, {16, -1, "C010\r\n"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> frame = pdseries::LevelFrame(c.level, c.channel);
        ASSERT_TRUE(frame.has_value()) << c.level << " on " << c.channel;
        EXPECT_EQ(*frame, c.bytes) << c.level << " on " << c.channel;
    }
}

TEST(PdSeriesFrames, LevelsWithoutTwoDigitFormGiveNoFrame) {
    for (int level : {-1, 256, 1000, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(pdseries::LevelFrame(level, 0).has_value()) << level;
        EXPECT_FALSE(pdseries::AllLevelFrame(level).has_value()) << level;
    }
}

TEST(PdSeriesFrames, FixedAndSwitchFrames) {
    EXPECT_EQ(pdseries::AllLevelFrame(100).value(), "CT64\r\n");
    EXPECT_EQ(pdseries::AllLevelFrame(255).value(), "CTFF\r\n");
    EXPECT_EQ(pdseries::OnFrame(0), "H1ON\r\n");
    EXPECT_EQ(pdseries::OffFrame(1), "H2OF\r\n");
    EXPECT_EQ(pdseries::OnFrame(9), "H10ON\r\n");
    // The largest interface channel has a wire number too; it must not wrap around.
    EXPECT_EQ(pdseries::OffFrame(INT_MAX), "H2147483648OF\r\n");
    EXPECT_EQ(pdseries::StatusQueryFrame(), "S102\r\n");
    EXPECT_EQ(pdseries::ConnectFrame(), "CTON\r\n");
    EXPECT_EQ(pdseries::EmptyLineFrame(), "\r\n");
}

TEST(PdSeriesFrames, RepliesAreJudgedOnTheirFirstFourBytes) {
    struct Case {
        const char* reply; // padded with zeros to four bytes
        int lfusion;
        int ksvision;
    };
    const Case cases[] = {
        {"R1OK", 1, 3}, {"R1OKtrailing", 1, 3}, {"R1ER", 2, 3}, {"R1OX", 3, 3}, {"R2OK", 3, 3},
        {"RERR", 3, 1}, {"RERR\r\n", 3, 1},     {"", 3, 3},     {"R1O", 3, 3},
    };
    for (const Case& c : cases) {
        unsigned char buffer[16] = {};
        std::memcpy(buffer, c.reply, std::strlen(c.reply));
        EXPECT_EQ(pdseries::JudgeLFusionReply(buffer), c.lfusion) << c.reply;
        EXPECT_EQ(pdseries::JudgeKSVisionReply(buffer), c.ksvision) << c.reply;
    }
}

} // namespace
