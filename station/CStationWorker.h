#pragma once

// The worker of one controller: a thread of its own that owns the controller's driver (no other
// thread touches it), connects it, notices a lost link, reconnects with a growing pause (0.5 s,
// doubling to 10 s, back to 0.5 s after a success) and, after every connect, sends the last
// commanded level and on/off state of every channel so the controller is back where it was.
// Everything else talks to it through its queue: Execute hands a command over and waits until
// the worker has carried it out, with the driver's result. A command for a controller whose link
// is down is answered at once (HTTP 503 with the reason) and not kept for later.
//
// A lost link is noticed from every signal the drivers give: the connected flag going to 0 (the
// worker looks every 200 ms), a failed command that writes to the controller, a failed status
// probe (run every probe interval for the models whose status query asks the controller), and a
// closed socket reported through the parent callback. A networked driver's socket notifications
// (level reports, a closed connection) are pumped on the worker's thread.
//
// Every change (link, level, on/off, reported levels, errors) is published to the event hub and
// logged with the controller's name; commanded changes are recorded in the state file before the
// command is answered.

#include "station/CStationConfig.h"
#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationStateFile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CLightControl;

namespace lcstation {

enum class CommandKind { SetChannel, AllOn, AllOff, Status };

struct StationCommand {
    CommandKind kind = CommandKind::Status;
    int channel = -1; // SetChannel
    int level = -1;   // SetChannel: the new level, -1 to leave it
    int on = -1;      // SetChannel: 1 on, 0 off, -1 to leave it
};

struct CommandOutcome {
    int httpStatus = 200;
    std::string error;   // one line, when httpStatus is not 200
    std::string warning; // done, but something else went wrong (the state file)
    int result = 0;      // the driver's result (status query: 0 none, 1 OK, 2 error, 3 other)
    int status = 0;      // status query: the status value
    std::string statusText;
};

class CStationWorker {
public:
    CStationWorker(const ControllerConfig& config, int controllerIndex, double probeSeconds,
                   CStationEvents& events, CStationLog& log, CStationStateFile& state);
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

    // Checks a command against the model (400 with the reason), answers at once when the link is
    // down (503 with the reason), otherwise queues it and waits up to timeoutMs for the worker to
    // carry it out (504 when it did not). Any thread may call it.
    CommandOutcome Execute(const StationCommand& command, unsigned timeoutMs = 20000);

    // The controller and its state as a JSON object: name, model, range, link (up, since, last
    // error), and per channel the name, commanded level and on/off, and the last reported level.
    std::string StateJson() const;
    bool LinkUp() const;

private:
    struct Pending {
        StationCommand command;
        std::promise<CommandOutcome> done;
    };
    struct Channel {
        CommandedChannel commanded;
        bool hasReport = false;
        double reported = 0.0;
    };
    class Parent;

    void Run();
    void TryConnect();
    // Sends every commanded level and on/off state; false with the reason when a write failed.
    bool Restore(std::string& failure, bool logged);
    void AfterReconnectingProbe();
    void LinkLost(const std::string& reason);
    void SetLink(bool up, const std::string& reason);
    void IdleChecks();
    CommandOutcome Carry(const StationCommand& command);
    CommandOutcome CarrySetChannel(const StationCommand& command);
    CommandOutcome CarryAll(bool on);
    CommandOutcome CarryStatus();
    // A failed operation that writes to the controller: the link is lost.
    CommandOutcome Failed(const std::string& what);
    std::string RecordState();
    void OnParentMessage(const char* text);
    void TakeReport();
    void AnswerQueued(int status, const std::string& error);
    bool StatusProbes() const;
    void PublishLevel(int channel, const char* source);
    std::string LocationText() const;
    bool PrepareLocation(std::string& where, std::string& failure);

    ControllerConfig m_config;
    const LightControlModel& m_model;
    int m_index;
    double m_probeSeconds;
    CStationEvents& m_events;
    CStationLog& m_log;
    CStationStateFile& m_state;
    std::unique_ptr<Parent> m_parent;
    std::unique_ptr<CLightControl> m_driver; // the worker thread's only
    bool m_flagWorks = false;                // the driver keeps its connected flag up to date
    std::string m_closedReason;              // the socket was closed (parent notification)

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<Pending>> m_queue;
    bool m_stop = false;
    bool m_up = false;
    long long m_sinceMs = 0;
    std::string m_lastError;
    std::vector<Channel> m_channels;
    int m_connects = 0;
    std::thread m_thread;
};

} // namespace lcstation
