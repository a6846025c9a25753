/*
 * Links the station to an MQTT broker. One thread runs the mosquitto loop and with it the message
 * callbacks; a command is checked in Received and put in the queue of a runner thread, whose
 * Execute calls the worker and queues the reply. A sender thread publishes the retained states
 * marked dirty, then the events and replies in m_out. m_mutex guards the queues, marks and counts
 * they share, and m_wake tells the sender of changes. Start builds the client before the threads;
 * Stop ends runners, sender and network in that order, so that replies can still go out.
 */
#include "station/CStationMqtt.h"

#include "station/CStationHttpServer.h"
#include "station/CStationMqttCommand.h"
#include "station/internal/LevelJson.h"

#include "lightcontrol/LightControlVersion.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace lcstation {

using nlohmann::json;

namespace {

// Published messages the broker has not acknowledged: within mosquitto's window for a client's
// QoS 2 messages (max_inflight_messages, 20 by default), beyond which a broker that fell behind
// loses replies without telling the sender.
constexpr int kInflight = 16;
constexpr size_t kRunnerQueue = 256;  // commands waiting for one controller
constexpr size_t kSeenIds = 4096;     // ids remembered against a second delivery
constexpr int kKeepAliveSeconds = 10; // a broker gone without a word is noticed in 15 s
constexpr int kFirstPauseMs = 1000;   // reconnecting: the first pause, doubled up to the last
constexpr int kLastPauseMs = 30000;

std::once_flag g_libraryStarted;

// Whose state m_statesInFlight records for the station's own (no controller's).
const std::string kStationItself;

} // namespace

