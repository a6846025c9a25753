// The station's state file under load: acknowledged durable changes per second from many
// concurrent updaters over a set of controllers, the file on the disk of the folder given (the
// current folder by default: the ordinary disk, not a tmpfs). Each updater saves a controller's
// whole commanded state and waits until the store reports it durable, as a worker answering a
// command does. Beside it, the way the station saved before group commit: one whole-file write
// (two flushes) per change, under one lock shared by every updater.
//
//   lightcontrol-store-bench [--dir FOLDER] [--updaters 50] [--controllers 11] [--seconds 2]

#include "platform/internal/AtomicFile.h"
#include "station/CStationStateFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using lcstation::CommandedController;

struct Settings {
    std::string dir = ".";
    int updaters = 50;
    int controllers = 11;
    double seconds = 2.0;
};

struct Figures {
    long changes = 0;
    double seconds = 0;
    std::vector<double> latenciesMs;
    unsigned long long writes = 0;
};

CommandedController ControllerState(int channels, int level) {
    CommandedController state{"ALT_8RSDF", {}};
    state.channels.resize(static_cast<size_t>(channels));
    for (auto& ch : state.channels)
        ch = {static_cast<double>(level), 1};
    return state;
}

// Runs `updaters` threads for the time set; `save` saves one change and says if it is durable.
template <typename Save> Figures Run(const Settings& settings, Save save) {
    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::mutex latencyMutex;
    Figures figures;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < settings.updaters; ++t)
        threads.emplace_back([&, t] {
            std::vector<double> mine;
            for (int i = 0; !stop; ++i) {
                const int controller = (t + i) % settings.controllers;
                const auto before = Clock::now();
                if (!save("controller-" + std::to_string(controller), ControllerState(8, i % 256)))
                    std::abort();
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                ++changes;
            }
            std::lock_guard<std::mutex> lock(latencyMutex);
            figures.latenciesMs.insert(figures.latenciesMs.end(), mine.begin(), mine.end());
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.changes = changes;
    std::sort(figures.latenciesMs.begin(), figures.latenciesMs.end());
    return figures;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

void Print(const char* name, const Figures& f) {
    std::printf("%-34s %9.0f changes/s  %8.0f writes/s  %6.1f changes/write  p50 %6.2f ms  "
                "p99 %6.2f ms\n",
                name, f.changes / f.seconds, f.writes / f.seconds,
                f.writes ? static_cast<double>(f.changes) / static_cast<double>(f.writes) : 0.0,
                Percentile(f.latenciesMs, 0.5), Percentile(f.latenciesMs, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir")
            settings.dir = argv[i + 1];
        else if (option == "--updaters")
            settings.updaters = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--controllers")
            settings.controllers = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            settings.seconds = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const std::filesystem::path folder =
        std::filesystem::path(settings.dir) /
        ("lc-store-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "state.json").string();
    std::printf("state file %s, %d updaters over %d controllers, %.1f s each\n", path.c_str(),
                settings.updaters, settings.controllers, settings.seconds);

    Figures grouped;
    {
        lcstation::CStationStateFile store(path);
        const auto opening = store.Open();
        if (opening.verdict != lcstation::StateFileVerdict::Ready) {
            std::fprintf(stderr, "state file not ready: %s\n", opening.reason.c_str());
            return 1;
        }
        grouped = Run(settings, [&](const std::string& name, const CommandedController& state) {
            return store.Save(name, state).durable;
        });
        grouped.writes = store.Storage().writes;
    }
    Print("group commit (CStationStateFile)", grouped);

    // One write per change under one lock, as before.
    std::mutex one;
    std::map<std::string, CommandedController> all;
    std::atomic<unsigned long long> writes{0};
    Figures serial = Run(settings, [&](const std::string& name, const CommandedController& state) {
        std::lock_guard<std::mutex> lock(one);
        all[name] = state;
        std::string error;
        ++writes;
        return lcwin::ReplaceFileAtomically(path, lcstation::CStationStateFile::ToJson(all), error);
    });
    serial.writes = writes;
    Print("one write per change, one lock", serial);
    std::filesystem::remove_all(folder);
    return 0;
}
