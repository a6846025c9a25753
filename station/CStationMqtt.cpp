#include "station/CStationMqtt.h"

#include "station/CStationHttpServer.h"
#include "station/CStationMqttCommand.h"

#include "lightcontrol/LightControlVersion.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace lcstation {

using nlohmann::json;

namespace {

constexpr int kInflight = 64;         // published messages the broker has not acknowledged
constexpr size_t kRunnerQueue = 256;  // commands waiting for one controller
constexpr size_t kSeenIds = 4096;     // ids remembered against a second delivery
constexpr int kKeepAliveSeconds = 10; // a broker gone without a word is noticed in 15 s
constexpr int kFirstPauseMs = 1000;   // reconnecting: the first pause, doubled up to the last
constexpr int kLastPauseMs = 30000;

std::once_flag g_libraryStarted;

} // namespace

struct CStationMqtt::Runner {
    CStationWorker* worker = nullptr;
    std::deque<MqttCommand> queue; // guarded by the link's mutex
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

CStationMqtt::CStationMqtt(const StationConfig& config, std::vector<CStationWorker*> workers,
                           CStationLog& log)
    : m_config(config.mqtt), m_name(config.name), m_prefix(config.mqtt.prefix),
      m_workers(std::move(workers)), m_log(log), m_dirty(m_workers.size(), true) {}

CStationMqtt::~CStationMqtt() {
    Stop();
}

bool CStationMqtt::Start(std::string& error) {
    std::call_once(g_libraryStarted, [] { mosquitto_lib_init(); });
    std::string user, password;
    if (!m_config.passwordFile.empty()) {
        std::ifstream in(m_config.passwordFile, std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line)) {
            error = "cannot read the MQTT password file " + m_config.passwordFile;
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "the MQTT password file " + m_config.passwordFile +
                    " wants USER:PASSWORD on its first line";
            return false;
        }
        user = line.substr(0, colon);
        password = line.substr(colon + 1);
    }
    m_client = mosquitto_new(m_config.clientId.c_str(), false, this);
    if (!m_client) {
        error = "cannot make the MQTT client";
        return false;
    }
    mosquitto_threaded_set(m_client, true);
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_client, kInflight);
    // A command's reply is four small packets each way: no waiting for more to fill a segment.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &CStationMqtt::OnConnect);
    mosquitto_disconnect_callback_set(m_client, &CStationMqtt::OnDisconnect);
    mosquitto_message_callback_set(m_client, &CStationMqtt::OnMessage);
    mosquitto_publish_callback_set(m_client, &CStationMqtt::OnPublish);
    if (!user.empty() &&
        mosquitto_username_pw_set(m_client, user.c_str(), password.c_str()) != MOSQ_ERR_SUCCESS) {
        error = "the MQTT user name or password is not valid UTF-8";
        mosquitto_destroy(m_client);
        m_client = nullptr;
        return false;
    }
    if (!m_config.tlsCa.empty()) {
        const int rc =
            mosquitto_tls_set(m_client, m_config.tlsCa.c_str(), nullptr,
                              m_config.tlsCert.empty() ? nullptr : m_config.tlsCert.c_str(),
                              m_config.tlsKey.empty() ? nullptr : m_config.tlsKey.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("cannot use the MQTT TLS files: ") + mosquitto_strerror(rc);
            mosquitto_destroy(m_client);
            m_client = nullptr;
            return false;
        }
    }
    m_since = UnixMillis();
    const std::string will = StationState(false);
    mosquitto_will_set(m_client, (m_prefix + "/state").c_str(), static_cast<int>(will.size()),
                       will.data(), 1, true);
    for (CStationWorker* worker : m_workers) {
        m_runners.push_back(std::make_unique<Runner>());
        Runner& runner = *m_runners.back();
        runner.worker = worker;
        runner.thread = std::thread([this, &runner] { Execute(runner); });
    }
    if (m_recipes) {
        // The runner of recipes: no worker of its own.
        m_runners.push_back(std::make_unique<Runner>());
        Runner& runner = *m_runners.back();
        runner.thread = std::thread([this, &runner] { Execute(runner); });
    }
    m_started = true;
    m_sender = std::thread([this] { Send(); });
    m_network = std::thread([this] { Network(); });
    m_log.Info("mqtt", "linking to the broker " + m_config.host + ":" +
                           std::to_string(m_config.port) + " as " + m_config.clientId +
                           (user.empty() ? "" : " (user " + user + ")") + ", topics under " +
                           m_prefix + "/");
    return true;
}

