// The library's drivers against the emulated controllers: the state each controller reaches after
// its driver's operations, the bytes the wire-trace hook shows, the drivers' view of injected
// faults, and a recorded session replayed as a regression check.
#include "lightcontrol.h"
#include "platform/WireTrace.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/ModelScenario.h"
#include "tools/emulators/VirtualComPort.h"

#include "platform/emulation/EmulatorSocket.h"
#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using lcemu::CEmulatorRunner;
using lcemu::CreateEmulator;

class ModelScenario : public ::testing::TestWithParam<size_t> {};

TEST_P(ModelScenario, ControllerReachesTheStateAsked) {
    const LightControlModel& model = *CLightControlModels::At(GetParam());
    if (!model.create)
        GTEST_SKIP() << model.name << ": driver not in this build";
    if (model.transport == LightControlTransport::Tcp) {
        // The driver's port is fixed; without the right to listen there the demo runs this row
        // in a namespace of its own.
        lcwin::EmulatorListener probe;
        std::string error;
        if (!probe.Listen("127.0.0.1", model.tcpPort, error))
            GTEST_SKIP() << model.name << ": cannot listen on port " << model.tcpPort << ": "
                         << error;
    }
    const lcemu::ScenarioRow row =
        lcemu::RunScenario(model, lcwin::PseudoTerminal::NextFreePortNumber(), true, "", false);
    EXPECT_EQ(row.result, "pass") << model.name << ": " << row.detail
                                  << "\n  sent: " << row.commands << "\n  state: " << row.state;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelScenario,
                         ::testing::Range<size_t>(0, CLightControlModels::Count()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(CLightControlModels::At(p.param)->name);
                         });

// An emulator on a virtual COM port of this process, running until the fixture ends.
class EmulatedPort : public ::testing::Test {
protected:
    void Start(const char* modelName, const lcemu::Fault& fault = lcemu::Fault()) {
        model = CLightControlModels::Find(modelName);
        ASSERT_TRUE(model);
        emulator = CreateEmulator(*model);
        runner = std::make_unique<CEmulatorRunner>(*emulator);
        runner->SetFault(fault);
        port = lcwin::PseudoTerminal::NextFreePortNumber();
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        ASSERT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
        runner->StartSerial(std::move(link));
        driver.reset(CLightControlModels::Create(modelName, 1));
        if (!driver)
            GTEST_SKIP() << modelName << ": driver not in this build";
        info.m_strConnectionPort.Format("%d", port);
        info.m_nBaudRate = model->lineBaud ? model->lineBaud : 9600;
    }
    void TearDown() override {
        driver.reset();
        if (runner)
            runner->Stop();
    }

    const LightControlModel* model = nullptr;
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<CEmulatorRunner> runner;
    std::unique_ptr<CLightControl> driver;
    CLightControlInfo info;
    int port = 0;
};

struct Captured {
    std::mutex mutex;
    std::string out, in;
    std::string channel;
};

void Capture(void* context, const char* channel, lcwin::WireDirection direction,
             const unsigned char* data, size_t size) {
    auto* c = static_cast<Captured*>(context);
    std::lock_guard<std::mutex> lock(c->mutex);
    (direction == lcwin::WireDirection::Out ? c->out : c->in)
        .append(reinterpret_cast<const char*>(data), size);
    c->channel = channel;
}

