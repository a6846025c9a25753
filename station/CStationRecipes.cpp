/*
 * Answers the recipe routes, applies recipes to the workers, and tracks how far the channels have
 * since moved from the recipe applied last. Apply checks a recipe, sends each part to its worker,
 * stores the outcome in m_current and publishes it; worker events then pass through LevelChanged,
 * which recomputes the changed channels. m_mutex guards the lists and m_current and is held only
 * briefly, since the helpers lock it themselves. m_applying is taken before m_mutex and spans a
 * whole application. The workers must be set before recipes can be checked or applied against
 * them.
 */
#include "station/CStationRecipes.h"

#include <cmath>
#include <thread>

namespace lcstation {

using nlohmann::json;

namespace {

// Invalid UTF-8 is replaced, because a plain dump() would throw on it. Texts here can hold such
// bytes: a name comes from the path, and cutting it at 64 bytes can split a character.
StationReply Answer(int status, const json& body) {
    return {status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

StationReply Error(int status, const std::string& error) {
    return Answer(status, json{{"error", error}});
}

// Levels are doubles, so equality has a tolerance: 0.1 + 0.2 and 0.3 count as the same level, 200
// and 200.001 do not.
bool SameLevel(double a, double b) {
    return std::fabs(a - b) < 1e-9;
}

} // namespace

CStationRecipes::CStationRecipes(std::vector<Recipe> configured, CStationRecipeStore& store,
                                 CStationEvents& events, CStationLog& log,
                                 IStationWorkerEvents& next)
    : m_store(store), m_events(events), m_log(log), m_next(next),
      m_configured(std::move(configured)) {}

// Calls already under way keep the workers they copied, so replacing the list here does not pull a
// worker from under them.
void CStationRecipes::SetWorkers(CStationRoster::Workers workers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers = std::move(workers);
}

void CStationRecipes::SetConfigured(std::vector<Recipe> configured) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured = std::move(configured);
}

// Takes m_mutex, which is not recursive, so a caller must not hold it.
bool CStationRecipes::Configured(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Recipe& recipe : m_configured)
        if (recipe.name == name)
            return true;
    return false;
}

bool CStationRecipes::Find(const std::string& name, Recipe& out) const {
    // A configured recipe hides a saved one of the same name.
    {
        // The lock covers only the configured list and is released before the store is asked.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Recipe& recipe : m_configured)
            if (recipe.name == name) {
                out = recipe;
                return true;
            }
    }
    return m_store.Find(name, out);
}

// The pointers are taken from the copy in `keep`, not from m_workers, because SetWorkers may
// replace m_workers as soon as the lock is released.
std::vector<const ControllerConfig*>
CStationRecipes::Controllers(CStationRoster::Workers& keep) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    keep = m_workers;
    std::vector<const ControllerConfig*> out;
    for (const auto& worker : keep)
        out.push_back(&worker->Config());
    return out;
}

std::shared_ptr<CStationWorker> CStationRecipes::Worker(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& worker : m_workers)
        if (worker->Name() == name)
            return worker;
    return nullptr;
}

// Takes m_mutex through Worker, so it must be called without it. An unknown controller gives an
// empty list, the same answer as a controller with nothing changed.
std::vector<int> CStationRecipes::ChangedOf(const RecipePart& part) const {
    std::vector<int> changed;
    const std::shared_ptr<CStationWorker> worker = Worker(part.controller);
    if (!worker)
        return changed;
    // One copy of the state serves the whole loop, so all channels are compared at the same
    // moment.
    const ControllerState state = worker->State();
    for (const ChannelSetting& s : part.channels) {
        // The sign is tested first, since a negative channel cast to size_t would become a huge
        // index.
        if (s.channel < 0 || static_cast<size_t>(s.channel) >= state.channels.size())
            continue;
        const ControllerState::Channel& now = state.channels[static_cast<size_t>(s.channel)];
        // A setting without a level is not compared by level. A negative current level counts as
        // different before any comparison: with 200 in the recipe, both -1 and 150 mark the
        // channel, 200 does not.
        const bool level = s.level && (now.level < 0 || !SameLevel(now.level, *s.level));
        // Compared as integers, so a current value that is neither 0 nor 1 differs from both on
        // and off.
        const bool on = s.on && now.on != (*s.on ? 1 : 0);
        if (level || on)
            changed.push_back(s.channel);
    }
    return changed;
}

