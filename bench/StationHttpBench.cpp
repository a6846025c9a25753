// The station's HTTP API under load, with emulated controllers on virtual COM ports:
//   1. POST set-level, answered (the frame written to the controller, the change saved), against
//      an empty HTTP round trip on the same HTTP library plus the library's direct command;
//   2. 50 clients over 11 controllers, the state file on the ordinary disk (the folder given,
//      the current folder by default): acknowledged durable changes per second;
//   3. event streams (as many as the station grants, of 1 000 asked for) and 200 slowloris
//      connections open: a normal client's round trip, and change -> last subscriber.
//
//   lightcontrol-station-http-bench [--dir FOLDER] [--seconds 3]

#include "command/CLightCommand.h"
#include "command/Execute.h"
#include "lightcontrol/CLightControl.h"
#include "platform/emulation/PseudoTerminal.h"
#include "station/CStation.h"
#include "station/CStationConfig.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// An emulated serial controller on a virtual COM port.
struct Controller {
    explicit Controller(const char* modelName)
        : model(*CLightControlModels::Find(modelName)),
          emulator(lcemu::CreateEmulator(this->model)), runner(*emulator) {
        comPort = lcwin::PseudoTerminal::NextFreePortNumber();
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        if (!lcemu::OpenVirtualComPort(comPort, link, device, error)) {
            std::fprintf(stderr, "no virtual COM port: %s\n", error.c_str());
            std::exit(1);
        }
        runner.StartSerial(std::move(link));
    }
    ~Controller() { runner.Stop(); }
    const LightControlModel& model;
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    lcemu::CEmulatorRunner runner;
    int comPort = 0;
};

std::unique_ptr<lcstation::CStation> StartStation(const std::string& text) {
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    if (!lcstation::CStationConfig::Parse(text, config, errors)) {
        std::fprintf(stderr, "%s\n", lcstation::CStationConfig::Format("config", errors).c_str());
        std::exit(1);
    }
    auto station = std::make_unique<lcstation::CStation>(config);
    station->Log().SetSink([](const std::string&) {});
    std::string error;
    if (!station->Start(error)) {
        std::fprintf(stderr, "station: %s\n", error.c_str());
        std::exit(1);
    }
    return station;
}

