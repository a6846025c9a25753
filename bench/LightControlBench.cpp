// Benchmarks of the paths a station waits on, each beside the best the machine allows, measured
// in the same run: a serial driver's level command against bare write(2) calls of the same bytes to
// the same pseudo-terminal, the SP200 engine's hand-off to its thread against a bare
// condition-variable hand-off, the Shinhan TCP command against a bare send(2) on loopback, and
// the frame builders. Also the heap allocations per level command and the CPU time idle
// connected drivers use. Prints a table at the end.

#include "AllocationCounter.h"

#include "catalogue/CLightControlModels.h"
#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "lightcontrol.h"
#include "platform/WireTrace.h"
#include "platform/emulation/EmulatorSocket.h"
#include "platform/emulation/ProcessInfo.h"
#include "platform/emulation/PseudoTerminal.h"
#include "platform/emulation/RawIo.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "serial/CSerial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- capturing what a driver writes ------------------------------------------------------

// Each write the layer makes is kept apart: a command of two frames is two writes, and the raw
// baseline makes the same writes.
struct Capture {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> writes;
};

void CaptureOut(void* context, const char*, lcwin::WireDirection direction,
                const unsigned char* data, size_t size) {
    if (direction != lcwin::WireDirection::Out)
        return;
    auto* capture = static_cast<Capture*>(context);
    std::lock_guard<std::mutex> lock(capture->mutex);
    capture->writes.emplace_back(data, data + size);
}

// ---- a pseudo-terminal whose far end is drained by a thread ------------------------------

class DrainedLine {
public:
    DrainedLine() {
        m_pty.RegisterAsComPort(lcwin::PseudoTerminal::NextFreePortNumber());
        // Reads whatever has arrived straight into one buffer, so the drain keeps pace and the
        // line never fills.
        m_thread = std::thread([this] {
            static thread_local unsigned char buffer[1 << 16];
            while (!m_stop.load())
                lcwin::RawReadSome(m_pty.MasterFd(), buffer, sizeof buffer, 5);
        });
    }
    ~DrainedLine() {
        m_stop = true;
        m_thread.join();
    }
    int Number() const { return m_pty.ComPortNumber(); }
    const std::string& SlavePath() const { return m_pty.SlavePath(); }

private:
    lcwin::PseudoTerminal m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ---- serial drivers -----------------------------------------------------------------------

struct SerialSubject {
    std::unique_ptr<DrainedLine> line;
    std::unique_ptr<CLightControl> driver;
    std::vector<std::vector<unsigned char>> writes; // what one level command writes
    size_t bytes = 0;
    int rawFd = -1;
    bool ok = false;
    ~SerialSubject() {
        driver.reset();
        lcwin::RawClose(rawFd);
    }
};

// One subject per model and benchmark thread: each thread drives a port of its own.
std::map<std::pair<std::string, int>, std::unique_ptr<SerialSubject>>& Subjects() {
    static std::map<std::pair<std::string, int>, std::unique_ptr<SerialSubject>> subjects;
    return subjects;
}

constexpr int kLevel = 100;
constexpr int kMaxWarmUpCommands = 50000;

// Subjects are made one at a time: the write capture hooks the whole process.
SerialSubject& SubjectFor(const LightControlModel& model, int thread) {
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    auto& slot = Subjects()[{model.name, thread}];
    if (slot)
        return *slot;
    slot = std::make_unique<SerialSubject>();
    SerialSubject& s = *slot;
    s.line = std::make_unique<DrainedLine>();
    s.driver.reset(CLightControlModels::Create(model.name, 1));
    if (!s.driver)
        return s;
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", s.line->Number());
    info.m_nUseDevice = 1;
    if (!s.driver->Connect(info))
        return s;
    Capture capture;
    lcwin::SetWireTraceHandler(&CaptureOut, &capture);
    s.driver->SetLightLevel(kLevel, 0);
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    s.writes = capture.writes;
    for (const auto& w : s.writes)
        s.bytes += w.size();
    s.rawFd = lcwin::RawOpenDevice(s.line->SlavePath().c_str());
    s.ok = !s.writes.empty() && s.rawFd >= 0;
    // A warm-up, so that the figures are those of a port in steady use. A port starts its worker
    // thread once, on the first write the line cannot take at once (an allocation, but not one
    // per command); the warm-up runs until that has happened or for kMaxWarmUpCommands.
    for (int i = 0; s.ok && i < kMaxWarmUpCommands; ++i) {
        bench::StartCountingAllocations();
        s.driver->SetLightLevel(kLevel, 0);
        if (bench::StopCountingAllocations() > 0)
            break;
    }
    return s;
}

void RawWrites(const SerialSubject& s) {
    for (const auto& w : s.writes)
        benchmark::DoNotOptimize(lcwin::RawWrite(s.rawFd, w.data(), w.size()));
}

// Heap allocations of all threads over kAllocationCommands commands in steady use, by name.
constexpr int kAllocationCommands = 1000;
std::map<std::string, size_t> g_allocations;

template <typename Command> void CountAllocations(const std::string& name, Command command) {
    bench::StartCountingAllocations();
    for (int i = 0; i < kAllocationCommands; ++i)
        command();
    g_allocations[name] = bench::StopCountingAllocations();
}

struct PairedCost {
    double libraryNs = 0, rawNs = 0; // per pair, of the block with the median ratio
    double ratio = 0;                // the median over all blocks of all threads
    double p99Ratio = 0;             // the 99th percentile of the blocks' ratios
    double setAsidePct = 0;          // the share of pairs set aside as interrupted, in per cent
    double rawSpread = 0;            // the baseline's 90th over its 10th percentile block
    size_t blocks = 0;
};
// The paired commands are taken in blocks of kPairedBlock pairs; the ratio is the median of the
// blocks' ratios. A thread that the scheduler takes off the processor in the middle of one call
// charges that call milliseconds, more than a whole block of calls costs: summed as they come,
// one such call decides its block's ratio, and on a loaded machine most blocks of a thousand
// pairs hold one. So within its block a pair of which either call took more than
// kInterruptedFactor times that side's median call is set aside whole (both calls), and the
// block's ratio is that of the other pairs' sums. The factor is wide: a pty write has a fast and
// a slow way (its flush work still queued or not), several times apart, and both belong to the
// cost; a call of sixteen times the median was taken off the processor. The share set aside is
// printed (normally well under one per cent); a library with a real tail on every call would move
// the medians themselves.
constexpr size_t kPairedBlock = 256;
constexpr int kInterruptedFactor = 16;
struct PairedBlock {
    Clock::duration library{}, raw{};
    size_t pairs = 0, setAside = 0;
    double Ratio() const {
        return raw.count() > 0 ? static_cast<double>(library.count()) / raw.count() : 0;
    }
};

// The block of the pairs' times, each call's time apart.
PairedBlock SumBlock(const std::vector<Clock::duration>& library,
                     const std::vector<Clock::duration>& raw) {
    auto median = [](std::vector<Clock::duration> v) {
        const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), middle, v.end());
        return *middle;
    };
    const Clock::duration libraryLimit = median(library) * kInterruptedFactor;
    const Clock::duration rawLimit = median(raw) * kInterruptedFactor;
    PairedBlock block;
    for (size_t i = 0; i < library.size(); ++i) {
        if (library[i] > libraryLimit || raw[i] > rawLimit) {
            ++block.setAside;
            continue;
        }
        block.library += library[i];
        block.raw += raw[i];
        ++block.pairs;
    }
    return block;
}
std::mutex g_pairedMutex;
// By name and number of threads: the blocks of every thread.
std::map<std::pair<std::string, int>, std::vector<PairedBlock>> g_pairedBlocks;

