// The PlusTek STB64C driver on a virtual COM port: the table frames byte for byte, the channel
// refusals, the second Connect, and the transmitter shared between copies.

#include "drivers/engines/CLightControl_PlusTek_STB64C.h"
#include "drivers/engines/internal/CLightTransmitPlustech.h"
#include "platform/internal/Kernel.h"
#include "support/DriverTestHelpers.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reaches the transmitter for the line settings and the tables.
struct Stb64c : CLightControl_PlusTek_STB64C {
    using CLightControl_PlusTek_STB64C::CLightControl_PlusTek_STB64C;
    // Hands out the object the driver itself holds, not a copy, so a test sees the driver's live
    // port fields and tables. Copies of a driver return the same transmitter.
    CLightTransmitPlustech& Transmitter() { return *m_pTransmitter; }
    long UseCount() const { return m_pTransmitter.use_count(); }
};

using lctest::Repeat;

// Builds an expected frame independently of the driver: ten header bytes, one record repeated 64
// times, then the CRC. The caller passes the CRC as two literals instead of having it computed
// here, so an error in the driver's CRC cannot cancel itself out in the comparison.
Bytes Frame(unsigned char command, const Bytes& record, unsigned char crcHigh,
            unsigned char crcLow) {
    const Bytes payload = Repeat(record, 64);
    // The length field counts the whole frame: ten header bytes and two CRC bytes on top of the
    // payload. Eight-byte records give 512 + 12 = 524 (0x020C, sent as 0C 02); four-byte records
    // give 256 + 12 = 268 (0x010C, sent as 0C 01).
    const unsigned total = static_cast<unsigned>(payload.size() + 12);
    Bytes frame = {0x02,
                   0x55,
                   0xAA,
                   0x03,
                   static_cast<unsigned char>(total & 0xFF),
                   static_cast<unsigned char>(total >> 8),
                   0x01,
                   0x0C,
                   0x10,
                   command};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The CRC goes out high byte first, unlike the length field above, which is low byte first.
    frame.push_back(crcHigh);
    frame.push_back(crcLow);
    return frame;
}

const Bytes kAllOff = Frame(0x44, {0x00, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02}, 0x90, 0x44);
const Bytes kAllOn = Frame(0x44, {0x01, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02}, 0x0D, 0x8C);
// The level is the first two bytes of each record, low byte first: 88 13 is 0x1388, which is 5000.
// The other two bytes are the same in all three level frames.
const Bytes kLevel5000 = Frame(0x49, {0x88, 0x13, 0x30, 0x75}, 0x55, 0x46);
const Bytes kLevel10000 = Frame(0x49, {0x10, 0x27, 0x30, 0x75}, 0xF5, 0x08);
const Bytes kLevel0 = Frame(0x49, {0x00, 0x00, 0x30, 0x75}, 0x38, 0x81);

CLightControlInfo Record(int port, int baud = 9600) {
    return lctest::SerialRecord(port, baud);
}

// A connected driver on its own virtual port, with the off frame of Connect already read.
class Stb64cOnPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port.IsOpen());
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        // The off frame has to be drained here, otherwise the first read of each test would return
        // it instead of the reply to that test's own command.
        ASSERT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    }
    // Nothing more arrives within a short while.
    void ExpectSilence() { EXPECT_TRUE(port.ReadMaster(1, 100).empty()); }

    // Declared before the driver so that it is destroyed after it: the driver still has its line
    // when its destructor runs.
    VirtualComPort port;
    Stb64c driver{4};
};

TEST(Stb64c, ConnectOpensAtTheRecordsRateAndSendsTheAllOffFrame) {
    VirtualComPort port;
    Stb64c driver(1);
    // 19200 differs from the 9600 that the base reports below, so the check on the port's rate can
    // pass only if the record's rate was used.
    ASSERT_EQ(driver.Connect(Record(port.Number(), 19200)), 1);
    EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    EXPECT_EQ(port.BaudRate(), 19200u);
    EXPECT_EQ(driver.Transmitter().m_nPort, port.Number());
    EXPECT_EQ(driver.Transmitter().m_nBaud, 19200);
    // The base fields keep the constructor's values in every state.
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.GetPortIndex(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 9600);
}