void WaitUp(lcstation::CStation& station, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        while (!station.Worker(name)->LinkUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string Table(const std::string& name, const Controller& c) {
    return "[[controller]]\nname = \"" + name + "\"\nmodel = \"" + c.model.name +
           "\"\nport = " + std::to_string(c.comPort) + "\n";
}

void SetLevelVersusParts(int rounds) {
    Controller viaStation("ALT_8RSDF"), direct("ALT_8RSDF");
    auto station = StartStation("[station]\nlisten = \"127.0.0.1:0\"\n" + Table("bar", viaStation));
    WaitUp(*station, {"bar"});
    httplib::Client client("127.0.0.1", station->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // The empty round trip: the same HTTP library, a route that does nothing.
    httplib::Server empty;
    empty.set_tcp_nodelay(true);
    empty.Post("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    const int emptyPort = empty.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { empty.listen_after_bind(); });
    httplib::Client emptyClient("127.0.0.1", emptyPort);
    emptyClient.set_keep_alive(true);
    emptyClient.set_tcp_nodelay(true);
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(direct.model.name, 1));
    CLightControlInfo info;
    const std::string where = std::to_string(direct.comPort);
    info.m_strConnectionPort = where.c_str();
    info.m_nBaudRate = 9600;
    info.m_nMaxValue = 255;
    info.m_nUseDevice = 1;
    driver->Connect(info);

    std::vector<double> post, http, command;
    for (int i = 0; i < rounds; ++i) {
        const int level = i % 256;
        auto t0 = Clock::now();
        auto r = client.Post("/api/controllers/bar/channels/1",
                             "{\"level\":" + std::to_string(level) + "}", "application/json");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "POST failed\n");
            std::exit(1);
        }
        // The frame at the controller (the reply comes after it was written; the emulator may
        // still be decoding it).
        while (static_cast<int>(viaStation.emulator->Channel(1).level) != level)
            std::this_thread::yield();
        post.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        emptyClient.Post("/", "{}", "application/json");
        http.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        lccommand::Execute(*driver, direct.model,
                           lccommand::CLightCommand::SetLevel(direct.model, 1, level));
        while (static_cast<int>(direct.emulator->Channel(1).level) != level)
            std::this_thread::yield();
        command.push_back(Ms(Clock::now() - t0));
    }
    driver->Disconnect();
    empty.stop();
    serving.join();
    station->Stop();
    for (double p : {0.5, 0.99}) {
        const double parts = Percentile(http, p) + Percentile(command, p);
        std::printf("set-level p%-2.0f  POST %.3f ms | empty round trip %.3f + direct command %.3f "
                    "= %.3f ms | ratio %.2f (goal <= 1.3)\n",
                    p * 100, Percentile(post, p), Percentile(http, p), Percentile(command, p),
                    parts, Percentile(post, p) / parts);
    }
}

void DurableChanges(const std::string& dir, double seconds) {
    const char* models[] = {"ALT_8RSDF",  "ALT_8RSDF",   "ALT_8RSDF",      "ALT_8RSDF",
                            "ALT_8RSDF",  "LFusion_PD",  "KSVision_PD",    "PlusTek_PLK2CHR",
                            "LFusion_PD", "KSVision_PD", "PlusTek_PLK2CHR"};
    std::vector<std::unique_ptr<Controller>> controllers;
    std::string text;
    std::vector<std::string> names;
    const std::string state = dir + "/station-http-bench-state.json";
    std::filesystem::remove(state);
    text = "[station]\nlisten = \"127.0.0.1:0\"\nstate_file = \"" + state + "\"\n";
    struct Target {
        std::string name;
        int channel;
    };
    std::vector<Target> targets;
    for (size_t i = 0; i < 11; ++i) {
        controllers.push_back(std::make_unique<Controller>(models[i]));
        names.push_back("c" + std::to_string(i));
        text += Table(names.back(), *controllers.back());
        for (int ch = 0; ch < controllers.back()->model.channels; ++ch)
            targets.push_back({names.back(), ch});
    }
    auto station = StartStation(text);
    WaitUp(*station, names);
    std::atomic<long> acked{0}, failed{0};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::vector<std::thread> clients;
    for (int k = 0; k < 50; ++k) {
        clients.emplace_back([&, k] {
            const Target& t = targets[static_cast<size_t>(k) % targets.size()];
            httplib::Client http("127.0.0.1", station->Port());
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            const std::string path =
                "/api/controllers/" + t.name + "/channels/" + std::to_string(t.channel);
            for (int i = 0; Clock::now() < end; ++i) {
                auto r = http.Post(path.c_str(), "{\"level\":" + std::to_string(i % 200) + "}",
                                   "application/json");
                if (r && r->status == 200)
                    ++acked;
                else
                    ++failed;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    station->Stop();
    std::filesystem::remove(state);
    std::printf("50 clients over 11 controllers: %.0f acknowledged durable changes/s (goal >= "
                "5000), %ld not acknowledged; state file in %s\n",
                static_cast<double>(acked) / seconds, failed.load(), dir.c_str());
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Floods(int rounds, bool dribble) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(8192, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    Controller bar("ALT_8RSDF");
    auto station = StartStation("[station]\nlisten = \"127.0.0.1:0\"\nmax_event_streams = 24\n" +
                                Table("bar", bar));
    WaitUp(*station, {"bar"});
    const int port = station->Port();
    std::vector<int> slowloris;
    for (int i = 0; i < 200; ++i) {
        const int fd = Connect(port);
        const char* part = "GET /api/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ";
        if (fd >= 0 && ::send(fd, part, std::strlen(part), MSG_NOSIGNAL) > 0)
            slowloris.push_back(fd);
    }
    // Streams: each read by a thread of its own that notes when each level arrives.
    struct Stream {
        int fd = -1;
        std::string got;
    };
    std::vector<std::unique_ptr<Stream>> streams;
    const char* request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    for (int i = 0; i < 1000; ++i) {
        auto s = std::make_unique<Stream>();
        s->fd = Connect(port);
        if (s->fd >= 0)
            ::send(s->fd, request, std::strlen(request), MSG_NOSIGNAL);
        streams.push_back(std::move(s));
    }
    std::mutex mutex;
    std::vector<std::vector<Clock::time_point>> arrivals(256);
    std::atomic<int> open{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (auto& s : streams) {
        readers.emplace_back([&, st = s.get()] {
            timeval tv{0, 200000};
            ::setsockopt(st->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            bool granted = false;
            size_t scanned = 0;
            while (!stop) {
                char buffer[8192];
                const ssize_t n = ::recv(st->fd, buffer, sizeof buffer, 0);
                if (n == 0)
                    break;
                if (n < 0)
                    continue;
                st->got.append(buffer, static_cast<size_t>(n));
                if (!granted && st->got.rfind("HTTP/1.1 200", 0) == 0) {
                    granted = true;
                    ++open;
                }
                // "level":N of channel 3 events.
                for (size_t at;
                     (at = st->got.find("\"channel\":3,", scanned)) != std::string::npos;) {
                    const size_t lv = st->got.find("\"level\":", at);
                    if (lv == std::string::npos)
                        break;
                    const int level = std::atoi(st->got.c_str() + lv + 8);
                    scanned = lv + 8;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (level >= 0 && level < 256)
                        arrivals[static_cast<size_t>(level)].push_back(Clock::now());
                }
            }
        });
    }
    // Slowloris that keep sending a byte of their header twice a second.
    std::thread dribbler([&] {
        while (dribble && !stop) {
            for (int fd : slowloris)
                ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(2, 0);
    client.set_connection_timeout(2, 0);
    int unanswered = 0;
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> normal, fanout;
    for (int i = 0; i < rounds; ++i) {
        const int level = 1 + i % 250;
        auto t0 = Clock::now();
        if (!client.Get("/api/controllers/bar")) {
            if (++unanswered >= 5)
                break;
            continue;
        }
        normal.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        client.Post("/api/controllers/bar/channels/3", "{\"level\":" + std::to_string(level) + "}",
                    "application/json");
        // Until every open stream had it (or a second went by).
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (static_cast<int>(arrivals[static_cast<size_t>(level)].size()) >= open) {
                    fanout.push_back(
                        Ms(*std::max_element(arrivals[static_cast<size_t>(level)].begin(),
                                             arrivals[static_cast<size_t>(level)].end()) -
                           t0));
                    arrivals[static_cast<size_t>(level)].clear();
                    break;
                }
            }
            if (Clock::now() - t0 > std::chrono::seconds(1))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop = true;
    dribbler.join();
    for (auto& t : readers)
        t.join();
    for (auto& s : streams)
        if (s->fd >= 0)
            ::close(s->fd);
    for (int fd : slowloris)
        ::close(fd);
    station->Stop();
    std::printf("floods: %d of 1000 streams granted (the rest 503), 200 slowloris (%s): %d normal "
                "requests unanswered in 2 s; normal client p50 %.3f ms p99 %.3f ms (goal p99 <= "
                "10); change -> last of %d subscribers p50 "
                "%.3f ms p99 %.3f ms (goal p99 <= 50)\n",
                open.load(),
                dribble ? "dribbling a byte every 0.5 s" : "silent after a partial header",
                unanswered, Percentile(normal, 0.5), Percentile(normal, 0.99), open.load(),
                Percentile(fanout, 0.5), Percentile(fanout, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    double seconds = 3.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    ::setenv("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1", 1);
    SetLevelVersusParts(2000);
    DurableChanges(dir, seconds);
    Floods(300, false);
    Floods(300, true);
    return 0;
}
