// A change is acknowledged only once it is saved: on a read-only folder the station carries the
// change out on the controller and answers 500 "not saved", its state shows the storage fault
// until a write succeeds; and a `lightcontrol-station serve` killed (SIGKILL) during bursts of
// changes leaves every acknowledged change in the file.

#include "platform/WireTrace.h"
#include "station/CStationStateFile.h"
#include "support/HangGuard.h"
#include "support/PrivateTmpfs.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::PrivateTmpfs;
using stationtest::Request;
using stationtest::WaitFor;

// Runs a station against emulated controllers and compares the state file it leaves with what its
// HTTP API answered. Two tests keep the station inside the test process: one makes its folder
// read-only, the other pulls the controller's line in the middle of a command. The third starts
// the built program through StationProcess, so that it can be killed while threads post changes,
// and starts it again on the same file round after round. The file is read only after the station
// has stopped or died, when it can no longer change.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An LFusion PD controller "ring" on an emulated line, and a station for it that keeps its state
// in `stateFile`. False with the reason.
bool StartRing(EmulatedController& ring, InProcessStation& station, const std::string& stateFile,
               std::string& error) {
    // The order matters: ring.Where() goes into the configuration only once the line is plugged,
    // and a failed Plug leaves its reason in error without starting the station. Port 0 lets the
    // system choose a free port, which the tests then ask the station for.
    return ring.Plug(error) &&
           station.Start(
               "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + ring.Where(), error,
               "[station]\nlisten = \"127.0.0.1:0\"\nstate_file = \"" + stateFile + "\"\n");
}

TEST(StationDurability, AChangeNotSavedIsAnswered500AndTheFaultShownUntilAWriteSucceeds) {
    HangGuard guard("not saved", 60000);
    const std::string dir = "/tmp/lc-durability-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/mnt");
    PrivateTmpfs tmpfs;
    std::string why;
    // Mounting needs rights that not every machine grants, so a refusal skips the test instead of
    // failing it.
    if (!tmpfs.Mount(dir + "/mnt", "size=1m,mode=0777", why))
        GTEST_SKIP() << "no private tmpfs: " << why;
    // Done before the station starts, so that its first write already fails. A read-only mount
    // refuses writes even to root, which permission bits would not.
    ASSERT_TRUE(tmpfs.SetReadOnly(true));
    EmulatedController ring(*CLightControlModels::Find("LFusion_PD"));
    InProcessStation station;
    std::string error;
    ASSERT_TRUE(StartRing(ring, station, tmpfs.Root() + "/state.json", error)) << error;
    // The station starts in spite of the fault and has logged it before any change is posted.
    EXPECT_NE(station.LogText().find("storage fault"), std::string::npos) << station.LogText();
    // With the link up, the 500 below can be put down to the storage and not to an unreachable
    // controller.
    ASSERT_TRUE(WaitFor([&] { return station.Up("ring"); }));
    httplib::Client client("127.0.0.1", station.Port());
    client.set_read_timeout(20, 0);

    const auto refused =
        Request(client, "POST", "/api/controllers/ring/channels/1", "{\"level\":77}");
    ASSERT_EQ(refused.status, 500) << refused.body.dump();
    const std::string text = refused.body["error"].get<std::string>();
    EXPECT_EQ(text.rfind("carried out on the controller but not saved: ", 0), 0u) << text;
    EXPECT_NE(text.find("Read-only"), std::string::npos) << text;
    EXPECT_EQ(refused.body["saved"], false);
    // The answer gives the level now in force on the controller, although the file does not hold
    // it.
    EXPECT_EQ(refused.body["controller"]["channels"][1]["level"], 77);
    // Carried out all the same.
    EXPECT_TRUE(WaitFor([&] { return ring.Level(1) == 77; }, 5000));
    auto state = Request(client, "GET", "/api/controllers/ring");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(state.body["storage"]["fault"], true);
    EXPECT_NE(state.body["storage"]["reason"].get<std::string>().find("Read-only"),
              std::string::npos);
    EXPECT_GT(state.body["storage"]["since"].get<long long>(), 0);

    // Writable again: the store's retry ends the fault, and changes are acknowledged as saved.
    ASSERT_TRUE(tmpfs.SetReadOnly(false));
    // No change is posted while this waits, so the fault can end only through a write the station
    // makes by itself.
    EXPECT_TRUE(WaitFor(
        [&] {
            return Request(client, "GET", "/api/controllers/ring").body["storage"]["fault"] ==
                   false;
        },
        15000));
    // 78 differs from the unsaved 77, so the file at the end shows which of the two changes it
    // holds.
    const auto saved =
        Request(client, "POST", "/api/controllers/ring/channels/1", "{\"level\":78}");
    EXPECT_EQ(saved.status, 200) << saved.body.dump();
    EXPECT_EQ(saved.body["saved"], true);
    state = Request(client, "GET", "/api/controllers/ring");
    EXPECT_EQ(state.body["storage"]["reason"], nullptr);
    EXPECT_EQ(state.body["storage"]["since"], nullptr);
    station.Stop();
    std::map<std::string, lcstation::CommandedController> all;
    std::vector<std::string> dropped;
    ASSERT_TRUE(lcstation::CStationStateFile::FromJson(ReadFile(tmpfs.Root() + "/state.json"), all,
                                                       dropped, error))
        << error;
    EXPECT_EQ(all["ring"].channels[1].level, 78);
    std::filesystem::remove_all(dir);
}

