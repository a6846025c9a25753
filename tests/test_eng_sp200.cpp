// The SP200 driver and its port engine on a virtual COM port. The monitoring thread writes the
// frames after the call has returned, so the tests wait for the bytes on the master side.

#include "drivers/engines/CLightControl_SP200.h"
#include "drivers/engines/internal/CSp200PortMonitor.h"
#include "platform/MessageBox.h"
#include "platform/internal/Comm.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"
#include "support/DriverTestHelpers.h"
#include "support/HangGuard.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct SP200TestAccess {
    static CSp200PortMonitor& Monitor(CLightControl_SP200& d) { return *d.m_pMonitor; }
    static long UseCount(const CLightControl_SP200& d) { return d.m_pMonitor.use_count(); }
    static double Ratio(const CLightControl_SP200& d) { return d.m_dMappingRatio; }
};

struct Sp200MonitorTestAccess {
    static bool PortOpen(const CSp200PortMonitor& m) { return m.m_hComm != nullptr; }
    static bool HasSendBuffer(CSp200PortMonitor& m) {
        std::lock_guard<std::mutex> lock(m.m_sendLock);
        return m.m_pSendBuffer != nullptr;
    }
    static int MonitorAlive(const CSp200PortMonitor& m) { return m.m_bMonitorAlive.load(); }
    static lcwin::HANDLE StopEvent(const CSp200PortMonitor& m) { return m.m_hStopEvent; }
    static void ClearRunFlag(CSp200PortMonitor& m) { m.m_bKeepMonitoring = 0; }
    static lcwin::COMMTIMEOUTS Timeouts(const CSp200PortMonitor& m) { return m.m_PortTimeouts; }

    // The reply state, read under the lock that the thread stores it under.
    struct Reply {
        Bytes bytes;
        int length;
        int complete;
    };
    static Reply ReadReply(CSp200PortMonitor& m) {
        std::lock_guard<std::mutex> lock(m.m_sendLock);
        return {Bytes(m.m_szReplyBuffer, m.m_szReplyBuffer + m.m_nReplyLength), m.m_nReplyLength,
                m.m_nReplyComplete};
    }
};

namespace {

const Bytes kStart = {0x55, 0x55, 0x55, 0x55, 0x5A, 0x5C, 0x49};
// Generous: the thread runs on a shared, noisy machine.
constexpr unsigned kWaitMs = 5000;

struct Box {
    std::string text, caption;
    lcwin::UINT type;
};
std::mutex g_boxMutex;
std::vector<Box> g_boxes;

int CaptureBox(const char* text, const char* caption, lcwin::UINT type) {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_boxes.push_back({text ? text : "", caption ? caption : "", type});
    return IDOK;
}

std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    return g_boxes;
}

CLightControlInfo Record(int port, int baud = 9600) {
    return lctest::SerialRecord(port, baud);
}

using Order = CSp200PortMonitor::SendOrder;

// InitPort as the driver's Connect calls it, on a virtual port.
int InitPort(CSp200PortMonitor& monitor, int port, char parity = 'N', unsigned sendBufferSize = 512,
             unsigned baud = 9600) {
    return monitor.InitPort(nullptr, static_cast<unsigned>(port), baud, parity, 8, 1,
                            EV_RXCHAR | EV_CTS, sendBufferSize);
}

void Queue(CSp200PortMonitor& monitor, const Bytes& frame, Order order = Order::Latest) {
    monitor.WriteToPort(frame.data(), static_cast<unsigned>(frame.size()), order);
}

template <class Pred> bool WaitUntil(Pred pred, unsigned ms = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Every test captures the message boxes and checks that no thread or handle is left behind.
class Sp200Test : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_boxMutex);
            g_boxes.clear();
        }
        m_previous = lcwin::SetMessageBoxHandler(&CaptureBox);
        m_threads = lcwin::RunningThreadCount();
        m_handles = lcwin::LiveHandleCount();
    }
    void TearDown() override {
        lcwin::SetMessageBoxHandler(m_previous);
        EXPECT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }));
    }
    void ExpectNoLeftovers() {
        EXPECT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }));
        EXPECT_EQ(lcwin::LiveHandleCount(), m_handles);
    }

    lcwin::MessageBoxHandler m_previous = nullptr;
    size_t m_threads = 0;
    size_t m_handles = 0;
};

