/*
 * Assembles the station from one configuration, brings its parts up and down in a fixed order, and
 * swaps controllers while it runs. Start opens the state and recipes files, makes a worker per
 * controller, then starts the server and the MQTT link, and the workers last, so the listeners are
 * in place before the first report. Reload compares the configuration file with the running
 * workers and replaces those that differ. Stop runs from the server through the link to the
 * workers. m_reloadMutex keeps Start, Reload and the later part of Stop apart, and m_running tells
 * Reload whether there is a station to change.
 */
#include "station/CStation.h"

#include "station/CStationPanel.h"
#include "station/CStationPlantPage.h"
#include "station/CStationReloadReply.h"

#include <fstream>
#include <set>
#include <sstream>

namespace lcstation {

namespace {

// Joins names for a log line: {"a", "b"} gives "a, b", and an empty list gives "none", so the line
// never ends in a bare colon.
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list.empty() ? "none" : list;
}

// Stops every worker at once: the stop takes the longest disconnect, not their sum.
void StopAll(const std::vector<std::shared_ptr<CStationWorker>>& workers) {
    // Two passes on purpose: asking all of them before waiting for the first lets the disconnects
    // overlap. With disconnects of 1, 2 and 3 seconds the wait is about 3, not 6.
    for (const auto& worker : workers)
        worker->RequestStop();
    for (const auto& worker : workers)
        worker->Stop();
}

// Where other machines find the panel: panel_url, else the listen address (a name of
// allowed_hosts when the station listens on every address); empty when nothing names it.
std::string PanelUrl(const StationConfig& config, int port) {
    if (!config.panelUrl.empty())
        return config.panelUrl;
    std::string host = config.listenHost;
    // A wildcard address says where the server listens, not where a browser can reach it, so it
    // must not end up in a link.
    if (host.empty() || host == "0.0.0.0" || host == "::") {
        if (config.allowedHosts.empty())
            return std::string();
        host = config.allowedHosts.front();
    }
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return (config.tlsCertificate.empty() ? "http://" : "https://") + host + ":" +
           std::to_string(port) + "/";
}

} // namespace

CStation::CStation(StationConfig config, std::string configPath)
    : m_config(std::move(config)), m_configPath(std::move(configPath)) {
    m_log.SetLevel(m_config.logLevel);
}

// Stop may have run already. A second run finds null pointers and an empty roster and does nothing
// more.
CStation::~CStation() {
    Stop();
}

std::shared_ptr<CStationWorker> CStation::Worker(const std::string& name) {
    return m_roster.Find(name);
}

