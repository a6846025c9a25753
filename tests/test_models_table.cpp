// The model table checked against the drivers: every operation of every model runs against the
// model's emulator, and the bytes that reach the emulator (and its answers) must fit the table's
// effect cell: sends and probes put bytes on the wire (a probe also gets an answer), reports and
// quiet operations put none there and are done, refused operations put none there and give 0.
#include "lightcontrol.h"
#include "support/NetPrivateNetwork.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "platform/emulation/EmulatorSocket.h"
#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// The Shinhan TCP driver always connects to port 88.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    // Constructors with a priority run before those without one and before main, so the move is
    // done before any test opens a socket.
    nettest::EnterPrivateNetwork();
}

// Drivers that write on a thread of their own (SP200) put their bytes on the wire a little after
// the call: the count is read once it has stood still this long.
constexpr auto kSettle = std::chrono::milliseconds(150);

// One table cell to test. The model pointer is borrowed from the table and is not freed here.
struct Cell {
    const LightControlModel* model;
    LightOperation op;
};

std::string CellName(const ::testing::TestParamInfo<Cell>& p) {
    std::string name =
        std::string(p.param.model->name) + "_" + CLightControlModels::OperationName(p.param.op);
    // GoogleTest accepts only letters, digits and underscores in parameter names, so a model
    // called "X-1" becomes "X_1" in front of its operation.
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

std::vector<Cell> AllCells() {
    std::vector<Cell> cells;
    // Builds every pairing of model and operation; 3 models with 11 operations would give 33
    // cells. The inner loop relies on the enum running from 0 without gaps and on Count being its
    // last entry.
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        for (int op = 0; op < static_cast<int>(LightOperation::Count); ++op)
            cells.push_back({CLightControlModels::At(i), static_cast<LightOperation>(op)});
    return cells;
}

// One driver connected to a fresh emulator of its model.
class TableCell : public ::testing::TestWithParam<Cell> {
protected:
    // Brings up the emulator side first and creates the driver last, without connecting it, so
    // that the Connect cell can measure the connection itself. A skip or a failed ASSERT in here
    // keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        model = GetParam().model;
        if (!model->create)
            GTEST_SKIP() << model->name << ": driver not in this build";
        emulator = lcemu::CreateEmulator(*model);
        ASSERT_TRUE(emulator) << model->name << " has no emulator";
        // The runner works on the emulator held by the fixture, so the emulator has to outlive it.
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        info.m_nUseDevice = 1;
        // A model with no controller baud rate in the table (0) gets 9600.
        info.m_nBaudRate = model->controllerBaud ? model->controllerBaud : 9600;
        std::string error;
        if (model->transport == LightControlTransport::Serial) {
            // The same number opens the emulator's end and, as decimal text, tells the driver
            // which port to use: 12 becomes "12".
            const int port = lcwin::PseudoTerminal::NextFreePortNumber();
            std::unique_ptr<lcemu::IEmulatorLink> link;
            std::string device;
            ASSERT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
            // The link now belongs to the runner; the local pointer is empty after the move.
            runner->StartSerial(std::move(link));
            info.m_strConnectionPort.Format("%d", port);
        } else if (model->transport == LightControlTransport::Tcp) {
            // This port is fixed by the table and cannot be swapped for a free one, so failing to
            // listen skips the cell instead of failing it.
            if (!runner->StartTcp("127.0.0.1", model->tcpPort, error))
                GTEST_SKIP() << "cannot listen on port " << model->tcpPort << ": " << error;
            // Set on the class and not on a driver object, so it is done before the driver is
            // created. It points the driver's status test at this machine, where the emulator
            // listens.
            CLightControl_Shinhan_TCP::SetStatusTestAddress("127.0.0.1");
            info.m_strConnectionPort = "127.0.0.1";
        } else {
            // Port 0 lets the system pick a free port, so the real number has to be asked from the
            // runner before the driver's address can be written.
            ASSERT_TRUE(runner->StartTcp("127.0.0.1", 0, error)) << error;
            info.m_strConnectionPort.Format("127.0.0.1:%d", runner->ListeningPort());
        }
        driver.reset(model->create(1));
    }
    void TearDown() override {
        // The driver goes first, so whatever its destructor does on the line still meets a running
        // emulator. The runner is null when SetUp skipped or failed early.
        driver.reset();
        if (runner)
            runner->Stop();
    }

    // Bytes from the driver once nothing more is on its way.
    size_t Settled() {
        // Returns once two readings 150 ms apart agree: readings of 10, 14 and 14 give 14 after
        // about 300 ms. Even a silent line costs one full interval. After five seconds the latest
        // count is returned although it may still be moving.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t n = runner->BytesFromDriver();
        for (;;) {
            std::this_thread::sleep_for(kSettle);
            const size_t now = runner->BytesFromDriver();
            if (now == n || std::chrono::steady_clock::now() > until)
                return now;
            n = now;
        }
    }

    // Turns a table operation into one driver call and passes on its result. Channel 0 is used
    // because every model must have it, which ModelTableColumns checks. Values read back are
    // dropped, since the caller judges only the result and the byte counts.
    int Run(LightOperation op) {
        int status = 0;
        double level = 0.0;
        CString text;
        switch (op) {
        case LightOperation::Connect:
            return driver->Connect(info);
        case LightOperation::SetLevel:
            return driver->SetLightLevel(100, 0);
        case LightOperation::GetLevel:
            return driver->GetLightLevel(level, 0);
        case LightOperation::On:
            return driver->SetLightOn(0);
        case LightOperation::Off:
            return driver->SetLightOff(0);
        case LightOperation::AllOn:
            return driver->SetLightAllOn();
        case LightOperation::AllOff:
            return driver->SetLightAllOff();
        case LightOperation::SetAllLevel:
            return driver->SetAllLightLevel(100);
        case LightOperation::SetStatus:
            return driver->SetLightStatus(1, 0);
        case LightOperation::Status: {
            // A probe's answer must land in a short window; a loaded machine may need a retry.
            int result = driver->GetStatus(status, text);
            // At most four calls in all; 1 and 0 are final, anything else is tried again, so -1,
            // -1, 1 ends with 1 on the third call. The extra query bytes do no harm, because a
            // probe only has to send more than none.
            for (int attempt = 1; attempt < 4 && result != 1 && result != 0; ++attempt)
                result = driver->GetStatus(status, text);
            return result;
        }
        case LightOperation::Disconnect:
            driver->Disconnect();
            // Disconnect gives no result, so 1 stands for done and the cell is decided by its
            // bytes. A Disconnect marked Refused in the table would therefore fail, as that effect
            // expects 0.
            return 1;
        default:
            // No effect accepts -1, so an operation added to the enum without a case here fails
            // its cells.
            return -1;
        }
    }

    const LightControlModel* model = nullptr;
    // Members are destroyed in reverse order: driver, then runner, then emulator. Keep this order,
    // since each one uses the one declared before it.
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    std::unique_ptr<CLightControl> driver;
    CLightControlInfo info;
};

