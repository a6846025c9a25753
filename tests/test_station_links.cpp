// Links of every model while idle (no commands flowing): a pulled line or connection is noticed
// by the station itself, a return is restored at once with the commanded levels sent once, a
// quick power cycle counts as a return, and a controller that stops answering does not make the
// link flap. Also what the model table refuses: a status query on a model without one never
// touches the link.

#include "support/NetPrivateNetwork.h"
#include "support/StationTestKit.h"

#include "command/CLightCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

// The Shinhan controller listens on port 88: the test takes a network of its own.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

using stationtest::Answer;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Whether the emulator holds a level the station commanded (the SP200 keeps its wire value).
bool Holds(EmulatedController& controller, int channel, int level) {
    const double held = controller.Level(channel);
    if (std::string(controller.Model().name) == "SP200")
        return std::abs(held - level * 4095.0 / 255.0) <= 1.0;
    return held == level;
}

std::vector<const LightControlModel*> AllModels() {
    std::vector<const LightControlModel*> models;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        if (CLightControlModels::At(i)->create)
            models.push_back(CLightControlModels::At(i));
    return models;
}

std::string ModelName(const ::testing::TestParamInfo<const LightControlModel*>& param) {
    return param.param->name;
}

bool NeedsPort88(const LightControlModel& model) {
    return model.tcpPort == 88 && !nettest::InPrivateNetwork() && ::geteuid() != 0;
}

// One controller of the model, emulated, under a station that probes every 0.3 s, with a
// level commanded on channel 0.
class Links : public ::testing::TestWithParam<const LightControlModel*> {
protected:
    void SetUp() override {
        const LightControlModel& model = *GetParam();
        if (NeedsPort88(model))
            GTEST_SKIP() << "no private network namespace and no right to listen on port 88";
        m_controller = std::make_unique<EmulatedController>(model);
        std::string error;
        ASSERT_TRUE(m_controller->Plug(error)) << error;
        ASSERT_TRUE(m_station.Start("[[controller]]\nname = \"c\"\nmodel = \"" +
                                        std::string(model.name) + "\"\n" + m_controller->Where(),
                                    error))
            << error;
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("c"); })) << m_station.LogText();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_station.Port());
        m_client->set_read_timeout(30, 0);
        m_level = model.levelMax / 3;
        const Answer a = stationtest::Request(*m_client, "POST", "/api/controllers/c/channels/0",
                                              "{\"level\": " + std::to_string(m_level) + "}");
        ASSERT_EQ(a.status, 200) << a.body.dump();
        ASSERT_TRUE(WaitFor([&] { return Holds(*m_controller, 0, m_level); }, 5000));
    }
    void TearDown() override { m_station.Stop(); }

    int Connects() { return m_station.State("c")["link"]["connects"].get<int>(); }
    const LightControlModel& Model() const { return *GetParam(); }

    std::unique_ptr<EmulatedController> m_controller;
    InProcessStation m_station;
    std::unique_ptr<httplib::Client> m_client;
    int m_level = 0;
};

TEST_P(Links, PulledIdleIsNoticedAndTheReturnRestoredOnce) {
    for (int round = 0; round < 2; ++round) {
        const int connects = Connects();
        auto pulled = Clock::now();
        m_controller->Unplug();
        m_controller->PowerCycle();
        ASSERT_TRUE(WaitFor([&] { return !m_station.Up("c"); }, 5000))
            << Model().name << ": an idle pulled link is not noticed\n"
            << m_station.LogText();
        const double noticed = Seconds(pulled);
        // Away a while: the attempts meanwhile fail and restore nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::string error;
        auto back = Clock::now();
        ASSERT_TRUE(m_controller->Plug(error)) << error;
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("c"); }, 8000)) << m_station.LogText();
        const double restored = Seconds(back);
        // The levels went out before the link showed up.
        EXPECT_TRUE(WaitFor([&] { return Holds(*m_controller, 0, m_level); }, 2000))
            << Model().name << " at " << m_controller->Level(0) << " after the return";
        EXPECT_EQ(Connects(), connects + 1) << m_station.LogText();
        std::printf("[          ] %-16s pull noticed %.2f s, return restored %.2f s\n",
                    Model().name, noticed, restored);
    }
}

TEST_P(Links, QuickPowerCycleIsAReturn) {
    const int connects = Connects();
    m_controller->Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_controller->PowerCycle();
    std::string error;
    ASSERT_TRUE(m_controller->Plug(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return Connects() == connects + 1 && m_station.Up("c"); }, 8000))
        << Model().name << ": the power cycle was not taken as a return\n"
        << m_station.LogText();
    EXPECT_TRUE(WaitFor([&] { return Holds(*m_controller, 0, m_level); }, 2000))
        << Model().name << " at its power-on level " << m_controller->Level(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Connects(), connects + 1);
}

