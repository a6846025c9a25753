/*
 * Runs one controller: a worker thread owns the driver, connects it, carries out commands, probes
 * and refreshes it, and reconnects after a loss. ExecuteAsync plans a command on the caller's
 * thread and queues it; Run takes one at a time through Carry, and changes pass on to the state
 * file, whose callback gives the answer. A second thread answers commands that are late; the first
 * call of Answer::Give wins. m_mutex guards link, channels and queue, m_answerMutex the deadlines
 * and the count of open answers. Where both are held, m_mutex is taken first.
 */
#include "station/CStationWorker.h"

#include "command/Execute.h"
#include "lightcontrol/CLightControl.h"
#include "lightcontrol/ILightControl2Parent.h"
#include "platform/CAsyncSocket.h"
#include "platform/ComLineWatch.h"
#include "platform/PortMap.h"
#include "platform/SerialPorts.h"

#include <chrono>
#include <cstdlib>
#include <future>

namespace lcstation {

using Clock = std::chrono::steady_clock;

namespace {

// The pause doubles after each failed attempt up to the limit: 0.5, 1, 2, 4, 8, 10, 10 seconds for
// a serial line, 0.5, 1, 1 for TCP.
constexpr double kFirstPauseSeconds = 0.5;
constexpr double kLongestPauseSeconds = 10.0;
constexpr double kLongestTcpPauseSeconds = 1.0;
// Status probes missed in a row before the link counts as lost.
constexpr int kMissedProbes = 3;
// COM numbers the station gives to controllers configured by device path.
constexpr int kDevicePortBase = 900000;

// Whether an operation reaches the controller. Carry and Restore take a failed operation of this
// sort as a lost link; Plan uses it to choose between the all-channel command and single ones.
bool Writes(LightOperationEffect effect) {
    return effect == LightOperationEffect::Sends || effect == LightOperationEffect::Probes;
}

// A command step in words, for the log and the reasons: "setting level 5 on channel 1".
std::string What(const lccommand::CLightCommand& step) {
    const std::string ch = std::to_string(step.Channel());
    switch (step.Operation()) {
    case LightOperation::SetLevel:
        return "setting level " + lccommand::CLightCommand::LevelText(step.LevelSent()) +
               " on channel " + ch;
    case LightOperation::On:
        return "switching channel " + ch + " on";
    case LightOperation::Off:
        return "switching channel " + ch + " off";
    case LightOperation::AllOn:
        return "switching all on";
    case LightOperation::AllOff:
        return "switching all off";
    default:
        return CLightControlModels::OperationName(step.Operation());
    }
}

} // namespace

// Driver notifications arrive on the worker's thread (during a driver call or a pump).
class CStationWorker::Parent : public ILightControl2Parent {
public:
    // A plain reference is enough: the worker owns this object, and a driver is detached with
    // SetLC2P(nullptr) before it is destroyed.
    explicit Parent(CStationWorker& worker) : m_worker(worker) {}
    int DisplayMessage(int, const char* text) override {
        m_worker.OnParentMessage(text ? text : "");
        return 0;
    }

private:
    CStationWorker& m_worker;
};

// Fills the channels from the configuration and then, where restoring is on, from the state file.
// Nothing is sent yet; Restore sends these values once a connection stands.
CStationWorker::CStationWorker(const ControllerConfig& config, int controllerIndex,
                               double probeSeconds, IStationWorkerEvents& events, CStationLog& log,
                               CStationStateFile& state)
    : m_config(config), m_model(*config.model), m_index(controllerIndex),
      m_probeSeconds(probeSeconds), m_events(events), m_log(log), m_state(state),
      m_parent(std::make_unique<Parent>(*this)) {
    // The size stays fixed from here on, so other methods read m_channels.size() without the lock;
    // the contents need it.
    m_channels.resize(static_cast<size_t>(m_model.channels));
    for (size_t ch = 0; ch < m_channels.size(); ++ch) {
        // The configured lists may be shorter than the channel count; the channels beyond them
        // start at -1, never commanded.
        m_channels[ch].commanded.level =
            ch < config.startLevels.size() ? config.startLevels[ch] : -1;
        m_channels[ch].level = m_channels[ch].commanded.level;
        m_channels[ch].commanded.on = ch < config.startOn.size() ? config.startOn[ch] : -1;
    }
    CommandedController saved;
    if (config.restore && m_state.Get(config.name, saved)) {
        // Levels belong to one model and channel count. An entry that differs in either is left
        // out whole, and the configured start values stay.
        if (saved.model != m_model.name || saved.channels.size() != m_channels.size()) {
            m_log.Warn(config.name, "state file entry is for " + saved.model + " with " +
                                        std::to_string(saved.channels.size()) +
                                        " channels; not restored");
        } else {
            for (size_t ch = 0; ch < m_channels.size(); ++ch) {
                const CommandedChannel& c = saved.channels[ch];
                // The saved level is tested by building the command that would send it. One that
                // the model does not accept is passed over, and the start level stays.
                if (c.level >= 0 &&
                    lccommand::CLightCommand::SetLevel(m_model, static_cast<int>(ch), c.level)
                        .Accepted()) {
                    m_channels[ch].commanded.level = c.level;
                    m_channels[ch].level = c.level;
                }
                // A saved -1 means never switched and does not override the configured start
                // state.
                if (c.on == 0 || c.on == 1)
                    m_channels[ch].commanded.on = c.on;
            }
            m_log.Info(config.name, "restoring the last commanded levels from the state file");
        }
    }
    m_sinceMs = UnixMillis();
    // Shown in the state, and a command given before the first connection is answered "link down:
    // not connected yet".
    m_lastError = "not connected yet";
}

// After an explicit Stop this finds nothing left to do: both joinable tests fail and the count of
// open answers is zero.
CStationWorker::~CStationWorker() {
    Stop();
}

void CStationWorker::Start() {
    m_thread = std::thread([this] { Run(); });
    m_deadlineThread = std::thread([this] { RunDeadlines(); });
}

// Does not wait for anything. The first reason is kept, so the later call from Stop or the
// destructor does not replace it in the answers.
void CStationWorker::RequestStop(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stop)
            m_stopReason = reason;
        m_stop = true;
    }
    m_waiter.Wake();
}

