// The LFusion and KSVision PD-series drivers: their frames, and their commands and status probes
// on a virtual COM port.

#include "drivers/serial/CLightControl_KSVision_PDSeries.h"
#include "drivers/serial/CLightControl_LFusion_PDSeries.h"
#include "drivers/serial/internal/PdSeriesFrames.h"
#include "drivers/serial/internal/PdSeriesProtocol.h"
#include "support/DriverTestHelpers.h"
#include "support/LiveHandles.h"
#include "support/PlatformSkips.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

using namespace lightcontrol;

namespace {

// Checks two drivers that share one family of commands: first the functions that build frames and
// judge replies, then the drivers on a virtual COM port. A model struct per driver names what it
// sends on connecting and as a status probe, and a typed fixture runs the shared tests for both.
// The probe tests need an answer while GetStatus is blocked, so a second thread plays the
// controller: it waits for the expected bytes, then replies or hangs up. That thread must be
// joined before its bytes are compared.
TEST(PdSeriesFrames, LevelFramesCarryWireChannelAndTwoUpperCaseHexDigits) {
    struct Case {
        int level;
        int channel;
        const char* bytes;
    };
    // The wire channel is the interface channel plus 1, and the level follows as two hex digits:
    // level 15 on channel 2 gives C, 3, 0F. With nothing between the two numbers, the last two
    // digits are the level, so C10A is channel 1 at level 10. The builder itself accepts channel
    // -1 and gives wire channel 0; refusing it is left to the drivers.
    const Case cases[] = {
        {200, 0, "C1C8\r\n"}, {15, 2, "C30F\r\n"},  {255, 9, "C10FF\r\n"}, {10, 0, "C10A\r\n"},
        {0, 0, "C100\r\n"},   {255, 1, "C2FF\r\n"}, {16, -1, "C010\r\n"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> frame = PdLevelFrame(c.level, c.channel);
        // This has to be an ASSERT: reading an empty optional in the next line would be undefined
        // behaviour.
        ASSERT_TRUE(frame.has_value()) << c.level << " on " << c.channel;
        EXPECT_EQ(*frame, c.bytes) << c.level << " on " << c.channel;
    }
}

TEST(PdSeriesFrames, LevelsWithoutTwoDigitFormGiveNoFrame) {
    // Two hex digits hold 0 to 255. The values -1 and 256 are the nearest ones outside, and the
    // int limits check that no conversion wraps them back into range.
    for (int level : {-1, 256, 1000, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(PdLevelFrame(level, 0).has_value()) << level;
        EXPECT_FALSE(PdAllLevelFrame(level).has_value()) << level;
    }
}

TEST(PdSeriesFrames, FixedAndSwitchFrames) {
    // The frame for all channels has T in place of the channel number; 100 is 64 in hex.
    EXPECT_EQ(PdAllLevelFrame(100).value(), "CT64\r\n");
    EXPECT_EQ(PdAllLevelFrame(255).value(), "CTFF\r\n");
    // Switch frames use the same channel plus 1 as level frames, so 0 goes out as 1 and 9 as 10.
    EXPECT_EQ(PdOnFrame(0), "H1ON\r\n");
    EXPECT_EQ(PdOffFrame(1), "H2OF\r\n");
    EXPECT_EQ(PdOnFrame(9), "H10ON\r\n");
    // The largest interface channel has a wire number too; it must not wrap around.
    EXPECT_EQ(PdOffFrame(INT_MAX), "H2147483648OF\r\n");
    EXPECT_EQ(PdStatusQueryFrame(), "S102\r\n");
    EXPECT_EQ(PdConnectFrame(), "CTON\r\n");
    EXPECT_EQ(PdEmptyLineFrame(), "\r\n");
}

TEST(PdSeriesFrames, RepliesAreJudgedOnTheirFirstFourBytes) {
    // The same reply is judged by both rules. For LFusion, R1OK gives 1 and R1ER gives 2; for
    // KSVision, RERR gives 1. What matches neither driver's own texts gives 3, including an empty
    // or cut-off reply.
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
        // The zeros fill up replies shorter than four bytes, so the judges read defined data. The
        // longest reply here has 12 characters and fits into the 16.
        unsigned char buffer[16] = {};
        std::memcpy(buffer, c.reply, std::strlen(c.reply));
        EXPECT_EQ(JudgeLFusionReply(buffer), c.lfusion) << c.reply;
        EXPECT_EQ(JudgeKSVisionReply(buffer), c.ksvision) << c.reply;
    }
}

// The drivers on a virtual COM port.

CLightControlInfo RecordFor(const VirtualComPort& port, int baudRate = 19200) {
    // The record's rate of 19200 differs from the 9600 the line runs at, so the tests can tell the
    // reported rate from the real one.
    CLightControlInfo info = lctest::SerialRecord(port.Number(), baudRate);
    info.m_nControlType = 7;
    return info;
}

// Exactly these bytes arrive, and nothing after them for a short while.
using lctest::ExpectSent;

struct LFusion {
    using Driver = CLightControl_LFusion_PDSeries;
    // This driver is silent on connecting. Passing the empty text to ExpectSent then checks that
    // nothing arrives.
    static std::string ConnectBytes() { return ""; }
    static std::string ProbeBytes() { return "S102\r\n"; }
};

// This driver announces itself on each connect, and its probe is a bare line end, so a probe that
// reconnects puts both on the line.
struct KSVision {
    using Driver = CLightControl_KSVision_PDSeries;
    static std::string ConnectBytes() { return "CTON\r\n"; }
    static std::string ProbeBytes() { return "\r\n"; }
};

// The port is declared before the driver and so outlives it, which lets the driver close its
// handle while the port still exists.
template <class Model> class PdSeriesDriver : public ::testing::Test {
protected:
    using Driver = typename Model::Driver;

    // Connects and takes the connect command off the line.
    void ConnectDriver() {
        ASSERT_EQ(driver.Connect(RecordFor(port)), 1);
        ExpectSent(port, Model::ConnectBytes());
    }

    VirtualComPort port;
    Driver driver{3};
};

using PdModels = ::testing::Types<LFusion, KSVision>;
TYPED_TEST_SUITE(PdSeriesDriver, PdModels);

TYPED_TEST(PdSeriesDriver, StartsDisconnectedWithItsOwnDefaults) {
    typename TestFixture::Driver& d = this->driver;
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_EQ(d.GetPortIndex(), 1);
    EXPECT_EQ(d.GetBaudRate(), 9600);
    EXPECT_FALSE(d.IsOpen());
    // The value -5 must survive the refused call; the same variable then receives the start level
    // of 100 once the driver is connected.
    int level = -5;
    EXPECT_EQ(d.GetLightLevel(level, 0), 0);
    EXPECT_EQ(level, -5);
    this->ConnectDriver();
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 100);
    double dlevel = 0;
    EXPECT_EQ(d.GetLightLevel(dlevel, 4), 1);
    EXPECT_EQ(dlevel, 100.0);
    int status = -5;
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 0);
}

