#include "station/CStation.h"

#include "station/CStationPanel.h"

#include <fstream>
#include <sstream>

namespace lcstation {

CStation::CStation(StationConfig config) : m_config(std::move(config)) {
    m_log.SetLevel(m_config.logLevel);
}

CStation::~CStation() {
    Stop();
}

CStationWorker* CStation::Worker(const std::string& name) {
    for (auto& worker : m_workers)
        if (worker->Name() == name)
            return worker.get();
    return nullptr;
}

bool CStation::Start(std::string& error) {
    std::string token;
    if (!m_config.tokenFile.empty()) {
        std::ifstream in(m_config.tokenFile, std::ios::binary);
        if (!in) {
            error = "cannot read the token file " + m_config.tokenFile;
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        token = text.str();
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r' ||
                                  token.back() == ' ' || token.back() == '\t'))
            token.pop_back();
        if (token.size() < 16) {
            error = "the token in " + m_config.tokenFile + " is shorter than 16 characters";
            return false;
        }
    }
    m_state = std::make_unique<CStationStateFile>(m_config.stateFile);
    const StateFileOpening opening = m_state->Open();
    for (const std::string& note : opening.notes)
        m_log.Warn("station", "state file: " + note);
    if (opening.verdict == StateFileVerdict::Refused) {
        error = "state file refused: " + opening.reason;
        m_state.reset();
        return false;
    }
    if (opening.verdict == StateFileVerdict::Degraded)
        m_log.Error("station",
                    "storage fault: " + opening.reason +
                        "; changes are carried out but not saved until a write succeeds");
    m_recipeStore =
        std::make_unique<CStationRecipeStore>(CStationRecipeStore::PathBeside(m_config.stateFile));
    const RecipesFileOpening recipesOpening = m_recipeStore->Open();
    for (const std::string& note : recipesOpening.notes)
        m_log.Warn("station", "recipes file: " + note);
    if (recipesOpening.refused) {
        error = "recipes file refused: " + recipesOpening.reason;
        m_recipeStore.reset();
        m_state.reset();
        return false;
    }
    m_recipes =
        std::make_unique<CStationRecipes>(m_config.recipes, *m_recipeStore, m_events, m_log, m_tee);
    std::vector<CStationWorker*> workers;
    for (size_t i = 0; i < m_config.controllers.size(); ++i) {
        m_workers.push_back(
            std::make_unique<CStationWorker>(m_config.controllers[i], static_cast<int>(i + 1),
                                             m_config.probeSeconds, *m_recipes, m_log, *m_state));
        workers.push_back(m_workers.back().get());
    }
    m_recipes->SetWorkers(workers);
    HttpAccess access;
    access.allowedHosts = m_config.allowedHosts;
    access.tlsCertificate = m_config.tlsCertificate;
    access.tlsKey = m_config.tlsKey;
    access.maxEventStreams = m_config.maxEventStreams;
    m_server = std::make_unique<CStationHttpServer>(workers, m_events, m_log, token, access);
    m_server->SetPage(CStationPanel::Html());
    m_server->SetRecipes(m_recipes.get());
    if (!m_server->Start(m_config.listenHost, m_config.listenPort, error)) {
        m_server.reset();
        m_workers.clear();
        return false;
    }
    if (m_config.mqtt.enabled) {
        m_mqtt = std::make_unique<CStationMqtt>(m_config, workers, m_log);
        m_mqtt->SetRecipes(m_recipes.get());
        if (!m_mqtt->Start(error)) {
            m_mqtt.reset();
            m_server->Stop();
            m_server.reset();
            m_workers.clear();
            return false;
        }
        m_tee.SetSecond(m_mqtt.get());
    }
    for (auto& worker : m_workers)
        worker->Start();
    return true;
}

void CStation::Stop() {
    if (m_server)
        m_server->Stop();
    if (m_mqtt)
        m_mqtt->Stop(); // before the workers: its commands still reach them
    // Every worker disconnects at once; the stop takes the longest disconnect, not their sum.
    for (auto& worker : m_workers)
        worker->RequestStop();
    for (auto& worker : m_workers)
        worker->Stop();
    m_tee.SetSecond(nullptr);
    m_mqtt.reset();
    m_server.reset();
    m_workers.clear();
    if (m_recipes)
        m_recipes->SetWorkers({});
}

} // namespace lcstation