// The order matters. The worker ends first, so no further command is carried out. The deadline
// thread must run until the last answer is given, since it is what limits the wait for a slow
// save.
void CStationWorker::Stop() {
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    // Changes still being saved are answered by the writer, or at their deadline.
    std::unique_lock<std::mutex> lock(m_answerMutex);
    // An Answer holds a plain pointer to this worker, and the state file's callback may still use
    // it. The worker must not go away before the count is zero.
    m_answerChanged.wait(lock, [this] { return m_unanswered == 0; });
    m_deadlinesEnd = true;
    m_answerChanged.notify_all();
    lock.unlock();
    if (m_deadlineThread.joinable())
        m_deadlineThread.join();
}

// The worker, the deadline thread and the state file's writer may all try to answer. The atomic
// exchange lets the first one through; the others get false and their outcome is dropped.
bool CStationWorker::Answer::Give(CommandOutcome out) {
    if (given.exchange(true))
        return false;
    // Moved out, so whatever the callback captured is released here and not held for as long as
    // someone keeps the Answer.
    std::function<void(CommandOutcome)> call = std::move(done);
    call(std::move(out));
    // The last touch of the worker: Stop may return once the count is down.
    worker->Answered(*this);
    return true;
}

// Takes the answer off the books. hasDeadline tells whether the iterator is still valid:
// RunDeadlines clears it when it has erased the entry itself, and erasing twice would be
// undefined.
void CStationWorker::Answered(Answer& answer) {
    std::lock_guard<std::mutex> lock(m_answerMutex);
    if (answer.hasDeadline) {
        m_deadlines.erase(answer.deadline);
        answer.hasDeadline = false;
    }
    --m_unanswered;
    // Notified with the lock still held: once it is released, Stop may return and the condition
    // variable be destroyed with the worker.
    m_answerChanged.notify_all();
}

// Sleeps until the earliest deadline. The map is ordered by time, so the first entry is the next
// one due.
void CStationWorker::RunDeadlines() {
    std::unique_lock<std::mutex> lock(m_answerMutex);
    for (;;) {
        if (m_deadlinesEnd)
            return;
        if (m_deadlines.empty()) {
            m_answerChanged.wait(lock);
            continue;
        }
        const auto first = m_deadlines.begin();
        // A copy: the entry may be gone while this waits.
        const Clock::time_point due = first->first;
        if (Clock::now() < due) {
            // Ends early when a deadline is added or an answer is given. Either may change which
            // entry is first, so the loop starts again from the map and does not use `first` any
            // more.
            m_answerChanged.wait_until(lock, due);
            continue;
        }
        // The map holds weak references: a deadline does not keep an answer alive.
        std::shared_ptr<Answer> answer = first->second.lock();
        m_deadlines.erase(first);
        if (!answer)
            continue;
        // The entry is already erased, and Answered must not erase it again.
        answer->hasDeadline = false;
        // Another thread is inside Give for this one and will lower the count itself.
        if (answer->given)
            continue;
        // Released because Give calls foreign code and then Answered, which takes this lock.
        lock.unlock();
        CommandOutcome out;
        // This tells that no answer came in time, not that nothing was done: the command may still
        // be queued or running, and its own answer is then dropped by Give.
        out.result = StationResult::NoAnswer;
        out.error = "the controller's worker did not answer within " +
                    std::to_string(answer->timeoutMs / 1000) + " s";
        answer->Give(std::move(out));
        lock.lock();
    }
}

// The link state changes on the worker's thread only, so there the result holds until that thread
// changes it; for other threads it is a snapshot.
bool CStationWorker::LinkUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_up;
}

// For logs and reasons. An address comes before a device path, and that before a COM number, the
// same order as in PrepareLocation.
std::string CStationWorker::LocationText() const {
    if (!m_config.address.empty())
        return m_config.address;
    if (!m_config.devicePath.empty())
        return m_config.devicePath;
    return "COM" + std::to_string(m_config.comPort);
}

bool CStationWorker::StatusProbes() const {
    return lccommand::CLightCommand::StatusAsksController(m_model, m_config.address,
                                                          m_config.statusTestAddress);
}

// Can be called from any thread: it reads fixed configuration and copies the rest under the lock,
// without touching the driver.
ControllerState CStationWorker::State() const {
    ControllerState state;
    state.name = m_config.name;
    state.model = &m_model;
    state.where = LocationText();
    // Asked before m_mutex is taken, so the store's lock is not nested inside the worker's.
    state.storage = m_state.Storage();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t ch = 0; ch < m_channels.size(); ++ch) {
        const Channel& c = m_channels[ch];
        ControllerState::Channel out;
        out.name = ch < m_config.channelNames.size() ? m_config.channelNames[ch] : "";
        out.level = c.level;
        out.on = c.commanded.on;
        out.hasReport = c.hasReport;
        out.reported = c.reported;
        state.channels.push_back(out);
    }
    state.up = m_up;
    state.sinceMs = m_sinceMs;
    state.error = m_lastError;
    state.connects = m_connects;
    return state;
}