RecipeApplication CStationRecipes::Apply(const std::string& name) {
    // Held until the result is published, so a second caller waits and m_current ends up as the
    // recipe that was really sent last.
    std::lock_guard<std::mutex> applying(m_applying);
    RecipeApplication application;
    application.recipe = name;
    Recipe recipe;
    if (!Find(name, recipe)) {
        application.unknown = true;
        application.error = "no recipe '" + name.substr(0, 64) + "'";
        return application;
    }
    // Checked whole before anything is sent: a recipe is applied to all its controllers or to
    // none of them for a reason the station can tell beforehand.
    CStationRoster::Workers held; // the configurations checked against stay alive
    // An unknown or refused recipe returns before m_current is touched, so the former recipe stays
    // current.
    if (!CStationRecipe::Check(recipe, Controllers(held), application.error)) {
        application.refused = true;
        m_log.Warn("station", "recipe refused: " + application.error);
        return application;
    }
    // The list may have been replaced since the check. A controller gone by now yields a null
    // worker here, and its part is reported as refused while the others still go out.
    std::vector<std::shared_ptr<CStationWorker>> workers;
    for (const RecipePart& part : recipe.controllers)
        workers.push_back(Worker(part.controller));
    // Sized before the first thread starts: each thread writes through a reference to its own
    // element, and growing the vector later would leave those references dangling.
    application.controllers.resize(recipe.controllers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < recipe.controllers.size(); ++i) {
        RecipeControllerResult& result = application.controllers[i];
        result.controller = recipe.controllers[i].controller;
        StationCommand command;
        command.kind = CommandKind::SetChannels;
        command.settings = recipe.controllers[i].channels;
        std::shared_ptr<CStationWorker> worker = workers[i];
        // The result is captured by reference to its vector element, but worker and command by
        // value, because those locals end with this loop pass while the thread still runs.
        auto carry = [&result, worker, command] {
            if (!worker) {
                result.result = StationResult::Refused;
                result.error = "no such controller";
                return;
            }
            const CommandOutcome out = worker->Execute(command);
            result.result = out.result;
            result.error = out.error;
        };
        // Every controller at once, each on its own worker.
        threads.emplace_back(carry);
    }
    // The results may be read without a lock only after the joins, which also keep `application`
    // alive for as long as a thread writes to it.
    for (std::thread& thread : threads)
        thread.join();
    // Both flags start true and one bad result clears them. Done with NotSaved leaves fullyApplied
    // true and saved false; Done with a refused part makes both false.
    application.fullyApplied = true;
    application.saved = true;
    std::string failed;
    for (const RecipeControllerResult& result : application.controllers) {
        const bool carried =
            result.result == StationResult::Done || result.result == StationResult::NotSaved;
        application.fullyApplied = application.fullyApplied && carried;
        application.saved = application.saved && result.result == StationResult::Done;
        if (result.result != StationResult::Done)
            failed +=
                (failed.empty() ? "" : ", ") + result.controller + " " + ResultName(result.result);
    }
    if (failed.empty())
        m_log.Info("station", "recipe '" + name + "' applied");
    else
        m_log.Warn("station", "recipe '" + name + "' not fully applied: " + failed);
    // Built for a partly failed application too: the channels that did not follow then show up as
    // changed. It is filled outside m_mutex because ChangedOf locks it.
    Current current;
    current.recipe = recipe;
    current.appliedMs = UnixMillis();
    current.application = application;
    // Each controller of the recipe gets an entry, an empty list when nothing differs.
    for (const RecipePart& part : recipe.controllers)
        current.changed[part.controller] = ChangedOf(part);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The recipe and the counter change under one lock, so LevelChanged can tell from the
        // counter that its work belongs to an earlier application.
        m_current = std::move(current);
        ++m_applications;
    }
    PublishCurrent();
    return application;
}