// A connected driver on its own virtual port, with the start frame already read.
class Sp200Connected : public Sp200Test {
protected:
    void SetUp() override {
        Sp200Test::SetUp();
        ASSERT_TRUE(port.IsOpen());
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        ASSERT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
    }
    // The driver outlives TearDown as a member: stop its thread before the base checks.
    void TearDown() override {
        driver.Disconnect();
        Sp200Test::TearDown();
    }
    void ExpectSilence() { EXPECT_TRUE(port.ReadMaster(1, 150).empty()); }

    VirtualComPort port;
    CLightControl_SP200 driver{3};
};

TEST_F(Sp200Test, ConnectConfiguresThePortAndSendsTheStartFrame) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number(), 19200)), 1);
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        EXPECT_EQ(driver.GetConnected(), 1);
        EXPECT_EQ(driver.GetPortIndex(), port.Number());
        EXPECT_EQ(driver.GetBaudRate(), 19200);
        EXPECT_EQ(port.BaudRate(), 19200u);
        CSp200PortMonitor& monitor = SP200TestAccess::Monitor(driver);
        const lcwin::DCB dcb = monitor.GetDCB();
        EXPECT_EQ(dcb.BaudRate, 19200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
        EXPECT_EQ(monitor.GetCommEvents(), EV_RXCHAR | EV_CTS);
        EXPECT_EQ(monitor.GetWriteBufferSize(), 512u);
        // Writes end within 500 ms + twice the line time: 1 ms a byte at 19200.
        const lcwin::COMMTIMEOUTS t = Sp200MonitorTestAccess::Timeouts(monitor);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 500u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
        CString text;
        int status = 0;
        EXPECT_EQ(driver.GetStatus(status, text), 1);
        EXPECT_EQ(status, 1);
        EXPECT_STREQ(text, "Connected");
    }
    EXPECT_TRUE(Boxes().empty());
    ExpectNoLeftovers();
}

TEST_F(Sp200Test, ConnectRefusedForBadPortTextsAndMissingPorts) {
    CLightControl_SP200 driver(1);
    for (const char* text : {"0", "", "x1"}) {
        CLightControlInfo info;
        info.m_strConnectionPort = text;
        EXPECT_EQ(driver.Connect(info), 0) << text;
    }
    EXPECT_EQ(driver.Connect(Record(249)), 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.SetLightLevel(100, 0), 0);
    EXPECT_EQ(driver.SetLightAllOn(), 0);
    int level = -3;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    EXPECT_EQ(level, -3);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Sp200Connected, LevelFramesWithTheMapping) {
    struct Case {
        double level;
        Bytes frame;
    };
    const Case cases[] = {
        {128, {0x2B, 0xA2, 0x08, 0x07}},
        {255.0, {0x2B, 0xA2, 0x0F, 0xFF}},
        {-1, {0x2B, 0xA2, 0xFF, 0xF0}},
        {50.5, {0x2B, 0xA2, 0x03, 0x2A}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(driver.SetLightLevel(c.level, 5), 1);
        EXPECT_EQ(port.ReadMaster(4, kWaitMs), c.frame);
    }
    EXPECT_EQ(driver.SetLightLevel(128, 0), 1); // the int form, another channel
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x08, 0x07}));

    driver.SetMappingValue(0, 1000, 0, 100);
    EXPECT_EQ(driver.SetLightLevel(50, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x01, 0xF4}));

    // An empty level range keeps the ratio; the level low is still taken.
    driver.SetMappingValue(0, 4095, 7, 7);
    EXPECT_DOUBLE_EQ(SP200TestAccess::Ratio(driver), 10.0);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(driver.SetLightLevel(50, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x01, 0xF4}));

    driver.SetMappingValue(0, 4095, 10, 255);
    double dlevel = 0;
    EXPECT_EQ(driver.GetLightLevel(dlevel, 3), 1);
    EXPECT_EQ(dlevel, 10.0);
}

