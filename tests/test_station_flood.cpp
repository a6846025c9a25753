// Floods do not freeze the station: event streams past max_event_streams are refused with 503 and
// a reason; with a thousand open event streams and two hundred half-sent requests (slowloris) at
// once a normal client still gets its answers and a change reaches every subscriber; one address
// past its connection cap is refused while others are served; a
// controller whose queue is full of slow commands answers more of them with 503 at once and
// reads of other controllers are answered meanwhile.

#include "support/HangGuard.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::Request;
using stationtest::WaitFor;

// A plain TCP connection to the station, for clients that misbehave.
class RawConnection {
public:
    // `receiveBuffer`: a small receive buffer for a client that reads little or nothing.
    // `source`: the loopback address 127.0.0.N it connects from (0: the system's choice), so
    // that many connections come from many addresses.
    explicit RawConnection(int port, int receiveBuffer = 0, int source = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd >= 0 && receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (m_fd >= 0 && source > 0) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(source));
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 &&
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }
    bool Send(const std::string& text) {
        return m_fd >= 0 && ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(text.size());
    }
    // Takes what has come, without waiting; false once the peer closed.
    bool Take() {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            m_got.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string& Got() const { return m_got; }
    // Whether the peer closed the connection (seen by ReadUntil).
    bool Closed() const { return m_closed; }
    // Reads until `mark` has come, the peer closed, or the time is up; what came.
    std::string ReadUntil(const std::string& mark, unsigned timeoutMs = 10000) {
        timeval tv{0, 100000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_got.find(mark) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                m_closed = true;
                break;
            }
            if (n > 0)
                m_got.append(buffer, static_cast<size_t>(n));
        }
        return m_got;
    }

private:
    int m_fd = -1;
    std::string m_got;
    bool m_closed = false;
};

const std::string kEventsRequest =
    "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

class StationFlood : public ::testing::Test {
protected:
    void SetUp() override {
        // A thousand connections and more at once.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 4096) {
            limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    void Start(const std::string& station) {
        std::string error;
        ASSERT_TRUE(m_ring.Plug(error)) << error;
        ASSERT_TRUE(m_bar.Plug(error)) << error;
        ASSERT_TRUE(m_station.Start(
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + m_ring.Where() +
                "\n[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n" + m_bar.Where(),
            error, station))
            << error;
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("ring") && m_station.Up("bar"); }));
    }

    EmulatedController m_ring{*CLightControlModels::Find("LFusion_PD")};
    EmulatedController m_bar{*CLightControlModels::Find("ALT_8RSDF")};
    InProcessStation m_station;
};

TEST_F(StationFlood, StreamsPastTheCapAreRefusedAndASlotFreesWhenOneCloses) {
    HangGuard guard("stream cap", 60000);
    Start("[station]\nlisten = \"127.0.0.1:0\"\nmax_event_streams = 3\n");
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<RawConnection>(m_station.Port()));
        ASSERT_TRUE(streams.back()->Send(kEventsRequest));
        EXPECT_NE(streams.back()->ReadUntil("event: snapshot").find("event: snapshot"),
                  std::string::npos);
    }
    RawConnection refused(m_station.Port());
    ASSERT_TRUE(refused.Send(kEventsRequest));
    const std::string answer = refused.ReadUntil("max_event_streams");
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("too many event streams: 3 are open (max_event_streams)"),
              std::string::npos)
        << answer;
    // And the station ended the connection.
    EXPECT_EQ(refused.ReadUntil("never comes", 5000), answer);

    // The open streams still get events.
    httplib::Client client("127.0.0.1", m_station.Port());
    EXPECT_EQ(Request(client, "POST", "/api/controllers/bar/channels/2", "{\"level\":21}").status,
              200);
    for (auto& s : streams)
        EXPECT_NE(s->ReadUntil("\"level\":21").find("\"level\":21"), std::string::npos);

    // One ends: its slot is free again (the station notices at its next write to it).
    streams.pop_back();
    EXPECT_TRUE(WaitFor(
        [&] {
            RawConnection again(m_station.Port());
            again.Send(kEventsRequest);
            return again.ReadUntil("event: snapshot", 3000).find("event: snapshot") !=
                   std::string::npos;
        },
        20000));
}