TEST_P(TableCell, BytesOnTheWireMatchTheEffect) {
    const LightOperation op = GetParam().op;
    const LightOperationEffect effect = model->Effect(op);
    // Every other operation needs an open connection first; the Connect cell must not have one, or
    // its own bytes would land in the baseline.
    if (op != LightOperation::Connect) {
        ASSERT_EQ(driver->Connect(info), 1) << model->name << ": connect";
    }
    // Waiting here keeps late bytes of the connection out of the operation's count: with 12 before
    // and 20 after, the operation sent 8.
    const size_t before = Settled();
    const size_t answersBefore = runner->BytesToDriver();
    const int result = Run(op);
    // Must come before the answers are read, because the settling time also lets the controller's
    // reply go out.
    const size_t sent = Settled() - before;
    const size_t answered = runner->BytesToDriver() - answersBefore;
    const std::string where = std::string(model->name) + " " +
                              CLightControlModels::OperationName(op) +
                              " (table: " + CLightControlModels::EffectName(effect) + ")";
    switch (effect) {
    case LightOperationEffect::Sends:
        EXPECT_GT(sent, 0u) << where << ": nothing reached the controller";
        EXPECT_EQ(result, 1) << where;
        break;
    case LightOperationEffect::Probes:
        EXPECT_GT(sent, 0u) << where << ": no query reached the controller";
        EXPECT_GT(answered, 0u) << where << ": the controller did not answer";
        EXPECT_EQ(result, 1) << where;
        break;
    // The two effects look the same from the wire, so a mix-up between them in the table is not
    // caught here.
    case LightOperationEffect::Reports:
    case LightOperationEffect::Quiet:
        EXPECT_EQ(sent, 0u) << where << ": " << sent << " bytes reached the controller";
        EXPECT_EQ(result, 1) << where;
        break;
    case LightOperationEffect::Refused:
        EXPECT_EQ(sent, 0u) << where << ": " << sent << " bytes reached the controller";
        EXPECT_EQ(result, 0) << where;
        break;
    }
    // The count covers the emulator's whole life, so a malformed frame sent while connecting fails
    // the cell too.
    EXPECT_EQ(emulator->FramesUnparsed(), 0u) << where;
}

