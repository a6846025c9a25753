// The Byon ERI2 and PSD1010 drivers: their commands, and the drivers on a virtual COM port.

#include "drivers/serial/CLightControl_Byon_ERI2.h"
#include "drivers/serial/CLightControl_PSD1010.h"
#include "drivers/serial/internal/ByonEri2Frames.h"
#include "drivers/serial/internal/Psd1010Frames.h"
#include "support/DriverTestHelpers.h"
#include "support/LiveHandles.h"
#include "support/PlatformSkips.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both frames are plain text ended by a carriage return. The switch frame prints its two numbers
// unpadded, while the brightness frame right-aligns the level with spaces in a field at least
// three wide.
TEST(ByonEri2Frames, SwitchAndBrightnessCommands) {
    EXPECT_EQ(lightcontrol::ByonSwitchFrame(1, 1), "seton 1 1\r");
    EXPECT_EQ(lightcontrol::ByonBrightnessFrame(1, 50), "setbrightness 1  50\r");
    // Thirteen letters, a space, a one-digit channel, a space, a three-wide level and the carriage
    // return: 13 + 1 + 1 + 1 + 3 + 1 = 20.
    EXPECT_EQ(lightcontrol::ByonBrightnessFrame(1, 50).size(), 20u);
    EXPECT_EQ(lightcontrol::ByonBrightnessFrame(0, 7), "setbrightness 0   7\r");
    // Three is a minimum width, so a fourth digit is kept and the frame grows by one byte.
    EXPECT_EQ(lightcontrol::ByonBrightnessFrame(0, 1000), "setbrightness 0 1000\r");
    // The minus sign counts towards the width: -5 takes two places and gets one space in front.
    // Negative channels pass through unchecked.
    EXPECT_EQ(lightcontrol::ByonBrightnessFrame(-3, -5), "setbrightness -3  -5\r");
    EXPECT_EQ(lightcontrol::ByonSwitchFrame(INT_MIN, INT_MAX), "seton -2147483648 2147483647\r");
}

// The PSD1010 level is the letter w, the number zero-padded to at least three places, and a
// carriage return. The sign uses one of those places, so 5 becomes 005 but -5 becomes -05. Wider
// numbers must not be cut, because a shortened number would be a valid command for another level.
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
    // The level is streamed into the failure message, since one assertion serves the whole table.
    for (const Case& c : cases)
        EXPECT_EQ(lightcontrol::Psd1010LevelFrame(c.level), c.bytes) << c.level;
}

// ---- On the virtual COM port -------------------------------------------------------------

using lctest::InfoFor;
using lctest::Step;
using SerialPortTest = lctest::DriverPortTest;
using ByonEri2Port = SerialPortTest;

// Opening must not change the light, so a Connect that succeeds has to leave the wire silent.
// Level and status are answered from what the driver holds, not by asking the controller.
TEST_F(ByonEri2Port, ConnectConfiguresTheLineAndSendsNothing) {
    CLightControl_Byon_ERI2 driver(6);
    int status = -1;
    // The return value says the query was answered; the state arrives in the reference argument,
    // where 1 means closed and 0 means open.
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 1) << "closed";

    // The record asks for 115200, yet the line is expected to run at 38400: this driver uses its
    // own rate whatever the record says.
    CLightControlInfo info = Info(115200);
    info.m_nInitialValue = 77;
    ASSERT_EQ(driver.Connect(info), 1);
    ExpectQuiet("connect");
    EXPECT_EQ(port.BaudRate(), 38400u);
    const lcwin::PtyLineSettings line = port.Settings();
    EXPECT_FALSE(line.parityCheck);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_FALSE(line.xonOutput);
    EXPECT_FALSE(line.xonInput);

    // The stored level comes from the record, although nothing was sent.
    int level = -1;
    double dlevel = -1;
    // The channel passed to the query does not select anything: 3 was never set up, but the
    // initial value 77 comes back.
    EXPECT_EQ(driver.GetLightLevel(level, 3), 1);
    EXPECT_EQ(driver.GetLightLevel(dlevel, 3), 1);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(dlevel, 77.0);
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 0) << "open";

    // The interface's connection fields are never touched by this driver.
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.GetPortIndex(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 9600);
    lcwin::CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Not_Connected");
}

