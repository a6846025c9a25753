// CSerial on a virtual COM port: open and close, the last-error convention, line settings as the
// drivers apply them, handshaking and time-out modes, and the three kinds of I/O.

#include "support/LiveHandles.h"
#include "support/PlatformSkips.h"
#include "support/VirtualComPort.h"

#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "serial/CSerial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace lcwin;

namespace {

// The signed 32-bit reading of 0x80070057, the HRESULT E_INVALIDARG: 2147942487 - 4294967296 =
// -2147024809. It is negative, unlike the small Win32 codes (2, 6, 87, 1460) that the other calls
// return, so a caller must test a result against 0 and not for being positive.
constexpr long kInvalidArg = -2147024809L;

// Gives each test a port that is already open for overlapped I/O (the last argument of Open).
// Members are destroyed in reverse order, so the CSerial goes before the virtual port it is
// connected to; keep vcp declared first. A failed ASSERT in SetUp keeps the test body from running
// on a closed port.
struct OpenSerial : ::testing::Test {
    void SetUp() override { ASSERT_EQ(serial.Open(vcp.Name().c_str(), 0, 0, true), 0); }
    VirtualComPort vcp;
    CSerial serial;
};

} // namespace

// Open hands back the Win32 code itself, here 2 (ERROR_FILE_NOT_FOUND), and GetLastError repeats
// it. CheckPort is called without an object and turns the same condition into an enumeration
// value.
TEST(CSerialOpen, MissingPortGives2AndStaysClosed) {
    CSerial s;
    EXPECT_EQ(s.Open("COM998"), 2);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetLastError(), 2);
    EXPECT_EQ(CSerial::CheckPort("COM998"), CSerial::EPortMissing);
}

TEST(CSerialOpen, SecondOpenGives1247AndTheFirstStaysUsable) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine's default configuration of a port is the line's state (a fresh "
                        "pseudo-terminal runs at 38400), not the device's defaults";
    VirtualComPort vcp;
    CSerial s;
    ASSERT_EQ(s.Open(vcp.Name().c_str(), 0, 0, true), 0);
    // The mask Open sets by itself: EV_RXCHAR 0x01 + EV_BREAK 0x40 + EV_ERR 0x80 = 0xC1.
    EXPECT_EQ(s.GetEventMask(), 0x00C1u);
    // 1247 is ERROR_ALREADY_INITIALIZED. The object refuses before giving up the handle it has,
    // which the write below proves by still reaching the far end.
    EXPECT_EQ(s.Open(vcp.Name().c_str(), 0, 0, true), 1247);
    EXPECT_EQ(s.GetLastError(), 1247);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Write("ok"), 0);
    EXPECT_EQ(vcp.ReadMasterText(2), "ok");
    // The device's default configuration was applied on open.
    EXPECT_EQ(s.GetBaudrate(), CSerial::EBaud9600);
    EXPECT_EQ(vcp.BaudRate(), 9600u);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_FALSE(s.IsOpen());
    // Closing a port that is already closed counts as success, so callers may close without asking
    // IsOpen first.
    EXPECT_EQ(s.Close(), 0);
}

TEST(CSerialOpen, BusyPortAndCheckPort) {
    if (const char* why = lctest::SkipWhereASecondOpenSucceeds())
        GTEST_SKIP() << why;
    VirtualComPort vcp;
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortFree);
    // CheckPort closed what it opened.
    CSerial s;
    ASSERT_EQ(s.Open(vcp.Name().c_str()), 0);
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortBusy);
    CSerial other;
    // 5 is ERROR_ACCESS_DENIED: a port has one owner at a time, even among objects of the same
    // process. CheckPort reports this condition as EPortBusy.
    EXPECT_EQ(other.Open(vcp.Name().c_str()), 5);

