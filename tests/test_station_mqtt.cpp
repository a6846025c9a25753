// The station's MQTT link against a real mosquitto broker on 127.0.0.1: retained state, events,
// commands and their replies, several stations on one broker, a broker restarted during a burst,
// a broker away, hostile payloads and a wrong password. Skipped when mosquitto is not installed.

#include "station/CStationMqttCommand.h"
#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

#include <map>
#include <set>

namespace {

using lcstation::CStationMqttCommand;
using lcstation::MqttCommand;
using mqtttest::Broker;
using mqtttest::Client;
using nlohmann::json;
using stationtest::EmulatedController;
using stationtest::InProcessStation;

// GTEST_SKIP returns only from the function it is expanded in, so this is a macro and not a helper
// function: used directly in SetUp it leaves SetUp, and googletest then does not run the test
// body.
#define SKIP_WITHOUT_MOSQUITTO()                                                                   \
    if (!mqtttest::BrokerProgram())                                                                \
    GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh installs it)"

// The tests lean on this model's limits: levelMax is the highest level they expect to be carried
// out, and channels 0 to 3 are all addressed.
const LightControlModel& Model() {
    return *CLightControlModels::Find("LFusion_PD");
}

// A station of `count` emulated controllers ("c0", "c1", ...) linked to the broker.
struct LinkedStation {
    // Declared before the station so that it is destroyed after it: members go in reverse order,
    // and the emulated devices outlive the station that talks to them.
    std::vector<std::unique_ptr<EmulatedController>> controllers;
    InProcessStation station;

    // Plugs in each controller first, because its Where() text becomes part of the configuration.
    // True means only that the station started: callers still wait for Up() and for
    // Stats().connected before they rely on a link.
    bool Start(const std::string& name, const Broker& broker, std::string& error, int count = 2,
               const std::string& extra = "") {
        std::string tables;
        for (int i = 0; i < count; ++i) {
            controllers.push_back(std::make_unique<EmulatedController>(Model()));
            if (!controllers.back()->Plug(error))
                return false;
            tables += "[[controller]]\nname = \"c" + std::to_string(i) +
                      "\"\nmodel = \"LFusion_PD\"\n" + controllers.back()->Where();
        }
        // Port 0 lets the system choose a free port, so several stations can run side by side. The
        // name must differ between stations on one broker, since the client id and the topic
        // prefix default to it. `extra` comes right after the [mqtt] table: plain keys such as
        // queue_limit land in that table, while text that opens with a header such as [recipe.day]
        // starts a table of its own.
        return station.Start(tables, error,
                             "[station]\nlisten = \"127.0.0.1:0\"\nname = \"" + name +
                                 "\"\nprobe_interval = 0\n[mqtt]\nbroker = \"" + broker.Address() +
                                 "\"\n" + extra);
    }
    // Dereferences the link without a check, so call it only after Start has succeeded; the
    // configuration written there has an [mqtt] table in every case.
    lcstation::CStationMqtt& Link() { return *station.Station().Mqtt(); }
};

// With exceptions switched off, a payload that is not JSON gives a discarded value instead of a
// throw from the parser.
json Parsed(const mqtttest::Message& m) {
    return json::parse(m.payload, nullptr, false);
}

// The replies a client received, by id; every id once.
std::map<std::string, std::vector<json>> RepliesById(Client& client, const std::string& topic) {
    // The key is the id as JSON text, so the string id a is found under "\"a\"" with its quotes
    // and the number 9 under "9"; a string and a number that look alike stay apart. A reply
    // without an id is filed under "null".
    std::map<std::string, std::vector<json>> out;
    for (const mqtttest::Message& m : client.On(topic)) {
        const json reply = Parsed(m);
        out[reply.value("id", json()).dump()].push_back(reply);
    }
    return out;
}

