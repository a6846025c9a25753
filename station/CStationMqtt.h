#pragma once

// The station's link to the plant's MQTT broker (libmosquitto underneath), a second front end
// beside the HTTP API: it publishes the station's and every controller's state (retained) and
// the workers' events, and carries out the commands it receives through the workers, one reply
// per command. Topics, under the prefix of [mqtt] (docs/mqtt.md):
//
//   <prefix>/state                      retained, QoS 1: {"online", "name", "version",
//                                       "controllers", "since", "panel"}; the last will says
//                                       offline
//   <prefix>/controllers/NAME/state     retained, QoS 1: the controller's state as the API shows it
//   <prefix>/controllers/NAME/events    QoS 1: "link", "level", "report", "fault" events
//   <prefix>/events                     QoS 1: "controllers" events (a reload changed the list;
//                                       a removed controller's retained state is cleared)
//   <prefix>/cmd                        QoS 2, subscribed: commands (CStationMqttCommand)
//   <prefix>/reply[/CLIENT]             QoS 2: one reply per command
//
// The client's own thread (libmosquitto's loop) connects, reconnects with a pause doubling from
// 1 s to 30 s, and receives; a sender thread publishes, so no worker and no HTTP request ever
// waits for the broker: what they give is put in a bounded queue, and when it is full the oldest
// event is dropped (a reply only when the queue holds nothing else), counted and logged at most a
// few lines a minute. State is not queued: a controller whose state changed is marked, and its
// newest state published once the broker is there; after every connect all state is published
// again. The broker keeps the station's session (no clean start), so commands sent while the
// station was away reach it; a command with an id already seen from the same client is not
// carried out twice. Commands run on one thread per controller, in the order they came; recipes
// (applied to all their controllers at once) on one more thread, one after another. The password
// is never logged. A station with a plant view (CStationPlant) also subscribes to the state and
// event topics of the plant's stations and hands their messages to the view.

#include "station/CStationConfig.h"
#include "station/CStationLog.h"
#include "station/CStationLogLimiter.h"
#include "station/CStationPlant.h"
#include "station/CStationRecipes.h"
#include "station/CStationRoster.h"
#include "station/CStationWorker.h"
#include "station/IStationWorkerEvents.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace lcstation {

// What the link has done so far, for tests and the log.
struct MqttLinkStats {
    bool connected = false;
    uint64_t connects = 0;  // sessions the broker accepted
    uint64_t refusals = 0;  // connections the broker refused (login, TLS)
    size_t queued = 0;      // messages waiting for the broker
    uint64_t dropped = 0;   // messages dropped because the queue was full
    uint64_t commands = 0;  // commands received
    uint64_t malformed = 0; // refused before reaching a worker
    uint64_t duplicates = 0;
};

class CStationMqtt : public IStationWorkerEvents {
public:
    // The roster of workers and the log belong to the caller and outlive the link; the roster may
    // change while the link runs (a reload, told with ControllersChanged).
    CStationMqtt(const StationConfig& config, const CStationRoster& roster, CStationLog& log);
    CStationMqtt(const CStationMqtt&) = delete;
    CStationMqtt& operator=(const CStationMqtt&) = delete;
    // Stops the link (Stop).
    ~CStationMqtt();

    // The recipes that "recipe" commands apply (call before Start); without them such a command
    // is refused.
    void SetRecipes(CStationRecipes* recipes) { m_recipes = recipes; }

    // Reads the password file and starts the client and its threads; the broker need not be
    // there yet (the link keeps trying). False with the reason when the password file cannot be
    // read or the TLS files cannot be used.
    bool Start(std::string& error);
    // Publishes the station offline (when connected), disconnects and ends the threads;
    // commands still queued are answered "no_answer".
    void Stop();

