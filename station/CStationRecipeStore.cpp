/*
 * Keeps the saved recipes in a map that mirrors a JSON file. Open reads the file through FromJson
 * and fills the map; Save and Remove copy the map, change the copy, pass it to Write and move it
 * into place only when Write succeeds. m_writing spans that whole sequence, so two writers cannot
 * start from the same copy and lose a change. m_mutex is held just for the copy and the swap, so
 * readers do not wait for the disk. Where both are taken, m_writing comes first.
 */
#include "station/CStationRecipeStore.h"

#include "platform/internal/AtomicFile.h"
#include "station/CStationLog.h"
#include "station/internal/LevelJson.h"

#include <algorithm>
#include <cmath>

namespace lcstation {

using nlohmann::json;

namespace {

constexpr size_t kMaxFileBytes = 1u << 20;

} // namespace

std::string CStationRecipeStore::PathBeside(const std::string& stateFile) {
    if (stateFile.empty())
        return std::string();
    const std::string suffix = ".json";
    std::string stem = stateFile;
    // The strict comparison keeps a file named just ".json" from losing its whole name.
    // "state.json" is cut to "state" and becomes "state.recipes.json"; a name without the suffix
    // is extended as it stands.
    if (stem.size() > suffix.size() &&
        stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return stem + ".recipes.json";
}

json CStationRecipeStore::PartsJson(const std::vector<RecipePart>& parts) {
    json out = json::object();
    for (const RecipePart& part : parts) {
        json channels = json::object();
        for (const ChannelSetting& s : part.channels) {
            json entry = json::object();
            // A value that is not set is left out of the entry, so reading it back gives an empty
            // optional again, not a zero or false.
            if (s.level)
                entry["level"] = LevelJson(*s.level);
            if (s.on)
                entry["on"] = *s.on;
            channels[std::to_string(s.channel)] = entry;
        }
        out[part.controller] = channels;
    }
    return out;
}

bool CStationRecipeStore::PartsFromJson(const json& controllers,
                                        const std::vector<const ControllerConfig*>& known,
                                        std::vector<RecipePart>& parts, std::string& reason) {
    parts.clear();
    if (!controllers.is_object()) {
        reason = "\"controllers\" wants an object: {\"CONTROLLER\": {\"CHANNEL\": {\"level\": N, "
                 "\"on\": true}}}";
        return false;
    }
    for (const auto& [name, channels] : controllers.items()) {
        RecipePart part;
        part.controller = name;
        // Stays null when `known` lacks the name, which is no error here. FromJson passes an empty
        // list, so a file's channels must be numbers, and their range is not checked at this
        // point.
        const ControllerConfig* controller = nullptr;
        for (const ControllerConfig* c : known)
            if (c->name == name)
                controller = c;
        if (!channels.is_object()) {
            reason = "controller '" + name.substr(0, 64) +
                     "' wants an object of channels: {\"CHANNEL\": {\"level\": N, \"on\": true}}";
            return false;
        }
        for (const auto& [key, entry] : channels.items()) {
            ChannelSetting s;
            // The six-digit limit keeps std::stoi within int, as in CStationRecipe::ChannelOf.
            bool digits = !key.empty() && key.size() <= 6;
            for (char c : key)
                digits = digits && c >= '0' && c <= '9';
            if (controller) {
                if (!CStationRecipe::ChannelOf(key, *controller, s.channel, reason))
                    return false;
            } else if (digits) {
                s.channel = std::stoi(key);
            } else {
                reason = "channel '" + key.substr(0, 40) + "' of '" + name.substr(0, 64) +
                         "' is not a channel number";
                return false;
            }
            if (!entry.is_object()) {
                reason = "channel '" + key.substr(0, 40) + "' of '" + name.substr(0, 64) +
                         "' wants {\"level\": N, \"on\": true|false}";
                return false;
            }
            for (const auto& [field, value] : entry.items()) {
                if (field == "level") {
                    if (!value.is_number() || !std::isfinite(value.get<double>())) {
                        reason = "\"level\" must be a number";
                        return false;
                    }
                    s.level = value.get<double>();
                } else if (field == "on") {
                    if (!value.is_boolean()) {
                        reason = "\"on\" must be true or false";
                        return false;
                    }
                    s.on = value.get<bool>();
                } else {
                    reason = "unknown field \"" + field.substr(0, 32) +
                             "\" in a recipe's channel; fields: level, on";
                    return false;
                }
            }
            // Different keys can mean the same channel, such as "3" and "03", or a number and the
            // channel's name, so unique JSON keys do not rule out duplicates.
            for (const ChannelSetting& other : part.channels)
                if (other.channel == s.channel) {
                    reason = "channel " + std::to_string(s.channel) + " of '" + name.substr(0, 64) +
                             "' is given twice";
                    return false;
                }
            part.channels.push_back(s);
        }
        // JSON object keys come in text order, "10" before "2"; sorting by number restores the
        // channel order RecipePart promises.
        std::sort(
            part.channels.begin(), part.channels.end(),
            [](const ChannelSetting& a, const ChannelSetting& b) { return a.channel < b.channel; });
        parts.push_back(std::move(part));
    }
    return true;
}

std::string CStationRecipeStore::ToJson(const std::map<std::string, Recipe>& recipes) {
    json all = json::object();
    for (const auto& [name, recipe] : recipes)
        all[name] = {{"saved", recipe.savedMs}, {"controllers", PartsJson(recipe.controllers)}};
    // With the replace handler, invalid UTF-8 in a string is written as the replacement character;
    // the default handler would throw.
    return json{{"version", 1}, {"recipes", all}}.dump(1, ' ', false,
                                                       json::error_handler_t::replace) +
           "\n";
}

bool CStationRecipeStore::FromJson(const std::string& text, std::map<std::string, Recipe>& recipes,
                                   std::vector<std::string>& dropped, std::string& error) {
    recipes.clear();
    dropped.clear();
    // Parsing with exceptions off yields a discarded value on bad input, tested next.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not JSON";
        return false;
    }
    const auto version = doc.find("version");
    const auto all = doc.find("recipes");
    // The type is tested before the value, so a version of "1" or 1.0 is refused along with other
    // numbers.
    if (version == doc.end() || !version->is_number_integer() || *version != 1 ||
        all == doc.end() || !all->is_object()) {
        error = "not a recipes file (version 1 with recipes)";
        return false;
    }
    for (const auto& [name, entry] : all->items()) {
        Recipe recipe;
        recipe.name = name;
        std::string reason;
        // An empty `reason` after this chain means the recipe is usable. One bad channel drops its
        // whole recipe, but the other recipes are still read.
        if (!CStationRecipe::ValidName(name))
            reason = "is no recipe name";
        else if (!entry.is_object() || !entry.contains("controllers"))
            reason = "has no controllers";
        else if (!PartsFromJson(entry["controllers"], {}, recipe.controllers, reason))
            reason = "is unusable: " + reason;
        if (!reason.empty()) {
            dropped.push_back("recipe '" + name.substr(0, 64) + "' " + reason + "; dropped");
            continue;
        }
        // A missing or non-integer time leaves savedMs at 0 and does not cost the recipe.
        const auto saved = entry.find("saved");
        if (saved != entry.end() && saved->is_number_integer())
            recipe.savedMs = saved->get<long long>();
        recipes[name] = std::move(recipe);
    }
    return true;
}

RecipesFileOpening CStationRecipeStore::Open() {
    RecipesFileOpening opening;
    if (m_path.empty())
        return opening;
    std::string text, error;
    std::map<std::string, Recipe> loaded;
    std::vector<std::string> dropped;
    const lcwin::FileReadResult read = lcwin::ReadRegularFile(m_path, kMaxFileBytes, text, error);
    // Refusal returns before anything on the disk is moved, copied or removed.
    if (read == lcwin::FileReadResult::NotRegular || read == lcwin::FileReadResult::TooLarge) {
        opening.refused = true;
        opening.reason = error;
        return opening;
    }
    // FromJson's error is a fragment such as "not JSON", completed here to "PATH is not JSON".
    // From here on a non-empty `error` marks a file that cannot be used.
    if (read == lcwin::FileReadResult::Read && !FromJson(text, loaded, dropped, error))
        error = m_path + " is " + error;
    if (read == lcwin::FileReadResult::Failed || !error.empty()) {
        // Kept for the operator, never overwritten.
        std::string moveError;
        const std::string aside = lcwin::MoveAside(m_path, moveError);
        // If the file cannot be moved aside, starting would let the next save replace it, so the
        // path is refused.
        if (aside.empty()) {
            opening.refused = true;
            opening.reason = error + ", and it cannot be kept aside: " + moveError;
            return opening;
        }
        loaded.clear();
        opening.notes.push_back(error + "; kept as " + aside + ", starting with no saved recipes");
    } else if (!dropped.empty()) {
        for (const std::string& line : dropped)
            opening.notes.push_back(m_path + ": " + line);
        // Unlike a failed move above, a failed copy is only noted, and the usable recipes are
        // still loaded.
        std::string copyError;
        const std::string copy = lcwin::CopyAside(m_path, text, copyError);
        opening.notes.push_back(copy.empty() ? "the file as it was could not be kept: " + copyError
                                             : "the file as it was is kept as " + copy);
    }
    std::vector<std::string> failures;
    for (const std::string& removed : lcwin::RemoveStaleTemporaries(m_path, failures))
        opening.notes.push_back("removed " + removed + ", left by a writer that was killed");
    for (const std::string& failure : failures)
        opening.notes.push_back(failure);
    // The map is filled last, so a refused opening leaves it as it was.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recipes = std::move(loaded);
    return opening;
}

std::vector<Recipe> CStationRecipeStore::All() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns copies, so callers hold nothing that a later Save or Remove could change under them.
    std::vector<Recipe> out;
    for (const auto& entry : m_recipes)
        out.push_back(entry.second);
    return out;
}