#if !defined(_WIN32) // fork
    // Held by another process.
    s.Close();
    // The child sends one byte through this pipe once its Open has returned. Without it the parent
    // could probe the port before the child holds it.
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child keeps the port for a second, which is the time the parent has for its two checks.
    // It leaves through _exit, so neither destructors nor the exit handlers inherited from the
    // test program run; the port is released by the end of the process.
    if (child == 0) {
        CSerial mine;
        const char c = mine.Open(vcp.Name().c_str()) == 0 ? 'y' : 'n';
        (void)!write(sync[1], &c, 1);
        sleep(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(sync[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortBusy);
    EXPECT_EQ(other.Open(vcp.Name().c_str()), 5);
    int status = 0;
    // Waiting for the child's end comes before the last Open, because only then is the port
    // certain to be released.
    waitpid(child, &status, 0);
    EXPECT_EQ(other.Open(vcp.Name().c_str()), 0);
    close(sync[0]);
    close(sync[1]);
#endif
}

// 6 is ERROR_INVALID_HANDLE. Calls that return a code give it directly; getters have no room for
// it, so they return an undefined, zero or false value and leave the 6 in GetLastError.
TEST(CSerialClosed, EveryOperationReportsNotOpen) {
    CSerial s;
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Setup(), 6);
    EXPECT_EQ(s.SetMask(1), 6);
    EXPECT_EQ(s.SetupHandshaking(CSerial::EHandshakeNone), 6);
    EXPECT_EQ(s.SetupReadTimeouts(CSerial::EReadTimeoutWait), 6);
    EXPECT_EQ(s.SetEventChar('\r'), 6);
    EXPECT_EQ(s.Purge(), 6);
    EXPECT_EQ(s.Break(), 6);
    EXPECT_EQ(s.GetBaudrate(), CSerial::EBaudrateUndefined);
    EXPECT_EQ(s.GetLastError(), 6);
    EXPECT_EQ(s.GetEventMask(), 0u);
    EXPECT_EQ(s.GetLastError(), 6);
    EXPECT_EQ(s.GetHandshaking(), CSerial::EHandshakeUndefined);
    // EErrorNone alone does not tell a closed port from an open one without line errors; only the
    // last error does, 6 here against 0 on an open port.
    EXPECT_EQ(s.GetError(), CSerial::EErrorNone);
    EXPECT_EQ(s.GetLastError(), 6);
    EXPECT_FALSE(s.GetCTS());
    EXPECT_EQ(s.GetLastError(), 6);
    // 55 is a marker that no call would produce. It shows that Write and Read set the count to 0
    // even when they fail at once, so a caller never sees a stale number.
    unsigned long count = 55;
    char buf[4];
    EXPECT_EQ(s.Write("ab", &count), 6);
    EXPECT_EQ(count, 0u);
    count = 55;
    EXPECT_EQ(s.Read(buf, sizeof buf, &count), 6);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.WaitEvent(), 6);
}

TEST_F(OpenSerial, SetupAsTheDriversDoAndParityRoundTrip) {
    if (const char* why = lctest::SkipWhereParityIsNotKept())
        GTEST_SKIP() << why;
    EXPECT_EQ(serial.Setup(CSerial::EBaud19200, CSerial::EData8, CSerial::EParityNone,
                           CSerial::EStopBitsOne),
              0);
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeNone), 0);
    // Read from the virtual port's side, so this checks the line itself and not only what CSerial
    // remembers.
    EXPECT_EQ(vcp.BaudRate(), 19200u);
    EXPECT_EQ(serial.GetBaudrate(), CSerial::EBaud19200);

    EXPECT_EQ(serial.Setup(CSerial::EBaud38400, CSerial::EData7, CSerial::EParityEven,
                           CSerial::EStopBitsTwo),
              0);
    EXPECT_EQ(serial.GetParity(), CSerial::EParityEven);
    EXPECT_EQ(serial.GetDataBits(), CSerial::EData7); // as set, although the pty forces 8
    EXPECT_EQ(serial.GetStopBits(), CSerial::EStopBitsTwo);
    EXPECT_TRUE(vcp.Settings().twoStopBits);
    EXPECT_TRUE(vcp.Settings().parityCheck);
    EXPECT_EQ(serial.Setup(CSerial::EBaud38400, CSerial::EData8, CSerial::EParityNone,
                           CSerial::EStopBitsOne),
              0);
    EXPECT_EQ(serial.GetParity(), CSerial::EParityNone);
    EXPECT_FALSE(vcp.Settings().parityCheck);

    // Parity checking switched off behind the class: reported as none whatever the parity value.
    DCB dcb{};
    // The whole DCB is read first so that only the two parity fields differ when it is written
    // back.
    ASSERT_TRUE(GetCommState(serial.GetCommHandle(), &dcb));
    dcb.Parity = EVENPARITY;
    dcb.fParity = 0;
    ASSERT_TRUE(SetCommState(serial.GetCommHandle(), &dcb)) << GetLastError();
    EXPECT_EQ(serial.GetParity(), CSerial::EParityNone);

    // 87 is ERROR_INVALID_PARAMETER. A rate of 0 and 9 data bits are outside the enumerations, yet
    // they come back with the platform's code and not with kInvalidArg as the mode setters do.
    EXPECT_EQ(serial.Setup(static_cast<CSerial::EBaudrate>(0)), 87);
    EXPECT_EQ(serial.GetLastError(), 87);
    EXPECT_EQ(serial.Setup(CSerial::EBaud9600, static_cast<CSerial::EDataBits>(9)), 87);
}

