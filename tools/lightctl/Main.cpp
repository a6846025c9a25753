// lightctl: the LightControl library from the command line, for commissioning a station, chasing
// a dark light, or developing without a controller on the desk (emulate).
//
// Exit status: 0 done; 1 the driver reported "not done" (or a status other than OK); 2 a usage
// error (unknown model, missing or bad argument); 3 the controller could not be connected or the
// emulator could not be started.
#include "lightcontrol.h"
#include "platform/CAsyncSocket.h"
#include "platform/PortMap.h"
#include "platform/WireTrace.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"
#include "tools/lightctl/Ports.h"
#include "tools/station/StationCommand.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

enum Exit { kDone = 0, kNotDone = 1, kUsage = 2, kNoConnection = 3 };

std::atomic<bool> g_interrupted{false};
// A driver left connected on purpose until the process ends (see RunOperation).
CLightControl* volatile g_keptOpen = nullptr;
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

std::string ModelList() {
    std::string list;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        if (!list.empty())
            list += ", ";
        list += CLightControlModels::At(i)->name;
    }
    return list;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "lightctl: %s\n", message.c_str());
    return code;
}

// --- models ---------------------------------------------------------------------------------

int ListModels() {
    std::printf("%-16s %-14s %-8s %-4s %-9s %s\n", "MODEL", "TRANSPORT", "LINE", "CH", "LEVELS",
                "DRIVER");
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        std::string line = m.transport == LightControlTransport::Tcp
                               ? "port " + std::to_string(m.tcpPort)
                           : m.transport == LightControlTransport::Serial
                               ? (m.lineBaud ? std::to_string(m.lineBaud) : "--baud")
                               : "-";
        std::printf("%-16s %-14s %-8s %-4d %-9s %s%s\n", m.name,
                    CLightControlModels::TransportName(m.transport), line.c_str(), m.channels,
                    (std::to_string(m.levelMin) + "-" + std::to_string(m.levelMax)).c_str(),
                    m.driverClass, m.create ? "" : " (not in this build)");
        std::string acts, reports, refused;
        for (int op = 0; op < static_cast<int>(LightOperation::Count); ++op) {
            const auto o = static_cast<LightOperation>(op);
            const char* name = CLightControlModels::OperationName(o);
            switch (m.Effect(o)) {
            case LightOperationEffect::Sends:
            case LightOperationEffect::Probes:
                acts += std::string(acts.empty() ? "" : " ") + name;
                break;
            case LightOperationEffect::Reports:
            case LightOperationEffect::Quiet:
                reports += std::string(reports.empty() ? "" : " ") + name;
                break;
            case LightOperationEffect::Refused:
                refused += std::string(refused.empty() ? "" : " ") + name;
                break;
            }
        }
        std::printf("    acts on the controller: %s\n", acts.empty() ? "-" : acts.c_str());
        std::printf("    only reports:           %s\n", reports.empty() ? "-" : reports.c_str());
        if (!refused.empty())
            std::printf("    always refused:         %s\n", refused.c_str());
        std::printf("    %s\n", m.notes);
    }
    return kDone;
}

// --- ports ----------------------------------------------------------------------------------

int ListPorts() {
    const auto devices = lightctl::ListSerialDevices();
    if (devices.empty())
        std::printf("no serial devices found\n");
    for (const auto& dev : devices) {
        std::printf("%s  %s", dev.path.c_str(), dev.kind.c_str());
        if (!dev.vendor.empty())
            std::printf("  %s:%s", dev.vendor.c_str(), dev.product.c_str());
        if (!dev.serial.empty())
            std::printf("  serial %s", dev.serial.c_str());
        if (!dev.description.empty())
            std::printf("  \"%s\"", dev.description.c_str());
        std::printf("\n");
        for (const auto& id : dev.byId)
            std::printf("    %s\n", id.c_str());
        std::string names;
        for (int port : lightctl::ComPortsReaching(dev.path))
            names += " COM" + std::to_string(port);
        std::printf("    reached as:%s\n", names.empty() ? " (no COM name)" : names.c_str());
    }
    const char* dir = std::getenv("LIGHTCONTROL_PORT_DIR");
    if (dir && *dir)
        std::printf("COM names are read from %s (LIGHTCONTROL_PORT_DIR)\n", dir);
    else
        std::printf("COMn is /dev/ttyS<n-1>; set LIGHTCONTROL_PORT_DIR and use 'lightctl ports "
                    "--map N DEVICE' to choose other devices\n");
    return kDone;
}

// --- tracing --------------------------------------------------------------------------------

