// The ALT 2RSD and ALT 8RSDF drivers: their L-frames, and the drivers on a virtual COM port.

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/serial/CLightControl_ALT_2RSD.h"
#include "drivers/serial/CLightControl_ALT_8RSDF.h"
#include "drivers/serial/internal/AltFrames.h"
#include "support/DriverTestHelpers.h"
#include "support/LiveHandles.h"
#include "support/PlatformSkips.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using lightcontrol::AltLevelFrame;
using lightcontrol::AltSwitchFrame;

// The channel is written without padding and the level with zeros up to three digits, and no range
// is checked here: channel -1 with level 0 gives L-1000, and level 1000 simply makes the frame a
// byte longer. Keeping values in range is left to the drivers.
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

// INT_MIN takes eleven characters, so the longest frame is 1 + 11 + 11 + 2 = 25 bytes against the
// usual seven. A buffer sized for usual frames would cut it.
TEST(AltFrames, ExtremeValuesGiveTheWholeText) {
    EXPECT_EQ(AltLevelFrame(INT_MIN, INT_MIN), "L-2147483648-2147483648\r\n");
    EXPECT_EQ(AltLevelFrame(INT_MAX, INT_MAX), "L21474836472147483647\r\n");
}

// The switch frame has the text of the level frame but is cut at seven bytes. Channel 1 fills them
// exactly, while L12050 with CR LF would be eight bytes and loses its LF.
TEST(AltFrames, SwitchFrameIsTheFirstSevenBytes) {
    EXPECT_EQ(AltSwitchFrame(1, 128), "L1128\r\n");
    // A two-digit channel pushes CR LF past the seven bytes.
    EXPECT_EQ(AltSwitchFrame(12, 50), "L12050\r");
    // With three channel digits the full frame would be nine bytes, so both line-end bytes fall
    // away.
    EXPECT_EQ(AltSwitchFrame(123, 0), "L123000");
}

// The three conversions of a double level, and their refusal of what no int holds.
TEST(LevelFromDouble, ConvertsOrRefuses) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // The marker must differ from every number the table expects. INT_MIN, INT_MIN + 1, -1 and 0
    // are all proper results here, so none of them could stand for a refusal.
    constexpr int none = INT_MIN + 7; // stands for "refused" in the table
    struct Case {
        double level;
        int rounded;   // floor(x + 0.5)
        int halfAdded; // x + 0.5, truncated toward zero
        int truncated; // x truncated toward zero
    };
    // The negative rows tell the three forms apart: -0.6 + 0.5 is -0.1, which floor takes to -1
    // and truncation to 0. At the upper end 2147483647.5 is refused even by plain truncation,
    // whose result 2147483647 would fit, so a level has to lie within the int range before its
    // fraction is dropped.
    const Case cases[] = {
        {-1.0, -1, 0, -1},
        {-0.6, -1, 0, 0},
        {-0.5, 0, 0, 0},
        {-0.4, 0, 0, 0},
        {127.5, 128, 128, 127},
        {127.49, 127, 127, 127},
        {-1.6, -2, -1, -1},
        {12.9, 13, 13, 12},
        {-12.9, -13, -12, -12},
        {2147483647.0, INT_MAX, INT_MAX, INT_MAX},
        {2147483647.5, none, none, none},
        {2147483646.6, INT_MAX, INT_MAX, INT_MAX - 1},
        {-2147483648.0, INT_MIN, INT_MIN + 1, INT_MIN},
        {-2147483648.6, none, none, none},
        {-2147483649.0, none, none, none},
        {1e300, none, none, none},
        {-1e300, none, none, none},
        {nan, none, none, none},
        {inf, none, none, none},
        {-inf, none, none, none},
    };
    // Turns an empty optional into the table's marker, so one integer comparison covers both
    // results and refusals. The number has to stay equal to none above.
    auto shown = [](std::optional<int> v) { return v ? *v : INT_MIN + 7; };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(lightcontrol::RoundedLevel(c.level)), c.rounded) << c.level;
        EXPECT_EQ(shown(lightcontrol::HalfAddedLevel(c.level)), c.halfAdded) << c.level;
        EXPECT_EQ(shown(lightcontrol::TruncatedLevel(c.level)), c.truncated) << c.level;
    }
    // The unchecked form of the network drivers saturates.
    EXPECT_EQ(lightcontrol::LevelTruncated(1e300), INT_MAX);
    EXPECT_EQ(lightcontrol::LevelTruncated(-1e300), INT_MIN);
    // NaN lies beyond neither end, so its result is a convention, the same INT_MIN as for a huge
    // negative level. A bare cast of any of these three values to int would be undefined
    // behaviour.
    EXPECT_EQ(lightcontrol::LevelTruncated(nan), INT_MIN);
}