TEST_F(Sp200Connected, SwitchingIsNotSupportedAndSendsNothing) {
    EXPECT_EQ(driver.SetLightOn(1), 0);
    EXPECT_EQ(driver.SetLightOff(1), 0);
    EXPECT_EQ(driver.SetLightOn(), 0);
    EXPECT_EQ(driver.SetLightOff(), 0);
    EXPECT_EQ(driver.SetLightAllOn(), 1);
    EXPECT_EQ(driver.SetLightAllOff(), 1);
    EXPECT_EQ(driver.SetLightStatus(4, 0), 1);
    EXPECT_EQ(driver.SetAllLightLevel(4), 1);
    int status = 42;
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 42);
    ExpectSilence();
}

TEST_F(Sp200Test, OnlyTheLaterOfTwoQueuedFramesIsWritten) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    ASSERT_EQ(InitPort(monitor, port.Number()), 1);
    // No thread yet: both requests wait for it, and the second replaces the first.
    Queue(monitor, {0x01, 0x02, 0x03, 0x04, 0x05});
    Queue(monitor, {0x2B, 0xA2, 0x00, 0x10});
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x10}));
    EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    EXPECT_EQ(monitor.StopMonitoring(), 1);
    EXPECT_FALSE(Sp200MonitorTestAccess::PortOpen(monitor));
}

TEST_F(Sp200Test, ARequestLongerThanTheSendBufferIsRefused) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    ASSERT_EQ(InitPort(monitor, port.Number(), 'N', 16), 1);
    Queue(monitor, {0x2B, 0xA2, 0x00, 0x01});
    Queue(monitor, Bytes(17, 0xEE));
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x01}));
    EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    Queue(monitor, Bytes(16, 0xAB)); // exactly the buffer
    EXPECT_EQ(port.ReadMaster(16, kWaitMs), Bytes(16, 0xAB));
    monitor.StopMonitoring();
}

TEST_F(Sp200Connected, RepliesAreCollectedAndClearedByTheNextRequest) {
    ASSERT_TRUE(port.WriteMaster(Bytes{0x41, 0x42, 0x0D}));
    ASSERT_TRUE(WaitUntil([&] {
        return Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver)).complete == 1;
    }));
    const auto reply = Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver));
    EXPECT_EQ(reply.bytes, (Bytes{0x41, 0x42, 0x0D}));
    EXPECT_EQ(reply.length, 3);

    EXPECT_EQ(driver.SetLightLevel(0, 0), 1);
    const auto cleared = Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver));
    EXPECT_EQ(cleared.length, 0);
    EXPECT_EQ(cleared.complete, 0);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x00}));

    // A second reply after a frame, and ClearReadBuff.
    ASSERT_TRUE(port.WriteMaster(Bytes{0x4F, 0x4B}));
    ASSERT_TRUE(WaitUntil([&] {
        return Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver)).length == 2;
    }));
    EXPECT_EQ(Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver)).complete, 0);
    SP200TestAccess::Monitor(driver).ClearReadBuff();
    EXPECT_EQ(Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver)).length, 0);
}

TEST_F(Sp200Connected, OnlyTheFirst256ReceivedBytesAreKept) {
    Bytes incoming(300);
    for (size_t i = 0; i < incoming.size(); ++i)
        incoming[i] = static_cast<unsigned char>(0x20 + i % 90);
    incoming.back() = 0x0D;
    ASSERT_TRUE(port.WriteMaster(incoming));
    // The CR is byte 300: it is dropped from the buffer but still completes the reply.
    ASSERT_TRUE(WaitUntil([&] {
        return Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver)).complete == 1;
    }));
    const auto reply = Sp200MonitorTestAccess::ReadReply(SP200TestAccess::Monitor(driver));
    EXPECT_EQ(reply.length, 256);
    EXPECT_EQ(reply.bytes, Bytes(incoming.begin(), incoming.begin() + 256));
}

