// Reloading the configuration of a running station (POST /api/reload, SIGHUP): an unchanged
// controller keeps its worker, its connection count and its levels; an added one starts, a
// removed one stops, a changed one starts anew; an invalid file changes nothing and the answer
// carries every error with its file, line and column. And status_test_address reaches the driver.

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "support/HangGuard.h"
#include "support/MqttTestKit.h"
#include "support/NetPrivateNetwork.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks that a running station can take a new configuration file without disturbing the
// controllers whose tables stayed the same. The tests plug in emulated controllers, write a TOML
// file, start a station on it, rewrite the file and trigger a reload by POST, by a direct call or
// by SIGHUP. They then compare the answer, the log, the published events and the emulated hardware
// with what the new file asks for. FileStation runs the station in this process, so workers and
// events can be inspected directly, while StationProcess runs the real program, which can be sent
// a signal and is seen through its log and API. Controllers are plugged in before their tables are
// written, and the folder is declared before the station so that it outlives it.
extern char** environ;

namespace {

// The Shinhan controller listens on port 88: the test process gets a network of its own.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    // Runs before main, and its priority puts it ahead of constructors that have none. On Linux a
    // new thread starts in the network namespace of the thread that creates it, so the move has to
    // come before the tests start their stations and emulators. It may not succeed everywhere,
    // which is why the status address test asks InPrivateNetwork() before relying on port 88.
    nettest::EnterPrivateNetwork();
}

using stationtest::Answer;
using stationtest::EmulatedController;
using stationtest::json;
using stationtest::Request;
using stationtest::WaitFor;

// The result of the lookup is dereferenced as it is, so the name must be one the model list holds.
const LightControlModel& Model(const char* name) {
    return *CLightControlModels::Find(name);
}

// Builds one controller table from the emulator's own model name and connection settings, so the
// station looks for the controller where it is really plugged in. The text in extra lands inside
// the same table, so it must hold controller keys and end with a newline if another table follows.
std::string Table(const std::string& name, const EmulatedController& c,
                  const std::string& extra = "") {
    return "\n[[controller]]\nname = \"" + name + "\"\nmodel = \"" + c.Model().name + "\"\n" +
           c.Where() + extra;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. A reload triggered right after the call therefore reads the whole new text, and truncation
// leaves nothing of the longer text that may have been there.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder of the test's own for the configuration file.
class TempFolder {
public:
    // The process id keeps test programs running side by side apart, and clearing the path first
    // removes what an earlier process with the same id may have left. Two of these alive at once
    // in one process would share the path, and the second would wipe the first one's files, so a
    // test holds just one.
    TempFolder() : m_path("/tmp/lc-reload-" + std::to_string(::getpid())) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A station in the test process, started from a configuration file it can read again.
class FileStation {
public:
    // The log sink writes to m_log under m_mutex, and both are destroyed before m_station because
    // they are declared after it. Stopping the station here, while they still exist, keeps a late
    // log line from reaching destroyed members.
    ~FileStation() {
        if (m_station)
            m_station->Stop();
    }
    // Loads the file first, so a mistake in it comes back as formatted text and no station is
    // created. The station is also given the path, which is what lets it read the file again on a
    // reload.
    bool Start(const std::string& path, std::string& error) {
        lcstation::StationConfig config;
        std::vector<lcstation::ConfigError> errors;
        if (!lcstation::CStationConfig::Load(path, config, errors)) {
            error = lcstation::CStationConfig::Format(path, errors);
            return false;
        }
        m_station = std::make_unique<lcstation::CStation>(config, path);
        // Set before Start so that lines logged during the start are kept too. The lock is needed
        // because the station's threads log while a test reads LogText().
        m_station->Log().SetSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log += line + "\n";
        });
        return m_station->Start(error);
    }
    lcstation::CStation& Station() { return *m_station; }
    std::string LogText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    // A name without a worker counts as not up, so this can be polled whether or not the
    // controller is configured.
    bool Up(const std::string& name) {
        const auto worker = m_station->Worker(name);
        return worker && worker->LinkUp();
    }
    // Unlike Up(), this needs a controller that is configured now, since the worker is used
    // without a null check.
    int Connects(const std::string& name) { return m_station->Worker(name)->State().connects; }

private:
    std::unique_ptr<lcstation::CStation> m_station;
    std::mutex m_mutex;
    std::string m_log;
};