TEST_F(EmulatedPort, TraceHookShowsTheBytesBothWays) {
    Start("LFusion_PD");
    // Static: std::mutex has no destructor that ThreadSanitizer sees, so a mutex on the stack
    // would be taken for another test's mutex that lived at the same address.
    static Captured captured;
    lcwin::SetWireTraceHandler(Capture, &captured);
    ASSERT_EQ(driver->Connect(info), 1);
    EXPECT_EQ(driver->SetLightLevel(128, 1), 1);
    // The answer must land in the probe's 50 ms window; a loaded machine may need another try.
    int status = 0;
    CString text;
    int result = 0;
    for (int attempt = 0; attempt < 4 && result != 1; ++attempt)
        result = driver->GetStatus(status, text);
    EXPECT_EQ(result, 1);
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(captured.mutex);
        EXPECT_EQ(captured.out.substr(0, 12), "C280\r\nS102\r\n");
        EXPECT_EQ(captured.in.substr(0, 6), "R1OK\r\n");
        EXPECT_FALSE(captured.channel.empty());
        before = captured.out.size();
    }
    // After removal the hook sees nothing more.
    driver->SetLightLevel(1, 0);
    std::lock_guard<std::mutex> lock(captured.mutex);
    EXPECT_EQ(captured.out.size(), before);
}

struct FaultCase {
    const char* fault;
    bool statusOk;
    int expected;
};

class StatusUnderFault : public ::testing::TestWithParam<FaultCase> {};

// The PD-series status probe waits 50 ms for its answer: what it makes of each fault.
TEST_P(StatusUnderFault, LFusionStatusProbe) {
    const FaultCase& c = GetParam();
    lcemu::Fault fault;
    ASSERT_TRUE(lcemu::ParseFault(c.fault, fault));
    auto emulator = CreateEmulator("LFusion_PD");
    emulator->SetStatusAnswerOk(c.statusOk);
    CEmulatorRunner runner(*emulator);
    runner.SetFault(fault);
    const int port = lcwin::PseudoTerminal::NextFreePortNumber();
    std::unique_ptr<lcemu::IEmulatorLink> link;
    std::string device, error;
    ASSERT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
    runner.StartSerial(std::move(link));
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create("LFusion_PD", 1));
    if (!driver)
        GTEST_SKIP() << "LFusion driver not in this build";
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", port);
    ASSERT_EQ(driver->Connect(info), 1);
    int status = -1;
    CString text;
    // A missed 50 ms window on a loaded machine reads as "no answer"; try again before judging.
    int result = driver->GetStatus(status, text);
    for (int attempt = 1; attempt < 4 && result != c.expected && result == 3; ++attempt)
        result = driver->GetStatus(status, text);
    EXPECT_EQ(result, c.expected) << c.fault;
    EXPECT_EQ(status, 1);
    runner.Stop();
}

INSTANTIATE_TEST_SUITE_P(Faults, StatusUnderFault,
                         ::testing::Values(FaultCase{"none", true, 1}, FaultCase{"none", false, 2},
                                           FaultCase{"silent", true, 3},
                                           FaultCase{"late:400", true, 3},
                                           FaultCase{"garbage", true, 3}));

TEST(Faults, ParseRefusesUnknownTexts) {
    lcemu::Fault f;
    EXPECT_TRUE(lcemu::ParseFault("hangup:3", f));
    EXPECT_EQ(f.kind, lcemu::FaultKind::HangUp);
    EXPECT_EQ(f.afterFrames, 3u);
    EXPECT_TRUE(lcemu::ParseFault("late", f));
    EXPECT_GT(f.delayMs, 0u);
    for (const char* bad : {"", "loud", "silent:3", "late:x", "late:-1", "bad-crc:1"})
        EXPECT_FALSE(lcemu::ParseFault(bad, f)) << bad;
}