bool CStation::Start(std::string& error) {
    std::lock_guard<std::mutex> reloading(m_reloadMutex);
    std::string token;
    // Without a token file the token stays empty, which CStationApi::Authorised takes as "no token
    // wanted".
    if (!m_config.tokenFile.empty()) {
        std::ifstream in(m_config.tokenFile, std::ios::binary);
        if (!in) {
            error = "cannot read the token file " + m_config.tokenFile;
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        token = text.str();
        // Editors tend to end a file with a line break, which no client would send. Blanks at the
        // front are kept and count as part of the token.
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r' ||
                                  token.back() == ' ' || token.back() == '\t'))
            token.pop_back();
        // Measured after the trimming: 15 characters and a line break make 16 bytes in the file
        // but are refused.
        if (token.size() < 16) {
            error = "the token in " + m_config.tokenFile + " is shorter than 16 characters";
            return false;
        }
    }
    StateFileOptions stateOptions;
    // Points into m_metrics, which is declared before m_state and so is destroyed after it.
    stateOptions.writeTimes = &m_metrics.StateFileWrites();
    m_state = std::make_unique<CStationStateFile>(m_config.stateFile, stateOptions);
    m_metrics.SetStateFile(m_state.get());
    const StateFileOpening opening = m_state->Open();
    for (const std::string& note : opening.notes)
        m_log.Warn("station", "state file: " + note);
    if (opening.verdict == StateFileVerdict::Refused) {
        error = "state file refused: " + opening.reason;
        m_metrics.SetStateFile(nullptr);
        m_state.reset();
        return false;
    }
    // Unlike a refusal, a degraded state file does not end the start: the station runs on with the
    // fault logged.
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
    CStationRoster::Workers workers;
    for (const ControllerConfig& controller : m_config.controllers) {
        // The map and the worker get the same number, since the increment comes only in the
        // constructor call below. The first controller gets 1 and leaves m_nextIndex at 2.
        m_indexOf[controller.name] = m_nextIndex;
        workers.push_back(std::make_shared<CStationWorker>(
            controller, m_nextIndex++, m_config.probeSeconds, *m_recipes, m_log, *m_state));
    }
    // Roster and recipes know the workers before the server listens, so the first request already
    // finds every controller, though none is started yet.
    m_roster.Set(workers);
    m_recipes->SetWorkers(workers);
    HttpAccess access;
    access.allowedHosts = m_config.allowedHosts;
    access.tlsCertificate = m_config.tlsCertificate;
    access.tlsKey = m_config.tlsKey;
    access.maxEventStreams = m_config.maxEventStreams;
    access.maxConnectionsPerAddress = m_config.connectionsPerAddress;
    // Everything the server answers with is set before its Start, because requests can come in as
    // soon as it listens.
    m_server = std::make_unique<CStationHttpServer>(m_roster, m_events, m_log, token, access);
    m_server->SetPage(CStationPanel::Html());
    m_server->SetReload([this] { return Reload(); });
    m_server->SetMetrics(&m_metrics);
    if (m_config.plant.enabled) {
        m_plant = std::make_unique<CStationPlant>(m_config.plant, m_events, m_log);
        m_server->SetPlant(m_plant.get(), CStationPlantPage::Html());
        m_plant->Start();
    }
    m_server->SetRecipes(m_recipes.get());
    if (!m_server->Start(m_config.listenHost, m_config.listenPort, error)) {
        m_server.reset();
        m_plant.reset();
        m_roster.Set({});
        return false;
    }
    if (m_config.mqtt.enabled) {
        m_mqtt = std::make_unique<CStationMqtt>(m_config, m_roster, m_log);
        // Built after the server's start, so the URL carries the port the server reports and not
        // the configured one.
        m_mqtt->SetPanel(PanelUrl(m_config, m_server->Port()));
        m_mqtt->SetPlant(m_plant.get());
        m_mqtt->SetRecipes(m_recipes.get());
        if (!m_mqtt->Start(error)) {
            m_mqtt.reset();
            m_server->Stop();
            m_server.reset();
            m_plant.reset();
            m_roster.Set({});
            return false;
        }
        m_tee.SetSecond(m_mqtt.get());
        // The lambda holds a bare pointer to the link, so Stop has to clear it before m_mqtt is
        // reset.
        m_metrics.SetMqtt([mqtt = m_mqtt.get()] {
            const MqttLinkStats stats = mqtt->Stats();
            return CStationMetrics::MqttSample{stats.connected, stats.connects,  stats.refusals,
                                               stats.queued,    stats.dropped,   stats.commands,
                                               stats.malformed, stats.duplicates};
        });
    }
    // Started after the last step that can fail, and after m_tee knows the link, so the link also
    // gets the workers' first changes.
    for (const auto& worker : workers)
        worker->Start();
    // Set while m_reloadMutex is still held: a reload that came in through the listening server
    // waits, then finds the workers started.
    m_running = true;
    return true;
}