// Each level change sends two commands, switching the channel on before setting its brightness.
// Later steps show calls that return 1 without sending anything, so a return of 1 alone does not
// prove that a command went out.
TEST_F(ByonEri2Port, CommandsOnTheWire) {
    CLightControl_Byon_ERI2 driver(1);
    ASSERT_EQ(driver.Connect(Info()), 1);

    // Each step holds a label, a call, its expected return and the exact bytes expected. The order
    // matters: the 50.9 step is the last one to store a level, and the checks after the table rely
    // on that.
    const Step steps[] = {
        {"level 50 on 1", [&] { return driver.SetLightLevel(50, 1); }, 1,
         "seton 1 1\rsetbrightness 1  50\r"},
        {"level 7 on 0, space padded", [&] { return driver.SetLightLevel(7, 0); }, 1,
         "seton 0 1\rsetbrightness 0   7\r"},
        {"level 1000 on 2", [&] { return driver.SetLightLevel(1000, 2); }, 1,
         "seton 2 1\rsetbrightness 2 1000\r"},
        {"negative values as given", [&] { return driver.SetLightLevel(-5, -1); }, 1,
         "seton -1 1\rsetbrightness -1  -5\r"},
        {"double 50.9 on 3 goes to channel 0", [&] { return driver.SetLightLevel(50.9, 3); }, 1,
         "seton 0 1\rsetbrightness 0  50\r"},
        {"switch command", [&] { return driver.OnOffLightControler(2, 0); }, 1, "seton 2 0\r"},
        {"on", [&] { return driver.SetLightOn(0); }, 1, ""},
        {"off", [&] { return driver.SetLightOff(0); }, 1, ""},
        {"status", [&] { return driver.SetLightStatus(1, 0); }, 1, ""},
        {"all levels", [&] { return driver.SetAllLightLevel(10); }, 1, ""},
        {"on without channel", [&] { return driver.SetLightOn(); }, 1, ""},
        {"off without channel", [&] { return driver.SetLightOff(); }, 1, ""},
        {"all on needs the connected flag", [&] { return driver.SetLightAllOn(); }, 0, ""},
        {"all off needs the connected flag", [&] { return driver.SetLightAllOff(); }, 0, ""},
        {"ConnectEx", [&] { return static_cast<int>(driver.ConnectEx(Info())); }, 1, ""},
    };
    RunSteps(steps);
    driver.DisconnectEx();
    ExpectQuiet("DisconnectEx");

    int level = 0;
    double dlevel = 0;
    // Channel 5 was never addressed, yet 50 comes back: one level is kept for the whole driver. It
    // is 50.9 cut to 50, and the later all-levels call with 10 has not replaced it.
    EXPECT_EQ(driver.GetLightLevel(level, 5), 1);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(driver.GetLightLevel(dlevel, 5), 1);
    EXPECT_EQ(dlevel, 50.0);
}

// Handle counts show what return values cannot: whether a reconnect, a disconnect or a failed open
// leaves a handle behind. The baseline is taken before the driver exists.
TEST_F(ByonEri2Port, ClosedPortSendsNothingAndConnectReopens) {
    const size_t handlesBefore = lctest::LiveHandleCount();
    CLightControl_Byon_ERI2 driver(2);
    EXPECT_EQ(driver.SetLightLevel(40, 0), 0);
    EXPECT_EQ(driver.OnOffLightControler(0, 1), 0);
    driver.Disconnect();
    ExpectQuiet("never opened");
    int level = -1;
    // The refused level 40 was not stored, so the query still answers with the starting value 0.
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 0);

    ASSERT_EQ(driver.Connect(Info()), 1);
    const size_t handlesOpen = lctest::LiveHandleCount();
    // The port is opened without sharing; a second Connect closes the first handle and succeeds.
    ASSERT_EQ(driver.Connect(Info()), 1);
    // An equal count means the first handle was closed; a leaked one would make it one higher.
    EXPECT_EQ(lctest::LiveHandleCount(), handlesOpen);
    EXPECT_EQ(driver.SetLightLevel(20, 1), 1);
    ExpectSent("seton 1 1\rsetbrightness 1  20\r");

    driver.Disconnect();
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
    int status = -1;
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(driver.SetLightLevel(30, 1), 0);
    ExpectQuiet("after disconnect");
    // The queries still answer from the stored level.
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 20);

    // A Connect that fails leaves no handle behind, also when a port was open.
    ASSERT_EQ(driver.Connect(Info()), 1);
    // The number after this second port's is used as one that cannot be opened. The driver's open
    // port is closed by the attempt, so the count falls back to the baseline instead of staying at
    // the connected level.
    VirtualComPort other;
    EXPECT_EQ(driver.Connect(InfoFor(std::to_string(other.Number() + 1))), 0);
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 1);
    for (const char* text : {"0", "-1", "abc"})
        EXPECT_EQ(driver.Connect(InfoFor(text)), 0) << text;
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
}