TEST_F(OpenSerial, HandshakingModes) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine reads the DTR and RTS control back from the line, not as set";
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeModemLines), 0);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::EHandshakeModemLines);
    EXPECT_TRUE(vcp.Settings().rtsCts);
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeXonXoff), 0);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::EHandshakeXonXoff);
    // Choosing one mode has to clear the other: RTS/CTS was on from the step before and must be
    // off once XON/XOFF is set.
    EXPECT_FALSE(vcp.Settings().rtsCts);
    EXPECT_TRUE(vcp.Settings().xonOutput);
    EXPECT_EQ(serial.SetupHandshaking(CSerial::EHandshakeNone), 0);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::EHandshakeNone);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(serial.GetCommHandle(), &dcb));
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE); // held inactive, kept with the handle
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);

    // Modes outside the enumeration change nothing.
    ASSERT_EQ(serial.SetupHandshaking(CSerial::EHandshakeModemLines), 0);
    // The mode was put back to EHandshakeModemLines just before, so a refused call that fell back
    // to no handshaking would show up in the check that follows.
    EXPECT_EQ(serial.SetupHandshaking(static_cast<CSerial::EHandshake>(3)), kInvalidArg);
    EXPECT_EQ(serial.GetLastError(), kInvalidArg);
    EXPECT_EQ(serial.GetHandshaking(), CSerial::EHandshakeModemLines);
    COMMTIMEOUTS before{};
    ASSERT_TRUE(lcwin::GetCommTimeouts(serial.GetCommHandle(), &before));
    EXPECT_EQ(serial.SetupReadTimeouts(static_cast<CSerial::EReadTimeout>(2)), kInvalidArg);
    COMMTIMEOUTS after{};
    ASSERT_TRUE(lcwin::GetCommTimeouts(serial.GetCommHandle(), &after));
    // A byte comparison works here because COMMTIMEOUTS is five DWORDs with no padding between
    // them.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // MAXDWORD as the interval is how Win32 asks a read to return at once with what is queued. The
    // fixture never chose a read mode, so this is the mode Open leaves behind.
    EXPECT_EQ(before.ReadIntervalTimeout, MAXDWORD);
}

TEST_F(OpenSerial, WritesWithAndWithoutCount) {
    EXPECT_EQ(serial.Write("\x01\x02\x03\x04\x05\x06\x07", 7), 0);
    EXPECT_EQ(vcp.ReadMaster(7), std::vector<unsigned char>({1, 2, 3, 4, 5, 6, 7}));
    unsigned long written = 0;
    EXPECT_EQ(serial.Write("ABCDEFG", 7, &written), 0);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(serial.Write("xy", &written), 0); // the text form: no terminating zero
    EXPECT_EQ(written, 2u);
    unsigned char bytes[] = {0xFF, 0x00, 0x0D};
    EXPECT_EQ(serial.WriteByte(bytes, 3, &written), 0);
    // Bytes of three writes in order: 7 + 2 + 3 = 12. The length must be given, since the string
    // holds a zero byte and would otherwise end after ten characters.
    EXPECT_EQ(vcp.ReadMasterText(12), std::string("ABCDEFGxy\xFF\0\r", 12));
    EXPECT_TRUE(vcp.DrainMaster().empty());
}

// With the caller's own OVERLAPPED, a return of 0 only means that the write was accepted; its end
// shows in the event and its size in GetOverlappedResult. The record and the event must therefore
// outlive the operation. The event is manual-reset, so the wait does not use up the signal before
// GetOverlappedResult looks.
TEST_F(OpenSerial, WriteWithTheCallersRecordReturnsAtOnce) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    unsigned long written = 5;
    EXPECT_EQ(serial.Write("frame", 5, &written, &ov), 0);
    EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(serial.GetCommHandle(), &ov, &n, TRUE));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(vcp.ReadMasterText(5), "frame");
    CloseHandle(ev);
}

