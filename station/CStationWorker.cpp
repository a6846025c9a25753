#include "station/CStationWorker.h"

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "lightcontrol/CLightControl.h"
#include "lightcontrol/ILightControl2Parent.h"
#include "platform/CAsyncSocket.h"
#include "platform/PortMap.h"
#include "platform/SerialPorts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace lcstation {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFirstPauseSeconds = 0.5;
constexpr double kLongestPauseSeconds = 10.0;
constexpr auto kFlagLook = std::chrono::milliseconds(200);
// COM numbers the station gives to controllers configured by device path.
constexpr int kDevicePortBase = 900000;
constexpr char kReportText[] = "[LightControl] Update Current Light Value!";

bool Writes(LightOperationEffect effect) {
    return effect == LightOperationEffect::Sends || effect == LightOperationEffect::Probes;
}

} // namespace

// Driver notifications arrive on the worker's thread (during a driver call or a pump).
class CStationWorker::Parent : public ILightControl2Parent {
public:
    explicit Parent(CStationWorker& worker) : m_worker(worker) {}
    int DisplayMessage(int, const char* text) override {
        m_worker.OnParentMessage(text ? text : "");
        return 0;
    }

private:
    CStationWorker& m_worker;
};

CStationWorker::CStationWorker(const ControllerConfig& config, int controllerIndex,
                               double probeSeconds, CStationEvents& events, CStationLog& log,
                               CStationStateFile& state)
    : m_config(config), m_model(*config.model), m_index(controllerIndex),
      m_probeSeconds(probeSeconds), m_events(events), m_log(log), m_state(state),
      m_parent(std::make_unique<Parent>(*this)) {
    m_channels.resize(static_cast<size_t>(m_model.channels));
    for (size_t ch = 0; ch < m_channels.size(); ++ch) {
        m_channels[ch].commanded.level =
            ch < config.startLevels.size() ? config.startLevels[ch] : -1;
        m_channels[ch].commanded.on = ch < config.startOn.size() ? config.startOn[ch] : -1;
    }
    CommandedController saved;
    if (config.restore && m_state.Get(config.name, saved)) {
        if (saved.model != m_model.name || saved.channels.size() != m_channels.size()) {
            m_log.Warn(config.name, "state file entry is for " + saved.model + " with " +
                                        std::to_string(saved.channels.size()) +
                                        " channels; not restored");
        } else {
            for (size_t ch = 0; ch < m_channels.size(); ++ch) {
                const CommandedChannel& c = saved.channels[ch];
                if (c.level >= m_model.levelMin && c.level <= m_model.levelMax)
                    m_channels[ch].commanded.level = c.level;
                if (c.on == 0 || c.on == 1)
                    m_channels[ch].commanded.on = c.on;
            }
            m_log.Info(config.name, "restoring the last commanded levels from the state file");
        }
    }
    m_sinceMs = UnixMillis();
    m_lastError = "not connected yet";
}

CStationWorker::~CStationWorker() {
    Stop();
}

void CStationWorker::Start() {
    m_thread = std::thread([this] { Run(); });
}

void CStationWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CStationWorker::LinkUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_up;
}

std::string CStationWorker::LocationText() const {
    if (!m_config.address.empty())
        return m_config.address;
    if (!m_config.devicePath.empty())
        return m_config.devicePath;
    return "COM" + std::to_string(m_config.comPort);
}

bool CStationWorker::StatusProbes() const {
    if (m_model.Effect(LightOperation::Status) != LightOperationEffect::Probes)
        return false;
    // The Shinhan status query reconnects to the status-test address: only a probe of this
    // controller when that address is the controller's own.
    if (std::string(m_model.name) == "Shinhan_TCP")
        return m_config.address == CLightControl_Shinhan_TCP::GetStatusTestAddress();
    return true;
}

