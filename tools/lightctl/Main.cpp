// lightctl: the LightControl library from the command line, for commissioning a station, chasing
// a dark light, or developing without a controller on the desk (emulate).
//
// Exit status: 0 done; 1 the driver reported "not done" (or a status other than OK), or a replay
// differed; 2 a usage error (unknown model, missing or bad argument, a COM port already served);
// 3 the controller could not be connected, went away (monitor), or the emulator could not start.
// `lightctl station ...` runs the station program, lightcontrol-station, and ends with its exit
// status (3 when it cannot be found or run).
//
// Each group of subcommands registers itself with one Add...Commands function below; main calls
// them in turn and runs the one the command line chose.
#include "lightcontrol.h"
#include "platform/CAsyncSocket.h"
#include "platform/PortMap.h"
#include "platform/SerialPorts.h"
#include "platform/emulation/ProgramLaunch.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"
#include "tools/lightctl/Args.h"
#include "tools/lightctl/Ports.h"
#include "tools/lightctl/Session.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using lightctl::kDone;
using lightctl::kNoConnection;
using lightctl::kNotDone;
using lightctl::kUsage;

// Set by the signal handler and polled by the loops of Monitor and Emulate, which then close down
// in order. It is not cleared again, as the process runs one command and ends.
std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

// Hands the code back so that a caller can report and leave in one return statement. Reasons go to
// stderr, which keeps stdout for results.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "lightctl: %s\n", message.c_str());
    return code;
}

std::string ModelList() {
    std::string list;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        list += (list.empty() ? "" : ", ") + std::string(CLightControlModels::At(i)->name);
    return list;
}

// The options before the subcommand, as typed; checked when a subcommand needs them.
struct GlobalOptions {
    // Held as text so that empty can stand for "not given" and the checks in Args word the error,
    // not the command line library.
    std::string model;
    std::string port;
    std::string address;
    std::string baud;
    bool trace = false;
};

// The subcommands registered so far: each one's parser and what runs when it was chosen.
struct Command {
    // Owned by the CLI::App in main, so a Command is usable only as long as that object lives.
    CLI::App* app;
    std::function<int()> run;
};
using Commands = std::vector<Command>;

// Writes code only when it returns null; the reason has been printed by then, so the caller just
// passes the code on.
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

// The model and the target of the global options, every value checked.
int ResolveTarget(const GlobalOptions& g, const LightControlModel*& model,
                  lightctl::Target& target) {
    int code = kUsage;
    model = FindModel(g.model, code);
    if (!model)
        return code;
    std::string error;
    // An option that was not given leaves the target's own default in place. Port and bit rate are
    // parsed straight into the target, which the caller may use only when kDone comes back.
    if (!g.port.empty() && !lightctl::ParseComPort(g.port, target.port, error))
        return Fail(kUsage, "--port: " + error);
    if (!g.baud.empty() && !lightctl::ParseBaud(g.baud, target.baud, error))
        return Fail(kUsage, "--baud: " + error);
    // A port in HOST:PORT is checked here, so that a bad one is a usage error and not a
    // connection to another port.
    if (!g.address.empty() && !lightctl::ParseAddress(g.address, error))
        return Fail(kUsage, error);
    // Passed on as typed, port included; the check above only judges the text and does not split
    // it.
    target.address = g.address;
    target.trace = g.trace;
    return kDone;
}

// Models whose one-shot commands undo each other, for the help of the driver commands.
std::string OneShotFooter() {
    // Built from the model table, so a new model with a note shows up in the help by itself. With
    // no such model the result is empty and no heading is printed.
    std::string text;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const std::string note = lightctl::Session::LightsNote(*CLightControlModels::At(i));
        if (!note.empty())
            text += "\n  " + note;
    }
    return text.empty() ? text : "\nConnect or Disconnect changes the lights of:" + text;
}

// --- models ---------------------------------------------------------------------------------