// Takes both shapes the API uses, plain strings as in "kept" and objects with a "name" as in the
// controller list. The order is preserved, so the comparisons check order as well as content.
std::vector<std::string> Names(const json& list) {
    std::vector<std::string> names;
    for (const json& entry : list)
        names.push_back(entry.is_string() ? entry.get<std::string>()
                                          : entry["name"].get<std::string>());
    return names;
}

// Port 0 lets the system pick a free port, which the tests then ask for or read from the log. The
// text ends inside the [station] table, so a key appended directly to it, such as
// max_event_streams, still belongs to the station. It is three lines long, which the line number
// expected in the status address test counts on.
const std::string kStation = "[station]\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0.3\n";

TEST(StationReload, KeepsTheUnchangedStartsTheAddedStopsTheRemovedAndRefusesAnInvalidFile) {
    HangGuard guard("station reload", 60000);
    TempFolder folder;
    const std::string path = folder.File("station.toml");
    EmulatedController keep(Model("ALT_8RSDF")), tweak(Model("ALT_2RSD")),
        gone(Model("LFusion_PD")), added(Model("PSD1010"));
    std::string error;
    for (EmulatedController* c : {&keep, &tweak, &gone, &added})
        ASSERT_TRUE(c->Plug(error)) << error;
    Write(path, kStation + Table("keep", keep) + Table("tweak", tweak) + Table("gone", gone));
    FileStation station;
    ASSERT_TRUE(station.Start(path, error)) << error;
    for (const char* name : {"keep", "tweak", "gone"})
        ASSERT_TRUE(WaitFor([&] { return station.Up(name); })) << name << station.LogText();
    httplib::Client client("127.0.0.1", station.Station().Port());
    client.set_read_timeout(30, 0);
    // Two levels to follow through the reloads: 42 on keep must stay in place, and 33 on gone must
    // return when that controller is added back.
    ASSERT_EQ(Request(client, "POST", "/api/controllers/keep/channels/1", "{\"level\":42}").status,
              200);
    ASSERT_EQ(Request(client, "POST", "/api/controllers/gone/channels/0", "{\"level\":33}").status,
              200);
    // Taken before any reload. The same worker pointer and connection count afterwards show that
    // keep was neither replaced nor reconnected, and holding goneWorker lets the test send a
    // command to it after the station has dropped it.
    const int keepConnects = station.Connects("keep");
    const auto keepWorker = station.Station().Worker("keep");
    const auto goneWorker = station.Station().Worker("gone");

    // The request is guarded and takes JSON only.
    EXPECT_EQ(client.Post("/api/reload", "", "text/plain")->status, 415);
    // Valid JSON, but an array. An empty body and an empty object both get past this check, as the
    // requests below show.
    EXPECT_EQ(Request(client, "POST", "/api/reload", "[1]").status, 400);

    // An invalid file: refused with its errors where they are, and nothing changes.
    const std::string next = kStation + "max_event_streams = 8\n" + Table("keep", keep) +
                             Table("tweak", tweak, "channels = [\"left\", \"right\"]\n") +
                             Table("added", added);
    // The extra line falls into the last table, that of added, so the only mistake is a level out
    // of range. The rest of the file already holds every change of the valid one, which makes the
    // unchanged list below show that a refused file is not applied in part.
    Write(path, next + "levels = [99999]\n");
    // The text before the bad line ends with a newline, so the bad line's number is the count of
    // newlines plus one. In "levels = [99999]" the bracket is at column 10 and the number at
    // column 11, hence the ":11:" expected below.
    const int badLine = static_cast<int>(std::count(next.begin(), next.end(), '\n')) + 1;
    const Answer refused = Request(client, "POST", "/api/reload", "{}");
    ASSERT_EQ(refused.status, 400) << refused.body.dump();
    ASSERT_EQ(refused.body["errors"].size(), 1u) << refused.body.dump();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the end of the message free.
    EXPECT_EQ(refused.body["errors"][0].get<std::string>().rfind(
                  path + ":" + std::to_string(badLine) + ":11: level 99999", 0),
              0u)
        << refused.body.dump();
    EXPECT_NE(station.LogText().find(path + ":" + std::to_string(badLine) + ":11:"),
              std::string::npos);
    EXPECT_EQ(Names(Request(client, "GET", "/api/controllers").body["controllers"]),
              (std::vector<std::string>{"keep", "tweak", "gone"}));

    // The valid file: keep stays as it is, tweak starts anew, gone stops, added starts.
    Write(path, next);
    // Noted before the reload so that the search for the "controllers" event further down looks
    // only at events published after this point.
    const uint64_t before = station.Station().Events().Newest();
    const Answer done = Request(client, "POST", "/api/reload", "");
    ASSERT_EQ(done.status, 200) << done.body.dump();
    EXPECT_EQ(Names(done.body["kept"]), std::vector<std::string>{"keep"});
    EXPECT_EQ(Names(done.body["changed"]), std::vector<std::string>{"tweak"});
    EXPECT_EQ(Names(done.body["removed"]), std::vector<std::string>{"gone"});
    EXPECT_EQ(Names(done.body["added"]), std::vector<std::string>{"added"});
    // The new file sets max_event_streams, which the first one did not. The reload still succeeds
    // and names the key as one that needs a restart.
    EXPECT_EQ(Names(done.body["restart_needed"]), std::vector<std::string>{"max_event_streams"});
    EXPECT_EQ(station.Station().Worker("keep"), keepWorker);
    EXPECT_EQ(station.Connects("keep"), keepConnects);
    EXPECT_TRUE(station.Up("keep"));
    // The level is checked twice, in the station's own record and on the emulated hardware, so
    // neither can have been reset alone.
    EXPECT_EQ(Request(client, "GET", "/api/controllers/keep").body["channels"][1]["level"], 42);
    EXPECT_EQ(keep.Level(1), 42);
    EXPECT_EQ(station.Station().Worker("gone"), nullptr);
    // A caller may still hold the worker of a removed controller. Its command must come back with
    // a result and the reason, not wait for a link that will not return.
    const lcstation::CommandOutcome late =
        goneWorker->Execute({lcstation::CommandKind::AllOn, -1, {}, {}});
    EXPECT_EQ(late.result, lcstation::StationResult::LinkDown);
    EXPECT_EQ(late.error, "the controller was removed from the configuration");
    // A controller name the station does not know is answered with 400, not 404.
    EXPECT_EQ(Request(client, "GET", "/api/controllers/gone").status, 400);
    for (const char* name : {"tweak", "added"})
        EXPECT_TRUE(WaitFor([&] { return station.Up(name); })) << name << station.LogText();
    // The changed table gave tweak channel names, so seeing "left" shows that the new settings are
    // in use and not just reported.
    EXPECT_EQ(Request(client, "GET", "/api/controllers/tweak").body["channels"][0]["name"], "left");
    EXPECT_EQ(Request(client, "POST", "/api/controllers/added/channels/0", "{\"level\":7}").status,
              200);
    EXPECT_EQ(Names(Request(client, "GET", "/api/controllers").body["controllers"]),
              (std::vector<std::string>{"keep", "tweak", "added"}));

    // The stream is told of the new list.
    bool lost = false;
    // Stays null if no such event is found, so the is_object check fails plainly before the fields
    // are read. If there were several, the last would count.
    json event;
    for (const lcstation::StationEvent& e : station.Station().Events().WaitAfter(before, 0, lost))
        if (e.type == "controllers")
            event = json::parse(e.json);
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(Names(event["removed"]), std::vector<std::string>{"gone"});
    EXPECT_EQ(Names(event["controllers"]), (std::vector<std::string>{"keep", "tweak", "added"}));

    // A reload of the same file changes nothing.
    const Answer again = Request(client, "POST", "/api/reload", "");
    ASSERT_EQ(again.status, 200) << again.body.dump();
    EXPECT_EQ(Names(again.body["kept"]), (std::vector<std::string>{"keep", "tweak", "added"}));
    EXPECT_EQ(station.Connects("keep"), keepConnects);

    // The removed controller let go of its line, and its state-file entry stayed: added back, it
    // connects again and gets its last commanded level.
    Write(path, next + Table("gone", gone));
    const Answer back = Request(client, "POST", "/api/reload", "");
    ASSERT_EQ(back.status, 200) << back.body.dump();
    EXPECT_EQ(Names(back.body["added"]), std::vector<std::string>{"gone"});
    EXPECT_TRUE(WaitFor([&] { return station.Up("gone"); })) << station.LogText();
    EXPECT_EQ(Request(client, "GET", "/api/controllers/gone").body["channels"][0]["level"], 33);
    EXPECT_TRUE(WaitFor([&] { return gone.Level(0) == 33; }));
    EXPECT_EQ(station.Connects("keep"), keepConnects);
}

