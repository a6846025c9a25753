// The plant view: the table a station in plant mode keeps of every station on its broker (fed
// directly, the hostile messages of a broker included), its [plant] configuration, and the page in
// a real headless Chromium against a real mosquitto on 127.0.0.1 with stations and emulated
// controllers, one of them a `lightcontrol-station serve` process killed to fire its last will.

#include "station/CStationPlant.h"
#include "support/HangGuard.h"
#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lcstation::CStationPlant;
using nlohmann::json;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

// Checks the plant table at three depths: messages handed straight to a CStationPlant, the text of
// its configuration, and a browser run over live stations. The first test builds its controller
// payloads here, passes them in through Feed and reads the outcome back through Snapshot and the
// counters. The browser test starts a broker, then two stations that drive emulated controllers,
// then the station that shows the plant, and hands their addresses to a Python script. That script
// can call back over HTTP to kill the child station, so the child has to outlive the control
// server.
json ControllerState(int level) {
    return {{"name", "c0"},
            {"model", "LFusion_PD"},
            {"min", 0},
            {"max", 255},
            {"link", {{"up", true}, {"since", 1000}, {"error", nullptr}}},
            {"channels",
             {{{"name", "left"}, {"level", level}, {"on", true}, {"reported", nullptr}},
              {{"name", "right"}, {"level", 0}, {"on", false}, {"reported", nullptr}}}}};
}

// Calls Take as an arriving message would, with the payload as bytes and a length, so size limits
// and malformed text can be tried with no broker running.
void Feed(CStationPlant& plant, const std::string& topic, const std::string& payload) {
    plant.Take(topic, payload.data(), payload.size());
}

// json::parse throws on invalid text, so a snapshot that is not well-formed JSON fails the test
// here, before any field is compared.
json Snapshot(const CStationPlant& plant) {
    return json::parse(plant.SnapshotJson());
}

