// The station's metrics: the exposition text itself (escaping, histogram buckets), the route
// patterns that keep the request labels bounded, and GET /metrics of a running station behind its
// token, whose counters follow the commands, refusals, link losses, event streams and state-file
// writes it saw.

#include "station/CStationMetrics.h"
#include "support/HangGuard.h"
#include "support/MetricsParser.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using lcstation::CStationHistogram;
using lcstation::CStationMetrics;
using lcstation::CStationMetricsText;
using metricstest::Exposition;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::Request;
using stationtest::WaitFor;

// Label values and HELP texts with every character the format escapes read back as they were;
// a histogram's buckets are cumulative with le inclusive, +Inf holds everything, _count agrees.
TEST(MetricsText, EscapesAndHistogramsReadBackAsWritten) {
    const std::string odd = "a\\b\"c\nd}e,f=g";
    CStationHistogram histogram({0.001, 0.01, 0.1});
    for (auto ns : {0LL, 1000000LL, 1000001LL, 10000000LL, 5000000000LL, -5LL})
        histogram.Observe(std::chrono::nanoseconds(ns));
    CStationMetricsText text;
    text.Family("t_total", "counter", "help with \\ and\na second line");
    text.Sample({{"v", odd}, {"w", ""}}, uint64_t{18446744073709551615u});
    text.Family("t_seconds", "histogram", "times");
    text.Histogram({{"v", odd}}, histogram.Snapshot());
    text.Family("t_gauge", "gauge", "a gauge");
    text.Sample({}, 0.1);
    text.Sample({{"k", "inf"}}, HUGE_VAL);

    Exposition parsed;
    std::string error;
    ASSERT_TRUE(metricstest::Parse(text.Text(), parsed, error)) << error << "\n" << text.Text();
    EXPECT_EQ(parsed.families["t_total"].help, "help with \\ and\na second line");
    EXPECT_EQ(parsed.Value("t_total", {{"v", odd}, {"w", ""}}), 18446744073709551615.0);
    // 0 and -5 ns and 1 ms (on the bound) in the first bucket, 1 ms + 1 ns and 10 ms in the
    // second, 5 s only in +Inf.
    const struct {
        const char* le;
        double count;
    } buckets[] = {{"0.001", 3}, {"0.01", 5}, {"0.1", 5}, {"+Inf", 6}};
    for (const auto& b : buckets)
        EXPECT_EQ(parsed.Value("t_seconds_bucket", {{"v", odd}, {"le", b.le}}), b.count) << b.le;
    EXPECT_EQ(parsed.Value("t_seconds_count", {{"v", odd}}), 6);
    EXPECT_NEAR(*parsed.Value("t_seconds_sum", {{"v", odd}}), 5.012000001, 1e-9);
    EXPECT_EQ(parsed.Value("t_gauge"), 0.1);
    EXPECT_NE(text.Text().find("t_gauge{k=\"inf\"} +Inf\n"), std::string::npos);
}