// MQTT is told too: a "controllers" event, the removed controller's retained state cleared, the
// station's state listing the controllers left, and commands for the removed one refused.
TEST(StationReload, MqttLearnsOfTheRemovedControllerAndForgetsItsRetainedState) {
    // A missing broker program skips the test, as it says nothing about the station.
    if (!mqtttest::BrokerProgram())
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
    HangGuard guard("reload over MQTT", 60000);
    mqtttest::Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TempFolder folder;
    const std::string path = folder.File("station.toml");
    EmulatedController stay(Model("ALT_8RSDF")), leave(Model("ALT_2RSD"));
    std::string error;
    ASSERT_TRUE(stay.Plug(error)) << error;
    ASSERT_TRUE(leave.Plug(error)) << error;
    // The station's name becomes part of each topic, here lightcontrol/rl/. The text ends inside
    // the [mqtt] table, and the controller tables that follow open their own.
    const std::string station = "[station]\nlisten = \"127.0.0.1:0\"\nname = \"rl\"\n[mqtt]\n"
                                "broker = \"" +
                                broker.Address() + "\"\n";
    Write(path, station + Table("stay", stay) + Table("leave", leave));
    FileStation s;
    ASSERT_TRUE(s.Start(path, error)) << error;
    mqtttest::Client watcher("watcher");
    // Subscribed to everything under the station's prefix before the reload, so the event it
    // causes cannot be missed.
    ASSERT_TRUE(watcher.Connect(broker.Port(), {"lightcontrol/rl/#"}));
    const std::string leaveState = "lightcontrol/rl/controllers/leave/state";
    // The first states may be published before the link is up, so every message received so far is
    // searched. Waiting for this also makes sure that a state of leave has reached the broker,
    // without which its absence at the end would prove nothing.
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        for (const auto& m : watcher.On(leaveState))
            if (json::parse(m.payload, nullptr, false)["link"].value("up", false))
                return true;
        return false;
    })) << s.LogText();

    Write(path, station + Table("stay", stay));
    // Called directly, without HTTP, since the outcome is watched over MQTT.
    const lcstation::ReloadResult result = s.Station().Reload();
    ASSERT_TRUE(result.done) << result.reason;
    ASSERT_TRUE(mqtttest::WaitUntil([&] { return !watcher.On("lightcontrol/rl/events").empty(); }));
    const json event = json::parse(watcher.On("lightcontrol/rl/events").back().payload);
    EXPECT_EQ(event["type"], "controllers");
    EXPECT_EQ(Names(event["removed"]), std::vector<std::string>{"leave"});
    EXPECT_EQ(Names(event["controllers"]), std::vector<std::string>{"stay"});
    // Earlier states list both controllers, so only the latest one is compared, and the wait goes
    // on until it names stay alone.
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        const auto states = watcher.On("lightcontrol/rl/state");
        return !states.empty() &&
               json::parse(states.back().payload)["controllers"] == json({"stay"});
    }));
    // The "client" field picks the reply topic: "t" is answered on lightcontrol/rl/reply/t.
    watcher.Publish("lightcontrol/rl/cmd",
                    R"({"id":"x","client":"t","controller":"leave","command":"all_on"})");
    ASSERT_TRUE(
        mqtttest::WaitUntil([&] { return !watcher.On("lightcontrol/rl/reply/t").empty(); }));
    EXPECT_EQ(json::parse(watcher.On("lightcontrol/rl/reply/t")[0].payload)["error"],
              "unknown controller 'leave'");

    // A subscriber that comes now finds the retained state of the controller left, and none of
    // the removed one.
    mqtttest::Client late("late");
    ASSERT_TRUE(late.Connect(broker.Port(), {"lightcontrol/rl/controllers/+/state"}));
    ASSERT_TRUE(mqtttest::WaitUntil(
        [&] { return !late.On("lightcontrol/rl/controllers/stay/state").empty(); }));
    // Absence cannot be waited for. The state of stay has arrived, so the broker is delivering
    // retained messages to this client, and the pause gives one for leave time to show up if it
    // were still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(late.On(leaveState).empty());
}

