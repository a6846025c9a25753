#include "tools/emulators/ModelScenario.h"

#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lcemu {

namespace {

using State = std::map<int, ChannelState>;

// One step of a row: an operation on the driver with the result it must give, or a check of the
// emulator's state.
struct Step {
    std::string label; // empty for a check
    std::function<int(CLightControl&)> op;
    int expect = 1;
    State state;          // for a check: the channels that must be in this state
    bool startup = false; // for a check: the start-up command must have arrived
};

Step Op(std::string label, std::function<int(CLightControl&)> op, int expect = 1) {
    Step s;
    s.label = std::move(label);
    s.op = std::move(op);
    s.expect = expect;
    return s;
}

Step Check(State state) {
    Step s;
    s.startup = false;
    s.state = std::move(state);
    return s;
}

// The model's start-up command has arrived.
Step StartupCheck() {
    Step s;
    s.startup = true;
    return s;
}

State Range(int first, int last, double level, int on) {
    State s;
    for (int ch = first; ch <= last; ++ch)
        s[ch] = ChannelState{level, on};
    return s;
}

State Join(State a, const State& b) {
    for (const auto& kv : b)
        a[kv.first] = kv.second;
    return a;
}

int Status(CLightControl& d) {
    int status = 0;
    CString text;
    return d.GetStatus(status, text);
}

Step Set(int level, int ch) {
    return Op("set " + std::to_string(level) + " ch" + std::to_string(ch),
              [=](CLightControl& d) { return d.SetLightLevel(level, ch); });
}
Step On(int ch, int expect = 1) {
    return Op(
        "on ch" + std::to_string(ch), [=](CLightControl& d) { return d.SetLightOn(ch); }, expect);
}
Step Off(int ch, int expect = 1) {
    return Op(
        "off ch" + std::to_string(ch), [=](CLightControl& d) { return d.SetLightOff(ch); }, expect);
}
// A live status probe gives the controller a short window to answer (50 ms for the PD series); on
// a loaded machine the answer can miss it, so the probe is repeated a few times, as an
// application would.
Step StatusStep(int expect) {
    return Op(
        "status",
        [expect](CLightControl& d) {
            int result = Status(d);
            for (int attempt = 1; attempt < 4 && result != expect; ++attempt)
                result = Status(d);
            return result;
        },
        expect);
}
Step Disconnect() {
    return Op("disconnect", [](CLightControl& d) {
        d.Disconnect();
        return 1;
    });
}

// What each model is asked to do and the controller state that must follow. Results the drivers
// give by design (a status query that always reports "Not_Connected", for instance) are expected.
std::vector<Step> Script(const std::string& model) {
    if (model == "ALT_2RSD")
        // One level is shared by both channels, so "on ch0" brings back the level last set on ch1.
        return {Set(200, 0),   Set(100, 1),
                Off(0),        On(0),
                StatusStep(1), Check(Range(0, 1, 100, 1)),
                Disconnect(),  Check(Range(0, 1, 0, 0))};
    if (model == "ALT_8RSDF")
        return {Set(200, 0),
                Set(100, 3),
                Off(3),
                Op("all-off", [](CLightControl& d) { return d.SetLightAllOff(); }),
                Op("all-on", [](CLightControl& d) { return d.SetLightAllOn(); }),
                StatusStep(1),
                Check(Join(Join(Range(0, 7, 0, 0), Range(0, 0, 200, 1)), Range(3, 3, 100, 1))),
                Disconnect(),
                Check(Range(0, 7, 0, 0))};
    if (model == "Byon_ERI2")
        return {Set(200, 0),   Set(50, 1),
                StatusStep(0), Check(Join(Range(0, 0, 200, 1), Range(1, 1, 50, 1))),
                Disconnect(),  Check(Join(Range(0, 0, 200, 1), Range(1, 1, 50, 1)))};
    if (model == "PSD1010")
        return {Set(128, 0),
                Set(7, 0),
                On(0),
                StatusStep(1),
                Check(Range(0, 0, 7, 1)),
                Disconnect(),
                Check(Range(0, 0, 7, 1))};
    if (model == "ShinHan_FLS2CHR")
        return {Set(128, 0), StatusStep(1), Check(Range(0, 0, 128, 1)), Disconnect(),
                Check(Range(0, 0, 128, 1))};
    if (model == "LFusion_PD") {
        const State s = Join(Join(Range(0, 0, 100, 1), Range(1, 1, 100, 0)),
                             Join(Range(2, 2, 15, -1), Range(3, 3, 100, 1)));
        return {Set(200, 0),
                Op("set-all 100", [](CLightControl& d) { return d.SetAllLightLevel(100); }),
                Set(15, 2),
                On(0),
                Off(1),
                Op("set-status 1 ch3", [](CLightControl& d) { return d.SetLightStatus(1, 3); }),
                StatusStep(1),
                Check(s),
                Disconnect(),
                Check(s)};
    }
    if (model == "KSVision_PD") {
        const State s = Join(Range(0, 0, 200, 1), Range(1, 1, 50, 0));
        return {Set(200, 0),
                Op("set-status 1 ch0", [](CLightControl& d) { return d.SetLightStatus(1, 0); }),
                Set(50, 1),
                Op("set-status 0 ch1", [](CLightControl& d) { return d.SetLightStatus(0, 1); }),
                StatusStep(1),
                Check(s),
                Disconnect(),
                Check(s)};
    }
    if (model == "PlusTek_PLK2CHR") {
        const State s = Join(Range(0, 0, 128, 1), Range(1, 1, 5, 1));
        return {Set(128, 0), Set(5, 1), StatusStep(1), Check(s), Disconnect(), Check(s)};
    }
    if (model == "PlusTek_STB64C")
        return {Set(5000, 3),
                On(0),
                StatusStep(0),
                Check(Range(0, 63, 5000, 1)),
                Off(0),
                Disconnect(),
                Check(Range(0, 63, 5000, 0))};
    if (model == "SP200")
        // 128 on the 0-255 scale is device value 2055 on the controller's 0-4095. Level frames
        // that wait for its port thread coalesce (the latest wins), so each level is checked
        // before the next is set; the start frame and a frame still waiting at Disconnect always
        // reach the line.
        return {StartupCheck(),
                Set(128, 0),
                Check(Range(0, 0, 2055, -1)),
                Set(255, 0),
                StatusStep(1),
                Check(Range(0, 0, 4095, -1)),
                Disconnect(),
                Check(Range(0, 0, 4095, -1))};
    if (model == "Shinhan_TCP") {
        const State s = Join(Range(0, 0, 37.5, -1), Range(2, 2, 128, -1));
        return {Set(128, 2),
                Op("set 37.5 ch0", [](CLightControl& d) { return d.SetLightLevel(37.5, 0); }),
                Check(s),
                StatusStep(1),
                Disconnect(),
                Check(s)};
    }
    if (model == "MVSol_TCP") {
        const State s = Join(Range(0, 0, 200, -1), Range(1, 1, 50, -1));
        return {Set(200, 0),
                Set(50, 1),
                Op("get ch1",
                   [](CLightControl& d) {
                       int level = -1;
                       return d.GetLightLevel(level, 1) == 1 && level == 50 ? 1 : 0;
                   }),
                StatusStep(1),
                Check(s),
                Disconnect(),
                Check(s)};
    }
    return {};
}

// Waits for the emulator to reach the state (drivers with a port thread write a little later).
bool WaitForState(const CControllerEmulator& emu, const State& want, bool startup) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const State have = emu.Channels();
        bool same = !startup || emu.StartupSeen();
        for (const auto& kv : want) {
            auto it = have.find(kv.first);
            if (it == have.end() || !(it->second == kv.second))
                same = false;
        }
        if (same)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string StateText(const State& s) {
    // Same layout as the emulator's own state text, for the expected side of a mismatch.
    std::string out;
    for (const auto& kv : s) {
        if (!out.empty())
            out += ", ";
        out += "ch" + std::to_string(kv.first) + " " + LevelText(kv.second.level);
        if (kv.second.on == 1)
            out += " on";
        else if (kv.second.on == 0)
            out += " off";
    }
    return out;
}

} // namespace