// Malformed and hostile payloads are refused with a reason before any worker sees them.
TEST(MqttCommandPayload, HostilePayloadsAreRefusedWithAReason) {
    // Fifty arrays inside each other, valid JSON in itself. The case that carries it also has an
    // unknown field, yet the reason expected is the depth, so the nesting has to be judged before
    // the field names.
    const std::string deep = std::string(50, '[') + std::string(50, ']');
    // Each reason is a fragment to be found in the message, not the whole text. The padded case is
    // 5002 bytes of otherwise valid JSON, so only its size can bring the reason expected there.
    const struct {
        std::string payload;
        const char* reason;
    } cases[] = {
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":0,\"level\":",
         "not a JSON object"},
        {std::string(5000, ' ') + "{}", "over the limit"},
        {"{\"controller\":\"c0\",\"command\":\"status\",\"x\":" + deep + "}", "nested deeper"},
        {"{\"controller\":5,\"command\":\"status\"}", "'controller'"},
        {"{\"controller\":\"c0/#\",\"command\":\"status\"}", "'controller'"},
        {"{\"controller\":\"c0\",\"command\":\"explode\"}", "unknown command"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":\"0\",\"level\":1}", "'channel'"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":0,\"level\":\"high\"}", "'level'"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":0,\"on\":1}", "'on'"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":0}", "level, on, or both"},
        {"{\"controller\":\"c0\",\"command\":\"set\",\"channel\":0,\"level\":1,\"lvl\":2}",
         "unknown field 'lvl'"},
        {"{\"id\":{\"a\":1},\"controller\":\"c0\",\"command\":\"status\"}", "'id'"},
        {"{\"client\":\"a/b\",\"controller\":\"c0\",\"command\":\"status\"}", "'client'"},
        {"{\"command\":\"recipe\",\"recipe\":5}", "'recipe' wants the name"},
        {"{\"command\":\"recipe\",\"recipe\":\"day\",\"channel\":0}", "unknown field 'channel'"},
    };
    for (const auto& c : cases) {
        // Fresh for each payload, so a reason left over from the case before cannot satisfy the
        // check.
        MqttCommand command;
        std::string reason;
        EXPECT_FALSE(CStationMqttCommand::Parse(c.payload, command, reason)) << c.payload;
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << c.payload.substr(0, 80) << " -> " << reason;
    }
    MqttCommand command;
    std::string reason;
    // The counterpart to the refusals: one payload that uses every optional field of a set command
    // and has to pass.
    ASSERT_TRUE(CStationMqttCommand::Parse("{\"id\":7,\"client\":\"plc\",\"controller\":\"c0\","
                                           "\"command\":\"set\",\"channel\":1,\"level\":20.5,"
                                           "\"on\":false}",
                                           command, reason))
        << reason;
    // The id is kept as JSON text, so the number 7 becomes "7"; a string id would keep its quotes,
    // and the reply can return the id in the type it came in.
    EXPECT_EQ(command.id, "7");
    EXPECT_EQ(command.client, "plc");
    EXPECT_EQ(command.command.channel, 1);
    EXPECT_EQ(*command.command.level, 20.5);
    // The flag is present and false, which is a request to switch off; a command without "on" is a
    // different case.
    EXPECT_FALSE(*command.command.on);
}