// Translates a command into driver steps on the caller's thread, reading just the model and the
// command, so it needs no lock. All steps are built and checked before the first is sent: one bad
// setting refuses the whole command and leaves the controller as it was.
bool CStationWorker::Plan(const StationCommand& command,
                          std::vector<lccommand::CLightCommand>& steps,
                          std::string& refusal) const {
    using lccommand::CLightCommand;
    switch (command.kind) {
    case CommandKind::SetChannel:
        if (!command.level && !command.on) {
            refusal = "give \"level\" or \"on\"";
            return false;
        }
        // The level goes before the switch: level 50 with "on" for channel 2 gives SetLevel 50 and
        // then Switch on, so a channel that was off comes on at its new level.
        if (command.level)
            steps.push_back(CLightCommand::SetLevel(m_model, command.channel, *command.level));
        if (command.on)
            steps.push_back(CLightCommand::Switch(m_model, command.channel, *command.on));
        break;
    case CommandKind::AllOn:
    case CommandKind::AllOff: {
        const bool on = command.kind == CommandKind::AllOn;
        const LightOperation all = on ? LightOperation::AllOn : LightOperation::AllOff;
        const LightOperation one = on ? LightOperation::On : LightOperation::Off;
        // Where the model's all-channel command does not reach the controller but the
        // one-channel command does, every channel is switched on its own (once, where one
        // switch serves every channel).
        if (!Writes(m_model.Effect(all)) && Writes(m_model.Effect(one))) {
            const int count = m_model.oneSwitchForAll ? 1 : m_model.channels;
            for (int ch = 0; ch < count; ++ch)
                steps.push_back(CLightCommand::Switch(m_model, ch, on));
        } else {
            steps.push_back(CLightCommand::SwitchAll(m_model, on));
        }
        break;
    }
    case CommandKind::Status:
        // Whether it asks the controller is decided on the worker's thread (CarryStatus).
        steps.push_back(CLightCommand::Status(m_model));
        break;
    case CommandKind::SetChannels: {
        // Where one level or one switch serves all channels, only the first setting that has it
        // becomes a step. With a shared level, 100 for channel 0 and 100 for channel 1 are sent as
        // one SetLevel.
        bool levelSent = false, switchSent = false;
        for (const ChannelSetting& s : command.settings) {
            if (s.level && !(levelSent && m_model.levels == LightLevelKeeping::SharedByAll))
                steps.push_back(CLightCommand::SetLevel(m_model, s.channel, *s.level));
            if (s.on && !(switchSent && m_model.oneSwitchForAll))
                steps.push_back(CLightCommand::Switch(m_model, s.channel, *s.on));
            levelSent = levelSent || s.level;
            switchSent = switchSent || s.on;
        }
        if (steps.empty()) {
            refusal = "give \"level\" or \"on\"";
            return false;
        }
        break;
    }
    }
    for (const CLightCommand& step : steps)
        if (!step.Accepted()) {
            refusal = step.Refusal().reason;
            return false;
        }
    return true;
}

const char* ResultName(StationResult result) {
    switch (result) {
    case StationResult::Done:
        return "done";
    case StationResult::Refused:
        return "refused";
    case StationResult::LinkDown:
        return "link_down";
    case StationResult::NotDone:
        return "not_done";
    case StationResult::NoAnswer:
        return "no_answer";
    case StationResult::NotSaved:
        return "not_saved";
    }
    // Reached only by a value outside the enumeration.
    return "not_done";
}

// Waits for the answer of ExecuteAsync. Not for the worker's own thread: that would be blocked
// here and the command would end at its deadline. The assertion takes Status and NotSaved as the
// last enumerators, so a new one goes before them and the counts grow with it.
CommandOutcome CStationWorker::Execute(const StationCommand& command, unsigned timeoutMs) {
    static_assert(static_cast<int>(CommandKind::Status) + 1 == CStationCommandCounts::kKinds &&
                      static_cast<int>(StationResult::NotSaved) + 1 ==
                          CStationCommandCounts::kOutcomes,
                  "the counts follow CommandKind and StationResult");
    // The deadline thread answers in time whatever the worker does.
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    std::future<CommandOutcome> done = answer->get_future();
    ExecuteAsync(
        command, [answer](CommandOutcome out) { answer->set_value(std::move(out)); }, timeoutMs);
    return done.get();
}

// A command that is refused, or finds the link down or the worker stopping, is answered on the
// caller's thread before this returns. Otherwise `done` runs later on the worker's, the deadline
// or the state file's writer thread.
void CStationWorker::ExecuteAsync(const StationCommand& command,
                                  std::function<void(CommandOutcome)> done, unsigned timeoutMs) {
    // Every answer is counted; a command that went to the worker is timed from its hand-over.
    const int kind = static_cast<int>(command.kind);
    const auto handedOver = Clock::now();
    // Shared with the wrapper below, which may run on another thread after this call has returned.
    auto queued = std::make_shared<std::atomic<bool>>(false);
    done = [this, kind, handedOver, queued, next = std::move(done)](CommandOutcome out) {
        m_counts.Answered(kind, static_cast<int>(out.result),
                          *queued
                              ? std::optional<std::chrono::nanoseconds>(Clock::now() - handedOver)
                              : std::nullopt);
        next(std::move(out));
    };
    // For answers given before the command is queued: it calls the callback directly, so the count
    // of open answers is not touched.
    auto answerNow = [&](StationResult result, const std::string& error) {
        CommandOutcome out;
        out.result = result;
        out.error = error;
        done(std::move(out));
    };
    auto pending = std::make_unique<Pending>();
    pending->kind = command.kind;
    std::string refusal;
    // Checked before the link, so an invalid command is reported as refused even while the
    // controller is away.
    if (!Plan(command, pending->steps, refusal))
        return answerNow(StationResult::Refused, refusal);
    auto answer = std::make_shared<Answer>();
    answer->done = std::move(done);
    answer->worker = this;
    answer->timeoutMs = timeoutMs;
    pending->answer = answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested under the lock that also guards the push. A loss or a stop sets its flag under
        // this lock and empties the queue afterwards, so no command can enter the queue behind
        // that and be left without an answer.
        if (m_stop || !m_up) {
            const std::string error = m_stop ? m_stopReason : "link down: " + m_lastError;
            // The callback was moved into the answer above; answerNow calls it through `done`, so
            // it has to be moved back.
            done = std::move(answer->done);
            return answerNow(StationResult::LinkDown, error);
        }
        // Counted and given its deadline before the worker can see it.
        {
            // The one place where both locks are held: m_mutex first, then m_answerMutex. The
            // opposite order elsewhere could deadlock.
            std::lock_guard<std::mutex> answers(m_answerMutex);
            ++m_unanswered;
            answer->deadline =
                m_deadlines.emplace(Clock::now() + std::chrono::milliseconds(timeoutMs), answer);
            answer->hasDeadline = true;
        }
        m_queue.push_back(std::move(pending));
        *queued = true;
    }
    // The deadline thread may be sleeping toward a later deadline, or with none at all, and has to
    // look again.
    m_answerChanged.notify_all();
    m_waiter.Wake();
}