int ListModels() {
    std::printf("%-16s %-14s %-8s %-4s %-9s %s\n", "MODEL", "TRANSPORT", "LINE", "CH", "LEVELS",
                "DRIVER");
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        // A networked model shows its TCP port, a serial one its fixed bit rate. A serial model
        // with a lineBaud of 0 has no fixed rate, so the column names the option that sets it.
        std::string line = m.transport == LightControlTransport::Tcp
                               ? "port " + std::to_string(m.tcpPort)
                           : m.transport == LightControlTransport::Serial
                               ? (m.lineBaud ? std::to_string(m.lineBaud) : "--baud")
                               : "-";
        std::printf("%-16s %-14s %-8s %-4d %-9s %s%s\n", m.name,
                    CLightControlModels::TransportName(m.transport), line.c_str(), m.channels,
                    (std::to_string(m.levelMin) + "-" + std::to_string(m.levelMax)).c_str(),
                    m.driverClass, m.create ? "" : " (not in this build)");
        // Each operation lands in exactly one of the three lists. A probe counts as acting on the
        // controller because it puts traffic on the line; an effect that neither sends, probes nor
        // refuses falls through to quiet.
        std::string acts, quiet, refused;
        for (int op = 0; op < static_cast<int>(LightOperation::Count); ++op) {
            const auto o = static_cast<LightOperation>(op);
            std::string& list = m.Effect(o) == LightOperationEffect::Sends ||
                                        m.Effect(o) == LightOperationEffect::Probes
                                    ? acts
                                : m.Effect(o) == LightOperationEffect::Refused ? refused
                                                                               : quiet;
            list += std::string(list.empty() ? "" : " ") + CLightControlModels::OperationName(o);
        }
        std::printf("    acts on the controller: %s\n", acts.empty() ? "-" : acts.c_str());
        std::printf("    sends nothing:          %s\n", quiet.empty() ? "-" : quiet.c_str());
        if (!refused.empty())
            std::printf("    always refused:         %s\n", refused.c_str());
        if (m.clampsAboveMax)
            std::printf("    levels above %d are sent as %d\n", m.levelMax, m.levelMax);
        // Either text may be null when only connecting or only disconnecting changes the lights,
        // so the separator is printed only when both are there.
        if (m.SessionChangesLights())
            std::printf("    %s%s%s; one-shot commands undo each other: use 'lightctl shell' "
                        "or 'lightctl run'\n",
                        m.connectChangesLights ? m.connectChangesLights : "",
                        m.connectChangesLights && m.disconnectChangesLights ? "; " : "",
                        m.disconnectChangesLights ? m.disconnectChangesLights : "");
        std::printf("    %s\n", m.notes);
    }
    return kDone;
}

// Takes the options without using them, so that it has the same signature as the other
// Add...Commands functions and main can call them alike.
void AddModelsCommands(CLI::App& app, GlobalOptions&, Commands& commands) {
    commands.push_back(
        {app.add_subcommand("models", "every model and what its driver can do"), ListModels});
}

// --- ports ----------------------------------------------------------------------------------

int ListPorts() {
    lightctl::PrintPorts(stdout);
    return kDone;
}

void AddPortsCommands(CLI::App& app, GlobalOptions&, Commands& commands) {
    auto* ports = app.add_subcommand("ports", "serial devices and the COM names that reach them");
    // The parser writes into these strings after this function has returned, so they live on the
    // heap and the command's lambda shares their ownership. The other Add functions do the same.
    auto mapArgs = std::make_shared<std::vector<std::string>>();
    auto unmap = std::make_shared<std::string>();
    ports->add_option("--map", *mapArgs, "make COM N reach DEVICE (in $LIGHTCONTROL_PORT_DIR)")
        ->expected(2)
        ->type_name("N DEVICE");
    ports->add_option("--unmap", *unmap, "remove the mapping of COM N");
    commands.push_back({ports, [mapArgs, unmap]() -> int {
                            if (mapArgs->empty() && unmap->empty())
                                return ListPorts();
                            int port = 0;
                            std::string device, error, message;
                            // One number is checked for both options; the prefix of the error
                            // tells which one it came from.
                            const std::string& number = mapArgs->empty() ? *unmap : (*mapArgs)[0];
                            if (!lightctl::ParseComPort(number, port, error))
                                return Fail(kUsage,
                                            (mapArgs->empty() ? "--unmap: " : "--map: ") + error);
                            // For --unmap the device stays empty, and that empty device is what
                            // tells MapComPort to remove the mapping.
                            if (!mapArgs->empty())
                                device = (*mapArgs)[1];
                            // Without this check an empty device given to --map would reach
                            // MapComPort looking just like an --unmap and would remove the
                            // mapping.
                            if (!mapArgs->empty() && device.empty())
                                return Fail(kUsage, "--map: the device is empty");
                            // The message is filled in either case: the reason on failure, what
                            // was done on success.
                            if (!lcwin::MapComPort(port, device, message))
                                return Fail(kNotDone, message);
                            std::printf("%s\n", message.c_str());
                            return kDone;
                        }});
}

