#pragma once

// One connected driver for a series of commands: the one-shot command lines, `lightctl shell` and
// `lightctl run` all go through it. A command's words become a command of the command layer
// (command/), which checks it against the model table before the driver is called and carries it
// out; its output shows the bytes that went to the wire and came back
// (seen by the wire-trace hook), then one line that says what the result means.
//
// The session installs the process's wire-trace handler for its lifetime; one session at a time.

#include "catalogue/CLightControlModels.h"
#include "command/CLightCommand.h"

#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace lightctl {

// Exit status of lightctl and of each command.
enum Exit { kDone = 0, kNotDone = 1, kUsage = 2, kNoConnection = 3 };

struct Target {
    int port = 0;        // COM port of a serial model
    std::string address; // address of a networked model
    int baud = 0;        // 0: the model's own line speed (or 9600)
    bool trace = false;  // also print every chunk time-stamped on err, as it happens
};

class Session {
public:
    Session(const LightControlModel& model, const Target& target, std::FILE* out, std::FILE* err);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Checks the target and connects the driver: kDone, kUsage or kNoConnection (with the reason
    // on err).
    int Connect();
    // One command, as words ("set", "0", "200"): the exit status it earns.
    int Execute(const std::vector<std::string>& words);
    // Checks a command's arguments against the model without calling the driver: kDone, or
    // kUsage with the reason on err. Execute checks the same before it calls the driver.
    int Check(const std::vector<std::string>& words);
    // Waits (bounded) until what the driver queued has reached the wire, then disconnects,
    // unless the model's Disconnect changes the lights: that driver is left connected until the
    // process ends, and a note says so. Idempotent.
    void Finish();

    // The commands a session takes, one a line.
    static std::string Help();
    // The note for a model whose Connect or Disconnect changes the lights; empty otherwise.
    static std::string LightsNote(const LightControlModel& model);

    struct Wire; // what the trace hook saw

private:
    int Run(const std::vector<std::string>& words, bool checkOnly);
    int Operation(LightOperation op, const std::vector<std::string>& args, bool checkOnly);
    bool Channel(const std::string& text, int& channel);
    bool Level(const std::string& text, double& level);
    // Carries out a command through the command layer and prints what came of it.
    int Report(const lccommand::CLightCommand& command);
    void PrintWire(size_t from);
    std::string AnswerText(size_t from) const;
    void WaitForWire(size_t from);

    const LightControlModel& m_model;
    Target m_target;
    std::FILE* m_out;
    std::FILE* m_err;
    std::unique_ptr<CLightControl> m_driver;
    std::unique_ptr<Wire> m_wire;
    bool m_connected = false;
    bool m_finished = false;
};

// Runs the commands of a script or an interactive shell, one a line ('#' comments, blank lines
// ignored). A script stops at the first command that fails, naming its line; the shell goes on
// and prompts for the next. "quit" or "exit" ends either. Returns the exit status of the script
// (kDone when every command was done) or of the shell's last command.
int RunCommands(Session& session, std::istream& in, const std::string& source, bool interactive,
                std::FILE* out, std::FILE* err);

} // namespace lightctl