// State and events of the stations watched make the table; what a broker may send besides
// (other topics, huge, deep, malformed or mistyped payloads, thousands of stations, script
// addresses) is refused or counted, never kept, and what was kept stays as it was.
TEST(PlantTable, FollowsStateAndEventsAndStaysBoundedAgainstAHostileBroker) {
    // The hub, the log and the text its sink writes to are declared before the plant, which takes
    // the first two as arguments, so they are destroyed after it.
    lcstation::CStationEvents events;
    lcstation::CStationLog log;
    std::string logText;
    std::mutex logMutex;
    // The sink locks because a log line may come from a thread other than the test's; the checks
    // on logText further down take the same mutex.
    log.SetSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logText += line + "\n";
    });
    lcstation::PlantConfig config;
    config.enabled = true;
    // Each + stands for one topic level. The second pattern ends in a fixed level, so line2/x/st
    // is a station and line2/x is not.
    config.stations = {"lightcontrol/+", "line2/+/st"};
    // The limits are tiny so that the flood below reaches both: a and x leave room for one more
    // station, and a's c0 for three more controllers.
    config.maxStations = 3;
    config.maxControllers = 4;
    CStationPlant plant(config, events, log);
    plant.Start();
    // Taken before the first message is fed, so the wait for "plant" events further down looks
    // just at what these messages caused.
    const uint64_t before = events.Newest();

    Feed(plant, "lightcontrol/a/state",
         json{{"online", true},
              {"name", "a"},
              {"version", "1.2"},
              {"since", 5},
              {"controllers", {"c0", "c1"}},
              {"panel", "http://10.0.0.5:8790/"}}
             .dump());
    // The full state comes first because the event below changes one channel of it: channel 0 goes
    // from level 10 and on to level 77 and off.
    Feed(plant, "lightcontrol/a/controllers/c0/state", ControllerState(10).dump());
    Feed(plant, "lightcontrol/a/controllers/old/state", ControllerState(1).dump()); // not listed
    Feed(plant, "lightcontrol/a/controllers/c0/events",
         json{{"type", "level"}, {"channel", 0}, {"level", 77}, {"on", false}}.dump());
    Feed(plant, "line2/x/st/state",
         json{{"online", true}, {"name", "x"}, {"panel", "javascript:alert(1)"}}.dump());
    json table = Snapshot(plant);
    ASSERT_EQ(table["stations"].size(), 2u) << table.dump();
    const json a = table["stations"][0];
    EXPECT_EQ(a["prefix"], "lightcontrol/a");
    EXPECT_EQ(a["online"], true);
    EXPECT_EQ(a["panel"], "http://10.0.0.5:8790/");
    // One entry, although two controller states were fed: "old" is not in the station's own list
    // and is left out. c1 is the reverse case, listed but without a state so far, and so appears
    // under "missing".
    ASSERT_EQ(a["controllers"].size(), 1u);
    EXPECT_EQ(a["controllers"][0]["channels"][0]["level"], 77);
    EXPECT_EQ(a["controllers"][0]["channels"][0]["on"], false);
    EXPECT_EQ(a["missing"], json({"c1"}));
    EXPECT_EQ(table["stations"][1]["panel"], nullptr); // only a web address becomes a link

    // The changes reach the hub as "plant" events.
    ASSERT_TRUE(WaitFor([&] {
        bool lost = false;
        for (const auto& e : events.WaitAfter(before, 100, lost))
            if (e.type == "plant" && e.json.find("lightcontrol/a") != std::string::npos)
                return true;
        return false;
    }));

    // The counters only grow from here, so the checks compare with this reading and do not depend
    // on what the earlier messages added.
    const lcstation::PlantCounts counted = plant.Counts();
    // Forty nested arrays make a payload that is valid JSON and small, so it can be refused for
    // its depth alone.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // Each entry breaks one rule: 71680 bytes against a limit of 65536, nesting, syntax, a top
    // level that is not an object, wrong types for fields or channels, an unknown event type, and
    // a number where "online" wants a boolean. The topics are ones the table accepts, so the
    // payload alone decides.
    const std::string hostile[][2] = {
        {"lightcontrol/a/controllers/c0/state", std::string(70 * 1024, ' ')},
        {"lightcontrol/a/controllers/c0/state", "{\"channels\":" + deep + "}"},
        {"lightcontrol/a/controllers/c0/state", "not json"},
        {"lightcontrol/a/controllers/c0/state", "[1,2,3]"},
        {"lightcontrol/a/controllers/c0/state", "{\"link\":{\"up\":\"yes\"}}"},
        {"lightcontrol/a/controllers/c0/state", "{\"channels\":[{\"level\":\"high\"}]}"},
        {"lightcontrol/a/controllers/c0/state", "{\"channels\":[7]}"},
        {"lightcontrol/a/controllers/c0/events", "{\"type\":\"explode\"}"},
        {"lightcontrol/a/state", "{\"online\":1}"},
    };
    for (const auto& m : hostile)
        Feed(plant, m[0], m[1]);
    // Each hostile message must count exactly once, nine in all; the size is taken from the array,
    // so an entry can be added without touching this line.
    EXPECT_EQ(plant.Counts().refused, counted.refused + std::size(hostile));
    // Topics of no station watched, and other shapes, are ignored.
    for (const char* topic : {"other/a/state", "lightcontrol/a/b/state", "lightcontrol/a/cmd",
                              "lightcontrol/a/controllers/c0/reply", "line2/x/state"})
        Feed(plant, topic, ControllerState(3).dump());
    // Ignored is counted apart from refused: here the payload is a good state and only the topic
    // is wrong. Had one been taken for c0, its level would read 3 below instead of 77.
    EXPECT_EQ(plant.Counts().ignored, counted.ignored + 5);
    table = Snapshot(plant);
    EXPECT_EQ(table["stations"][0]["controllers"][0]["channels"][0]["level"], 77) << table.dump();
    EXPECT_EQ(table["stations"][0]["controllers"][0]["up"], true);

    // Thousands of stations: three kept, the rest counted; controllers likewise.
    for (int i = 0; i < 2000; ++i)
        Feed(plant, "lightcontrol/fake" + std::to_string(i) + "/state",
             json{{"online", true}, {"name", std::string(500, 'n')}}.dump());
    for (int i = 0; i < 10; ++i)
        Feed(plant, "lightcontrol/fake0/controllers/c" + std::to_string(i) + "/state",
             ControllerState(i).dump());
    const lcstation::PlantCounts capped = plant.Counts();
    EXPECT_EQ(capped.stations, 3u);
    EXPECT_EQ(capped.controllers, 4u);
    // With a and x already kept, only fake0 of the 2000 fits, leaving 1999. Of its ten controllers
    // three fit beside a's c0, leaving 7. That sum also shows that the unlisted "old" took no
    // place.
    EXPECT_EQ(capped.overCap, 1999u + 7u);
    table = Snapshot(plant);
    // Index 1 is now fake0, which comes before line2/x/st in the table. Its name was sent with 500
    // characters.
    EXPECT_EQ(table["stations"][1]["name"].get<std::string>().size(), 64u); // cut to its limit
    {
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_NE(logText.find("over the limit of 65536"), std::string::npos) << logText;
        // A few lines a minute, however many were refused.
        EXPECT_LT(std::count(logText.begin(), logText.end(), '\n'), 10) << logText;
    }

    // A cleared retained state removes the station; there is room for another then.
    Feed(plant, "lightcontrol/fake0/state", "");
    // Works only if the removal above gave the place back, since the table was full at three. The
    // new station lands at index 1, where fake0 was.
    Feed(plant, "lightcontrol/b/state", json{{"online", false}, {"name", "b"}}.dump());
    table = Snapshot(plant);
    ASSERT_EQ(table["stations"].size(), 3u);
    EXPECT_EQ(table["stations"][1]["prefix"], "lightcontrol/b");
    EXPECT_EQ(table["stations"][1]["online"], false);
    // Removing fake0 must also drop its three controllers, which takes the count from 4 to 1;
    // otherwise they would go on using up the limit.
    EXPECT_EQ(plant.Counts().controllers, 1u);
    plant.Stop();
}

