#pragma once

// The worker of one controller: a thread of its own that owns the controller's driver (no other
// thread touches it), connects it, notices a lost link, reconnects with a growing pause (0.5 s,
// doubling to 10 s, back to 0.5 s after a success) and, after every connect, sends the last
// commanded level and on/off state of every channel so the controller is back where it was.
// Everything else talks to it through its queue: ExecuteAsync hands a command over and is told,
// once, what came of it; Execute does the same and waits. A command is checked against the model
// once, by the command layer (command/), which also carries it out on the driver; a command for a
// controller whose link is down is answered at once (with the reason) and not kept for later.
// The worker knows nothing of HTTP or JSON: the API layer turns its outcomes and states into
// replies.
//
// A lost link is noticed from every signal there is, without polling: a serial model's line
// (lcwin::ComLineWatch: the open line hanging up, its device or COM link vanishing), the
// connected flag going to 0 (looked at whenever the worker wakes), a failed command that writes
// to the controller, status probes (every probe interval, for the models whose status query asks
// the controller; kMissedProbes missed in a row lose the link, and after such a loss the link is
// up again only once a probe is answered), and a connection the driver reports closed. The
// worker sleeps until a command, a line event, a socket notification of its thread (pumped on
// it), the next probe or the next connect attempt; a change where the device or its link lives
// makes it try at once instead of waiting out the pause, and TCP attempts never pause longer
// than a second.
//
// Every change (link, level, on/off, reported levels, errors) is told to the events interface
// (the API layer makes its events of them) and logged with the controller's name; commanded changes
// are published with the driver's result at once and then committed to the state file; the command
// is answered once its change is durable (NotSaved with the reason when it cannot be written).
// The worker does not wait for the disk: it carries out the next command while the write is in
// flight, and changes of many workers share one write.

#include "command/CLightCommand.h"
#include "station/CStationCommandCounts.h"
#include "station/CStationConfig.h"
#include "station/CStationLog.h"
#include "station/CStationStateFile.h"
#include "station/IStationWorkerEvents.h"

#include "platform/ComLineWatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CLightControl;

namespace lcstation {

// SetChannels: several channels in one command, carried out in channel order (a recipe's part
// for this controller); a level or switch the model shares between its channels is sent once.
enum class CommandKind { SetChannel, AllOn, AllOff, Status, SetChannels };

struct StationCommand {
    CommandKind kind = CommandKind::Status;
    int channel = -1;                     // SetChannel
    std::optional<double> level;          // SetChannel: the new level, none to leave it
    std::optional<bool> on;               // SetChannel: on or off, none to leave it
    std::vector<ChannelSetting> settings; // SetChannels
};

// What became of a station command; the API layer turns it into its replies.
enum class StationResult {
    Done,     // carried out
    Refused,  // refused by the model's table (or the command is empty): nothing changed
    LinkDown, // the link is down, or went down carrying it out; nothing is kept for later
    NotDone,  // the driver did not do it; the link stays up
    NoAnswer, // the worker did not answer within the time
    NotSaved, // carried out on the controller, but the change could not be saved (error says why)
};

struct ControllerState;

// A result's name as the replies, the recipes and the metrics give it: "done", "refused",
// "link_down", "not_done", "no_answer", "not_saved".
const char* ResultName(StationResult result);

struct CommandOutcome {
    StationResult result = StationResult::Done;
    std::string error;    // one line, when not Done
    int driverResult = 0; // the driver's result (status query: 0 none, 1 OK, 2 error, 3 other)
    int status = 0;       // status query: the status value
    std::string statusText;
    // Done or NotSaved (carried out): the controller's state right after the command, its
    // storage status as the save left it. Null otherwise.
    std::shared_ptr<const ControllerState> state;
    // Not carried out whole, yet the steps before the one that failed changed the controller
    // (a level set before its switch failed): saved before the answer like any change.
    bool changedSome = false;
};

// A controller and its state at one moment, for the API to show.
struct ControllerState {
    struct Channel {
        std::string name;
        double level = -1; // commanded (37.5 where the model takes decimals); -1 never
        int on = -1;       // commanded; -1 never, 0 off, 1 on
        bool hasReport = false;
        double reported = 0.0; // the last level the controller reported
    };
    std::string name;
    const LightControlModel* model = nullptr;
    std::string where;
    bool up = false;
    long long sinceMs = 0;
    std::string error; // the last link error; empty when none
    int connects = 0;
    std::vector<Channel> channels;
    StorageStatus storage; // the state file's storage fault, if any (shared by every controller)
};

class CStationWorker {
public:
    CStationWorker(const ControllerConfig& config, int controllerIndex, double probeSeconds,
                   IStationWorkerEvents& events, CStationLog& log, CStationStateFile& state);
    CStationWorker(const CStationWorker&) = delete;
    CStationWorker& operator=(const CStationWorker&) = delete;
    // Stops the thread (Stop).
    ~CStationWorker();