// [mqtt] and [station] name: the defaults follow the station's name; mistakes are errors with
// their line.
TEST(MqttConfig, DefaultsAndMistakes) {
    // Appended to every text below. Its [[controller]] header ends whatever table the text before
    // it left open, so its keys never fall into [mqtt] or [station].
    const std::string controller = "[[controller]]\nname = \"c\"\nmodel = \"PSD1010\"\nport = 3\n";
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    // Only the broker is given, so client id and prefix have to come from the station's name: st-7
    // gives the client id st-7 and the prefix lightcontrol/st-7.
    ASSERT_TRUE(lcstation::CStationConfig::Parse(
        "[station]\nname = \"st-7\"\n[mqtt]\nbroker = \"127.0.0.1:1883\"\n" + controller, config,
        errors))
        << lcstation::CStationConfig::Format("f", errors);
    EXPECT_TRUE(config.mqtt.enabled);
    EXPECT_EQ(config.mqtt.clientId, "st-7");
    EXPECT_EQ(config.mqtt.prefix, "lightcontrol/st-7");
    EXPECT_EQ(config.mqtt.port, 1883);
    // Parses into the same config object, which still has MQTT enabled from the text before: a
    // parse has to reset what its own text does not mention.
    ASSERT_TRUE(lcstation::CStationConfig::Parse(controller, config, errors));
    EXPECT_FALSE(config.mqtt.enabled);
    EXPECT_FALSE(config.name.empty()); // the host name
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[station]\nname = \"a/b\"\n", "'name' wants"},
        {"[mqtt]\nclient_id = \"x\"\n", "wants broker"},
        {"[mqtt]\nbroker = \"nohost\"\n", "'broker' wants HOST:PORT"},
        {"[mqtt]\nbroker = \"h:1\"\nprefix = \"a/#\"\n", "'prefix' wants"},
        {"[mqtt]\nbroker = \"h:1\"\ntls_ca = \"ca\"\ntls_key = \"k\"\n", "both"},
        {"[mqtt]\nbroker = \"h:1\"\nqueue_limit = 0\n", "'queue_limit'"},
        {"[mqtt]\nbroker = \"h:1\"\npassword = \"x\"\n", "unknown key 'password'"},
    };
    // Each text holds one mistake in front of a valid controller table, so the refusal can be put
    // down to that mistake.
    for (const auto& c : cases) {
        EXPECT_FALSE(lcstation::CStationConfig::Parse(c.text + controller, config, errors))
            << c.text;
        const std::string text = lcstation::CStationConfig::Format("f", errors);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.text << text;
    }
}

// googletest builds a new fixture for each test, so each test has a broker object of its own and
// can stop or restart it without disturbing the others.
class MqttLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before Start, which needs the program this looks for. A failed assertion
        // below also keeps the test body from running.
        SKIP_WITHOUT_MOSQUITTO();
        ASSERT_TRUE(broker.Start()) << broker.Log();
    }
    // A fixture member outlives the locals of the test body, so the stations and clients of a test
    // are gone before their broker is.
    Broker broker;
};