PairedCost Paired(const std::string& name, int threads) {
    std::lock_guard<std::mutex> lock(g_pairedMutex);
    PairedCost cost;
    auto it = g_pairedBlocks.find({name, threads});
    if (it == g_pairedBlocks.end() || it->second.empty())
        return cost;
    std::vector<PairedBlock> blocks = it->second;
    const auto middle = blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2);
    std::nth_element(
        blocks.begin(), middle, blocks.end(),
        [](const PairedBlock& a, const PairedBlock& b) { return a.Ratio() < b.Ratio(); });
    const double n = static_cast<double>(std::max<size_t>(middle->pairs, 1));
    cost.libraryNs = std::chrono::duration<double, std::nano>(middle->library).count() / n;
    cost.rawNs = std::chrono::duration<double, std::nano>(middle->raw).count() / n;
    cost.ratio = middle->Ratio();
    std::vector<double> ratios, rawPerPair;
    size_t pairs = 0, setAside = 0;
    for (const PairedBlock& b : blocks) {
        ratios.push_back(b.Ratio());
        if (b.pairs > 0)
            rawPerPair.push_back(static_cast<double>(b.raw.count()) / b.pairs);
        pairs += b.pairs;
        setAside += b.setAside;
    }
    std::sort(ratios.begin(), ratios.end());
    cost.p99Ratio = ratios[std::min(ratios.size() - 1, ratios.size() * 99 / 100)];
    cost.setAsidePct = pairs + setAside > 0 ? 100.0 * setAside / (pairs + setAside) : 0;
    std::sort(rawPerPair.begin(), rawPerPair.end());
    if (!rawPerPair.empty() && rawPerPair[rawPerPair.size() / 10] > 0)
        cost.rawSpread =
            rawPerPair[rawPerPair.size() * 9 / 10] / rawPerPair[rawPerPair.size() / 10];
    cost.blocks = blocks.size();
    return cost;
}

// A driver's command and the raw system calls that move the same bytes, taken in turns within one
// loop (the order swapped every round), so both meet the same load and the same state of the line
// or connection and of its drain thread. Measured apart, the faster loop finds the kernel's
// flush work still queued more often and pays less per call, which skews the ratio against
// whichever loop is slower. With several benchmark threads each runs this loop on a port or
// connection of its own; the means are taken over all their commands.
//
// With a pause, every timed call starts that long after the previous call ended (the pause itself
// is not timed). On a pseudo-terminal a write costs more the longer ago the line's last write was
// (the kernel's flush work for it has finished and must be queued anew): back to back, the
// library's own work before its write lengthens that gap and is paid a second time inside the
// kernel, so the back-to-back ratio shows the kernel's pty more than the library. The pause puts
// every write, the library's and the raw one, behind the same gap.
struct NothingBetween {
    void operator()() const {}
};

