// The state file's storage faults, on real file systems: a full tmpfs and a read-only one
// (mounted in a private mount namespace of a helper process), a FIFO, a huge sparse file, a link
// to /dev/zero, files with bad values or no state at all, temporaries of killed writers, and
// writers killed in the middle of group-committed bursts. A change is acknowledged only when it
// is on the disk, and every acknowledged change is found again.

#include "station/CStationStateFile.h"
#include "support/HangGuard.h"
#include "support/PrivateTmpfs.h"

#include "platform/internal/AtomicFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

using lcstation::CommandedChannel;
using lcstation::CommandedController;
using lcstation::CStationStateFile;
using lcstation::SaveResult;
using lcstation::StateFileOptions;
using lcstation::StateFileVerdict;
using stationtest::PrivateTmpfs;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NamesWith(const std::string& dir, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& name : Names(dir))
        if (name.find(part) != std::string::npos)
            out.push_back(name);
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

CommandedController Ring(int level0, int on0 = 1) {
    return CommandedController{"LFusion_PD",
                               {{static_cast<double>(level0), on0}, {10, 0}, {-1, -1}, {255, 1}}};
}

// A folder of its own on the ordinary disk, removed afterwards.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = "/tmp/lc-storage-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_path = m_dir + "/state.json";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_path;
};

// Fills a file system until it has no room left; the filler's path.
std::string FillUp(const std::string& dir) {
    const std::string filler = dir + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last partial page.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
    return filler;
}