TEST(PlantConfig, TheTableAndItsMistakes) {
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    // Shared by nearly all the cases, so that an error found in them comes from the table under
    // test and not from a lacking broker.
    const std::string mqtt = "[mqtt]\nbroker = \"127.0.0.1:1883\"\n";
    // A station that only shows the plant needs no controller of its own.
    ASSERT_TRUE(lcstation::CStationConfig::Parse(
        mqtt + "[plant]\nstations = [\"lightcontrol/+\", \"l/+/st\"]\nmax_stations = 9\n", config,
        errors))
        << lcstation::CStationConfig::Format("f", errors);
    EXPECT_TRUE(config.plant.enabled);
    EXPECT_EQ(config.plant.stations, (std::vector<std::string>{"lightcontrol/+", "l/+/st"}));
    EXPECT_EQ(config.plant.maxStations, 9u);
    ASSERT_TRUE(lcstation::CStationConfig::Parse(mqtt + "[plant]\n", config, errors));
    // The same config object held two patterns and a limit from the parse above; an empty [plant]
    // must replace them with the default pattern, not keep them.
    EXPECT_EQ(config.plant.stations, (std::vector<std::string>{"lightcontrol/+"}));
    // Each case pairs a text with a part of the message it must give. The three bad prefixes are a
    // # wildcard, a + that does not fill its whole level, and a leading slash.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[plant]\n", "[plant] follows the broker of [mqtt]"},
        {mqtt + "[plant]\nstations = \"lightcontrol/+\"\n", "'stations' wants an array"},
        {mqtt + "[plant]\nstations = [\"lightcontrol/#\"]\n", "a station prefix is"},
        {mqtt + "[plant]\nstations = [\"lightcontrol/st+\"]\n", "a station prefix is"},
        {mqtt + "[plant]\nstations = [\"/lightcontrol\"]\n", "a station prefix is"},
        {mqtt + "[plant]\nmax_stations = 0\n", "'max_stations' wants"},
        {mqtt + "[plant]\nmax_controllers = \"many\"\n", "'max_controllers' must be"},
        {mqtt + "[plant]\nsubscribe = 1\n", "unknown key 'subscribe' in [plant]"},
        {"[station]\npanel_url = \"javascript:x\"\n" + mqtt + "[plant]\n", "'panel_url' wants"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(lcstation::CStationConfig::Parse(c.text, config, errors)) << c.text;
        // The errors are compared as formatted text, the form a user reads, so a change of wording
        // there has to be made in the cases too.
        const std::string text = lcstation::CStationConfig::Format("f", errors);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.text << text;
    }
}

