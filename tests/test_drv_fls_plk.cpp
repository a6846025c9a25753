// The ShinHan FLS2CHR and PlusTek PLK2CHR drivers: their frames, and their commands on a virtual
// COM port.

#include "drivers/serial/CLightControl_PlusTek_PLK2CHR.h"
#include "drivers/serial/CLightControl_ShinHan_FLS2CHR.h"
#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"
#include "drivers/serial/internal/ShinHanFls2chrFrames.h"
#include "support/DriverTestHelpers.h"
#include "support/LiveHandles.h"
#include "support/PlatformSkips.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

using namespace lightcontrol;

namespace {

// Checks two serial light controller drivers at two levels: first the functions that build their
// command text, then the drivers themselves, talking to a virtual COM port whose far end the tests
// read. Two small model structs hold what differs between the drivers, and a typed fixture runs
// one shared set of tests for both. Two plain tests at the end cover how each driver treats the
// light status. The fixture's connect helper also takes the connect command off the line, so later
// byte checks start from an empty one.
TEST(Fls2chrFrames, LevelHasAtLeastThreeDigitsAndNoChannel) {
    struct Case {
        int level;
        const char* bytes;
    };
    // The number is padded with zeros to three characters, and a minus sign counts as one of them:
    // 5 becomes 005, but -1 becomes -01. Longer numbers are neither cut nor limited, so 1000 and
    // both ends of the int range go out in full.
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
        EXPECT_EQ(Fls2chrLevelFrame(c.level), c.bytes) << c.level;
    EXPECT_EQ(Fls2chrConnectFrame(), std::string("\x43\x0D"));
}

TEST(Plk2chrFrames, ChannelAndLevelInPlainDecimal) {
    // The builder takes the level first and the channel second, while the text carries them the
    // other way round: (5, 1) gives "1 5". There is no padding here, unlike the other model's
    // frame.
    EXPECT_EQ(Plk2chrLevelFrame(128, 0), "setbrightness 0 128\r");
    EXPECT_EQ(Plk2chrLevelFrame(5, 1), "setbrightness 1 5\r");
    EXPECT_EQ(Plk2chrLevelFrame(300, 7), "setbrightness 7 300\r");
    EXPECT_EQ(Plk2chrLevelFrame(-1, 0), "setbrightness 0 -1\r");
    EXPECT_EQ(Plk2chrLevelFrame(INT_MIN, INT_MIN), "setbrightness -2147483648 -2147483648\r");
    EXPECT_EQ(Plk2chrConnectFrame(), "setonex ffffffff\r");
    // The length counts the closing CR: 8 characters up to and including the space, 8 for the
    // argument and 1 for the CR.
    EXPECT_EQ(Plk2chrConnectFrame().size(), 17u);
}

// The drivers on a virtual COM port.

CLightControlInfo RecordFor(const VirtualComPort& port, int baudRate = 19200) {
    // The record's default rate of 19200 matches neither model's line rate, so a test can tell the
    // rate a driver reports from the rate it really sets on the port.
    CLightControlInfo info = lctest::SerialRecord(port.Number(), baudRate);
    info.m_nControlType = 4;
    return info;
}

// Exactly these bytes arrive, and nothing after them for a short while.
using lctest::ExpectSent;

// What the two models share: one level for the controller, a connect command, operations that
// only report the connection.
struct Fls2chr {
    using Driver = CLightControl_ShinHan_FLS2CHR;
    // The level the driver reports once connected, before any level has been set.
    static constexpr int kStartLevel = 1;
    // The rate found on the port after connecting, whatever rate the record asked for.
    static constexpr unsigned kLineRate = 9600;
    static std::string ConnectBytes() { return "\x43\x0D"; }
    // The channel is accepted so that both models can be called alike, but it is dropped, because
    // this model's frame has no place for it.
    static std::string LevelBytes(int level, int) { return Fls2chrLevelFrame(level); }
};

struct Plk2chr {
    using Driver = CLightControl_PlusTek_PLK2CHR;
    static constexpr int kStartLevel = 0;
    static constexpr unsigned kLineRate = 38400;
    static std::string ConnectBytes() { return "setonex ffffffff\r"; }
    static std::string LevelBytes(int level, int channel) {
        return Plk2chrLevelFrame(level, channel);
    }
};

// Tests written against this fixture run once for each model. The port is declared before the
// driver, so the driver is destroyed first and its port still exists while it shuts down.
template <class Model> class LevelOnlyDriver : public ::testing::Test {
protected:
    void ConnectDriver() {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's
        // later checks would still run and fail as well.
        ASSERT_EQ(driver.Connect(RecordFor(port)), 1);
        ExpectSent(port, Model::ConnectBytes());
    }

    VirtualComPort port;
    typename Model::Driver driver{2};
};

using LevelOnlyModels = ::testing::Types<Fls2chr, Plk2chr>;
TYPED_TEST_SUITE(LevelOnlyDriver, LevelOnlyModels);

TYPED_TEST(LevelOnlyDriver, ReportsItsStartingValuesAndConnectsAtItsOwnLineRate) {
    // The fixture's base depends on the model type, so its members are only found through this->.
    auto& d = this->driver;
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_EQ(d.GetPortIndex(), 1);
    // Before connecting, both models report 38400, even the one that runs its line at 9600.
    EXPECT_EQ(d.GetBaudRate(), 38400);
    CString text;
    // Starting at 7 shows that GetStatus writes its outputs even when it returns 0. The light
    // getters behave differently and leave theirs alone while disconnected.
    int status = 7;
    EXPECT_EQ(d.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Not_Connected");

    this->ConnectDriver();
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_EQ(d.GetPortIndex(), this->port.Number());
    // The reported rate is the record's 19200, although the line itself runs at the model's own
    // rate, as checked on the port below.
    EXPECT_EQ(d.GetBaudRate(), 19200);
    EXPECT_EQ(d.GetControlType(), 4);
    const lcwin::PtyLineSettings line = this->port.Settings();
    EXPECT_EQ(line.baudRate, TypeParam::kLineRate);
    EXPECT_FALSE(line.twoStopBits);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_FALSE(line.xonOutput);
    EXPECT_FALSE(line.xonInput);
    // Canonical mode would have the terminal gather and edit input by lines; the driver needs the
    // bytes as they come.
    EXPECT_FALSE(line.canonical);
    int level = -1;
    double dlevel = -1;
    // Channels 0 and 1 give the same start level, read once as an int and once as a double.
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    EXPECT_EQ(d.GetLightLevel(dlevel, 1), 1);
    EXPECT_EQ(level, TypeParam::kStartLevel);
    EXPECT_EQ(dlevel, static_cast<double>(TypeParam::kStartLevel));
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(d.GetStatus(status, text), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "Connected");
    // Nothing on the line here means that none of the getters above sent a query.
    EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
}

TYPED_TEST(LevelOnlyDriver, LevelsAreSentUnchangedAndStoredForTheController) {
    this->ConnectDriver();
    auto& d = this->driver;
    struct Case {
        int level;
        int channel;
    };
    // The values 300, -1 and 1000 are here to show that the driver does not limit a level before
    // sending it.
    const Case cases[] = {{128, 0}, {5, 1}, {0, 0}, {7, 1}, {300, 7}, {-1, 0}, {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(d.SetLightLevel(c.level, c.channel), 1);
        ExpectSent(this->port, TypeParam::LevelBytes(c.level, c.channel));
        int level = 0;
        double dlevel = 0;
        // The level is read back through channels 5 and 0, whichever channel it was set on: one
        // value is stored for the whole controller.
        EXPECT_EQ(d.GetLightLevel(level, 5), 1);
        EXPECT_EQ(d.GetLightLevel(dlevel, 0), 1);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(dlevel, static_cast<double>(c.level));
    }
}

// Halves round up (floor(x + 0.5)), then the int form's rules; a level that is not finite or
// that no int holds is refused: 0, nothing sent, the stored level kept.
TYPED_TEST(LevelOnlyDriver, DoubleLevelsRoundHalfUpOrAreRefused) {
    this->ConnectDriver();
    auto& d = this->driver;
    struct Case {
        double level;
        int sent;
    };
    // The negative halves are where rounding rules differ: -0.5 gives floor(0.0) = 0, where
    // rounding away from zero would give -1. Likewise -0.6 gives floor(-0.1) = -1, and -1.6 gives
    // floor(-1.1) = -2.
    const Case cases[] = {{-1.0, -1},   {-0.6, -1}, {-0.5, 0}, {-0.4, 0}, {127.5, 128},
                          {128.0, 128}, {0.49, 0},  {2.4, 2},  {-1.6, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(d.SetLightLevel(c.level, 1), 1);
        ExpectSent(this->port, TypeParam::LevelBytes(c.sent, 1));
        int level = 0;
        EXPECT_EQ(d.GetLightLevel(level, 0), 1);
        EXPECT_EQ(level, c.sent);
    }
    // A known level is stored first, so that the loop below can show that a refused call leaves it
    // in place.
    ASSERT_EQ(d.SetLightLevel(77, 1), 1);
    ExpectSent(this->port, TypeParam::LevelBytes(77, 1));
    // The two values near the int range sit just outside it: 2147483647.5 rounds up to 2147483648,
    // one above INT_MAX, and -2147483649 is one below INT_MIN. Converting such a value to int
    // without a check would be undefined behaviour.
    for (double refused : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2147483647.5, -2147483649.0, 1e10}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(d.SetLightLevel(refused, 1), 0);
        EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
        int level = 0;
        EXPECT_EQ(d.GetLightLevel(level, 0), 1);
        EXPECT_EQ(level, 77);
    }
    d.Disconnect();
    // The level 5.0 is valid in itself, so this 0 comes from the missing connection.
    EXPECT_EQ(d.SetLightLevel(5.0, 0), 0);
    EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
}

TYPED_TEST(LevelOnlyDriver, SwitchingOperationsOnlyReportTheConnection) {
    auto& d = this->driver;
    // Runs the seven switching calls in order and collects their results, so the same set can be
    // checked before and after connecting.
    auto results = [&] {
        return std::vector<int>{d.SetLightOn(0),       d.SetLightOff(0), d.SetLightAllOn(),
                                d.SetLightAllOff(),    d.SetLightOn(),   d.SetLightOff(),
                                d.SetLightStatus(1, 0)};
    };
    // The round brackets make a vector of seven zeros; braces would make one holding the two
    // values 7 and 0.
    EXPECT_EQ(results(), std::vector<int>(7, 0));
    // Unlike the seven calls above, this one returns 1 even without a connection.
    EXPECT_EQ(d.SetAllLightLevel(50), 1);
    // ConnectEx reports success without connecting, so callers must use Connect to get a usable
    // port.
    EXPECT_EQ(d.ConnectEx(RecordFor(this->port)), 1);
    EXPECT_EQ(d.GetConnected(), 0);
    this->ConnectDriver();
    EXPECT_EQ(results(), std::vector<int>(7, 1));
    EXPECT_EQ(d.SetAllLightLevel(50), 1);
    d.DisconnectEx();
    // DisconnectEx leaves the connection as it was; Disconnect is the call that ends it.
    EXPECT_EQ(d.GetConnected(), 1);
    int level = -1;
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    // The start level is still there, so SetAllLightLevel(50) stored nothing, although it returned
    // 1 both times.
    EXPECT_EQ(level, TypeParam::kStartLevel);
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
}

TYPED_TEST(LevelOnlyDriver, NothingIsSentWhileDisconnected) {
    auto& d = this->driver;
    int value = -3;
    EXPECT_EQ(d.SetLightLevel(10, 0), 0);
    EXPECT_EQ(d.GetLightLevel(value, 0), 0);
    EXPECT_EQ(d.GetLightStatus(value, 0), 0);
    // The getters returned 0 and left the caller's variable alone, so a caller has to check the
    // result before using the value.
    EXPECT_EQ(value, -3);
    this->ConnectDriver();
    d.Disconnect();
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.SetLightLevel(10, 0), 0);
    EXPECT_EQ(d.GetLightLevel(value, 0), 0);
    // A second Disconnect must do no harm and, like the first, send nothing.
    d.Disconnect();
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
}

TYPED_TEST(LevelOnlyDriver, ConnectRefusesBadPortTextsAndMissingPorts) {
    auto& d = this->driver;
    // Each text gives no port number of 1 or more. They are tried on a driver that has no port
    // open yet; the case with an open port follows below.
    for (const char* text : {"", "0", "-2", "abc"}) {
        CLightControlInfo info = RecordFor(this->port);
        info.m_strConnectionPort = text;
        EXPECT_EQ(d.Connect(info), 0) << text;
        EXPECT_FALSE(d.IsOpen()) << text;
    }
    this->ConnectDriver();
    // Below 1 with a port open: the port stays open and usable.
    CLightControlInfo none;
    EXPECT_EQ(d.Connect(none), 0);
    EXPECT_EQ(d.GetConnected(), 1);
    EXPECT_TRUE(d.IsOpen());
    // A real command is sent because the connected flag alone would not prove that the port still
    // works.
    EXPECT_EQ(d.SetLightLevel(3, 0), 1);
    ExpectSent(this->port, TypeParam::LevelBytes(3, 0));
    // A port that cannot be opened: the old one has been closed.
    CLightControlInfo missing = RecordFor(this->port);
    missing.m_strConnectionPort = "199";
    EXPECT_EQ(d.Connect(missing), 0);
    EXPECT_EQ(d.GetConnected(), 0);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(this->port.ReadMasterText(1, 50), "");
}

TYPED_TEST(LevelOnlyDriver, PortsFromTenOnAreReachedByTheirLongName) {
    VirtualComPort high(11);
    auto& d = this->driver;
    ASSERT_EQ(d.Connect(RecordFor(high)), 1);
    EXPECT_EQ(d.GetPortIndex(), 11);
    ExpectSent(high, TypeParam::ConnectBytes());
    EXPECT_EQ(high.BaudRate(), TypeParam::kLineRate);
}

TYPED_TEST(LevelOnlyDriver, ACopySharesThePortWhichClosesOnce) {
    // The helper gives a reason or null. GTEST_SKIP returns from the test body, so nothing below
    // runs where copies do not share a handle.
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    // Taken before the driver opens anything, so the count after the last close must come back to
    // this number.
    const size_t handlesBefore = lctest::LiveHandleCount();
    this->ConnectDriver();
    auto& d = this->driver;
    {
        typename TypeParam::Driver copy(d);
        EXPECT_EQ(copy.GetConnected(), 1);
        EXPECT_EQ(copy.SetLightLevel(30, 1), 1);
        ExpectSent(this->port, TypeParam::LevelBytes(30, 1));
    } // the copy closes the shared port
    // The level write now fails on the closed port: 0, nothing stored, and the driver no
    // longer counts as connected.
    EXPECT_EQ(d.SetLightLevel(40, 0), 0);
    // The driver learns that its port is gone only from the failed write, and that write is what
    // turns the connected state off.
    EXPECT_EQ(d.GetConnected(), 0);
    int level = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 0);
    EXPECT_EQ(this->port.ReadMasterText(1, 100), "");
    d.Disconnect();
    // An equal count shows that the handle was neither leaked nor counted off twice, although two
    // objects held it and both let go of it.
    EXPECT_EQ(lctest::LiveHandleCount(), handlesBefore);

    typename TypeParam::Driver assigned(9);
    // A driver that lost its port through a copy can be connected again in the usual way.
    this->ConnectDriver();
    ASSERT_EQ(d.SetLightLevel(40, 0), 1);
    ExpectSent(this->port, TypeParam::LevelBytes(40, 0));
    assigned = d;
    EXPECT_EQ(assigned.GetConnected(), 1);
    // Assignment carries over the level and the record as well as the connection, so 40 is
    // reported without a command of its own.
    EXPECT_EQ(assigned.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 40);
    EXPECT_EQ(assigned.GetControlType(), 4);
}

TEST(Fls2chrDriver, StatusIsStoredButNeverSent) {
    VirtualComPort port;
    CLightControl_ShinHan_FLS2CHR d(1);
    // Refused while disconnected and not stored either: after connecting, the status still reads
    // 0.
    EXPECT_EQ(d.SetLightStatus(1, 0), 0);
    ASSERT_EQ(d.Connect(RecordFor(port)), 1);
    ExpectSent(port, "\x43\x0D");
    int status = -1;
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 0);
    // The status is set on channel 1 and read through channel 0, so it is one value for the
    // controller, and 6 is kept as given.
    EXPECT_EQ(d.SetLightStatus(6, 1), 1);
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(d.SetLightLevel(7, 1), 1);
    // The level frame is the first thing to arrive, so the status call before it put nothing on
    // the line.
    ExpectSent(port, "\x41\x30\x30\x37\x0D");
}

