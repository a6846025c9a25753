// The emulators' protocol parsers as pure byte machines: the frames each model's driver sends,
// the state they lead to, the answers, and the frames that must be counted as unparsed.
#include "tools/emulators/CStb64cEmulator.h"
#include "tools/emulators/EmulatorFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lcemu::ChannelState;
using lcemu::CreateEmulator;

namespace {

struct Case {
    const char* model;
    std::string input;
    int channel;
    double level;
    int on;
    std::string reply;
    size_t unparsed;
};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// A PlusTek table frame with a correct CRC around a payload.
std::string Stb64cFrame(unsigned char command, const std::string& payload) {
    const size_t total = payload.size() + 12;
    std::string frame = Bytes({0x02, 0x55, 0xAA, 0x03, static_cast<int>(total & 0xFF),
                               static_cast<int>(total >> 8), 0x01, 0x0C, 0x10, command});
    frame += payload;
    const unsigned short crc = lcemu::CStb64cEmulator::Crc16(
        reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc & 0xFF);
    return frame;
}

std::string SwitchTable(int on) {
    std::string t;
    for (int r = 0; r < 64; ++r)
        t += Bytes({on, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02});
    return t;
}

std::string LevelTable(int level) {
    std::string t;
    for (int r = 0; r < 64; ++r)
        t += Bytes({level & 0xFF, level >> 8, 0x30, 0x75});
    return t;
}

class EmulatorParse : public ::testing::TestWithParam<Case> {};

TEST_P(EmulatorParse, ReachesStateAndAnswers) {
    const Case& c = GetParam();
    auto emu = CreateEmulator(c.model);
    ASSERT_TRUE(emu) << c.model;
    // Byte by byte, as a slow line would deliver it: framing must not depend on chunking.
    std::string reply;
    for (char b : c.input)
        reply += emu->Receive(&b, 1);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(emu->FramesUnparsed(), c.unparsed);
    if (c.channel >= 0) {
        const ChannelState s = emu->Channel(c.channel);
        EXPECT_DOUBLE_EQ(s.level, c.level);
        EXPECT_EQ(s.on, c.on);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, EmulatorParse,
    ::testing::Values(
        // ALT: L, channel, three digits, CR LF.
        Case{"ALT_2RSD", "L1128\r\n", 1, 128, 1, "", 0},
        Case{"ALT_2RSD", "L0000\r\n", 0, 0, 0, "", 0},
        Case{"ALT_2RSD", "L2128\r\n", -1, 0, 0, "", 1}, // the 2RSD has channels 0 and 1
        Case{"ALT_2RSD", "L1128\n", -1, 0, 0, "", 1},   // no CR
        Case{"ALT_8RSDF", "L5128\r\nL7255\r\n", 7, 255, 1, "", 0},
        Case{"ALT_8RSDF", "L8100\r\n", -1, 0, 0, "", 1}, // no channel 8
        Case{"ALT_8RSDF", "L0300\r\n", -1, 0, 0, "", 1}, // level above 255
        // Byon ERI2: seton and setbrightness with a right-aligned level.
        Case{"Byon_ERI2", "seton 1 1\rsetbrightness 1  50\r", 1, 50, 1, "", 0},
        Case{"Byon_ERI2", "setbrightness 0   7\r", 0, 7, -1, "", 0},
        Case{"Byon_ERI2", "setlevel 0 7\r", -1, 0, 0, "", 1},
        // PSD1010: w and three digits, CR.
        Case{"PSD1010", "w128\r", 0, 128, 1, "", 0}, Case{"PSD1010", "w-05\r", -1, 0, 0, "", 1},
        Case{"PSD1010", "W128\r", -1, 0, 0, "", 1},
        // FLS2CHR: C to connect, A level.
        Case{"ShinHan_FLS2CHR", "C\rA128\r", 0, 128, 1, "", 0},
        Case{"ShinHan_FLS2CHR", "A300\r", -1, 0, 0, "", 1},
        // PD series: hex levels, wire channels from 1, switch commands, status queries.
        Case{"LFusion_PD", "C1C8\r\n", 0, 200, -1, "", 0},
        Case{"LFusion_PD", "C30F\r\nH3ON\r\n", 2, 15, 1, "", 0},
        Case{"LFusion_PD", "H2OF\r\n", 1, 0, 0, "", 0},
        Case{"LFusion_PD", "CT64\r\n", 3, 100, -1, "", 0},
        Case{"LFusion_PD", "S102\r\n", -1, 0, 0, "R1OK\r\n", 0},
        Case{"LFusion_PD", "\r\n", -1, 0, 0, "", 1},
        Case{"LFusion_PD", "C1c8\r\n", -1, 0, 0, "", 1}, // lower-case hex is not the protocol
        Case{"LFusion_PD", "C9FF\r\n", -1, 0, 0, "", 1}, // no wire channel 9 on four channels
        Case{"KSVision_PD", "CTON\r\n\r\n", -1, 0, 0, "RERR\r\n", 0},
        Case{"KSVision_PD", "S102\r\n", -1, 0, 0, "", 1},
        // PLK2CHR: setonex mask, setbrightness in decimal.
        Case{"PlusTek_PLK2CHR", "setonex ffffffff\rsetbrightness 0 128\r", 0, 128, 1, "", 0},
        Case{"PlusTek_PLK2CHR", "setbrightness 7 300\r", -1, 0, 0, "", 1},
        // SP200: start frame, level frames with a 16-bit device value.
        Case{"SP200", Bytes({0x55, 0x55, 0x55, 0x55, 0x5A, 0x5C, 0x49, 0x2B, 0xA2, 0x08, 0x07}), 0,
             2055, -1, "", 0},
        Case{"SP200", Bytes({0x2B, 0xA3, 0x08, 0x07}), -1, 0, 0, "", 1},
        // Shinhan TCP: start, channel levels (answered with a LAMP report separately), status.
        Case{"Shinhan_TCP", "*LC 0\r\n*CH 2,128.0\r\n", 2, 128, -1, "", 0},
        Case{"Shinhan_TCP", "*SV\r\n", -1, 0, 0, "OK\r\n", 0},
        Case{"Shinhan_TCP", "*CH 9,1.0\r\n", -1, 0, 0, "", 1},
        Case{"Shinhan_TCP", "*CH 0,12\r\n", -1, 0, 0, "", 1}));

TEST(Stb64cEmulator, CrcIsTheXmodemVariant) {
    const std::string check = "123456789";
    EXPECT_EQ(lcemu::CStb64cEmulator::Crc16(reinterpret_cast<const unsigned char*>(check.data()),
                                            check.size()),
              0x31C3);
    // The all-off switch frame of a new transmitter ends in 90 44.
    const std::string off = Stb64cFrame(0x44, SwitchTable(0));
    ASSERT_EQ(off.size(), 524u);
    EXPECT_EQ(static_cast<unsigned char>(off[522]), 0x90);
    EXPECT_EQ(static_cast<unsigned char>(off[523]), 0x44);
    const std::string level = Stb64cFrame(0x49, LevelTable(5000));
    EXPECT_EQ(static_cast<unsigned char>(level[266]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(level[267]), 0x46);
}

TEST(Stb64cEmulator, AppliesGoodFramesAndCountsBadCrc) {
    auto emu = CreateEmulator("PlusTek_STB64C");
    const std::string on = Stb64cFrame(0x44, SwitchTable(1));
    emu->Receive(on.data(), on.size());
    std::string level = Stb64cFrame(0x49, LevelTable(5000));
    emu->Receive(level.data(), level.size());
    EXPECT_EQ(emu->Channel(0), (ChannelState{5000, 1}));
    EXPECT_EQ(emu->Channel(63), (ChannelState{5000, 1}));
    EXPECT_EQ(emu->StateText(), "ch0-63 5000 on");

    // One flipped CRC bit: the frame is refused, the state keeps the last good table.
    std::string bad = Stb64cFrame(0x49, LevelTable(100));
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    emu->Receive(bad.data(), bad.size());
    EXPECT_EQ(emu->FramesUnparsed(), 1u);
    EXPECT_DOUBLE_EQ(emu->Channel(10).level, 5000);
    const auto events = emu->TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("bad CRC"), std::string::npos);

    // Garbage before a good frame is one unparsed run; the frame after it still applies.
    const std::string good = Stb64cFrame(0x49, LevelTable(10000));
    const std::string stream = "xyz" + good;
    emu->Receive(stream.data(), stream.size());
    EXPECT_EQ(emu->FramesUnparsed(), 2u);
    EXPECT_DOUBLE_EQ(emu->Channel(0).level, 10000);
}

TEST(ShinhanTcpEmulator, QueuesLampReportAfterLevelChange) {
    auto emu = CreateEmulator("Shinhan_TCP");
    const std::string cmd = "*CH 1,37.5\r\n";
    EXPECT_EQ(emu->Receive(cmd.data(), cmd.size()), "");
    EXPECT_EQ(emu->TakeUnsolicited(), "LAMP 0.0,37.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0\r\n");
    EXPECT_EQ(emu->TakeUnsolicited(), "");
    EXPECT_EQ(emu->LevelReport(), "LAMP 0.0,37.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0\r\n");
    emu->SetStatusAnswerOk(false);
    EXPECT_EQ(emu->Receive("*SV\r\n", 5), "NG\r\n");
}

TEST(ControllerEmulator, LongRunWithoutFrameIsDroppedOnce) {
    auto emu = CreateEmulator("ALT_2RSD");
    const std::string noise(1000, 'x');
    emu->Receive(noise.data(), noise.size());
    EXPECT_EQ(emu->FramesUnparsed(), 1u);
    // The emulator resynchronises on the next frame.
    emu->Receive("L0100\r\n", 7);
    EXPECT_DOUBLE_EQ(emu->Channel(0).level, 100);
}

TEST(ControllerEmulator, EveryModelWithAWireProtocolHasOne) {
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel* m = CLightControlModels::At(i);
        if (m->transport == LightControlTransport::VendorLibrary)
            continue;
        EXPECT_TRUE(CreateEmulator(*m)) << m->name;
    }
    EXPECT_FALSE(CreateEmulator("NoSuchModel"));
}

} // namespace