// Empties the queue under the lock and answers outside it, since the callbacks are foreign code. A
// command whose deadline has passed was already answered, and Give ignores it.
void CStationWorker::AnswerQueued(const std::string& error) {
    std::deque<std::unique_ptr<Pending>> queue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue.swap(m_queue);
    }
    for (auto& pending : queue) {
        CommandOutcome out;
        out.result = StationResult::LinkDown;
        out.error = error;
        pending->answer->Give(std::move(out));
    }
}

// The worker's loop, where all use of the driver takes place. Each round waits for something to
// do, takes at most one command, looks for a lost link, carries the command out, and then sees to
// connecting, refreshing and probing. The times of the next attempt, probe and refresh are local,
// as no other thread needs them.
void CStationWorker::Run() {
    const bool socket = m_model.transport != LightControlTransport::Serial;
    if (!socket) {
        // The same number PrepareLocation gives the driver: the controller with index 3 and a
        // device path is watched as 900003.
        const int port = m_config.devicePath.empty() ? m_config.comPort : kDevicePortBase + m_index;
        m_line = std::make_unique<lcwin::ComLineWatch>(port, [this] {
            {
                // The callback only leaves a flag and wakes the loop; the driver is left to the
                // worker's thread.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lineEvent = true;
            }
            m_waiter.Wake();
        });
    }
    // Serial lines tell of a device's return (ComLineWatch); a TCP controller does not, so its
    // attempts never pause longer than a second.
    const double longest = socket ? kLongestTcpPauseSeconds : kLongestPauseSeconds;
    // The first attempt is due at once.
    auto nextAttempt = Clock::now();
    double pause = kFirstPauseSeconds;
    auto nextProbe = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(m_probeSeconds));
    const bool refreshing = m_config.refreshSeconds > 0.0;
    const auto refreshPeriod = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_config.refreshSeconds));
    auto nextRefresh = Clock::now() + refreshPeriod;
    // The link as the last round left it. Compared with LinkUp() it shows a loss that happened
    // within the present round.
    bool wasUp = false;
    for (;;) {
        std::unique_ptr<Pending> pending;
        bool lineEvent = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Commands still queued are not carried out after a stop; AnswerQueued answers them
            // below the loop.
            if (m_stop)
                break;
            if (m_queue.empty() && !m_lineEvent) {
                // Nothing is polled: the wait ends for a command, a line event, a socket
                // notification, the next probe or the next connect attempt.
                const bool probing = m_up && m_probeSeconds > 0.0 && StatusProbes();
                // Without a time limit: nothing is due while the link is up with neither probes
                // nor refreshes.
                long long waitMs = -1;
                if (!m_up || probing || refreshing) {
                    // While the link is down only the next attempt counts. While it is up the
                    // earlier of probe and refresh wins: a probe due in 5 s and a refresh due in 3
                    // s give a wait of 3000 ms.
                    auto until = m_up ? (probing ? nextProbe : nextRefresh) : nextAttempt;
                    if (m_up && refreshing)
                        until = std::min(until, nextRefresh);
                    // Rounded up, so the wait does not end a fraction of a millisecond early and
                    // make the loop spin. A time already past gives 0, because a negative number
                    // would mean no limit.
                    waitMs = std::max<long long>(
                        0,
                        std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
                }
                // Callers need this lock to queue a command or to ask for a stop while the worker
                // sleeps.
                lock.unlock();
                m_waiter.Wait(waitMs, socket && m_driver
                                          ? lcwin::CAsyncSocket::GetNotificationDescriptor()
                                          : -1);
                lock.lock();
                if (m_stop)
                    break;
            }
            lineEvent = m_lineEvent;
            m_lineEvent = false;
            // One command a round, so a lost link is noticed between two commands.
            if (!m_queue.empty()) {
                pending = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        // Delivers waiting socket notifications on this thread. OnParentMessage may run inside
        // this call, and a closed connection then shows in the flag tested next.
        if (socket && m_driver)
            lcwin::CAsyncSocket::PumpNotifications(0);
        // The flag counts only for drivers that had it set right after connecting (m_flagWorks);
        // for others it would read as a loss at once.
        if (LinkUp() && m_flagWorks && m_driver && !m_driver->GetConnected())
            LinkLost(m_closedReason.empty() ? "the driver lost the connection" : m_closedReason);
        // An event says that something changed, not what: the line may just as well have come
        // back, so it is asked.
        if (lineEvent && LinkUp() && m_line && !m_line->LineThere())
            LinkLost("the line hung up or its device is gone");
        if (pending) {
            // If the link was lost just above, Carry sends nothing and answers with the reason.
            CommandOutcome out = Carry(*pending);
            // A change is answered once it is saved, and so is a command that stopped half way
            // (what it did change must not come back at a restart); the worker goes on meanwhile.
            if ((out.result == StationResult::Done || out.changedSome) &&
                pending->kind != CommandKind::Status) {
                RecordState(std::move(pending->answer), std::move(out));
            } else {
                // A status query changes nothing, so there is nothing to save and it is answered
                // right here.
                if (out.result == StationResult::Done)
                    out.state = std::make_shared<const ControllerState>(State());
                pending->answer->Give(std::move(out));
            }
            // Normally the next command comes first, and probes and refreshes wait until the queue
            // is empty. Only a link lost during this command goes on, so that the time of the
            // first retry is set below.
            if (!wasUp || LinkUp())
                continue;
        }
        const auto now = Clock::now();
        if (wasUp && !LinkUp()) {
            // Lost since the last round (a failed command, a probe, the line): first retry soon.
            nextAttempt = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(kFirstPauseSeconds));
            pause = kFirstPauseSeconds * 2.0;
        }
        if (lineEvent && !LinkUp()) {
            // Something changed where the device or its link is: try now.
            nextAttempt = now;
            pause = kFirstPauseSeconds;
        }
        wasUp = LinkUp();
        if (!wasUp) {
            // The loop may wake early for other reasons; that does not shorten the pause.
            if (now < nextAttempt)
                continue;
            TryConnect();
            wasUp = LinkUp();
            if (wasUp) {
                // TryConnect has just sent the commanded state and the controller is known to be
                // there, so refresh and probe begin a full period from now.
                pause = kFirstPauseSeconds;
                nextRefresh = Clock::now() + refreshPeriod;
                nextProbe = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(m_probeSeconds));
            } else {
                // Counted from the end of the attempt, which may itself take long, so there is a
                // real pause between two attempts.
                nextAttempt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(pause));
                pause = std::min(pause * 2.0, longest);
            }
            continue;
        }
        if (refreshing && LinkUp() && now >= nextRefresh) {
            // The commanded state again, for a controller that may have restarted unseen.
            nextRefresh = now + refreshPeriod;
            std::string failure;
            if (!Restore(failure, false))
                LinkLost(failure);
        }
        // The link is tested again because a failed refresh just above may have dropped it.
        if (LinkUp() && m_probeSeconds > 0.0 && now >= nextProbe) {
            nextProbe = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(m_probeSeconds));
            if (StatusProbes())
                Probe();
        }
    }
    // Copied first because AnswerQueued takes m_mutex itself. With m_stop set no new command can
    // enter the queue, so this empties it for good.
    std::string stopReason;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopReason = m_stopReason;
    }
    AnswerQueued(stopReason);
    if (m_driver) {
        // The driver is closed, detached from the parent and then destroyed, on the thread that
        // used it.
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
        m_driver.reset();
    }
    m_line.reset();
}