std::string CStationWorker::StateJson() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    json channels = json::array();
    for (size_t ch = 0; ch < m_channels.size(); ++ch) {
        const Channel& c = m_channels[ch];
        channels.push_back(
            {{"channel", ch},
             {"name", ch < m_config.channelNames.size() ? m_config.channelNames[ch] : ""},
             {"level", c.commanded.level < 0 ? json(nullptr) : json(c.commanded.level)},
             {"on", c.commanded.on < 0 ? json(nullptr) : json(c.commanded.on == 1)},
             {"reported", c.hasReport ? json(c.reported) : json(nullptr)}});
    }
    auto effect = [&](LightOperation op) {
        return CLightControlModels::EffectName(m_model.Effect(op));
    };
    return json{{"name", m_config.name},
                {"model", m_model.name},
                {"where", LocationText()},
                {"min", m_model.levelMin},
                {"max", m_model.levelMax},
                {"reports", std::string(m_model.name) == "Shinhan_TCP"},
                {"effects",
                 {{"level", effect(LightOperation::SetLevel)},
                  {"on", effect(LightOperation::On)},
                  {"off", effect(LightOperation::Off)},
                  {"all_on", effect(LightOperation::AllOn)},
                  {"all_off", effect(LightOperation::AllOff)},
                  {"status", effect(LightOperation::Status)}}},
                {"link",
                 {{"up", m_up},
                  {"since", m_sinceMs},
                  {"error", m_lastError.empty() ? json(nullptr) : json(m_lastError)},
                  {"connects", m_connects}}},
                {"channels", channels}}
        .dump();
}

CommandOutcome CStationWorker::Execute(const StationCommand& command, unsigned timeoutMs) {
    CommandOutcome out;
    auto refuse = [&](int status, const std::string& error) {
        out.httpStatus = status;
        out.error = error;
        return out;
    };
    const std::string model = m_model.name;
    if (command.kind == CommandKind::SetChannel) {
        if (command.channel < 0 || command.channel >= m_model.channels)
            return refuse(400, "channel " + std::to_string(command.channel) + " is beyond " +
                                   model + "'s channels 0-" + std::to_string(m_model.channels - 1));
        if (command.level < 0 && command.on < 0)
            return refuse(400, "give \"level\" or \"on\"");
        if (command.level >= 0 &&
            (command.level < m_model.levelMin || command.level > m_model.levelMax))
            return refuse(400, "level " + std::to_string(command.level) + " is outside " + model +
                                   "'s range " + std::to_string(m_model.levelMin) + "-" +
                                   std::to_string(m_model.levelMax));
        const LightOperation op = command.on == 1 ? LightOperation::On : LightOperation::Off;
        if (command.on >= 0 && m_model.Effect(op) == LightOperationEffect::Refused)
            return refuse(400,
                          model + " has no " + CLightControlModels::OperationName(op) + " command");
    } else if (command.kind == CommandKind::AllOn || command.kind == CommandKind::AllOff) {
        const bool on = command.kind == CommandKind::AllOn;
        const LightOperation all = on ? LightOperation::AllOn : LightOperation::AllOff;
        const LightOperation one = on ? LightOperation::On : LightOperation::Off;
        if (m_model.Effect(all) == LightOperationEffect::Refused && !Writes(m_model.Effect(one)))
            return refuse(400, model + " has no " + CLightControlModels::OperationName(all) +
                                   " command");
    }
    auto pending = std::make_unique<Pending>();
    pending->command = command;
    std::future<CommandOutcome> done = pending->done.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return refuse(503, "the station is stopping");
        if (!m_up)
            return refuse(503, "link down: " + m_lastError);
        m_queue.push_back(std::move(pending));
    }
    m_wake.notify_all();
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return refuse(504, "the controller's worker did not answer within " +
                               std::to_string(timeoutMs / 1000) + " s");
    return done.get();
}

void CStationWorker::AnswerQueued(int status, const std::string& error) {
    std::deque<std::unique_ptr<Pending>> queue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue.swap(m_queue);
    }
    for (auto& pending : queue) {
        CommandOutcome out;
        out.httpStatus = status;
        out.error = error;
        pending->done.set_value(out);
    }
}