    const std::string& Name() const { return m_config.name; }
    const ControllerConfig& Config() const { return m_config; }

    // Starts the thread, which connects at once.
    void Start();
    // Answers what is queued with 503, disconnects the driver and ends the thread.
    void Stop();
    // Tells the thread to stop (what Stop does) without waiting for it, so that many workers
    // disconnect at once; Stop then waits. The reason answers what is queued and what comes after
    // (a controller removed by a reload is not a station stopping); the first request's stays.
    void RequestStop(const std::string& reason = "the station is stopping");

    // Checks a command against the model through the command layer (Refused with the reason),
    // answers at once when the link is down (LinkDown with the reason), otherwise queues it and
    // waits up to timeoutMs for the worker to carry it out (NoAnswer when it did not). Any
    // thread may call it.
    CommandOutcome Execute(const StationCommand& command, unsigned timeoutMs = 20000);
    // What Execute does, without waiting: `done` is called exactly once with the outcome, at once
    // on the calling thread for a refused command or a link that is down, otherwise later on the
    // worker's thread, the state file's writer thread or the worker's deadline thread (NoAnswer
    // after timeoutMs). Every call has come before Stop returns, so `done` may use the worker.
    // Any thread may call it.
    void ExecuteAsync(const StationCommand& command, std::function<void(CommandOutcome)> done,
                      unsigned timeoutMs = 20000);
    // Commands the front ends have handed to this worker and not yet had answered, as the HTTP
    // API counts them for its per-controller cap (it adds and takes away; the worker only keeps
    // the count with itself, so it follows the controller whatever list it is in).
    std::atomic<int>& WaitingCommands() { return m_waitingCommands; }

    // The controller and its state: name, model, where, link (up, since, last error, connects),
    // and per channel the name, commanded level and on/off, and the last reported level.
    ControllerState State() const;
    bool LinkUp() const;
    // What the worker counted of its commands and status queries, for the metrics.
    const CStationCommandCounts& Counts() const { return m_counts; }

private:
    // The one answer of a command: whoever comes first (the worker, the writer, the deadline)
    // gives it, the others find it given.
    struct Answer {
        std::atomic<bool> given{false};
        std::function<void(CommandOutcome)> done;
        CStationWorker* worker = nullptr;
        unsigned timeoutMs = 0;
        // Its entry in m_deadlines (under m_answerMutex), while it has one.
        bool hasDeadline = false;
        std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Answer>>::iterator
            deadline;
        // Gives the outcome unless it was given already; true when this call gave it.
        bool Give(CommandOutcome out);
    };
    struct Pending {
        std::vector<lccommand::CLightCommand> steps;
        CommandKind kind = CommandKind::Status;
        std::shared_ptr<Answer> answer;
    };
    struct Channel {
        CommandedChannel commanded; // as the state file keeps it
        double level = -1;          // the commanded level as sent, decimals and all; -1 never
        bool hasReport = false;
        double reported = 0.0;
    };
    class Parent;