// Asks for the status once. An answer that reports an error still counts as answered, since it
// proves the controller is there; a lost link or a missing connection does not. `reconnected` is
// set in either case, and the reason of a miss is left in m_probeFailure.
bool CStationWorker::ProbeAnswered(bool& reconnected) {
    const lccommand::LightCommandOutcome probe =
        lccommand::Execute(*m_driver, m_model, lccommand::CLightCommand::Status(m_model));
    reconnected = probe.reconnected;
    m_counts.StatusAnswered(probe.driverResult, UnixMillis());
    if (probe.result == lccommand::LightCommandResult::LinkLost ||
        probe.result == lccommand::LightCommandResult::NotConnected) {
        m_probeFailure = probe.reason;
        return false;
    }
    if (probe.answer == lccommand::LightStatusAnswer::Error)
        m_log.Warn(m_config.name, "status probe: the controller answered NG");
    return true;
}

// The periodic check of an open link. It gives up after several misses, and sends the commanded
// state again when the query had to make a new connection.
void CStationWorker::Probe() {
    bool reconnected = false;
    if (!ProbeAnswered(reconnected)) {
        // One missed answer is not a lost link; kMissedProbes in a row are.
        if (++m_missedProbes >= kMissedProbes) {
            // Stays set until TryConnect gets an answer: the next connection is then tested with a
            // status query before the link counts as up.
            m_downByProbe = true;
            LinkLost("status probe: " + m_probeFailure + " (" + std::to_string(m_missedProbes) +
                     " probes unanswered)");
        }
        return;
    }
    // Only misses in a row count: two misses, an answer and one more miss leave the count at 1.
    m_missedProbes = 0;
    if (reconnected)
        AfterReconnectingProbe();
}

// Gives the text the driver connects to: the address, the COM number, or a number of the station's
// own that is tied to the device path, such as 900003 for index 3. It is run before each attempt.
bool CStationWorker::PrepareLocation(std::string& where, std::string& failure) {
    if (!m_config.address.empty()) {
        where = m_config.address;
        return true;
    }
    if (m_config.devicePath.empty()) {
        where = std::to_string(m_config.comPort);
        return true;
    }
    // A device path reaches the driver as a COM number of the station's own.
    const int port = kDevicePortBase + m_index;
    // With a folder of COM ports in use the number is mapped there, which can fail and then ends
    // this attempt with the message. Otherwise the path is just noted for the number.
    if (!lcwin::ComPortFolder().empty()) {
        std::string message;
        if (!lcwin::MapComPort(port, m_config.devicePath, message)) {
            failure = message;
            return false;
        }
    } else {
        lcwin::SetComPortPath(port, m_config.devicePath.c_str());
    }
    where = std::to_string(port);
    return true;
}