// A thread per controller keeps a slow controller from holding up the commands of the others,
// while the commands of one controller keep their order. The thread uses its Runner until it ends,
// so it has to be joined before the Runner is destroyed.
struct CStationMqtt::Runner {
    std::string name; // the controller's (its worker is looked up per command); empty: recipes
    std::deque<MqttCommand> queue; // guarded by the link's mutex
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

CStationMqtt::CStationMqtt(const StationConfig& config, const CStationRoster& roster,
                           CStationLog& log)
    : m_config(config.mqtt), m_name(config.name), m_prefix(config.mqtt.prefix), m_roster(roster),
      m_log(log) {
    for (const auto& worker : *m_roster.Snapshot())
        m_dirty.insert(worker->Name());
}

CStationMqtt::~CStationMqtt() {
    Stop();
}

// The checks that can refuse come before m_started is set and before a thread exists. Stop does
// nothing without m_started, so a failing path has to destroy the client itself.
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
        // The file is read in binary, so a line ending in CR LF leaves the CR behind, and it would
        // become part of the password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first colon divides, so the password may hold more of them: "plc:a:b" gives user plc
        // and password a:b. A colon in front would mean an empty user and is refused; an empty
        // password is accepted.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "the MQTT password file " + m_config.passwordFile +
                    " wants USER:PASSWORD on its first line";
            return false;
        }
        user = line.substr(0, colon);
        password = line.substr(colon + 1);
    }
    // false asks for a persistent session: the broker keeps the subscriptions and the QoS 1 and 2
    // messages for this client id while the link is down. The last argument comes back as self in
    // the callbacks.
    m_client = mosquitto_new(m_config.clientId.c_str(), false, this);
    if (!m_client) {
        error = "cannot make the MQTT client";
        return false;
    }
    // The loop runs on a thread made here and not by the library, which therefore has to be told
    // that several threads use the client.
    mosquitto_threaded_set(m_client, true);
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m_client, kInflight);
    // A command's reply is four small packets each way: no waiting for more to fill a segment.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &CStationMqtt::OnConnect);
    mosquitto_disconnect_callback_set(m_client, &CStationMqtt::OnDisconnect);
    mosquitto_message_callback_set(m_client, &CStationMqtt::OnMessage);
    mosquitto_publish_callback_set(m_client, &CStationMqtt::OnPublish);
    mosquitto_log_callback_set(m_client, &CStationMqtt::OnLog);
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
    // m_since goes into the state text, so it is set before the will is built. The will has to be
    // registered before connecting: the broker publishes it, retained, when the link breaks
    // without a disconnect, and subscribers then see online false.
    m_since = UnixMillis();
    const std::string will = StationState(false);
    mosquitto_will_set(m_client, (m_prefix + "/state").c_str(), static_cast<int>(will.size()),
                       will.data(), 1, true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runnersOpen = true;
        for (const auto& worker : *m_roster.Snapshot())
            StartRunner(worker->Name());
        if (m_recipes)
            StartRunner(std::string()); // the runner of recipes: no worker of its own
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

// Shuts down along the path of a command: runners first, then the replies to what they left, the
// sender, the offline state and at last the network thread, since acknowledgements arrive through
// it until the end. A second call, such as the destructor's, returns at once.
void CStationMqtt::Stop() {
    if (!m_started)
        return;
    m_started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closed under the lock, so neither Received nor ControllersChanged starts a runner from
        // here on, and none is added while the threads are joined below.
        m_runnersOpen = false;
        for (auto& runner : m_runners) {
            runner.second->stop = true;
            runner.second->wake.notify_all();
        }
    }
    // Joined without the lock: a runner in the middle of a command needs the mutex to queue its
    // reply and to see stop.
    for (auto& runner : m_runners)
        runner.second->thread.join();
    {
        // What is still queued gets a reply before the link goes: the station is stopping.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto& runner : m_runners)
            for (const MqttCommand& command : runner.second->queue) {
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
        // A proper disconnect makes the broker discard the will, so the offline state is published
        // here by hand.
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
        // Set under the mutex, so that Pause cannot check m_quit, miss the notification and sleep
        // out its full time.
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

// Connects, runs the library's loop and connects again after a loss. open means a connection was
// made, session that the broker accepted it. Pauses double after each failure up to the limit, 1,
// 2, 4, 8, 16 and then 30 seconds, and start at 1 again after an accepted session. A broker that
// takes connections but refuses the login is thus called less and less often.
void CStationMqtt::Network() {
    int pauseMs = kFirstPauseMs;
    bool first = true, open = false, session = false;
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
                // Logged before it is counted: whoever sees the count finds the line.
                LogLimited(LogLevel::Warn, "cannot reach the broker " + m_config.host + ":" +
                                               std::to_string(m_config.port) + ": " + Reason(rc) +
                                               "; trying again in " +
                                               std::to_string(pauseMs / 1000) + " s");
                if (rc == MOSQ_ERR_TLS) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_stats.refusals;
                }
                Pause(pauseMs);
                pauseMs = std::min(pauseMs * 2, kLastPauseMs);
                continue;
            }
        }
        // OnConnect, OnMessage and the acknowledgements run inside this call, on this thread. It
        // waits up to 200 ms for traffic, so m_quit is looked at regularly.
        const int rc = mosquitto_loop(m_client, 200, 1);
        // OnConnect leaves kFirstPauseMs in m_pauseMs as its signal; exchange takes it away, so
        // one accepted session is seen once.
        if (m_pauseMs.exchange(-1) == kFirstPauseMs) {
            pauseMs = kFirstPauseMs; // a session was accepted: the next loss starts short again
            session = true;
        }
        if (rc != MOSQ_ERR_SUCCESS && !m_quit) {
            // A connection that ends before the broker accepted a session (a TLS handshake the
            // certificate check ended, most often) says why; a session lost says so in
            // OnDisconnect, a login refused in OnConnect.
            if (!session && rc != MOSQ_ERR_CONN_REFUSED) {
                LogLimited(LogLevel::Warn, "no session with the broker " + m_config.host + ":" +
                                               std::to_string(m_config.port) + ": " + Reason(rc) +
                                               "; trying again in " +
                                               std::to_string(pauseMs / 1000) + " s");
                if (rc == MOSQ_ERR_TLS) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_stats.refusals;
                }
            }
            session = false;
            open = false;
            Pause(pauseMs);
            pauseMs = std::min(pauseMs * 2, kLastPauseMs);
        }
    }
}

// m_wake is notified for many other reasons; the predicate looks at m_quit alone, so those
// wake-ups do not shorten the pause, while Stop ends it at once.
void CStationMqtt::Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit.load(); });
}

