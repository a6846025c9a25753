// The web panel in a real headless Chromium (driven by tests/station/panel_test.py through
// python3-selenium and chromium-driver): the script moves sliders and switches, sets a level
// through the API, makes a controller fault, pulls a line and stops the station, while this
// process runs the station and the emulated controllers and lets the script look at and change
// them through a small control server. Skipped, with the reason, where Python, Selenium or
// Chromium is missing. The page itself is checked without a browser too.

#include "station/CStationHttpServer.h"
#include "station/CStationPanel.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

std::string Python() {
    // Debian's interpreter sees Debian's python3-selenium; another one first in PATH may not.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The station serves the panel as one page that loads nothing else, under a policy that allows
// only its own inline style and script; a server given no page has no "/" route.
TEST(StationPanel, ThePageIsOneSelfContainedPageUnderItsPolicy) {
    EmulatedController spot(*CLightControlModels::Find("PSD1010"));
    std::string error;
    ASSERT_TRUE(spot.Plug(error)) << error;
    InProcessStation station;
    ASSERT_TRUE(station.Start(
        "[[controller]]\nname = \"spot\"\nmodel = \"PSD1010\"\n" + spot.Where(), error))
        << error;
    httplib::Client client("127.0.0.1", station.Port());
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
              "connect-src 'self'; img-src data:");
    EXPECT_EQ(page->body, lcstation::CStationPanel::Html());
    const std::string& html = page->body;
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u);
    // panel.css and panel.js are written into the page, in place of the lines that load them.
    EXPECT_NE(html.find("<style>\n/* The station panel"), std::string::npos);
    EXPECT_NE(html.find("<script>\n// The station panel"), std::string::npos);
    EXPECT_NE(html.find("es.addEventListener(\"fault\""), std::string::npos);
    for (const char* reference : {"<link", "<script src", "panel.css", "panel.js"})
        EXPECT_EQ(html.find(reference), std::string::npos) << reference;
    station.Stop();

    lcstation::CStationEvents events;
    lcstation::CStationLog log;
    log.SetSink([](const std::string&) {});
    lcstation::CStationHttpServer bare({}, events, log, "");
    ASSERT_TRUE(bare.Start("127.0.0.1", 0, error)) << error;
    httplib::Client bareClient("127.0.0.1", bare.Port());
    const httplib::Result none = bareClient.Get("/");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    bare.Stop();
}

TEST(StationPanel, SlidersReachTheControllerAndTheCardFollowsTheLink) {
    if (std::system((Python() + " -c 'import selenium' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3 with selenium (python3-selenium) is not installed";
    if (std::system("command -v chromium >/dev/null 2>&1") != 0 ||
        std::system("command -v chromedriver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium and chromium-driver are not installed";

    std::map<std::string, std::unique_ptr<EmulatedController>> emulators;
    emulators["ring"] =
        std::make_unique<EmulatedController>(*CLightControlModels::Find("LFusion_PD"));
    emulators["bar"] =
        std::make_unique<EmulatedController>(*CLightControlModels::Find("ALT_8RSDF"));
    emulators["spot"] = std::make_unique<EmulatedController>(*CLightControlModels::Find("PSD1010"));
    // One level and one switch for all its channels: one control on the page.
    emulators["wide"] =
        std::make_unique<EmulatedController>(*CLightControlModels::Find("PlusTek_STB64C"));
    std::string error, config;
    for (auto& [name, emulator] : emulators) {
        ASSERT_TRUE(emulator->Plug(error)) << error;
        config += "[[controller]]\nname = \"" + name + "\"\nmodel = \"" + emulator->Model().name +
                  "\"\n" + emulator->Where() + "\n";
        if (name == "spot")
            config += "channels = [\"coax\"]\n";
    }
    // A recipe for the recipe bar.
    config += "[recipe.bright]\nring.0 = { level = 33, on = true }\nbar.1 = { level = 44 }\n";
    InProcessStation station;
    ASSERT_TRUE(station.Start(config, error)) << error;
    for (const auto& entry : emulators) {
        const std::string name = entry.first;
        ASSERT_TRUE(WaitFor([&] { return station.Up(name); })) << name;
    }

    std::mutex emulatorMutex;
    httplib::Server control;
    control.Get(R"(/emu/([a-z]+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(emulatorMutex);
        auto it = emulators.find(req.matches[1]);
        if (it == emulators.end()) {
            res.status = 404;
            return;
        }
        res.set_content(std::to_string(it->second->Level(std::stoi(req.matches[2]))), "text/plain");
    });
    control.Post(R"(/emu/([a-z]+)/(unplug|plug|status-error|status-ok))",
                 [&](const httplib::Request& req, httplib::Response& res) {
                     std::lock_guard<std::mutex> lock(emulatorMutex);
                     auto it = emulators.find(req.matches[1]);
                     if (it == emulators.end()) {
                         res.status = 404;
                         return;
                     }
                     std::string why;
                     if (req.matches[2] == "unplug")
                         it->second->Unplug();
                     else if (req.matches[2] == "status-error" || req.matches[2] == "status-ok")
                         it->second->Emulator().SetStatusAnswerOk(req.matches[2] == "status-ok");
                     else if (!it->second->Plug(why))
                         res.status = 500;
                     res.set_content(why, "text/plain");
                 });
    control.Post("/station/stop", [&](const httplib::Request&, httplib::Response& res) {
        station.Stop();
        res.set_content("stopped", "text/plain");
    });
    const int controlPort = control.bind_to_any_port("127.0.0.1");
    ASSERT_GT(controlPort, 0);
    std::thread controlThread([&] { control.listen_after_bind(); });

    const char* shots = std::getenv("STATION_SCREENSHOTS");
    const std::string command = Python() + " " + STATION_SOURCE_DIR +
                                "/tests/station/panel_test.py --station http://127.0.0.1:" +
                                std::to_string(station.Port()) +
                                " --control http://127.0.0.1:" + std::to_string(controlPort) +
                                (shots ? std::string(" --screenshots ") + shots : "") + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    control.stop();
    controlThread.join();
    station.Stop();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77)
        GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output << "\nstation log:\n" << station.LogText();
}

} // namespace
