// The Shinhan TCP driver against a controller on 127.0.0.1 port 88 that misbehaves: it resets
// the connection in the middle of the status exchange, between commands or before the start
// command, never answers, never reads, or sends garbage and over-long lines. Nothing hangs,
// nothing crashes, a lost connection is reported once and refuses later commands, the driver
// connects again afterwards, and destroying it after the fault leaves nothing behind. A controller
// whose accept queue is full never answers the handshake: every connect gives up at its time-out.
// The executable moves itself into a network namespace of its own when it can (port 88).

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "platform/CAsyncSocket.h"
#include "platform/WireTrace.h"
#include "support/FullAcceptQueue.h"
#include "support/HangGuard.h"
#include "support/LoopbackPeer.h"
#include "support/NetPrivateNetwork.h"
#include "support/ResourceSnapshot.h"
#include "support/SocketPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <poll.h>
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
    std::vector<std::string> texts;
    int DisplayMessage(int, const char* text) override {
        ++messages;
        texts.emplace_back(text);
        return 0;
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& t : texts)
            n += t == text ? 1 : 0;
        return n;
    }
};

constexpr char kClosed[] = "Socket Closed! [127.0.0.1]";

// Sets the status reply time-out for one test and puts the default back afterwards.
struct ReplyTimeout {
    explicit ReplyTimeout(unsigned ms) { CLightControl_Shinhan_TCP::SetStatusReplyTimeout(ms); }
    ~ReplyTimeout() {
        CLightControl_Shinhan_TCP::SetStatusReplyTimeout(
            CLightControl_Shinhan_TCP::kDefaultStatusReplyTimeoutMs);
    }
};

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Counts the bytes drivers read from the controller, through the wire trace.
std::atomic<size_t> g_read{0};
void CountReads(void*, const char* channel, lcwin::WireDirection direction, const unsigned char*,
                size_t size) {
    if (direction == lcwin::WireDirection::In && std::strcmp(channel, "127.0.0.1:88") == 0)
        g_read += size;
}

using lctest::PumpUntil;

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

