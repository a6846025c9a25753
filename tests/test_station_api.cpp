// The station's HTTP API on 127.0.0.1: every route against emulated controllers, every kind of
// bad request (400, nothing changes), a down link (503 at once, with the reason), the event
// stream (link, level and the controller's own level reports), and the token on an address that
// is not 127.0.0.1 (401 without it).

#include "support/NetPrivateNetwork.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace {

// Runs before main, and priority 102 puts it ahead of static constructors without a priority of
// their own. No test has opened a socket or started a thread by then, so everything the tests
// listen on or connect to comes after the move.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

using stationtest::Answer;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::Request;
using stationtest::WaitFor;

// Reads an event stream on a thread of its own and keeps every event.
class EventReader {
public:
    // The thread starts in the constructor's body, when every member exists. Get does not return
    // while the stream runs: its receiver appends each piece of data under the mutex and ends the
    // request by returning false once m_stop is set.
    EventReader(int port, const std::string& path = "/api/events")
        : m_client("127.0.0.1", port), m_path(path) {
        m_client.set_read_timeout(30, 0);
        m_thread = std::thread([this] {
            m_client.Get(m_path.c_str(), [&](const char* data, size_t size) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_text.append(data, size);
                return !m_stop;
            });
        });
    }
    ~EventReader() {
        // The stream sends at least a keep-alive comment a second; the receiver then ends it.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns a copy made under the lock, because the reading thread may be appending at the same
    // moment.
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    // Searches everything received since the start, so an event that came before the call counts
    // too. A text that occurs twice in a test therefore cannot be told apart by its second
    // arrival.
    bool WaitFor(const std::string& part, unsigned timeoutMs = 10000) {
        return stationtest::WaitFor([&] { return Text().find(part) != std::string::npos; },
                                    timeoutMs);
    }

private:
    httplib::Client m_client;
    std::string m_path;
    std::mutex m_mutex;
    std::string m_text;
    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs a station in this process against four emulated controllers of different models. The client
// comes last in SetUp, since the port is known only after Start. TearDown stops the station while
// the emulators it talks to still exist, as members are destroyed only afterwards.
class StationApi : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        for (auto* c : {&m_ring, &m_bar, &m_spot, &m_dome})
            ASSERT_TRUE(c->Plug(error)) << error;
        // Each controller is plugged in before its Where() text is used. That text is followed
        // directly by further keys or tables, so it has to end with a line break. The order of the
        // tables is the order in which the API lists the controllers: ring is number 0.
        const std::string controllers =
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + m_ring.Where() +
            "channels = [\"left\", \"right\", \"top\", \"back\"]\nlevels = [10, 20, 30, 40]\n\n"
            "[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n" +
            m_bar.Where() + "\n[[controller]]\nname = \"spot\"\nmodel = \"Byon_ERI2\"\n" +
            m_spot.Where() + "\n[[controller]]\nname = \"dome\"\nmodel = \"Shinhan_TCP\"\n" +
            m_dome.Where();
        ASSERT_TRUE(m_station.Start(controllers, error)) << error;
        // A command to a link that is not up yet is answered with 503, so no test may begin before
        // all four are connected.
        for (const char* name : {"ring", "bar", "spot", "dome"})
            ASSERT_TRUE(WaitFor([&] { return m_station.Up(name); })) << m_station.LogText();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_station.Port());
        m_client->set_read_timeout(30, 0);
    }
    void TearDown() override { m_station.Stop(); }

    Answer Post(const std::string& path, const std::string& body = "{}") {
        return Request(*m_client, "POST", path, body);
    }
    Answer Get(const std::string& path) { return Request(*m_client, "GET", path); }

    EmulatedController m_ring{*CLightControlModels::Find("LFusion_PD")};
    EmulatedController m_bar{*CLightControlModels::Find("ALT_8RSDF")};
    EmulatedController m_spot{*CLightControlModels::Find("Byon_ERI2")};
    EmulatedController m_dome{*CLightControlModels::Find("Shinhan_TCP")};
    InProcessStation m_station;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(StationApi, ListsEveryControllerWithItsModelRangeLinkAndChannels) {
    const Answer all = Get("/api/controllers");
    ASSERT_EQ(all.status, 200);
    ASSERT_EQ(all.body["controllers"].size(), 4u);
    const json ring = all.body["controllers"][0];
    EXPECT_EQ(ring["name"], "ring");
    EXPECT_EQ(ring["model"], "LFusion_PD");
    EXPECT_EQ(ring["min"], 0);
    EXPECT_EQ(ring["max"], 255);
    EXPECT_EQ(ring["link"]["up"], true);
    EXPECT_GT(ring["link"]["since"].get<long long>(), 0);
    ASSERT_EQ(ring["channels"].size(), 4u);
    EXPECT_EQ(ring["channels"][2]["name"], "top");
    // Channels count from 0: index 2 is the third name, "top", and the third start-up level of 10,
    // 20, 30, 40.
    EXPECT_EQ(ring["channels"][2]["level"], 30); // the start-up level, sent on connect
    EXPECT_TRUE(WaitFor([&] { return m_ring.Level(2) == 30; }));
    // The configuration names no channels for bar, so the eight come from its model.
    EXPECT_EQ(Get("/api/controllers/bar").body["channels"].size(), 8u);
    EXPECT_EQ(Get("/api/controllers/dome").body["reports"], true);
}