// ---- On the virtual COM port -------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 19.9 ms counts as 19 and cannot meet a lower bound of 20. The
// steady clock keeps the timing checks free of changes to the system time.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The frames that set every channel from 0 to count-1 to the given levels, in order.
std::string AllChannels(const std::vector<int>& levels) {
    // The position in the list is the channel number: {0, 40} gives L0000 and then L1040, each
    // with CR LF. Eight levels of up to three digits give 56 bytes.
    std::string bytes;
    for (size_t channel = 0; channel < levels.size(); ++channel)
        bytes += AltLevelFrame(static_cast<int>(channel), levels[channel]);
    return bytes;
}

using lctest::InfoFor;
using lctest::Step;
using AltPort = lctest::DriverPortTest;
using Alt2rsdPort = AltPort;

// The double level of both ALT models: the nearest integer with halves up, then the int form's
// range 0..255; a level that is not finite or that no int holds is refused.
TEST(AltDoubleLevels, RoundHalfUpThenTheIntRules) {
    struct Case {
        double level;
        int sent; // -1: refused
    };
    // The range is checked after rounding, so the limits lie at the halves: -0.5 becomes
    // floor(0.0) = 0 and is sent, -0.6 becomes -1 and is refused; 255.49 becomes 255 and is sent,
    // 255.5 becomes 256 and is refused.
    const Case cases[] = {{-1.0, -1},   {-0.6, -1},     {-0.5, 0},         {-0.4, 0},
                          {127.5, 128}, {127.49, 127},  {255.49, 255},     {255.5, -1},
                          {1e10, -1},   {HUGE_VAL, -1}, {std::nan(""), -1}};
    // Both drivers use this one port in turn, so the first has to be destroyed and its last bytes
    // read away before the second connects.
    VirtualComPort port;
    std::unique_ptr<CLightControl> drivers[] = {std::make_unique<CLightControl_ALT_2RSD>(1),
                                                std::make_unique<CLightControl_ALT_8RSDF>(2)};
    for (auto& driver : drivers) {
        ASSERT_EQ(driver->Connect(InfoFor(std::to_string(port.Number()))), 1);
        port.ReadMaster(1, 200);
        // The two models send different numbers of frames on connecting, so the bytes are read
        // away one at a time until 100 ms pass without any, instead of by a fixed count.
        while (!port.ReadMaster(1, 100).empty()) {
        }
        ASSERT_EQ(driver->SetLightLevel(9, 0), 1);
        lctest::ExpectSent(port, "L0009\r\n");
        // The first two cases are refused, so a known level of 9 is set beforehand to show that a
        // refusal keeps the stored level. After 255.5 the value read back is likewise still the
        // 255 of the case before it.
        int kept = 9;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.level);
            EXPECT_EQ(driver->SetLightLevel(c.level, 0), c.sent >= 0 ? 1 : 0);
            if (c.sent >= 0) {
                lctest::ExpectSent(port, AltLevelFrame(0, c.sent));
                kept = c.sent;
            } else {
                lctest::ExpectQuiet(port);
            }
            int level = -1;
            EXPECT_EQ(driver->GetLightLevel(level, 0), 1);
            EXPECT_EQ(level, kept);
        }
        // Destroying the driver sends its off frames before reset() returns. The loop below takes
        // them off the line, or they would be mixed with what the next driver sends.
        driver.reset();
        while (!port.ReadMaster(1, 100).empty()) {
        }
    }
}