TEST_F(Sp200Test, ConnectDisconnectConnectBuildsTheEngineAnew) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        CSp200PortMonitor& monitor = SP200TestAccess::Monitor(driver);

        driver.Disconnect();
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_FALSE(Sp200MonitorTestAccess::PortOpen(monitor));
        EXPECT_FALSE(Sp200MonitorTestAccess::HasSendBuffer(monitor));
        EXPECT_EQ(Sp200MonitorTestAccess::MonitorAlive(monitor), 0);
        EXPECT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }));
        EXPECT_EQ(driver.SetLightLevel(10, 0), 0);
        driver.Disconnect(); // not connected: nothing
        // The thread has ended and deleted its object: nothing to resume, nothing touched.
        EXPECT_EQ(monitor.RestartMonitoring(), 1);

        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_TRUE(Sp200MonitorTestAccess::HasSendBuffer(monitor));
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        EXPECT_EQ(driver.SetLightLevel(255, 0), 1);
        EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x0F, 0xFF}));

        // Connect while connected goes through InitPort again: a new port and a new thread.
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        EXPECT_EQ(driver.SetLightLevel(128, 0), 1);
        EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x08, 0x07}));
    }
    EXPECT_TRUE(Boxes().empty());
    ExpectNoLeftovers();
}

TEST_F(Sp200Test, StopSequenceWithoutAThreadSetsTheStopEventOnce) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    ASSERT_EQ(InitPort(monitor, port.Number()), 1);
    const lcwin::HANDLE stop = Sp200MonitorTestAccess::StopEvent(monitor);
    // InitPort with no thread running leaves the new stop event unset.
    EXPECT_EQ(lcwin::WaitForSingleObject(stop, 0), WAIT_TIMEOUT);
    EXPECT_EQ(monitor.StopMonitoring(), 1);
    EXPECT_EQ(lcwin::WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(Sp200MonitorTestAccess::PortOpen(monitor));
    EXPECT_TRUE(Sp200MonitorTestAccess::HasSendBuffer(monitor)); // StopMonitoring keeps it
    EXPECT_EQ(monitor.RestartMonitoring(), 1);
}

TEST_F(Sp200Test, RestartAfterTheThreadEndedByItselfResumesNothing) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    ASSERT_EQ(InitPort(monitor, port.Number()), 1);
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    // With the run flag cleared the thread (woken by a frame if it already waits) finds the
    // flag at its loop test and returns; its thread object deletes itself.
    Sp200MonitorTestAccess::ClearRunFlag(monitor);
    Queue(monitor, {0x2B, 0xA2, 0x00, 0x00});
    ASSERT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }));
    lcwin::SetLastError(0);
    EXPECT_EQ(monitor.RestartMonitoring(), 1);
    EXPECT_EQ(lcwin::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(monitor.StopMonitoring(), 1);
}

TEST_F(Sp200Test, InitPortOnAMissingPortShowsNothingAndAGoodPortWorksAfterwards) {
    VirtualComPort port;
    {
        CSp200PortMonitor monitor;
        EXPECT_EQ(InitPort(monitor, 248), 0);
        EXPECT_FALSE(Sp200MonitorTestAccess::PortOpen(monitor));
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(InitPort(monitor, port.Number()), 1);
        EXPECT_TRUE(Sp200MonitorTestAccess::PortOpen(monitor));
        EXPECT_TRUE(Boxes().empty());
    }
    // The buffer, events, lock and port go with the object.
    ExpectNoLeftovers();
}