std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// `lightcontrol-station serve` as a child process, so that a SIGKILL leaves its last will to the
// broker; its log (stderr) goes to a file.
class StationProcess {
public:
    // Ends the child even when an assertion leaves the test early, so no station process outlives
    // it.
    ~StationProcess() { Kill(); }
    // True means only that the fork worked. If the program cannot be executed, the child leaves
    // with 127 through _exit, which skips the exit handlers copied from the test process, and the
    // failure shows later as a Port() of 0.
    bool Start(const std::string& config, const std::string& logPath) {
        m_log = logPath;
        m_pid = ::fork();
        if (m_pid == 0) {
            std::freopen(logPath.c_str(), "w", stderr);
            ::execl(STATION_PATH, STATION_PATH, "serve", "--config", config.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return m_pid > 0;
    }
    // Reads the file afresh at each call, so it can be polled while the child is still writing; a
    // file not yet there gives an empty text.
    std::string Log() const {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The port its API listens on, read from its log; 0 when it does not say within seconds.
    int Port() const {
        // Must match the text the station logs when it starts listening. The configuration asks
        // for port 0, so the system picks the port and this line is how the test learns it.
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
    // May be called again, as the control server and the destructor both do: the pid is reset
    // after the first time. It waits for the child to be reaped, so the process is gone when this
    // returns.
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_log;
};

// A plant of three stations on one broker: two in this process (one of them the plant view,
// with a token and no controller of its own), one a child process with its own controller.
// Chromium sees every station and controller, a level change on one station, and the child
// going offline by its last will, live.
TEST(PlantView, TheBrowserFollowsEveryStationLevelsAndALastWill) {
    if (!mqtttest::BrokerProgram())
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
    if (std::system((Python() + " -c 'import selenium' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3 with selenium (python3-selenium) is not installed";
    if (std::system("command -v chromium >/dev/null 2>&1") != 0 ||
        std::system("command -v chromedriver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium and chromium-driver are not installed";
    // Set after the skip checks, to bound a run in which the browser, a station or the script
    // never finishes.
    HangGuard guard("the plant view in the browser", 150000);
    mqtttest::Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    const LightControlModel& model = *CLightControlModels::Find("LFusion_PD");
    const std::string mqtt = "[mqtt]\nbroker = \"" + broker.Address() + "\"\n";
    std::string error;

    // Filled across calls of tables(): entries 0 and 1 are c0 and c1 of "line", entry 2 is c0 of
    // "cell", because names start again at c0 for each station. Declared before the stations, so
    // the controllers outlive them.
    std::vector<std::unique_ptr<EmulatedController>> emulators;
    auto tables = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            emulators.push_back(std::make_unique<EmulatedController>(model));
            EXPECT_TRUE(emulators.back()->Plug(error)) << error;
            text += "[[controller]]\nname = \"c" + std::to_string(i) +
                    "\"\nmodel = \"LFusion_PD\"\n" + emulators.back()->Where();
        }
        return text;
    };
    InProcessStation line;
    ASSERT_TRUE(line.Start(tables(2), error,
                           "[station]\nlisten = \"127.0.0.1:0\"\nname = \"line\"\n"
                           "probe_interval = 0\n" +
                               mqtt))
        << error;

    const std::string config = broker.Dir() + "/cell.toml", cellLog = broker.Dir() + "/cell.log";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the child reads it.
    std::ofstream(config) << "[station]\nlisten = \"127.0.0.1:0\"\nname = \"cell\"\n"
                          << "probe_interval = 0\n"
                          << mqtt << tables(1);
    StationProcess cell;
    ASSERT_TRUE(cell.Start(config, cellLog));
    const int cellPort = cell.Port();
    ASSERT_GT(cellPort, 0) << cell.Log();

    const std::string token = "plant-token-0123456789", tokenFile = broker.Dir() + "/token";
    std::ofstream(tokenFile) << token << "\n";
    InProcessStation plant;
    ASSERT_TRUE(
        plant.Start("", error,
                    "[station]\nlisten = \"127.0.0.1:0\"\nname = \"plant\"\ntoken_file = \"" +
                        tokenFile + "\"\n" + mqtt + "[plant]\n"))
        << error;
    // Three is two controllers of "line" plus one of "cell", as the plant station has none. Their
    // states arrive through the broker in no fixed order, hence the wait before the table is
    // checked.
    ASSERT_TRUE(WaitFor([&] { return plant.Station().Plant()->Counts().controllers >= 3; }, 30000))
        << plant.Station().Plant()->SnapshotJson() << cell.Log();

    // The plant's two routes behind the token; a station without [plant] has neither.
    httplib::Client client("127.0.0.1", plant.Port());
    EXPECT_EQ(stationtest::Request(client, "GET", "/api/plant").status, 401);
    const auto table = stationtest::Request(client, "GET", "/api/plant", "",
                                            {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(table.status, 200);
    // Three stations, because the default pattern also matches the plant station itself.
    EXPECT_EQ(table.body["stations"].size(), 3u) << table.body.dump();
    // The token goes in the query here, since a browser opening an address cannot add an
    // Authorization header.
    const httplib::Result page = client.Get("/plant?token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
              "connect-src 'self'; img-src data:");
    // The policy allows inline script only, so a script loaded from a file would be blocked and
    // the page would stay dead.
    EXPECT_EQ(page->body.find("<script src"), std::string::npos);
    httplib::Client lineClient("127.0.0.1", line.Port());
    EXPECT_EQ(stationtest::Request(lineClient, "GET", "/api/plant").status, 404);

    std::mutex killMutex;
    httplib::Server control;
    control.Post("/kill/cell", [&](const httplib::Request&, httplib::Response& res) {
        // Handlers run on the server's own threads, and Kill changes the child's pid; the lock
        // keeps two requests from doing so at once. The answer goes out after the child is reaped.
        std::lock_guard<std::mutex> lock(killMutex);
        cell.Kill();
        res.set_content("killed", "text/plain");
    });
    // Bound before the thread starts, so the port is known when the script's command line is put
    // together.
    const int controlPort = control.bind_to_any_port("127.0.0.1");
    ASSERT_GT(controlPort, 0);
    std::thread controlThread([&] { control.listen_after_bind(); });

    auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
    const char* shots = std::getenv("STATION_SCREENSHOTS");
    // Each --station is name=prefix=address=controllers, with an empty list for the plant station.
    // The plant's address is quoted because the shell would treat its ? as a pattern. Standard
    // error is joined to the output so that a failure shows both.
    const std::string command = Python() + " " + STATION_SOURCE_DIR +
                                "/tests/station/plant_test.py --plant '" + url(plant.Port()) +
                                "/plant?token=" + token + "' --control " + url(controlPort) +
                                " --station line=lightcontrol/line=" + url(line.Port()) + "=c0,c1" +
                                " --station cell=lightcontrol/cell=" + url(cellPort) + "=c0" +
                                " --station plant=lightcontrol/plant=" + url(plant.Port()) + "=" +
                                " --set line:c1:2:123 --kill cell" +
                                (shots ? std::string(" --screenshots ") + shots : "") + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    // Reads to the end of the output before pclose, so the script cannot block on a full pipe.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    // stop() makes listen_after_bind return, without which the join would wait forever. Both come
    // before the result is judged, so the skip below leaves no thread running.
    control.stop();
    controlThread.join();
    // pclose gives a wait status, not an exit code; a script ended by a signal becomes -1 and
    // fails. An exit code of 77 is the script's way to ask for a skip.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77)
        GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output << "\nplant log:\n"
                       << plant.LogText() << "\ntable:\n"
                       << plant.Station().Plant()->SnapshotJson();
    // Entry 1 is c1 of "line", the target of --set line:c1:2:123. This looks at the emulated
    // controller itself, so a page that merely displayed 123 would not pass.
    EXPECT_TRUE(WaitFor([&] { return emulators[1]->Level(2) == 123; })) << emulators[1]->Level(2);
}

} // namespace