// A write that finds the line gone closes the port: the level is not stored, the status
// reports the port closed, and Connect opens the device again once it is back.
TEST_F(ByonEri2Port, AVanishedLineClosesThePortAndStoresNothing) {
    // The helper returns a reason to skip, or null where the platform reports a hang-up.
    // GTEST_SKIP leaves the test body at once.
    if (const char* why = lctest::SkipWhereAHangUpIsNotReported())
        GTEST_SKIP() << why;
    CLightControl_Byon_ERI2 driver(3);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ASSERT_EQ(driver.SetLightLevel(10, 0), 1);
    ExpectSent("seton 0 1\rsetbrightness 0  10\r");

    port.HangUp();
    EXPECT_EQ(driver.OnOffLightControler(0, 1), 0);
    // The stored level must change after a successful write, not before it: otherwise the query
    // below would give 60 rather than 10.
    EXPECT_EQ(driver.SetLightLevel(60, 0), 0);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 10);
    int status = -1;
    driver.GetLightStatus(status, 0);
    EXPECT_EQ(status, 1) << "the port still counts as open";

    // The reopened line is registered under the old number before Connect, because the driver
    // looks the port up by that number.
    ASSERT_TRUE(port.Reopen());
    ASSERT_TRUE(port.Pty().RegisterAsComPort(port.Number()));
    ASSERT_EQ(driver.Connect(Info()), 1);
    ASSERT_EQ(driver.SetLightLevel(60, 0), 1);
    ExpectSent("seton 0 1\rsetbrightness 0  60\r");
}

// A two-digit port number needs its own port in place of the fixture's. Success here shows that
// Connect can open port 12.
TEST(ByonEri2Ports, PortTenAndAboveKeepsTheShortName) {
    VirtualComPort port(12);
    CLightControl_Byon_ERI2 driver(1);
    ASSERT_EQ(driver.Connect(InfoFor("12")), 1);
    ASSERT_EQ(driver.SetLightLevel(1, 1), 1);
    // Thirty bytes cover both commands: 10 for the switch and 20 for the brightness.
    EXPECT_EQ(port.ReadMasterText(30), "seton 1 1\rsetbrightness 1   1\r");
}

// Copying duplicates the handle value, not the handle. Closing through one object therefore closes
// it for the others, whose writes must then fail. The inner scope makes the three destructors run
// before the last count.
TEST_F(ByonEri2Port, CopiesShareTheHandleAndItClosesOnce) {
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    const size_t handlesBefore = lctest::LiveHandleCount();
    {
        CLightControl_Byon_ERI2 source(1);
        ASSERT_EQ(source.Connect(Info()), 1);
        CLightControl_Byon_ERI2 copy(source);
        CLightControl_Byon_ERI2 assigned(2);
        assigned = source;
        EXPECT_EQ(copy.SetLightLevel(5, 0), 1);
        ExpectSent("seton 0 1\rsetbrightness 0   5\r", "the copy writes the same port");

        source.Disconnect();
        // The count is at the baseline while both copies are still alive, so neither holds a
        // handle of its own.
        EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
        EXPECT_EQ(copy.SetLightLevel(6, 0), 0);
        EXPECT_EQ(assigned.OnOffLightControler(0, 1), 0);
        ExpectQuiet("after the close");
    }
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
}

using Psd1010Port = SerialPortTest;

