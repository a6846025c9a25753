// The state file survives a station killed at any moment: `lightcontrol-station serve` is killed
// (SIGKILL) in the middle of a burst of level changes, many times; after every kill the file is
// whole and parseable and holds only levels that were commanded, and a station started on it
// brings the controllers back to those levels.

#include "station/CStationStateFile.h"
#include "support/StationTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using stationtest::EmulatedController;
using stationtest::json;
using stationtest::WaitFor;

// `lightcontrol-station serve` as a child process whose log is read on a thread.
class StationProcess {
public:
    // The child's stderr goes into the pipe and the parent keeps the read end. True means only
    // that the fork worked: if the exec fails, the child exits with 127 and the caller notices
    // because no port line ever comes.
    bool Start(const std::string& configPath) {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execl(STATION_PATH, STATION_PATH, "serve", "--config", configPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
        // The thread keeps draining the pipe, so a talkative station never blocks on a full one.
        // It ends at end of file, which comes only when every write end is closed; that is why the
        // parent closes its own copy before starting the thread.
        m_reader = std::thread([this] {
            char buffer[1024];
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                // A read interrupted by a signal is tried again; end of file or another error ends
                // the thread.
                if (n <= 0 && !(n < 0 && errno == EINTR))
                    break;
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_log.append(buffer, static_cast<size_t>(n));
                }
            }
        });
        return m_pid > 0;
    }
    // The port from the line "API and panel on http://127.0.0.1:PORT/"; 0 if none came.
    int WaitForPort() {
        // The configuration listens on port 0, so the system picks a free port at each start and
        // the log is where the test learns it. The conversion stops at the slash behind the
        // digits: "40123/" gives 40123.
        int port = 0;
        WaitFor([&] {
            const std::string log = Log();
            const size_t at = log.find("API and panel on http://127.0.0.1:");
            if (at == std::string::npos)
                return false;
            port = std::atoi(log.c_str() + at + std::strlen("API and panel on http://127.0.0.1:"));
            return true;
        });
        return port;
    }
    // The order matters: the process dies first, which closes its end of the pipe and lets the
    // reader finish, and the descriptor is closed only after the join, when nobody reads from it.
    // Each step resets what it used, so the destructor may call this again after an explicit call
    // without effect.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Waiting reaps the child and returns only once it is gone, so the state file read
            // afterwards can no longer be changed by this station.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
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
        // Returns a copy, because the reader thread may append to the log as soon as the lock is
        // released.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    pid_t m_pid = 0;
    int m_fd = -1;
    // Must be joined before destruction, since destroying a joinable std::thread ends the program;
    // the destructor does this through Kill().
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_log;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StationStateFile, AKilledStationAlwaysLeavesAWholeFileOfCommandedLevels) {
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    const std::string dir = "/tmp/lc-station-state-" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    const std::string statePath = dir + "/state.json";
    const std::string configPath = dir + "/station.toml";
    // Both controllers live in the test process, so they outlast every killed station and the next
    // one connects to the same two.
    EmulatedController ring(*CLightControlModels::Find("LFusion_PD"));
    EmulatedController bar(*CLightControlModels::Find("ALT_8RSDF"));
    std::string error;
    ASSERT_TRUE(ring.Plug(error)) << error;
    ASSERT_TRUE(bar.Plug(error)) << error;
    {
        // The inner block closes the stream, so the whole configuration is on disk before a
        // station reads it.
        std::ofstream out(configPath);
        out << "[station]\nlisten = \"127.0.0.1:0\"\nstate_file = \"" << statePath
            << "\"\n\n[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n"
            << ring.Where() << "\n[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n"
            << bar.Where();
    }
    // Every level ever asked for, per controller and channel.
    std::map<std::string, std::vector<std::set<int>>> asked;
    // One set per channel, matching the channel counts of the two models. The sets are kept over
    // all rounds, because the file may still hold a level from an earlier round that the current
    // burst did not touch.
    asked["ring"].resize(4);
    asked["bar"].resize(8);
    std::mutex askedMutex;
    std::mt19937 random(12345);
    const int rounds = 12;
    // These counters guard against a test that passes without having checked anything.
    int kills = 0, answered = 0, controllersChecked = 0;
    bool fileSeen = false;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Declared inside the round, so a failed ASSERT, which returns from the test, still kills
        // the child through the destructor.
        StationProcess station;
        ASSERT_TRUE(station.Start(configPath));
        const int port = station.WaitForPort();
        ASSERT_GT(port, 0) << station.Log();
        httplib::Client probe("127.0.0.1", port);
        // The burst starts only when both controllers are connected, so the kill does not merely
        // hit a station that is still starting up.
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
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", port);
                // Bounds how long a client can hang on an answer, and with it the join after the
                // kill.
                client.set_read_timeout(5, 0);
                // Each client of each round has its own seed: client 3 in round 2 gets 203. The
                // commands are repeatable, though their interleaving is not.
                std::mt19937 mine(static_cast<unsigned>(round * 100 + c));
                while (!stop) {
                    const bool onRing = (mine() & 1) != 0;
                    const std::string name = onRing ? "ring" : "bar";
                    const int ch = static_cast<int>(mine() % (onRing ? 4 : 8));
                    const int level = static_cast<int>(mine() % 256);
                    {
                        // The level is noted before it is sent. The station may save it and be
                        // killed before answering; noted only after the answer, such a level would
                        // look as if nobody had commanded it.
                        std::lock_guard<std::mutex> lock(askedMutex);
                        asked[name][static_cast<size_t>(ch)].insert(level);
                    }
                    auto r = client.Post(
                        ("/api/controllers/" + name + "/channels/" + std::to_string(ch)).c_str(),
                        "{\"level\": " + std::to_string(level) + "}", "application/json");
                    if (r && r->status == 200)
                        ++done;
                }
            });
        }
        // The kill falls 150 to 399 ms into the burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 250));
        // The station is killed while the clients are still sending; stopping them first would let
        // it fall idle before the kill. Their requests then fail until they see the flag.
        station.Kill();
        ++kills;
        stop = true;
        for (auto& t : clients)
            t.join();
        answered += done;

        // Before the first change ever recorded there is no file yet; once there is one, it stays.
        if (!std::ifstream(statePath)) {
            // The folder is kept between rounds, so a missing file is acceptable only until some
            // round has seen one.
            EXPECT_FALSE(fileSeen) << "the state file went away";
            continue;
        }
        fileSeen = true;
        const std::string text = ReadFile(statePath);
        std::map<std::string, lcstation::CommandedController> saved;
        std::vector<std::string> dropped;
        ASSERT_TRUE(lcstation::CStationStateFile::FromJson(text, saved, dropped, error))
            << error << "\n"
            << text;
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(dropped.empty()) << dropped.front();
        for (const auto& [name, channels] : asked) {
            // Looked up with count() first, because the operator[] used below would insert an
            // empty controller and make the size check fail.
            if (!saved.count(name))
                continue; // nothing recorded for it yet
            ++controllersChecked;
            ASSERT_EQ(saved[name].channels.size(), channels.size());
            for (size_t ch = 0; ch < channels.size(); ++ch) {
                const int level = saved[name].channels[ch].level;
                // A level of -1 stands for a channel with no recorded level. Any other value must
                // have been asked for on exactly this channel, so a level saved under the wrong
                // channel is normally caught too.
                EXPECT_TRUE(level == -1 || channels[ch].count(level))
                    << name << " channel " << ch << " holds " << level << ", never commanded";
            }
        }
    }
    EXPECT_EQ(kills, rounds);
    // Twelve rounds with two controllers give at most 24 checks; 13 or more mean that at least one
    // round found both.
    EXPECT_GT(controllersChecked, rounds); // most rounds found both controllers in the file
    EXPECT_GT(answered, rounds);           // the bursts did reach the station
    std::printf("[          ] %d kills during bursts, %d level changes answered\n", kills,
                answered);

    // A station started on the file restores its levels (restore defaults to true).
    std::map<std::string, lcstation::CommandedController> saved;
    std::vector<std::string> dropped;
    // The expected levels are read before the new station starts, so they are what the last killed
    // one left behind.
    ASSERT_TRUE(lcstation::CStationStateFile::FromJson(ReadFile(statePath), saved, dropped, error));
    // The controllers are power cycled so that a match below comes from the restore and not from
    // what the bursts left in them.
    ring.PowerCycle();
    bar.PowerCycle();
    StationProcess station;
    ASSERT_TRUE(station.Start(configPath));
    ASSERT_GT(station.WaitForPort(), 0);
    for (size_t ch = 0; ch < 4; ++ch) {
        const int level = saved["ring"].channels[ch].level;
        // A channel without a recorded level has nothing to restore and is not checked.
        if (level >= 0) {
            // Polled, because the restored level may reach the controller some time after the
            // station has announced its port.
            EXPECT_TRUE(WaitFor([&] { return ring.Level(static_cast<int>(ch)) == level; }))
                << "ring channel " << ch << " at " << ring.Level(static_cast<int>(ch))
                << ", the file says " << level;
        }
    }
    for (size_t ch = 0; ch < 8; ++ch) {
        const int level = saved["bar"].channels[ch].level;
        if (level >= 0) {
            EXPECT_TRUE(WaitFor([&] { return bar.Level(static_cast<int>(ch)) == level; }))
                << "bar channel " << ch;
        }
    }
    // Stopped before the folder is removed, so it cannot write there again.
    station.Kill();
    std::system(("rm -rf " + dir).c_str());
}