TEST_F(Sp200Test, ParityQFailsInBuildCommDcbWithABox) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    EXPECT_EQ(InitPort(monitor, port.Number(), 'Q'), 1);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string head = "WARNING:BuildCommDCB() Failed with the following error: \n";
    const std::string tail = "\nPort: " + std::to_string(port.Number()) + "\n";
    EXPECT_EQ(boxes[0].text.compare(0, head.size(), head), 0) << boxes[0].text;
    ASSERT_GE(boxes[0].text.size(), head.size() + tail.size());
    EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - tail.size()), tail);
    // The system's text for the code BuildCommDCBA left.
    const char* system = lcwin::ErrorText(ERROR_INVALID_PARAMETER);
    if (system) {
        EXPECT_NE(boxes[0].text.find(system), std::string::npos) << boxes[0].text;
    }
    EXPECT_EQ(boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes[0].type, MB_ICONSTOP);
    // The port stays open.
    EXPECT_TRUE(Sp200MonitorTestAccess::PortOpen(monitor));
}

// A frame that the device cannot take at once keeps the thread in its write. A request made
// meanwhile changes none of the bytes being written, and the purge before the next frame throws
// none of them away: the line carries the whole first frame, then the second. A Close (what
// Disconnect does) during a write lets the write finish.
TEST_F(Sp200Test, ARequestAndACloseDuringAWriteLoseNothing) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    constexpr unsigned kBig = 256 * 1024;
    ASSERT_EQ(InitPort(monitor, port.Number(), 'N', kBig), 1);
    Bytes first(kBig);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<unsigned char>(i * 7);
    Queue(monitor, first);
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    // The device has taken part of the frame, and holds far less than all of it.
    Bytes received = port.ReadMaster(1, kWaitMs);
    ASSERT_EQ(received.size(), 1u);

    const Bytes second = {0x2B, 0xA2, 0x01, 0x02};
    Queue(monitor, second);
    const Bytes rest = port.ReadMaster(kBig - 1 + second.size(), 30000);
    received.insert(received.end(), rest.begin(), rest.end());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);

    Queue(monitor, first);
    Bytes again = port.ReadMaster(1, kWaitMs);
    ASSERT_EQ(again.size(), 1u);
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Bytes more = port.ReadMaster(kBig - 1, 30000);
        again.insert(again.end(), more.begin(), more.end());
    });
    monitor.Close();
    EXPECT_EQ(Sp200MonitorTestAccess::MonitorAlive(monitor), 0);
    drain.join();
    EXPECT_TRUE(again == first);
    EXPECT_TRUE(Boxes().empty());
}

// Connect, SetLightLevel, Disconnect in quick succession: the start frame, then the level frame,
// every time, and the line is free for the next round.
TEST_F(Sp200Test, ConnectSetDisconnectPutsBothFramesOnTheWireEveryTime) {
    VirtualComPort port;
    auto driver = std::make_unique<CLightControl_SP200>(1);
    Bytes expected = kStart;
    expected.insert(expected.end(), {0x2B, 0xA2, 0x08, 0x07});
    constexpr int kRounds = 200;
    int whole = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(driver->Connect(Record(port.Number())), 1) << round;
        ASSERT_EQ(driver->SetLightLevel(128, 0), 1);
        driver->Disconnect();
        // Disconnect returns once the frames are on the line: no waiting for them here.
        const Bytes got = port.DrainMaster();
        if (got == expected)
            ++whole;
        else
            ADD_FAILURE() << "round " << round << ": " << got.size() << " bytes";
    }
    EXPECT_EQ(whole, kRounds);
    driver.reset();

    // Destroying a connected driver does what Disconnect does.
    for (int round = 0; round < 20; ++round) {
        auto once = std::make_unique<CLightControl_SP200>(2);
        ASSERT_EQ(once->Connect(Record(port.Number())), 1);
        ASSERT_EQ(once->SetLightLevel(128, 0), 1);
        once.reset();
        EXPECT_EQ(port.DrainMaster(), expected) << "round " << round;
    }
    EXPECT_TRUE(Boxes().empty());
    ExpectNoLeftovers();
}

