// The Shinhan TCP driver against a controller on 127.0.0.1 port 88 that misbehaves: it resets
// the connection in the middle of the status exchange or between commands, never answers, or
// sends garbage and over-long lines. Nothing hangs except what blocks by design, nothing crashes,
// the driver connects again afterwards, and destroying it after the fault leaves nothing behind.
// The executable moves itself into a network namespace of its own when it can (port 88).

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "platform/CAsyncSocket.h"
#include "platform/WireTrace.h"
#include "support/HangGuard.h"
#include "support/LoopbackPeer.h"
#include "support/NetPrivateNetwork.h"
#include "support/ResourceSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

constexpr int kControllerPort = 88;

CLightControlInfo Address(const char* address) {
    CLightControlInfo info;
    info.m_strConnectionPort = address;
    return info;
}

struct CountingParent : ILightControl2Parent {
    std::atomic<int> messages{0};
    int DisplayMessage(int, const char*) override {
        ++messages;
        return 0;
    }
};

// Counts the bytes drivers read from the controller, through the wire trace.
std::atomic<size_t> g_read{0};
void CountReads(void*, const char* channel, lcwin::WireDirection direction, const unsigned char*,
                size_t size) {
    if (direction == lcwin::WireDirection::In && std::strcmp(channel, "127.0.0.1:88") == 0)
        g_read += size;
}

bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        lcwin::CAsyncSocket::PumpNotifications(20);
    }
    return true;
}

class ShinhanFault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peer.Start(kControllerPort))
            GTEST_SKIP() << "cannot listen on 127.0.0.1:88 (no root and no private network "
                            "namespace here)";
        lcwin::CAsyncSocket::GetNotificationDescriptor(); // this thread's notifications exist
        lcwin::SetWireTraceHandler(&CountReads, nullptr);
        baseline = ResourceSnapshot::Take();
    }
    void TearDown() override { lcwin::SetWireTraceHandler(nullptr, nullptr); }

    void ExpectNothingLeft() {
        ResourceSnapshot now;
        EXPECT_TRUE(SettlesTo(baseline, now))
            << "before " << baseline.Text() << "\nafter  " << now.Text();
    }

    // Connects a driver and waits until the controller has its start command.
    void Connect(CLightControl_Shinhan_TCP& driver) {
        const int accepted = peer.Accepted();
        peer.ClearReceived();
        ASSERT_EQ(driver.Connect(Address("127.0.0.1")), 1);
        ASSERT_TRUE(peer.WaitForAccepted(accepted + 1));
        ASSERT_TRUE(peer.WaitForReceived(7));
        peer.ClearReceived();
    }

    // The driver still works: a level command reaches the controller.
    void ExpectCommandArrives(CLightControl_Shinhan_TCP& driver) {
        peer.ClearReceived();
        EXPECT_EQ(driver.SetLightLevel(42, 3), 1);
        EXPECT_TRUE(peer.WaitForReceived(11));
        EXPECT_EQ(peer.Received(), "*CH 3,42.0\r\n");
    }

    // Sends bytes to the driver and pumps until it has read them all.
    void Deliver(const std::string& bytes) {
        const size_t before = g_read;
        peer.SendToNewest(bytes);
        ASSERT_TRUE(PumpUntil([&] { return g_read >= before + bytes.size(); }, 10000))
            << "the driver read " << g_read - before << " of " << bytes.size() << " bytes";
    }

    LoopbackPeer peer;
    ResourceSnapshot baseline;
};

// The controller takes the status command and resets the connection instead of answering.
TEST_F(ShinhanFault, ResetDuringTheStatusExchange) {
    {
        CLightControl_Shinhan_TCP driver(1);
        peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Reset);
        int status = -1;
        CString text;
        {
            HangGuard guard("GetStatus against a reset");
            EXPECT_EQ(driver.GetStatus(status, text), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::string(text), "Connected");
        EXPECT_EQ(driver.GetConnected(), 1);
        // Sends on the reset connection fail unnoticed and raise no signal.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(driver.SetLightLevel(10 + i, 1), 1);
        double level = 0;
        driver.GetLightLevel(level, 1);
        EXPECT_EQ(level, 14.0);
        peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Reply, "OK\r\n");
        Connect(driver);
        ExpectCommandArrives(driver);
        EXPECT_EQ(driver.GetStatus(status, text), 1);
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

// The controller resets the connection between two commands (it lost power); the driver is then
// used, disconnected, connected again, or simply destroyed.
TEST_F(ShinhanFault, ResetBetweenCommands) {
    for (bool disconnectFirst : {true, false}) {
        SCOPED_TRACE(disconnectFirst ? "disconnected after the reset"
                                     : "destroyed after the reset");
        {
            CLightControl_Shinhan_TCP driver(2);
            CountingParent parent;
            driver.SetLC2P(&parent);
            Connect(driver);
            peer.ResetNewest();
            ASSERT_TRUE(peer.WaitForOpen(0));
            lcwin::CAsyncSocket::PumpNotifications(100); // the driver hears of the reset
            HangGuard guard("commands after a reset");
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(driver.SetLightLevel(i, i % 9), 1);
                lcwin::CAsyncSocket::PumpNotifications(0);
            }
            EXPECT_EQ(driver.SetLightOn(), 1);
            EXPECT_EQ(driver.SetLightOff(), 1);
            if (disconnectFirst) {
                driver.Disconnect();
                EXPECT_EQ(driver.GetConnected(), 0);
                driver.Disconnect(); // a second one does nothing
                Connect(driver);
                ExpectCommandArrives(driver);
            }
        }
        EXPECT_TRUE(peer.WaitForOpen(0));
        ExpectNothingLeft();
    }
}

