// The station's MQTT link against what a real mosquitto on 127.0.0.1 may do besides serving: a TLS
// listener with a certificate the test made (openssl): with the configured CA the link comes up
// and carries state and commands, with a CA that did not sign the broker's certificate it is
// refused and logged; and a broker that stalls in the middle of a burst of commands: every reply
// arrives once it goes on. Skipped without mosquitto (or openssl).

#include "support/HangGuard.h"
#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

#include <map>

namespace {

using mqtttest::Broker;
using mqtttest::Client;
using nlohmann::json;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

#define SKIP_WITHOUT_MOSQUITTO()                                                                   \
    if (!mqtttest::BrokerProgram())                                                                \
    GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)"

TEST(MqttTls, TheConfiguredCaLinksAWrongCaIsRefusedAndLogged) {
    SKIP_WITHOUT_MOSQUITTO();
    if (!mqtttest::OpensslProgram())
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh installs it)";
    HangGuard guard("the MQTT link over TLS", 90000);
    Broker broker;
    ASSERT_TRUE(mqtttest::MakeCertificates(broker.Dir(), "plant", true));
    ASSERT_TRUE(mqtttest::MakeCertificates(broker.Dir(), "other", false));
    broker.EnableTls(broker.Dir() + "/plant-server.pem", broker.Dir() + "/plant-server.key");
    ASSERT_TRUE(broker.Start()) << broker.Log();

    EmulatedController ring(*CLightControlModels::Find("LFusion_PD"));
    std::string error;
    ASSERT_TRUE(ring.Plug(error)) << error;
    auto start = [&](InProcessStation& station, const std::string& name, const std::string& ca) {
        return station.Start(
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + ring.Where(), error,
            "[station]\nlisten = \"127.0.0.1:0\"\nname = \"" + name +
                "\"\nprobe_interval = 0\n[mqtt]\nbroker = \"127.0.0.1:" +
                std::to_string(broker.TlsPort()) + "\"\ntls_ca = \"" + broker.Dir() + "/" + ca +
                "\"\n");
    };

    // A CA that did not sign the broker's certificate: refused, said in the log, counted.
    {
        InProcessStation wrong;
        ASSERT_TRUE(start(wrong, "wrong", "other-ca.pem")) << error;
        ASSERT_TRUE(WaitFor([&] { return wrong.Station().Mqtt()->Stats().refusals >= 1; }))
            << wrong.LogText();
        EXPECT_FALSE(wrong.Station().Mqtt()->Stats().connected);
        EXPECT_EQ(wrong.Station().Mqtt()->Stats().connects, 0u);
        const std::string log = wrong.LogText();
        EXPECT_NE(log.find("TLS"), std::string::npos) << log;
        EXPECT_NE(log.find("certificate verify failed"), std::string::npos) << log;
        wrong.Stop();
    }

    // The right CA: the link comes up over TLS, its state reaches a subscriber on the broker's
    // plain listener, and a command sent there gets its reply.
    InProcessStation station;
    ASSERT_TRUE(start(station, "secure", "plant-ca.pem")) << error;
    ASSERT_TRUE(WaitFor([&] { return station.Station().Mqtt()->Stats().connected; }))
        << station.LogText();
    ASSERT_TRUE(WaitFor([&] { return station.Up("ring"); }));
    Client plc("plc");
    ASSERT_TRUE(
        plc.Connect(broker.Port(), {"lightcontrol/secure/state", "lightcontrol/secure/reply/plc"}));
    plc.Publish("lightcontrol/secure/cmd", json{{"id", 1},
                                                {"client", "plc"},
                                                {"controller", "ring"},
                                                {"command", "set"},
                                                {"channel", 0},
                                                {"level", 42}}
                                               .dump());
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        return !plc.On("lightcontrol/secure/reply/plc").empty();
    })) << station.LogText();
    EXPECT_EQ(json::parse(plc.On("lightcontrol/secure/reply/plc")[0].payload)["result"], "done");
    EXPECT_EQ(ring.Level(0), 42);
    ASSERT_FALSE(plc.On("lightcontrol/secure/state").empty());
    EXPECT_TRUE(
        json::parse(plc.On("lightcontrol/secure/state").back().payload)["online"].get<bool>());
}

// A broker that stalls while the station has replies to send: they wait for it, within the
// broker's window, and each arrives once when it goes on; none is lost on the way.
TEST(MqttBrokerStall, EveryReplyArrivesAfterTheBrokerGoesOn) {
    SKIP_WITHOUT_MOSQUITTO();
    HangGuard guard("a stalled broker", 90000);
    Broker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    std::vector<std::unique_ptr<EmulatedController>> controllers;
    std::string tables, error;
    for (int i = 0; i < 4; ++i) {
        controllers.push_back(
            std::make_unique<EmulatedController>(*CLightControlModels::Find("LFusion_PD")));
        ASSERT_TRUE(controllers.back()->Plug(error)) << error;
        tables += "[[controller]]\nname = \"c" + std::to_string(i) +
                  "\"\nmodel = \"LFusion_PD\"\n" + controllers.back()->Where();
    }
    InProcessStation station;
    ASSERT_TRUE(station.Start(tables, error,
                              "[station]\nlisten = \"127.0.0.1:0\"\nname = \"busy\"\n"
                              "probe_interval = 0\n[mqtt]\nbroker = \"" +
                                  broker.Address() + "\"\nqueue_limit = 100000\n"))
        << error;
    lcstation::CStationMqtt& link = *station.Station().Mqtt();
    ASSERT_TRUE(WaitFor([&] { return link.Stats().connected; }));
    Client plc("plc");
    ASSERT_TRUE(plc.Connect(broker.Port(), {"lightcontrol/busy/reply/plc"}));
    constexpr int kCommands = 1500;
    for (int n = 0; n < kCommands; ++n)
        plc.Publish("lightcontrol/busy/cmd", json{{"id", n},
                                                  {"client", "plc"},
                                                  {"controller", "c" + std::to_string(n % 4)},
                                                  {"command", "set"},
                                                  {"channel", 0},
                                                  {"level", n % 200}}
                                                 .dump());
    // Stalled while the station still carries out what it received: its replies pile up.
    while (link.Stats().commands < kCommands / 5)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    broker.Pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    broker.Pause(false);
    ASSERT_TRUE(
        mqtttest::WaitUntil([&] { return plc.Messages().size() >= size_t(kCommands); }, 20000))
        << plc.Messages().size() << " replies of " << kCommands << ", " << link.Stats().dropped
        << " dropped";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<std::string, int> seen;
    for (const mqtttest::Message& m : plc.Messages())
        ++seen[json::parse(m.payload)["id"].dump()];
    EXPECT_EQ(seen.size(), size_t(kCommands));
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(link.Stats().dropped, 0u);
}

} // namespace
