// The station's MQTT link through a real mosquitto on 127.0.0.1: the round trip of a command
// (client -> broker -> station -> controller emulator -> reply -> broker -> client), one at a
// time, beside a bare publish round trip through the same broker (a client receiving its own
// QoS 2 message); then the commands a station sustains with a window of commands in flight, and
// the messages it publishes meanwhile (replies, events, state); then the messages a station in
// plant mode takes in (controller states of many stations, as a busy plant sends them) and the
// "plant" events it hands to its event stream for them.
//
//   lightcontrol-mqtt-bench [--rounds 300] [--burst 2000] [--window 16] [--plant 20000]

#include "support/MqttTestKit.h"
#include "support/StationTestKit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The values come by copy, so sorting leaves the caller's list in the order of its rounds. The
// index is p times the count, cut to a whole number: with 300 values p 0.5 reads index 150 of the
// sorted list. For p 1.0 the product equals the count, one past the end, which the limit to size -
// 1 brings back to the largest value. An empty list gives 0, so a run with no rounds still prints.
double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Print(const char* what, const std::vector<double>& us) {
    std::printf("%-44s p50 %8.0f us   p99 %8.0f us   (%zu rounds)\n", what, Percentile(us, 0.5),
                Percentile(us, 0.99), us.size());
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 300, burst = 2000, window = 16, plantMessages = 20000;
    // Options are read as name and value pairs, so a last name without its value is not read, and
    // an unknown name is passed over with its value. The window is held to 1-16: with 0 the burst
    // loop below would never send a command and so never end. The plant count is at least 1 for
    // the same kind of reason, as atoi turns text that is no number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--burst"))
            burst = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--plant"))
            plantMessages = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--window"))
            window = std::max(1, std::min(16, std::atoi(argv[i + 1])));
    }
    setenv("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1", 1);
    // A missing mosquitto ends the program with 2 and a failure after this point with 1, so a
    // calling script can tell the two apart.
    if (!mqtttest::BrokerProgram()) {
        std::fprintf(stderr, "mosquitto is not installed (scripts/install-deps.sh)\n");
        return 2;
    }
    mqtttest::Broker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }

    // The bare round trip: a client's own QoS 2 message back through the broker.
    {
        mqtttest::Client echo("bench-bare");
        if (!echo.Connect(broker.Port(), {"bench/bare"}))
            return 1;
        std::vector<double> us;
        for (int n = 0; n < rounds; ++n) {
            const auto start = Clock::now();
            echo.Publish("bench/bare", std::to_string(n));
            // The client's messages add up over the rounds and are not cleared, so round n is
            // finished when n + 1 of them have arrived.
            if (!echo.WaitMessages(static_cast<size_t>(n) + 1, 5000))
                return 1;
            us.push_back(Micros(Clock::now() - start));
        }
        Print("bare publish round trip (QoS 2)", us);
    }

    // The emulated controller is plugged in before the station starts, because its Where() text
    // becomes part of the station's configuration. Being declared first, it is also destroyed
    // after the station that talks to it.
    stationtest::EmulatedController controller(*CLightControlModels::Find("LFusion_PD"));
    std::string error;
    if (!controller.Plug(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    stationtest::InProcessStation station;
    // Port 0 lets the system choose a free port. The name "bench" is the middle part of the topics
    // used below, lightcontrol/bench/cmd and lightcontrol/bench/reply/plc, so they change
    // together.
    if (!station.Start(
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + controller.Where(), error,
            "[station]\nlisten = \"127.0.0.1:0\"\nname = \"bench\"\nprobe_interval = "
            "0\n[mqtt]\nbroker = \"" +
                broker.Address() + "\"\n")) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Both the controller and the broker link have to be up before the first command, or the first
    // rounds would time the start-up instead of a command.
    if (!stationtest::WaitFor(
            [&] { return station.Up("ring") && station.Station().Mqtt()->Stats().connected; })) {
        std::fprintf(stderr, "the station did not link\n");
        return 1;
    }
    mqtttest::Client plc("bench-plc");
    if (!plc.Connect(broker.Port(), {"lightcontrol/bench/reply/plc"}))
        return 1;
    // The "client" field must match the end of the reply topic subscribed above, as replies are
    // awaited there. The level follows the number, so neighbouring commands never ask for the same
    // one: n = 250 asks for level 50, n = 251 for 51.
    auto command = [](int n) {
        return json{{"id", n},          {"client", "plc"}, {"controller", "ring"},
                    {"command", "set"}, {"channel", 0},    {"level", n % 200}}
            .dump();
    };
    {
        std::vector<double> us;
        for (int n = 0; n < rounds; ++n) {
            const auto start = Clock::now();
            plc.Publish("lightcontrol/bench/cmd", command(n));
            if (!plc.WaitMessages(static_cast<size_t>(n) + 1, 5000)) {
                std::fprintf(stderr, "no reply to %d\n", n);
                return 1;
            }
            us.push_back(Micros(Clock::now() - start));
        }
        Print("station command round trip (set level)", us);
    }
    {
        // Each round above waited for its reply, so the count can start again from zero here and
        // stand for the burst alone.
        plc.Clear();
        mqtttest::Client watcher("bench-watch");
        watcher.Connect(broker.Port(), {"lightcontrol/bench/#"});
        const auto start = Clock::now();
        int sent = 0;
        while (sent < burst) {
            // The replies counted here can only be fewer than those arrived by the time of
            // sending, so the commands in flight never exceed the window. With a window of 16 the
            // first pass sends 16; if 3 replies are in at the next pass, 3 more go out.
            const size_t done = plc.Messages().size();
            while (sent < burst && sent - static_cast<int>(done) < window)
                plc.Publish("lightcontrol/bench/cmd", command(rounds + sent++));
            // Waiting for one reply more than counted wakes the loop as soon as a place in the
            // window is free, without spinning.
            plc.WaitMessages(done + 1, 5000);
        }
        // The loop ends once the last command is sent, with up to a window of replies still on the
        // way; they belong to the measured time.
        if (!plc.WaitMessages(static_cast<size_t>(burst), 30000)) {
            std::fprintf(stderr, "replies missing: %zu of %d\n", plc.Messages().size(), burst);
            return 1;
        }
        // The clock is read before the pause, so the time given to late messages does not lower
        // the command rate.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t published = watcher.Messages().size();
        std::printf("sustained: %d commands in %.2f s = %.0f commands/s; the station published "
                    "%zu messages (replies, events, state) = %.0f messages/s, dropped %llu\n",
                    burst, seconds, burst / seconds, published, published / seconds,
                    static_cast<unsigned long long>(station.Station().Mqtt()->Stats().dropped));
    }
    // The first station is stopped so that its work does not share the broker and the processor
    // with the plant figures.
    station.Stop();

    // The plant view: 50 stations of 4 controllers each, their states published again and again.
    {
        stationtest::InProcessStation plant;
        // The first text, which named the ring controller for the other station, is empty: this
        // one has no controllers of its own and only listens to others.
        if (!plant.Start("", error,
                         "[station]\nlisten = \"127.0.0.1:0\"\nname = \"plant\"\n[mqtt]\nbroker "
                         "= \"" +
                             broker.Address() + "\"\n[plant]\n")) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        lcstation::CStationPlant& table = *plant.Station().Plant();
        if (!stationtest::WaitFor([&] { return plant.Station().Mqtt()->Stats().connected; }))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its subscriptions
        // Both counters are read before the feeder starts and subtracted later, so whatever was
        // counted earlier is not credited to it.
        const uint64_t before = table.Counts().messages;
        const uint64_t eventsBefore = plant.Station().Events().Newest();
        mqtttest::Client feeder("bench-feeder");
        if (!feeder.Connect(broker.Port(), {}))
            return 1;
        const auto start = Clock::now();
        // The number picks the station first and the controller after each 50 messages: n = 123
        // goes to p23 and c2, and n = 200 comes back to p0 and c0. A run of 200 or more thus
        // reaches all 200 controllers. Between two states of one controller both "since" and the
        // level differ, so no state merely repeats the one before.
        for (int n = 0; n < plantMessages; ++n) {
            const json state = {
                {"model", "LFusion_PD"},
                {"link", {{"up", true}, {"since", n}, {"error", nullptr}, {"connects", 1}}},
                {"channels", json::array({{{"name", "ch0"}, {"level", n % 256}, {"on", true}},
                                          {{"name", "ch1"}, {"level", 0}, {"on", false}}})}};
            feeder.Publish("lightcontrol/p" + std::to_string(n % 50) + "/controllers/c" +
                               std::to_string(n / 50 % 4) + "/state",
                           state.dump(), 1, false);
        }
        if (!stationtest::WaitFor(
                [&] { return table.Counts().messages - before >= uint64_t(plantMessages); },
                60000)) {
            std::fprintf(stderr, "the plant view took %llu of %d messages\n",
                         static_cast<unsigned long long>(table.Counts().messages - before),
                         plantMessages);
            return 1;
        }
        // The time runs from the first publish to the last message taken, so it includes the
        // feeder's own sending. The pause after it lets the last events reach the stream before
        // they are counted.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the last hand-over
        const lcstation::PlantCounts counts = table.Counts();
        std::printf(
            "plant view: %d controller states in %.2f s = %.0f messages/s taken, %zu "
            "stations and %zu controllers kept, %llu plant events on the stream\n",
            plantMessages, seconds, plantMessages / seconds, counts.stations, counts.controllers,
            static_cast<unsigned long long>(plant.Station().Events().Newest() - eventsBefore));
        plant.Stop();
    }
    return 0;
}