ReloadResult CStation::Reload() {
    std::lock_guard<std::mutex> reloading(m_reloadMutex);
    ReloadResult result;
    if (!m_running) {
        result.reason = "the station is not running";
        return result;
    }
    if (m_configPath.empty()) {
        result.reason = "this station was started without a configuration file";
        return result;
    }
    StationConfig next;
    std::vector<ConfigError> errors;
    // Loads into `next` and not into m_config, so a file with errors leaves the running
    // configuration untouched.
    if (!CStationConfig::Load(m_configPath, next, errors)) {
        std::istringstream lines(CStationConfig::Format(m_configPath, errors));
        for (std::string line; std::getline(lines, line);) {
            result.errors.push_back(line);
            m_log.Error("station", "reload: " + line);
        }
        result.reason = std::to_string(errors.size()) + " error" + (errors.size() == 1 ? "" : "s") +
                        " in " + m_configPath + "; nothing changed";
        m_log.Error("station", "reload refused: " + result.reason);
        return result;
    }
    result.done = true;
    // Compared with the running values, which a reload does not overwrite, so a setting that waits
    // for a restart is named again at each later reload.
    result.restartNeeded = CStationConfig::RestartNeeded(m_config, next);
    if (!result.restartNeeded.empty())
        m_log.Warn("station", "reload: " + NameList(result.restartNeeded) +
                                  " changed; the running value is kept until a restart");
    if (next.logLevel != m_config.logLevel) {
        m_config.logLevel = next.logLevel;
        m_log.SetLevel(next.logLevel);
    }

    // Which workers stay, which go, which come.
    const std::shared_ptr<const CStationRoster::Workers> running = m_roster.Snapshot();
    std::map<std::string, std::shared_ptr<CStationWorker>> byName;
    for (const auto& worker : *running)
        byName[worker->Name()] = worker;
    // The names in the new file. A running worker whose name is not among them is removed further
    // down.
    std::set<std::string> wanted;
    std::vector<std::shared_ptr<CStationWorker>> ending;
    for (const ControllerConfig& controller : next.controllers) {
        wanted.insert(controller.name);
        auto it = byName.find(controller.name);
        if (it == byName.end()) {
            result.added.push_back(controller.name);
        } else if (CStationConfig::SameController(it->second->Config(), controller)) {
            result.kept.push_back(controller.name);
        } else {
            result.changed.push_back(controller.name);
            // Only asks. The waiting is left to StopAll, so changed and removed controllers
            // disconnect side by side.
            it->second->RequestStop("the controller is restarting with its new settings");
            ending.push_back(it->second);
        }
    }
    for (const auto& worker : *running)
        if (!wanted.count(worker->Name())) {
            result.removed.push_back(worker->Name());
            worker->RequestStop("the controller was removed from the configuration");
            ending.push_back(worker);
        }
    // The old workers go first: a changed controller's new worker takes the same line or
    // address, and reads the state its old one committed last.
    StopAll(ending);
    CStationRoster::Workers workers;
    std::vector<std::shared_ptr<CStationWorker>> starting;
    for (const ControllerConfig& controller : next.controllers) {
        // byName still holds the old workers, so their settings can be read after the stop, and
        // this test sorts each controller as the first pass did.
        auto it = byName.find(controller.name);
        if (it != byName.end() &&
            CStationConfig::SameController(it->second->Config(), controller)) {
            workers.push_back(it->second);
            continue;
        }
        // A changed controller keeps its driver index (and so its COM number for a device path).
        auto index = m_indexOf.find(controller.name);
        if (index == m_indexOf.end())
            index = m_indexOf.emplace(controller.name, m_nextIndex++).first;
        // The probe interval comes from m_config and not from `next`: it is one of the settings
        // that keep their running value until a restart.
        workers.push_back(std::make_shared<CStationWorker>(
            controller, index->second, m_config.probeSeconds, *m_recipes, m_log, *m_state));
        starting.push_back(workers.back());
    }
    // Until here lookups still found the old workers, the stopping ones included. The new list
    // goes in before the new workers start.
    m_roster.Set(workers);
    m_recipes->SetWorkers(workers);
    m_recipes->SetConfigured(next.recipes);
    for (const auto& worker : starting)
        worker->Start();
    // m_nextIndex never goes down, so a number is not handed out twice: with 1, 2 and 3 in use,
    // removing the second controller and adding it again later gives it 4.
    for (const std::string& name : result.removed)
        m_indexOf.erase(name);
    // Only the controllers, and the log level above, are taken over. Copying all of `next` would
    // hide from RestartNeeded what still waits for a restart.
    m_config.controllers = next.controllers;
    m_log.Info("station", "reloaded " + m_configPath + ": added " + NameList(result.added) +
                              "; removed " + NameList(result.removed) + "; changed " +
                              NameList(result.changed) + "; kept " + NameList(result.kept));
    // A reload that kept every controller is logged but sends no event.
    if (!result.added.empty() || !result.removed.empty() || !result.changed.empty()) {
        m_events.Publish("controllers", CStationReloadReply::EventJson(result, m_roster));
        if (m_mqtt)
            m_mqtt->ControllersChanged(result);
    }
    return result;
}

void CStation::Stop() {
    {
        // A reload under way ends first; one asked for from now on is refused. The lock is not
        // held while the server stops: a request waiting for it (a reload) must be able to end.
        std::lock_guard<std::mutex> reloading(m_reloadMutex);
        m_running = false;
    }
    // The server goes first, so no new request reaches a worker that is about to stop.
    if (m_server)
        m_server->Stop();
    std::lock_guard<std::mutex> reloading(m_reloadMutex);
    if (m_mqtt)
        m_mqtt->Stop(); // before the workers: its commands still reach them
    StopAll(*m_roster.Snapshot());
    // Both hold a bare pointer to the link and must let go of it before the reset below. The
    // workers have stopped by now, so none reports through m_tee any more.
    m_tee.SetSecond(nullptr);
    m_metrics.SetMqtt(nullptr);
    if (m_plant)
        m_plant->Stop();
    m_mqtt.reset();
    m_server.reset();
    m_plant.reset(); // after the link and the server, which read it
    m_roster.Set({});
    // m_recipes itself stays, so a pointer from Recipes() remains valid after Stop. It only lets
    // go of the workers.
    if (m_recipes)
        m_recipes->SetWorkers({});
}

} // namespace lcstation