void CStationWorker::Run() {
    const bool socket = m_model.transport != LightControlTransport::Serial;
    auto nextAttempt = Clock::now();
    double pause = kFirstPauseSeconds;
    auto nextProbe = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(m_probeSeconds));
    auto nextFlagLook = Clock::now();
    bool wasUp = false;
    for (;;) {
        std::unique_ptr<Pending> pending;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
            if (m_queue.empty()) {
                auto until = m_up ? nextFlagLook : nextAttempt;
                if (socket)
                    until = std::min(until, Clock::now() + std::chrono::milliseconds(20));
                m_wake.wait_until(lock, until, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    break;
            }
            if (!m_queue.empty()) {
                pending = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        if (socket && m_driver)
            lcwin::CAsyncSocket::PumpNotifications(0);
        if (pending) {
            pending->done.set_value(Carry(pending->command));
            if (!wasUp || LinkUp())
                continue;
        }
        const auto now = Clock::now();
        if (wasUp && !LinkUp()) {
            // Lost since the last round (a failed command, a probe, the flag): first retry soon.
            nextAttempt = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(kFirstPauseSeconds));
            pause = kFirstPauseSeconds * 2.0;
        }
        wasUp = LinkUp();
        if (!wasUp) {
            if (now < nextAttempt)
                continue;
            TryConnect();
            wasUp = LinkUp();
            if (wasUp) {
                pause = kFirstPauseSeconds;
            } else {
                nextAttempt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(pause));
                pause = std::min(pause * 2.0, kLongestPauseSeconds);
            }
            continue;
        }
        if (now >= nextFlagLook) {
            nextFlagLook = now + kFlagLook;
            if (m_flagWorks && m_driver && !m_driver->GetConnected())
                LinkLost(m_closedReason.empty() ? "the driver lost the connection"
                                                : m_closedReason);
        }
        if (LinkUp() && m_probeSeconds > 0.0 && now >= nextProbe) {
            nextProbe = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(m_probeSeconds));
            if (StatusProbes()) {
                int status = 0;
                CString text;
                const int result = m_driver->GetStatus(status, text);
                if (result == 0)
                    LinkLost("status probe: not connected");
                else if (result == 3 && std::string(m_model.name) != "Shinhan_TCP")
                    LinkLost("status probe: no recognised answer");
                else if (result == 2)
                    m_log.Warn(m_config.name, "status probe: the controller answered NG");
                AfterReconnectingProbe();
            }
        }
    }
    AnswerQueued(503, "the station is stopping");
    if (m_driver) {
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
        m_driver.reset();
    }
}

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

void CStationWorker::TryConnect() {
    std::string where, failure;
    if (!PrepareLocation(where, failure)) {
        SetLink(false, failure);
        return;
    }
    if (m_driver) {
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
    }
    m_driver.reset(CLightControlModels::Create(m_model.name, m_index));
    if (!m_driver) {
        SetLink(false, std::string("the driver for ") + m_model.name + " is not in this build");
        return;
    }
    m_driver->SetLC2P(m_parent.get());
    CLightControlInfo info;
    info.m_nIndex = m_index;
    info.m_strName = m_config.name.c_str();
    info.m_strConnectionPort = where.c_str();
    info.m_nBaudRate = m_config.baud ? m_config.baud : (m_model.lineBaud ? m_model.lineBaud : 9600);
    info.m_nMinValue = m_model.levelMin;
    info.m_nMaxValue = m_model.levelMax;
    info.m_nUseDevice = 1;
    if (m_driver->Connect(info) != 1) {
        const std::string reason =
            "cannot connect to " + LocationText() +
            (m_model.tcpPort && m_config.address.find(':') == std::string::npos
                 ? " (port " + std::to_string(m_model.tcpPort) + ")"
                 : "");
        SetLink(false, reason);
        return;
    }
    m_flagWorks = m_driver->GetConnected() == 1;
    m_closedReason.clear();
    std::string restoreFailure;
    if (!Restore(restoreFailure, true)) {
        m_driver->Disconnect();
        SetLink(false, restoreFailure);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connects;
    }
    SetLink(true, "");
}

void CStationWorker::AfterReconnectingProbe() {
    // The Shinhan status query makes a new connection; a controller that restarted since the
    // last one would stay at its power-on levels, so it gets the commanded ones again.
    if (std::string(m_model.name) != "Shinhan_TCP" || !LinkUp() || !m_driver)
        return;
    std::string failure;
    if (!Restore(failure, false))
        LinkLost(failure);
}