// The controller takes the status command and resets the connection instead of answering: no
// reply, and the connection is lost.
TEST_F(ShinhanFault, ResetDuringTheStatusExchange) {
    {
        CLightControl_Shinhan_TCP driver(1);
        CountingParent parent;
        driver.SetLC2P(&parent);
        peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Reset);
        int status = -1;
        CString text;
        {
            HangGuard guard("GetStatus against a reset");
            EXPECT_EQ(driver.GetStatus(status, text), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::string(text), "Connected");
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(parent.texts,
                  (std::vector<std::string>{"Connect Socket Success! [127.0.0.1]", kClosed}));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(driver.SetLightLevel(10 + i, 1), 0);
        double level = -1;
        driver.GetLightLevel(level, 1);
        EXPECT_EQ(level, 0.0); // nothing stored
        peer.SetStatusAnswer(LoopbackPeer::StatusAnswer::Reply, "OK\r\n");
        Connect(driver);
        ExpectCommandArrives(driver);
        EXPECT_EQ(driver.GetStatus(status, text), 1);
        EXPECT_EQ(parent.Count(kClosed), 1);
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

// The controller resets the connection between two commands (it lost power). The driver hears
// of it in its notification or through the next send; either way it closes the connection, tells
// the parent once, and refuses commands until it connects again. Then it is used, disconnected,
// connected again, or simply destroyed.
TEST_F(ShinhanFault, ResetBetweenCommands) {
    enum class Mode { PumpThenReconnect, PumpThenDestroy, SendNotices };
    for (Mode mode : {Mode::PumpThenReconnect, Mode::PumpThenDestroy, Mode::SendNotices}) {
        SCOPED_TRACE(static_cast<int>(mode));
        {
            CLightControl_Shinhan_TCP driver(2);
            CountingParent parent;
            driver.SetLC2P(&parent);
            Connect(driver);
            parent.texts.clear();
            ASSERT_EQ(driver.SetLightLevel(5, 1), 1);
            peer.ResetNewest();
            ASSERT_TRUE(peer.WaitForOpen(0));
            HangGuard guard("commands after a reset");
            if (mode == Mode::SendNotices) {
                // No pump: the send that meets the reset notices it.
                int tries = 0;
                while (driver.SetLightLevel(6, 1) == 1 && ++tries < 500)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ASSERT_LT(tries, 500) << "the sends never failed";
            } else {
                ASSERT_TRUE(PumpUntil([&] { return driver.GetConnected() == 0; }));
            }
            EXPECT_EQ(driver.GetConnected(), 0);
            EXPECT_EQ(parent.texts, std::vector<std::string>{kClosed});
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(driver.SetLightLevel(i, i % 9), 0);
                lcwin::CAsyncSocket::PumpNotifications(0);
            }
            EXPECT_EQ(driver.SetLightOn(), 0);
            EXPECT_EQ(driver.SetLightOff(), 0);
            lcwin::CAsyncSocket::PumpNotifications(100);
            EXPECT_EQ(parent.texts, std::vector<std::string>{kClosed}); // told once
            if (mode != Mode::PumpThenDestroy) {
                driver.Disconnect(); // does nothing now
                Connect(driver);
                ExpectCommandArrives(driver);
                EXPECT_EQ(parent.Count(kClosed), 1);
            }
        }
        EXPECT_TRUE(peer.WaitForOpen(0));
        ExpectNothingLeft();
    }
}

// The connection is reset before the start command goes out (here: while the parent is told of
// the connection): Connect fails and closes the socket; the parent hears of both.
TEST_F(ShinhanFault, StartCommandThatCannotBeSent) {
    struct ResettingParent : CountingParent {
        LoopbackPeer* peer = nullptr;
        CLightControl_Shinhan_TCP* driver = nullptr;
        int accepted = 0;
        int DisplayMessage(int index, const char* text) override {
            CountingParent::DisplayMessage(index, text);
            if (std::string(text).rfind("Connect Socket Success!", 0) == 0) {
                EXPECT_TRUE(peer->WaitForAccepted(accepted + 1));
                peer->ResetNewest();
                EXPECT_TRUE(peer->WaitForOpen(0));
                // Until the reset has reached the driver's socket; nothing is read from it.
                pollfd watch{static_cast<int>(driver->m_hSocket), POLLIN, 0};
                EXPECT_EQ(poll(&watch, 1, 10000), 1);
                EXPECT_NE(watch.revents & (POLLERR | POLLHUP), 0);
            }
            return 0;
        }
    };
    {
        CLightControl_Shinhan_TCP driver(6);
        ResettingParent parent;
        parent.peer = &peer;
        parent.driver = &driver;
        parent.accepted = peer.Accepted();
        driver.SetLC2P(&parent);
        {
            HangGuard guard("Connect whose start command meets a reset");
            EXPECT_EQ(driver.Connect(Address("127.0.0.1")), 0);
        }
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(parent.texts,
                  (std::vector<std::string>{"Connect Socket Success! [127.0.0.1]", kClosed}));
        EXPECT_EQ(driver.SetLightLevel(1, 0), 0);
        driver.SetLC2P(nullptr);
        Connect(driver);
        ExpectCommandArrives(driver);
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

// A controller that accepts and never reads: once the connection holds all it can, a send waits
// for room at most its time-out, then fails and the connection counts as lost. Nothing of the
// failed command is stored.
TEST(ShinhanStalledController, SendThatCannotCompleteLosesTheConnection) {
    lcwin::EmulatorListener listener;
    std::string error;
    if (!listener.Listen("127.0.0.1", kControllerPort, error))
        GTEST_SKIP() << "cannot listen on 127.0.0.1:88: " << error;
    CLightControl_Shinhan_TCP driver(7);
    CountingParent parent;
    driver.SetLC2P(&parent);
    ASSERT_EQ(driver.Connect(Address("127.0.0.1")), 1); // the system completes the handshake
    lcwin::EmulatorConnection connection = listener.Accept(5000);
    ASSERT_TRUE(connection.IsOpen());
    HangGuard guard("sends to a controller that never reads", 120000);
    long sends = 0;
    int result = 1;
    std::chrono::steady_clock::time_point last;
    for (; result == 1 && sends < 50000000; ++sends) {
        last = std::chrono::steady_clock::now();
        result = driver.SetLightLevel(static_cast<int>(sends % 200), 5);
    }
    ASSERT_EQ(result, 0) << "every one of " << sends << " sends was taken";
    EXPECT_GE(MsSince(last), static_cast<long long>(CLightControl_Shinhan_TCP::kSendTimeoutMs));
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(parent.texts,
              (std::vector<std::string>{"Connect Socket Success! [127.0.0.1]", kClosed}));
    double level = -1;
    driver.GetLightLevel(level, 5);
    EXPECT_EQ(level, static_cast<double>((sends - 2) % 200)); // the last one taken
    EXPECT_EQ(driver.SetLightLevel(1, 5), 0);
}

// A controller that accepts and never answers: every call returns, and the status probe gives up
// after the reply time-out (no reply: 0) and stays connected.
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

    for (unsigned timeoutMs : {300u, CLightControl_Shinhan_TCP::kDefaultStatusReplyTimeoutMs}) {
        SCOPED_TRACE(timeoutMs);
        ReplyTimeout setting(timeoutMs);
        CLightControl_Shinhan_TCP driver(4);
        CountingParent parent;
        driver.SetLC2P(&parent);
        int status = -1;
        CString text;
        const auto start = std::chrono::steady_clock::now();
        {
            HangGuard guard("GetStatus against a silent controller");
            EXPECT_EQ(driver.GetStatus(status, text), 0);
        }
        EXPECT_GE(MsSince(start), static_cast<long long>(timeoutMs));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::string(text), "Connected");
        EXPECT_EQ(driver.GetConnected(), 1);
        EXPECT_EQ(parent.Count(kClosed), 0);
        ExpectCommandArrives(driver); // still connected to the test address
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ExpectNothingLeft();
}

// Garbage, zero bytes and lines far longer than a line may be: nothing is taken as a report
// except a line that begins with LAMP, nothing over-long is kept, nothing is read past its
// buffer, and the driver goes on working.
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

        // A report far longer than a line may be is dropped through its LF, even though its
        // first bytes would make a report of their own; the line after it is taken.
        std::string longReport = "\nLAMP 1,2,3,4,5,6,7,8,9";
        while (longReport.size() < 100000)
            longReport += ",1e308";
        longReport += "\r\n";
        Deliver(longReport);
        for (int ch = 0; ch < 9; ++ch) {
            double level = 0;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, 50.0) << "channel " << ch;
        }
        EXPECT_EQ(parent.messages, notified);
        Deliver("LAMP 1,2,3,4,5,6,7,8,9\r\n");
        for (int ch = 0; ch < 9; ++ch) {
            double level = 0;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, ch + 1.0) << "channel " << ch;
        }
        EXPECT_EQ(parent.messages, notified + 1);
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

