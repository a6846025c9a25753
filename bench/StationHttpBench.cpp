// The station's HTTP API under load, with emulated controllers on virtual COM ports:
//   1. POST set-level, answered (the frame written to the controller, the change saved), against
//      an empty HTTP round trip on the same HTTP server library (libmicrohttpd, set up as the
//      station sets it up) plus the library's direct command;
//   2. 50 clients over 11 controllers, the state file on the ordinary disk (the folder given,
//      the current folder by default): acknowledged durable changes per second;
//   3. 1 000 open event streams and 200 slowloris connections (from 127.0.0.2-250, under the
//      per-address cap): a normal client's round trip, and change -> last of the subscribers.
//
//   lightcontrol-station-http-bench [--dir FOLDER] [--seconds 3] [--only 1|2|3]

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
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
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

// Takes the samples by value so that sorting leaves the caller's order alone. The index is p times
// the count, cut down to a whole number: 2000 samples give index 1000 for p = 0.5 and 1980 for p =
// 0.99. The min keeps p = 1 on the last sample, and an empty set gives 0 instead of an
// out-of-range read.
double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// An emulated serial controller on a virtual COM port.
struct Controller {
    // The result of Find is dereferenced at once, so modelName has to be a model in the table. The
    // initialisers build on each other (the emulator needs the model, the runner needs the
    // emulator), and they run in the order the members are declared below, so that order must
    // stay.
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
        // The runner takes ownership of the link; the constructor's local pointer is empty from
        // here on.
        runner.StartSerial(std::move(link));
    }
    // Stops the runner while the emulator it was built on still exists.
    ~Controller() { runner.Stop(); }
    const LightControlModel& model;
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    lcemu::CEmulatorRunner runner;
    int comPort = 0;
};

// Never returns null: a configuration that does not parse, or a station that does not start, ends
// the process with a message on stderr. The caller owns the station and stops it itself.
std::unique_ptr<lcstation::CStation> StartStation(const std::string& text) {
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    if (!lcstation::CStationConfig::Parse(text, config, errors)) {
        std::fprintf(stderr, "%s\n", lcstation::CStationConfig::Format("config", errors).c_str());
        std::exit(1);
    }
    auto station = std::make_unique<lcstation::CStation>(config);
    // Log lines are dropped, and the sink is set before Start so that start-up output does not
    // reach the terminal among the results.
    station->Log().SetSink([](const std::string&) {});
    std::string error;
    if (!station->Start(error)) {
        std::fprintf(stderr, "station: %s\n", error.c_str());
        std::exit(1);
    }
    return station;
}