// between runs after every round, untimed (the next driver's turn, a drain).
template <typename Command, typename Raw, typename Between = NothingBetween>
void PairedLoop(benchmark::State& state, const std::string& name, Clock::duration pause,
                Command command, Raw raw, Between between = {}) {
    size_t commands = 0;
    Clock::duration libraryTime{}, rawTime{};
    std::vector<PairedBlock> blocks;
    blocks.reserve(1 << 14);
    std::vector<Clock::duration> libraryCalls, rawCalls; // of the block under way
    libraryCalls.reserve(kPairedBlock);
    rawCalls.reserve(kPairedBlock);
    Clock::duration libraryCall{}, rawCall{};
    auto paced = [pause](auto& call, Clock::duration& total, Clock::duration& took) {
        if (pause > Clock::duration::zero()) {
            // Spinning, not sleeping: a sleep lasts tens of microseconds.
            const auto start = Clock::now() + pause;
            while (Clock::now() < start) {
            }
        }
        const auto t0 = Clock::now();
        call();
        took = Clock::now() - t0;
        total += took;
    };
    for (auto _ : state) {
        const bool driverFirst = (commands & 1) == 0;
        if (!driverFirst)
            paced(raw, rawTime, rawCall);
        paced(command, libraryTime, libraryCall);
        if (driverFirst)
            paced(raw, rawTime, rawCall);
        between();
        ++commands;
        libraryCalls.push_back(libraryCall);
        rawCalls.push_back(rawCall);
        if (libraryCalls.size() == kPairedBlock) {
            blocks.push_back(SumBlock(libraryCalls, rawCalls));
            libraryCalls.clear();
            rawCalls.clear();
        }
    }
    if (commands == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(g_pairedMutex);
        auto& all = g_pairedBlocks[{name, state.threads()}];
        all.insert(all.end(), blocks.begin(), blocks.end());
    }
    const double n = static_cast<double>(commands);
    const double libraryNs = std::chrono::duration<double, std::nano>(libraryTime).count() / n;
    const double rawNs = std::chrono::duration<double, std::nano>(rawTime).count() / n;
    state.counters["library_ns"] = libraryNs;
    state.counters["raw_ns"] = rawNs;
    state.counters["ratio"] = rawNs > 0 ? libraryNs / rawNs : 0;
}

// The thread counts the serial level commands run with, each thread on a port of its own.
constexpr int kSerialThreads[] = {1, 4, 12};
// The pause before every timed serial call of the paced runs, which the goals are judged on.
constexpr auto kSerialPause = std::chrono::microseconds(1);

std::string BackToBackName(const std::string& model) {
    return model + " back to back";
}

struct SerialRun {
    const LightControlModel* model;
    bool paced;
};

// The bare write(2) of the command's frames as a peer program makes it: back to back, nothing
// between two writes, on the same drained line. Printed beside the paced baseline, it shows that
// the pause does not inflate the baseline the library is judged against. By model: the median
// over blocks of kPairedBlock writes.
std::map<std::string, double> g_bareWriteNs;
constexpr int kBareWriteBlocks = 64;

void MeasureBareWrites(const std::string& name, const SerialSubject& s) {
    std::vector<double> blocks;
    for (int b = 0; b < kBareWriteBlocks; ++b) {
        const auto t0 = Clock::now();
        for (size_t i = 0; i < kPairedBlock; ++i)
            RawWrites(s);
        blocks.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                         static_cast<double>(kPairedBlock));
    }
    std::sort(blocks.begin(), blocks.end());
    g_bareWriteNs[name] = blocks[blocks.size() / 2];
}