INSTANTIATE_TEST_SUITE_P(EveryModelEveryOperation, TableCell, ::testing::ValuesIn(AllCells()),
                         CellName);

// The cells an emulator can show, per model: the connected flag, how levels are kept (two
// channels set, the first read back from the driver and from the controller), one switch for
// all, fractional levels as they reach the controller, and a status query that reconnects.
class ModelCells : public TableCell {
protected:
    // Waits for a state the emulator should reach, since a driver call can return before its bytes
    // are handled. The condition is checked once more after the loop, so one that comes true right
    // at the deadline still counts. It cannot prove that something stays unchanged; use Settled
    // for that.
    bool Shows(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
};

TEST_P(ModelCells, TheEmulatorShowsWhatTheCellsSay) {
    ASSERT_EQ(driver->Connect(info), 1) << model->name;
    EXPECT_EQ(driver->GetConnected() == 1, model->keepsConnectedFlag) << model->name;
    const bool levelsSent = model->Effect(LightOperation::SetLevel) == LightOperationEffect::Sends;
    if (levelsSent && model->channels >= 2) {
        ASSERT_EQ(driver->SetLightLevel(20, 0), 1);
        ASSERT_EQ(driver->SetLightLevel(40, 1), 1);
        // Channel 1 was set last, so once its 40 has arrived the command for channel 0 has been
        // handled as well.
        ASSERT_TRUE(Shows([&] { return emulator->Channel(1).level == 40; }));
        // -1 matches none of the expected levels, so a getter that reports success without writing
        // is caught.
        double got = -1.0;
        ASSERT_EQ(driver->GetLightLevel(got, 0), 1);
        const double held = emulator->Channel(0).level;
        switch (model->levels) {
        case LightLevelKeeping::PerChannel:
            EXPECT_EQ(got, 20) << model->name;
            EXPECT_EQ(held, 20) << model->name;
            break;
        case LightLevelKeeping::OneStored:
            EXPECT_EQ(got, 40) << model->name << ": the driver's one stored level";
            EXPECT_EQ(held, 20) << model->name << ": the controller keeps its own per channel";
            break;
        // The 40 meant for channel 1 has also replaced the 20 on channel 0, in the driver and in
        // the controller.
        case LightLevelKeeping::SharedByAll:
            EXPECT_EQ(got, 40) << model->name;
            EXPECT_EQ(held, 40) << model->name << ": one level for every channel";
            break;
        // Only models that send levels and have two or more channels get here, so this value
        // contradicts the rest of their row.
        case LightLevelKeeping::NotKept:
            ADD_FAILURE() << model->name << ": a model with channels that keeps no level";
            break;
        }
    }
    if (levelsSent) {
        // A half is exact in binary, so the comparison with 37.5 needs no tolerance.
        ASSERT_EQ(driver->SetLightLevel(37.5, 0), 1) << model->name;
        if (model->levelDecimals > 0) {
            EXPECT_TRUE(Shows([&] { return emulator->Channel(0).level == 37.5; }))
                << model->name << ": " << emulator->Channel(0).level;
        } else {
            // There is no single value to wait for, as rounding up or down is equally acceptable:
            // 37 and 38 pass, while 37.5 is cut to 37 by the cast and fails.
            Settled();
            const double held = emulator->Channel(0).level;
            EXPECT_EQ(held, static_cast<double>(static_cast<long>(held))) << model->name;
        }
    }
    if (model->Effect(LightOperation::On) == LightOperationEffect::Sends && model->channels >= 2) {
        // Channel 1 is switched off and seen to be off first; if it is on again after only channel
        // 0 was switched on, the model has one switch for all.
        ASSERT_EQ(driver->SetLightOff(1), 1);
        ASSERT_TRUE(Shows([&] { return emulator->Channel(1).on == 0; })) << model->name;
        ASSERT_EQ(driver->SetLightOn(0), 1);
        ASSERT_TRUE(Shows([&] { return emulator->Channel(0).on == 1; })) << model->name;
        // For models with separate switches the expected outcome is that channel 1 does not
        // change, so the line has to go quiet before looking.
        Settled();
        EXPECT_EQ(emulator->Channel(1).on == 1, model->oneSwitchForAll) << model->name;
    }
    if (model->Effect(LightOperation::Status) == LightOperationEffect::Probes &&
        model->transport != LightControlTransport::Serial) {
        // One status query is made between two readings of the connection count. Its result is not
        // checked here; only whether it opened another connection matters.
        const int before = runner->Connections();
        int status = 0;
        CString text;
        driver->GetStatus(status, text);
        EXPECT_EQ(runner->Connections() > before, model->statusReconnects) << model->name;
    }
    // Checked for serial models too: a status test address is present exactly when the model
    // reconnects for its status.
    EXPECT_EQ(model->statusTestAddress != nullptr, model->statusReconnects) << model->name;
}

// One entry per model. The operation only fills the field the inherited parameter type requires;
// the ModelCells test takes its operations from the model's row.
std::vector<Cell> ModelsOnce() {
    std::vector<Cell> cells;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        cells.push_back({CLightControlModels::At(i), LightOperation::SetLevel});
    return cells;
}

std::string ModelOnlyName(const ::testing::TestParamInfo<Cell>& p) {
    return p.param.model->name;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelCells, ::testing::ValuesIn(ModelsOnce()), ModelOnlyName);

// The columns lightctl checks values against are consistent with the effects.
TEST(ModelTableColumns, RangesAndNotesFitTheModels) {
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        // The valid channels run from 0 to channels - 1: with 4 channels, 0 and 3 pass while 4 and
        // -1 are refused. A model with no channels would fail.
        EXPECT_TRUE(m.ValidChannel(0) && m.ValidChannel(m.channels - 1) &&
                    !m.ValidChannel(m.channels) && !m.ValidChannel(-1))
            << m.name;
        // Both ends of the range are included; with a maximum of 255, 255.5 is already outside.
        EXPECT_TRUE(m.LevelInRange(m.levelMin) && m.LevelInRange(m.levelMax) &&
                    !m.LevelInRange(m.levelMax + 0.5))
            << m.name;
        if (m.transport == LightControlTransport::Serial) {
            // A line rate of 0 is allowed; any other value must equal the controller's.
            EXPECT_TRUE(m.lineBaud == 0 || m.lineBaud == m.controllerBaud) << m.name;
        }
        // A Disconnect that changes the lights sends, and a Connect said to change them sends.
        if (m.disconnectChangesLights) {
            EXPECT_EQ(m.Effect(LightOperation::Disconnect), LightOperationEffect::Sends) << m.name;
        }
        if (m.connectChangesLights) {
            EXPECT_EQ(m.Effect(LightOperation::Connect), LightOperationEffect::Sends) << m.name;
        }
        EXPECT_TRUE(m.LevelPrecisionFits(m.levelMin) && m.LevelPrecisionFits(m.levelMax)) << m.name;
        // 37.5 needs one decimal and 37.55 needs two, so the pair also limits every model to a
        // single decimal.
        EXPECT_EQ(m.LevelPrecisionFits(37.5), m.levelDecimals > 0) << m.name;
        EXPECT_FALSE(m.LevelPrecisionFits(37.55)) << m.name;
        LightOperation op;
        for (int k = 0; k < static_cast<int>(LightOperation::Count); ++k) {
            const auto o = static_cast<LightOperation>(k);
            // Each name must lead back to its own operation, so two operations sharing a name
            // would fail. ASSERT is needed because op has no value until a lookup succeeds.
            ASSERT_TRUE(
                CLightControlModels::OperationFromName(CLightControlModels::OperationName(o), op));
            EXPECT_EQ(op, o);
        }
    }
}

} // namespace