struct Tracer {
    std::mutex mutex;
    const LightControlModel* model = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::map<std::string, std::unique_ptr<lcemu::CControllerEmulator>> decoders;
};

void TraceBytes(void* context, const char* channel, lcwin::WireDirection direction,
                const unsigned char* data, size_t size) {
    auto* tracer = static_cast<Tracer*>(context);
    std::lock_guard<std::mutex> lock(tracer->mutex);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tracer->start)
            .count();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto& decoder = tracer->decoders[channel];
    if (!decoder && tracer->model)
        decoder = lcemu::CreateEmulator(*tracer->model);
    std::string meaning;
    if (decoder) {
        if (direction == lcwin::WireDirection::Out) {
            decoder->Receive(data, size);
            for (const std::string& event : decoder->TakeEvents())
                meaning += (meaning.empty() ? "" : "; ") + event;
        } else {
            meaning = decoder->DescribeAnswer(bytes);
        }
    }
    std::fprintf(stderr, "%10.3f ms %s %s %s  \"%s\"%s%s\n", ms, channel,
                 direction == lcwin::WireDirection::Out ? "->" : "<-",
                 lcemu::HexText(bytes).c_str(), lcemu::PrintableText(bytes).c_str(),
                 meaning.empty() ? "" : "  ", meaning.c_str());
}

// --- one operation through a driver ---------------------------------------------------------

struct Target {
    std::string model;
    int port = 0;
    std::string address;
    int baud = 0;
    bool trace = false;
};

const LightControlModel* FindModel(const std::string& name, int& code) {
    if (name.empty()) {
        code = Fail(kUsage, "--model is required; models: " + ModelList());
        return nullptr;
    }
    const LightControlModel* model = CLightControlModels::Find(name.c_str());
    if (!model)
        code = Fail(kUsage, "unknown model '" + name + "'; models: " + ModelList());
    return model;
}

std::string NoPortHelp(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string path = lcwin::ResolveComPortPath(name.c_str()).GetString();
    std::error_code ec;
    if (path.empty())
        return "cannot open " + name +
               ": it leads to no device (LIGHTCONTROL_PORT_DIR must be an "
               "absolute folder)";
    if (!std::filesystem::exists(path, ec))
        return "cannot open " + name + ": tried " + path +
               ", which does not exist; map it to your adapter with 'lightctl ports --map " +
               std::to_string(port) + " /dev/serial/by-id/...' (with LIGHTCONTROL_PORT_DIR set)";
    return "cannot open " + name + " (" + path + "): in use, or no permission to open it";
}