void LevelCommandAgainstRaw(benchmark::State& state, SerialRun run) {
    SerialSubject& s = SubjectFor(*run.model, state.thread_index());
    if (!s.ok) {
        state.SkipWithError("driver could not be connected or wrote nothing");
        return;
    }
    PairedLoop(
        state, run.paced ? std::string(run.model->name) : BackToBackName(run.model->name),
        run.paced ? Clock::duration(kSerialPause) : Clock::duration::zero(),
        [&] { benchmark::DoNotOptimize(s.driver->SetLightLevel(kLevel, 0)); },
        [&] { RawWrites(s); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(s.bytes));
    if (state.threads() == 1 && run.paced) {
        CountAllocations(run.model->name, [&] { s.driver->SetLightLevel(kLevel, 0); });
        MeasureBareWrites(run.model->name, s);
    }
}

// ---- many drivers on one thread -----------------------------------------------------------

// A station's thread serving many controllers: each command goes to the next driver in turn, so
// the layer cannot rely on the port it used last. Every driver has a drained line of its own; the
// raw baseline writes the same frame to the same driver's line.
//
// With hundreds of drivers each command finds its driver's object, its port's and their records
// out of the processor's caches (the kernel's work for the other lines' writes has pushed them
// out); the raw write keeps no state of its own in user memory. Two companion runs tell that cost
// from the layer's own: Warm reads the next driver's state (its level and its port's time-outs,
// untimed) before its turn, so its command finds what it touches cached; Bare pairs the raw
// write with another raw write of the same frame on a second descriptor of the same line, which
// shows what the pairing itself makes of two equal calls.
constexpr int kManyDrivers[] = {1, 100, 500};
const char kManyModel[] = "LFusion_PD";
enum class ManyRun { Cold, Warm, Bare };

std::string ManyName(int drivers, ManyRun run = ManyRun::Cold) {
    const char* suffix = run == ManyRun::Warm ? ", warm" : run == ManyRun::Bare ? ", bare" : "";
    return std::string(kManyModel) + " over " + std::to_string(drivers) + " drivers" + suffix;
}

struct ManyLine {
    std::unique_ptr<DrainedLine> line;
    std::unique_ptr<CLightControl> driver;
    lcwin::HANDLE port = nullptr; // the driver's port handle
    int rawFd = -1;
    int secondFd = -1; // for the Bare run
    ~ManyLine() {
        driver.reset();
        lcwin::RawClose(rawFd);
        lcwin::RawClose(secondFd);
    }
};

void LevelCommandOverManyDrivers(benchmark::State& state, ManyRun run) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<ManyLine>> lines;
    std::vector<unsigned char> frame;
    for (int i = 0; i < count; ++i) {
        auto line = std::make_unique<ManyLine>();
        line->line = std::make_unique<DrainedLine>();
        line->driver.reset(CLightControlModels::Create(kManyModel, 1));
        CLightControlInfo info;
        info.m_strConnectionPort.Format("%d", line->line->Number());
        info.m_nUseDevice = 1;
        if (!line->driver || !line->driver->Connect(info)) {
            state.SkipWithError("a driver could not be connected");
            return;
        }
        line->rawFd = lcwin::RawOpenDevice(line->line->SlavePath().c_str());
        if (run == ManyRun::Bare)
            line->secondFd = lcwin::RawOpenDevice(line->line->SlavePath().c_str());
        if (auto* serial = dynamic_cast<CSerial*>(line->driver.get()))
            line->port = serial->GetCommHandle();
        if (frame.empty()) {
            Capture capture;
            lcwin::SetWireTraceHandler(&CaptureOut, &capture);
            line->driver->SetLightLevel(kLevel, 0);
            lcwin::SetWireTraceHandler(nullptr, nullptr);
            if (capture.writes.size() == 1)
                frame = capture.writes[0];
        }
        if (line->rawFd < 0 || frame.empty() || (run == ManyRun::Bare && line->secondFd < 0)) {
            state.SkipWithError("no raw descriptor or no single frame to compare with");
            return;
        }
        lines.push_back(std::move(line));
    }
    size_t turn = 0;
    PairedLoop(
        state, ManyName(count, run), Clock::duration(kSerialPause),
        [&] {
            if (run == ManyRun::Bare)
                benchmark::DoNotOptimize(
                    lcwin::RawWrite(lines[turn]->secondFd, frame.data(), frame.size()));
            else
                benchmark::DoNotOptimize(lines[turn]->driver->SetLightLevel(kLevel, 0));
        },
        [&] {
            benchmark::DoNotOptimize(
                lcwin::RawWrite(lines[turn]->rawFd, frame.data(), frame.size()));
        },
        [&] {
            turn = (turn + 1) % lines.size();
            if (run == ManyRun::Warm) {
                const ManyLine& next = *lines[turn];
                int level = 0;
                benchmark::DoNotOptimize(next.driver->GetLightLevel(level, 0));
                lcwin::COMMTIMEOUTS timeouts{};
                benchmark::DoNotOptimize(lcwin::GetCommTimeouts(next.port, &timeouts));
            }
        });
}

// The layer's own part of the same pattern, without the system call: a query that only finds the
// port behind its handle and copies a record (GetCommTimeouts), on N open ports in turn. This is
// the look-up every read and write pays, which a thread serving many drivers must not pay under
// a lock.
void PortLookupOverManyPorts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<lcwin::PseudoTerminal>> lines;
    std::vector<lcwin::HANDLE> handles;
    for (int i = 0; i < count; ++i) {
        auto pty = std::make_unique<lcwin::PseudoTerminal>();
        if (!pty->IsOpen() ||
            !pty->RegisterAsComPort(lcwin::PseudoTerminal::NextFreePortNumber())) {
            state.SkipWithError("no pseudo-terminal for every port");
            break;
        }
        const std::string name = "COM" + std::to_string(pty->ComPortNumber());
        const lcwin::HANDLE h = lcwin::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == LCW_INVALID_HANDLE_VALUE) {
            state.SkipWithError("a port could not be opened");
            break;
        }
        handles.push_back(h);
        lines.push_back(std::move(pty));
    }
    size_t turn = 0;
    lcwin::COMMTIMEOUTS timeouts{};
    if (handles.size() == static_cast<size_t>(count)) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(lcwin::GetCommTimeouts(handles[turn], &timeouts));
            turn = turn + 1 == handles.size() ? 0 : turn + 1;
        }
    }
    for (lcwin::HANDLE h : handles)
        lcwin::CloseHandle(h);
}

// ---- SP200: from the start of the call to the bytes on the line --------------------------

struct LatencyStats {
    double medianUs = 0, p99Us = 0;
    bool ok = false;
};
LatencyStats g_sp200, g_handoff, g_handoffPurged;

LatencyStats Summarise(std::vector<double>& samples) {
    LatencyStats out;
    if (samples.empty())
        return out;
    std::sort(samples.begin(), samples.end());
    out.medianUs = samples[samples.size() / 2];
    out.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    out.ok = true;
    return out;
}

constexpr int kLatencySamples = 20000;
constexpr int kLatencyRounds = 10;
// Level commands over which the SP200's allocations on all threads are counted.
constexpr int kSp200AllocationCommands = 10000;
long long g_sp200Allocations = -1;

