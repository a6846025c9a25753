#pragma once

// A recipe: a named set of levels and on/off states across controllers, applied at a product
// changeover. Recipes come from the station's file ([recipe.NAME] tables, read-only) or are saved
// at run time (the recipes file, CStationRecipeStore). This file holds the recipe as plain
// values and the checks every recipe passes, wherever it comes from: each controller it names
// must be configured, each channel must be one of the controller's (by number or by its name),
// and each level and switch must be one the model takes, as the command layer (command/) says.
// Pure: no I/O, no state.
//
//   [recipe.bright]
//   ring.left = { level = 200, on = true }   # controller "ring", channel "left" (its name)
//   ring.3 = { on = false }                  # or the channel's number
//   dome.0 = { level = 37.5 }                # level, on, or both

#include "catalogue/CLightControlModels.h"

#include <optional>
#include <string>
#include <vector>

namespace lcstation {

struct ControllerConfig;

// What a recipe (or a command for several channels) gives one channel.
struct ChannelSetting {
    int channel = -1;
    std::optional<double> level; // none: the level is left as it is
    std::optional<bool> on;      // none: the switch is left as it is
};

// A recipe's settings for one controller, in channel order, each channel once.
struct RecipePart {
    std::string controller;
    std::vector<ChannelSetting> channels;
};

struct Recipe {
    std::string name;
    std::vector<RecipePart> controllers; // in name order, each controller once
    bool configured = false;             // from the station's file: read-only
    long long savedMs = 0;               // saved recipes: when (Unix milliseconds)
    int line = 0;                        // configured recipes: where the table starts
};

class CStationRecipe {
public:
    // Whether a text can name a recipe: 1 to 64 letters, digits, '-', '_' or '.' (it is a level
    // of the API's paths and of MQTT topics).
    static bool ValidName(const std::string& name);
    // The channel a key names on a controller: its number ("3") or its configured name ("left").
    // False with the reason (listing the controller's channels) when it names none.
    static bool ChannelOf(const std::string& key, const ControllerConfig& controller, int& channel,
                          std::string& reason);
    // Whether the model takes a channel's setting, as the command layer checks it (the range, the
    // decimals, a switch the model has); false with the command layer's reason.
    static bool SettingAccepted(const LightControlModel& model, const ChannelSetting& setting,
                                std::string& reason);
    // A model that keeps one level (or one switch) for all its channels takes a single value in
    // a part: false with the reason when the part gives two.
    static bool OneValueWhereShared(const LightControlModel& model, const RecipePart& part,
                                    std::string& reason);
    // Every check of a recipe against the controllers of the station: each controller named is
    // one of `controllers`, each setting accepted, one value where the model shares it, something
    // set at all. False with the first reason.
    static bool Check(const Recipe& recipe, const std::vector<const ControllerConfig*>& controllers,
                      std::string& reason);
};

} // namespace lcstation
