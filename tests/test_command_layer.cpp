// The command layer over the model table: every model's refusals (with the range), fractional
// levels only where the model takes them, not connected without a call, and commands carried out
// on each model's driver against its emulator (the STB64C's one level for all channels, the PD
// series' one stored level, status answers, a line that goes away).
#include "command/Execute.h"
#include "lightcontrol.h"
#include "support/NetPrivateNetwork.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using lccommand::CLightCommand;
using lccommand::Execute;
using lccommand::LightCommandOutcome;
using lccommand::LightCommandResult;
using lccommand::LightRefusal;
using lccommand::LightStatusAnswer;

// The Shinhan TCP driver always connects to port 88.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

std::vector<const LightControlModel*> AllModels() {
    std::vector<const LightControlModel*> models;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        models.push_back(CLightControlModels::At(i));
    return models;
}

std::string ModelName(const ::testing::TestParamInfo<const LightControlModel*>& p) {
    return p.param->name;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class EveryModel : public ::testing::TestWithParam<const LightControlModel*> {};

// Checked against the table before any driver is called: the simulation driver, which would do
// anything, stands in and is never reached (driverResult stays -1).
TEST_P(EveryModel, RefusesWhatTheModelDoesNotTakeWithTheRange) {
    const LightControlModel& m = *GetParam();
    CLightControl_Simulation driver(1);
    struct Case {
        CLightCommand command;
        LightRefusal refusal;
        int low, high;
    } cases[] = {
        {CLightCommand::SetLevel(m, m.channels, m.levelMin), LightRefusal::Channel, 0,
         m.channels - 1},
        {CLightCommand::SetLevel(m, -1, m.levelMin), LightRefusal::Channel, 0, m.channels - 1},
        {CLightCommand::GetLevel(m, m.channels), LightRefusal::Channel, 0, m.channels - 1},
        {CLightCommand::Switch(m, m.channels, true), LightRefusal::Channel, 0, m.channels - 1},
        {CLightCommand::SetLevel(m, 0, m.levelMin - 1), LightRefusal::Level, m.levelMin,
         m.levelMax},
        {CLightCommand::SetLevel(m, 0, std::nan("")), LightRefusal::Level, m.levelMin, m.levelMax},
        {CLightCommand(m, LightOperation::SetAllLevel, 0, 2.5), LightRefusal::Precision, 0, 0},
    };
    for (const Case& c : cases) {
        const LightCommandOutcome out = Execute(driver, m, c.command);
        EXPECT_EQ(out.result, LightCommandResult::Refused) << m.name << ": " << out.reason;
        EXPECT_EQ(out.refusal, c.refusal) << m.name << ": " << out.reason;
        EXPECT_EQ(out.rangeLow, c.low) << out.reason;
        EXPECT_EQ(out.rangeHigh, c.high) << out.reason;
        EXPECT_EQ(out.driverResult, -1) << out.reason;
        EXPECT_FALSE(out.reason.empty());
    }
    // Above the range: refused, except where the driver sends the largest level instead.
    const CLightCommand above = CLightCommand::SetLevel(m, 0, m.levelMax + 1);
    EXPECT_EQ(above.Accepted(), m.clampsAboveMax) << m.name;
    if (m.clampsAboveMax) {
        EXPECT_TRUE(above.Clamped());
        EXPECT_EQ(above.LevelSent(), m.levelMax);
    } else {
        EXPECT_NE(above.Refusal().reason.find(std::string(m.name) + "'s range " +
                                              std::to_string(m.levelMin) + "-" +
                                              std::to_string(m.levelMax)),
                  std::string::npos)
            << above.Refusal().reason;
    }
    // A fraction only where the model takes one, to its decimals.
    const CLightCommand half = CLightCommand::SetLevel(m, 0, 37.5);
    EXPECT_EQ(half.Accepted(), m.levelDecimals > 0) << m.name << ": " << half.Refusal().reason;
    if (!half.Accepted()) {
        EXPECT_EQ(half.Refusal().refusal, LightRefusal::Precision);
    }
    EXPECT_FALSE(CLightCommand::SetLevel(m, 0, 37.55).Accepted()) << m.name;
    // Operations the table refuses, with the reason.
    for (int k = 1; k < static_cast<int>(LightOperation::Count); ++k) {
        const auto op = static_cast<LightOperation>(k);
        const CLightCommand command(m, op, 0, m.levelMin, 1);
        const bool refused = m.Effect(op) == LightOperationEffect::Refused;
        EXPECT_EQ(command.Accepted(), !refused)
            << m.name << " " << CLightControlModels::OperationName(op);
        if (refused) {
            EXPECT_EQ(command.Refusal().refusal, LightRefusal::Operation);
            EXPECT_NE(command.Refusal().reason.find(
                          op == LightOperation::Status ? "has no status query" : " command"),
                      std::string::npos)
                << command.Refusal().reason;
        }
    }
    EXPECT_FALSE(CLightCommand(m, LightOperation::Connect).Accepted());
}

// A driver that is not connected is not called where the model keeps its connected flag: the
// simulation (never connected) and the model's own driver before Connect.
TEST_P(EveryModel, NotConnectedCallsNoDriver) {
    const LightControlModel& m = *GetParam();
    if (!m.keepsConnectedFlag || !m.create)
        GTEST_SKIP() << m.name << " keeps no connected flag";
    CLightControl_Simulation simulation(1);
    std::unique_ptr<CLightControl> own(m.create(1));
    for (CLightControl* driver : {static_cast<CLightControl*>(&simulation), own.get()}) {
        for (int k = 1; k < static_cast<int>(LightOperation::Disconnect); ++k) {
            const CLightCommand command(m, static_cast<LightOperation>(k), 0, m.levelMin, 1);
            if (!command.Accepted())
                continue;
            const LightCommandOutcome out = Execute(*driver, m, command);
            EXPECT_EQ(out.result, LightCommandResult::NotConnected)
                << m.name << " " << CLightControlModels::OperationName(command.Operation());
            EXPECT_EQ(out.driverResult, -1);
        }
        EXPECT_TRUE(Execute(*driver, m, CLightCommand::Disconnect(m)).Done());
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::ValuesIn(AllModels()), ModelName);

// One model's driver connected through the command layer to a fresh emulator of the model.
class OnEmulator : public ::testing::Test {
protected:
    void Start(const char* name) {
        model = CLightControlModels::Find(name);
        ASSERT_TRUE(model);
        if (!model->create)
            GTEST_SKIP() << name << ": driver not in this build";
        emulator = lcemu::CreateEmulator(*model);
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        CLightControlInfo info;
        info.m_nUseDevice = 1;
        info.m_nBaudRate = model->controllerBaud ? model->controllerBaud : 9600;
        std::string error;
        if (model->transport == LightControlTransport::Serial) {
            const int port = lcwin::PseudoTerminal::NextFreePortNumber();
            std::unique_ptr<lcemu::IEmulatorLink> link;
            std::string device;
            ASSERT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
            runner->StartSerial(std::move(link));
            info.m_strConnectionPort.Format("%d", port);
        } else {
            if (!runner->StartTcp("127.0.0.1", model->tcpPort, error))
                GTEST_SKIP() << "cannot listen on port " << model->tcpPort << ": " << error;
            CLightControl_Shinhan_TCP::SetStatusTestAddress("127.0.0.1");
            info.m_strConnectionPort = "127.0.0.1";
        }
        driver.reset(model->create(1));
        ASSERT_TRUE(lccommand::Connect(*driver, *model, info).Done()) << name;
    }
    void TearDown() override {
        driver.reset();
        if (runner)
            runner->Stop();
    }
    LightCommandOutcome Run(const CLightCommand& command) {
        return Execute(*driver, *model, command);
    }
    double Level(int channel) const { return emulator->Channel(channel).level; }

    const LightControlModel* model = nullptr;
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    std::unique_ptr<CLightControl> driver;
};

TEST_F(OnEmulator, ShinhanTcpTakesAFractionalLevelAsItIs) {
    Start("Shinhan_TCP");
    const LightCommandOutcome out = Run(CLightCommand::SetLevel(*model, 3, 37.5));
    ASSERT_TRUE(out.Done()) << out.reason;
    EXPECT_TRUE(WaitFor([&] { return Level(3) == 37.5; })) << Level(3);
    const LightCommandOutcome got = Run(CLightCommand::GetLevel(*model, 3));
    EXPECT_TRUE(got.Done());
    EXPECT_EQ(got.level, 37.5);
    EXPECT_EQ(got.levelKeeping, LightLevelKeeping::PerChannel);
}

TEST_F(OnEmulator, Stb64cSetsOneLevelForEveryChannelAndClampsAboveItsRange) {
    Start("PlusTek_STB64C");
    LightCommandOutcome out = Run(CLightCommand::SetLevel(*model, 5, 700));
    ASSERT_TRUE(out.Done()) << out.reason;
    EXPECT_TRUE(WaitFor([&] { return Level(0) == 700 && Level(63) == 700; }));
    out = Run(CLightCommand::GetLevel(*model, 2));
    EXPECT_EQ(out.level, 700);
    EXPECT_EQ(out.levelKeeping, LightLevelKeeping::SharedByAll);
    out = Run(CLightCommand::SetLevel(*model, 0, 20000));
    ASSERT_TRUE(out.Done()) << out.reason;
    EXPECT_TRUE(out.clamped);
    EXPECT_EQ(out.level, 10000);
    EXPECT_TRUE(WaitFor([&] { return Level(7) == 10000; }));
    // Its status query is refused: the driver would say Not_Connected with its port open.
    out = Run(CLightCommand::Status(*model));
    EXPECT_EQ(out.result, LightCommandResult::Refused);
    EXPECT_NE(out.reason.find("no status query"), std::string::npos) << out.reason;
}

TEST_F(OnEmulator, PdGetReportsTheDriversOneStoredLevel) {
    Start("LFusion_PD");
    ASSERT_TRUE(Run(CLightCommand::SetLevel(*model, 0, 17)).Done());
    ASSERT_TRUE(Run(CLightCommand::SetLevel(*model, 2, 90)).Done());
    EXPECT_TRUE(WaitFor([&] { return Level(0) == 17 && Level(2) == 90; }));
    // The controller keeps both; the driver one value, the last set, whichever channel is asked.
    const LightCommandOutcome got = Run(CLightCommand::GetLevel(*model, 0));
    ASSERT_TRUE(got.Done());
    EXPECT_EQ(got.levelKeeping, LightLevelKeeping::OneStored);
    EXPECT_EQ(got.level, 90);
}

TEST_F(OnEmulator, PdStatusProbeJudgesTheAnswerAndALostLineIsLinkLost) {
    Start("LFusion_PD");
    // The answer must land in the probe's short window; a loaded machine may need a retry.
    LightCommandOutcome out;
    for (int attempt = 0; attempt < 4 && out.answer != LightStatusAnswer::Ok; ++attempt)
        out = Run(CLightCommand::Status(*model));
    EXPECT_TRUE(out.Done()) << out.reason;
    EXPECT_EQ(out.answer, LightStatusAnswer::Ok);
    EXPECT_EQ(out.driverResult, 1);
    emulator->SetStatusAnswerOk(false);
    for (int attempt = 0; attempt < 4 && out.answer != LightStatusAnswer::Error; ++attempt)
        out = Run(CLightCommand::Status(*model));
    EXPECT_EQ(out.result, LightCommandResult::NotDone);
    EXPECT_EQ(out.answer, LightStatusAnswer::Error);
    EXPECT_EQ(out.driverResult, 2);
    // A flag-only status sends nothing and reports the connection.
    EXPECT_EQ(Run(CLightCommand::Status(*model, false)).answer, LightStatusAnswer::Flag);

    runner->Stop();
    bool lost = false;
    for (int i = 0; i < 50 && !lost; ++i) {
        out = Run(CLightCommand::SetLevel(*model, 1, 10 + i));
        lost = out.result == LightCommandResult::LinkLost ||
               out.result == LightCommandResult::NotConnected;
        if (out.result == LightCommandResult::NotConnected) {
            EXPECT_EQ(driver->GetConnected(), 0);
        }
    }
    EXPECT_TRUE(lost) << "the link stays up on a pulled line: " << out.reason;
    EXPECT_EQ(Run(CLightCommand::SetLevel(*model, 1, 5)).result, LightCommandResult::NotConnected);
}

TEST_F(OnEmulator, ARefusedOperationSendsNothing) {
    Start("Byon_ERI2");
    const size_t before = runner->BytesFromDriver();
    const LightCommandOutcome out = Run(CLightCommand::SwitchAll(*model, true));
    EXPECT_EQ(out.result, LightCommandResult::Refused);
    EXPECT_NE(out.reason.find("Byon_ERI2 has no all-on command"), std::string::npos) << out.reason;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runner->BytesFromDriver(), before);
    // Its driver never says it is connected, so a level that goes out is all the layer knows.
    EXPECT_TRUE(Run(CLightCommand::SetLevel(*model, 1, 55)).Done());
    EXPECT_TRUE(WaitFor([&] { return Level(1) == 55; }));
}

} // namespace