void CStationMqtt::Stop() {
    if (!m_started)
        return;
    m_started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& runner : m_runners) {
            runner->stop = true;
            runner->wake.notify_all();
        }
    }
    for (auto& runner : m_runners)
        runner->thread.join();
    {
        // What is still queued gets a reply before the link goes: the station is stopping.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto& runner : m_runners)
            for (const MqttCommand& command : runner->queue) {
                CommandOutcome outcome;
                outcome.result = StationResult::NoAnswer;
                outcome.error = "the station is stopping";
                lock.unlock();
                QueueReply(command.client, CStationMqttCommand::Reply(command, outcome));
                lock.lock();
            }
        m_runners.clear();
        m_wake.wait_for(lock, std::chrono::seconds(2),
                        [this] { return !m_connected || (m_out.empty() && m_inflight == 0); });
        m_stop = true;
        m_wake.notify_all();
    }
    m_sender.join();
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connected = m_connected;
    }
    if (connected) {
        const std::string offline = StationState(false);
        mosquitto_publish(m_client, nullptr, (m_prefix + "/state").c_str(),
                          static_cast<int>(offline.size()), offline.data(), 1, true);
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_inflight;
        m_wake.wait_for(lock, std::chrono::seconds(2),
                        [this] { return !m_connected || m_inflight == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_wake.notify_all();
    }
    mosquitto_disconnect(m_client);
    m_network.join();
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

MqttLinkStats CStationMqtt::Stats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    MqttLinkStats stats = m_stats;
    stats.connected = m_connected;
    stats.queued = m_out.size();
    return stats;
}

void CStationMqtt::Network() {
    int pauseMs = kFirstPauseMs;
    bool first = true, open = false;
    while (!m_quit) {
        if (!open) {
            const int rc = first ? mosquitto_connect(m_client, m_config.host.c_str(), m_config.port,
                                                     kKeepAliveSeconds)
                                 : mosquitto_reconnect(m_client);
            if (rc == MOSQ_ERR_SUCCESS) {
                first = false;
                open = true;
                m_pauseMs = 0;
            } else {
                LogLimited(LogLevel::Warn, "cannot reach the broker " + m_config.host + ":" +
                                               std::to_string(m_config.port) + ": " +
                                               mosquitto_strerror(rc) + "; trying again in " +
                                               std::to_string(pauseMs / 1000) + " s");
                Pause(pauseMs);
                pauseMs = std::min(pauseMs * 2, kLastPauseMs);
                continue;
            }
        }
        const int rc = mosquitto_loop(m_client, 200, 1);
        if (m_pauseMs.exchange(-1) == kFirstPauseMs)
            pauseMs = kFirstPauseMs; // a session was accepted: the next loss starts short again
        if (rc != MOSQ_ERR_SUCCESS && !m_quit) {
            open = false;
            Pause(pauseMs);
            pauseMs = std::min(pauseMs * 2, kLastPauseMs);
        }
    }
}

void CStationMqtt::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit.load(); });
}

void CStationMqtt::OnConnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<CStationMqtt*>(self);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> lock(link.m_mutex);
            ++link.m_stats.refusals;
        }
        // The reason only: neither the password nor the file's contents.
        link.LogLimited(LogLevel::Error, std::string("the broker refused the connection: ") +
                                             mosquitto_connack_string(rc));
        return;
    }
    mosquitto_subscribe(link.m_client, nullptr, (link.m_prefix + "/cmd").c_str(), 2);
    {
        std::lock_guard<std::mutex> lock(link.m_mutex);
        link.m_connected = true;
        ++link.m_stats.connects;
        link.m_inflight = 0;
        link.m_stationDirty = true;
        link.m_dirty.assign(link.m_workers.size(), true);
        link.m_wake.notify_all();
    }
    link.m_pauseMs = kFirstPauseMs;
    link.m_log.Info("mqtt", "link up: broker " + link.m_config.host + ":" +
                                std::to_string(link.m_config.port));
}

void CStationMqtt::OnDisconnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<CStationMqtt*>(self);
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(link.m_mutex);
        was = link.m_connected;
        link.m_connected = false;
        link.m_inflight = 0;
        link.m_wake.notify_all();
    }
    if (was && !link.m_quit)
        link.LogLimited(LogLevel::Warn, std::string("link down: ") +
                                            (rc == 0 ? "disconnected" : mosquitto_strerror(rc)) +
                                            "; reconnecting");
}

void CStationMqtt::OnPublish(mosquitto*, void* self, int) {
    auto& link = *static_cast<CStationMqtt*>(self);
    std::lock_guard<std::mutex> lock(link.m_mutex);
    if (link.m_inflight > 0)
        --link.m_inflight;
    link.m_wake.notify_all();
}