// --- driver commands: one-shots, shell and run ----------------------------------------------

int OneShot(const GlobalOptions& g, const std::vector<std::string>& words) {
    // Runs one command on a connection of its own: resolve, check, connect, execute, finish. Each
    // step returns 0 for success, so the first nonzero code ends the run and becomes the exit
    // status.
    const LightControlModel* model = nullptr;
    lightctl::Target target;
    if (const int code = ResolveTarget(g, model, target))
        return code;
    lightctl::Session session(*model, target, stdout, stderr);
    // Argument faults are reported before anything is opened or sent.
    if (const int code = session.Check(words))
        return code;
    if (const int code = session.Connect())
        return code;
    // Printed once the connection stands, because for these models connecting or disconnecting
    // alone changes the lights, and the effect of this command may not outlast it.
    const std::string note = lightctl::Session::LightsNote(*model);
    if (!note.empty())
        std::printf("note: %s\n", note.c_str());
    // The code is kept while the session is finished, so the exit status is that of the command
    // and the connection is closed after a failed command too.
    const int code = session.Execute(words);
    session.Finish();
    return code;
}

// Serves both the shell and run, which differ in where the lines come from and in the prompts. One
// connection spans all the lines, so the levels are not disturbed by reconnecting between them.
int RunSession(const GlobalOptions& g, const std::string& file, bool interactive) {
    const LightControlModel* model = nullptr;
    lightctl::Target target;
    if (const int code = ResolveTarget(g, model, target))
        return code;
    // Declared here and not inside the branch, because the input pointer refers to it until the
    // last command has been read.
    std::ifstream script;
    std::istream* in = &std::cin;
    // The script is opened before connecting, so a wrong file name ends as a usage error without
    // touching the controller. The name "-" keeps standard input.
    if (!interactive && file != "-") {
        script.open(file);
        if (!script)
            return Fail(kUsage, "cannot read " + file);
        in = &script;
    }
    lightctl::Session session(*model, target, stdout, stderr);
    if (const int code = session.Connect())
        return code;
    if (interactive)
        std::printf("%s connected; 'help' lists the commands, 'quit' ends\n", model->name);
    const int code = lightctl::RunCommands(session, *in, interactive ? "shell" : file, interactive,
                                           stdout, stderr);
    session.Finish();
    return code;
}

// Every driver command is a row in the table below: name, help text and the names of its
// positional arguments. A new one needs a row here, and if it takes arguments, its name in
// kValueCommands in main as well.
void AddDriverCommands(CLI::App& app, GlobalOptions& g, Commands& commands) {
    const std::string footer = OneShotFooter();
    struct DriverCommand {
        const char* name;
        const char* help;
        std::vector<const char*> args;
    };
    const DriverCommand driverCommands[] = {
        {"set", "set a channel's level", {"channel", "level"}},
        {"get", "read a channel's level as the driver reports it", {"channel"}},
        {"on", "switch a channel on", {"channel"}},
        {"off", "switch a channel off", {"channel"}},
        {"all-on", "switch every channel on", {}},
        {"all-off", "switch every channel off", {}},
        {"set-all", "one level for every channel", {"level"}},
        {"set-status",
         "store (and for some models send) a channel's status",
         {"status", "channel"}},
        {"status", "the controller's status (a live probe for some)", {}},
    };
    for (const DriverCommand& command : driverCommands) {
        auto* sub = app.add_subcommand(command.name, command.help);
        sub->footer(footer);
        // Sized in full before any option is bound, because the options keep references to the
        // elements and a later growth would move them. For "set" that is three words: the name,
        // the channel and the level.
        auto words = std::make_shared<std::vector<std::string>>(1 + command.args.size());
        (*words)[0] = command.name;
        // Taken as texts and checked by the session, so that an empty or malformed value is
        // named as such.
        for (size_t i = 0; i < command.args.size(); ++i)
            sub->add_option(command.args[i], (*words)[i + 1], command.args[i])->required();
        // The global options are held by reference and read when the command runs, so options
        // typed after the subcommand count too. The word list is shared, and each subcommand has
        // its own.
        commands.push_back({sub, [&g, words] { return OneShot(g, *words); }});
    }
    auto* shell = app.add_subcommand(
        "shell", "an interactive session: one command a line on one connection ('help')");
    commands.push_back({shell, [&g] { return RunSession(g, "", true); }});
    auto* run = app.add_subcommand(
        "run", "run a script of shell commands on one connection; stops at the first failure");
    auto file = std::make_shared<std::string>();
    run->add_option("file", *file, "the script, or - for standard input")->required();
    run->footer("\n" + lightctl::Session::Help());
    commands.push_back({run, [&g, file] { return RunSession(g, *file, false); }});
}