void CStationMqtt::OnConnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<CStationMqtt*>(self);
    if (rc != 0) {
        // The reason only: neither the password nor the file's contents. Logged before it is
        // counted, so whoever sees the count finds the line.
        link.LogLimited(LogLevel::Error, std::string("the broker refused the connection: ") +
                                             mosquitto_connack_string(rc));
        std::lock_guard<std::mutex> lock(link.m_mutex);
        ++link.m_stats.refusals;
        return;
    }
    // Subscribed on each accepted connection, as a broker that lost its stored sessions no longer
    // knows the filters; where it still does, subscribing again replaces the old subscription.
    mosquitto_subscribe(link.m_client, nullptr, (link.m_prefix + "/cmd").c_str(), 2);
    if (link.m_plant)
        for (const std::string& filter : link.m_plant->Filters())
            mosquitto_subscribe(link.m_client, nullptr, filter.c_str(), 1);
    {
        std::lock_guard<std::mutex> lock(link.m_mutex);
        // A new connection number lets OnPublish recognise states sent before the loss. The
        // in-flight count starts from zero, and the station and its controllers are marked dirty,
        // since changes during the outage may not have reached the broker. Rebuilding m_dirty from
        // the roster also drops names no longer in it.
        link.m_connected = true;
        ++link.m_connection;
        ++link.m_stats.connects;
        link.m_inflight = 0;
        link.m_stationDirty = true;
        link.m_dirty.clear();
        for (const auto& worker : *link.m_roster.Snapshot())
            link.m_dirty.insert(worker->Name());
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

void CStationMqtt::OnPublish(mosquitto*, void* self, int mid) {
    auto& link = *static_cast<CStationMqtt*>(self);
    std::lock_guard<std::mutex> lock(link.m_mutex);
    // An acknowledgement for a message of an earlier connection can arrive after the count was
    // reset, so the count is kept from going below zero.
    if (link.m_inflight > 0)
        --link.m_inflight;
    auto state = link.m_statesInFlight.find(mid);
    if (state != link.m_statesInFlight.end()) {
        // A state of an earlier connection, sent again since: it may have replaced a newer one.
        if (state->second.connection != link.m_connection) {
            if (state->second.controller.empty())
                link.m_stationDirty = true;
            else
                link.m_dirty.insert(state->second.controller);
        }
        link.m_statesInFlight.erase(state);
    }
    link.m_wake.notify_all();
}

void CStationMqtt::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto& link = *static_cast<CStationMqtt*>(self);
    std::lock_guard<std::mutex> lock(link.m_mutex);
    link.m_libraryError = std::string(text).substr(0, 300);
}

// Takes m_mutex, so callers must not hold it. The library's text is cleared after use, or a later
// failure would carry the reason of this one.
std::string CStationMqtt::Reason(int rc) {
    std::string reason = rc == MOSQ_ERR_TLS ? "TLS failed" : mosquitto_strerror(rc);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_libraryError.empty())
        reason += " (" + m_libraryError + ")";
    m_libraryError.clear();
    return reason;
}

void CStationMqtt::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& link = *static_cast<CStationMqtt*>(self);
    if (message->payloadlen < 0)
        return;
    // With a plant set, messages on topics other than the command topic go to it; without one,
    // each message is taken as a command.
    if (link.m_plant && message->topic && link.m_prefix + "/cmd" != message->topic)
        return link.m_plant->Take(message->topic, static_cast<const char*>(message->payload),
                                  static_cast<size_t>(message->payloadlen));
    // A payload over the limit is refused unread (only its length is looked at).
    const size_t size = static_cast<size_t>(message->payloadlen);
    std::string payload;
    if (size <= kMqttPayloadLimit)
        payload.assign(static_cast<const char*>(message->payload), size);
    else
        payload.assign(kMqttPayloadLimit + 1, ' ');
    link.Received(payload);
}