TEST_F(StationApi, CommandsAreAnsweredAfterTheControllerGotThem) {
    Answer a = Post("/api/controllers/ring/channels/1", R"({"level": 200, "on": true})");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["result"], 1);
    // The answer carries the controller's state as it is after the command, so a client needs no
    // second request to show it.
    EXPECT_EQ(a.body["controller"]["channels"][1]["level"], 200);
    EXPECT_EQ(a.body["controller"]["channels"][1]["on"], true);
    // Answered after the driver wrote the frame: the emulator has it by the time it is read.
    EXPECT_TRUE(WaitFor([&] { return m_ring.Level(1) == 200 && m_ring.Channel(1).on == 1; }, 3000));
    // PUT is accepted on the same route as POST. The 99 set here is also what the all-on step
    // below expects to find again.
    a = Request(*m_client, "PUT", "/api/controllers/bar/channels/7", R"({"level": 99})");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_TRUE(WaitFor([&] { return m_bar.Level(7) == 99; }, 3000));
    // Leaves "level" out; either field may be given alone.
    a = Post("/api/controllers/ring/channels/1", R"({"on": false})");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_TRUE(WaitFor([&] { return m_ring.Channel(1).on == 0; }, 3000));

    // The command routes take an empty body here and "{}" in the all-off call below.
    a = Post("/api/controllers/bar/all-on", "");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(a.body["controller"]["channels"][ch]["on"], true);
    // ALT 8RSDF switches a channel on by sending its level.
    EXPECT_TRUE(WaitFor([&] { return m_bar.Channel(7).on == 1 && m_bar.Level(7) == 99; }, 3000));
    a = Post("/api/controllers/bar/all-off");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_TRUE(WaitFor([&] { return m_bar.Channel(7).on == 0; }, 3000));
    // LFusion's own all-channel command does nothing on the wire: every channel is switched.
    a = Post("/api/controllers/ring/all-on");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_TRUE(WaitFor([&] { return m_ring.Channel(0).on == 1 && m_ring.Channel(3).on == 1; }));

    a = Post("/api/controllers/ring/status");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["result"], 1);
    EXPECT_EQ(a.body["status"], 1);
    EXPECT_EQ(a.body["text"], "Connected");
    // From here the emulator answers status queries with an error. The HTTP status stays 200,
    // since the controller was reached and did answer; the failure shows only in "result", which
    // goes from 1 to 2.
    m_ring.Emulator().SetStatusAnswerOk(false);
    a = Post("/api/controllers/ring/status");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["result"], 2); // the controller answered: error
}