// State is retained and seen by a subscriber that comes later; commands get one reply each,
// with the driver's result; refusals name the reason and change nothing; the link stays up
// after every hostile payload.
TEST_F(MqttLink, StateEventsAndReplies) {
    LinkedStation s;
    std::string error;
    ASSERT_TRUE(s.Start("st1", broker, error)) << error;
    // Commands sent before both controllers are up could be answered link_down instead of with the
    // results checked below.
    ASSERT_TRUE(stationtest::WaitFor([&] { return s.station.Up("c0") && s.station.Up("c1"); }));

    Client watcher("watcher");
    // The wildcard also brings back the commands this client publishes itself, which is why the
    // checks pick their messages by topic.
    ASSERT_TRUE(watcher.Connect(broker.Port(), {"lightcontrol/st1/#"}));
    // Searches all messages received so far, since a state from before the link came up may be
    // among them.
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        for (const auto& m : watcher.On("lightcontrol/st1/controllers/c1/state"))
            if (Parsed(m)["link"].value("up", false))
                return true;
        return false;
    })) << s.station.LogText();
    // The last message is the current state. The assertion that follows guards back(), which is
    // undefined on an empty list.
    const auto station = watcher.On("lightcontrol/st1/state");
    ASSERT_FALSE(station.empty());
    EXPECT_TRUE(Parsed(station.back())["online"].get<bool>());
    EXPECT_EQ(Parsed(station.back())["controllers"], json({"c0", "c1"}));

    // Taken from the model so that top is the last level allowed and top + 1 the first one out of
    // range.
    const int top = Model().levelMax;
    const std::string reply = "lightcontrol/st1/reply/t";
    // Adds the client name "t", which sends the reply to the topic in `reply`; without it the
    // answer would go to the shared reply topic.
    auto send = [&](const json& command) {
        json c = command;
        c["client"] = "t";
        watcher.Publish("lightcontrol/st1/cmd", c.dump());
    };
    const json first = {{"id", "a"},    {"controller", "c0"}, {"command", "set"},
                        {"channel", 1}, {"level", top},       {"on", true}};
    send(first);
    send(first); // delivered again, as a broker resending it would: carried out once
    send({{"id", "b"},
          {"controller", "c0"},
          {"command", "set"},
          {"channel", 1},
          {"level", top + 1}});
    send({{"id", "c"}, {"controller", "nope"}, {"command", "all_on"}});
    send({{"id", "d"}, {"controller", "c1"}, {"command", "recipe"}, {"recipe", "bright"}});
    // Its id and client stand in the text, but the JSON is cut off, so neither can be used and no
    // reply for "e" is expected on this client's topic.
    watcher.Publish("lightcontrol/st1/cmd", "{\"id\":\"e\",\"client\":\"t\",\"controller\":");
    watcher.Publish("lightcontrol/st1/cmd", std::string(100000, '{'));
    send({{"id", "f"}, {"controller", "c1"}, {"command", "status"}});
    // A number as id, to see that the reply gives it back as a number. It goes to c1, so the level
    // set on c0 stays as it is for the check below.
    send({{"id", 9}, {"controller", "c1"}, {"command", "all_off"}});
    // Six replies are due here: a, b, c, d, f and 9. The repeated "a" adds none, and the two
    // unreadable payloads are answered elsewhere.
    ASSERT_TRUE(mqtttest::WaitUntil([&] { return watcher.On(reply).size() >= 6; }));
    // Leaves time for a surplus reply to arrive; without the pause, a second answer to the
    // repeated "a" could come too late to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Not const, because the lookup by operator[] inserts an empty list for a missing id; the size
    // check then stops the test before [0] is reached.
    auto byId = RepliesById(watcher, reply);
    for (const char* id : {"\"a\"", "\"b\"", "\"c\"", "\"d\"", "\"f\"", "9"})
        ASSERT_EQ(byId[id].size(), 1u) << id;
    EXPECT_EQ(byId["\"a\""][0]["result"], "done");
    EXPECT_EQ(byId["\"b\""][0]["result"], "refused");
    EXPECT_EQ(byId["\"c\""][0]["error"], "unknown controller 'nope'");
    EXPECT_EQ(byId["\"d\""][0]["error"], "a recipe spans its controllers: give no 'controller'");
    EXPECT_EQ(byId["\"f\""][0]["result"], "done");
    EXPECT_EQ(byId["9"][0]["result"], "done");
    EXPECT_TRUE(stationtest::WaitFor([&] { return s.controllers[0]->Level(1) == top; }))
        << s.controllers[0]->Level(1);
    // The payload cut off and the huge one: refused on the default reply topic (the second had no
    // readable client), and the link still up.
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        // The two unreadable payloads account for only 2 of the 4, so refusals of readable
        // commands have to count as malformed too.
        return watcher.On("lightcontrol/st1/reply").size() >= 1 && s.Link().Stats().malformed >= 4;
    }));
    EXPECT_TRUE(s.Link().Stats().connected);
    // Exactly one, from the second sending of `first`: a repeated id has to be recognised, not
    // merely answered alike.
    EXPECT_EQ(s.Link().Stats().duplicates, 1u);
    // The level change is an event, and in the controller's retained state.
    bool levelEvent = false;
    // The topic carries other events too, so one match among them is enough and the |= keeps it.
    for (const auto& m : watcher.On("lightcontrol/st1/controllers/c0/events"))
        levelEvent |= Parsed(m)["type"] == "level" && Parsed(m)["channel"] == 1;
    EXPECT_TRUE(levelEvent);
    // Connects only after the change and subscribes to a single topic, so its first message is
    // what the broker had stored. The broker sets the retained flag when it delivers a stored
    // message to a new subscription, not on live traffic to an existing one.
    Client late("late");
    ASSERT_TRUE(late.Connect(broker.Port(), {"lightcontrol/st1/controllers/c0/state"}));
    ASSERT_TRUE(mqtttest::WaitUntil([&] { return !late.Messages().empty(); }));
    EXPECT_TRUE(late.Messages()[0].retained);
    Client lateToo("late-station");
    ASSERT_TRUE(lateToo.Connect(broker.Port(), {"lightcontrol/st1/state"}));
    ASSERT_TRUE(mqtttest::WaitUntil([&] { return !lateToo.Messages().empty(); }));
    EXPECT_TRUE(lateToo.Messages()[0].retained);
    EXPECT_EQ(Parsed(late.Messages()[0])["channels"][1]["level"], top);

    // A station that stops says so on its state topic.
    s.station.Stop();
    // Earlier states with online true stay in the list, so only the newest one can show that the
    // station has stopped.
    ASSERT_TRUE(mqtttest::WaitUntil([&] {
        const auto st = watcher.On("lightcontrol/st1/state");
        return !st.empty() && !Parsed(st.back())["online"].get<bool>();
    }));
}

