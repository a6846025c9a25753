/*
 * Runs light-controller commands over one driver connection and reports what crossed the wire as
 * well as what the driver returned. A line goes from RunCommands through Execute to Run, which
 * handles help, wait and connect itself; Operation turns the other words into a checked command,
 * and Report executes it and picks the text and exit code. The wire callback appends chunks to a
 * log shared under a mutex, and callers note its length before a driver call to read back what
 * that call caused. Connect must succeed before any operation but disconnect runs, and Finish
 * settles the connection at the end.
 */
#include "tools/lightctl/Session.h"

#include "command/Execute.h"
#include "lightcontrol.h"
#include "platform/SerialPorts.h"
#include "platform/WireTrace.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/lightctl/Args.h"

#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

namespace lightctl {

namespace {

// How long a command waits for bytes its driver queued for a thread of its own (SP200).
constexpr auto kQueuedWriteBound = std::chrono::seconds(2);

// Drivers left connected on purpose until the process ends (see Finish); reachable from here, so
// they are not taken for leaks.
std::vector<CLightControl*>& KeptOpen() {
    // The vector is allocated with new and never deleted, so no static destructor runs on it at
    // exit and the pointers in it stay reachable to the end.
    static std::vector<CLightControl*>* kept = new std::vector<CLightControl*>();
    return *kept;
}

} // namespace

// The log shared between the session and the wire callback, which may run on a driver's own
// thread. The mutex guards chunks and decoders; model, trace and err are set in the Session
// constructor before the callback is registered and are only read afterwards.
struct Session::Wire {
    struct Chunk {
        bool out = true;
        std::string bytes;
        std::string meaning;
    };
    std::mutex mutex;
    std::vector<Chunk> chunks;
    const LightControlModel* model = nullptr;
    bool trace = false;
    std::FILE* err = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::map<std::string, std::unique_ptr<lcemu::CControllerEmulator>> decoders;

    // The result serves as a mark: with 5 chunks logged it is 5, the index the next chunk will
    // take. Chunks are only ever appended, so a mark stays valid for the life of the session.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return chunks.size();
    }
    // Counts only chunks sent to the controller at or after the mark; received ones are skipped,
    // and a mark at the end of the log gives 0.
    size_t OutSince(size_t from) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (size_t i = from; i < chunks.size(); ++i)
            n += chunks[i].out ? 1 : 0;
        return n;
    }
};

namespace {

// Called by the platform for traffic on the line. The lock is held for the whole call, so
// decoding, the trace line and the append happen as one step and chunks from different threads
// keep one order.
void OnWire(void* context, const char* channel, lcwin::WireDirection direction,
            const unsigned char* data, size_t size) {
    auto* wire = static_cast<Session::Wire*>(context);
    std::lock_guard<std::mutex> lock(wire->mutex);
    Session::Wire::Chunk chunk;
    chunk.out = direction == lcwin::WireDirection::Out;
    chunk.bytes.assign(reinterpret_cast<const char*>(data), size);
    // The model's emulator decodes what the driver sends and names the controller's answers.
    auto& decoder = wire->decoders[channel];
    if (!decoder && wire->model)
        decoder = lcemu::CreateEmulator(*wire->model);
    // Without a model or an emulator for it, the meaning stays empty and the chunk is still
    // logged. Sent bytes also go through Receive, so the decoder has seen the request by the time
    // it is asked to describe the answer.
    if (decoder) {
        if (chunk.out) {
            decoder->Receive(data, size);
            // Several events from one chunk are joined, so "a" and "b" become "a; b".
            for (const std::string& event : decoder->TakeEvents())
                chunk.meaning += (chunk.meaning.empty() ? "" : "; ") + event;
        } else {
            chunk.meaning = decoder->DescribeAnswer(chunk.bytes);
        }
    }
    if (wire->trace && wire->err) {
        // Time is counted from the creation of the session's Wire on the steady clock, so changes
        // to the system clock do not disturb it.
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - wire->start)
                              .count();
        std::fprintf(wire->err, "%10.3f ms %s %s %s  \"%s\"%s%s\n", ms, channel,
                     chunk.out ? "->" : "<-", lcemu::HexText(chunk.bytes).c_str(),
                     lcemu::PrintableText(chunk.bytes).c_str(), chunk.meaning.empty() ? "" : "  ",
                     chunk.meaning.c_str());
        std::fflush(wire->err);
    }
    wire->chunks.push_back(std::move(chunk));
}

