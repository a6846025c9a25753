// The SP200 driver and its port engine on a virtual COM port. The monitoring thread writes the
// frames after the call has returned, so the tests wait for the bytes on the master side.

#include "drivers/engines/CLightControl_SP200.h"
#include "drivers/engines/internal/SP200EngineState.h"
#include "platform/MessageBox.h"
#include "platform/internal/Comm.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"
#include "support/DriverTestHelpers.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct SP200TestAccess {
    static SP200EngineState& Engine(CLightControl_SP200& d) { return *d.m_pEngine; }
    static long UseCount(const CLightControl_SP200& d) { return d.m_pEngine.use_count(); }
    static int InitPort(CLightControl_SP200& d, unsigned port, char parity = 'N',
                        unsigned sendBufferSize = 512, unsigned baud = 9600) {
        return d.InitPort(nullptr, port, baud, parity, 8, 1, lcwin::EV_RXCHAR | lcwin::EV_CTS,
                          sendBufferSize);
    }
    static int StartMonitoring(CLightControl_SP200& d) { return d.StartMonitoring(); }
    static int RestartMonitoring(CLightControl_SP200& d) { return d.RestartMonitoring(); }
    static int StopMonitoring(CLightControl_SP200& d) { return d.StopMonitoring(); }
    static void WriteToPort(CLightControl_SP200& d, const Bytes& data) {
        d.WriteToPort(data.data(), static_cast<unsigned>(data.size()));
    }
    static void ClearReadBuff(CLightControl_SP200& d) { d.ClearReadBuff(); }
    static lcwin::DCB GetDCB(CLightControl_SP200& d) { return d.GetDCB(); }
    static lcwin::DWORD GetCommEvents(CLightControl_SP200& d) { return d.GetCommEvents(); }
    static lcwin::DWORD GetWriteBufferSize(CLightControl_SP200& d) {
        return d.GetWriteBufferSize();
    }
    static double Ratio(const CLightControl_SP200& d) { return d.m_dMappingRatio; }

    // The reply state, read under the port lock that the thread stores it under.
    struct Reply {
        Bytes bytes;
        int length;
        int complete;
    };
    static Reply ReadReply(CLightControl_SP200& d) {
        SP200EngineState& e = Engine(d);
        lcwin::EnterCriticalSection(&e.m_csPort);
        Reply r{Bytes(e.m_szReplyBuffer, e.m_szReplyBuffer + e.m_nReplyLength), e.m_nReplyLength,
                e.m_nReplyComplete};
        lcwin::LeaveCriticalSection(&e.m_csPort);
        return r;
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
    return lcwin::IDOK;
}

std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    return g_boxes;
}

CLightControlInfo Record(int port, int baud = 9600) {
    return lctest::SerialRecord(port, baud);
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
        const lcwin::DCB dcb = SP200TestAccess::GetDCB(driver);
        EXPECT_EQ(dcb.BaudRate, 19200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, lcwin::NOPARITY);
        EXPECT_EQ(dcb.StopBits, lcwin::ONESTOPBIT);
        EXPECT_EQ(dcb.fRtsControl, lcwin::RTS_CONTROL_ENABLE);
        EXPECT_EQ(SP200TestAccess::GetCommEvents(driver), lcwin::EV_RXCHAR | lcwin::EV_CTS);
        EXPECT_EQ(SP200TestAccess::GetWriteBufferSize(driver), 512u);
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
    // A product far outside the int range saturates.
    EXPECT_EQ(driver.SetLightLevel(1e300, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0xFF, 0xFF}));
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
    CLightControl_SP200 driver(1);
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number())), 1);
    // No thread yet: both requests wait for it, and the second replaces the first.
    SP200TestAccess::WriteToPort(driver, {0x01, 0x02, 0x03, 0x04, 0x05});
    SP200TestAccess::WriteToPort(driver, {0x2B, 0xA2, 0x00, 0x10});
    ASSERT_EQ(SP200TestAccess::StartMonitoring(driver), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x10}));
    EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    EXPECT_EQ(SP200TestAccess::StopMonitoring(driver), 1);
    EXPECT_EQ(SP200TestAccess::Engine(driver).m_hComm, nullptr);
}

TEST_F(Sp200Test, ARequestLongerThanTheSendBufferIsRefused) {
    VirtualComPort port;
    CLightControl_SP200 driver(1);
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number()), 'N', 16), 1);
    SP200TestAccess::WriteToPort(driver, {0x2B, 0xA2, 0x00, 0x01});
    SP200TestAccess::WriteToPort(driver, Bytes(17, 0xEE));
    ASSERT_EQ(SP200TestAccess::StartMonitoring(driver), 1);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x01}));
    EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    SP200TestAccess::WriteToPort(driver, Bytes(16, 0xAB)); // exactly the buffer
    EXPECT_EQ(port.ReadMaster(16, kWaitMs), Bytes(16, 0xAB));
    SP200TestAccess::StopMonitoring(driver);
}

