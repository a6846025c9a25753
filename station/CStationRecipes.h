#pragma once

// The station's recipes at run time: the configured ones ([recipe.NAME], read-only) and the
// saved ones (CStationRecipeStore), the routes that list, save, remove and apply them, and the
// current recipe (the last applied) with the channels changed since. Each route's work is a
// function of plain values (the name of the path, the body text) that gives the HTTP status and
// the JSON text of the answer, so any HTTP server can carry it:
//
//   GET    /api/recipes              {"recipes": [recipe, ...], "current": current or null}
//   GET    /api/recipes/NAME         one recipe: {"name", "source": "config"|"saved",
//                                    "saved" (ms, saved ones), "controllers": {...}}
//   PUT    /api/recipes/NAME         body {"controllers": {"ring": {"0": {"level": 200,
//                                    "on": true}, "left": {...}}}}: saved (200), checked first
//                                    against the controllers (400); a configured recipe is
//                                    read-only (409); not written (500)
//   DELETE /api/recipes/NAME         a saved recipe removed (200); 404 none, 409 configured
//   POST   /api/recipes/NAME/apply   applied: {"recipe", "fully_applied", "saved",
//                                    "controllers": {"ring": {"result": "done", "error": null},
//                                    ...}}
//
// Applying: the recipe is checked whole against the station's controllers first (each one
// there, each setting one its model takes, through the command layer); a recipe that fails is
// refused (400) before anything is sent. Then every controller's part goes to its worker at once
// (one thread per controller, so a slow or absent controller delays no other) and the answer
// waits for all of them: per controller "done", "refused", "link_down", "not_done", "no_answer"
// or "not_saved" with the reason. Fully applied: every controller carried out its part (200, or
// 500 when a change could not be saved); otherwise 502, the results saying which failed. One
// recipe is applied at a time.
//
// The current recipe is the one applied last, with its results and, per controller, the
// channels of the recipe whose commanded level or on/off is no longer (or not yet) the recipe's
// ("changed"). It is published on the event stream as a "recipe" event
// {"type": "recipe", "current": {...}} whenever it or its changed channels change: the object
// sits between the workers and the station's event feed and sees every level change.
// Thread-safe.

#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationRecipe.h"
#include "station/CStationRecipeStore.h"
#include "station/CStationRoster.h"
#include "station/CStationWorker.h"
#include "station/IStationWorkerEvents.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lcstation {

// The largest body of PUT /api/recipes/NAME.
constexpr size_t kRecipeBodyLimit = 32 * 1024;

// An answer of a route: the HTTP status and the JSON text of the body.
struct StationReply {
    int status = 200;
    std::string body;
};

// What became of one controller's part of a recipe.
struct RecipeControllerResult {
    std::string controller;
    StationResult result = StationResult::Done;
    std::string error; // when not done
};

// What became of applying a recipe.
struct RecipeApplication {
    std::string recipe;
    bool unknown = false; // no recipe of that name: nothing sent
    bool refused = false; // refused before anything was sent: `error` says why
    std::string error;
    bool fullyApplied = false;                       // every controller carried out its part
    bool saved = false;                              // ... and every change is in the state file
    std::vector<RecipeControllerResult> controllers; // in the recipe's order
};

class CStationRecipes : public IStationWorkerEvents {
public:
    // `configured` from the station's file; the store, hub, log and `next` (where the workers'
    // events go on to) belong to the caller and outlive this object.
    CStationRecipes(std::vector<Recipe> configured, CStationRecipeStore& store,
                    CStationEvents& events, CStationLog& log, IStationWorkerEvents& next);

    // The workers the recipes act on (before they start, and again whenever the set changes).
    void SetWorkers(CStationRoster::Workers workers);
    // The configured recipes, in place of those given before (a configuration reloaded).
    void SetConfigured(std::vector<Recipe> configured);

    // Applies a recipe as the header comment says; returns the results.
    RecipeApplication Apply(const std::string& name);
    // The answer to an application as JSON: {"recipe", "fully_applied", "saved", "controllers":
    // {NAME: {"result", "error"}}} ({"error", "recipe"} when unknown or refused).
    static nlohmann::json ApplicationJson(const RecipeApplication& application);

    // The routes (the header comment).
    StationReply List() const;
    StationReply Get(const std::string& name) const;
    StationReply Put(const std::string& name, const std::string& body);
    StationReply Delete(const std::string& name);
    StationReply ApplyRoute(const std::string& name);

    // The current recipe as the API shows it ({"name", "applied", "fully_applied", "controllers",
    // "changed": {CONTROLLER: [channels]}}), null before the first application.
    nlohmann::json CurrentJson() const;

    // Worker events: passed on to `next`; a level change also updates the current recipe's
    // changed channels.
    void LinkChanged(const std::string& controller, bool up, long long sinceMs,
                     const std::string& error) override;
    void LevelChanged(const std::string& controller, int channel, double level, int on,
                      const char* source) override;
    void LevelsReported(const std::string& controller,
                        const std::vector<std::optional<double>>& levels) override;
    void Problem(const std::string& controller, const std::string& message) override;

private:
    struct Current {
        Recipe recipe;
        long long appliedMs = 0;
        RecipeApplication application;
        std::map<std::string, std::vector<int>> changed;
    };

    bool Find(const std::string& name, Recipe& out) const;
    bool Configured(const std::string& name) const;
    // The controllers' configurations, alive while `keep` (set to the workers) is held.
    std::vector<const ControllerConfig*> Controllers(CStationRoster::Workers& keep) const;
    std::shared_ptr<CStationWorker> Worker(const std::string& name) const;
    // The channels of a part whose commanded state is not the part's.
    std::vector<int> ChangedOf(const RecipePart& part) const;
    static nlohmann::json RecipeJson(const Recipe& recipe);
    nlohmann::json CurrentJsonLocked() const;
    void PublishCurrent();

    CStationRecipeStore& m_store;
    CStationEvents& m_events;
    CStationLog& m_log;
    IStationWorkerEvents& m_next;
    std::mutex m_applying;      // one application at a time; held across it
    mutable std::mutex m_mutex; // guards what follows; never held across a worker call
    std::vector<Recipe> m_configured;
    CStationRoster::Workers m_workers;
    std::optional<Current> m_current;
    unsigned long long m_applications = 0; // how many times m_current was set
};

} // namespace lcstation