std::string Range(int low, int high) {
    return std::to_string(low) + "-" + std::to_string(high);
}

} // namespace

Session::Session(const LightControlModel& model, const Target& target, std::FILE* out,
                 std::FILE* err)
    : m_model(model), m_target(target), m_out(out), m_err(err), m_wire(std::make_unique<Wire>()) {
    // These fields are filled in before the handler is registered, because OnWire reads them from
    // its first call on. The model is kept by address and so must outlive the session's wire log.
    m_wire->model = &model;
    m_wire->trace = target.trace;
    m_wire->err = err;
    lcwin::SetWireTraceHandler(OnWire, m_wire.get());
}

Session::~Session() {
    // Finish comes first so that the bytes of a closing Disconnect are still traced. The handler
    // is then removed while m_wire still exists, since members are destroyed only after this body;
    // otherwise the callback could be left with a dangling context.
    Finish();
    lcwin::SetWireTraceHandler(nullptr, nullptr);
}

std::string Session::Help() {
    return "commands, one a line ('#' starts a comment):\n"
           "  set CH LEVEL        set a channel's level\n"
           "  get CH              the channel's level as the driver reports it\n"
           "  on CH | off CH      switch a channel on or off\n"
           "  all-on | all-off    switch every channel\n"
           "  set-all LEVEL       one level for every channel\n"
           "  set-status S CH     store (and for some models send) a channel's status\n"
           "  status              the controller's status (a live probe for some models)\n"
           "  connect | disconnect\n"
           "  wait MS             pause, 0 to 600000 ms\n"
           "  help | quit\n";
}

// Gives an empty string for a model whose lights are unaffected by connecting and disconnecting.
// The two model texts double as flags: a null one is left out, and "; " is added only when both
// are present.
std::string Session::LightsNote(const LightControlModel& model) {
    if (!model.SessionChangesLights())
        return std::string();
    std::string note = std::string(model.name) + ": ";
    if (model.connectChangesLights)
        note += model.connectChangesLights;
    if (model.disconnectChangesLights)
        note += std::string(model.connectChangesLights ? "; " : "") + model.disconnectChangesLights;
    return note + ". Each one-shot command connects anew, so one undoes the last: keep one "
                  "connection with 'lightctl shell' or 'lightctl run FILE'.";
}

// Connecting twice is harmless: a connected session returns kDone at once. Missing settings give
// kUsage before a driver is created, while a failed attempt to open the line gives kNoConnection.
int Session::Connect() {
    if (m_connected)
        return kDone;
    if (!m_model.create) {
        std::fprintf(m_err, "lightctl: the driver for %s is not in this build of the library\n",
                     m_model.name);
        return kUsage;
    }
    CLightControlInfo info;
    info.m_nUseDevice = 1;
    // The user's baud rate wins, then the model's, then 9600. With no rate given and a model rate
    // of 19200, the driver gets 19200; zero means not set in both places.
    info.m_nBaudRate = m_target.baud ? m_target.baud : (m_model.lineBaud ? m_model.lineBaud : 9600);
    if (m_model.transport == LightControlTransport::Serial) {
        if (m_target.port < 1) {
            std::fprintf(m_err,
                         "lightctl: %s is a serial model: give --port N (the COM port number)\n",
                         m_model.name);
            return kUsage;
        }
        // A serial driver receives the bare number as text, so port 3 becomes "3" and not "COM3".
        info.m_strConnectionPort.Format("%d", m_target.port);
    } else {
        if (m_target.address.empty()) {
            std::fprintf(m_err, "lightctl: %s is reached over the network: give --address A\n",
                         m_model.name);
            return kUsage;
        }
        info.m_strConnectionPort = m_target.address.c_str();
    }
    // The driver object is reused after a disconnect or a failed attempt, so what it stores
    // survives a reconnect. A new one is made only the first time or after Finish has given the
    // old one away.
    if (!m_driver)
        m_driver.reset(m_model.create(1));
    // The mark has to be taken before the driver is called, or bytes sent while connecting would
    // fall before it and be neither waited for nor printed.
    const size_t mark = m_wire->Count();
    if (!lccommand::Connect(*m_driver, m_model, info).Done()) {
        if (m_model.transport == LightControlTransport::Serial)
            std::fprintf(m_err, "lightctl: %s: %s\n", m_model.name,
                         lcwin::DescribeUnopenablePort(m_target.port).c_str());
        else
            std::fprintf(m_err, "lightctl: %s: cannot connect to %s%s\n", m_model.name,
                         m_target.address.c_str(),
                         m_model.tcpPort ? (" on port " + std::to_string(m_model.tcpPort)).c_str()
                                         : "");
        return kNoConnection;
    }
    m_connected = true;
    // Cleared again because Finish may already have run for an earlier connection; without this
    // the new connection would be skipped when the session ends.
    m_finished = false;
    if (m_model.Effect(LightOperation::Connect) == LightOperationEffect::Sends)
        WaitForWire(mark);
    PrintWire(mark);
    return kDone;
}