// --- monitor ------------------------------------------------------------------------------

// Prints every level report the driver takes in, with the levels it stored; notes when the
// driver tells that the connection is gone.
class ReportPrinter : public ILightControl2Parent {
public:
    ReportPrinter(CLightControl& driver, int channels) : m_driver(driver), m_channels(channels) {}
    // Called by the driver with a text for each event. The exact update text becomes a line with
    // the levels; any other is printed as it came and is not counted as a report. The time shown
    // runs from the construction of the printer.
    int DisplayMessage(int, const char* text) override {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - m_start).count();
        const std::string message = text ? text : "";
        // rfind with position 0 is a test for the prefix, so any text behind "Socket Closed" still
        // counts. The message then goes on to be printed like the others.
        if (message.rfind("Socket Closed", 0) == 0)
            closed = true;
        if (message != "[LightControl] Update Current Light Value!") {
            std::printf("%10.3f ms %s\n", ms, message.c_str());
            std::fflush(stdout);
            return 0;
        }
        std::string levels;
        // The message carries no levels, so they are asked of the driver, one channel at a time
        // from channel 0.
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
    // Ends the loop in Monitor. A plain bool is enough because the driver reports on the thread
    // that pumps, which is the one that reads this.
    bool closed = false;

private:
    CLightControl& m_driver;
    int m_channels;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Connects with a driver of its own rather than through a session, since it needs the driver's
// messages and not its commands. It then pumps socket events until the time is up, a signal comes
// or the connection is lost; the last of these is a failure.
int Monitor(const GlobalOptions& g, const std::string& secondsText) {
    int code = kUsage;
    const LightControlModel* model = FindModel(g.model.empty() ? "Shinhan_TCP" : g.model, code);
    if (!model)
        return code;
    if (std::string(model->name) != "Shinhan_TCP")
        return Fail(kUsage, std::string(model->name) +
                                " sends no level reports; monitor works with Shinhan_TCP");
    // Zero stands for no time limit. ParseSeconds refuses zero, so a user cannot type it by
    // accident.
    double seconds = 0.0;
    std::string error;
    if (!secondsText.empty() && !lightctl::ParseSeconds(secondsText, "--seconds", seconds, error))
        return Fail(kUsage, error);
    if (g.address.empty())
        return Fail(kUsage, "give --address A (the controller's address)");
    if (!lightctl::ParseAddress(g.address, error))
        return Fail(kUsage, error);
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(model->name, 1));
    if (!driver)
        return Fail(kUsage, "the Shinhan TCP driver is not in this build of the library");
    ReportPrinter printer(*driver, model->channels);
    // Set before Connect, so that no message from the connection attempt onwards is missed.
    driver->SetLC2P(&printer);
    lightctl::Target target;
    target.trace = g.trace;
    // The session's wire hook prints the trace; its driver is not used.
    lightctl::Session tracing(*model, target, stdout, stderr);
    CLightControlInfo info;
    info.m_strConnectionPort = g.address.c_str();
    if (driver->Connect(info) != 1)
        return Fail(kNoConnection, "cannot connect to " + g.address + " on port " +
                                       std::to_string(model->tcpPort));
    // Installed only after the connect, so Ctrl-C during a slow connect still ends the program at
    // once. From here on it only sets the flag, and the count of reports is printed at the end.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto start = std::chrono::steady_clock::now();
    // The driver's socket delivers its reports on this thread, while it pumps.
    while (!g_interrupted && !printer.closed && driver->GetConnected() &&
           (seconds <= 0 ||
            std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)))
        lcwin::CAsyncSocket::PumpNotifications(100);
    // Read before Disconnect, since afterwards the driver is disconnected in any case and the two
    // endings could not be told apart.
    const bool lost = printer.closed || !driver->GetConnected();
    driver->Disconnect();
    std::printf("%d level reports\n", printer.reports);
    if (lost)
        return Fail(kNoConnection, "the controller at " + g.address + " closed the connection");
    return kDone;
}