TEST_F(StationFlood, AStalledSubscriberIsDroppedAndTheOthersKeepTheirEvents) {
    HangGuard guard("stalled subscriber", 90000);
    Start("[station]\nlisten = \"127.0.0.1:0\"\nmax_event_streams = 2\n");
    RawConnection stalled(m_station.Port(), 2048);
    ASSERT_TRUE(stalled.Send(kEventsRequest));
    RawConnection reader(m_station.Port());
    ASSERT_TRUE(reader.Send(kEventsRequest));
    ASSERT_NE(reader.ReadUntil("event: snapshot").find("event: snapshot"), std::string::npos);
    // Events the stalled one never reads, until its backlog (the socket's buffers) is full and
    // the station drops it: its slot frees and a new stream is granted.
    httplib::Client client("127.0.0.1", m_station.Port());
    bool dropped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; !dropped && std::chrono::steady_clock::now() < end; ++i) {
        // Eight posters at once: their changes share the state file's writes, so the events
        // come fast enough to fill the backlog in a slow (sanitizer) build too.
        std::vector<std::thread> posters;
        for (int t = 0; t < 8; ++t)
            posters.emplace_back([&, t] {
                httplib::Client poster("127.0.0.1", m_station.Port());
                for (int k = 0; k < 25; ++k)
                    Request(poster, "POST", "/api/controllers/bar/channels/" + std::to_string(t),
                            "{\"level\":" + std::to_string((i * 25 + k) % 256) + "}");
            });
        for (auto& p : posters)
            p.join();
        // The reader keeps up with them.
        reader.ReadUntil("never comes", 50);
        RawConnection third(m_station.Port());
        third.Send(kEventsRequest);
        dropped = third.ReadUntil("\r\n\r\n", 3000).rfind("HTTP/1.1 200", 0) == 0;
    }
    EXPECT_TRUE(dropped) << "the stalled subscriber kept its stream";
    // The reader still gets new events.
    EXPECT_EQ(Request(client, "POST", "/api/controllers/bar/channels/5", "{\"level\":201}").status,
              200);
    EXPECT_NE(reader.ReadUntil("\"channel\":5,\"controller\":\"bar\",\"level\":201")
                  .find("\"channel\":5,\"controller\":\"bar\",\"level\":201"),
              std::string::npos);
}

TEST_F(StationFlood, AThousandStreamsAndSlowlorisLeaveANormalClientItsAnswers) {
    HangGuard guard("flood", 180000);
    Start("[station]\nlisten = \"127.0.0.1:0\"\n");
    // From 249 loopback addresses (127.0.0.2 to 127.0.0.250), under the per-address cap.
    auto source = [](int i) { return 2 + i % 249; };
    // Two hundred requests that never end their header.
    std::vector<std::unique_ptr<RawConnection>> slowloris;
    for (int i = 0; i < 200; ++i) {
        slowloris.push_back(std::make_unique<RawConnection>(m_station.Port(), 0, source(i)));
        ASSERT_TRUE(slowloris.back()->Open()) << "slowloris " << i;
        slowloris.back()->Send("GET /api/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ");
    }
    // A thousand event streams, every one granted: each gets its snapshot.
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 1000; ++i) {
        streams.push_back(std::make_unique<RawConnection>(m_station.Port(), 0, source(i + 200)));
        ASSERT_TRUE(streams.back()->Open()) << "stream " << i;
        ASSERT_TRUE(streams.back()->Send(kEventsRequest)) << "stream " << i;
    }
    // Until every stream has what `mark` says or the time is up; how many have it.
    auto allHave = [&](const std::string& mark, unsigned timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t have = 0;
        for (;;) {
            have = 0;
            for (auto& s : streams) {
                s->Take();
                have += s->Got().find(mark) != std::string::npos;
            }
            if (have == streams.size() || std::chrono::steady_clock::now() > end)
                return have;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    EXPECT_EQ(allHave("event: snapshot", 60000), streams.size());
    size_t granted = 0;
    for (auto& s : streams)
        granted += s->Got().rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_EQ(granted, streams.size());

    // The normal client meanwhile: every read and every command answered.
    httplib::Client client("127.0.0.1", m_station.Port());
    client.set_read_timeout(30, 0);
    client.set_connection_timeout(30, 0);
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const auto a = i % 2 ? Request(client, "GET",
                                       i % 4 == 1 ? "/api/controllers/ring" : "/api/controllers")
                             : Request(client, "POST", "/api/controllers/bar/channels/0",
                                       "{\"level\":" + std::to_string(i) + "}");
        EXPECT_EQ(a.status, 200) << "request " << i;
        answered += a.status == 200;
    }
    EXPECT_EQ(answered, 20);
    // A change reaches every subscriber.
    ASSERT_EQ(Request(client, "POST", "/api/controllers/bar/channels/4", "{\"level\":123}").status,
              200);
    EXPECT_EQ(allHave("\"channel\":4,\"controller\":\"bar\",\"level\":123", 60000), streams.size());
    // And the half-sent requests are still there, holding nothing up.
    EXPECT_EQ(Request(client, "GET", "/api/controllers/bar").status, 200);
}

