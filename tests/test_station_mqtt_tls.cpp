// The station's MQTT link over TLS to a real mosquitto on 127.0.0.1 with a TLS listener and a
// certificate the test made (openssl): with the configured CA the link comes up and carries
// state and commands; with a CA that did not sign the broker's certificate the link is refused,
// logged, and never sends anything in the clear. Skipped without mosquitto or openssl.

#include "support/HangGuard.h"
#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

namespace {

using mqtttest::Broker;
using mqtttest::Client;
using nlohmann::json;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

TEST(MqttTls, TheConfiguredCaLinksAWrongCaIsRefusedAndLogged) {
    if (!mqtttest::BrokerProgram())
        GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)";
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

} // namespace