void AddMonitorCommands(CLI::App& app, GlobalOptions& g, Commands& commands) {
    auto* monitor = app.add_subcommand("monitor", "print the level reports a networked "
                                                  "controller sends (Shinhan_TCP)");
    auto seconds = std::make_shared<std::string>();
    monitor->add_option("--seconds", *seconds, "stop after this long (default: Ctrl-C)");
    commands.push_back({monitor, [&g, seconds] { return Monitor(g, *seconds); }});
}

// --- emulate --------------------------------------------------------------------------------

struct EmulateOptions {
    std::string model;
    // When given, the emulator listens on TCP; otherwise it serves the serial port named by
    // --port. If both are given, this one decides.
    std::string listen;
    std::string fault = "none";
    std::string record;
    std::string replay;
    bool statusError = false;
    std::string reportEvery;
    std::string seconds;
};

// How long a replay keeps the line open after its last answer was written.
constexpr std::chrono::milliseconds kReplayLinger{1000};

// Checks every option first, then builds the emulator or the replay, gives it to a runner on a TCP
// port or a pseudo-terminal, and watches until something ends the run. The runner does the
// traffic; this thread only keeps time. The closing state line comes after the runner has stopped,
// and a replay's verdict decides the exit status.
int Emulate(const GlobalOptions& g, const EmulateOptions& o) {
    std::string error;
    int port = 0, baud = 0;
    if (!g.port.empty() && !lightctl::ParseComPort(g.port, port, error))
        return Fail(kUsage, "--port: " + error);
    if (!g.baud.empty() && !lightctl::ParseBaud(g.baud, baud, error))
        return Fail(kUsage, "--baud: " + error);
    double seconds = 0.0;
    if (!o.seconds.empty() && !lightctl::ParseSeconds(o.seconds, "--seconds", seconds, error))
        return Fail(kUsage, error);
    // Zero means no reports are sent. The range starts at 1 ms and ends at one hour.
    long long reportEveryMs = 0;
    if (!o.reportEvery.empty() &&
        !lightctl::ParseInteger(o.reportEvery, 1, 3600000, "--report-every", reportEveryMs, error))
        return Fail(kUsage, error);
    std::string host;
    int tcpPort = 0;
    if (!o.listen.empty() && !lightctl::ParseHostPort(o.listen, host, tcpPort, error))
        return Fail(kUsage, error);

    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    const LightControlModel* model = nullptr;
    // A second view of the object that emulator owns, null when nothing is replayed. The later
    // replay checks depend on it, so the emulator must not be replaced after this.
    lcemu::CReplayController* replay = nullptr;
    if (!o.replay.empty()) {
        std::string recordedModel;
        std::vector<lcemu::RecordedChunk> chunks;
        if (!lcemu::CSessionRecorder::Load(o.replay, recordedModel, chunks, error))
            return Fail(kUsage, error);
        // A model named on the command line wins over the one in the recording, and is the only
        // source when the recording has no header line.
        const std::string name = o.model.empty() ? recordedModel : o.model;
        if (name.empty())
            return Fail(kUsage, o.replay +
                                    " names no model (no '# lightcontrol session MODEL' "
                                    "line): give the model; models: " +
                                    ModelList());
        model = CLightControlModels::Find(name.c_str());
        if (!model)
            return Fail(kUsage, "unknown model '" + name + "'; models: " + ModelList());
        auto player = std::make_unique<lcemu::CReplayController>(*model, std::move(chunks));
        // Taken before the move, which leaves player empty.
        replay = player.get();
        emulator = std::move(player);
    } else {
        int code = kUsage;
        model = FindModel(o.model, code);
        if (!model)
            return code;
        emulator = lcemu::CreateEmulator(*model);
        if (!emulator)
            return Fail(kUsage, std::string("there is no emulator for ") + model->name);
    }
    // Zero means --baud was not given, and the emulator keeps the line settings of its model.
    if (baud)
        emulator->SetNeededBaud(static_cast<unsigned>(baud));
    emulator->SetStatusAnswerOk(!o.statusError);
    lcemu::Fault fault;
    if (!lcemu::ParseFault(o.fault, fault))
        return Fail(kUsage, "bad --fault '" + o.fault +
                                "' (none, silent, late:MS, garbage, bad-crc, hangup[:N], refuse)");
    // Port is still 0 when --port was not given, as ParseComPort accepts nothing below 1.
    if (o.listen.empty() && port < 1)
        return Fail(kUsage, "give --port N (the COM number to register) or --listen HOST:PORT");

    // Refers to the emulator, so it is declared after it and destroyed before it.
    lcemu::CEmulatorRunner runner(*emulator);
    runner.SetFault(fault);
    // Flushed line by line, so that a program reading the output through a pipe sees each frame as
    // it happens and not when the buffer fills.
    runner.SetObserver([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    lcemu::CSessionRecorder recorder;
    if (!o.record.empty()) {
        if (!recorder.Open(o.record, model->name, error))
            return Fail(kUsage, error);
        runner.SetRecorder(&recorder);
    }
    // Caught before the emulator says where it is: a caller that stops it as soon as it has
    // used it must get the closing state line, and the claim on its COM name released.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::string device;
    // True only when the COM name was really claimed; it decides at the end whether there is a
    // claim to release.
    bool claimed = false;
    if (!o.listen.empty()) {
        if (!runner.StartTcp(host.c_str(), tcpPort, error))
            return Fail(kNoConnection, "cannot listen on " + o.listen + ": " + error);
        // Prints the port the runner actually got, which matters when the user asked for port 0.
        std::printf("%s emulator listening on %s:%d\n", model->name, host.c_str(),
                    runner.ListeningPort());
    } else {
        std::unique_ptr<lcemu::IEmulatorLink> link;
        // Called with 0, so the pair is not registered as a COM port inside this process; the
        // drivers meant to use it run in others. The name is claimed separately below, for the
        // device path returned here.
        if (!lcemu::OpenVirtualComPort(0, link, device, error))
            return Fail(kNoConnection, "cannot make COM" + std::to_string(port) + ": " + error);
        std::string message;
        bool refused = false;
        // There are three outcomes. Refused ends the run as a usage error. Claimed makes the name
        // reach other programs. Neither is not fatal: the emulator runs on, and the message says
        // how it can be reached.
        claimed = lcwin::ClaimComPort(port, device, std::string("lightctl emulate ") + model->name,
                                      message, refused);
        if (refused)
            return Fail(kUsage, message);
        std::printf("%s emulator on COM%d (%s), %s\n", model->name, port, device.c_str(),
                    lcemu::SettingsText(emulator->NeededSettings()).c_str());
        if (claimed)
            std::printf("other programs reach it as COM%d: %s\n", port, message.c_str());
        else
            std::printf("other programs reach it only through the port folder: %s\n",
                        message.c_str());
        // The link moves to the runner, whose thread owns the pair from here on; this function
        // keeps only the device path.
        runner.StartSerial(std::move(link));
    }
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    // When the replay's last answer was written to the driver (unset: not yet).
    std::chrono::steady_clock::time_point answered{};
    // Wakes every 20 ms to look at the flag and the clocks, so each limit below is met at the
    // first turn after it, not to the millisecond.
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds))
            break;
        // A replay ends by itself once the recording is used up, but not before its last answer
        // has been written and the driver has had kReplayLinger to read it: closing the line at
        // once would throw the answer away unread.
        if (replay && replay->Finished()) {
            // A recording that ends with bytes from the driver leaves nothing for the driver to
            // read, so the line can close at once.
            if (!replay->EndsWithAnswer())
                break;
            // Finished says the recording is used up, not that its answers have left. If they
            // total 12 bytes and 8 are written, the loop goes on waiting.
            if (runner.BytesToDriver() >= replay->AnswerBytes()) {
                // The first turn that finds everything written only notes the time; later turns
                // measure the linger from that note.
                if (answered == std::chrono::steady_clock::time_point{})
                    answered = now;
                else if (now - answered >= kReplayLinger)
                    break;
            }
        }
        // The next interval counts from the moment of this report, so a delayed turn does not
        // cause a burst of reports to catch up. With 50 ms asked for and turns of 20 ms, a report
        // goes out about every 60 ms.
        if (reportEveryMs && now - lastReport >= std::chrono::milliseconds(reportEveryMs)) {
            runner.RequestReport();
            lastReport = now;
        }
    }
    // Frames the driver wrote just before the interrupt are still the controller's: let the
    // runner take them in (it reads as soon as bytes come) until the line has been quiet for
    // 100 ms, at most half a second, so the closing state line counts them.
    if (g_interrupted) {
        // Any change in the byte count restarts the quiet time, while giveUp stays fixed. If the
        // last bytes arrive 60 ms in, the wait ends near 160 ms; a driver that never pauses is cut
        // off at 500 ms.
        size_t seen = runner.BytesFromDriver();
        auto quietSince = std::chrono::steady_clock::now();
        const auto giveUp = quietSince + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < giveUp &&
               std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (runner.BytesFromDriver() != seen) {
                seen = runner.BytesFromDriver();
                quietSince = std::chrono::steady_clock::now();
            }
        }
    }
    // Stopped before the state and the counters are read, so the closing line and the replay
    // verdict describe an emulator that takes in nothing more.
    runner.Stop();
    if (claimed)
        lcwin::ReleaseComPort(port, device);
    std::printf("state: %s; %zu frames parsed, %zu unparsed\n", emulator->StateText().c_str(),
                emulator->FramesParsed(), emulator->FramesUnparsed());
    if (replay) {
        lcemu::CReplayController::Difference difference;
        // A difference is reported ahead of an incomplete replay, because the first byte that
        // differs tells more than the early end it may have caused.
        if (replay->FirstDifference(difference)) {
            std::printf("replay DIFFERS %s\n",
                        lcemu::CReplayController::DifferenceText(difference).c_str());
            return kNotDone;
        }
        // Reached when --seconds or a signal ended the run before the recording was used up. What
        // arrived did match, but the exit status is still 1, since the rest was not compared.
        if (!replay->Finished()) {
            std::printf("replay INCOMPLETE: %zu bytes matched before the end\n",
                        replay->MatchedBytes());
            return kNotDone;
        }
        std::printf("replay matched: %zu bytes\n", replay->MatchedBytes());
    }
    return kDone;
}