// A request's label is its route's pattern, never the path it came with: names, channels,
// queries, encoded or hostile parts all fall on a fixed set of values.
TEST(MetricsText, RequestsAreLabelledByTheirRoutePatternOnly) {
    const struct {
        const char* path;
        const char* route;
    } cases[] = {
        {"/", "/"},
        {"/api/controllers", "/api/controllers"},
        {"/api/controllers/ring", "/api/controllers/{name}"},
        {"/api/controllers/ring?token=secret", "/api/controllers/{name}"},
        {"/api/controllers/ring/channels/3", "/api/controllers/{name}/channels/{channel}"},
        {"/api/controllers/x%22y/channels/999999", "/api/controllers/{name}/channels/{channel}"},
        {"/api/controllers/ring/all-on", "/api/controllers/{name}/all-on"},
        {"/api/controllers/ring/status", "/api/controllers/{name}/status"},
        {"/api/events?token=abc", "/api/events"},
        {"/metrics", "/metrics"},
        {"/api/controllers/", "unmatched"},
        {"/api/controllers//status", "unmatched"},
        {"/api/controllers/ring/channels/1/extra", "unmatched"},
        {"/metricsx", "unmatched"},
        {"", "unmatched"},
        {"//", "unmatched"},
        {"/../etc/passwd", "unmatched"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStationMetrics::RouteOf(c.path), c.route) << c.path;
}

std::string Token() {
    return "metrics-token-0123456789";
}

class StationMetrics : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/lc-metrics-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir + "/token") << Token() << "\n";
        std::string error;
        ASSERT_TRUE(m_ring.Plug(error)) << error;
        ASSERT_TRUE(m_bar.Plug(error)) << error;
        ASSERT_TRUE(m_station.Start(
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + m_ring.Where() +
                "\n[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n" + m_bar.Where(),
            error,
            "[station]\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0\nstate_file = \"" + m_dir +
                "/state.json\"\ntoken_file = \"" + m_dir + "/token\"\n"))
            << error;
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("ring") && m_station.Up("bar"); }))
            << m_station.LogText();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_station.Port());
        m_client->set_read_timeout(20, 0);
        m_client->set_keep_alive(true);
    }
    void TearDown() override {
        m_client.reset();
        m_station.Stop();
        std::filesystem::remove_all(m_dir);
    }
    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + Token()}}; }
    int Post(const std::string& path, const std::string& body) {
        return Request(*m_client, "POST", path, body, Auth()).status;
    }
    // A scrape, parsed; fails the test when the text is not a valid exposition.
    Exposition Scrape() {
        Exposition parsed;
        const httplib::Result r = m_client->Get("/metrics", Auth());
        EXPECT_TRUE(r);
        if (!r)
            return parsed;
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        std::string error;
        EXPECT_TRUE(metricstest::Parse(r->body, parsed, error)) << error << "\n" << r->body;
        return parsed;
    }

    std::string m_dir;
    EmulatedController m_ring{*CLightControlModels::Find("LFusion_PD")};
    EmulatedController m_bar{*CLightControlModels::Find("ALT_8RSDF")};
    InProcessStation m_station;
    std::unique_ptr<httplib::Client> m_client;
};