TEST_F(StationApi, BadRequestsGet400WithAReasonAndChangeNothing) {
    // Each row holds a request and a piece of the reason it must be given. Several sit right at a
    // limit: channel 4 where 0-3 exist, level 256 where 255 is the highest. The 2000-character pad
    // makes valid JSON that is too long, so it is the size that gets refused, not the syntax.
    const struct {
        const char* method;
        const char* path;
        std::string body;
        const char* reason;
    } cases[] = {
        {"POST", "/api/controllers/nope/channels/0", R"({"level": 1})", "unknown controller"},
        {"GET", "/api/controllers/nope", "", "unknown controller 'nope'"},
        {"POST", "/api/controllers/nope/all-on", "", "unknown controller"},
        {"POST", "/api/controllers/ring/channels/4", R"({"level": 1})",
         "channel 4 is outside LFusion_PD's channels 0-3"},
        {"POST", "/api/controllers/ring/channels/x", R"({"level": 1})", "not a channel number"},
        {"POST", "/api/controllers/ring/channels/-1", R"({"level": 1})", "not a channel number"},
        {"POST", "/api/controllers/ring/channels/0", R"({"level": 256})", "outside LFusion_PD"},
        {"POST", "/api/controllers/ring/channels/0", R"({"level": -1})", "outside"},
        {"POST", "/api/controllers/ring/channels/0", R"({"level": 1.5})", "takes whole levels"},
        {"POST", "/api/controllers/ring/channels/0", R"({"level": "7"})", "must be a number"},
        {"POST", "/api/controllers/ring/channels/0", R"({"on": "yes"})", "true or false"},
        {"POST", "/api/controllers/ring/channels/0", R"({"level": 1)", "malformed JSON"},
        {"POST", "/api/controllers/ring/channels/0", R"([1])", "JSON object"},
        {"POST", "/api/controllers/ring/channels/0", R"({"levle": 1})", "unknown field"},
        {"POST", "/api/controllers/ring/channels/0", R"({})", "give \"level\" or \"on\""},
        {"POST", "/api/controllers/ring/channels/0",
         "{\"level\": 1, \"pad\": \"" + std::string(2000, 'x') + "\"}", "over 1024 bytes"},
        {"POST", "/api/controllers/ring/channels/0", std::string(100000, ' '), "over 1024 bytes"},
        {"POST", "/api/controllers/spot/all-on", "", "Byon_ERI2 has no all-on command"},
    };
    // Two records are kept, of what the emulator received and of what the station believes,
    // because a refused request could wrongly change either one.
    const std::string before = m_ring.Emulator().StateText();
    const json state = m_station.State("ring");
    for (const auto& c : cases) {
        // The body is cut to 60 characters for the trace; one of them is 100000 long.
        SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 60));
        const Answer a = Request(*m_client, c.method, c.path, c.body);
        EXPECT_EQ(a.status, 400) << a.body.dump();
        // Has to be an ASSERT: value() on JSON that is not an object throws.
        ASSERT_TRUE(a.body.is_object());
        const std::string reason = a.body.value("error", "");
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // The reason must fit on one line.
        EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
    // An unknown route gives 404, while an unknown controller on a known route gives 400.
    EXPECT_EQ(Get("/api/nothing").status, 404);
    // The periodic status probe talks to the controller; no level or switch frame went out.
    EXPECT_EQ(m_ring.Emulator().StateText(), before);
    EXPECT_EQ(m_station.State("ring")["channels"], state["channels"]);
}

TEST_F(StationApi, ADownLinkAnswers503AtOnceWithTheReasonAndQueuesNothing) {
    m_ring.Unplug();
    // The station notices the lost link on its own, some time after the unplugging, so the request
    // must wait for that; sent earlier it could meet a link still marked as up.
    ASSERT_TRUE(WaitFor([&] { return !m_station.Up("ring"); })) << m_station.LogText();
    const Answer a = Post("/api/controllers/ring/channels/0", R"({"level": 123})");
    EXPECT_EQ(a.status, 503);
    // Searching backwards from position 0 can only match at the very start, so this tests for the
    // prefix and not for the words somewhere in the text.
    EXPECT_EQ(a.body.value("error", "").rfind("link down: ", 0), 0u) << a.body.dump();
    EXPECT_EQ(Post("/api/controllers/ring/status").status, 503);
    const json state = Get("/api/controllers/ring").body;
    EXPECT_EQ(state["link"]["up"], false);
    EXPECT_FALSE(state["link"]["error"].get<std::string>().empty());
    // Nothing was kept for later: after the re-plug the controller is at the old level.
    std::string error;
    ASSERT_TRUE(m_ring.Plug(error)) << error;
    // Reconnecting may take far longer than noticing the loss, hence the 20 s.
    ASSERT_TRUE(WaitFor([&] { return m_station.Up("ring"); }, 20000)) << m_station.LogText();
    // 10 is the start-up level from the configuration. A refused 123 that had been stored or
    // queued would appear here or at the controller.
    EXPECT_EQ(Get("/api/controllers/ring").body["channels"][0]["level"], 10);
    // Allows a late frame to arrive; without the pause the last check could pass before a queued
    // level was sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_ring.Level(0), 10);
}