TEST_F(Alt2rsdPort, ConnectSetsTheLineAndSwitchesBothChannelsOn) {
    CLightControl_ALT_2RSD driver(4);
    EXPECT_EQ(driver.GetBaudRate(), 19200);
    EXPECT_EQ(driver.GetConnected(), 0);

    const Clock::time_point start = Clock::now();
    ASSERT_EQ(driver.Connect(Info(57600)), 1);
    // Two channels at 10 ms or more each.
    EXPECT_GE(MsSince(start), 20);
    // Switching on sends the stored level, which is 0 in a new driver, so these on frames have the
    // same bytes as off frames.
    ExpectSent("L0000\r\nL1000\r\n", "first connect");
    EXPECT_EQ(port.BaudRate(), 19200u);
    const lcwin::PtyLineSettings line = port.Settings();
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_FALSE(line.xonOutput);
    EXPECT_FALSE(line.xonInput);
    // The reported rate is the record's, although the line runs at 19200.
    EXPECT_EQ(driver.GetBaudRate(), 57600);
    EXPECT_EQ(driver.GetPortIndex(), port.Number());
    EXPECT_EQ(driver.GetConnected(), 1);

    // Connect while connected closes the port, opens it again and switches on again.
    ASSERT_EQ(driver.SetLightLevel(30, 1), 1);
    ExpectSent("L1030\r\n");
    // Counted while the port is open, so an equal count after the second Connect shows that the
    // first handle was closed and not left behind.
    const size_t handles = lctest::LiveHandleCount();
    ASSERT_EQ(driver.Connect(Info()), 1);
    // The 30 set on channel 1 comes back on both channels because this driver stores a single
    // level. The on frames come first, so a reconnect closes the old port without sending off
    // frames.
    ExpectSent("L0030\r\nL1030\r\n", "second connect");
    EXPECT_EQ(lctest::LiveHandleCount(), handles);
}

TEST_F(Alt2rsdPort, LevelIsSharedRangeCheckedAndRounded) {
    CLightControl_ALT_2RSD driver(1);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ExpectSent("L0000\r\nL1000\r\n");

    // The steps depend on their order, as most of them use the level an earlier one left. "On 0"
    // expects the 200 set on channel 1, and the 7-byte switch frames for channel 12 carry the 5
    // set just before them, which is also the level checked after the run.
    const Step steps[] = {
        {"level 200 on 1", [&] { return driver.SetLightLevel(200, 1); }, 1, "L1200\r\n"},
        {"on 0 sends the shared level", [&] { return driver.SetLightOn(0); }, 1, "L0200\r\n"},
        {"level 256", [&] { return driver.SetLightLevel(256, 0); }, 0, ""},
        {"level -1", [&] { return driver.SetLightLevel(-1, 0); }, 0, ""},
        {"level 255", [&] { return driver.SetLightLevel(255, 0); }, 1, "L0255\r\n"},
        {"level 50", [&] { return driver.SetLightLevel(50, 0); }, 1, "L0050\r\n"},
        {"off 0", [&] { return driver.SetLightOff(0); }, 1, "L0000\r\n"},
        {"off keeps the level", [&] { return driver.SetLightOn(0); }, 1, "L0050\r\n"},
        {"double 127.5 rounds up", [&] { return driver.SetLightLevel(127.5, 1); }, 1, "L1128\r\n"},
        {"double 255.6 rounds out of range", [&] { return driver.SetLightLevel(255.6, 0); }, 0, ""},
        {"double -0.4 rounds to 0", [&] { return driver.SetLightLevel(-0.4, 0); }, 1, "L0000\r\n"},
        {"double -1.6 rounds to -1", [&] { return driver.SetLightLevel(-1.6, 0); }, 0, ""},
        {"two-digit channel, whole frame", [&] { return driver.SetLightLevel(5, 12); }, 1,
         "L12005\r\n"},
        {"two-digit channel on, 7 bytes", [&] { return driver.SetLightOn(12); }, 1, "L12005\r"},
        {"two-digit channel off, 7 bytes", [&] { return driver.SetLightOff(12); }, 1, "L12000\r"},
        {"status is stored only", [&] { return driver.SetLightStatus(7, 0); }, 1, ""},
        {"all levels", [&] { return driver.SetAllLightLevel(90); }, 1, ""},
        {"on without channel", [&] { return driver.SetLightOn(); }, 1, ""},
        {"off without channel", [&] { return driver.SetLightOff(); }, 1, ""},
        {"ConnectEx", [&] { return static_cast<int>(driver.ConnectEx(Info())); }, 1, ""},
    };
    RunSteps(steps);

    // One level and one status serve every channel number.
    for (int channel : {0, 1, 7, -3}) {
        // Channels 7 and -3 do not exist on a two-channel model, yet the getters answer 1 for
        // them, since the channel number is not checked. The level is still 5, so
        // SetAllLightLevel(90) answered 1 without storing anything.
        int level = -1;
        double dlevel = -1;
        int status = -1;
        EXPECT_EQ(driver.GetLightLevel(level, channel), 1);
        EXPECT_EQ(driver.GetLightLevel(dlevel, channel), 1);
        EXPECT_EQ(driver.GetLightStatus(status, channel), 1);
        EXPECT_EQ(level, 5) << channel;
        EXPECT_EQ(dlevel, 5.0) << channel;
        EXPECT_EQ(status, 7) << channel;
    }
    int status = 0;
    lcwin::CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 1);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(text, "Connected");

    // The all-channel switches take at least 10 ms per channel.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(driver.SetLightAllOff(), 1);
    EXPECT_GE(MsSince(start), 20);
    ExpectSent("L0000\r\nL1000\r\n", "all off");
    start = Clock::now();
    EXPECT_EQ(driver.SetLightAllOn(), 1);
    EXPECT_GE(MsSince(start), 20);
    // All off sends zeros but leaves the stored level alone, so all on brings back 5. Disconnect
    // behaves differently and does reset it.
    ExpectSent("L0005\r\nL1005\r\n", "all on");
}