    // A reload changed the roster (already set): publishes {"type": "controllers", "added",
    // "removed", "changed", "controllers": [every name]} on <prefix>/events, clears the retained
    // state of every removed controller (an empty retained message), publishes the station's
    // state and the added and changed controllers' states, and ends the command threads of the
    // removed ones (commands still queued for them are answered "no_answer").
    void ControllersChanged(const ReloadResult& result);
    // Where the station's panel is for other machines (the "panel" of its state); empty: null.
    // Call before Start.
    void SetPanel(std::string url) { m_panel = std::move(url); }
    // The plant view to feed (subscribing to its Filters after every connect), or null. It
    // belongs to the caller and outlives the link. Call before Start.
    void SetPlant(CStationPlant* plant) { m_plant = plant; }

    MqttLinkStats Stats() const;
    const std::string& Prefix() const { return m_prefix; }

    // The worker events: published on the controller's events topic, its state marked for
    // publishing.
    void LinkChanged(const std::string& controller, bool up, long long sinceMs,
                     const std::string& error) override;
    void LevelChanged(const std::string& controller, int channel, double level, int on,
                      const char* source) override;
    void LevelsReported(const std::string& controller,
                        const std::vector<std::optional<double>>& levels) override;
    void Problem(const std::string& controller, const std::string& message) override;

private:
    struct Outgoing {
        std::string topic;
        std::string payload;
        int qos = 1;
        bool reply = false;
        bool retain = false;
    };
    struct Runner; // one controller's command thread

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    // libmosquitto's own error lines (the TLS library's reasons among them), kept for the log.
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    // The reason of a failed connect or a connection lost: the library's error, and its last
    // error line when it wrote one since the last call.
    std::string Reason(int rc);

    void Received(const std::string& payload);
    void Queue(Outgoing message);
    void QueueReply(const std::string& client, const std::string& payload);
    void MarkState(const std::string& controller);
    // The command thread of a controller, started when it has none (m_mutex held).
    Runner& StartRunner(const std::string& controller);
    void Send();
    // The client's own thread: connects, runs libmosquitto's loop, reconnects after a pause.
    void Network();
    void Pause(int ms);
    void Execute(Runner& runner);
    std::string StationState(bool online) const;
    void LogLimited(LogLevel level, const std::string& message);

    const MqttConfig m_config;
    const std::string m_name;
    const std::string m_prefix;
    const CStationRoster& m_roster;
    CStationRecipes* m_recipes = nullptr; // "recipe" commands: on a runner of their own
    CStationLog& m_log;
    CStationLogLimiter m_limiter{5, 60000};
    mosquitto* m_client = nullptr;
    std::string m_panel;
    CStationPlant* m_plant = nullptr;
    long long m_since = 0;
    bool m_started = false;
    std::atomic<bool> m_quit{false}; // the network thread ends
    std::atomic<int> m_pauseMs{-1};  // set by a connect accepted, for the network thread
    std::thread m_network;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_connected = false;
    bool m_stationDirty = true;
    std::unordered_set<std::string> m_dirty; // the controllers whose state is to be published
    std::deque<Outgoing> m_out;
    int m_inflight = 0; // published, not yet acknowledged by the broker
    // The retained states published and not yet acknowledged, by message id: whose (a controller's
    // name, empty for the station's) and in which connection. The session outlives a lost link,
    // and the library sends such a state again after the reconnect, possibly after the newer one
    // published on reconnecting: when its acknowledgement comes, that state is published anew.
    struct StateInFlight {
        std::string controller;
        unsigned long long connection = 0;
    };
    std::map<int, StateInFlight> m_statesInFlight;
    unsigned long long m_connection = 0; // counts the connections made
    std::string m_libraryError;          // the library's last error line, until Reason reads it
    std::deque<std::string> m_seenOrder;
    std::unordered_set<std::string> m_seen; // client + id of the latest commands
    MqttLinkStats m_stats;
    std::map<std::string, std::unique_ptr<Runner>> m_runners; // by controller name
    bool m_runnersOpen = false; // new command threads may start (between Start and Stop)
    std::thread m_sender;
};

} // namespace lcstation