// Polls each link in turn every 10 ms, with no time limit. Each name must be one given to the
// station's configuration, since the worker is dereferenced straight away.
void WaitUp(lcstation::CStation& station, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        while (!station.Worker(name)->LinkUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One controller's section of the configuration text. The caller appends it after the [station]
// section, so station settings have to come first. The name goes in unescaped, which suits the
// plain names used here ("bar", "c0").
std::string Table(const std::string& name, const Controller& c) {
    return "[[controller]]\nname = \"" + name + "\"\nmodel = \"" + c.model.name +
           "\"\nport = " + std::to_string(c.comPort) + "\n";
}

// Each round times three things one after another: a POST through the station, an empty round
// trip, and a direct command. Two controllers of the same model are used, so the station and the
// direct driver each have a port of their own.
void SetLevelVersusParts(int rounds) {
    Controller viaStation("ALT_8RSDF"), direct("ALT_8RSDF");
    auto station = StartStation("[station]\nlisten = \"127.0.0.1:0\"\n" + Table("bar", viaStation));
    WaitUp(*station, {"bar"});
    httplib::Client client("127.0.0.1", station->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // The empty round trip: the same HTTP server library on the same kind of event loop, a
    // route that answers "{}" when the body is in.
    MHD_Daemon* empty = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
        nullptr,
        [](void*, MHD_Connection* c, const char*, const char*, const char*, const char*,
           size_t* size, void** context) -> MHD_Result {
            // The library calls this handler several times for one request: first with the headers
            // only, then with the body, then with a size of zero. Any non-null context marks the
            // first call as done, so the connection pointer serves.
            if (!*context) {
                *context = c;
                return MHD_YES;
            }
            // Setting the size to zero tells the library that the whole piece of body was
            // consumed; the reply is queued only on the later call that brings no data.
            if (*size) {
                *size = 0;
                return MHD_YES;
            }
            // Static because MHD_RESPMEM_PERSISTENT makes the library use the buffer in place,
            // after this function has returned.
            static const char body[] = "{}";
            MHD_Response* r =
                MHD_create_response_from_buffer(2, const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
            MHD_add_response_header(r, "Content-Type", "application/json");
            const MHD_Result queued = MHD_queue_response(c, 200, r);
            // Drops only this function's reference; the queued reply keeps the response alive
            // until it has been sent.
            MHD_destroy_response(r);
            return queued;
        },
        nullptr, MHD_OPTION_THREAD_POOL_SIZE, 2, MHD_OPTION_END);
    // The daemon was started on port 0, so the system chose the port and it has to be asked for.
    const int emptyPort = empty ? MHD_get_daemon_info(empty, MHD_DAEMON_INFO_BIND_PORT)->port : 0;
    httplib::Client emptyClient("127.0.0.1", emptyPort);
    emptyClient.set_keep_alive(true);
    emptyClient.set_tcp_nodelay(true);
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(direct.model.name, 1));
    CLightControlInfo info;
    // A named string, so the characters behind c_str() are still there when Connect runs.
    const std::string where = std::to_string(direct.comPort);
    info.m_strConnectionPort = where.c_str();
    info.m_nBaudRate = 9600;
    info.m_nMaxValue = 255;
    info.m_nUseDevice = 1;
    driver->Connect(info);

    std::vector<double> post, frame, http, command;
    // A watcher notes when the frame reached the controller, while the POST is still out.
    std::atomic<int> watched{-1};
    // The hand-over with the watcher: the main thread puts a level in watched, and the watcher
    // stores seenAt first and only then sets watched back to -1. Whoever sees -1 can therefore
    // read the time that belongs to this round. Swapping those two stores could pair a round with
    // the previous round's time.
    std::atomic<bool> watching{true};
    std::atomic<Clock::rep> seenAt{0};
    std::thread watcher([&] {
        while (watching) {
            const int level = watched;
            if (level >= 0 && static_cast<int>(viaStation.emulator->Channel(1).level) == level) {
                seenAt = Clock::now().time_since_epoch().count();
                watched = -1;
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        // Runs through 1 to 255 and starts again: round 254 sends 255, round 255 sends 1.
        // Neighbouring rounds always differ, so a match at the emulator cannot be the level left
        // by the round before.
        const int level = 1 + i % 255;
        auto t0 = Clock::now();
        // Armed before the POST goes out, because the frame can reach the controller before the
        // reply reaches the client.
        watched = level;
        auto r = client.Post("/api/controllers/bar/channels/1",
                             "{\"level\":" + std::to_string(level) + "}", "application/json");
        if (!r || r->status != 200) {
            std::fprintf(stderr, "POST failed\n");
            std::exit(1);
        }
        // Answered and at the controller (the reply comes after the frame was written; the
        // emulator may still be decoding it).
        while (watched != -1)
            std::this_thread::yield();
        // Covers both events, the reply and the frame, whichever came last; the next line takes
        // the frame alone from the same start.
        post.push_back(Ms(Clock::now() - t0));
        frame.push_back(Ms(Clock::time_point(Clock::duration(seenAt.load())) - t0));
        t0 = Clock::now();
        emptyClient.Post("/", "{}", "application/json");
        http.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        lccommand::Execute(*driver, direct.model,
                           lccommand::CLightCommand::SetLevel(direct.model, 1, level));
        // The direct command also ends when the emulator shows the level, the same end point as
        // the frame time, so the two can be compared.
        while (static_cast<int>(direct.emulator->Channel(1).level) != level)
            std::this_thread::yield();
        command.push_back(Ms(Clock::now() - t0));
    }
    driver->Disconnect();
    MHD_stop_daemon(empty);
    station->Stop();
    // The watcher reads viaStation's emulator, so it is joined before that controller goes out of
    // scope.
    watching = false;
    watcher.join();
    for (double p : {0.5, 0.99}) {
        // The sum of two separate percentiles, not the percentile of per-round sums. With a frame
        // time of 0.30 ms, an empty round trip of 0.10 and a command of 0.15, the parts are 0.25
        // and the ratio is 1.20.
        const double parts = Percentile(http, p) + Percentile(command, p);
        std::printf("set-level p%-2.0f  POST -> frame at the controller %.3f ms (answered too: "
                    "%.3f) | empty round trip %.3f + direct command %.3f = %.3f ms | ratio %.2f "
                    "(answered too: %.2f) (goal <= 1.3)\n",
                    p * 100, Percentile(frame, p), Percentile(post, p), Percentile(http, p),
                    Percentile(command, p), parts, Percentile(frame, p) / parts,
                    Percentile(post, p) / parts);
    }
}

// Builds one configuration for all controllers, then lets every client post as fast as it is
// answered until a common deadline. Only replies with status 200 count as acknowledged.
void DurableChanges(const std::string& dir, double seconds) {
    const char* models[] = {"ALT_8RSDF",  "ALT_8RSDF",   "ALT_8RSDF",      "ALT_8RSDF",
                            "ALT_8RSDF",  "LFusion_PD",  "KSVision_PD",    "PlusTek_PLK2CHR",
                            "LFusion_PD", "KSVision_PD", "PlusTek_PLK2CHR"};
    std::vector<std::unique_ptr<Controller>> controllers;
    std::string text;
    std::vector<std::string> names;
    const std::string state = dir + "/station-http-bench-state.json";
    // Begins without the state an earlier run may have left in the same folder.
    std::filesystem::remove(state);
    text = "[station]\nlisten = \"127.0.0.1:0\"\nstate_file = \"" + state + "\"\n";
    struct Target {
        std::string name;
        int channel;
    };
    std::vector<Target> targets;
    // The bound is the length of the models array; change both together.
    for (size_t i = 0; i < 11; ++i) {
        controllers.push_back(std::make_unique<Controller>(models[i]));
        names.push_back("c" + std::to_string(i));
        text += Table(names.back(), *controllers.back());
        // One target for each channel of each controller, numbered from 0, in controller order.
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
            // Clients are dealt out to targets in order. If there are fewer than 50 targets the
            // first ones get another client: with 40, clients 0 and 40 would share one.
            const Target& t = targets[static_cast<size_t>(k) % targets.size()];
            httplib::Client http("127.0.0.1", station->Port());
            http.set_keep_alive(true);
            http.set_tcp_nodelay(true);
            const std::string path =
                "/api/controllers/" + t.name + "/channels/" + std::to_string(t.channel);
            // The deadline is checked only between requests, so one begun just before it still
            // runs to its answer and is counted. Levels go from 0 to 199 and round again, so a
            // client never sends the same level twice running.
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
    // The threads use targets, the counters and the station by reference, so all of them finish
    // before the station stops.
    for (auto& c : clients)
        c.join();
    station->Stop();
    std::filesystem::remove(state);
    std::printf("50 clients over 11 controllers: %.0f acknowledged durable changes/s (goal >= "
                "5000), %ld not acknowledged; state file in %s\n",
                static_cast<double>(acked) / seconds, failed.load(), dir.c_str());
}

// A connection from 127.0.0.N (0: the system's choice of source).
int Connect(int port, int source = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source > 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // INADDR_LOOPBACK ends in 1, so subtracting 1 and adding the source makes the source the
        // last octet: 2 gives an address ending in .2. The port stays 0, which leaves its choice
        // to the system.
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(source));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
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
    // The station runs in this process, so both ends of each connection take a descriptor here:
    // 1200 connections need about 2400. The soft limit can be raised no further than the hard one.
    limit.rlim_cur = std::min<rlim_t>(8192, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    Controller bar("ALT_8RSDF");
    auto station = StartStation("[station]\nlisten = \"127.0.0.1:0\"\n" + Table("bar", bar));
    WaitUp(*station, {"bar"});
    const int port = station->Port();
    // Gives last octets 2 to 250: 0 gives 2, 248 gives 250, 249 gives 2 again. The slowloris take
    // indexes 0 to 199 and the streams 200 to 1199, so 1200 connections over 249 addresses come to
    // four or five each.
    auto source = [](int i) { return 2 + i % 249; };
    std::vector<int> slowloris;
    for (int i = 0; i < 200; ++i) {
        const int fd = Connect(port, source(i));
        // Ends inside a header line, without the blank line that would finish the request, so the
        // server keeps waiting for more.
        const char* part = "GET /api/controllers HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ";
        if (fd >= 0 && ::send(fd, part, std::strlen(part), MSG_NOSIGNAL) > 0)
            slowloris.push_back(fd);
    }
    // The streams, read by one thread that notes when each level arrives on each.
    struct Stream {
        // got holds the bytes received and not yet dropped, scanned is where the next search in it
        // starts, and granted makes sure a stream is added to open only once.
        int fd = -1;
        std::string got;
        size_t scanned = 0;
        bool granted = false;
    };
    std::vector<Stream> streams(1000);
    const char* request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    for (size_t i = 0; i < streams.size(); ++i) {
        // A failed connection leaves -1 here, and poll skips negative descriptors, so the stream
        // can keep its place in the arrays.
        streams[i].fd = Connect(port, source(static_cast<int>(i) + 200));
        if (streams[i].fd >= 0)
            ::send(streams[i].fd, request, std::strlen(request), MSG_NOSIGNAL);
    }
    std::mutex mutex;
    // Arrival times by level, 0 to 255. The reader adds to them and the measuring loop reads and
    // clears them, both under the mutex.
    std::vector<std::vector<Clock::time_point>> arrivals(256);
    std::atomic<int> open{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<pollfd> polled;
        // Entry i belongs to streams[i]; the loop below relies on the two sharing an index.
        for (const Stream& s : streams)
            polled.push_back({s.fd, POLLIN, 0});
        while (!stop) {
            // The 100 ms limit lets the thread notice stop even when no stream has data.
            if (::poll(polled.data(), polled.size(), 100) <= 0)
                continue;
            // Taken once per wake-up, so all the events read in this pass get the same time.
            const auto now = Clock::now();
            for (size_t i = 0; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Stream& st = streams[i];
                char buffer[16384];
                const ssize_t n = ::recv(st.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    // The peer closed the stream. Only the poll entry is disabled; streams[i].fd
                    // keeps the descriptor so that it is closed at the end.
                    if (n == 0)
                        polled[i].fd = -1;
                    continue;
                }
                st.got.append(buffer, static_cast<size_t>(n));
                // rfind from position 0 tests for a prefix. If the status line arrives in pieces,
                // the test is simply made again once more bytes have been appended.
                if (!st.granted && st.got.rfind("HTTP/1.1 200", 0) == 0) {
                    st.granted = true;
                    ++open;
                }
                // "level":N of channel 3 events.
                for (size_t at;
                     (at = st.got.find("\"channel\":3,", st.scanned)) != std::string::npos;) {
                    const size_t lv = st.got.find("\"level\":", at);
                    // The event is still cut off before its level. scanned has not moved, so the
                    // search starts again at the same event when more data comes.
                    if (lv == std::string::npos)
                        break;
                    // 8 is the length of "level": with its quotes and colon, so atoi starts at the
                    // number and stops at the first character that is no digit.
                    const int level = std::atoi(st.got.c_str() + lv + 8);
                    st.scanned = lv + 8;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (level >= 0 && level < 256)
                        arrivals[static_cast<size_t>(level)].push_back(now);
                }
                // Drops text already searched, so a long-lived stream does not hold everything it
                // ever received; waiting for 64 KiB avoids shifting the string on every read.
                if (st.scanned > 65536) {
                    st.got.erase(0, st.scanned);
                    st.scanned = 0;
                }
            }
        }
    });
    // Slowloris that keep sending a byte of their header twice a second.
    std::thread dribbler([&] {
        // Without dribble the thread ends at once, and joining it later is still valid. The bytes
        // lengthen the unfinished header value and never complete the request.
        while (dribble && !stop) {
            for (int fd : slowloris)
                ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Gives the streams time to be granted, since open is what the rounds below compare against.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(2, 0);
    client.set_connection_timeout(2, 0);
    int unanswered = 0;
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> normal, fanout;
    int incomplete = 0;
    for (int i = 0; i < rounds; ++i) {
        const int level = 1 + i % 250;
        auto t0 = Clock::now();
        if (!client.Get("/api/controllers/bar")) {
            // Counts unanswered requests over the whole run, not in a row; the fifth ends the
            // measurement. With a 2 s timeout this bounds the time spent on a station that no
            // longer answers.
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
                std::vector<Clock::time_point>& got = arrivals[static_cast<size_t>(level)];
                // The number of arrivals must reach the number of granted streams: 1000 open
                // streams need 1000 entries for this level. The test for empty keeps max_element
                // off an empty range when no stream is open.
                if (!got.empty() && static_cast<int>(got.size()) >= open) {
                    fanout.push_back(Ms(*std::max_element(got.begin(), got.end()) - t0));
                    // Levels repeat after 250 rounds (rounds 0 and 250 both send 1), so the list
                    // must be empty before its next use or old arrivals would count.
                    got.clear();
                    break;
                }
            }
            if (Clock::now() - t0 > std::chrono::seconds(1)) {
                ++incomplete;
                std::lock_guard<std::mutex> lock(mutex);
                arrivals[static_cast<size_t>(level)].clear();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Both threads use the descriptors, so they are joined before any is closed.
    stop = true;
    dribbler.join();
    reader.join();
    for (const Stream& s : streams)
        if (s.fd >= 0)
            ::close(s.fd);
    for (int fd : slowloris)
        ::close(fd);
    station->Stop();
    std::printf("floods: %d of 1000 streams open, 200 slowloris (%s): %d normal requests "
                "unanswered in 2 s; normal client p50 %.3f ms p99 %.3f ms (goal p99 <= 10); "
                "change -> last of %d subscribers p50 %.3f ms p99 %.3f ms (goal p99 <= 50), %d "
                "changes not seen by all within 1 s\n",
                open.load(),
                dribble ? "dribbling a byte every 0.5 s" : "silent after a partial header",
                unanswered, Percentile(normal, 0.5), Percentile(normal, 0.99), open.load(),
                Percentile(fanout, 0.5), Percentile(fanout, 0.99), incomplete);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    double seconds = 3.0;
    int only = 0;
    // Options are read in pairs, so a last option without a value is ignored. A value for --only
    // that is not a number becomes 0, which runs every part.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0)
            only = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    ::setenv("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1", 1);
    // --only N: one part (1 set-level, 2 durable changes, 3 floods).
    if (only == 0 || only == 1)
        SetLevelVersusParts(2000);
    if (only == 0 || only == 2)
        DurableChanges(dir, seconds);
    // Run once with silent slowloris and once with dribbling ones, each time against a fresh
    // station and controller.
    if (only == 0 || only == 3) {
        Floods(300, false);
        Floods(300, true);
    }
    return 0;
}