TEST(Stb64c, ConnectRefusedForBadPortTextsAndMissingPorts) {
    Stb64c driver(1);
    for (const char* text : {"0", "", "abc", "-3"}) {
        CLightControlInfo info;
        info.m_strConnectionPort = text;
        EXPECT_EQ(driver.Connect(info), 0) << text;
    }
    EXPECT_EQ(driver.Connect(Record(250)), 0); // no such port
    EXPECT_EQ(driver.Transmitter().m_bPortOpen, 0);
    // A value no command here sets, so the check below shows that a refused query leaves its
    // output argument untouched.
    int level = -7;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    EXPECT_EQ(level, -7);
    EXPECT_EQ(driver.SetLightOn(), 0);
    EXPECT_EQ(driver.SetLightLevel(5, 0), 0);
}

TEST_F(Stb64cOnPort, SecondConnectIsRefusedAndWritesNothing) {
    // Another rate on the same port: had the second Connect reopened or reconfigured the line, the
    // rate read at the end would no longer be 9600.
    CLightControlInfo info = Record(port.Number(), 38400);
    info.m_strName = "second";
    EXPECT_EQ(driver.Connect(info), 0);
    ExpectSilence();
    EXPECT_EQ(port.BaudRate(), 9600u);
}

TEST_F(Stb64cOnPort, LevelFramesAndClamping) {
    // The channel is accepted but does not select a record: setting channel 3 sends 5000 in all 64
    // records, and the query for channel 0 below returns it too.
    EXPECT_EQ(driver.SetLightLevel(5000, 3), 1);
    EXPECT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 5000);

    // 12000 and -1 (65535 as a 16-bit word) go out as 10000; the driver keeps what was asked.
    for (int asked : {12000, -1, 10000}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(driver.SetLightLevel(asked, 0), 1);
        EXPECT_EQ(port.ReadMaster(kLevel10000.size()), kLevel10000);
        EXPECT_EQ(driver.GetLightLevel(level, 7), 1);
        EXPECT_EQ(level, asked);
    }

    // The double form rounds by adding 0.5 and truncating.
    EXPECT_EQ(driver.SetLightLevel(0.4, 0), 1);
    EXPECT_EQ(port.ReadMaster(kLevel0.size()), kLevel0);
    double dlevel = -1;
    EXPECT_EQ(driver.GetLightLevel(dlevel, 0), 1);
    EXPECT_EQ(dlevel, 0.0);
    EXPECT_EQ(driver.SetLightLevel(4999.5, 7), 1);
    EXPECT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
}

TEST_F(Stb64cOnPort, ChannelsOutsideZeroToSevenAreRefused) {
    int level = 0;
    ASSERT_EQ(driver.SetLightLevel(5000, 3), 1);
    ASSERT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
    // 8 and -1 are the nearest values on either side of the accepted range 0 to 7.
    for (int channel : {8, -1, 1000}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(driver.SetLightLevel(7000, channel), 0);
        EXPECT_EQ(driver.SetLightStatus(3, channel), 0);
        int status = -5;
        EXPECT_EQ(driver.GetLightStatus(status, channel), 0);
        EXPECT_EQ(status, -5);
        // The level query does not test its channel.
        EXPECT_EQ(driver.GetLightLevel(level, channel), 1);
        EXPECT_EQ(level, 5000);
    }
    // One check covers the whole loop, because nothing inside it reads the port: a frame sent by
    // any refused call would still be waiting here.
    ExpectSilence();
    // Status is one value for the driver, not one per channel: set through channel 7, it is read
    // back through channel 0. Setting it sends no frame, as the silence check after it shows.
    EXPECT_EQ(driver.SetLightStatus(9, 7), 1);
    int status = 0;
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 9);
    ExpectSilence();
}