// Level requests made while the start frame waits: the start frame goes first, and of the
// levels only later ones may replace earlier ones; the last level always arrives.
TEST_F(Sp200Test, LevelsQueuedBehindTheStartFrameCoalesceTheLatestWinning) {
    VirtualComPort port;
    CLightControl_SP200 driver(1);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        for (int level : {1, 2, 3, 128})
            ASSERT_EQ(driver.SetLightLevel(level, 0), 1);
        driver.Disconnect();
        const Bytes got = port.DrainMaster();
        ASSERT_GE(got.size(), kStart.size() + 4) << round;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 7), kStart) << round;
        ASSERT_EQ((got.size() - kStart.size()) % 4, 0u) << round;
        const Bytes last(got.end() - 4, got.end());
        EXPECT_EQ(last, (Bytes{0x2B, 0xA2, 0x08, 0x07})) << round;
        // Whatever else went out are earlier levels, in the order they were asked for.
        int previous = 0;
        for (size_t at = kStart.size(); at + 4 < got.size(); at += 4) {
            const int value = (got[at + 2] << 8) | got[at + 3];
            EXPECT_GT(value, previous) << round;
            EXPECT_LT(value, 0x0807) << round;
            previous = value;
        }
    }
}

// A frame queued to be written whole holds back a later request until the thread has taken it;
// with no thread to take it, the request waits no longer than the frame's line time + 500 ms.
TEST_F(Sp200Test, ARequestWaitsForAWholeFrameToBeTaken) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    ASSERT_EQ(InitPort(monitor, port.Number()), 1);
    Queue(monitor, kStart, Order::Whole);
    const auto before = std::chrono::steady_clock::now();
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        monitor.StartMonitoring();
    });
    Queue(monitor, {0x2B, 0xA2, 0x00, 0x10});
    const auto waited = std::chrono::steady_clock::now() - before;
    starter.join();
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    Bytes expected = kStart;
    expected.insert(expected.end(), {0x2B, 0xA2, 0x00, 0x10});
    EXPECT_EQ(port.ReadMaster(expected.size(), kWaitMs), expected);
    monitor.StopMonitoring();
    EXPECT_TRUE(port.DrainMaster().empty());

    // No thread: the request gives up waiting after the bound and replaces the frame.
    ASSERT_EQ(InitPort(monitor, port.Number()), 1);
    Queue(monitor, kStart, Order::Whole);
    const auto start = std::chrono::steady_clock::now();
    Queue(monitor, {0x2B, 0xA2, 0x00, 0x20});
    const auto gaveUp = std::chrono::steady_clock::now() - start;
    EXPECT_GE(gaveUp, std::chrono::milliseconds(500));
    EXPECT_LT(gaveUp, std::chrono::seconds(10));
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x20}));
    monitor.Close();
    EXPECT_TRUE(port.DrainMaster().empty());
}

// A line that stops taking bytes under a block larger than the layer keeps a rest of: the write
// ends after its time-out (at 115200 the bound is 500 ms whatever the size), short, which is
// shown as a failed write; the rest is never sent, and the next frame reaches the line whole once
// the line moves again. Close returns, also when a level frame then finds the line stalled (one
// box more for the stall, if the block left no room for it).
TEST_F(Sp200Test, AWriteToAStalledLineEndsShortAndTheNextFrameArrivesWhole) {
    VirtualComPort port;
    CSp200PortMonitor monitor;
    constexpr unsigned kBig = 256 * 1024; // far more than a pseudo-terminal holds
    ASSERT_EQ(InitPort(monitor, port.Number(), 'N', kBig, 115200), 1);
    ASSERT_EQ(monitor.StartMonitoring(), 1);
    const auto before = std::chrono::steady_clock::now();
    Queue(monitor, Bytes(kBig, 0x11));
    ASSERT_TRUE(WaitUntil([] { return !Boxes().empty(); }, 20000)) << "the write never ended";
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("WARNING:WriteFile() Failed with the following error: \n", 0), 0u)
        << boxes[0].text;

    const Bytes flushed = port.DrainMaster();
    EXPECT_LT(flushed.size(), size_t{kBig});
    const Bytes level = {0x2B, 0xA2, 0x00, 0x30};
    Queue(monitor, level);
    EXPECT_EQ(port.ReadMaster(level.size(), kWaitMs), level);

    // Stalled again, with a frame waiting behind the stuck one: Close still returns.
    Queue(monitor, Bytes(kBig, 0x22));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Queue(monitor, level);
    {
        HangGuard guard("SP200 Close on a stalled line", 20000);
        monitor.Close();
    }
    // The level frame may still fit into what the block left of the line's buffer.
    EXPECT_GE(Boxes().size(), 2u);
    EXPECT_LE(Boxes().size(), 3u);
}