// A controller that stops answering (a SIGSTOP of the emulator) for 3 s: the behaviour of a
// longer stop is the same, as the link stays down without new attempts coming up. Models whose
// status query asks the controller go down after the missed probes and up once after the
// return; the others cannot tell (the line stays), and the link stays up.
TEST_P(Links, StoppedControllerDoesNotFlap) {
    const int connects = Connects();
    const bool probes = lccommand::CLightCommand::StatusAsksController(
        Model(), Model().transport == LightControlTransport::Serial ? "" : "127.0.0.1");
    m_controller->Silence(true);
    if (probes) {
        EXPECT_TRUE(WaitFor([&] { return !m_station.Up("c"); }, 10000)) << m_station.LogText();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(Connects(), connects) << Model().name << ": the link came up while stopped\n"
                                    << m_station.LogText();
    EXPECT_EQ(m_station.Up("c"), !probes);
    m_controller->PowerCycle();
    m_controller->Silence(false);
    if (probes) {
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("c"); }, 8000)) << m_station.LogText();
        EXPECT_TRUE(WaitFor([&] { return Holds(*m_controller, 0, m_level); }, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(Connects(), connects + 1) << m_station.LogText();
    }
}

// A status query on a model that has none is refused from the table: 400 with the reason,
// nothing sent, the link untouched.
TEST_P(Links, RefusedStatusLeavesTheLinkAlone) {
    if (Model().Effect(LightOperation::Status) != LightOperationEffect::Refused)
        GTEST_SKIP() << Model().name << " has a status query";
    const int connects = Connects();
    const size_t bytes = m_controller->BytesFromDriver();
    const Answer a = stationtest::Request(*m_client, "POST", "/api/controllers/c/status");
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_NE(a.body.dump().find("has no status query"), std::string::npos) << a.body.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_station.Up("c"));
    EXPECT_EQ(Connects(), connects);
    EXPECT_EQ(m_controller->BytesFromDriver(), bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, Links, ::testing::ValuesIn(AllModels()), ModelName);

// STB64C has one level and one switch for all its records: the restore sends them once, so the
// last command is what the controller gets back, not the highest channel's.
TEST(SharedLevel, RestoredAsOne) {
    const LightControlModel* model = CLightControlModels::Find("PlusTek_STB64C");
    ASSERT_NE(model, nullptr);
    EmulatedController controller(*model);
    std::string error;
    ASSERT_TRUE(controller.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(station.Start(
        "[[controller]]\nname = \"c\"\nmodel = \"PlusTek_STB64C\"\n" + controller.Where(), error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); }));
    httplib::Client client("127.0.0.1", station.Port());
    ASSERT_EQ(stationtest::Request(client, "POST", "/api/controllers/c/channels/1",
                                   "{\"level\": 50, \"on\": false}")
                  .status,
              200);
    ASSERT_EQ(stationtest::Request(client, "POST", "/api/controllers/c/channels/0",
                                   "{\"level\": 7000, \"on\": true}")
                  .status,
              200);
    const int connects = station.State("c")["link"]["connects"].get<int>();
    controller.Unplug();
    controller.PowerCycle();
    ASSERT_TRUE(WaitFor([&] { return !station.Up("c"); }, 5000));
    ASSERT_TRUE(controller.Plug(error)) << error;
    ASSERT_TRUE(WaitFor(
        [&] { return station.Up("c") && station.State("c")["link"]["connects"] == connects + 1; }));
    EXPECT_TRUE(
        WaitFor([&] { return controller.Level(0) == 7000 && controller.Channel(0).on == 1; }, 3000))
        << controller.Level(0) << " on " << controller.Channel(0).on;
    const stationtest::json state = station.State("c");
    for (const auto& ch : state["channels"]) {
        EXPECT_EQ(ch["level"], 7000) << ch.dump();
        EXPECT_EQ(ch["on"], true) << ch.dump();
    }
    station.Stop();
}

// A model that takes a decimal gets it as it is, in the state and on the wire, and back after a
// return; a whole-levels model refuses it with the reason.
TEST(FractionalLevels, ReachTheModelsThatTakeThem) {
    const LightControlModel* model = CLightControlModels::Find("Shinhan_TCP");
    ASSERT_NE(model, nullptr);
    if (NeedsPort88(*model))
        GTEST_SKIP() << "no private network namespace and no right to listen on port 88";
    EmulatedController controller(*model);
    std::string error;
    ASSERT_TRUE(controller.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(station.Start(
        "[[controller]]\nname = \"c\"\nmodel = \"Shinhan_TCP\"\n" + controller.Where(), error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); }));
    httplib::Client client("127.0.0.1", station.Port());
    const uint64_t before = station.Station().Events().Newest();
    const Answer a =
        stationtest::Request(client, "POST", "/api/controllers/c/channels/0", "{\"level\": 37.5}");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(station.State("c")["channels"][0]["level"], 37.5);
    // The stream's level event carries the decimals too.
    stationtest::json event;
    EXPECT_TRUE(WaitFor([&] {
        bool lost = false;
        for (const lcstation::StationEvent& e :
             station.Station().Events().WaitAfter(before, 100, lost))
            if (e.type == "level")
                event = stationtest::json::parse(e.json);
        return event.is_object();
    }));
    EXPECT_EQ(event["level"], 37.5) << event.dump();
    EXPECT_TRUE(WaitFor([&] { return controller.Level(0) == 37.5; }, 3000)) << controller.Level(0);
    controller.Unplug();
    controller.PowerCycle();
    ASSERT_TRUE(WaitFor([&] { return !station.Up("c"); }, 5000));
    ASSERT_TRUE(controller.Plug(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); }, 8000));
    EXPECT_TRUE(WaitFor([&] { return controller.Level(0) == 37.5; }, 3000)) << controller.Level(0);
    station.Stop();
}

