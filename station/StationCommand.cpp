// `lightctl station`: check a configuration file, or serve a station from it until SIGINT or
// SIGTERM.
#include "station/StationCommand.h"

#include "station/CStation.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace lcstation {

namespace {

// Raised by the signal handler and polled by the serve loop below. The handler does nothing else,
// since logging or stopping the station is not allowed inside a signal handler.
std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) {
    g_stop = true;
}

// Gives back 2, the usage status, so a caller can print and return in one statement. A null
// message leaves only the usage text; --help uses that and returns 0 itself.
int Usage(const char* message) {
    if (message)
        std::fprintf(stderr, "lightctl station: %s\n", message);
    std::fprintf(stderr, "usage: lightctl station check --config FILE\n"
                         "       lightctl station serve --config FILE\n");
    return 2;
}

} // namespace

int RunStationCommand(int argc, char** argv) {
    std::string action, path;
    // Starts at 0, not 1: argv holds just the arguments after "station", with no program name in
    // front.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" || arg == "-c") {
            if (i + 1 >= argc)
                return Usage("--config wants a file");
            path = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            // 9 is the length of "--config=", so "--config=a.json" gives "a.json".
            path = arg.substr(9);
        } else if (arg == "-h" || arg == "--help") {
            Usage(nullptr);
            return 0;
        } else if (action.empty() && (arg == "check" || arg == "serve")) {
            action = arg;
        } else {
            // A second action word lands here too, as action is no longer empty: "check serve" is
            // refused at "serve".
            return Usage(("unknown argument '" + arg + "'").c_str());
        }
    }
    if (action.empty())
        return Usage("give check or serve");
    if (path.empty())
        return Usage("give --config FILE");
    StationConfig config;
    std::vector<ConfigError> errors;
    // Loaded before the action is looked at, so check and serve refuse an invalid file with the
    // same output and status.
    if (!CStationConfig::Load(path, config, errors)) {
        std::fputs(CStationConfig::Format(path, errors).c_str(), stderr);
        std::fprintf(stderr, "lightctl station: %zu error%s in %s\n", errors.size(),
                     errors.size() == 1 ? "" : "s", path.c_str());
        return 2;
    }
    if (action == "check") {
        std::printf("%s: valid; %zu controller%s, API on %s:%d\n", path.c_str(),
                    config.controllers.size(), config.controllers.size() == 1 ? "" : "s",
                    config.listenHost.c_str(), config.listenPort);
        return 0;
    }
    CStation station(config);
    std::string error;
    if (!station.Start(error)) {
        station.Log().Error("station", error);
        return 3;
    }
    // Installed only once the station has started; until then SIGINT and SIGTERM keep the handling
    // they had. With SIGPIPE ignored, writing to a connection the peer has closed fails with an
    // error instead of ending the process.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    station.Log().Info("station", "stopping");
    station.Stop();
    return 0;
}

} // namespace lcstation