void CStationMqtt::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& link = *static_cast<CStationMqtt*>(self);
    if (message->payloadlen < 0)
        return;
    // A payload over the limit is refused unread (only its length is looked at).
    const size_t size = static_cast<size_t>(message->payloadlen);
    std::string payload;
    if (size <= kMqttPayloadLimit)
        payload.assign(static_cast<const char*>(message->payload), size);
    else
        payload.assign(kMqttPayloadLimit + 1, ' ');
    link.Received(payload);
}

void CStationMqtt::Received(const std::string& payload) {
    MqttCommand command;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.commands;
    }
    bool ok = CStationMqttCommand::Parse(payload, command, reason);
    int index = -1;
    if (ok) {
        index = command.name == "recipe" ? static_cast<int>(m_workers.size())
                                         : IndexOf(command.controller);
        if (command.name == "recipe" && !m_recipes) {
            ok = false;
            reason = "no recipes on this station";
        } else if (index < 0) {
            ok = false;
            reason = "unknown controller '" + command.controller + "'";
        }
    }
    if (!ok) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_stats.malformed;
        }
        LogLimited(LogLevel::Warn, "command refused: " + reason);
        QueueReply(command.client, CStationMqttCommand::Refusal(command, reason));
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // A second delivery of the same command (the broker resending after a lost acknowledgement)
    // is not carried out again. An id counts as seen once its command is queued: a command
    // refused here may be sent again with its id.
    const std::string key = command.id.empty() ? std::string() : command.client + "\n" + command.id;
    if (!key.empty() && m_seen.count(key)) {
        ++m_stats.duplicates;
        lock.unlock();
        LogLimited(LogLevel::Warn, "command " + command.id + " from " +
                                       (command.client.empty() ? "(no client)" : command.client) +
                                       " came again; carried out once");
        return;
    }
    if (m_runners.empty() || static_cast<size_t>(index) >= m_runners.size()) {
        lock.unlock();
        QueueReply(command.client,
                   CStationMqttCommand::Refusal(command, "the station is stopping"));
        return;
    }
    Runner& runner = *m_runners[static_cast<size_t>(index)];
    if (runner.queue.size() >= kRunnerQueue) {
        lock.unlock();
        QueueReply(command.client,
                   CStationMqttCommand::Refusal(command, "too many commands waiting for '" +
                                                             command.controller + "'"));
        return;
    }
    if (!key.empty()) {
        m_seen.insert(key);
        m_seenOrder.push_back(key);
        if (m_seenOrder.size() > kSeenIds) {
            m_seen.erase(m_seenOrder.front());
            m_seenOrder.pop_front();
        }
    }
    runner.queue.push_back(std::move(command));
    runner.wake.notify_one();
}

void CStationMqtt::Execute(Runner& runner) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        runner.wake.wait(lock, [&] { return runner.stop || !runner.queue.empty(); });
        if (runner.stop)
            return;
        MqttCommand command = std::move(runner.queue.front());
        runner.queue.pop_front();
        lock.unlock();
        if (!runner.worker) {
            QueueReply(command.client,
                       CStationMqttCommand::RecipeReply(command, m_recipes->Apply(command.recipe)));
            lock.lock();
            continue;
        }
        const CommandOutcome outcome = runner.worker->Execute(command.command);
        QueueReply(command.client, CStationMqttCommand::Reply(command, outcome));
        lock.lock();
    }
}

int CStationMqtt::IndexOf(const std::string& controller) const {
    for (size_t i = 0; i < m_workers.size(); ++i)
        if (m_workers[i]->Name() == controller)
            return static_cast<int>(i);
    return -1;
}

void CStationMqtt::QueueReply(const std::string& client, const std::string& payload) {
    Outgoing message;
    message.topic = m_prefix + "/reply" + (client.empty() ? "" : "/" + client);
    message.payload = payload;
    message.qos = 2;
    message.reply = true;
    Queue(std::move(message));
}

void CStationMqtt::Queue(Outgoing message) {
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_out.size() >= m_config.queueLimit) {
            // The oldest event goes first; a reply only when nothing else is left to drop.
            auto victim = m_out.begin();
            for (auto it = m_out.begin(); it != m_out.end(); ++it)
                if (!it->reply) {
                    victim = it;
                    break;
                }
            m_out.erase(victim);
            dropped = ++m_stats.dropped;
        }
        m_out.push_back(std::move(message));
        m_wake.notify_all();
    }
    if (dropped)
        LogLimited(LogLevel::Warn,
                   "the broker is away and the queue of " + std::to_string(m_config.queueLimit) +
                       " messages is full: " + std::to_string(dropped) + " dropped so far");
}