// `lightcontrol-station serve` as a child process (posix_spawn: a fork of this many-threaded
// process could hang in the child); its log (stderr) is read on a thread.
class StationProcess {
public:
    // The order matters. Once the child has been told to end and has been reaped, its end of the
    // pipe is closed, so the reader sees the end of the file and can be joined, and only then is
    // the descriptor it was reading closed. The check on m_pid matters too, because kill with 0
    // would signal this process's whole group.
    ~StationProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Start(const std::string& configPath) {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the write end becomes stderr, and both original descriptors are then
        // closed, leaving descriptor 2 as its only hold on the pipe.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        // argv takes pointers to writable characters, so the arguments are held in strings that
        // live until the spawn call returns.
        std::string program = STATION_PATH, serve = "serve", option = "--config", file = configPath;
        char* argv[] = {program.data(), serve.data(), option.data(), file.data(), nullptr};
        // Passing environ gives the child the same environment as the test process.
        const int rc = posix_spawn(&m_pid, STATION_PATH, &actions, nullptr, argv, environ);
        // The parent's copy of the write end is closed next. If it stayed open, the reader would
        // never see the end of the file and the join in the destructor would hang.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_fd = fds[0];
        if (rc != 0) {
            // posix_spawn leaves the id unspecified when it fails, so it is reset to keep the
            // destructor from signalling some other process. The read end is already in m_fd and
            // is closed there.
            m_pid = 0;
            return false;
        }
        // Reading all the time also keeps the child from blocking on a full pipe when it logs a
        // lot.
        m_reader = std::thread([this] {
            char buffer[1024];
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                // Ends on 0, the end of the file, and on errors other than EINTR. A read
                // interrupted by a signal returns -1 with EINTR and is tried again.
                if (n <= 0 && !(n < 0 && errno == EINTR))
                    break;
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_log.append(buffer, static_cast<size_t>(n));
                }
            }
        });
        return true;
    }
    int WaitForPort() {
        const std::string mark = "API and panel on http://127.0.0.1:";
        int port = 0;
        WaitFor([&] {
            const std::string log = Log();
            const size_t at = log.find(mark);
            if (at != std::string::npos)
                port = std::atoi(log.c_str() + at + mark.size());
            return port > 0;
        });
        return port;
    }
    // Needs a successful Start(), since m_pid is 0 without one.
    void Signal(int signal) { ::kill(m_pid, signal); }
    // Returns a copy made under the lock, so a caller can search it while the reader appends more.
    std::string Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    pid_t m_pid = 0;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_log;
};