TEST_F(StationFlood, OneAddressPastItsConnectionCapIsClosedWhileOthersAreServed) {
    HangGuard guard("per-address cap", 60000);
    Start("[station]\nlisten = \"127.0.0.1:0\"\nconnections_per_address = 4\n");
    const std::string get = "GET /api/controllers/bar HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Four half-sent requests from 127.0.0.7 take its share.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawConnection>(m_station.Port(), 0, 7));
        ASSERT_TRUE(held.back()->Send("GET /api/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    // Its fifth is closed unanswered; another address is answered.
    ASSERT_TRUE(WaitFor([&] {
        RawConnection fifth(m_station.Port(), 0, 7);
        fifth.Send(get);
        return fifth.ReadUntil("never comes", 3000).empty() && fifth.Closed();
    }));
    RawConnection other(m_station.Port(), 0, 8);
    ASSERT_TRUE(other.Send(get));
    EXPECT_EQ(other.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
    // Once one of them ends, the address has room again.
    held.pop_back();
    EXPECT_TRUE(WaitFor([&] {
        RawConnection again(m_station.Port(), 0, 7);
        again.Send(get);
        return again.ReadUntil("\r\n\r\n", 3000).rfind("HTTP/1.1 200", 0) == 0;
    }));
}

TEST_F(StationFlood, ReadsOfOneControllerDoNotWaitBehindAnotherOnesQueue) {
    HangGuard guard("busy controller", 120000);
    Start("[station]\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0\n");
    // Every status query of a PD controller takes the controller's 50 ms answer window.
    std::atomic<int> busy{0}, done{0}, started{0};
    std::mutex othersMutex;
    std::string others;
    std::vector<std::thread> flood;
    for (int i = 0; i < 80; ++i) {
        flood.emplace_back([&] {
            httplib::Client c("127.0.0.1", m_station.Port());
            c.set_read_timeout(60, 0);
            ++started;
            const auto a = Request(c, "POST", "/api/controllers/ring/status", "{}");
            if (a.status == 503 &&
                a.body["error"].get<std::string>().find("is busy") != std::string::npos)
                ++busy;
            else if (a.status == 200)
                ++done;
            else {
                std::lock_guard<std::mutex> lock(othersMutex);
                others += std::to_string(a.status) + " " + a.body.dump() + "\n";
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return busy > 0; }, 20000)) << "the ring's queue never filled";
    httplib::Client reader("127.0.0.1", m_station.Port());
    reader.set_read_timeout(30, 0);
    const auto begin = std::chrono::steady_clock::now();
    const auto bar = Request(reader, "GET", "/api/controllers/bar");
    const auto all = Request(reader, "GET", "/api/controllers");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(bar.status, 200);
    EXPECT_EQ(all.status, 200);
    EXPECT_LT(seconds, 5.0) << "reads waited behind the ring's queue";
    const bool stillBusy = done + busy < 80;
    for (auto& t : flood)
        t.join();
    EXPECT_TRUE(stillBusy) << "the ring's queue was empty before the reads were answered";
    // How many were done depends on how fast they arrived against the 50 ms answers; that some
    // were refused at once (busy, above) is what the cap shows.
    EXPECT_EQ(busy + done, 80) << busy << " busy, " << done << " done\n" << others;
}

} // namespace