TEST_F(OpenSerial, ImmediateReadReturnsWhatHasArrived) {
    char buf[200];
    std::memset(buf, 'q', sizeof buf);
    unsigned long count = 7;
    // In immediate mode an empty queue is a success with a count of 0, not a time-out, and the
    // buffer is left alone, as the 'q' filling shows.
    EXPECT_EQ(serial.Read(buf, sizeof buf, &count, nullptr, 1000), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buf[0], 'q');
    ASSERT_TRUE(vcp.WriteMaster(std::string("abc")));
    // Bytes written to the master may take a moment to arrive, so the read is repeated, up to 400
    // times with 5 ms between, about 2 s in all.
    for (int i = 0; i < 400 && count == 0; ++i) {
        EXPECT_EQ(serial.Read(buf, sizeof buf, &count, nullptr, 1000), 0);
        if (count == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(std::string(buf, count), "abc");
    EXPECT_EQ(buf[3], 'q'); // beyond what arrived the buffer is untouched
}

TEST_F(OpenSerial, WaitingReadTimesOutWith1460) {
    ASSERT_EQ(serial.SetupReadTimeouts(CSerial::EReadTimeoutWait), 0);
    ASSERT_TRUE(vcp.WriteMaster(std::string("123")));
    char buf[10] = {};
    unsigned long count = 9;
    const auto start = std::chrono::steady_clock::now();
    // Ten bytes are asked for and three arrive, so the read ends after 300 ms with 1460
    // (ERROR_TIMEOUT). The count is 0 although three bytes had come: a timed-out read reports no
    // partial result.
    EXPECT_EQ(serial.Read(buf, 10, &count, nullptr, 300), 1460);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(serial.GetLastError(), 1460);
    // The port stays usable; the rest completes a later read.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vcp.WriteMaster(std::string("4567890"));
    });
    char buf2[7] = {};
    // Gets "4567890" from its first byte on: the "123" that the timed-out read ran into does not
    // come back. Only EXPECT is used while the feeder runs, because an early return would destroy
    // a joinable thread and end the program.
    EXPECT_EQ(serial.Read(buf2, 7, &count, nullptr, 5000), 0);
    feeder.join();
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(buf2, 7), "4567890");
}

TEST(CSerialSync, PortWithoutOverlappedIo) {
    VirtualComPort vcp;
    CSerial s;
    ASSERT_EQ(s.Open(vcp.Name().c_str()), 0);
    unsigned long count = 3;
    char buf[8];
    // A port opened without overlapped I/O cannot honour a time-out or a caller's record, so both
    // are refused with 1 (ERROR_INVALID_FUNCTION) before a byte is sent. The empty DrainMaster
    // further down confirms that.
    EXPECT_EQ(s.Write("abc", 3, &count, nullptr, 1000), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.Read(buf, 3, &count, nullptr, 1000), 1);
    OVERLAPPED ov{};
    EXPECT_EQ(s.Write("abc", 3, &count, &ov), 1);
    EXPECT_EQ(s.WaitEvent(&ov), 1);
    EXPECT_TRUE(vcp.DrainMaster().empty());
    EXPECT_EQ(s.Write("abc", 3, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(vcp.ReadMasterText(3), "abc");
    // A blocking read in wait mode returns once every byte is there.
    ASSERT_EQ(s.SetupReadTimeouts(CSerial::EReadTimeoutWait), 0);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vcp.WriteMaster(std::string("12"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vcp.WriteMaster(std::string("34"));
    });
    // The four bytes come in two halves about 50 ms apart; returning after the first would give a
    // count of 2.
    EXPECT_EQ(s.Read(buf, 4, &count), 0);
    feeder.join();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buf, 4), "1234");
}

TEST_F(OpenSerial, WaitEventWithTheCallersRecordAndEventTypeOnce) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no event character (it reads back as 0 and never signals "
                        "EV_RXFLAG)";
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    EXPECT_EQ(serial.WaitEvent(&ov), 0); // under way
    // Nothing has happened yet. (m_dwEvents belongs to the platform until the wait completes, so
    // it is not read before.)
    EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT);
    ASSERT_TRUE(vcp.WriteMaster(std::string("!")));
    ASSERT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(serial.GetEventType(), CSerial::EEventRecv);
    // Reading the event type also clears it, so a caller must keep the value if it needs it twice.
    EXPECT_EQ(serial.GetEventType(), CSerial::EEventNone);
    CloseHandle(ev);

    // With the internal record: an event character, and a time-out that leaves the port usable.
    char buf[8];
    // Takes the '!' of the first part out of the queue before the event character is tried.
    serial.Read(buf, sizeof buf);
    EXPECT_EQ(serial.SetEventChar('\n'), 0);
    // SetEventChar adds EV_RXFLAG to the mask: 0xC1 + 0x02 = 0xC3.
    EXPECT_EQ(serial.GetEventMask(), 0x00C3u);
    EXPECT_EQ(serial.GetEventChar(), '\n');
    EXPECT_EQ(serial.WaitEvent(nullptr, 100), 1460);
    EXPECT_EQ(serial.GetLastError(), 1460);
    ASSERT_TRUE(vcp.WriteMaster(std::string("\n")));
    EXPECT_EQ(serial.WaitEvent(nullptr, 5000), 0);
    // Tested as a bit, since the same byte may raise the plain receive event as well.
    EXPECT_EQ(serial.GetEventType() & CSerial::EEventRcvEv, CSerial::EEventRcvEv);
}

