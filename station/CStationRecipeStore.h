#pragma once

// The recipes saved at run time (PUT /api/recipes/NAME, the panel's "save as recipe"), kept in
// the recipes file beside the state file ("state.json" -> "state.recipes.json"):
//
//   {"version": 1, "recipes": {"night": {"saved": 1767000000000,
//     "controllers": {"ring": {"0": {"level": 10, "on": true}, "3": {"on": false}}}}}}
//
// The file is written as the state file is (platform/internal/AtomicFile.h: a temporary file
// flushed and renamed over the old one, the folder flushed), whole, on every change; a change is
// taken into memory only once it is on the disk, so a save answered as done survives a kill or
// a power loss, and a failed save changes nothing. At the start (Open) the path is checked as
// the state file's is: something that is not a regular file, or a file over 1 MiB, is refused
// (the station does not start on it); a file that cannot be read or is no recipes file is kept
// aside under a new name ("FILE.bad-<UTC time>") and the station starts with no saved recipes;
// single recipes that cannot be used are dropped, each named, and a copy of the file as it was
// is kept aside, since the next save replaces it. It is never silently overwritten. Without a
// state file the recipes are kept in memory only.
//
// Whether a recipe fits the station's controllers is checked where it is saved and applied
// (CStationRecipe::Check), not here: a saved recipe outlives a change of the configuration.
// Thread-safe.

#include "station/CStationConfig.h"
#include "station/CStationRecipe.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

// What Open found and did.
struct RecipesFileOpening {
    bool refused = false; // the station must not start on this path (reason says why)
    std::string reason;
    std::vector<std::string> notes; // one log line each: recipes dropped, files kept aside
};

class CStationRecipeStore {
public:
    // An empty path keeps saved recipes in memory only.
    explicit CStationRecipeStore(std::string path) : m_path(std::move(path)) {}
    CStationRecipeStore(const CStationRecipeStore&) = delete;
    CStationRecipeStore& operator=(const CStationRecipeStore&) = delete;

    // The recipes file that goes with a state file: beside it, ".json" (if any) replaced by
    // ".recipes.json". Empty for no state file.
    static std::string PathBeside(const std::string& stateFile);
    const std::string& Path() const { return m_path; }

    // Checks the path and loads the file, as the header comment says. Call once, first.
    RecipesFileOpening Open();

    // Every saved recipe, in name order.
    std::vector<Recipe> All() const;
    // A saved recipe by name; false when there is none.
    bool Find(const std::string& name, Recipe& out) const;
    // Saves a recipe (a new one or in place of the one of its name): the file is replaced first,
    // memory only once it is durable. False with the reason when the file cannot be written
    // (nothing changed then).
    bool Save(const Recipe& recipe, std::string& error);
    // Removes a saved recipe the same way. False with the reason when the file cannot be
    // written; `existed` tells whether there was one of that name.
    bool Remove(const std::string& name, bool& existed, std::string& error);

    // A recipe's controllers as JSON: {"ring": {"0": {"level": 10, "on": true}, ...}, ...}.
    static nlohmann::json PartsJson(const std::vector<RecipePart>& parts);
    // Reads that form. A channel is its number or, where `controllers` has the controller, the
    // channel's name. False with a one-line reason when the form is wrong (not objects, a level
    // that is no finite number, an on that is no boolean, an unknown key, a channel twice).
    static bool PartsFromJson(const nlohmann::json& controllers,
                              const std::vector<const ControllerConfig*>& known,
                              std::vector<RecipePart>& parts, std::string& reason);
    // The file's text for a set of recipes, and back (the tests check files with them). FromJson
    // keeps every usable recipe and names each dropped one; false with the reason when the text
    // is no recipes file at all.
    static std::string ToJson(const std::map<std::string, Recipe>& recipes);
    static bool FromJson(const std::string& text, std::map<std::string, Recipe>& recipes,
                         std::vector<std::string>& dropped, std::string& error);

private:
    bool Write(const std::map<std::string, Recipe>& recipes, std::string& error);

    const std::string m_path;
    std::mutex m_writing;       // one write at a time; held across it
    mutable std::mutex m_mutex; // guards m_recipes; never held across a write
    std::map<std::string, Recipe> m_recipes;
};

} // namespace lcstation
