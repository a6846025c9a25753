/*
 * Turns a channel's path segment and a JSON body into a set-channel command, or into a one-line
 * reason for refusal. The size is checked first, then the channel text, then the JSON and its
 * fields, and the first failure ends the work. A separate scan measures nesting on raw text
 * without parsing it. Nothing is kept between calls.
 */
#include "station/CStationCommandBody.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace lcstation {

using nlohmann::json;

bool CStationCommandBody::ChannelNumber(const std::string& text, int& channel) {
    // Six digits at most keep the value within 999999, so the sum below cannot overflow an int.
    if (text.empty() || text.size() > 6)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // "12" goes 0, 1, 12; leading zeros are accepted, so "007" gives 7.
        value = value * 10 + (c - '0');
    }
    channel = value;
    return true;
}

bool CStationCommandBody::ParseChannel(const std::string& channelText, const std::string& body,
                                       StationCommand& command, std::string& error) {
    if (body.size() > kCommandBodyLimit) {
        error = "the body is over " + std::to_string(kCommandBodyLimit) + " bytes";
        return false;
    }
    // Clears whatever the caller's command held; after a refusal it may be partly filled, so use
    // it only on true.
    command = StationCommand();
    command.kind = CommandKind::SetChannel;
    if (!ChannelNumber(channelText, command.channel)) {
        error = "channel '" + channelText + "' is not a channel number";
        return false;
    }
    // With false as the third argument a syntax error, or an empty body, yields a discarded value
    // instead of an exception.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        error = "malformed JSON";
        return false;
    }
    if (!parsed.is_object()) {
        error = "the body must be a JSON object";
        return false;
    }
    for (const auto& item : parsed.items()) {
        if (item.key() == "level") {
            // Whether the model takes the level (its range, its decimals) is the command
            // layer's to say.
            if (!item.value().is_number()) {
                error = "\"level\" must be a number";
                return false;
            }
            command.level = item.value().get<double>();
        } else if (item.key() == "on") {
            if (!item.value().is_boolean()) {
                error = "\"on\" must be true or false";
                return false;
            }
            command.on = item.value().get<bool>();
        } else {
            error = "unknown field \"" + item.key() + "\"; fields: level, on";
            return false;
        }
    }
    return true;
}

// Brackets inside strings don't count: {"a":[1,"]"]} gives 2, and a bare number gives 0.
int CStationCommandBody::JsonDepth(const char* text, size_t size) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so \" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

} // namespace lcstation