TEST_F(StationApi, TheEventStreamCarriesLinkLevelReportedLevelsAndFaults) {
    EventReader events(m_station.Port());
    // The snapshot shows that the stream is connected. Commands sent before it might raise their
    // events with nobody listening.
    ASSERT_TRUE(events.WaitFor("event: snapshot")) << events.Text();
    ASSERT_EQ(Post("/api/controllers/bar/channels/2", R"({"level": 77})").status, 200);
    // The stream is compared as raw text, so the order of the keys matters: they are written
    // alphabetically, channel before controller before level. A new key that sorts between them
    // would break this match.
    EXPECT_TRUE(events.WaitFor(R"("channel":2,"controller":"bar","level":77)")) << events.Text();
    // The Shinhan controller reports its levels on its own; the report reaches the stream and the
    // state.
    ASSERT_EQ(Post("/api/controllers/dome/channels/4", R"({"level": 150})").status, 200);
    EXPECT_TRUE(events.WaitFor("event: report")) << events.Text();
    // The level is polled through the API as well, because the report reaches the stream and the
    // state independently of the answer to the command.
    EXPECT_TRUE(WaitFor([&] {
        return Get("/api/controllers/dome").body["channels"][4]["reported"] == 150.0;
    })) << Get("/api/controllers/dome").body.dump();
    // A fault has an event name of its own, which EventSource cannot take for its own "error".
    m_ring.Emulator().SetStatusAnswerOk(false);
    // The status query is what brings the fault out: the answer says result 2 and the same failure
    // goes to every listener as an event.
    ASSERT_EQ(Post("/api/controllers/ring/status").body["result"], 2);
    EXPECT_TRUE(events.WaitFor("event: fault\ndata: {\"controller\":\"ring\",\"message\":\"the "
                               "controller answered the status query with an error\","
                               "\"type\":\"fault\"}"))
        << events.Text();
    EXPECT_EQ(events.Text().find("event: error"), std::string::npos) << events.Text();
    m_ring.Emulator().SetStatusAnswerOk(true);
    m_bar.Unplug();
    // ALT 8RSDF notices only on its next write.
    Post("/api/controllers/bar/channels/2", R"({"level": 78})");
    EXPECT_TRUE(events.WaitFor(R"("controller":"bar","error":)")) << events.Text();
    EXPECT_TRUE(events.WaitFor(R"("up":false)")) << events.Text();
    std::string error;
    ASSERT_TRUE(m_bar.Plug(error)) << error;
    // A link entry with a null error stands for the recovered connection; the earlier one for bar
    // carried a text there.
    EXPECT_TRUE(events.WaitFor(R"("controller":"bar","error":null,"since")", 20000))
        << events.Text();
}

// The Shinhan status probe connects anew: a controller that restarted unseen between two probes
// is back at the commanded levels after the next one.
TEST_F(StationApi, AShinhanControllerThatRestartedUnseenGetsItsLevelsAfterTheNextProbe) {
    ASSERT_EQ(Post("/api/controllers/dome/channels/6", R"({"level": 99})").status, 200);
    // Makes sure the emulator holds 99 before it is restarted, so that the last check is about
    // restoring the level and not about the first command arriving late.
    ASSERT_TRUE(WaitFor([&] { return m_dome.Level(6) == 99; }, 3000));
    m_dome.PowerCycle();
    EXPECT_TRUE(WaitFor([&] { return m_dome.Level(6) == 99; }, 5000)) << m_station.LogText();
}