// One attempt from start to finish: new driver, connection, a status answer where a probe ended
// the last link, the commanded state, and only then link up. Each failure leaves through
// SetLink(false) with its reason, and Run sets the time of the next attempt.
void CStationWorker::TryConnect() {
    std::string where, failure;
    if (!PrepareLocation(where, failure)) {
        SetLink(false, failure);
        return;
    }
    // A failed attempt closes its driver but keeps the object, so an old one may still be here. It
    // is detached before it is replaced.
    if (m_driver) {
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
    }
    m_driver.reset(CLightControlModels::Create(m_model.name, m_index));
    // Set before connecting. The test for a driver is needed since the check for a missing one
    // comes after this.
    if (m_driver && !m_config.statusTestAddress.empty())
        lccommand::UseStatusTestAddress(*m_driver, m_model, m_config.statusTestAddress);
    if (!m_driver) {
        SetLink(false, std::string("the driver for ") + m_model.name + " is not in this build");
        return;
    }
    // Attached before Connect, so messages sent while connecting arrive too.
    m_driver->SetLC2P(m_parent.get());
    CLightControlInfo info;
    info.m_nIndex = m_index;
    info.m_strName = m_config.name.c_str();
    info.m_strConnectionPort = where.c_str();
    // The configured speed wins, then the model's own, then 9600.
    info.m_nBaudRate = m_config.baud ? m_config.baud : (m_model.lineBaud ? m_model.lineBaud : 9600);
    info.m_nMinValue = m_model.levelMin;
    info.m_nMaxValue = m_model.levelMax;
    info.m_nUseDevice = 1;
    if (m_driver->Connect(info) != 1) {
        // The model's port is named only when the address gives none, that is, has no colon.
        const std::string reason =
            "cannot connect to " + LocationText() +
            (m_model.tcpPort && m_config.address.find(':') == std::string::npos
                 ? " (port " + std::to_string(m_model.tcpPort) + ")"
                 : "");
        SetLink(false, reason);
        return;
    }
    // A driver whose flag is not set right after a successful Connect does not keep it, and Run
    // then does not judge the link by it.
    m_flagWorks = m_driver->GetConnected() == 1;
    // A reason from an earlier connection must not explain the next loss.
    m_closedReason.clear();
    if (m_downByProbe && StatusProbes()) {
        // The line opens whether or not the controller answers: up again only after it does,
        // so a controller that stopped answering is not restored (and lost) over and over.
        bool reconnected = false;
        if (!ProbeAnswered(reconnected)) {
            m_driver->Disconnect();
            SetLink(false, "status probe: " + m_probeFailure);
            return;
        }
    }
    m_downByProbe = false;
    m_missedProbes = 0;
    std::string restoreFailure;
    // The state is sent before the link is reported up. Commands are taken only from then on, so
    // no old level can overwrite a newer command.
    if (!Restore(restoreFailure, true)) {
        m_driver->Disconnect();
        SetLink(false, restoreFailure);
        return;
    }
    {
        // Counted before LinkChanged is sent, so a listener that asks for the state then sees this
        // connection in the count.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connects;
    }
    SetLink(true, "");
}

void CStationWorker::AfterReconnectingProbe() {
    // The status query made a new connection; a controller that restarted since the last one
    // would stay at its power-on levels, so it gets the commanded ones again.
    if (!LinkUp() || !m_driver)
        return;
    // Sent at debug level in the log, as no link change goes with it.
    std::string failure;
    if (!Restore(failure, false))
        LinkLost(failure);
}

// Sends the commanded level and switch of each channel, after a connect, at a refresh, or when a
// status query reconnected. The values are copied under the lock and sent without it, since driver
// calls may take long. False means that the controller did not take a setting, and the callers
// treat the link as down.
bool CStationWorker::Restore(std::string& failure, bool logged) {
    std::vector<CommandedChannel> commanded;
    std::vector<double> levels; // as sent, decimals and all
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Channel& c : m_channels) {
            commanded.push_back(c.commanded);
            levels.push_back(c.level);
        }
    }
    int sent = 0;
    for (size_t i = 0; i < commanded.size(); ++i) {
        const int ch = static_cast<int>(i);
        std::vector<lccommand::CLightCommand> steps;
        // One level or one switch for every channel is restored once, from channel 0 (every
        // channel holds the same), so no other channel's value can win.
        const bool levelOnce = m_model.levels == LightLevelKeeping::SharedByAll;
        // A value of -1 was never commanded and is not sent. With a shared level of 80 on four
        // channels, one SetLevel goes out. The level comes before the switch, as in Plan.
        if (commanded[i].level >= 0 && !(levelOnce && i > 0))
            steps.push_back(lccommand::CLightCommand::SetLevel(
                m_model, ch, levels[i] >= 0 ? levels[i] : commanded[i].level));
        if (commanded[i].on >= 0 && !(m_model.oneSwitchForAll && i > 0))
            steps.push_back(lccommand::CLightCommand::Switch(m_model, ch, commanded[i].on == 1));
        for (const lccommand::CLightCommand& step : steps) {
            // A switch the model lacks is not restored (it was never sent either).
            if (!step.Accepted())
                continue;
            const lccommand::LightCommandOutcome out = lccommand::Execute(*m_driver, m_model, step);
            // A failure counts only for an operation that reaches the controller; one the driver
            // does not pass on says nothing about the link.
            if (!out.Done() && Writes(m_model.Effect(step.Operation()))) {
                failure = step.Operation() == LightOperation::SetLevel
                              ? "restoring level " +
                                    lccommand::CLightCommand::LevelText(levels[i]) +
                                    " on channel " + std::to_string(ch) + " failed"
                              : std::string("restoring ") + (commanded[i].on ? "on" : "off") +
                                    " on channel " + std::to_string(ch) + " failed";
                return false;
            }
            ++sent;
        }
    }
    if (sent)
        m_log.Write(logged ? LogLevel::Info : LogLevel::Debug, m_config.name,
                    "restored " + std::to_string(sent) + " commanded settings");
    return true;
}

// The one place where the link state changes. Logs and reports a change of state, or a new reason
// while down; the same failure at every retry is told once.
void CStationWorker::SetLink(bool up, const std::string& reason) {
    bool changed = false;
    long long since = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_up != up || (!up && reason != m_lastError);
        const bool wasUp = m_up;
        m_up = up;
        // A new reason while the link stays down keeps the time of the loss.
        if (wasUp != up)
            m_sinceMs = UnixMillis();
        since = m_sinceMs;
        m_lastError = reason;
    }
    if (!changed)
        return;
    if (up)
        m_log.Info(m_config.name, "link up (" + LocationText() + ")");
    else
        m_log.Warn(m_config.name, "link down: " + reason);
    // Called without the lock, so a listener may ask for the worker's state.
    m_events.LinkChanged(m_config.name, up, since, reason);
}

// Ends a link that was up. It is marked down first, so new commands are turned away; then the
// driver goes, and last the queued commands are answered.
void CStationWorker::LinkLost(const std::string& reason) {
    // One fault may be noticed in several places in a round; the first reason stands.
    if (!LinkUp())
        return;
    SetLink(false, reason);
    if (m_driver) {
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
        m_driver.reset();
    }
    AnswerQueued("link down: " + reason);
}

// Drops the link and makes the matching outcome. The driver is gone afterwards, so a caller must
// not use it again, and the commands queued behind this one have been answered with the same
// reason.
CommandOutcome CStationWorker::Failed(const std::string& what) {
    CommandOutcome out;
    out.result = StationResult::LinkDown;
    const std::string reason = what;
    LinkLost(reason);
    out.error = "link down: " + reason;
    return out;
}

