// CSerial of the Windows DLL on a virtual COM port, on the real Win32 communications calls: open
// and close, the last-error convention, line settings, time-out modes, and the three kinds of
// I/O. Runs under Wine on Linux pseudo-terminals; what depends on a known difference of Wine from
// Windows is skipped there with the reason.

#include "support/VirtualComPort.h"

#include "platform/internal/Comm.h"
#include "serial/CSerial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Plays both ends of a serial line: CSerial makes a call on one side, and the test checks its
// return code against the bytes and settings that reached the virtual port on the other. Calls
// such as Open, Setup, Read and Write return 0 or an error code, and GetLastError gives the code
// again. An open port starts with immediate reads, so a test of waiting reads calls
// SetupReadTimeouts first. Lower limits on elapsed time leave some slack, as timers are not exact.
constexpr long kInvalidArg = -2147024809L;

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A failed Open ends the test before its body. vcp is declared before serial, so it is built first
// and destroyed last: the port closes before its line goes away.
struct OpenSerial : ::testing::Test {
    void SetUp() override { ASSERT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0); }
    VirtualComPort vcp;
    CSerial serial;
};

TEST(WineSerial, MissingPortGives2AndStaysClosed) {
    CSerial serial;
    EXPECT_EQ(serial.Open("COM199", 0, 0, true), 2);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(serial.GetLastError(), 2);
    EXPECT_EQ(CSerial::CheckPort("COM199"), CSerial::EPortMissing);
}

TEST(WineSerial, ClosedObjectReportsInvalidHandle) {
    CSerial serial;
    // Closing a closed object counts as success, unlike the calls after it, which need a handle.
    EXPECT_EQ(serial.Close(), 0);
    EXPECT_EQ(serial.Setup(CSerial::EBaud9600, CSerial::EData8, CSerial::EParityNone,
                           CSerial::EStopBitsOne),
              6);
    EXPECT_EQ(serial.SetMask(0x00C1), 6);
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeNone), 6);
    EXPECT_EQ(serial.Purge(), 6);
    // This getter returns a value and not a code, so failure shows as the undefined value, with 6
    // left for GetLastError.
    EXPECT_EQ(serial.GetBaudrate(), CSerial::EBaudrateUndefined);
    EXPECT_EQ(serial.GetLastError(), 6);
    // Starts at 99 so that the 0 below proves Write sets the count even when it fails.
    unsigned long count = 99;
    EXPECT_EQ(serial.Write("x", &count), 6);
    EXPECT_EQ(count, 0u);
}

TEST_F(OpenSerial, SecondOpenGives1247AndTheFirstStaysUsable) {
    EXPECT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 1247);
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_EQ(serial.Write("ok"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "ok");
}

TEST_F(OpenSerial, LineSettingsReachTheDeviceAndReadBack) {
    ASSERT_EQ(serial.Setup(CSerial::EBaud19200, CSerial::EData8, CSerial::EParityEven,
                           CSerial::EStopBitsOne),
              0);
    EXPECT_EQ(vcp.BaudRate(), 19200u);
    EXPECT_EQ(serial.GetBaudrate(), 19200);
    // A second rate shows that a later Setup replaces an earlier one. Even parity is left to the
    // next test, as a pseudo-terminal does not keep it.
    ASSERT_EQ(serial.Setup(CSerial::EBaud9600, CSerial::EData8, CSerial::EParityNone,
                           CSerial::EStopBitsOne),
              0);
    EXPECT_EQ(vcp.BaudRate(), 9600u);
    EXPECT_FALSE(vcp.Settings().parityEnable);
    EXPECT_EQ(serial.GetParity(), CSerial::EParityNone);
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeNone), 0);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::EHandshakeNone);
    EXPECT_FALSE(vcp.Settings().rtsCts);
}

TEST_F(OpenSerial, ParityReachesTheDeviceAndReadsBack) {
    if (RunningUnderWine())
        GTEST_SKIP() << "a pseudo-terminal keeps no parity (the kernel clears it) and Wine reads "
                        "the settings back from the line";
    ASSERT_EQ(serial.Setup(CSerial::EBaud19200, CSerial::EData8, CSerial::EParityEven,
                           CSerial::EStopBitsOne),
              0);
    EXPECT_TRUE(vcp.Settings().parityEnable);
    EXPECT_EQ(serial.GetParity(), CSerial::EParityEven);
}

TEST_F(OpenSerial, ModesOutsideTheirEnumerationsAreRefused) {
    EXPECT_EQ(serial.SetupHandshaking(static_cast<CSerial::EHandshake>(3)), kInvalidArg);
    EXPECT_EQ(serial.SetupReadTimeouts(static_cast<CSerial::EReadTimeout>(2)), kInvalidArg);
    EXPECT_EQ(serial.GetLastError(), kInvalidArg);
}