// Runs on the network thread and therefore leaves the slow work to a runner. A refused command is
// answered with a reason at once, while a duplicate is logged and gets no second reply.
void CStationMqtt::Received(const std::string& payload) {
    MqttCommand command;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.commands;
    }
    bool ok = CStationMqttCommand::Parse(payload, command, reason);
    if (ok) {
        if (command.name == "recipe") {
            if (!m_recipes) {
                ok = false;
                reason = "no recipes on this station";
            }
        } else if (!m_roster.Find(command.controller)) {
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
    if (!m_runnersOpen) {
        ++m_stats.malformed; // refused before a worker, like the malformed ones
        lock.unlock();
        QueueReply(command.client,
                   CStationMqttCommand::Refusal(command, "the station is stopping"));
        return;
    }
    // A controller a reload has just added may not have its thread yet. Recipes have the
    // runner of no controller (no controller's name is empty).
    Runner& runner = StartRunner(command.name == "recipe" ? std::string() : command.controller);
    if (runner.queue.size() >= kRunnerQueue) {
        ++m_stats.malformed;
        lock.unlock();
        QueueReply(command.client,
                   CStationMqttCommand::Refusal(command, "too many commands waiting for '" +
                                                             command.controller + "'"));
        return;
    }
    if (!key.empty()) {
        // The set answers the lookup, the deque remembers the age. Both hold the same keys; with
        // the 4097th the oldest leaves both, and a command with that id would then be carried out
        // again.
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
        // stop is tested before the queue is served, so commands still waiting stay where they
        // are; Stop and ControllersChanged answer them after the join.
        runner.wake.wait(lock, [&] { return runner.stop || !runner.queue.empty(); });
        if (runner.stop)
            return;
        MqttCommand command = std::move(runner.queue.front());
        runner.queue.pop_front();
        // Unlocked while the command runs: a slow controller must not keep the network thread, the
        // sender or other runners from the mutex.
        lock.unlock();
        if (runner.name.empty()) {
            QueueReply(command.client,
                       CStationMqttCommand::RecipeReply(command, m_recipes->Apply(command.recipe)));
            lock.lock();
            continue;
        }
        // Held for the command: a reload may remove the worker meanwhile, not destroy it.
        const std::shared_ptr<CStationWorker> worker = m_roster.Find(runner.name);
        CommandOutcome outcome;
        if (worker) {
            outcome = worker->Execute(command.command);
        } else {
            outcome.result = StationResult::Refused;
            outcome.error = "unknown controller '" + runner.name + "' (removed by a reload)";
        }
        QueueReply(command.client, CStationMqttCommand::Reply(command, outcome));
        lock.lock();
    }
}

// The caller must hold m_mutex. An existing runner is returned as it is. A Runner lives on the
// heap, so the reference given to its thread stays good when the map is rearranged or the pointer
// is moved out; the new thread waits for the mutex until the caller lets go.
CStationMqtt::Runner& CStationMqtt::StartRunner(const std::string& controller) {
    std::unique_ptr<Runner>& slot = m_runners[controller];
    if (!slot) {
        slot = std::make_unique<Runner>();
        Runner& runner = *slot;
        runner.name = controller;
        runner.thread = std::thread([this, &runner] { Execute(runner); });
    }
    return *slot;
}

// Brings runners and states in line with a reload. Removed runners leave the map under the lock,
// are joined without it, and their waiting commands are answered; after that the retained states
// are cleared and the change is announced.
void CStationMqtt::ControllersChanged(const ReloadResult& result) {
    std::vector<std::unique_ptr<Runner>> ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& name : result.removed) {
            m_dirty.erase(name);
            auto it = m_runners.find(name);
            if (it == m_runners.end())
                continue;
            it->second->stop = true;
            it->second->wake.notify_all();
            ending.push_back(std::move(it->second));
            m_runners.erase(it);
        }
        // Added and changed controllers are treated alike: StartRunner returns the runner a
        // changed one already has. The worker is looked up by name per command, so that thread
        // needs no restart.
        for (const auto* names : {&result.added, &result.changed})
            for (const std::string& name : *names) {
                m_dirty.insert(name);
                if (m_runnersOpen)
                    StartRunner(name);
            }
        m_stationDirty = true;
        m_wake.notify_all();
    }
    for (auto& runner : ending) {
        // After the join nobody else touches this queue: the thread has ended and the runner is no
        // longer in the map, so it is read without the lock.
        runner->thread.join();
        for (const MqttCommand& command : runner->queue) {
            CommandOutcome outcome;
            outcome.result = StationResult::NoAnswer;
            outcome.error = "controller '" + runner->name + "' was removed by a reload";
            QueueReply(command.client, CStationMqttCommand::Reply(command, outcome));
        }
    }
    // An empty retained message clears what the broker keeps for a removed controller.
    for (const std::string& name : result.removed)
        Queue({m_prefix + "/controllers/" + name + "/state", std::string(), 1, false, true});
    json names = json::array();
    for (const auto& worker : *m_roster.Snapshot())
        names.push_back(worker->Name());
    Queue({m_prefix + "/events",
           json{{"type", "controllers"},
                {"added", result.added},
                {"removed", result.removed},
                {"changed", result.changed},
                {"controllers", names}}
               .dump(-1, ' ', false, json::error_handler_t::replace),
           1, false});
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
            // With a reply, an event and a reply waiting, the event in the middle goes; with
            // replies alone, victim stays at the front and the oldest reply goes. The rest keep
            // their order.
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

// Just a mark: the sender reads the state when it gets to it, so ten changes in a row may cost one
// publication, which shows the latest values.
void CStationMqtt::MarkState(const std::string& controller) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dirty.insert(controller);
    m_wake.notify_all();
}

