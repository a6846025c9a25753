/*
 * Judges recipes as plain values against the configured controllers and the command layer. Check
 * goes part by part: it finds the controller, passes each setting through SettingAccepted, then
 * compares the settings with one another in OneValueWhereShared. ChannelOf, which turns a key into
 * a channel number, and ValidName are separate entry points that Check does not call. Nothing is
 * kept between calls.
 */
#include "station/CStationRecipe.h"

#include "command/CLightCommand.h"
#include "station/CStationConfig.h"

#include <cctype>

namespace lcstation {

bool CStationRecipe::ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    // The cast is needed because std::isalnum is undefined for negative values, which a signed
    // char gives for bytes above 127.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

bool CStationRecipe::ChannelOf(const std::string& key, const ControllerConfig& controller,
                               int& channel, std::string& reason) {
    const int channels = controller.model ? controller.model->channels : 0;
    // At most six digits, so std::stoi below cannot overflow and throw.
    bool digits = !key.empty() && key.size() <= 6;
    for (char c : key)
        digits = digits && c >= '0' && c <= '9';
    // A number in range wins over a name. One out of range falls through to the names: with 4
    // channels, "3" is channel 3, while "7" matches only a channel named "7".
    if (digits && std::stoi(key) < channels) {
        channel = std::stoi(key);
        return true;
    }
    for (size_t ch = 0; ch < controller.channelNames.size(); ++ch)
        if (controller.channelNames[ch] == key) {
            channel = static_cast<int>(ch);
            return true;
        }
    std::string names;
    for (const std::string& name : controller.channelNames)
        names += (names.empty() ? "" : ", ") + name;
    reason = "controller '" + controller.name + "' has no channel '" + key.substr(0, 40) +
             "'; channels 0-" + std::to_string(channels - 1) + " or " + names;
    return false;
}

bool CStationRecipe::SettingAccepted(const LightControlModel& model, const ChannelSetting& setting,
                                     std::string& reason) {
    using lccommand::CLightCommand;
    // Checked first, since a setting with neither value would pass both blocks below.
    if (!setting.level && !setting.on) {
        reason = "channel " + std::to_string(setting.channel) + " wants a level, on, or both";
        return false;
    }
    if (setting.level) {
        // The command is built only to learn whether the model accepts it; it is not sent from
        // here.
        const CLightCommand step = CLightCommand::SetLevel(model, setting.channel, *setting.level);
        if (!step.Accepted()) {
            reason = step.Refusal().reason;
            return false;
        }
    }
    if (setting.on) {
        const CLightCommand step = CLightCommand::Switch(model, setting.channel, *setting.on);
        if (!step.Accepted()) {
            reason = step.Refusal().reason;
            return false;
        }
    }
    return true;
}

bool CStationRecipe::OneValueWhereShared(const LightControlModel& model, const RecipePart& part,
                                         std::string& reason) {
    const ChannelSetting* level = nullptr;
    const ChannelSetting* on = nullptr;
    for (const ChannelSetting& s : part.channels) {
        // `level` points at the latest setting with a level, and all before it were equal, so one
        // comparison is enough. Levels 10, 10, 20 on channels 0, 1, 2 are reported as a conflict
        // between channels 1 and 2.
        if (s.level && model.levels == LightLevelKeeping::SharedByAll) {
            if (level && *level->level != *s.level) {
                reason = std::string(model.name) + " keeps one level for all its channels; '" +
                         part.controller + "' is given " +
                         lccommand::CLightCommand::LevelText(*level->level) + " on channel " +
                         std::to_string(level->channel) + " and " +
                         lccommand::CLightCommand::LevelText(*s.level) + " on channel " +
                         std::to_string(s.channel);
                return false;
            }
            level = &s;
        }
        // Same scheme for the switch; settings that leave it alone are skipped and cannot
        // conflict.
        if (s.on && model.oneSwitchForAll) {
            if (on && *on->on != *s.on) {
                reason = std::string(model.name) + " has one switch for all its channels; '" +
                         part.controller + "' is switched " + (*on->on ? "on" : "off") +
                         " on channel " + std::to_string(on->channel) + " and " +
                         (*s.on ? "on" : "off") + " on channel " + std::to_string(s.channel);
                return false;
            }
            on = &s;
        }
    }
    return true;
}

bool CStationRecipe::Check(const Recipe& recipe,
                           const std::vector<const ControllerConfig*>& controllers,
                           std::string& reason) {
    if (recipe.controllers.empty()) {
        reason = "recipe '" + recipe.name + "' sets nothing";
        return false;
    }
    for (const RecipePart& part : recipe.controllers) {
        const ControllerConfig* controller = nullptr;
        for (const ControllerConfig* c : controllers)
            if (c->name == part.controller)
                controller = c;
        // A controller without a model counts as lacking, because the checks below dereference the
        // model.
        if (!controller || !controller->model) {
            reason = "recipe '" + recipe.name + "' names controller '" + part.controller +
                     "', which this station lacks";
            return false;
        }
        if (part.channels.empty()) {
            reason = "recipe '" + recipe.name + "' sets nothing on '" + part.controller + "'";
            return false;
        }
        for (const ChannelSetting& setting : part.channels)
            if (!SettingAccepted(*controller->model, setting, reason)) {
                // The callee's reason is read before the assignment replaces it, so its text ends
                // the longer message.
                reason =
                    "recipe '" + recipe.name + "', controller '" + part.controller + "': " + reason;
                return false;
            }
        if (!OneValueWhereShared(*controller->model, part, reason)) {
            reason = "recipe '" + recipe.name + "': " + reason;
            return false;
        }
    }
    return true;
}

} // namespace lcstation