TYPED_TEST(PdSeriesDriver, ConnectRunsTheLineAt9600AndReportsTheRecordsRate) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_EQ(d.GetPortIndex(), this->port.Number());
    // The driver reports the rate from the record, while the port below is found at 9600.
    EXPECT_EQ(d.GetBaudRate(), 19200);
    EXPECT_EQ(d.GetControlType(), 7);
    const lcwin::PtyLineSettings line = this->port.Settings();
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_FALSE(line.xonOutput);
    EXPECT_FALSE(line.xonInput);
    EXPECT_FALSE(line.canonical);
}

TYPED_TEST(PdSeriesDriver, LevelCommandsGoOutExactlyAndAreStored) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    struct Case {
        // Held as a double so that one table can serve both overloads; asDouble picks which one is
        // called.
        double level;
        bool asDouble;
        int channel;
        const char* bytes;
        int stored;
    };
    // The rounded cases follow floor(x + 0.5): 127.5 becomes 128, which is 80 in hex, and -0.4
    // becomes 0, so a slightly negative double is still accepted. 254.5 becomes 255, the highest
    // level that has a frame.
    const Case cases[] = {
        {200, false, 0, "C1C8\r\n", 200},  {15, false, 2, "C30F\r\n", 15},
        {255, false, 9, "C10FF\r\n", 255}, {10, false, 0, "C10A\r\n", 10},
        {127.5, true, 0, "C180\r\n", 128}, {0.49, true, 0, "C100\r\n", 0},
        {254.5, true, 1, "C2FF\r\n", 255}, {-0.4, true, 0, "C100\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const int result = c.asDouble ? d.SetLightLevel(c.level, c.channel)
                                      : d.SetLightLevel(static_cast<int>(c.level), c.channel);
        EXPECT_EQ(result, 1);
        ExpectSent(this->port, c.bytes);
        int level = -1;
        double dlevel = -1;
        // Channels 5 and 0 both return the level just set on another channel, since the driver
        // stores one level and not one per channel.
        EXPECT_EQ(d.GetLightLevel(level, 5), 1);
        EXPECT_EQ(d.GetLightLevel(dlevel, 0), 1);
        EXPECT_EQ(level, c.stored);
        EXPECT_EQ(dlevel, static_cast<double>(c.stored));
    }
}