// Sleeps until there is a link, room below kInflight and something to send. OnConnect, OnPublish,
// Queue and MarkState wake it. wait_for also returns after 500 ms with these conditions unmet,
// which is why they are tested once more after it.
void CStationMqtt::Send() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto anyDirty = [this] { return m_stationDirty || !m_dirty.empty(); };
    while (true) {
        m_wake.wait_for(lock, std::chrono::milliseconds(500), [&] {
            return m_stop ||
                   (m_connected && m_inflight < kInflight && (anyDirty() || !m_out.empty()));
        });
        if (m_stop)
            return;
        if (!m_connected || m_inflight >= kInflight)
            continue;
        // State first, then events and replies in their order. A state is published under the
        // lock, so that its message id is in m_statesInFlight before its acknowledgement can come
        // (the library calls back on its network thread, never inside a publish: threaded mode).
        auto publish = [&](const std::string& topic, const std::string& payload, int qos,
                           bool retain, const std::string* stateOf = nullptr) {
            // Counted before the publish: with the lock open, the acknowledgement may come on the
            // network thread before the publish returns, and OnPublish must find the message
            // counted.
            ++m_inflight;
            int mid = 0;
            if (!stateOf)
                lock.unlock();
            const int rc =
                mosquitto_publish(m_client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), qos, retain);
            if (!stateOf)
                lock.lock();
            if (rc != MOSQ_ERR_SUCCESS) {
                if (m_inflight > 0)
                    --m_inflight;
                return false;
            }
            if (stateOf)
                m_statesInFlight[mid] = {*stateOf, m_connection};
            return true;
        };
        if (m_stationDirty) {
            m_stationDirty = false;
            if (!publish(m_prefix + "/state", StationState(true), 1, true, &kStationItself))
                m_stationDirty = true;
        }
        const std::shared_ptr<const CStationRoster::Workers> workers = m_roster.Snapshot();
        std::unordered_set<std::string> present;
        for (const auto& worker : *workers) {
            present.insert(worker->Name());
            // erase takes the mark and tells whether there was one. It goes before the state is
            // read without the lock, so a change during StateJson marks the controller again and
            // is sent in a later round instead of being lost.
            if (!m_connected || !m_dirty.erase(worker->Name()))
                continue;
            lock.unlock();
            const std::string state = CStationHttpServer::StateJson(*worker);
            lock.lock();
            if (!publish(m_prefix + "/controllers/" + worker->Name() + "/state", state, 1, true,
                         &worker->Name()))
                m_dirty.insert(worker->Name());
        }
        // A controller a reload removed: nothing of it is published any more.
        for (auto it = m_dirty.begin(); it != m_dirty.end();)
            it = present.count(*it) ? std::next(it) : m_dirty.erase(it);
        while (m_connected && !m_out.empty() && m_inflight < kInflight) {
            Outgoing message = std::move(m_out.front());
            m_out.pop_front();
            if (!publish(message.topic, message.payload, message.qos, message.retain)) {
                // Back to the front, so that the events and replies keep their order.
                m_out.push_front(std::move(message));
                break;
            }
        }
    }
}

// Serves as the will, the offline message and the online state. It takes no m_mutex itself and
// must not, as Send calls it with the lock held.
std::string CStationMqtt::StationState(bool online) const {
    json names = json::array();
    for (const auto& worker : *m_roster.Snapshot())
        names.push_back(worker->Name());
    return json{{"online", online},
                {"name", m_name},
                {"version", LightControlVersion()},
                {"controllers", names},
                {"since", m_since},
                {"panel", m_panel.empty() ? json(nullptr) : json(m_panel)}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

void CStationMqtt::LogLimited(LogLevel level, const std::string& message) {
    std::string note;
    if (m_limiter.Allow(note))
        m_log.Write(level, "mqtt", message + note);
}

// The event tells what happened; the mark has the sender renew the retained state, which clients
// that join later get. The three notifications below work the same way. The error is null while
// the link is up.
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

void CStationMqtt::LevelChanged(const std::string& controller, int channel, double level, int on,
                                const char* source) {
    Queue({m_prefix + "/controllers/" + controller + "/events",
           json{{"type", "level"},
                {"controller", controller},
                {"channel", channel},
                {"level", LevelJson(level)},
                {"on", on < 0 ? json(nullptr) : json(on == 1)},
                {"source", source}}
               .dump(),
           1, false});
    MarkState(controller);
}

void CStationMqtt::LevelsReported(const std::string& controller,
                                  const std::vector<std::optional<double>>& levels) {
    // A channel without a level becomes null and keeps its place, so the position in the list
    // still tells the channel: 0.5 followed by none gives [0.5,null].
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