// A station on another address than 127.0.0.1 wants its token (127.0.0.2 is loopback as well; the
// test never leaves the machine).
TEST(StationApiToken, EveryRequestWithoutTheTokenGets401) {
    const std::string token = "s3cret-token-0123456789";
    // The process number in the name keeps test runs at the same time from using one another's
    // file.
    const std::string tokenFile = "/tmp/lc-station-token-" + std::to_string(::getpid());
    {
        // The inner block closes the file before the station reads it. The line break after the
        // token must not become part of it, as the header sent later has none.
        std::ofstream out(tokenFile);
        out << token << "\n";
    }
    EmulatedController psd(*CLightControlModels::Find("PSD1010"));
    std::string error;
    ASSERT_TRUE(psd.Plug(error)) << error;
    InProcessStation station;
    // Port 0 lets the system pick a free one, which Port() then tells the client.
    const std::string stationTable = "[station]\nlisten = \"127.0.0.2:0\"\ntoken_file = \"" +
                                     tokenFile + "\"\nlog_level = \"debug\"\n";
    if (!station.Start("[[controller]]\nname = \"p\"\nmodel = \"PSD1010\"\n" + psd.Where(), error,
                       stationTable))
        GTEST_SKIP() << "cannot listen on 127.0.0.2: " << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("p"); }));
    httplib::Client client("127.0.0.2", station.Port());
    const httplib::Headers good{{"Authorization", "Bearer " + token}};
    // Same length as the real token with only the last character changed, so a comparison that
    // stops early would let it pass.
    const httplib::Headers wrong{
        {"Authorization", "Bearer " + token.substr(0, token.size() - 1) + "X"}};
    // Only the first five characters, against a comparison that is content with a matching
    // beginning.
    const httplib::Headers shorter{{"Authorization", "Bearer " + token.substr(0, 5)}};
    for (const char* path : {"/", "/api/controllers", "/api/controllers/p", "/api/events"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Request(client, "GET", path).status, 401);
        EXPECT_EQ(Request(client, "GET", path, "", wrong).status, 401);
        EXPECT_EQ(Request(client, "GET", path, "", shorter).status, 401);
    }
    EXPECT_EQ(Request(client, "POST", "/api/controllers/p/channels/0", R"({"level": 9})").status,
              401);
    // The refused POST asked for level 9; the emulator still at 0 shows that it was turned away
    // before reaching the controller.
    EXPECT_EQ(psd.Level(0), 0);
    EXPECT_EQ(Request(client, "GET", "/api/controllers", "", good).status, 200);
    // The token may also come in the query, which matters for a browser's EventSource, as that
    // cannot set request headers.
    EXPECT_EQ(Request(client, "GET", "/api/controllers?token=" + token).status, 200);
    EXPECT_EQ(
        Request(client, "POST", "/api/controllers/p/channels/0", R"({"level": 9})", good).status,
        200);
    EXPECT_TRUE(WaitFor([&] { return psd.Level(0) == 9; }, 3000));
    // The log is read after the stop, when no request can add to it any more.
    station.Stop();
    const std::string log = station.LogText();
    EXPECT_NE(log.find("no valid token"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << "the token was logged";
    // The shortened token was sent by a client and refused; even that piece must not be copied
    // into the log.
    EXPECT_EQ(log.find(token.substr(0, 5)), std::string::npos);
    std::remove(tokenFile.c_str());
}

// The pairs differ in the last byte, in the first byte and in length. The doubled string would
// pass a comparison that only covers the shorter length or starts over at its end. Two empty
// strings are equal and still give false, so an empty token never matches.
TEST(StationApiToken, TheComparisonLooksAtEveryByte) {
    using lcstation::CStationHttpServer;
    EXPECT_TRUE(CStationHttpServer::SameToken("abcdefgh", "abcdefgh"));
    EXPECT_FALSE(CStationHttpServer::SameToken("abcdefgh", "abcdefgX"));
    EXPECT_FALSE(CStationHttpServer::SameToken("abcdefgh", "Xbcdefgh"));
    EXPECT_FALSE(CStationHttpServer::SameToken("abcdefgh", "abcdefghabcdefgh"));
    EXPECT_FALSE(CStationHttpServer::SameToken("abcdefgh", "abcd"));
    EXPECT_FALSE(CStationHttpServer::SameToken("abcdefgh", ""));
    EXPECT_FALSE(CStationHttpServer::SameToken("", ""));
}

TEST(StationApiPanel, ThePanelIsOnePageThatLoadsNothingFromOutside) {
    EmulatedController psd(*CLightControlModels::Find("PSD1010"));
    std::string error;
    ASSERT_TRUE(psd.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(
        station.Start("[[controller]]\nname = \"p\"\nmodel = \"PSD1010\"\n" + psd.Where(), error))
        << error;
    httplib::Client client("127.0.0.1", station.Port());
    auto page = client.Get("/");
    // An ASSERT, because the result is dereferenced from here on and is empty when the request
    // failed.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Lighting station</title>"), std::string::npos);
    // A plain search of the page's text, not of what a browser would load. An address in a comment
    // or an SVG namespace attribute fails the test just as a real reference does.
    for (const char* outside : {"http://", "https://", "src=", "<link", "@import", "url("})
        EXPECT_EQ(page->body.find(outside), std::string::npos) << outside;
    // The second guard, in the browser: under default-src 'none' it loads no kind of resource that
    // the policy does not allow by name.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    station.Stop();
}

// The port is the station's own: a second station configured on it by mistake is refused at
// start instead of silently sharing the clients.
TEST(StationListen, ASecondStationOnTheSamePortIsRefused) {
    // No emulator stands behind this controller. Start succeeds all the same, so the test is about
    // the listening port alone.
    const std::string away =
        "[[controller]]\nname = \"gone\"\nmodel = \"PSD1010\"\nport = 777777\n";
    InProcessStation first;
    std::string error;
    ASSERT_TRUE(first.Start(away, error)) << error;
    InProcessStation second;
    // The first station's port is known only once it runs, so the second configuration is built
    // from Port(). Listening must be exclusive: with SO_REUSEPORT on both sockets Linux would
    // accept the second one and divide the connections between them.
    EXPECT_FALSE(second.Start(
        away, error, "[station]\nlisten = \"127.0.0.1:" + std::to_string(first.Port()) + "\"\n"));
    // The message names address and port, so that whoever configured the station can see which
    // setting clashes.
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())),
              std::string::npos)
        << error;
    first.Stop();
}

} // namespace