bool CStationWorker::Restore(std::string& failure, bool logged) {
    std::vector<CommandedChannel> commanded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Channel& c : m_channels)
            commanded.push_back(c.commanded);
    }
    int sent = 0;
    for (size_t i = 0; i < commanded.size(); ++i) {
        const int ch = static_cast<int>(i);
        if (commanded[i].level >= 0) {
            if (m_driver->SetLightLevel(commanded[i].level, ch) != 1 &&
                Writes(m_model.Effect(LightOperation::SetLevel))) {
                failure = "restoring level " + std::to_string(commanded[i].level) + " on channel " +
                          std::to_string(ch) + " failed";
                return false;
            }
            ++sent;
        }
        if (commanded[i].on >= 0) {
            const LightOperation op = commanded[i].on ? LightOperation::On : LightOperation::Off;
            if (m_model.Effect(op) == LightOperationEffect::Refused)
                continue;
            const int r = commanded[i].on ? m_driver->SetLightOn(ch) : m_driver->SetLightOff(ch);
            if (r != 1 && Writes(m_model.Effect(op))) {
                failure = std::string("restoring ") + (commanded[i].on ? "on" : "off") +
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

void CStationWorker::SetLink(bool up, const std::string& reason) {
    bool changed = false;
    long long since = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_up != up || (!up && reason != m_lastError);
        const bool wasUp = m_up;
        m_up = up;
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
    m_events.Publish("link", json{{"type", "link"},
                                  {"controller", m_config.name},
                                  {"up", up},
                                  {"since", since},
                                  {"error", up ? json(nullptr) : json(reason)}}
                                 .dump());
}

void CStationWorker::LinkLost(const std::string& reason) {
    if (!LinkUp())
        return;
    SetLink(false, reason);
    if (m_driver) {
        m_driver->Disconnect();
        m_driver->SetLC2P(nullptr);
        m_driver.reset();
    }
    AnswerQueued(503, "link down: " + reason);
}

CommandOutcome CStationWorker::Failed(const std::string& what) {
    CommandOutcome out;
    out.httpStatus = 503;
    out.result = 0;
    const std::string reason = what + " failed";
    LinkLost(reason);
    out.error = "link down: " + reason;
    return out;
}

CommandOutcome CStationWorker::Carry(const StationCommand& command) {
    if (!LinkUp() || !m_driver) {
        CommandOutcome out;
        out.httpStatus = 503;
        std::lock_guard<std::mutex> lock(m_mutex);
        out.error = "link down: " + m_lastError;
        return out;
    }
    switch (command.kind) {
    case CommandKind::SetChannel:
        return CarrySetChannel(command);
    case CommandKind::AllOn:
        return CarryAll(true);
    case CommandKind::AllOff:
        return CarryAll(false);
    case CommandKind::Status:
        return CarryStatus();
    }
    return CommandOutcome();
}

std::string CStationWorker::RecordState() {
    CommandedController state;
    state.model = m_model.name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Channel& c : m_channels)
            state.channels.push_back(c.commanded);
    }
    const SaveResult saved = m_state.Save(m_config.name, state);
    if (!saved.durable) {
        const std::string& error = saved.error;
        m_log.Error(m_config.name, "state file not written: " + error);
        m_events.Publish("fault", json{{"type", "fault"},
                                       {"controller", m_config.name},
                                       {"message", "state file not written: " + error}}
                                      .dump());
        return "state file not written: " + error;
    }
    return std::string();
}

void CStationWorker::PublishLevel(int channel, const char* source) {
    CommandedChannel c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = m_channels[static_cast<size_t>(channel)].commanded;
    }
    m_events.Publish("level", json{{"type", "level"},
                                   {"controller", m_config.name},
                                   {"channel", channel},
                                   {"level", c.level < 0 ? json(nullptr) : json(c.level)},
                                   {"on", c.on < 0 ? json(nullptr) : json(c.on == 1)},
                                   {"source", source}}
                                  .dump());
}