TEST_F(EmulatedPort, HangUpLeavesTheControllerAtItsLastState) {
    lcemu::Fault fault;
    ASSERT_TRUE(lcemu::ParseFault("hangup:2", fault));
    Start("PlusTek_PLK2CHR", fault);
    ASSERT_EQ(driver->Connect(info), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(driver->SetLightLevel(10, 0), 1);
    // The line drops after the second frame: the next write finds it gone, closes the port and
    // reports 0, and the driver is no longer connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(driver->SetLightLevel(20, 0), 0);
    EXPECT_EQ(driver->GetConnected(), 0);
    EXPECT_EQ(driver->SetLightLevel(30, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(emulator->Channel(0).level, 10);
}

TEST(Replay, RecordedSessionReplaysAgainstTheDriver) {
    const LightControlModel* model = CLightControlModels::Find("LFusion_PD");
    std::unique_ptr<CLightControl> probe(CLightControlModels::Create(model->name, 1));
    if (!probe)
        GTEST_SKIP() << "LFusion driver not in this build";
    const std::string path = ::testing::TempDir() + "lfusion-session.txt";
    // allRead tells when the controller has taken the last frame off the line; the runner stops
    // only then, however long a loaded machine takes (10 s at most).
    auto operate = [&](lcemu::CControllerEmulator& controller, lcemu::CSessionRecorder* rec,
                       const std::function<bool()>& allRead) {
        CEmulatorRunner runner(controller);
        runner.SetRecorder(rec);
        const int port = lcwin::PseudoTerminal::NextFreePortNumber();
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        EXPECT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
        runner.StartSerial(std::move(link));
        std::unique_ptr<CLightControl> driver(CLightControlModels::Create(model->name, 1));
        CLightControlInfo info;
        info.m_strConnectionPort.Format("%d", port);
        EXPECT_EQ(driver->Connect(info), 1);
        driver->SetLightLevel(200, 0);
        driver->SetLightOn(2);
        int status = 0;
        CString text;
        const int result = driver->GetStatus(status, text);
        driver->SetAllLightLevel(7);
        driver.reset();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!allRead() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runner.Stop();
        return result;
    };
    {
        auto emulator = CreateEmulator(*model);
        lcemu::CSessionRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.Open(path, model->name, error)) << error;
        ASSERT_EQ(operate(*emulator, &recorder, [&] { return emulator->Channel(0).level == 7; }),
                  1);
    }
    std::string recordedModel, error;
    std::vector<lcemu::RecordedChunk> chunks;
    ASSERT_TRUE(lcemu::CSessionRecorder::Load(path, recordedModel, chunks, error)) << error;
    EXPECT_EQ(recordedModel, "LFusion_PD");
    ASSERT_GE(chunks.size(), 2u);

    // The same operations against the recording: every byte matches and the recorded status
    // answer comes back, so the driver reports the same result.
    lcemu::CReplayController replay(*model, chunks);
    EXPECT_EQ(operate(replay, nullptr, [&] { return replay.Finished(); }), 1);
    EXPECT_TRUE(replay.Finished());
    EXPECT_EQ(replay.FramesUnparsed(), 0u);

    // A driver that sends something else is caught.
    lcemu::CReplayController other(*model, chunks);
    const std::string wrong = "C1C9\r\n";
    other.Receive(wrong.data(), wrong.size());
    EXPECT_EQ(other.FramesUnparsed(), 1u);
}

// A recording may hold a driver chunk without bytes ("0.000 in"): it matches nothing, so the
// bytes around it replay as if it were not there and a zero byte is not taken for it.
TEST(Replay, EmptyDriverChunksAreSteppedOver) {
    const LightControlModel* model = CLightControlModels::Find("LFusion_PD");
    const std::vector<lcemu::RecordedChunk> chunks = {
        {0.0, true, ""}, {1.0, true, "AB"}, {2.0, true, ""}, {3.0, false, "OK"}, {4.0, true, ""}};
    lcemu::CReplayController replay(*model, chunks);
    EXPECT_EQ(replay.Receive("A", 1), "");
    EXPECT_EQ(replay.Receive("B", 1), "OK");
    EXPECT_TRUE(replay.Finished());
    EXPECT_EQ(replay.FramesUnparsed(), 0u);
    EXPECT_EQ(replay.MatchedBytes(), 2u);

    lcemu::CReplayController zero(*model, chunks);
    zero.Receive("\0", 1);
    EXPECT_EQ(zero.FramesUnparsed(), 1u);
    EXPECT_EQ(zero.MatchedBytes(), 0u);
}

} // namespace