// A command that stops half way (the line pulled after a request's level went out, before its
// switch): it is answered 503, and the level it did set is saved all the same, so that a restart
// does not bring back the level it replaced.
struct PullAfterNextFrame {
    // Not owned. It has to be set before armed, because the handler uses it as soon as it finds
    // armed true.
    EmulatedController* controller = nullptr;
    // Atomic because the handler can run on a thread of the station while the test sets and reads
    // it.
    std::atomic<bool> armed{false};
    static void Trace(void* context, const char*, lcwin::WireDirection direction,
                      const unsigned char*, size_t) {
        auto* self = static_cast<PullAfterNextFrame*>(context);
        // exchange reads and clears the flag in one step, so one outgoing frame pulls the line and
        // later ones pass. Incoming frames leave it armed, since the direction is tested first.
        if (direction == lcwin::WireDirection::Out && self->armed.exchange(false))
            self->controller->Unplug();
    }
};

TEST(StationDurability, WhatACommandStoppedHalfWayChangedIsSaved) {
    HangGuard guard("half way", 60000);
    const std::string dir = "/tmp/lc-halfway-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EmulatedController ring(*CLightControlModels::Find("LFusion_PD"));
    InProcessStation station;
    std::string error;
    ASSERT_TRUE(StartRing(ring, station, dir + "/state.json", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return station.Up("ring"); }));
    httplib::Client client("127.0.0.1", station.Port());
    client.set_read_timeout(20, 0);
    // This puts 40 into the file, so a lost half-way change would show there as 40 instead of 60.
    ASSERT_EQ(Request(client, "POST", "/api/controllers/ring/channels/1", "{\"level\":40}").status,
              200);

    PullAfterNextFrame pull;
    pull.controller = &ring;
    pull.armed = true;
    // Installed only after the first change was answered, so that the frames of that change cannot
    // use up the armed pull.
    lcwin::SetWireTraceHandler(&PullAfterNextFrame::Trace, &pull);
    const auto half =
        Request(client, "POST", "/api/controllers/ring/channels/1", "{\"level\":60,\"on\":true}");
    // The handler holds a pointer to pull, a local variable, so it is taken out before the test
    // can return.
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    EXPECT_EQ(half.status, 503) << half.body.dump();
    // Shows that a frame did go out and set off the pull; without this the 503 could come from a
    // link that was down before the request.
    EXPECT_FALSE(pull.armed);
    station.Stop();

    std::map<std::string, lcstation::CommandedController> all;
    std::vector<std::string> dropped;
    ASSERT_TRUE(
        lcstation::CStationStateFile::FromJson(ReadFile(dir + "/state.json"), all, dropped, error))
        << error;
    // The request was answered with an error, yet the file follows what the controller took.
    EXPECT_EQ(all["ring"].channels[1].level, 60);
    EXPECT_EQ(all["ring"].channels[1].on, -1); // the switch never went out
    std::filesystem::remove_all(dir);
}