// /metrics wants the token like the API; what it shows follows what the station did: commands by
// kind and outcome (refused and link-down ones too, not timed), command times, the status result,
// a link lost and made again, requests by route and code, an open event stream, and the state
// file's writes of the saved changes.
TEST_F(StationMetrics, NeedsTheTokenAndCountsWhatTheStationDid) {
    HangGuard guard("metrics of a station", 60000);
    EXPECT_EQ(Request(*m_client, "GET", "/metrics").status, 401);
    EXPECT_EQ(Request(*m_client, "GET", "/metrics", "", {{"Authorization", "Bearer wrong"}}).status,
              401);

    ASSERT_EQ(Post("/api/controllers/ring/channels/1", R"({"level": 200, "on": true})"), 200);
    ASSERT_EQ(Post("/api/controllers/ring/channels/2", R"({"level": 7})"), 200);
    ASSERT_EQ(Post("/api/controllers/ring/channels/2", R"({"level": 256})"), 400); // out of range
    ASSERT_EQ(Post("/api/controllers/ring/all-on", ""), 200);
    ASSERT_EQ(Post("/api/controllers/ring/status", ""), 200);
    ASSERT_EQ(Post("/api/controllers/nope/all-on", ""), 400); // never reaches a worker
    ASSERT_EQ(Post("/api/controllers/bar/channels/0", R"({"level": 5})"), 200);
    // The bar's cable pulled: a command is answered link_down at once; plugged in again, the link
    // is made again.
    m_bar.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !m_station.Up("bar"); })) << m_station.LogText();
    ASSERT_EQ(Post("/api/controllers/bar/all-off", ""), 503);
    std::string error;
    ASSERT_TRUE(m_bar.Plug(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return m_station.Up("bar"); })) << m_station.LogText();

    // An event stream open: one subscriber while it lasts.
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        httplib::Client events("127.0.0.1", m_station.Port());
        events.set_read_timeout(20, 0);
        events.Get(("/api/events?token=" + Token()).c_str(),
                   [&](const char*, size_t) { return !stop.load(); });
    });
    ASSERT_TRUE(WaitFor([&] {
        return Scrape().Value("lightcontrol_http_event_subscribers") == 1.0;
    })) << m_station.LogText();
    stop = true;
    stream.join();
    ASSERT_TRUE(
        WaitFor([&] { return Scrape().Value("lightcontrol_http_event_subscribers") == 0.0; }));

    const Exposition m = Scrape();
    const metricstest::Labels ring = {{"controller", "ring"}, {"model", "LFusion_PD"}};
    const metricstest::Labels bar = {{"controller", "bar"}, {"model", "ALT_8RSDF"}};
    auto commands = [&](const metricstest::Labels& who, const char* kind, const char* outcome) {
        metricstest::Labels labels = who;
        labels["command"] = kind;
        labels["outcome"] = outcome;
        return m.Value("lightcontrol_controller_commands_total", labels).value_or(-1);
    };
    EXPECT_EQ(commands(ring, "set", "done"), 2);
    EXPECT_EQ(commands(ring, "set", "refused"), 1);
    EXPECT_EQ(commands(ring, "all_on", "done"), 1);
    EXPECT_EQ(commands(ring, "status", "done"), 1);
    EXPECT_EQ(commands(bar, "set", "done"), 1);
    EXPECT_EQ(commands(bar, "all_off", "link_down"), 1);
    EXPECT_EQ(m.Sum("lightcontrol_controller_commands_total"), 7);
    // Timed: the commands that went to a worker, not the refusal or the link down.
    auto timed = [&](const metricstest::Labels& who) {
        return m.Value("lightcontrol_controller_command_duration_seconds_count", who);
    };
    EXPECT_EQ(timed(ring), 4);
    EXPECT_EQ(timed(bar), 1);
    EXPECT_GT(*m.Value("lightcontrol_controller_command_duration_seconds_sum", ring), 0);
    EXPECT_EQ(m.Value("lightcontrol_controller_last_status_result", ring), 1);
    EXPECT_EQ(m.Value("lightcontrol_controller_last_status_result", bar), std::nullopt);
    EXPECT_EQ(m.Value("lightcontrol_controller_link_up", bar), 1);
    EXPECT_EQ(m.Value("lightcontrol_controller_reconnects_total", ring), 0);
    EXPECT_EQ(m.Value("lightcontrol_controller_reconnects_total", bar), 1);

    auto requests = [&](const char* method, const char* route, const char* code) {
        return m
            .Value("lightcontrol_http_requests_total",
                   {{"method", method}, {"route", route}, {"code", code}})
            .value_or(0);
    };
    const char* channels = "/api/controllers/{name}/channels/{channel}";
    EXPECT_EQ(requests("POST", channels, "200"), 3);
    EXPECT_EQ(requests("POST", channels, "400"), 1);
    EXPECT_EQ(requests("POST", "/api/controllers/{name}/all-on", "400"), 1);
    EXPECT_EQ(requests("POST", "/api/controllers/{name}/all-off", "503"), 1);
    EXPECT_EQ(requests("GET", "/metrics", "401"), 2);
    EXPECT_EQ(requests("GET", "/api/events", "200"), 1);
    EXPECT_GE(requests("GET", "/metrics", "200"), 2);
    // No raw path in any label.
    for (const metricstest::Sample& s : m.Series("lightcontrol_http_requests_total"))
        EXPECT_EQ(s.labels.at("route").find("ring"), std::string::npos) << s.labels.at("route");

    // Four changes saved (the refused one and the status change nothing), in one write or more.
    EXPECT_EQ(m.Value("lightcontrol_state_file_changes_saved_total"), 4);
    const double writes =
        m.Value("lightcontrol_state_file_writes_total", {{"result", "ok"}}).value_or(0);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 4);
    EXPECT_EQ(m.Value("lightcontrol_state_file_writes_total", {{"result", "failed"}}), 0);
    EXPECT_EQ(m.Value("lightcontrol_state_file_write_duration_seconds_count"), writes);
    EXPECT_EQ(m.Value("lightcontrol_state_file_fault"), 0);
    // No MQTT link configured: no MQTT families.
    EXPECT_EQ(m.families.count("lightcontrol_mqtt_connected"), 0u);
}

} // namespace