json CStationRecipes::ApplicationJson(const RecipeApplication& application) {
    if (application.unknown || application.refused)
        return json{{"error", application.error}, {"recipe", application.recipe}};
    json controllers = json::object();
    for (const RecipeControllerResult& result : application.controllers)
        controllers[result.controller] = {
            {"result", ResultName(result.result)},
            {"error", result.error.empty() ? json(nullptr) : json(result.error)}};
    return json{{"recipe", application.recipe},
                {"fully_applied", application.fullyApplied},
                {"saved", application.saved},
                {"controllers", controllers}};
}

json CStationRecipes::RecipeJson(const Recipe& recipe) {
    json out{{"name", recipe.name},
             {"source", recipe.configured ? "config" : "saved"},
             {"controllers", CStationRecipeStore::PartsJson(recipe.controllers)}};
    if (!recipe.configured)
        out["saved"] = recipe.savedMs;
    return out;
}

// The caller holds m_mutex, as m_current is read here without locking.
json CStationRecipes::CurrentJsonLocked() const {
    if (!m_current)
        return json(nullptr);
    json changed = json::object();
    for (const auto& [controller, channels] : m_current->changed)
        changed[controller] = channels;
    json out = ApplicationJson(m_current->application);
    // The application calls the name "recipe"; the current recipe gives it as "name" instead.
    out.erase("recipe");
    out["name"] = m_current->recipe.name;
    out["applied"] = m_current->appliedMs;
    out["changed"] = changed;
    return out;
}

json CStationRecipes::CurrentJson() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CurrentJsonLocked();
}

// Call it without m_mutex: CurrentJson locks it, and releases it before the event goes out. The
// event shows the state at this moment, which may already be newer than the change that led here.
void CStationRecipes::PublishCurrent() {
    m_events.Publish("recipe", json{{"type", "recipe"}, {"current", CurrentJson()}}.dump(
                                   -1, ' ', false, json::error_handler_t::replace));
}

StationReply CStationRecipes::List() const {
    json all = json::array();
    std::vector<Recipe> configured;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        configured = m_configured;
    }
    for (const Recipe& recipe : configured)
        all.push_back(RecipeJson(recipe));
    // Saved recipes hidden by a configured one are left out, matching what Find would return for
    // the name.
    for (const Recipe& recipe : m_store.All())
        if (!Configured(recipe.name))
            all.push_back(RecipeJson(recipe));
    return Answer(200, json{{"recipes", all}, {"current", CurrentJson()}});
}

StationReply CStationRecipes::Get(const std::string& name) const {
    Recipe recipe;
    if (!Find(name, recipe))
        return Error(404, "no recipe '" + name.substr(0, 64) + "'");
    return Answer(200, RecipeJson(recipe));
}