TEST(Plk2chrDriver, StatusStaysZeroAndLevelsCarryTheChannel) {
    VirtualComPort port;
    CLightControl_PlusTek_PLK2CHR d(1);
    ASSERT_EQ(d.Connect(RecordFor(port)), 1);
    ExpectSent(port, "setonex ffffffff\r");
    // The call reports success, yet the status read back below is still 0: this model does not
    // keep it.
    EXPECT_EQ(d.SetLightStatus(1, 0), 1);
    int status = -1;
    EXPECT_EQ(d.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(d.SetLightLevel(128, 0), 1);
    // The expected bytes are written out as numbers, so this check does not depend on the frame
    // builder that the typed tests use.
    const unsigned char bytes[] = {0x73, 0x65, 0x74, 0x62, 0x72, 0x69, 0x67, 0x68, 0x74, 0x6E,
                                   0x65, 0x73, 0x73, 0x20, 0x30, 0x20, 0x31, 0x32, 0x38, 0x0D};
    EXPECT_EQ(port.ReadMaster(sizeof bytes, 2000),
              std::vector<unsigned char>(std::begin(bytes), std::end(bytes)));
    // The level is the same as before and only the channel differs, yet a full command must go out
    // again.
    EXPECT_EQ(d.SetLightLevel(128, 1), 1);
    ExpectSent(port, "setbrightness 1 128\r");
    double level = 0;
    EXPECT_EQ(d.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 128.0);
}

} // namespace
