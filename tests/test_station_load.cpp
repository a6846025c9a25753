// Load: 50 clients set levels at once, each on a channel of its own, for several seconds. No
// request is lost or answered wrongly, and every emulated controller ends at the last level its
// client set.

#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace {

using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::WaitFor;

TEST(StationLoad, FiftyClientsAtOnceLoseNothing) {
    // 5 x 8 + 4 + 4 + 2 = 50 channels.
    const char* models[] = {"ALT_8RSDF", "ALT_8RSDF",  "ALT_8RSDF",   "ALT_8RSDF",
                            "ALT_8RSDF", "LFusion_PD", "KSVision_PD", "PlusTek_PLK2CHR"};
    std::vector<std::unique_ptr<EmulatedController>> controllers;
    std::string config, error;
    struct Client {
        std::string controller;
        size_t index;
        int channel;
    };
    std::vector<Client> clients;
    for (size_t i = 0; i < sizeof models / sizeof models[0]; ++i) {
        controllers.push_back(
            std::make_unique<EmulatedController>(*CLightControlModels::Find(models[i])));
        ASSERT_TRUE(controllers.back()->Plug(error)) << error;
        const std::string name = "c" + std::to_string(i);
        config += "[[controller]]\nname = \"" + name + "\"\nmodel = \"" + models[i] + "\"\n" +
                  controllers.back()->Where() + "\n";
        for (int ch = 0; ch < controllers.back()->Model().channels; ++ch)
            clients.push_back({name, i, ch});
    }
    ASSERT_EQ(clients.size(), 50u);
    InProcessStation station;
    ASSERT_TRUE(station.Start(config, error, "[station]\nlisten = \"127.0.0.1:0\"\n")) << error;
    for (size_t i = 0; i < controllers.size(); ++i)
        ASSERT_TRUE(WaitFor([&] { return station.Up("c" + std::to_string(i)); }));

    const auto seconds = std::chrono::seconds(10);
    std::atomic<int> sent{0}, good{0}, wrong{0}, lost{0};
    std::vector<int> last(clients.size(), -1);
    std::vector<std::thread> threads;
    const auto end = std::chrono::steady_clock::now() + seconds;
    for (size_t k = 0; k < clients.size(); ++k) {
        threads.emplace_back([&, k] {
            const Client& me = clients[k];
            httplib::Client http("127.0.0.1", station.Port());
            http.set_read_timeout(30, 0);
            // As a browser does: one connection per client, kept open.
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            std::mt19937 random(static_cast<unsigned>(k));
            const std::string path =
                "/api/controllers/" + me.controller + "/channels/" + std::to_string(me.channel);
            while (std::chrono::steady_clock::now() < end) {
                const int level = static_cast<int>(random() % 256);
                ++sent;
                const std::string request = "{\"level\": " + std::to_string(level) + "}";
                // One connection per client, kept open: the station answers every request on
                // it, none is sent twice.
                auto r = http.Put(path.c_str(), request, "application/json");
                if (!r) {
                    if (++lost <= 3)
                        std::printf("no answer: %s\n", httplib::to_string(r.error()).c_str());
                    continue;
                }
                const json body = json::parse(r->body, nullptr, false);
                if (r->status == 200 && body["result"] == 1 &&
                    body["controller"]["name"] == me.controller &&
                    body["controller"]["channels"][me.channel]["level"] == level) {
                    ++good;
                    last[k] = level;
                } else {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::printf("[          ] 50 clients for %lld s: %d requests, %.0f per second\n",
                static_cast<long long>(seconds.count()), sent.load(),
                sent.load() / static_cast<double>(seconds.count()));
    // Every level change the station carried out is one event, after the first link events:
    // none was carried out twice or without an answer.
    const uint64_t links = controllers.size();
    EXPECT_EQ(station.Station().Events().Newest(), links + static_cast<uint64_t>(good.load()));
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(good.load(), sent.load());
    for (size_t k = 0; k < clients.size(); ++k) {
        const Client& me = clients[k];
        ASSERT_GE(last[k], 0) << "client " << k << " got no answer";
        EXPECT_TRUE(
            WaitFor([&] { return controllers[me.index]->Level(me.channel) == last[k]; }, 5000))
            << me.controller << " channel " << me.channel << " at "
            << controllers[me.index]->Level(me.channel) << ", its client last set " << last[k];
        EXPECT_EQ(station.State(me.controller)["channels"][me.channel]["level"], last[k]);
    }
    station.Stop();
}

} // namespace