TYPED_TEST(PdSeriesDriver, LevelsWithoutTwoHexDigitsAreRefusedAndNothingIsSent) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    // Stores 42 first, so the end of the test can show that none of the refused calls replaced it.
    ASSERT_EQ(d.SetLightLevel(42, 0), 1);
    ExpectSent(this->port, "C12A\r\n");
    for (int level : {256, -1, 1000, INT_MAX, INT_MIN}) {
        EXPECT_EQ(d.SetLightLevel(level, 0), 0) << level;
        EXPECT_EQ(d.SetAllLightLevel(level), 0) << level;
    }
    // Rounding comes before the range check: 255.5 becomes 256 and is refused, although its whole
    // part would fit. The value 2147483647.5 would round to a number that no int holds.
    for (double level : {255.5, -1.6, 1e300, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 2147483647.5})
        EXPECT_EQ(d.SetLightLevel(level, 0), 0) << level;
    // One check after both loops is enough, because a byte from any of the refused calls would
    // still be waiting here.
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
    int level = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 42);
}

// A negative channel has no wire channel (it would go out as 0 or below): every channel
// operation refuses it, sends nothing and stores nothing.
TYPED_TEST(PdSeriesDriver, NegativeChannelsAreRefused) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    ASSERT_EQ(d.SetLightLevel(42, 0), 1);
    ASSERT_EQ(d.SetLightStatus(6, 0), 1);
    // Both commands are taken off the line together, in the order they were sent; 42 is 2A in hex.
    ExpectSent(this->port, "C12A\r\nH1ON\r\n");
    // The results of the per-channel on and off calls are compared for LFusion only. For KSVision
    // the calls are still made, and the check after them is that nothing goes out.
    constexpr bool switches = std::is_same<TypeParam, LFusion>::value;
    for (int channel : {-1, -2, -10, INT_MIN}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(d.SetLightLevel(100, channel), 0);
        EXPECT_EQ(d.SetLightLevel(100.0, channel), 0);
        EXPECT_EQ(d.SetLightStatus(1, channel), 0);
        EXPECT_EQ(d.SetLightStatus(0, channel), 0);
        if (switches) {
            EXPECT_EQ(d.SetLightOn(channel), 0);
            EXPECT_EQ(d.SetLightOff(channel), 0);
        } else {
            d.SetLightOn(channel);
            d.SetLightOff(channel);
        }
        // Read inside the loop, so that a stray command is reported with the channel that caused
        // it.
        EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
    }
    int level = 0, status = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(status, 6);
    // Channel 0 is wire channel 1, the first there is.
    EXPECT_EQ(d.SetLightLevel(100, 0), 1);
    ExpectSent(this->port, "C164\r\n");
}

