// The socket classes on loopback: where and when notifications are delivered, the blocking calls,
// and what a peer that closes, resets or says nothing does to them.

#include "platform/CSocket.h"
#include "platform/WireTrace.h"
#include "support/SocketPump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using lcwin::CAsyncSocket;
using lcwin::CSocket;

using lctest::PumpUntil;

// Records its notifications with the thread they came on.
class Recorder : public CAsyncSocket {
public:
    // The two lists grow together, since Note appends one entry to each, so threads[i] is the
    // thread that ran the handler recorded in events[i].
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::string data;
    // Stays -1 until OnClose runs. An orderly close reports 0, so a test can wait for the value to
    // leave -1 and then check it.
    int closeError = -1;
    // When false, OnReceive records the event but leaves the data queued, so a test decides when
    // the next Receive happens.
    bool readInHandler = true;

protected:
    void Note(const char* what) {
        events.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    void OnReceive(int) override {
        Note("receive");
        if (!readInHandler)
            return;
        char buffer[256];
        // One Receive per notification is enough. If more than 256 bytes are queued, this call
        // makes the next notification possible and the rest arrives with that one. A result of 0
        // or SOCKET_ERROR adds nothing to data.
        const int n = Receive(buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, static_cast<size_t>(n));
    }
    void OnSend(int) override { Note("send"); }
    void OnConnect(int error) override { Note(error ? "connect-failed" : "connect"); }
    void OnAccept(int) override { Note("accept"); }
    void OnClose(int error) override {
        Note("close");
        closeError = error;
    }
};

// A listening socket on a free loopback port with one accepted connection.
struct Pair {
    CSocket listener;
    CSocket server;
    unsigned port = 0;
    // Can be called again once the listener is closed. Each call may get a different port, so
    // callers read port after it and not before.
    bool Listen() {
        lcwin::CString address;
        lcwin::UINT bound = 0;
        // Port 0 lets the system pick a free port, which GetSockName then reads back. The chain
        // stops at the first step that fails and leaves port as it was.
        if (!listener.Create(0, SOCK_STREAM, "127.0.0.1") || !listener.Listen() ||
            !listener.GetSockName(address, bound))
            return false;
        port = bound;
        return true;
    }
};

TEST(Sockets, NotificationsComeOnTheCreatingThreadWhenItPumps) {
    lcwin::AfxSocketInit();
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    Recorder client;
    ASSERT_TRUE(client.Create());
    const bool immediate = client.Connect("127.0.0.1", pair.port);
    // A connect that does not block may finish at once or still be under way. The error is read
    // only when Connect returned false, because it means nothing after a success.
    EXPECT_TRUE(immediate || CAsyncSocket::GetLastError() == WSAEWOULDBLOCK);
    ASSERT_TRUE(pair.listener.Accept(pair.server));
    // Nothing is delivered until the thread pumps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause gives the connection time to complete, so an empty list shows that delivery waits
    // for a pump and not that there was nothing to deliver.
    EXPECT_TRUE(client.events.empty());
    ASSERT_TRUE(PumpUntil([&] { return !client.events.empty(); }));
    EXPECT_EQ(client.events[0], "connect");
    ASSERT_EQ(pair.server.Send("hello", 5), 5);
    // Waits for the text and not for a number of events, since a stream may deliver "hello" in
    // several pieces that OnReceive joins.
    ASSERT_TRUE(PumpUntil([&] { return client.data == "hello"; }));
    pair.server.Close();
    ASSERT_TRUE(PumpUntil([&] { return client.closeError != -1; }));
    EXPECT_EQ(client.closeError, 0);
    for (const auto& id : client.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // OnClose comes once; afterwards the thread's descriptor stays quiet.
    EXPECT_EQ(CAsyncSocket::PumpNotifications(100), 0);
}

TEST(Sockets, APumpOnAnotherThreadDeliversNothingOfThisThread) {
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    Recorder client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", pair.port);
    ASSERT_TRUE(pair.listener.Accept(pair.server));
    pair.server.Send("x", 1);
    // Starts at -1 so that the 0 expected below can only have come from the pump.
    int deliveredElsewhere = -1;
    std::thread other([&] { deliveredElsewhere = CAsyncSocket::PumpNotifications(200); });
    // The join orders the other thread's write to deliveredElsewhere before the read that follows.
    other.join();
    EXPECT_EQ(deliveredElsewhere, 0);
    EXPECT_TRUE(client.events.empty());
    // The notifications were held for the creating thread, not lost to the other thread's pump.
    ASSERT_TRUE(PumpUntil([&] { return client.data == "x"; }));
}

TEST(Sockets, ReadNotificationsWaitForTheNextReceive) {
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    Recorder client;
    client.readInHandler = false;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", pair.port);
    ASSERT_TRUE(pair.listener.Accept(pair.server));
    pair.server.Send("abc", 3);
    auto receives = [&] {
        return std::count(client.events.begin(), client.events.end(), std::string("receive"));
    };
    ASSERT_TRUE(PumpUntil([&] { return receives() == 1; }));
    // Pumps for another 100 ms with "abc" still queued. A notification that repeated for as long
    // as data is readable would raise the count to 2 here.
    CAsyncSocket::PumpNotifications(100);
    EXPECT_EQ(receives(), 1); // not again while the data is unread
    char buffer[1];
    // Taking one byte of three allows the next notification. Since "bc" is still queued, it comes
    // without the peer sending anything more.
    ASSERT_EQ(client.Receive(buffer, 1), 1);
    ASSERT_TRUE(PumpUntil([&] { return receives() == 2; })); // two bytes still there
}

TEST(Sockets, BlockingCallsDeliverTheThreadsOtherNotifications) {
    Pair a;
    Pair b;
    ASSERT_TRUE(a.Listen());
    ASSERT_TRUE(b.Listen());
    Recorder watcher;
    ASSERT_TRUE(watcher.Create());
    watcher.Connect("127.0.0.1", a.port);
    ASSERT_TRUE(a.listener.Accept(a.server));
    CSocket blocking;
    ASSERT_TRUE(blocking.Create());
    ASSERT_TRUE(blocking.Connect("127.0.0.1", b.port));
    ASSERT_TRUE(b.listener.Accept(b.server));
    // The peers run on another thread: one report for the watcher, then the blocked reply.
    std::thread peers([&] {
        // The first pause lets the main thread enter Receive. The longer one, between the two
        // sends, leaves time for the report to be handled before the reply ends the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a.server.Send("report", 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        b.server.Send("reply", 5);
    });
    char buffer[16] = {};
    // This test has no pump of its own, so OnReceive of the watcher can run only from inside a
    // blocking call such as this one.
    const int n = blocking.Receive(buffer, sizeof buffer);
    peers.join();
    // A failed Receive gives a negative n, which would become a huge length if it were cast
    // unchecked.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "reply");
    EXPECT_EQ(watcher.data, "report"); // delivered while Receive waited
}

TEST(Sockets, BlockingTimeoutAndCancel) {
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    CSocket client;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect("127.0.0.1", pair.port));
    ASSERT_TRUE(pair.listener.Accept(pair.server));
    client.SetBlockingTimeout(150);
    const auto start = std::chrono::steady_clock::now();
    char buffer[4];
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // A handler that closes the waiting socket ends its call.
    class Closer : public CAsyncSocket {
    public:
        // OnReceive uses the pointer without a null check, so it has to be set before the peer
        // sends anything to this socket.
        CSocket* target = nullptr;

    protected:
        void OnReceive(int) override { target->Close(); }
    } closer;
    Pair other;
    ASSERT_TRUE(other.Listen());
    ASSERT_TRUE(closer.Create());
    closer.Connect("127.0.0.1", other.port);
    ASSERT_TRUE(other.listener.Accept(other.server));
    closer.target = &client;
    // Without a time limit, only the close made by the handler can end the Receive below.
    client.SetBlockingTimeout(INFINITE);
    // The bytes go to closer, not to client. They are sent before client waits, but the
    // notification is delivered inside client's Receive, where the handler closes the socket being
    // waited on.
    ASSERT_EQ(other.server.Send("go", 2), 2);
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEINTR);
    EXPECT_EQ(client.m_hSocket, INVALID_SOCKET);
}