bool CStationRecipeStore::Find(const std::string& name, Recipe& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_recipes.find(name);
    if (it == m_recipes.end())
        return false;
    out = it->second;
    return true;
}

// Without a path it reports success, so Save and Remove go on to update the memory.
bool CStationRecipeStore::Write(const std::map<std::string, Recipe>& recipes, std::string& error) {
    if (m_path.empty())
        return true;
    return lcwin::ReplaceFileAtomically(m_path, ToJson(recipes), error);
}

bool CStationRecipeStore::Save(const Recipe& recipe, std::string& error) {
    std::lock_guard<std::mutex> writing(m_writing);
    std::map<std::string, Recipe> next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        next = m_recipes;
    }
    Recipe saved = recipe;
    // Whatever the caller passed in, a saved recipe is not marked as coming from the station's
    // file.
    saved.configured = false;
    // Zero means no time was given; a time already set is kept.
    if (!saved.savedMs)
        saved.savedMs = UnixMillis();
    next[saved.name] = saved;
    if (!Write(next, error))
        return false;
    // Reached only after the write succeeded. The move loses no change made meanwhile, since
    // m_writing is still held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recipes = std::move(next);
    return true;
}

bool CStationRecipeStore::Remove(const std::string& name, bool& existed, std::string& error) {
    std::lock_guard<std::mutex> writing(m_writing);
    std::map<std::string, Recipe> next;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        next = m_recipes;
    }
    // Set before the write, so it can be true even when the removal then fails and the recipe
    // stays.
    existed = next.erase(name) > 0;
    // An unknown name counts as success and leaves the file untouched.
    if (!existed)
        return true;
    if (!Write(next, error))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recipes = std::move(next);
    return true;
}

} // namespace lcstation