TYPED_TEST(PdSeriesDriver, StatusSwitchesTheChannelAndIsStored) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    ASSERT_EQ(d.SetLightLevel(77, 0), 1);
    ExpectSent(this->port, "C14D\r\n");
    struct Case {
        int status;
        int channel;
        const char* bytes;
    };
    // Zero switches the channel off and any other status here switches it on, so 2 and -1 both
    // send ON. The status is stored as given and not reduced to 0 or 1.
    const Case cases[] = {
        {1, 0, "H1ON\r\n"},
        {0, 0, "H1OF\r\n"},
        {2, 3, "H4ON\r\n"},
        {-1, 9, "H10ON\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(d.SetLightStatus(c.status, c.channel), 1);
        ExpectSent(this->port, c.bytes);
        int status = 99;
        // Read through channel 0 even for the cases set on channels 3 and 9: there is one stored
        // status for the controller.
        EXPECT_EQ(d.GetLightStatus(status, 0), 1);
        EXPECT_EQ(status, c.status);
    }
    int level = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    // Switching leaves the level alone, so 77 is still stored after an OFF.
    EXPECT_EQ(level, 77);
}

TYPED_TEST(PdSeriesDriver, OnOffAndAllLevelSendTheirCommandsAndChangeOnlyTheLevel) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    // A status of 5 cannot come from a plain on or off, so finding it again below shows that
    // SetLightOn and SetLightOff do not touch the stored status.
    ASSERT_EQ(d.SetLightStatus(5, 0), 1);
    ExpectSent(this->port, "H1ON\r\n");
    EXPECT_EQ(d.SetLightOn(0), 1);
    ExpectSent(this->port, "H1ON\r\n");
    EXPECT_EQ(d.SetLightOff(1), 1);
    ExpectSent(this->port, "H2OF\r\n");
    EXPECT_EQ(d.SetAllLightLevel(100), 1);
    ExpectSent(this->port, "CT64\r\n");
    EXPECT_EQ(d.SetAllLightLevel(255), 1);
    ExpectSent(this->port, "CTFF\r\n");
    int status = 0, level = 0;
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    // SetAllLightLevel stores its level like the single-channel call, and the last one sent wins.
    EXPECT_EQ(level, 255);

    // These only report the connection.
    EXPECT_EQ(d.SetLightAllOn(), 1);
    EXPECT_EQ(d.SetLightAllOff(), 1);
    EXPECT_EQ(d.SetLightOn(), 1);
    EXPECT_EQ(d.SetLightOff(), 1);
    // ConnectEx on an open port sends no connect command, and DisconnectEx after it does not close
    // the port.
    EXPECT_EQ(d.ConnectEx(RecordFor(this->port)), 1);
    d.DisconnectEx();
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
}