// A power cycle the line cannot show (the controller resets while its line stays): with
// refresh_interval the commanded state comes back without a new connection; a bad interval is
// refused with its place in the file.
TEST(Refresh, ResendsTheCommandedStateOnTheSameLink) {
    EmulatedController controller(*CLightControlModels::Find("PSD1010"));
    std::string error;
    ASSERT_TRUE(controller.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(station.Start("[[controller]]\nname = \"c\"\nmodel = \"PSD1010\"\n" +
                                  controller.Where() + "refresh_interval = 0.3\n",
                              error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); }));
    httplib::Client client("127.0.0.1", station.Port());
    ASSERT_EQ(
        stationtest::Request(client, "POST", "/api/controllers/c/channels/0", "{\"level\": 77}")
            .status,
        200);
    ASSERT_TRUE(WaitFor([&] { return controller.Level(0) == 77; }, 3000));
    const int connects = station.State("c")["link"]["connects"].get<int>();
    controller.PowerCycle();
    ASSERT_NE(controller.Level(0), 77) << "the power cycle kept the level";
    EXPECT_TRUE(WaitFor([&] { return controller.Level(0) == 77; }, 5000))
        << "the reset controller stays at " << controller.Level(0);
    EXPECT_EQ(station.State("c")["link"]["connects"].get<int>(), connects);
    station.Stop();

    InProcessStation bad;
    EXPECT_FALSE(bad.Start("[[controller]]\nname = \"c\"\nmodel = \"PSD1010\"\nport = 1\n"
                           "refresh_interval = -1\n",
                           error));
    EXPECT_NE(error.find("'refresh_interval' wants seconds"), std::string::npos) << error;
}

} // namespace

namespace {

// Context switches (voluntary and not) and CPU ticks of the threads of this process that are not
// in `skip`.
struct ThreadLoad {
    long long switches = 0;
    long long ticks = 0;
};

std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

ThreadLoad ReadLoad(const std::set<std::string>& skip) {
    ThreadLoad load;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (skip.count(task.path().filename().string()))
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                load.switches += std::stoll(line.substr(line.find(':') + 1));
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                load.ticks += std::stoll(field);
    }
    return load;
}

} // namespace

// The figures of 200 idle controllers (every model but the one on port 88, in turn): wake-ups/s
// and CPU of the station's threads alone (those started after the emulators'), and the
// time a stop takes. Not a check; run with --gtest_also_run_disabled_tests.
TEST(IdleFigures, DISABLED_TwoHundredControllers) {
    std::vector<const LightControlModel*> models;
    for (const LightControlModel* m : AllModels())
        if (m->tcpPort != 88)
            models.push_back(m);
    std::vector<std::unique_ptr<EmulatedController>> controllers;
    std::string config, error;
    for (int i = 0; i < 200; ++i) {
        controllers.push_back(std::make_unique<EmulatedController>(*models[i % models.size()]));
        ASSERT_TRUE(controllers.back()->Plug(error)) << error;
        config += "[[controller]]\nname = \"c" + std::to_string(i) + "\"\nmodel = \"" +
                  models[i % models.size()]->name + "\"\n" + controllers.back()->Where();
    }
    const double seconds = 5.0;
    const long hz = ::sysconf(_SC_CLK_TCK);
    // The station's threads are the ones started after the emulators'.
    const std::set<std::string> before = ThreadIds();
    InProcessStation station;
    ASSERT_TRUE(station.Start(config, error, "[station]\nlisten = \"127.0.0.1:0\"\n")) << error;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(WaitFor([&] { return station.Up("c" + std::to_string(i)); }))
            << station.LogText();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ThreadLoad a = ReadLoad(before);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ThreadLoad b = ReadLoad(before);
    const auto stopping = Clock::now();
    station.Stop();
    const double stop = Seconds(stopping);
    std::printf("[          ] 200 idle controllers: station threads %.1f wake-ups/s, %.2f %% of a "
                "core; stop %.2f s\n",
                (b.switches - a.switches) / seconds, 100.0 * (b.ticks - a.ticks) / hz / seconds,
                stop);
}