void AddEmulateCommands(CLI::App& app, GlobalOptions& g, Commands& commands) {
    auto o = std::make_shared<EmulateOptions>();
    auto* emulate = app.add_subcommand("emulate", "run a virtual controller until interrupted");
    // Not marked as required, because a replay can take its model from the recording. Without
    // --replay, Emulate itself reports a missing name.
    emulate->add_option("emulated-model", o->model, "model to emulate");
    emulate->add_option("--listen", o->listen, "HOST:PORT to listen on (TCP models)");
    emulate->add_option("--fault", o->fault,
                        "none, silent, late:MS, garbage, bad-crc, hangup[:N] or refuse");
    emulate->add_option("--record", o->record, "record the session to a file");
    emulate->add_option("--replay", o->replay,
                        "play a recorded session back as the controller; ends when it is used "
                        "up, 1 s after its last answer was sent (exit 0 on a match, 1 on a "
                        "difference)");
    emulate->add_flag("--status-error", o->statusError, "answer status queries with an error");
    emulate->add_option("--report-every", o->reportEvery,
                        "send a level report every MS milliseconds (Shinhan_TCP)");
    emulate->add_option("--seconds", o->seconds, "stop after this long (default: Ctrl-C)");
    emulate->footer("\nWith --baud the controller runs at that bit rate instead of its model's; "
                    "frames sent at other line settings are counted as unparsed.");
    commands.push_back({emulate, [&g, o] { return Emulate(g, *o); }});
}