TEST(StationReload, SighupReloadsAsThePostDoes) {
    HangGuard guard("SIGHUP reload", 60000);
    TempFolder folder;
    const std::string path = folder.File("station.toml");
    EmulatedController first(Model("ALT_8RSDF")), second(Model("ALT_2RSD"));
    std::string error;
    ASSERT_TRUE(first.Plug(error)) << error;
    ASSERT_TRUE(second.Plug(error)) << error;
    const std::string one = kStation + Table("first", first);
    Write(path, one);
    StationProcess process;
    ASSERT_TRUE(process.Start(path));
    const int port = process.WaitForPort();
    ASSERT_GT(port, 0) << process.Log();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    // Asks the API each time, so it can be polled while a reload is under way.
    auto names = [&] {
        return Names(Request(client, "GET", "/api/controllers").body["controllers"]);
    };
    ASSERT_TRUE(WaitFor([&] {
        return Request(client, "GET", "/api/controllers/first").body["link"]["up"] == true;
    })) << process.Log();

    // An invalid file: every error logged where it is, nothing changed.
    Write(path, one + "baud = 1\n");
    // A signal brings no answer back, so the outcome is awaited in the log here and through the
    // API further down.
    process.Signal(SIGHUP);
    // The added line follows the last newline of the text, and in "baud = 1" the value is at
    // column 8.
    const std::string where =
        path + ":" + std::to_string(std::count(one.begin(), one.end(), '\n') + 1) + ":8:";
    ASSERT_TRUE(WaitFor([&] { return process.Log().find(where) != std::string::npos; }))
        << process.Log();
    EXPECT_EQ(names(), std::vector<std::string>{"first"});

    Write(path, one + Table("second", second));
    process.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return names().size() == 2; })) << process.Log();
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(WaitFor([&] {
        return Request(client, "GET", "/api/controllers/second").body["link"]["up"] == true;
    })) << process.Log();
    // Still the one connection made at the start, after a refused reload and an applied one.
    EXPECT_EQ(Request(client, "GET", "/api/controllers/first").body["link"]["connects"], 1);
    // The summary names all four groups, with "none" for an empty one.
    EXPECT_NE(process.Log().find("added second; removed none; changed none; kept first"),
              std::string::npos)
        << process.Log();
}

