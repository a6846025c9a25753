// Supervision: for every model, the station connects its emulated controller, carries out levels,
// notices that the line was pulled (or the TCP controller went away), reconnects once it is back
// and brings the power-cycled controller to the last commanded levels again.

#include "support/NetPrivateNetwork.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The Shinhan controller listens on port 88: the test takes a network of its own.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

using stationtest::Answer;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

// The channels the test commands: the first and, where the model has a level per channel, the
// last.
std::vector<int> TestChannels(const LightControlModel& model) {
    const std::string name = model.name;
    if (model.channels == 1 || name == "ALT_2RSD" || name == "PlusTek_STB64C")
        return {0};
    return {0, model.channels - 1};
}

// Whether the emulator holds a level the station commanded. The SP200 takes 0-255 and sends
// 0-4095 on the wire, which its emulator keeps.
bool Holds(EmulatedController& controller, int channel, int level) {
    const double held = controller.Level(channel);
    if (std::string(controller.Model().name) == "SP200")
        return std::abs(held - level * 4095.0 / 255.0) <= 1.0;
    return held == level;
}

class Supervision : public ::testing::TestWithParam<const LightControlModel*> {};

TEST_P(Supervision, LinkGoesDownAndUpAndTheControllerEndsAtTheCommandedLevels) {
    const LightControlModel& model = *GetParam();
    if (model.tcpPort == 88 && !nettest::InPrivateNetwork() && ::geteuid() != 0)
        GTEST_SKIP() << "no private network namespace and no right to listen on port 88";
    EmulatedController controller(model);
    std::string error;
    ASSERT_TRUE(controller.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(station.Start("[[controller]]\nname = \"c\"\nmodel = \"" + std::string(model.name) +
                                  "\"\n" + controller.Where(),
                              error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); })) << station.LogText();

    httplib::Client client("127.0.0.1", station.Port());
    client.set_read_timeout(30, 0);
    const std::vector<int> channels = TestChannels(model);
    const int top = model.levelMax;
    auto set = [&](int channel, int level) {
        return stationtest::Request(client, "POST",
                                    "/api/controllers/c/channels/" + std::to_string(channel),
                                    "{\"level\": " + std::to_string(level) + "}");
    };
    for (int ch : channels) {
        const Answer a = set(ch, top / 3 + ch);
        ASSERT_EQ(a.status, 200) << a.body.dump();
    }
    // One level for every channel: every channel's commanded level is the one set.
    if (model.levels == LightLevelKeeping::SharedByAll) {
        const stationtest::json state = station.State("c");
        for (const auto& ch : state["channels"])
            EXPECT_EQ(ch["level"], top / 3) << ch.dump();
    }
    for (int ch : channels)
        EXPECT_TRUE(WaitFor([&] { return Holds(controller, ch, top / 3 + ch); }, 5000))
            << "channel " << ch << " at " << controller.Level(ch);

    // Pull the line and power the controller off and on while it is away.
    controller.Unplug();
    controller.PowerCycle();
    // A driver that reads from its controller (a monitor thread, a socket, status probes)
    // notices the loss by itself; the others at their next write, which fails on the vanished
    // line: the command is answered 503, never 200.
    const bool byItself = WaitFor([&] { return !station.Up("c"); }, 1500);
    if (!byItself) {
        const Answer a = set(channels[0], top / 3 + channels[0]);
        EXPECT_EQ(a.status, 503) << model.name << ": a command on the pulled line answered "
                                 << a.body.dump();
    }
    ASSERT_TRUE(WaitFor([&] { return !station.Up("c"); }, 3000))
        << model.name << ": the link stays up after the line was pulled\n"
        << station.LogText();
    std::printf("[          ] %s: the loss noticed %s\n", model.name,
                byItself ? "by the station itself" : "at the next command");
    const lcstation::CommandOutcome refused =
        station.Station().Worker("c")->Execute({lcstation::CommandKind::SetChannel, 0, 1.0, {}});
    EXPECT_EQ(refused.result, lcstation::StationResult::LinkDown);
    EXPECT_EQ(refused.error.rfind("link down: ", 0), 0u) << refused.error;

    ASSERT_TRUE(controller.Plug(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("c"); }, 20000)) << station.LogText();
    for (int ch : channels)
        EXPECT_TRUE(WaitFor([&] { return Holds(controller, ch, top / 3 + ch); }, 5000))
            << model.name << " channel " << ch << " at " << controller.Level(ch)
            << " after the reconnect";
    // And the link carries new commands again.
    const Answer a = set(channels[0], top / 2);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    EXPECT_TRUE(WaitFor([&] { return Holds(controller, channels[0], top / 2); }, 5000));
    EXPECT_GE(station.State("c")["link"]["connects"].get<int>(), 2);
    EXPECT_NE(station.LogText().find("[c] link down: "), std::string::npos);
    station.Stop();
}

std::vector<const LightControlModel*> AllModels() {
    std::vector<const LightControlModel*> models;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        if (CLightControlModels::At(i)->create)
            models.push_back(CLightControlModels::At(i));
    return models;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, Supervision, ::testing::ValuesIn(AllModels()),
                         [](const ::testing::TestParamInfo<const LightControlModel*>& param) {
                             return std::string(param.param->name);
                         });

// The pause between attempts grows while the controller stays away: attempts are at least the
// backoff apart (0.5 s, 1 s, 2 s, ...), never a busy loop.
TEST(SupervisionBackoff, AttemptsAreSpacedOutWhileTheControllerIsAway) {
    InProcessStation station;
    std::string error;
    // COM numbers far above the virtual ports: nothing is there.
    ASSERT_TRUE(station.Start("[[controller]]\nname = \"gone\"\nmodel = \"PSD1010\"\nport = "
                              "777777\n",
                              error))
        << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const std::string log = station.LogText();
    station.Stop();
    // Attempts at 0, 0.5, 1.5, 3.5 s: one "link down" line for the first failure; the
    // following failures repeat the same reason and are not logged again.
    size_t lines = 0;
    for (size_t at = log.find("[gone] link down"); at != std::string::npos;
         at = log.find("[gone] link down", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("cannot connect to COM777777"), std::string::npos) << log;
}

} // namespace
