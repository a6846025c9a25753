#pragma once

// A whole station: the workers of every configured controller, the state file, the event hub,
// the log, the HTTP server with the web panel and the MQTT link, started and stopped together; the
// one place that puts the layers together. `lightcontrol-station serve` runs one; the tests run one
// inside their own process.

#include "station/CStationConfig.h"
#include "station/CStationEventFeed.h"
#include "station/CStationEvents.h"
#include "station/CStationHttpServer.h"
#include "station/CStationLog.h"
#include "station/CStationMqtt.h"
#include "station/CStationMqttTee.h"
#include "station/CStationRecipeStore.h"
#include "station/CStationRecipes.h"
#include "station/CStationStateFile.h"
#include "station/CStationWorker.h"

#include <memory>
#include <string>
#include <vector>

namespace lcstation {

class CStation {
public:
    explicit CStation(StationConfig config);
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;
    ~CStation();

    CStationLog& Log() { return m_log; }
    CStationEvents& Events() { return m_events; }
    const StationConfig& Config() const { return m_config; }

    // Reads the token file and the state file, starts every worker and the HTTP server. False
    // with the reason when something cannot be started (nothing is left running then).
    bool Start(std::string& error);
    // The port the API listens on.
    int Port() const { return m_server ? m_server->Port() : 0; }
    // The MQTT link; null without an [mqtt] table (or before Start).
    CStationMqtt* Mqtt() { return m_mqtt.get(); }
    // The recipes (after Start).
    CStationRecipes* Recipes() { return m_recipes.get(); }
    // The worker of a controller; null for an unknown name.
    CStationWorker* Worker(const std::string& name);
    // Stops the server and every worker (each disconnects its driver).
    void Stop();

private:
    StationConfig m_config;
    CStationLog m_log;
    CStationEvents m_events;
    CStationEventFeed m_feed{m_events}; // the workers' changes as the API's events
    CStationMqttTee m_tee{m_feed};      // ... and to the MQTT link, when there is one
    std::unique_ptr<CStationStateFile> m_state;
    std::unique_ptr<CStationRecipeStore> m_recipeStore;
    std::unique_ptr<CStationRecipes> m_recipes; // between the workers and m_tee
    std::vector<std::unique_ptr<CStationWorker>> m_workers;
    std::unique_ptr<CStationHttpServer> m_server;
    std::unique_ptr<CStationMqtt> m_mqtt;
};

} // namespace lcstation