int RunOperation(const Target& t, const std::string& op, int channel, double level) {
    int code = kUsage;
    const LightControlModel* model = FindModel(t.model, code);
    if (!model)
        return code;
    CLightControlInfo info;
    info.m_nUseDevice = 1;
    info.m_nBaudRate = t.baud ? t.baud : (model->lineBaud ? model->lineBaud : 9600);
    std::string where;
    if (model->transport == LightControlTransport::Serial) {
        if (t.port < 1)
            return Fail(kUsage, std::string(model->name) + " is a serial model: give --port N "
                                                           "(the COM port number)");
        info.m_strConnectionPort.Format("%d", t.port);
        where = "COM" + std::to_string(t.port);
    } else {
        if (t.address.empty())
            return Fail(kUsage, std::string(model->name) + " is reached over the network: give "
                                                           "--address A");
        info.m_strConnectionPort = t.address.c_str();
        where = t.address;
    }

    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(model->name, 1));
    if (!driver)
        return Fail(kUsage, std::string("the driver for ") + model->name +
                                " is not in this build of the library");

    Tracer tracer;
    tracer.model = model;
    if (t.trace)
        lcwin::SetWireTraceHandler(TraceBytes, &tracer);
    struct Untrace {
        bool on;
        ~Untrace() {
            if (on)
                lcwin::SetWireTraceHandler(nullptr, nullptr);
        }
    } untrace{t.trace};

    if (driver->Connect(info) != 1) {
        if (model->transport == LightControlTransport::Serial)
            return Fail(kNoConnection, std::string(model->name) + ": " + NoPortHelp(t.port));
        return Fail(kNoConnection,
                    std::string(model->name) + ": cannot connect to " + where +
                        (model->tcpPort ? " on port " + std::to_string(model->tcpPort) : ""));
    }

    LightOperation which = LightOperation::Status;
    int result = 0;
    std::string output;
    const bool whole = std::floor(level) == level && std::fabs(level) < 1e9;
    if (op == "set") {
        which = LightOperation::SetLevel;
        result = whole ? driver->SetLightLevel(static_cast<int>(level), channel)
                       : driver->SetLightLevel(level, channel);
    } else if (op == "get") {
        which = LightOperation::GetLevel;
        double value = 0.0;
        result = driver->GetLightLevel(value, channel);
        if (result)
            output = "channel " + std::to_string(channel) + " level " + lcemu::LevelText(value);
    } else if (op == "on") {
        which = LightOperation::On;
        result = driver->SetLightOn(channel);
    } else if (op == "off") {
        which = LightOperation::Off;
        result = driver->SetLightOff(channel);
    } else if (op == "all-on") {
        which = LightOperation::AllOn;
        result = driver->SetLightAllOn();
    } else if (op == "all-off") {
        which = LightOperation::AllOff;
        result = driver->SetLightAllOff();
    } else {
        int status = 0;
        CString text;
        result = driver->GetStatus(status, text);
        output = "status " + std::to_string(status) + " \"" + text.GetString() + "\" result " +
                 std::to_string(result);
    }
    const LightOperationEffect effect = model->Effect(which);
    if (!output.empty())
        std::printf("%s\n", output.c_str());
    if (effect == LightOperationEffect::Reports)
        std::printf("note: %s only reports for '%s'; nothing was sent to the controller\n",
                    model->name, CLightControlModels::OperationName(which));

    // A driver whose Disconnect (and destructor) switches the channels off would undo what was
    // just asked; leave its port to be closed when the process ends.
    if (model->Effect(LightOperation::Disconnect) == LightOperationEffect::Sends)
        g_keptOpen = driver.release();
    else
        driver->Disconnect();

    if (which == LightOperation::Status) {
        if (result == 1)
            return kDone;
        return Fail(kNotDone, std::string(model->name) + ": status " +
                                  (result == 2   ? "answered with an error"
                                   : result == 3 ? "got no recognised answer"
                                                 : "not connected"));
    }
    if (result != 1)
        return Fail(
            kNotDone,
            std::string(model->name) + ": " + CLightControlModels::OperationName(which) +
                " not done" +
                (effect == LightOperationEffect::Refused ? " (this model always refuses it)" : ""));
    std::printf("done\n");
    return kDone;
}

// --- monitor ------------------------------------------------------------------------------

// Prints every level report the driver takes in, with the levels it stored.
class ReportPrinter : public ILightControl2Parent {
public:
    ReportPrinter(CLightControl& driver, int channels) : m_driver(driver), m_channels(channels) {}
    int DisplayMessage(int, const char* text) override {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - m_start).count();
        if (std::string(text) != "[LightControl] Update Current Light Value!") {
            std::printf("%10.3f ms %s\n", ms, text);
            std::fflush(stdout);
            return 0;
        }
        std::string levels;
        for (int ch = 0; ch < m_channels; ++ch) {
            double level = 0.0;
            m_driver.GetLightLevel(level, ch);
            levels += (ch ? " " : "") + std::string("ch") + std::to_string(ch) + "=" +
                      lcemu::LevelText(level);
        }
        std::printf("%10.3f ms LAMP %s\n", ms, levels.c_str());
        std::fflush(stdout);
        ++reports;
        return 0;
    }
    int reports = 0;

private:
    CLightControl& m_driver;
    int m_channels;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

int Monitor(const Target& t, double seconds) {
    int code = kUsage;
    const LightControlModel* model = FindModel(t.model.empty() ? "Shinhan_TCP" : t.model, code);
    if (!model)
        return code;
    if (std::string(model->name) != "Shinhan_TCP")
        return Fail(kUsage, std::string(model->name) +
                                " sends no level reports; monitor works with Shinhan_TCP");
    if (t.address.empty())
        return Fail(kUsage, "give --address A (the controller's address)");
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(model->name, 1));
    if (!driver)
        return Fail(kUsage, "the Shinhan TCP driver is not in this build of the library");
    ReportPrinter printer(*driver, model->channels);
    driver->SetLC2P(&printer);
    Tracer tracer;
    tracer.model = model;
    if (t.trace)
        lcwin::SetWireTraceHandler(TraceBytes, &tracer);
    CLightControlInfo info;
    info.m_strConnectionPort = t.address.c_str();
    if (driver->Connect(info) != 1) {
        lcwin::SetWireTraceHandler(nullptr, nullptr);
        return Fail(kNoConnection, "cannot connect to " + t.address + " on port " +
                                       std::to_string(model->tcpPort));
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto start = std::chrono::steady_clock::now();
    // The driver's socket delivers its reports on this thread, while it pumps.
    while (!g_interrupted && (seconds <= 0 || std::chrono::steady_clock::now() - start <
                                                  std::chrono::duration<double>(seconds)))
        lcwin::CAsyncSocket::PumpNotifications(100);
    driver->Disconnect();
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    std::printf("%d level reports\n", printer.reports);
    return kDone;
}