// A recipe applied through the broker with a correlation id, one of its controllers unplugged:
// one reply, with every controller's result as the HTTP answer gives it.
TEST_F(MqttLink, RecipeAppliedWithACorrelationId) {
    // The recipe sets channel 0 of c0 and channel 1 of c1. With c1 unplugged just one half can be
    // carried out, which makes the overall result differ from that of c0.
    LinkedStation s;
    std::string error;
    ASSERT_TRUE(s.Start("st1", broker, error, 2,
                        "[recipe.day]\nc0.0 = { level = 100 }\nc1.1 = { level = 50, on = true }\n"))
        << error;
    ASSERT_TRUE(stationtest::WaitFor([&] { return s.station.Up("c0") && s.station.Up("c1"); }));
    s.controllers[1]->Unplug();
    // Waits until the station has noticed the loss; otherwise the recipe could still be sent over
    // a link believed to be up and end differently.
    ASSERT_TRUE(stationtest::WaitFor([&] { return !s.station.Up("c1"); }));
    Client plc("plc");
    ASSERT_TRUE(plc.Connect(broker.Port(), {"lightcontrol/st1/reply/plc"}));
    plc.Publish("lightcontrol/st1/cmd",
                R"({"id": "chg-7", "client": "plc", "command": "recipe", "recipe": "day"})");
    // A recipe that is not configured, with a number as id, so that both kinds of failure are
    // compared: nothing started here, partly applied above.
    plc.Publish("lightcontrol/st1/cmd",
                R"({"id": 8, "client": "plc", "command": "recipe", "recipe": "night"})");
    ASSERT_TRUE(mqtttest::WaitUntil([&] { return plc.Messages().size() >= 2; }))
        << s.station.LogText();
    // Sorted by id because the order in which the two replies arrive is not assumed.
    auto byId = RepliesById(plc, "lightcontrol/st1/reply/plc");
    ASSERT_EQ(byId["\"chg-7\""].size(), 1u);
    const json reply = byId["\"chg-7\""][0];
    EXPECT_EQ(reply["command"], "recipe");
    EXPECT_EQ(reply["recipe"], "day");
    // One controller that fails makes the whole recipe not_done, although c0 reports done. What c0
    // did is not taken back: its level is checked to be 100 below.
    EXPECT_EQ(reply["result"], "not_done");
    EXPECT_EQ(reply["fully_applied"], false);
    EXPECT_EQ(reply["controllers"]["c0"]["result"], "done");
    EXPECT_EQ(reply["controllers"]["c1"]["result"], "link_down");
    EXPECT_EQ(reply["error"], "not fully applied: c1 link_down");
    EXPECT_TRUE(stationtest::WaitFor([&] { return s.controllers[0]->Level(0) == 100; }))
        << s.controllers[0]->Level(0);
    ASSERT_EQ(byId["8"].size(), 1u);
    // "refused" and not "not_done": with no such recipe there is nothing to apply.
    EXPECT_EQ(byId["8"][0]["result"], "refused");
    EXPECT_EQ(byId["8"][0]["error"], "no recipe 'night'");
}

