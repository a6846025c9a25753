// A line gone, bounded waits and copies of CSerial with Windows semantics, on the real Win32
// communications calls under Wine. The codes that adapters' drivers give on removal, and a driver
// whose cancel never completes, come through the layer's test seam (platform/internal/Comm.h),
// which is why this program links the static library.

#include "support/LiveHandles.h"
#include "support/VirtualComPort.h"

#include "drivers/common/internal/SerialDriverPort.h"
#include "platform/internal/Comm.h"
#include "serial/CSerial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct OpenSerial : ::testing::Test {
    void SetUp() override { ASSERT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0); }
    void TearDown() override {
        if (serial.IsOpen()) {
            lcwin::SetPortFaultForTest(serial.GetCommHandle(), 0);
            lcwin::HoldCancelsForTest(serial.GetCommHandle(), false);
        }
    }
    VirtualComPort vcp;
    CSerial serial;
};

// Every code a removal gives is taken for a line gone, by the one classification the drivers ask;
// codes of a port that is still there are not.
TEST_F(OpenSerial, RemovalCodesAreALineGoneAndOthersAreNot) {
    struct Case {
        lcwin::DWORD code;
        bool gone;
    };
    const Case cases[] = {{1167, true}, {21, true},  {22, true},    {31, true},
                          {55, true},   {995, true}, {6, true},     {1460, false},
                          {87, false},  {5, false},  {1117, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(lcwin::LineGone(c.code), c.gone);
        EXPECT_EQ(lightcontrol::PortGone(static_cast<long>(c.code)), c.gone);
        if (c.code == 0)
            continue;
        // Through CSerial, as a removed adapter's driver fails the calls.
        lcwin::SetPortFaultForTest(serial.GetCommHandle(), c.code);
        unsigned long count = 0;
        EXPECT_EQ(serial.Write("x", &count, nullptr, 1000), static_cast<long>(c.code));
        char byte = 0;
        EXPECT_EQ(serial.Read(&byte, 1, &count, nullptr, 100), static_cast<long>(c.code));
        EXPECT_EQ(lightcontrol::PortGone(serial.GetLastError()), c.gone);
    }
    lcwin::SetPortFaultForTest(serial.GetCommHandle(), 0);
    EXPECT_EQ(serial.Write("ok"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "ok");
}

// A read waited for by the object whose cancel never completes: the wait ends within the bound,
// the port is given up and the read fails as a line gone; the object is usable again after.
TEST_F(OpenSerial, ACancelThatNeverCompletesEndsTheWaitAndGivesUpThePort) {
    ASSERT_EQ(serial.SetupReadTimeouts(CSerial::EReadTimeoutWait), 0);
    lcwin::HoldCancelsForTest(serial.GetCommHandle(), true);
    char buffer[4] = {};
    unsigned long count = 0;
    const auto start = Clock::now();
    const long code = serial.Read(buffer, sizeof buffer, &count, nullptr, 100);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(code, 1167);
    EXPECT_TRUE(lightcontrol::PortGone(code));
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_GE(took.count(), 500); // the time-out and the cancel's bound
    EXPECT_LT(took.count(), 10000);
    EXPECT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0);
    EXPECT_EQ(serial.Write("back"), 0);
    EXPECT_EQ(vcp.ReadMasterText(4), "back");
}

// A cancel that completes: the read times out with 1460 and the port stays.
TEST_F(OpenSerial, AReadTimeOutCancelsOnlyThatReadAndKeepsThePort) {
    ASSERT_EQ(serial.SetupReadTimeouts(CSerial::EReadTimeoutWait), 0);
    char buffer[4] = {};
    unsigned long count = 0;
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 100), 1460);
    EXPECT_TRUE(serial.IsOpen());
    ASSERT_TRUE(vcp.WriteMaster(std::string("abcd")));
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 2000), 0);
    EXPECT_EQ(std::string(buffer, count), "abcd");
}

// Windows semantics of copies: each holds the port under a handle of its own and an I/O event of
// its own; the port stays open until the last holder lets go; assignment releases what the
// target held.
TEST_F(OpenSerial, CopiesHoldThePortUntilTheLastLetsGo) {
    CSerial copy(serial);
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_NE(copy.GetCommHandle(), serial.GetCommHandle());
    EXPECT_EQ(serial.Close(), 0);
    EXPECT_EQ(copy.Write("c1"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "c1");
    // Reads on the copy use its own event: a time-out on one never wakes or cancels the other.
    CSerial second(copy);
    ASSERT_EQ(second.SetupReadTimeouts(CSerial::EReadTimeoutImmediate), 0);
    char byte = 0;
    unsigned long count = 0;
    EXPECT_EQ(second.Read(&byte, 1, &count, nullptr, 100), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(copy.Close(), 0);
    EXPECT_EQ(second.Write("c2"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "c2");
    EXPECT_EQ(second.Close(), 0);
    // The last holder has let go: the port opens again.
    EXPECT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0);
}

TEST_F(OpenSerial, AssignmentReleasesWhatTheTargetHeld) {
    VirtualComPort other;
    CSerial target;
    ASSERT_EQ(target.Open(other.Name().c_str(), 0, 0, true), 0);
    const size_t holding = lctest::LiveHandleCount();
    target = serial;
    ASSERT_TRUE(target.IsOpen());
    // The target's port and event went; it holds a duplicate of the source's port and an event
    // of its own in their place.
    EXPECT_EQ(lctest::LiveHandleCount(), holding);
    EXPECT_NE(target.GetCommHandle(), serial.GetCommHandle());
    EXPECT_EQ(target.Write("to"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "to");
    // The other port was released by the assignment: it opens again at once.
    CSerial again;
    EXPECT_EQ(again.Open(other.Name().c_str(), 0, 0, true), 0);
    EXPECT_EQ(again.Write("ok"), 0);
    EXPECT_EQ(other.ReadMasterText(2), "ok");
}

} // namespace