// The checks run from the name to the content, and nothing is written until all of them pass.
StationReply CStationRecipes::Put(const std::string& name, const std::string& body) {
    if (!CStationRecipe::ValidName(name))
        return Error(400, "a recipe name has 1-64 letters, digits, '-', '_' or '.'");
    if (Configured(name))
        return Error(409,
                     "recipe '" + name + "' is configured in the station's file and is read-only");
    if (body.size() > kRecipeBodyLimit)
        return Error(400, "the body is over " + std::to_string(kRecipeBodyLimit) + " bytes");
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // catches.
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded())
        return Error(400, "malformed JSON");
    if (!doc.is_object())
        return Error(400, "the body must be a JSON object: {\"controllers\": {...}}");
    // Unknown fields are refused rather than ignored: {"controllers": {}, "name": "x"} gets 400
    // naming "name".
    for (const auto& item : doc.items())
        if (item.key() != "controllers")
            return Error(400,
                         "unknown field \"" + item.key().substr(0, 32) + "\"; fields: controllers");
    if (!doc.contains("controllers"))
        return Error(400, "the body wants \"controllers\"");
    Recipe recipe;
    recipe.name = name;
    std::string reason;
    CStationRoster::Workers held; // the configurations below stay alive
    // Reading the parts and checking them use this one list, so a change of workers in between
    // cannot make them disagree.
    const std::vector<const ControllerConfig*> controllers = Controllers(held);
    if (!CStationRecipeStore::PartsFromJson(doc["controllers"], controllers, recipe.controllers,
                                            reason) ||
        !CStationRecipe::Check(recipe, controllers, reason))
        return Error(400, reason);
    if (!m_store.Save(recipe, reason))
        return Error(500, "recipe not saved: " + reason);
    m_log.Info("station", "recipe '" + name + "' saved");
    // Read back so that the answer shows the recipe as the store holds it.
    Recipe saved;
    m_store.Find(name, saved);
    return Answer(200, json{{"ok", true}, {"saved", true}, {"recipe", RecipeJson(saved)}});
}

// The current recipe is not affected, since m_current holds its own copy.
StationReply CStationRecipes::Delete(const std::string& name) {
    if (Configured(name))
        return Error(409,
                     "recipe '" + name + "' is configured in the station's file and is read-only");
    bool existed = false;
    std::string error;
    if (!m_store.Remove(name, existed, error))
        return Error(500, "recipe not removed: " + error);
    if (!existed)
        return Error(404, "no recipe '" + name.substr(0, 64) + "'");
    m_log.Info("station", "recipe '" + name + "' removed");
    return Answer(200, json{{"ok", true}});
}

StationReply CStationRecipes::ApplyRoute(const std::string& name) {
    const RecipeApplication application = Apply(name);
    json body = ApplicationJson(application);
    if (application.unknown)
        return Answer(404, body);
    if (application.refused)
        return Answer(400, body);
    body["ok"] = application.fullyApplied && application.saved;
    // All done gives 200, all carried out but one not saved gives 500, and one link down gives
    // 502, whatever the saving did.
    return Answer(application.fullyApplied ? (application.saved ? 200 : 500) : 502, body);
}

void CStationRecipes::LinkChanged(const std::string& controller, bool up, long long sinceMs,
                                  const std::string& error) {
    m_next.LinkChanged(controller, up, sinceMs, error);
}

void CStationRecipes::LevelChanged(const std::string& controller, int channel, double level, int on,
                                   const char* source) {
    // Passed on first and without a lock, so the next listener gets the event even when no recipe
    // is current.
    m_next.LevelChanged(controller, channel, level, on, source);
    std::optional<RecipePart> part;
    unsigned long long application = 0;
    {
        // The part is copied out with the counter, because ChangedOf needs m_mutex free.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_current)
            return;
        application = m_applications;
        for (const RecipePart& p : m_current->recipe.controllers)
            if (p.controller == controller)
                part = p;
    }
    if (!part)
        return;
    const std::vector<int> changed = ChangedOf(*part);
    {
        // If the counter was 4 at the copy and is 5 now, the list belongs to a replaced recipe and
        // is dropped. An unchanged list is dropped too, which spares the stream an event for each
        // level step.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A recipe applied meanwhile has changed channels of its own.
        if (!m_current || m_applications != application ||
            m_current->changed[controller] == changed)
            return;
        m_current->changed[controller] = changed;
    }
    PublishCurrent();
}

void CStationRecipes::LevelsReported(const std::string& controller,
                                     const std::vector<std::optional<double>>& levels) {
    m_next.LevelsReported(controller, levels);
}

void CStationRecipes::Problem(const std::string& controller, const std::string& message) {
    m_next.Problem(controller, message);
}

} // namespace lcstation
