// lightcontrol-station: the station service. `check --config FILE` checks a configuration file;
// `serve --config FILE` keeps every configured controller connected and serves the HTTP API and
// the web panel until SIGINT or SIGTERM; SIGHUP reads the configuration file again (as
// POST /api/reload does).
//
// Exit status: 0 done (check: the file is valid; serve: stopped by a signal); 2 an invalid
// configuration or a usage error; 3 the station could not start (the listening address, the token
// file).
#include "station/CStation.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 2;
constexpr int kCannotStart = 3;

// The handlers only raise a flag (lock-free, so safe in a handler); the main loop does the work.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};
extern "C" void OnStopSignal(int) {
    g_stop = true;
}
extern "C" void OnReloadSignal(int) {
    g_reload = true;
}

void PrintUsage(std::FILE* to) {
    std::fprintf(to, "usage: lightcontrol-station check --config FILE\n"
                     "       lightcontrol-station serve --config FILE\n"
                     "check prints every error of the file with its line and column; serve runs "
                     "the station\n(its controllers, the HTTP API and the web panel) until "
                     "SIGINT or SIGTERM;\nSIGHUP (or POST /api/reload) reads the "
                     "configuration file again.\n");
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "lightcontrol-station: %s\n", message.c_str());
    PrintUsage(stderr);
    return kUsage;
}

// Serves the station of a valid configuration until a stop signal.
int Serve(const lcstation::StationConfig& config, const std::string& path) {
    // Asked for before the station is up, a reload waits for it.
    std::signal(SIGHUP, OnReloadSignal);
    lcstation::CStation station(config, path);
    std::string error;
    if (!station.Start(error)) {
        station.Log().Error("station", error);
        return kCannotStart;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    while (!g_stop) {
        if (g_reload.exchange(false)) {
            station.Log().Info("station", "SIGHUP: reloading the configuration");
            station.Reload(); // logs what it did, or every error of a refused file
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    station.Log().Info("station", "stopping");
    station.Stop();
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    std::string action, path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" || arg == "-c") {
            if (i + 1 >= argc)
                return Usage("--config wants a file");
            path = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            path = arg.substr(9);
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return kDone;
        } else if (action.empty() && (arg == "check" || arg == "serve")) {
            action = arg;
        } else {
            return Usage("unknown argument '" + arg + "'");
        }
    }
    if (action.empty())
        return Usage("give check or serve");
    if (path.empty())
        return Usage("give --config FILE");
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    if (!lcstation::CStationConfig::Load(path, config, errors)) {
        std::fputs(lcstation::CStationConfig::Format(path, errors).c_str(), stderr);
        std::fprintf(stderr, "lightcontrol-station: %zu error%s in %s\n", errors.size(),
                     errors.size() == 1 ? "" : "s", path.c_str());
        return kUsage;
    }
    if (action == "check") {
        std::printf("%s: valid; %zu controller%s, API on %s:%d\n", path.c_str(),
                    config.controllers.size(), config.controllers.size() == 1 ? "" : "s",
                    config.listenHost.c_str(), config.listenPort);
        return kDone;
    }
    return Serve(config, path);
}