    void Run();
    void TryConnect();
    // Sends every commanded level and on/off state; false with the reason when a write failed.
    bool Restore(std::string& failure, bool logged);
    // After a status query that made a new connection: the commanded settings again.
    void AfterReconnectingProbe();
    void LinkLost(const std::string& reason);
    void SetLink(bool up, const std::string& reason);
    // One status probe: a miss counts, kMissedProbes in a row lose the link.
    void Probe();
    // Asks the controller's status; false (m_probeFailure the reason) when it did not answer.
    bool ProbeAnswered(bool& reconnected);
    // The driver calls a command takes, each checked against the model; false with the
    // refusal.
    bool Plan(const StationCommand& command, std::vector<lccommand::CLightCommand>& steps,
              std::string& refusal) const;
    CommandOutcome Carry(const Pending& pending);
    CommandOutcome CarryStatus(const lccommand::CLightCommand& command);
    // Keeps what a done step changed in the commanded state.
    void Commanded(const lccommand::CLightCommand& step, const lccommand::LightCommandOutcome& out);
    // A failed operation that writes to the controller: the link is lost.
    CommandOutcome Failed(const std::string& what);
    // Commits the commanded state and answers `done` with `out` once the change is durable, or
    // with NotSaved and the reason when it cannot be written (on the state file's writer thread).
    void RecordState(std::shared_ptr<Answer> answer, CommandOutcome out);
    // The deadline thread: answers NoAnswer for commands not answered in time.
    void RunDeadlines();
    void Answered(Answer& answer);
    void OnParentMessage(const char* text);
    void TakeReport();
    void AnswerQueued(const std::string& error);
    bool StatusProbes() const;
    void PublishLevel(int channel, const char* source);
    // Tells the levels that the command's steps before end changed: every channel when one of
    // them serves all, else each channel they name, once.
    void PublishChanged(const Pending& pending, const lccommand::CLightCommand* end);
    std::string LocationText() const;
    bool PrepareLocation(std::string& where, std::string& failure);

    ControllerConfig m_config;
    const LightControlModel& m_model;
    int m_index;
    double m_probeSeconds;
    IStationWorkerEvents& m_events;
    CStationLog& m_log;
    CStationStateFile& m_state;
    std::unique_ptr<Parent> m_parent;
    std::unique_ptr<CLightControl> m_driver;     // the worker thread's only
    bool m_flagWorks = false;                    // the driver keeps its connected flag up to date
    std::string m_closedReason;                  // the socket was closed (parent notification)
    std::unique_ptr<lcwin::ComLineWatch> m_line; // serial models: the line and its device
    int m_missedProbes = 0;                      // status probes unanswered in a row
    bool m_downByProbe = false; // the link was lost by probes: up again after an answer
    std::string m_probeFailure;
    lcwin::WakeableWait m_waiter; // commands, line events, stop
    CStationCommandCounts m_counts;

    mutable std::mutex m_mutex; // guards everything below
    bool m_lineEvent = false;   // the line watch told of a change
    std::deque<std::unique_ptr<Pending>> m_queue;
    bool m_stop = false;
    std::string m_stopReason; // why, once m_stop is set
    bool m_up = false;
    long long m_sinceMs = 0;
    std::string m_lastError;
    std::vector<Channel> m_channels;
    int m_connects = 0;
    std::thread m_thread;

    std::atomic<int> m_waitingCommands{0};
    // Answers handed out and not yet given (Stop waits for them), and their deadlines.
    std::mutex m_answerMutex;
    std::condition_variable m_answerChanged;
    int m_unanswered = 0;
    bool m_deadlinesEnd = false;
    std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<Answer>> m_deadlines;
    std::thread m_deadlineThread;
};

} // namespace lcstation