// --- emulate --------------------------------------------------------------------------------

struct EmulateOptions {
    std::string model;
    int port = 0;
    std::string listen;
    std::string fault = "none";
    std::string record;
    std::string replay;
    bool statusError = false;
    unsigned reportEveryMs = 0;
    double seconds = 0.0;
};

int Emulate(const EmulateOptions& o) {
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    const LightControlModel* model = nullptr;
    if (!o.replay.empty()) {
        std::string recordedModel, error;
        std::vector<lcemu::RecordedChunk> chunks;
        if (!lcemu::CSessionRecorder::Load(o.replay, recordedModel, chunks, error))
            return Fail(kUsage, error);
        model =
            CLightControlModels::Find(o.model.empty() ? recordedModel.c_str() : o.model.c_str());
        if (!model)
            return Fail(kUsage, "unknown model '" + recordedModel + "'; models: " + ModelList());
        emulator = std::make_unique<lcemu::CReplayController>(*model, std::move(chunks));
    } else {
        int code = kUsage;
        model = FindModel(o.model, code);
        if (!model)
            return code;
        emulator = lcemu::CreateEmulator(*model);
        if (!emulator)
            return Fail(kUsage, std::string("there is no emulator for ") + model->name);
    }
    emulator->SetStatusAnswerOk(!o.statusError);
    lcemu::Fault fault;
    if (!lcemu::ParseFault(o.fault, fault))
        return Fail(kUsage, "bad --fault '" + o.fault +
                                "' (none, silent, late:MS, garbage, bad-crc, hangup[:N], refuse)");
    lcemu::CEmulatorRunner runner(*emulator);
    runner.SetFault(fault);
    runner.SetObserver([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    lcemu::CSessionRecorder recorder;
    std::string error;
    if (!o.record.empty()) {
        if (!recorder.Open(o.record, model->name, error))
            return Fail(kUsage, error);
        runner.SetRecorder(&recorder);
    }
    if (!o.listen.empty()) {
        const size_t colon = o.listen.rfind(':');
        if (colon == std::string::npos)
            return Fail(kUsage, "--listen wants HOST:PORT");
        const std::string host = o.listen.substr(0, colon);
        const int port = std::atoi(o.listen.c_str() + colon + 1);
        if (!runner.StartTcp(host.c_str(), port, error))
            return Fail(kNoConnection, "cannot listen on " + o.listen + ": " + error);
        std::printf("%s emulator listening on %s:%d\n", model->name, host.c_str(),
                    runner.ListeningPort());
    } else {
        if (o.port < 1)
            return Fail(kUsage, "give --port N (the COM number to register) or --listen HOST:PORT");
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device;
        if (!lcemu::OpenVirtualComPort(0, link, device, error))
            return Fail(kNoConnection, "cannot make COM" + std::to_string(o.port) + ": " + error);
        std::printf("%s emulator on COM%d (%s)\n", model->name, o.port, device.c_str());
        std::string mapMessage;
        if (lightctl::MapComPort(o.port, device, mapMessage))
            std::printf("other programs reach it as COM%d: %s\n", o.port, mapMessage.c_str());
        else
            std::printf("other programs reach it only through the port folder: %s\n",
                        mapMessage.c_str());
        runner.StartSerial(std::move(link));
    }
    std::fflush(stdout);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (o.seconds > 0 && now - start >= std::chrono::duration<double>(o.seconds))
            break;
        if (o.reportEveryMs && now - lastReport >= std::chrono::milliseconds(o.reportEveryMs)) {
            runner.RequestReport();
            lastReport = now;
        }
    }
    runner.Stop();
    if (o.listen.empty()) {
        std::string ignored;
        lightctl::MapComPort(o.port, "", ignored); // the pseudo-terminal is gone
    }
    std::printf("state: %s; %zu frames parsed, %zu unparsed\n", emulator->StateText().c_str(),
                emulator->FramesParsed(), emulator->FramesUnparsed());
    if (auto* replay = dynamic_cast<lcemu::CReplayController*>(emulator.get())) {
        const bool ok = replay->Finished() && replay->FramesUnparsed() == 0;
        std::printf("replay %s: %zu bytes matched\n", ok ? "matched" : "DIFFERS",
                    replay->MatchedBytes());
        return ok ? kDone : kNotDone;
    }
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    // The station service has its own command line (lightctl station check|serve --config F).
    if (argc > 1 && std::string(argv[1]) == "station")
        return lcstation::RunStationCommand(argc - 2, argv + 2);
    CLI::App app{"lightctl: LED light controllers through the LightControl library"};
    app.require_subcommand(1);
    app.fallthrough();
    Target target;
    app.add_option("-m,--model", target.model, "controller model (see 'lightctl models')");
    app.add_option("-p,--port", target.port, "COM port number of a serial controller")
        ->check(CLI::PositiveNumber);
    app.add_option("-a,--address", target.address, "address of a networked controller");
    app.add_option("-b,--baud", target.baud, "bit rate for the settings record")
        ->check(CLI::PositiveNumber);
    app.add_flag("-t,--trace", target.trace,
                 "print every byte on the port or socket, time-stamped and decoded (stderr)");

    auto* models = app.add_subcommand("models", "every model and what its driver can do");
    auto* ports = app.add_subcommand("ports", "serial devices and the COM names that reach them");
    std::vector<std::string> mapArgs;
    int unmap = 0;
    ports->add_option("--map", mapArgs, "make COM N reach DEVICE (in $LIGHTCONTROL_PORT_DIR)")
        ->expected(2)
        ->type_name("N DEVICE");
    ports->add_option("--unmap", unmap, "remove the mapping of COM N")->check(CLI::PositiveNumber);

    int channel = 0;
    double level = 0.0;
    auto* set = app.add_subcommand("set", "set a channel's level");
    set->add_option("channel", channel, "channel, from 0")->required();
    set->add_option("level", level, "level")->required();
    auto* get = app.add_subcommand("get", "read a channel's level as the driver reports it");
    get->add_option("channel", channel, "channel, from 0")->required();
    auto* on = app.add_subcommand("on", "switch a channel on");
    on->add_option("channel", channel, "channel, from 0")->required();
    auto* off = app.add_subcommand("off", "switch a channel off");
    off->add_option("channel", channel, "channel, from 0")->required();
    auto* allOn = app.add_subcommand("all-on", "switch every channel on");
    auto* allOff = app.add_subcommand("all-off", "switch every channel off");
    auto* status = app.add_subcommand("status", "the controller's status (a live probe for some)");

    double monitorSeconds = 0.0;
    auto* monitor = app.add_subcommand("monitor", "print the level reports a networked "
                                                  "controller sends (Shinhan_TCP)");
    monitor->add_option("--seconds", monitorSeconds, "stop after this long (default: Ctrl-C)");

    EmulateOptions emu;
    auto* emulate = app.add_subcommand("emulate", "run a virtual controller until interrupted");
    emulate->add_option("emulated-model", emu.model, "model to emulate");
    emulate->add_option("--listen", emu.listen, "HOST:PORT to listen on (TCP models)");
    emulate->add_option("--fault", emu.fault,
                        "none, silent, late:MS, garbage, bad-crc, hangup[:N] or refuse");
    emulate->add_option("--record", emu.record, "record the session to a file");
    emulate->add_option("--replay", emu.replay, "play a recorded session back as the controller");
    emulate->add_flag("--status-error", emu.statusError, "answer status queries with an error");
    emulate->add_option("--report-every", emu.reportEveryMs,
                        "send a level report every MS milliseconds (Shinhan_TCP)");
    emulate->add_option("--seconds", emu.seconds, "stop after this long (default: Ctrl-C)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "lightctl: %s (try --help)\n", e.what());
        return kUsage;
    }

    if (*models)
        return ListModels();
    if (*ports) {
        std::string message;
        if (!mapArgs.empty() || unmap) {
            int port = unmap;
            std::string device;
            if (!mapArgs.empty()) {
                char* end = nullptr;
                port = static_cast<int>(std::strtol(mapArgs[0].c_str(), &end, 10));
                if (!end || *end != '\0' || port < 1)
                    return Fail(kUsage, "--map wants a COM number first, not '" + mapArgs[0] + "'");
                device = mapArgs[1];
            }
            if (!lightctl::MapComPort(port, device, message))
                return Fail(kNotDone, message);
            std::printf("%s\n", message.c_str());
            return kDone;
        }
        return ListPorts();
    }
    if (*emulate) {
        emu.port = target.port;
        return Emulate(emu);
    }
    if (*monitor)
        return Monitor(target, monitorSeconds);
    const char* op = *set      ? "set"
                     : *get    ? "get"
                     : *on     ? "on"
                     : *off    ? "off"
                     : *allOn  ? "all-on"
                     : *allOff ? "all-off"
                               : "status";
    (void)status;
    return RunOperation(target, op, channel, level);
}