TEST_F(OpenSerial, WritesArriveWholeAndTheTextFormSendsNoTerminator) {
    const unsigned char frame[7] = {'L', '1', '2', '0', '0', '\r', '\n'};
    unsigned long count = 0;
    EXPECT_EQ(serial.Write(frame, sizeof frame, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(vcp.ReadMasterText(7), "L1200\r\n");
    EXPECT_EQ(serial.Write("AB"), 0);
    // Asks for a third byte and waits 300 ms for it: a terminator sent after AB would turn up
    // here.
    EXPECT_EQ(vcp.ReadMasterText(3, 300), "AB");
}

TEST_F(OpenSerial, ImmediateReadReturnsAtOnceWithWhatHasArrived) {
    unsigned char buffer[200];
    // The fill shows that a read of nothing leaves the buffer untouched, and the 99 that the count
    // is set to 0.
    std::memset(buffer, 0x5A, sizeof buffer);
    unsigned long count = 99;
    const auto start = Clock::now();
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 1000), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_LT(MsSince(start), 900); // a hang guard: the read must not wait for its time-out

    ASSERT_TRUE(vcp.WriteMaster("R1OK\r\n"));
    // An immediate read does not wait for data, so the six bytes need time to arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 1000), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "R1OK\r\n");
}

TEST_F(OpenSerial, WaitingReadTimesOutWith1460AndThePortStaysUsable) {
    ASSERT_EQ(serial.SetupReadTimeouts(CSerial::EReadTimeoutWait), 0);
    ASSERT_TRUE(vcp.WriteMaster("abc"));
    unsigned char buffer[10] = {};
    unsigned long count = 99;
    const auto start = Clock::now();
    // Three of the ten bytes were sent, which does not complete a waiting read: it runs out its
    // 1000 ms, returns 1460 and sets count to 0, so a caller learns nothing of abc from it.
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 1000), 1460);
    EXPECT_GE(MsSince(start), 900);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(serial.Write("go"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "go");
}

TEST_F(OpenSerial, WaitEventWithTheCallersRecordReportsTheEventOnceItHappens) {
    OVERLAPPED ov{};
    // Manual reset and unsignalled: the event stays set once the wait completes. It and ov must
    // live until then, as the pending wait reports through them.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ov.hEvent, nullptr);
    // With the caller's record the call returns 0 at once, although nothing has happened yet; the
    // event tells when it does.
    EXPECT_EQ(serial.WaitEvent(&ov, INFINITE), 0);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(vcp.WriteMaster("x"));
    ASSERT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_NE(serial.GetEventType() & EV_RXCHAR, 0u);
    EXPECT_EQ(serial.GetEventType(), 0u); // read once
    CloseHandle(ov.hEvent);
}

TEST_F(OpenSerial, InternalEventWaitTimesOutAndIsCancelled) {
    const auto start = Clock::now();
    // Without a record the call itself waits and, with no character in 300 ms, gives 1460.
    EXPECT_EQ(serial.WaitEvent(nullptr, 300), 1460);
    EXPECT_GE(MsSince(start), 250);
    // The cancelled wait is gone: a new one sees the next character.
    ASSERT_TRUE(vcp.WriteMaster("y"));
    EXPECT_EQ(serial.WaitEvent(nullptr, 5000), 0);
    EXPECT_NE(serial.GetEventType() & EV_RXCHAR, 0u);
}

TEST_F(OpenSerial, PurgeEmptiesTheInputQueue) {
    ASSERT_TRUE(vcp.WriteMaster("stale"));
    // Lets the characters reach the input queue; any that came after Purge would survive it and
    // fail the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(serial.Purge(), 0);
    unsigned char buffer[16] = {};
    unsigned long count = 99;
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count, nullptr, 1000), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(OpenSerial, ACopyHoldsThePortUnderItsOwnHandles) {
    CSerial copy(serial);
    EXPECT_TRUE(copy.IsOpen());
    EXPECT_NE(copy.GetCommHandle(), serial.GetCommHandle());
    EXPECT_EQ(serial.Close(), 0);
    EXPECT_EQ(copy.Write("c"), 0);
    EXPECT_EQ(vcp.ReadMasterText(1), "c");
    EXPECT_EQ(copy.Close(), 0);
}

TEST_F(OpenSerial, CheckPortOnAPortInUseGivesBusy) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine lets a second open of a COM port succeed (Windows refuses it with 5)";
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortBusy);
}

TEST_F(OpenSerial, AfterAHangUpCallsFailWithoutHanging) {
    vcp.HangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only failure is asked for, since the code depends on the system; the test after this one
    // checks it.
    EXPECT_NE(serial.Write("lost"), 0);
    unsigned char buffer[4];
    EXPECT_NE(serial.Read(buffer, sizeof buffer, nullptr, nullptr, 500), 0);
}

// Windows reports a hung-up port with 1167, Wine with 21: either is a line gone.
TEST_F(OpenSerial, AfterAHangUpTheErrorIsALineGone) {
    vcp.HangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long code = serial.Write("lost");
    EXPECT_EQ(code, RunningUnderWine() ? 21 : 1167);
    EXPECT_TRUE(lcwin::LineGone(static_cast<lcwin::DWORD>(code)));
}

// The device is unplugged and comes back (a fresh line under the same number): the port is
// missing while it is away and opens again once it is back, with or without its link kept.
TEST_F(OpenSerial, ARepluggedDeviceOpensAgainUnderItsNumber) {
    vcp.HangUp();
    // Close must succeed on a hung-up port too; an object still open would have the later Open
    // refused with 1247.
    EXPECT_EQ(serial.Close(), 0);
    vcp.Pty().UnregisterComPort();
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortMissing);
    ASSERT_TRUE(vcp.Reopen());
    // Reopen restores the link only if there was one. It was removed above, so the fresh line has
    // no COM name until RegisterAsComPort.
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortMissing);
    ASSERT_TRUE(vcp.Pty().RegisterAsComPort(vcp.Number()));
    ASSERT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0);
    EXPECT_EQ(serial.Write("back"), 0);
    EXPECT_EQ(vcp.ReadMasterText(4), "back");

    // Replaced while linked: the link follows the fresh line.
    EXPECT_EQ(serial.Close(), 0);
    vcp.HangUp();
    ASSERT_TRUE(vcp.Reopen());
    ASSERT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0);
    EXPECT_EQ(serial.Write("again"), 0);
    EXPECT_EQ(vcp.ReadMasterText(5), "again");
}

} // namespace