// --- station -------------------------------------------------------------------------------

// The station service is a program of its own; `lightctl station ARGS` becomes
// `lightcontrol-station ARGS`, found beside lightctl's own executable, else on PATH, so the exit
// status and the signals are the station's. Returns only when it could not be run.
int RunStation(const std::vector<std::string>& stationArgs) {
    const char* const program = "lightcontrol-station";
    const std::string folder = lcwin::OwnExecutableFolder();
    std::string path = folder.empty() ? std::string() : folder + "/" + program;
    if (!lcwin::IsExecutableFile(path))
        path = lcwin::FindOnPath(program);
    if (path.empty())
        return Fail(kNoConnection, std::string("cannot find ") + program + ", the station " +
                                       "program, beside lightctl (" +
                                       (folder.empty() ? "its folder unknown" : folder) +
                                       ") or on PATH; install it beside lightctl");
    // The first element is the program's own name, as a started program expects in argv[0]; the
    // user's arguments follow unchanged.
    std::vector<std::string> args{program};
    args.insert(args.end(), stationArgs.begin(), stationArgs.end());
    // Replacing the process discards whatever stdio still holds in its buffer, so it is written
    // out first.
    std::fflush(stdout);
    std::string error;
    // Needs no test of a result: coming back at all means the program could not be run, and error
    // holds the reason.
    lcwin::ReplaceProcess(path, args, error);
    return Fail(kNoConnection, error);
}