TEST_F(Sp200Connected, RepliesAreCollectedAndClearedByTheNextRequest) {
    ASSERT_TRUE(port.WriteMaster(Bytes{0x41, 0x42, 0x0D}));
    ASSERT_TRUE(WaitUntil([&] { return SP200TestAccess::ReadReply(driver).complete == 1; }));
    const auto reply = SP200TestAccess::ReadReply(driver);
    EXPECT_EQ(reply.bytes, (Bytes{0x41, 0x42, 0x0D}));
    EXPECT_EQ(reply.length, 3);

    EXPECT_EQ(driver.SetLightLevel(0, 0), 1);
    const auto cleared = SP200TestAccess::ReadReply(driver);
    EXPECT_EQ(cleared.length, 0);
    EXPECT_EQ(cleared.complete, 0);
    EXPECT_EQ(port.ReadMaster(4, kWaitMs), (Bytes{0x2B, 0xA2, 0x00, 0x00}));

    // A second reply after a frame, and ClearReadBuff.
    ASSERT_TRUE(port.WriteMaster(Bytes{0x4F, 0x4B}));
    ASSERT_TRUE(WaitUntil([&] { return SP200TestAccess::ReadReply(driver).length == 2; }));
    EXPECT_EQ(SP200TestAccess::ReadReply(driver).complete, 0);
    SP200TestAccess::ClearReadBuff(driver);
    EXPECT_EQ(SP200TestAccess::ReadReply(driver).length, 0);
}

TEST_F(Sp200Connected, OnlyTheFirst256ReceivedBytesAreKept) {
    Bytes incoming(300);
    for (size_t i = 0; i < incoming.size(); ++i)
        incoming[i] = static_cast<unsigned char>(0x20 + i % 90);
    incoming.back() = 0x0D;
    ASSERT_TRUE(port.WriteMaster(incoming));
    // The CR is byte 300: it is dropped from the buffer but still completes the reply.
    ASSERT_TRUE(WaitUntil([&] { return SP200TestAccess::ReadReply(driver).complete == 1; }));
    const auto reply = SP200TestAccess::ReadReply(driver);
    EXPECT_EQ(reply.length, 256);
    EXPECT_EQ(reply.bytes, Bytes(incoming.begin(), incoming.begin() + 256));
}

TEST_F(Sp200Test, ConnectDisconnectConnectBuildsTheEngineAnew) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
        SP200EngineState& engine = SP200TestAccess::Engine(driver);

        driver.Disconnect();
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(engine.m_hComm, nullptr);
        EXPECT_EQ(engine.m_pSendBuffer, nullptr);
        EXPECT_EQ(engine.m_bMonitorAlive.load(), 0);
        EXPECT_EQ(lcwin::RunningThreadCount(), m_threads);
        EXPECT_EQ(driver.SetLightLevel(10, 0), 0);
        driver.Disconnect(); // not connected: nothing
        // The thread has ended and deleted its object: nothing to resume, nothing touched.
        EXPECT_EQ(SP200TestAccess::RestartMonitoring(driver), 1);

        ASSERT_EQ(driver.Connect(Record(port.Number())), 1);
        EXPECT_NE(engine.m_pSendBuffer, nullptr);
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
    CLightControl_SP200 driver(1);
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number())), 1);
    SP200EngineState& engine = SP200TestAccess::Engine(driver);
    // InitPort with no thread running leaves the new stop event unset.
    EXPECT_EQ(lcwin::WaitForSingleObject(engine.m_hStopEvent, 0), lcwin::WAIT_TIMEOUT);
    EXPECT_EQ(SP200TestAccess::StopMonitoring(driver), 1);
    EXPECT_EQ(lcwin::WaitForSingleObject(engine.m_hStopEvent, 0), lcwin::WAIT_OBJECT_0);
    EXPECT_EQ(engine.m_hComm, nullptr);
    EXPECT_NE(engine.m_pSendBuffer, nullptr); // StopMonitoring keeps the buffer
    EXPECT_EQ(SP200TestAccess::RestartMonitoring(driver), 1);
}

TEST_F(Sp200Test, RestartAfterTheThreadEndedByItselfResumesNothing) {
    VirtualComPort port;
    CLightControl_SP200 driver(1);
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number())), 1);
    ASSERT_EQ(SP200TestAccess::StartMonitoring(driver), 1);
    SP200EngineState& engine = SP200TestAccess::Engine(driver);
    // With the run flag cleared the thread (woken by a frame if it already waits) finds the
    // flag at its loop test and returns; its thread object deletes itself.
    engine.m_bKeepMonitoring = 0;
    SP200TestAccess::WriteToPort(driver, {0x2B, 0xA2, 0x00, 0x00});
    ASSERT_TRUE(WaitUntil([&] { return lcwin::RunningThreadCount() == m_threads; }));
    lcwin::SetLastError(0);
    EXPECT_EQ(SP200TestAccess::RestartMonitoring(driver), 1);
    EXPECT_EQ(lcwin::GetLastError(), lcwin::ERROR_INVALID_HANDLE);
    EXPECT_EQ(SP200TestAccess::StopMonitoring(driver), 1);
}

