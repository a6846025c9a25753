// A plant on one broker: stations (lightcontrol-station processes), each with two emulated
// controllers, linked to a real mosquitto on 127.0.0.1. A line controller sends every station
// commands with correlation ids over MQTT (levels, out-of-range levels, all on/off, status, an
// unknown controller, a command delivered twice); every reply arrives once and says the right
// thing, and while the commands flow and after, every station's /metrics is scraped with its
// token, read strictly, and every counter matches what was sent. Each station is stopped with
// SIGTERM at the end and must exit 0 (a sanitizer's report in a station fails the test).
// Skipped when mosquitto is not installed.

#include "lightcontrol/LightControlVersion.h"
#include "support/HangGuard.h"
#include "support/MetricsParser.h"
#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using metricstest::Exposition;
using metricstest::Labels;
using mqtttest::Broker;
using mqtttest::Client;
using stationtest::EmulatedController;
using stationtest::json;
using stationtest::WaitFor;

// Twenty stations; under a sanitizer, whose processes are several times heavier, eight.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStations = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kStations = 8;
#else
constexpr int kStations = 20;
#endif
#else
constexpr int kStations = 20;
#endif
constexpr int kControllers = 2;
constexpr int kRounds = 10; // commands per controller
const char* const kToken = "plant-run-token-0123456789";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `lightcontrol-station serve` started with posix_spawn (a fork of this many-threaded process
// could hang in the child under ThreadSanitizer), its stdout and stderr in a file.
class StationProcess {
public:
    ~StationProcess() { Kill(); }
    bool Start(const std::string& config, const std::string& log) {
        m_log = log;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {STATION_PATH, "serve", "--config", config.c_str(), nullptr};
        const int rc = posix_spawn(&m_pid, STATION_PATH, &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = 0;
        return rc == 0;
    }
    std::string Log() const { return ReadFile(m_log); }
    // The API's port, from the log line that announces it; 0 when it did not come.
    int WaitForPort() {
        const std::string mark = "API and panel on http://127.0.0.1:";
        int port = 0;
        WaitFor(
            [&] {
                const std::string log = Log();
                const size_t at = log.find(mark);
                if (at != std::string::npos)
                    port = std::atoi(log.c_str() + at + mark.size());
                return port > 0 || !Running();
            },
            60000);
        return port;
    }
    bool Running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            m_status = status;
        }
        return m_pid > 0;
    }
    void Terminate() {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    // Waits for the process after Terminate; its wait status (-1: killed after the limit).
    int Wait(unsigned limitMs) {
        if (!WaitFor([&] { return !Running(); }, limitMs)) {
            Kill();
            return -1;
        }
        return m_status;
    }
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_status = 0;
    std::string m_log;
};

// What one station was sent, and so what its metrics must show.
struct Expected {
    // Per controller, commands by kind and outcome ("set/done", ...).
    std::array<std::map<std::string, int>, kControllers> commands;
    std::array<int, kControllers> lastLevel{}; // channel 0's last level sent
    int received = 0;                          // every command published to the station
    int refusedBeforeWorker = 0;               // the unknown controller
    int duplicates = 0;
    int changes = 0; // commands that change a level or a switch, carried out (saved)
};

struct Station {
    EmulatedController controllers[kControllers] = {
        EmulatedController(*CLightControlModels::Find("LFusion_PD")),
        EmulatedController(*CLightControlModels::Find("LFusion_PD"))};
    StationProcess process;
    std::unique_ptr<httplib::Client> http;
    int scrapes = 0; // answered 200, so counted by the station
    Expected expected;
};

std::string Name(int station) {
    char name[8];
    std::snprintf(name, sizeof name, "p%02d", station);
    return name;
}

// A scrape of a station with its token, read strictly; false with why.
bool Scrape(Station& s, Exposition& out, std::string& why) {
    const httplib::Result r =
        s.http->Get("/metrics", {{"Authorization", std::string("Bearer ") + kToken}});
    if (!r) {
        why = "no answer";
        return false;
    }
    if (r->status != 200) {
        why = "HTTP " + std::to_string(r->status) + ": " + r->body;
        return false;
    }
    ++s.scrapes;
    if (r->get_header_value("Content-Type") != "text/plain; version=0.0.4; charset=utf-8") {
        why = "content type " + r->get_header_value("Content-Type");
        return false;
    }
    if (!metricstest::Parse(r->body, out, why)) {
        why += "\n" + r->body;
        return false;
    }
    return true;
}

Labels Controller(int c) {
    return {{"controller", "c" + std::to_string(c)}, {"model", "LFusion_PD"}};
}

Labels Command(int c, const std::string& kindAndOutcome) {
    Labels labels = Controller(c);
    const size_t slash = kindAndOutcome.find('/');
    labels["command"] = kindAndOutcome.substr(0, slash);
    labels["outcome"] = kindAndOutcome.substr(slash + 1);
    return labels;
}

TEST(PlantRun, StationsOnOneBrokerEveryReplyOnceAndEveryCounterRight) {
    if (!mqtttest::BrokerProgram())
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
    HangGuard guard("the plant run", 240000);
    Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    const std::string dir = broker.Dir() + "/plant";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/token") << kToken << "\n";

    std::vector<std::unique_ptr<Station>> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.push_back(std::make_unique<Station>());
        Station& s = *stations.back();
        std::string config = "[station]\nname = \"" + Name(i) +
                             "\"\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0\ntoken_file = \"" +
                             dir + "/token\"\nstate_file = \"" + dir + "/" + Name(i) +
                             ".json\"\n\n[mqtt]\nbroker = \"" + broker.Address() + "\"\n";
        for (int c = 0; c < kControllers; ++c) {
            std::string error;
            ASSERT_TRUE(s.controllers[c].Plug(error)) << error;
            config += "\n[[controller]]\nname = \"c" + std::to_string(c) +
                      "\"\nmodel = \"LFusion_PD\"\n" + s.controllers[c].Where();
        }
        const std::string path = dir + "/" + Name(i) + ".toml";
        std::ofstream(path) << config;
        ASSERT_TRUE(s.process.Start(path, dir + "/" + Name(i) + ".log"));
    }
    // The line controller hears every station's state and every reply to it.
    Client plc("plc");
    ASSERT_TRUE(plc.Connect(broker.Port(), {"lightcontrol/+/reply/plc", "lightcontrol/+/state"}));
    for (int i = 0; i < kStations; ++i) {
        Station& s = *stations[i];
        const int port = s.process.WaitForPort();
        ASSERT_GT(port, 0) << Name(i) << ":\n" << s.process.Log();
        s.http = std::make_unique<httplib::Client>("127.0.0.1", port);
        s.http->set_keep_alive(true);
        s.http->set_read_timeout(20, 0);
        // The token is wanted here too.
        const httplib::Result refused = s.http->Get("/metrics");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
    }
    // Ready: every station online on the broker (so its command subscription is in place, made
    // before its state is published) and both its links up, as its metrics say.
    for (int i = 0; i < kStations; ++i) {
        Station& s = *stations[i];
        const std::string topic = "lightcontrol/" + Name(i) + "/state";
        ASSERT_TRUE(mqtttest::WaitUntil(
            [&] {
                for (const mqtttest::Message& m : plc.On(topic))
                    if (json::parse(m.payload, nullptr, false).value("online", false))
                        return true;
                return false;
            },
            60000))
            << Name(i) << ":\n"
            << s.process.Log();
        std::string why;
        ASSERT_TRUE(WaitFor(
            [&] {
                Exposition m;
                if (!Scrape(s, m, why))
                    return false;
                return m.Value("lightcontrol_controller_link_up", Controller(0)) == 1.0 &&
                       m.Value("lightcontrol_controller_link_up", Controller(1)) == 1.0 &&
                       m.Value("lightcontrol_mqtt_connected") == 1.0;
            },
            60000))
            << Name(i) << ": " << why << "\n"
            << s.process.Log();
    }

    // The commands, planned first (so what every station must show is known before any is
    // sent), every station's in turn so all of them work at once. `want` holds the reply each id
    // must get: its result, and a part of its error.
    std::vector<std::pair<int, std::string>> plan; // station, payload
    std::map<std::string, std::pair<std::string, std::string>> want;
    auto send = [&](int i, const json& command) {
        json c = command;
        c["client"] = "plc";
        plan.emplace_back(i, c.dump());
        ++stations[i]->expected.received;
    };
    auto round = [&](int r) {
        for (int i = 0; i < kStations; ++i)
            for (int c = 0; c < kControllers; ++c) {
                Expected& e = stations[i]->expected;
                const std::string id = Name(i) + "-c" + std::to_string(c) + "-" + std::to_string(r);
                json command = {{"id", id}, {"controller", "c" + std::to_string(c)}};
                std::string kind;
                switch (r % 5) {
                case 0:
                case 3: {
                    const int level = (i * 13 + c * 7 + r) % 256;
                    command.update({{"command", "set"}, {"channel", 0}, {"level", level}});
                    e.lastLevel[c] = level;
                    kind = "set/done";
                    break;
                }
                case 1:
                    command.update({{"command", "set"}, {"channel", 1}, {"level", 999}});
                    kind = "set/refused";
                    break;
                case 2:
                    command.update({{"command", r % 2 ? "all_off" : "all_on"}});
                    kind = r % 2 ? "all_off/done" : "all_on/done";
                    break;
                default:
                    command.update({{"command", "status"}});
                    kind = "status/done";
                    break;
                }
                ++e.commands[c][kind];
                if (kind != "set/refused" && kind != "status/done")
                    ++e.changes;
                want[id] = {kind.substr(kind.find('/') + 1), kind == "set/refused" ? "999" : ""};
                send(i, command);
            }
    };
    for (int i = 0; i < kStations; ++i) {
        // A command for a controller the station does not have, refused before any worker.
        send(i, {{"id", Name(i) + "-zz"}, {"controller", "zz"}, {"command", "all_on"}});
        want[Name(i) + "-zz"] = {"refused", "unknown controller 'zz'"};
        ++stations[i]->expected.refusedBeforeWorker;
    }
    for (int r = 0; r < kRounds / 2; ++r)
        round(r);
    // The first command delivered again, as a broker resending it would: carried out once, no
    // second reply.
    for (int i = 0; i < kStations; ++i) {
        send(i, {{"id", Name(i) + "-c0-0"},
                 {"controller", "c0"},
                 {"command", "set"},
                 {"channel", 0},
                 {"level", 1}});
        ++stations[i]->expected.duplicates;
    }
    for (int r = kRounds / 2; r < kRounds; ++r)
        round(r);

    // Scraped over and over while the commands are carried out: every scrape valid, no counter
    // going back, none beyond what is sent.
    std::atomic<bool> replied{false};
    std::string scrapeFault;
    int passes = 0;
    std::thread scraper([&] {
        // Per station, every counter and histogram series as the last scrape showed it.
        std::vector<std::map<std::pair<std::string, Labels>, double>> before(kStations);
        while (!replied && scrapeFault.empty()) {
            for (int i = 0; i < kStations && scrapeFault.empty(); ++i) {
                Station& s = *stations[i];
                Exposition m;
                std::string why;
                if (!Scrape(s, m, why)) {
                    scrapeFault = Name(i) + ": " + why;
                    break;
                }
                for (const auto& [name, family] : m.families) {
                    if (family.type != "counter" && family.type != "histogram")
                        continue;
                    for (const metricstest::Sample& sample : family.samples) {
                        double& previous = before[i][{sample.name, sample.labels}];
                        if (sample.value < previous)
                            scrapeFault = Name(i) + ": " + sample.name + " went back";
                        previous = sample.value;
                    }
                }
                for (int c = 0; c < kControllers; ++c)
                    for (const metricstest::Sample& sample :
                         m.Series("lightcontrol_controller_commands_total", Controller(c))) {
                        const std::string key =
                            sample.labels.at("command") + "/" + sample.labels.at("outcome");
                        auto sent = s.expected.commands[c].find(key);
                        if (sample.value >
                            (sent == s.expected.commands[c].end() ? 0 : sent->second))
                            scrapeFault = Name(i) + " c" + std::to_string(c) + " " + key +
                                          ": more than were sent";
                    }
                if (m.Value("lightcontrol_mqtt_commands_received_total").value_or(-1) >
                    s.expected.received)
                    scrapeFault = Name(i) + ": more commands received than were sent";
            }
            ++passes;
        }
    });
    // Ended however the test ends.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joined{replied, scraper};
    for (const auto& [station, payload] : plan)
        plc.Publish("lightcontrol/" + Name(station) + "/cmd", payload);

    // Every reply once and right.
    ASSERT_TRUE(mqtttest::WaitUntil(
        [&] {
            size_t replies = 0;
            for (const mqtttest::Message& m : plc.Messages())
                replies += m.topic.size() > 10 &&
                           m.topic.compare(m.topic.size() - 10, 10, "/reply/plc") == 0;
            return replies >= want.size();
        },
        120000))
        << [&] {
               std::string t;
               for (int i = 0; i < kStations; ++i)
                   t += Name(i) + ":\n" + stations[i]->process.Log();
               return t;
           }();
    replied = true;
    scraper.join();
    EXPECT_EQ(scrapeFault, "");
    EXPECT_GE(passes, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second reply would be here
    std::map<std::string, int> seen;
    for (const mqtttest::Message& m : plc.Messages()) {
        if (m.topic.find("/reply/") == std::string::npos)
            continue;
        const json reply = json::parse(m.payload, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << m.payload;
        const std::string id = reply.value("id", "");
        ++seen[id];
        auto it = want.find(id);
        ASSERT_NE(it, want.end()) << m.payload;
        EXPECT_EQ(m.topic, "lightcontrol/" + id.substr(0, 3) + "/reply/plc");
        EXPECT_EQ(reply["result"], it->second.first) << m.payload;
        if (!it->second.second.empty()) {
            EXPECT_NE(reply.value("error", json()).dump().find(it->second.second),
                      std::string::npos)
                << m.payload;
        }
        if (reply.value("command", "") == "status") {
            EXPECT_EQ(reply["driver_result"], 1) << m.payload;
        }
    }
    EXPECT_EQ(seen.size(), want.size());
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << id;

    // Every counter of every station as sent.
    for (int i = 0; i < kStations; ++i) {
        Station& s = *stations[i];
        const Expected& e = s.expected;
        const int scrapesBefore = s.scrapes;
        Exposition m;
        std::string why;
        ASSERT_TRUE(Scrape(s, m, why)) << Name(i) << ": " << why;
        SCOPED_TRACE(Name(i));
        EXPECT_EQ(m.Value("lightcontrol_station_info",
                          {{"station", Name(i)}, {"version", LightControlVersion()}}),
                  1);
        for (int c = 0; c < kControllers; ++c) {
            int done = 0, all = 0;
            for (const auto& [key, count] : e.commands[c]) {
                EXPECT_EQ(m.Value("lightcontrol_controller_commands_total", Command(c, key)), count)
                    << "c" << c << " " << key;
                all += count;
                done += key.find("/done") != std::string::npos ? count : 0;
            }
            EXPECT_EQ(m.Sum("lightcontrol_controller_commands_total", Controller(c)), all);
            // Timed: those that went to the worker (the refused ones did not).
            EXPECT_EQ(
                m.Value("lightcontrol_controller_command_duration_seconds_count", Controller(c)),
                done);
            EXPECT_GT(m.Value("lightcontrol_controller_command_duration_seconds_sum", Controller(c))
                          .value_or(0),
                      0);
            EXPECT_EQ(m.Value("lightcontrol_controller_last_status_result", Controller(c)), 1);
            EXPECT_EQ(m.Value("lightcontrol_controller_link_up", Controller(c)), 1);
            EXPECT_EQ(m.Value("lightcontrol_controller_reconnects_total", Controller(c)), 0);
            EXPECT_EQ(s.controllers[c].Level(0), e.lastLevel[c]);
        }
        EXPECT_EQ(m.Value("lightcontrol_mqtt_connected"), 1);
        EXPECT_EQ(m.Value("lightcontrol_mqtt_connects_total"), 1);
        EXPECT_EQ(m.Value("lightcontrol_mqtt_commands_received_total"), e.received);
        EXPECT_EQ(m.Value("lightcontrol_mqtt_commands_refused_total"), e.refusedBeforeWorker);
        EXPECT_EQ(m.Value("lightcontrol_mqtt_duplicate_commands_total"), e.duplicates);
        EXPECT_EQ(m.Value("lightcontrol_mqtt_dropped_messages_total"), 0);
        EXPECT_EQ(m.Value("lightcontrol_state_file_changes_saved_total"), e.changes);
        const double writes =
            m.Value("lightcontrol_state_file_writes_total", {{"result", "ok"}}).value_or(-1);
        EXPECT_GE(writes, 1);
        EXPECT_LE(writes, e.changes);
        EXPECT_EQ(m.Value("lightcontrol_state_file_writes_total", {{"result", "failed"}}), 0);
        EXPECT_EQ(m.Value("lightcontrol_state_file_write_duration_seconds_count"), writes);
        // The scrapes before this one, and the one refused for want of the token; nothing else
        // came over HTTP.
        EXPECT_EQ(m.Value("lightcontrol_http_requests_total",
                          {{"method", "GET"}, {"route", "/metrics"}, {"code", "200"}}),
                  scrapesBefore);
        EXPECT_EQ(m.Value("lightcontrol_http_requests_total",
                          {{"method", "GET"}, {"route", "/metrics"}, {"code", "401"}}),
                  1);
        EXPECT_EQ(m.Sum("lightcontrol_http_requests_total"), scrapesBefore + 1);
    }

    // Stopped as a service manager stops them: every station ends cleanly.
    for (auto& s : stations)
        s->http.reset();
    for (auto& s : stations)
        s->process.Terminate();
    for (int i = 0; i < kStations; ++i) {
        const int status = stations[i]->process.Wait(30000);
        EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << Name(i) << " wait status " << status << ":\n"
            << stations[i]->process.Log();
    }
}

} // namespace