// `lightcontrol-station serve` as a child process; its log (stderr) is read on a thread.
class StationProcess {
public:
    bool Start(const std::string& configPath) {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        // In the child. Other threads may have held locks at the fork, so it makes only plain
        // system calls before the new program takes over. If execl fails, _exit leaves without
        // running the parent's exit handlers or flushing its buffers a second time.
        if (m_pid == 0) {
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(STATION_PATH, STATION_PATH, "serve", "--config", configPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now. Left open, it would keep the pipe from ever
        // reporting its end, and the join in Kill would wait forever.
        m_fd = fds[0];
        // Reads all the time, so that the station is not blocked by a full pipe when it logs a
        // lot.
        m_reader = std::thread([this] {
            char buffer[1024];
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                // 0 means that the last write end was closed, as happens when the station dies. A
                // read interrupted by a signal is tried again; other errors end the thread.
                if (n <= 0 && !(n < 0 && errno == EINTR))
                    break;
                if (n > 0) {
                    // Held for the append only, not for the blocking read, so Log() can answer
                    // while the station is silent.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_log.append(buffer, static_cast<size_t>(n));
                }
            }
        });
        // A failed fork gives -1. The reader then meets the end of the pipe at once, and Kill
        // sends no signal but still joins it.
        return m_pid > 0;
    }
    // The configuration asks for port 0, so the port is known only from the log. Returns 0 if the
    // line does not come in time.
    int WaitForPort() {
        const std::string mark = "API and panel on http://127.0.0.1:";
        int port = 0;
        WaitFor([&] {
            const std::string log = Log();
            const size_t at = log.find(mark);
            if (at == std::string::npos)
                return false;
            port = std::atoi(log.c_str() + at + mark.size());
            return true;
        });
        return port;
    }
    // The order matters: the death of the station closes the pipe, which ends the reader, and only
    // then may the descriptor it reads from be closed. Each step resets or tests its member, so
    // the destructor can call this again.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            // After waitpid the system may give the number to another process, which a second Kill
            // must not hit.
            m_pid = 0;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    ~StationProcess() { Kill(); }
    std::string Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    pid_t m_pid = 0;
    int m_fd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_log;
};

TEST(StationDurability, EveryAcknowledgedChangeSurvivesAKillDuringABurst) {
    HangGuard guard("kill during bursts", 120000);
    const std::string dir = "/tmp/lc-durability-kill-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string statePath = dir + "/state.json";
    const std::string configPath = dir + "/station.toml";
    // The emulated controllers live in the test process, so they outlast the killed stations and
    // serve all the rounds.
    EmulatedController bar(*CLightControlModels::Find("ALT_8RSDF"));
    EmulatedController ring(*CLightControlModels::Find("LFusion_PD"));
    std::string error;
    ASSERT_TRUE(bar.Plug(error)) << error;
    ASSERT_TRUE(ring.Plug(error)) << error;
    {
        // The enclosing block closes the file, and so writes it out, before the first station
        // reads it.
        std::ofstream out(configPath);
        out << "[station]\nlisten = \"127.0.0.1:0\"\nstate_file = \"" << statePath
            << "\"\n\n[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n"
            << bar.Where() << "\n[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n"
            << ring.Where() << "\nrestore = false\n";
    }
    // One client per channel, one request at a time: after a kill the file holds, per channel,
    // the last acknowledged level or the one in flight, nothing older.
    struct Client {
        std::string name;
        int channel;
        int acked = -1;    // the last level answered 200 (saved)
        int inFlight = -1; // the level of the request under way when the station died
    };
    // Filled completely before threads take references to its elements, since growing it could
    // move them. Kept across the rounds, as the state file is.
    std::vector<Client> clients;
    for (int ch = 0; ch < 8; ++ch)
        clients.push_back({"bar", ch});
    for (int ch = 0; ch < 4; ++ch)
        clients.push_back({"ring", ch});
    const int rounds = 6;
    int acknowledged = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StationProcess station;
        ASSERT_TRUE(station.Start(configPath));
        const int port = station.WaitForPort();
        ASSERT_GT(port, 0) << station.Log();
        httplib::Client probe("127.0.0.1", port);
        // Until both links are up changes could be refused, and the burst would acknowledge
        // little.
        ASSERT_TRUE(WaitFor([&] {
            auto r = probe.Get("/api/controllers");
            if (!r || r->status != 200)
                return false;
            const json all = json::parse(r->body);
            return all["controllers"][0]["link"]["up"] == true &&
                   all["controllers"][1]["link"]["up"] == true;
        })) << station.Log();
        std::atomic<bool> stop{false};
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (size_t k = 0; k < clients.size(); ++k) {
            threads.emplace_back([&, k] {
                // One thread per element and the main thread looks only after the join, so the
                // fields need no lock.
                Client& me = clients[k];
                httplib::Client http("127.0.0.1", port);
                http.set_read_timeout(5, 0);
                // Round 2 and client 3 give seed 203. With twelve clients no seed occurs twice,
                // and a rerun draws the same levels.
                std::mt19937 random(static_cast<unsigned>(round * 100 + k));
                while (!stop) {
                    int level = static_cast<int>(random() % 256);
                    // Makes every request a real change that the file check can tell from the last
                    // one; 255 goes on to 0.
                    if (level == me.acked)
                        level = (level + 1) % 256;
                    // Noted before the request leaves, because the station may save the level and
                    // die before it answers.
                    me.inFlight = level;
                    auto r = http.Post(
                        ("/api/controllers/" + me.name + "/channels/" + std::to_string(me.channel))
                            .c_str(),
                        "{\"level\": " + std::to_string(level) + "}", "application/json");
                    // inFlight stays set here: the file may rightly hold this level or the
                    // acknowledged one before it.
                    if (!r)
                        break; // killed
                    if (r->status == 200) {
                        me.acked = level;
                        me.inFlight = -1;
                        ++done;
                    }
                }
            });
        }
        // From 200 ms in the first round to 550 ms in the sixth, so the kills fall at different
        // points of the bursts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 70 * round));
        // Killed before stop is set, so that the clients are still posting. The other way round
        // they could finish their requests and leave nothing in flight.
        station.Kill();
        stop = true;
        for (auto& t : threads)
            t.join();
        acknowledged += done;
        std::map<std::string, lcstation::CommandedController> saved;
        std::vector<std::string> dropped;
        const std::string text = ReadFile(statePath);
        // The file must parse after every kill, so a half-written one fails here.
        ASSERT_TRUE(lcstation::CStationStateFile::FromJson(text, saved, dropped, error))
            << error << "\n"
            << text;
        for (Client& c : clients) {
            // Nothing was ever acknowledged for this channel, so there is no promise to hold the
            // file to.
            if (c.acked < 0)
                continue;
            const int level = saved[c.name].channels[static_cast<size_t>(c.channel)].level;
            EXPECT_TRUE(level == c.acked || level == c.inFlight)
                << c.name << " channel " << c.channel << ": the file holds " << level
                << ", the last acknowledged change was " << c.acked;
            // The next round starts from what the file holds.
            c.acked = level;
            c.inFlight = -1;
        }
    }
    // 6 rounds of 12 channels make 72: more than one acknowledged change per channel and round on
    // average, since with hardly any the checks above would prove little.
    EXPECT_GT(acknowledged, rounds * 12) << "the bursts hardly reached the station";
    std::printf("[          ] %d kills, %d acknowledged changes checked\n", rounds, acknowledged);
    std::filesystem::remove_all(dir);
}

} // namespace