TEST_F(Stb64cOnPort, SwitchingSendsTheWholeSwitchTable) {
    // The channel plays no part in switching: channel 5 and the call without an argument produce
    // the same frame with all 64 records on.
    EXPECT_EQ(driver.SetLightOn(5), 1);
    EXPECT_EQ(port.ReadMaster(kAllOn.size()), kAllOn);
    EXPECT_EQ(driver.SetLightOn(), 1);
    EXPECT_EQ(port.ReadMaster(kAllOn.size()), kAllOn);
    EXPECT_EQ(driver.SetLightOff(-4), 1); // not tested
    EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    EXPECT_EQ(driver.SetLightOff(), 1);
    EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);

    // Answered from the base's connected flag, which this driver never sets.
    EXPECT_EQ(driver.SetLightAllOn(), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    // Reports success although no frame goes out; the silence check at the end of the test covers
    // this call as well.
    EXPECT_EQ(driver.SetAllLightLevel(100), 1);
    // Starts at a non-zero value to show that GetStatus writes its outputs even when it returns 0.
    int status = 5;
    CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Not_Connected");
    // Unlike Connect, which returns 0 on a driver that is already connected, ConnectEx returns 1
    // here, and it too sends nothing.
    EXPECT_EQ(driver.ConnectEx(Record(port.Number())), 1);
    ExpectSilence();
}

TEST_F(Stb64cOnPort, DisconnectThenConnectOpensAgain) {
    driver.Disconnect();
    EXPECT_EQ(driver.Transmitter().m_bPortOpen, 0);
    EXPECT_FALSE(driver.Transmitter().IsOpen());
    EXPECT_EQ(driver.SetLightLevel(5000, 0), 0);
    EXPECT_EQ(driver.SetLightOn(), 0);
    driver.Disconnect(); // not connected: nothing
    // Covers both Disconnect calls and the refused commands: closing the port sends no off frame
    // of its own.
    ExpectSilence();

    ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
    EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    EXPECT_EQ(driver.SetLightLevel(5000, 0), 1);
    EXPECT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
}

TEST(Stb64c, CopiesShareOneTransmitterThatIsClosedOnce) {
    // Taken before the virtual port exists, yet compared while that port is still alive, so the
    // test relies on the virtual port holding none of the counted handles itself.
    const size_t handlesBefore = lcwin::LiveHandleCount();
    VirtualComPort port;
    {
        Stb64c driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        ASSERT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
        {
            Stb64c copy(driver);
            EXPECT_EQ(driver.UseCount(), 2);
            // The copy never called Connect; it can send because it uses the port its source
            // opened.
            EXPECT_EQ(copy.SetLightOn(), 1);
            EXPECT_EQ(port.ReadMaster(kAllOn.size()), kAllOn);
        }
        // The copy is gone; the source's port stays open.
        EXPECT_EQ(driver.UseCount(), 1);
        EXPECT_EQ(driver.SetLightOff(), 1);
        EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);

        Stb64c other(2);
        // Assignment makes the target share the source's transmitter in place of its own, so the
        // level below goes out on the port that driver opened.
        other = driver;
        EXPECT_EQ(other.SetLightLevel(5000, 0), 1);
        EXPECT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
        // A Disconnect of either closes the one port for both.
        other.Disconnect();
        EXPECT_EQ(driver.SetLightOn(), 0);
        EXPECT_TRUE(port.ReadMaster(1, 100).empty());
        EXPECT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    }
    // Destroying the last owner closed the port.
    EXPECT_EQ(lcwin::LiveHandleCount(), handlesBefore);
}

// Levels that are not finite or that no int holds are refused: nothing sent, the level kept
// (never the INT_MIN an unchecked conversion of NaN gives).
TEST_F(Stb64cOnPort, NonFiniteLevelsAreRefused) {
    ASSERT_EQ(driver.SetLightLevel(5000, 0), 1);
    ASSERT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
    // 3e9 and -3e9 are finite but lie outside a 32-bit int, whose largest value is 2147483647, so
    // a test for finiteness alone would let them through.
    for (double asked : {std::nan(""), HUGE_VAL, -HUGE_VAL, 3e9, -3e9}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(driver.SetLightLevel(asked, 0), 0);
        int level = 0;
        EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
        EXPECT_EQ(level, 5000);
    }
    ExpectSilence();
}