TEST_F(Alt2rsdPort, DisconnectSwitchesOffSlowlyAndResetsTheLevel) {
    auto driver = std::make_unique<CLightControl_ALT_2RSD>(2);
    ASSERT_EQ(driver->Connect(Info()), 1);
    ExpectSent("L0000\r\nL1000\r\n");
    ASSERT_EQ(driver->SetLightLevel(80, 1), 1);
    ExpectSent("L1080\r\n");
    const size_t handlesOpen = lctest::LiveHandleCount();

    Clock::time_point start = Clock::now();
    driver->Disconnect();
    // The bound is twenty times the one for SetLightAllOff, though the same two frames go out.
    // Disconnect blocks its caller for all of that time.
    EXPECT_GE(MsSince(start), 400);
    ExpectSent("L0000\r\nL1000\r\n", "disconnect");
    EXPECT_EQ(driver->GetConnected(), 0);
    EXPECT_LT(lctest::LiveHandleCount(), handlesOpen);

    // Not connected: everything that needs the port answers 0 and sends nothing.
    int level = 33;
    double dlevel = 33;
    int status = 33;
    EXPECT_EQ(driver->SetLightLevel(10, 0), 0);
    EXPECT_EQ(driver->SetLightLevel(10.0, 0), 0);
    EXPECT_EQ(driver->SetLightOn(0), 0);
    EXPECT_EQ(driver->SetLightOff(0), 0);
    EXPECT_EQ(driver->SetLightAllOn(), 0);
    EXPECT_EQ(driver->SetLightAllOff(), 0);
    EXPECT_EQ(driver->SetLightStatus(1, 0), 0);
    EXPECT_EQ(driver->GetLightLevel(level, 0), 0);
    EXPECT_EQ(driver->GetLightLevel(dlevel, 0), 0);
    EXPECT_EQ(driver->GetLightStatus(status, 0), 0);
    EXPECT_EQ(level, 33);
    EXPECT_EQ(dlevel, 33.0);
    EXPECT_EQ(status, 33);
    lcwin::CString text;
    // Unlike the getters above, GetStatus fills both outputs even when it answers 0, so the 33 is
    // replaced.
    EXPECT_EQ(driver->GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Not_Connected");
    driver->Disconnect();
    driver->DisconnectEx();
    ExpectQuiet("while not connected");

    // The off frames of Disconnect set the stored level to 0.
    ASSERT_EQ(driver->Connect(Info()), 1);
    ExpectSent("L0000\r\nL1000\r\n", "reconnect");
    ASSERT_EQ(driver->SetLightLevel(70, 0), 1);
    ExpectSent("L0070\r\n");

    // Destroying a connected driver switches off as Disconnect does.
    start = Clock::now();
    driver.reset();
    EXPECT_GE(MsSince(start), 400);
    ExpectSent("L0000\r\nL1000\r\n", "destruction");
}

// Connect can refuse at two points with different effects. A port number below 1, which text that
// is no number also counts as, is turned down before the open port is touched; a missing device
// shows only once the old port has been closed.
TEST_F(Alt2rsdPort, ConnectRefusals) {
    CLightControl_ALT_2RSD driver(3);
    for (const char* text : {"0", "-3", "abc", ""}) {
        CLightControlInfo info = InfoFor(text);
        info.m_nControlType = 17;
        EXPECT_EQ(driver.Connect(info), 0) << text;
        EXPECT_EQ(driver.GetConnected(), 0) << text;
        // The record is copied before anything else.
        EXPECT_EQ(driver.GetControlType(), 17) << text;
    }
    EXPECT_EQ(driver.GetBaudRate(), 19200);
    // The index is 1 although the driver was made with 3 and asked for 0 and -3, so it follows
    // neither the constructor's argument nor a refused port number.
    EXPECT_EQ(driver.GetPortIndex(), 1);

    ASSERT_EQ(driver.Connect(Info()), 1);
    ExpectSent("L0000\r\nL1000\r\n");
    const size_t handlesOpen = lctest::LiveHandleCount();

    // A port number below 1 leaves the open port as it was.
    EXPECT_EQ(driver.Connect(InfoFor("0")), 0);
    EXPECT_EQ(driver.GetConnected(), 1);
    EXPECT_EQ(driver.SetLightLevel(9, 0), 1);
    ExpectSent("L0009\r\n");

    // A port that cannot be opened: the old one is closed and the driver is not connected.
    VirtualComPort other;
    // The fixture takes a free number for itself, and the one after it serves as a port with no
    // device behind it.
    const int missing = other.Number() + 1;
    EXPECT_EQ(driver.Connect(InfoFor(std::to_string(missing))), 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_LT(lctest::LiveHandleCount(), handlesOpen);
    EXPECT_EQ(driver.SetLightLevel(9, 0), 0);
    // This also covers the closing of the old port, which happens without the off frames that
    // Disconnect would send.
    ExpectQuiet("after a failed connect");
}

// The line goes away: the first write that finds it gone closes the port, and from then on the
// driver answers as one that is not connected, until Connect finds the device back.
TEST_F(Alt2rsdPort, AVanishedLineDisconnectsUntilTheDeviceIsBack) {
    if (const char* why = lctest::SkipWhereAHangUpIsNotReported())
        GTEST_SKIP() << why;
    CLightControl_ALT_2RSD driver(5);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ExpectSent("L0000\r\nL1000\r\n");
    ASSERT_EQ(driver.SetLightLevel(60, 0), 1);
    ExpectSent("L0060\r\n");

    port.HangUp();
    // A level is stored only if its frame goes out, so 90 must not replace the 60 already stored.
    // The reconnect at the end depends on this.
    EXPECT_EQ(driver.SetLightLevel(90, 0), 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.SetLightOn(0), 0);
    EXPECT_EQ(driver.SetLightOff(1), 0);
    EXPECT_EQ(driver.SetLightAllOn(), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    // While the device is missing Connect fails and nothing is left open.
    port.Pty().UnregisterComPort();
    EXPECT_EQ(driver.Connect(Info()), 0);
    EXPECT_EQ(driver.IsOpen(), false);

    // The device is back: Connect switches both channels on at the level kept from before.
    ASSERT_TRUE(port.Reopen());
    // The registration was taken away above, so it has to be made again before Connect can find
    // the device under this number.
    ASSERT_TRUE(port.Pty().RegisterAsComPort(port.Number()));
    ASSERT_EQ(driver.Connect(Info()), 1);
    // The frames carry 60: not 90, whose write failed, and not 0, because a lost line does not
    // reset the level as Disconnect does.
    ExpectSent("L0060\r\nL1060\r\n", "connect once the device is back");
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 60);
    driver.Disconnect();
    EXPECT_EQ(driver.GetConnected(), 0);
}

TEST(Alt2rsdPorts, PortTenAndAboveOpensTheLongName) {
    VirtualComPort port(12);
    CLightControl_ALT_2RSD driver(1);
    ASSERT_EQ(driver.Connect(InfoFor("12")), 1);
    EXPECT_EQ(port.ReadMasterText(14), "L0000\r\nL1000\r\n");
    EXPECT_EQ(driver.GetPortIndex(), 12);
    driver.Disconnect();
}

TEST_F(Alt2rsdPort, CopiesShareThePortAndItClosesOnce) {
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    // Taken before any driver exists, so the equal count after source.Disconnect() shows that
    // neither the copy nor the assigned driver holds a handle of its own.
    const size_t handlesBefore = lctest::LiveHandleCount();
    {
        CLightControl_ALT_2RSD source(1);
        ASSERT_EQ(source.Connect(Info()), 1);
        ExpectSent("L0000\r\nL1000\r\n");
        ASSERT_EQ(source.SetLightLevel(44, 1), 1);
        ExpectSent("L1044\r\n");

        CLightControl_ALT_2RSD copy(source);
        int level = 0;
        EXPECT_EQ(copy.GetLightLevel(level, 0), 1);
        EXPECT_EQ(level, 44);
        EXPECT_EQ(copy.SetLightLevel(45, 0), 1);
        ExpectSent("L0045\r\n", "the copy writes the same port");

        CLightControl_ALT_2RSD assigned(9);
        assigned = copy;
        EXPECT_EQ(assigned.GetPortIndex(), port.Number());

        source.Disconnect();
        ExpectSent("L0000\r\nL1000\r\n");
        EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
        // The port is gone for the copies too.
        EXPECT_EQ(copy.SetLightLevel(46, 0), 0);
        EXPECT_EQ(assigned.SetLightOn(0), 0);
        // The port is already closed through source, so this call and the three destructors that
        // follow must neither write nor close again. A second close of the same handle value could
        // hit an unrelated object that has since been given that value.
        copy.Disconnect();
    }
    ExpectQuiet("the copies' writes after the close");
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
}

using Alt8rsdfPort = AltPort;

TEST_F(Alt8rsdfPort, ConnectExOpensTheLineAndSwitchesAllEightOn) {
    CLightControl_ALT_8RSDF driver(1);
    EXPECT_EQ(driver.GetBaudRate(), 19200);
    const Clock::time_point start = Clock::now();
    // ConnectEx reports success as 0, while Connect reports it as 1, so their results must not be
    // tested in the same way. On the 2RSD, ConnectEx answers 1 and sends nothing.
    ASSERT_EQ(driver.ConnectEx(Info(38400)), 0);
    EXPECT_GE(MsSince(start), 80);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}), "connect");
    EXPECT_EQ(port.BaudRate(), 19200u);
    EXPECT_FALSE(port.Settings().rtsCts);
    EXPECT_EQ(driver.GetConnected(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 38400);
    EXPECT_EQ(driver.GetPortIndex(), port.Number());
    // The status follows the switching, not the brightness: it is 1 on all eight channels although
    // each was switched on at level 0.
    for (int channel = 0; channel < 8; ++channel) {
        int status = 0;
        EXPECT_EQ(driver.GetLightStatus(status, channel), 1);
        EXPECT_EQ(status, 1) << channel;
    }

    // A record that does not ask for the device changes nothing on a connected driver.
    CLightControlInfo virtualInfo = Info();
    virtualInfo.m_nUseDevice = 0;
    EXPECT_EQ(driver.ConnectEx(virtualInfo), 10);
    EXPECT_EQ(driver.GetConnected(), 1);
    ExpectQuiet("virtual mode");

    // Destruction switches every channel off.
    ASSERT_EQ(driver.SetLightLevel(20, 6), 1);
    ExpectSent("L6020\r\n");
}