// Several writers of one state file (two stations, or two state objects in one process, pointed
// at the same path) each replace it whole: a reader never finds a torn file, and no temporary
// file is left behind.
TEST(StationStateFile, WritersOfOneFileNeverLeaveATornFile) {
    const std::string dir = "/tmp/lc-station-writers-" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    const std::string path = dir + "/state.json";
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0}, torn{0};
    // Written by the reader thread alone and read by the test after the join, so it needs no lock.
    std::string firstTorn;
    std::thread reader([&] {
        while (writing) {
            const std::string text = ReadFile(path);
            if (text.empty())
                continue; // not written yet
            std::map<std::string, lcstation::CommandedController> all;
            std::vector<std::string> dropped;
            std::string error;
            ++reads;
            // Every text that fails to parse is counted, but only the first is kept for the
            // message. The counter is raised only after a failed parse, because && skips it
            // otherwise.
            if (!lcstation::CStationStateFile::FromJson(text, all, dropped, error) && torn++ == 0)
                firstTorn = error + ": " + text.substr(0, 200);
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Each thread has its own state object on the same path, so no lock inside one object
            // can keep the four writers apart.
            lcstation::CStationStateFile state(path);
            // Large enough that a write takes a while.
            lcstation::CommandedController controller{"ALT_8RSDF", {}};
            controller.channels.resize(3000);
            for (int round = 0; round < 60; ++round) {
                // Every write has a level of its own: writer 2 in round 5 fills all 3000 channels
                // with 205.
                for (auto& ch : controller.channels)
                    ch = {static_cast<double>(w * 100 + round), round & 1};
                if (!state.Save("c", controller).durable)
                    ++failed;
            }
        });
    }
    for (auto& t : writers)
        t.join();
    // The reader is stopped only after the last writer has finished, so it watches through all 240
    // saves.
    writing = false;
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0) << firstTorn;
    // Without at least one non-empty read, a count of zero torn files would prove nothing.
    EXPECT_GT(reads.load(), 0);
    std::map<std::string, lcstation::CommandedController> all;
    std::vector<std::string> dropped;
    std::string error;
    EXPECT_TRUE(lcstation::CStationStateFile::FromJson(ReadFile(path), all, dropped, error))
        << error;
    // Only the file itself is left.
    EXPECT_EQ(std::system(("test \"$(ls -A " + dir + ")\" = state.json").c_str()), 0);
    std::system(("rm -rf " + dir).c_str());
}