TEST_F(OpenSerial, HangUpDuringAPendingWait) {
    if (RunningUnderWine())
        GTEST_SKIP() << "under Wine a pending WaitCommEvent does not end when the line hangs up, "
                        "and SetCommMask still succeeds";
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    EXPECT_EQ(serial.WaitEvent(&ov), 0);
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        vcp.HangUp();
    });
    EXPECT_EQ(WaitForSingleObject(ev, 5000), WAIT_OBJECT_0);
    puller.join();
    DWORD n = 0;
    // The hang-up signals the event, but the wait it ends counts as failed. A signalled event
    // alone is thus no proof of success; the result has to be asked for.
    EXPECT_FALSE(GetOverlappedResult(serial.GetCommHandle(), &ov, &n, FALSE));
    CloseHandle(ev);
    // Everything after fails with a code and returns at once; a failed SetMask keeps the mask.
    EXPECT_NE(serial.Write("x"), 0);
    // With INFINITE, a wait that did not fail at once would hang the whole test run.
    EXPECT_NE(serial.WaitEvent(nullptr, INFINITE), 0);
    EXPECT_NE(serial.SetMask(0x0001), 0);
    EXPECT_EQ(serial.GetEventMask(), 0x00C1u);
    EXPECT_EQ(serial.GetBaudrate(), CSerial::EBaudrateUndefined);
    EXPECT_NE(serial.GetLastError(), 0);
    EXPECT_EQ(serial.Close(), 0);
}

TEST_F(OpenSerial, PurgeBreakAndLineState) {
    if (RunningUnderWine())
        GTEST_SKIP() << "under Wine the preloaded tests/wine/PtyShim.cpp answers the modem-line "
                        "calls as a port with all lines up";
    ASSERT_TRUE(vcp.WriteMaster(std::string("stale")));
    // Gives "stale" time to reach the input queue; a purge that ran ahead of it would leave it to
    // be read afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(serial.Purge(), 0);
    char buf[8];
    unsigned long count = 1;
    EXPECT_EQ(serial.Read(buf, sizeof buf, &count), 0);
    EXPECT_EQ(count, 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serial.Break(), 0);
    // Break returns only after holding the line for at least 100 ms, so it blocks its caller that
    // long.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(serial.GetError(), CSerial::EErrorNone);
    EXPECT_EQ(serial.GetLastError(), 0);
    // No modem lines on a pseudo-terminal: the query fails with a code.
    EXPECT_FALSE(serial.GetCTS());
    // A false from GetCTS can mean an inactive line or a failed query; a last error other than 0
    // marks the failure.
    EXPECT_NE(serial.GetLastError(), 0);
}

TEST(CSerialCopy, TheFirstCloseClosesAndTheCopyGets6) {
    if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
        GTEST_SKIP() << why;
    VirtualComPort vcp;
    // On the heap, so that it can be destroyed while its two copies live on.
    auto* original = new CSerial;
    ASSERT_EQ(original->Open(vcp.Name().c_str(), 0, 0, true), 0);
    CSerial copy(*original);
    CSerial assigned;
    assigned = *original;
    EXPECT_EQ(copy.GetCommHandle(), original->GetCommHandle());
    // Counted after the copies were made, so the drop by two comes from the delete alone.
    const size_t before = lctest::LiveHandleCount();
    delete original;
    EXPECT_EQ(lctest::LiveHandleCount(), before - 2); // the port and its event
    // The copies share the handle and do not keep it open. Once the original's destructor has
    // closed it, they behave like closed objects: I/O gives 6 and Close gives 0.
    EXPECT_EQ(copy.Write("x"), 6);
    EXPECT_EQ(copy.Close(), 0);
    EXPECT_EQ(assigned.Setup(), 6);
    // The port is free again.
    EXPECT_EQ(CSerial::CheckPort(vcp.Name().c_str()), CSerial::EPortFree);
}

TEST(CSerialQueues, OpenWithQueueSizes) {
    VirtualComPort vcp;
    CSerial s;
    // The other tests leave the queue sizes at 0 or at their defaults; explicit ones must not keep
    // the port from opening or writing.
    EXPECT_EQ(s.Open(vcp.Name().c_str(), 4096, 4096, true), 0);
    EXPECT_EQ(s.Write("q"), 0);
    EXPECT_EQ(vcp.ReadMasterText(1), "q");
}