TEST_F(StorageTest, AFullDiskIsAStorageFaultUntilAWriteSucceeds) {
    HangGuard guard("full tmpfs", 60000);
    std::filesystem::create_directories(m_dir + "/mnt");
    PrivateTmpfs tmpfs;
    std::string why;
    if (!tmpfs.Mount(m_dir + "/mnt", "size=64k,mode=0777", why))
        GTEST_SKIP() << "no private tmpfs: " << why;
    const std::string path = tmpfs.Root() + "/state.json";
    StateFileOptions options;
    options.retryMs = 50;
    {
        CStationStateFile store(path, options);
        ASSERT_EQ(store.Open().verdict, StateFileVerdict::Ready);
        ASSERT_TRUE(store.Save("ring", Ring(100)).durable);
    }
    const std::string saved = ReadFile(path);

    // Full: the change is carried into memory but reported as not saved, with the reason.
    const std::string filler = FillUp(tmpfs.Root());
    {
        CStationStateFile store(path, options);
        const auto opening = store.Open();
        EXPECT_EQ(opening.verdict, StateFileVerdict::Degraded) << opening.reason;
        EXPECT_NE(opening.reason.find("No space left"), std::string::npos) << opening.reason;
        const SaveResult result = store.Save("ring", Ring(200));
        EXPECT_FALSE(result.durable);
        EXPECT_NE(result.error.find("No space left"), std::string::npos) << result.error;
        EXPECT_TRUE(store.Storage().fault);
        EXPECT_NE(store.Storage().reason.find("No space left"), std::string::npos);
        EXPECT_EQ(ReadFile(path), saved) << "the file changed though the write failed";
        EXPECT_EQ(NamesWith(tmpfs.Root(), ".tmp-"), std::vector<std::string>{});

        // Room again: the writer's own retry saves what memory holds and ends the fault.
        ::unlink(filler.c_str());
        EXPECT_TRUE([&] {
            for (int i = 0; i < 400 && store.Storage().fault; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            return !store.Storage().fault;
        }()) << store.Storage().reason;
        EXPECT_GE(store.Storage().writes, 1u);
    }
    CStationStateFile after(path, options);
    ASSERT_EQ(after.Open().verdict, StateFileVerdict::Ready);
    CommandedController ring;
    ASSERT_TRUE(after.Get("ring", ring));
    EXPECT_EQ(ring.channels[0].level, 200);
}

TEST_F(StorageTest, AReadOnlyFolderStartsDegradedAndNeverLosesTheFile) {
    HangGuard guard("read-only tmpfs", 60000);
    std::filesystem::create_directories(m_dir + "/mnt");
    PrivateTmpfs tmpfs;
    std::string why;
    if (!tmpfs.Mount(m_dir + "/mnt", "size=1m,mode=0777", why))
        GTEST_SKIP() << "no private tmpfs: " << why;
    const std::string path = tmpfs.Root() + "/state.json";
    {
        CStationStateFile store(path);
        ASSERT_EQ(store.Open().verdict, StateFileVerdict::Ready);
        ASSERT_TRUE(store.Save("ring", Ring(42)).durable);
    }
    const std::string saved = ReadFile(path);
    ASSERT_TRUE(tmpfs.SetReadOnly(true));
    {
        CStationStateFile store(path);
        const auto opening = store.Open();
        EXPECT_EQ(opening.verdict, StateFileVerdict::Degraded);
        EXPECT_NE(opening.reason.find("Read-only"), std::string::npos) << opening.reason;
        EXPECT_TRUE(store.Storage().fault);
        // What was saved is still there to restore.
        CommandedController ring;
        ASSERT_TRUE(store.Get("ring", ring));
        EXPECT_EQ(ring.channels[0].level, 42);
        const SaveResult result = store.Save("ring", Ring(43));
        EXPECT_FALSE(result.durable);
        EXPECT_NE(result.error.find("Read-only"), std::string::npos) << result.error;
        EXPECT_EQ(ReadFile(path), saved);

        ASSERT_TRUE(tmpfs.SetReadOnly(false));
        EXPECT_TRUE(store.Save("ring", Ring(44)).durable);
        EXPECT_FALSE(store.Storage().fault);
    }
    CStationStateFile after(path);
    after.Open();
    CommandedController ring;
    ASSERT_TRUE(after.Get("ring", ring));
    EXPECT_EQ(ring.channels[0].level, 44);
}

// Paths that are no regular file, or one too large: refused at once, left as they are, and never
// written, whatever is saved afterwards.
TEST_F(StorageTest, APathThatIsNoSmallRegularFileIsRefusedAndLeftAlone) {
    const std::string target = m_dir + "/target.json";
    WriteFile(target, "{\"version\": 1, \"controllers\": {}}\n");
    const struct {
        const char* name;
        std::string make;
        const char* reason;
    } cases[] = {
        {"FIFO", "mkfifo PATH", "is a FIFO"},
        {"link to /dev/zero", "ln -s /dev/zero PATH", "symbolic link to a character device"},
        {"20 GB sparse file", "truncate -s 20G PATH", "larger than 16777216 bytes"},
        {"folder", "mkdir PATH", "is a folder"},
        {"link to a file", "ln -s " + target + " PATH", "symbolic link to a file"},
        {"dangling link", "ln -s " + m_dir + "/nothing PATH", "symbolic link that leads nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = c.make;
        make.replace(make.find("PATH"), 4, m_path);
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        struct stat before {};
        ASSERT_EQ(::lstat(m_path.c_str(), &before), 0);
        {
            HangGuard guard(std::string("opening a ") + c.name, 20000);
            CStationStateFile store(m_path);
            const auto opening = store.Open();
            EXPECT_EQ(opening.verdict, StateFileVerdict::Refused);
            EXPECT_NE(opening.reason.find(c.reason), std::string::npos) << opening.reason;
            EXPECT_TRUE(store.Storage().fault);
            const SaveResult result = store.Save("ring", Ring(1));
            EXPECT_FALSE(result.durable);
            EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(m_path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(NamesWith(m_dir, "state.json").size(), 1u) << Joined(Names(m_dir));
        std::filesystem::remove_all(m_path);
    }
    EXPECT_EQ(ReadFile(target), "{\"version\": 1, \"controllers\": {}}\n");
}

// One bad value costs that value only; what it was stays readable in a copy kept aside.
TEST_F(StorageTest, BadValuesAreDroppedOneByOneAndTheFileIsKeptAsItWas) {
    const std::string text = R"({"version": 1, "controllers": {
 "ring": {"model": "LFusion_PD", "channels": [
   {"level": 1e400, "on": true}, {"level": 200, "on": false}, {"level": "high", "on": null},
   {"level": -5, "on": "yes"}]},
 "bar": {"model": "ALT_8RSDF", "channels": [{"level": 7, "on": true}]},
 "broken": {"model": "PSD1010", "channels": 3},
 "odd": {"model": 12, "channels": []}}}
)";
    WriteFile(m_path, text);
    CStationStateFile store(m_path);
    const auto opening = store.Open();
    EXPECT_EQ(opening.verdict, StateFileVerdict::Ready);
    const std::string notes = Joined(opening.notes);
    for (const char* named :
         {"channel 0: level 1e400 is out of range", "channel 2: level \"high\"",
          "channel 3: level -5", "channel 3: on \"yes\"", "'broken'", "'odd'", "kept as"})
        EXPECT_NE(notes.find(named), std::string::npos) << named << " not in\n" << notes;
    CommandedController ring, bar, other;
    ASSERT_TRUE(store.Get("ring", ring));
    ASSERT_EQ(ring.channels.size(), 4u);
    EXPECT_EQ(ring.channels[0], (CommandedChannel{-1, 1}));
    EXPECT_EQ(ring.channels[1], (CommandedChannel{200, 0}));
    EXPECT_EQ(ring.channels[2], (CommandedChannel{-1, -1}));
    EXPECT_EQ(ring.channels[3], (CommandedChannel{-1, -1}));
    ASSERT_TRUE(store.Get("bar", bar));
    EXPECT_EQ(bar.channels[0], (CommandedChannel{7, 1}));
    EXPECT_FALSE(store.Get("broken", other));
    EXPECT_FALSE(store.Get("odd", other));
    // The file itself is untouched until the next save replaces it; the copy stays.
    EXPECT_EQ(ReadFile(m_path), text);
    const auto copies = NamesWith(m_dir, "state.json.bad-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(m_dir + "/" + copies[0]), text);
    ASSERT_TRUE(store.Save("bar", {"ALT_8RSDF", {{8, 1}}}).durable);
    EXPECT_EQ(ReadFile(m_dir + "/" + copies[0]), text);
    EXPECT_NE(ReadFile(m_path).find("\"level\": 200"), std::string::npos) << ReadFile(m_path);
}

// A file that is no state file at all is moved aside, under a name of its own each time, and the
// station starts with no commanded levels instead of overwriting it with the first command.
TEST_F(StorageTest, AFileThatIsNoStateFileIsKeptAsideNeverOverwritten) {
    const std::string texts[] = {
        "{\"version\": 1, \"controllers\": {\"ring\": {\"channels\": [{\"level\": 3",
        "{\"version\": 2, \"controllers\": {}}",
        std::string("\x7f"
                    "ELF\0\0\x01",
                    7),
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WriteFile(m_path, texts[i]);
        CStationStateFile store(m_path);
        const auto opening = store.Open();
        EXPECT_EQ(opening.verdict, StateFileVerdict::Ready);
        EXPECT_NE(Joined(opening.notes).find("kept as"), std::string::npos)
            << Joined(opening.notes);
        CommandedController ring;
        EXPECT_FALSE(store.Get("ring", ring));
        EXPECT_FALSE(std::filesystem::exists(m_path));
        ASSERT_TRUE(store.Save("ring", Ring(9)).durable);
    }
    // Three bad files, three names, each holding what it held.
    const auto kept = NamesWith(m_dir, "state.json.bad-");
    ASSERT_EQ(kept.size(), 3u) << Joined(Names(m_dir));
    std::vector<std::string> held;
    for (const std::string& name : kept)
        held.push_back(ReadFile(m_dir + "/" + name));
    for (const std::string& text : texts)
        EXPECT_NE(std::find(held.begin(), held.end(), text), held.end());
}

// A process that exits at once; its number then belongs to nobody (for the test's short while).
pid_t DeadProcess() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

void MakeOld(const std::string& path) {
    struct utimbuf times {};
    times.actime = times.modtime = std::time(nullptr) - 3600;
    ::utime(path.c_str(), &times);
}

TEST_F(StorageTest, TemporariesOfKilledWritersAreRemovedAtTheStart) {
    HangGuard guard("killed writers", 60000);
    // Writers killed in the middle of replacing the file.
    const std::string big(256 * 1024, 'x');
    std::mt19937 random(7);
    for (int kill = 0; kill < 50; ++kill) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            std::string error;
            for (;;)
                lcwin::ReplaceFileAtomically(m_path, big, error);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
    }
    const size_t leftByKills = NamesWith(m_dir, ".tmp-").size();

    // And by hand: a dead writer's, a running writer's (kept while it is young), our own from
    // before this process started (the number was another's), and names that only look alike.
    const pid_t dead = DeadProcess();
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string self = std::to_string(::getpid());
    const std::string deadTemp = m_path + ".tmp-" + std::to_string(dead) + "-3";
    const std::string runningTemp = m_path + ".tmp-" + std::to_string(running) + "-1";
    const std::string ownOldTemp = m_path + ".tmp-" + self + "-99999";
    const std::string ownNewTemp = m_path + ".tmp-" + self + "-99998";
    const std::vector<std::string> lookAlikes = {
        m_path + ".tmp-notanumber", m_path + ".tmp-" + std::to_string(dead) + "-1x",
        m_dir + "/other.json.tmp-" + std::to_string(dead) + "-1", m_path + ".bad-x.tmp-1-1"};
    for (const std::string& p : {deadTemp, runningTemp, ownOldTemp, ownNewTemp})
        WriteFile(p, "half");
    for (const std::string& p : lookAlikes)
        WriteFile(p, "keep");
    MakeOld(ownOldTemp);
    for (const std::string& p : lookAlikes)
        MakeOld(p);
    {
        CStationStateFile store(m_path);
        const auto opening = store.Open();
        EXPECT_EQ(opening.verdict, StateFileVerdict::Ready) << opening.reason;
        EXPECT_NE(Joined(opening.notes).find("left by a writer that was killed"),
                  std::string::npos);
    }
    const auto left = NamesWith(m_dir, ".tmp-");
    std::printf("[          ] %zu temporaries left by 50 killed writers\n", leftByKills);
    EXPECT_TRUE(std::filesystem::exists(runningTemp));
    EXPECT_TRUE(std::filesystem::exists(ownNewTemp));
    for (const std::string& p : lookAlikes)
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(left.size(), 2u + lookAlikes.size()) << Joined(left);
    // A running writer's temporary that is older than our start is someone else's: removed.
    MakeOld(runningTemp);
    {
        CStationStateFile store(m_path);
        store.Open();
    }
    EXPECT_FALSE(std::filesystem::exists(runningTemp));
    ::kill(running, SIGKILL);
    int status = 0;
    ::waitpid(running, &status, 0);
}

// Changes that come while a write is in flight wait for none of it and share the next write.
TEST_F(StorageTest, ChangesDuringAWriteShareTheNextOne) {
    HangGuard guard("group commit", 30000);
    CStationStateFile store(m_path);
    ASSERT_EQ(store.Open().verdict, StateFileVerdict::Ready);
    // The first change's answer holds the writer up, as a slow disk would.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false, firstDone = false;
    store.Commit("c0", Ring(0), [&](const SaveResult& r) {
        EXPECT_TRUE(r.durable) << r.error;
        std::unique_lock<std::mutex> lock(mutex);
        firstDone = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return firstDone; });
    }
    // Eight updaters hand over their changes while the writer is held: none of them waits.
    std::atomic<int> durable{0};
    std::vector<std::future<SaveResult>> results;
    std::mutex resultsMutex;
    std::vector<std::thread> updaters;
    for (int t = 0; t < 8; ++t)
        updaters.emplace_back([&, t] {
            for (int i = 1; i <= 25; ++i) {
                auto f = store.Commit("c" + std::to_string(t), Ring(i));
                std::lock_guard<std::mutex> lock(resultsMutex);
                results.push_back(std::move(f));
            }
        });
    for (auto& t : updaters)
        t.join();
    for (auto& f : results)
        EXPECT_NE(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    for (auto& f : results)
        durable += f.get().durable ? 1 : 0;
    EXPECT_EQ(durable.load(), 200);
    EXPECT_EQ(store.Storage().writes, 2u);
    EXPECT_EQ(store.Storage().changesSaved, 201u);
    std::map<std::string, CommandedController> all;
    std::vector<std::string> dropped;
    std::string error;
    ASSERT_TRUE(CStationStateFile::FromJson(ReadFile(m_path), all, dropped, error)) << error;
    EXPECT_EQ(all.size(), 8u);
    for (const auto& [name, state] : all)
        EXPECT_EQ(state.channels[0].level, 25) << name;
}

constexpr int kBurstThreads = 6;

struct Ack {
    int thread;
    int level;
};

// The writer process of the burst test below, which starts the test program again with only this
// test (fork alone would do, but a sanitizer may refuse threads in the child of a threaded
// process). Each thread climbs on from the level the file holds for it, reporting every
// acknowledged level on the pipe, until the process is killed.
TEST(StorageBurstWriter, DISABLED_CommitsUntilKilled) {
    const char* path = std::getenv("LC_STORAGE_BURST_PATH");
    const char* fd = std::getenv("LC_STORAGE_BURST_FD");
    if (!path || !fd)
        GTEST_SKIP() << "run by EveryAcknowledgedChangeSurvivesAKillDuringBursts";
    const int out = std::atoi(fd);
    CStationStateFile store(path);
    if (store.Open().verdict == StateFileVerdict::Refused)
        ::_exit(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < kBurstThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string name = "c" + std::to_string(t);
            CommandedController state{"PSD1010", {{0, 1}}};
            CommandedController saved;
            int level = store.Get(name, saved) ? saved.channels[0].level : 0;
            for (;;) {
                state.channels[0].level = ++level;
                if (!store.Save(name, state).durable)
                    ::_exit(4);
                const Ack ack{t, level};
                if (::write(out, &ack, sizeof ack) != sizeof ack)
                    ::_exit(5);
            }
        });
    for (auto& t : threads)
        t.join();
}