// Polls every 2 ms until at least one chunk has gone out since the mark, or the bound of two
// seconds has passed. It returns nothing on timeout, so callers that care look at OutSince
// themselves. It waits for the first chunk only, not for the last.
void Session::WaitForWire(size_t from) {
    const auto until = std::chrono::steady_clock::now() + kQueuedWriteBound;
    while (m_wire->OutSince(from) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Session::PrintWire(size_t from) {
    std::vector<Wire::Chunk> chunks;
    {
        // The chunks are copied under the lock and printed after it is released, so slow output
        // does not hold up a driver thread inside OnWire.
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        if (from < m_wire->chunks.size())
            chunks.assign(m_wire->chunks.begin() + static_cast<long>(from), m_wire->chunks.end());
    }
    for (const Wire::Chunk& c : chunks)
        std::fprintf(m_out, "  %s %s  \"%s\"%s%s\n", c.out ? "->" : "<-",
                     lcemu::HexText(c.bytes).c_str(), lcemu::PrintableText(c.bytes).c_str(),
                     c.meaning.empty() ? "" : "  ", c.meaning.c_str());
}

// Joins all received chunks since the mark, since one answer may arrive in pieces. Only trailing
// line ends and zero bytes are cut: "OK\r\n" is shown as OK in quotes, and an answer of nothing
// else gives an empty string, which callers read as no answer.
std::string Session::AnswerText(size_t from) const {
    std::lock_guard<std::mutex> lock(m_wire->mutex);
    std::string in;
    for (size_t i = from; i < m_wire->chunks.size(); ++i)
        if (!m_wire->chunks[i].out)
            in += m_wire->chunks[i].bytes;
    while (!in.empty() && (in.back() == '\n' || in.back() == '\r' || in.back() == '\0'))
        in.pop_back();
    return in.empty() ? std::string() : "\"" + lcemu::PrintableText(in) + "\"";
}

// Accepts any number that fits an int, so the narrowing cast loses nothing. Whether the model has
// such a channel is decided later, when the command object is built.
bool Session::Channel(const std::string& text, int& channel) {
    long long v = 0;
    std::string error;
    if (!ParseInteger(text, INT_MIN, INT_MAX, "channel", v, error)) {
        std::fprintf(m_err, "lightctl: %s\n", error.c_str());
        return false;
    }
    channel = static_cast<int>(v);
    return true;
}

bool Session::Level(const std::string& text, double& level) {
    std::string error;
    if (!ParseNumber(text, "level", level, error)) {
        std::fprintf(m_err, "lightctl: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Session::Execute(const std::vector<std::string>& words) {
    return Run(words, false);
}

int Session::Check(const std::vector<std::string>& words) {
    return Run(words, true);
}

// Shared by Execute and Check. With checkOnly set, words are parsed and judged in the same way,
// but nothing is printed to the normal output, slept for, opened or sent.
int Session::Run(const std::vector<std::string>& words, bool checkOnly) {
    if (words.empty())
        return kDone;
    const std::string& command = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (command == "help") {
        if (!checkOnly)
            std::fprintf(m_out, "%s", Help().c_str());
        return kDone;
    }
    if (command == "wait") {
        long long ms = 0;
        std::string error;
        // The argument count is tested first, so args[0] is not read when it is missing, and the
        // message below follows the same test.
        if (args.size() != 1 || !ParseInteger(args[0], 0, 600000, "wait", ms, error)) {
            std::fprintf(m_err, "lightctl: %s\n",
                         args.size() != 1 ? "wait takes MS" : error.c_str());
            return kUsage;
        }
        if (!checkOnly)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return kDone;
    }
    LightOperation op;
    if (!CLightControlModels::OperationFromName(command.c_str(), op)) {
        std::fprintf(m_err, "lightctl: unknown command %s (try help)\n", Quoted(command).c_str());
        return kUsage;
    }
    if (op == LightOperation::Connect) {
        if (!args.empty()) {
            std::fprintf(m_err, "lightctl: connect takes no arguments\n");
            return kUsage;
        }
        if (checkOnly)
            return kDone;
        const int code = Connect();
        if (code == kDone)
            std::fprintf(m_out, "connected\n");
        return code;
    }
    // A check skips this test, since it runs without a connection. Disconnect needs only a driver
    // object, so it may be repeated on a line that is already closed; every other operation needs
    // a live connection.
    if (!checkOnly && (!m_driver || (!m_connected && op != LightOperation::Disconnect))) {
        std::fprintf(m_err, "lightctl: not connected (use connect)\n");
        return kNotDone;
    }
    return Operation(op, args, checkOnly);
}

int Session::Operation(LightOperation op, const std::vector<std::string>& args, bool checkOnly) {
    // Both tables are indexed by the numeric value of LightOperation, so their entries must stay
    // in the order of that enum. Index 1 is SetLevel, with two arguments and the text "set CH
    // LEVEL". A new operation needs an entry in each table.
    static const size_t kArgs[] = {0, 2, 1, 1, 1, 0, 0, 1, 2, 0, 0};
    static const char* const kUsageText[] = {
        "connect", "set CH LEVEL",  "get CH",          "on CH",  "off CH",    "all-on",
        "all-off", "set-all LEVEL", "set-status S CH", "status", "disconnect"};
    const int index = static_cast<int>(op);
    if (args.size() != kArgs[index]) {
        std::fprintf(m_err, "lightctl: usage: %s\n", kUsageText[index]);
        return kUsage;
    }
    // The words become numbers here; what they mean for the model is the command layer's.
    int channel = 0, status = 0;
    double level = 0.0;
    switch (op) {
    case LightOperation::SetLevel:
        if (!Channel(args[0], channel) || !Level(args[1], level))
            return kUsage;
        break;
    case LightOperation::GetLevel:
    case LightOperation::On:
    case LightOperation::Off:
        if (!Channel(args[0], channel))
            return kUsage;
        break;
    case LightOperation::SetAllLevel:
        if (!Level(args[0], level))
            return kUsage;
        break;
    case LightOperation::SetStatus: {
        long long v = 0;
        std::string error;
        if (!ParseInteger(args[0], INT_MIN, INT_MAX, "status", v, error)) {
            std::fprintf(m_err, "lightctl: %s\n", error.c_str());
            return kUsage;
        }
        status = static_cast<int>(v);
        if (!Channel(args[1], channel))
            return kUsage;
        break;
    }
    default:
        break;
    }
    // A status query that reconnects elsewhere would not ask this controller: then the flag.
    const lccommand::CLightCommand command =
        op == LightOperation::Status
            ? lccommand::CLightCommand::Status(
                  m_model,
                  lccommand::CLightCommand::StatusAsksController(m_model, m_target.address))
            : lccommand::CLightCommand(m_model, op, channel, level, status);
    const lccommand::LightCommandOutcome& refusal = command.Refusal();
    // A value the model does not take is a usage error, found before anything is opened; an
    // operation the model lacks is a command that is not done.
    if (!command.Accepted() && refusal.refusal != lccommand::LightRefusal::Operation) {
        // A level is named as the user wrote it: 9223372036854775808, not 9.22337e+18.
        std::string reason = refusal.reason;
        const bool hasLevel = op == LightOperation::SetLevel || op == LightOperation::SetAllLevel;
        const std::string shown = "level " + lccommand::CLightCommand::LevelText(level);
        // The text is swapped only if the reason begins with the level as the command layer prints
        // it; rfind with position 0 is a starts-with test. The rest of the reason is kept, and a
        // long word is cut to kMaxQuoted characters.
        if (hasLevel && refusal.refusal == lccommand::LightRefusal::Level &&
            reason.rfind(shown, 0) == 0) {
            // The level is the second argument of set but the only one of set-all.
            const std::string& written = args[op == LightOperation::SetLevel ? 1 : 0];
            reason =
                "level " +
                (written.size() > kMaxQuoted ? written.substr(0, kMaxQuoted) + "..." : written) +
                reason.substr(shown.size());
        }
        std::fprintf(m_err, "lightctl: %s\n", reason.c_str());
        return kUsage;
    }
    // An operation the model lacks passes a check with kDone; when executed, it reaches Report,
    // which answers kNotDone.
    if (checkOnly)
        return kDone;
    return Report(command);
}

int Session::Report(const lccommand::CLightCommand& command) {
    using lccommand::LightCommandResult;
    using lccommand::LightStatusAnswer;
    const LightOperation op = command.Operation();
    const char* name = CLightControlModels::OperationName(op);
    const LightOperationEffect effect = m_model.Effect(op);
    // Only a refusal of the operation itself gets this far, because Operation has already turned
    // away refused values. The driver is not called.
    if (!command.Accepted()) {
        if (op == LightOperation::Status)
            std::fprintf(m_out, "status: %s; the port is open, and the controller was not asked\n",
                         command.Refusal().reason.c_str());
        else
            std::fprintf(m_out, "not done: %s always refuses '%s'\n", m_model.name, name);
        return kNotDone;
    }
    if (command.Clamped())
        std::fprintf(m_out, "note: %s is above %s's range %s; the driver sends %d (clamped)\n",
                     lccommand::CLightCommand::LevelText(command.Level()).c_str(), m_model.name,
                     Range(m_model.levelMin, m_model.levelMax).c_str(), m_model.levelMax);

    const size_t mark = m_wire->Count();
    const lccommand::LightCommandOutcome out = lccommand::Execute(*m_driver, m_model, command);
    // Cleared whatever the outcome, so later commands ask for a connect even if the driver
    // reported a failed disconnect.
    if (op == LightOperation::Disconnect)
        m_connected = false;
    // Waiting makes sense only for a successful operation that sends; after a failure, or for one
    // that only updates the driver's memory, it would cost the full two seconds for nothing.
    if (out.Done() && effect == LightOperationEffect::Sends)
        WaitForWire(mark);
    PrintWire(mark);
    const std::string answer = AnswerText(mark);

    // Each answer listed here returns its own code, so a status query does not go on to the
    // general texts below. Only a set driver flag or an OK from the controller counts as done.
    if (op == LightOperation::Status) {
        const std::string said = answer.empty() ? "" : " " + answer;
        switch (out.answer) {
        case LightStatusAnswer::Flag:
            if (effect == LightOperationEffect::Probes && m_model.statusTestAddress)
                std::fprintf(m_out,
                             "note: %s's status query reconnects to its status-test address %s, "
                             "not to %s; the driver's flag is reported instead\n",
                             m_model.name, m_model.statusTestAddress(), m_target.address.c_str());
            std::fprintf(m_out, "%s (the driver's own flag; the controller was not asked)\n",
                         out.Done() ? "connected" : "not connected");
            return out.Done() ? kDone : kNotDone;
        case LightStatusAnswer::Ok:
            std::fprintf(m_out, "connected, the controller answered OK%s\n", said.c_str());
            return kDone;
        case LightStatusAnswer::Error:
            std::fprintf(m_out, "connected, the controller answered with an error%s\n",
                         said.c_str());
            return kNotDone;
        case LightStatusAnswer::Unrecognised:
            std::fprintf(m_out, "connected, the controller's answer was not recognised%s\n",
                         answer.empty() ? " (nothing came)" : said.c_str());
            return kNotDone;
        case LightStatusAnswer::NoReply:
            std::fprintf(m_out, "connected, no reply to the status query\n");
            return kNotDone;
        case LightStatusAnswer::NoConnection:
            std::fprintf(m_out, "not connected: the status query could not connect\n");
            return kNotDone;
        case LightStatusAnswer::None:
            std::fprintf(m_out, "not done: %s\n", out.reason.c_str());
            return kNotDone;
        }
    }
    // The most telling cause is chosen first: a lost connection, then the controller's own words
    // if it answered, and otherwise the reason from the command layer.
    if (!out.Done()) {
        if (out.result == LightCommandResult::NotConnected)
            std::fprintf(m_out, "not done: the driver is not connected (the line or connection "
                                "is gone)\n");
        else if (out.result == LightCommandResult::NotDone && !answer.empty())
            std::fprintf(m_out, "not done: the controller answered %s\n", answer.c_str());
        else
            std::fprintf(m_out, "not done: %s\n", out.reason.c_str());
        return kNotDone;
    }
    if (op == LightOperation::GetLevel) {
        const std::string value = lcemu::LevelText(out.level);
        const char* source = effect == LightOperationEffect::Probes
                                 ? " (the controller's answer)"
                                 : " (the driver's stored value; the controller was not asked)";
        // What the number means depends on how the driver keeps levels, so the text tells a
        // channel's own level apart from one that is shared, last set or not kept at all.
        switch (out.levelKeeping) {
        case LightLevelKeeping::PerChannel:
            std::fprintf(m_out, "channel %d level %s%s\n", command.Channel(), value.c_str(),
                         source);
            break;
        case LightLevelKeeping::OneStored:
            std::fprintf(m_out,
                         "level %s: %s's driver stores one level for all channels, the last set "
                         "on any of them, not channel %d's own (the controller was not asked)\n",
                         value.c_str(), m_model.name, command.Channel());
            break;
        case LightLevelKeeping::SharedByAll:
            std::fprintf(m_out, "level %s on every channel: %s has one level for all channels%s\n",
                         value.c_str(), m_model.name, source);
            break;
        case LightLevelKeeping::NotKept:
            std::fprintf(m_out,
                         "%s's driver keeps no level it was set: it reports %s, which is not the "
                         "level of channel %d\n",
                         m_model.name, value.c_str(), command.Channel());
            break;
        }
        return kDone;
    }
    if (op == LightOperation::Disconnect) {
        std::fprintf(m_out, "disconnected\n");
        return kDone;
    }
    // Said from what the trace saw, not from the table.
    if (m_wire->OutSince(mark) > 0)
        std::fprintf(
            m_out, "done%s\n",
            op == LightOperation::SetLevel && m_model.levels == LightLevelKeeping::SharedByAll
                ? ": one level for every channel"
            : (op == LightOperation::On || op == LightOperation::Off) && m_model.oneSwitchForAll
                ? ": one switch for every channel"
                : "");
    else if (effect == LightOperationEffect::Sends || effect == LightOperationEffect::Probes)
        std::fprintf(m_out, "the driver says done, but nothing reached the wire\n");
    else
        std::fprintf(m_out, "done; nothing was sent: %s only notes '%s'\n", m_model.name, name);
    return kDone;
}

// May be called more than once: m_finished makes later calls return at once until Connect succeeds
// again. The destructor calls it too, so an earlier explicit call is not repeated.
void Session::Finish() {
    if (m_finished || !m_driver)
        return;
    m_finished = true;
    if (!m_connected)
        return;
    if (m_model.disconnectChangesLights) {
        // Its Disconnect (and destructor) would undo what was just asked; the port closes when
        // the process ends.
        std::fprintf(m_out,
                     "note: left connected until lightctl ends: %s ('disconnect' does "
                     "that)\n",
                     m_model.disconnectChangesLights);
        // Release gives up ownership without running the destructor, which would switch the
        // lights. m_driver is then null, so a later Connect creates a fresh driver.
        KeptOpen().push_back(m_driver.release());
        m_connected = false;
        return;
    }
    // A driver that writes on a thread of its own lets its pending frame reach the line in
    // Disconnect.
    lccommand::Execute(*m_driver, m_model, lccommand::CLightCommand::Disconnect(m_model));
    m_connected = false;
}

// Reads commands until end of input, quit or exit. A script stops at its first failing line and
// returns that code; an interactive session carries on after errors and returns the code of the
// last line it handled.
int RunCommands(Session& session, std::istream& in, const std::string& source, bool interactive,
                std::FILE* out, std::FILE* err) {
    std::string line;
    int number = 0;
    int last = kDone;
    for (;;) {
        if (interactive) {
            std::fprintf(out, "lightctl> ");
            std::fflush(out);
        }
        if (!std::getline(in, line))
            break;
        // Blank and comment lines are counted too, so the number in the error message matches the
        // line in the source.
        ++number;
        std::vector<std::string> words;
        std::string error;
        int code = kDone;
        if (!SplitCommandLine(line, words, error)) {
            std::fprintf(err, "lightctl: %s\n", error.c_str());
            code = kUsage;
        } else if (!words.empty() && (words[0] == "quit" || words[0] == "exit")) {
            break;
        } else {
            code = session.Execute(words);
        }
        std::fflush(out);
        // The output is flushed just above, so a command's own text comes out before this message
        // even when the two streams share a terminal.
        if (code != kDone && !interactive) {
            std::fprintf(
                err, "lightctl: %s:%d: stopped here: %s\n", source.c_str(), number,
                (line.size() > kMaxQuoted ? line.substr(0, kMaxQuoted) + "..." : line).c_str());
            return code;
        }
        last = code;
    }
    if (interactive)
        std::fprintf(out, "\n");
    // Quit leaves the last code as it was, so a failed command followed by quit still ends with
    // that failure. A script that gets here has had no failing line.
    return interactive ? last : kDone;
}

} // namespace lightctl