TEST_F(Alt8rsdfPort, LevelsArePerChannelAndSurviveDisconnect) {
    auto driver = std::make_unique<CLightControl_ALT_8RSDF>(2);
    ASSERT_EQ(driver->Connect(Info()), 1);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_EQ(driver->SetLightLevel(100, 2), 1);
    ASSERT_EQ(driver->SetLightLevel(200, 3), 1);
    ExpectSent("L2100\r\nL3200\r\n");
    EXPECT_EQ(driver->SetLightAllOff(), 1);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}), "all off");
    EXPECT_EQ(driver->SetLightAllOn(), 1);
    // Each channel gets its own level back, so the zeros sent by all off were not stored as
    // levels.
    ExpectSent(AllChannels({0, 0, 100, 200, 0, 0, 0, 0}), "all on");

    Clock::time_point start = Clock::now();
    driver->DisconnectEx();
    EXPECT_GE(MsSince(start), 80);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}), "disconnect");
    EXPECT_EQ(driver->GetConnected(), 0);
    int level = 0;
    // The levels are still in the driver at this point, as the reconnect below shows, but the
    // getters do not give them out without a connection.
    EXPECT_EQ(driver->GetLightLevel(level, 2), 0);
    EXPECT_EQ(driver->SetLightOn(2), 0);
    driver->Disconnect();
    ExpectQuiet("while not connected");

    ASSERT_EQ(driver->Connect(Info()), 1);
    // This model keeps its levels through a disconnect, where the 2RSD starts again from 0.
    ExpectSent(AllChannels({0, 0, 100, 200, 0, 0, 0, 0}), "reconnect");

    start = Clock::now();
    driver.reset();
    EXPECT_GE(MsSince(start), 80);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}), "destruction");
}