// Unlike the Byon driver, this one sets the connected flag on Connect and reports the record's
// baud rate and port number. It is held by pointer so that it can be destroyed while the port is
// still there to be watched.
TEST_F(Psd1010Port, ConnectSendsNothingAndLevelsGoOutWhole) {
    auto driver = std::make_unique<CLightControl_PSD1010>(1);
    EXPECT_EQ(driver->GetBaudRate(), 9600);
    ASSERT_EQ(driver->Connect(Info(19200)), 1);
    ExpectQuiet("connect");
    EXPECT_EQ(driver->GetConnected(), 1);
    EXPECT_EQ(driver->GetBaudRate(), 19200);
    EXPECT_EQ(driver->GetPortIndex(), port.Number());

    // The 12.9 step comes last on purpose: it proves that the port still writes after ConnectEx,
    // and it leaves 12 as the level read back below.
    const Step steps[] = {
        {"level 7, channel not sent", [&] { return driver->SetLightLevel(7, 3); }, 1, "w007\r"},
        {"level 128", [&] { return driver->SetLightLevel(128, 0); }, 1, "w128\r"},
        {"level -5", [&] { return driver->SetLightLevel(-5, 0); }, 1, "w-05\r"},
        {"level 1000", [&] { return driver->SetLightLevel(1000, 0); }, 1, "w1000\r"},
        {"eight digits", [&] { return driver->SetLightLevel(12345678, 0); }, 1, "w12345678\r"},
        {"INT_MIN", [&] { return driver->SetLightLevel(INT_MIN, 0); }, 1, "w-2147483648\r"},
        {"on", [&] { return driver->SetLightOn(0); }, 1, ""},
        {"off", [&] { return driver->SetLightOff(0); }, 1, ""},
        {"all on", [&] { return driver->SetLightAllOn(); }, 1, ""},
        {"all off", [&] { return driver->SetLightAllOff(); }, 1, ""},
        {"on without channel", [&] { return driver->SetLightOn(); }, 1, ""},
        {"off without channel", [&] { return driver->SetLightOff(); }, 1, ""},
        {"all levels", [&] { return driver->SetAllLightLevel(5); }, 1, ""},
        {"status", [&] { return driver->SetLightStatus(5, 0); }, 1, ""},
        {"ConnectEx", [&] { return static_cast<int>(driver->ConnectEx(Info())); }, 1, ""},
        {"double 12.9 truncates", [&] { return driver->SetLightLevel(12.9, 0); }, 1, "w012\r"},
    };
    RunSteps(steps);
    int level = 0;
    double dlevel = 0;
    int status = 0;
    EXPECT_EQ(driver->GetLightLevel(level, 0), 1);
    EXPECT_EQ(driver->GetLightLevel(dlevel, 4), 1);
    // Status here is a stored number, not an open or closed flag: the 5 set through channel 0 is
    // returned for channel 2.
    EXPECT_EQ(driver->GetLightStatus(status, 2), 1);
    EXPECT_EQ(level, 12);
    EXPECT_EQ(dlevel, 12.0);
    EXPECT_EQ(status, 5);

    // Destruction closes without sending.
    driver.reset();
    ExpectQuiet("destruction");
}