TEST(Sockets, APeerThatGoesAwayMakesCallsFailWithoutSignals) {
    std::signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end the test process
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        Pair pair;
        ASSERT_TRUE(pair.Listen());
        CSocket client;
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.Connect("127.0.0.1", pair.port));
        ASSERT_TRUE(pair.listener.Accept(pair.server));
        if (reset) {
            // Lingering switched on with a time of zero makes close send a reset instead of the
            // usual orderly end of the stream.
            linger hard{1, 0};
            ASSERT_EQ(setsockopt(static_cast<int>(pair.server.m_hSocket), SOL_SOCKET, SO_LINGER,
                                 &hard, sizeof hard),
                      0);
        }
        pair.server.Close();
        char buffer[8];
        const int n = client.Receive(buffer, sizeof buffer);
        EXPECT_LE(n, 0);
        if (reset) {
            EXPECT_EQ(n, SOCKET_ERROR);
            EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNRESET);
        }
        int result = 0;
        // After an orderly close the first Send may still succeed, because the peer's system
        // answers with a reset only once data reaches it. A later Send then meets the error, so
        // the loop allows up to 100 tries.
        for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i)
            result = client.Send("data", 4);
        EXPECT_EQ(result, SOCKET_ERROR);
    }
}

TEST(Sockets, ConnectFailuresAndOptions) {
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    const unsigned freePort = pair.port;
    // Closing the listener leaves a port that was in use a moment ago and now has no listener, so
    // the connect is refused promptly and does not run into a timeout.
    pair.listener.Close(); // nobody listens there now
    CSocket client;
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.Connect("127.0.0.1", freePort));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(client.m_hSocket, INVALID_SOCKET); // a failed connect leaves no socket
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.Create()); // one socket at a time
    client.Close();
    EXPECT_EQ(client.Send("x", 1), SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOTSOCK);

    ASSERT_TRUE(pair.Listen());
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect("127.0.0.1", pair.port));
    // Starts at 0, and the test never sets the option itself, so a nonzero value shows that the
    // socket class turned it on.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(
        getsockopt(static_cast<int>(client.m_hSocket), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length),
        0);
    EXPECT_NE(noDelay, 0);
}