TEST_F(Alt8rsdfPort, RangesChannelsStatusAndDoubleLevels) {
    CLightControl_ALT_8RSDF driver(3);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}));

    // Levels are kept per channel here, so channel numbers are checked, unlike on the 2RSD. The
    // steps try 8 and -1, the first numbers outside 0 to 7 on each side, and INT_MIN. Refused
    // steps must send nothing.
    const Step steps[] = {
        {"level 256", [&] { return driver.SetLightLevel(256, 0); }, 0, ""},
        {"level -5", [&] { return driver.SetLightLevel(-5, 0); }, 0, ""},
        {"level 255 on 7", [&] { return driver.SetLightLevel(255, 7); }, 1, "L7255\r\n"},
        {"level 9 on 3", [&] { return driver.SetLightLevel(9, 3); }, 1, "L3009\r\n"},
        {"double 99.5 rounds up", [&] { return driver.SetLightLevel(99.5, 1); }, 1, "L1100\r\n"},
        {"double 255.5 is out of range", [&] { return driver.SetLightLevel(255.5, 1); }, 0, ""},
        {"status 7 on 4", [&] { return driver.SetLightStatus(7, 4); }, 1, ""},
        {"channel 8 level", [&] { return driver.SetLightLevel(10, 8); }, 0, ""},
        {"channel -1 level", [&] { return driver.SetLightLevel(10, -1); }, 0, ""},
        {"channel 8 double level", [&] { return driver.SetLightLevel(10.0, 8); }, 0, ""},
        {"channel 8 on", [&] { return driver.SetLightOn(8); }, 0, ""},
        {"channel -1 off", [&] { return driver.SetLightOff(-1); }, 0, ""},
        {"channel 8 status", [&] { return driver.SetLightStatus(1, 8); }, 0, ""},
        {"channel INT_MIN on", [&] { return driver.SetLightOn(INT_MIN); }, 0, ""},
        {"all levels", [&] { return driver.SetAllLightLevel(90); }, 1, ""},
        {"on without channel", [&] { return driver.SetLightOn(); }, 1, ""},
        {"off without channel", [&] { return driver.SetLightOff(); }, 1, ""},
    };
    RunSteps(steps);

    int level = -1;
    double dlevel = -1;
    EXPECT_EQ(driver.GetLightLevel(level, 1), 1);
    // This is the 99.5 rounded up. Neither the refused 255.5 nor SetAllLightLevel(90), which
    // answers 1, has changed it.
    EXPECT_EQ(level, 100);
    EXPECT_EQ(driver.GetLightLevel(dlevel, 1), 1);
    EXPECT_EQ(dlevel, 100.0);
    EXPECT_EQ(driver.GetLightLevel(dlevel, 7), 1);
    EXPECT_EQ(dlevel, 255.0);
    for (int channel : {8, -1, INT_MAX}) {
        level = -1;
        dlevel = -1;
        int status = -1;
        EXPECT_EQ(driver.GetLightLevel(level, channel), 0) << channel;
        EXPECT_EQ(driver.GetLightLevel(dlevel, channel), 0) << channel;
        EXPECT_EQ(driver.GetLightStatus(status, channel), 0) << channel;
        EXPECT_EQ(level, -1);
        EXPECT_EQ(dlevel, -1.0);
        EXPECT_EQ(status, -1);
    }

    // A stored status lasts until a switch of that channel succeeds.
    int status = 0;
    // The 7 has outlived the on and off calls without a channel in the steps above, so those calls
    // do not switch channel 4.
    EXPECT_EQ(driver.GetLightStatus(status, 4), 1);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(driver.SetLightOff(4), 1);
    ExpectSent("L4000\r\n");
    EXPECT_EQ(driver.GetLightStatus(status, 4), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(driver.SetLightOn(3), 1);
    ExpectSent("L3009\r\n", "on sends the channel's level");
    driver.Disconnect();
    port.DrainMaster();
}

