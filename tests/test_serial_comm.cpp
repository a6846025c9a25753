// The communication calls on real pseudo-terminals: opening and naming, line settings, time-outs,
// synchronous and overlapped I/O, event waits, purge, cancel and hang-up.

#include "support/VirtualComPort.h"

#include "platform/PortMap.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/posix/ComPort.h"
#include "platform/posix/DcbTermios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lcwin;

namespace {

// Asks for exclusive use (share mode 0) of a port that must already exist. A failed open returns
// LCW_INVALID_HANDLE_VALUE and leaves the reason in GetLastError, so a caller must read the code
// before its next call. The raw handle belongs to the caller, who closes it.
HANDLE OpenPort(const std::string& name, bool overlapped) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

// An open port on a fresh virtual COM port, closed at the end.
struct OpenedPort {
    // EXPECT is used because ASSERT returns from the enclosing function and does not compile in a
    // constructor. After a failed open the test therefore runs on with an invalid handle, and its
    // later calls fail too.
    explicit OpenedPort(bool overlapped) : handle(OpenPort(vcp.Name(), overlapped)) {
        EXPECT_NE(handle, LCW_INVALID_HANDLE_VALUE) << GetLastError();
    }
    // A test that closes the port itself must set handle to LCW_INVALID_HANDLE_VALUE afterwards,
    // or this would close it twice. The body runs before vcp is destroyed, so the port is closed
    // while its line still exists.
    ~OpenedPort() {
        if (handle != LCW_INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // Must stay above handle: members are initialised in declaration order, and the initialiser of
    // handle calls vcp.Name().
    VirtualComPort vcp;
    HANDLE handle;
};

// Sets the three read time-outs and leaves both write time-outs at 0, so a write has no time
// limit. The ASSERT leaves only this helper, not the calling test.
void SetTimeouts(HANDLE h, DWORD interval, DWORD mult, DWORD constant) {
    COMMTIMEOUTS t{interval, mult, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
}

// A manual-reset event that starts unsignalled. It stays signalled after a successful wait, so a
// test can look at it more than once, until a new operation clears it. The destructor closes the
// handle, so build these in place and do not copy them.
struct EventHandle {
    EventHandle() : h(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~EventHandle() { CloseHandle(h); }
    HANDLE h;
};

} // namespace

TEST(SerialNames, ComNamesResolveIntoThePortFolder) {
    VirtualComPort vcp(12);
    const std::string dir = PseudoTerminal::PortDirectory();
    // The bare name and both long forms must give one path under the port folder, while an
    // absolute path passes through unchanged.
    EXPECT_EQ(std::string(ResolveComPortPath("COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("\\\\.\\COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("\\\\.\\\\COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("/dev/ttyUSB0")), "/dev/ttyUSB0");
    // The number must be positive, without a leading zero, and nothing may follow it or stand
    // between it and COM. A path has to be absolute: "dev/ttyS0" and "./COM3" are refused.
    for (const char* bad : {"COM0", "COM-3", "COM", "COM3x", "COM 3", "COM03", "ttyS0", "dev/ttyS0",
                            "./COM3", "", "\\\\.\\"}) {
        // An empty path is how the resolver says no. The open must turn that into the same error
        // as a port that does not exist.
        EXPECT_TRUE(ResolveComPortPath(bad).IsEmpty()) << bad;
        HANDLE h = OpenPort(bad, false);
        EXPECT_EQ(h, LCW_INVALID_HANDLE_VALUE) << bad;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << bad;
    }
    // Both long forms open the port itself.
    for (const char* name : {"\\\\.\\COM12", "\\\\.\\\\COM12"}) {
        HANDLE h = OpenPort(name, false);
        ASSERT_NE(h, LCW_INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
}

TEST(SerialOpen, MissingBusyAndNotATerminal) {
    VirtualComPort vcp;
    // A number with no entry in the folder.
    HANDLE missing = OpenPort("COM999", false);
    EXPECT_EQ(missing, LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE first = OpenPort(vcp.Name(), true);
    ASSERT_NE(first, LCW_INVALID_HANDLE_VALUE);
    HANDLE second = OpenPort(vcp.Name(), true);
    EXPECT_EQ(second, LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The same device by its path is the same device.
    EXPECT_EQ(OpenPort(vcp.SlavePath(), false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(first);
    // Opening again right after the close shows that the hold ended with the handle. The mode may
    // differ too: the first open was overlapped, this one is synchronous.
    HANDLE again = OpenPort(vcp.Name(), false);
    EXPECT_NE(again, LCW_INVALID_HANDLE_VALUE);
    CloseHandle(again);

    // A regular file is refused and left untouched; so is a non-terminal character device.
    char path[] = "/tmp/lc-notatty-XXXXXX";
    // mkstemp fills in the X characters and creates the file. Only the name is needed, so the
    // descriptor is closed before the open is tried.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpenPort(path, false), LCW_INVALID_HANDLE_VALUE);
    // Something that exists but is no terminal gets its own code, distinct from the
    // ERROR_FILE_NOT_FOUND of a missing port.
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    unlink(path);
    EXPECT_EQ(OpenPort("/dev/null", false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(SerialOpen, HeldByAnotherProcessIsBusy) {
    VirtualComPort vcp;
    // Two pipes set the order of the processes. The child reports its open through toParent, then
    // keeps the port until a byte comes through toChild, so the parent's attempt falls while the
    // port is held.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = OpenPort(vcp.Name(), false);
        const char ok = h != LCW_INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!write(toParent[1], &ok, 1);
        char c;
        (void)!read(toChild[0], &c, 1);
        // _exit skips the destructors and exit handlers, so the child's copy of vcp and of the
        // test framework do no clean-up of their own. The child never calls CloseHandle: the end
        // of the process has to release the port.
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried its open. Without this the parent could open the port first
    // and the busy check would mean nothing.
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(OpenPort(vcp.Name(), false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // The child must be gone before the next open, because its descriptor holds the port until
    // then.
    waitpid(child, &status, 0);
    HANDLE h = OpenPort(vcp.Name(), false);
    EXPECT_NE(h, LCW_INVALID_HANDLE_VALUE);
    CloseHandle(h);
    for (int f : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(f);
}

TEST(SerialState, LineSettingsReachTheTtyAndReadBackAsSet) {
    OpenedPort p(true);
    // The last two fields are what the tty must show. Mark parity is the odd flag plus the
    // mark/space flag, and space parity is the mark/space flag without odd, so MARKPARITY expects
    // true, true and SPACEPARITY false, true.
    struct Case {
        DWORD baud;
        BYTE bits;
        BYTE parity;
        BYTE stop;
        bool odd;
        bool markSpace;
    };
    // Linux termios has no speed constant for 14400 or 256000, so the last two rows need a custom
    // rate. All rows run on one open port, so each must also clear what the row before it set,
    // such as parity or the second stop bit.
    const Case cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, false, false},
        {19200, 7, EVENPARITY, ONESTOPBIT, false, false},
        {38400, 8, ODDPARITY, TWOSTOPBITS, true, false},
        {115200, 8, MARKPARITY, ONESTOPBIT, true, true},
        {57600, 6, SPACEPARITY, TWOSTOPBITS, false, true},
        {14400, 8, NOPARITY, ONESTOPBIT, false, false},
        {256000, 8, NOPARITY, ONESTOPBIT, false, false},
    };
    for (const Case& c : cases) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Starts from the current block, so that only the line fields change and the others go
        // back as they were read.
        ASSERT_TRUE(GetCommState(p.handle, &dcb));
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.bits;
        dcb.Parity = c.parity;
        dcb.fParity = c.parity != NOPARITY;
        dcb.StopBits = c.stop;
        ASSERT_TRUE(SetCommState(p.handle, &dcb)) << c.baud << " " << GetLastError();
        // Looks at the line from the virtual port's side, so a port that merely remembered the
        // block without applying it would fail here.
        const PtyLineSettings s = p.vcp.Settings();
        EXPECT_EQ(s.baudRate, c.baud);
        EXPECT_EQ(s.twoStopBits, c.stop == TWOSTOPBITS);
        EXPECT_EQ(s.parityOdd, c.odd);
        EXPECT_EQ(s.markSpace, c.markSpace);
        EXPECT_EQ(s.parityCheck, c.parity != NOPARITY);
        // Line editing and echo must stay off after each change, or input would be held back until
        // a newline and sent back to the far end.
        EXPECT_FALSE(s.canonical);
        EXPECT_FALSE(s.echo);
        DCB back{};
        ASSERT_TRUE(GetCommState(p.handle, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
        // A Linux pseudo-terminal forces eight data bits on its own settings. The rows with 7 and
        // 6 bits read back right only if the port keeps the size that was asked for.
        EXPECT_EQ(back.ByteSize, c.bits);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.fParity, c.parity != NOPARITY ? 1u : 0u);
        EXPECT_EQ(back.StopBits, c.stop);
    }
}

TEST(SerialState, FlowControlAndModemLineStatesAreKept) {
    OpenedPort p(false);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(p.handle, &dcb));
    // RTS/CTS flow control shows up in the tty settings, but Linux termios has no flag for the DSR
    // and DTR handshake or for EvtChar. Those have to come back from what the port itself keeps.
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.EvtChar = '\r';
    ASSERT_TRUE(SetCommState(p.handle, &dcb));
    EXPECT_TRUE(p.vcp.Settings().rtsCts);
    DCB back{};
    ASSERT_TRUE(GetCommState(p.handle, &back));
    EXPECT_EQ(back.fOutxCtsFlow, 1u);
    EXPECT_EQ(back.fOutxDsrFlow, 1u);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(back.EvtChar, '\r');

    // Changes the block just read from hardware to software flow control, which checks that the
    // CTS flag is taken off the tty again and not only added.
    back.fOutxCtsFlow = 0;
    back.fOutxDsrFlow = 0;
    back.fDtrControl = DTR_CONTROL_DISABLE;
    back.fRtsControl = RTS_CONTROL_DISABLE;
    back.fOutX = 1;
    back.fInX = 1;
    ASSERT_TRUE(SetCommState(p.handle, &back));
    const PtyLineSettings s = p.vcp.Settings();
    EXPECT_FALSE(s.rtsCts);
    EXPECT_TRUE(s.xonOutput);
    EXPECT_TRUE(s.xonInput);
    DCB x{};
    ASSERT_TRUE(GetCommState(p.handle, &x));
    EXPECT_EQ(x.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(x.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(x.fOutX, 1u);
    EXPECT_EQ(x.fInX, 1u);

    // A pseudo-terminal has no modem lines: only the status query fails.
    DWORD status = 0;
    // The DTR and RTS settings above were accepted although the device has no such lines. A query
    // for the real line states has nothing to answer with and must fail.
    EXPECT_FALSE(GetCommModemStatus(p.handle, &status));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(SerialState, RefusedSettingsFailWith87AndChangeNothing) {
    OpenedPort p(false);
    DCB good{};
    ASSERT_TRUE(GetCommState(p.handle, &good));
    good.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(p.handle, &good));
    // Each change works on a fresh copy of good, so a refusal can only come from the one field it
    // alters. The tty must still run at 19200 afterwards, which shows that the check comes before
    // the new settings are applied.
    auto refused = [&](auto change) {
        DCB d = good;
        change(d);
        EXPECT_FALSE(SetCommState(p.handle, &d));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(p.vcp.BaudRate(), 19200u);
    };
    refused([](DCB& d) { d.BaudRate = 0; });
    // 9 and 4 lie just outside the allowed 5 to 8 data bits. In the same way, parity 5 and stop
    // bits 3 are one above the highest defined values.
    refused([](DCB& d) { d.ByteSize = 9; });
    refused([](DCB& d) { d.ByteSize = 4; });
    refused([](DCB& d) { d.Parity = 5; });
    refused([](DCB& d) { d.StopBits = 3; });
    refused([](DCB& d) { d.StopBits = ONE5STOPBITS; }); // only with 5 data bits
    // With software flow control on, one character cannot mean both stop and resume, so equal XON
    // and XOFF characters are refused.
    refused([](DCB& d) {
        d.fOutX = 1;
        d.XonChar = d.XoffChar;
    });
}

TEST(SerialMode, BuildCommDcbReadsModeTexts) {
    DCB dcb{};
    // Set beforehand to a known value, so that the check below can tell a field that was kept from
    // one that was reset.
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE); // not named: kept
    // Letter case does not matter: the first text uses N, this one e. "hs" selects the handshake
    // mode, and xon=on turns on fOutX.
    ASSERT_TRUE(BuildCommDCBA("baud=38400 parity=e data=7 stop=2 dtr=off rts=hs xon=on", &dcb));
    EXPECT_EQ(dcb.BaudRate, 38400u);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(dcb.fOutX, 1u);
    // The short form gives values by position, as baud, parity, data bits and stop bits, after an
    // optional device name. 1.5 stop bits is valid here because the text also asks for 5 data
    // bits.
    ASSERT_TRUE(BuildCommDCBA("COM1: 1200,m,5,1.5", &dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.Parity, MARKPARITY);
    EXPECT_EQ(dcb.ByteSize, 5);
    EXPECT_EQ(dcb.StopBits, ONE5STOPBITS);

    // A refused text must leave the block untouched, even when its first fields were good.
    // "baud=9600 parity=Q" must not leave 9600 behind, so the rate stays at 1200 from the text
    // before.
    const DCB before = dcb;
    for (const char* bad : {"baud=9600 parity=Q data=8 stop=1", "baud=x", "data=9", "stop=3",
                            "speed=9600", "", "baud=9600 parity", "9600,q,8,1"}) {
        EXPECT_FALSE(BuildCommDCBA(bad, &dcb)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(std::memcmp(&dcb, &before, sizeof dcb), 0) << bad;
    }
}

TEST(SerialIo, SynchronousWriteAndImmediateRead) {
    OpenedPort p(false);
    // An interval of MAXDWORD with both totals 0 makes a read return at once with whatever is
    // queued, possibly nothing.
    SetTimeouts(p.handle, MAXDWORD, 0, 0);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(p.handle, "hello\r\n", 7, &written, nullptr));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(p.vcp.ReadMasterText(7), "hello\r\n"); // no translation of CR/LF

    char buf[16];
    // The fill and the 99 below are markers. A read that finds nothing must still succeed, must
    // set the count to 0 and must leave the buffer alone.
    std::memset(buf, 'z', sizeof buf);
    DWORD read = 99;
    ASSERT_TRUE(ReadFile(p.handle, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buf[0], 'z');

    // These include values a terminal may treat specially: CR and LF, XON 0x11 and XOFF 0x13, and
    // 0xFF, which the marked input stream doubles.
    const std::vector<unsigned char> bytes = {0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0xFF, 0x7F};
    ASSERT_TRUE(p.vcp.WriteMaster(bytes));
    std::vector<unsigned char> got;
    // Each read returns at once, perhaps with part of the data, so the pieces are collected in a
    // loop. 200 turns of 5 ms give up after about a second.
    for (int i = 0; i < 200 && got.size() < bytes.size(); ++i) {
        ASSERT_TRUE(ReadFile(p.handle, buf, sizeof buf, &read, nullptr));
        got.insert(got.end(), buf, buf + read);
        if (got.size() < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, bytes); // every byte value arrives as sent
}

TEST(SerialIo, OverlappedWriteCompletesAtOnceAndSignalsTheRecord) {
    OpenedPort p(true);
    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD written = 0;
    // A write that the device takes whole returns TRUE in the call itself, even with a record. The
    // record and its event must still be completed, since a caller may look only at them.
    ASSERT_TRUE(WriteFile(p.handle, "ABCDEFG", 7, &written, &ov));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(ov.Internal, ERROR_SUCCESS);
    EXPECT_EQ(ov.InternalHigh, 7u);
    // A wait of 0 ms only tests the event, so it passes only if the write had already signalled
    // it.
    EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(p.handle, &ov, &n, FALSE));
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(p.vcp.ReadMasterText(7), "ABCDEFG");
}

TEST(SerialIo, OverlappedWriteThatMustWaitCompletesLater) {
    OpenedPort p(true);
    // More than the pseudo-terminal buffers while nobody reads the far end.
    std::vector<unsigned char> data(256 * 1024);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats. A lost or
    // doubled piece then shows as a shift.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD written = 0;
    // The call returns with the write unfinished, so data, ov and the event must stay alive and
    // unmoved until the record completes.
    ASSERT_FALSE(WriteFile(p.handle, data.data(), static_cast<DWORD>(data.size()), &written, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(p.handle, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // Reading the far end is what makes room for the rest of the write. The last bytes can arrive
    // here before the port has completed the record, hence the wait on the event below instead of
    // an immediate test.
    const std::vector<unsigned char> got = p.vcp.ReadMaster(data.size(), 10000);
    EXPECT_EQ(got, data);
    EXPECT_EQ(WaitForSingleObject(ev.h, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(p.handle, &ov, &n, TRUE));
    EXPECT_EQ(n, data.size());
}

// A line nobody reads, with write time-outs: every write of a frame is whole or nothing (a frame
// the line took in part is finished by the port), none is purged, and once the far end reads
// again it gets exactly the frames reported written, in order.
TEST(SerialIo, WritesOnAStalledLineAreWholeOrNothing) {
    OpenedPort p(false);
    // Only the write constant limits a write here: each may take 100 ms in total, whatever its
    // length.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(p.handle, &t));
    std::string expected;
    DWORD count = 0;
    for (int i = 0; i < 100000; ++i) {
        char frame[16];
        // One letter, five digits, CR and LF make exactly 8 bytes. The loop stops at 99999, the
        // last number with five digits, so the length of 8 given to WriteFile holds for each
        // frame.
        std::snprintf(frame, sizeof frame, "F%05d\r\n", i);
        // A write that times out still returns TRUE. The count of 0 is the only sign that the line
        // took nothing, and it ends the loop.
        ASSERT_TRUE(WriteFile(p.handle, frame, 8, &count, nullptr));
        if (count == 0)
            break;
        ASSERT_EQ(count, 8u) << "frame " << i << " cut";
        expected += frame;
    }
    ASSERT_EQ(count, 0u) << "the line never stalled";
    std::string got;
    // Reads in blocks until a call comes back empty, which means the line is drained.
    for (std::vector<unsigned char> b; !(b = p.vcp.ReadMaster(65536, 300)).empty();)
        got.append(b.begin(), b.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the frames reported written did not arrive whole and in order";
    // Once there is room again the port must accept a new frame, with no remains of the frame that
    // timed out in front of it.
    ASSERT_TRUE(WriteFile(p.handle, "next\r\n", 6, &count, nullptr));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(p.vcp.ReadMasterText(6), "next\r\n");
}

// Writes queued behind one the device cannot take yet, more of them than a port keeps spare
// records for, twice over (the second round reuses the records of the first): each record
// reports its own write, and the bytes arrive in the order the writes were started.
TEST(SerialIo, QueuedOverlappedWritesEachReportTheirOwnResult) {
    OpenedPort p(true);
    constexpr size_t kWrites = 7;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<unsigned char>> data(kWrites);
        std::vector<unsigned char> expected;
        for (size_t w = 0; w < kWrites; ++w) {
            // The first write is large enough to block the line, and the rest are tiny: write 3 of
            // round 1 has 3 * 3 + 1 = 10 bytes. The differing lengths let the counts show whether
            // a record got another write's result.
            data[w].resize(w == 0 ? 256 * 1024 : w * 3 + static_cast<size_t>(round));
            for (size_t i = 0; i < data[w].size(); ++i)
                data[w][i] = static_cast<unsigned char>(i * 5 + w + static_cast<size_t>(round));
            expected.insert(expected.end(), data[w].begin(), data[w].end());
        }
        // Both vectors get their full size before the first write and do not grow. Growth would
        // move the records while the port still uses their addresses.
        std::vector<EventHandle> events(kWrites);
        std::vector<OVERLAPPED> records(kWrites);
        for (size_t w = 0; w < kWrites; ++w) {
            records[w] = OVERLAPPED{};
            records[w].hEvent = events[w].h;
            DWORD written = 0;
            // The small writes must go pending as well. One that went straight to the device could
            // overtake the first and break the byte order.
            ASSERT_FALSE(WriteFile(p.handle, data[w].data(), static_cast<DWORD>(data[w].size()),
                                   &written, &records[w]))
                << "round " << round << " write " << w;
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
        EXPECT_EQ(p.vcp.ReadMaster(expected.size(), 10000), expected);
        for (size_t w = 0; w < kWrites; ++w) {
            DWORD n = 0;
            EXPECT_TRUE(GetOverlappedResult(p.handle, &records[w], &n, TRUE));
            EXPECT_EQ(n, data[w].size()) << "round " << round << " write " << w;
            EXPECT_EQ(records[w].InternalHigh, data[w].size());
        }
    }
}

TEST(SerialTimeouts, TotalIntervalAndFirstByteModes) {
    OpenedPort p(false);
    char buf[32];
    DWORD read = 0;
    // A total time-out ends the read with what has arrived, successfully.
    SetTimeouts(p.handle, 0, 10, 100); // 10 bytes: 200 ms
    ASSERT_TRUE(p.vcp.WriteMaster(std::string("abc")));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(p.handle, buf, 10, &read, nullptr));
    // Only a lower bound is checked for the time, so a slow machine cannot fail the test. Three of
    // the ten bytes are there from the start, yet the read must wait its full time for the others.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(std::string(buf, read), "abc");

    // An interval time-out starts with the first byte and ends the read at a gap.
    SetTimeouts(p.handle, 100, 0, 0);
    // The bytes come after 150 ms, later than the 100 ms interval. A read that counted the
    // interval from its own start would end at 100 ms with nothing, so getting "xy" shows that the
    // clock waits for the first byte.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        p.vcp.WriteMaster(std::string("xy"));
    });
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(p.handle, buf, 10, &read, nullptr));
    feeder.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(std::string(buf, read), "xy");

    // MAXDWORD/MAXDWORD/constant: the first byte ends the wait; none in time gives 0 bytes.
    SetTimeouts(p.handle, MAXDWORD, MAXDWORD, 150);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(p.handle, buf, 10, &read, nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(read, 0u);
    std::thread feeder2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.vcp.WriteMaster(std::string("Q"));
    });
    // The thread is already running when the time-outs change. That does not matter, as a byte
    // that arrives early is queued and ends the read just the same, and 5000 ms leaves ample room.
    SetTimeouts(p.handle, MAXDWORD, MAXDWORD, 5000);
    ASSERT_TRUE(ReadFile(p.handle, buf, 10, &read, nullptr));
    feeder2.join();
    EXPECT_EQ(std::string(buf, read), "Q");

    // With the interval and the multiplier at MAXDWORD, the constant has to be below MAXDWORD. The
    // block is refused as a whole.
    COMMTIMEOUTS invalid{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
    EXPECT_FALSE(SetCommTimeouts(p.handle, &invalid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SerialEvents, WaitWithRecordCompletesOnArrivalAndEventCharacter) {
    OpenedPort p(true);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(p.handle, &dcb));
    dcb.EvtChar = '\r';
    ASSERT_TRUE(SetCommState(p.handle, &dcb));
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR | EV_RXFLAG));
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(p.handle, &mask));
    EXPECT_EQ(mask, EV_RXCHAR | EV_RXFLAG);

    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(p.handle, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // One wait at a time.
    OVERLAPPED other{};
    DWORD otherEvents = 0;
    // The second wait has its own record and result, so the refusal is due only to the wait
    // already pending. The check below shows that the first wait was neither ended nor signalled
    // by it.
    EXPECT_FALSE(WaitCommEvent(p.handle, &otherEvents, &other));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(ev.h, 50), WAIT_TIMEOUT);

    ASSERT_TRUE(p.vcp.WriteMaster(std::string("ok\r")));
    ASSERT_EQ(WaitForSingleObject(ev.h, 5000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(p.handle, &ov, &n, FALSE));
    EXPECT_EQ(events & EV_RXCHAR, EV_RXCHAR);
    // The characters may come in two pieces; the event character is seen either way.
    if (!(events & EV_RXFLAG)) {
        events = 0;
        // This wait may find the event character already seen and return at once, or go pending
        // until it arrives. Both are right, and only the pending case needs the result call.
        if (!WaitCommEvent(p.handle, &events, &ov)) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(p.handle, &ov, &n, TRUE));
        }
    }
    EXPECT_EQ(events & EV_RXFLAG, EV_RXFLAG);

    // The bytes are still there for a read, with the input queue count.
    DWORD errors = 1;
    COMSTAT stat{};
    // errors starts at 1 to show that the call writes it. Reporting events takes nothing from the
    // queue, so all 3 bytes of "ok\r" are still counted.
    ASSERT_TRUE(ClearCommError(p.handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 3u);
    SetTimeouts(p.handle, MAXDWORD, 0, 0);
    char buf[8];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(p.handle, buf, sizeof buf, &read, &ov));
    EXPECT_EQ(std::string(buf, read), "ok\r");

    // A new mask ends a pending wait with no events.
    events = 77;
    // The read above emptied the queue and the earlier events were reported, so nothing is left to
    // complete this wait. The 77 is a marker: the new mask must end the wait successfully and
    // write 0 over it.
    ASSERT_FALSE(WaitCommEvent(p.handle, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR));
    ASSERT_TRUE(GetOverlappedResult(p.handle, &ov, &n, TRUE));
    EXPECT_EQ(events, 0u);
}

TEST(SerialEvents, RecordSharedByAWaitAndAWrite) {
    // The SP200 engine keeps an event wait pending and writes with the same record.
    OpenedPort p(true);
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR));
    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(p.handle, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD written = 0;
    // The wait is still pending on this record when the write completes into it. The result read
    // next is therefore the write's 5 bytes, and the event is left signalled.
    ASSERT_TRUE(WriteFile(p.handle, "frame", 5, &written, &ov));
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(p.handle, &ov, &n, TRUE));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(p.vcp.ReadMasterText(5), "frame");
    // A second wait fails but clears the event; the first wait still completes on arrival.
    DWORD again = 0;
    EXPECT_FALSE(WaitCommEvent(p.handle, &again, &ov));
    EXPECT_EQ(WaitForSingleObject(ev.h, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(p.vcp.WriteMaster(std::string("A")));
    EXPECT_EQ(WaitForSingleObject(ev.h, 5000), WAIT_OBJECT_0);
    // The mask arrives in the variable given to the first wait, not in again. The pending wait
    // keeps its own result address although its record was used for other calls in between.
    EXPECT_EQ(events, EV_RXCHAR);
}

TEST(SerialEvents, ArrivalsBetweenWaitsAreNotLost) {
    OpenedPort p(true);
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR));
    ASSERT_TRUE(p.vcp.WriteMaster(std::string("late")));
    // Gives the port time to take in the bytes while no wait is pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    OVERLAPPED ov{};
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(p.handle, &events, &ov)); // already there: completes at once
    EXPECT_EQ(events, EV_RXCHAR);
}

TEST(SerialCancel, CancelIoEndsOnlyTheCallingThreadsOperations) {
    OpenedPort p(true);
    // With all time-outs at 0 a read waits without limit until the buffer is full, so it stays
    // pending until something ends it.
    SetTimeouts(p.handle, 0, 0, 0);
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR));
    EventHandle readEv;
    EventHandle waitEv;
    OVERLAPPED readOv{};
    readOv.hEvent = readEv.h;
    OVERLAPPED waitOv{};
    waitOv.hEvent = waitEv.h;
    char buf[4];
    DWORD read = 0;
    ASSERT_FALSE(ReadFile(p.handle, buf, sizeof buf, &read, &readOv));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD events = 0;
    // The wait is started on a second thread so that it belongs to that thread. It must stay
    // pending even after the thread has ended, which the join below makes certain before CancelIo
    // is called here.
    std::thread other([&] {
        EXPECT_FALSE(WaitCommEvent(p.handle, &events, &waitOv));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    });
    other.join();
    ASSERT_TRUE(CancelIo(p.handle));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(p.handle, &readOv, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(WaitForSingleObject(waitEv.h, 50), WAIT_TIMEOUT); // the other thread's wait goes on

    // Purge with abort ends pending reads too; the queues are emptied.
    ASSERT_FALSE(ReadFile(p.handle, buf, sizeof buf, &read, &readOv));
    // The abort flags end operations in progress and the clear flags empty the queues. The four
    // flags use the lowest four bits, so the 0x10 tried below is outside them and is refused.
    ASSERT_TRUE(PurgeComm(p.handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_FALSE(GetOverlappedResult(p.handle, &readOv, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(PurgeComm(p.handle, 0x10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Closing the port ends whatever is left.
    ASSERT_TRUE(CloseHandle(p.handle));
    p.handle = LCW_INVALID_HANDLE_VALUE;
    EXPECT_EQ(WaitForSingleObject(waitEv.h, 5000), WAIT_OBJECT_0);
    // Read straight from the record, because the handle that GetOverlappedResult needs is already
    // closed.
    EXPECT_EQ(waitOv.Internal, ERROR_OPERATION_ABORTED);
}

TEST(SerialHangUp, PendingOperationsFailAndNothingHangs) {
    OpenedPort p(true);
    ASSERT_TRUE(SetCommMask(p.handle, EV_RXCHAR | EV_ERR | EV_BREAK));
    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(p.handle, &events, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    p.vcp.HangUp();
    ASSERT_EQ(WaitForSingleObject(ev.h, 5000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(p.handle, &ov, &n, FALSE));
    // Saved because both checks below need the same code. They ask only for a final failure: a
    // result of still incomplete would leave a caller waiting on a dead line.
    const DWORD code = GetLastError();
    EXPECT_NE(code, ERROR_SUCCESS);
    EXPECT_NE(code, ERROR_IO_INCOMPLETE);
    OVERLAPPED wov{};
    DWORD written = 0;
    // Once the line is gone, new operations must fail in the call itself. Going pending would
    // leave them with nothing to complete them.
    EXPECT_FALSE(WriteFile(p.handle, "x", 1, &written, &wov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    char buf[4];
    EXPECT_FALSE(ReadFile(p.handle, buf, sizeof buf, &written, &wov));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(p.handle, &dcb));
    EXPECT_TRUE(CloseHandle(p.handle));
    p.handle = LCW_INVALID_HANDLE_VALUE;
    // A fresh line under the same number opens again.
    ASSERT_TRUE(p.vcp.Reopen());
    HANDLE h = OpenPort(p.vcp.Name(), true);
    EXPECT_NE(h, LCW_INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(SerialHangUp, BlockingReadOfASynchronousPortEnds) {
    OpenedPort p(false);
    // No time-out can end this read, so only the hang-up gets it out of its wait. If that did not
    // wake it, the test would hang here.
    SetTimeouts(p.handle, 0, 0, 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.vcp.HangUp();
    });
    char buf[4];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(p.handle, buf, sizeof buf, &read, nullptr));
    closer.join();
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SerialMarks, BreakAndLineErrorsAreDecodedFromTheMarkedStream) {
    struct Case {
        std::vector<unsigned char> in;
        std::vector<unsigned char> data;
        DWORD events;
        DWORD errors;
    };
    // The input follows the termios marking rules: 0xFF 0xFF is a plain 0xFF, 0xFF 0x00 0x00 is a
    // break, and 0xFF 0x00 before a byte marks that byte as received with an error. The break adds
    // nothing to the data, while the marked 'q' is kept.
    const Case cases[] = {
        {{'a', 'b'}, {'a', 'b'}, 0, 0},
        {{0xFF, 0xFF, 'x'}, {0xFF, 'x'}, 0, 0},
        {{'a', 0xFF, 0x00, 0x00, 'b'}, {'a', 'b'}, EV_BREAK, CE_BREAK},
        {{0xFF, 0x00, 'q'}, {'q'}, EV_ERR, CE_FRAME},
    };
    for (const Case& c : cases) {
        // The decoder remembers a half-read mark between calls, so each case needs a new one.
        ComPort::MarkDecoder d;
        std::deque<unsigned char> out;
        DWORD errors = 0;
        // Byte by byte: a mark cut at a read boundary is still recognised.
        DWORD events = 0;
        for (unsigned char b : c.in)
            events |= d.Decode(&b, 1, false, out, errors);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), c.data);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(errors, c.errors);
    }
    ComPort::MarkDecoder d;
    std::deque<unsigned char> out;
    DWORD errors = 0;
    const unsigned char parity[] = {0xFF, 0x00, 'p'};
    // The same kind of mark counts as a parity error when the third argument is true and as a
    // framing error when it is false, because the mark itself does not tell them apart. The event
    // is EV_ERR in both cases.
    EXPECT_EQ(d.Decode(parity, 3, true, out, errors), EV_ERR);
    EXPECT_EQ(errors, CE_RXPARITY);
}

// The block's line goes into a termios record and reads back the same, without a port; what the
// platform refuses is refused before any device is touched.
TEST(SerialDcbTermios, LineSettingsRoundTripAndRefusals) {
    struct Case {
        DWORD baud;
        BYTE bits, parity, stop;
        bool custom;
    };
    const Case cases[] = {{9600, 8, NOPARITY, ONESTOPBIT, false},
                          {19200, 7, EVENPARITY, TWOSTOPBITS, false},
                          {1200, 5, MARKPARITY, ONE5STOPBITS, false},
                          {250000, 6, SPACEPARITY, ONESTOPBIT, true},
                          {38400, 8, ODDPARITY, ONESTOPBIT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        DCB d = DefaultDcb();
        d.BaudRate = c.baud;
        d.ByteSize = c.bits;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        d.fParity = c.parity != NOPARITY;
        d.fOutX = 1;
        ASSERT_TRUE(ValidDcb(d));
        termios t{};
        // Returns true when the rate has no termios code and must be set separately, as for
        // 250000. The rate is therefore passed back in by hand on the next line, since the record
        // alone could not supply it.
        EXPECT_EQ(DcbIntoTermios(d, t), c.custom);
        const DCB back = DcbFromTermios(t, DefaultDcb(), c.baud, false);
        EXPECT_EQ(back.ByteSize, c.bits);
        EXPECT_EQ(back.Parity, c.parity);
        EXPECT_EQ(back.StopBits, c.stop);
        EXPECT_EQ(back.fParity, d.fParity);
        EXPECT_EQ(back.fOutX, 1u);
        // Only fOutX was set, so the two directions of software flow control must stay independent
        // on the way through.
        EXPECT_EQ(back.fInX, 0u);
        if (!c.custom) {
            EXPECT_EQ(RateFromCode(cfgetospeed(&t)), c.baud);
        }
    }
    // A device that forced its own data bits keeps the block's.
    DCB seven = DefaultDcb();
    seven.ByteSize = 7;
    termios eight{};
    // The record gets the default block's data bits, while seven asks for 7. With the last
    // argument true, the block's size wins over the one in the record.
    DcbIntoTermios(DefaultDcb(), eight);
    EXPECT_EQ(DcbFromTermios(eight, seven, 9600, true).ByteSize, 7);

    // Returns the outcome instead of checking it here, so a failure points at the line of the
    // change that caused it. Lambdas without captures convert to the plain function pointer.
    auto refused = [](void (*change)(DCB&)) {
        DCB d = DefaultDcb();
        change(d);
        return !ValidDcb(d);
    };
    EXPECT_TRUE(refused([](DCB& d) { d.BaudRate = 0; }));
    EXPECT_TRUE(refused([](DCB& d) { d.ByteSize = 9; }));
    EXPECT_TRUE(refused([](DCB& d) { d.Parity = 5; }));
    EXPECT_TRUE(refused([](DCB& d) { d.StopBits = ONE5STOPBITS; }));
    // The limit works both ways: 1.5 stop bits needs 5 data bits, and 5 data bits rules out 2 stop
    // bits.
    EXPECT_TRUE(refused([](DCB& d) {
        d.ByteSize = 5;
        d.StopBits = TWOSTOPBITS;
    }));
    EXPECT_TRUE(refused([](DCB& d) {
        d.fInX = 1;
        d.XoffChar = d.XonChar;
    }));
}

TEST(SerialConfig, DefaultConfigurationAndQueueSizes) {
    VirtualComPort vcp;
    COMMCONFIG config{};
    DWORD size = 8;
    // A size of 8 is too small for the structure, so the call fails but writes the needed size,
    // 52, back into size. The second call succeeds with that same variable.
    EXPECT_FALSE(GetDefaultCommConfigA(vcp.Name().c_str(), &config, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 52u);
    ASSERT_TRUE(GetDefaultCommConfigA(vcp.Name().c_str(), &config, &size));
    // The defaults come from the name alone, before the port is opened. A name with no port behind
    // it fails.
    EXPECT_EQ(config.dcb.BaudRate, 9600u);
    EXPECT_EQ(config.dcb.ByteSize, 8);
    EXPECT_FALSE(GetDefaultCommConfigA("COM997", &config, &size));
    HANDLE h = OpenPort(vcp.Name(), false);
    ASSERT_NE(h, LCW_INVALID_HANDLE_VALUE);
    config.dcb.BaudRate = 4800;
    ASSERT_TRUE(SetCommConfig(h, &config, size));
    EXPECT_EQ(vcp.BaudRate(), 4800u);
    EXPECT_TRUE(SetupComm(h, 4096, 4096));
    EXPECT_TRUE(SetCommBreak(h));
    EXPECT_TRUE(ClearCommBreak(h));
    CloseHandle(h);
    // Closed handles are refused.
    EXPECT_FALSE(SetupComm(h, 1, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A thread that serves many ports in turn keeps each of them (the per-thread port cache): a port
// closed on another thread is refused at its next use, a slot taken again by a new port reaches
// the new device and never the closed one, and writes racing with the close end cleanly.
TEST(SerialHandles, ManyPortsInTurnAndClosesFromAnotherThread) {
    constexpr int kPorts = 24;
    std::vector<std::unique_ptr<OpenedPort>> ports;
    for (int i = 0; i < kPorts; ++i)
        ports.push_back(std::make_unique<OpenedPort>(false));
    auto writeAll = [&](const char* byte) {
        for (auto& p : ports) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(p->handle, byte, 1, &written, nullptr)) << GetLastError();
            EXPECT_EQ(written, 1u);
        }
    };
    // Three rounds over 24 ports mean that each port is used again only after the 23 others.
    // Reading "abc" from each line shows that no byte went to a neighbour.
    for (const char* byte : {"a", "b", "c"})
        writeAll(byte);
    for (auto& p : ports)
        EXPECT_EQ(p->vcp.ReadMasterText(3), "abc");

    // Every other port closed on another thread; this thread's cache still holds them.
    std::vector<HANDLE> closed;
    std::thread closer([&] {
        for (int i = 0; i < kPorts; i += 2) {
            // The closed handle values stay in ports on purpose, since the loop below writes
            // through them. The join makes both them and the closed list ready for this thread.
            EXPECT_TRUE(CloseHandle(ports[i]->handle));
            closed.push_back(ports[i]->handle);
        }
    });
    closer.join();
    for (int i = 0; i < kPorts; ++i) {
        DWORD written = 0;
        const BOOL ok = WriteFile(ports[i]->handle, "d", 1, &written, nullptr);
        if (i % 2 == 0) {
            EXPECT_FALSE(ok) << i;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << i;
            // Reads take the cached port as writes do: refused alike, with nothing read.
            char buffer[4];
            // The 7 is a marker, so a count of 0 shows that the refused read wrote it.
            DWORD read = 7;
            EXPECT_FALSE(ReadFile(ports[i]->handle, buffer, sizeof buffer, &read, nullptr)) << i;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << i;
            EXPECT_EQ(read, 0u) << i;
            // Keeps the destructor from closing the old value a second time.
            ports[i]->handle = LCW_INVALID_HANDLE_VALUE;
        } else {
            EXPECT_TRUE(ok) << i << ": " << GetLastError();
        }
    }
    // New ports take the freed slots: the old handle values stay refused, the new ones write to
    // their own lines.
    std::vector<std::unique_ptr<OpenedPort>> fresh;
    // Ports 0, 2, up to 22 were closed, so twelve new ones are opened, one for each freed slot.
    // Old and new handles must differ even where they share a slot.
    for (size_t i = 0; i < closed.size(); ++i)
        fresh.push_back(std::make_unique<OpenedPort>(false));
    for (HANDLE old : closed) {
        DWORD written = 0;
        EXPECT_FALSE(WriteFile(old, "x", 1, &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    for (auto& p : fresh) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(p->handle, "n", 1, &written, nullptr)) << GetLastError();
        EXPECT_EQ(p->vcp.ReadMasterText(1), "n");
    }
    // The ports left open had "abc" read earlier, so the next byte has to be the "d". Anything
    // else would be a write meant for another port.
    for (int i = 1; i < kPorts; i += 2)
        EXPECT_EQ(ports[i]->vcp.ReadMasterText(1), "d");

    // Writes in turn on one thread while another closes the ports under them: each write either
    // went out or was refused as a closed handle, and nothing hangs or crashes.
    std::atomic<bool> stop{false};
    // This thread reads the handle fields while the main thread closes the ports. The fields are
    // left unchanged until after the join, so only the ports are contended, not the variables.
    std::thread writer([&] {
        while (!stop) {
            for (auto& p : fresh) {
                DWORD written = 0;
                if (!WriteFile(p->handle, "w", 1, &written, nullptr)) {
                    const DWORD error = GetLastError();
                    EXPECT_TRUE(error == ERROR_INVALID_HANDLE) << error;
                }
                // Emptying the far end keeps the line from filling up. A synchronous write would
                // otherwise stall and the loop would not get round to the flag.
                p->vcp.DrainMaster();
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& p : fresh) {
        // The short pause after each close spreads the closes over several rounds of the writer,
        // so they meet it at different points.
        EXPECT_TRUE(CloseHandle(p->handle));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag has to be set before the join, or the writer would loop on for good, since refused
    // writes do not stop it.
    stop = true;
    writer.join();
    for (auto& p : fresh)
        p->handle = LCW_INVALID_HANDLE_VALUE;
}