// Two kinds of refusal differ. A port number below 1 is turned down before the open port is
// touched, while a number that cannot be opened fails in the attempt itself.
TEST_F(Psd1010Port, ReconnectDisconnectAndRefusals) {
    const size_t handlesBefore = lctest::LiveHandleCount();
    CLightControl_PSD1010 driver(2);
    for (const char* text : {"0", "-2", "abc"}) {
        CLightControlInfo info = InfoFor(text);
        // The control type is taken from the record even when the port number is refused, so a
        // Connect that returns 0 can still change the driver's settings.
        info.m_nControlType = 4;
        EXPECT_EQ(driver.Connect(info), 0) << text;
        EXPECT_EQ(driver.GetControlType(), 4) << text;
    }
    ASSERT_EQ(driver.Connect(Info()), 1);
    const size_t handlesOpen = lctest::LiveHandleCount();
    // Connect on a connected driver closes the port and opens it again.
    ASSERT_EQ(driver.Connect(Info()), 1);
    EXPECT_EQ(driver.GetConnected(), 1);
    EXPECT_EQ(lctest::LiveHandleCount(), handlesOpen);
    ASSERT_EQ(driver.SetLightLevel(128, 0), 1);
    ExpectSent("w128\r");
    // A port number below 1 leaves the open port alone.
    EXPECT_EQ(driver.Connect(InfoFor("0")), 0);
    EXPECT_EQ(driver.GetConnected(), 1);

    driver.Disconnect();
    ExpectQuiet("disconnect");
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
    // The values start at -1 so that a write to them would show. While disconnected, these queries
    // return 0 and leave their arguments alone, whereas the Byon driver keeps answering from its
    // stored level.
    int level = -1;
    double dlevel = -1;
    int status = -1;
    EXPECT_EQ(driver.SetLightLevel(1, 0), 0);
    EXPECT_EQ(driver.SetLightLevel(1.0, 0), 0);
    EXPECT_EQ(driver.SetLightOn(0), 0);
    EXPECT_EQ(driver.SetLightOff(0), 0);
    EXPECT_EQ(driver.SetLightAllOn(), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    EXPECT_EQ(driver.SetLightOn(), 0);
    EXPECT_EQ(driver.SetLightOff(), 0);
    EXPECT_EQ(driver.SetLightStatus(1, 0), 0);
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    EXPECT_EQ(driver.GetLightLevel(dlevel, 0), 0);
    EXPECT_EQ(driver.GetLightStatus(status, 0), 0);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(dlevel, -1.0);
    EXPECT_EQ(status, -1);
    // Disconnecting again must be harmless and silent.
    driver.Disconnect();
    driver.DisconnectEx();
    ExpectQuiet("while not connected");

    // A port that cannot be opened.
    VirtualComPort other;
    EXPECT_EQ(driver.Connect(InfoFor(std::to_string(other.Number() + 1))), 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
}

// A failed write ends the connection, and the query then refuses to answer. The kept level can
// therefore be checked only after a reconnect: 128 must survive both the failed 64 and the new
// Connect.
TEST_F(Psd1010Port, FailedWriteKeepsThePreviousLevelAndDisconnects) {
    if (const char* why = lctest::SkipWhereAHangUpIsNotReported())
        GTEST_SKIP() << why;
    CLightControl_PSD1010 driver(3);
    ASSERT_EQ(driver.Connect(Info()), 1);
    ASSERT_EQ(driver.SetLightLevel(128, 0), 1);
    ExpectSent("w128\r");
    port.HangUp();
    EXPECT_EQ(driver.SetLightLevel(64, 0), 0);
    // The line is gone: the driver closed its port and is no longer connected.
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_FALSE(driver.IsOpen());
    // The double overload meets a port that is already closed and is refused as well.
    EXPECT_EQ(driver.SetLightLevel(64.0, 0), 0);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    ASSERT_TRUE(port.Reopen());
    ASSERT_TRUE(port.Pty().RegisterAsComPort(port.Number()));
    ASSERT_EQ(driver.Connect(Info()), 1);
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 128);
}

TEST(Psd1010Ports, PortTenAndAboveKeepsTheShortName) {
    VirtualComPort port(12);
    CLightControl_PSD1010 driver(1);
    ASSERT_EQ(driver.Connect(InfoFor("12")), 1);
    EXPECT_EQ(driver.GetPortIndex(), 12);
    ASSERT_EQ(driver.SetLightLevel(5, 0), 1);
    // Five bytes are the whole command: the letter, three digits and the carriage return.
    EXPECT_EQ(port.ReadMasterText(5), "w005\r");
}

TEST_F(Psd1010Port, CopiesShareThePortAndItClosesOnce) {
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    const size_t handlesBefore = lctest::LiveHandleCount();
    {
        CLightControl_PSD1010 source(1);
        ASSERT_EQ(source.Connect(Info()), 1);
        CLightControl_PSD1010 copy(source);
        CLightControl_PSD1010 assigned(2);
        // Assigning from the copy rather than the source checks that sharing passes through a
        // chain of copies.
        assigned = copy;
        EXPECT_EQ(assigned.SetLightLevel(9, 0), 1);
        ExpectSent("w009\r", "the copy writes the same port");
        source.Disconnect();
        EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
        // Both remaining objects must notice that the shared port was closed through the source,
        // and send nothing.
        EXPECT_EQ(copy.SetLightLevel(10, 0), 0);
        EXPECT_EQ(assigned.SetLightLevel(10, 0), 0);
        ExpectQuiet("after the close");
    }
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);
}

} // namespace