TYPED_TEST(PdSeriesDriver, NothingIsSentWhileDisconnected) {
    typename TestFixture::Driver& d = this->driver;
    // Used twice, because a driver that was never connected and one that was disconnected again
    // must refuse in the same way.
    auto expectRefused = [&] {
        EXPECT_EQ(d.SetLightLevel(10, 0), 0);
        EXPECT_EQ(d.SetLightLevel(10.0, 0), 0);
        EXPECT_EQ(d.SetLightStatus(1, 0), 0);
        EXPECT_EQ(d.SetAllLightLevel(10), 0);
        EXPECT_EQ(d.SetLightOn(0), 0);
        EXPECT_EQ(d.SetLightOff(0), 0);
        EXPECT_EQ(d.SetLightAllOn(), 0);
        EXPECT_EQ(d.SetLightAllOff(), 0);
        EXPECT_EQ(d.SetLightOn(), 0);
        EXPECT_EQ(d.SetLightOff(), 0);
        int value = -3;
        EXPECT_EQ(d.GetLightStatus(value, 0), 0);
        EXPECT_EQ(value, -3);
    };
    expectRefused();
    this->ConnectDriver();
    d.Disconnect();
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_FALSE(d.IsOpen());
    expectRefused();
    d.Disconnect(); // a second time does nothing
    // The fixture's helper has already read the connect command, so an empty line covers both
    // rounds of refused calls and both Disconnect calls.
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
}

TYPED_TEST(PdSeriesDriver, ConnectRefusesPortTextsBelowOneAndKeepsAnOpenPort) {
    typename TestFixture::Driver& d = this->driver;
    // None of these texts gives a port number of 1 or more; the last one has a digit, but only
    // after a space and a letter.
    for (const char* text : {"", "0", "-2", "abc", " x3"}) {
        CLightControlInfo info = RecordFor(this->port);
        info.m_strConnectionPort = text;
        EXPECT_EQ(d.Connect(info), 0) << text;
        EXPECT_FALSE(d.IsOpen()) << text;
    }
    this->ConnectDriver();
    // A default record has no usable port text. Its control type is changed so that the test can
    // see whether the record was stored despite the refusal.
    CLightControlInfo bad;
    bad.m_nControlType = 9;
    EXPECT_EQ(d.Connect(bad), 0);
    // The record is stored; the connection is untouched and still usable.
    EXPECT_EQ(d.GetControlType(), 9);
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_EQ(d.SetLightLevel(1, 0), 1);
    ExpectSent(this->port, "C101\r\n");
}

TYPED_TEST(PdSeriesDriver, ConnectToAMissingPortFailsAndClosesTheOldOne) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    CLightControlInfo missing = RecordFor(this->port);
    // The text is a valid number, so the driver gets as far as opening the port. By then it has
    // closed the old one, and unlike a bad port text this failure costs the connection.
    missing.m_strConnectionPort = "199";
    EXPECT_EQ(d.Connect(missing), 0);
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
}

TYPED_TEST(PdSeriesDriver, PortsFromTenOnAreReachedByTheirLongName) {
    VirtualComPort high(12);
    typename TestFixture::Driver& d = this->driver;
    ASSERT_EQ(d.Connect(RecordFor(high)), 1);
    EXPECT_EQ(d.GetPortIndex(), 12);
    // For LFusion the expected text is empty, so this checks that the port stays silent; the level
    // command below then proves the connection for both models.
    ExpectSent(high, TypeParam::ConnectBytes());
    EXPECT_EQ(d.SetLightLevel(200, 0), 1);
    ExpectSent(high, "C1C8\r\n");
}

TYPED_TEST(PdSeriesDriver, ACopySharesThePortWhichClosesOnce) {
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    // The baseline is read before the driver opens the port, to be compared after the copy and the
    // driver have both let go of it.
    const size_t handlesBefore = lctest::LiveHandleCount();
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    ASSERT_EQ(d.SetLightLevel(20, 0), 1);
    ExpectSent(this->port, "C114\r\n");
    {
        typename TestFixture::Driver copy(d);
        EXPECT_EQ(copy.GetConnected(), 1);
        int level = 0;
        EXPECT_EQ(copy.GetLightLevel(level, 0), 1);
        EXPECT_EQ(level, 20);
        // The new level goes into the copy's own store; the original keeps 20, as the end of the
        // test shows.
        EXPECT_EQ(copy.SetLightLevel(30, 0), 1);
        ExpectSent(this->port, "C11E\r\n");
    } // the copy closes the shared port
    // The write fails on the closed port: 0, nothing stored, the driver no longer connected.
    EXPECT_EQ(d.SetLightLevel(40, 0), 0);
    // The failed write itself ends the connected state, without a call to Disconnect.
    EXPECT_EQ(d.GetConnected(), 0);
    int level = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 0);
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
    d.Disconnect();
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
    // The port can be opened again.
    this->ConnectDriver();
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    // The expected value is 20, the last level this driver object sent itself. The copy's 30
    // stayed with the copy, the 40 failed, and reconnecting does not bring back the start level of
    // 100.
    EXPECT_EQ(level, 30 - 10) << "the level of the last command that went out";
    EXPECT_EQ(d.SetLightLevel(50, 0), 1);
    ExpectSent(this->port, "C132\r\n");
}