// status_test_address: only where the model's status query tests an address, and it reaches the
// driver. With the process-wide address emptied, the Shinhan driver's status query would have
// nowhere to connect; it answers only when the configured address is the driver's own.
TEST(StationReload, StatusTestAddressIsCheckedAndReachesTheDriver) {
    struct Case {
        const char* model;
        const char* where;
        bool valid;
    } cases[] = {{"Shinhan_TCP", "address = \"127.0.0.1\"", true},
                 {"ALT_8RSDF", "port = 3", false},
                 {"MVSol_TCP", "address = \"127.0.0.1\"", false}};
    for (const Case& c : cases) {
        lcstation::StationConfig config;
        std::vector<lcstation::ConfigError> errors;
        const bool valid = lcstation::CStationConfig::Parse(
            kStation + "[[controller]]\nname = \"c\"\nmodel = \"" + c.model + "\"\n" + c.where +
                "\nstatus_test_address = \"127.0.0.1\"\n",
            config, errors);
        EXPECT_EQ(valid, c.valid) << c.model;
        if (!c.valid) {
            ASSERT_EQ(errors.size(), 1u) << c.model;
            EXPECT_EQ(errors[0].line, 8) << c.model;
            EXPECT_NE(errors[0].message.find("its status query does not connect to a test address"),
                      std::string::npos)
                << errors[0].message;
        }
    }

    const LightControlModel& shinhan = Model("Shinhan_TCP");
    // Ports below 1024 normally need root, but a network namespace of the process's own lets it
    // listen on 88. The parsing cases above need no network and have already run when this skips.
    if (!nettest::InPrivateNetwork() && ::geteuid() != 0)
        GTEST_SKIP() << "no private network namespace and no right to listen on port 88";
    HangGuard guard("status test address", 60000);
    EmulatedController dome(shinhan);
    std::string error;
    ASSERT_TRUE(dome.Plug(error)) << error;
    // The address is shared by the whole process, so it is kept here and put back at the end for
    // the tests that run later.
    const std::string processWide = CLightControl_Shinhan_TCP::GetStatusTestAddress();
    CLightControl_Shinhan_TCP::SetStatusTestAddress("");
    TempFolder folder;
    const std::string path = folder.File("station.toml");
    Write(path, kStation + Table("dome", dome, "status_test_address = \"127.0.0.1\"\n"));
    {
        // The inner scope stops the station before the process-wide address is put back, so the
        // driver works with the changed one throughout.
        FileStation station;
        ASSERT_TRUE(station.Start(path, error)) << error;
        ASSERT_TRUE(WaitFor([&] { return station.Up("dome"); })) << station.LogText();
        httplib::Client client("127.0.0.1", station.Station().Port());
        client.set_read_timeout(30, 0);
        const Answer status = Request(client, "POST", "/api/controllers/dome/status", "");
        EXPECT_EQ(status.status, 200) << status.body.dump() << station.LogText();
        EXPECT_EQ(status.body["result"], 1) << status.body.dump();
        // The status query must leave the station's own link to the controller standing.
        EXPECT_TRUE(station.Up("dome"));
    }
    CLightControl_Shinhan_TCP::SetStatusTestAddress(processWide.c_str());
}

} // namespace