// Carries out the steps in order and stops at the first that fails. Each step that succeeded is
// noted at once by Commanded, so after a failure the channels hold exactly what was carried out.
CommandOutcome CStationWorker::Carry(const Pending& pending) {
    // The link was up when the command was queued, but may have gone since.
    if (!LinkUp() || !m_driver) {
        CommandOutcome out;
        out.result = StationResult::LinkDown;
        std::lock_guard<std::mutex> lock(m_mutex);
        out.error = "link down: " + m_lastError;
        return out;
    }
    // Whether the query goes to the controller is settled now, not when the command was planned.
    if (pending.kind == CommandKind::Status)
        return CarryStatus(lccommand::CLightCommand::Status(m_model, StatusProbes()));
    CommandOutcome out;
    for (const lccommand::CLightCommand& step : pending.steps) {
        const lccommand::LightCommandOutcome done = lccommand::Execute(*m_driver, m_model, step);
        out.driverResult = done.driverResult;
        const LightOperation op = step.Operation();
        if (!done.Done()) {
            // A command that stopped half way: what the steps before it changed is told (and
            // saved, changedSome).
            PublishChanged(pending, &step);
            // A failed operation that writes to the controller, or a driver that lost its link:
            // the link is lost.
            if (done.result != lccommand::LightCommandResult::NotDone ||
                Writes(m_model.Effect(op))) {
                out = Failed(What(step) + " failed (" + done.reason + ")");
            } else {
                // The driver declined a step that does not reach the controller: the command
                // failed, but the link stays up.
                out.result = StationResult::NotDone;
                out.error = std::string(m_model.name) + " did not carry out " + What(step) + ": " +
                            done.reason;
            }
            // True unless the very first step failed. When a level was set and the switch after it
            // failed, this is true and Run saves the level. It has to come after the assignment of
            // Failed, which replaces the whole outcome.
            out.changedSome = &step != pending.steps.data();
            return out;
        }
        Commanded(step, done);
    }
    // Plan refuses a command without settings, so there is a first step here.
    const lccommand::CLightCommand& first = pending.steps.front();
    if (pending.kind == CommandKind::SetChannel) {
        const int ch = first.Channel();
        std::string text = "channel " + std::to_string(ch);
        for (const lccommand::CLightCommand& step : pending.steps)
            text += step.Operation() == LightOperation::SetLevel
                        ? " level " + lccommand::CLightCommand::LevelText(step.LevelSent())
                        : (step.Operation() == LightOperation::On ? " on" : " off");
        m_log.Debug(m_config.name, text);
    } else if (pending.kind == CommandKind::SetChannels) {
        m_log.Debug(m_config.name, std::to_string(pending.steps.size()) + " settings at once");
    } else {
        m_log.Debug(m_config.name, pending.kind == CommandKind::AllOn ? "all on" : "all off");
    }
    // One past the last step: all of them were carried out.
    PublishChanged(pending, pending.steps.data() + pending.steps.size());
    return out;
}

// Announces the channels touched by the steps before `end`. After a failure `end` is the failed
// step itself, so neither it nor those behind it are included.
void CStationWorker::PublishChanged(const Pending& pending, const lccommand::CLightCommand* end) {
    const lccommand::CLightCommand* const begin = pending.steps.data();
    // The first step failed and nothing changed.
    if (begin == end)
        return;
    const bool several = pending.kind == CommandKind::SetChannels;
    const char* const source = several ? "recipe" : "command";
    // A level or a switch that serves every channel changed every channel.
    bool everyChannel = pending.kind != CommandKind::SetChannel && !several;
    for (const lccommand::CLightCommand* step = begin; step != end; ++step)
        everyChannel = everyChannel || (step->Operation() == LightOperation::SetLevel
                                            ? m_model.levels == LightLevelKeeping::SharedByAll
                                            : m_model.oneSwitchForAll);
    if (everyChannel) {
        for (int ch = 0; ch < m_model.channels; ++ch)
            PublishLevel(ch, source);
    } else if (several) {
        // Each channel is announced once, as the event carries level and switch together: a recipe
        // with level and switch for channel 0 and a level for channel 1 gives two events, not
        // three.
        std::vector<bool> published(m_channels.size(), false);
        for (const lccommand::CLightCommand* step = begin; step != end; ++step)
            if (!published[static_cast<size_t>(step->Channel())]) {
                published[static_cast<size_t>(step->Channel())] = true;
                PublishLevel(step->Channel(), source);
            }
    } else {
        // A command for one channel has a level, a switch or both, for the same channel.
        PublishLevel(begin->Channel(), source);
    }
}

// Notes what a successful step left on the controller. Restore sends these values again,
// RecordState saves them and State shows them.
void CStationWorker::Commanded(const lccommand::CLightCommand& step,
                               const lccommand::LightCommandOutcome& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const LightOperation op = step.Operation();
    const size_t ch = static_cast<size_t>(step.Channel());
    if (op == LightOperation::SetLevel) {
        // The level the outcome reports, not the one that was asked for.
        const double level = out.level;
        // One level for every channel: every channel has it now.
        if (m_model.levels == LightLevelKeeping::SharedByAll) {
            for (Channel& c : m_channels) {
                c.commanded.level = level;
                c.level = out.level;
            }
        } else {
            m_channels[ch].commanded.level = level;
            m_channels[ch].level = out.level;
        }
        return;
    }
    // Steps other than a level are switches here: On and AllOn give 1, Off and AllOff give 0.
    const int on = op == LightOperation::On || op == LightOperation::AllOn ? 1 : 0;
    // With one switch for the whole controller, switching any channel switched them all.
    if (op == LightOperation::AllOn || op == LightOperation::AllOff || m_model.oneSwitchForAll) {
        for (Channel& c : m_channels)
            c.commanded.on = on;
    } else {
        m_channels[ch].commanded.on = on;
    }
}