TYPED_TEST(PdSeriesDriver, AssignmentCopiesTheStoredValues) {
    this->ConnectDriver();
    typename TestFixture::Driver& d = this->driver;
    ASSERT_EQ(d.SetLightLevel(9, 0), 1);
    ASSERT_EQ(d.SetLightStatus(3, 0), 1);
    ExpectSent(this->port, "C109\r\nH1ON\r\n");
    typename TestFixture::Driver other(8);
    other = d;
    int level = 0, status = 0;
    // The assigned driver was never connected by itself; it answers because the connection was
    // taken over along with the level, status and record.
    EXPECT_EQ(other.GetLightLevel(level, 0), 1);
    EXPECT_EQ(other.GetLightStatus(status, 0), 1);
    EXPECT_EQ(level, 9);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(other.GetControlType(), 7);
    other.Disconnect();
    EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
}

TYPED_TEST(PdSeriesDriver, StatusProbeWithoutAStoredPortWritesNothing) {
    typename TestFixture::Driver& d = this->driver;
    int status = 5;
    CString text = "unchanged";
    EXPECT_EQ(d.GetStatus(status, text), 0);
    // Without a connection the probe still writes both outputs, so the 5 and the old text are
    // replaced.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Not_Connected");

    // A connected driver whose last Connect stored an empty port text: the probe cannot
    // reconnect, and the open port stays as it was.
    this->ConnectDriver();
    CLightControlInfo empty;
    // The refused Connect still replaces the stored record, and that record is the one GetStatus
    // uses to reconnect.
    EXPECT_EQ(d.Connect(empty), 0);
    EXPECT_EQ(d.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Not_Connected");
    // GetStatus and GetConnected disagree here: the first has just said Not_Connected, while the
    // port is in fact still open.
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
}

// Plays the controller during a status probe: waits for the reconnect's command and the probe,
// then answers at once (or hangs up), well inside the driver's 50 ms window.
class ProbeResponder {
public:
    // The thread starts inside the constructor. It holds the port by reference, so the port must
    // outlive it, but has its own copies of the texts, so the caller's strings may go away.
    ProbeResponder(VirtualComPort& port, std::string expected, std::string reply,
                   bool hangUp = false)
        : m_thread([&port, expected, reply, hangUp, this] {
              // Waiting for the full expected length keeps the reply from going out before the
              // probe has been written. The time limit lets the thread end even if the driver
              // sends too little.
              m_seen = port.ReadMasterText(expected.size(), 3000);
              if (hangUp)
                  port.HangUp();
              else if (!reply.empty())
                  port.WriteMaster(reply);
          }) {}
    // The bytes the responder saw before it answered.
    std::string Join() {
        // Must be called once before the object goes away, since destroying a std::thread that is
        // still joinable ends the program. Joining first also makes reading the seen bytes free of
        // a data race.
        m_thread.join();
        return m_seen;
    }

private:
    // Must stay declared before the thread: members are built in this order, and the thread writes
    // to this string as soon as it runs.
    std::string m_seen;
    std::thread m_thread;
};

struct ProbeCase {
    const char* reply;
    int result;
};

// Runs each case on a fresh port and driver, so no reply or stored record carries over to the
// next. Whether or not the driver starts out connected, the same bytes are expected, because the
// probe goes through a connect of its own.
template <class Model> void RunProbeCases(const ProbeCase* cases, size_t count, bool connectFirst) {
    for (size_t i = 0; i < count; ++i) {
        const ProbeCase& c = cases[i];
        SCOPED_TRACE(std::string("reply \"") + c.reply + "\"");
        VirtualComPort port;
        typename Model::Driver d(1);
        CLightControlInfo info = RecordFor(port);
        ASSERT_EQ(d.Connect(info), 1);
        ExpectSent(port, Model::ConnectBytes());
        if (!connectFirst)
            d.Disconnect(); // the port text stays stored
        // For LFusion this is the query alone; for KSVision it is CTON followed by the empty line.
        const std::string expected = Model::ConnectBytes() + Model::ProbeBytes();
        ProbeResponder responder(port, expected, c.reply);
        int status = -1;
        CString text;
        // The clock runs around GetStatus alone, so the responder's start and join do not count.
        const auto start = std::chrono::steady_clock::now();
        const int result = d.GetStatus(status, text);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(responder.Join(), expected);
        EXPECT_EQ(result, c.result);
        // The status and text describe the connection, the return value the reply. They stay at 1
        // and Connected even where the reply was judged 2 or 3.
        EXPECT_EQ(status, 1);
        EXPECT_EQ(text, "Connected");
        // A reply without its CR is gathered for the whole window.
        if (std::string(c.reply).find('\r') == std::string::npos) {
            // Only the lower limit is checked. A reply with its CR may end the wait early, while a
            // silent controller also takes the whole window.
            EXPECT_GE(elapsed, std::chrono::milliseconds(kPdProbeWindowMs));
        }
        // The probe's test record is now the stored one.
        EXPECT_EQ(d.GetControlType(), -1);
        EXPECT_EQ(d.GetBaudRate(), 9600);
        EXPECT_EQ(d.GetConnected(), 1);
        EXPECT_EQ(port.BaudRate(), 9600u);
        EXPECT_EQ(port.ReadMasterText(1, 50), "");
    }
}

TEST(LFusionStatusProbe, JudgesTheReplyThatArrivesInItsWindow) {
    // The line end is not needed for a match: R1OK gives 1 with or without it. An empty reply
    // means the responder stays silent, which is judged 3 like an unknown text.
    const ProbeCase cases[] = {
        {"R1OK", 1}, {"R1OK\r\n", 1}, {"R1ER\r\n", 2}, {"R1OX", 3}, {"R2OK", 3}, {"", 3},
    };
    RunProbeCases<LFusion>(cases, std::size(cases), true);
}

TEST(LFusionStatusProbe, ConnectsADisconnectedDriver) {
    const ProbeCase cases[] = {{"R1OK", 1}};
    // With false the driver is disconnected before the probe, which then has to open the port
    // again from the stored port text.
    RunProbeCases<LFusion>(cases, std::size(cases), false);
}

TEST(KSVisionStatusProbe, ReconnectsWithCtonThenSendsAnEmptyLine) {
    // R1OK, the good reply for the other driver, is judged 3 here.
    const ProbeCase cases[] = {{"RERR", 1}, {"RERR\r\n", 1}, {"R1OK", 3}, {"", 3}};
    RunProbeCases<KSVision>(cases, std::size(cases), true);
}

TEST(KSVisionStatusProbe, ConnectsADisconnectedDriver) {
    const ProbeCase cases[] = {{"RERR", 1}};
    RunProbeCases<KSVision>(cases, std::size(cases), false);
}

// A USB adapter's latency timer hands the reply over in pieces: the probe gathers them up to the
// CR within its window, where one read after a fixed pause would judge a half reply.
TEST(PdStatusProbe, GathersAReplySplitIntoPieces) {
    struct Case {
        bool ksvision;
        const char* first;
        const char* rest;
        int result;
    };
    // Each split falls inside the four bytes that are judged, so the first piece alone would give
    // 3 in all three cases.
    const Case cases[] = {
        {false, "R1", "OK\r\n", 1}, {false, "R1E", "R\r\n", 2}, {true, "RE", "RR\r\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + c.rest);
        VirtualComPort port;
        CLightControl_LFusion_PDSeries lfusion(1);
        CLightControl_KSVision_PDSeries ksvision(1);
        // The cast gives the conditional a common base type, so both drivers can be used through
        // one reference. Both objects exist, but only the chosen one is connected.
        CLightControl& d = c.ksvision ? static_cast<CLightControl&>(ksvision) : lfusion;
        ASSERT_EQ(d.Connect(RecordFor(port)), 1);
        // The first Connect's command is not read off beforehand, so KSVision shows CTON twice,
        // once from Connect and once from the probe's reconnect, before the empty line.
        const std::string expected = c.ksvision ? "CTON\r\nCTON\r\n\r\n" : "S102\r\n";
        std::string seen;
        std::thread controller([&] {
            seen = port.ReadMasterText(expected.size(), 3000);
            port.WriteMaster(std::string(c.first));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            port.WriteMaster(std::string(c.rest));
        });
        int status = 0;
        CString text;
        // An EXPECT and not an ASSERT: leaving the test here would destroy the running thread
        // object before its join and end the program.
        EXPECT_EQ(d.GetStatus(status, text), c.result);
        controller.join();
        EXPECT_EQ(seen, expected);
        // Nothing of the reply is left for the next command's read.
        EXPECT_EQ(port.ReadMasterText(1, 50), "");
    }
}

TEST(LFusionStatusProbe, AFailedReadGivesZeroButTheDriverCountsAsConnected) {
    VirtualComPort port;
    CLightControl_LFusion_PDSeries d(1);
    ASSERT_EQ(d.Connect(RecordFor(port)), 1);
    // The empty reply is not sent; the last argument makes the responder hang up once it has seen
    // the query, so the driver's read fails.
    ProbeResponder responder(port, "S102\r\n", "", true);
    int status = 0;
    CString text;
    // A failed read gives 0, apart from the 3 that silence gives, so callers can tell a broken
    // line from a controller that does not answer.
    EXPECT_EQ(d.GetStatus(status, text), 0);
    EXPECT_EQ(responder.Join(), "S102\r\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "Connected");
}

TEST(LFusionDriver, FurtherOperationsReturnOneWithoutAConnection) {
    CLightControl_LFusion_PDSeries d(1);
    EXPECT_EQ(d.SetLightFilter(3), 1);
    // The result is 1 and not the 3 just passed in, so it is not a filter position read back.
    EXPECT_EQ(d.GetLightFilter(), 1);
    EXPECT_EQ(d.SetLightResolution(12), 1);
}

TEST(KSVisionDriver, ConnectSendsCtonEveryTime) {
    VirtualComPort port;
    CLightControl_KSVision_PDSeries d(1);
    ASSERT_EQ(d.Connect(RecordFor(port)), 1);
    ExpectSent(port, "CTON\r\n");
    // Connecting again with the port already open must send the command anew rather than treat the
    // driver as ready.
    ASSERT_EQ(d.Connect(RecordFor(port)), 1);
    ExpectSent(port, "CTON\r\n");
    EXPECT_EQ(d.SetAllLightLevel(100), 1);
    ExpectSent(port, "CT64\r\n");
    d.Disconnect();
    // The same call returned 1 before Disconnect, so the 0 comes from the closed connection and
    // not from the level.
    EXPECT_EQ(d.SetAllLightLevel(100), 0);
    EXPECT_EQ(port.ReadMasterText(1, 50), "");
}

} // namespace
