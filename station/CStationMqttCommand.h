#pragma once

// The command payloads of the MQTT link and their replies, as pure functions of text (no broker,
// no worker). A command is one JSON object on `<prefix>/cmd`:
//
//   {"id": "42", "client": "line-plc", "controller": "ring", "command": "set",
//    "channel": 0, "level": 200, "on": true}
//
// `command` is "set" (channel with level, on or both), "all_on", "all_off", "status" or "recipe"
// (with "recipe": the recipe's name, and no "controller": a recipe spans its controllers);
// `id` (a text or a whole number, at most 128 characters) is copied into the reply; `client` (1 to
// 64 letters, digits, '.', '_', '-') names the reply topic `<prefix>/reply/<client>`, without it
// the reply goes to `<prefix>/reply`. The reply is
//
//   {"id": "42", "controller": "ring", "command": "set", "result": "done", "error": null, ...}
//
// with `result` one of "done", "refused", "link_down", "not_done", "no_answer" and, for a status
// query, "driver_result", "status" and "status_text". Levels and channels are checked by the
// command layer when the worker takes the command; here only the form is checked. A recipe's
// reply carries the application's answer (CStationRecipes): "recipe", "fully_applied", "saved"
// and "controllers" with each controller's result.

#include "station/CStationRecipes.h"
#include "station/CStationWorker.h"

#include <string>

namespace lcstation {

// The largest command payload taken; a longer one is refused unread.
constexpr size_t kMqttPayloadLimit = 4096;
// The deepest nesting of arrays and objects a payload may have.
constexpr int kMqttPayloadDepth = 4;

struct MqttCommand {
    std::string id;         // the JSON text of the correlation id ("\"42\"", "42"), empty when none
    std::string client;     // the reply topic's last level; empty: `<prefix>/reply`
    std::string controller; // empty for a recipe
    std::string name;       // "set", "all_on", "all_off", "status", "recipe"
    std::string recipe;     // "recipe": the recipe's name
    StationCommand command;
};

class CStationMqttCommand {
public:
    // Reads a command payload. True with `out` filled; false with a one-line reason (and, as far
    // as the payload gave them, the id, client and controller in `out`, for the refusal's reply).
    static bool Parse(const std::string& payload, MqttCommand& out, std::string& reason);
    // The reply to a command carried out (or refused) by its controller's worker.
    static std::string Reply(const MqttCommand& command, const CommandOutcome& outcome);
    // The reply to a recipe applied (or refused): result "done" when fully applied and saved,
    // "not_saved" when fully applied but not saved, "refused" (unknown recipe, or refused before
    // anything was sent), else "not_done" with the controllers that failed in `error`.
    static std::string RecipeReply(const MqttCommand& command,
                                   const RecipeApplication& application);
    // The reply to a command refused before any worker saw it (malformed, unknown controller,
    // no recipes): result "refused" with the reason.
    static std::string Refusal(const MqttCommand& command, const std::string& reason);
    // Whether a text may be one level of a topic: 1 to 64 letters, digits, '.', '_', '-'.
    static bool TopicLevel(const std::string& text);
};

} // namespace lcstation