TEST_F(Sp200Connected, LevelsThatAreNotIntsAreRefused) {
    const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 2147483648.0, -2147483649.0};
    for (double level : refused) {
        SCOPED_TRACE(level);
        EXPECT_EQ(driver.SetLightLevel(level, 0), 0);
    }
    ExpectSilence();
    // The ends of the int range are taken; their products saturate.
    EXPECT_EQ(driver.SetLightLevel(2147483647.0, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0xFF, 0xFF}));
    EXPECT_EQ(driver.SetLightLevel(-2147483648.0, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x00}));
}

TEST_F(Sp200Test, CopiesShareTheEngineAndTheLastOneReleasesIt) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        ASSERT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        {
            CLightControl_SP200 copy(driver);
            EXPECT_EQ(SP200TestAccess::UseCount(driver), 2);
            EXPECT_EQ(copy.SetLightLevel(255, 0), 1);
            EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x0F, 0xFF}));
        }
        // The copy went without stopping the shared engine.
        EXPECT_EQ(driver.SetLightLevel(128, 0), 1);
        EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x08, 0x07}));

        CLightControl_SP200 other(2);
        other = driver;
        EXPECT_EQ(other.GetConnected(), 1);
        other.Disconnect(); // stops the one thread and closes the one port for both
        // The thread counts itself out as it ends, a moment after the stop was seen.
        EXPECT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }))
            << lcwin::RunningThreadCount();
        // The source sees the shared state: not connected, its request refused.
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.SetLightLevel(0, 0), 0);
        EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    }
    ExpectNoLeftovers();
}

// ---- a vanished line ------------------------------------------------------------------------

// The far end goes away and its COM entry with it (a pulled adapter).
void Unplug(VirtualComPort& port) {
    port.HangUp();
    port.Pty().UnregisterComPort();
}

// A fresh device under the same number.
bool PlugBack(VirtualComPort& port) {
    return port.Reopen() && port.Pty().RegisterAsComPort(port.Number());
}