// A line that goes away: the frame fails, the tables and the level stay as they were, the port
// is closed (the driver answers as not connected) and a Connect opens the device again.
TEST_F(Stb64cOnPort, AVanishedLineClosesThePortAndChangesNoTable) {
    ASSERT_EQ(driver.SetLightLevel(5000, 0), 1);
    ASSERT_EQ(port.ReadMaster(kLevel5000.size()), kLevel5000);
    // Sized to match the transmitter's tables, since memcpy takes its length from these arrays: 64
    // records of 4 bytes for levels and of 8 for switches.
    std::uint8_t levels[64][4];
    std::uint8_t switches[64][8];
    std::memcpy(levels, driver.Transmitter().m_LevelTable, sizeof levels);
    std::memcpy(switches, driver.Transmitter().m_SwitchTable, sizeof switches);

    port.HangUp();
    // This send is what discovers the loss. Had it succeeded, it would have set the first byte of
    // each switch record to 1, which the comparison with the saved table would show.
    EXPECT_EQ(driver.SetLightOn(), 0);
    EXPECT_EQ(driver.Transmitter().m_bPortOpen, 0);
    EXPECT_FALSE(driver.Transmitter().IsOpen());
    EXPECT_EQ(driver.SetLightLevel(7, 0), 0);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    EXPECT_EQ(std::memcmp(levels, driver.Transmitter().m_LevelTable, sizeof levels), 0);
    EXPECT_EQ(std::memcmp(switches, driver.Transmitter().m_SwitchTable, sizeof switches), 0);

    ASSERT_TRUE(port.Reopen());
    // The reopened line must be registered under the old number again before Connect, which finds
    // the device by that number.
    ASSERT_TRUE(port.Pty().RegisterAsComPort(port.Number()));
    ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
    EXPECT_EQ(port.ReadMaster(kAllOff.size()), kAllOff);
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    // The level from before the loss survives the reconnect without being set again.
    EXPECT_EQ(level, 5000);
}

TEST(Stb64cTransmitter, SendAllOnOffOnANeverOpenedPortChangesNothing) {
    CLightTransmitPlustech transmitter;
    EXPECT_EQ(transmitter.SendAllOnOff(1), 0);
    // The first byte of a record is its on/off switch; it must still be 0, so a failed send leaves
    // no trace of the requested state.
    for (const auto& record : transmitter.m_SwitchTable)
        EXPECT_EQ(record[0], 0);
    EXPECT_EQ(transmitter.m_bPortOpen, 0);
    EXPECT_EQ(transmitter.OpenPort(251, 9600), 0);
    // The requested number is stored even though the open failed, so m_nPort alone does not tell
    // that a port is open; m_bPortOpen does.
    EXPECT_EQ(transmitter.m_nPort, 251);
    EXPECT_EQ(transmitter.m_bPortOpen, 0);
}

TEST(Stb64cTransmitter, OnThenOffDifferOnlyInTheSwitchBytesAndTheCrc) {
    VirtualComPort port;
    CLightTransmitPlustech transmitter;
    ASSERT_EQ(transmitter.OpenPort(port.Number(), 9600), 1);
    EXPECT_EQ(transmitter.SendAllOnOff(1), 1);
    // 524 bytes is a whole switch frame. No off frame has to be drained first, because OpenPort,
    // unlike the driver's Connect, sends nothing.
    const Bytes on = port.ReadMaster(524);
    EXPECT_EQ(transmitter.SendAllOnOff(0), 1);
    const Bytes off = port.ReadMaster(524);
    // The sizes must be established before the loop, which indexes both buffers up to 523 and
    // would run past a short read.
    ASSERT_EQ(on.size(), 524u);
    ASSERT_EQ(off.size(), 524u);
    for (size_t i = 0; i < 524; ++i) {
        // The payload occupies bytes 10 to 521 in records of eight, so the switch bytes sit at 10,
        // 18 and so on up to 514. Bytes 522 and 523 are the CRC, which the loop leaves to the
        // whole-frame comparisons after it.
        const bool switchByte = i >= 10 && i < 522 && (i - 10) % 8 == 0;
        const bool crc = i >= 522;
        if (switchByte) {
            EXPECT_EQ(on[i], 1) << i;
            EXPECT_EQ(off[i], 0) << i;
        } else if (!crc) {
            EXPECT_EQ(on[i], off[i]) << i;
        }
    }
    EXPECT_EQ(on, kAllOn);
    EXPECT_EQ(off, kAllOff);
}

} // namespace
