// The communication calls on real pseudo-terminals: opening and naming, line settings, time-outs,
// synchronous and overlapped I/O, event waits, purge, cancel and hang-up.

#include "support/VirtualComPort.h"

#include "platform/PortMap.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lcwin;

namespace {

HANDLE OpenPort(const std::string& name, bool overlapped) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

// An open port on a fresh virtual COM port, closed at the end.
struct OpenedPort {
    explicit OpenedPort(bool overlapped) : handle(OpenPort(vcp.Name(), overlapped)) {
        EXPECT_NE(handle, LCW_INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~OpenedPort() {
        if (handle != LCW_INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    VirtualComPort vcp;
    HANDLE handle;
};

void SetTimeouts(HANDLE h, DWORD interval, DWORD mult, DWORD constant) {
    COMMTIMEOUTS t{interval, mult, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
}

struct EventHandle {
    EventHandle() : h(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~EventHandle() { CloseHandle(h); }
    HANDLE h;
};

} // namespace

TEST(SerialNames, ComNamesResolveIntoThePortFolder) {
    VirtualComPort vcp(12);
    const std::string dir = PseudoTerminal::PortDirectory();
    EXPECT_EQ(std::string(ResolveComPortPath("COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("\\\\.\\COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("\\\\.\\\\COM12")), dir + "/COM12");
    EXPECT_EQ(std::string(ResolveComPortPath("/dev/ttyUSB0")), "/dev/ttyUSB0");
    for (const char* bad : {"COM0", "COM-3", "COM", "COM3x", "COM 3", "COM03", "ttyS0", "dev/ttyS0",
                            "./COM3", "", "\\\\.\\"}) {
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
    HANDLE again = OpenPort(vcp.Name(), false);
    EXPECT_NE(again, LCW_INVALID_HANDLE_VALUE);
    CloseHandle(again);

    // A regular file is refused and left untouched; so is a non-terminal character device.
    char path[] = "/tmp/lc-notatty-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpenPort(path, false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    unlink(path);
    EXPECT_EQ(OpenPort("/dev/null", false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(SerialOpen, HeldByAnotherProcessIsBusy) {
    VirtualComPort vcp;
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
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(OpenPort(vcp.Name(), false), LCW_INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    HANDLE h = OpenPort(vcp.Name(), false);
    EXPECT_NE(h, LCW_INVALID_HANDLE_VALUE);
    CloseHandle(h);
    for (int f : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(f);
}

TEST(SerialState, LineSettingsReachTheTtyAndReadBackAsSet) {
    OpenedPort p(true);
    struct Case {
        DWORD baud;
        BYTE bits;
        BYTE parity;
        BYTE stop;
        bool odd;
        bool markSpace;
    };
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
        ASSERT_TRUE(GetCommState(p.handle, &dcb));
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.bits;
        dcb.Parity = c.parity;
        dcb.fParity = c.parity != NOPARITY;
        dcb.StopBits = c.stop;
        ASSERT_TRUE(SetCommState(p.handle, &dcb)) << c.baud << " " << GetLastError();
        const PtyLineSettings s = p.vcp.Settings();
        EXPECT_EQ(s.baudRate, c.baud);
        EXPECT_EQ(s.twoStopBits, c.stop == TWOSTOPBITS);
        EXPECT_EQ(s.parityOdd, c.odd);
        EXPECT_EQ(s.markSpace, c.markSpace);
        EXPECT_EQ(s.parityCheck, c.parity != NOPARITY);
        EXPECT_FALSE(s.canonical);
        EXPECT_FALSE(s.echo);
        DCB back{};
        ASSERT_TRUE(GetCommState(p.handle, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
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
    EXPECT_FALSE(GetCommModemStatus(p.handle, &status));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(SerialState, RefusedSettingsFailWith87AndChangeNothing) {
    OpenedPort p(false);
    DCB good{};
    ASSERT_TRUE(GetCommState(p.handle, &good));
    good.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(p.handle, &good));
    auto refused = [&](auto change) {
        DCB d = good;
        change(d);
        EXPECT_FALSE(SetCommState(p.handle, &d));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(p.vcp.BaudRate(), 19200u);
    };
    refused([](DCB& d) { d.BaudRate = 0; });
    refused([](DCB& d) { d.ByteSize = 9; });
    refused([](DCB& d) { d.ByteSize = 4; });
    refused([](DCB& d) { d.Parity = 5; });
    refused([](DCB& d) { d.StopBits = 3; });
    refused([](DCB& d) { d.StopBits = ONE5STOPBITS; }); // only with 5 data bits
    refused([](DCB& d) {
        d.fOutX = 1;
        d.XonChar = d.XoffChar;
    });
}

TEST(SerialMode, BuildCommDcbReadsModeTexts) {
    DCB dcb{};
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE); // not named: kept
    ASSERT_TRUE(BuildCommDCBA("baud=38400 parity=e data=7 stop=2 dtr=off rts=hs xon=on", &dcb));
    EXPECT_EQ(dcb.BaudRate, 38400u);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(dcb.fOutX, 1u);
    ASSERT_TRUE(BuildCommDCBA("COM1: 1200,m,5,1.5", &dcb));
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.Parity, MARKPARITY);
    EXPECT_EQ(dcb.ByteSize, 5);
    EXPECT_EQ(dcb.StopBits, ONE5STOPBITS);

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
    SetTimeouts(p.handle, MAXDWORD, 0, 0);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(p.handle, "hello\r\n", 7, &written, nullptr));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(p.vcp.ReadMasterText(7), "hello\r\n"); // no translation of CR/LF

    char buf[16];
    std::memset(buf, 'z', sizeof buf);
    DWORD read = 99;
    ASSERT_TRUE(ReadFile(p.handle, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buf[0], 'z');

    const std::vector<unsigned char> bytes = {0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0xFF, 0x7F};
    ASSERT_TRUE(p.vcp.WriteMaster(bytes));
    std::vector<unsigned char> got;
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
    ASSERT_TRUE(WriteFile(p.handle, "ABCDEFG", 7, &written, &ov));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(ov.Internal, ERROR_SUCCESS);
    EXPECT_EQ(ov.InternalHigh, 7u);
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
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    EventHandle ev;
    OVERLAPPED ov{};
    ov.hEvent = ev.h;
    DWORD written = 0;
    ASSERT_FALSE(WriteFile(p.handle, data.data(), static_cast<DWORD>(data.size()), &written, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(p.handle, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    const std::vector<unsigned char> got = p.vcp.ReadMaster(data.size(), 10000);
    EXPECT_EQ(got, data);
    EXPECT_EQ(WaitForSingleObject(ev.h, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(p.handle, &ov, &n, TRUE));
    EXPECT_EQ(n, data.size());
}