// Only a text that is no state file at all is refused whole; a value that cannot be used is
// dropped alone and named, and everything else is kept.
TEST(StationStateFile, OnlyATextThatIsNoStateFileIsRefusedWhole) {
    // Each reason is a part of the expected error. The version 1e400 is too large for a double,
    // yet it must be refused as a wrong version and not as broken JSON; a bare array is valid JSON
    // but shares the reason of a cut text.
    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"", "not JSON"},
        {"{\"version\": 1, \"controllers\": {\"a\": {\"channels\": [{\"level\": 3", "not JSON"},
        {"{\"version\": 2, \"controllers\": {}}", "version 1"},
        {"{\"version\": 1e400, \"controllers\": {}}", "version 1"},
        {"{\"version\": 1, \"controllers\": []}", "version 1"},
        {"[1, 2]", "not JSON"},
    };
    for (const auto& c : refused) {
        std::map<std::string, lcstation::CommandedController> all;
        std::vector<std::string> dropped;
        std::string error;
        EXPECT_FALSE(lcstation::CStationStateFile::FromJson(c.text, all, dropped, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused text must leave nothing behind, not even the controllers read before the
        // fault.
        EXPECT_TRUE(all.empty());
    }
    const struct {
        const char* channel;
        // Level first, then on: 1 for true, 0 for false, and -1 in either place for unknown. The
        // two are judged separately, so a level of -0.5 becomes -1 while its "on": true is kept as
        // 1.
        lcstation::CommandedChannel kept;
        const char* named; // in the one line naming the drop; empty: nothing dropped
    } values[] = {
        {"{\"level\": 37.5, \"on\": true}", {37.5, 1}, ""}, // a model that takes decimals
        {"{\"level\": -0.5, \"on\": true}", {-1, 1}, "level -0.5"},
        {"{\"level\": 1e400, \"on\": false}", {-1, 0}, "level 1e400 is out of range"},
        {"{\"level\": -1e400, \"on\": false}", {-1, 0}, "level -1e400 is out of range"},
        {"{\"level\": 99999999999999999999, \"on\": null}", {-1, -1}, "level 1e+20"},
        {"{\"level\": 2147483648, \"on\": null}", {-1, -1}, "level 2147483648"},
        {"{\"level\": [3], \"on\": true}", {-1, 1}, "level [3]"},
        {"{\"level\": 3, \"on\": 1}", {3, -1}, "on 1"},
        {"7", {-1, -1}, "is 7, not a channel"},
        {"{\"level\": \"1e400\", \"on\": true}", {-1, 1}, "level \"1e400\""},
        {"{\"level\": 0, \"on\": true}", {0, 1}, ""},
        {"{}", {-1, -1}, ""},
    };
    // A decimal level goes out and comes back as it was; a whole one stays a whole number.
    {
        std::map<std::string, lcstation::CommandedController> all{
            {"dome", {"Shinhan_TCP", {{37.5, 1}, {200, 0}}}}};
        const std::string text = lcstation::CStationStateFile::ToJson(all);
        EXPECT_NE(text.find("200"), std::string::npos);
        // Readers of the file should see 200, not 200.0, although levels are held as doubles.
        EXPECT_EQ(text.find("200.0"), std::string::npos) << text;
        std::map<std::string, lcstation::CommandedController> back;
        std::vector<std::string> dropped;
        std::string error;
        ASSERT_TRUE(lcstation::CStationStateFile::FromJson(text, back, dropped, error)) << error;
        EXPECT_EQ(back["dome"].channels, all["dome"].channels);
        EXPECT_TRUE(dropped.empty());
    }
    for (const auto& v : values) {
        SCOPED_TRACE(v.channel);
        // The tested value always follows a good channel. The row "7" gives channels [{"level": 4,
        // "on": true}, 7]: channel 0 must come back as {4, 1}, channel 1 as {-1, -1}, with one
        // line naming channel 1.
        const std::string text =
            std::string("{\"version\": 1, \"controllers\": {\"a\": {\"model\": "
                        "\"PSD1010\", \"channels\": [{\"level\": 4, \"on\": "
                        "true}, ") +
            v.channel + "]}}}";
        std::map<std::string, lcstation::CommandedController> all;
        std::vector<std::string> dropped;
        std::string error;
        ASSERT_TRUE(lcstation::CStationStateFile::FromJson(text, all, dropped, error)) << error;
        // An unusable channel keeps its place as unknown; if it were removed, the channels behind
        // it would move to wrong numbers.
        ASSERT_EQ(all["a"].channels.size(), 2u);
        EXPECT_EQ(all["a"].channels[0], (lcstation::CommandedChannel{4, 1}));
        EXPECT_EQ(all["a"].channels[1], v.kept);
        if (*v.named) {
            // Each row has at most one bad value, so exactly one line is expected; the ASSERT also
            // keeps dropped[0] from being read on an empty list.
            ASSERT_EQ(dropped.size(), 1u);
            EXPECT_NE(dropped[0].find(v.named), std::string::npos) << dropped[0];
            EXPECT_NE(dropped[0].find("controller 'a' channel 1"), std::string::npos) << dropped[0];
        } else {
            EXPECT_TRUE(dropped.empty());
        }
    }
    std::map<std::string, lcstation::CommandedController> all{
        {"a", {"PSD1010", {{7, 1}}}}, {"b", {"ALT_2RSD", {{-1, -1}, {255, 0}}}}};
    std::map<std::string, lcstation::CommandedController> back;
    std::vector<std::string> dropped;
    std::string error;
    ASSERT_TRUE(lcstation::CStationStateFile::FromJson(lcstation::CStationStateFile::ToJson(all),
                                                       back, dropped, error))
        << error;
    // The unknown channel {-1, -1} of "b" must be written in a form that reads back without being
    // reported as a bad value.
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back["b"].channels[1], (lcstation::CommandedChannel{255, 0}));
    EXPECT_EQ(back["a"].model, "PSD1010");
}

} // namespace