// The handler holds this lock while it appends. The test touches g_trace only while no handler is
// installed, so it does so without the lock.
std::mutex g_traceMutex;
std::vector<std::string> g_trace;
void TraceHandler(void*, const char* channel, lcwin::WireDirection direction,
                  const unsigned char* data, size_t size) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.push_back(std::string(direction == lcwin::WireDirection::Out ? "out " : "in ") +
                      channel + " " + std::string(reinterpret_cast<const char*>(data), size));
}

TEST(Sockets, TraceAndPollableDescriptor) {
    Pair pair;
    ASSERT_TRUE(pair.Listen());
    Recorder client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", pair.port);
    ASSERT_TRUE(pair.listener.Accept(pair.server));
    // Takes the connect notification out of the way before tracing starts.
    ASSERT_TRUE(PumpUntil([&] { return !client.events.empty(); }));
    g_trace.clear();
    lcwin::SetWireTraceHandler(&TraceHandler, nullptr);
    ASSERT_EQ(client.Send("ping", 4), 4);
    char buffer[8];
    // The handler is installed for the process and not for one socket, so the server's Receive is
    // traced as well as the client's Send, which makes two entries.
    ASSERT_EQ(pair.server.Receive(buffer, sizeof buffer), 4);
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    const std::string channel = "127.0.0.1:" + std::to_string(pair.port);
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(g_trace[0], "out " + channel + " ping");
    EXPECT_EQ(g_trace[1].substr(0, 13), "in 127.0.0.1:");

    // An event loop's poll sees the thread's descriptor readable when data comes.
    CAsyncSocket::PumpNotifications(0);
    pollfd fd{CAsyncSocket::GetNotificationDescriptor(), POLLIN, 0};
    ASSERT_EQ(pair.server.Send("pong", 4), 4);
    ASSERT_EQ(poll(&fd, 1, 5000), 1);
    // The poll has shown that something is ready, so a pump that does not wait must deliver at
    // least one notification.
    EXPECT_GE(CAsyncSocket::PumpNotifications(0), 1);
    EXPECT_EQ(client.data, "pong");
}

TEST(Sockets, DatagramsBetweenTwoSockets) {
    CSocket a;
    CSocket b;
    ASSERT_TRUE(a.Create(0, SOCK_DGRAM, "127.0.0.1"));
    ASSERT_TRUE(b.Create(0, SOCK_DGRAM, "127.0.0.1"));
    lcwin::CString address;
    lcwin::UINT port = 0;
    ASSERT_TRUE(b.GetSockName(address, port));
    ASSERT_EQ(a.SendTo("dgram", 5, port, "127.0.0.1"), 5);
    char buffer[16];
    lcwin::CString from;
    lcwin::UINT fromPort = 0;
    // A datagram that got lost would otherwise leave ReceiveFrom waiting forever.
    b.SetBlockingTimeout(5000);
    // A datagram arrives whole, so the result is its 5 bytes although the buffer holds 16.
    ASSERT_EQ(b.ReceiveFrom(buffer, sizeof buffer, from, fromPort), 5);
    EXPECT_EQ(std::string(from), "127.0.0.1");
    EXPECT_NE(fromPort, 0u);
}

} // namespace