// Hands the state to the store and returns, so the worker can take the next command while the disk
// is busy. The answer is given by the callback. The deadline goes on running meanwhile, and a save
// that takes too long is answered as NoAnswer.
void CStationWorker::RecordState(std::shared_ptr<Answer> answer, CommandOutcome out) {
    CommandedController state;
    state.model = m_model.name;
    {
        // All channels go in, not just the changed ones, because Commit replaces the controller's
        // entry whole.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Channel& c : m_channels)
            state.channels.push_back(c.commanded);
    }
    // The state the answer shows, as the command left it; its storage status as the save left
    // it, filled in once the save is done.
    auto shown = std::make_shared<ControllerState>(State());
    // The answer comes on the writer thread; it holds only what outlives the answer (the log and
    // the events belong to the station, like the store; the worker waits for it in Stop).
    auto outcome = std::make_shared<CommandOutcome>(std::move(out));
    CStationLog& log = m_log;
    IStationWorkerEvents& events = m_events;
    CStationStateFile& store = m_state;
    const std::string name = m_config.name;
    m_state.Commit(name, state,
                   [answer, outcome, shown, &log, &events, &store, name](const SaveResult& saved) {
                       const bool done = outcome->result == StationResult::Done;
                       // The controller keeps the new setting even when the save failed. A command
                       // that was done turns into NotSaved; one that stopped half way keeps its
                       // own failure.
                       if (!saved.durable) {
                           log.Error(name, "state file not written: " + saved.error);
                           events.Problem(name, "state file not written: " + saved.error);
                           if (done) {
                               outcome->result = StationResult::NotSaved;
                               outcome->error =
                                   "carried out on the controller but not saved: " + saved.error;
                           }
                       }
                       // Asked inside the callback because the store has updated its status by
                       // then and holds no lock, so the answer shows how this very save ended.
                       shown->storage = store.Storage();
                       // A command that stopped half way answers with its failure alone.
                       if (done)
                           outcome->state = shown;
                       answer->Give(std::move(*outcome));
                   });
}

// Copies the values under the lock and sends the event without it, so a listener may call back
// into the worker.
void CStationWorker::PublishLevel(int channel, const char* source) {
    CommandedChannel c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = m_channels[static_cast<size_t>(channel)].commanded;
    }
    m_events.LevelChanged(m_config.name, channel, c.level, c.on, source);
}

// Carries out a status query asked for by a caller. It leaves the commanded values alone, but a
// lost link is handled as for any other command.
CommandOutcome CStationWorker::CarryStatus(const lccommand::CLightCommand& command) {
    using lccommand::LightCommandResult;
    const lccommand::LightCommandOutcome done = lccommand::Execute(*m_driver, m_model, command);
    CommandOutcome out;
    out.driverResult = done.driverResult;
    out.status = done.status;
    out.statusText = done.statusText;
    m_counts.StatusAnswered(done.driverResult, UnixMillis());
    m_log.Info(m_config.name, "status " + std::to_string(out.status) + " \"" + out.statusText +
                                  "\" result " + std::to_string(out.driverResult));
    if (done.result == LightCommandResult::LinkLost ||
        done.result == LightCommandResult::NotConnected) {
        // Failed makes a fresh outcome, so the driver's result and the status texts are copied
        // over; the caller still sees what the query returned.
        CommandOutcome failed = Failed("status query (" + done.reason + ")");
        failed.driverResult = out.driverResult;
        failed.status = out.status;
        failed.statusText = out.statusText;
        return failed;
    }
    // An answer that is not OK is still an answer: the controller is there.
    if (done.reconnected)
        AfterReconnectingProbe();
    // Reported as a problem, but the link stays up, since something did answer.
    if (done.answer == lccommand::LightStatusAnswer::Error)
        m_events.Problem(m_config.name, "the controller answered the status query with an error");
    return out;
}

// Called from inside a driver call or the pump. It must not destroy the driver, which is still
// running further up the stack, so a loss is only noted here.
void CStationWorker::OnParentMessage(const char* text) {
    const std::string message = text;
    // The pointer is null for a model without such a notice, and then no message is taken for one.
    if (m_model.levelReportNotice && message == m_model.levelReportNotice) {
        TakeReport();
        return;
    }
    m_log.Debug(m_config.name, "driver: " + message);
    // A driver that tells of its connection closing has cleared its connected flag; the worker
    // loop takes the loss from there (a notification may come in the middle of a driver call).
    // Here only the reason is kept.
    if (m_driver && m_model.keepsConnectedFlag && !m_driver->GetConnected())
        m_closedReason = "the controller closed the connection";
}

// Reads back the level of each channel after the controller told of a change. Reports are kept
// apart from the commanded values, so they do not alter what is restored or saved.
void CStationWorker::TakeReport() {
    if (!m_driver)
        return;
    std::vector<std::optional<double>> levels;
    std::string text;
    for (size_t ch = 0; ch < m_channels.size(); ++ch) {
        const lccommand::LightCommandOutcome got = lccommand::Execute(
            *m_driver, m_model, lccommand::CLightCommand::GetLevel(m_model, static_cast<int>(ch)));
        // Taken anew for each channel and only after the driver call, so callers are not held up
        // while the driver works.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (got.Done()) {
            m_channels[ch].hasReport = true;
            m_channels[ch].reported = got.level;
        }
        // A channel whose query failed keeps its earlier report. One that has had none passes an
        // empty value and shows as "-" in the log, so with channel 1 unknown the text is a level,
        // "-", a level.
        if (m_channels[ch].hasReport)
            levels.emplace_back(m_channels[ch].reported);
        else
            levels.emplace_back();
        text +=
            (ch ? " " : "") + (m_channels[ch].hasReport
                                   ? lccommand::CLightCommand::LevelText(m_channels[ch].reported)
                                   : std::string("-"));
    }
    m_log.Debug(m_config.name, "level report " + text);
    // The lock of the last round is released by now, so a listener may ask for the state.
    m_events.LevelsReported(m_config.name, levels);
}

} // namespace lcstation