// Sets the connect time-out for one test and puts the default back afterwards.
struct ConnectTimeout {
    explicit ConnectTimeout(unsigned ms) { CLightControl_Shinhan_TCP::SetConnectTimeout(ms); }
    ~ConnectTimeout() {
        CLightControl_Shinhan_TCP::SetConnectTimeout(
            CLightControl_Shinhan_TCP::kDefaultConnectTimeoutMs);
    }
};

// A controller whose accept queue is full drops the handshake: Connect and the status probe's
// connect give up at the connect time-out (the system alone tries for over two minutes), close
// their socket and tell the parent as for any failed connect. A station stopping meanwhile (its
// worker thread ends the driver once the connect returns) waits no longer either.
TEST(ShinhanFullAcceptQueue, ConnectsGiveUpAtTheConnectTimeout) {
    EXPECT_EQ(CLightControl_Shinhan_TCP::GetConnectTimeout(), 3000u);
    nettest::FullAcceptQueue controller;
    std::string error;
    if (!controller.Start(kControllerPort, error))
        GTEST_SKIP() << error;
    constexpr unsigned kTimeoutMs = 400;
    constexpr long long kHangMs = 20000; // far below the system's own two minutes
    ConnectTimeout setting(kTimeoutMs);
    HangGuard guard("connects to a controller whose accept queue is full", 60000);
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    {
        CLightControl_Shinhan_TCP driver(4);
        CountingParent parent;
        driver.SetLC2P(&parent);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(driver.Connect(Address("127.0.0.1")), 0);
        EXPECT_GE(MsSince(start), static_cast<long long>(kTimeoutMs));
        EXPECT_LT(MsSince(start), kHangMs);
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(driver.SetLightLevel(10, 0), 0);

        int status = -1;
        CString text;
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(driver.GetStatus(status, text), 0);
        EXPECT_GE(MsSince(start), static_cast<long long>(kTimeoutMs));
        EXPECT_LT(MsSince(start), kHangMs);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(std::string(text), "Not_Connected");
        EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(parent.texts, (std::vector<std::string>{"Connect Socket Fail! [127.0.0.1]",
                                                          "Connect Socket Fail! [127.0.0.1]"}));
    }

    // The station's stop: asked while the worker's connect is under way, it waits for the worker,
    // which sees the request once the connect has given up.
    std::atomic<bool> connecting{false};
    std::atomic<bool> stop{false};
    int result = -1;
    std::thread worker([&] {
        CLightControl_Shinhan_TCP driver(5);
        while (!stop) {
            connecting = true;
            result = driver.Connect(Address("127.0.0.1"));
        }
    });
    while (!connecting)
        std::this_thread::yield();
    const auto stopAsked = std::chrono::steady_clock::now();
    stop = true;
    worker.join();
    EXPECT_LT(MsSince(stopAsked), kHangMs);
    EXPECT_EQ(result, 0);
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

} // namespace