void CStationMqtt::MarkState(const std::string& controller) {
    const int index = IndexOf(controller);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= 0)
        m_dirty[static_cast<size_t>(index)] = true;
    m_wake.notify_all();
}

void CStationMqtt::Send() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto anyDirty = [this] {
        if (m_stationDirty)
            return true;
        for (bool d : m_dirty)
            if (d)
                return true;
        return false;
    };
    while (true) {
        m_wake.wait_for(lock, std::chrono::milliseconds(500), [&] {
            return m_stop ||
                   (m_connected && m_inflight < kInflight && (anyDirty() || !m_out.empty()));
        });
        if (m_stop)
            return;
        if (!m_connected || m_inflight >= kInflight)
            continue;
        // State first, then events and replies in their order.
        auto publish = [&](const std::string& topic, const std::string& payload, int qos,
                           bool retain) {
            ++m_inflight;
            lock.unlock();
            const int rc =
                mosquitto_publish(m_client, nullptr, topic.c_str(),
                                  static_cast<int>(payload.size()), payload.data(), qos, retain);
            lock.lock();
            if (rc != MOSQ_ERR_SUCCESS && m_inflight > 0)
                --m_inflight;
            return rc == MOSQ_ERR_SUCCESS;
        };
        if (m_stationDirty) {
            m_stationDirty = false;
            if (!publish(m_prefix + "/state", StationState(true), 1, true))
                m_stationDirty = true;
        }
        for (size_t i = 0; i < m_workers.size() && m_connected; ++i) {
            if (!m_dirty[i])
                continue;
            m_dirty[i] = false;
            lock.unlock();
            const std::string state = CStationHttpServer::StateJson(*m_workers[i]);
            lock.lock();
            if (!publish(m_prefix + "/controllers/" + m_workers[i]->Name() + "/state", state, 1,
                         true))
                m_dirty[i] = true;
        }
        while (m_connected && !m_out.empty() && m_inflight < kInflight) {
            Outgoing message = std::move(m_out.front());
            m_out.pop_front();
            if (!publish(message.topic, message.payload, message.qos, false)) {
                m_out.push_front(std::move(message));
                break;
            }
        }
    }
}

std::string CStationMqtt::StationState(bool online) const {
    json names = json::array();
    for (CStationWorker* worker : m_workers)
        names.push_back(worker->Name());
    return json{{"online", online},
                {"name", m_name},
                {"version", LightControlVersion()},
                {"controllers", names},
                {"since", m_since}}
        .dump();
}

void CStationMqtt::LogLimited(LogLevel level, const std::string& message) {
    std::string note;
    if (m_limiter.Allow(note))
        m_log.Write(level, "mqtt", message + note);
}

void CStationMqtt::LinkChanged(const std::string& controller, bool up, long long sinceMs,
                               const std::string& error) {
    Queue({m_prefix + "/controllers/" + controller + "/events",
           json{{"type", "link"},
                {"controller", controller},
                {"up", up},
                {"since", sinceMs},
                {"error", up ? json(nullptr) : json(error)}}
               .dump(-1, ' ', false, json::error_handler_t::replace),
           1, false});
    MarkState(controller);
}

void CStationMqtt::LevelChanged(const std::string& controller, int channel, int level, int on,
                                const char* source) {
    Queue({m_prefix + "/controllers/" + controller + "/events",
           json{{"type", "level"},
                {"controller", controller},
                {"channel", channel},
                {"level", level < 0 ? json(nullptr) : json(level)},
                {"on", on < 0 ? json(nullptr) : json(on == 1)},
                {"source", source}}
               .dump(),
           1, false});
    MarkState(controller);
}

void CStationMqtt::LevelsReported(const std::string& controller,
                                  const std::vector<std::optional<double>>& levels) {
    json list = json::array();
    for (const std::optional<double>& level : levels)
        list.push_back(level ? json(*level) : json(nullptr));
    Queue({m_prefix + "/controllers/" + controller + "/events",
           json{{"type", "report"}, {"controller", controller}, {"levels", list}}.dump(), 1,
           false});
    MarkState(controller);
}

void CStationMqtt::Problem(const std::string& controller, const std::string& message) {
    Queue({m_prefix + "/controllers/" + controller + "/events",
           json{{"type", "fault"}, {"controller", controller}, {"message", message}}.dump(
               -1, ' ', false, json::error_handler_t::replace),
           1, false});
    MarkState(controller);
}

} // namespace lcstation