ScenarioRow RunScenario(const LightControlModel& model, int comPort, bool tcpAvailable,
                        const std::string& tcpReason, bool verbose) {
    ScenarioRow row;
    row.model = model.name;
    const std::vector<Step> script = Script(model.name);
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(model.name, 1));
    if (!driver) {
        row.result = "skipped";
        row.detail = "no driver for this model in this build";
        return row;
    }
    auto emulator = CreateEmulator(model);
    if (!emulator || script.empty()) {
        row.result = "skipped";
        row.detail = "no emulator or script for this model";
        return row;
    }
    CEmulatorRunner runner(*emulator);
    if (verbose)
        runner.SetObserver(
            [&](const std::string& line) { std::printf("  [%s] %s\n", model.name, line.c_str()); });
    CLightControlInfo info;
    info.m_nUseDevice = 1;
    info.m_nBaudRate = model.lineBaud ? model.lineBaud : 9600;
    std::string error;
    if (model.transport == LightControlTransport::Tcp) {
        // The driver always connects to the model's fixed port.
        if (!tcpAvailable) {
            row.result = "skipped";
            row.detail = tcpReason;
            return row;
        }
        if (!runner.StartTcp("127.0.0.1", model.tcpPort, error)) {
            row.result = "skipped";
            row.detail =
                "cannot listen on 127.0.0.1:" + std::to_string(model.tcpPort) + ": " + error;
            return row;
        }
        info.m_strConnectionPort = "127.0.0.1";
        // The status probe connects to the driver's status-test address, which the process sets
        // through its environment before the first driver is made; the run stays on loopback.
        const char* testAddress = std::getenv("LIGHTCONTROL_STATUS_TEST_ADDRESS");
        if (!testAddress || std::string(testAddress) != "127.0.0.1") {
            row.result = "skipped";
            row.detail = "LIGHTCONTROL_STATUS_TEST_ADDRESS is not 127.0.0.1: the status probe "
                         "would leave loopback";
            return row;
        }
    } else if (model.transport == LightControlTransport::VendorLibrary) {
        // The maker's library takes host:port, so any free port will do.
        if (!runner.StartTcp("127.0.0.1", 0, error)) {
            row.result = "FAIL";
            row.detail = "cannot listen on loopback: " + error;
            return row;
        }
        info.m_strConnectionPort.Format("127.0.0.1:%d", runner.ListeningPort());
    } else {
        std::unique_ptr<IEmulatorLink> link;
        std::string device;
        if (!OpenVirtualComPort(comPort, link, device, error)) {
            row.result = "skipped";
            row.detail = "no virtual COM port: " + error;
            return row;
        }
        runner.StartSerial(std::move(link));
        info.m_strConnectionPort.Format("%d", comPort);
    }

    std::string failure;
    row.commands = "connect";
    if (driver->Connect(info) != 1)
        failure = "connect returned 0";
    for (const Step& step : script) {
        if (!failure.empty())
            break;
        if (!step.label.empty()) {
            row.commands += "; " + step.label;
            const int got = step.op(*driver);
            if (got != step.expect)
                failure = step.label + " returned " + std::to_string(got) + ", expected " +
                          std::to_string(step.expect);
            continue;
        }
        const bool reached = WaitForState(*emulator, step.state, step.startup);
        if (!reached && step.startup)
            failure = "the start-up command did not arrive";
        else if (!reached)
            failure = "state is " + emulator->StateText() + ", expected " + StateText(step.state);
    }
    runner.Stop();
    // The row shows the controller as the row left it: after the driver's own Disconnect (which
    // switches some models' lights), not as it was at the last check before it.
    row.state = emulator->StateText();
    const size_t unparsed = emulator->FramesUnparsed();
    if (failure.empty() && unparsed != 0)
        failure = std::to_string(unparsed) + " frame(s) the controller could not parse";
    // A live status query passes only if the controller answered it OK, whatever the driver
    // made of the answer.
    if (failure.empty() && model.Effect(LightOperation::Status) == LightOperationEffect::Probes) {
        if (runner.StatusAnswersOk() == 0)
            failure = runner.StatusAnswersNotOk() ? "the status query was answered with an error"
                                                  : "the status query was not answered";
    }
    row.result = failure.empty() ? "pass" : "FAIL";
    row.detail = failure.empty()
                     ? std::to_string(emulator->FramesParsed()) + " frames, none unparsed"
                     : failure;
    return row;
}

} // namespace lcemu