TEST_F(Sp200Test, InitPortOnAMissingPortShowsNothingAndAGoodPortWorksAfterwards) {
    VirtualComPort port;
    {
        CLightControl_SP200 driver(1);
        EXPECT_EQ(SP200TestAccess::InitPort(driver, 248), 0);
        EXPECT_EQ(SP200TestAccess::Engine(driver).m_hComm, nullptr);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number())), 1);
        EXPECT_NE(SP200TestAccess::Engine(driver).m_hComm, nullptr);
        EXPECT_TRUE(Boxes().empty());
    }
    // The buffer, events, lock and port go with the object.
    ExpectNoLeftovers();
}

TEST_F(Sp200Test, ParityQFailsInBuildCommDcbWithABox) {
    VirtualComPort port;
    CLightControl_SP200 driver(1);
    EXPECT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number()), 'Q'), 1);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string head = "WARNING:BuildCommDCB() Failed with the following error: \n";
    const std::string tail = "\nPort: " + std::to_string(port.Number()) + "\n";
    EXPECT_EQ(boxes[0].text.compare(0, head.size(), head), 0) << boxes[0].text;
    ASSERT_GE(boxes[0].text.size(), head.size() + tail.size());
    EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - tail.size()), tail);
    // The system's text for the code BuildCommDCBA left.
    const char* system = lcwin::ErrorText(lcwin::ERROR_INVALID_PARAMETER);
    if (system) {
        EXPECT_NE(boxes[0].text.find(system), std::string::npos) << boxes[0].text;
    }
    EXPECT_EQ(boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes[0].type, lcwin::MB_ICONSTOP);
    // The port stays open.
    EXPECT_NE(SP200TestAccess::Engine(driver).m_hComm, nullptr);
}

// A frame that the device cannot take at once keeps the thread in its write, holding the port
// lock; a send request waits for it instead of changing the buffer under the write, and a
// Disconnect waits until the thread has finished and ended.
TEST_F(Sp200Test, RequestsAndDisconnectWaitForAWriteInProgress) {
    VirtualComPort port;
    CLightControl_SP200 driver(1);
    constexpr unsigned kBig = 256 * 1024;
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number()), 'N', kBig),
              1);
    Bytes first(kBig);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<unsigned char>(i * 7);
    SP200TestAccess::WriteToPort(driver, first);
    ASSERT_EQ(SP200TestAccess::StartMonitoring(driver), 1);
    // Wait until the device has taken part of the frame: the write is then in progress.
    Bytes received = port.ReadMaster(1, kWaitMs);
    ASSERT_EQ(received.size(), 1u);

    const Bytes second = {0x2B, 0xA2, 0x01, 0x02};
    std::thread requester([&] { SP200TestAccess::WriteToPort(driver, second); });
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end &&
               !(received.size() >= 4 && Bytes(received.end() - 4, received.end()) == second)) {
            const Bytes more = port.ReadMaster(4096, 20);
            received.insert(received.end(), more.begin(), more.end());
        }
    });
    requester.join();
    reader.join();
    // The first frame went out unchanged; the purge before the second write may drop the end
    // of it that the line had not yet sent, but no byte of the second frame got into it.
    ASSERT_GE(received.size(), 4u);
    ASSERT_LE(received.size(), size_t{kBig} + 4);
    EXPECT_EQ(Bytes(received.end() - 4, received.end()), second);
    const size_t firstPart = received.size() - 4;
    EXPECT_GT(firstPart, size_t{kBig} / 2);
    EXPECT_TRUE(std::equal(received.begin(), received.begin() + static_cast<long>(firstPart),
                           first.begin()));

    // Now a Disconnect while the thread writes.
    ASSERT_EQ(driver.Connect(Record(port.Number())), 1); // replaces the engine's port and buffer
    ASSERT_EQ(port.ReadMaster(kStart.size(), kWaitMs), kStart);
    ASSERT_EQ(SP200TestAccess::InitPort(driver, static_cast<unsigned>(port.Number()), 'N', kBig),
              1);
    SP200TestAccess::WriteToPort(driver, first);
    ASSERT_EQ(SP200TestAccess::StartMonitoring(driver), 1);
    Bytes again = port.ReadMaster(1, kWaitMs);
    ASSERT_EQ(again.size(), 1u);
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Bytes rest = port.ReadMaster(kBig - 1, 30000);
        again.insert(again.end(), rest.begin(), rest.end());
    });
    driver.Disconnect();
    EXPECT_EQ(SP200TestAccess::Engine(driver).m_bMonitorAlive.load(), 0);
    drain.join();
    EXPECT_EQ(again, first);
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
        other.Disconnect(); // stops the one thread for both
        EXPECT_EQ(lcwin::RunningThreadCount(), m_threads);
        // The source still counts itself connected; its request finds no buffer and is dropped.
        EXPECT_EQ(driver.SetLightLevel(0, 0), 1);
        EXPECT_TRUE(port.ReadMaster(1, 150).empty());
    }
    ExpectNoLeftovers();
}

} // namespace