// Several stations on one broker, commands with ids to each: every reply once and right.
TEST_F(MqttLink, SeveralStationsEveryReplyOnce) {
    // 4 stations with 15 commands each make 60 replies.
    constexpr int kStations = 4, kCommands = 15;
    std::vector<std::unique_ptr<LinkedStation>> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.push_back(std::make_unique<LinkedStation>());
        std::string error;
        ASSERT_TRUE(stations.back()->Start("s" + std::to_string(i), broker, error)) << error;
    }
    for (auto& s : stations)
        ASSERT_TRUE(stationtest::WaitFor([&] {
            return s->station.Up("c0") && s->station.Up("c1") && s->Link().Stats().connected;
        }));
    Client plc("plc");
    // The + stands for exactly one topic level, here the station's name, so one subscription
    // collects the replies of all stations.
    ASSERT_TRUE(plc.Connect(broker.Port(), {"lightcontrol/+/reply/plc"}));
    // The stations take turns, so their commands overlap. Even n go to c0 and odd n to c1: n = 6
    // sets channel 2 of c0 to level 60, and for station 2 its id is "2-6".
    for (int n = 0; n < kCommands; ++n)
        for (int i = 0; i < kStations; ++i)
            plc.Publish("lightcontrol/s" + std::to_string(i) + "/cmd",
                        json{{"id", std::to_string(i) + "-" + std::to_string(n)},
                             {"client", "plc"},
                             {"controller", n % 2 ? "c1" : "c0"},
                             {"command", "set"},
                             {"channel", n % 4},
                             {"level", n * 10}}
                            .dump());
    ASSERT_TRUE(mqtttest::WaitUntil(
        [&] { return plc.Messages().size() >= size_t(kStations * kCommands); }, 30000))
        << plc.Messages().size() << " " << [&] {
               // Called on the spot, but the streamed text is evaluated only when the assertion
               // fails, so this costs nothing in a passing run. It lists commands/queued for each
               // station.
               std::string t;
               for (auto& s : stations)
                   t += std::to_string(s->Link().Stats().commands) + "/" +
                        std::to_string(s->Link().Stats().queued) + " ";
               return t + stations[0]->station.LogText();
           }();
    // Time for surplus replies to come in, since the wait above ends at the sixtieth message
    // whichever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<std::string, int> seen;
    for (const auto& m : plc.Messages()) {
        const json reply = Parsed(m);
        const std::string id = reply["id"].get<std::string>();
        ++seen[id];
        EXPECT_EQ(reply["result"], "done") << m.payload;
        // The part of the id before the dash names the station: "2-6" has to be answered on the
        // topic of s2. A reply from the wrong station fails here even if its result is right.
        EXPECT_EQ(m.topic, "lightcontrol/s" + id.substr(0, id.find('-')) + "/reply/plc");
    }
    // Sixty different ids, and below one reply for each: the first check finds a lost reply, the
    // second a doubled one.
    EXPECT_EQ(seen.size(), size_t(kStations * kCommands));
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << id;
    for (auto& s : stations)
        EXPECT_TRUE(stationtest::WaitFor([&] { return s->controllers[0]->Level(2) == 140; }))
            << s->controllers[0]->Level(2); // the last of 2, 6, 10, 14 (x10), in order
}

