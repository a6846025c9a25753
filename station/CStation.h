#pragma once

// A whole station: the workers of every configured controller, the state file, the event hub,
// the log, the HTTP server with the web panel, the MQTT link and the plant view, started and
// stopped together; the one place that puts the layers together. `lightcontrol-station serve` runs
// one; the tests run one inside their own process.

#include "station/CStationConfig.h"
#include "station/CStationEventFeed.h"
#include "station/CStationEvents.h"
#include "station/CStationHttpServer.h"
#include "station/CStationLog.h"
#include "station/CStationMetrics.h"
#include "station/CStationMqtt.h"
#include "station/CStationMqttTee.h"
#include "station/CStationPlant.h"
#include "station/CStationRecipeStore.h"
#include "station/CStationRecipes.h"
#include "station/CStationRoster.h"
#include "station/CStationStateFile.h"
#include "station/CStationWorker.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

class CStation {
public:
    // `configPath` is the file the configuration came from, which Reload reads again (empty: the
    // station cannot reload).
    explicit CStation(StationConfig config, std::string configPath = std::string());
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;
    ~CStation();

    CStationLog& Log() { return m_log; }
    CStationEvents& Events() { return m_events; }
    // The configuration it started with, its controllers (and log level) those of the last
    // reload; read it on the thread that reloads.
    const StationConfig& Config() const { return m_config; }

    // Reads the token file and the state file, starts every worker and the HTTP server. False
    // with the reason when something cannot be started (nothing is left running then).
    bool Start(std::string& error);
    // The port the API listens on.
    int Port() const { return m_server ? m_server->Port() : 0; }
    // The MQTT link; null without an [mqtt] table (or before Start).
    CStationMqtt* Mqtt() { return m_mqtt.get(); }
    // The station's metrics (what GET /metrics shows).
    CStationMetrics& Metrics() { return m_metrics; }
    // The worker of a controller; null for an unknown name. The worker stays alive as long as the
    // pointer is held, also when a reload removes it (it is stopped then).
    std::shared_ptr<CStationWorker> Worker(const std::string& name);
    // The controllers of the running station, in order.
    const CStationRoster& Roster() const { return m_roster; }

    // Reads the configuration file again and checks it as `check` does. An invalid file is
    // refused with every error ("FILE:LINE:COLUMN: message", logged too) and nothing changes.
    // Otherwise: a controller whose table is unchanged keeps its worker (link, connection count,
    // levels); an added one starts; a removed one stops (disconnects; its state-file entry stays,
    // so the same controller added again gets its last commanded state back); one whose
    // settings changed is stopped and started anew (with its state-file entry). The log level
    // takes effect at once; the other station-wide settings (listen address, token file, TLS,
    // allowed hosts, event streams, state file, name, probe interval, [mqtt]) keep their running
    // values until a restart, named in restartNeeded and logged as a warning. The event stream
    // and the MQTT link are told of a changed list. Any thread; one reload at a time.
    ReloadResult Reload();
    // The plant view; null without a [plant] table (or before Start).
    CStationPlant* Plant() { return m_plant.get(); }
    // The recipes (after Start).
    CStationRecipes* Recipes() { return m_recipes.get(); }
    // Stops the server and every worker (each disconnects its driver).
    void Stop();

private:
    StationConfig m_config;
    const std::string m_configPath;
    CStationLog m_log;
    CStationEvents m_events;
    CStationEventFeed m_feed{m_events}; // the workers' changes as the API's events
    CStationMqttTee m_tee{m_feed};      // ... and to the MQTT link, when there is one
    CStationMetrics m_metrics{m_config.name};
    std::unique_ptr<CStationStateFile> m_state;
    std::unique_ptr<CStationRecipeStore> m_recipeStore;
    std::unique_ptr<CStationRecipes> m_recipes; // between the workers and m_tee
    CStationRoster m_roster;
    std::map<std::string, int> m_indexOf; // each controller's driver index (kept over a change)
    int m_nextIndex = 1;
    std::mutex m_reloadMutex; // one reload at a time, and none during Start or Stop
    bool m_running = false;
    std::unique_ptr<CStationPlant> m_plant; // with [plant]: fed by the link, read by the server
    std::unique_ptr<CStationHttpServer> m_server;
    std::unique_ptr<CStationMqtt> m_mqtt;
};

} // namespace lcstation