// The port number is judged first: "0" gives 2 even where the record does not ask for the device.
// With a valid number and useDevice 0, the index decides, with 100 for index 1 and 10 for index 0.
TEST(Alt8rsdf, ConnectExCodesWithoutAPort) {
    struct Case {
        const char* port;
        int useDevice;
        int index;
        long code;
    };
    VirtualComPort unused;
    // The table below keeps only a pointer to this text, so the string has to live as long as the
    // cases do.
    const std::string missing = std::to_string(unused.Number() + 1);
    const Case cases[] = {
        {"1", 0, 1, 100},
        {"1", 0, 0, 10},
        {"1", 2, 5, 10},
        // A port number below 1 reports a missing port, never success.
        {"0", 1, 0, 2},
        {"0", 0, 1, 2},
        {"x", 1, 0, 2},
        // The open's own code for a device that is not there.
        {missing.c_str(), 1, 0, 2},
    };
    for (const Case& c : cases) {
        // Each case gets a new driver, so no stored record or connection carries over from the one
        // before.
        CLightControl_ALT_8RSDF driver(1);
        CLightControlInfo info = InfoFor(c.port);
        info.m_nUseDevice = c.useDevice;
        info.m_nIndex = c.index;
        info.m_nControlType = 8;
        EXPECT_EQ(driver.ConnectEx(info), c.code) << c.port << " " << c.useDevice;
        EXPECT_EQ(driver.GetConnected(), 0) << c.port << " " << c.useDevice;
        EXPECT_EQ(driver.GetControlType(), 8);
        EXPECT_EQ(driver.GetBaudRate(), 19200);
        EXPECT_EQ(driver.SetLightLevel(1, 0), 0);
    }
    EXPECT_TRUE(unused.ReadMaster(1, 20).empty());
}