// The broker goes away in the middle of a burst and comes back: every station reconnects and
// publishes its state again, and every command sent gets exactly one reply.
TEST_F(MqttLink, BrokerRestartDuringABurst) {
    constexpr int kStations = 2, kCommands = 40;
    std::vector<std::unique_ptr<LinkedStation>> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.push_back(std::make_unique<LinkedStation>());
        std::string error;
        ASSERT_TRUE(stations.back()->Start("r" + std::to_string(i), broker, error)) << error;
    }
    for (auto& s : stations)
        ASSERT_TRUE(stationtest::WaitFor([&] { return s->Link().Stats().connected; }));
    // The commanding client keeps its session, as a line controller would.
    Client plc("plc-burst", false);
    // Also subscribes to the stations' states, so the total of messages says nothing about
    // replies; they are counted by topic below.
    ASSERT_TRUE(plc.Connect(broker.Port(), {"lightcontrol/+/reply/plc", "lightcontrol/+/state"}));
    // Both stations get the same ids 0 to 39, so an id is unique only within one station.
    for (int n = 0; n < kCommands; ++n) {
        for (int i = 0; i < kStations; ++i)
            plc.Publish("lightcontrol/r" + std::to_string(i) + "/cmd", json{{"id", n},
                                                                            {"client", "plc"},
                                                                            {"controller", "c0"},
                                                                            {"command", "set"},
                                                                            {"channel", 0},
                                                                            {"level", n}}
                                                                           .dump());
        // At n = 20 both stations have been sent 21 commands. The broker then stays away for 1.5
        // seconds, and the other 19 for each follow as soon as it has started, without waiting for
        // anyone to reconnect.
        if (n == kCommands / 2) {
            broker.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ASSERT_TRUE(broker.Start()) << broker.Log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Counts connections made, the one from the start included, so 2 means the link came back
    // after the restart. More than 2 is accepted, as a link may need several attempts.
    for (auto& s : stations)
        ASSERT_TRUE(stationtest::WaitFor([&] { return s->Link().Stats().connects >= 2; }, 30000))
            << s->station.LogText();
    ASSERT_TRUE(mqtttest::WaitUntil(
        [&] {
            size_t replies = 0;
            // Adds up the replies of each station until all 80 are there.
            for (int i = 0; i < kStations; ++i)
                replies += plc.On("lightcontrol/r" + std::to_string(i) + "/reply/plc").size();
            return replies >= size_t(kStations * kCommands);
        },
        30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < kStations; ++i) {
        const std::string prefix = "lightcontrol/r" + std::to_string(i);
        // Grouped per station, because the other one answers the same ids.
        auto byId = RepliesById(plc, prefix + "/reply/plc");
        EXPECT_EQ(byId.size(), size_t(kCommands)) << prefix;
        for (const auto& [id, replies] : byId) {
            // Neither a command delivered again nor a reply sent again after the restart may show
            // up as a second answer.
            EXPECT_EQ(replies.size(), 1u) << prefix << " " << id;
            EXPECT_EQ(replies[0]["result"], "done") << replies[0].dump();
        }
        // The station's state was published again after the restart.
        EXPECT_GE(plc.On(prefix + "/state").size(), 1u);
        EXPECT_TRUE(Parsed(plc.On(prefix + "/state").back())["online"].get<bool>());
        // What waited during the outage has to fit into the queue at its default limit, so no
        // message may be given up.
        EXPECT_EQ(stations[i]->Link().Stats().dropped, 0u);
    }
}

// With the broker away the station keeps serving HTTP and its controllers; the queue stays at
// its limit, what is dropped is counted and logged; back, the link reconnects by itself.
TEST_F(MqttLink, BrokerAwayHttpStillServedQueueBounded) {
    LinkedStation s;
    std::string error;
    ASSERT_TRUE(s.Start("away", broker, error, 1, "queue_limit = 10\n")) << error;
    ASSERT_TRUE(
        stationtest::WaitFor([&] { return s.Link().Stats().connected && s.station.Up("c0"); }));
    // The wait below it makes sure the link knows of the loss, so that all thirty changes fall
    // into the outage.
    broker.Stop();
    ASSERT_TRUE(stationtest::WaitFor([&] { return !s.Link().Stats().connected; }));
    httplib::Client http("127.0.0.1", s.station.Port());
    http.set_read_timeout(10, 0);
    // Levels 0 to 29, each answered 200 with no broker there: an HTTP answer must not depend on
    // the MQTT link.
    for (int n = 0; n < 30; ++n) {
        const auto a = stationtest::Request(http, "POST", "/api/controllers/c0/channels/0",
                                            json{{"level", n}}.dump());
        ASSERT_EQ(a.status, 200) << a.body.dump();
    }
    // The reply comes once the frame is written; the emulator reads it a moment later.
    EXPECT_TRUE(stationtest::WaitFor([&] { return s.controllers[0]->Level(0) == 29; }))
        << s.controllers[0]->Level(0);
    // One snapshot for both figures. Thirty changes with at least one message each and room for 10
    // leave at least 20 to be dropped.
    const auto stats = s.Link().Stats();
    EXPECT_LE(stats.queued, 10u);
    EXPECT_GE(stats.dropped, 20u);
    EXPECT_NE(s.station.LogText().find("dropped so far"), std::string::npos);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(stationtest::WaitFor([&] { return s.Link().Stats().connected; }, 20000))
        << s.station.LogText();
    Client watcher("w");
    ASSERT_TRUE(watcher.Connect(broker.Port(), {"lightcontrol/away/controllers/c0/state"}));
    // Generous: the sanitizer builds on a loaded 2-core machine reconnect slowly.
    ASSERT_TRUE(mqtttest::WaitUntil(
        [&] {
            // Copied once, so the check for empty and back() look at the same list while messages
            // keep arriving.
            const auto m = watcher.Messages();
            // An older level may come first, so the newest message counts. It has to reach 29 even
            // though messages were dropped: after the outage the current state is published, not
            // just what was left in the queue.
            return !m.empty() && Parsed(m.back())["channels"][0]["level"] == 29;
        },
        30000))
        << watcher.Messages().size() << " state messages; station log:\n"
        << s.station.LogText();
}

// With a password file the broker refuses a wrong password; the station says so in its log,
// never with the password, and links with the right one.
TEST_F(MqttLink, WrongPasswordRefusedAndNotLogged) {
    if (!mqtttest::PasswdProgram())
        GTEST_SKIP() << "mosquitto_passwd is not installed";
    // SetUp started the broker without users. It is stopped so that the user exists before it
    // starts again and asks for a password.
    broker.Stop();
    ASSERT_TRUE(broker.AddUser("station", "right-Secret-123"));
    ASSERT_TRUE(broker.Start()) << broker.Log();
    const std::string wrong = broker.Dir() + "/wrong", right = broker.Dir() + "/right";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // station reads it. Its one line is user:password.
    std::ofstream(wrong) << "station:wrong-Secret-456\n";
    std::ofstream(right) << "station:right-Secret-123\n";
    LinkedStation bad;
    std::string error;
    // Start succeeds even with the wrong password: a refused link is the link's own matter and
    // does not keep the station from running.
    ASSERT_TRUE(bad.Start("bad", broker, error, 1, "password_file = \"" + wrong + "\"\n")) << error;
    ASSERT_TRUE(stationtest::WaitFor([&] { return bad.Link().Stats().refusals >= 1; }))
        << bad.station.LogText();
    EXPECT_FALSE(bad.Link().Stats().connected);
    // One copy of the log for both checks. It has to contain the refusal first, which shows that
    // the moment at which the password might have been written is covered.
    const std::string log = bad.station.LogText();
    EXPECT_NE(log.find("refused the connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-Secret-456"), std::string::npos) << log;
    bad.station.Stop();

    // Same broker and same user with only the password changed, which ties the refusal above to
    // the password.
    LinkedStation good;
    ASSERT_TRUE(good.Start("good", broker, error, 1, "password_file = \"" + right + "\"\n"))
        << error;
    ASSERT_TRUE(stationtest::WaitFor([&] { return good.Link().Stats().connected; }))
        << good.station.LogText();
    // The password must stay out of the log on success as well, not only in the message about a
    // refusal.
    EXPECT_EQ(good.station.LogText().find("right-Secret-123"), std::string::npos);
}

} // namespace