// A controller that never answers: everything but the status probe returns; the probe blocks on
// its read by design until the controller finally drops the connection. The driver lives on a
// thread of its own for that, as a station's connection thread would.
TEST_F(ShinhanFault, ControllerThatNeverAnswers) {
    peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Silent);
    {
        CLightControl_Shinhan_TCP driver(3);
        HangGuard guard("calls against a silent controller");
        Connect(driver);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(driver.SetLightLevel(i, i % 9), 1);
        EXPECT_TRUE(peer.WaitForReceived(50 * 11));
        driver.Disconnect();
        Connect(driver);
    } // destroyed while connected to the silent controller
    EXPECT_TRUE(peer.WaitForOpen(0));

    std::atomic<bool> returned{false};
    std::atomic<int> result{-1};
    const int accepted = peer.Accepted();
    peer.ClearReceived();
    std::thread station([&] {
        CLightControl_Shinhan_TCP driver(4);
        int status = 0;
        CString text;
        result = driver.GetStatus(status, text);
        returned = true;
        driver.Disconnect();
    });
    ASSERT_TRUE(peer.WaitForAccepted(accepted + 1));
    ASSERT_TRUE(peer.WaitForReceived(12)); // start and status commands
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned) << "the probe returned without an answer";
    peer.ResetNewest();
    {
        HangGuard guard("GetStatus after the silent controller dropped the connection");
        station.join();
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

// Garbage, zero bytes and lines far longer than one read: nothing is taken as a report except a
// line that begins with LAMP, nothing is read past its buffer, and the driver goes on working.
TEST_F(ShinhanFault, GarbageAndOverLongLines) {
    {
        CLightControl_Shinhan_TCP driver(5);
        CountingParent parent;
        driver.SetLC2P(&parent);
        Connect(driver);
        for (int ch = 0; ch < 9; ++ch)
            driver.SetLightLevel(50.0, ch);
        const int notified = parent.messages;

        std::string garbage;
        for (int i = 0; i < 4096; ++i)
            garbage += static_cast<char>((i * 131 + 7) & 0xFF);
        Deliver(garbage);
        Deliver(std::string(70000, 'x')); // one line, no end
        Deliver(std::string(3000, '\0'));
        for (int ch = 0; ch < 9; ++ch) {
            double level = 0;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, 50.0) << "channel " << ch;
        }
        EXPECT_EQ(parent.messages, notified);

        // A report far longer than one read: its first read has all nine fields and more, so it
        // updates every channel without a notification; the rest of the line is no report.
        std::string longReport = "LAMP 1,2,3,4,5,6,7,8,9";
        while (longReport.size() < 100000)
            longReport += ",1e308";
        longReport += "\r\n";
        Deliver(longReport);
        for (int ch = 0; ch < 9; ++ch) {
            double level = 0;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, ch + 1.0) << "channel " << ch;
        }
        EXPECT_EQ(parent.messages, notified);
        ExpectCommandArrives(driver);

        // Status replies that are garbage or longer than the read.
        struct Reply {
            std::string bytes;
            int result;
        };
        const std::vector<Reply> replies = {
            {garbage.substr(0, 300), 3},
            {std::string(3, '\0'), 3},
            {std::string(1000, 'z') + "OK\r\n", 3}, // the read ends long before the OK
            {"OK\r\n", 1},
        };
        for (const Reply& r : replies) {
            peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Reply, r.bytes);
            int status = 0;
            CString text;
            HangGuard guard("GetStatus with a bad reply");
            EXPECT_EQ(driver.GetStatus(status, text), r.result) << r.bytes.size() << " bytes";
            lcwin::CAsyncSocket::PumpNotifications(50); // what the probe left unread
        }
        ExpectCommandArrives(driver);
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

} // namespace