// A writer thread that takes one frame per hand-off through a condition variable and writes it
// to a pty with write(2): the least a thread hand-off to the line can cost.
class BareHandoff {
public:
    // With purge, the writer empties the line's input queue before each write, as the SP200
    // engine does before every frame.
    BareHandoff(std::vector<unsigned char> frame, bool purge)
        : m_frame(std::move(frame)), m_purge(purge) {
        m_fd = lcwin::RawOpenDevice(m_pty.SlavePath().c_str());
        m_writer = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_cv.wait(lock, [&] { return m_pending || m_stop; });
                if (m_stop)
                    return;
                m_pending = false;
                lock.unlock();
                if (m_purge)
                    lcwin::RawFlushTerminalInput(m_fd);
                lcwin::RawWrite(m_fd, m_frame.data(), m_frame.size());
                lock.lock();
            }
        });
    }
    ~BareHandoff() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
        m_writer.join();
        lcwin::RawClose(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    void Send() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending = true;
        }
        m_cv.notify_one();
    }
    lcwin::PseudoTerminal& Line() { return m_pty; }

private:
    lcwin::PseudoTerminal m_pty;
    std::vector<unsigned char> m_frame;
    bool m_purge;
    int m_fd = -1;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_pending = false, m_stop = false;
    std::thread m_writer;
};

// Microseconds from the start of the hand-off call to the whole frame being readable on the far
// end, so the call's own cost is included; negative when it did not arrive.
template <class HandOff>
double HandOffMicros(HandOff&& handOff, lcwin::PseudoTerminal& line, size_t frameSize) {
    const auto called = Clock::now();
    handOff();
    const size_t got = line.ReadMaster(frameSize, 1000).size();
    const auto arrived = Clock::now();
    return got == frameSize ? std::chrono::duration<double, std::micro>(arrived - called).count()
                            : -1.0;
}

// The heap allocations of every thread over kSp200AllocationCommands level commands, each read back
// whole on the far end (into a fixed buffer, so the reading allocates nothing) before the next,
// so that every command is written and none is coalesced.
long long Sp200AllocationsOnAllThreads(CLightControl& driver, lcwin::PseudoTerminal& line,
                                       size_t frameSize) {
    unsigned char buffer[64];
    if (frameSize > sizeof buffer)
        return -1;
    const std::size_t before = bench::AllocationsOnAllThreads();
    for (int i = 0; i < kSp200AllocationCommands; ++i) {
        driver.SetLightLevel(kLevel + (i & 1), 0);
        size_t got = 0;
        while (got < frameSize) {
            const long k = lcwin::RawReadSome(line.MasterFd(), buffer + got, frameSize - got, 1000);
            if (k <= 0)
                return -1;
            got += static_cast<size_t>(k);
        }
    }
    return static_cast<long long>(bench::AllocationsOnAllThreads() - before);
}

// The SP200 driver's level command, the bare hand-off of the same frame with the same purge and
// the bare hand-off without it, sample by sample in turns, so all three see the same machine;
// then the SP200's allocations on all threads.
void Sp200HandoffVsBare(benchmark::State& state) {
    lcwin::PseudoTerminal pty;
    pty.RegisterAsComPort(lcwin::PseudoTerminal::NextFreePortNumber());
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create("SP200", 1));
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", pty.ComPortNumber());
    if (!driver || !driver->Connect(info)) {
        state.SkipWithError("SP200 driver could not be connected");
        return;
    }
    pty.ReadMaster(1 << 12, 200); // the start frame
    driver->SetLightLevel(kLevel, 0);
    const std::vector<unsigned char> frame = pty.ReadMaster(1 << 12, 500);
    if (frame.empty()) {
        state.SkipWithError("SP200 wrote no level frame");
        return;
    }
    std::vector<double> driverSamples, bareSamples, purgedSamples;
    for (auto _ : state) {
        driverSamples.clear();
        bareSamples.clear();
        purgedSamples.clear();
        const char* failure = nullptr;
        for (int round = 0; round < kLatencyRounds && !failure; ++round) {
            // New threads every round: where the scheduler places a thread decides much of its
            // wake-up cost, so the rounds spread both sides over many placements.
            if (round > 0) {
                driver->Disconnect();
                if (!driver->Connect(info) || pty.ReadMaster(1 << 12, 500).empty()) {
                    failure = "SP200 driver could not be connected again";
                    break;
                }
            }
            BareHandoff bare(frame, false);
            BareHandoff purged(frame, true);
            if (!bare.Ok() || !purged.Ok()) {
                failure = "no pty for the bare hand-off";
                break;
            }
            for (int i = 0; i < kLatencySamples / kLatencyRounds; ++i) {
                auto viaDriver = [&] {
                    const double us = HandOffMicros(
                        [&] { driver->SetLightLevel(kLevel + (i & 1), 0); }, pty, frame.size());
                    if (us >= 0)
                        driverSamples.push_back(us);
                };
                auto viaBare = [&] {
                    const double us =
                        HandOffMicros([&] { bare.Send(); }, bare.Line(), frame.size());
                    if (us >= 0)
                        bareSamples.push_back(us);
                };
                auto viaPurged = [&] {
                    const double us =
                        HandOffMicros([&] { purged.Send(); }, purged.Line(), frame.size());
                    if (us >= 0)
                        purgedSamples.push_back(us);
                };
                // Each takes each place in the round's order equally often: a sample taken
                // right after another one differs from the first of a round.
                switch (i % 3) {
                case 0:
                    viaDriver();
                    viaPurged();
                    viaBare();
                    break;
                case 1:
                    viaPurged();
                    viaBare();
                    viaDriver();
                    break;
                default:
                    viaBare();
                    viaDriver();
                    viaPurged();
                    break;
                }
            }
            // One frame per command and nothing more, or the samples read stale frames.
            if (!pty.ReadMaster(1, 20).empty())
                failure = "SP200 wrote more than one frame per command";
        }
        if (failure) {
            state.SkipWithError(failure);
            break;
        }
    }
    g_sp200Allocations = Sp200AllocationsOnAllThreads(*driver, pty, frame.size());
    driver->Disconnect();
    g_sp200 = Summarise(driverSamples);
    g_handoff = Summarise(bareSamples);
    g_handoffPurged = Summarise(purgedSamples);
    state.counters["median_us"] = g_sp200.medianUs;
    state.counters["purged_median_us"] = g_handoffPurged.medianUs;
}