// Starts the writer process on `path` reporting to `fd`; its process number.
pid_t StartBurstWriter(const std::string& path, int fd) {
    std::vector<std::string> env = {"LC_STORAGE_BURST_PATH=" + path,
                                    "LC_STORAGE_BURST_FD=" + std::to_string(fd)};
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execle("/proc/self/exe", "/proc/self/exe",
                 "--gtest_filter=StorageBurstWriter.DISABLED_CommitsUntilKilled",
                 "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
    }
    return child;
}

// A writer process commits bursts from several threads and reports every acknowledged change
// through a pipe; it is killed at a random moment, many times. Every acknowledged change (each
// thread's channel only climbs) is in the file found afterwards, and the file is whole.
TEST_F(StorageTest, EveryAcknowledgedChangeSurvivesAKillDuringBursts) {
    HangGuard guard("killed bursts", 120000);
    std::mt19937 random(2026);
    int rounds = 0;
    long acknowledged = 0;
    std::vector<int> lastAcked(kBurstThreads, -1);
    for (; rounds < 25; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = StartBurstWriter(m_path, fds[1]);
        ::close(fds[1]);
        auto take = [&](const Ack& ack) {
            ASSERT_TRUE(ack.thread >= 0 && ack.thread < kBurstThreads);
            lastAcked[static_cast<size_t>(ack.thread)] =
                std::max(lastAcked[static_cast<size_t>(ack.thread)], ack.level);
            ++acknowledged;
        };
        // The kill falls into the burst: after the first acknowledgment.
        Ack ack{};
        if (::read(fds[0], &ack, sizeof ack) == sizeof ack)
            take(ack);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
        while (::read(fds[0], &ack, sizeof ack) == sizeof ack)
            take(ack);
        ::close(fds[0]);

        CStationStateFile store(m_path);
        const auto opening = store.Open();
        ASSERT_EQ(opening.verdict, StateFileVerdict::Ready) << opening.reason;
        ASSERT_TRUE(NamesWith(m_dir, ".bad-").empty()) << Joined(opening.notes);
        for (int t = 0; t < kBurstThreads; ++t) {
            if (lastAcked[static_cast<size_t>(t)] < 0)
                continue;
            CommandedController saved;
            ASSERT_TRUE(store.Get("c" + std::to_string(t), saved)) << "thread " << t;
            EXPECT_GE(saved.channels[0].level, lastAcked[static_cast<size_t>(t)])
                << "thread " << t << ": an acknowledged level is lost";
        }
    }
    // Every start cleaned up what the kill before it left.
    CStationStateFile last(m_path);
    last.Open();
    EXPECT_TRUE(NamesWith(m_dir, ".tmp-").empty()) << Joined(Names(m_dir));
    EXPECT_GT(acknowledged, rounds);
    std::printf("[          ] %d kills, %ld acknowledged changes checked\n", rounds, acknowledged);
}

} // namespace