CommandOutcome CStationWorker::CarrySetChannel(const StationCommand& command) {
    CommandOutcome out;
    const int ch = command.channel;
    if (command.level >= 0) {
        out.result = m_driver->SetLightLevel(command.level, ch);
        if (out.result != 1) {
            if (Writes(m_model.Effect(LightOperation::SetLevel)))
                return Failed("setting level " + std::to_string(command.level) + " on channel " +
                              std::to_string(ch));
            out.httpStatus = 502;
            out.error = std::string(m_model.name) + " did not set the level";
            return out;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channels[static_cast<size_t>(ch)].commanded.level = command.level;
    }
    if (command.on >= 0) {
        const LightOperation op = command.on ? LightOperation::On : LightOperation::Off;
        out.result = command.on ? m_driver->SetLightOn(ch) : m_driver->SetLightOff(ch);
        if (out.result != 1) {
            if (Writes(m_model.Effect(op)))
                return Failed(std::string("switching channel ") + std::to_string(ch) +
                              (command.on ? " on" : " off"));
            out.httpStatus = 502;
            out.error = std::string(m_model.name) + " did not switch the channel";
            return out;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channels[static_cast<size_t>(ch)].commanded.on = command.on;
    }
    out.warning = RecordState();
    m_log.Debug(m_config.name, "channel " + std::to_string(ch) +
                                   (command.level >= 0 ? " level " + std::to_string(command.level)
                                                       : std::string()) +
                                   (command.on >= 0 ? (command.on ? " on" : " off") : ""));
    PublishLevel(ch, "command");
    return out;
}

CommandOutcome CStationWorker::CarryAll(bool on) {
    CommandOutcome out;
    const LightOperation all = on ? LightOperation::AllOn : LightOperation::AllOff;
    const LightOperation one = on ? LightOperation::On : LightOperation::Off;
    // Where the model's all-channel command does not reach the controller but the one-channel
    // command does, every channel is switched on its own.
    const bool perChannel = !Writes(m_model.Effect(all)) && Writes(m_model.Effect(one));
    if (perChannel) {
        for (int ch = 0; ch < m_model.channels; ++ch) {
            out.result = on ? m_driver->SetLightOn(ch) : m_driver->SetLightOff(ch);
            if (out.result != 1)
                return Failed(std::string("switching channel ") + std::to_string(ch) +
                              (on ? " on" : " off"));
        }
    } else {
        out.result = on ? m_driver->SetLightAllOn() : m_driver->SetLightAllOff();
        if (out.result != 1) {
            if (Writes(m_model.Effect(all)))
                return Failed(on ? "switching all on" : "switching all off");
            out.httpStatus = 502;
            out.error = std::string(m_model.name) + " did not switch all channels";
            return out;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Channel& c : m_channels)
            c.commanded.on = on ? 1 : 0;
    }
    out.warning = RecordState();
    m_log.Debug(m_config.name, on ? "all on" : "all off");
    for (int ch = 0; ch < m_model.channels; ++ch)
        PublishLevel(ch, "command");
    return out;
}

CommandOutcome CStationWorker::CarryStatus() {
    CommandOutcome out;
    CString text;
    if (std::string(m_model.name) == "Shinhan_TCP" && !StatusProbes()) {
        // Its status query would reconnect the driver elsewhere; report the connection.
        out.status = m_driver->GetConnected();
        out.statusText = out.status ? "Connected" : "Not_Connected";
        out.result = out.status;
    } else {
        out.result = m_driver->GetStatus(out.status, text);
        out.statusText = text.GetString();
    }
    m_log.Info(m_config.name, "status " + std::to_string(out.status) + " \"" + out.statusText +
                                  "\" result " + std::to_string(out.result));
    // A Shinhan controller that sent a level report instead of the status answer is there all
    // the same; silence is 0 for it.
    const bool silent =
        out.result == 3 && StatusProbes() && std::string(m_model.name) != "Shinhan_TCP";
    if (out.result == 0 || silent) {
        CommandOutcome failed =
            Failed(out.result == 0 ? "status query (not connected)" : "status query (no answer)");
        failed.result = out.result;
        failed.status = out.status;
        failed.statusText = out.statusText;
        return failed;
    }
    if (StatusProbes())
        AfterReconnectingProbe();
    if (out.result == 2)
        m_events.Publish("fault", json{{"type", "fault"},
                                       {"controller", m_config.name},
                                       {"message", "the controller answered the status query "
                                                   "with an error"}}
                                      .dump());
    return out;
}

void CStationWorker::OnParentMessage(const char* text) {
    const std::string message = text;
    if (message == kReportText) {
        TakeReport();
        return;
    }
    if (message.rfind("Socket Closed!", 0) == 0) {
        m_log.Debug(m_config.name, "driver: " + message);
        // The driver has cleared its connected flag; the worker loop takes the loss from there
        // (a notification may come in the middle of a driver call). Here only the reason is kept.
        m_closedReason = "the controller closed the connection";
        return;
    }
    m_log.Debug(m_config.name, "driver: " + message);
}

void CStationWorker::TakeReport() {
    if (!m_driver)
        return;
    json levels = json::array();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t ch = 0; ch < m_channels.size(); ++ch) {
            double level = 0.0;
            if (m_driver->GetLightLevel(level, static_cast<int>(ch)) == 1) {
                m_channels[ch].hasReport = true;
                m_channels[ch].reported = level;
            }
            levels.push_back(m_channels[ch].hasReport ? json(m_channels[ch].reported)
                                                      : json(nullptr));
        }
    }
    m_log.Debug(m_config.name, "level report " + levels.dump());
    m_events.Publish(
        "report",
        json{{"type", "report"}, {"controller", m_config.name}, {"levels", levels}}.dump());
}

} // namespace lcstation