// ---- Shinhan TCP --------------------------------------------------------------------------

// A controller on 127.0.0.1:88 that reads and discards everything on every connection.
class DrainingController {
public:
    bool Start(std::string& error) {
        if (!m_listener.Listen("127.0.0.1", 88, error))
            return false;
        m_accept = std::thread([this] {
            while (!m_stop.load()) {
                lcwin::EmulatorConnection c = m_listener.Accept(50);
                if (!c.IsOpen())
                    continue;
                m_drains.emplace_back([this, conn = std::move(c)]() mutable {
                    char buffer[4096];
                    while (!m_stop.load() && conn.Read(buffer, sizeof buffer, 50) >= 0) {
                    }
                });
            }
        });
        return true;
    }
    ~DrainingController() {
        m_stop = true;
        if (m_accept.joinable())
            m_accept.join();
        for (auto& t : m_drains)
            t.join();
    }

private:
    lcwin::EmulatorListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::vector<std::thread> m_drains;
};

DrainingController* g_controller = nullptr;
std::string g_tcpSkipReason;

// The driver's channel-level command against a raw send(2) of the same line on a connection of
// its own to the same controller, in turns as the serial commands are.
void ShinhanCommandAgainstRaw(benchmark::State& state) {
    if (!g_controller) {
        state.SkipWithError(g_tcpSkipReason.c_str());
        return;
    }
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create("Shinhan_TCP", 1));
    CLightControlInfo info;
    info.m_strConnectionPort = "127.0.0.1";
    if (!driver || !driver->Connect(info)) {
        state.SkipWithError("Shinhan TCP driver could not connect");
        return;
    }
    const int fd = lcwin::RawTcpConnect("127.0.0.1", 88);
    if (fd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    static const char line[] = "*CH 2,128.0\r\n";
    PairedLoop(
        state, "Shinhan_TCP", Clock::duration::zero(),
        [&] { benchmark::DoNotOptimize(driver->SetLightLevel(128.0, 2)); },
        [&] { benchmark::DoNotOptimize(lcwin::RawSend(fd, line, sizeof line - 1)); });
    CountAllocations("Shinhan_TCP", [&] { driver->SetLightLevel(128.0, 2); });
    lcwin::RawClose(fd);
    driver->Disconnect();
}

// ---- frame builders -------------------------------------------------------------------------

void Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(lightcontrol::StbCrc16(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void StbLevelFrame(benchmark::State& state) {
    std::vector<std::uint8_t> payload(64 * 4, 0x11);
    for (auto _ : state)
        benchmark::DoNotOptimize(lightcontrol::StbFrame(
            lightcontrol::kStbLevelCommand, payload.data(), static_cast<uint16_t>(payload.size())));
}

void Sp200Frame(benchmark::State& state) {
    double level = 0;
    for (auto _ : state) {
        level = level > 255 ? 0 : level + 1;
        benchmark::DoNotOptimize(
            lightcontrol::Sp200LevelFrame(lightcontrol::Sp200DeviceValue(level, 1.0)));
    }
}

// ---- idle cost ------------------------------------------------------------------------------

struct IdleCost {
    std::string name;
    double cpuMs = -1;
    std::string note;
};
std::vector<IdleCost> g_idle;

// With no model: the process's own cost over the same time (the benchmark's test controller),
// the floor the drivers' figures stand on.
void MeasureIdle(const char* model, const std::string& port) {
    IdleCost cost{model ? model : "(no driver)"};
    std::unique_ptr<CLightControl> driver;
    if (model) {
        driver.reset(CLightControlModels::Create(model, 1));
        CLightControlInfo info;
        info.m_strConnectionPort = port.c_str();
        if (!driver || !driver->Connect(info))
            driver.reset();
    }
    if (model && !driver) {
        cost.note = "could not connect";
        g_idle.push_back(cost);
        return;
    }
    const long long before = lcwin::ProcessCpuMicros();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cost.cpuMs = static_cast<double>(lcwin::ProcessCpuMicros() - before) / 1000.0;
    if (driver)
        driver->Disconnect();
    g_idle.push_back(cost);
}

// ---- the table -----------------------------------------------------------------------------

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0)
                nsPerOp[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nsPerOp;
};

const char* Verdict(bool ok) {
    return ok ? "met" : "NOT met";
}

void PrintTable(const CollectingReporter& reporter) {
    std::printf("\nLightControl benchmarks on %u cores\n", lcwin::OnlineCpuCount());
    std::printf("%-42s %12s %12s %7s %7s %7s %-8s %6s %6s %s\n", "measurement", "library",
                "baseline", "ratio", "p99", "goal", "", "aside", "spread",
                "bare write / back to back");
    auto find = [&](const std::string& name) {
        auto it = reporter.nsPerOp.find(name);
        return it == reporter.nsPerOp.end() ? -1.0 : it->second;
    };
    // The median block's figures and ratio, the 99th percentile of the blocks' ratios beside it;
    // the verdict is on the median. Then the share of pairs set aside as interrupted (SumBlock)
    // and the baseline's own spread over blocks (its 90th over its 10th percentile): a spread
    // well above 1 says the machine, not the library, moved the raw write.
    auto row = [](const std::string& label, const PairedCost& cost, double goal,
                  const std::string& extra) {
        if (cost.blocks == 0) {
            std::printf("%-42s %12s\n", label.c_str(), "not measured");
            return;
        }
        std::printf("%-42s %10.0fns %10.0fns %7.2f %7.2f %5s%.2f %-8s %5.1f%% %6.2f %s\n",
                    label.c_str(), cost.libraryNs, cost.rawNs, cost.ratio, cost.p99Ratio,
                    "<=", goal, Verdict(cost.ratio <= goal), cost.setAsidePct, cost.rawSpread,
                    extra.c_str());
    };
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel* m = CLightControlModels::At(i);
        if (m->transport != LightControlTransport::Serial || std::string(m->name) == "SP200")
            continue;
        for (const int threads : kSerialThreads) {
            const std::string label = "level command " + std::string(m->name) + ", " +
                                      std::to_string(threads) +
                                      (threads == 1 ? " thread" : " threads");
            // One thread: the layer's own cost; more: what contention adds to it. Judged on the
            // paced calls; with one thread the peer-style bare write of the same frames is shown
            // beside, and the back-to-back ratio for every count (see PairedLoop).
            const double goal = threads == 1 ? 1.10 : 1.15;
            std::string extra;
            const auto bare = g_bareWriteNs.find(m->name);
            if (threads == 1 && bare != g_bareWriteNs.end()) {
                char text[48];
                std::snprintf(text, sizeof text, "bare %.0fns; ", bare->second);
                extra += text;
            }
            const PairedCost b2b = Paired(BackToBackName(m->name), threads);
            if (b2b.blocks > 0) {
                char text[64];
                std::snprintf(text, sizeof text, "b2b %.0fns / %.0fns = %.2f", b2b.libraryNs,
                              b2b.rawNs, b2b.ratio);
                extra += text;
            }
            row(label, Paired(m->name, threads), goal, extra);
        }
    }
    // Judged on the cold run; the warm and bare ratios beside it (see LevelCommandOverManyDrivers).
    for (const int drivers : kManyDrivers) {
        std::string extra;
        for (const ManyRun run : {ManyRun::Warm, ManyRun::Bare}) {
            const PairedCost cost = Paired(ManyName(drivers, run), 1);
            if (cost.blocks == 0)
                continue;
            char text[48];
            std::snprintf(text, sizeof text, "%s%s %.2f", extra.empty() ? "" : "; ",
                          run == ManyRun::Warm ? "warm" : "bare vs bare", cost.ratio);
            extra += text;
        }
        row(std::string(kManyModel) + " over " + std::to_string(drivers) +
                (drivers == 1 ? " driver" : " drivers") + ", 1 thread",
            Paired(ManyName(drivers), 1), 1.10, extra);
    }
    for (const int ports : kManyDrivers) {
        const double ns = find("port_lookup_over_many_ports/" + std::to_string(ports));
        if (ns > 0)
            std::printf(
                "%-42s %10.1fns   (the layer's look-up and a record copy, no system "
                "call)\n",
                ("port look-up over " + std::to_string(ports) + (ports == 1 ? " port" : " ports"))
                    .c_str(),
                ns);
    }
    // From the start of the call to the frame readable on the far end, against a bare
    // condition-variable hand-off whose writer purges the input queue before each write, as
    // the engine does; the bare hand-off without the purge is shown for reference.
    if (g_sp200.ok && g_handoffPurged.ok && g_handoff.ok) {
        const double median = g_sp200.medianUs / g_handoffPurged.medianUs;
        const double p99 = g_sp200.p99Us / g_handoffPurged.p99Us;
        std::printf("%-42s %10.1fus %10.1fus %7.2f %7s %-8s\n", "SP200 hand-off, median",
                    g_sp200.medianUs, g_handoffPurged.medianUs, median, "<=1.10",
                    Verdict(median <= 1.1));
        std::printf("%-42s %10.1fus %10.1fus %7.2f %7s %-8s\n", "SP200 hand-off, 99th percentile",
                    g_sp200.p99Us, g_handoffPurged.p99Us, p99, "<=1.10", Verdict(p99 <= 1.1));
        std::printf("%-42s %10.1fus %10.1fus %7.2f\n", "SP200 vs bare hand-off, no purge",
                    g_sp200.medianUs, g_handoff.medianUs, g_sp200.medianUs / g_handoff.medianUs);
        std::printf("%-42s %12d samples each\n", "SP200 hand-off samples", kLatencySamples);
    } else {
        std::printf("%-42s %12s\n", "SP200 hand-off", "not measured");
    }
    if (g_sp200Allocations >= 0)
        std::printf("%-42s %8lld per %d commands, all threads %s\n", "SP200 heap allocations",
                    g_sp200Allocations, kSp200AllocationCommands, Verdict(g_sp200Allocations == 0));
    else
        std::printf("%-42s %12s\n", "SP200 heap allocations", "not measured");
    const PairedCost tcpCost = Paired("Shinhan_TCP", 1);
    const double tcp = tcpCost.libraryNs > 0 ? tcpCost.libraryNs : -1;
    const double send = tcpCost.rawNs > 0 ? tcpCost.rawNs : -1;
    if (tcpCost.blocks > 0)
        std::printf("%-42s %10.0fns %10.0fns %7.2f %7s %-8s\n", "Shinhan TCP command", tcp, send,
                    tcpCost.ratio, "<=1.30", Verdict(tcpCost.ratio <= 1.3));
    else
        std::printf("%-42s %12s (%s)\n", "Shinhan TCP command", "not measured",
                    g_tcpSkipReason.empty() ? "see above" : g_tcpSkipReason.c_str());
    const double crc = find("crc16/4096");
    if (crc > 0)
        std::printf("%-42s %9.0fMB/s\n", "CRC-16 over 4 KiB", 4096.0 / crc * 1e3);
    const double stb = find("stb64c_level_frame"), sp = find("sp200_level_frame");
    if (stb > 0)
        std::printf("%-42s %10.0fns\n", "STB64C level frame (256-byte payload)", stb);
    if (sp > 0)
        std::printf("%-42s %10.0fns\n", "SP200 device value and frame", sp);
    std::printf("\nHeap allocations of all threads per %d level commands in steady use (goal 0):\n",
                kAllocationCommands);
    for (const auto& [name, allocs] : g_allocations)
        std::printf("  %-20s %8zu %s\n", name.c_str(), allocs, Verdict(allocs == 0));
    std::printf("\nCPU time of a connected driver left idle for 2 s (no polling):\n");
    for (const IdleCost& idle : g_idle) {
        if (idle.cpuMs < 0)
            std::printf("  %-20s %s\n", idle.name.c_str(), idle.note.c_str());
        else
            std::printf("  %-20s %8.2f ms\n", idle.name.c_str(), idle.cpuMs);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Port 88 needs privileges: without them, a private user and network namespace of our own,
    // entered before any thread starts.
    std::string error;
    static DrainingController controller;
    if (controller.Start(error)) {
        g_controller = &controller;
    } else {
        std::string nsError;
        if (lcwin::EnterPrivateNetworkNamespace(nsError) && controller.Start(error))
            g_controller = &controller;
        else
            g_tcpSkipReason = "cannot listen on 127.0.0.1:88: " + error + " " + nsError;
    }

    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel* m = CLightControlModels::At(i);
        if (m->transport != LightControlTransport::Serial || std::string(m->name) == "SP200")
            continue;
        for (const bool paced : {true, false}) {
            auto* bench =
                benchmark::RegisterBenchmark((std::string(paced ? "level_command_vs_raw_write/"
                                                                : "level_command_back_to_back/") +
                                              m->name)
                                                 .c_str(),
                                             LevelCommandAgainstRaw, SerialRun{m, paced});
            for (const int threads : kSerialThreads)
                bench->Threads(threads);
        }
    }
    for (const auto& [run, prefix] :
         {std::pair{ManyRun::Cold, "level_command_over_many_drivers/"},
          std::pair{ManyRun::Warm, "level_command_over_many_drivers_warm/"},
          std::pair{ManyRun::Bare, "bare_write_over_many_lines/"}}) {
        auto* many = benchmark::RegisterBenchmark((std::string(prefix) + kManyModel).c_str(),
                                                  LevelCommandOverManyDrivers, run);
        for (const int drivers : kManyDrivers)
            many->Arg(drivers);
    }
    auto* lookup =
        benchmark::RegisterBenchmark("port_lookup_over_many_ports", PortLookupOverManyPorts);
    for (const int drivers : kManyDrivers)
        lookup->Arg(drivers);
    benchmark::RegisterBenchmark("sp200_handoff_vs_bare_cv_handoff", Sp200HandoffVsBare)
        ->Iterations(1);
    benchmark::RegisterBenchmark("shinhan_tcp_command_vs_raw_send", ShinhanCommandAgainstRaw);
    benchmark::RegisterBenchmark("crc16", Crc16)->Arg(64)->Arg(4096);
    benchmark::RegisterBenchmark("stb64c_level_frame", StbLevelFrame);
    benchmark::RegisterBenchmark("sp200_level_frame", Sp200Frame);

    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The serial benchmarks' drain threads would be counted as the drivers' idle cost.
    Subjects().clear();
    MeasureIdle(nullptr, "");
    {
        lcwin::PseudoTerminal pty;
        pty.RegisterAsComPort(lcwin::PseudoTerminal::NextFreePortNumber());
        MeasureIdle("SP200", std::to_string(pty.ComPortNumber()));
    }
    if (g_controller)
        MeasureIdle("Shinhan_TCP", "127.0.0.1");
    PrintTable(reporter);
    benchmark::Shutdown();
    return 0;
}