void AddStationCommands(CLI::App& app, GlobalOptions&, Commands& commands) {
    auto* station = app.add_subcommand(
        "station", "the station service: 'station check|serve --config FILE' runs "
                   "lightcontrol-station (its --help tells more)");
    // Everything after "station" is the station's, options and --help included.
    station->prefix_command();
    // Otherwise an option the station shares with lightctl, such as --port, could be taken by
    // lightctl's own parser instead of being passed on.
    station->fallthrough(false);
    // Called without a name it removes the help flag, which leaves --help among the remaining
    // arguments for the station to answer.
    station->set_help_flag();
    // Runs when global options stand before the word, as in "lightctl -t station check"; main
    // handles the plain form before any parsing.
    commands.push_back({station, [station] { return RunStation(station->remaining()); }});
}

} // namespace

// Declares the global options, lets each group add its subcommands, parses, and runs the one that
// was chosen. The return value of that command is the exit status of the program.
int main(int argc, char** argv) {
    // The station's arguments go to it as they are, before lightctl parses anything.
    if (argc > 1 && std::string(argv[1]) == "station")
        return RunStation(std::vector<std::string>(argv + 2, argv + argc));
    CLI::App app{"lightctl: LED light controllers through the LightControl library"};
    app.require_subcommand(1);
    // Lets global options stand after the subcommand too, as in "lightctl monitor -a HOST".
    // Subcommands inherit the setting when they are created, so it must come before the Add calls.
    app.fallthrough();
    // The commands' lambdas hold a reference to this object, so it must outlive the dispatch at
    // the end of main.
    GlobalOptions g;
    app.add_option("-m,--model", g.model, "controller model (see 'lightctl models')");
    app.add_option("-p,--port", g.port, "COM port number of a serial controller (1-256)");
    app.add_option("-a,--address", g.address,
                   "address of a networked controller: HOST, or HOST:PORT with a port 1-65535");
    app.add_option("-b,--baud", g.baud, "bit rate for the settings record (emulate: the line's)");
    app.add_flag("-t,--trace", g.trace,
                 "print every byte on the port or socket, time-stamped and decoded (stderr)");
    app.set_version_flag("--version", std::string("LightControl ") + LightControlVersion(),
                         "print the version of the LightControl library and exit");

    // One call per group of subcommands; a new group adds its own.
    Commands commands;
    AddModelsCommands(app, g, commands);
    AddPortsCommands(app, g, commands);
    AddDriverCommands(app, g, commands);
    AddMonitorCommands(app, g, commands);
    AddEmulateCommands(app, g, commands);
    AddStationCommands(app, g, commands);

    // The arguments of a driver command are values even when they start with '-' (a level of
    // -5 or -inf is refused as a level, not taken for an option): "--" goes after the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The driver commands that take arguments. The others, such as all-on and status, have no
    // values that could be mistaken for options.
    static const char* const kValueCommands[] = {"set", "get",     "on",
                                                 "off", "set-all", "set-status"};
    for (size_t i = 0; i < args.size(); ++i) {
        // The user has already ended the options by hand, so nothing is added.
        if (args[i] == "--")
            break;
        bool value = false;
        for (const char* name : kValueCommands)
            value = value || args[i] == name;
        if (value) {
            // "-m X set 0 -5" becomes "-m X set -- 0 -5". A help flag right behind the command is
            // left alone so that it still works as one. Everything after the marker is a value, so
            // global options go before these commands.
            if (i + 1 < args.size() && args[i + 1] != "-h" && args[i + 1] != "--help")
                args.insert(args.begin() + static_cast<long>(i) + 1, "--");
            break;
        }
    }
    std::reverse(args.begin(), args.end()); // CLI11 takes the arguments last first

    try {
        // The help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or they would end as usage errors.
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Reported in lightctl's own form and with its own exit status, since the library's error
        // codes would not fit the list at the top.
        std::fprintf(stderr, "lightctl: %s (try --help)\n", e.what());
        return kUsage;
    }
    // Exactly one subcommand is required, so at most one entry was parsed and the order of the
    // list does not matter.
    for (const Command& command : commands)
        if (command.app->parsed())
            return command.run();
    return Fail(kUsage, "no command (try --help)");
}