TEST_F(Alt8rsdfPort, FailedWritesChangeNoStoredValue) {
    if (const char* why = lctest::SkipWhereAHangUpIsNotReported())
        GTEST_SKIP() << why;
    CLightControl_ALT_8RSDF driver(4);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ExpectSent(AllChannels({0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(driver.SetLightLevel(40, 1), 1);
    ExpectSent("L1040\r\n");

    port.HangUp();
    EXPECT_EQ(driver.SetLightLevel(90, 1), 0);
    // The line is gone: the port is closed and the driver answers as not connected.
    EXPECT_EQ(driver.GetConnected(), 0);
    // The failed write has already closed the port, so the off calls are turned down as on any
    // driver that is not connected.
    EXPECT_EQ(driver.SetLightOff(1), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    int level = 0;
    int status = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 1), 0);
    driver.Disconnect();

    // Back again: the channels come on at the levels kept, and the statuses are as before.
    ASSERT_TRUE(port.Reopen());
    ASSERT_TRUE(port.Pty().RegisterAsComPort(port.Number()));
    ASSERT_EQ(driver.Connect(Info()), 1);
    // Channel 1 returns at 40, the last level that reached the line, and not at the 90 whose write
    // failed.
    ExpectSent(AllChannels({0, 40, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(driver.GetLightLevel(level, 1), 1);
    EXPECT_EQ(level, 40);
    EXPECT_EQ(driver.GetLightStatus(status, 1), 1);
    EXPECT_EQ(status, 1);
}

} // namespace