// The line hangs up while the thread waits: the driver and its copies find themselves not
// connected without any call, refuse what needs the line, show no box, and the thread has ended.
// Once the device is back, Connect works again; the port is closed once whatever the order.
TEST_F(Sp200Test, AHangUpIsNoticedByDriverAndCopiesAndConnectWorksAgain) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        ASSERT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        CLightControl_SP200 copy(driver);
        CLightControl_SP200 assigned(2);
        assigned = driver;
        EXPECT_EQ(copy.GetConnected(), 1);
        EXPECT_EQ(assigned.GetConnected(), 1);

        Unplug(port);
        for (CLightControl_SP200* d : {&driver, &copy, &assigned}) {
            EXPECT_TRUE(WaitUntil([&] { return d->GetConnected() == 0; }))
                << "the lost line went unnoticed";
        }
        EXPECT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }))
            << "the thread keeps running on a dead line";
        EXPECT_FALSE(Sp200MonitorTestAccess::PortOpen(SP200TestAccess::Monitor(driver)));
        for (CLightControl_SP200* d : {&driver, &copy, &assigned}) {
            EXPECT_EQ(d->SetLightLevel(100, 0), 0);
            EXPECT_EQ(d->SetLightAllOn(), 0);
            int level = -3;
            EXPECT_EQ(d->GetLightLevel(level, 0), 0);
            EXPECT_EQ(level, -3);
            int status = -1;
            CString text;
            EXPECT_EQ(d->GetStatus(status, text), 0);
            EXPECT_EQ(status, 0);
            EXPECT_STREQ(text, "Not_Connected");
        }
        EXPECT_TRUE(Boxes().empty()); // a failed event wait is not shown
        // A new Connect on a missing device fails and changes nothing else.
        EXPECT_EQ(copy.Connect(Record(port.Number())), 0);

        ASSERT_TRUE(PlugBack(port));
        driver.Disconnect(); // not connected any more: nothing
        {
            HangGuard guard("SP200 Connect once the device is back");
            ASSERT_EQ(copy.Connect(Record(port.Number())), 1);
        }
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        EXPECT_EQ(copy.GetConnected(), 1);
        EXPECT_EQ(copy.SetLightLevel(128, 0), 1);
        EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x08, 0x07}));
        // The source never connected again: it stays not connected on the shared engine.
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.SetLightLevel(1, 0), 0);
        EXPECT_TRUE(port.ReadMaster(1, 150).empty());
        // The connected copy can lose the line again, and notices it again.
        Unplug(port);
        EXPECT_TRUE(WaitUntil([&] { return copy.GetConnected() == 0; }));
        EXPECT_EQ(copy.SetLightLevel(5, 0), 0);
    }
    EXPECT_TRUE(Boxes().empty());
    ExpectNoLeftovers();
}

// The line hangs up under a write that waits: the write fails, which shows one box, the flags
// handed to the monitor are cleared, a request is refused, and no further box comes.
TEST_F(Sp200Test, AHangUpDuringAWriteShowsOneBoxAndRefusesRequests) {
    VirtualComPort port;
    {
        CSp200PortMonitor monitor;
        constexpr unsigned kBig = 256 * 1024; // far more than a pseudo-terminal holds
        // At 9600 bit/s the write of such a frame may take minutes before its time-out.
        ASSERT_EQ(InitPort(monitor, port.Number(), 'N', kBig, 9600), 1);
        int connected = 0;
        monitor.SetConnected(connected, 1);
        ASSERT_EQ(monitor.StartMonitoring(), 1);
        const Bytes big(kBig, 0x11);
        EXPECT_EQ(monitor.WriteToPort(big.data(), kBig), 1);
        ASSERT_TRUE(WaitUntil([&] { return !port.ReadMaster(1, 100).empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the line is full now
        Unplug(port);
        EXPECT_TRUE(WaitUntil([&] { return CSp200PortMonitor::ReadFlag(connected) == 0; }));
        EXPECT_TRUE(WaitUntil([] { return !Boxes().empty(); }));
        const Bytes level = {0x2B, 0xA2, 0x00, 0x30};
        EXPECT_EQ(monitor.WriteToPort(level.data(), static_cast<unsigned>(level.size())), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.rfind("WARNING:GetOverlappedResults() in WriteFile() Failed with "
                                      "the following error: \n",
                                      0),
                  0u)
            << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("The device is not connected."), std::string::npos)
            << boxes[0].text;
        {
            HangGuard guard("SP200 Close after the line was lost");
            monitor.Close();
        }
        // A new InitPort once the device is back takes requests again.
        ASSERT_TRUE(PlugBack(port));
        ASSERT_EQ(InitPort(monitor, port.Number()), 1);
        ASSERT_EQ(monitor.StartMonitoring(), 1);
        EXPECT_EQ(monitor.WriteToPort(level.data(), static_cast<unsigned>(level.size())), 1);
        EXPECT_EQ(port.ReadMaster(level.size(), kWaitMs), level);
        monitor.Close();
    }
    EXPECT_EQ(Boxes().size(), 1u);
    ExpectNoLeftovers();
}

} // namespace
